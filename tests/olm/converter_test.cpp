// The converter over fixture archives: the folder tree and item records against expected
// dumps, the dump tool against unzip, listing into a fake grid, Find and the report counts,
// and the item pipeline into a recording back end whose messages GMime and Python read.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>

#include "olm/archive_converter.h"
#include "olm/item_dump.h"
#include "olm/item_message.h"
#include "olm/memory_tree.h"
#include "olm_test_util.h"
#include "platform/mime/email.h"
#include "tests/common/outside_readers.h"

using namespace olmtest;

namespace {

// Setting TZ alone is not enough: tzset makes the C library take up the new zone, both on entry
// and on exit. The destructor removes TZ instead of putting an earlier value back, so one guard
// must end before the next begins; an inner guard would leave the outer scope without its zone.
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

// Stands in for the item list: rows are kept in the order they arrive, so a test can index them by
// item. The second argument of AddRow is not recorded.
class FakeGrid : public IOlmItemGrid {
public:
    void AddRow(const OlmGridRow& row, bool) override { rows.push_back(row); }
    std::vector<OlmGridRow> rows;
};

// Contacts reach the converter's user through this separate interface as one block of text per
// contact, which is why they need a recorder of their own.
class FakeContacts : public IOlmContactGrid {
public:
    void AddImageTextRow(const std::string& text) override { rows.push_back(text); }
    std::vector<std::string> rows;
};

class MemoryLog : public IOlmLog {
public:
    void Write(const std::string& line) override { lines.push_back(line); }
    // Matches a part of a line, so tests need not repeat the converter's full wording; one
    // matching line is enough.
    bool Has(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

class StatusLine : public IOlmStatusLine {
public:
    void SetText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Keeps a copy of every message with what the converter handed over with it.
class RecordingBackEnd : public IOlmItemBackEnd {
public:
    // A snapshot taken while the converter hands the item over. The values are copied because the
    // converter's details and scratch files belong to the current item and change with the next
    // one.
    struct Saved {
        std::string folder, eml, kind, messageClass, body, subject;
        int number = 0, messageFlags = 0, importance = 0;
        uint64_t date = 0;
        bool throughAgent = false;
        std::vector<std::string> scratch;  // the files of the converter's scratch at that moment
    };
    // Must be set before the save starts: Keep reads the item's details, number and scratch folder
    // through it without a null check.
    COlmArchiveConverter* converter = nullptr;
    // Folder for the copied messages. It must exist beforehand, since copy_file does not create
    // it.
    std::string keepIn;
    std::string folder;
    std::vector<Saved> saved;
    std::vector<std::string> folders;

    // Notes the folder so that the items following it can be assigned to it, and accepts it.
    // Folders without items are recorded too, so `folders` shows the whole walk and not just the
    // places where messages landed.
    OlmFolderStart BeginFolder(const std::string& path, const std::vector<std::string>&, OlmNode) override {
        folder = path;
        folders.push_back(path);
        return OlmFolderStart::Save;
    }
    void SaveItemThroughAgent(const std::string& eml) override { Keep(eml, true); }
    void SaveItemDirect(const std::string& eml) override { Keep(eml, false); }
    // Pairing the reason with saved.size() fixes when the loss was reported: 3 means that the
    // third item had already been handed over.
    void ItemPartLost(const std::string& why) override { lostParts.push_back({saved.size(), why}); }
    std::vector<std::pair<size_t, std::string>> lostParts;  // items handed over so far, and why

private:
    // Both save routes end here and differ in the flag alone. Everything is read during the call,
    // while the converter's state still describes this item.
    void Keep(const std::string& eml, bool agent) {
        Saved s;
        s.folder = folder;
        // Numbered from 1 in order of arrival, so saved[0] lies in 1.eml and saved[11] in 12.eml.
        s.eml = keepIn + "/" + std::to_string(saved.size() + 1) + ".eml";
        // The copy outlives the converter's scratch folder. Overwriting is needed because two back
        // ends may share one keepIn folder, as in the filter and stop test, and both start again
        // at 1.eml.
        fs::copy_file(eml, s.eml, fs::copy_options::overwrite_existing);
        const OLM_ITEM_DETAILS& d = converter->m_itemDetails;
        s.kind = d.kind;
        s.messageClass = d.messageClass;
        s.body = d.body;
        s.subject = d.subject;
        s.number = converter->m_nItemNumber;
        s.messageFlags = d.messageFlags;
        s.importance = d.importance;
        s.date = d.date;
        s.throughAgent = agent;
        // Lists the scratch folder recursively, so that files in subfolders count as leftovers too
        // when two neighbouring items are compared.
        for (const auto& e : fs::recursive_directory_iterator(converter->ScratchFolder()))
            if (e.is_regular_file()) s.scratch.push_back(e.path().string());
        saved.push_back(s);
    }
};

// Opens a fixture and reads its tree in one step. The log is attached first so that messages from
// opening are caught as well, and the && keeps ReadArchive from running on an archive that did not
// open. Tests must check `ok` before using the tree.
struct Opened {
    COlmArchiveConverter converter{"", ""};
    COlmMemoryTree tree;
    MemoryLog log;
    explicit Opened(const std::string& variant) {
        converter.m_pLog = &log;
        ok = converter.OpenArchiveFile(Fixture(variant)) && converter.ReadArchive(0, &tree, true);
    }
    OlmNode Node(const std::string& path) const { return olm::FindTreePath(tree, path); }
    GetFolderItemInfo* Info(const std::string& path) const { return converter.FindFolderInfo(Node(path)); }
    bool ok = false;
};

const char kInbox[] = "Accounts/Alice@example.com/Inbox";

}  // namespace

// The tree and the records come out as the expected dumps, however the archive is packed;
// every entry extracts as unzip extracts it.
TEST(OlmDumpTool, TreeItemsAndEntriesOfEveryPacking) {
    std::string golden = OLM_GOLDEN;
    // The three packings share one set of expected dumps, so a difference in how sizes or offsets
    // are stored must not show in the output.
    for (const char* variant : {"standard", "descriptors", "zip64"}) {
        std::string archive = Fixture(variant);
        ASSERT_FALSE(archive.empty());
        std::string tool = std::string(OLMDUMP) + " " + ShellQuote(archive);
        EXPECT_EQ(CommandOutput(tool + " --tree"), ReadFile(golden + "/standard.tree")) << variant;
        // TZ is set for the child process alone; the test's own zone stays as it was. The dump
        // needs a fixed zone to match the stored text on any machine.
        EXPECT_EQ(CommandOutput("TZ=Europe/Berlin " + tool + " --items " + ShellQuote(kInbox)),
                  ReadFile(golden + "/inbox.items"))
            << variant;
        // The four outputs are joined in this order to match the one expected file, so the list
        // and local.items must change together.
        std::string local;
        for (const char* f : {"Local/Address Book", "Local/Calendar", "Local/Tasks", "Local/Notes"})
            local += CommandOutput("TZ=Europe/Berlin " + tool + " --items " + ShellQuote(f));
        EXPECT_EQ(local, ReadFile(golden + "/local.items")) << variant;
        std::string names = CommandOutput("unzip -Z1 " + ShellQuote(archive));
        size_t start = 0, count = 0;
        // Takes one name per line from unzip's listing. The step expression moves past the newline
        // and counts the name, so `count` is the number of entries compared.
        for (size_t nl; (nl = names.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
            std::string name = names.substr(start, nl - start);
            EXPECT_EQ(CommandOutput(tool + " --extract " + ShellQuote(name)),
                      CommandOutput("unzip -p " + ShellQuote(archive) + " " + ShellQuote(name)))
                << variant << " " << name;
        }
        // Without this check an empty listing from unzip would let the loop pass with nothing
        // compared.
        EXPECT_EQ(count, 11u);
    }
    // An export cut off before its central directory: the same tree and items, read from the
    // local headers.
    for (const char* variant : {"cut-standard", "cut-descriptors", "cut-zip64"}) {
        // The tool's error output is dropped in these calls, so the comparison rests on the tree
        // and items alone.
        std::string tool = std::string(OLMDUMP) + " " + ShellQuote(Fixture(variant));
        EXPECT_EQ(CommandOutput(tool + " --tree 2>/dev/null"), ReadFile(golden + "/standard.tree")) << variant;
        EXPECT_EQ(CommandOutput("TZ=Europe/Berlin " + tool + " --items " + ShellQuote(kInbox) + " 2>/dev/null"),
                  ReadFile(golden + "/inbox.items"))
            << variant;
    }
    int status = 0;
    std::string junk = (TestFolder() / "junk.olm").string();
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the tool opens it.
    std::ofstream(junk) << std::string(5000, 'x');
    CommandOutput(std::string(OLMDUMP) + " " + ShellQuote(junk) + " --tree 2>/dev/null", &status);
    EXPECT_NE(status, 0);
}

TEST(OlmConverter, TreeNodesKeysAndClasses) {
    Opened o("standard");
    ASSERT_TRUE(o.ok) << o.converter.LastError();
    OlmNode inbox = o.Node(kInbox);
    ASSERT_NE(inbox, 0u);
    // The folder name is the tree path in lower case, with backslashes and a closing one.
    // MapTargetFolderPath, checked further down, keeps the original case.
    EXPECT_EQ(o.converter.GetFolderNameById(inbox), "accounts\\alice@example.com\\inbox\\");
    EXPECT_EQ(o.converter.GetFolderNameById(o.Node("Accounts/Alice@example.com/Deleted Items_olm")),
              "accounts\\alice@example.com\\deleted items_olm\\");
    EXPECT_EQ(o.converter.GetFolderKindById(inbox), 0);
    GetFolderItemInfo* info = o.converter.FindFolderInfo(inbox);
    ASSERT_NE(info, nullptr);
    // One flag per entry of the folder, in the order of entryReferences. The ones at indexes 1 and
    // 2 are the two attachments of attachmentPaths; the three zeros are the mails that the listing
    // shows as rows.
    EXPECT_EQ(info->attachmentFlags, (std::vector<int>{0, 1, 1, 0, 0}));
    ASSERT_EQ(info->attachmentPaths.size(), 2u);
    EXPECT_EQ(info->attachmentPaths[0].path,
              "accounts/alice@example.com/com.microsoft.__messages/inbox/com.microsoft.__attachments/notes.txt");
    // An attachment path carries the reference of its entry, here that of index 1, the first entry
    // flagged above. This link lets FindEntryOffset go from a path in a mail to the data.
    EXPECT_EQ(info->attachmentPaths[0].reference, info->entryReferences[1]);
    // Upper-case references and a trailing ">" still find the attachment; unknown ones find none.
    EXPECT_EQ(info->FindEntryOffset("ACCOUNTS/ALICE@EXAMPLE.COM/COM.MICROSOFT.__MESSAGES/INBOX/"
                                    "COM.MICROSOFT.__ATTACHMENTS/NOTES.TXT>"),
              info->entryReferences[1]);
    // -1 means not found, so callers must test for it before using the result as a reference.
    EXPECT_EQ(info->FindEntryOffset("accounts/x/missing.png"), -1);
    EXPECT_EQ(o.converter.GetFolderClass(o.Node("Local/Calendar")), "IPF.APPOINT");
    EXPECT_EQ(o.converter.GetFolderClass(o.Node("Local/Address Book")), "IPF.CONTACT");
    // Feeds the class that the converter gives the folder into the class lookup, so the two
    // functions are held to the same spelling.
    EXPECT_EQ(FolderKindFromClass(o.converter.GetFolderClass(o.Node("Local/Tasks"))), 2);
    EXPECT_EQ(FolderKindFromClass("IPF.Appointment"), 4);
    // A missing class still gives a kind, 1, and is not treated as an error.
    EXPECT_EQ(FolderKindFromClass(""), 1);
    std::vector<std::string> components;
    // The same path in two forms: one string with a closing backslash, and the bare names without
    // separators.
    EXPECT_EQ(o.converter.MapTargetFolderPath(inbox, &components), "Accounts\\Alice@example.com\\Inbox\\");
    EXPECT_EQ(components, (std::vector<std::string>{"Accounts", "Alice@example.com", "Inbox"}));
}

TEST(OlmConverter, SmallLookups) {
    // The result keeps the last backslash. A path whose single backslash is the leading one, or
    // which has none, gives an empty string.
    EXPECT_EQ(FolderPartOfPath("a\\b\\c.xml"), "a\\b\\");
    EXPECT_EQ(FolderPartOfPath("\\c.xml"), "");
    EXPECT_EQ(FolderPartOfPath("c.xml"), "");
    EXPECT_EQ(PathComponent("a\\b\\c\\", 1), "b");
    EXPECT_EQ(PathComponent("a\\b\\", 5), "");
    // A capital follows the start or a space but not an underscore, so the "_olm" ending stays in
    // lower case.
    EXPECT_EQ(TitleCaseLabel("deleted items_olm"), "Deleted Items_olm");
    EXPECT_EQ(FolderImageByName("x\\inbox\\", "inbox", 3), 10);
    EXPECT_EQ(FolderImageByName("x\\task\\", "task", 1), 8);
    // Case does not matter, and an unlisted or empty class falls back to image 0. The stem
    // "IPM.STICK" is enough for 12, the icon that the Local/Notes row gets in the listing test.
    EXPECT_EQ(ItemImageFromClass("ipm.contact"), 11);
    EXPECT_EQ(ItemImageFromClass("IPM.NOTE.MEETING"), 0);
    EXPECT_EQ(ItemImageFromClass(""), 0);
    EXPECT_EQ(ItemImageFromClass("IPM.STICK"), 12);
    std::vector<std::string> names, values;
    // Attributes of other names, such as x, are dropped, a namespace prefix such as "pre:" is cut
    // off, and repeated names are kept in order. The lookup below then returns the first of the
    // two values, "n" and not "m".
    ParseOpfAttributes("<a x=\"1\" OPFAttachmentName=\"n\" pre:OPFAttachmentURL=\"u\" OPFAttachmentName=\"m\"/>", names,
                       values);
    EXPECT_EQ(names, (std::vector<std::string>{"OPFAttachmentName", "OPFAttachmentURL", "OPFAttachmentName"}));
    std::string v;
    LookupAttributeValue("OPFAttachmentName", v, names, values);
    EXPECT_EQ(v, "n");
    // Text between elements is dropped, and so is a last element without its closing bracket.
    EXPECT_EQ(SplitXmlElements("x<a/>y<b c=\"1\"/>z<open"), (std::vector<std::string>{"<a/>", "<b c=\"1\"/>"}));
}

TEST(OlmConverter, ListingFillsTheGrid) {
    ZoneGuard zone("Europe/Berlin");
    Opened o("standard");
    ASSERT_TRUE(o.ok);
    FakeGrid grid;
    int64_t inboxIndex = -1;
    // Also fetches the folder's index, which each row must carry as folderEntry.
    GetFolderItemInfo* inbox = o.converter.FindFolderInfo(o.Node(kInbox), &inboxIndex);
    ASSERT_NE(inbox, nullptr);
    o.converter.ProcessFolderEntries(o.Node(kInbox), &grid, 0, true, nullptr);
    ASSERT_EQ(grid.rows.size(), 3u);
    const OlmGridRow& r = grid.rows[0];
    EXPECT_EQ(r.from, "O'Brien & Co<alice@example.com>");
    EXPECT_EQ(r.subject, "Quarterly report");
    EXPECT_EQ(r.dateTime, "2015-04-21 01:30:00");  // received 23:30 UTC, summer time
    EXPECT_EQ(r.column5, r.dateTime);
    EXPECT_EQ(r.source, Fixture("standard"));
    EXPECT_EQ(r.iconImage, 0);  // unread
    EXPECT_TRUE(r.shaded);
    EXPECT_EQ(r.attachmentImage, 5);
    EXPECT_EQ(r.importanceImage, 3);
    EXPECT_EQ(r.folderName, "accounts\\alice@example.com\\inbox\\");
    // Entry reference and folder index together lead from a row back to its item; PrepareItemEml
    // takes such a reference along with the folder's record.
    EXPECT_EQ(r.entryReference, inbox->entryReferences[0]);
    EXPECT_EQ(r.folderEntry, inboxIndex);
    // 01:30 lies before the clock change of that night, so this row still uses the winter offset
    // of one hour, where the first row uses two. A fixed offset would get one of them wrong.
    EXPECT_EQ(grid.rows[1].dateTime, "2015-03-29 01:30:00");  // the night of the change to summer time
    EXPECT_EQ(grid.rows[1].iconImage, 1);
    EXPECT_FALSE(grid.rows[1].shaded);
    EXPECT_EQ(grid.rows[1].attachmentImage, -1);
    // Three rows were listed, and the one unread mail is the first row, with icon 0 and shading.
    EXPECT_EQ(o.converter.m_nTotalCount, 3);
    EXPECT_EQ(o.converter.m_nUnreadCount, 1);

    FakeGrid calendar;
    o.converter.ProcessFolderEntries(o.Node("Local/Calendar"), &calendar, 0, false, nullptr);
    ASSERT_EQ(calendar.rows.size(), 3u);
    EXPECT_EQ(calendar.rows[0].subject, "Design review");
    EXPECT_EQ(calendar.rows[0].dateTime, "2015-04-01 12:00:00");
    // For calendar entries this column holds the record's id, where mails repeat their date. Date
    // and id are the two keys with which the preview test picks an event.
    EXPECT_EQ(calendar.rows[0].column5, "UUID-1");
    // Records show the bare folder name, while mails show the full lower-case path.
    EXPECT_EQ(calendar.rows[0].folderName, "Calendar");
    EXPECT_EQ(calendar.rows[0].iconImage, 10);
    EXPECT_TRUE(calendar.rows[0].shaded);

    FakeGrid tasks;
    o.converter.ProcessFolderEntries(o.Node("Local/Tasks"), &tasks, 0, false, nullptr);
    ASSERT_EQ(tasks.rows.size(), 2u);
    EXPECT_EQ(tasks.rows[0].importanceImage, 2);
    EXPECT_EQ(tasks.rows[0].iconImage, 9);
    EXPECT_EQ(tasks.rows[1].folderName, "Tasks");

    FakeGrid notes;
    o.converter.ProcessFolderEntries(o.Node("Local/Notes"), &notes, 0, false, nullptr);
    ASSERT_EQ(notes.rows.size(), 1u);
    EXPECT_EQ(notes.rows[0].iconImage, 12);

    // The contacts go to the contact grid, so the item grid passed in has to stay empty.
    FakeGrid none;
    FakeContacts contacts;
    o.converter.m_pContactGrid = &contacts;
    o.converter.ProcessFolderEntries(o.Node("Local/Address Book"), &none, 0, false, nullptr);
    EXPECT_TRUE(none.rows.empty());
    ASSERT_EQ(contacts.rows.size(), 2u);
    // The name in capitals opens the block: ten letters and spaces plus the three line-end
    // characters make the 13 compared.
    EXPECT_EQ(contacts.rows[0].substr(0, 13), "CAROL DIAZ\r\n\n");
    EXPECT_EQ(contacts.rows[1].substr(0, 13), "DAVE EVANS\r\n\n");
}

TEST(OlmConverter, FindFilters) {
    ZoneGuard zone("Europe/Berlin");
    Opened o("standard");
    ASSERT_TRUE(o.ok);
    // Runs four folders through one fresh set of criteria and returns the subjects found, in
    // folder order. Starting from a new REPORT_COUNTS keeps one search's filters out of the next.
    auto find = [&](const std::function<void(REPORT_COUNTS&)>& set) {
        REPORT_COUNTS report;
        set(report);
        FakeGrid grid;
        for (const char* f : {kInbox, "Accounts/Alice@example.com/Sent Items", "Local/Calendar", "Local/Tasks"})
            o.converter.ProcessFolderEntries(o.Node(f), &grid, 0, false, &report);
        std::vector<std::string> subjects;
        for (const OlmGridRow& r : grid.rows) subjects.push_back(r.subject);
        return subjects;
    };
    using V = std::vector<std::string>;
    // With no filter set the four mails are found. The calendar and the tasks add nothing,
    // although the same folders give rows when no report is passed: Find covers mails.
    EXPECT_EQ(find([](REPORT_COUNTS&) {}), (V{"Quarterly report", "Plain note", "Lost attachment", "Sent one"}));
    // The filter must be given in upper case: "BOB" finds the mail from Bob, and "bob" on the next
    // line finds nothing.
    EXPECT_EQ(find([](REPORT_COUNTS& r) { r.m_strFromFilter = "BOB"; }), (V{"Plain note"}));
    EXPECT_EQ(find([](REPORT_COUNTS& r) { r.m_strFromFilter = "bob"; }), (V{}));
    EXPECT_EQ(find([](REPORT_COUNTS& r) { r.m_strToFilter = "ANN@"; }), (V{"Quarterly report"}));
    EXPECT_EQ(find([](REPORT_COUNTS& r) { r.m_strSubjectFilter = "ONE"; }), (V{"Sent one"}));
    // "Lost attachment" counts as having an attachment because the mail names one, even though the
    // archive does not hold its data.
    EXPECT_EQ(find([](REPORT_COUNTS& r) { r.m_bOnlyWithAttachments = 1; }), (V{"Quarterly report", "Lost attachment"}));
    // Bounds are exclusive: the item at exactly the bound is dropped.
    struct tm bound {};
    // Years count from 1900 and months from 0, so this is 21 April 2015, 01:30. tm_isdst = -1 lets
    // mktime settle summer time; under the Berlin zone set above the result is 23:30 UTC on the
    // 20th, the exact time of "Quarterly report".
    bound.tm_year = 115, bound.tm_mon = 3, bound.tm_mday = 21, bound.tm_hour = 1, bound.tm_min = 30,
    bound.tm_isdst = -1;
    int64_t at = int64_t(mktime(&bound));
    // "Quarterly report" appears in neither result, which shows that both bounds leave out an
    // equal time.
    EXPECT_EQ(find([&](REPORT_COUNTS& r) { r.m_bUseDateBefore = 1, r.m_dateBefore = at; }), (V{"Plain note"}));
    EXPECT_EQ(find([&](REPORT_COUNTS& r) { r.m_bUseDateAfter = 1, r.m_dateAfter = at; }),
              (V{"Lost attachment", "Sent one"}));
}

TEST(OlmConverter, ReportCounts) {
    Opened o("standard");
    ASSERT_TRUE(o.ok);
    // Passes the same counts object through the whole folder table, so the totals build up over
    // all folders. A report mode must add no rows to the grid.
    auto report = [&](int mode) {
        REPORT_COUNTS r;
        r.m_nMode = mode;
        FakeGrid grid;
        for (const COlmArchiveConverter::FolderRow& row : o.converter.m_folderTable)
            o.converter.ProcessFolderEntries(row.node, &grid, 0, false, &r);
        EXPECT_TRUE(grid.rows.empty());
        std::vector<std::pair<std::string, int>> out;
        // Names and counts are parallel lists; the index ties them together.
        for (size_t i = 0; i < r.m_listNames.size(); ++i) out.emplace_back(r.m_listNames[i], r.m_listCounts[i]);
        return out;
    };
    using P = std::vector<std::pair<std::string, int>>;
    // The five mails are three in the inbox, one in Sent Items and one in Deleted Items_olm.
    EXPECT_EQ(
        report(REPORT_ITEM_TYPES),
        (P{{"IPM.NOTE", 5}, {"IPM.CONTACT", 2}, {"IPM.APPOINTMENT", 3}, {"IPM.TASK", 2}, {"IPM.STICKYNOTES", 1}}));
    // The sum 5 + 2 + 3 + 2 + 1: the total adds up over the folders of a report and is not that of
    // the last folder.
    EXPECT_EQ(o.converter.m_nTotalCount, 13);
    P byDate = report(REPORT_BY_DATE);
    ASSERT_FALSE(byDate.empty());
    // The first mail came at 23:30 UTC on 20 April, so the expected day is the UTC one; in Berlin
    // time it would be the 21st, as in the listing test.
    EXPECT_EQ(byDate[0], (std::pair<std::string, int>{"2015-04-20", 1}));
    // The eight are 2 contacts, 3 events, 2 tasks and 1 note, gathered under an empty date.
    EXPECT_EQ(byDate.back(), (std::pair<std::string, int>{"", 8}));  // records have no mail date
    // The key is "sender -> recipient" in lower case. A mail to two people gives two pairs, as the
    // first two lines show.
    P pairs = report(REPORT_SENDER_RECEIVER);
    EXPECT_EQ(pairs, (P{{"o'brien & co<alice@example.com> -> jo ann<jo.ann@example.com>", 1},
                        {"o'brien & co<alice@example.com> -> ann<ann@example.com>", 1},
                        {"bob<bob@example.com> -> alice@example.com", 1},
                        {"carl@example.com -> alice@example.com", 1},
                        {"alice@example.com -> bob<bob@example.com>", 1}}));
}

// Every item of the checked folders becomes one message that GMime and Python read with the
// expected fields; scratch files never outlive their item.
TEST(OlmConverter, ItemPipelineIntoARecordingBackEnd) {
    ZoneGuard zone("Europe/Berlin");
    fs::path keep = TestFolder() / "pipeline";
    // Plays the part of a work folder that belongs to the caller: the converter may remove its own
    // scratch folder inside it, but the file placed here has to survive.
    fs::path work = TestFolder() / "owner-work";
    fs::create_directories(keep);
    fs::create_directories(work);
    std::ofstream(work / "owner-file.txt") << "kept";
    std::string scratch;
    // The back end, log and status line are declared outside the block so that they outlive the
    // converter, which holds pointers to them.
    RecordingBackEnd backEnd;
    MemoryLog log;
    StatusLine status;
    {
        COlmArchiveConverter c(work.string(), "-t");
        COlmMemoryTree tree;
        c.m_pLog = &log;
        c.m_pStatusWnd = &status;
        ASSERT_TRUE(c.OpenArchiveFile(Fixture("standard")) && c.ReadArchive(0, &tree, true));
        // The folder can be unchecked only after ReadArchive has filled the tree. It holds one
        // mail, so 12 of the 13 items remain.
        tree.SetCheck(olm::FindTreePath(tree, "Accounts/Alice@example.com/Deleted Items_olm"), false);
        backEnd.converter = &c;
        backEnd.keepIn = keep.string();
        c.m_pBackEnd = &backEnd;
        // Kept as a copy, because the path is needed after the converter is gone, when the folder
        // must no longer exist.
        scratch = c.ScratchFolder();
        ASSERT_TRUE(fs::is_directory(scratch));
        c.SaveCheckedFolders();
    }
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::exists(work / "owner-file.txt"));

    ASSERT_EQ(backEnd.saved.size(), 12u);  // 3 + 1 mails, 2 contacts, 3 events, 2 tasks, 1 note
    // A parent comes before its children and is announced even when it holds no items itself. The
    // unchecked Deleted Items_olm is absent.
    EXPECT_EQ(
        backEnd.folders,
        (std::vector<std::string>{"Accounts\\", "Accounts\\Alice@example.com\\", "Accounts\\Alice@example.com\\Inbox\\",
                                  "Accounts\\Alice@example.com\\Sent Items\\", "Local\\", "Local\\Address Book\\",
                                  "Local\\Calendar\\", "Local\\Tasks\\", "Local\\Notes\\"}));
    for (size_t i = 0; i < backEnd.saved.size(); ++i) {
        EXPECT_FALSE(backEnd.saved[i].throughAgent);
        // Nothing of the item before is left in the scratch folder.
        if (i > 0) {
            // Files are compared by full path, so the check also demands fresh names: a scratch
            // file written again under the same name would count as left over.
            for (const std::string& f : backEnd.saved[i].scratch) {
                const auto& before = backEnd.saved[i - 1].scratch;
                EXPECT_EQ(std::find(before.begin(), before.end(), f), before.end()) << f;
            }
        }
    }
    EXPECT_EQ(backEnd.saved[0].number, 1);
    EXPECT_EQ(backEnd.saved[2].number, 3);
    EXPECT_EQ(backEnd.saved[3].number, 1);  // counted per folder

    // The first mail: every header, the HTML body and both attachments.
    mime::Email m;
    ASSERT_TRUE(m.LoadEml(backEnd.saved[0].eml));
    EXPECT_EQ(m.From().name, "O'Brien & Co");
    EXPECT_EQ(m.From().address, "alice@example.com");
    ASSERT_EQ(m.To().size(), 2u);
    EXPECT_EQ(m.To()[0].address, "jo.ann@example.com");
    EXPECT_EQ(m.To()[1].address, "ann@example.com");
    ASSERT_EQ(m.Cc().size(), 1u);
    EXPECT_EQ(m.Subject(), "Quarterly report");
    mime::DateTime d = m.UtcDate();
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute}), std::vector<int>({2015, 4, 20, 23, 30}));
    // Both bodies, as alternatives of one another; the message id and the sender carried.
    EXPECT_NE(m.HtmlBody().find("<b>report</b>"), std::string::npos);
    EXPECT_EQ(m.PlainTextBody(), "See the report.");
    EXPECT_NE(ReadFile(backEnd.saved[0].eml).find("multipart/alternative"), std::string::npos);
    EXPECT_EQ(m.MessageId(), "q1-report@example.com");
    EXPECT_NE(m.HeaderText().find("Sender: Office Assistant <assistant@example.com>"), std::string::npos)
        << m.HeaderText();
    auto atts = m.Attachments();
    ASSERT_EQ(atts.size(), 2u);
    // The attachment is named by the mail's own record, with its entity decoded, and not by its
    // entry, which is called notes.txt.
    EXPECT_EQ(atts[0].filename, "notes & minutes.txt");
    EXPECT_EQ(atts[0].contentId, "notes1");
    std::string archive = Fixture("standard");
    // The expected bytes come from unzip, so the converter's own extraction is not measured
    // against itself.
    EXPECT_EQ(atts[0].data, CommandOutput("unzip -p " + ShellQuote(archive) + " " +
                                          ShellQuote("Accounts/alice@example.com/com.microsoft.__Messages/Inbox/"
                                                     "com.microsoft.__Attachments/notes.txt")));
    EXPECT_EQ(atts[1].filename, "report.docx");
    EXPECT_EQ(atts[1].data, CommandOutput("unzip -p " + ShellQuote(archive) + " " +
                                          ShellQuote("Accounts/alice@example.com/com.microsoft.__Messages/Inbox/"
                                                     "com.microsoft.__Attachments/report.docx")));
    EXPECT_EQ(backEnd.saved[0].messageFlags, 2);
    EXPECT_EQ(backEnd.saved[0].importance, 4);
    // Counted in units of 100 ns from 1601: less 116444736000000000 for 1970 and divided by
    // 10000000 this leaves 1429572600 seconds, which is the time named.
    EXPECT_EQ(backEnd.saved[0].date, 130740462000000000ull);  // 2015-04-20 23:30:00 UTC

