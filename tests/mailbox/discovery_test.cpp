// Mailbox discovery over folder trees, and the small path and file tests it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

#include "fakes.h"

namespace {

// Builds small folder trees on disk, lets a CMboxReader scan them and checks the nodes, paths and
// counters it leaves behind. Scan joins the reader to a fake tree and a fake pump; the scan then
// fills m_listScanPaths and m_listScanNodes, which run in step, one node for each path. Other
// tests call the small name, path and content checks directly with tables of cases. The reader's
// pointers must be set before the scan starts.
const std::string kMbox = "From a@b Tue Dec  1 10:00:00 2026\nSubject: x\n\nbody\n";
const std::string kEml = "From: a@b\nSubject: x\n\nbody\n";

// Directory listing order is unspecified, so both sides of a comparison are sorted, on a copy of
// the list.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The reader holds pointers to this object's own tree and pump, so a Scan that has run must not be
// copied or moved.
struct Scan {
    FakeTree tree;
    TreeNode root = 0;
    CMboxReader reader;
    FakePump pump;
    void Run(const std::string& folder, const std::string& rootText) {
        root = tree.Add(rootText);
        reader.m_pTree = &tree;
        reader.m_hScanRoot = root;
        reader.m_strScanRoot = rootText;
        reader.m_pPump = &pump;
        reader.ScanFolderForMailboxes(folder);
    }
};

TEST(Discovery, FindsEveryMailboxAndEndsOnLinkLoops) {
    TempDir dir;
    fs::path r = dir.root / "mail";
    dir.Write("mail/Inbox", kMbox);
    dir.Write("mail/Sent.mbox", kMbox);
    for (int i = 0; i < 5; ++i) dir.Write("mail/Messages/" + std::to_string(i) + ".eml", kEml);
    dir.Write("mail/notes.txt", "notes\n");
    dir.Write("mail/.eml", "not a message name\n");
    dir.Write("mail/.emlx", kMbox);              // name at position 0, but an MBOX
    dir.Write("mail/docs/README", "read me\n");  // no dot, no MBOX: a message folder
    dir.Write("mail/docs/manual.pdf", "%PDF");
    dir.Write("mail/deep/er/7.mbs", kEml);
    dir.Write("mail/deep/er/old.mbs", "x");
    fs::create_directory_symlink(r, r / "deep" / "loop");          // back to the root
    fs::create_directory_symlink("..", r / "deep" / "er" / "up");  // back one level
    fs::create_symlink(r / "nowhere", r / "dangling");
    // A FIFO without a writer blocks a plain open for reading, so a scan that opened it would hang
    // here.
    ASSERT_EQ(mkfifo((r / "fifo").c_str(), 0600), 0);

    Scan s;
    s.Run(r.string(), r.string());
    // Seven nodes against six recorded paths: "deep" is there only as the parent of "deep\er" and
    // holds no mailbox itself.
    std::vector<std::string> want = {"Inbox", "Sent.mbox", "Messages", ".emlx", "docs", "deep", "deep\\er"};
    EXPECT_EQ(Sorted(s.tree.PathsBelow(s.root)), Sorted(want));
    std::vector<std::string> paths = s.reader.m_listScanPaths;
    EXPECT_EQ(Sorted(paths), Sorted({(r / "Inbox").string(), (r / "Sent.mbox").string(), (r / "Messages").string(),
                                     (r / ".emlx").string(), (r / "docs").string(), (r / "deep" / "er").string()}));
    EXPECT_EQ(s.reader.m_listScanNodes.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_NE(s.reader.m_listScanNodes[i], 0u);
    EXPECT_FALSE(s.pump.progress.empty());
    // Passed over: notes.txt, .eml, manual.pdf, old.mbs, the dangling link and the FIFO.
    EXPECT_EQ(s.reader.m_nScanPassedOver, 6u);
}

TEST(Discovery, RootWithAndWithoutTrailingSlashGiveTheSamePaths) {
    TempDir dir;
    dir.Write("m/sub/Inbox", kMbox);
    dir.Write("m/a.eml", kEml);
    std::string root = (dir.root / "m").string();
    Scan a, b;
    a.Run(root, root);
    b.Run(root + "/", root + "/");
    EXPECT_EQ(Sorted(a.tree.PathsBelow(a.root)), Sorted({"sub", "sub\\Inbox"}));
    // PathsBelow leaves out the root's own label, so the slash in it cannot make the two lists
    // differ.
    EXPECT_EQ(Sorted(a.tree.PathsBelow(a.root)), Sorted(b.tree.PathsBelow(b.root)));
    // the EML folder is the root itself: recorded once, with the root node
    EXPECT_EQ(a.reader.m_listScanPaths.size(), 2u);
}

// Ten mailboxes with the stop on the fourth pump call leave three recorded, which fits one pump
// call ahead of each file.
TEST(Discovery, StopEndsTheWalk) {
    TempDir dir;
    for (int i = 0; i < 10; ++i) dir.Write("m/box" + std::to_string(i), kMbox);
    Scan s;
    s.pump.stopAfter = 4;
    s.Run((dir.root / "m").string(), (dir.root / "m").string());
    EXPECT_EQ(s.reader.m_listScanPaths.size(), 3u);
    EXPECT_TRUE(s.reader.m_bStopScan);
    s.reader.ScanFolderForMailboxes((dir.root / "m").string());  // stays stopped
    EXPECT_EQ(s.reader.m_listScanPaths.size(), 3u);
}

// A backslash is an ordinary character in a POSIX file name but also joins the levels of a tree
// path; splitting "odd\name" at it would give two nodes instead of one.
TEST(Discovery, NamesHoldingABackslashStayOneLevel) {
    TempDir dir;
    fs::path r = dir.root / "mail";
    dir.Write("mail/odd\\name/Inbox", kMbox);
    dir.Write("mail/back\\slash.mbox", kMbox);
    Scan s;
    s.Run(r.string(), r.string());
    std::vector<std::string> top;
    for (TreeNode c = s.tree.GetFirstChild(s.root); c; c = s.tree.GetNextSibling(c))
        top.push_back(s.tree.GetItemText(c));
    EXPECT_EQ(Sorted(top), Sorted({"odd\\name", "back\\slash.mbox"}));
    EXPECT_EQ(s.tree.nodes.size(), 4u);  // the root, the two names and Inbox below "odd\name"
    // The order of the two children follows the directory listing, so Inbox may sit below either
    // the first or the second.
    EXPECT_TRUE(s.reader.FindChildItem(s.tree.GetFirstChild(s.root), "Inbox") ||
                s.reader.FindChildItem(s.tree.GetNextSibling(s.tree.GetFirstChild(s.root)), "Inbox"));

    // every node reads back as the file it stands for
    for (TreeNode node : s.reader.m_listScanNodes) {
        FakeGrid grid;
        // The fresh reader gets the tree but none of the scan's lists, so the file has to be found
        // from the node.
        CMboxReader reader;
        reader.m_pTree = &s.tree;
        reader.ReadSource(node, &grid, 0, false, nullptr);
        EXPECT_EQ(grid.rows.size(), 1u) << s.tree.GetItemText(node);
        if (!grid.rows.empty()) EXPECT_TRUE(fs::is_regular_file(grid.rows[0].source)) << grid.rows[0].source;
    }
}

// A match needs the five bytes "From " in exact case, after an optional UTF-8 byte-order mark. The
// literal in the last case is split because F is a hex digit and would otherwise join the escape
// \xBF.
TEST(Discovery, IsMboxFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool want;
    } cases[] = {{"mbox", kMbox, true},
                 {"five", "From ", true},
                 {"four", "From", false},
                 {"lower", "from a@b\n", false},
                 {"empty", "", false},
                 {"eml", kEml, false},
                 {"byte-order mark", "\xEF\xBB\xBF" + kMbox, true},
                 {"mark alone",
                  "\xEF\xBB\xBF"
                  "From",
                  false}};
    for (const Case& c : cases) EXPECT_EQ(IsMboxFile(dir.Write(c.name, c.bytes).string()), c.want) << c.name;
    EXPECT_FALSE(IsMboxFile((dir.root / "missing").string()));
    EXPECT_FALSE(IsMboxFile(dir.root.string()));
    ASSERT_EQ(mkfifo((dir.root / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(IsMboxFile((dir.root / "fifo").string()));
}

// .eml counts anywhere after position 0, so "x.eml.bak" passes and ".eml" does not. Before .mbs a
// positive number is needed: "12" passes, while "0", "-3", "inbox" and twenty nines, which exceed
// 64 bits, fail.
TEST(Discovery, MessageFileNames) {
    struct Case {
        const char* name;
        bool want;
    } cases[] = {{"a.eml", true},   {"B.EMLX", true},     {"x.eml.bak", true},
                 {".eml", false},   {".emlx", false},     {"12.mbs", true},
                 {"12.MBS", true},  {"inbox.mbs", false}, {"0.mbs", false},
                 {".mbs", false},   {"1.mbs.mbs", true},  {"notes.txt", false},
                 {"README", false}, {"-3.mbs", false},    {"99999999999999999999.mbs", false}};
    for (const Case& c : cases) EXPECT_EQ(IsMessageFileName(c.name), c.want) << c.name;
}

// A component counts only if a backslash ends it, so "x.mbs" at index 3 gives an empty text. An
// empty result can also mean an empty component or an index past the end.
TEST(Discovery, GetPathComponent) {
    const std::string p = "C:\\Mail\\Inbox\\x.mbs";
    EXPECT_EQ(GetPathComponent(p, 0), "C:");
    EXPECT_EQ(GetPathComponent(p, 1), "Mail");
    EXPECT_EQ(GetPathComponent(p, 2), "Inbox");
    EXPECT_EQ(GetPathComponent(p, 3), "");
    EXPECT_EQ(GetPathComponent(p, 9), "");
    EXPECT_EQ(GetPathComponent("a\\\\b\\", 1), "");
    EXPECT_EQ(GetPathComponent("a\\\\b\\", 2), "b");
    EXPECT_EQ(GetPathComponent("", 0), "");
}

TEST(Discovery, FindChildItemIgnoresCase) {
    FakeTree tree;
    TreeNode root = tree.Add("root");
    tree.Add("Inbox", root);
    TreeNode sub = tree.Add("Sub", root);
    tree.Add("deeper", sub);
    CMboxReader reader;
    reader.m_pTree = &tree;
    EXPECT_TRUE(reader.FindChildItem(root, "INBOX"));
    EXPECT_TRUE(reader.FindChildItem(root, "sub"));
    EXPECT_FALSE(reader.FindChildItem(root, "deeper"));  // grandchild
    EXPECT_FALSE(reader.FindChildItem(sub, "inbox"));
}

}  // namespace
