// Find (mode 0) and the four report modes over one small mailbox, and the
// item-kind tables.
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

// Rows show dates in the user's locale; these tests read them in the plain form.
const bool kPlainLocale = [] {
    // LC_ALL and LC_TIME take precedence over LANG, so both must go before LANG=C can decide the
    // date form. This runs before main, ahead of every test.
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
    setenv("LANG", "C", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// Builds one mbox entry. Its "From " line is dated 1 December in every message, so the later dates
// the tests expect can only come from the Date header. With attachment set the body is a multipart
// holding a PDF part; both forms end in a newline so that entries can be joined.
std::string Message(const std::string& from, const std::string& to, const std::string& subject, const std::string& date,
                    bool attachment) {
    std::string m = "From x@y Tue Dec  1 10:00:00 2026\nFrom: " + from + "\nTo: " + to + "\nSubject: " + subject +
                    "\nDate: " + date + "\nMIME-Version: 1.0\n";
    if (!attachment)
        return m + "Content-Type: text/plain\n\nplain body of the message, long enough to pass 100 bytes\n";
    return m +
           "Content-Type: multipart/mixed; boundary=\"zz\"\n\n--zz\nContent-Type: text/plain\n\nbody\n"
           "--zz\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n"
           "JVBERi0=\n--zz--\n";
}

// Each test gets a fresh mailbox of four messages: two from Alice, two with an attachment, on
// three different days. A REPORT_COUNTS record carries the mode, the source and the criteria into
// ReadMboxSource and the counts back out. Subjects reads the outcome from the grid rows of a find,
// Report from the record's name and count lists.
class FindReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is shared by the whole process, so the zone is set again before each
        // test; tzset makes the C library take it up.
        setenv("TZ", "UTC", 1);
        tzset();
        // Bob's address appears in upper and lower case, so the filters and report keys show how
        // they treat case.
        std::string box = Message("Alice <alice@example.org>", "Bob <BOB@example.com>", "Quarterly report",
                                  "Tue, 01 Dec 2026 10:00:00 +0000", true) +
                          Message("Carol <carol@example.org>", "bob@example.com, dave@example.com", "Lunch",
                                  "Wed, 02 Dec 2026 09:30:00 +0000", false) +
                          Message("Alice <alice@example.org>", "erin@example.com", "Re: lunch",
                                  "Wed, 02 Dec 2026 18:00:00 +0000", false) +
                          Message("Dave <dave@example.com>", "Bob <bob@example.com>", "Report draft",
                                  "Thu, 03 Dec 2026 08:00:00 +0000", true);
        path = dir.Write("box.mbox", box).string();
    }
    REPORT_COUNTS Record(int mode) {
        REPORT_COUNTS r;
        r.m_nMode = mode;
        r.m_strSourcePath = path;
        r.m_strSourceLabel = "box.mbox";
        return r;
    }
    std::vector<std::string> Subjects(REPORT_COUNTS& rec) {
        FakeGrid grid;
        ReadMboxSource(0, &grid, 0, true, &rec);
        std::vector<std::string> out;
        for (auto& r : grid.rows) {
            EXPECT_EQ(r.layout, ItemRowLayout::FindResult);
            EXPECT_EQ(r.sourceLabel, "box.mbox");
            EXPECT_EQ(r.source, path);
            out.push_back(r.subject);
        }
        for (bool redraw : grid.redraws) EXPECT_TRUE(redraw);
        return out;
    }
    using Counts = std::vector<std::pair<std::string, int32_t>>;
    // Runs one counting mode, which must add no grid rows. The pairs keep the record's order, so
    // comparing them checks order as well as counts.
    Counts Report(int mode) {
        REPORT_COUNTS rec = Record(mode);
        FakeGrid grid;
        ReadMboxSource(0, &grid, 0, true, &rec);
        EXPECT_TRUE(grid.rows.empty());
        Counts out;
        EXPECT_EQ(rec.m_listNames.size(), rec.m_listCounts.size());
        for (size_t i = 0; i < rec.m_listNames.size(); ++i) out.emplace_back(rec.m_listNames[i], rec.m_listCounts[i]);
        return out;
    }
    TempDir dir;
    std::string path;
};

