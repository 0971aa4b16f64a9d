// What every rendering of an item keeps, read back by outside readers: the HTML page by Python, TXT as written,
// RTF through LibreOffice, PDF through poppler (pdftotext, pdfimages, pdffonts, pdftoppm) and DOCX as the archive
// it is; and the fonts a PDF of mail in many scripts is written with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "loopback_listener.h"
#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"
#include "test_util.h"
#include "tests/common/outside_readers.h"

using namespace items_test;

namespace {

// Small PNG pictures of different colours (24 x 16).
const char kRedPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGM4ISdHFcQwatCoQaMGjRpEGQIA57aGEFL42dEAAAAASUVORK5CYII=";
const char kGreenPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGOQW6BBFcQwatCoQaMGjRpEGQIAK61ZENI68hsAAAAASUVORK5CYII=";
const char kBluePng[] =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGPQsDlBFcQwatCoQaMGjRpEGQIA4J/CEI2eni8AAAAASUVORK5CYII=";

std::string HtmlMail(const std::string& body) {
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: Rendering\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" +
           body + "</body></html>\r\n";
}

// A web archive's message: the page and its pictures in multipart/related, `relatedHeaders` on the multipart.
std::string RelatedMail(const std::string& relatedHeaders, const std::string& html,
                        const std::vector<std::string>& pictureParts) {
    std::string m = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Web archive\r\nMIME-Version: 1.0\r\n" +
                    relatedHeaders + "Content-Type: multipart/related; boundary=\"rel\"; type=\"text/html\"\r\n\r\n" +
                    "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + html + "</body></html>\r\n";
    for (auto& p : pictureParts) m += "--rel\r\n" + p;
    return m + "--rel--\r\n";
}

std::string Picture(const std::string& headers, const char* png) {
    return "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n" + headers + "\r\n" + png + "\r\n";
}

struct Case {
    std::string name;
    std::string eml;
    std::vector<std::string> texts;  // in every rendering
    int pictures;                    // shown in the HTML page, the PDF and the DOCX
};

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_OUTSIDE_READER(items::OfficeConverter::Available(), "LibreOffice");
        for (const char* tool : {"/usr/bin/pdftotext", "/usr/bin/pdfimages", "/usr/bin/pdffonts", "/usr/bin/pdftoppm",
                                 "/usr/bin/unzip", "/usr/bin/fc-list"})
            ASSERT_TRUE(HaveProgram(tool)) << tool << " is missing: run scripts/setup";
    }
    std::string Run(const std::string& command) {
        std::string out;
        EXPECT_EQ(RunCommand(command, &out), 0) << command << "\n" << out;
        return out;
    }
    ScratchDir scratch_;
};

}  // namespace