    // A missing attachment is left out, never replaced by another entry, and reported to the
    // back end as a loss naming the item and the attachment; an empty HTML body leaves the
    // plain one.
    mime::Email lost;
    ASSERT_TRUE(lost.LoadEml(backEnd.saved[2].eml));
    EXPECT_EQ(lost.NumAttachments(), 0u);
    EXPECT_EQ(lost.PlainTextBody().substr(0, 22), "The attachment is gone");
    EXPECT_FALSE(lost.HasHtmlBody());
    // The log names the entry that was looked for, missing.png, while the loss report names the
    // attachment as the mail calls it, gone.png.
    EXPECT_TRUE(log.Has("missing.png"));
    ASSERT_EQ(backEnd.lostParts.size(), 1u);
    EXPECT_EQ(backEnd.lostParts[0].first, 3u);  // reported after the third item went
    EXPECT_NE(backEnd.lostParts[0].second.find("\"Lost attachment\""), std::string::npos)
        << backEnd.lostParts[0].second;
    EXPECT_NE(backEnd.lostParts[0].second.find("\"gone.png\""), std::string::npos) << backEnd.lostParts[0].second;

    // The organizer of an event is its message's sender.
    mime::Email design;
    // Items follow the folder order: 0 to 2 inbox, 3 Sent Items, 4 and 5 contacts, 6 to 8 events,
    // 9 and 10 tasks, 11 the note. The indexes below rest on this order.
    ASSERT_TRUE(design.LoadEml(backEnd.saved[6].eml));
    EXPECT_EQ(design.From().name, "Dana Organizer");
    EXPECT_EQ(design.From().address, "dana@example.com");

