// The cheap header and part-structure checks, held against the email object, and the
// 64-bit file handle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "fakes.h"
#include "mailbox/part_scan.h"
#include "platform/core/file641.h"
#include "platform/mime/email.h"

namespace {

// A text passes when a field with a known name or an X- prefix turns up before the block ends.
// Note: alone fails, and so does a Subject after the closing blank line. A line break, an mbox
// From line or a count line such as 123 may stand in front.
TEST(HeaderCheck, WhatCountsAsAHeaderBlock) {
    struct Case {
        const char* name;
        std::string text;
        bool want;
    } cases[] = {
        {"mbox message", "\nFrom a@b Tue\nSubject: x\n\nbody", true},
        {"CR line ends", "\rFrom a@b Tue\rDate: Mon, 1 Jan 2024 00:00:00 +0000\r\rbody", true},
        {"only a Received field", "\r\nFrom a@b\r\nReceived: from x\r\n\r\n", true},
        {"folded field then known", "\nFrom a\nX-Long: one\n two\nMessage-ID: <a@b>\n\n", true},
        {"vendor X- field", "From a\nX-Mailer: thing\n\n", true},
        {"prose after a From line", "\nFrom the editor: hello\nall is well today\n\n", false},
        {"unknown field only", "\nFrom a\nNote: something\n\n", false},
        {"blank line right after From", "\nFrom a\n\nSubject: late\n", true},  // skipped as the email object does
        {"blank line ends the block", "\nFrom a\nX-Note\n\nSubject: late\n", false},
        {"empty", "", false},
        {"EML without From line", "Subject: x\nTo: y\n\nbody", true},
        {"EMLX count line", "123\nFrom: a@b\n\n", true},
        {"space before colon", "From a\nSubject : x\n\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(mbox::HasHeaderFields(c.text), c.want) << c.name;
}

// Feeds the message in pieces, stops once the scanner has decided, and takes the verdict from
// Finish. piece must be above zero, or i would not advance; 5 bytes with piece 2 go in as 2, 2 and
// 1.
mbox::AttachmentVerdict Scan(const std::string& msg, size_t piece) {
    mbox::AttachmentScanner s;
    for (size_t i = 0; i < msg.size() && !s.Decided(); i += piece)
        s.Feed(msg.data() + i, std::min(piece, msg.size() - i));
    return s.Finish();
}

// Wraps finished parts in a complete message. The parts must be built with the same b, since their
// delimiter lines come from Part and only the closing one is added here.
std::string Mixed(const std::string& parts, const std::string& type = "multipart/mixed", const std::string& b = "B") {
    return "From: a@b\nSubject: s\nMIME-Version: 1.0\nContent-Type: " + type + "; boundary=\"" + b + "\"\n\n" +
           "preamble\n" + parts + "--" + b + "--\nepilogue\n";
}

std::string CrOnly(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

// Expects LF-only text: a CR LF already present would come out as CR CR LF.
std::string CrLf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// headers must end with its own line break; the one added after it then forms the blank line
// before the body. For the body t this gives --B, the header lines, an empty line and t.
std::string Part(const std::string& headers, const std::string& body, const std::string& b = "B") {
    return "--" + b + "\n" + headers + "\n" + body + "\n";
}

// Found and None are definite answers that must match the email object; Unsure leaves the question
// open, as for an unclosed multipart. A file name makes even a text part count, while a second
// unnamed text part does not.
TEST(AttachmentScan, AgreesWithTheEmailObject) {
    using V = mbox::AttachmentVerdict;
    const std::string text = "Content-Type: text/plain\n";
    const std::string html = "Content-Type: text/html\n";
    // The row with the unended closing boundary drops 10 bytes, a line break and the 9 of the
    // epilogue line, so the message stops right after --B--. In the long rows, 300000 bytes of
    // Subject or Received keep the verdict definite, but the same length in Content-Type gives
    // Unsure.
    struct Case {
        const char* name;
        std::string msg;
        V want;
    } cases[] = {
        {"plain", "From: a@b\nSubject: s\n\nhello\n", V::None},
        {"plain with mbox line", "From a@b x\nFrom: a@b\nContent-Type: text/plain\n\nhello\n", V::None},
        {"alternative", Mixed(Part(text, "t") + Part(html, "<p>h</p>"), "multipart/alternative"), V::None},
        {"mixed with pdf", Mixed(Part(text, "t") + Part("Content-Type: application/pdf\n", "%PDF")), V::Found},
        {"disposition attachment on text",
         Mixed(Part(text, "t") + Part("Content-Type: text/plain\nContent-Disposition: attachment\n", "x")), V::Found},
        {"text with file name", Mixed(Part(text, "t") + Part("Content-Type: text/plain; name=\"a.txt\"\n", "x")),
         V::Found},
        {"RFC 2231 file name",
         Mixed(Part(text, "t") +
               Part("Content-Type: text/plain\nContent-Disposition: inline;\n filename*=utf-8''a%20b.txt\n", "x")),
         V::Found},
        {"second plain text part", Mixed(Part(text, "t") + Part(text, "more")), V::None},
        {"related inline image",
         Mixed(Part(html, "<img src=cid:i>") + Part("Content-Type: image/png\nContent-ID: <i>\n", "png"),
               "multipart/related"),
         V::None},
        {"attached message",
         Mixed(Part(text, "t") + Part("Content-Type: message/rfc822\n", "From: x@y\nSubject: inner\n\nin")), V::Found},
        {"nested alternative then pdf",
         Mixed(Part("Content-Type: multipart/alternative; boundary=\"A\"\n",
                    "\n" + Part(text, "t", "A") + Part(html, "h", "A") + "--A--\n") +
               Part("Content-Type: application/octet-stream\n", "bin")),
         V::Found},
        {"nested alternative only",
         Mixed(Part("Content-Type: multipart/alternative; boundary=\"A\"\n",
                    Part(text, "t", "A") + Part(html, "h", "A") + "--A--\n")),
         V::None},
        {"boundary that prefixes another",
         Mixed(Part("Content-Type: multipart/alternative; boundary=\"BB\"\n",
                    Part(text, "--B is not the end\n--BBB neither", "BB") + "--BB--\n")),
         V::None},
        {"single-part pdf", "From: a@b\nContent-Type: application/pdf\n\n%PDF\n", V::Found},
        {"closing boundary without line end", Mixed(Part(text, "t")).substr(0, Mixed(Part(text, "t")).size() - 10),
         V::None},
        {"unclosed multipart",
         "From: a@b\nContent-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\nx\n", V::Unsure},
        {"multipart without boundary", "From: a@b\nContent-Type: multipart/mixed\n\nx\n", V::Unsure},
        {"headers never end", "From: a@b\nSubject: s\n", V::Unsure},
        {"base64 right after the part headers",
         Mixed(Part(text, "t") + "--B\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                                 "aGVsbG8=\n"),
         V::Found},
        {"text right after the part headers", Mixed(Part(text, "t") + "--B\nContent-Type: text/plain\nsecond text\n"),
         V::None},
        {"lone CR line ends with a pdf",
         CrOnly(Mixed(Part(text, "t") + Part("Content-Type: application/pdf\n", "%PDF"))), V::Found},
        {"lone CR line ends, text only", CrOnly(Mixed(Part(text, "t") + Part(html, "h"), "multipart/alternative")),
         V::None},
        {"CR LF line ends with a pdf", CrLf(Mixed(Part(text, "t") + Part("Content-Type: application/pdf\n", "%PDF"))),
         V::Found},
        {"very long Subject line", "From: a@b\nSubject: " + std::string(300000, 's') + "\n\nhello\n", V::None},
        {"very long folded Received field then a pdf",
         "Received: from x\n " + std::string(300000, 'r') + "\nFrom: a@b\nContent-Type: application/pdf\n\n%PDF\n",
         V::Found},
        {"very long Content-Type line",
         "From: a@b\nContent-Type: text/plain; x=" + std::string(300000, 'c') + "\n\nx\n", V::Unsure},
        {"related page with its picture first",
         Mixed(Part("Content-Type: image/png\nContent-ID: <i>\n", "png") + Part(html, "<img src=cid:i>"),
               "multipart/related"),
         V::Unsure},
        {"byte-order mark before the headers",
         "\xEF\xBB\xBF"
         "From: a@b\nContent-Type: application/pdf\n\n%PDF\n",
         V::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 1 byte split each CR LF pair and each boundary between calls, so the scanner
        // must carry its state from one Feed to the next; 1 << 20 exceeds the longest row and
        // passes it whole.
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(1 << 20)})
            EXPECT_EQ(Scan(c.msg, piece), c.want) << "piece " << piece;
        // An Unsure row has no yes or no to compare, and the lone CR rows contain no LF, so both
        // are held against the table alone.
        if (c.want != V::Unsure && c.msg.find('\n') != std::string::npos) {
            mime::Email email;
            ASSERT_TRUE(email.LoadFromMemory(c.msg));
            EXPECT_EQ(email.HasAttachments(), c.want == V::Found);
        }
    }
}

TEST(AttachmentScan, ParameterReading) {
    EXPECT_EQ(mbox::MediaType(" Multipart/Mixed ; boundary=x"), "multipart/mixed");
    EXPECT_EQ(mbox::MediaType("text"), "");
    // The name matches in any letter case. Inside the quotes a semicolon does not end the value,
    // and the backslash is dropped from the escaped quote.
    EXPECT_EQ(mbox::Parameter("multipart/mixed; charset=a; BOUNDARY=\"a;b\\\"c\"", "boundary"), "a;b\"c");
    // Starts as true so that the check proves Parameter clears it; the empty result alone could
    // not tell a missing parameter from an empty one.
    bool found = true;
    EXPECT_EQ(mbox::Parameter("text/plain", "boundary", &found), "");
    EXPECT_FALSE(found);
    // The RFC 2231 form with a section number counts as filename, but a longer name that merely
    // begins with it does not.
    EXPECT_TRUE(mbox::HasParameter("attachment; filename*0*=utf-8''a", "filename"));
    EXPECT_FALSE(mbox::HasParameter("attachment; filenames=a", "filename"));
}

TEST(File641, SeeksBeyondFourGigabytes) {
    TempDir dir;
    fs::path p = dir.root / "sparse";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 4294967306, which Seek takes as low half 10 and high half 1.
    const int64_t at = (int64_t(1) << 32) + 10;
    // Writing past the end leaves a hole before the mark, and pwrite does not move the
    // descriptor's offset.
    ASSERT_EQ(::pwrite(fd, "MARK", 4, at), 4);
    CFile641 f(fd);
    EXPECT_EQ(f.Seek(10, 1, FILE_BEGIN), at);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    // The halves join into one signed number: -1 * 2^32 + 4294967292 = -4. Reading the low half as
    // signed too would miss by 2^32.
    EXPECT_EQ(f.Seek(0xFFFFFFFCu, -1, FILE_END), at);  // -4 from the end
    EXPECT_EQ(f.Seek64(-6, FILE_CURRENT), at - 6);
    EXPECT_EQ(f.GetLength(), at + 4);
    EXPECT_EQ(f.Seek64(-1, FILE_BEGIN), -1);
}

TEST(File641, WithoutHandle) {
    CFile641 none;
    char buf[4];
    EXPECT_EQ(none.Read(buf, 4), 0u);
    EXPECT_EQ(none.Seek(0, 0, FILE_BEGIN), -1);
    EXPECT_FALSE(none.Write("x", 1));
    // a handle that fails to read gives 0
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // This descriptor is valid but not open for reading, so the system call itself fails, unlike
    // the missing handle above. A caller cannot tell this 0 from end of file.
    CFile641 writeOnly(::open("/dev/null", O_WRONLY));
    EXPECT_EQ(writeOnly.Read(buf, 4), 0u);
    ::close(fds[0]);
}

}  // namespace
