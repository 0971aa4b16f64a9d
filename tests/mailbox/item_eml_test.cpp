// Item texts turned into labelled lines, non-mail items rebuilt as messages, and
// messages rebuilt from a store item's pieces, each result read back with GMime
// and with Python's email package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mailbox/mime_handler.h"
#include "platform/core/guid.h"
#include "platform/core/little_endian.h"
#include "platform/mime/email.h"
#include "platform/mime/rtf_text.h"
#include "tests/common/address_limit.h"
#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"

namespace fs = std::filesystem;

namespace {

// 2024-01-01 14:05 UTC as FILETIME ticks.
constexpr uint64_t kNewYear1405 = 133485915000000000ULL;

// Fixture whose tests each work in a directory of their own under the system's temporary folder.
// The name ends in a fresh GUID, so runs side by side cannot touch each other's files, and
// TearDown deletes the directory with everything a rebuild wrote there.
class ItemEml : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts hold clock times such as 14:05, so the local zone is pinned to UTC
        // before any conversion runs; tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = fs::temp_directory_path() / ("item_eml_" + mm::NewGuidText());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The path ends in a slash because this is the form in which RepairEmlFile is handed its
    // folder in these tests.
    std::string Folder() const { return dir_.string() + "/"; }
    void Write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps each CRLF and each raw byte as given. The unnamed stream is destroyed
        // at the end of the statement, so the file is flushed and closed before the code under
        // test opens it.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

std::string RunPython(const std::string& script, const std::string& arg) {
    // The script travels as the -c argument and the file path as sys.argv[1], both quoted for the
    // shell. Standard error is joined to the output, so a Python traceback shows up in the text
    // that a failed expectation prints.
    return mm::test::CommandOutput("/usr/bin/python3 -c " + mm::test::ShellQuote(script) + " " +
                                   mm::test::ShellQuote(arg) + " 2>&1");
}

// Subject, From, To, Cc, the plain and HTML bodies and every attachment (name,
// type, content id, bytes as hex) as Python's email package reads them.
const char* kPyDump = R"PY(
import sys, email, email.policy
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("subject=" + str(m["subject"] or ""))
print("from=" + str(m["from"] or ""))
print("to=" + str(m["to"] or ""))
print("cc=" + str(m["cc"] or ""))
print("date=" + ("yes" if m["date"] is not None and m["date"].datetime is not None else "no"))
b = m.get_body(preferencelist=("plain",))
print("plain=" + (b.get_content().replace("\r\n", "|").replace("\n", "|") if b is not None else "<none>"))
b = m.get_body(preferencelist=("html",))
print("html=" + (b.get_content().replace("\r\n", "|").replace("\n", "|") if b is not None else "<none>"))
for a in m.iter_attachments():
    if a.get_content_type() == "message/rfc822":
        inner = a.get_content()
        print("message=%s|%s" % (a.get_filename(), inner["subject"]))
    else:
        print("att=%s|%s|%s|%s" % (a.get_filename(), a.get_content_type(), a["content-id"], a.get_payload(decode=True).hex()))
)PY";

}  // namespace

