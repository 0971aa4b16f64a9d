// Header text decoding of our own: encoded words, parameters and dates.
#include "platform/mime/header_decode.h"

#include <gmime/gmime.h>

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/mime/charset.h"
#include "platform/mime/email.h"
#include "platform/core/text_case.h"
#include "platform/core/civil_date.h"

namespace mime {

namespace {

// CR and LF count as white space here because some callers, such as ParseHeaderDate, work on text
// that has not been through Unfold.
bool IsWsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the storage of the argument, so that storage must outlive it. Text made
// up of white space alone gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsWsp(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWsp(s.back())) s.remove_suffix(1);
    return s;
}

// Folded lines become one: line ends go, the white space after them stays.
std::string Unfold(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The value of a hex digit in either case, or -1 for another character. Callers test for -1 before
// they combine two digits into a byte.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns -1 outside the alphabet. '=' is outside it too, which is why DecodeBase64 takes the
// padding off before it reads values.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64: the alphabet only, padding only at the end, no impossible length.
// Missing padding is forgiven, as mailers leave it out.
bool DecodeBase64(std::string_view text, std::string& out) {
    // "end" is the length without padding. More than two '=' is refused, and so is a remainder of
    // one character, since its 6 bits cannot fill a byte.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    if (text.size() - end > 2) return false;
    if (end % 4 == 1) return false;
    // "acc" collects 6 bits per character and gives up a byte as soon as 8 are there. "QUI=" has
    // three characters, so 18 bits: two bytes ("AB") come out and the last 2 bits are dropped.
    // High bits shifted out of "acc" belong to bytes already written. On a bad character "out"
    // keeps what was appended so far, so the caller must discard it.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        int v = Base64Value(text[i]);
        if (v < 0) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return true;
}

// Decodes the Q encoding: '_' is a space and "=XX" is one byte. It cannot fail, as a '=' without
// two hex digits after it stays as written: "a=4" remains "a=4", while "a=2C" becomes "a,".
void DecodeQ(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
}

// One encoded word "=?charset?B|Q?text?=" at `pos`.
struct EncodedWord {
    size_t end = 0;       // just past "?="
    std::string charset;  // lower case, without an RFC 2231 language
    std::string bytes;    // decoded, still in the charset
};

// Reads an encoded word at `pos`. False when there is none, or when it cannot be
// decoded (it is then text as written).
bool ReadEncodedWord(std::string_view text, size_t pos, EncodedWord& word) {
    // "pos" must not lie beyond the end of the text, or compare throws. Callers pass an index they
    // have just read a character from.
    if (text.compare(pos, 2, "=?") != 0) return false;
    size_t p = pos + 2;
    size_t q1 = text.find('?', p);
    if (q1 == std::string_view::npos || q1 == p) return false;
    std::string_view charset = text.substr(p, q1 - p);
    // White space, '=' or an 8-bit character in the charset shows that this "=?" opens no word,
    // for instance when the '?' that was found belongs to a later word.
    for (char c : charset)
        if (IsWsp(c) || c == '=' || static_cast<unsigned char>(c) >= 0x80) return false;
    if (q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
    char encoding = mm::AsciiLower(text[q1 + 1]);
    if (encoding != 'b' && encoding != 'q') return false;
    // The search for the closing "?=" starts behind the '?' that follows the encoding letter. In
    // "=?utf-8?Q?=41?=" an earlier start would take the "?=" in front of "41" for the end of the
    // word.
    size_t start = q1 + 3;
    size_t close = text.find("?=", start);
    if (close == std::string_view::npos) return false;
    std::string_view payload = text.substr(start, close - start);
    word.bytes.clear();
    // White space makes a base64 payload invalid. A Q payload with raw blanks is accepted and the
    // blanks are kept.
    if (encoding == 'b') {
        for (char c : payload)
            if (IsWsp(c)) return false;
        if (!DecodeBase64(payload, word.bytes)) return false;
    } else {
        DecodeQ(payload, word.bytes);
    }
    std::string cs = mm::AsciiLower(charset);
    // An RFC 2231 language is cut off, so "utf-8*en" becomes "utf-8" and matches a neighbouring
    // word that names no language.
    if (size_t star = cs.find('*'); star != std::string::npos) cs.resize(star);
    word.charset = std::move(cs);
    word.end = close + 2;
    return true;
}

// Drops NUL and turns line ends into spaces, so decoded text stays one header line.
std::string Clean(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') continue;
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

// Decodes encoded words within ordinary text that is already unfolded. Word bytes gather in
// "pending" and other text in "literal"; both go to "out" in reading order. Adjacent words of one
// charset are joined before conversion because mailers may split a character between them:
// "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" gives the bytes C3 A9, one "é", where separate conversion
// would see two broken halves.
std::string DecodeUnfolded(std::string_view text) {
    std::string out;
    std::string literal;  // text since the last encoded word
    std::string pending;  // bytes of adjacent words in one charset
    std::string pendingCharset;
    bool afterWord = false;  // the last thing read was an encoded word
    auto flushWords = [&] {
        if (!pendingCharset.empty()) out += ToUtf8(pending, pendingCharset);
        pending.clear();
        pendingCharset.clear();
    };
    auto flushLiteral = [&] {
        out += EnsureUtf8(literal);
        literal.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        EncodedWord word;
        if (text[i] == '=' && ReadEncodedWord(text, i, word)) {
            // White space between two encoded words is not text.
            bool onlySpace = afterWord;
            for (char c : literal)
                if (!IsWsp(c)) onlySpace = false;
            if (onlySpace) {
                literal.clear();
            } else {
                // The pending words stand before the literal text in the header, so they must be
                // written first.
                flushWords();
                flushLiteral();
            }
            // Bytes in different charsets cannot be converted together, so a change of charset
            // closes the run.
            if (!pendingCharset.empty() && pendingCharset != word.charset) flushWords();
            pendingCharset = word.charset;
            pending += word.bytes;
            afterWord = true;
            i = word.end;
            continue;
        }
        // White space after a word leaves the run open, since it vanishes if another word follows.
        // The first other character settles that it is real text: the words are written now, and
        // the white space stays in "literal" to come out after them.
        if (!IsWsp(text[i]) && afterWord) {
            flushWords();
            afterWord = false;
        }
        literal += text[i];
        ++i;
    }
    flushWords();
    flushLiteral();
    return Clean(std::move(out));
}

// Writes the text as a quoted string. '"' and '\' get a backslash, without which a quote inside a
// name would end the string early.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Month number 1 to 12, or 0 when the word is no month. The first three letters decide, so "Sept"
// and "September" both give 9; ParseHeaderDate checks the rest of a longer word.
int MonthOf(std::string_view word) {
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3) return 0;
    std::string w = mm::AsciiLower(word);
    for (int i = 0; i < 12; ++i)
        if (w.compare(0, 3, kMonths[i]) == 0) return i + 1;
    return 0;
}

bool IsDayName(std::string_view word) {
    static const char* kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    if (word.size() < 3) return false;
    std::string w = mm::AsciiLower(word);
    for (const char* d : kDays)
        if (w.compare(0, 3, d) == 0) return true;
    return false;
}

// Zone names of RFC 822 and the military letters (read as +0000, as RFC 5322 asks).
std::optional<int> ZoneName(std::string_view word) {
    static const std::pair<const char*, int> kZones[] = {
        {"ut", 0},        {"utc", 0},       {"gmt", 0},       {"z", 0},         {"est", -5 * 60}, {"edt", -4 * 60},
        {"cst", -6 * 60}, {"cdt", -5 * 60}, {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60},
    };
    // The whole name must match here, unlike month and day names. 'j' is no zone letter and gives
    // no value, so ParseHeaderDate handles it as an unknown name.
    std::string w = mm::AsciiLower(word);
    for (const auto& [name, minutes] : kZones)
        if (w == name) return minutes;
    if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'z' && w[0] != 'j') return 0;
    return std::nullopt;
}

}  // namespace

std::string DecodeHeaderText(std::string_view raw) {
    std::string_view text = raw;
    // Text from the first NUL on is dropped before decoding. A NUL that decoding itself brings out
    // is left to Clean, which removes just that character.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return DecodeUnfolded(Unfold(text));
}

namespace {
// Put between the two characters of "=?" in a display name, so that the address parser
// finds no encoded word to decode there again (RestoreKeptWords takes it out).
constexpr std::string_view kKeepMark = "\xEE\x80\x80";  // U+E000

// Turns "=?" into '=', kKeepMark, '?'. A name that has been decoded once and still shows "=?" is
// then left as text by the address parser.
std::string KeepWords(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?') out += kKeepMark;
    }
    return out;
}
}  // namespace

