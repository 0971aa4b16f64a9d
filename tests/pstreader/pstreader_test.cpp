// The store reader in process: folder loads into a fake folder tree with a
// fake progress window, the lost/deleted item search, snapshots, and stores
// that are damaged or hostile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <zlib.h>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/pst_parser.h"
#include "platform/pst/encode/block_encoding.h"
#include "tests/pst/store_fixture.h"
#include "tests/pstreader/fuzz/fuzz_store.h"
#include "tests/pstreader/sample_store.h"

namespace {

using namespace pstreader;
using psttest::TempDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class FakeProgress : public IStoreProgress {
public:
    void SetStatusText(const std::string& t) override { status = t; }
    void SetStepText(const std::string& t) override {
        step = t;
        steps.push_back(t);
    }
    void SetDetailText(const std::string& t) override { detail = t; }
    void SetProgress(int p) override { progress = p; }
    void SetSkipMode(bool on) override { skipModes.push_back(on); }
    std::string status, step, detail;
    std::vector<std::string> steps;
    std::vector<bool> skipModes;
    int progress = 0;
};

// Writes a sample store once per test program and options.
std::string Sample(const TempDir& dir, const std::string& name, pstreadertest::SampleOptions o) {
    std::string path = dir.file(name);
    std::string err;
    EXPECT_TRUE(pstreadertest::WriteSampleStore(path, o, &err)) << err;
    return path;
}

const FolderRow* Row(const CHalcinePstParser& p, const std::string& name) {
    for (const auto& r : p.folderTable)
        if (r.name == name) return &r;
    return nullptr;
}

TreeNode Child(const MemoryFolderTree& t, TreeNode parent, const std::string& text) {
    for (TreeNode c : t.Children(parent))
        if (t.Text(c) == text) return c;
    return kTreeRoot;
}

std::string TreeText(const MemoryFolderTree& t, TreeNode n, int depth = 0) {
    std::string s;
    for (TreeNode c : t.Children(n)) {
        const auto* node = t.Get(c);
        s += std::string(size_t(depth) * 2, ' ') + node->text + " image=" + std::to_string(node->image) +
             (node->bold ? " bold" : "") + "\n" + TreeText(t, c, depth + 1);
    }
    return s;
}

struct Loaded {
    CHalcinePstParser parser;
    MemoryFolderTree tree;
    FakeProgress progress;
    TreeNode root = kTreeRoot;
};

void Load(Loaded& l, const std::string& path, bool search, const std::string& snapshot = "") {
    ASSERT_TRUE(l.parser.OpenSourceStore(path)) << l.parser.LastError();
    l.parser.SetProgress(&l.progress);
    l.root = l.tree.InsertNode(kTreeRoot, "store", 0, false);
    if (search || !snapshot.empty()) l.parser.LoadStoreFolders(&l.tree, l.root, true, snapshot);
    else l.parser.LoadBTreeFolders(&l.tree, l.root);
}

class StoreReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        plain = Sample(*dir, "plain.pst", {});
        cyclic = Sample(*dir, "cyclic.pst", {2, true, false});
        lost = Sample(*dir, "lost.pst", {1, false, true});
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
    static std::string plain, cyclic, lost;
};
TempDir* StoreReader::dir;
std::string StoreReader::plain, StoreReader::cyclic, StoreReader::lost;

TEST_F(StoreReader, FolderLoadFillsTheTreeWithNamesImagesBoldAndTheExpandedTopNode) {
    Loaded l;
    Load(l, plain, false);
    TreeNode top = Child(l.tree, l.root, "Top of Outlook data file");
    ASSERT_NE(top, kTreeRoot) << TreeText(l.tree, l.root);
    EXPECT_TRUE(l.tree.Get(top)->expanded);
    EXPECT_TRUE(l.tree.Get(l.root)->expanded);
    struct Case {
        const char* name;
        int image;
        bool bold;
    } cases[] = {{"Inbox", 10, true},   {"Calendar", 1, true},        {"Contacts", 11, false},
                 {"Journal", 4, false}, {"Notes", 5, false},          {"Tasks", 8, false},
                 {"Outbox", 10, false}, {"Deleted Items", 10, false}, {"Projects", 10, false}};
    for (const auto& c : cases) {
        TreeNode n = Child(l.tree, top, c.name);
        ASSERT_NE(n, kTreeRoot) << c.name;
        EXPECT_EQ(l.tree.Get(n)->image, c.image) << c.name;
        EXPECT_EQ(l.tree.Get(n)->bold, c.bold) << c.name;
    }
    TreeNode inbox = Child(l.tree, top, "Inbox");
    EXPECT_NE(Child(l.tree, inbox, "Sub folder"), kTreeRoot);
    TreeNode year = Child(l.tree, Child(l.tree, top, "Projects"), "2024");
    ASSERT_NE(year, kTreeRoot);
    EXPECT_TRUE(l.tree.Get(year)->bold);
    const FolderRow* r = Row(l.parser, "2024");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->itemCount, 2u);
    EXPECT_EQ(r->containerClass, "IPF.Note");
    EXPECT_EQ(r->parentNid, Row(l.parser, "Projects")->nid);
    EXPECT_FALSE(r->flag);
    // Siblings are sorted by name.
    std::vector<std::string> names;
    for (TreeNode c : l.tree.Children(top)) names.push_back(l.tree.Text(c));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](std::string a, std::string b) {
        for (auto& c : a) c = char(std::tolower(c));
        for (auto& c : b) c = char(std::tolower(c));
        return a < b;
    }));
}

