/*
 * Turns item text into valid UTF-8 free of NULs and gives it the shapes that item files need: CRLF
 * line ends, wrapped base64 and written dates. ToUtf8 picks a decoder from the charset label and
 * falls back to ValidUtf8, which judges the bytes themselves. Both end in StripNuls on each path.
 * No function keeps state between calls, but the two date functions depend on the time zone of the
 * process.
 */
#include "platform/items/text_util.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/mime/charset.h"
#include "platform/core/text_case.h"

namespace items::detail {

namespace {

// Windows-1252 with U+FFFD for the five bytes the code page leaves undefined.
std::string FromCp1252(std::string_view bytes) {
    return mime::FromWindows1252(bytes, mime::Cp1252Undefined::Replacement);
}

bool IsUtf8(std::string_view s) { return g_utf8_validate(s.data(), gssize(s.size()), nullptr); }

std::string StripNuls(std::string s) {
    // Embedded NULs would cut strings short in every later consumer.
    if (std::memchr(s.data(), '\0', s.size())) s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    // Given a length, g_utf8_validate also rejects NUL bytes, so otherwise valid text with a NUL
    // in it goes through the loop below and loses the NUL at the end.
    if (IsUtf8(text)) return StripNuls(std::string(text));
    // Keep the valid UTF-8 runs, read the rest as Windows-1252.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char* end = nullptr;
        g_utf8_validate(text.data() + i, gssize(text.size() - i), &end);
        size_t good = size_t(end - (text.data() + i));
        out.append(text.data() + i, good);
        i += good;
        // Validation stopped at a byte that begins no valid sequence. Only that byte is read as
        // Windows-1252, so valid text right after it survives: 61 E9 62 becomes "a", "é", "b".
        // Taking at least one byte here also keeps the loop moving.
        if (i < text.size()) {
            out += FromCp1252(text.substr(i, 1));
            ++i;
        }
    }
    return StripNuls(std::move(out));
}

std::string ToUtf8(std::string_view bytes, const std::string& charsetIn) {
    std::string cs = AsciiLower(charsetIn);
    while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"')) cs.pop_back();
    while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"')) cs.erase(cs.begin());
    // These labels promise UTF-8 or say nothing useful about the bytes, so the bytes decide.
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii" || cs == "unknown-8bit" ||
        cs == "x-unknown" || cs == "x-user-defined") {
        return ValidUtf8(bytes);
    }
    // Mail in the wild labels Windows-1252 text as Latin-1; the superset reads both right.
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "iso8859-1" || cs == "windows-1252" || cs == "cp1252") {
        return StripNuls(FromCp1252(bytes));
    }
    // GB18030 contains both older sets, so characters beyond the label still convert; cp949
    // likewise extends the Korean set.
    if (cs == "gb2312" || cs == "gbk") cs = "gb18030";
    if (cs == "ks_c_5601-1987") cs = "cp949";
    gsize written = 0;
    GError* err = nullptr;
    gchar* conv = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", cs.c_str(), nullptr, &written, &err);
    if (conv) {
        // The length comes from the converter because the output may hold NULs, which ValidUtf8
        // then removes.
        std::string out(conv, written);
        g_free(conv);
        return ValidUtf8(out);
    }
    if (err) g_error_free(err);
    // Partly broken text in a known charset: convert with substitutions.
    conv = g_convert_with_fallback(bytes.data(), gssize(bytes.size()), "UTF-8", cs.c_str(), "?", nullptr, &written,
                                   nullptr);
    if (conv) {
        std::string out(conv, written);
        g_free(conv);
        return ValidUtf8(out);
    }
    // Reached when the converter doesn't know the charset or refuses the bytes.
    return ValidUtf8(bytes);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && mm::AsciiEqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

std::string ToCrlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    size_t i = 0;
    while (i < text.size()) {
        // The run up to the next line break as it stands.
        size_t brk = i;
        while (brk < text.size() && text[brk] != '\r' && text[brk] != '\n') ++brk;
        out.append(text.data() + i, brk - i);
        if (brk == text.size()) break;
        out += "\r\n";
        // CR LF counts as one break, a lone CR or LF as one each, so "a\r\n\nb" gives two breaks.
        // Text without a final line end gets none.
        i = brk + (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n' ? 2 : 1);
    }
    return out;
}

std::string Base64Lines(std::string_view data) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
    size_t col = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes. Missing bytes count as zero and
        // their places become "=": a lone "M" (4D) gives indexes 19 and 16, hence "TQ==".
        uint32_t n = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) n |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size()) n |= uint8_t(data[i + 2]);
        out += tbl[(n >> 18) & 63];
        out += tbl[(n >> 12) & 63];
        out += i + 1 < data.size() ? tbl[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? tbl[n & 63] : '=';
        col += 4;
        // 76 columns are 19 groups, or 57 input bytes. Resetting the column keeps the line end
        // after the loop from being written twice; empty data gives an empty string.
        if (col >= 76) {
            out += "\r\n";
            col = 0;
        }
    }
    if (col) out += "\r\n";
    return out;
}

namespace {
// The offset is in seconds east of UTC as it applied at that moment, daylight saving included.
// False means the time can't be expressed as a calendar date, and the callers then return an empty
// string.
bool LocalTm(mapi::FileTime t, std::tm& tm, long& offsetSeconds) {
    std::time_t secs = std::time_t(t.ToUnix());
    if (!localtime_r(&secs, &tm)) return false;
    offsetSeconds = tm.tm_gmtoff;
    return true;
}
}  // namespace

std::string OutlookDate(mapi::FileTime t) {
    static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    std::tm tm{};
    long off = 0;
    if (!LocalTm(t, tm, off)) return {};
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %s %d, %d %d:%02d %s", days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday,
                  tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::string Rfc5322Date(mapi::FileTime t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    long off = 0;
    if (!LocalTm(t, tm, off)) return {};
    // The sign is split off so that the divisions work on a positive number: -12600 seconds gives
    // "-0330".
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, a / 3600,
                  (a % 3600) / 60);
    return buf;
}

}  // namespace items::detail