// Undoes KeepWords on a name that comes back from the address parser. The mark goes only where it
// stands between '=' and '?'; elsewhere U+E000 is kept as a character of the name.
std::string RestoreKeptWords(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        // The order of the two tests matters: the second substr starts behind the mark and is
        // within range only once the first has matched.
        if (name[i] == '=' && name.substr(i + 1, kKeepMark.size()) == kKeepMark &&
            name.substr(i + 1 + kKeepMark.size(), 1) == "?") {
            out += '=';
            // Steps over '=' and the mark but not the '?', which the next round copies.
            i += 1 + kKeepMark.size();
            continue;
        }
        out += name[i++];
    }
    return out;
}

// Prepares an address list for the address parser by decoding display names first and writing them
// as quoted strings. The quotes keep decoded punctuation from acting as syntax:
// "=?utf-8?Q?Doe=2C_John?= <j@x>" becomes "\"Doe, John\" <j@x>", one address, where a bare comma
// would split it in two. Names in the result may carry kKeepMark and need RestoreKeptWords after
// parsing.
std::string DecodeAddressPhrases(std::string_view raw) {
    std::string text = Unfold(raw);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    auto copyTo = [&](char close) {
        // Copies a bracketed span (angle address or domain literal) whole.
        size_t end = text.find(close, i + 1);
        // Without a closing bracket the span runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        out.append(text, i, end - i);
        i = end;
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            size_t j = i + 1;
            // "inner" is the string without its quotes and backslashes, which is the form to
            // decode. It is used only when it holds "=?"; otherwise the original is copied with
            // its escapes untouched.
            std::string inner;
            while (j < text.size() && text[j] != '"') {
                if (text[j] == '\\' && j + 1 < text.size()) ++j;
                inner += text[j++];
            }
            size_t end = j < text.size() ? j + 1 : j;
            if (inner.find("=?") != std::string::npos) AppendQuoted(out, KeepWords(DecodeHeaderText(inner)));
            else out.append(text, i, end - i);
            i = end;
        } else if (c == '(') {
            // Comments nest, so the depth is counted and a backslash hides the parenthesis after
            // it. The comment is copied undecoded, and commas or quotes in it are not taken for
            // syntax.
            int depth = 0;
            size_t j = i;
            for (; j < text.size(); ++j) {
                if (text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (text[j] == '(') ++depth;
                if (text[j] == ')' && --depth == 0) break;
            }
            // After a trailing backslash "j" can be one past the end. append cuts the count to
            // what is there, and the outer loop then stops.
            size_t end = j < text.size() ? j + 1 : j;
            out.append(text, i, end - i);
            i = end;
        } else if (c == '<') {
            copyTo('>');
        } else if (c == '[') {
            copyTo(']');
        } else if (EncodedWord w; c == '=' && ReadEncodedWord(text, i, w)) {
            // A run of encoded words with only white space between them is one name.
            size_t end = w.end;
            for (;;) {
                // "k" looks ahead over white space, but "end" moves only when another word
                // follows. White space after the last word therefore stays in the text, between
                // the name and the address.
                size_t k = end;
                while (k < text.size() && IsWsp(text[k])) ++k;
                EncodedWord next;
                if (k < text.size() && text[k] == '=' && ReadEncodedWord(text, k, next)) end = next.end;
                else break;
            }
            // The run is decoded in one call so that DecodeUnfolded can drop the space between
            // words and join split characters.
            AppendQuoted(out, KeepWords(DecodeUnfolded(std::string_view(text).substr(i, end - i))));
            i = end;
        } else {
            // Text that only looks like an encoded word stays as it is written.
            out += c;
            if (c == '=' && i + 1 < text.size() && text[i + 1] == '?') out += kKeepMark;
            ++i;
        }
    }
    return out;
}

