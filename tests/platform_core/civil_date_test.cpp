/*
 * Checks the calendar arithmetic against fixed tables: the signed count of days from 1970-01-01 to
 * a date, and the number of days in a month.
 */
#include <gtest/gtest.h>

#include "platform/core/civil_date.h"

namespace {

TEST(CivilDate, CountsDaysFromTheUnixEpoch) {
    struct Case {
        int64_t year;
        unsigned month, day;
        int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},         {1969, 12, 31, -1},   {1899, 12, 30, -25569},  // the OLE date epoch
        {1601, 1, 1, -134774},                                                  // the FILETIME epoch
        {2000, 3, 1, 11017},                            // after a leap day of a year divisible by 400
        {2024, 2, 29, 19782},    {1900, 3, 1, -25508},  // 1900 has no 29 February
        {9999, 12, 31, 2932896}, {0, 3, 1, -719468},   {-1, 12, 31, -719529},
    };
    // Year 0 counts as a leap year: from its 1 March, at -719468, 60 days back is 1 January, and
    // one more gives -719529 for the last day of year -1.
    for (const auto& c : cases)
        EXPECT_EQ(mm::DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
}

TEST(CivilDate, KnowsTheLengthOfEveryMonth) {
    struct Case {
        int64_t year;
        int month, days;
    } cases[] = {
        {2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28},  {2000, 2, 29},
        {2023, 4, 30}, {2023, 6, 30}, {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31},
    };
    // The February rows cover each leap rule: 2023 common, 2024 leap, 1900 common as a century,
    // 2000 leap as a multiple of 400.
    for (const auto& c : cases) EXPECT_EQ(mm::DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

}  // namespace
