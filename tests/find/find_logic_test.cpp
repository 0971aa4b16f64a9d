// Find over fixture mailboxes (criteria, rows, offsets, Stop), the four analysis reports and the chart's order, the
// HTML item report, and the save of selected rows through the save engine.
#include <gtest/gtest.h>

#include "tests/find/find_test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/analysis_chart_model.h"
#include "dialogs/find_model.h"
#include "engine/selected_items.h"
#include "ui/item_report.h"
#include "ui/selected_items_save.h"
#include "widgets/tree_model.h"

using namespace mm::dialogs;
using find_test::ReadFile;
using mm::ui::FolderTreeModel;
using mm::ui::NodeId;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(MM_TEST_DATA_DIR) / "find";

// A folder of its own for one test, emptied before use and removed at the end of the scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps parallel test runs apart and the counter keeps apart several
        // folders within one run.
        path = fs::current_path() / ("find-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code doesn't throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static inline int counter = 0;
};

// Lets a search run to its end and counts the calls, so a test can tell that the search pumps
// messages while it works.
struct NoStop : IMessagePump {
    long calls = 0;
    bool PumpMessages() override {
        ++calls;
        return false;
    }
};

// The main tree as the window builds it for the fixture folder: a root for the folder, a node per mailbox.
struct Fixture {
    // FindSession is built from this tree and CopyFrom reads it, so a Fixture is declared before
    // the session that uses it. Team.mbox is added before Family.mbox, and the expected row orders
    // below rest on that.
    FolderTreeModel main;
    NodeId root = 0, team = 0, family = 0;
    explicit Fixture(const fs::path& folder = kData) {
        root = main.InsertRoot(folder.string(), mm::ui::FOLDER_IMAGE_SOURCE);
        team = main.AddFolderPathToTree("Team.mbox\\", root);
        family = main.AddFolderPathToTree("Family.mbox\\", root);
    }
};

// Finds a node of the session's copied tree by its label. The ids kept in Fixture belong to the
// main tree, so tests look the copy up here before they check it. The first match wins, and 0
// means that no copy has this text.
NodeId CopyNamed(FindSession& s, const std::string& text) {
    for (NodeId c : s.Sources().Copies())
        if (s.Sources().Tree().Get(c)->text == text) return c;
    return 0;
}

// Keeps the order of the rows, so comparing the result checks the order of the finds as well as
// their number.
std::vector<std::string> Subjects(const FindResults& r) {
    std::vector<std::string> out;
    for (const ItemRow& row : r.Rows()) out.push_back(row.subject);
    return out;
}

// Gives the byte position of the first match, in the same unit as the rows' start and end. Text
// that isn't in the file gives -1.
int64_t OffsetOf(const fs::path& file, const std::string& needle) {
    return static_cast<int64_t>(ReadFile(file).find(needle));
}

}  // namespace

// Follows one search from the checked node to the finished rows, and compares each row's byte
// range with positions looked up in the mailbox file itself.
TEST(FindTest, FromCriterionOverOneCheckedMailboxListsItsRowsWithOffsets) {
    Fixture f;
    FindSession s(f.main);
    s.Sources().CopyFrom(f.main);
    s.Sources().ToggleCheck(CopyNamed(s, "Team.mbox"));
    NoStop pump;
    FindInput in;
    in.from = "alice";  // lower case matches "ALICE" and "Alice"
    std::string error;
    // The closing text comes back as the return value and a refusal goes into error, so a search
    // that ran leaves error empty.
    EXPECT_EQ(s.FindNow(in, pump, error), kMsgSearchFinished);
    EXPECT_EQ(error, "");
    ASSERT_EQ(Subjects(s.Results()), (std::vector<std::string>{"Budget review", "Holiday photos"}));
    const fs::path team = kData / "Team.mbox";
    const ItemRow& first = s.Results().Row(0);
    const ItemRow& second = s.Results().Row(1);
    EXPECT_EQ(first.layout, ItemRowLayout::FindResult);
    // The first message begins with the file, so its "From " line is at byte 0.
    EXPECT_EQ(first.start, 0);
    // a message ends at the line break before the next "From " line
    EXPECT_EQ(first.end, OffsetOf(team, "\nFrom bob@example.org"));
    // A row starts at its own "From " line, while the row before it ends one byte earlier, at the
    // line break. The message between these two finds, from bob, is passed over and gives no row.
    EXPECT_EQ(second.start, OffsetOf(team, "From alice@example.com Thu"));
    EXPECT_EQ(second.end, OffsetOf(team, "\nFrom carol@example.net"));
    EXPECT_EQ(first.source, team.string());
    EXPECT_EQ(first.sourceLabel, "Team.mbox");
    EXPECT_EQ(first.dateText, "03/03/2020 09:15:00");
    EXPECT_FALSE(first.hasAttachment);
    EXPECT_TRUE(second.hasAttachment);
    // Without calls to the pump during the search, a Stop could never get through.
    EXPECT_GT(pump.calls, 0);
}

