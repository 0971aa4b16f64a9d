#include "platform/core/text_case.h"

#include <locale.h>
#include <wctype.h>

#include "platform/core/utf16.h"

namespace mm {

namespace {

locale_t Utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", (locale_t)0);
        return l;
    }();
    return loc;
}

template <typename F>
std::string MapUtf8(const std::string& text, F&& map) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c >> 5) == 6 && i + 1 < text.size()) {
            cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < text.size()) {
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < text.size()) {
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
            len = 4;
        } else {
            out += text[i++];
            continue;
        }
        AppendUtf8(out, map(cp));
        i += len;
    }
    return out;
}

}  // namespace

std::string Utf8Upper(const std::string& text) {
    locale_t loc = Utf8Locale();
    return MapUtf8(text, [loc](char32_t c) -> char32_t {
        if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
        return loc ? char32_t(towupper_l(wint_t(c), loc)) : c;
    });
}

std::string Utf8Lower(const std::string& text) {
    locale_t loc = Utf8Locale();
    return MapUtf8(text, [loc](char32_t c) -> char32_t {
        if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return loc ? char32_t(towlower_l(wint_t(c), loc)) : c;
    });
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace mm