// Only text between the ITEM tags survives, each record on its own CRLF line, and a record without
// " : " comes out with an empty label and value. Tick counts are converted under the upper-case
// labels START TIME, DUE DATE and BIRTHDAY, while "Start Time" keeps its number.
// 133485915000000000 ticks are 13348591500 seconds after 1601, which is 14:05 on 1 January 2024.
// Zero or a word gives an empty value, and letters after the digits are ignored.
TEST_F(ItemEml, FormatItemTextGivesOneLabelledLinePerRecord) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"no records at all", ""},
        {"<ITEM>SUBJECT : Lunch</ITEM>", "<ITEM>SUBJECT : Lunch</ITEM>\r\n"},
        {"<ITEM>no separator</ITEM>", "<ITEM> : </ITEM>\r\n"},
        {"<ITEM>START TIME : 133485915000000000</ITEM>", "<ITEM>START TIME : Mon 01/01/2024 14:05 PM</ITEM>\r\n"},
        {"<ITEM>START TIME : 0</ITEM>", "<ITEM>START TIME : </ITEM>\r\n"},
        {"<ITEM>DUE DATE : soon</ITEM>", "<ITEM>DUE DATE : </ITEM>\r\n"},
        {"<ITEM>BIRTHDAY : 133485915000000000abc</ITEM>", "<ITEM>BIRTHDAY : Mon 01/01/2024 14:05 PM</ITEM>\r\n"},
        {"<ITEM>Start Time : 133485915000000000</ITEM>", "<ITEM>Start Time : 133485915000000000</ITEM>\r\n"},
        {"junk<ITEM>A : 1</ITEM>between<ITEM>B : x : y</ITEM>tail", "<ITEM>A : 1</ITEM>\r\n<ITEM>B : x : y</ITEM>\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTobrinMimeHandler::FormatItemText(c.in), c.out) << c.in;
}

TEST_F(ItemEml, TaskWithoutBodyGetsItsRecordsAsBodyAndKindInSubject) {
    // The body is only a space, a tab and a line break, which must count as no notes at all: the
    // records become the whole body, with no rule or blank line before them.
    Write("task.eml", "Subject: Review\r\nFrom: a@example.com\r\n\r\n \t\r\n");
    std::string text = "<ITEM>DUE DATE : 133485915000000000</ITEM><ITEM>TASK OWNER : Ann <a&b></ITEM>";
    ASSERT_TRUE(CTobrinMimeHandler::BuildItemEml(Path("task.eml"), text, "", kNewYear1405, "TASK"));
    // Nothing may be left beside the message under its name plus an underscore; the result is in
    // task.eml itself.
    EXPECT_FALSE(fs::exists(Path("task.eml_")));
    std::string out = RunPython(kPyDump, Path("task.eml"));
    EXPECT_NE(out.find("subject=TASK:Review\n"), std::string::npos) << out;
    // The dump prints each line break as "|", so every record is a paragraph on its own line. The
    // owner's "<a&b>" has to be escaped here, or a reader would take it for a tag; the plain part
    // below keeps it as typed.
    EXPECT_NE(out.find("html=<html><body><p>DUE DATE : Mon 01/01/2024 14:05 PM</p>|<p>TASK OWNER : Ann "
                       "&lt;a&amp;b&gt;</p>|</body></html>"),
              std::string::npos)
        << out;
    // Plain lines in the plain part: no markup for a plain-text reader.
    EXPECT_NE(out.find("plain=DUE DATE : Mon 01/01/2024 14:05 PM|TASK OWNER : Ann <a&b>|\n"), std::string::npos) << out;
    // The source message has no Date field, so the year and hour read back here can only come from
    // the FILETIME value passed to BuildItemEml.
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Path("task.eml")));
    EXPECT_EQ(e.UtcDate().year, 2024);
    EXPECT_EQ(e.UtcDate().hour, 14);
}