TEST_F(DocumentTest, EveryRenderingKeepsTextAfterEmptyAndOpenElementsStylesUnfetchedAndPicturesByLocation) {
    Listener listener;
    std::string remote = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    std::vector<Case> cases = {
        {"embed",
         HtmlMail("<p>Before the clip.</p><embed src=\"clip.swf\" type=\"application/x-shockwave-flash\">"
                  "<p>Text after the embed element.</p><p>And the closing line.</p>"),
         {"Before the clip.", "Text after the embed element.", "And the closing line."},
         0},
        {"frame",
         HtmlMail("<p>Before the frame.</p><frame src=\"left.html\"><p>Text after the frame element.</p>"),
         {"Before the frame.", "Text after the frame element."},
         0},
        {"unclosed object, applet, svg and math",
         HtmlMail("<p>First paragraph.</p><object data=\"clip.swf\"><p>Text after the open object.</p>"
                  "<applet code=\"A.class\"><p>Text after the open applet.</p><svg width=\"10\">"
                  "<p>Text after the open svg.</p><math><p>Text after the open math.</p>"),
         {"First paragraph.", "Text after the open object.", "Text after the open applet.", "Text after the open svg.",
          "Text after the open math."},
         0},
        {"style decoded once",
         HtmlMail("<p style=\"background:u&amp;#x72;l(" + remote +
                  "bg.png)\">Styled paragraph text.</p>"
                  "<div style=\"background-image:&#x75;rl(" +
                  remote + "bg2.png)\">Second styled text.</div>"),
         {"Styled paragraph text.", "Second styled text."},
         0},
        {"location without base",
         RelatedMail("", "<p>Picture one:</p><img src=\"image1\"><p>Text below the picture.</p>",
                     {Picture("Content-Location: image1\r\n", kRedPng)}),
         {"Picture one:", "Text below the picture."},
         1},
        {"location against Content-Base",
         RelatedMail("Content-Base: \"http://example.com/mail/\"\r\n",
                     "<p>Two pictures:</p><img src=\"pics/photo.png\"><img src=\"http://example.com/other/logo.png\">"
                     "<img src=\"pics/missing.png\"><p>Text below the pictures.</p>",
                     {Picture("Content-Location: http://example.com/mail/pics/photo.png\r\n", kGreenPng),
                      Picture("Content-Base: http://example.com/other/\r\nContent-Location: logo.png\r\n", kBluePng)}),
         {"Two pictures:", "Text below the pictures."},
         2},
    };

    items::OfficeConverter office(scratch_.path());
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        mapi::Message m = items::ImportEml(c.eml);
        std::string stem = (scratch_ / ("case" + std::to_string(n))).string();

        // HTML, as Python reads the page: every text, the pictures as data: sources, no remote reference.
        std::string htmlFile = stem + ".html";
        WriteFile(htmlFile, items::RenderHtml(m));
        std::string seen = Run("/usr/bin/python3 " + Quote(std::string(MM_ITEMS_TEST_DIR) + "/read_rendering.py") +
                               " html " + Quote(htmlFile));
        int pictures = 0;
        for (auto& line : Lines(seen)) {
            if (line.rfind("url: ", 0) != 0) continue;
            if (line.rfind("url: src data:image/png;base64,", 0) == 0) ++pictures;
            EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
            EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
        }
        EXPECT_EQ(pictures, c.pictures) << seen;

        // TXT (the plain body an MSG gets too) and RTF read back by LibreOffice.
        std::string txt = OneLine(items::RenderTxt(m));
        EXPECT_EQ(txt.find("Attachments:"), std::string::npos) << "a picture the page shows is listed as a file";
        std::string err;
        ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsRtf, stem + ".rtf", &office, &err)) << err;
        ASSERT_TRUE(office.Convert(stem + ".rtf", stem + "-rtf.txt", &err)) << err;
        std::string rtf = OneLine(ReadFile(stem + "-rtf.txt"));

        // PDF and DOCX: text, and the pictures in them.
        ASSERT_TRUE(items::SaveItemAsDocument(m, stem + ".pdf", office, &err)) << err;
        std::string pdf = OneLine(Run("/usr/bin/pdftotext " + Quote(stem + ".pdf") + " -"));
        std::vector<std::string> images = Lines(Run("/usr/bin/pdfimages -list " + Quote(stem + ".pdf")));
        EXPECT_EQ(int(images.size()) - 2, c.pictures) << Run("/usr/bin/pdfimages -list " + Quote(stem + ".pdf"));
        ASSERT_TRUE(items::SaveItemAsDocument(m, stem + ".docx", office, &err)) << err;
        int media = 0;
        for (auto& line : Lines(Run("/usr/bin/unzip -l " + Quote(stem + ".docx"))))
            if (line.find("word/media/") != std::string::npos) ++media;
        EXPECT_EQ(media, c.pictures);

        std::string page = OneLine(seen);
        for (const std::string& t : c.texts) {
            EXPECT_NE(page.find(t), std::string::npos) << "HTML lacks " << t << "\n" << seen;
            EXPECT_NE(txt.find(t), std::string::npos) << "TXT lacks " << t << "\n" << txt;
            EXPECT_NE(rtf.find(t), std::string::npos) << "RTF lacks " << t << "\n" << rtf;
            EXPECT_NE(pdf.find(t), std::string::npos) << "PDF lacks " << t << "\n" << pdf;
        }
    }
    EXPECT_EQ(listener.hits(), 0) << "a rendering fetched a remote style";
}

