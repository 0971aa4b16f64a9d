/*
 * Runs tables of byte strings through the lower, upper and case-blind equality functions and
 * expects only A-Z and a-z to be affected. Other bytes, including parts of UTF-8 sequences, must
 * come through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/text_case.h"

namespace {

TEST(AsciiCase, ChangesOnlyTheAsciiLetters) {
    struct Case {
        const char* name;
        // std::string and not a pointer, so that the row with a zero byte keeps all three of its
        // bytes.
        std::string text, lower, upper;
    } cases[] = {
        {"letters", "Content-Type", "content-type", "CONTENT-TYPE"},
        {"the bytes beside the letter ranges", "@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        {"UTF-8 letters stay", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
        {"Latin-1 bytes stay", "\xC9\xE9", "\xC9\xE9", "\xC9\xE9"},
        {"zero bytes stay", std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mm::AsciiLower(c.text), c.lower) << c.name;
        EXPECT_EQ(mm::AsciiUpper(c.text), c.upper) << c.name;
        // The two expected columns differ at most in ASCII case, so they must compare equal in
        // every row.
        EXPECT_TRUE(mm::AsciiEqualsIgnoringCase(c.lower, c.upper)) << c.name;
    }
}

// A matching prefix is not enough: the first eight characters of the second row agree, and the
// extra dot alone makes it unequal.
TEST(AsciiCase, EqualsIgnoringCaseNeedsTheSameLength) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"IPM.Note", "ipm.NOTE", true},
        {"IPM.Note", "IPM.Note.", false},
        {"\xC3\x89", "\xC3\xA9", false},  // not an ASCII letter
        {"[", "{", false},                // 0x5B and 0x7B differ by the case bit alone
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::AsciiEqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