TEST(FindTest, CriteriaTable) {
    struct Case {
        const char* name;
        FindInput input;
        std::vector<std::string> subjects;
    };
    // Builds a time in March 2020: tm_year counts from 1900, so 120 is 2020, and tm_mon counts
    // from 0, so 2 is March. timegm reads the fields as UTC, which keeps the limits the same in
    // every time zone.
    auto at = [](int day, int hour) {
        std::tm tm{};
        tm.tm_year = 120, tm.tm_mon = 2, tm.tm_mday = day, tm.tm_hour = hour;
        return static_cast<int64_t>(timegm(&tm));
    };
    FindInput to;
    to.to = "CAROL";
    FindInput subject;
    subject.subject = "budget";
    FindInput attach;
    attach.withAttachments = true;
    FindInput before;
    before.useBefore = true;
    // 17:00 plus 40 * 60 seconds is 17:40:00. A message of that very second must stay out, which
    // tells "before" from "not after".
    before.before = at(3, 17) + 40 * 60;  // exactly the second message's time: not listed
    FindInput after;
    after.useAfter = true;
    after.after = at(7, 10);  // exactly "Dinner on Sunday": not listed
    // Both texts have to match the same message. Either one alone could match more, so this case
    // would fail if the criteria were joined by "or".
    FindInput both;
    both.from = "dave";
    both.subject = "sunday";
    FindInput umlaut;
    umlaut.subject = "grüße";  // upper-cased as Unicode text
    // Subjects are listed in search order, with those of Team.mbox ahead of those of Family.mbox.
    const Case cases[] = {
        {"to", to, {"Re: Budget review", "Holiday photos"}},
        {"subject", subject, {"Budget review", "Re: Budget review"}},
        {"attachments alone", attach, {"Holiday photos"}},
        {"before is strict", before, {"Budget review"}},
        {"after is strict", after, {"Grüße aus Köln", "Photos from Sunday"}},
        {"all criteria at once", both, {"Photos from Sunday"}},
        {"unicode", umlaut, {"Grüße aus Köln"}},
    };
    // Every case builds a new tree and session, so that no check mark, criterion or row carries
    // over from the case before.
    for (const Case& c : cases) {
        Fixture f;
        FindSession s(f.main);
        s.Sources().CopyFrom(f.main);
        s.Sources().ToggleCheck(CopyNamed(s, "Team.mbox"));
        s.Sources().ToggleCheck(CopyNamed(s, "Family.mbox"));
        NoStop pump;
        std::string error;
        s.FindNow(c.input, pump, error);
        EXPECT_EQ(Subjects(s.Results()), c.subjects) << c.name;
    }
}

// Goes through the refusals in the order FindNow meets them, in one session and with one error
// string, so it also shows that a later run replaces the text of an earlier one.
TEST(FindTest, RefusalsAndTheNothingFoundText) {
    Fixture f;
    FindSession s(f.main);
    s.Sources().CopyFrom(f.main);
    NoStop pump;
    std::string error;
    FindInput in;
    in.from = "alice";
    // A criterion is given but nothing is checked: the return value is empty and the reason is in
    // error.
    EXPECT_EQ(s.FindNow(in, pump, error), "");
    EXPECT_EQ(error, kMsgCheckToFind);
    s.Sources().ToggleCheck(CopyNamed(s, "Family.mbox"));
    // Now a mailbox is checked, but the input is empty, and a plain search needs at least one
    // criterion.
    EXPECT_EQ(s.FindNow(FindInput{}, pump, error), "");
    EXPECT_EQ(error, kMsgEnterCriteria);
    FindInput miss;
    miss.from = "nobody-here";
    // Finding nothing isn't a refusal. The search ran, so its text is returned and error, still
    // filled by the call before, is emptied.
    EXPECT_EQ(s.FindNow(miss, pump, error), kMsgNothingFound);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.Results().RowCount(), 0u);
    // An analysis always ends with the plain text, and needs no criterion.
    s.SetReportMode(REPORT_ITEM_TYPES);
    EXPECT_EQ(s.FindNow(FindInput{}, pump, error), kMsgSearchFinished);
}