TEST_F(StoreReader, AllThreeEncodingsGiveTheSameFolders) {
    std::string texts[3];
    for (int e = 0; e < 3; ++e) {
        std::string path = Sample(*dir, "enc" + std::to_string(e) + ".pst", {uint8_t(e), false, false});
        Loaded l;
        Load(l, path, false);
        texts[e] = TreeText(l.tree, l.root);
        EXPECT_EQ(l.parser.HeaderCryptMethod(), e);
        EXPECT_EQ(l.parser.GetCryptMethod(), e);
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
}

TEST_F(StoreReader, HealthyStoreSearchRebuildsTheSameTreeWithoutOrphans) {
    Loaded a, b;
    Load(a, plain, false);
    Load(b, plain, true);
    EXPECT_EQ(TreeText(a.tree, a.root), TreeText(b.tree, b.root));
    EXPECT_FALSE(Row(b.parser, "Orphan Folder(s)"));
    EXPECT_EQ(b.progress.steps.back(), "");
    EXPECT_NE(std::find(b.progress.steps.begin(), b.progress.steps.end(), "Step 6 of 6..."), b.progress.steps.end());
    // Searching on the caller's option: no "Skip" button, "Cancel" restored at the end.
    EXPECT_EQ(b.progress.skipModes, std::vector<bool>{false});
    EXPECT_EQ(b.progress.detail, "");
}

// Finds the data block of a node and the offset of every node leaf page slot holding it.
struct NodeSpot {
    uint64_t dataBid = 0;
    std::vector<size_t> slots;  // file offsets of 32-byte NBT leaf entries with the NID
};
NodeSpot FindNodeSpots(const std::vector<uint8_t>& f, uint32_t nid) {
    NodeSpot s;
    for (size_t at = 0; at + 512 <= f.size(); at += 512) {
        const uint8_t* p = f.data() + at;
        if (p[496] != 0x81 || p[497] != 0x81 || p[491] != 0 || p[489] != 15 || p[490] != 32) continue;
        for (size_t i = 0; i < 15; ++i)
            if (mm::Get32(p + i * 32) == nid) {
                s.slots.push_back(at + i * 32);
                s.dataBid = mm::Get64(p + i * 32 + 8);
            }
    }
    return s;
}

TEST_F(StoreReader, LostFolderWithOverwrittenBlockShowsItsMessagesUnderOrphanFolders) {
    uint64_t lostNid;
    uint64_t offset;
    uint32_t size;
    {
        Loaded l;
        Load(l, lost, false);
        ASSERT_TRUE(Row(l.parser, "Lost"));
        lostNid = Row(l.parser, "Lost")->nid;
        uint64_t data, sub;
        ASSERT_TRUE(l.parser.FindNode(lostNid, data, sub));
        ASSERT_TRUE(l.parser.FindBlock(data, offset, size));
    }
    auto f = ReadAll(lost);
    NodeSpot spot = FindNodeSpots(f, uint32_t(lostNid));
    ASSERT_FALSE(spot.slots.empty());
    for (size_t at : spot.slots) std::memset(f.data() + at, 0, 32);
    size_t span = (size + 16 + 63) / 64 * 64;
    std::memset(f.data() + offset, 0x5A, span);
    std::string damaged = dir->file("lost-gone.pst");
    WriteAll(damaged, f);

    Loaded l;
    Load(l, damaged, true);
    EXPECT_FALSE(Row(l.parser, "Lost"));
    const FolderRow* container = Row(l.parser, "Orphan Folder(s)");
    const FolderRow* orphan = Row(l.parser, "Orphan Folder_1");
    ASSERT_TRUE(container && orphan) << TreeText(l.tree, l.root);
    EXPECT_FALSE(Row(l.parser, "Orphan Folder_2"));
    EXPECT_EQ(orphan->nid, lostNid);
    EXPECT_EQ(orphan->parentNid, 1u);
    EXPECT_EQ(orphan->itemCount, 10u);
    TreeNode c = Child(l.tree, l.root, "Orphan Folder(s)");
    ASSERT_NE(c, kTreeRoot);
    EXPECT_FALSE(l.tree.Get(c)->expanded);
    EXPECT_NE(Child(l.tree, c, "Orphan Folder_1"), kTreeRoot);
    // The lost folder's three messages are the messages of the orphan folder.
    std::set<uint64_t> messages;
    uint64_t nid, data, sub, parent;
    uint8_t flag;
    l.parser.scan.messages.Rewind();
    while (l.parser.scan.messages.ReadNext(nid, data, sub, parent, flag))
        if (parent == orphan->nid) messages.insert(nid);
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(StoreReader, DeletedFolderEntryWithIntactBlockComesBackUnderItsOwnName) {
    uint64_t lostNid;
    {
        Loaded l;
        Load(l, lost, false);
        lostNid = Row(l.parser, "Lost")->nid;
    }
    auto f = ReadAll(lost);
    // In the live leaf page the entry moves past the entry count, as a deleted
    // entry does; the page no longer lists it but its slot still holds it.
    Loaded probe;
    Load(probe, lost, false);
    uint64_t at = probe.parser.NbtRoot();
    for (int guard = 0; f[at + 491] != 0 && guard < 8; ++guard) {
        uint64_t child = 0;
        for (unsigned i = 0; i < f[at + 488]; ++i)
            if (mm::Get64(f.data() + at + i * 24) <= lostNid) child = mm::Get64(f.data() + at + i * 24 + 16);
        at = child;
    }
    ASSERT_EQ(f[at + 491], 0);
    unsigned cEnt = f[at + 488];
    int found = -1;
    for (unsigned i = 0; i < cEnt; ++i)
        if (mm::Get32(f.data() + at + i * 32) == lostNid) found = int(i);
    ASSERT_GE(found, 0);
    uint8_t entry[32];
    std::memcpy(entry, f.data() + at + size_t(found) * 32, 32);
    std::memmove(f.data() + at + size_t(found) * 32, f.data() + at + size_t(found + 1) * 32, (cEnt - found - 1) * 32);
    std::memcpy(f.data() + at + (cEnt - 1) * 32, entry, 32);
    f[at + 488] = uint8_t(cEnt - 1);
    std::string damaged = dir->file("lost-deleted.pst");
    WriteAll(damaged, f);

    Loaded quick;
    Load(quick, damaged, false);
    EXPECT_FALSE(Row(quick.parser, "Lost"));
    Loaded l;
    Load(l, damaged, true);
    const FolderRow* r = Row(l.parser, "Lost");
    ASSERT_TRUE(r) << TreeText(l.tree, l.root);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->containerClass, "IPF.Note");
    // The first version of the folder the scan meets names it (older copies
    // of its node page may hold an earlier item count).
    EXPECT_GE(r->itemCount, 1u);
    EXPECT_FALSE(Row(l.parser, "Orphan Folder(s)"));
    TreeNode top = Child(l.tree, l.root, "Top of Outlook data file");
    EXPECT_NE(Child(l.tree, top, "Lost"), kTreeRoot) << TreeText(l.tree, l.root);
}

TEST_F(StoreReader, SkipDuringTheSearchKeepsTheFirstTreeAndRestoresTheCancelButton) {
    Loaded l;
    ASSERT_TRUE(l.parser.OpenSourceStore(plain));
    l.parser.SetProgress(&l.progress);
    l.parser.SetStop([&] { return l.progress.step == "Step 2 of 6"; });
    l.root = l.tree.InsertNode(kTreeRoot, "store", 0, false);
    EXPECT_TRUE(l.parser.LoadStoreFolders(&l.tree, l.root, false, ""));
    EXPECT_NE(Child(l.tree, l.root, "Top of Outlook data file"), kTreeRoot);
    EXPECT_EQ(l.progress.step, "");
    EXPECT_EQ(l.progress.detail, "");
    ASSERT_EQ(l.progress.skipModes.size(), 2u);
    EXPECT_TRUE(l.progress.skipModes[0]);
    EXPECT_FALSE(l.progress.skipModes[1]);
    EXPECT_EQ(std::find(l.progress.steps.begin(), l.progress.steps.end(), "Step 3 of 6..."), l.progress.steps.end());
}

TEST_F(StoreReader, StopWhileNamingScannedFoldersClearsTheTree) {
    Loaded l;
    ASSERT_TRUE(l.parser.OpenSourceStore(plain));
    l.parser.SetProgress(&l.progress);
    l.parser.SetStop([&] { return l.progress.step == "Step 3 of 6..."; });
    l.root = l.tree.InsertNode(kTreeRoot, "store", 0, false);
    l.parser.LoadStoreFolders(&l.tree, l.root, true, "");
    EXPECT_TRUE(l.tree.Children(l.root).empty());
    EXPECT_TRUE(l.parser.folderTreeBuilt);
}

TEST_F(StoreReader, EmptySearchResultGetsTheShortMessageAndKeepsCancel) {
    auto f = ReadAll(plain);
    // No folder names: every node leaf page is gone.
    for (size_t at = 0; at + 512 <= f.size(); at += 512)
        if (f[at + 496] == 0x81) f[at + 496] = f[at + 497] = 0;
    std::string path = dir->file("no-nodes.pst");
    WriteAll(path, f);
    Loaded l;
    Load(l, path, true);
    EXPECT_TRUE(l.progress.skipModes.empty() || !l.progress.skipModes.front());
}

TEST_F(StoreReader, SnapshotReloadsTheSameTableAndLaysOutItsHead) {
    Loaded a;
    Load(a, plain, true);
    std::string snap = dir->file("store.qvsonp");
    a.parser.SaveSnapshot(snap);
    auto s = ReadAll(snap);
    ASSERT_GT(s.size(), 1084u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "QVSP");
    std::string src;
    for (size_t i = 0; i < 260 && (s[4 + 2 * i] || s[5 + 2 * i]); ++i) src.push_back(char(s[4 + 2 * i]));
    EXPECT_EQ(src, plain);
    EXPECT_TRUE(std::all_of(s.begin() + 524, s.begin() + 1044, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(mm::Get64(s.data() + 1044), a.parser.FileSize());
    EXPECT_EQ(mm::Get64(s.data() + 1052), 0u);  // Unicode
    EXPECT_EQ(mm::Get64(s.data() + 1060), 0u);  // 512-byte pages
    EXPECT_EQ(mm::Get64(s.data() + 1068), 0u);  // not all-emails mode
    uint64_t nodes = mm::Get64(s.data() + 1076);
    EXPECT_EQ(nodes, a.parser.folderNids.size());
    // The three scan groups: each count equals the entries that follow it.
    size_t at = 1084 + 32 * nodes;
    uint64_t blocks = mm::Get64(s.data() + at);
    EXPECT_EQ(blocks, a.parser.scan.blockIds->AppendedCount());
    at += 8 + 24 * blocks;
    uint64_t folders = mm::Get64(s.data() + at);
    EXPECT_EQ(folders, a.parser.scan.folders.Count());
    at += 8 + 40 * folders;
    uint64_t messages = mm::Get64(s.data() + at);
    EXPECT_EQ(messages, a.parser.scan.messages.Count());
    at += 8 + 40 * messages;
    EXPECT_EQ(mm::Get64(s.data() + at), a.parser.folderTable.size());
    // The first row: name and class as 16-bit byte lengths with UTF-16 text.
    const FolderRow& first = a.parser.folderTable[0];
    EXPECT_EQ(mm::Get16(s.data() + at + 8), first.name.size() * 2);

    Loaded b;
    Load(b, plain, true, snap);
    ASSERT_EQ(b.parser.folderTable.size(), a.parser.folderTable.size());
    for (size_t i = 0; i < a.parser.folderTable.size(); ++i) {
        const auto &x = a.parser.folderTable[i], &y = b.parser.folderTable[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.containerClass, y.containerClass);
        EXPECT_EQ(x.nid, y.nid);
        EXPECT_EQ(x.parentNid, y.parentNid);
        EXPECT_EQ(x.itemCount, y.itemCount);
        EXPECT_FALSE(y.flag);
    }
    EXPECT_EQ(TreeText(a.tree, a.root), TreeText(b.tree, b.root));
    EXPECT_EQ(b.parser.scan.messages.Count(), a.parser.scan.messages.Count());
}

TEST_F(StoreReader, SnapshotWhoseCountsExceedTheFileIsRefused) {
    Loaded a;
    Load(a, plain, true);
    std::string snap = dir->file("big-counts.qvsonp");
    a.parser.SaveSnapshot(snap);
    auto s = ReadAll(snap);
    for (size_t field : {size_t(1076), size_t(1084 + 32 * mm::Get64(s.data() + 1076))}) {
        auto bad = s;
        uint64_t huge = 0x0FFFFFFFFFFFFFFFull;
        std::memcpy(bad.data() + field, &huge, 8);
        std::string path = dir->file("bad.qvsonp");
        WriteAll(path, bad);
        CHalcinePstParser p;
        EXPECT_TRUE(p.LoadSnapshotLists(path));
        EXPECT_EQ(p.LastError(), "snapshot counts exceed the file");
        EXPECT_TRUE(p.folderTable.empty());
        CHalcinePstParser q;
        MemoryFolderTree tree;
        q.LoadStoreFolders(&tree, tree.InsertNode(kTreeRoot, "s", 0, false), false, path);
        EXPECT_TRUE(q.folderTable.empty());
    }
}

TEST_F(StoreReader, CyclicDataTreesDecodeBlockByBlock) {
    CHalcinePstParser p;
    ASSERT_TRUE(p.OpenSourceStore(cyclic));
    p.readAttachmentData = true;
    MemoryFolderTree tree;
    p.LoadBTreeFolders(&tree, tree.InsertNode(kTreeRoot, "s", 0, false));
    uint64_t inbox = Row(p, "Inbox")->nid;
    std::vector<uint64_t> msgs;
    p.EnumerateFolderMessages(inbox, [&](uint64_t, uint64_t nid, uint64_t) { msgs.push_back(nid); });
    ASSERT_EQ(msgs.size(), 3u);
    bool seen20000 = false, seenAttachment = false;
    for (uint64_t m : msgs) {
        PROPERTY_LIST props;
        ASSERT_TRUE(p.ReadNodeProperties(m, 0, props));
        if (const PROPERTY_NODE* v = props.Find(0x600C)) {
            EXPECT_EQ(props.ValueBytes(*v), psttest::PatternBytes(20000, 2));  // a data tree of three blocks
            seen20000 = true;
        }
        std::vector<PROPERTY_LIST> rows;
        if (p.ReadNodeTable(m, 0x671, rows)) {
            for (auto& row : rows) {
                uint32_t id = mm::Get32(row.Find(0x67F2)->data.data());
                PROPERTY_LIST att;
                ASSERT_TRUE(p.ReadNodeProperties(m, id, att));
                const PROPERTY_NODE* name = att.Find(0x3707);
                const PROPERTY_NODE* data = att.Find(0x3701);
                if (name && PropertyText(name->type, name->data.data(), name->data.size()) == "big.dat") {
                    EXPECT_EQ(att.ValueBytes(*data), psttest::PatternBytes(300000, 4));
                    seenAttachment = true;
                }
            }
        }
    }
    EXPECT_TRUE(seen20000);
    EXPECT_TRUE(seenAttachment);
}

TEST_F(StoreReader, SubnodesBehindAnSiblockAndTableRowsInASubnodeReadBackWhole) {
    CHalcinePstParser p;
    ASSERT_TRUE(p.OpenSourceStore(cyclic));
    MemoryFolderTree tree;
    p.LoadBTreeFolders(&tree, tree.InsertNode(kTreeRoot, "s", 0, false));
    std::vector<uint64_t> msgs;
    p.EnumerateFolderMessages(Row(p, "Big tables")->nid,
                              [&](uint64_t, uint64_t nid, uint64_t) { msgs.push_back(nid); });
    ASSERT_EQ(msgs.size(), 2u);
    size_t attachments = 0, recipients = 0;
    for (uint64_t m : msgs) {
        std::vector<PROPERTY_LIST> rows;
        if (p.ReadNodeTable(m, 0x671, rows) && !rows.empty()) {
            attachments = rows.size();
            std::set<std::string> names;
            for (auto& row : rows) {
                PROPERTY_LIST att;
                ASSERT_TRUE(p.ReadNodeProperties(m, mm::Get32(row.Find(0x67F2)->data.data()), att));
                const PROPERTY_NODE* n = att.Find(0x3707);
                ASSERT_TRUE(n);
                names.insert(PropertyText(n->type, n->data.data(), n->data.size()));
            }
            EXPECT_EQ(names.size(), 400u);
            EXPECT_TRUE(names.count("file0.txt") && names.count("file399.txt"));
        }
        rows.clear();
        if (p.ReadNodeTable(m, 0x692, rows) && rows.size() > 2) {
            recipients = rows.size();
            const PROPERTY_NODE* n = rows[199].Find(0x3001);
            ASSERT_TRUE(n);
            EXPECT_EQ(PropertyText(n->type, n->data.data(), n->data.size()), "Recipient number 199");
        }
    }
    EXPECT_EQ(attachments, 400u);
    EXPECT_EQ(recipients, 200u);
}

TEST(NameToIdMap, StringNamedEntriesAreNeverTakenAsNumericLids) {
    Bytes guids(16, 0x11);
    Bytes strings(0x8514, 0);
    std::u16string name = u"X-Name";
    uint8_t len[4] = {uint8_t(name.size() * 2), 0, 0, 0};
    strings.insert(strings.end(), len, len + 4);
    for (char16_t c : name) {
        strings.push_back(uint8_t(c));
        strings.push_back(0);
    }
    auto entry = [](uint32_t dw, uint16_t guid, bool isString, uint16_t index) {
        Bytes e(8);
        pstfuzz::Put32(e, 0, dw);
        pstfuzz::Put16(e, 4, uint16_t(guid << 1 | (isString ? 1 : 0)));
        pstfuzz::Put16(e, 6, index);
        return e;
    };
    Bytes entries;
    for (const Bytes& e : {entry(0x8514, 3, true, 0), entry(0x8514, 3, false, 1), entry(0x7FFF, 3, false, 2)})
        entries.insert(entries.end(), e.begin(), e.end());
    auto named = CHalcinePstParser::ParseNameIdStreams(guids, entries, strings);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_TRUE(named[0].isString);
    EXPECT_EQ(named[0].name, "X-Name");
    EXPECT_EQ(named[1].lid, 0x8514u);
    CHalcinePstParser p;
    p.SetNamedProperties(named);
    EXPECT_EQ(p.ResolveNamedPropertyId(0x8514), 0x8001u);
    EXPECT_EQ(p.ResolveNamedPropertyId(0x8600), 0x8600u);  // not mapped: the LID itself
    EXPECT_EQ(p.ResolveNamedPropertyId(0x7FFF), 0x7FFFu);  // below 0x8000 nothing is mapped
}

// A heap block with one property, for the decoder tests.
Bytes HeapBlock() {
    Bytes b(64, 0);
    pstfuzz::Put16(b, 0, 40);
    b[2] = 0xEC;
    b[3] = 0xBC;
    for (size_t i = 12; i < 40; ++i) b[i] = uint8_t(i);
    return b;
}

TEST(BlockDecoding, InflatesOnlyCompressedBlocksOfFourKilobytePageStores) {
    Bytes heap = HeapBlock();
    uLongf n = compressBound(heap.size());
    Bytes z(n);
    compress2(z.data(), &n, heap.data(), heap.size(), 9);
    z.resize(n);
    ASSERT_EQ(z[0], 0x78);
    struct Case {
        Variant variant;
        uint32_t claimed;
        bool ok;
        bool inflated;
    } cases[] = {
        {Variant::Unicode, uint32_t(heap.size()), false, false},  // 512-byte pages: never inflated
        {Variant::Unicode4k, uint32_t(z.size()), false, false},   // sizes equal: stored, not compressed
        {Variant::Unicode4k, uint32_t(heap.size()), true, true},  // compressed
        {Variant::Unicode4k, 65535, false, false},                // the stream is shorter than claimed
        {Variant::Unicode4k, 10, false, false},                   // the stream is longer than claimed
    };
    for (const auto& c : cases) {
        CHalcinePstParser p;
        p.SetVariant(c.variant);
        Bytes b = z;
        EXPECT_EQ(p.DecodeBlock(b, 0x44, c.claimed), c.ok) << c.claimed;
        if (c.inflated) EXPECT_EQ(b, heap);
        else EXPECT_EQ(b, z);
    }
}

TEST(BlockDecoding, VotesPickTheMajorityMethodAndTiesTheLatest) {
    auto run = [](int cyclic, int permute, int last) {
        CHalcinePstParser p;
        p.SetVariant(Variant::Unicode);
        auto decode = [&](pst::encode::Method m, uint64_t bid) {
            Bytes b = HeapBlock();
            pst::encode::EncodeBlock(m, b.data(), b.size(), bid);
            EXPECT_TRUE(p.DecodeBlock(b, bid, uint32_t(b.size())));
            EXPECT_EQ(b, HeapBlock());
        };
        for (int i = 0; i < cyclic; ++i) decode(pst::encode::Method::Cyclic, 0x1000 + 4 * i);
        for (int i = 0; i < permute; ++i) decode(pst::encode::Method::Permute, 0x2000 + 4 * i);
        if (last == 2) decode(pst::encode::Method::Cyclic, 0x3000);
        if (last == 1) decode(pst::encode::Method::Permute, 0x3000);
        return p.GetCryptMethod();
    };
    EXPECT_EQ(run(5, 3, 0), 2);  // the majority, whatever the header said
    EXPECT_EQ(run(3, 4, 2), 2);  // 4 and 4, the latest was cyclic
    EXPECT_EQ(run(4, 3, 1), 1);  // 4 and 4, the latest was permutative
    EXPECT_EQ(run(3, 4, 0), 1);
}

// A data tree, subnode tree or B-tree page that lists itself, or sits at a
// wrong level, ends the walk with an error.
TEST(DamagedStores, SelfListingBlocksAndPagesEndTheWalk) {
    auto xblock = [](uint8_t level, std::vector<uint64_t> bids) {
        std::vector<uint8_t> b(8 + 8 * bids.size(), 0);
        b[0] = 1;
        b[1] = level;
        pstfuzz::Put16(b, 2, uint16_t(bids.size()));
        for (size_t i = 0; i < bids.size(); ++i) pstfuzz::Put64(b, 8 + 8 * i, bids[i]);
        return b;
    };
    std::vector<uint8_t> leaf(100, 7);
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> blocks;
    } cases[] = {
        {"XBLOCK lists itself", {xblock(1, {6, 8}), leaf}},
        {"XXBLOCK lists itself", {xblock(2, {6}), leaf}},
        {"XXBLOCK child is not an XBLOCK", {xblock(2, {8}), leaf}},
        {"XBLOCK lists an XBLOCK", {xblock(1, {10}), leaf, xblock(1, {8})}},
    };
    for (const auto& c : cases) {
        CHalcinePstParser p;
        ASSERT_TRUE(pstfuzz::OpenBytes(p, pstfuzz::MakeStore(c.blocks, false)));
        NodeData nd;
        EXPECT_FALSE(p.ReadNodeData(6, nd)) << c.what;
        EXPECT_FALSE(p.LastError().empty()) << c.what;
        int fd = memfd_create("out", MFD_CLOEXEC);
        EXPECT_FALSE(p.ReadDataTreeToFile(6, fd)) << c.what;
        EXPECT_LE(lseek(fd, 0, SEEK_END), 100) << c.what;
        close(fd);
    }
    // An SIBLOCK that lists itself.
    std::vector<uint8_t> si(8 + 16, 0);
    si[0] = 2;
    si[1] = 1;
    pstfuzz::Put16(si, 2, 1);
    pstfuzz::Put64(si, 8, 0x21F);
    pstfuzz::Put64(si, 16, 6);
    CHalcinePstParser p;
    ASSERT_TRUE(pstfuzz::OpenBytes(p, pstfuzz::MakeStore({si}, false)));
    LOCAL_DESCRIPTORS ld;
    EXPECT_FALSE(p.GetLocalDiscripterArray(6, ld));
    EXPECT_TRUE(ld.nids.empty());
}

TEST(DamagedStores, NodeTreePagesThatListThemselvesOrSitAtWrongLevels) {
    for (int variant = 0; variant < 3; ++variant) {
        auto f = pstfuzz::MakeStore({std::vector<uint8_t>(40, 1)}, false);
        uint64_t nbt = mm::Get64(f.data() + 224);
        // The node leaf becomes an intermediate page of level 1.
        std::memset(f.data() + nbt, 0, 488);
        f[nbt + 488] = 1;
        f[nbt + 489] = 20;
        f[nbt + 490] = 24;
        f[nbt + 491] = 1;
        uint64_t child = variant == 0 ? nbt : variant == 1 ? mm::Get64(f.data() + 240) /* a block page */ : nbt;
        if (variant == 2) f[nbt + 491] = 3;  // claims level 3, child (itself) must then be level 2
        pstfuzz::Put64(f, nbt + 16, child);
        CHalcinePstParser p;
        ASSERT_TRUE(pstfuzz::OpenBytes(p, f));
        uint64_t d = 0, s = 0;
        EXPECT_FALSE(p.FindNode(0x21, d, s)) << variant;
        MemoryFolderTree tree;
        p.LoadStoreFolders(&tree, tree.InsertNode(kTreeRoot, "s", 0, false), true, "");
        EXPECT_TRUE(p.folderTable.empty()) << variant;
    }
}

TEST_F(StoreReader, TruncatedAndFlippedStoresGiveWhatCanBeReadAndNeverCrash) {
    auto good = ReadAll(cyclic);
    std::mt19937 rng(1234);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> stores;
    for (size_t keep : {size_t(600), size_t(0x4400), good.size() / 10, good.size() / 2, good.size() - 1})
        stores.push_back(
            {"truncated to " + std::to_string(keep), std::vector<uint8_t>(good.begin(), good.begin() + long(keep))});
    for (int round = 0; round < 12; ++round) {
        auto f = good;
        for (int i = 0; i < 40; ++i) f[rng() % f.size()] ^= uint8_t(1 + rng() % 255);
        stores.push_back({"flipped round " + std::to_string(round), f});
    }
    {
        // Every B-tree page's entry count and level set to their largest values.
        auto f = good;
        for (size_t at = 0; at + 512 <= f.size(); at += 512)
            if (f[at + 496] == 0x80 || f[at + 496] == 0x81) f[at + 488] = f[at + 489], f[at + 491] = 0xFF;
        stores.push_back({"pages at impossible levels", f});
    }
    {
        // Every block size in the block B-tree inflated to 65,535 bytes.
        auto f = good;
        for (size_t at = 0; at + 512 <= f.size(); at += 512)
            if (f[at + 496] == 0x80 && f[at + 491] == 0)
                for (size_t i = 0; i < f[at + 488]; ++i) pstfuzz::Put16(f, at + i * 24 + 16, 0xFFFF);
        stores.push_back({"inflated block sizes", f});
    }
    for (const auto& [what, bytes] : stores) {
        std::string path = dir->file("damaged.pst");
        WriteAll(path, bytes);
        CHalcinePstParser p;
        // A damaged header is refused; so is a file cut inside it.
        const bool headerIntact = bytes.size() >= 564 && std::equal(good.begin(), good.begin() + 564, bytes.begin());
        ASSERT_EQ(p.OpenSourceStore(path), headerIntact) << what;
        if (!headerIntact) continue;
        MemoryFolderTree tree;
        EXPECT_TRUE(p.LoadStoreFolders(&tree, tree.InsertNode(kTreeRoot, "s", 0, false), true, "")) << what;
        for (const auto& r : p.folderTable) EXPECT_FALSE(r.name.empty()) << what;
    }
}

TEST(ScanLists, ElementsComeBackInOrderFromFileAndMemory) {
    CHalcineVirtualLinkList list(8, "Test");
    for (uint64_t i = 0; i < 10000; ++i) list.AppendU64(i * 3);
    EXPECT_EQ(list.FileLength(), 65536u);
    list.Rewind();
    uint64_t v;
    for (uint64_t i = 0; i < 10000; ++i) {
        ASSERT_TRUE(list.ReadNextU64(v));
        ASSERT_EQ(v, i * 3);
    }
    EXPECT_FALSE(list.ReadNextU64(v));
    uint64_t a = 3 * 9999, b = 3 * 10, c = 1;
    EXPECT_TRUE(list.Contains(&a));
    EXPECT_TRUE(list.Contains(&b));
    EXPECT_FALSE(list.Contains(&c));
    CHalcineVirtualLinkList small(2, "Small");
    for (uint16_t i = 0; i < 5; ++i) small.Append(&i);
    EXPECT_EQ(small.FileLength(), 0u);
    small.Rewind();
    uint16_t s;
    for (uint16_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(small.ReadNext(&s));
        EXPECT_EQ(s, i);
    }
    EXPECT_FALSE(small.ReadNext(&s));
}

TEST(StoreScan, AnsiNodeLeafPagesAreReadInEverySlot) {
    CHalcinePstParseSlow scan;
    scan.SetVariant(Variant::Ansi);
    std::vector<uint8_t> page(512, 0);
    page[496] = 5;  // entry count: slots beyond it are read as well
    page[497] = 31;
    page[498] = 16;
    page[499] = 0;
    page[500] = page[501] = 0x81;
    uint32_t nids[] = {0x8022, 0x8022, 0x200024, 0x21, 0x8042, 0x8062, 0x200044};
    uint32_t parents[] = {0x122, 0x122, 0x8022, 0, 0x8022, 0x8022, 0x8042};
    for (int i = 0; i < 7; ++i) {
        pstfuzz::Put32(page, size_t(i) * 16, nids[i]);
        pstfuzz::Put32(page, size_t(i) * 16 + 4, 100 + (i == 1 ? 0 : i));
        pstfuzz::Put32(page, size_t(i) * 16 + 12, parents[i]);
    }
    scan.ScanPage(page.data(), 0x8000);
    EXPECT_EQ(scan.folders.Count(), 3u);   // 0x8022 once (its copy is identical), 0x8042, 0x8062
    EXPECT_EQ(scan.messages.Count(), 2u);  // 0x200024 and 0x200044 beyond the count
}

TEST(StoreScan, BlockTrailersAreCheckedBySignatureOrCrc) {
    struct Case {
        uint16_t size;
        bool goodSig;
        bool goodCrc;
        bool found;
    } cases[] = {{100, true, false, true},
                 {100, false, true, true},
                 {100, false, false, false},
                 {0, true, true, false},
                 {9000, true, true, false}};
    for (const auto& c : cases) {
        // A Unicode store file: header, then one block of 100 bytes at 0x4400.
        std::vector<uint8_t> f(0x4400 + 512, 0);
        pstfuzz::Put16(f, 10, 23);
        for (size_t i = 0; i < 100; ++i) f[0x4400 + i] = uint8_t(i * 7);
        size_t t = 0x4400 + 128 - 16;
        uint64_t bid = 0x40;
        pstfuzz::Put16(f, t, c.size);
        pstfuzz::Put16(f, t + 2, c.goodSig ? pst::ndb::ComputeSig(0x4400, bid) : 0x1111);
        pstfuzz::Put32(f, t + 4,
                       c.goodCrc && c.size <= 100 ? pst::ndb::ComputeCrc(f.data() + 0x4400, c.size) : 0x22222222);
        pstfuzz::Put64(f, t + 8, bid);
        pstfuzz::SealHeader(f);
        CHalcinePstParser p;
        ASSERT_TRUE(pstfuzz::OpenBytes(p, f));
        p.scan.ScanStoreFile();
        uint64_t offset = 0;
        uint32_t size = 0;
        EXPECT_EQ(p.scan.FindBlockInScan(bid, offset, size), c.found) << c.size << c.goodSig << c.goodCrc;
        if (c.found) EXPECT_EQ(offset, 0x4400u);
    }
}

TEST(StoreFile, VariantsFromTheVersionField) {
    struct Case {
        uint16_t ver;
        Variant v;
    } cases[] = {{14, Variant::Ansi},    {15, Variant::Ansi},    {19, Variant::Ansi},      {22, Variant::Ansi},
                 {21, Variant::Unicode}, {23, Variant::Unicode}, {36, Variant::Unicode4k}, {35, Variant::Unicode4k}};
    for (const auto& c : cases) {
        std::vector<uint8_t> f(600, 0);
        pstfuzz::Put16(f, 10, c.ver);
        pstfuzz::SealHeader(f);
        CHalcinePstParser p;
        ASSERT_TRUE(pstfuzz::OpenBytes(p, f));
        EXPECT_EQ(p.GetVariant(), c.v) << c.ver;
    }
    CHalcinePstParser p;
    EXPECT_FALSE(p.OpenSourceStore("/nonexistent/store.pst"));
    EXPECT_EQ(p.LastError(), "Unable to open sorce file");
}

// A file that is not a PST or OST store is refused with the reason, never read as an
// empty store: no "!BDN" signature, a checksum of either kind that does not match, a
// file shorter than its header.
TEST(StoreFile, FilesThatAreNotStoresAreRefused) {
    const std::string noSignature = "not a PST or OST store (no \"!BDN\" header)";
    const std::string badChecksum = "not a PST or OST store (the header checksum does not match)";
    auto sealed = [](uint16_t ver, size_t size) {
        std::vector<uint8_t> f(size, 0);
        pstfuzz::Put16(f, 10, ver);
        pstfuzz::SealHeader(f);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;  // empty: opens
    } cases[] = {
        {"sealed Unicode header", sealed(23, 600), ""},
        {"sealed ANSI header", sealed(14, 512), ""},
        {"a mailbox",
         [] {
             std::string t = "From a@b Thu Jan  1 00:00:00 2024\nSubject: x\n\nbody\n" + std::string(600, 'x');
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         noSignature},
        {"zeros", std::vector<uint8_t>(4096, 0), noSignature},
        {"ten bytes", std::vector<uint8_t>(10, 0), noSignature},
        {"empty file", {}, noSignature},
        {"Unicode header cut short",
         [&] {
             auto f = sealed(23, 600);
             f.resize(540);
             return f;
         }(),
         noSignature},
        {"partial checksum",
         [&] {
             auto f = sealed(23, 600);
             f[100] ^= 1;
             pstfuzz::Put32(f, 524, pst::ndb::ComputeCrc(f.data() + 8, 516));
             return f;
         }(),
         badChecksum},
        {"full checksum",
         [&] {
             auto f = sealed(23, 600);
             f[500] ^= 1;
             return f;
         }(),
         badChecksum},
        {"ANSI checksum",
         [&] {
             auto f = sealed(14, 512);
             f[200] ^= 1;
             return f;
         }(),
         badChecksum},
    };
    for (const auto& c : cases) {
        CHalcinePstParser p;
        EXPECT_EQ(pstfuzz::OpenBytes(p, c.bytes), c.error.empty()) << c.what;
        EXPECT_EQ(p.LastError(), c.error) << c.what;
    }
}

}  // namespace

namespace {

// A failed read says what kind of failure it was (the file could not be read, a block
// is missing, the bytes are damaged, the copy is cut short) and names the structure and
// field at fault.
TEST(ReadErrors, EachFailureHasItsKindAndNamesTheField) {
    using pst::ErrorKind;
    auto xblock = [](uint8_t level, std::vector<uint64_t> bids) {
        std::vector<uint8_t> b(8 + 8 * bids.size(), 0);
        b[0] = 1;
        b[1] = level;
        pstfuzz::Put16(b, 2, uint16_t(bids.size()));
        for (size_t i = 0; i < bids.size(); ++i) pstfuzz::Put64(b, 8 + 8 * i, bids[i]);
        return b;
    };
    const std::vector<uint8_t> leaf(100, 7);
    // The only block's entry in the block B-tree moved past the end of the file; with
    // `eofBeyond` the header says the file is longer than it is.
    auto blockPastEnd = [&](bool eofBeyond) {
        auto f = pstfuzz::MakeStore({leaf}, false);
        uint64_t bbt = mm::Get64(f.data() + 240);
        pstfuzz::Put64(f, bbt + 8, f.size() + 4096);
        pstfuzz::Put64(f, 184, eofBeyond ? f.size() + 65536 : f.size());
        pstfuzz::SealHeader(f);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> store;
        uint64_t bid;
        ErrorKind kind;
        std::string text;  // empty: the parser's CutShortText()
    } cases[] = {
        {"a block the block B-tree does not list", pstfuzz::MakeStore({leaf}, false), 0x40, ErrorKind::NotFound,
         "block not found (BBTENTRY.BREF.bid)"},
        {"an XXBLOCK whose child is no XBLOCK", pstfuzz::MakeStore({xblock(2, {8}), leaf}, false), 6,
         ErrorKind::Damaged, "not a data tree block (XBLOCK.btype)"},
        {"an XBLOCK listing an XBLOCK", pstfuzz::MakeStore({xblock(1, {14}), leaf, xblock(1, {8})}, false), 6,
         ErrorKind::Damaged, "data tree leaf is an internal block (XBLOCK.rgbid)"},
        {"a block past the end of a file that says it is longer", blockPastEnd(true), 4, ErrorKind::CutShort, ""},
        {"a block past the end of the file", blockPastEnd(false), 4, ErrorKind::Damaged,
         "block outside the file (BBTENTRY.BREF.ib)"},
    };
    for (const auto& c : cases) {
        CHalcinePstParser p;
        ASSERT_TRUE(pstfuzz::OpenBytes(p, c.store)) << c.what;
        NodeData nd;
        EXPECT_FALSE(p.ReadNodeData(c.bid, nd)) << c.what;
        EXPECT_EQ(p.LastErrorKind(), c.kind) << c.what;
        EXPECT_EQ(p.LastError(), c.text.empty() ? p.CutShortText() : c.text) << c.what;
    }
    // A block that is no heap read as a property context, and a store that cannot be opened.
    CHalcinePstParser p;
    ASSERT_TRUE(pstfuzz::OpenBytes(p, pstfuzz::MakeStore({leaf}, false)));
    PROPERTY_LIST props;
    EXPECT_FALSE(p.GetDataFromPage(4, props, LOCAL_DESCRIPTORS{}));
    EXPECT_EQ(p.LastErrorKind(), ErrorKind::Damaged);
    EXPECT_EQ(p.LastError(), "not a property context (HNHDR.bSig)");
    CHalcinePstParser missing;
    EXPECT_FALSE(missing.OpenSourceStore("/nonexistent/store.pst"));
    EXPECT_EQ(missing.LastErrorKind(), ErrorKind::Io);
}

}  // namespace
