// The row fields read in place (header block and part headers only) must equal what
// the email object reads from the whole message.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes.h"
#include "mailbox/item_fields.h"
#include "platform/mime/email.h"

namespace {

void ExpectSameAsEmail(const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    ItemFields f = ReadItemFields(path.string());
    mime::Email email;
    ASSERT_TRUE(email.LoadEml(path.string()));
    EXPECT_TRUE(f.hasHeaderFields);
    EXPECT_EQ(f.subject, email.Subject());
    EXPECT_EQ(f.from, email.FromText());
    EXPECT_EQ(f.to, mime::JoinAddresses(email.To(), ","));
    EXPECT_EQ(f.dateValid, email.HasDate());
    if (f.dateValid && email.HasDate()) {
        EXPECT_EQ(f.dateUnix, int64_t(email.UtcTime()));
    }
    EXPECT_EQ(f.hasAttachments, email.HasAttachments());
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A message held in memory gives exactly the fields its file gives.
void ExpectMemoryAsFile(const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    ItemFields file = ReadItemFields(path.string());
    ItemFields memory = ReadItemFields(std::string_view(ReadWhole(path)));
    EXPECT_EQ(memory.hasHeaderFields, file.hasHeaderFields);
    EXPECT_EQ(memory.loaded, file.loaded);
    EXPECT_EQ(memory.subject, file.subject);
    EXPECT_EQ(memory.from, file.from);
    EXPECT_EQ(memory.to, file.to);
    EXPECT_EQ(memory.dateValid, file.dateValid);
    EXPECT_EQ(memory.dateUnix, file.dateUnix);
    EXPECT_EQ(memory.hasAttachments, file.hasAttachments);
}

TEST(ItemFields, FromMemoryAsFromTheFile) {
    // the corpus, the shapes that take each way through the reading (header block alone,
    // part headers past the first 64 KB, a whole parse, a header block over 64 KB, no
    // header block) and an empty message
    for (auto& e : fs::directory_iterator(fs::path(MM_TEST_DATA) / "eml"))
        if (e.is_regular_file()) ExpectMemoryAsFile(e.path());
    std::string filler(100000, 'x');
    for (size_t i = 70; i < filler.size(); i += 72) filler[i] = '\n';
    const std::string cases[] = {
        "From: a@b.c\nSubject: plain\nDate: Mon, 2 Mar 2026 07:08:09 -0500\n\nbody\n",
        "From: a@b.c\nSubject: late part\nContent-Type: multipart/mixed; boundary=q\n\n--q\n"
        "Content-Type: text/plain\n\n" +
            filler +
            "\n--q\nContent-Type: application/pdf\n"
            "Content-Disposition: attachment; filename=a.pdf\n\n%PDF\n--q--\n",
        "From: a@b.c\nSubject: unusual\nContent-Type: multipart/mixed\n\n--x\nContent-Type: "
        "application/pdf\n\n%PDF\n--x--\n",
        "From: a@b.c\nX-Long: " + filler.substr(0, 70) + "\n" + std::string(80000, ' ') + "z\nSubject: after\n\nbody\n",
        "no header here\n\nbody\n",
        "",
    };
    TempDir dir;
    int n = 0;
    for (const std::string& c : cases) ExpectMemoryAsFile(dir.Write("mem" + std::to_string(n++) + ".eml", c));
}

TEST(ItemFields, SameAsTheEmailObjectOnTheMessageCorpus) {
    fs::path corpus = fs::path(MM_TEST_DATA) / "eml";
    size_t files = 0;
    for (auto& e : fs::directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        ++files;
        ExpectSameAsEmail(e.path());
    }
    EXPECT_GT(files, 0u) << "no messages in " << corpus;
}

TEST(ItemFields, SameAsTheEmailObjectOnHardHeaders) {
    const char* cases[] = {
        // folded and encoded subject, two To fields, a group
        "From: =?utf-8?q?J=C3=BCrgen?= <j@example.org>\r\nTo: a@x.org,\r\n b@x.org\r\nTo: Team: c@x.org, d@x.org;\r\n"
        "Subject: =?iso-8859-1?q?caf=E9?=\r\n  and more\r\nDate: Mon, 2 Mar 2026 07:08:09 -0500\r\n\r\nbody\r\n",
        // no From, no Date, unreadable date
        "Subject: lonely\nDate: yesterday-ish\n\nbody\n",
        // 8-bit header text, a quoted display name with a comma
        "From: \"Doe, J\xc3\xa9r\xc3\xb4me\" <jd@example.org>\nSubject: r\xe9sum\xe9\nTo: x@y.z\n\nbody\n",
        // two Subject fields, lower-case field names, blanks before the colon
        "from : a@b.c\nsubject: first\nSubject: second\ndate: 1 Jan 2025 00:00:00 GMT\n\nbody\n",
        // a header block that ends at a line which is no header field
        "From: a@b.c\nSubject: cut\nthis line is no field\nTo: late@x.org\n\nbody\n",
        // attachment flags through unusual shapes (parsed in full)
        "From: a@b.c\nContent-Type: multipart/mixed\n\n--x\nContent-Type: application/pdf\n\n%PDF\n--x--\n",
        "From: a@b.c\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: text/plain\n\nunclosed\n",
    };
    TempDir dir;
    int n = 0;
    for (const char* c : cases) ExpectSameAsEmail(dir.Write("m" + std::to_string(n++) + ".eml", c));
}

TEST(ItemFields, LoneCrLineEnds) {
    // read through line ends made CR LF (the email object alone sees one long line)
    TempDir dir;
    fs::path p = dir.Write("cr.eml",
                           "From a@b Mon Jan  1 00:00:00 2024\rFrom: a@b.c\rSubject: cr only\r"
                           "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\rbody\r");
    ItemFields f = ReadItemFields(p.string());
    EXPECT_EQ(f.subject, "cr only");
    EXPECT_EQ(f.from, "a@b.c");
    EXPECT_TRUE(f.dateValid);
    EXPECT_EQ(f.dateUnix, 1704067200);
    EXPECT_FALSE(f.hasAttachments);
}

TEST(ItemFields, MessageNestedTooDeeplyStillGetsItsRowFields) {
    // 120 multiparts inside each other: the email object refuses the whole message,
    // the row still comes from the header block
    std::string body;
    for (int i = 0; i < 120; ++i)
        body += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
                "\"\n\n";
    TempDir dir;
    fs::path p = dir.Write("deep.eml",
                           "From: Deep Sender <deep@example.org>\nTo: r@example.org\n"
                           "Subject: very deep\nDate: Tue, 1 Dec 2026 10:00:00 +0000\n"
                           "Content-Type: multipart/mixed; boundary=\"b0\"\n\n" +
                               body + "x\n");
    mime::Email email;
    ASSERT_FALSE(email.LoadEml(p.string()));
    ItemFields f = ReadItemFields(p.string());
    EXPECT_TRUE(f.hasHeaderFields);
    EXPECT_EQ(f.subject, "very deep");
    EXPECT_EQ(f.from, "Deep Sender <deep@example.org>");
    EXPECT_EQ(f.to, "r@example.org");
    EXPECT_TRUE(f.dateValid);
    EXPECT_EQ(f.dateUnix, 1796119200);
}

TEST(ItemFields, HeaderBlockOfManyMegabytesIsStreamed) {
    // fields before and after a 3 MB header line (folded once), with CR LF and with lone CR
    for (const std::string eol : {"\r\n", "\r"}) {
        SCOPED_TRACE(eol == "\r" ? "lone CR" : "CR LF");
        std::string big(3 << 20, 'w');
        for (size_t i = 1000; i < big.size(); i += 1000) big[i] = ' ';
        std::string msg = "From: First <first@example.org>" + eol + "X-Huge: " + big + eol + " " + big + eol +
                          "Subject: after the huge line" + eol + "To: a@example.org" + eol + "To: b@example.org" + eol +
                          "Date: Tue, 1 Dec 2026 10:00:00 est" + eol + eol + "body" + eol;
        TempDir dir;
        fs::path p = dir.Write("huge.eml", msg);
        ItemFields f = ReadItemFields(p.string());
        EXPECT_TRUE(f.hasHeaderFields);
        EXPECT_EQ(f.subject, "after the huge line");
        EXPECT_EQ(f.from, "First <first@example.org>");
        EXPECT_EQ(f.to, "a@example.org,b@example.org");
        EXPECT_TRUE(f.dateValid);
        EXPECT_EQ(f.dateUnix, 1796137200);
        EXPECT_FALSE(f.hasAttachments);
    }
}

}  // namespace