TEST_F(DocumentTest, StylesFetchNothingHoweverSpelledInAnyRendering) {
    Listener listener;
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port());
    // A remote address in a style attribute and in a <style> element, spelled to slip past a check of "url(".
    const std::vector<std::string> spellings = {
        "background:u&#10;rl($)",
        "background:u\nrl($)",
        "background:u\rrl($)",
        "background:u&#13;&#10;rl($)",
        "background:u\\\nrl($)",
        "background:url&#10;($)",
        "background:ur&#10;l($)",
        "background:u&#10;r&#10;l($)",
        "background:u\r\n\r\nrl($)",
        "background:u/**/rl($)",
        "background:url(/*x*/$)",
        "background:\\75 rl($)",
        "background:\\000075\nrl($)",
        "background:U&#9;R&#12;L ($)",
        "background-image:image-set('$' 1x)",
        "background-image:-webkit-image&#10;-set('$' 1x)",
        "list-style:square src('$')",
    };
    std::string body, sheet = "<style>";
    for (size_t n = 0; n < spellings.size(); ++n) {
        std::string css = spellings[n];
        css.replace(css.find('$'), 1, remote + "/attr" + std::to_string(n));
        body += "<p style=\"" + css + "\">Styled line " + std::to_string(n) + ".</p>";
        css = spellings[n];
        css.replace(css.find('$'), 1, remote + "/sheet" + std::to_string(n));
        sheet += ".c" + std::to_string(n) + "{" + css + "}\n";
    }
    sheet += "@import '" + remote + "/a.css';\n@im&#10;port url(" + remote + "/b.css);\n@\\69mport '" + remote +
             "/c.css';\n</style>";
    std::string eml =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: Styles\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head>" +
        sheet + "</head><body>" + body + "<p>Last line.</p></body></html>\r\n";
    mapi::Message m = items::ImportEml(eml);
    const std::string port = std::to_string(listener.port());

    // HTML and MHTML: the address is gone from the page.
    for (int32_t code : {items::kSaveAsHtml, items::kSaveAsMhtml}) {
        std::filesystem::path file = scratch_ / ("styles" + std::to_string(code) + ".html");
        std::string err;
        ASSERT_TRUE(items::SaveItemAs(m, code, file, nullptr, &err)) << err;
        std::string page = ReadFile(file);
        if (code == items::kSaveAsMhtml)  // the page as a reader takes it out of the archive
            page = Run(
                "/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb'));"
                "print(''.join(p.get_payload(decode=True).decode() for p in m.walk() "
                "if p.get_content_type()=='text/html'))\" " +
                Quote(file.string()));
        EXPECT_EQ(page.find(port), std::string::npos) << page;
        EXPECT_NE(page.find("Styled line 16."), std::string::npos);
    }
    // PDF, DOC and DOCX: the office fetches nothing while it makes them, and every line is there.
    items::OfficeConverter office(scratch_.path());
    for (const char* ext : {".pdf", ".doc", ".docx"}) {
        std::filesystem::path file = scratch_ / (std::string("styles") + ext);
        std::string err;
        ASSERT_TRUE(items::SaveItemAsDocument(m, file, office, &err)) << err;
        std::string text;
        if (std::string(ext) == ".pdf") {
            text = OneLine(Run("/usr/bin/pdftotext " + Quote(file.string()) + " -"));
        } else {
            ASSERT_TRUE(office.Convert(file, scratch_ / (std::string("styles") + ext + ".txt"), &err)) << err;
            text = OneLine(ReadFile(scratch_ / (std::string("styles") + ext + ".txt")));
        }
        for (size_t n = 0; n < spellings.size(); ++n)
            EXPECT_NE(text.find("Styled line " + std::to_string(n) + "."), std::string::npos) << ext << "\n" << text;
    }
    EXPECT_EQ(listener.hits(), 0) << "a rendering fetched a remote style";
}

