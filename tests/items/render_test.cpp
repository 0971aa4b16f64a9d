// Item renderings as Outlook's "Save As" writes them, read back by Python's
// own email and HTML readers.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/items/html_safety.h"
#include "platform/items/import_eml.h"
#include "platform/items/item_tags.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "test_util.h"

using namespace mapi::tags;
using namespace items_test;

namespace {

class RenderTest : public ::testing::Test {
protected:
    // Renderings print local times, and the expected strings are written in UTC, so the zone is
    // fixed before each test.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

mapi::Message Load(const std::string& name) {
    auto m = items::ImportEmlFile(DataDir() / "items" / name);
    EXPECT_TRUE(m) << name;
    return m ? std::move(*m) : mapi::Message{};
}

// What Python's readers see in a rendering: "key: value" lines.
std::vector<std::string> PythonRead(const std::string& mode, const std::string& data) {
    // The file has no telling extension; the mode argument, "html" or "eml", tells the script how
    // to read it.
    ScratchDir dir;
    auto file = dir / "rendering";
    WriteFile(file, data);
    std::string out;
    int rc = RunCommand("/usr/bin/python3 " + Quote(std::string(MM_ITEMS_TEST_DIR) + "/read_rendering.py") + " " +
                            mode + " " + Quote(file.string()),
                        &out);
    // A failing script is reported with its output, yet the lines are still returned, so the
    // caller's own checks run too.
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Compares whole lines, so a part line matches only when all its fields agree, its size included.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (auto& l : lines)
        if (l == line) return true;
    return false;
}

std::string Value(const std::vector<std::string>& lines, const std::string& key) {
    for (auto& l : lines)
        if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
    return "<none>";
}

// "<unset>" separates an absent property from an empty one. In the round-trip test, a property
// absent on both sides therefore compares equal, while absent against empty does not.
std::string Str(const mapi::PropertyBag& p, mapi::PropTag tag) {
    return p.GetString(mapi::TagId(tag)).value_or("<unset>");
}

// Lines that show code or a fetch: scripts, handlers, frames and such, and
// URLs other than followable links and the page's own images.
std::vector<std::string> Dangerous(const std::vector<std::string>& lines) {
    std::vector<std::string> bad;
    for (auto& l : lines) {
        if (l.rfind("script:", 0) == 0 || l.rfind("handler:", 0) == 0 || l.rfind("tag:", 0) == 0) bad.push_back(l);
        if (l.rfind("url: ", 0) == 0) {
            std::string v = l.substr(5);
            bool ok = v.rfind("href https://", 0) == 0 || v.rfind("href http://", 0) == 0 ||
                      v.rfind("href mailto:", 0) == 0 || v.rfind("src data:image/", 0) == 0 ||
                      v.rfind("src cid:", 0) == 0;
            if (!ok) bad.push_back(l);
        }
    }
    return bad;
}

}  // namespace

TEST_F(RenderTest, TextHasOutlookHeaderLinesThenBody) {
    std::string txt = items::RenderTxt(Load("simple.eml"));
    // The whole text is compared, so line order, tabs, CRLF and the blank line before the body all
    // count. Recipients are joined with "; ", which keeps the comma in "Dave, the Reviewer"
    // unambiguous without quotes.
    EXPECT_EQ(txt,
              "From:\tAlice Example <alice@example.com>\r\n"
              "Sent:\tTuesday, March 3, 2020 9:15 AM\r\n"
              "To:\tBob Builder <bob@example.org>; carol@example.org\r\n"
              "Cc:\tDave, the Reviewer <dave@example.net>\r\n"
              "Bcc:\teve@example.com\r\n"
              "Subject:\tRE: Quarterly report\r\n"
              "Importance:\tHigh\r\n"
              "\r\n"
              "Hello Bob,\r\n\r\nthe quarterly figures are in. Grüße!\r\n-- \r\nAlice\r\n");
}

TEST_F(RenderTest, HeaderLinesLeaveOutWhatTheItemLacks) {
    // A bag holding only a subject must give exactly one line, with no empty From, Sent or To.
    mapi::Message m;
    m.props.SetString(PR_SUBJECT, "only a subject");
    auto lines = items::HeaderLines(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "Subject");
    // Afternoon hours in the 12-hour clock; hidden inline parts are not listed.
    mapi::Message h = Load("html_inline.eml");
    // Moves the sent time to the afternoon of the same day, because the fixture's own 8:30 AM
    // reads alike in a 12-hour and a 24-hour clock.
    h.props.SetTime(PR_CLIENT_SUBMIT_TIME, mapi::FileTime::FromUnix(1583334000));  // 15:00 UTC
    auto hl = items::HeaderLines(h);
    // Sent is the second header line, after From, and Attachments is the last; the checks rely on
    // that order.
    EXPECT_EQ(hl[1].second, "Wednesday, March 4, 2020 3:00 PM");
    EXPECT_EQ(hl.back().first, "Attachments");
    EXPECT_EQ(hl.back().second, "Bericht März 2020.pdf");
}

TEST_F(RenderTest, HtmlPageShowsHeadersBodyAndInlineImage) {
    std::string page = items::RenderHtml(Load("html_inline.eml"));
    auto seen = PythonRead("html", page);
    std::string text = Value(seen, "text");
    for (const char* want : {"From: Jürgen Müller <juergen@example.de>", "Sent: Wednesday, March 4, 2020 8:30 AM",
                             "To: Bob Builder <bob@example.org>", "Subject: Bericht für März ✓",
                             "Attachments: Bericht März 2020.pdf", "Hallo Bob, hier ist der Bericht für März."})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\nin: " << text;
    EXPECT_EQ(Value(seen, "csp"), items::kHtmlContentSecurityPolicy);
    // Full equality of the line proves that the page embeds the picture's exact bytes as a data
    // address, so showing it needs no request.
    EXPECT_TRUE(Has(
        seen,
        "url: src "
        "data:image/"
        "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
    EXPECT_TRUE(Dangerous(seen).empty());
}

TEST_F(RenderTest, PlainBodyIsEscapedInHtml) {
    mapi::Message m;
    m.props.SetString(PR_SUBJECT, "<b>not bold</b>");
    // Markup inside a plain body must come out as visible characters. The reader decodes entities
    // and folds the CRLF to a blank, which is why the text expected below is on one line with a
    // real "<script>".
    m.props.SetString(PR_BODY, "1 < 2 & <script>alert(1)</script>\r\nline two");
    std::string page = items::RenderHtml(m);
    auto seen = PythonRead("html", page);
    EXPECT_NE(Value(seen, "text").find("1 < 2 & <script>alert(1)</script> line two"), std::string::npos);
    EXPECT_TRUE(Dangerous(seen).empty());
    // Searched in the page source, since the reader's text has its entities decoded and would not
    // show how the subject was written.
    EXPECT_NE(page.find("&lt;b&gt;not bold&lt;/b&gt;"), std::string::npos);
}

TEST_F(RenderTest, EmlOpensInPythonWithHeadersBodiesAndParts) {
    auto seen = PythonRead("eml", items::RenderEml(Load("html_inline.eml")));
    EXPECT_EQ(Value(seen, "from"), "Jürgen Müller <juergen@example.de>");
    EXPECT_EQ(Value(seen, "to"), "Bob Builder <bob@example.org>");
    EXPECT_EQ(Value(seen, "subject"), "Bericht für März ✓");
    // Seconds since 1970: 1583310600 is March 4, 2020 8:30 UTC, the time the HTML test expects as
    // text.
    EXPECT_EQ(Value(seen, "date"), "1583310600");
    EXPECT_EQ(Value(seen, "content-type"), "multipart/mixed");
    EXPECT_EQ(Value(seen, "text"), "Hallo Bob, hier ist der Bericht für März.");
    EXPECT_EQ(Value(seen, "html-text"), "Hallo Bob, hier ist der Bericht für März.");
    // The fields are type, file name, disposition, Content-ID and size in bytes. The PDF below has
    // no Content-ID, so its fourth field is empty.
    EXPECT_TRUE(Has(seen, "part: image/png|logo.png|inline|logo@example.de|70"));
    EXPECT_TRUE(Has(seen, "part: application/pdf|Bericht März 2020.pdf|attachment||41"));

    auto simple = PythonRead("eml", items::RenderEml(Load("simple.eml")));
    EXPECT_EQ(Value(simple, "to"), "Bob Builder <bob@example.org>, carol@example.org");
    // Here the addresses are separated by commas, so a name containing one must be quoted, unlike
    // in the text rendering.
    EXPECT_EQ(Value(simple, "cc"), "\"Dave, the Reviewer\" <dave@example.net>");
    EXPECT_EQ(Value(simple, "content-type"), "text/plain");
    EXPECT_EQ(Value(simple, "text"), "Hello Bob, the quarterly figures are in. Grüße! -- Alice");

    auto fwd = PythonRead("eml", items::RenderEml(Load("embedded.eml")));
    EXPECT_TRUE(Has(fwd, "embedded: Original request"));
}

// Compares the imported fixture with what comes back after rendering to EML and importing again.
// It sees losses between the two imports; a value the first import missed is not noticed here.
TEST_F(RenderTest, EmlRoundTripKeepsTheItem) {
    for (const char* name : {"simple.eml", "html_inline.eml", "embedded.eml", "charsets.eml"}) {
        SCOPED_TRACE(name);
        mapi::Message a = Load(name);
        mapi::Message b = items::ImportEml(items::RenderEml(a));
        for (mapi::PropTag t : {PR_SUBJECT, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                                PR_DISPLAY_TO, PR_DISPLAY_CC, PR_DISPLAY_BCC, PR_INTERNET_MESSAGE_ID})
            EXPECT_EQ(Str(b.props, t), Str(a.props, t)) << std::hex << t;
        EXPECT_EQ(b.props.GetTime(mapi::TagId(PR_CLIENT_SUBMIT_TIME)),
                  a.props.GetTime(mapi::TagId(PR_CLIENT_SUBMIT_TIME)));
        EXPECT_EQ(b.props.GetInt(mapi::TagId(PR_IMPORTANCE)), a.props.GetInt(mapi::TagId(PR_IMPORTANCE)));
        // Bodies: the text, and the HTML byte for byte.
        auto trimmed = [](std::string s) {
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            return s;
        };
        // Line breaks at the end of the plain body are dropped on both sides, so only a difference
        // before them counts.
        EXPECT_EQ(trimmed(Str(b.props, PR_BODY)), trimmed(Str(a.props, PR_BODY)));
        const mapi::Binary* ha = a.props.GetBinary(mapi::TagId(PR_HTML));
        const mapi::Binary* hb = b.props.GetBinary(mapi::TagId(PR_HTML));
        // Both sides must have an HTML body or both must lack one; the next line tests only ha
        // before it dereferences hb as well.
        ASSERT_EQ(!ha, !hb);
        if (ha) EXPECT_EQ(std::string(hb->begin(), hb->end()), std::string(ha->begin(), ha->end()));
        // Equal sizes are asserted before the loop because it indexes both lists with the same i;
        // this also makes the order of recipients part of the check.
        ASSERT_EQ(b.recipients.size(), a.recipients.size());
        for (size_t i = 0; i < a.recipients.size(); ++i) {
            EXPECT_EQ(Str(b.recipients[i].props, PR_EMAIL_ADDRESS), Str(a.recipients[i].props, PR_EMAIL_ADDRESS));
            EXPECT_EQ(b.recipients[i].props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)),
                      a.recipients[i].props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)));
        }
        ASSERT_EQ(b.attachments.size(), a.attachments.size());
        for (size_t i = 0; i < a.attachments.size(); ++i) {
            const auto &x = a.attachments[i], &y = b.attachments[i];
            EXPECT_EQ(Str(y.props, PR_ATTACH_LONG_FILENAME), Str(x.props, PR_ATTACH_LONG_FILENAME));
            EXPECT_EQ(Str(y.props, PR_ATTACH_CONTENT_ID), Str(x.props, PR_ATTACH_CONTENT_ID));
            EXPECT_EQ(y.props.GetBool(mapi::TagId(PR_ATTACHMENT_HIDDEN)),
                      x.props.GetBool(mapi::TagId(PR_ATTACHMENT_HIDDEN)));
            EXPECT_EQ(y.data, x.data);
            // Stops the test if only one side has an embedded message, since both pointers are
            // followed below.
            ASSERT_EQ(!x.embedded, !y.embedded);
            if (x.embedded) {
                EXPECT_EQ(Str(y.embedded->props, PR_SUBJECT), Str(x.embedded->props, PR_SUBJECT));
                ASSERT_EQ(y.embedded->attachments.size(), x.embedded->attachments.size());
                // The first attachment is read without a check for an empty list, so a fixture
                // with an embedded message must give that message at least one attachment.
                EXPECT_EQ(y.embedded->attachments[0].data, x.embedded->attachments[0].data);
            }
        }
    }
}

