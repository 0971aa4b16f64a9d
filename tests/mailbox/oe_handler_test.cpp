// The Outlook Express store reader: the folder picker's tree, a folder's message list,
// one message exported, store dates as text.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "mailbox/oe_handler.h"
#include "tests/dbx/dbx_test_util.h"

using mm::dbx::Store;

namespace {

// Stands in for the folder picker and records what the handler does to it. A handle is the node's
// index plus one, which leaves 0 free to mean "no parent". Handles go through at(), so a handle
// that was never given out, 0 included, throws instead of touching another node.
struct FakeTree : IOEFolderTree {
    struct Node {
        std::string text;
        OETreeNode parent;
        int image, selected;
        bool checked = false;
        // Starts as a value that no folder in these tests has as its id, so a node whose id was
        // never set shows up in the comparison.
        uint32_t data = 0xdeadbeef;
    };
    std::vector<Node> nodes;  // node handle = index + 1
    OETreeNode InsertItem(const std::string& text, int image, int selectedImage, OETreeNode parent) override {
        nodes.push_back(Node{text, parent, image, selectedImage});
        return nodes.size();
    }
    void SetCheck(OETreeNode n, bool c) override { nodes.at(n - 1).checked = c; }
    void SetItemData(OETreeNode n, uint32_t d) override { nodes.at(n - 1).data = d; }
    // "parent text/child text" paths of every node.
    std::string Path(OETreeNode n) const {
        const Node& node = nodes.at(n - 1);
        // Climbs from the node to its topmost parent and joins the names on the way back, which
        // tells apart folders of the same name in different places.
        return node.parent ? Path(node.parent) + "/" + node.text : node.text;
    }
};

struct FakeGrid : IOEMessageGrid {
    std::vector<OEMessageRow> rows;
    int cleared = 0;
    void RemoveAllRows() override {
        rows.clear();
        ++cleared;
    }
    void AddRow(const OEMessageRow& row) override { rows.push_back(row); }
};

struct FakeProgress : IOEListingProgress {
    std::vector<int> positions;
    std::vector<std::string> statuses;
    void SetPos(int p) override { positions.push_back(p); }
    void SetStatus(const std::string& s) override { statuses.push_back(s); }
};

// Sets TZ for one scope and puts the old value back at its end. Objects in the same scope are
// destroyed in reverse order, so a second one restores the first one's zone before the first
// restores the original.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The value is copied at once, since the pointer getenv returns may no longer be valid
        // after setenv.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        // An empty saved value means TZ was not set before, or was empty, and in both cases it is
        // removed.
        if (m_old.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_old;
};

}  // namespace

TEST(OEHandler, PickerTreeShowsEveryFolderOnceCheckedWithItsId) {
    dbxtest::TempFolder tmp;
    std::map<std::string, uint32_t> ids;
    {
        // The block closes the store before the handler opens the same directory, so the handler
        // sees what is on disk.
        Store store;
        ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
        uint32_t user, a, b;
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "Projects", user));
        ASSERT_TRUE(store.CreateFolder(user, "Alpha", a));
        ASSERT_TRUE(store.CreateFolder(user, "Beta", b));
        ids = {{"Outlook Express/Local Folders", 1},
               {"Outlook Express/Local Folders/Inbox", 2},
               {"Outlook Express/Local Folders/Outbox", 3},
               {"Outlook Express/Local Folders/Sent Items", 4},
               {"Outlook Express/Local Folders/Deleted Items", 5},
               {"Outlook Express/Local Folders/Drafts", 6},
               {"Outlook Express/Local Folders/Projects", user},
               {"Outlook Express/Local Folders/Projects/Alpha", a},
               {"Outlook Express/Local Folders/Projects/Beta", b}};
    }
    FakeTree tree;
    // The test inserts the top node itself. FillFolderTree adds only what lies below the folder it
    // is given, so the root is missing from the expected ids and the loop below starts at index 1.
    OETreeNode top = tree.InsertItem("Outlook Express", 0, 0, 0);
    COEHandler handler;
    ASSERT_TRUE(handler.Initialize(&tree, dbxtest::Settings(tmp.Path())));
    handler.FillFolderTree(Store::kRootId, top);
    std::map<std::string, uint32_t> shown;
    for (size_t i = 1; i < tree.nodes.size(); ++i) {
        const auto& n = tree.nodes[i];
        EXPECT_TRUE(n.checked) << n.text;
        EXPECT_EQ(n.image, 3);
        EXPECT_EQ(n.selected, 3);
        // A map keeps one entry per path, so a folder shown twice would go unnoticed in the final
        // comparison; the result of emplace catches it.
        EXPECT_TRUE(shown.emplace(tree.Path(i + 1), n.data).second) << "twice: " << tree.Path(i + 1);
    }
    EXPECT_EQ(shown, ids);
}

