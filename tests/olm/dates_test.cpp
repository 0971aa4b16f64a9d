// Date conversions and the text renderings of archive records, in fixed time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>

#include "olm/item_dates.h"
#include "olm/item_message.h"
#include "olm/item_records.h"
#include "olm/item_renderings.h"
#include "platform/core/guid.h"
#include "platform/mime/email.h"

namespace {

// TZ belongs to the whole process, so a guard pins it for one test and takes it away at the
// closing brace, even when an ASSERT leaves the test early. tzset follows each change because the
// C library keeps its own parsed copy of the zone. On exit TZ is removed, not put back to an
// earlier value, so use one guard at a time.
struct ZoneGuard {
    explicit ZoneGuard(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        unsetenv("TZ");
        tzset();
    }
};

}  // namespace

// FILETIME counts 100 ns ticks from 1601-01-01, and the text is read as UTC whatever TZ says.
// 2015-04-20 10:30:00 lies 13073999400 seconds after that date, and seven more zeros give the
// expected text. A trailing Z or fraction changes nothing, while a day, month or hour out of range
// gives an empty text instead of rolling over into the next date.
TEST(OlmDates, FileTimeTexts) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"2015-04-20 10:30:00", "130739994000000000"},
        {"1980-01-01 00:00:00", "119600064000000000"},
        {"2015-04-20 10:30:00Z", "130739994000000000"},
        {"2015-04-20 10:30:00.123", "130739994000000000"},
        {"1601-01-01 00:00:00", "0"},
        {"", ""},
        {"2015-02-30 10:00:00", ""},
        {"2015-13-01 10:00:00", ""},
        {"2015-04-20 24:00:00", ""},
        {"2015-04-00 10:00:00", ""},
        {"garbage", ""},
        {"2016-02-29 00:00:00", "131011776000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(olm::DateTextToFileTimeText(c.text), c.expected) << c.text;
    // Empty text gives 0, the same number as 1601-01-01 itself. Only the text form tells the two
    // apart: "0" for that date, "" for no date.
    EXPECT_EQ(olm::FileTimeTextValue(""), 0);
    EXPECT_EQ(olm::FileTimeTextValue("130739994000000000"), 130739994000000000LL);
}

TEST(OlmDates, IsoTexts) {
    EXPECT_EQ(olm::IsoDateToText("2019-04-12T10:22:33"), "2019-04-12 10:22:33");
    // Without a T there is nothing to split on, so the whole text fills both the date half and the
    // time half.
    EXPECT_EQ(olm::IsoDateToText("2019-04-12"), "2019-04-12 2019-04-12");
    // Both halves are empty here and just the joining space remains, so a caller cannot test this
    // result for emptiness to detect a missing date.
    EXPECT_EQ(olm::IsoDateToText(""), " ");
}

// UTC texts become local time with the offset in force on that date; the date moves with
// the hour.
TEST(OlmDates, UtcToLocalAroundMidnightAndDaylightSaving) {
    ZoneGuard zone("Europe/Berlin");
    struct Case {
        const char* utc;
        const char* local;
    } cases[] = {
        {"2015-04-20 23:30:00", "2015-04-21 01:30:00"},  // summer time, past midnight
        {"2015-01-31 23:30:00", "2015-02-01 00:30:00"},  // winter time, into the next month
        {"2015-12-31 23:59:59", "2016-01-01 00:59:59"},  // into the next year
        {"2015-03-29 00:59:59", "2015-03-29 01:59:59"},  // the last second before the change
        {"2015-03-29 01:00:00", "2015-03-29 03:00:00"},  // the first second after it
        {"2015-10-25 00:30:00", "2015-10-25 02:30:00"},  // before the change back
        {"2015-10-25 01:30:00", "2015-10-25 02:30:00"},  // the repeated hour
        {"", ""},
        {"2015-02-29 10:00:00", ""},
    };
    // An impossible date such as 29 February 2015 has to come back empty; plain C time
    // normalisation would turn it into 1 March.
    for (const Case& c : cases) EXPECT_EQ(olm::UtcTextToLocal(c.utc), c.local) << c.utc;
}

