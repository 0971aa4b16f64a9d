/*
 * Converts dates between text, Unix seconds and file-time ticks. Text is first parsed into checked
 * DateParts, which are then turned into seconds, shifted or formatted again. Unreadable dates come
 * back as an empty string or nullopt, so callers must test for that. Two kinds of local time
 * occur: that of the running process and that of an event's own zone text.
 */
#include "olm/item_dates.h"

#include <cstdio>
#include <cstdlib>

#include "olm/item_records.h"
#include "platform/mapi/file_time.h"
#include "platform/core/civil_date.h"

namespace olm {

namespace {

// Guards substr, which throws when the position lies beyond the end; short text yields an empty
// field instead.
std::string Part(const std::string& text, size_t pos, size_t len) {
    return pos < text.size() ? text.substr(pos, len) : std::string();
}

// Needs parts already checked by ReadDateText, since month and day are cast to unsigned.
int64_t ToUnixUtc(const DateParts& p) {
    return mm::DaysFromCivil(p.year, unsigned(p.month), unsigned(p.day)) * 86400 + p.hour * 3600 + p.minute * 60 +
           p.second;
}

std::optional<DateParts> FromUnixUtc(int64_t t) {
    std::time_t tt = std::time_t(t);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm)) return std::nullopt;
    return DateParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

long ReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops long digit strings before they overflow: the result stays at or below 1000000009,
        // which also fits the int casts of the callers.
        if (v > 100000000L) break;
        v = v * 10 + (text[i] - '0');
    }
    return neg ? -v : v;
}

std::string IsoDateToText(const std::string& text) {
    size_t t = text.find('T');
    return text.substr(0, 10) + " " + (t == std::string::npos ? text : text.substr(t + 1));
}

// Fields are taken by position and the separators are not checked. Missing time fields read as 0,
// so "2024-03-05" means midnight.
std::optional<DateParts> ReadDateText(const std::string& text) {
    DateParts p;
    p.year = int(ReadDecimal(Part(text, 0, 4)));
    p.month = int(ReadDecimal(Part(text, 5, 2)));
    p.day = int(ReadDecimal(Part(text, 8, 2)));
    p.hour = int(ReadDecimal(Part(text, 11, 2)));
    p.minute = int(ReadDecimal(Part(text, 14, 2)));
    p.second = int(ReadDecimal(Part(text, 17, 2)));
    // File times count from 1601, so the lower year limit keeps later tick values from going
    // negative. The month is tested before DaysInMonth uses it.
    if (p.year < 1601 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > mm::DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
        p.second < 0 || p.second > 59)
        return std::nullopt;
    return p;
}

std::string FormatDateText(const DateParts& p) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return buf;
}

std::string UtcTextToLocal(const std::string& text) {
    auto p = ReadDateText(text);
    if (!p) return std::string();
    std::time_t t = std::time_t(ToUnixUtc(*p));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::string();
    return FormatDateText(DateParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::string DateTextToFileTimeText(const std::string& text) {
    auto p = ReadDateText(text);
    if (!p) return std::string();
    int64_t ft = int64_t(mapi::FileTime::FromUnix(ToUnixUtc(*p)).ticks);
    return std::to_string(ft);
}

// Text without leading digits gives 0, and anything after the number is ignored.
int64_t FileTimeTextValue(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : int64_t(v);
}

std::optional<int64_t> LocalDateTextToUnix(const std::string& text) {
    auto p = ReadDateText(text);
    if (!p) return std::nullopt;
    std::tm tm{};
    tm.tm_year = p->year - 1900;
    tm.tm_mon = p->month - 1;
    tm.tm_mday = p->day;
    tm.tm_hour = p->hour;
    tm.tm_min = p->minute;
    tm.tm_sec = p->second;
    // A negative value makes mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime returns -1 on failure but also for the second before the epoch, hence the exception
    // for that day.
    if (t == std::time_t(-1) && !(p->year == 1969 && p->month == 12 && p->day == 31)) return std::nullopt;
    return int64_t(t);
}

int64_t FileTimeToUnix(uint64_t fileTime) {
    // Zero stays zero instead of becoming the negative seconds of the year 1601.
    if (fileTime == 0) return 0;
    return mapi::FileTime{fileTime}.ToUnixFloor();
}

}  // namespace olm

// The event's offset: the sign and HH:MM right after the first capital "C" of the zone text
// ("(UTC+05:30) Chennai"); without a "C" the sign stands at position 0.
void CALENDAR_DETAILS::GetTimeZoneOffset(int& hours, int& minutes) const {
    hours = 0;
    minutes = 0;
    if (strTimeZone.empty()) return;
    size_t c = strTimeZone.find('C');
    long base = c == std::string::npos ? -1 : long(c);
    auto part = [&](long pos, size_t len) {
        return pos >= 0 && size_t(pos) < strTimeZone.size() ? strTimeZone.substr(size_t(pos), len) : std::string();
    };
    // In "(UTC+05:30)" the "C" is at 3, so the sign is read at 4, hours at 5 and minutes at 8.
    // With no "C", base -1 moves these to 0, 1 and 4.
    std::string sign = part(base + 1, 1);
    hours = int(olm::ReadDecimal(part(base + 2, 2)));
    minutes = int(olm::ReadDecimal(part(base + 5, 2)));
    // The sign is applied to both values, so "-00:30" still gives -30 minutes although its hours
    // are 0.
    if (sign == "-") {
        hours = -hours;
        minutes = -minutes;
    }
}

std::string CALENDAR_DETAILS::ToEventLocalTimeText(const std::string& date) const {
    auto p = olm::ReadDateText(date);
    if (!p) return std::string();
    int hours = 0, minutes = 0;
    GetTimeZoneOffset(hours, minutes);
    // Adding the offset in seconds carries over day, month and year ends: 2024-03-05 20:00:00 at
    // +05:30 gains 19800 seconds and becomes 2024-03-06 01:30:00. An empty zone text leaves the
    // time unchanged.
    auto moved = olm::FromUnixUtc(olm::ToUnixUtc(*p) + int64_t(hours) * 3600 + int64_t(minutes) * 60);
    return moved ? olm::FormatDateText(*moved) : std::string();
}
