// Messages whose headers use the forms mailers write (split encoded words, dates before
// 1970, a word that cannot be decoded, RFC 2231 file names) saved as MSG and PST
// through the whole job, read back by olefile and pypff.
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
    "kept =?utf-8?B?!!notbase64?= | Plain Sender | Doe, John | 1900-01-01 08:00:00 | Ελληνικά κείμενο.txt\n"
    "Ελληνικά κείμενο | 日本語 | Ελληνικά κείμενο | 1960-01-01 12:00:00 | 正しい.txt\n";

std::string Fields(const std::string& kind, const fs::path& path) {
    int rc = -1;
    std::string out = CommandOutput("/usr/bin/python3 " + ShellQuote(CHECK_SCRIPT) + " " + kind + " " +
                                        ShellQuote(path.string()) + " 2>&1",
                                    &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

}  // namespace

TEST(HeaderSave, MsgAndPstItemsCarryTheDecodedHeaders) {
    REQUIRE_OUTSIDE_READERS("python3:olefile", "python3:pypff");
    TempDir dir("headersave");
    WriteFile(dir.path / "headers.mbox", kMbox);
    for (const char* type : {"msg", "pst"}) {
        fs::path dest = dir.path / type;
        fs::create_directories(dest);
        int rc = -1;
        std::string log = CommandOutput(std::string(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " +
                                            ShellQuote(dest.string()) + " " +
                                            ShellQuote((dir.path / "headers.mbox").string()) + " 2>&1",
                                        &rc);
        ASSERT_EQ(rc, 0) << log;
        if (std::string(type) == "msg") {
            EXPECT_EQ(Fields("msg", dest), kExpected) << log;
        } else {
            fs::path store;
            for (const auto& e : fs::recursive_directory_iterator(dest))
                if (e.path().extension() == ".pst" || e.path().extension() == ".PST") store = e.path();
            ASSERT_FALSE(store.empty()) << log;
            EXPECT_EQ(Fields("pst", store), kExpected) << log;
        }
    }
}
