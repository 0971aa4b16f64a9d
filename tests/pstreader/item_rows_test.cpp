// The store reader serving grids instead of a save: item-list rows, Find results and
// the analysis reports of a store written by our PST writer, read into fake grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/message_reader.h"
#include "engine/pstreader/pst_parser.h"
#include "mailbox/report_counts.h"
#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"

using namespace pstreader;
using psttest::AddTagged;
using psttest::ExpectedMessage;
using psttest::TempDir;

namespace {

// Delivery times of the mail folder (UTC; the tests run with TZ=UTC).
constexpr int64_t kFri1405 = 1350050700;  // Fri 12 Oct 2012 14:05
constexpr int64_t kSat0900 = 1350118800;  // Sat 13 Oct 2012 09:00
constexpr int64_t kSun0800 = 1350201600;  // Sun 14 Oct 2012 08:00
constexpr int64_t kMon1000 = 1350295200;  // Mon 15 Oct 2012 10:00
constexpr int64_t kTue1130 = 1350387000;  // Tue 16 Oct 2012 11:30
constexpr int64_t kWed1200 = 1350475200;  // Wed 17 Oct 2012 12:00
constexpr int64_t kThu1645 = 1350578700;  // Thu 18 Oct 2012 16:45

ExpectedMessage Mail(const std::string& subject, const std::string& senderName, const std::string& senderEmail,
                     int64_t delivery) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "Body of " + subject + "\r\n";
    m.senderName = senderName;
    m.senderEmail = senderEmail;
    m.deliveryUnix = delivery;
    m.submitUnix = delivery ? delivery - 60 : 0;
    m.recipients = {{"Bob Receiver", "bob@example.org", 1}};
    return m;
}

// The mail folder: one message per row look the item list knows.
std::vector<ExpectedMessage> MailFolder() {
    using namespace mapi;
    std::vector<ExpectedMessage> out;

    ExpectedMessage replied = Mail("Replied unread", "Alice Sender", "alice@example.com", kFri1405);
    replied.recipients = {{"Bob Receiver", "bob@example.org", 1}, {"Dan Two", "dan@example.org", 1}};
    replied.attachments.push_back({"notes.txt", psttest::PatternBytes(40, 1), nullptr});
    AddTagged(replied, 0x0E07, PT_LONG, int32_t(0x10));  // unread, has attachments
    AddTagged(replied, 0x1080, PT_LONG, int32_t(0x105));
    AddTagged(replied, 0x0017, PT_LONG, int32_t(2));
    // Transport headers long enough to live in a subnode (a value file while the row is read).
    std::string headers = "Received: from relay.example.com\r\n";
    while (headers.size() < 6000) headers += "X-Filler: " + std::string(60, 'x') + "\r\n";
    AddTagged(replied, 0x007D, PT_UNICODE, headers);
    out.push_back(replied);

    ExpectedMessage read = Mail("Read plain", "Bob Builder", "zed@corp.test", kSat0900);
    AddTagged(read, 0x0017, PT_LONG, int32_t(1));
    out.push_back(read);

    ExpectedMessage forwarded = Mail("Forwarded", "Alice Sender", "alice@example.com", kSun0800);
    AddTagged(forwarded, 0x003D, PT_UNICODE, std::string("FW: "));
    AddTagged(forwarded, 0x1080, PT_LONG, int32_t(0x106));
    AddTagged(forwarded, 0x0017, PT_LONG, int32_t(0));
    out.push_back(forwarded);

    // (Our writer always stores message flags; a store without them reads as flags 0.)
    ExpectedMessage unread = Mail("Unread plain", "Alice Sender", "alice@example.com", kTue1130);
    AddTagged(unread, 0x0E07, PT_LONG, int32_t(0));
    out.push_back(unread);

    ExpectedMessage secure = Mail("Secure", "Alice Sender", "alice@example.com", kWed1200);
    secure.messageClass = "IPM.Note.SMIME";
    out.push_back(secure);

    ExpectedMessage empty = Mail("", "", "", 0);
    out.push_back(empty);

    ExpectedMessage accented = Mail(
        "Gr\xC3\xB6\xC3\x9F"
        "e",
        "J\xC3\xBCrgen M\xC3\xBCller", "jm@example.de", kThu1645);
    out.push_back(accented);
    return out;
}

struct Folder {
    std::string name, containerClass;
    std::vector<ExpectedMessage> messages;
};