TEST(OEHandler, FolderNamesAreShownFromTheStoresCodePage) {
    dbxtest::TempFolder tmp;
    const auto settings = dbxtest::Settings(tmp.Path(), "CP1251");
    {
        Store store;
        ASSERT_TRUE(store.Open(settings));
        uint32_t id;
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0", id));
    }
    FakeTree tree;
    COEHandler handler;
    ASSERT_TRUE(handler.Initialize(&tree, settings));
    handler.FillFolderTree(Store::kLocalFoldersId, 0);
    // The five standard folders and the new one. The new folder was created last and is listed
    // last, and its name must come back as the same UTF-8 that CreateFolder was given.
    ASSERT_EQ(tree.nodes.size(), 6u);
    EXPECT_EQ(tree.nodes.back().text, "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0");
}

TEST(OEHandler, WithoutAStoreThePickerStaysEmpty) {
    dbxtest::TempFolder tmp;
    // A plain file sits where the store's directory should be, so the store cannot be opened.
    dbxtest::WriteFile(tmp.Path() / "not-a-folder", "x");
    FakeTree tree;
    COEHandler handler;
    EXPECT_FALSE(handler.Initialize(&tree, dbxtest::Settings(tmp.Path() / "not-a-folder")));
    EXPECT_EQ(handler.m_strLastError, "Fail to create oe instance");
    EXPECT_FALSE(handler.m_strLastErrorDetail.empty());
    // After a failed Initialize the handler can still be called: filling adds no nodes, and
    // opening a folder fails with a message of its own.
    handler.FillFolderTree(Store::kRootId, 0);
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_FALSE(handler.OpenFolder(2));
    EXPECT_EQ(handler.m_strLastError, "Unable to open folder");
}

TEST(OEHandler, AFolderListWhoseParentsRunInACircleEnds) {
    dbxtest::TempFolder tmp;
    // Folders 7 and 8 each name the other as parent. A walk that simply followed children would go
    // from 7 to 8 and back to 7 without end.
    std::vector<mm::dbx::FolderRecord> records(3);
    records[0].id = 0;
    records[0].parent = mm::dbx::kNoParent;
    records[0].name = "Outlook Express";
    records[1].id = 7;
    records[1].parent = 8;
    records[1].name = "A";
    records[2].id = 8;
    records[2].parent = 7;
    records[2].name = "B";
    ASSERT_TRUE(mm::dbx::FoldersFile::Save((tmp.Path() / "Folders.dbx").string(), records, 8, 0, nullptr));
    FakeTree tree;
    COEHandler handler;
    ASSERT_TRUE(handler.Initialize(&tree, dbxtest::Settings(tmp.Path())));
    handler.FillFolderTree(7, 0);
    EXPECT_EQ(tree.nodes.size(), 1u);  // B below A, and not A again
}

