#include "platform/core/utf16.h"

#include <cstring>

#include "platform/core/little_endian.h"

namespace mm {

char32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Calls PUT with each UTF-16 code unit of UTF8. Runs of plain ASCII go eight bytes at a time.
template <typename Put>
void EncodeUnits(std::string_view utf8, Put put) {
    const size_t n = utf8.size();
    size_t pos = 0;
    while (pos < n) {
        while (pos + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, utf8.data() + pos, 8);
            if (word & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) put(static_cast<char16_t>(static_cast<unsigned char>(utf8[pos + k])));
            pos += 8;
        }
        if (pos == n) break;
        char32_t cp = NextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
}

// Appends the UTF-16LE bytes of UTF8 to a byte container: a UTF-8 sequence never gives more
// than twice its own length, so room for that is made once and the rest cut off after.
template <typename Container>
void AppendLe(std::string_view utf8, Container& out) {
    const size_t start = out.size();
    out.resize(start + 2 * utf8.size());
    auto* o = reinterpret_cast<uint8_t*>(out.data()) + start;
    EncodeUnits(utf8, [&o](char16_t unit) {
        Put16(o, unit);
        o += 2;
    });
    out.resize(size_t(o - reinterpret_cast<uint8_t*>(out.data())));
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    EncodeUnits(utf8, [&out](char16_t unit) { out += unit; });
    return out;
}

void AppendUtf16le(std::string_view utf8, std::string& out) { AppendLe(utf8, out); }

void AppendUtf16le(std::string_view utf8, std::vector<uint8_t>& out) { AppendLe(utf8, out); }

std::string Utf8ToUtf16le(std::string_view utf8) {
    std::string out;
    AppendLe(utf8, out);
    return out;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Utf16leToUtf8(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(Get16(data + 2 * i));
    return Utf16ToUtf8(units);
}

size_t EncodeUtf16Field(const std::string& text, uint8_t* field, size_t fieldBytes) {
    if (!field || fieldBytes == 0) return 0;
    std::memset(field, 0, fieldBytes);
    if (fieldBytes < 2) return 0;
    const size_t capacity = fieldBytes / 2 - 1;  // code units before the terminator
    std::u16string units = Utf8ToUtf16(text);
    size_t count = units.size() < capacity ? units.size() : capacity;
    // Never leave the high half of a surrogate pair without its low half.
    if (count > 0 && count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
    for (size_t i = 0; i < count; ++i) Put16(field + 2 * i, units[i]);
    return count;
}

std::string DecodeUtf16Field(const uint8_t* field, size_t fieldBytes) {
    if (!field) return std::string();
    size_t end = 0;
    while (end + 1 < fieldBytes && (field[end] | field[end + 1]) != 0) end += 2;
    return Utf16leToUtf8(field, end);
}

}  // namespace mm