std::string WriteStore(const TempDir& dir) {
    std::vector<Folder> folders;
    folders.push_back({"Mail", "IPF.Note", MailFolder()});

    ExpectedMessage meeting = Mail("Team meeting", "Alice Sender", "alice@example.com", kMon1000);
    meeting.messageClass = "IPM.Appointment";  // start and end (0x820D/0x820E) from the delivery time
    folders.push_back({"Meetings", "IPF.Appointment", {meeting}});

    ExpectedMessage contact = Mail("Ann Smith", "", "", kMon1000);
    contact.messageClass = "IPM.Contact";
    contact.recipients.clear();
    AddTagged(contact, 0x3A06, mapi::PT_UNICODE, std::string("Ann"));
    AddTagged(contact, 0x3A08, mapi::PT_UNICODE, std::string("+1 555 0100"));
    folders.push_back({"People", "IPF.Contact", {contact}});

    Folder bulk{"Bulk", "IPF.Note", {}};
    for (int i = 0; i < 65; ++i)
        bulk.messages.push_back(Mail("Filler " + std::to_string(i), "Filler", "filler@bulk.test", kFri1405 + i));
    folders.push_back(bulk);

    std::string path = dir.file("rows.pst"), err;
    auto w = pst::PstWriter::Create(path, "Rows test store", &err);
    if (!w) throw std::runtime_error(err);
    for (const Folder& f : folders) {
        auto id = w->CreateFolder(w->IpmSubtree(), f.name, f.containerClass, &err);
        if (!id) throw std::runtime_error(err);
        for (const ExpectedMessage& m : f.messages)
            if (!w->AddMessage(*id, psttest::ToMapi(m), &err)) throw std::runtime_error(err);
    }
    if (!w->Close(&err)) throw std::runtime_error(err);
    return path;
}

struct FakeGrid : IParsedItemGrid {
    std::vector<ParsedItemRow> rows;
    std::vector<bool> redraws;
    size_t RowCount() const override { return rows.size(); }
    void AddRow(const ParsedItemRow& row, bool redraw) override {
        rows.push_back(row);
        redraws.push_back(redraw);
    }
    const ParsedItemRow* BySubject(const std::string& s) const {
        for (const auto& r : rows)
            if (r.subject == s) return &r;
        return nullptr;
    }
    std::set<std::string> Subjects() const {
        std::set<std::string> out;
        for (const auto& r : rows) out.insert(r.subject);
        return out;
    }
};

struct FakePlanner : IParsedPlanner {
    std::vector<PlannerAppointment> appointments;
    void AddAppointment(const PlannerAppointment& a) override { appointments.push_back(a); }
};

struct FakeTextGrid : IProgressTextGrid {
    std::vector<std::string> texts;
    void AddImageTextRow(const std::string& text) override { texts.push_back(text); }
};

// What one read of the store's folders left in the fakes.
struct GridRun {
    FakeGrid grid;
    FakePlanner planner;
    FakeTextGrid contacts;
    int matching = 0, unread = 0;
    // (data BID, NID, subnode BID) of every message the walk met, by folder.
    std::map<std::string, std::vector<std::array<uint64_t, 3>>> walked;
    bool workFolderEmpty = true;
};

class ItemRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = new TempDir();
        store_ = WriteStore(*dir_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Reads the folders named in `only` (all when empty) into the fakes, as the
    // folder walk hands each message on; `foundByScan` marks them as the scan's.
    static void Read(GridRun& run, REPORT_COUNTS* report, const std::set<std::string>& only = {},
                     bool foundByScan = false) {
        CHalcinePstParser parser;
        ASSERT_TRUE(parser.OpenSourceStore(store_)) << parser.LastError();
        MemoryFolderTree tree;
        TreeNode root = tree.InsertNode(kTreeRoot, store_, 0, false);
        parser.LoadBTreeFolders(&tree, root);
        parser.LoadNamedPropertyMap();
        CParsedMessageReader reader(parser, "");
        ASSERT_FALSE(reader.WorkFolder().empty());
        reader.SetPreviewMode(&run.grid);
        reader.SetReport(report);
        reader.SetPlanner(&run.planner);
        reader.SetProgressTextGrid(&run.contacts);
        reader.sourcePath = store_;
        for (const FolderRow& row : parser.folderTable) {
            if (row.node == kTreeRoot || row.node == root) continue;
            if (!only.empty() && !only.count(row.name)) continue;
            reader.BeginFolder(row.itemCount, row.name, GetFolderImageFromClass(row.containerClass));
            parser.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t nid, uint64_t sub) {
                run.walked[row.name].push_back({data, nid, sub});
                reader.SaveParsedMessage(data, nid, sub, foundByScan);
                if (!std::filesystem::is_empty(reader.WorkFolder())) run.workFolderEmpty = false;
            });
        }
        run.matching = reader.matchingMessages;
        run.unread = reader.unreadResults;
    }

    static REPORT_COUNTS Report(int mode) {
        REPORT_COUNTS r;
        r.m_nMode = mode;
        r.m_strSourceLabel = "Rows test store";
        return r;
    }

    static std::map<std::string, int> Counts(const REPORT_COUNTS& r) {
        std::map<std::string, int> out;
        for (size_t i = 0; i < r.m_listNames.size(); ++i) out[r.m_listNames[i]] = r.m_listCounts.at(i);
        return out;
    }

    static TempDir* dir_;
    static std::string store_;
};
TempDir* ItemRows::dir_ = nullptr;
std::string ItemRows::store_;