    // Records: kind keyword, class and label blocks.
    const auto& contact = backEnd.saved[4];
    EXPECT_EQ(contact.kind, "CONTACT");
    EXPECT_EQ(contact.messageClass, "IPM.Contact");
    EXPECT_NE(contact.body.find("<ITEM>FILE UNDER : Carol Diaz</ITEM>"), std::string::npos);
    const auto& event = backEnd.saved[6];
    // The keyword is spelled this way in the converter's output, and the check holds it to that
    // spelling.
    EXPECT_EQ(event.kind, "CALENDER");
    EXPECT_EQ(event.messageClass, "IPM.Appointment");
    // rfind with position 0 tests the beginning alone, so the start time has to be the first label
    // of the body.
    EXPECT_EQ(event.body.rfind("<ITEM>START TIME : ", 0), 0u);
    EXPECT_EQ(backEnd.saved[9].kind, "TASK");
    EXPECT_EQ(backEnd.saved[9].messageClass, "IPM.Task");
    // A note shares the keyword of mails; the message class is what tells them apart.
    EXPECT_EQ(backEnd.saved[11].kind, "EMAIL");
    EXPECT_EQ(backEnd.saved[11].messageClass, "IPM.StickyNote");
    mime::Email note;
    ASSERT_TRUE(note.LoadEml(backEnd.saved[11].eml));
    EXPECT_EQ(note.Subject(), "Groceries");
    EXPECT_EQ(note.PlainTextBody().substr(0, 10), "milk, eggs");
    mime::Email task;
    ASSERT_TRUE(task.LoadEml(backEnd.saved[10].eml));
    EXPECT_EQ(task.PlainTextBody().substr(0, 7), "\t\t\t\t   ");  // no note: the placeholder body
    // The line is the folder path followed by the item's name. Counting it, instead of searching
    // for it, also catches an item announced twice.
    EXPECT_EQ(std::count_if(status.texts.begin(), status.texts.end(),
                            [](const std::string& t) { return t == "Saving Folder : Local\\Calendar\\Lunch"; }),
              1);