TEST_F(ItemEml, ItemWithNotesKeepsThemAndItsRecordsFollowInEveryBody) {
    // The second value holds characters that are special in HTML and the third holds a semicolon,
    // so the cases show both escaping in HTML bodies and values kept whole in plain ones.
    const std::string records =
        "<ITEM>START TIME : 133485915000000000</ITEM><ITEM>Location : Room <1> & 2</ITEM>"
        "<ITEM>To Attendees : Ann; Bob</ITEM>";
    // Each kind of notes keeps its own body type, and no second body is made up for it. Plain
    // notes are followed by a blank line and then the records. HTML notes get a rule and one
    // paragraph per record, placed before the closing BODY tag whatever its letter case, or at the
    // end when there is no such tag, as in the last case.
    struct Case {
        const char* name;
        std::string eml;
        std::vector<std::string> expect;  // lines of the Python dump
    } cases[] = {
        {"plain notes",
         "Subject: Plan\r\n\r\nAgenda attached.\r\n",
         {"plain=Agenda attached.||START TIME : Mon 01/01/2024 14:05 PM|Location : Room <1> & 2|To Attendees : Ann; "
          "Bob|",
          "html=<none>"}},
        {"HTML notes",
         "Subject: Plan\r\nMIME-Version: 1.0\r\nContent-Type: "
         "text/html\r\n\r\n<html><BODY><b>Agenda</b></BODY></html>\r\n",
         {"html=<html><BODY><b>Agenda</b><hr>|<p>START TIME : Mon 01/01/2024 14:05 PM</p>|"
          "<p>Location : Room &lt;1&gt; &amp; 2</p>|<p>To Attendees : Ann; Bob</p>|</BODY></html>",
          "plain=<none>"}},
        // Richtext and enriched notes are plain text once their commands go.
        {"richtext notes",
         "Subject: Plan\r\nMIME-Version: 1.0\r\nContent-Type: text/richtext\r\n\r\n<bold>Agenda</bold> "
         "<lt>draft><nl>\r\n",
         {"plain=Agenda <draft>| ||START TIME : Mon 01/01/2024 14:05 PM|Location : Room <1> & 2|To Attendees : Ann; "
          "Bob|",
          "html=<none>"}},
        {"enriched notes",
         "Subject: Plan\r\nMIME-Version: 1.0\r\nContent-Type: text/enriched\r\n\r\n<bold>Agenda</bold> <<draft>\r\n",
         {"plain=Agenda <draft> ||START TIME : Mon 01/01/2024 14:05 PM|", "html=<none>"}},
        {"both notes",
         "Subject: Plan\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nAgenda\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>Agenda</p>\r\n--b--\r\n",
         {"plain=Agenda||START TIME : Mon 01/01/2024 14:05 PM|Location : Room <1> & 2|To Attendees : Ann; Bob|",
          "html=<p>Agenda</p><hr>|<p>START TIME : Mon 01/01/2024 14:05 PM</p>|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same file name again, so each starts from its own text and not
        // from the message the case before it rebuilt.
        Write("appt.eml", c.eml);
        ASSERT_TRUE(CTobrinMimeHandler::BuildItemEml(Path("appt.eml"), records, "", 0, "CALENDER"));
        std::string out = RunPython(kPyDump, Path("appt.eml"));
        // The kind is put before the subject exactly as the caller spells it, with a colon between
        // them.
        EXPECT_NE(out.find("subject=CALENDER:Plan\n"), std::string::npos) << out;
        for (const auto& e : c.expect) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
        // The raw tick count must not reach the reader in any body, only the date text made from
        // it.
        EXPECT_EQ(out.find("133485915000000000"), std::string::npos) << out;
        mime::Email e;
        ASSERT_TRUE(e.LoadEml(Path("appt.eml")));
        EXPECT_FALSE(e.HasDate());  // date 0 and no Date: none is invented
        // The records belong inside the message, so no separate text file with them may appear in
        // the folder.
        EXPECT_FALSE(fs::exists(Path("ExtraInformation.txt")));
    }
}

TEST_F(ItemEml, RtfBodyBecomesPlainTextAndMissingFileChangesNothing) {
    Write("j.eml", "Subject: Call\r\n\r\n");
    Write("body.rtf",
          "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\pard Caf\\'e9 "
          "\\u8364?5\\par second{\\b  line}\\tab end}");
    ASSERT_TRUE(CTobrinMimeHandler::BuildItemEml(Path("j.eml"), "<ITEM>COMPANY : Acme</ITEM>", Path("body.rtf"),
                                                 kNewYear1405, "JOURNAL"));
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Path("j.eml")));
    // The literal is split before the 5 because a hex escape takes in every hex digit that follows
    // it, so \xAC5 would be read as one escape. The record follows the converted notes after a
    // blank line.
    EXPECT_EQ(e.PlainTextBody(),
              "Caf\xC3\xA9 \xE2\x82\xAC"
              "5\r\nsecond line\tend\r\n\r\nCOMPANY : Acme\r\n");
    EXPECT_EQ(e.Subject(), "JOURNAL:Call");

    // With no message file to start from, the call reports failure and creates neither the message
    // nor the underscore file.
    EXPECT_FALSE(CTobrinMimeHandler::BuildItemEml(Path("missing.eml"), "", "", 0, "TASK"));
    EXPECT_FALSE(fs::exists(Path("missing.eml")));
    EXPECT_FALSE(fs::exists(Path("missing.eml_")));
}