TEST(FindTest, CheckingANodeChecksItsSubtreeAndEachCheckedNodeIsSearchedOnItsOwn) {
    Fixture f;
    FindSession s(f.main);
    s.Sources().CopyFrom(f.main);
    // The three copies are the root and its two mailboxes.
    ASSERT_EQ(s.Sources().Copies().size(), 3u);
    s.Sources().ToggleCheck(s.Sources().Copies()[0]);  // the root: both mailboxes follow
    EXPECT_EQ(s.Sources().CheckedItems().size(), 3u);
    // The root itself is a folder of no message files: only the two mailboxes give rows.
    NoStop pump;
    std::string error;
    FindInput in;
    in.from = "alice";
    s.FindNow(in, pump, error);
    EXPECT_EQ(Subjects(s.Results()), (std::vector<std::string>{"Budget review", "Holiday photos", "Dinner on Sunday"}));
    // A second toggle of the root clears the marks of the whole subtree, not just its own.
    s.Sources().ToggleCheck(s.Sources().Copies()[0]);
    EXPECT_TRUE(s.Sources().CheckedItems().empty());
}

TEST(FindTest, SourcesStillToBeReadAreLeftOutOfTheCopy) {
    Fixture f;
    // A second root with only a placeholder child stands for a source whose folders haven't been
    // read yet. The copy must keep to the three nodes of the fixture.
    const NodeId pending = f.main.InsertRoot("/elsewhere", mm::ui::FOLDER_IMAGE_SOURCE, false);
    f.main.InsertChild(pending, mm::ui::kPlaceholderText, mm::ui::FOLDER_IMAGE_MAIL);
    FindSourceTree copy;
    copy.CopyFrom(f.main);
    EXPECT_EQ(copy.Copies().size(), 3u);
    for (NodeId c : copy.Copies()) EXPECT_NE(copy.Tree().Get(c)->text, "/elsewhere");
}

TEST(FindTest, StopEndsTheSearchAtTheNextPumpAndAllowsClosing) {
    Fixture f;
    FindSession s(f.main);
    s.Sources().CopyFrom(f.main);
    // Everything is checked, so the search would have much to find if the stop didn't take hold.
    s.Sources().ToggleCheck(s.Sources().Copies()[0]);
    // Acts as a user who presses Stop during the search. On the first call it notes what the
    // session says while it's running; on every call it asks for the stop and also returns true.
    struct StopAtOnce : IMessagePump {
        FindSession* session = nullptr;
        std::string refusalWhileRunning;
        bool runningSeen = false;
        int calls = 0;
        bool PumpMessages() override {
            // The state is taken before Stop is called, since afterwards it would no longer be
            // that of an undisturbed search.
            if (calls++ == 0) {
                refusalWhileRunning = session->CloseRefusal();
                runningSeen = session->Running();
            }
            session->Stop();
            return true;
        }
    } pump;
    pump.session = &s;
    FindInput in;
    // A single letter matches many senders, so an empty result comes from the stop and not from
    // the criterion.
    in.from = "a";
    std::string error;
    EXPECT_EQ(s.FindNow(in, pump, error), kMsgNothingFound);
    // Closing is refused only while the search runs: the refusal noted in the pump is the text,
    // and after FindNow has returned it's empty again.
    EXPECT_EQ(pump.refusalWhileRunning, kMsgCannotClose);
    EXPECT_TRUE(pump.runningSeen);
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(s.CloseRefusal(), "");
}

// ---------------------------------------------------------------- reports