    // Python's email module reads the same.
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    // The default policy is needed: it yields message objects with iter_attachments and date
    // headers with a datetime, which the older default parsing does not.
    std::string script =
        "import email, email.policy, sys\n"
        "for p in sys.argv[1:]:\n"
        "    m = email.message_from_binary_file(open(p, 'rb'), policy=email.policy.default)\n"
        "    names = [a.get_filename() for a in m.iter_attachments()]\n"
        "    print(m['From'], '|', m['To'], '|', m['Subject'], '|', m['Date'].datetime.isoformat(), '|', names)\n";
    fs::path py = TestFolder() / "read_eml.py";
    std::ofstream(py) << script;
    std::string out = CommandOutput("/usr/bin/python3 " + ShellQuote(py.string()) + " " +
                                    ShellQuote(backEnd.saved[0].eml) + " " + ShellQuote(backEnd.saved[1].eml));
    // Both dates carry the local offset, +02:00 in April and +01:00 on the morning of the clock
    // change, so the header keeps local time while the instant stays the same.
    EXPECT_EQ(out,
              "O'Brien & Co <alice@example.com> | Jo Ann <jo.ann@example.com>, Ann <ann@example.com> | "
              "Quarterly report | 2015-04-21T01:30:00+02:00 | ['notes & minutes.txt', 'report.docx']\n"
              "Bob <bob@example.com> | \"alice@example.com\" <alice@example.com> | Plain note | "
              "2015-03-29T01:30:00+01:00 | []\n");
}