TEST_F(RenderTest, MhtmlIsAWebArchiveOfThePage) {
    std::string mht = items::RenderMhtml(Load("html_inline.eml"));
    auto seen = PythonRead("eml", mht);
    EXPECT_EQ(Value(seen, "content-type"), "multipart/related");
    EXPECT_EQ(Value(seen, "subject"), "Bericht für März ✓");
    std::string text = Value(seen, "html-text");
    for (const char* want : {"From: Jürgen Müller <juergen@example.de>", "Subject: Bericht für März ✓",
                             "Attachments: Bericht März 2020.pdf", "Hallo Bob, hier ist der Bericht für März."})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    // The image travels in the archive and the page points at it.
    EXPECT_TRUE(Has(seen, "part: image/png|||logo@example.de|70"));
    // The archive is imported so that the page is searched after its transfer encoding has been
    // undone; encoded text could hide or split the src attribute.
    mapi::Message archive = items::ImportEml(mht);
    const mapi::Binary* page = archive.props.GetBinary(mapi::TagId(PR_HTML));
    ASSERT_TRUE(page);
    // Unlike the HTML rendering, which embeds the picture as data, the archive's page names it by
    // cid, and that must be the Content-ID of the image part checked above.
    EXPECT_NE(std::string(page->begin(), page->end()).find("src=\"cid:logo@example.de\""), std::string::npos);
    EXPECT_EQ(mht.find("Bcc:"), std::string::npos);
}

