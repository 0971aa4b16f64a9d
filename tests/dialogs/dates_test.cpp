// Date ranges of the saving filters are kept as the picked days: the list's text is only
// shown, never read back, so neither the locale nor a daylight-saving change moves them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "dialogs/saving_pages.h"

using namespace mm::dialogs;
namespace fs = std::filesystem;

namespace {

// A German locale (24-hour clock, day before month) compiled into a private folder.
class LocaleFolder {
public:
    // The locale is compiled at run time, so the test does not depend on the locales installed on
    // the machine. The process id in the folder name keeps test processes that run side by side
    // apart.
    LocaleFolder() {
        dir_ = fs::temp_directory_path() / ("mm_locales_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // The exit status is not looked at here: if localedef fails, the setlocale assertion in
        // the test stops it and names what is needed.
        std::system(cmd.c_str());
        ::setenv("LOCPATH", dir_.c_str(), 1);
    }
    // The process goes back to the "C" locale before the folder is deleted, so it does not stay on
    // a locale whose files are gone.
    ~LocaleFolder() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        fs::remove_all(dir_);
    }

private:
    fs::path dir_;
};

// Sets TZ for as long as the object lives, then puts the former value back or removes the
// variable. The tzset call after each change is what makes the C library's local time follow it.
struct TimeZone {
    explicit TimeZone(const char* tz) {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        had_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    std::string old_;
    // Tells a TZ that was not set from one set to an empty text; old_ is empty in both cases.
    bool had_ = false;
};

bool Same(const COleDateTimeValue& a, const COleDateTimeValue& b) { return a.SameAs(b); }

TEST(DateRanges, KeepThePickedDaysInEveryLocaleAndAcrossDaylightSaving) {
    LocaleFolder locales;
    TimeZone berlin("Europe/Berlin");
    struct Range {
        CalendarDay first, second;
    };
    // 1925; the spring change (2024-03-31, 02:00 -> 03:00 in Berlin); the autumn change
    // (2024-10-27) as a one-day range.
    const Range ranges[] = {
        {{1925, 1, 1}, {1925, 12, 31}}, {{2024, 3, 30}, {2024, 4, 1}}, {{2024, 10, 27}, {2024, 10, 27}}};
    // Each pass picks the days under one locale and builds the filter under the other, so the
    // change is tried in both directions.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr)
            << locale << " (localedef and the locales package are needed)";
        DateRangeTab tab;
        // In this mode the filter accepts the dates inside the ranges, as the Matches checks below
        // show.
        tab.mode = 1;
        for (const Range& r : ranges) {
            DateRangeRow row;
            std::string message;
            ASSERT_TRUE(MakeDateRange(r.first, r.second, row, message)) << message;
            ASSERT_TRUE(tab.AddRange(row, message)) << message;
        }
        // Only the year and the end time are looked for, because the order of day and month
        // differs between the two locales.
        EXPECT_NE(tab.rows[0].firstText.find("1925"), std::string::npos) << tab.rows[0].firstText;
        EXPECT_NE(tab.rows[0].secondText.find("23:59:59"), std::string::npos) << tab.rows[0].secondText;
        // The records are made later, under another locale, as a user who changes the
        // system's language between two saves would see it.
        std::setlocale(LC_ALL, std::string(locale) == "C" ? "de_DE.UTF-8" : "C");
        DATE_RANGE_FILTER record;
        std::string message;
        ASSERT_TRUE(tab.UpdateCriterion(record, message));
        ASSERT_EQ(record.m_listStarts.size(), 3u);
        // A range runs from 00:00:00 of its first day to 23:59:59 of its second. The one-day range
        // of 2024-10-27 therefore covers that whole day, which has 25 hours in Berlin.
        for (size_t i = 0; i < 3; ++i) {
            const Range& r = ranges[i];
            EXPECT_TRUE(Same(record.m_listStarts[i],
                             COleDateTimeValue::FromLocal(r.first.year, r.first.month, r.first.day, 0, 0, 0)))
                << locale << " " << i;
            EXPECT_TRUE(Same(record.m_listEnds[i],
                             COleDateTimeValue::FromLocal(r.second.year, r.second.month, r.second.day, 23, 59, 59)))
                << locale << " " << i;
        }
        // The two refused times lie one second after the end of a range: 1925-12-31 23:59:59 is
        // the last second inside, 1926-01-01 00:00:00 is outside. 03:30 on 2024-03-31 comes just
        // after the skipped hour.
        EXPECT_TRUE(record.Matches(COleDateTimeValue::FromLocal(1925, 6, 15, 12, 0, 0)));
        EXPECT_FALSE(record.Matches(COleDateTimeValue::FromLocal(1926, 1, 1, 0, 0, 0)));
        EXPECT_TRUE(record.Matches(COleDateTimeValue::FromLocal(2024, 3, 31, 3, 30, 0)));
        EXPECT_TRUE(record.Matches(COleDateTimeValue::FromLocal(2024, 10, 27, 23, 59, 59)));
        EXPECT_FALSE(record.Matches(COleDateTimeValue::FromLocal(2024, 10, 28, 0, 0, 0)));
        std::setlocale(LC_ALL, "C");
    }
}

TEST(DateRanges, TheSelectorAndTheListRefuseWhatThePagesRefuse) {
    DateRangeRow row;
    std::string message;
    EXPECT_FALSE(MakeDateRange({2024, 5, 2}, {2024, 5, 1}, row, message));
    EXPECT_EQ(message, kMsgFirstDateBeforeSecond);
    message.clear();
    ASSERT_TRUE(MakeDateRange({2024, 5, 1}, {2024, 5, 1}, row, message)) << "one day is a range";
    DateRangeTab tab;
    ASSERT_TRUE(tab.AddRange(row, message));
    // A range counts as present when both days are the same. The range added next also starts on
    // 2024-05-01 but ends two days later, and it is accepted.
    EXPECT_FALSE(tab.AddRange(row, message));
    EXPECT_EQ(message, kMsgRangePresent);
    EXPECT_EQ(tab.rows.size(), 1u);
    DateRangeRow other;
    ASSERT_TRUE(MakeDateRange({2024, 5, 1}, {2024, 5, 3}, other, message));
    ASSERT_TRUE(tab.AddRange(other, message));
    ASSERT_TRUE(MakeDateRange({2024, 6, 1}, {2024, 6, 3}, other, message));
    ASSERT_TRUE(tab.AddRange(other, message));
    ASSERT_TRUE(MakeDateRange({2024, 7, 1}, {2024, 7, 3}, other, message));
    ASSERT_TRUE(tab.AddRange(other, message));
    // The indices mean rows of the list as it was before the call, in no special order. Of the
    // four rows, 0, 3 and 1 go and row 2, the June range, stays; erasing them one after the other
    // as given would shift the later indices.
    tab.RemoveRows({0, 3, 1});
    ASSERT_EQ(tab.rows.size(), 1u);
    EXPECT_NE(tab.rows[0].firstText.find("06"), std::string::npos);
}

}  // namespace