// A mail whose only body is HTML gets the HTML's text as its plain alternative, never an
// empty one; a plain body alone stays the only body.
TEST(OlmConverter, AnHtmlBodyAloneGetsItsTextAsThePlainAlternative) {
    fs::path dir = TestFolder() / "html-only";
    fs::create_directories(dir);
    olm::ItemMessage html;
    html.subject = "Newsletter";
    html.htmlBody = "<html><body><p>Hello <b>world</b></p><p>Fish &amp; chips</p></body></html>";
    std::string error;
    std::string path = olm::WriteItemMessage(dir.string(), html, &error, nullptr);
    ASSERT_FALSE(path.empty()) << error;
    mime::Email m;
    ASSERT_TRUE(m.LoadEml(path));
    // Tags go, the entity is decoded, and a paragraph end becomes a blank line.
    EXPECT_EQ(m.PlainTextBody(), "Hello world\r\n\r\nFish & chips");
    EXPECT_EQ(m.HtmlBody(), html.htmlBody);
    EXPECT_NE(ReadFile(path).find("multipart/alternative"), std::string::npos);

    olm::ItemMessage plain;
    plain.plainBody = "Only text";
    path = olm::WriteItemMessage(dir.string(), plain, &error, nullptr);
    ASSERT_TRUE(m.LoadEml(path));
    EXPECT_EQ(m.PlainTextBody().substr(0, 9), "Only text");
    // The same Email object held an HTML body a moment ago, so this also shows that LoadEml drops
    // what the earlier file left.
    EXPECT_FALSE(m.HasHtmlBody());
}

