// MIME field extraction, attachment names, EML rewriting and the small helpers.
#include "mailbox/mime_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/mime/email.h"
#include "tests/mime/temp_dir.h"
#include "tests/common/outside_readers.h"

namespace {

struct Fields {
    std::string bcc = "preset", cc = "preset", from = "preset", to = "preset", html = "preset", plain = "preset",
                subject = "preset";
    mapi::FileTime date{12345};
};

Fields Read(const std::string& path) {
    Fields f;
    CTobrinMimeHandler::ReadEmlFields(path, "", f.bcc, f.cc, f.from, f.to, f.html, f.plain, f.subject, &f.date);
    return f;
}

size_t FilesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

TEST(ReadEmlFields, FillsEveryFieldInItsSlot) {
    Fields f = Read(Fixture("10-subject-gb2312.eml"));
    EXPECT_EQ(f.subject, "你好世界");
    EXPECT_EQ(f.from, "li@example.cn");
    EXPECT_EQ(f.to, "bob@example.org");
    EXPECT_EQ(f.cc, "王伟 <wang@example.cn>,eve@example.com");
    EXPECT_EQ(f.bcc, "secret@example.com");
    EXPECT_EQ(f.plain, "中文正文");
    EXPECT_EQ(f.html, "");  // no HTML body: emptied, not left as preset
    // 10:00 +0800 is 02:00 UTC.
    EXPECT_EQ(f.date.ticks, 116444736000000000ULL + 1578535200ULL * 10000000ULL);
}

TEST(ReadEmlFields, DateIsUtcOfTheWrittenOffset) {
    Fields f = Read(Fixture("01-plain.eml"));  // 10:00 +0200
    EXPECT_EQ(f.date.ticks, 116444736000000000ULL + 1583827200ULL * 10000000ULL);
}

TEST(ReadEmlFields, ThreeRecipientsJoinedWithCommasAndNoBlank) {
    TempDir dir;
    std::string p = dir.Write("m.eml", "From: a@x\nTo: One <1@x>, \"Two, Jr.\" <2@x>,\n 3@x\nSubject: s\n\nbody\n");
    EXPECT_EQ(Read(p).to, "One <1@x>,\"Two, Jr.\" <2@x>,3@x");
}

TEST(ReadEmlFields, HtmlOnlyMessageGivesTheMainBodyAsPlainBody) {
    Fields f = Read(Fixture("17-html-only.eml"));
    EXPECT_NE(f.html.find("Only “HTML”"), std::string::npos);
    EXPECT_EQ(f.plain, f.html);
    EXPECT_EQ(f.to, "");  // a group without members
}

TEST(ReadEmlFields, BlankPlainBodyIsKeptAsIs) {
    TempDir dir;
    std::string p = dir.Write(
        "m.eml",
        "Subject: s\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n \n"
        "--b\nContent-Type: text/html\n\n<b>x</b>\n--b--\n");
    Fields f = Read(p);
    EXPECT_EQ(f.plain, " ");
    EXPECT_EQ(f.html, "<b>x</b>");
}

TEST(ReadEmlFields, FileThatDoesNotLoadChangesNothing) {
    TempDir dir;
    for (std::string p : {dir.File("missing.eml"), dir.Write("empty.eml", "")}) {
        Fields f = Read(p);
        EXPECT_EQ(f.subject, "preset");
        EXPECT_EQ(f.to, "preset");
        EXPECT_EQ(f.cc, "preset");
        EXPECT_EQ(f.bcc, "preset");
        EXPECT_EQ(f.plain, "preset");
        EXPECT_EQ(f.date.ticks, 12345u);
    }
}

TEST(GetAttachmentNames, FileNamesThenAttachedSubjectsAppended) {
    struct Case {
        const char* file;
        std::vector<std::string> names;
    };
    std::vector<Case> cases = {
        {"04-mixed-attachments.eml", {"report.pdf", "notes.txt", "photo.png"}},  // the unnamed part is left out
        {"05-attached-message.eml", {"Inner subject"}},
        {"11-rfc2231-names.eml", {"Ärger €.pdf", "Grüße aus Köln.txt", "日本語.doc"}},
        {"03-related-cid.eml", {}},  // inline pictures are no attachments
        {"01-plain.eml", {}},
        {"no-such-file.eml", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> names = {"kept"};
        CTobrinMimeHandler::GetAttachmentNames(Fixture(c.file), &names);
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(names, want);
    }
}

TEST(GetAttachmentNames, DuplicateNamesAndUntitledMessages) {
    TempDir dir;
    std::string p = dir.Write(
        "m.eml",
        "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n"
        "--b\nContent-Type: application/pdf; name=a.pdf\n\n1\n"
        "--b\nContent-Type: application/pdf; name=a.pdf\n\n2\n"
        "--b\nContent-Type: message/rfc822\n\nFrom: q@x\n\nno subject\n"
        "--b--\n");
    std::vector<std::string> names;
    CTobrinMimeHandler::GetAttachmentNames(p, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "a.pdf"}));
}