TEST(ReportTest, TheFourReportsCountTheFixtureAsTheReaderNamesIt) {
    // names and counts run in parallel, in the order in which each name was first seen. The counts
    // of every report add up to 7, the number of messages in both mailboxes. A sender is told
    // apart by the whole name with its address, so alice with and without her surname are two
    // entries.
    struct Case {
        int mode;
        std::vector<std::string> names;
        std::vector<int32_t> counts;
    };
    const Case cases[] = {
        {REPORT_ITEM_TYPES, {"Mail"}, {7}},
        {REPORT_BY_DATE, {"03/03/2020", "03/05/2020", "03/06/2020", "03/07/2020", "03/08/2020"}, {2, 1, 1, 1, 2}},
        {REPORT_BY_SENDER,
         {"alice smith <alice@example.com>", "bob jones <bob@example.org>", "alice <alice@example.com>",
          "carol <carol@example.net>", "dave <dave@example.com>"},
         {2, 1, 1, 1, 2}},
        {REPORT_SENDER_RECEIVER,
         {"alice smith <alice@example.com> -> bob jones <bob@example.org>",
          // two recipients joined with "," make one name, as the reader builds it
          "bob jones <bob@example.org> -> alice smith <alice@example.com>,carol <carol@example.net>",
          "alice <alice@example.com> -> carol <carol@example.net>",
          "carol <carol@example.net> -> bob jones <bob@example.org>",
          "alice smith <alice@example.com> -> dave <dave@example.com>",
          "dave <dave@example.com> -> alice smith <alice@example.com>"},
         {1, 1, 1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        Fixture f;
        FindSession s(f.main);
        // The mode is set before FindNow, which then counts the messages instead of listing them.
        s.SetReportMode(c.mode);
        s.Sources().CopyFrom(f.main);
        s.Sources().ToggleCheck(CopyNamed(s, "Team.mbox"));
        s.Sources().ToggleCheck(CopyNamed(s, "Family.mbox"));
        NoStop pump;
        std::string error;
        // The input is empty on purpose: an analysis takes every message of the checked sources.
        EXPECT_EQ(s.FindNow(FindInput{}, pump, error), kMsgSearchFinished);
        EXPECT_EQ(s.Criteria().m_listNames, c.names) << c.mode;
        EXPECT_EQ(s.Criteria().m_listCounts, c.counts) << c.mode;
        // The outcome of an analysis is in the two lists of the criteria, and the result rows stay
        // empty.
        EXPECT_EQ(s.Results().RowCount(), 0u);
    }
}

// Guards against taking a real message for an empty one: no subject and today's date together must
// still count as one mail item.
TEST(ReportTest, AGenuineMessageWithAnEmptySubjectDatedTodayIsCounted) {
    TempDir dir;
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // %z adds the offset of the local zone, so the header names the same moment wherever the test
    // runs.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &tm);
    // The unnamed stream is closed at the end of this statement, so the whole message is on disk
    // before the search opens the file.
    std::ofstream(dir.path / "Today.mbox")
        << "From eve@example.com Mon Jan  1 00:00:00 2024\nFrom: Eve <eve@example.com>\nTo: dave@example.com\n"
        << "Subject: \nDate: " << date << "\n\nNo subject, sent today.\n";
    FolderTreeModel main;
    const NodeId root = main.InsertRoot(dir.path.string(), mm::ui::FOLDER_IMAGE_SOURCE);
    main.AddFolderPathToTree("Today.mbox\\", root);
    FindSession s(main);
    s.SetReportMode(REPORT_ITEM_TYPES);
    s.Sources().CopyFrom(main);
    s.Sources().ToggleCheck(CopyNamed(s, "Today.mbox"));
    NoStop pump;
    std::string error;
    s.FindNow(FindInput{}, pump, error);
    EXPECT_EQ(s.Criteria().m_listNames, std::vector<std::string>{"Mail"});
    EXPECT_EQ(s.Criteria().m_listCounts, std::vector<int32_t>{1});
}

TEST(ReportTest, AnAnalysisWithNothingCheckedKeepsThePreviousCounts) {
    Fixture f;
    FindSession s(f.main);
    s.SetReportMode(REPORT_ITEM_TYPES);
    s.Sources().CopyFrom(f.main);
    s.Sources().ToggleCheck(CopyNamed(s, "Family.mbox"));
    NoStop pump;
    std::string error;
    // The first run counts the three messages of Family.mbox.
    s.FindNow(FindInput{}, pump, error);
    // The second toggle takes the check mark away again, so the next run has no source.
    s.Sources().ToggleCheck(CopyNamed(s, "Family.mbox"));
    EXPECT_EQ(s.FindNow(FindInput{}, pump, error), "");
    EXPECT_EQ(error, kMsgCheckToAnalyse);
    // The refusal comes before the lists are emptied, so a report still on show keeps its numbers.
    EXPECT_EQ(s.Criteria().m_listCounts, std::vector<int32_t>{3});
}

TEST(ChartTest, TenLargestAsBarsAllInTheTableEqualCountsInFirstSeenOrder) {
    std::vector<std::string> names;
    std::vector<int32_t> counts;
    // twelve senders; "s3" and "s7" share a count and must keep their first-seen order
    const int32_t values[] = {4, 9, 1, 7, 12, 3, 5, 7, 2, 11, 6, 8};
    // The names carry their first-seen index, so the expected order can be read against values: s4
    // has 12, s9 has 11, s1 has 9.
    for (int i = 0; i < 12; ++i) {
        names.push_back("s" + std::to_string(i));
        counts.push_back(values[i]);
    }
    // The two lists are sorted in place, largest count first, and must have the same length, since
    // entry i of one belongs to entry i of the other.
    ChartData data = BuildChartData(names, counts);
    const std::vector<std::string> order = {"s4", "s9", "s1", "s11", "s3", "s7", "s10", "s6", "s0", "s5", "s8", "s2"};
    EXPECT_EQ(names, order);
    EXPECT_EQ(counts, (std::vector<int32_t>{12, 11, 9, 8, 7, 7, 6, 5, 4, 3, 2, 1}));
    // The bars stop at ten while the table keeps all twelve. The tenth bar is s5 with 3; s8 with 2
    // and s2 with 1 are in the table only.
    ASSERT_EQ(data.bars.size(), 10u);
    ASSERT_EQ(data.table.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(data.table[i].name, order[i]);
    EXPECT_EQ(data.bars.back().name, "s5");
    EXPECT_EQ(data.largest, 12);
}

// Asks by command number. A number without a report, such as 0, gives false, so callers have to
// test the result before they use the texts.
TEST(ChartTest, ReportTextsOfTheFourCommands) {
    ReportTexts t;
    ASSERT_TRUE(ReportTextsOf(2, t));
    EXPECT_EQ(t.title, "Mail flow density by date");
    EXPECT_EQ(t.column1, "Date");
    ASSERT_TRUE(ReportTextsOf(4, t));
    EXPECT_EQ(t.column1, "Sender->Receiver");
    EXPECT_EQ(t.column2, "Count");
    EXPECT_FALSE(ReportTextsOf(0, t));
}

// ---------------------------------------------------------------- HTML item report

TEST(ItemReportTest, EveryCellIsEscapedAndTheTextStaysUtf8) {
    using mm::ui::ItemRow;
    // The using line above picks the row type of mm::ui, which has other fields than the
    // mm::dialogs row used for search results in the rest of the tests.
    ItemRow mail;
    mail.from = "Carol <carol@example.net>";
    mail.subject = "<script>alert(1)</script> & \"quotes\"";
    mail.dateTime = "03/06/2020 08:00:00";
    mail.hasAttachments = true;
    ItemRow contact;
    contact.kindImage = mm::ui::ITEM_KIND_DISTLIST;
    contact.subject = "Grüße aus Köln";
    // The report takes pointers to the rows, so they have to live until the call returns.
    const std::string html = mm::ui::BuildItemReport({&mail, &contact});
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // Each of the characters <, >, & and the double quote is replaced once. Escaping & after the
    // others would turn &lt; into &amp;lt; and fail here.
    EXPECT_NE(html.find("<TD>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quotes&quot;</TD>"), std::string::npos);
    EXPECT_NE(html.find("<TD>Carol &lt;carol@example.net&gt;</TD>"), std::string::npos);
    EXPECT_NE(html.find("<TD>Grüße aus Köln</TD>"), std::string::npos);
    // Rows are numbered from 1. The kind left at its default reads as Email, and a missing
    // attachment gives &nbsp; so that the cell isn't empty.
    EXPECT_NE(html.find("<TR><TD>1</TD>\r\n<TD>Email</TD>\r\n<TD>Yes</TD>"), std::string::npos);
    EXPECT_NE(html.find("<TR><TD>2</TD>\r\n<TD>Contact</TD>\r\n<TD>&nbsp;</TD>"), std::string::npos);
    EXPECT_NE(html.find("<TH>S.No</TH>\r\n<TH>Item Type</TH>"), std::string::npos);
    // The closing text is 19 characters long with its line break, so a last match at size - 19
    // means that nothing follows it.
    EXPECT_EQ(html.rfind("</TABLE BORDER=1>\r\n"), html.size() - 19);
}

TEST(ItemReportTest, ItemTypeNames) {
    // Only some image numbers have a name of their own. The rest, here 12 and 42, fall back to
    // Email, and both 11 and 13 read as Contact.
    const std::pair<int, const char*> cases[] = {{0, "Email"},    {8, "Journal"}, {9, "Task"},     {10, "Calendar"},
                                                 {11, "Contact"}, {12, "Email"},  {13, "Contact"}, {42, "Email"}};
    for (auto [image, name] : cases) EXPECT_EQ(mm::ui::ItemTypeName(image), name) << image;
}

TEST(ItemReportTest, ASecondAndThirdReportInOneFolderTakeTheNextFreeNames) {
    TempDir dir;
    mm::ui::ItemRow row;
    row.subject = "one";
    std::string error;
    // The first report takes the plain name. Later ones add a number that starts at 0, so the
    // second file has (0) and the third (1), and no earlier report is overwritten.
    const std::string a = mm::ui::WriteItemReport(dir.path.string(), {&row}, error);
    const std::string b = mm::ui::WriteItemReport(dir.path.string(), {&row}, error);
    const std::string c = mm::ui::WriteItemReport(dir.path.string(), {&row}, error);
    EXPECT_EQ(fs::path(a).filename(), "HalcineVodrelReport.html");
    EXPECT_EQ(fs::path(b).filename(), "HalcineVodrelReport(0).html");
    EXPECT_EQ(fs::path(c).filename(), "HalcineVodrelReport(1).html");
    EXPECT_NE(ReadFile(a).find("<TD>one</TD>"), std::string::npos);
    // a folder that cannot be written gives no file and says why
    EXPECT_EQ(mm::ui::WriteItemReport((dir.path / "missing").string(), {&row}, error), "");
    EXPECT_NE(error, "");
}

// ---------------------------------------------------------------- saving selected rows

namespace {

// Builds a search result without a real mailbox. The date text is made from the start offset, so
// "d7" later identifies the row that starts at byte 7.
ItemRow FoundRow(const std::string& source, const std::string& label, int64_t start, int64_t end) {
    ItemRow r;
    r.layout = ItemRowLayout::FindResult;
    r.source = source;
    r.sourceLabel = label;
    r.start = start;
    r.end = end;
    r.dateText = "d" + std::to_string(start);
    return r;
}

}  // namespace

TEST(FoundSaveTest, RowsOfThreeSourcesAreSavedInThreeGroupsInFirstOccurrenceOrder) {
    // The sources are mixed on purpose, in the order B, A, B, C, A, C, so grouping has to gather
    // rows that aren't neighbours.
    const std::vector<ItemRow> rows = {FoundRow("/m/B.mbox", "B.mbox", 10, 20), FoundRow("/m/A.mbox", "A.mbox", 0, 5),
                                       FoundRow("/m/B.mbox", "B.mbox", 30, 40), FoundRow("/m/C.mbox", "C.mbox", 7, 9),
                                       FoundRow("/m/A.mbox", "A.mbox", 5, 6),   FoundRow("/m/C.mbox", "C.mbox", 1, 2)};
    const std::vector<size_t> selected = {0, 1, 2, 3, 4};  // the last row is not selected
    FoundSaveLists lists;
    std::vector<std::string> order;
    std::vector<std::vector<int64_t>> starts;
    std::vector<std::string> folderPaths;
    SaveFoundGroups(
        rows, selected, lists,
        [&](const FoundSaveLists& l, const std::string& source, int count) {
            order.push_back(source);
            // The starts are copied out at once, because the same lists are filled anew for the
            // next group.
            starts.push_back(l.starts);
            EXPECT_EQ(static_cast<size_t>(count), l.Rows());
            folderPaths.insert(folderPaths.end(), l.folderPaths.begin(), l.folderPaths.end());
        },
        [] { return false; });
    // Groups come in the order in which their source first appears in the selection, so B is ahead
    // of A and there is no sorting by name.
    EXPECT_EQ(order, (std::vector<std::string>{"/m/B.mbox", "/m/A.mbox", "/m/C.mbox"}));
    // Within a group the rows keep their order. C has only 7, since its row starting at 1 wasn't
    // selected.
    EXPECT_EQ(starts, (std::vector<std::vector<int64_t>>{{10, 30}, {0, 5}, {7}}));
    // The folder path of a found row is its source and its label joined by a backslash.
    EXPECT_EQ(folderPaths.front(), "/m/B.mbox\\B.mbox");
    // the lists keep the last group's rows afterwards
    EXPECT_EQ(lists.received, std::vector<std::string>{"d7"});
}

// The stop callback says yes from the start, yet the first group is still saved: a stop takes
// effect between groups. The return value counts the groups that were handed over.
TEST(FoundSaveTest, AStoppedGroupEndsTheSave) {
    const std::vector<ItemRow> rows = {FoundRow("/m/A.mbox", "A.mbox", 0, 5), FoundRow("/m/B.mbox", "B.mbox", 10, 20)};
    FoundSaveLists lists;
    int groups = 0;
    EXPECT_EQ(SaveFoundGroups(
                  rows, {0, 1}, lists, [&](const FoundSaveLists&, const std::string&, int) { ++groups; },
                  [] { return true; }),
              1);
    EXPECT_EQ(groups, 1);
}

TEST(FoundSaveTest, SaveAsCodesKeepTheirWholeValue) {
    // The low byte of 1024 is 0 (TXT) and that of 2001 is 209: the whole code decides the format.
    const std::pair<int, int> cases[] = {{SAVE_AS_EML, OUTPUT_EML},
                                         {SAVE_AS_PDF, OUTPUT_PDF},
                                         {SAVE_AS_DOC, OUTPUT_DOC},
                                         {SAVE_AS_DOCX, OUTPUT_DOCX},
                                         {SAVE_AS_MSG, OUTPUT_MSG},
                                         {SAVE_AS_TXT, OUTPUT_TXT},
                                         {SAVE_AS_RTF, OUTPUT_RTF},
                                         {SAVE_AS_HTML, OUTPUT_HTML},
                                         {SAVE_AS_MHTML, OUTPUT_MHTML},
                                         {209, 0},
                                         {4, 0}};
    // Codes outside the menu's own, such as 209 and 4, give 0.
    for (auto [code, type] : cases) EXPECT_EQ(OutputTypeOfSaveAsCode(code), type) << code;
}

// The target folder is the path without its last part. Slash and backslash both separate parts,
// the leading slash goes, and the result uses backslashes and ends in one. Characters such as :
// and ? become an underscore, so "/a:b/x?y/m" gives "a_b\x_y\". A bare file name has no folder and
// gives an empty text.
TEST(FoundSaveTest, TargetFolderOfASelectedRow) {
    EXPECT_EQ(SelectedItemTargetFolder("/home/u/Team.mbox\\Team.mbox"), "home\\u\\Team.mbox\\");
    EXPECT_EQ(SelectedItemTargetFolder("/home/u/Team.mbox"), "home\\u\\");
    EXPECT_EQ(SelectedItemTargetFolder("/a:b/x?y/m"), "a_b\\x_y\\");
    EXPECT_EQ(SelectedItemTargetFolder("m.mbox"), "");
}

TEST(FoundSaveTest, FoundRowsOfTwoSourcesAreSavedAsEmlFilesHoldingTheirMessages) {
    Fixture f;
    FindSession s(f.main);
    s.Sources().CopyFrom(f.main);
    s.Sources().ToggleCheck(s.Sources().Copies()[0]);
    NoStop pump;
    FindInput in;
    in.from = "alice";
    std::string error;
    s.FindNow(in, pump, error);
    // The selection below is {0, 1, 2}, so all three rows have to be there.
    ASSERT_EQ(s.Results().RowCount(), 3u);

    TempDir dest;
    // The callback supplies only the pump here.
    mm::ui::SelectedItemsSave saver([&](SAVE_SERVICES& services) { services.m_pPump = &pump; });
    FoundSaveLists lists;
    std::vector<SAVE_ENDING> endings;
    SaveFoundGroups(
        s.Results().Rows(), {0, 1, 2}, lists,
        [&](const FoundSaveLists& l, const std::string& source, int count) {
            SELECTED_ITEMS items;
            for (size_t i = 0; i < l.Rows(); ++i)
                items.Add(l.sources[i], l.folderPaths[i], l.starts[i], l.ends[i], l.extras[i]);
            // Each group gets its own ending, so the counts kept in endings are per source and
            // don't add up over the groups.
            SAVE_ENDING ending;
            EXPECT_TRUE(saver.SaveSelectedItems(SAVE_AS_EML, mm::ui::SELECTION_FIND, count, dest.path.string(), 3,
                                                items, ending));
            endings.push_back(ending);
        },
        [] { return false; });
    ASSERT_EQ(endings.size(), 2u);
    for (const SAVE_ENDING& e : endings) {
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        EXPECT_EQ(e.m_kind, SAVE_ENDING::SavedFiles);
    }
    // Team.mbox comes first with two rows, then Family.mbox with one.
    EXPECT_EQ(endings[0].m_nSaved, 2);
    EXPECT_EQ(endings[1].m_nSaved, 1);
    // The code and the mode of a selected save last only for the call. If they stayed set, a later
    // save with the same saver could start out in the wrong mode.
    EXPECT_EQ(saver.SelectedSaveCode(), 0);
    EXPECT_FALSE(saver.SelectedItemsMode());

    // Python's email module reads every file; each holds its own message.
    std::string files;
    // The list is made before the script, the list file and the output are written to the same
    // folder, so it holds saved messages only.
    for (auto& e : fs::recursive_directory_iterator(dest.path))
        if (e.is_regular_file()) files += e.path().string() + "\n";
    const std::string script = dest.path.string() + "/check.py";
    // The script prints the mailbox folder, the file name and the subject for each path. Sorting
    // makes the output independent of the order in which the directory was read.
    std::ofstream(script) << "import email, sys\nfor p in sorted(sys.stdin.read().split()):\n"
                             "    m = email.message_from_binary_file(open(p, 'rb'))\n"
                             "    print(p.split('/')[-2] + '/' + p.split('/')[-1] + ' ' + str(m['Subject']))\n";
    const std::string list = dest.path.string() + "/files.txt";
    std::ofstream(list) << files;
    const std::string out = dest.path.string() + "/out.txt";
    // Both unnamed streams are already closed here, so Python sees complete files. A result of 0
    // means that it opened and read every message.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " < " + list + " > " + out).c_str()), 0);
    // File numbers start at 1 again in each mailbox folder, which is why 1.eml appears twice.
    EXPECT_EQ(ReadFile(out),
              "Family.mbox/1.eml Dinner on Sunday\nTeam.mbox/1.eml Budget review\nTeam.mbox/2.eml Holiday photos\n");
}

TEST(FoundSaveTest, NothingIsSavedForACountOfZero) {
    TempDir dest;
    mm::ui::SelectedItemsSave saver(nullptr);
    SELECTED_ITEMS items;
    SAVE_ENDING ending;
    // A count of zero is turned down with false before anything is created in the target folder.
    EXPECT_FALSE(
        saver.SaveSelectedItems(SAVE_AS_EML, mm::ui::SELECTION_ITEM_LIST, 0, dest.path.string(), 3, items, ending));
    EXPECT_TRUE(fs::is_empty(dest.path));
}

TEST(FoundSaveTest, CollectSelectedRowsEmptiesItsListsFirst) {
    mm::ui::ItemRowModel rows;
    for (int i = 0; i < 3; ++i) {
        mm::ui::ItemRow r;
        r.sourcePath = "/m/Inbox.mbox";
        r.start = i * 100;
        // The rows lie end to end: 0 to 100, 100 to 200 and 200 to 300.
        r.end = i * 100 + 100;
        r.dateTime = "t" + std::to_string(i);
        rows.Add(r);
    }
    SELECTED_ITEMS items;
    std::vector<std::string> dates;
    EXPECT_EQ(mm::ui::CollectSelectedRows(rows, {0, 2}, items, dates), 2);
    // The same lists are passed again without being cleared by the caller. If they weren't emptied
    // first, the starts would read 0, 200, 100 instead of 100 alone.
    EXPECT_EQ(mm::ui::CollectSelectedRows(rows, {1}, items, dates), 1);
    EXPECT_EQ(items.m_listStarts, std::vector<int64_t>{100});
    EXPECT_EQ(dates, std::vector<std::string>{"t1"});
}