TEST(OlmConverter, FiltersAndStopEndTheSaveCleanly) {
    struct NoSentOne : IOlmSaveFilters {
        // The filter is given the folder's own name and not its path. Refusing "Calendar" drops
        // its three events without one of them being handed over.
        bool PassesFolderNameFilter(const std::string& name) override { return name != "Calendar"; }
        bool PassesSaveFilters(const std::string&, const std::string&, const std::string& subject, uint64_t,
                               const std::string&) override {
            return subject != "Sent one";
        }
    } filters;
    fs::path keep = TestFolder() / "filtered";
    fs::create_directories(keep);
    Opened o("standard");
    ASSERT_TRUE(o.ok);
    RecordingBackEnd backEnd;
    backEnd.converter = &o.converter;
    backEnd.keepIn = keep.string();
    o.converter.m_pBackEnd = &backEnd;
    o.converter.m_pFilters = &filters;
    o.converter.m_bThroughAgent = true;
    o.converter.SaveCheckedFolders();
    // 3 + 1 mails (one filtered), 2 contacts, no events, 2 tasks, 1 note.
    EXPECT_EQ(backEnd.saved.size(), 3u + 1u + 2u + 2u + 1u);
    for (const auto& s : backEnd.saved) EXPECT_TRUE(s.throughAgent);

    struct Stopper {
        // Counts before comparing, so the first three questions get false and the fourth and all
        // later ones true.
        static bool Ask(void* ctx) { return ++*static_cast<int*>(ctx) > 3; }
    };
    int asked = 0;
    RecordingBackEnd stopped;
    stopped.converter = &o.converter;
    stopped.keepIn = keep.string();
    o.converter.m_pBackEnd = &stopped;
    // With the filters gone the stop request is what cuts this second run short.
    o.converter.m_pFilters = nullptr;
    o.converter.m_pfnStopRequested = &Stopper::Ask;
    o.converter.m_pStopContext = &asked;
    o.converter.SaveCheckedFolders();
    // The bound is loose because it depends on how often the converter asks; two parent folders
    // come before the inbox, so at most one item gets through.
    EXPECT_LE(stopped.saved.size(), 1u);
}