TEST(OEHandler, ListsAFoldersMessagesAndExportsOne) {
    ScopedTz utc("UTC");
    dbxtest::TempFolder tmp;
    const std::string withAttachment = dbxtest::ReadFile(std::string(MM_TEST_DATA) + "/eml/04-mixed-attachments.eml");
    {
        Store store;
        ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
        auto inbox = store.OpenFolder(2, true);
        ASSERT_NE(dbxtest::AddMessage(*inbox, dbxtest::Message("first", 10)), 0u);
        ASSERT_NE(dbxtest::AddMessage(*inbox, "From: Carl <carl@example.org>\r\nSubject: RE: second\r\n\r\nx"), 0u);
        ASSERT_NE(dbxtest::AddMessage(*inbox, withAttachment), 0u);
    }
    COEHandler handler;
    // No tree is passed, since listing and exporting work without the folder picker.
    ASSERT_TRUE(handler.Initialize(nullptr, dbxtest::Settings(tmp.Path())));
    int calls = 0;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // counter through the context pointer.
    handler.m_pfnProgress = [](void* c) { ++*static_cast<int*>(c); };
    handler.m_pProgressContext = &calls;
    FakeGrid grid;
    FakeProgress progress;
    handler.ListFolderMessages(2, &grid, &progress);
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(handler.m_nMessageCount, 3);
    EXPECT_EQ(grid.rows[0].from, "Alice");
    EXPECT_EQ(grid.rows[0].subject, "first");
    EXPECT_EQ(grid.rows[0].received, "Mon, 02 Mar 2020 09:00:00");
    EXPECT_EQ(grid.rows[0].messageId, 1u);
    // The "RE: " before the stored subject is not shown, and of the sender only the display name
    // is.
    EXPECT_EQ(grid.rows[1].subject, "second");
    EXPECT_EQ(grid.rows[1].from, "Carl");
    // The position is the share of messages done before each one, in whole percent: 0/3, 1/3 and
    // 2/3 give 0, 33 and 66. The listing does not report 100.
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 33, 66}));
    EXPECT_EQ(progress.statuses.size(), 3u);

    // Ids count from 1 in the order the messages were added, so 3 is the one with attachments, and
    // its exported file must equal the source byte for byte.
    handler.ExportMessage(3);
    ASSERT_FALSE(handler.m_exported.path.empty());
    EXPECT_EQ(dbxtest::ReadFile(handler.m_exported.path), withAttachment);
    EXPECT_FALSE(handler.m_exported.attachmentNames.empty());
    // The path is copied because the next export overwrites m_exported.
    std::string first = handler.m_exported.path;
    handler.ExportMessage(1);
    EXPECT_FALSE(std::filesystem::exists(first));  // the previous export is removed
    EXPECT_EQ(dbxtest::ReadFile(handler.m_exported.path), dbxtest::Message("first", 10));
    handler.ExportMessage(99);
    EXPECT_TRUE(handler.m_exported.path.empty());
    std::error_code ec;
    std::filesystem::remove(handler.m_exported.path, ec);
}