TEST(RewriteEml, DropOrKeepAttachmentsAndReadBackTheSame) {
    for (const char* file : {"04-mixed-attachments.eml", "05-attached-message.eml", "11-rfc2231-names.eml",
                             "02-alternative-crlf.eml", "03-related-cid.eml"}) {
        SCOPED_TRACE(file);
        mime::Email original;
        ASSERT_TRUE(original.LoadEml(Fixture(file)));
        for (uint8_t keep : {uint8_t(0), uint8_t(1), uint8_t(7)}) {
            SCOPED_TRACE(int(keep));
            TempDir dir;
            std::string p = dir.Write("m.eml", ReadAll(Fixture(file)));
            CTobrinMimeHandler::RewriteEml(p, keep);
            EXPECT_EQ(FilesIn(dir.path()), 1u);
            mime::Email back;
            ASSERT_TRUE(back.LoadEml(p));
            EXPECT_EQ(back.Subject(), original.Subject());
            EXPECT_EQ(back.FromText(), original.FromText());
            EXPECT_EQ(back.PlainTextBody(), original.PlainTextBody());
            EXPECT_EQ(back.HtmlBody(), original.HtmlBody());
            EXPECT_EQ(back.RelatedItems().size(), original.RelatedItems().size());
            if (keep) {
                ASSERT_EQ(back.NumAttachments(), original.NumAttachments());
                for (size_t i = 0; i < back.NumAttachments(); ++i)
                    EXPECT_EQ(back.Attachments()[i].data, original.Attachments()[i].data);
                EXPECT_EQ(back.NumAttachedMessages(), original.NumAttachedMessages());
            } else {
                EXPECT_EQ(back.NumAttachments(), 0u);
                EXPECT_EQ(back.NumAttachedMessages(), 0u);
                std::vector<std::string> names;
                CTobrinMimeHandler::GetAttachmentNames(p, &names);
                EXPECT_TRUE(names.empty());
            }
        }
    }
}

TEST(RewriteEml, OutputReadsInPythonsEmailParser) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    TempDir dir;
    std::string p = dir.Write("m.eml", ReadAll(Fixture("04-mixed-attachments.eml")));
    CTobrinMimeHandler::RewriteEml(p, 0);
    std::string script = dir.Write(
        "check.py",
        "import email, sys\n"
        "from email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "assert m['subject'] == 'Report attached', m['subject']\n"
        "assert list(m.iter_attachments()) == [], [a.get_filename() for a in m.iter_attachments()]\n"
        "assert m.get_body(('plain',)).get_content().strip() == 'See the files.'\n");
    std::string cmd = "/usr/bin/python3 '" + script + "' '" + p + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(RewriteEml, MissingOrUnloadableFilesStayAsTheyWere) {
    TempDir dir;
    CTobrinMimeHandler::RewriteEml(dir.File("absent.eml"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.eml")));
    std::string p = dir.Write("empty.eml", "");
    CTobrinMimeHandler::RewriteEml(p, 0);
    EXPECT_EQ(ReadAll(p), "");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(SmallRoutines, ParseMimeTextGivesTheDecodedSender) {
    EXPECT_EQ(CTobrinMimeHandler::ParseMimeText("", "From: =?iso-8859-1?Q?Fran=E7ois?= <f@x.fr>\nSubject: s\n\nb\n"),
              "François <f@x.fr>");
    EXPECT_EQ(CTobrinMimeHandler::ParseMimeText("", ""), "");
    EXPECT_EQ(CTobrinMimeHandler::ParseMimeText("", "Subject: no sender\n\nb\n"), "");
}

TEST(SmallRoutines, NewGuidNameHasTheBracedFormAndIsFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string g = CTobrinMimeHandler::NewGuidName();
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), '{');
        EXPECT_EQ(g.back(), '}');
        for (size_t k : {9u, 14u, 19u, 24u}) EXPECT_EQ(g[k], '-');
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SmallRoutines, ReadFileBytesAddsFourZeros) {
    TempDir dir;
    uint64_t length = 99;
    auto bytes = CTobrinMimeHandler::ReadFileBytes(dir.Write("e", ""), &length);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(*bytes, std::vector<uint8_t>(4, 0));
    bytes = CTobrinMimeHandler::ReadFileBytes(dir.Write("f", "ab"), &length);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    length = 99;
    EXPECT_FALSE(CTobrinMimeHandler::ReadFileBytes(dir.File("missing"), &length));
    EXPECT_EQ(length, 99u);
}

TEST(SmallRoutines, FileNameOfTable) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"c:\\a\\b.eml", "b.eml"}, {"/tmp/x/y.eml", "y.eml"}, {"name.eml", "name.eml"}, {"c:\\folder\\", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CTobrinMimeHandler::FileNameOf(in), out) << in;
}

}  // namespace
