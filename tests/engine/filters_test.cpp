// The save filters on tables of cases.
#include <gtest/gtest.h>

#include "engine/save_filters.h"
#include "engine/save_job.h"

namespace {

// One row of the text filter table: a filter set up with the mode and words is run on the text,
// and its verdict must equal expected.
struct TextCase {
    // A plain int, so that a row can also hold a value outside the known modes, such as 7.
    int mode;
    std::vector<std::string> words;
    std::string text;
    bool expected;
};

// One matching word is enough: "Your ORDER 17" lacks "Invoice" but holds "order" in another case,
// so Contains passes it and DoesNotContain rejects it. With no words nothing can match, so
// Contains rejects every text and DoesNotContain passes it.
TEST(SaveFilters, TextFilterTable) {
    const TextCase cases[] = {
        {TEXT_FILTER::All, {"x"}, "anything", true},
        {TEXT_FILTER::Contains, {"Invoice", "order"}, "Your ORDER 17", true},
        {TEXT_FILTER::DoesNotContain, {"Invoice", "order"}, "Your ORDER 17", false},
        {TEXT_FILTER::Contains, {"Invoice", "order"}, "Lunch", false},
        {TEXT_FILTER::DoesNotContain, {"Invoice", "order"}, "Lunch", true},
        {TEXT_FILTER::Contains, {}, "Lunch", false},
        {TEXT_FILTER::DoesNotContain, {}, "Lunch", true},
        {TEXT_FILTER::Contains, {""}, "", true},                // an empty word is found everywhere
        {TEXT_FILTER::Contains, {"ÉCOLE"}, "une école", true},  // Unicode case folding
        {7, {"x"}, "y", true},                                  // unknown mode passes
    };
    // Each row gets a fresh filter, so no words or mode carry over from the row before.
    for (const TextCase& c : cases) {
        TEXT_FILTER f;
        f.m_nMode = c.mode;
        f.m_listWords = c.words;
        EXPECT_EQ(f.Matches(c.text), c.expected) << c.mode << " " << c.text;
    }
}

// An empty item kind counts as "Email". With only "Calendar" listed, SelectedOnly therefore
// rejects it and ExcludeSelected passes it; listing "Email" turns both results round.
TEST(SaveFilters, ItemTypeFilterTreatsMailboxMessagesAsEmail) {
    ITEM_TYPE_FILTER f;
    f.m_listKinds = {"Calendar"};
    f.m_nMode = ITEM_TYPE_FILTER::SelectedOnly;
    EXPECT_FALSE(f.Matches(""));
    f.m_nMode = ITEM_TYPE_FILTER::ExcludeSelected;
    EXPECT_TRUE(f.Matches(""));
    f.m_listKinds = {"Email"};
    EXPECT_FALSE(f.Matches(""));
    f.m_nMode = ITEM_TYPE_FILTER::SelectedOnly;
    EXPECT_TRUE(f.Matches(""));
    f.m_listKinds = {"email"};  // exact comparison
    EXPECT_FALSE(f.Matches(""));
    // All ignores the list, which still holds only "email" here.
    f.m_nMode = ITEM_TYPE_FILTER::All;
    EXPECT_TRUE(f.Matches("IPM.Appointment"));
}

TEST(SaveFilters, DateRangeTable) {
    auto at = [](int d, int h, int m, int s) { return COleDateTimeValue::FromLocal(2024, 3, d, h, m, s); };
    DATE_RANGE_FILTER f;
    // One range, from the first to the last second of 1 March 2024; midnight on 2 March is already
    // outside.
    f.m_listStarts = {at(1, 0, 0, 0)};
    f.m_listEnds = {at(1, 23, 59, 59)};
    struct {
        int mode;
        COleDateTimeValue date;
        bool expected;
    } cases[] = {
        {DATE_RANGE_FILTER::Between, at(1, 12, 0, 0), true},
        {DATE_RANGE_FILTER::Between, at(1, 23, 59, 59), true},  // the end bound is kept
        {DATE_RANGE_FILTER::Between, at(1, 0, 0, 0), true},
        {DATE_RANGE_FILTER::Between, at(2, 0, 0, 0), false},
        {DATE_RANGE_FILTER::NotBetween, at(1, 12, 0, 0), false},
        {DATE_RANGE_FILTER::NotBetween, at(2, 0, 0, 0), true},
        {DATE_RANGE_FILTER::SaveAll, at(5, 0, 0, 0), true},
        // a message without a usable date lies in no range
        {DATE_RANGE_FILTER::Between, COleDateTimeValue(0, COleDateTimeValue::invalid), false},
        {DATE_RANGE_FILTER::NotBetween, COleDateTimeValue(0, COleDateTimeValue::invalid), true},
    };
    // The range stays the same for all rows; only the mode changes.
    for (const auto& c : cases) {
        f.m_nMode = c.mode;
        EXPECT_EQ(f.Matches(c.date), c.expected) << c.mode << " " << c.date.m_dt;
    }
    // no range at all
    DATE_RANGE_FILTER empty;
    // Without ranges no date can lie in one, so Between rejects a valid date and NotBetween passes
    // it.
    empty.m_nMode = DATE_RANGE_FILTER::Between;
    EXPECT_FALSE(empty.Matches(at(1, 0, 0, 0)));
    empty.m_nMode = DATE_RANGE_FILTER::NotBetween;
    EXPECT_TRUE(empty.Matches(at(1, 0, 0, 0)));
}

// Day 0 is 30 December 1899, and the fraction counts the time of day forward even when the number
// is negative. On 29 December 06:00 is -1.25 and 18:00 is -1.75, so comparing the raw numbers
// would put evening before morning.
TEST(SaveFilters, DatesBefore1900CompareInCalendarOrder) {
    COleDateTimeValue morning = COleDateTimeValue::FromLocal(1899, 12, 29, 6, 0, 0);
    COleDateTimeValue evening = COleDateTimeValue::FromLocal(1899, 12, 29, 18, 0, 0);
    EXPECT_DOUBLE_EQ(morning.m_dt, -1.25);
    EXPECT_TRUE(morning.EarlierThan(evening));
    EXPECT_FALSE(evening.EarlierThan(morning));
    // 1/200000 of a day is 0.432 seconds.
    COleDateTimeValue a(10.0, COleDateTimeValue::valid), b(10.0 + 1.0 / 200000, COleDateTimeValue::valid);
    EXPECT_TRUE(a.SameAs(b));  // less than half a second apart
    EXPECT_FALSE(a.EarlierThan(b));
    // 2023 is not a leap year, so this day does not exist and the value is marked invalid.
    EXPECT_FALSE(COleDateTimeValue::FromLocal(2023, 2, 29, 0, 0, 0).IsValid());
}

TEST(SaveFilters, AllTabsInOrder) {
    CDlgSaving2Data page;
    auto date = COleDateTimeValue::FromLocal(2024, 3, 1, 10, 0, 0);
    // Without a page there is nothing to filter by; a page left at its defaults also passes the
    // message.
    EXPECT_TRUE(PassesSaveFilters(nullptr, "", "", "", date, ""));
    EXPECT_TRUE(PassesSaveFilters(&page, "a@x", "b@y", "Hello", date, ""));
    page.m_filterTo.m_nMode = TEXT_FILTER::Contains;
    page.m_filterTo.m_listWords = {"carol"};
    // The recipient text "b@y" lacks "carol", which alone rejects the message although the other
    // filters are at their defaults.
    EXPECT_FALSE(PassesSaveFilters(&page, "a@x", "b@y", "Hello", date, ""));
    EXPECT_TRUE(PassesSaveFilters(&page, "a@x", "b@y, Carol <c@z>", "Hello", date, ""));
    page.m_filterFolderName.m_nMode = TEXT_FILTER::DoesNotContain;
    page.m_filterFolderName.m_listWords = {"spam"};
    // The folder name has its own check, which also ignores case.
    EXPECT_FALSE(PassesFolderNameFilter(&page, "Junk SPAM"));
    EXPECT_TRUE(PassesFolderNameFilter(&page, "Inbox"));
    EXPECT_TRUE(PassesFolderNameFilter(nullptr, "spam"));
}

}  // namespace