TEST_F(RenderTest, PicturesNamedByContentLocationStayInEveryPage) {
    // A web archive's way: no Content-ID, the page names its pictures by address.
    const char* png =
        "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGM4ISdHFcQwatCoQaMGjRpEGQIA57aGEFL42dEAAAAASUVORK5CYI"
        "I=";
    std::string eml = std::string("From: a@example.com\r\nSubject: Archive\r\nMIME-Version: 1.0\r\n") +
                      "Content-Base: http://example.com/mail/\r\n"
                      "Content-Type: multipart/related; boundary=\"r\"; type=\"text/html\"\r\n\r\n"
                      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                      "<p>Look:</p><img src=\"pics/photo.png\"><img src=\"image1\">\r\n"
                      "--r\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Location: http://example.com/mail/pics/photo.png\r\n\r\n" +
                      png +
                      "\r\n"
                      "--r\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Base: http://example.com/elsewhere/\r\nContent-Location: image1\r\n\r\n" +
                      png + "\r\n--r--\r\n";
    auto pictures = [](const std::vector<std::string>& lines) {
        int n = 0;
        // The comparison adds 1 for each embedded PNG and 0 otherwise, so n counts pictures, not
        // distinct ones; both parts here hold the same image.
        for (auto& l : lines) n += l.rfind("url: src data:image/png;base64,", 0) == 0;
        return n;
    };
    mapi::Message m = items::ImportEml(eml);
    EXPECT_EQ(Str(m.props, items::tags::PR_BODY_CONTENT_LOCATION), "http://example.com/mail/");
    ASSERT_EQ(m.attachments.size(), 2u);
    // The second part's own base must be kept apart from the message's, or its address could not
    // be written out again.
    EXPECT_EQ(Str(m.attachments[1].props, items::tags::PR_ATTACH_CONTENT_BASE), "http://example.com/elsewhere/");
    EXPECT_EQ(items::RenderTxt(m).find("Attachments:"), std::string::npos);  // shown in place, not files
    EXPECT_EQ(pictures(PythonRead("html", items::RenderHtml(m))), 2);

    // An EML keeps the addresses: read back, its page shows both pictures again.
    mapi::Message again = items::ImportEml(items::RenderEml(m));
    // Checked before the page is read, so a lost part shows up separately from a reference that no
    // longer finds its part.
    EXPECT_EQ(again.attachments.size(), 2u);
    EXPECT_EQ(pictures(PythonRead("html", items::RenderHtml(again))), 2);

    // A web archive carries them under Content-IDs its page points at.
    std::string mht = items::RenderMhtml(m);
    auto seen = PythonRead("eml", mht);
    // These parts came without a Content-ID, so the archive gives them numbered ones starting at
    // 1. The last field, 83, is the decoded size and is the same for both because the picture is.
    EXPECT_TRUE(Has(seen, "part: image/png|||location-1@mailmigrator|83")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(Has(seen, "part: image/png|||location-2@mailmigrator|83")) << ::testing::PrintToString(seen);
    mapi::Message archive = items::ImportEml(mht);
    const mapi::Binary* page = archive.props.GetBinary(mapi::TagId(PR_HTML));
    ASSERT_TRUE(page);
    std::string html(page->begin(), page->end());
    // Searching for both tags side by side checks the order too: the first picture must point at
    // location-1 and the second at location-2.
    EXPECT_NE(html.find("<img src=\"cid:location-1@mailmigrator\"><img src=\"cid:location-2@mailmigrator\">"),
              std::string::npos)
        << html;
}

TEST_F(RenderTest, HostileHtmlRendersInert) {
    mapi::Message m = Load("hostile.eml");
    // The raw body carries every trick the check knows.
    const mapi::Binary* raw = m.props.GetBinary(mapi::TagId(PR_HTML));
    ASSERT_TRUE(raw);
    // At least 15 findings in the raw body show that the reader and Dangerous recognise what the
    // fixture contains; only then do the empty results below mean something.
    EXPECT_GE(Dangerous(PythonRead("html", std::string(raw->begin(), raw->end()))).size(), 15u);

    auto page = PythonRead("html", items::RenderHtml(m));
    // Compared with an empty list, and not tested with empty(), so that a failure prints the
    // offending lines.
    EXPECT_EQ(Dangerous(page), std::vector<std::string>{});
    EXPECT_EQ(Value(page, "csp"), items::kHtmlContentSecurityPolicy);
    EXPECT_NE(Value(page, "text").find("Visible text stays."), std::string::npos);
    // An ordinary link has to survive, so a renderer that simply dropped all addresses would fail
    // here.
    EXPECT_TRUE(Has(page, "url: href https://example.com/ok"));

    // The page inside the web archive is the same safe page.
    ScratchDir dir;
    std::string mht = items::RenderMhtml(m);
    mapi::Message archive = items::ImportEml(mht);
    const mapi::Binary* inner = archive.props.GetBinary(mapi::TagId(PR_HTML));
    ASSERT_TRUE(inner);
    // Runs the page taken out of the archive through the same reader and the same checks, because
    // MHTML is a separate rendering path.
    auto archived = PythonRead("html", std::string(inner->begin(), inner->end()));
    EXPECT_EQ(Dangerous(archived), std::vector<std::string>{});
    EXPECT_EQ(Value(archived, "csp"), items::kHtmlContentSecurityPolicy);
}

TEST_F(RenderTest, RtfCarriesHeadersAndUnicodeBody) {
    std::string rtf = items::RenderRtf(Load("charsets.eml"));
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    // RTF writes these characters as decimal code units: the four letters of the subject are 1058,
    // 1077, 1089 and 1090. The "?" after each is the substitute shown by readers without Unicode
    // support.
    EXPECT_NE(rtf.find("{\\b Subject:}\\tab \\u1058?\\u1077?\\u1089?\\u1090?\\par"), std::string::npos);
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        // A backslash takes the next character with it, so "\{" and "\}" do not count as groups.
        // For a control word such as "\b" only its first letter is skipped, which does not affect
        // the count.
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        if (rtf[i] == '{') ++depth;
        if (rtf[i] == '}') --depth;
        // Checked at each step, because "}{" would also end at depth 0.
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    mapi::Message braces;
    braces.props.SetString(PR_BODY, "a {b} \\c \xF0\x9F\x98\x80");
    std::string r = items::RenderRtf(braces);
    // U+1F600 is the surrogate pair D83D DE00, and RTF writes each unit as a signed 16-bit number:
    // 55357 - 65536 = -10179 and 56832 - 65536 = -8704. Braces and backslash in the text are
    // escaped, or they would be read as RTF syntax.
    EXPECT_NE(r.find("a \\{b\\} \\\\c \\u-10179?\\u-8704?"), std::string::npos);
}

TEST_F(RenderTest, SaveItemAsWritesEachFormatOrFailsCleanly) {
    ScratchDir dir;
    mapi::Message m = Load("simple.eml");
    struct Case {
        int32_t code;
        const char* file;
        // Each expected text is rendered straight from the message, so the loop checks that saving
        // writes exactly those bytes to the file, without a converter.
        std::string expected;
    } cases[] = {{items::kSaveAsTxt, "a.txt", items::RenderTxt(m)},
                 {items::kSaveAsRtf, "a.rtf", items::RenderRtf(m)},
                 {items::kSaveAsHtml, "a.html", items::RenderHtml(m)}};
    for (auto& c : cases) {
        std::string err;
        ASSERT_TRUE(items::SaveItemAs(m, c.code, dir / c.file, nullptr, &err)) << err;
        EXPECT_EQ(ReadFile(dir / c.file), c.expected);
    }
    std::string err;
    ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsEml, dir / "a.eml", nullptr, &err)) << err;
    // The EML is checked by importing it and not by comparing bytes, so the test does not require
    // two renderings to be identical.
    EXPECT_EQ(Str(items::ImportEml(ReadFile(dir / "a.eml")).props, PR_SUBJECT), "RE: Quarterly report");

    err.clear();
    // A code that names no format must give false, a message and no file.
    EXPECT_FALSE(items::SaveItemAs(m, 77, dir / "b.xyz", nullptr, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "b.xyz"));
    err.clear();
    EXPECT_FALSE(items::SaveItemAs(m, items::kSaveAsTxt, dir / "missing" / "c.txt", nullptr, &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    // DOC needs the office, so a null converter must lead to an ordinary failure.
    EXPECT_FALSE(items::SaveItemAs(m, items::kSaveAsDoc, dir / "d.doc", nullptr, &err));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.doc"));
    // Nothing but the finished files is left in the folder.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // The four are a.txt, a.rtf, a.html and a.eml; a leftover from a failed save or a temporary
    // file would raise the count.
    EXPECT_EQ(files, 4);
}

// The agent writes each item's file under a name the save chose for it alone: a file already
// there (another item's, or the user's) is never replaced, in any format.
TEST_F(RenderTest, SaveItemAsNeverReplacesAFileThatIsThere) {
    mapi::Message m = Load("simple.eml");
    // Only formats that can be saved with a null converter are listed, so the refusal is due to
    // the existing file and not to a missing office.
    for (int32_t code : {items::kSaveAsTxt, items::kSaveAsRtf, items::kSaveAsHtml, items::kSaveAsMhtml,
                         items::kSaveAsEml, items::kSaveAsMsgUnicode}) {
        // A new folder for each format, so the file count at the end of a round concerns that
        // format alone.
        ScratchDir dir;
        const std::filesystem::path target = dir / "1.file";
        { std::ofstream(target, std::ios::binary) << "kept"; }
        std::string err;
        EXPECT_FALSE(items::SaveItemAs(m, code, target, nullptr, &err)) << code;
        // The message has to name the target, so the user can tell which file was in the way.
        EXPECT_NE(err.find("1.file"), std::string::npos) << code << ": " << err;
        EXPECT_EQ(ReadFile(target), "kept") << code;
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) {
            (void)e;
            ++files;
        }
        // One file means that only the kept one is there.
        EXPECT_EQ(files, 1) << code << ": a temporary file was left";
    }
}