TEST(RtfText, EncapsulatedHtmlAndDestinationsAreLeftOut) {
    EXPECT_EQ(mime::RtfToPlainText("not rtf"), "");
    // The htmltag group disappears with the markup it carries, while the words of the message and
    // the paragraph end after them stay.
    EXPECT_EQ(mime::RtfToPlainText("{\\rtf1\\fromhtml1{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Hello}\\par}"),
              "Hello\r\n");
    // The hex digits of a picture are data and not text. Escaped braces and backslashes come out
    // as the characters themselves, and \line breaks the line as \par does.
    EXPECT_EQ(mime::RtfToPlainText("{\\rtf1{\\pict 0102ff}a\\{b\\}\\\\c\\line d}"), "a{b}\\c\r\nd");
    // The bytes cf, f0 and e8 are decoded with the code page the document declares, here 1251,
    // which gives three Cyrillic letters; under 1252 they would be accented Latin ones.
    EXPECT_EQ(mime::RtfToPlainText("{\\rtf1\\ansicpg1251 \\'cf\\'f0\\'e8}"), "\xD0\x9F\xD1\x80\xD0\xB8");
}

// Entries are split at semicolons only. A comma inside a name is dropped, because the result uses
// commas between entries and "Smith, John" would otherwise look like two. The blank before "<"
// stays in the quoted name and inner quotes get a backslash. A bare address serves as its own
// name, and a name without an address lends its first word, so "Bob Jones" becomes "Bob
// Jones"<Bob>.
TEST(AddressLists, NormalizeQuotesNamesAndSkipsEmptyEntries) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"John Smith <js@x.com>", "\"John Smith \"<js@x.com>"},
        {"a@x.com;;b@y.com", "\"a@x.com\"<a@x.com>,\"b@y.com\"<b@y.com>"},
        {";Ann <ann@x.com>", "\"Ann \"<ann@x.com>"},
        {"Smith, John <js@x.com>", "\"Smith John \"<js@x.com>"},
        {"Bob Jones", "\"Bob Jones\"<Bob>"},
        {"Say \"hi\" <s@x.com>", "\"Say \\\"hi\\\" \"<s@x.com>"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTobrinMimeHandler::NormalizeAddressList(c.in), c.out) << c.in;
}

// One case of the rebuild: the pieces and what Python must read back.
struct RepairCase {
    const char* name;
    std::string header;
    std::string body;
    bool plain;
    // When set, the body file holds 16-bit UTF-16 units instead of bytes of text; the case that
    // uses it expects them back as UTF-8 characters.
    bool unicode;
    // Parallel lists: entry i of each describes the same attachment, so they must have equal
    // length. An empty type is read back as application/octet-stream and an empty content id is
    // made from the name, as "a;b.txt" gives <ab.txt>.
    std::vector<std::string> attNames, attTypes, attCids;
    // Text in the form FormatItemText writes. If it is empty or does not convert, the message
    // keeps whatever date its header has.
    std::string dateText;
    std::vector<std::string> expect;     // lines of the Python dump that must appear
    std::vector<std::string> forbidden;  // texts that must not appear in the file
};