// Reads a date by the kind of its tokens rather than their position, so "Mon, 5 Jan 2020", "Jan 5
// 2020" and "2020 Jan 5" all work. A month and exactly two numbers are required. A missing time
// reads as midnight, a missing zone as UTC, and a day name is not compared with the date.
std::optional<HeaderDate> ParseHeaderDate(std::string_view text) {
    // Tokens: words, numbers, times and numeric zones; comments and commas go.
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '(') {
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth == 0) break;
            }
            ++i;
            continue;
        }
        if (IsWsp(c) || c == ',') {
            ++i;
            continue;
        }
        // The character at "start" is no separator, so a token has at least one character and t[0]
        // below is valid.
        size_t start = i;
        if (c == '+' || c == '-') ++i;
        while (i < text.size() && !IsWsp(text[i]) && text[i] != ',' && text[i] != '(') ++i;
        tokens.emplace_back(text.substr(start, i - start));
    }

    int day = 0, month = 0, hour = 0, minute = 0, second = 0;
    int64_t year = -1;
    int yearDigits = 0;
    std::optional<int> offset;
    bool haveTime = false;
    std::vector<std::string> numbers;
    for (const std::string& t : tokens) {
        // Only the first token with a colon is the time. A zone such as "+05:30" after it thus
        // reaches the next branch, which drops the colon and gets 5 * 60 + 30 = 330 minutes.
        if (t.find(':') != std::string::npos && !haveTime) {
            int h = -1, m = -1, s = 0;
            char tail = 0;
            int n = std::sscanf(t.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
            // Two conversions mean no seconds were given. A fourth means that something follows
            // the seconds, as in "10:30:15Z", and the text is refused; DecodeDate then tries the
            // library.
            if (n < 2 || n > 3) return std::nullopt;
            if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return std::nullopt;
            hour = h;
            minute = m;
            // A leap second has no Unix time of its own, so it is read as second 59.
            second = s == 60 ? 59 : s;
            haveTime = true;
        } else if ((t[0] == '+' || t[0] == '-') && t.size() >= 2) {
            std::string digits;
            for (char ch : t.substr(1))
                if (ch != ':') digits += ch;
            if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            int hh = std::stoi(digits.substr(0, 2)), mm = std::stoi(digits.substr(2));
            if (mm > 59) return std::nullopt;
            offset = (t[0] == '-' ? -1 : 1) * (hh * 60 + mm);
        } else if (std::isdigit(static_cast<unsigned char>(t[0]))) {
            // Digits mixed with other characters, as in "05-Jan-2020", are refused here and left
            // to DecodeDate's fallback.
            if (t.find_first_not_of("0123456789") != std::string::npos || t.size() > 4) return std::nullopt;
            numbers.push_back(t);
        } else if (int m = MonthOf(t); m && !month && std::isalpha(static_cast<unsigned char>(t[0]))) {
            if (t.size() > 3 &&
                t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.") != std::string::npos)
                return std::nullopt;
            month = m;
        } else if (IsDayName(t)) {
            continue;
        } else if (auto z = ZoneName(t)) {
            // A numeric offset wins over a name, whichever comes first: "-0800 PST" and "PST
            // -0800" both end with -480.
            if (!offset) offset = *z;
        } else {
            // A zone name we do not know is read as UTC; anything else is no date.
            bool alpha = true;
            for (char ch : t)
                if (!std::isalpha(static_cast<unsigned char>(ch))) alpha = false;
            if (!alpha || !haveTime) return std::nullopt;
            if (!offset) offset = 0;
        }
    }
    if (!month || numbers.size() != 2) return std::nullopt;
    // The year is the number of three or more digits, else the second one.
    size_t yearIndex = numbers[0].size() >= 3 && numbers[1].size() <= 2 ? 0 : 1;
    day = std::stoi(numbers[1 - yearIndex]);
    year = std::stoll(numbers[yearIndex]);
    yearDigits = int(numbers[yearIndex].size());
    // Two digits mean 1950 to 2049: 49 gives 2049 and 50 gives 1950. Three digits count from 1900,
    // so 120 gives 2020. A one-digit year stays as it is and fails the range check.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    else if (yearDigits == 3) year += 1900;
    if (year < 1601 || year > 9999) return std::nullopt;
    // The century must be settled before this check, because the length of February depends on the
    // full year.
    if (day < 1 || day > mm::DaysInMonth(int(year), month)) return std::nullopt;
    HeaderDate out;
    out.offsetMinutes = offset.value_or(0);
    // The fields are local to the written offset, so the offset is subtracted to reach UTC: 1 Jan
    // 1970 01:00 +0100 is 3600 - 3600 = 0.
    out.unixTime = mm::DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                   second - int64_t(out.offsetMinutes) * 60;
    return out;
}

// Returns a new GDateTime that the caller must unref, or null for null or unreadable text. The
// result is set in the zone written in the header, so the sender's offset can still be read from
// it.
GDateTime* DecodeDate(const char* text) {
    if (!text) return nullptr;
    if (auto d = ParseHeaderDate(text)) {
        GDateTime* utc = g_date_time_new_from_unix_utc(d->unixTime);
        if (!utc) return nullptr;
        // GLib takes the offset in seconds, while HeaderDate holds minutes.
        GTimeZone* zone = g_time_zone_new_offset(d->offsetMinutes * 60);
        GDateTime* local = g_date_time_to_timezone(utc, zone);
        g_time_zone_unref(zone);
        g_date_time_unref(utc);
        return local;
    }
    // Forms of our own reading does not know: the library's reader, zone names in
    // any case ("cst" as "CST").
    return g_mime_utils_header_decode_date(mm::AsciiUpper(text).c_str());
}

// Finds one parameter of a structured header value, such as "filename" in Content-Disposition. The
// forms are tried in a fixed order: numbered pieces, then "name*", then plain "name". The result
// is empty when the parameter is absent as well as when its value is empty.
std::string HeaderParameter(std::string_view headerValue, std::string_view name) {
    std::string text = Unfold(headerValue);
    // Split into "attribute=value" pairs after the first ';', quotes kept together.
    struct Param {
        std::string attribute;  // lower case
        std::string value;      // unquoted
        bool quoted = false;
    };
    std::vector<Param> params;
    size_t i = text.find(';');
    while (i != std::string::npos && i < text.size()) {
        ++i;
        while (i < text.size() && IsWsp(text[i])) ++i;
        size_t eq = i;
        while (eq < text.size() && text[eq] != '=' && text[eq] != ';') ++eq;
        // An item without '=' is skipped. "i" is left on its ';', which the next round steps over.
        if (eq >= text.size() || text[eq] == ';') {
            i = eq;
            continue;
        }
        Param p;
        p.attribute = mm::AsciiLower(Trim(std::string_view(text).substr(i, eq - i)));
        size_t v = eq + 1;
        while (v < text.size() && IsWsp(text[v])) ++v;
        if (v < text.size() && text[v] == '"') {
            p.quoted = true;
            ++v;
            while (v < text.size() && text[v] != '"') {
                if (text[v] == '\\' && v + 1 < text.size()) ++v;
                p.value += text[v++];
            }
            // The search starts at the closing quote, so a ';' inside the quotes, as in "a;b.txt",
            // does not end the value.
            i = text.find(';', v);
        } else {
            size_t end = text.find(';', v);
            p.value = std::string(Trim(std::string_view(text).substr(v, end == std::string::npos ? end : end - v)));
            i = end;
        }
        params.push_back(std::move(p));
    }

    const std::string key = mm::AsciiLower(name);
    auto percentDecode = [](std::string_view s) {
        std::string out;
        for (size_t k = 0; k < s.size(); ++k) {
            // A '%' without two hex digits after it stays as written, so a name like "100%.txt"
            // survives.
            if (s[k] == '%' && k + 2 < s.size() + 0 && HexValue(s[k + 1]) >= 0 && HexValue(s[k + 2]) >= 0) {
                out += char(HexValue(s[k + 1]) * 16 + HexValue(s[k + 2]));
                k += 2;
            } else {
                out += s[k];
            }
        }
        return out;
    };
    // "charset'language'value": the charset, and the rest percent-decoded.
    auto extended = [&](const std::string& value, std::string& charset) {
        size_t a = value.find('\'');
        size_t b = a == std::string::npos ? a : value.find('\'', a + 1);
        // With fewer than two quote marks there is no charset prefix. The whole value is
        // percent-decoded and "charset" stays empty, which makes "convert" treat the bytes as
        // undeclared text. "utf-8'en'%41.txt" gives the charset "utf-8" and the bytes "A.txt".
        if (b == std::string::npos) return percentDecode(value);
        charset = value.substr(0, a);
        return percentDecode(std::string_view(value).substr(b + 1));
    };
    auto convert = [](const std::string& bytes, const std::string& charset) {
        return Clean(charset.empty() ? EnsureUtf8(bytes) : ToUtf8(bytes, charset));
    };

    // Continuations: name*0, name*0*, name*1 ...
    std::vector<const Param*> pieces;
    // Pieces are looked up by number, so their order in the header does not matter. The first
    // missing number ends the list, and without piece 0 there is none. If a number occurs twice,
    // the last one counts.
    for (int n = 0;; ++n) {
        const Param* found = nullptr;
        std::string plain = key + "*" + std::to_string(n);
        for (const Param& p : params)
            if (p.attribute == plain || p.attribute == plain + "*") found = &p;
        if (!found) break;
        pieces.push_back(found);
    }
    if (!pieces.empty()) {
        std::string charset, bytes;
        bool anyExtended = false;
        // The bytes are joined before conversion, since a character may be split between two
        // pieces. The charset prefix is looked for in piece 0 alone; later pieces are just
        // percent-decoded, and those without a final '*' are taken as they are.
        for (size_t n = 0; n < pieces.size(); ++n) {
            const Param& p = *pieces[n];
            bool ext = p.attribute.back() == '*';
            anyExtended |= ext;
            if (ext && n == 0) bytes += extended(p.value, charset);
            else if (ext) bytes += percentDecode(p.value);
            else bytes += p.value;
        }
        // With no extended piece the joined text may hold encoded words. Decoding after joining
        // also handles a word that was cut across pieces.
        if (!anyExtended) return DecodeHeaderText(bytes);
        return convert(bytes, charset);
    }
    for (const Param& p : params)
        if (p.attribute == key + "*") {
            std::string charset;
            std::string bytes = extended(p.value, charset);
            return convert(bytes, charset);
        }
    for (const Param& p : params)
        if (p.attribute == key) return DecodeHeaderText(p.value);
    return {};
}

// The first field of that name, in any case, unfolded and trimmed but not decoded. No value means
// the field is absent, or that "obj" is null; a field that is there but blank gives an empty
// string.
std::optional<std::string> RawHeader(GMimeObject* obj, const char* name) {
    GMimeHeaderList* list = obj ? g_mime_object_get_header_list(obj) : nullptr;
    if (!list) return std::nullopt;
    int n = g_mime_header_list_get_count(list);
    for (int k = 0; k < n; ++k) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, k);
        const char* hn = g_mime_header_get_name(h);
        if (hn && mm::AsciiEqualsIgnoringCase(hn, name)) {
            const char* raw = g_mime_header_get_raw_value(h);
            // Trim returns a view into the temporary made by Unfold. The copy into std::string
            // happens within the same expression, while that temporary still exists.
            return std::string(Trim(Unfold(raw ? raw : "")));
        }
    }
    return std::nullopt;
}

std::string DecodedHeader(GMimeObject* obj, const char* name) {
    auto raw = RawHeader(obj, name);
    return raw ? DecodeHeaderText(*raw) : std::string();
}

// The name comes from "filename" in Content-Disposition, else from "name" in Content-Type, else
// from GMime. An empty result at one step also leads on to the next.
std::string PartFileName(GMimeObject* part) {
    std::string name;
    if (auto disposition = RawHeader(part, "Content-Disposition")) name = HeaderParameter(*disposition, "filename");
    if (name.empty())
        if (auto type = RawHeader(part, "Content-Type")) name = HeaderParameter(*type, "name");
    // The type check is needed because multiparts and attached messages are GMimeObjects but not
    // GMimeParts, so the cast would be wrong for them.
    if (name.empty() && GMIME_IS_PART(part)) {
        // A form our reading does not take apart; the library's own reading.
        const char* fn = g_mime_part_get_filename(GMIME_PART(part));
        if (fn) name = EnsureUtf8(fn);
    }
    return name;
}

}  // namespace mime
