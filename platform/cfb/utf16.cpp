#include "platform/cfb/utf16.h"

namespace cfb {

namespace {

void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes one code point at s[i], advancing i. Invalid input gives U+FFFD.
char32_t NextUtf8(const std::string& s, size_t& i) {
    auto b0 = uint8_t(s[i++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (uint8_t(s[i++]) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

template <typename Put>
void EncodeUtf16(const std::string& utf8, Put put) {
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = NextUtf8(utf8, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            put(char16_t(0xD800 + (c >> 10)));
            put(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            put(char16_t(c));
        }
    }
}

template <typename Get>
std::string DecodeUtf16(size_t n, Get get) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = get(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n) {
                char32_t d = get(i + 1);
                if (d >= 0xDC00 && d <= 0xDFFF) {
                    AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00), &out);
                    ++i;
                    continue;
                }
            }
            c = 0xFFFD;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(c, &out);
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    EncodeUtf16(utf8, [&](char16_t u) { out.push_back(u); });
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
    return DecodeUtf16(s.size(), [&](size_t i) { return char32_t(s[i]); });
}

void AppendUtf16Le(const std::string& utf8, std::string* out) {
    out->reserve(out->size() + utf8.size() * 2);
    EncodeUtf16(utf8, [&](char16_t u) {
        out->push_back(char(u & 0xFF));
        out->push_back(char(u >> 8));
    });
}

std::string Utf16LeToUtf8(const uint8_t* p, size_t size) {
    return DecodeUtf16(size / 2, [&](size_t i) { return char32_t(p[2 * i] | (p[2 * i + 1] << 8)); });
}

}  // namespace cfb
