// The page the preview shows for a message file: pictures found however the page names them, nothing else fetched.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/eml_page.h"

namespace {

// Gives each test its own temporary folder. A test writes a message with Write, passes the
// returned path to the renderer and checks the HTML that comes back; TearDown then removes the
// folder with whatever is in it.
class EmlPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "mm-eml-page-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer. Only after the call does `name` hold the real folder.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Write(const std::string& eml) {
        // The file name is fixed, so a second Write in one test replaces the first message. The
        // stream is a temporary that closes at the end of its statement, so the text is on disk
        // before the path is returned. Binary mode keeps the \r\n line ends as given.
        std::string path = (dir_ / "message.eml").string();
        std::ofstream(path, std::ios::binary) << eml;
        return path;
    }
    std::filesystem::path dir_;
};

int Count(const std::string& s, const std::string& needle) {
    int n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGM4ISdHFcQwatCoQaMGjRpEGQIA57aGEFL42dEAAAAASUVORK5CYII=";

}  // namespace

TEST_F(EmlPageTest, PicturesNamedByContentLocationAreShown) {
    struct Case {
        const char* name;
        std::string headers;   // on the multipart/related
        std::string html;      // the page
        std::string picture1;  // headers of the first picture
        std::string picture2;
        int shown;
    } cases[] = {
        {"names alike", "", "<img src=\"image1\"><img src=\"Image2.PNG\">", "Content-Location: image1\r\n",
         "Content-Location: image2.png\r\n", 2},
        {"against Content-Base", "Content-Base: http://example.com/mail/\r\n",
         "<img src=\"pics/a.png\"><img src=\"http://example.com/other/b.png\">",
         "Content-Location: http://example.com/mail/pics/a.png\r\n",
         "Content-Base: http://example.com/other/\r\nContent-Location: b.png\r\n", 2},
        {"against the related part's address", "Content-Location: file:///C:/Saved/page.htm\r\n",
         "<img src=\"page_files/image001.png\"><img src=\"page_files/image009.png\">",
         "Content-Location: file:///C:/Saved/page_files/image001.png\r\n",
         "Content-Location: file:///C:/Saved/elsewhere/image009.png\r\n", 1},
        {"against the page's <base>", "",
         "<base href=\"http://example.com/x/\"><img src=\"a.png\"><img src=\"cid:two\">",
         "Content-Location: http://example.com/x/a.png\r\n", "Content-ID: <two>\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra headers are pasted into the header block, so each such string must be empty or
        // end in \r\n, or it would run into the next header.
        std::string eml = "From: a@example.com\r\nSubject: Archive\r\nMIME-Version: 1.0\r\n" + c.headers +
                          "Content-Type: multipart/related; boundary=\"r\"; type=\"text/html\"\r\n\r\n"
                          "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Look:</p>" +
                          c.html + "<p>End.</p>\r\n";
        for (const std::string& headers : {c.picture1, c.picture2})
            eml += "--r\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n" + headers + "\r\n" + kPng +
                   "\r\n";
        eml += "--r--\r\n";
        mm::ui::EmlPage page = mm::ui::RenderEmlPage(Write(eml));
        ASSERT_TRUE(page.loaded);
        EXPECT_EQ(Count(page.html, "<img src=\"data:image/png;base64,"), c.shown) << page.html;
        // Each page has two pictures, and one that is not found keeps its tag but loses its
        // address: with 1 shown, one bare <img> is left.
        EXPECT_EQ(Count(page.html, "<img>"), 2 - c.shown) << page.html;
        // Catches a leftover remote address or <base>, and also the sender's address, which uses
        // the same domain.
        EXPECT_EQ(page.html.find("example.com"), std::string::npos) << page.html;
        EXPECT_NE(page.html.find("<p>End.</p>"), std::string::npos) << page.html;
    }
}