TEST_F(ItemEml, RepairEmlFileRebuildsStoreItemsThatBothParsersRead) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    std::string utf16Body;
    for (char16_t c : std::u16string(u"Gr\u00FC\u00DFe \u4F60\u597D")) mm::Append16(utf16Body, c);
    // Sender and subject arguments are fallbacks: only the case with an empty header shows them,
    // the others keep their header's own values. The old boundary must vanish, since the parts are
    // built anew. Line breaks in an attachment name become blanks, so the name cannot start a
    // header line of its own. The hex 617474616368 is the word "attach".
    std::vector<RepairCase> cases = {
        {"empty header",
         "",
         "<p>Hi</p>",
         false,
         false,
         {},
         {},
         {},
         "Mon 01/01/2024 14:05 PM",
         {"subject=Fallback subject", "from=Sender Name <sender@example.com>", "html=<p>Hi</p>", "date=yes"},
         {}},
        {"multipart header with its own boundary",
         "From: a@example.com\r\nTo: b@example.com\r\nSubject: Multi\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"OLD-BOUNDARY\"\r\nContent-Transfer-Encoding: 7bit\r\n",
         "plain text body",
         true,
         false,
         {"a.txt"},
         {"text/plain"},
         {""},
         "",
         {"subject=Multi", "from=a@example.com", "to=b@example.com", "plain=plain text body",
          "att=a.txt|text/plain|<a.txt>|617474616368"},
         {"OLD-BOUNDARY"}},
        {"antispam and authentication fields",
         "From: a@example.com\r\nSubject: Spam check\r\nX-Forefront-Antispam-Report: CIP:1.2.3.4\r\n"
         "X-Forefront-Antispam-Report: SFV:NSPM\r\nX-MS-Exchange: AntiSpam verdict\r\n"
         "Authentication-Results: spf=pass\r\nX-Keep: yes\r\n",
         "<b>x</b>",
         false,
         false,
         {},
         {},
         {},
         "",
         {"subject=Spam check", "html=<b>x</b>"},
         {"Forefront", "X-MS-Exchange", "Authentication-Results"}},
        {"non-Latin-1 header text",
         "From: \xE5\xBC\xA0\xE4\xB8\x89 <zhang@example.cn>\r\nTo: \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD "
         "<ivan@example.ru>\r\n"
         "Subject: \xE4\xBD\xA0\xE5\xA5\xBD \xE2\x82\xAC\r\n",
         utf16Body,
         true,
         true,
         {},
         {},
         {},
         "",
         {"subject=\xE4\xBD\xA0\xE5\xA5\xBD \xE2\x82\xAC", "from=\xE5\xBC\xA0\xE4\xB8\x89 <zhang@example.cn>",
          "to=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD <ivan@example.ru>",
          "plain=Gr\xC3\xBC\xC3\x9F"
          "e \xE4\xBD\xA0\xE5\xA5\xBD"},
         {}},
        {"attachment names with blanks, semicolons, quotes and line breaks",
         "Subject: Names\r\nFrom: a@example.com\r\n",
         "body",
         true,
         false,
         {"my file.txt", "a;b.txt", "say \"hi\".txt", "evil\r\nX-Injected: 1.txt", "caf\xC3\xA9.txt"},
         {"text/plain", "application/octet-stream", "", "text/plain", "text/plain"},
         {"cid-1@x", "", "", "", ""},
         "",
         {"att=my file.txt|text/plain|<cid-1@x>|617474616368", "att=a;b.txt|application/octet-stream|<ab.txt>|",
          "att=say \"hi\".txt|application/octet-stream|", "att=evil  X-Injected: 1.txt|text/plain|",
          "att=caf\xC3\xA9.txt|text/plain|"},
         {"\r\nX-Injected"}},
        {"date text that does not convert",
         "From: a@example.com\r\nSubject: Dated\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n",
         "b",
         true,
         false,
         {},
         {},
         {},
         "not a date",
         {"subject=Dated", "date=yes"},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("body.bin", c.body);
        std::vector<std::string> files;
        for (size_t i = 0; i < c.attNames.size(); ++i) {
            // Files on disk are called att0, att1 and so on, so the quotes, semicolons and line
            // breaks in the display names are tried only in the message and never in a path.
            Write("att" + std::to_string(i), "attach");
            files.push_back(Path("att" + std::to_string(i)));
        }
        CTobrinMimeHandler h;
        std::string out = h.RepairEmlFile(Folder(), Path("body.bin"), c.attTypes, c.attNames, c.attCids, files,
                                          c.dateText, "Sender Name <sender@example.com>", "Fallback subject", c.header,
                                          c.plain, c.unicode, 0);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(out.substr(out.size() - 4), ".mht");
        std::string bytes = Read(out);
        for (const auto& f : c.forbidden) EXPECT_EQ(bytes.find(f), std::string::npos) << f << "\n" << bytes;
        // Up to the first blank line the file must be pure ASCII, so names and subjects in other
        // scripts have to be encoded. The loop variable is unsigned on purpose: where char is
        // signed, a byte such as 0xE5 would be negative and pass the comparison.
        for (unsigned char ch : bytes.substr(0, bytes.find("\r\n\r\n"))) EXPECT_LT(ch, 0x80) << bytes;
        std::string dump = RunPython(kPyDump, out);
        for (const auto& e : c.expect) EXPECT_NE(dump.find(e), std::string::npos) << e << "\n" << dump;
        mime::Email g;
        ASSERT_TRUE(g.LoadEml(out));
        EXPECT_EQ(g.NumAttachments(), c.attNames.size());
        for (size_t i = 0; i < g.NumAttachments(); ++i) EXPECT_EQ(g.Attachments()[i].data, "attach");
        // The header says 2 January, and text that is not a date must neither replace nor remove
        // it.
        if (c.dateText == "not a date") EXPECT_EQ(g.UtcDate().day, 2);
        // The local time in the text is read in the zone the fixture sets, so 14:05 stays hour 14
        // in UTC.
        if (c.dateText == "Mon 01/01/2024 14:05 PM") EXPECT_EQ(g.UtcDate().hour, 14);
    }
}

