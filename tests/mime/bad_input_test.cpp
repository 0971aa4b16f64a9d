// Damaged and hostile input: every call ends, with an empty result or a clear error.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "mailbox/mime_handler.h"
#include "platform/mime/charset.h"
#include "platform/mime/email.h"
#include "tests/mime/temp_dir.h"

namespace {

// Builds multiparts nested depth levels deep around one text part. Some boundaries begin with
// another one, as b10 does with b1, so a reader has to compare the whole delimiter.
std::string NestedMultiparts(int depth) {
    std::string head, tail;
    for (int i = 0; i < depth; ++i) {
        head += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) +
                "\n";
        // Each closing line goes in front of the earlier ones, so the innermost multipart closes
        // first: for depth 2 the tail holds --b1-- and then --b0--.
        tail = "\n--b" + std::to_string(i) + "--\n" + tail;
    }
    return "Subject: deep\n" + head + "Content-Type: text/plain\n\nbottom\n" + tail;
}

// Each level's Subject shares a header block with the Content-Type that opens the next level. No
// closing lines are needed, because a message part runs to the end of its text.
std::string NestedMessages(int depth) {
    std::string text = "Subject: deep\n";
    for (int i = 0; i < depth; ++i)
        text += "Content-Type: message/rfc822\n\nSubject: level " + std::to_string(i) + "\n";
    return text + "\nbottom\n";
}

// Runs every reading call of the email object and of the handler on the bytes.
void ReadEverything(const std::string& bytes) {
    mime::Email e;
    // Either outcome is allowed, but each has its duty: a loaded message must give valid UTF-8
    // whatever bytes came in, and a refused one must leave an error text.
    if (e.LoadFromMemory(bytes)) {
        EXPECT_TRUE(mime::IsValidUtf8(e.Subject()));
        EXPECT_TRUE(mime::IsValidUtf8(e.FromText()));
        EXPECT_TRUE(mime::IsValidUtf8(e.PlainTextBody()));
        EXPECT_TRUE(mime::IsValidUtf8(e.HtmlBody()));
        EXPECT_TRUE(mime::IsValidUtf8(e.HeaderText()));
        for (const auto& f : e.HeaderFields()) EXPECT_TRUE(mime::IsValidUtf8(f.value));
        for (const auto& a : e.Attachments()) EXPECT_TRUE(mime::IsValidUtf8(a.filename));
        for (size_t i = 0; i < e.NumAttachedMessages(); ++i) e.AttachedMessage(i).Subject();
        (void)mime::JoinAddresses(e.To());
        (void)e.LocalDate();
        // Comes after the reads because it changes the object; the text is then written from what
        // remains.
        e.DropAttachments();
        (void)e.ToMimeText();
    } else {
        EXPECT_NE(e.LastError(), "");
    }
    TempDir dir;
    std::string p = dir.Write("m.eml", bytes);
    std::string bcc, cc, from, to, html, plain, subject;
    mapi::FileTime date;
    // The handler works on a path, so the bytes went to a file first. Its results are not checked;
    // these calls only have to return.
    CTobrinMimeHandler::ReadEmlFields(p, "", bcc, cc, from, to, html, plain, subject, &date);
    std::vector<std::string> names;
    CTobrinMimeHandler::GetAttachmentNames(p, &names);
    CTobrinMimeHandler::RewriteEml(p, 0);
}