TEST_F(DocumentTest, RichtextBodyShowsInEveryRendering) {
    for (const char* type : {"text/richtext", "text/enriched"}) {
        SCOPED_TRACE(type);
        std::string eml = std::string(
                              "From: a@example.com\r\nTo: b@example.com\r\nSubject: Rich\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: ") +
                          type +
                          "\r\n\r\n<bold>Richly formatted</bold> opening line\r\n"
                          "continued.<nl>\r\n\r\n<italic>Second paragraph here.</italic>\r\n";
        mapi::Message m = items::ImportEml(eml);
        std::string stem = (scratch_ / (std::string("rich-") + (type + 5))).string(), err;
        items::OfficeConverter office(scratch_.path());
        std::vector<std::pair<std::string, std::string>> seen;  // rendering, its text in one line
        seen.emplace_back("TXT", OneLine(items::RenderTxt(m)));
        for (auto [name, code] : {std::pair{"HTML", items::kSaveAsHtml}, std::pair{"MHTML", items::kSaveAsMhtml},
                                  std::pair{"RTF", items::kSaveAsRtf}, std::pair{"DOC", items::kSaveAsDoc}}) {
            std::string file = stem + "." + name;
            ASSERT_TRUE(items::SaveItemAs(m, code, file, &office, &err)) << err;
            if (code == items::kSaveAsHtml) {
                seen.emplace_back(name, OneLine(Run("/usr/bin/python3 " +
                                                    Quote(std::string(MM_ITEMS_TEST_DIR) + "/read_rendering.py") +
                                                    " html " + Quote(file))));
            } else if (code == items::kSaveAsMhtml) {
                seen.emplace_back(name, OneLine(Run("/usr/bin/python3 " +
                                                    Quote(std::string(MM_ITEMS_TEST_DIR) + "/read_rendering.py") +
                                                    " eml " + Quote(file))));
            } else {
                ASSERT_TRUE(office.Convert(file, file + ".txt", &err)) << err;
                seen.emplace_back(name, OneLine(ReadFile(file + ".txt")));
            }
        }
        ASSERT_TRUE(items::SaveItemAsDocument(m, stem + ".pdf", office, &err)) << err;
        seen.emplace_back("PDF", OneLine(Run("/usr/bin/pdftotext " + Quote(stem + ".pdf") + " -")));
        ASSERT_TRUE(items::SaveItemAsDocument(m, stem + ".docx", office, &err)) << err;
        ASSERT_TRUE(office.Convert(stem + ".docx", stem + "-docx.txt", &err)) << err;
        seen.emplace_back("DOCX", OneLine(ReadFile(stem + "-docx.txt")));
        for (auto& [name, text] : seen) {
            EXPECT_NE(text.find("Richly formatted opening line continued."), std::string::npos) << name << ": " << text;
            EXPECT_NE(text.find("Second paragraph here."), std::string::npos) << name << ": " << text;
            EXPECT_EQ(text.find("<bold>"), std::string::npos) << name << ": " << text;
        }
    }
}

namespace {

// The PostScript names of the fonts a PDF embeds (subset tags taken off), and whether any is not embedded.
std::vector<std::string> EmbeddedFonts(const std::string& pdffonts, bool* allEmbedded) {
    std::vector<std::string> names;
    *allEmbedded = true;
    std::vector<std::string> lines = Lines(pdffonts);
    for (size_t i = 2; i < lines.size(); ++i) {  // after the heading and its rule
        std::istringstream in(lines[i]);
        std::string name, word;
        in >> name;
        if (name.empty()) continue;
        std::vector<std::string> words;
        while (in >> word) words.push_back(word);
        // ... emb sub uni object ID: "emb" is the fifth field from the end.
        if (words.size() < 5 || words[words.size() - 5] != "yes") *allEmbedded = false;
        size_t plus = name.find('+');
        if (plus == 6) name = name.substr(7);
        names.push_back(name);
    }
    return names;
}

// Whether one of the fonts a PDF names holds `glyph` (hex, as fontconfig's charset writes it): a font is looked up
// among the installed ones by its PostScript name (the office may add a suffix such as "-VKana" to it).
// With `outline`, only fonts that are not colour bitmap fonts count (the office writes no glyph of those).
bool EmbeddedFontHolds(const std::vector<std::string>& fonts, const char* glyph, bool outline = false) {
    for (const std::string& font : fonts) {
        for (std::string name = font; !name.empty();) {
            std::string found;
            RunCommand("/usr/bin/fc-list " +
                           Quote(":postscriptname=" + name + ":charset=" + glyph + (outline ? ":color=False" : "")) +
                           " postscriptname",
                       &found);
            if (found.find("postscriptname=") != std::string::npos) return true;
            size_t dash = name.rfind('-');
            name = dash == std::string::npos ? std::string() : name.substr(0, dash);
        }
    }
    return false;
}

}  // namespace