TEST(OlmConverter, ViewModeFillsThePreview) {
    // Keeps what view mode shows. key1 and key2 are set by the test and play the row selected in
    // the list.
    struct Preview : IOlmPreview {
        void LoadFile(const std::string& p) override { loaded = p; }
        void SetAttachments(const std::vector<std::string>& n) override { names = n; }
        void SetRecipients(const std::string& t, const std::string&, const std::string&) override { to = t; }
        void SetStatusText(const std::string& t) override { status = t; }
        void ShowMessageText(const std::string& t) override { text = t; }
        std::string GetSelectedItemKey() const override { return key1; }
        std::string GetSelectedItemKey2() const override { return key2; }
        std::string loaded, to, status, text, key1, key2;
        std::vector<std::string> names;
    } preview;
    ZoneGuard zone("Europe/Berlin");
    Opened o("standard");
    ASSERT_TRUE(o.ok);
    FakeGrid grid;
    o.converter.m_pItemGrid = &grid;
    o.converter.m_pPreviewView = &preview;
    GetFolderItemInfo* inbox = o.Info(kInbox);
    ASSERT_FALSE(o.converter.PrepareItemEml(inbox->entryReferences[0], inbox).empty());
    EXPECT_FALSE(preview.loaded.empty());
    EXPECT_EQ(preview.names, (std::vector<std::string>{"notes & minutes.txt", "report.docx"}));
    EXPECT_EQ(preview.to, "Jo Ann<jo.ann@example.com>;Ann<ann@example.com>");

    // The date and id that the second event's row shows in the grid. One entry reference is passed
    // for the folder's file, so these keys have to pick the event out of it.
    preview.key1 = "2015-04-02 13:00:00";
    preview.key2 = "UUID-2";
    GetFolderItemInfo* cal = o.Info("Local/Calendar");
    ASSERT_FALSE(o.converter.PrepareItemEml(cal->entryReferences[0], cal).empty());
    EXPECT_EQ(preview.status, "ALL DAY EVENT : Yes\r\nPRIVATE EVENT : Yes\r\nRECURRING EVENT : Yes\r\n");
    // After an event the parser must stand at the mail kind again.
    EXPECT_EQ(o.converter.m_parser.m_nItemKind, OLM_KIND_MAIL);
}