// One object goes through all the failing loads, so each failure must also leave it unloaded.
TEST(BadInput, EmptyAndMissingFilesGiveAClearError) {
    TempDir dir;
    mime::Email e;
    EXPECT_FALSE(e.LoadEml(dir.Write("empty.eml", "")));
    EXPECT_NE(e.LastError(), "");
    EXPECT_FALSE(e.IsLoaded());
    EXPECT_FALSE(e.LoadEml(dir.File("missing.eml")));
    EXPECT_NE(e.LastError().find("missing.eml"), std::string::npos);
    EXPECT_FALSE(e.LoadEml(dir.path().string()));  // a folder
    // Line breaks and spaces alone do not make a message.
    EXPECT_FALSE(e.LoadFromMemory("\r\n\r\n  \n"));
    // An unloaded object answers every question with an empty value.
    EXPECT_EQ(e.Subject(), "");
    EXPECT_EQ(e.NumHeaderFields(), 0u);
    EXPECT_EQ(e.HeaderText(), "");
    EXPECT_EQ(e.Body(), "");
    EXPECT_EQ(e.NumAttachments(), 0u);
    EXPECT_EQ(e.ToMimeText(), "");
    e.DropAttachments();
    // Setters on an unloaded object must do nothing; a body set here must not turn it into a
    // loaded message.
    e.SetTextBody("x");
    EXPECT_FALSE(e.IsLoaded());
}

TEST(BadInput, BinaryGarbage) {
    // The fixed seed gives the same bytes on each run. One generator serves all sizes, so changing
    // a size or the order changes the bytes of the sizes after it.
    std::mt19937 rng(20240601);
    for (size_t size : {1u, 100u, 4096u, 1u << 20}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = char(rng());
        SCOPED_TRACE(size);
        ReadEverything(bytes);
        mime::Email e;
        if (e.LoadFromMemory(bytes)) {
            EXPECT_EQ(e.Subject(), "");
        }
    }
}

TEST(BadInput, TruncatedMultipartKeepsWhatWasRead) {
    std::string whole = ReadAll(Fixture("04-mixed-attachments.eml"));
    // The fixture must contain both search texts. If the first were gone, find would give npos and
    // substr would return the whole file, so nothing would be cut.
    for (size_t cut : {whole.find("See the files."), whole.find("JVBER") + 10, whole.size() - 12}) {
        SCOPED_TRACE(cut);
        std::string bytes = whole.substr(0, cut);
        ReadEverything(bytes);
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(bytes));
        EXPECT_EQ(e.Subject(), "Report attached");
        EXPECT_EQ(e.FromText(), "Alice <alice@example.com>");
    }
}

TEST(BadInput, FiftyMegabyteHeaderLine) {
    // 50 << 20 is 52428800 bytes.
    const std::string longValue(50u << 20, 'a');
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"long subject", "Subject: " + longValue + "\nFrom: a@b\n\nbody\n"},
        {"long other field", "X-Long: " + longValue + "\nSubject: s\nFrom: a@b\n\nbody\n"},
        {"long line that is no field", "Subject: s\nFrom: a@b\n" + longValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(c.bytes)) << e.LastError();
        EXPECT_EQ(e.FromText(), "a@b");
        // An over-long header line is cut; the fields after it are still read.
        EXPECT_LT(e.Subject().size(), 1u << 20);
        // A cut subject must consist of nothing but a, so the search finds no other character; in
        // the rows whose subject is s, it finds one at position 0.
        EXPECT_EQ(e.Subject().find_first_not_of('a'), e.Subject() == "s" ? 0u : std::string::npos);
        (void)e.HeaderFields();
        (void)e.PlainTextBody();
        // A generous limit for one row, meant to catch work that grows much faster than the line
        // length.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
    // A line without a colon ends the header block and starts the body, whole.
    mime::Email e;
    // Index 2 is the row without a colon, so the order of the table matters here.
    ASSERT_TRUE(e.LoadFromMemory(cases[2].bytes));
    EXPECT_EQ(e.PlainTextBody(), longValue);
}

TEST(BadInput, ThousandsOfNestedMultipartsAreRefused) {
    // Together with the next test this brackets the limit for multiparts: 60 levels load and 101
    // do not. The error has to contain "deep", so the word is part of what callers may see.
    for (const std::string& bytes : {NestedMultiparts(5000), NestedMessages(5000), NestedMultiparts(101)}) {
        mime::Email e;
        EXPECT_FALSE(e.LoadFromMemory(bytes));
        EXPECT_NE(e.LastError().find("deep"), std::string::npos);
        ReadEverything(bytes);
    }
}

