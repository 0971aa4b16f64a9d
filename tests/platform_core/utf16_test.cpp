#include <gtest/gtest.h>

#include <vector>

#include "platform/core/utf16.h"

namespace {
std::vector<uint8_t> Encode(const std::string& text, size_t bytes) {
    std::vector<uint8_t> field(bytes, 0xAA);   // garbage that must all be overwritten
    mm::EncodeUtf16Field(text, field.data(), field.size());
    return field;
}
}  // namespace

TEST(Utf16Field, EncodesLittleEndianZeroTerminatedAndZeroFilled) {
    struct Case {
        const char* name;
        std::string text;
        size_t bytes;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"ascii", "Ab", 8, {'A', 0, 'b', 0, 0, 0, 0, 0}},
        {"two-byte UTF-8", "\xC3\xA9", 4, {0xE9, 0x00, 0, 0}},
        {"three-byte UTF-8", "\xE2\x82\xAC", 4, {0xAC, 0x20, 0, 0}},
        {"surrogate pair", "\xF0\x9F\x98\x80", 6, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
        {"cut to fit, terminator kept", "abcdef", 6, {'a', 0, 'b', 0, 0, 0}},
        {"pair not split when cut", "a\xF0\x9F\x98\x80", 6, {'a', 0, 0, 0, 0, 0}},
        {"odd size: last byte zero", "abc", 5, {'a', 0, 0, 0, 0}},
        {"invalid UTF-8 byte", "a\xFF" "b", 8, {'a', 0, 0xFD, 0xFF, 'b', 0, 0, 0}},
        {"truncated sequence", "\xE2\x82", 8, {0xFD, 0xFF, 0xFD, 0xFF, 0, 0, 0, 0}},
        {"overlong slash", "\xC0\xAF", 6, {0xFD, 0xFF, 0xFD, 0xFF, 0, 0}},
        {"encoded surrogate", "\xED\xA0\x80", 8, {0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0, 0}},
        {"too small for any text", "x", 1, {0}},
        {"room for the terminator only", "x", 2, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.text, c.bytes), c.expected) << c.name;
}

TEST(Utf16Field, DecodesUpToTheFirstZeroUnit) {
    struct Case {
        const char* name;
        std::vector<uint8_t> field;
        std::string expected;
    } cases[] = {
        {"terminated", {'O', 0, 'K', 0, 0, 0, 'X', 0}, "OK"},
        {"full field, no terminator", {'O', 0, 'K', 0}, "OK"},
        {"odd trailing byte ignored", {'O', 0, 'K'}, "O"},
        {"pair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
        {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::DecodeUtf16Field(c.field.data(), c.field.size()), c.expected) << c.name;
}

TEST(Utf16Field, RoundTripsWhatFits) {
    const std::string text = "Posteingang \xE2\x80\x93 M\xC3\xA4rz \xF0\x9F\x93\xA7 \xE6\x97\xA5\xE6\x9C\xAC";
    std::vector<uint8_t> field(520);
    mm::EncodeUtf16Field(text, field.data(), field.size());
    EXPECT_EQ(mm::DecodeUtf16Field(field.data(), field.size()), text);
    EXPECT_EQ(mm::Utf16ToUtf8(mm::Utf8ToUtf16(text)), text);
}