const std::string kAlice = "Alice Sender<alice@example.com>";

}  // namespace

TEST_F(ItemRows, ItemListRowsShowEachMessageWithItsColumnsAndImages) {
    GridRun run;
    Read(run, nullptr, {"Mail", "Meetings"});
    // The message without sender, subject and date adds no row.
    EXPECT_EQ(run.grid.Subjects(),
              (std::set<std::string>{"Replied unread", "Read plain", "FW: Forwarded", "Unread plain", "Secure",
                                     "Gr\xC3\xB6\xC3\x9F"
                                     "e",
                                     "Team meeting"}));

    struct Look {
        std::string subject;
        int importance, image;
        bool attachment, unreadBackground;
    } looks[] = {
        {"Replied unread", 2, 6, true, true},  // replied wins over unread; the grey background stays
        {"Read plain", -1, 1, false, false},   // normal importance: no image
        {"FW: Forwarded", 3, 7, false, false}, {"Unread plain", 3, 0, false, true},  // no importance: low image
        {"Secure", 3, 1, false, false},        {"Team meeting", 3, 10, false, false},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.subject);
        const ParsedItemRow* r = run.grid.BySubject(l.subject);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->findResult);
        EXPECT_EQ(r->importanceImage, l.importance);
        EXPECT_EQ(r->itemImage, l.image);
        EXPECT_EQ(r->attachmentImage, l.attachment);
        EXPECT_EQ(r->unreadBackground, l.unreadBackground);
        EXPECT_EQ(r->state, "Existing");
        EXPECT_EQ(r->textColour, 0x000000u);
        EXPECT_EQ(r->stateColour, 0x22B14Cu);
    }

    // The cells of the first row against what the folder walk handed over.
    const ParsedItemRow* r = run.grid.BySubject("Replied unread");
    ASSERT_NE(r, nullptr);
    auto ids = std::find_if(run.walked["Mail"].begin(), run.walked["Mail"].end(),
                            [&](const std::array<uint64_t, 3>& w) { return w[1] == r->nid; });
    ASSERT_NE(ids, run.walked["Mail"].end());
    std::vector<std::pair<int, std::string>> cells = {
        {3, kAlice},
        {4, "Replied unread"},
        {6, std::to_string((*ids)[1])},
        {7, "Fri 10/12/2012 14:05 PM"},
        {8, "Existing"},
        {9, std::to_string((*ids)[0])},
        {10, std::to_string((*ids)[2])},
        {11, "Mail"},
    };
    EXPECT_EQ(r->Cells(), cells);
    EXPECT_NE((*ids)[0], (*ids)[2]);  // the data and subnode columns cannot be told apart otherwise

    EXPECT_TRUE(run.workFolderEmpty) << "value files of a row outlived it";
}

TEST_F(ItemRows, MessagesFoundOnlyByTheScanAreMarkedLostInRed) {
    GridRun run;
    Read(run, nullptr, {"Mail"}, true);
    ASSERT_EQ(run.grid.rows.size(), 6u);
    for (const auto& r : run.grid.rows) {
        EXPECT_EQ(r.state, "Lost/Deleted");
        EXPECT_EQ(r.textColour, 0xFF0000u);
        EXPECT_EQ(r.stateColour, 0xFF0000u);
        EXPECT_EQ(r.Cells()[4], (std::pair<int, std::string>{8, "Lost/Deleted"}));
    }
}

TEST_F(ItemRows, TheItemListRepaintsEveryThirtiethRowOnly) {
    GridRun run;
    Read(run, nullptr, {"Bulk"});
    ASSERT_EQ(run.grid.rows.size(), 65u);
    for (size_t i = 0; i < run.grid.redraws.size(); ++i) EXPECT_EQ(run.grid.redraws[i], i % 30 == 0) << "row " << i;
}

