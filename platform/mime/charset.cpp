// Charset conversion to UTF-8 for message text.
#include "platform/mime/charset.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>

#include "platform/mime/email.h"
#include "platform/core/text_case.h"

namespace mime {

namespace {

// windows-1252 code points of the bytes 0x80..0x9F; 0 marks the undefined ones.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsUtf8Name(std::string_view cs) {
    std::string n;
    for (char c : cs)
        if (c != '-' && c != '_') n += char(std::tolower(static_cast<unsigned char>(c)));
    return n == "utf8";
}

// Length of the well-formed UTF-8 sequence at p, or 0 when it is ill-formed.
// NUL is a character like any other here.
size_t SequenceLength(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (size_t(end - p) < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Replaces every ill-formed sequence with U+FFFD.
std::string RepairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        size_t n = SequenceLength(p, end);
        if (n) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
    return out;
}

// Names that mail programs write but iconv does not know, and charsets better read
// through a superset.
const char* IconvAlias(const std::string& lower) {
    static const std::pair<const char*, const char*> kAliases[] = {
        {"ks_c_5601-1987", "CP949"},    {"ks_c_5601", "CP949"},       {"euc-kr", "CP949"},
        {"x-sjis", "SHIFT_JIS"},        {"shift-jis", "SHIFT_JIS"},   {"windows-31j", "CP932"},
        {"gb2312", "GB18030"},          {"gbk", "GB18030"},           {"x-gbk", "GB18030"},
        {"iso-8859-8-i", "ISO-8859-8"}, {"x-mac-roman", "MACINTOSH"}, {"macintosh", "MACINTOSH"},
        {"unicode-1-1-utf-7", "UTF-7"}, {"x-unicode20utf8", "UTF-8"}, {"windows-874", "CP874"},
        {"x-user-defined", "CP1252"},   {"ansi_x3.4-1968", "ASCII"},
    };
    for (const auto& [from, to] : kAliases)
        if (lower == from) return to;
    return nullptr;
}

iconv_t OpenToUtf8(const std::string& lower) {
    if (const char* alias = IconvAlias(lower)) {
        iconv_t cd = iconv_open("UTF-8", alias);
        if (cd != (iconv_t)-1) return cd;
    }
    iconv_t cd = iconv_open("UTF-8", lower.c_str());
    if (cd != (iconv_t)-1) return cd;
    // "cp-1251", "win-1251", "windows1251" and the like.
    std::string digits;
    for (char c : lower)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 4 && (lower.rfind("win", 0) == 0 || lower.rfind("cp", 0) == 0))
        return iconv_open("UTF-8", ("CP" + digits).c_str());
    return (iconv_t)-1;
}

}  // namespace

void AppendUtf8OrReplacement(std::string& out, char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    AppendUtf8(out, cp);
}

std::string FromWindows1252(std::string_view bytes, Cp1252Undefined undefined) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        if (c < 0x80) out += char(c);
        else if (c >= 0xA0) AppendUtf8(out, c);
        else if (kCp1252High[c - 0x80]) AppendUtf8(out, kCp1252High[c - 0x80]);
        else AppendUtf8(out, undefined == Cp1252Undefined::Replacement ? char32_t(0xFFFD) : char32_t(c));
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t n = SequenceLength(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

std::string EnsureUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return FromWindows1252(bytes);
}

std::string ToUtf8(std::string_view bytes, std::string_view charset) {
    if (bytes.empty()) return {};
    std::string cs(charset);
    while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"')) cs.pop_back();
    while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"')) cs.erase(cs.begin());
    if (cs.empty()) return EnsureUtf8(bytes);
    if (IsUtf8Name(cs)) return IsValidUtf8(bytes) ? std::string(bytes) : RepairUtf8(bytes);
    std::string lower = mm::AsciiLower(cs);
    if (lower == "us-ascii" || lower == "ascii" || lower == "x-unknown" || lower == "unknown-8bit")
        return EnsureUtf8(bytes);
    if (lower == "windows-1252" || lower == "cp1252" || lower == "iso-8859-1" || lower == "latin1" ||
        lower == "iso8859-1")
        return FromWindows1252(bytes);

    iconv_t cd = OpenToUtf8(lower);
    if (cd == (iconv_t)-1) return EnsureUtf8(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    char buffer[8192];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o - buffer);
        if (r != (size_t)-1) break;
        if (errno == E2BIG) continue;
        // An ill-formed or cut-off sequence: mark it and go on with the next byte.
        out += "\xEF\xBF\xBD";
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, o - buffer);
    iconv_close(cd);
    return IsValidUtf8(out) ? out : RepairUtf8(out);
}

std::string HtmlMetaCharset(std::string_view html) {
    std::string head = mm::AsciiLower(html.substr(0, 4096));
    size_t meta = head.find("<meta");
    while (meta != std::string::npos) {
        size_t close = head.find('>', meta);
        std::string_view tag = std::string_view(head).substr(
            meta, close == std::string::npos ? std::string::npos : close - meta);
        size_t at = tag.find("charset");
        if (at != std::string_view::npos) {
            size_t p = at + 7;
            while (p < tag.size() && (tag[p] == ' ' || tag[p] == '=' || tag[p] == '"' || tag[p] == '\'')) ++p;
            size_t e = p;
            while (e < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[e])) || tag[e] == '-' ||
                                      tag[e] == '_' || tag[e] == ':' || tag[e] == '.'))
                ++e;
            if (e > p) return std::string(tag.substr(p, e - p));
        }
        meta = head.find("<meta", meta + 5);
    }
    return {};
}

}  // namespace mime