TEST_F(RenderTest, SaveAsCodeFromExtension) {
    struct Case {
        const char* name;
        // "x.TXT" shows that letter case does not matter. Several extensions may share a code, as
        // .htm and .html do, while an unknown or missing extension gives -1.
        int32_t code;
    } cases[] = {{"x.TXT", 0},  {"x.rtf", 1},    {"x.msg", 9},    {"x.doc", 4},  {"x.html", 5}, {"x.htm", 5},
                 {"x.mht", 10}, {"x.mhtml", 10}, {"x.eml", 1024}, {"x.pdf", -1}, {"x", -1}};
    for (auto& c : cases) EXPECT_EQ(items::SaveAsCodeForExtension(c.name), c.code) << c.name;
}

namespace {

// Counts GLib critical messages (failed GMime argument checks) while it lives.
class CriticalCounter {
public:
    // Takes over the critical and warning messages of three log domains and hands GLib the address
    // of count_. The object must therefore stay where it is until its destructor has run.
    CriticalCounter() {
        for (const char* domain : {"gmime", "GLib", "GLib-GObject"})
            ids_.push_back(
                {domain, g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                           &CriticalCounter::Count, &count_)});
    }
    // The handlers must go before the object does, or a later GLib message would write to a
    // counter that no longer exists.
    ~CriticalCounter() {
        for (auto& [domain, id] : ids_) g_log_remove_handler(domain, id);
    }
    int count() const { return count_; }

private:
    // Static, because GLib calls a plain function pointer; the counter arrives through data. Each
    // message also fails the test at once with its own text, so the final count check is not the
    // only sign.
    static void Count(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        ++*static_cast<int*>(data);
        ADD_FAILURE() << message;
    }
    int count_ = 0;
    // Each domain is kept with its handler id, because g_log_remove_handler needs both.
    std::vector<std::pair<const char*, guint>> ids_;
};

}  // namespace

TEST_F(RenderTest, ZeroByteAttachmentRendersWithoutAssertions) {
    // The second part has a base64 encoding but only an empty line as content, so the attachment
    // exists with zero bytes.
    mapi::Message m = items::ImportEml(
        "From: a@example.org\r\nTo: b@example.org\r\nSubject: Empty file\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"Z\"\r\n\r\n--Z\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
        "--Z\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"empty.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n\r\n--Z--\r\n");
    ASSERT_EQ(m.attachments.size(), 1u);
    ASSERT_TRUE(m.attachments[0].data.empty());
    // Set up after the import, so messages logged while the fixture was read are not counted; the
    // two renderings and the empty import below are.
    CriticalCounter criticals;
    std::string eml = items::RenderEml(m);
    std::string mhtml = items::RenderMhtml(m);
    // A default string_view has a null pointer and length 0, which checks that importing nothing
    // at all raises no GLib message either.
    mapi::Message none = items::ImportEml(std::string_view());
    EXPECT_EQ(criticals.count(), 0);
    // The final 0 is the size: the empty file must still appear as a part with its name and
    // disposition.
    EXPECT_TRUE(Has(PythonRead("eml", eml), "part: application/octet-stream|empty.bin|attachment||0")) << eml;
}