TEST(OlmDates, UtcToLocalWestOfGreenwich) {
    ZoneGuard zone("America/New_York");
    // Five hours back in winter crosses into February, which has 28 days in 2015. The July case
    // below goes back only four hours, so a fixed offset for the zone would fail one of the two.
    EXPECT_EQ(olm::UtcTextToLocal("2015-03-01 02:00:00"), "2015-02-28 21:00:00");
    EXPECT_EQ(olm::UtcTextToLocal("2015-07-01 02:00:00"), "2015-06-30 22:00:00");
}

// The offset comes from the zone text itself, not from TZ, so no guard is needed. The sign covers
// the minutes as well: 10:15 at -03:30 is 06:45. The bare form +02:00 works without brackets or
// UTC, an empty zone leaves the time unchanged, and an empty or impossible date gives an empty
// text.
TEST(OlmDates, EventTimeZones) {
    struct Case {
        const char* zone;
        const char* date;
        const char* expected;
    } cases[] = {
        {"(UTC+05:30) Chennai", "2015-04-20 10:45:10", "2015-04-20 16:15:10"},
        {"(UTC-03:30) Newfoundland", "2015-04-20 10:15:00", "2015-04-20 06:45:00"},
        {"(UTC+05:30) Chennai", "2015-04-20 22:45:10", "2015-04-21 04:15:10"},  // the date moves too
        {"(UTC-08:00) Pacific", "2015-03-01 03:00:00", "2015-02-28 19:00:00"},
        {"+02:00", "2015-04-20 10:00:00", "2015-04-20 12:00:00"},
        {"", "2015-04-20 10:00:00", "2015-04-20 10:00:00"},
        {"(UTC+01:00)", "", ""},
        {"(UTC+01:00)", "2015-04-31 10:00:00", ""},
    };
    for (const Case& c : cases) {
        CALENDAR_DETAILS e;
        e.strTimeZone = c.zone;
        EXPECT_EQ(e.ToEventLocalTimeText(c.date), c.expected) << c.zone << " " << c.date;
    }
}

TEST(OlmRenderings, CalendarEvent) {
    CALENDAR_DETAILS e;
    e.strStartTime = "2015-04-20 22:45:10";
    e.strEndTime = "2015-04-20 23:45:10";
    e.strLocation = "Room 4";
    e.strTimeZone = "(UTC+05:30) Chennai";
    e.strAttendeeList = "bob@x;ann@x";
    e.strCategoryList = "Work,Review";
    e.strIsAllDayEvent = "0";
    // The FILETIME values here come from the stored times without the zone: 22:45:10 is 44110
    // seconds after the 10:30:00 of the first test, which gives 130740435100000000. The zone
    // travels in a block of its own.
    EXPECT_EQ(e.ToItemFileText(),
              "<ITEM>START TIME : 130740435100000000</ITEM>\r\n"
              "<ITEM>END TIME : 130740471100000000</ITEM>\r\n"
              "<ITEM>Location : Room 4</ITEM>\r\n"
              "<ITEM>Categories : Work,Review</ITEM>\r\n"
              "<ITEM>AllDayEvent : 0</ITEM>\r\n"
              "<ITEM>Time Zone : (UTC+05:30) Chennai</ITEM>\r\n"
              "<ITEM>All Attendees : bob@x;ann@x</ITEM>\r\n");
    // This rendering does apply the event's zone, so 22:45:10 plus 05:30 becomes 04:15:10 on the
    // next day. Its labels also differ from those of the item blocks, so the two label sets must
    // not be merged.
    EXPECT_EQ(e.ToText(),
              "START TIME : 2015-04-21 04:15:10\r\n"
              "END TIME : 2015-04-21 05:15:10\r\n"
              "LOCATION : Room 4\r\n"
              "TIME ZONE : (UTC+05:30) Chennai\r\n"
              "ALL ATTENDIES : bob@x;ann@x\r\n"
              "ALL DAY EVENT : No\r\n"
              "PRIVATE EVENT : Yes\r\n"
              "RECURRING EVENT : Yes\r\n");
    // Empty fields leave no block and no line, but the three yes/no lines are written regardless,
    // and an empty flag reads as Yes. Above, "0" gave No for the all-day flag.
    CALENDAR_DETAILS empty;
    EXPECT_EQ(empty.ToItemFileText(), "");
    EXPECT_EQ(empty.ToText(), "ALL DAY EVENT : Yes\r\nPRIVATE EVENT : Yes\r\nRECURRING EVENT : Yes\r\n");
}