TEST_F(ItemEml, AttachedMessagesStayMessagesAndRecipientsAreFilledIn) {
    CTobrinMimeHandler inner;
    Write("inner.txt", "inner body");
    // The first rebuild makes a complete message file, which the second one then takes as its
    // attachment.
    std::string innerPath = inner.RepairEmlFile(Folder(), Path("inner.txt"), {}, {}, {}, {}, "", "", "Inner",
                                                "From: i@example.com\r\n", 1, 0, 0);
    ASSERT_FALSE(innerPath.empty());
    CTobrinMimeHandler outer;
    // Recipients must be set before the rebuild. They replace the header's "To: Undisclosed", the
    // empty entry between the two semicolons is skipped, and the bare Cc address becomes its own
    // display name.
    outer.m_strTo = "Bob <bob@example.org>;;Eve <eve@example.org>";
    outer.m_strCc = "carol@example.net";
    // The attachment's type is left empty, yet with a name ending in .eml it has to arrive as an
    // attached message that a reader can open, not as a block of bytes.
    std::string out = outer.RepairEmlFile(Folder(), Path("inner.txt"), {""}, {"Inner.eml"}, {""}, {innerPath}, "", "",
                                          "Outer", "From: o@example.com\r\nTo: Undisclosed\r\n", 1, 0, 0);
    ASSERT_FALSE(out.empty());
    std::string dump = RunPython(kPyDump, out);
    EXPECT_NE(dump.find("message=Inner.eml|Inner"), std::string::npos) << dump;
    EXPECT_NE(dump.find("to=Bob <bob@example.org>, Eve <eve@example.org>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cc=\"carol@example.net\" <carol@example.net>"), std::string::npos) << dump;

    // a failed rebuild gives no path, never the body file
    CTobrinMimeHandler h;
    EXPECT_EQ(h.RepairEmlFile(Path("no/such/folder/"), Path("inner.txt"), {}, {}, {}, {}, "", "", "S", "", 1, 0, 0),
              "");
}