TEST(BadInput, ModerateNestingStillReads) {
    for (const std::string& bytes : {NestedMultiparts(60), NestedMessages(60)}) {
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(bytes)) << e.LastError();
        EXPECT_EQ(e.Subject(), "deep");
    }
    mime::Email e;
    ASSERT_TRUE(e.LoadFromMemory(NestedMultiparts(60)));
    // The line break before a delimiter belongs to the delimiter, so of the two after "bottom" one
    // stays in the body.
    EXPECT_EQ(e.PlainTextBody(), "bottom\n");
}

// Holds 6001 multipart and message headers in all, yet no branch goes deeper than digest, message,
// multipart and text. A depth check that merely counted such headers would refuse it.
TEST(BadInput, ManySiblingPartsAreNotMistakenForNesting) {
    std::string bytes = "Subject: digest\nContent-Type: multipart/digest; boundary=d\n\n";
    for (int i = 0; i < 3000; ++i)
        bytes += "--d\nContent-Type: message/rfc822\n\nSubject: item " + std::to_string(i) +
                 "\nContent-Type: multipart/mixed; boundary=in" + std::to_string(i) + "\n\n--in" + std::to_string(i) +
                 "\nContent-Type: text/plain\n\nx\n--in" + std::to_string(i) + "--\n";
    bytes += "--d--\n";
    mime::Email e;
    ASSERT_TRUE(e.LoadFromMemory(bytes)) << e.LastError();
    EXPECT_EQ(e.NumAttachedMessages(), 3000u);
    EXPECT_EQ(e.AttachedMessage(2999).Subject(), "item 2999");
}

// The first blank line ends the header of a text/plain message, so the 1000 Content-Type lines
// after it are body text and must not add to the depth.
TEST(BadInput, MimeTextQuotedInABodyIsNotNesting) {
    std::string bytes = "Subject: about MIME\nContent-Type: text/plain\n\n";
    for (int i = 0; i < 500; ++i)
        bytes += "Content-Type: message/rfc822\nContent-Type: multipart/mixed; boundary=q" + std::to_string(i) + "\n\n";
    mime::Email e;
    ASSERT_TRUE(e.LoadFromMemory(bytes)) << e.LastError();
    EXPECT_EQ(e.Subject(), "about MIME");
    EXPECT_NE(e.PlainTextBody().find("boundary=q499"), std::string::npos);
}

// The s suffix on the last case keeps its NUL bytes; built from a plain literal, the string would
// end at the first one.
TEST(BadInput, BrokenHeadersAndParameters) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "Subject: =?utf-8?B?not base64!!?=\n\nb\n",
        "Subject: =?utf-8?Q?unterminated\n\nb\n",
        "Subject: =?\xff\xfe?Q?x?=\n\nb\n",
        "Content-Type: multipart/mixed\n\nno boundary at all\n",
        "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\n",
        "Content-Type: text/plain; charset=\"\n\nx\n",
        "Content-Disposition: attachment; filename*0*=utf-8''%;filename*9=x\nContent-Type: application/x\n\nx\n",
        "From: <<<@@@>>>, \"unterminated\n\nb\n",
        "Date: Mon, 99 Foo 99999 99:99:99 +9999\n\nb\n",
        "Content-Transfer-Encoding: base64\nSubject: s\n\n!!!!====\n",
        "Content-Transfer-Encoding: quoted-printable\nSubject: s\n\n=\n=G=\n",
        "Subject: s\0with nul\n\nb\0b\n"s,
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        // Whether a case loads or is refused is left open; ReadEverything checks the duties of
        // both outcomes.
        ReadEverything(c);
    }
}

}  // namespace
