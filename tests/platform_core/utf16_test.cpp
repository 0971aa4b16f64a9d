#include <gtest/gtest.h>

#include <vector>

#include "platform/core/utf16.h"

namespace {
std::vector<uint8_t> Encode(const std::string& text, size_t bytes) {
    std::vector<uint8_t> field(bytes, 0xAA);  // garbage that must all be overwritten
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
        {"invalid UTF-8 byte",
         "a\xFF"
         "b",
         8,
         {'a', 0, 0xFD, 0xFF, 'b', 0, 0, 0}},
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
        {"lone high surrogate",
         {0x3D, 0xD8, 'a', 0},
         "\xEF\xBF\xBD"
         "a"},
        {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"empty", {}, ""},
        {"nothing after the terminator",
         {'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'Z', 0},
         "A\xC3\xA9\xF0\x9F\x98\x80"},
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

// The one UTF-8 -> UTF-16 encoder: code units, UTF-16LE appended to a text and to a byte vector
// must all agree, whatever stood in the output before.
TEST(Utf16, ConvertsEveryPlaneAndReplacesBrokenSequences) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"Ab", u"Ab"},
        {"\xC3\xA9", u"\u00E9"},                    // 2-byte sequence
        {"\xE2\x82\xAC", u"\u20AC"},                // 3-byte sequence
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},     // outside the BMP: a surrogate pair
        {std::string("a\0b", 3), {u'a', 0, u'b'}},  // a zero byte is text like any other
        {"a\xFF"
         "b",
         {u'a', 0xFFFD, u'b'}},          // invalid lead byte
        {"\xE2\x82", {0xFFFD, 0xFFFD}},  // truncated sequence: one U+FFFD a byte
        {"\xE2\x82"
         "A",
         {0xFFFD, 0xFFFD, u'A'}},                                // cut short by the next character
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong form
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // encoded surrogate
        // Runs of eight or more ASCII bytes take a faster path: what follows must still decode.
        {"abcdefgh\xC3\xA9", u"abcdefgh\u00E9"},
        {"abcdefghi\xE2\x82", {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', 0xFFFD, 0xFFFD}},
        {"abcdefg\xE2\x82\xAC"
         "abcdefgh",
         u"abcdefg\u20ACabcdefgh"},
        {"0123456789abcdef\xF0\x9F\x98\x80", u"0123456789abcdef\U0001F600"},
        {"abcdefgh\xFF", {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', 0xFFFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mm::Utf8ToUtf16(c.in), c.out);
        std::string le;
        for (char16_t unit : c.out) le += {char(unit & 0xFF), char(unit >> 8)};
        EXPECT_EQ(mm::Utf8ToUtf16le(c.in), le);
        std::string text = "ab";
        mm::AppendUtf16le(c.in, text);
        EXPECT_EQ(text, "ab" + le);
        std::vector<uint8_t> bytes = {1};
        mm::AppendUtf16le(c.in, bytes);
        EXPECT_EQ(bytes, [&] {
            std::vector<uint8_t> v = {1};
            v.insert(v.end(), le.begin(), le.end());
            return v;
        }());
        // What the encoder writes reads back as the text it encoded (after the replacements).
        EXPECT_EQ(mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(le.data()), le.size()), mm::Utf16ToUtf8(c.out));
    }
}