// Criteria that are set must all hold. In "all at once", BOB leaves Quarterly report, Lunch and
// Report draft, REPORT drops Lunch, and the date bound drops Quarterly report of 1 December.
TEST_F(FindReport, FindCriteria) {
    const int64_t dec2 = 1796169600;  // 2026-12-02 00:00:00 UTC
    struct Case {
        const char* name;
        void (*set)(REPORT_COUNTS&, int64_t);
        std::vector<std::string> want;
    } cases[] = {
        {"nothing set", [](REPORT_COUNTS&, int64_t) {}, {"Quarterly report", "Lunch", "Re: lunch", "Report draft"}},
        {"to, any case",
         [](REPORT_COUNTS& r, int64_t) { r.m_strToFilter = "BOB@"; },
         {"Quarterly report", "Lunch", "Report draft"}},
        {"from", [](REPORT_COUNTS& r, int64_t) { r.m_strFromFilter = "ALICE"; }, {"Quarterly report", "Re: lunch"}},
        {"subject",
         [](REPORT_COUNTS& r, int64_t) { r.m_strSubjectFilter = "REPORT"; },
         {"Quarterly report", "Report draft"}},
        {"attachments only",
         [](REPORT_COUNTS& r, int64_t) { r.m_bOnlyWithAttachments = 1; },
         {"Quarterly report", "Report draft"}},
        {"after, strict",
         [](REPORT_COUNTS& r, int64_t d) {
             r.m_bUseDateAfter = 1;
             // 1796169600 + 34200 is 1796203800, 09:30:00 UTC on 2 December. A message at the
             // bound itself is left out, so Lunch is missing here and in the "before" case too.
             r.m_dateAfter = d + 9 * 3600 + 1800;  // exactly the date of "Lunch"
         },
         {"Re: lunch", "Report draft"}},
        {"before, strict",
         [](REPORT_COUNTS& r, int64_t d) {
             r.m_bUseDateBefore = 1;
             r.m_dateBefore = d + 9 * 3600 + 1800;
         },
         {"Quarterly report"}},
        {"bound set but not used",
         [](REPORT_COUNTS& r, int64_t d) { r.m_dateBefore = d; },
         {"Quarterly report", "Lunch", "Re: lunch", "Report draft"}},
        {"all at once",
         [](REPORT_COUNTS& r, int64_t d) {
             r.m_strToFilter = "BOB";
             r.m_strSubjectFilter = "REPORT";
             r.m_bUseDateAfter = 1;
             r.m_dateAfter = d;
         },
         {"Report draft"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REPORT_COUNTS rec = Record(REPORT_FIND);
        c.set(rec, dec2);
        EXPECT_EQ(Subjects(rec), c.want);
        // A find fills only the grid and must leave the record's name list empty.
        EXPECT_TRUE(rec.m_listNames.empty());
    }
}

TEST_F(FindReport, FindAppendsAndKeepsEarlierRows) {
    REPORT_COUNTS rec = Record(REPORT_FIND);
    rec.m_strFromFilter = "DAVE";
    FakeGrid grid;
    // Two blank rows stand for an earlier source's results; redraws grows with them to stay in
    // step with rows.
    grid.rows.resize(2);
    grid.redraws.resize(2);
    ReadMboxSource(0, &grid, 0, true, &rec);
    EXPECT_EQ(grid.clears, 0);
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(grid.rows[2].subject, "Report draft");
    EXPECT_TRUE(grid.rows[2].hasAttachment);
    EXPECT_EQ(grid.rows[2].dateText, "12/03/2026 08:00:00");
}

TEST_F(FindReport, ReportModes) {
    EXPECT_EQ(Report(REPORT_ITEM_TYPES), (Counts{{"Mail", 4}}));
    EXPECT_EQ(Report(REPORT_BY_DATE), (Counts{{"12/01/2026", 1}, {"12/02/2026", 2}, {"12/03/2026", 1}}));
    EXPECT_EQ(
        Report(REPORT_BY_SENDER),
        (Counts{{"alice <alice@example.org>", 2}, {"carol <carol@example.org>", 1}, {"dave <dave@example.com>", 1}}));
    EXPECT_EQ(Report(REPORT_SENDER_RECEIVER),
              (Counts{{"alice <alice@example.org> -> bob <bob@example.com>", 1},
                      {"carol <carol@example.org> -> bob@example.com,dave@example.com", 1},
                      {"alice <alice@example.org> -> erin@example.com", 1},
                      {"dave <dave@example.com> -> bob <bob@example.com>", 1}}));
}

TEST_F(FindReport, CountsGrowOverSeveralSources) {
    REPORT_COUNTS rec = Record(REPORT_ITEM_TYPES);
    FakeGrid grid;
    ReadMboxSource(0, &grid, 0, true, &rec);
    // Reading the same file again with the same record adds to its counts: 4 + 4 = 8 under one
    // name.
    ReadMboxSource(0, &grid, 0, true, &rec);
    EXPECT_EQ(rec.m_listNames, std::vector<std::string>{"Mail"});
    EXPECT_EQ(rec.m_listCounts, std::vector<int32_t>{8});
}

// A count sits at the same index as its name: "Mail" is given three times, "mail" and "x" once
// each, which makes 3, 1, 1.
TEST(ReportCounts, AddNameIsCaseSensitive) {
    REPORT_COUNTS r;
    for (const char* n : {"Mail", "mail", "Mail", "x", "Mail"}) r.AddName(n);
    EXPECT_EQ(r.m_listNames, (std::vector<std::string>{"Mail", "mail", "x"}));
    EXPECT_EQ(r.m_listCounts, (std::vector<int32_t>{3, 1, 1}));
}

// A class matches by a part of its text in any case: "Something.Meeting" is Calendar without an
// IPM prefix. Where several parts fit, one takes precedence: "IPM.Contact.Task" is Contacts, not
// Task. An empty class or one that fits nothing, such as "IPM.Post", gives 0 and Email.
TEST(ItemKind, Tables) {
    struct Case {
        const char* cls;
        int32_t image;
        const char* name;
    } cases[] = {
        {"IPM.Note.SMIME", 0, "Email"},
        {"ipm.schedule.meeting.request", 10, "Calendar"},
        {"IPM.Contact", 11, "Contacts"},
        {"", 0, "Email"},
        {"IPM.Task", 9, "Task"},
        {"IPM.Appointment", 10, "Calendar"},
        {"IPM.Activity", 8, "Journal"},
        {"IPM.StickyNote", 12, "Notes"},
        {"IPM.DistList", 13, "Distribution List"},
        {"IPM.Post", 0, "Email"},
        {"REPORT.IPM.Note.NDR", 0, "Email"},
        {"IPM.Note.Meeting", 0, "Email"},  // IPM.NOTE comes first
        {"Something.Meeting", 10, "Calendar"},
        {"IPM.Contact.Task", 11, "Contacts"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetItemKindImage(c.cls), c.image) << c.cls;
        EXPECT_EQ(GetItemKindName(c.cls), c.name) << c.cls;
    }
}

}  // namespace