// Archive text cannot open or close a label block of its own.
TEST(OlmRenderings, ValuesCannotCarryLabelBlocks) {
    CALENDAR_DETAILS e;
    e.strLocation = "x</ITEM>\r\n<ITEM>START TIME : 1";
    EXPECT_EQ(e.ToItemFileText(), "<ITEM>Location : x\r\nSTART TIME : 1</ITEM>\r\n");
    // Removing the inner tag joins the pieces around it into a new <ITEM>, so one pass is not
    // enough: a<IT<ITEM>EM>b becomes a<ITEM>b and then ab.
    EXPECT_EQ(olm::AppendItemBlock("", "a<IT<ITEM>EM>b", "L"), "<ITEM>L : ab</ITEM>\r\n");
    EXPECT_EQ(olm::AppendItemBlock("t", "", "L"), "t");
    // Label lines keep the value as it is, colon and line break included, before adding their own
    // CR LF.
    EXPECT_EQ(olm::AppendLabelLine("", "v : w\n", "L"), "L : v : w\n\r\n");
}

TEST(OlmRenderings, TaskAndContact) {
    TASK_DETAILS t;
    EXPECT_EQ(t.ToItemFileText(), "");
    EXPECT_EQ(t.ToText(), "");
    t.strStartDateTime = "2015-04-10 10:00:00";
    t.strDueDateTime = "bad";
    t.strReminderTime = "2015-04-09 09:00:00";
    // "bad" converts to an empty FILETIME text, and an empty value writes no block. The reminder
    // time is set too, yet it appears only in the readable text below, which also shows "bad"
    // unconverted.
    EXPECT_EQ(t.ToItemFileText(), "<ITEM>START DATE : 130731336000000000</ITEM>\r\n");
    EXPECT_EQ(t.ToText(),
              "START DATE : 2015-04-10 10:00:00\r\nDUE DATE : bad\r\nREMINDER TIME : 2015-04-09 09:00:00\r\n");

    CNT_DETAILS c;
    EXPECT_EQ(c.ToItemFileText(), "");
    // The section headings of a contact are written even when every field is empty, so this text
    // cannot serve as an emptiness test; the item blocks can.
    EXPECT_EQ(c.ToText(),
              "\r\n\n\r\nPHONE DETAILS:\r\n\r\nINTERNET DETAILS:\r\n\r\nADDRESS(s) DETAILS:\r\nWORK :\r\n"
              "HOME :\r\n \r\nPERSONAL DETAILS:\r\n\r\nCUSTOMDATA DETAILS:\r\n");
    c.strDisplayName = "carol diaz";
    c.strLastName = "Diaz";
    c.strBirthday = "1980-01-01 00:00:00";
    c.strCellPhone = "555";
    // One field may feed several blocks: the display name fills two of them and the last name
    // another two.
    EXPECT_EQ(c.ToItemFileText(),
              "<ITEM>FILE UNDER : carol diaz</ITEM>\r\n"
              "<ITEM>YOMI LAST NAME : Diaz</ITEM>\r\n"
              "<ITEM>SURNAME : Diaz</ITEM>\r\n"
              "<ITEM>ORIGINAL DISPLAY NAME : carol diaz</ITEM>\r\n"
              "<ITEM>MOBILE TELEPHONE NUMBER : 555</ITEM>\r\n"
              "<ITEM>BIRTHDAY : 119600064000000000</ITEM>\r\n");
    // The first 64 characters end one character into the blank line after the birthday: 12 for the
    // upper-cased name line, 1 for the lone LF, 18, 32, then the CR.
    EXPECT_EQ(c.ToText().substr(0, 64), "CAROL DIAZ\r\n\nLast Name : Diaz\r\nBirthDay : 1980-01-01 00:00:00\r\n\r");
}