TEST_F(ItemRows, AppointmentsGoOnThePlannerAndContactsToTheProgressGrid) {
    GridRun run;
    Read(run, nullptr, {"Meetings", "People"});
    // The contact makes no row; its text goes to the progress window's grid.
    ASSERT_EQ(run.grid.rows.size(), 1u);
    EXPECT_EQ(run.grid.rows[0].subject, "Team meeting");
    ASSERT_EQ(run.contacts.texts.size(), 1u);
    EXPECT_NE(run.contacts.texts[0].find("+1 555 0100"), std::string::npos) << run.contacts.texts[0];

    ASSERT_EQ(run.planner.appointments.size(), 1u);
    const PlannerAppointment& a = run.planner.appointments[0];
    EXPECT_EQ(a.start, kMon1000);
    EXPECT_EQ(a.end, kMon1000 + 3600);
    EXPECT_FALSE(a.allDay);
    EXPECT_EQ(a.description, "Team meeting");

    // Appointments get the colours one after the other, 7,000 apart.
    GridRun again;
    Read(again, nullptr, {"Meetings"});
    ASSERT_EQ(again.planner.appointments.size(), 1u);
    uint32_t next = again.planner.appointments[0].background;
    EXPECT_TRUE(next == a.background + 7000 || next == 30) << a.background << " then " << next;
}

TEST_F(ItemRows, PlannerColoursStartOverAt30PastTheLargestColour) {
    // The sequence is process-wide: walk it until it wraps.
    uint32_t previous = NextPlannerColour();
    EXPECT_EQ((previous - 10) % 7000 == 0 || (previous - 30) % 7000 == 0, true) << previous;
    for (int i = 0; i < 2500; ++i) {
        uint32_t c = NextPlannerColour();
        if (c < previous) {
            EXPECT_EQ(c, 30u);
            EXPECT_LE(previous, 16777215u);
            EXPECT_GT(previous + 7000, 16777215u);
            EXPECT_EQ(NextPlannerColour(), 7030u);
            return;
        }
        EXPECT_EQ(c, previous + 7000);
        previous = c;
    }
    FAIL() << "the colours never started over";
}

TEST_F(ItemRows, DeliveryTextsParseWithTheMonthFirst) {
    struct Case {
        std::string text;
        bool valid;
        int64_t when;
    } cases[] = {
        {"Fri 10/12/2012 14:05 PM", true, kFri1405},
        {"Sun 01/05/2020 00:00 AM", true, 1578182400},
        {"Sat 02/30/2013 10:00 AM", false, 0},  // no 30 February
        {"Sat 13/01/2013 10:00 AM", false, 0},
        {"Sat 01/13/2013 25:00 PM", false, 0},
        {"", false, 0},
        {"Invalid DateTime", false, 0},
    };
    for (const Case& c : cases) {
        int64_t t = -1;
        EXPECT_EQ(ParseDateText(c.text, t), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(t, c.when) << c.text;
        }
    }
}

