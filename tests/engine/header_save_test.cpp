// Messages whose headers use the forms mailers write (split encoded words, dates before
// 1970, a word that cannot be decoded, RFC 2231 file names, no usable Date) saved as MSG,
// PST and TXT through the whole job, read back by olefile and pypff.
#include <gtest/gtest.h>

#include "tests/common/command_output.h"
#include "tests/engine/job_fixture.h"
#include "tests/common/outside_readers.h"

using namespace enginetest;
using mm::test::CommandOutput;
using mm::test::ShellQuote;

namespace {

const char* const kMbox =
    "From greek@example.com Fri Jan  1 12:00:00 1960\n"
    "From: =?utf-8?B?5pel5g==?= =?utf-8?B?nKzoqp4=?= <jp@example.com>\n"
    "To: =?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?= <greek@example.com>\n"
    "Subject: =?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?=\n"
    "Date: Fri, 1 Jan 1960 12:00:00 +0000\n"
    "Message-ID: <one@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "first\n"
    "--b\n"
    "Content-Type: text/plain; name=\"fallback.txt\"\n"
    "Content-Disposition: attachment; filename=\"fallback.txt\";\n"
    " filename*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt\n"
    "\n"
    "file\n"
    "--b--\n"
    "\n"
    "From jp@example.com Mon Jan  1 08:00:00 1900\n"
    "From: Plain Sender <plain@example.com>\n"
    "To: =?utf-8?q?Doe=2C_John?= <john@example.com>\n"
    "Subject: kept =?utf-8?B?!!notbase64?=\n"
    "Date: Mon, 1 Jan 1900 08:00:00 +0000\n"
    "Message-ID: <two@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"c\"\n"
    "\n"
    "--c\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "second\n"
    "--c\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment;\n"
    " filename=\"=?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8udHh0?=\"\n"
    "\n"
    "data\n"
    "--c--\n";

// What olefile and pypff must read from each saved item, sorted by subject.
const char* const kExpected =
    "kept =?utf-8?B?!!notbase64?= | Plain Sender | Doe, John | 1900-01-01 08:00:00 | 1900-01-01 08:00:00 | "
    "Ελληνικά κείμενο.txt\n"
    "Ελληνικά κείμενο | 日本語 | Ελληνικά κείμενο | 1960-01-01 12:00:00 | 1960-01-01 12:00:00 | 正しい.txt\n";

// Messages without a usable Date, and one whose sender's name is an encoded word that
// cannot be decoded. Each row: subject, the headers after From and To, the "From " line.
struct DatelessCase {
    const char* subject;
    const char* headers;
    const char* envelope;
};
const DatelessCase kDateless[] = {
    // No Date: the topmost Received header is the delivery.
    {"no date",
     "Received: from b by c; Wed, 6 Mar 2024 10:00:00 +0000\n"
     "Received: from a by b; Wed, 6 Mar 2024 09:59:00 +0000\n",
     "Tue Mar  5 09:00:00 2024"},
    // No date anywhere in the headers: the "From " line's date.
    {"garbage date", "Date: garbage date here\n", "Thu Mar  7 11:00:00 2024"},
    {"iso date", "Date: 2024-03-08T12:00:00Z\nReceived: from a by b; Fri, 8 Mar 2024 12:30:00 +0100\n",
     "Fri Mar  8 12:00:00 2024"},
    {"thirty february", "Date: Fri, 30 Feb 2024 10:00:00 +0000\n", "Sat Mar  9 13:00:00 2024"},
    // A name that cannot be decoded stays as written.
    {"undecodable name", "Date: Mon, 11 Mar 2024 08:00:00 +0000\n", "Mon Mar 11 08:00:00 2024"},
};

const char* const kDatelessExpected =
    "garbage date | Sender | Bob |  | 2024-03-07 11:00:00 | \n"
    "iso date | Sender | Bob |  | 2024-03-08 11:30:00 | \n"
    "no date | Sender | Bob |  | 2024-03-06 10:00:00 | \n"
    "thirty february | Sender | Bob |  | 2024-03-09 13:00:00 | \n"
    "undecodable name | =?utf-8?B?!!bad?= | Bob | 2024-03-11 08:00:00 | 2024-03-11 08:00:00 | \n";

std::string DatelessMbox() {
    std::string mbox;
    for (const auto& c : kDateless) {
        const bool badName = std::string(c.subject) == "undecodable name";
        mbox += std::string("From s@example.com ") + c.envelope + "\n" +
                (badName ? "From: =?utf-8?B?!!bad?= <bad@example.com>\n" : "From: Sender <s@example.com>\n") +
                "To: Bob <bob@example.org>\nSubject: " + c.subject + "\n" + c.headers +
                "MIME-Version: 1.0\nContent-Type: text/plain\n\nbody of " + c.subject + "\n\n";
    }
    return mbox;
}

std::string Fields(const std::string& kind, const fs::path& path) {
    int rc = -1;
    std::string out = CommandOutput(
        "/usr/bin/python3 " + ShellQuote(CHECK_SCRIPT) + " " + kind + " " + ShellQuote(path.string()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

// The folder's single store, or an empty path.
fs::path StoreBelow(const fs::path& dest) {
    for (const auto& e : fs::recursive_directory_iterator(dest))
        if (e.path().extension() == ".pst" || e.path().extension() == ".PST") return e.path();
    return {};
}

std::string SaveJob(const char* type, const fs::path& dest, const fs::path& source, int* rc) {
    fs::create_directories(dest);
    return CommandOutput(std::string(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " + ShellQuote(dest.string()) +
                             " " + ShellQuote(source.string()) + " 2>&1",
                         rc);
}

}  // namespace

TEST(HeaderSave, MsgAndPstItemsCarryTheDecodedHeaders) {
    REQUIRE_OUTSIDE_READERS("python3:olefile", "python3:pypff");
    TempDir dir("headersave");
    WriteFile(dir.path / "headers.mbox", kMbox);
    for (const char* type : {"msg", "pst"}) {
        fs::path dest = dir.path / type;
        int rc = -1;
        std::string log = SaveJob(type, dest, dir.path / "headers.mbox", &rc);
        ASSERT_EQ(rc, 0) << log;
        if (std::string(type) == "msg") {
            EXPECT_EQ(Fields("msg", dest), kExpected) << log;
        } else {
            fs::path store = StoreBelow(dest);
            ASSERT_FALSE(store.empty()) << log;
            EXPECT_EQ(Fields("pst", store), kExpected) << log;
        }
    }
}

// A message without a usable Date has no sent time and is delivered when its topmost
// Received header (or else its "From " line) says; the moment of the save is never used.
TEST(HeaderSave, WithoutAUsableDateNoSentTimeIsInvented) {
    REQUIRE_OUTSIDE_READERS("python3:olefile", "python3:pypff");
    TempDir dir("dateless");
    const fs::path source = dir.path / "dateless.mbox";
    WriteFile(source, DatelessMbox());
    for (const char* type : {"msg", "pst"}) {
        int rc = -1;
        std::string log = SaveJob(type, dir.path / type, source, &rc);
        ASSERT_EQ(rc, 0) << log;
        if (std::string(type) == "msg") {
            EXPECT_EQ(Fields("msg", dir.path / type), kDatelessExpected) << log;
        } else {
            fs::path store = StoreBelow(dir.path / type);
            ASSERT_FALSE(store.empty()) << log;
            EXPECT_EQ(Fields("pst", store), kDatelessExpected) << log;
        }
    }
    // The text rendering shows "Sent:" only for the message that has a Date, and the
    // undecodable name as written.
    int rc = -1;
    std::string log = SaveJob("txt", dir.path / "txt", source, &rc);
    ASSERT_EQ(rc, 0) << log;
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "txt")) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string text = ReadFile(e.path());
        const bool dated = text.find("undecodable name") != std::string::npos;
        EXPECT_EQ(text.find("Sent:") != std::string::npos, dated) << e.path() << "\n" << text;
        if (dated) EXPECT_NE(text.find("=?utf-8?B?!!bad?= <bad@example.com>"), std::string::npos) << text;
    }
    EXPECT_EQ(files, 5) << log;
}
