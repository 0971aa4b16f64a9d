// What the tests over real Dovecot servers share: two servers for a whole suite (hierarchy delimiter "." and "/"),
// JSON strings for the expectations, and the outside check of what a user's mailboxes hold (check_upload.py).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dovecot_harness.h"

namespace mmtest {

class DovecotSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dot = std::make_unique<DovecotServer>('.');
        s_slash = std::make_unique<DovecotServer>('/');
    }
    static void TearDownTestSuite() {
        s_dot.reset();
        s_slash.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_dot->Running()) << s_dot->StartError();
        ASSERT_TRUE(s_slash->Running()) << s_slash->StartError();
    }
    static inline std::unique_ptr<DovecotServer> s_dot;
    static inline std::unique_ptr<DovecotServer> s_slash;
};

// `s` as a JSON string.
inline std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads USER's mailboxes on the server with Python's imaplib and compares them with the JSON expectation in
// EXPECT_FILE; the exit code of the check (0: as expected).
inline int CheckUploadFile(const DovecotServer& s, const std::string& user, const std::string& expectFile) {
    return RunShell("/usr/bin/python3 " + ShellQuote(std::string(MM_IMAP_TEST_DIR) + "/check_upload.py") + " " +
                    std::to_string(s.TlsPort()) + " " + ShellQuote(s.CaFile()) + " " + ShellQuote(user) + " " +
                    ShellQuote(expectFile));
}

}  // namespace mmtest