TEST(OlmRecords, ResetCopyAndEmptiness) {
    NOTE_DETAILS n;
    EXPECT_TRUE(n.IsEmpty());
    // A single space counts as content; IsEmpty does not trim.
    n.strCategoryName = " ";
    EXPECT_FALSE(n.IsEmpty());
    NOTE_DETAILS m;
    m.strTitle = "T";
    // Copying replaces every field, empty ones included, so the old title is gone afterwards
    // instead of being merged.
    m.CopyFrom(n);
    EXPECT_EQ(m.strTitle, "");
    EXPECT_EQ(m.strCategoryName, " ");
    m.Reset();
    EXPECT_TRUE(m.IsEmpty());
    // The counts pin the field lists. Adding or removing a field in a record means changing the
    // number here as well.
    EXPECT_EQ(CNT_DETAILS::FieldCount(), 71u);
    EXPECT_EQ(CALENDAR_DETAILS::FieldCount(), 21u);
    EXPECT_EQ(TASK_DETAILS::FieldCount(), 8u);
    EXPECT_EQ(NOTE_DETAILS::FieldCount(), 5u);
}

// An event or a task saved as a message keeps its start, end, location, attendees and due
// date as readable local times: as the body when it has no notes, after the notes when it has.
TEST(OlmRenderings, ItemMessagesKeepTheirRecordsWithReadableDates) {
    // With UTC as the local zone the expected texts show the same hours as the stored ones.
    ZoneGuard zone("UTC");
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("olm_records_" + mm::NewGuidText());
    fs::create_directories(dir);
    CALENDAR_DETAILS e;
    e.strStartTime = "2015-04-20 22:45:10";
    e.strEndTime = "2015-04-20 23:45:10";
    e.strLocation = "Room 4";
    e.strAttendeeList = "bob@x;ann@x";
    TASK_DETAILS t;
    t.strDueDateTime = "2015-04-15 17:00:00";
    struct Case {
        const char* name;
        std::string eml, kind, records;
        // Each part is searched for after the end of the one before, so a rendering with the right
        // parts in the wrong order fails. In the cases with notes, the notes come first.
        std::vector<std::string> plainParts;  // in this order
    } cases[] = {
        {"event without notes",
         "Subject: Standup\r\n\r\n\t\t\t\t   \r\n",
         "CALENDER",
         e.ToItemFileText(),
         {"START TIME : Mon 04/20/2015 22:45 PM", "END TIME : Mon 04/20/2015 23:45 PM", "Location : Room 4",
          "All Attendees : bob@x;ann@x"}},
        {"event with notes",
         "Subject: Review\r\n\r\nAgenda first\r\n",
         "CALENDER",
         e.ToItemFileText(),
         {"Agenda first", "START TIME : Mon 04/20/2015 22:45 PM", "Location : Room 4", "All Attendees : bob@x;ann@x"}},
        {"task with notes",
         "Subject: Taxes\r\n\r\nForms in the drawer\r\n",
         "TASK",
         t.ToItemFileText(),
         {"Forms in the drawer", "DUE DATE : Wed 04/15/2015 17:00 PM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / "item.eml").string();
        // The temporary stream is closed at the end of this statement, so the message is fully on
        // disk before the rebuild opens it. Each case overwrites the same file.
        std::ofstream(path, std::ios::binary) << c.eml;
        ASSERT_TRUE(olm::RebuildItemMessage(path, c.kind, c.records, 0));
        mime::Email m;
        ASSERT_TRUE(m.LoadEml(path));
        std::string plain = m.PlainTextBody(), html = m.HtmlBody();
        size_t at = 0;
        for (const std::string& part : c.plainParts) {
            size_t found = plain.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\n" << plain;
            if (found != std::string::npos) at = found + part.size();
        }
        // FILETIME texts for these April 2015 dates all begin with 1307, so this prefix catches
        // any value that was left unconverted.
        EXPECT_EQ(plain.find("1307"), std::string::npos) << plain;  // no raw FILETIME
        if (!html.empty()) EXPECT_EQ(html.find("1307"), std::string::npos) << html;
    }
    fs::remove_all(dir);
}