TEST_F(ItemRows, FindKeepsTheMessagesThatMeetEveryCriterion) {
    struct Case {
        std::string name, from, to, subject;
        int attachmentsOnly;
        int64_t after, before;  // 0: not used
        std::set<std::string> expected;
    } cases[] = {
        {"no criteria",
         "",
         "",
         "",
         0,
         0,
         0,
         {"Replied unread", "Read plain", "FW: Forwarded", "Unread plain", "Secure",
          "Gr\xC3\xB6\xC3\x9F"
          "e"}},
        {"from in the address only", "CORP.TEST", "", "", 0, 0, 0, {"Read plain"}},
        {"from with non-ASCII letters",
         "M\xC3\x9CLLER",
         "",
         "",
         0,
         0,
         0,
         {"Gr\xC3\xB6\xC3\x9F"
          "e"}},
        {"to", "", "DAN TWO", "", 0, 0, 0, {"Replied unread"}},
        {"subject with its prefix", "", "", "FW: FOR", 0, 0, 0, {"FW: Forwarded"}},
        {"attachments only", "", "", "", 1, 0, 0, {"Replied unread"}},
        {"after is strict",
         "",
         "",
         "",
         0,
         kFri1405,
         0,
         {"Read plain", "FW: Forwarded", "Unread plain", "Secure",
          "Gr\xC3\xB6\xC3\x9F"
          "e"}},
        {"before is strict", "", "", "", 0, 0, kSat0900, {"Replied unread"}},
        {"one minute either side", "", "", "", 0, kFri1405 - 60, kFri1405 + 60, {"Replied unread"}},
        {"two criteria", "ALICE", "", "SECURE", 0, 0, 0, {"Secure"}},
        {"nothing matches", "NOBODY", "", "", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REPORT_COUNTS r = Report(REPORT_FIND);
        r.m_strFromFilter = c.from;
        r.m_strToFilter = c.to;
        r.m_strSubjectFilter = c.subject;
        r.m_bOnlyWithAttachments = c.attachmentsOnly;
        r.m_bUseDateAfter = c.after != 0;
        r.m_dateAfter = c.after;
        r.m_bUseDateBefore = c.before != 0;
        r.m_dateBefore = c.before;
        GridRun run;
        Read(run, &r, {"Mail"});
        EXPECT_EQ(run.grid.Subjects(), c.expected);
        EXPECT_EQ(run.grid.rows.size(), c.expected.size());
        EXPECT_EQ(run.matching, int(c.expected.size()));
        EXPECT_TRUE(r.m_listNames.empty());
    }
}

TEST_F(ItemRows, FindResultsUseTheFindGridColumnsAndCountUnreadMail) {
    REPORT_COUNTS r = Report(REPORT_FIND);
    GridRun run;
    Read(run, &r, {"Mail"});
    ASSERT_EQ(run.grid.rows.size(), 6u);
    EXPECT_TRUE(std::all_of(run.grid.redraws.begin(), run.grid.redraws.end(), [](bool b) { return b; }));
    // Two unread mails: the replied one and the plain one; both show image 0.
    EXPECT_EQ(run.unread, 2);
    EXPECT_EQ(run.grid.BySubject("Replied unread")->itemImage, 0);
    EXPECT_EQ(run.grid.BySubject("Unread plain")->itemImage, 0);
    EXPECT_EQ(run.grid.BySubject("FW: Forwarded")->itemImage, 7);

    const ParsedItemRow* row = run.grid.BySubject("Replied unread");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->findResult);
    EXPECT_EQ(row->importanceImage, 2);
    EXPECT_TRUE(row->attachmentImage);
    std::vector<std::pair<int, std::string>> cells = {
        {3, kAlice},
        {4, "Replied unread"},
        {5, "Fri 10/12/2012 14:05 PM"},
        {6, "Rows test store"},
        {8, std::to_string(row->nid)},
        {9, std::to_string(row->dataBid)},
        {10, std::to_string(row->subnodeBid)},
        {12, store_},
    };
    EXPECT_EQ(row->Cells(), cells);
    bool walked = false;
    for (const auto& w : run.walked["Mail"])
        if (w[0] == row->dataBid && w[1] == row->nid && w[2] == row->subnodeBid) walked = true;
    EXPECT_TRUE(walked) << "the row's ids are not those of a message the walk met";
}

TEST_F(ItemRows, ReportsCountNamesAndAddNoRows) {
    struct Case {
        int mode;
        std::map<std::string, int> expected;
    } cases[] = {
        {REPORT_ITEM_TYPES, {{"IPM.Note", 5}, {"IPM.Note.SMIME", 1}}},
        {REPORT_BY_DATE,
         {{"Fri 10/12/2012", 1},
          {"Sat 10/13/2012", 1},
          {"Sun 10/14/2012", 1},
          {"Tue 10/16/2012", 1},
          {"Wed 10/17/2012", 1},
          {"Thu 10/18/2012", 1}}},
        {REPORT_BY_SENDER,
         {{"alice sender<alice@example.com>", 4},
          {"bob builder<zed@corp.test>", 1},
          {"j\xC3\xBCrgen m\xC3\xBCller<jm@example.de>", 1}}},
        {REPORT_SENDER_RECEIVER,
         {{"alice sender<alice@example.com> -> bob receiver", 4},
          {"alice sender<alice@example.com> -> dan two", 1},
          {"bob builder<zed@corp.test> -> bob receiver", 1},
          {"j\xC3\xBCrgen m\xC3\xBCller<jm@example.de> -> bob receiver", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        REPORT_COUNTS r = Report(c.mode);
        GridRun run;
        Read(run, &r, {"Mail"});
        EXPECT_EQ(Counts(r), c.expected);
        EXPECT_EQ(r.m_listNames.size(), r.m_listCounts.size());
        EXPECT_TRUE(run.grid.rows.empty());
        EXPECT_EQ(run.matching, 6);  // the empty message is not counted
        EXPECT_TRUE(run.planner.appointments.empty());
    }
}