// A big attachment file goes into the message in pieces: the rebuild succeeds with far less
// memory than the attachment's size, and the attachment comes back byte for byte.
TEST_F(ItemEml, BigAttachmentFilesAreCopiedInPiecesAndComeBackExactly) {
    if (!mm::test::kAddressLimitWorks) GTEST_SKIP() << "address-space caps do not work under the sanitizer";
    // The attachment is 64 MiB and the limit below is 32 MiB, so a rebuild that loaded the whole
    // file could not succeed.
    const std::string big = mm::test::NoiseBytes(64u << 20, 7);
    Write("big.bin", big);
    Write("small.txt", "line one\nline two\n");
    Write("body.txt", "The attachment is large.");
    mime::Email warm;  // the mail kit set up before the cap
    ASSERT_TRUE(warm.LoadFromMemory("Subject: x\r\n\r\nx"));
    std::string out;
    // The path comes back through a pipe and not a captured variable, so it arrives even if the
    // callable runs in another process.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    bool ok = mm::test::SucceedsWithin(32u << 20, [&] {
        CTobrinMimeHandler h;
        std::string path = h.RepairEmlFile(Folder(), Path("body.txt"), {"application/octet-stream", "text/plain"},
                                           {"big.bin", "small.txt"}, {"", ""}, {Path("big.bin"), Path("small.txt")}, "",
                                           "a@example.com", "Big", "From: a@example.com\r\n", 1, 0, 0);
        // Success needs a path and the whole of it written. A path is far shorter than a pipe's
        // buffer, so the write does not wait for a reader.
        return !path.empty() && write(pipeFds[1], path.data(), path.size()) == ssize_t(path.size());
    });
    // The write end has to be closed before the loop reads, because read reports the end of the
    // data only once no writer is left; otherwise the loop would wait forever.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(got));
    close(pipeFds[0]);
    ASSERT_TRUE(ok) << "the rebuild needed the whole attachment in memory";
    mime::Email email;
    ASSERT_TRUE(email.LoadEml(out));
    std::vector<mime::Attachment> atts = email.Attachments();
    ASSERT_EQ(atts.size(), 2u);
    EXPECT_EQ(atts[0].filename, "big.bin");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 64 MiB strings.
    EXPECT_TRUE(atts[0].data == big) << "the big attachment changed";
    // The text attachment keeps its bare line feeds: attachments are copied as bytes, with no
    // change of line ends.
    EXPECT_EQ(atts[1].data, "line one\nline two\n");
    EXPECT_EQ(email.PlainTextBody(), "The attachment is large.");
}

TEST_F(ItemEml, RepairMimeHeadersRenewsBoundariesAndDropsSpamFields) {
    // Two fields are called X-Spam but only the first mentions AntiSpam, and the checks below want
    // both gone: one match removes every field of that name.
    Write("m.eml",
          "From: a@example.com\r\nSubject: S\r\nX-Spam: AntiSpam result\r\nX-Spam: other\r\n"
          "Authentication-Results: none\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
          "old<x-flowed>\r\n--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
          "filename=a.pdf\r\n\r\nPDF\r\n--b1--\r\n");
    // The new text replaces the old plain part and loses its x-flowed tags, while the PDF part
    // stays. The file is rewritten in place, so the checks read the same path again.
    ASSERT_TRUE(CTobrinMimeHandler::RepairMimeHeaders(Path("m.eml"), "new <x-flowed>text</x-flowed>", 1, ""));
    std::string bytes = Read(Path("m.eml"));
    EXPECT_EQ(bytes.find("boundary=\"b1\""), std::string::npos);
    EXPECT_EQ(bytes.find("X-Spam"), std::string::npos);
    EXPECT_EQ(bytes.find("Authentication-Results"), std::string::npos);
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Path("m.eml")));
    EXPECT_EQ(e.PlainTextBody(), "new text");
    EXPECT_EQ(e.NumAttachments(), 1u);
}