// Damaged and hostile archives: a clear error, or the items that can be read.
TEST(OlmConverter, DamagedArchives) {
    {
        COlmArchiveConverter c("", "");
        COlmMemoryTree tree;
        StatusLine status;
        // OpenArchive takes no tree argument, so the tree is attached beforehand; it must still be
        // empty after the failure.
        c.m_pTree = &tree;
        std::string junk = (TestFolder() / "no-zip.olm").string();
        std::ofstream(junk) << std::string(5000, 'x');
        EXPECT_FALSE(c.OpenArchive(junk, "", &status, nullptr));
        EXPECT_EQ(status.texts.back(), "Opening file Fail..");
        EXPECT_NE(c.LastError().find("not a zip archive"), std::string::npos) << c.LastError();
        EXPECT_EQ(tree.Size(), 0u);
    }
    {
        // Cut in half: what lies wholly in the first half is listed; the rest is reported.
        Opened o("truncated");
        ASSERT_TRUE(o.ok) << o.converter.LastError();
        FakeGrid grid;
        o.converter.ProcessFolderEntries(o.Node(kInbox), &grid, 0, false, nullptr);
        ASSERT_FALSE(grid.rows.empty());
        EXPECT_EQ(grid.rows[0].subject, "Quarterly report");
        bool reported = false;
        for (const std::string& p : o.converter.ArchiveProblems())
            reported = reported || p.find("passed over") != std::string::npos;
        EXPECT_TRUE(reported);
        ASSERT_FALSE(o.converter.Archive().PassedOver().empty());
        // The last stretch passed over reaches the end of the file, so the cut-off tail is
        // accounted for completely.
        EXPECT_EQ(o.converter.Archive().PassedOver().back().end, o.converter.Archive().FileSize());
    }
    {
        Opened o("lying-size");
        ASSERT_TRUE(o.ok);
        FakeGrid grid;
        o.converter.ProcessFolderEntries(o.Node(kInbox), &grid, 0, false, nullptr);
        // One of the inbox's three mails is missing. "Lost attachment" now in second place shows
        // that reading went on past the damaged entry.
        ASSERT_EQ(grid.rows.size(), 2u);
        EXPECT_EQ(grid.rows[1].subject, "Lost attachment");
        EXPECT_TRUE(o.log.Has("beyond its recorded size"));
    }
    {
        Opened o("hostile-names");
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.converter.ArchiveProblems().size(), 4u);
        FakeGrid grid;
        o.converter.ProcessFolderEntries(o.Node(kInbox), &grid, 0, false, nullptr);
        EXPECT_EQ(grid.rows.size(), 2u);
        // Entries are only ever written under fresh names in the converter's own folder.
        EXPECT_FALSE(fs::exists(TestFolder().parent_path() / "evil.xml"));
        EXPECT_FALSE(fs::exists(fs::path(o.converter.ScratchFolder()).parent_path() / "escape.xml"));
    }
}

// An opened archive costs little more than its directory: the folder lists keep a dozen bytes
// a mail, the entry names stay in the archive's own list, so archives of hundreds of
// thousands of mails are read in bounded memory.
TEST(OlmConverter, AnOpenedArchiveKeepsLittleMoreThanItsDirectoryPerMail) {
    constexpr size_t kMails = 4000;
    const std::string archive = Fixture("many Many " + std::to_string(kMails));
    ASSERT_FALSE(archive.empty());
    // Bytes handed out by malloc so far. It is read after the fixture is built and before the
    // converter exists, so the difference covers the converter and the tree.
    const size_t before = mallinfo2().uordblks;
    COlmArchiveConverter converter{"", ""};
    COlmMemoryTree tree;
    ASSERT_TRUE(converter.OpenArchiveFile(archive) && converter.ReadArchive(0, &tree, true));
    // Has to be taken while the converter and the tree are still alive, otherwise their memory
    // would already be given back.
    const size_t kept = mallinfo2().uordblks - before;
    size_t names = 0;
    for (const olm::ZipEntry& e : converter.Archive().Entries()) names += e.name.size();
    // The directory: each entry's record and name; beside it at most 64 bytes a mail.
    const size_t directory = converter.Archive().Entries().size() * sizeof(olm::ZipEntry) + names;
    // For 4000 mails the allowance beside the directory is 4000 * 64 = 256000 bytes, for the
    // folder lists, the tree and everything else kept.
    EXPECT_LT(kept, directory + kMails * 64) << kept << " bytes kept, " << directory << " of them the directory";
}