namespace {

// Bytes this process has read through read system calls so far (/proc/self/io "rchar").
uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // The file is a list of name and number pairs, and the names keep their colon. The count
    // includes reads served from the page cache, so a warm cache does not hide repeated reading.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace

// Exporting every message of a folder reads the folder's index once, not once per message:
// what the exports read stays within a small multiple of the folder file, where reading the
// index again for each message would read it (about a hundred bytes a record) 1,500 times.
TEST(OEHandler, ExportsReadTheFolderIndexOnce) {
    if (!std::filesystem::exists("/proc/self/io")) GTEST_SKIP() << "no /proc/self/io";
    dbxtest::TempFolder tmp;
    constexpr int kMessages = 1500;
    {
        Store store;
        ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
        auto inbox = store.OpenFolder(2, true);
        for (int i = 0; i < kMessages; ++i)
            ASSERT_NE(dbxtest::AddMessage(*inbox, dbxtest::Message("m" + std::to_string(i), 60)), 0u);
    }
    const uint64_t fileSize = std::filesystem::file_size(tmp.Path() / "Inbox.dbx");
    // The index can be loaded by listing the folder or by opening it alone, and the exports must
    // reuse it either way.
    for (bool listFirst : {true, false}) {
        SCOPED_TRACE(listFirst ? "after the listing" : "without a listing");
        COEHandler handler;
        ASSERT_TRUE(handler.Initialize(nullptr, dbxtest::Settings(tmp.Path())));
        if (listFirst) handler.ListFolderMessages(2, nullptr, nullptr);
        else ASSERT_TRUE(handler.OpenFolder(2));
        // Taken after the folder is open, so reading the index that first time is not charged to
        // the exports.
        const uint64_t before = BytesReadSoFar();
        for (int id = 1; id <= kMessages; ++id) {
            handler.ExportMessage(uint64_t(id));
            ASSERT_FALSE(handler.m_exported.path.empty()) << id;
        }
        EXPECT_EQ(dbxtest::ReadFile(handler.m_exported.path),
                  dbxtest::Message("m" + std::to_string(kMessages - 1), 60));
        const uint64_t read = BytesReadSoFar() - before;
        // Reading 1,500 records of about a hundred bytes again for each of 1,500 exports would
        // come to some 225 MB, far beyond this bound.
        EXPECT_LT(read, 4 * fileSize) << read << " bytes read for a folder file of " << fileSize;
        handler.ExportMessage(uint64_t(kMessages + 1));
        EXPECT_TRUE(handler.m_exported.path.empty());
        handler.CloseFolder();
    }
}

TEST(OEHandler, StoreDatesAsLocalText) {
    ScopedTz utc("UTC");
    EXPECT_EQ(FormatStoreDate(0), "");
    // 1583226000 is the time in Unix seconds, 11644473600 the seconds from 1601 to 1970, and the
    // factor turns seconds into 100-nanosecond ticks.
    EXPECT_EQ(FormatStoreDate((1583226000ull + 11644473600ull) * 10000000ull), "Tue, 03 Mar 2020 09:00:00");
    // Only 0 means "no date". 1000 ticks are a tenth of a millisecond after the start of 1601, so
    // the date is shown and the fraction dropped.
    EXPECT_EQ(FormatStoreDate(1000), "Mon, 01 Jan 1601 00:00:00");
    EXPECT_EQ(FormatStoreDate(~0ull), "");  // past the year 9999
    ScopedTz berlin("Europe/Berlin");
    // The same instant reads an hour later, because Berlin is one hour ahead of UTC in early
    // March.
    EXPECT_EQ(FormatStoreDate((1583226000ull + 11644473600ull) * 10000000ull), "Tue, 03 Mar 2020 10:00:00");
}

// An open folder costs a few bytes a message, whatever its subjects and senders: the listing
// hands each record to the grid and keeps only where each message's text starts, so a folder
// of hundreds of thousands of messages can be listed and exported in bounded memory.
TEST(OEHandler, AListedFolderKeepsOnlyWhereEachMessageIs) {
    dbxtest::TempFolder tmp;
    constexpr int kMessages = 3000;
    // Makes every subject longer than 150 characters. Keeping the subjects alone would take over
    // 450,000 bytes, against a limit of 3,000 times 32, or 96,000.
    const std::string longTail(150, 'x');
    {
        Store store;
        ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
        auto inbox = store.OpenFolder(2, true);
        for (int i = 0; i < kMessages; ++i)
            ASSERT_NE(dbxtest::AddMessage(*inbox, dbxtest::Message("m" + std::to_string(i) + longTail, 60)), 0u);
    }
    COEHandler handler;
    ASSERT_TRUE(handler.Initialize(nullptr, dbxtest::Settings(tmp.Path())));
    // uordblks is the number of bytes malloc has handed out and not got back, so the difference is
    // what the open folder still holds once the listing's temporary memory is freed.
    const size_t before = mallinfo2().uordblks;
    handler.ListFolderMessages(2, nullptr, nullptr);
    const size_t kept = mallinfo2().uordblks - before;
    EXPECT_LT(kept, size_t(kMessages) * 32) << kept << " bytes kept for " << kMessages << " messages";
    handler.ExportMessage(uint64_t(kMessages));
    ASSERT_FALSE(handler.m_exported.path.empty());
    EXPECT_EQ(dbxtest::ReadFile(handler.m_exported.path),
              dbxtest::Message("m" + std::to_string(kMessages - 1) + longTail, 60));
    // Ids start at 1, so 0 names no message; the request serves to drop the last exported file
    // before the folder is closed.
    handler.ExportMessage(0);
    handler.CloseFolder();
}