TEST_F(DocumentTest, PdfOfMailInManyScriptsEmbedsFontsHoldingTheirGlyphs) {
    struct Sample {
        const char* script;
        const char* line;
        const char* glyph;  // a character of the line, as fontconfig's charset writes it
    } samples[] = {
        {"Japanese", "日本語のメールです。", "306e"}, {"Chinese", "这是一封中文邮件。", "8fd9"},
        {"Korean", "한국어 메일입니다.", "d55c"},     {"Arabic", "هذه رسالة باللغة العربية", "639"},
        {"Hebrew", "זוהי הודעה בעברית", "5e2"},       {"Thai", "นี่คือจดหมายภาษาไทย", "e17"},
        {"Devanagari", "यह हिंदी में एक संदेश है", "939"},
    };
    std::string body;
    for (auto& s : samples) body += std::string(s.script) + ": " + s.line + "\r\n\r\n";
    std::string eml =
        "From: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>\r\nTo: b@example.com\r\n"
        "Subject: =?UTF-8?B?5aSa6KiA6Kqe44Gu44Oh44O844Or?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
        body;
    mapi::Message m = items::ImportEml(eml);
    items::OfficeConverter office(scratch_.path());
    std::string pdf = (scratch_ / "scripts.pdf").string(), err;
    ASSERT_TRUE(items::SaveItemAsDocument(m, pdf, office, &err)) << err;

    // The text is there (the marks a reader adds around right-to-left runs taken out).
    std::string text = Run("/usr/bin/pdftotext " + Quote(pdf) + " -");
    for (const char* mark : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e"})
        for (size_t p; (p = text.find(mark)) != std::string::npos;) text.erase(p, std::string(mark).size());
    text = OneLine(text);
    EXPECT_NE(text.find("多言語のメール"), std::string::npos) << text;  // the subject
    for (auto& s : samples) EXPECT_NE(text.find(s.line), std::string::npos) << s.script << "\n" << text;

    // Every font is embedded, and for each script one of them holds its glyphs: a font the PDF names is looked up
    // among the installed ones by its PostScript name (the office may add a suffix such as "-VKana" to it).
    std::string listing = Run("/usr/bin/pdffonts " + Quote(pdf));
    bool allEmbedded = false;
    std::vector<std::string> fonts = EmbeddedFonts(listing, &allEmbedded);
    EXPECT_TRUE(allEmbedded) << listing;
    for (auto& s : samples) {
        EXPECT_TRUE(EmbeddedFontHolds(fonts, s.glyph))
            << s.script << ": no embedded font holds U+" << s.glyph << " (are the fonts of scripts/setup installed?)\n"
            << listing;
    }

    // The first page drawn, left to look at.
    std::filesystem::create_directories(MM_ITEMS_PAGE_DIR);
    std::string prefix = std::string(MM_ITEMS_PAGE_DIR) + "/many-scripts";
    Run("/usr/bin/pdftoppm -r 80 -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(prefix));
    EXPECT_GT(std::filesystem::file_size(prefix + "-1.png"), 1000u);
}

TEST_F(DocumentTest, PdfDrawsEmojiAndRareCjkAndKeepsThemInItsText) {
    struct Sample {
        const char* line;   // each sign with a word after it, so that a sign drawn over its neighbour shows
        const char* glyph;  // its sign, as fontconfig's charset writes it
    } samples[] = {
        {"Party 🎉 time", "1f389"},        {"Heart ❤ and", "2764"},
        {"thumbs 👍 up", "1f44d"},         {"Flag 🇯🇵 of Japan", "1f1ef"},
        {"Extension B 𠐀 sign", "20400"}, {"Extension C 𪜀 sign", "2a700"},
        {"Extension D 𫝀 sign", "2b740"}, {"First of B 𠀀 and 𠀟 signs", "20000"},
    };
    std::string body;
    for (auto& s : samples) body += std::string(s.line) + "\r\n\r\n";
    std::string eml =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: Emoji 🎉\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
        body;
    mapi::Message m = items::ImportEml(eml);
    items::OfficeConverter office(scratch_.path());
    std::string pdf = (scratch_ / "emoji.pdf").string(), err;
    ASSERT_TRUE(items::SaveItemAsDocument(m, pdf, office, &err)) << err;
    std::string text = OneLine(Run("/usr/bin/pdftotext " + Quote(pdf) + " -"));
    std::string listing = Run("/usr/bin/pdffonts " + Quote(pdf));
    bool allEmbedded = false;
    std::vector<std::string> fonts = EmbeddedFonts(listing, &allEmbedded);
    EXPECT_TRUE(allEmbedded) << listing;
    for (auto& s : samples) {
        EXPECT_NE(text.find(s.line), std::string::npos) << s.line << "\n" << text;
        // Drawn: an outline font written into the PDF holds the sign (of a colour bitmap font the office writes
        // nothing but the text layer).
        EXPECT_TRUE(EmbeddedFontHolds(fonts, s.glyph, true))
            << s.line << " (are the fonts of scripts/setup installed?)\n"
            << listing;
    }

    // The page drawn, left to look at.
    std::filesystem::create_directories(MM_ITEMS_PAGE_DIR);
    std::string prefix = std::string(MM_ITEMS_PAGE_DIR) + "/emoji";
    Run("/usr/bin/pdftoppm -r 100 -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(prefix));
    EXPECT_GT(std::filesystem::file_size(prefix + "-1.png"), 1000u);
}
