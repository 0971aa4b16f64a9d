// The outside readers the tests check our output with (pff-tools, pst-utils, python3-pypff, python3-olefile,
// msgconvert, olecfexport, undbx, Dovecot, LibreOffice, pdftotext, /usr/bin/python3): every test that needs one goes
// through here. Run by hand, a test whose reader is missing is skipped; with MM_REQUIRE_OUTSIDE_READERS=1 (scripts/test
// sets it, so CI does) it fails instead, so a missing install step can never turn the outside checks into skips.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>

#include "tests/common/command_output.h"

namespace mm::test {

inline bool OutsideReadersRequired() {
    const char* v = std::getenv("MM_REQUIRE_OUTSIDE_READERS");
    return v && std::string(v) == "1";
}

// Whether READER is there: "python3:MODULE" is a module /usr/bin/python3 imports; a name with a slash is a program
// at that path; any other name a program found on PATH.
inline bool HaveOutsideReader(const std::string& reader) {
    static const std::string kPython = "python3:";
    if (reader.compare(0, kPython.size(), kPython) == 0) {
        if (::access("/usr/bin/python3", X_OK) != 0) return false;
        int code = -1;
        CommandOutput(
            "/usr/bin/python3 -c " + ShellQuote("import " + reader.substr(kPython.size())) + " > /dev/null 2>&1",
            &code);
        return code == 0;
    }
    if (reader.find('/') != std::string::npos) return ::access(reader.c_str(), X_OK) == 0;
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + reader).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The first of READERS that is missing, "" when every one is there.
inline std::string MissingOutsideReader(std::initializer_list<std::string> readers) {
    for (const std::string& r : readers)
        if (!HaveOutsideReader(r)) return r;
    return std::string();
}

// The text of a missing reader's skip or failure.
inline std::string OutsideReaderMissingText(const std::string& what) {
    return what + " is missing" +
           (OutsideReadersRequired() ? " and MM_REQUIRE_OUTSIDE_READERS=1 requires it (scripts/setup installs it)"
                                     : std::string());
}

// For a check inside a test that goes on without the reader: PRESENT when it is; when it is not, a note (or, with
// readers required, a failure of the test) and false.
inline bool UseOutsideReader(bool present, const std::string& what) {
    if (present) return true;
    if (OutsideReadersRequired()) ADD_FAILURE() << OutsideReaderMissingText(what);
    else std::cout << "[ skipped  ] " << OutsideReaderMissingText(what) << "\n";
    return false;
}

}  // namespace mm::test

// Skips the test (fails it when readers are required) unless PRESENT; WHAT names the missing reader. In a test body or
// a fixture's SetUp.
#define REQUIRE_OUTSIDE_READER(present, what)                               \
    do {                                                                    \
        if (!(present)) {                                                   \
            if (::mm::test::OutsideReadersRequired()) {                     \
                GTEST_FAIL() << ::mm::test::OutsideReaderMissingText(what); \
            }                                                               \
            GTEST_SKIP() << ::mm::test::OutsideReaderMissingText(what);     \
        }                                                                   \
    } while (0)

// The same for readers named as HaveOutsideReader takes them: REQUIRE_OUTSIDE_READERS("pffexport", "python3:pypff").
#define REQUIRE_OUTSIDE_READERS(...)                                                            \
    do {                                                                                        \
        const std::string mm_missing_reader_ = ::mm::test::MissingOutsideReader({__VA_ARGS__}); \
        REQUIRE_OUTSIDE_READER(mm_missing_reader_.empty(), mm_missing_reader_);                 \
    } while (0)
