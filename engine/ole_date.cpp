#include "engine/ole_date.h"

#include <cmath>
#include <ctime>

#include "platform/core/civil_date.h"

COleDateTimeValue COleDateTimeValue::FromLocal(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return {0, invalid};
    if (day > mm::DaysInMonth(year, month)) return {0, invalid};
    int64_t days = mm::DaysFromCivil(year, unsigned(month), unsigned(day)) - mm::DaysFromCivil(1899, 12, 30);
    double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
    double dt = days >= 0 ? double(days) + frac : double(days) - frac;
    return {dt, valid};
}

double COleDateTimeValue::Linear() const {
    if (m_dt >= 0) return m_dt;
    double whole = std::trunc(m_dt);
    return whole + (whole - m_dt);  // -1.25 (29 Dec 1899 06:00) -> -0.75
}

bool COleDateTimeValue::SameAs(const COleDateTimeValue& other) const {
    if (m_status == null && other.m_status == null) return true;
    if (m_status != valid || other.m_status != valid) return false;
    return std::fabs(Linear() - other.Linear()) < 1.0 / 172800.0;
}

bool COleDateTimeValue::EarlierThan(const COleDateTimeValue& other) const {
    if (m_status != valid || other.m_status != valid || SameAs(other)) return false;
    return Linear() < other.Linear();
}

COleDateTimeValue FileTimeToLocalText(const mapi::FileTime& time) {
    // FILETIME ticks beyond the range of time_t or of the OLE calendar are invalid
    if (time.ticks > 0x7FFFFFFFFFFFFFFFull) return {0, COleDateTimeValue::invalid};
    std::time_t t = static_cast<std::time_t>(time.ToUnix());
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {0, COleDateTimeValue::invalid};
    return COleDateTimeValue::FromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

COleDateTimeValue FileTimeToLocalText(uint32_t low, uint32_t high) {
    return FileTimeToLocalText(mapi::FileTime{(uint64_t(high) << 32) | low});
}
