// Snapshots, the window's settings and the property grid's rules, without a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "engine/pstreader/pst_parser.h"
#include "platform/core/little_endian.h"
#include "ui/frame_logic.h"
#include "ui/property_grid_rules.h"
#include "ui/snapshot_commands.h"
#include "ui/snapshot_file.h"
#include "ui/title_tip_rules.h"
#include "widgets/window_settings.h"

using namespace mm::ui;
namespace fs = std::filesystem;

namespace {

// Gives a test a folder of its own. The process id separates test runs going on at the same time
// and the counter separates instances within one run, so two Dir objects in one process get names
// ending in _0 and _1.
struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() /
               ("mm_window_rules_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // A folder left by an earlier process that had the same id would otherwise bring its old
        // files into this test.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Dir() {
        std::error_code ec;
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program, so a failed cleanup is ignored.
        fs::remove_all(path, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // caller can read the file or ask for its size as soon as Write returns.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    static inline int n = 0;
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts a zero byte after each character, which is UTF-16 little endian for ASCII input only: "ab"
// becomes 61 00 62 00. A path with other characters would come out wrong, so the tests keep to
// ASCII names.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// A snapshot head with the given magic and paths.
std::string Head(const std::string& magic, const std::string& source, const std::string& work) {
    // Starting from zeros supplies the terminators and the padding behind both paths, and leaves
    // the source size at 0. Each replace below puts in as many bytes as it takes out, provided the
    // magic has exactly four characters; another length would shift all later fields.
    std::string bytes(kSnapshotHeadBytes, '\0');
    bytes.replace(0, 4, magic);
    bytes.replace(kSnapshotPathOffset, source.size() * 2, Utf16(source));
    bytes.replace(kSnapshotWorkFolderOffset, work.size() * 2, Utf16(work));
    return bytes;
}

// An array and not a pointer, so that sizeof gives its length. The terminating zero is counted
// too, hence the "sizeof kMbox - 1" where the stored file size is compared.
const char kMbox[] = "From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n";

}  // namespace

TEST(SnapshotFile, HeadIsLaidOutAsTheStoreReaderReadsIt) {
    Dir dir;
    const fs::path source = dir.Write("Inbox.mbox", kMbox);
    SnapshotHeader head;
    head.sourcePath = source.string();
    head.workFolder = (dir.path / "work").string();
    head.sourceSize = fs::file_size(source);
    std::string error;
    const fs::path snap = dir.path / "one.qvsonp";
    ASSERT_TRUE(WriteMailboxSnapshot(snap, head, error)) << error;
    const std::string bytes = ReadAll(snap);
    // 1084 bytes of head and 32 more, 1116 in all. The offsets below add up the same way: 4 bytes
    // of magic, 520 for the source path, 520 for the working folder from 524, then the 8-byte size
    // at 1044.
    ASSERT_EQ(bytes.size(), 1084u + 3 * 8 + 8);
    EXPECT_EQ(bytes.substr(0, 4), "QVSP");
    // The two extra bytes are the UTF-16 terminator, which must follow the path directly.
    EXPECT_EQ(bytes.substr(4, head.sourcePath.size() * 2 + 2), Utf16(head.sourcePath) + std::string(2, '\0'));
    EXPECT_EQ(bytes.substr(524, head.workFolder.size() * 2), Utf16(head.workFolder));
    // The rest of the 520-byte field must be zero, so that the bytes behind a short path are
    // defined.
    EXPECT_EQ(bytes.substr(524 + head.workFolder.size() * 2, 520 - head.workFolder.size() * 2),
              std::string(520 - head.workFolder.size() * 2, '\0'));
    EXPECT_EQ(mm::Get64(bytes.data() + 1044), sizeof kMbox - 1);
    EXPECT_EQ(bytes.substr(1052), std::string(bytes.size() - 1052, '\0'));  // flags, no nodes, no lists, no rows

    // The store reader's own loader takes it as a snapshot without store state.
    pstreader::CHalcinePstParser reader;
    EXPECT_TRUE(reader.LoadSnapshotLists(snap.string()));
    EXPECT_EQ(reader.LastError(), "");
    EXPECT_TRUE(reader.folderTable.empty());
    EXPECT_TRUE(reader.folderNids.empty());

    // Written over a longer file, nothing of the old one is left.
    std::ofstream(snap, std::ios::binary) << std::string(5000, 'x');
    ASSERT_TRUE(WriteMailboxSnapshot(snap, head, error));
    EXPECT_EQ(fs::file_size(snap), 1084u + 32);
}

TEST(SnapshotFile, ReadsTheHeadTheStoreReaderWrites) {
    Dir dir;
    const fs::path source = dir.Write("Archive.mbox", kMbox);
    pstreader::CHalcinePstParser writer;
    writer.OpenSourceStore(source.string());  // no store: only the path and size are taken
    writer.workFolderSetting = (dir.path / "scratch").string();
    const fs::path snap = dir.path / "from-reader.qvsonp";
    writer.SaveSnapshot(snap.string());
    SnapshotHeader head;
    std::string error;
    // The working folder it names is not made: while it is missing the snapshot is refused.
    EXPECT_FALSE(ReadSnapshotHeader(snap, head, error));
    // The folder was set without a trailing slash, but the message and the header read back have
    // one. Code that compares working folders has to expect this form.
    EXPECT_EQ(error, "Temp path " + (dir.path / "scratch").string() + "/ not found");
    EXPECT_FALSE(fs::exists(dir.path / "scratch"));
    fs::create_directory(dir.path / "scratch");
    ASSERT_TRUE(ReadSnapshotHeader(snap, head, error)) << error;
    EXPECT_EQ(head.sourcePath, source.string());
    EXPECT_EQ(head.workFolder, (dir.path / "scratch").string() + "/");
}

// The cases fix the order of the checks by being wrong in more than one way. The file has to open,
// then the source must exist, then the magic must match, and last the working folder must exist.
// Reordering the checks changes which message the user sees.
TEST(SnapshotFile, RefusalsComeInOrderAndNoFileCreatesAFolder) {
    Dir dir;
    const std::string source = dir.Write("S.mbox", kMbox).string();
    const std::string blocker = dir.Write("plainfile", "x").string();
    const std::string work = (dir.path / "w1").string();
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
        std::string error;
    } cases[] = {
        {"no file", "", "Unable to open file"},
        {"shorter than the head", "QVSP", "File  not found"},
        {"missing source before bad magic", Head("XXXX", source + ".gone", work), "File " + source + ".gone not found"},
        {"bad magic", Head("QVSx", source, work), "invalid snapshot file"},
        {"uncreatable folder", Head("QVSP", source, blocker + "/sub"), "Temp path " + blocker + "/sub/ not found"},
        {"missing folder", Head("QVSP", source, work), "Temp path " + work + "/ not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path / "case.qvsonp";
        // All cases share one file name. Removing it first keeps the "no file" case true wherever
        // it stands in the table.
        fs::remove(file);
        if (!c.bytes.empty()) std::ofstream(file, std::ios::binary) << c.bytes;
        SnapshotHeader head;
        std::string error;
        EXPECT_FALSE(ReadSnapshotHeader(file, head, error));
        EXPECT_EQ(error, c.error);
        // The folder named by a refused file is never made.
        EXPECT_FALSE(fs::exists(work));
    }
    // A good snapshot whose folder exists loads, and makes nothing.
    fs::create_directory(work);
    std::ofstream(dir.path / "good.qvsonp", std::ios::binary) << Head("QVSP", source, work);
    SnapshotHeader head;
    std::string error;
    EXPECT_TRUE(ReadSnapshotHeader(dir.path / "good.qvsonp", head, error)) << error;
    // Head stored the folder without a slash, so it is the reading side that appends it.
    EXPECT_EQ(head.workFolder, work + "/");
}

TEST(SnapshotFile, APathLongerThanItsFieldIsRefusedNotCut) {
    Dir dir;
    SnapshotHeader head;
    // 260 characters in all. With the terminator that is 261 UTF-16 units, one more than the
    // 520-byte field holds.
    head.sourcePath = "/" + std::string(259, 'a');
    std::string error;
    EXPECT_FALSE(WriteMailboxSnapshot(dir.path / "long.qvsonp", head, error));
    EXPECT_FALSE(error.empty());
    // A refused write must not leave a partial file behind that could later be picked as a
    // snapshot.
    EXPECT_FALSE(fs::exists(dir.path / "long.qvsonp"));
    head.sourcePath.pop_back();  // 259 units and the terminator fit
    EXPECT_TRUE(WriteMailboxSnapshot(dir.path / "long.qvsonp", head, error)) << error;
}

namespace {

// A frame host without a display. It records just what the tests look at, the messages and the
// number of pane collapses. Questions are answered with yes, and posted folder selections are
// dropped, so nothing runs later in response to them.
struct Host : FrameHost {
    std::vector<std::string> messages;
    int collapsed = 0;
    struct NoPreview : IPreviewSink {
        void ClearPreview() override {}
        void SetAttachments(const std::vector<std::string>&) override {}
        void LoadFile(const std::string&) override {}
        void ClearPropertyRows() override {}
        void AddPropertyRow(const std::string&, const std::string&) override {}
        void SetRecipients(const std::string&, const std::string&, const std::string&) override {}
    } preview;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool Confirm(const std::string&) override { return true; }
    void PostFolderSelected(NodeId) override {}
    void DispatchPending() override {}
    void DestroyWindow() override {}
    void ListRowsChanged() override {}
    void ListCaptionChanged(const std::string&, int, bool) override {}
    void ListSelectFirstRow() override {}
    void SetPanesEnabled(bool) override {}
    void CollapseOtherItemsPane() override { ++collapsed; }
    void PreviewShowText(const std::string&) override {}
    void PreviewReset() override {}
    void PreviewSetHeader(const std::string&, const std::string&, int) override {}
    void PreviewSetDate(const std::string&) override {}
    IPreviewSink& PreviewSink() override { return preview; }
};

// The order of the members matters. They are built from top to bottom and destroyed in reverse, so
// the host exists before the logic that is given it, and both outlive the snapshot commands.
struct Window {
    Host host;
    FrameLogic logic{host, nullptr, nullptr, nullptr};
    SnapshotCommands snapshots{logic, host};
};

}  // namespace

TEST(SnapshotCommands, SaveWithoutSourcesShowsItsErrorAndAsksNothing) {
    Window w;
    int asked = 0;
    // The callback stands in for the file dialog: it gets the path of the source and returns the
    // file to write, or an empty string for cancel. Save returns how many snapshots were written,
    // here 0.
    EXPECT_EQ(w.snapshots.Save([&](const std::string&) {
        ++asked;
        return std::string("/nowhere");
    }),
              0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(w.host.messages, std::vector<std::string>{kMsgSnapshotSaveError});
}

TEST(SnapshotCommands, SaveAndLoadRoundTripALoadedSource) {
    Dir dir;
    const fs::path mbox = dir.Write("Inbox.mbox", kMbox);
    Window w;
    w.logic.AddSourceFiles({mbox});
    ASSERT_EQ(w.logic.SourceRoots().size(), 1u);
    std::vector<std::string> asked;
    const fs::path snap = dir.path / "s.qvsonp";
    EXPECT_EQ(w.snapshots.Save([&](const std::string& source) {
        asked.push_back(source);
        return snap.string();
    }),
              1);
    // The source is named by the folder that holds the mailbox, not by the mailbox file that was
    // added.
    EXPECT_EQ(asked, std::vector<std::string>{dir.path.string()});
    EXPECT_TRUE(w.host.messages.empty());

    // Cancel in the dialog writes nothing.
    fs::remove(snap);
    EXPECT_EQ(w.snapshots.Save([](const std::string&) { return std::string(); }), 0);
    EXPECT_FALSE(fs::exists(snap));
    // Written again because the load below needs it.
    ASSERT_EQ(w.snapshots.Save([&](const std::string&) { return snap.string(); }), 1);

    // Another source is loaded meanwhile; the snapshot replaces every source by its own.
    w.logic.AddSourceFiles({dir.Write("Other.mbox", kMbox)});
    const NodeId root = w.snapshots.Load(snap.string());
    ASSERT_NE(root, kNoNode);
    FolderTreeModel& tree = w.logic.Tree();
    ASSERT_EQ(tree.Roots(), std::vector<NodeId>{root});
    EXPECT_EQ(tree.Get(root)->text, dir.path.string());
    EXPECT_TRUE(tree.Get(root)->checked);
    // The snapshot of a mailbox source carries no nodes, so the root comes back without folders
    // under it.
    EXPECT_TRUE(tree.Get(root)->children.empty());
    EXPECT_EQ(w.snapshots.LastSourcePath(), dir.path.string());
    EXPECT_EQ(w.host.collapsed, 1);
    // The busy state entered for a load must be left again, or the window would go on behaving as
    // if work were running.
    EXPECT_FALSE(w.logic.Busy().LongProcess());
    // The loaded root is the one source a following save writes.
    EXPECT_EQ(w.logic.SourceRoots(), std::vector<NodeId>{root});
    // Cleared so that the list shows only what the next save asks: one question, for the loaded
    // root.
    asked.clear();
    EXPECT_EQ(w.snapshots.Save([&](const std::string& source) {
        asked.push_back(source);
        return (dir.path / "again.qvsonp").string();
    }),
              1);
    EXPECT_EQ(asked, std::vector<std::string>{dir.path.string()});
}

TEST(SnapshotCommands, ARefusedSnapshotLeavesNoSourceBehind) {
    Dir dir;
    Window w;
    w.logic.AddSourceFiles({dir.Write("Inbox.mbox", kMbox)});
    // The source path exists and only the magic is wrong, so the refusal comes from the magic. The
    // empty working folder is not reached.
    const fs::path bad = dir.Write("bad.qvsonp", Head("NOPE", dir.path.string(), ""));
    EXPECT_EQ(w.snapshots.Load(bad.string()), kNoNode);
    EXPECT_EQ(w.host.messages, std::vector<std::string>{"invalid snapshot file"});
    // The mailbox added before the load is gone too. A refused load does not bring the former
    // sources back, so the tree and the source list must both be empty and agree.
    EXPECT_TRUE(w.logic.Tree().Roots().empty());
    EXPECT_TRUE(w.logic.SourceRoots().empty());
    // A later save has nothing to save.
    w.host.messages.clear();
    w.snapshots.Save([](const std::string&) { return std::string("/x"); });
    EXPECT_EQ(w.host.messages, std::vector<std::string>{kMsgSnapshotSaveError});
    // A cancelled chooser changes nothing.
    w.logic.AddSourceFiles({dir.path / "Inbox.mbox"});
    // An empty path means the chooser was cancelled. Unlike a refused file it must leave the
    // loaded source alone.
    EXPECT_EQ(w.snapshots.Load(""), kNoNode);
    EXPECT_EQ(w.logic.SourceRoots().size(), 1u);
}

TEST(WindowSettings, ScanFlagsAreWrittenAsZeroOrOneAndReadBack) {
    Dir dir;
    mm::CSettingsStore store(dir.path / "settings.ini");
    // An empty store must give the default flags.
    EXPECT_EQ(LoadScanFlags(store), ScanFlags{});
    ScanFlags flags = ScanFlags::FromArray({true, false, true, false, true});
    ASSERT_TRUE(SaveScanFlags(store, flags));
    // A second store on the same file shows that the flags reached the disk and are not just held
    // in the first store's memory.
    mm::CSettingsStore again(dir.path / "settings.ini");
    EXPECT_EQ(LoadScanFlags(again), flags);
    const std::string text = ReadAll(dir.path / "settings.ini");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(text.find("[CHalcineAdvanceSettingDlg" + std::to_string(i + 1) + "]"), std::string::npos);
        // Sections and entries count from 1 while the index counts from 0: index 0 is "Check1" in
        // the section ending in 1. The default of -1 tells a missing entry from a stored 0. Even
        // indexes were set to true, so they read 1.
        EXPECT_EQ(again.GetProfileInt(ScanFlagSection(i), "Check" + std::to_string(i + 1), -1), i % 2 == 0 ? 1 : 0);
    }
    // Any non-zero value reads as set.
    again.WriteProfileInt("CHalcineAdvanceSettingDlg2", "Check2", 7);
    EXPECT_TRUE(LoadScanFlags(again).showAllItemTypes);
}

// A configured value that is refused falls back to the built-in address instead of giving an
// error. Web pages need an http or https address without spaces, with the scheme in either letter
// case. Mail entries hold the bare address, because the mailto: prefix is added when the target is
// built.
TEST(WindowSettings, AddressesAreTakenOnlyWhenTheyAreWebPagesOrMailAddresses) {
    Dir dir;
    mm::CSettingsStore store(dir.path / "settings.ini");
    // The cases share one store and run in order, so a value written by one is still there for the
    // next. A nullptr case must therefore stand before every other case that configures the same
    // address.
    struct Case {
        Address address;
        const char* configured;  // nullptr: not configured
        std::string target;
    } cases[] = {
        {Address::ProductPage, nullptr, DefaultAddress(Address::ProductPage)},
        {Address::ProductPage, "https://trevalon.test/home", "https://trevalon.test/home"},
        {Address::SupportPage, "HTTP://help.test/", "HTTP://help.test/"},
        {Address::SupportPage, "file:///etc/passwd", DefaultAddress(Address::SupportPage)},
        {Address::ProductListPage, "javascript:alert(1)", DefaultAddress(Address::ProductListPage)},
        {Address::ProductListPage, "https://a.test/x y", DefaultAddress(Address::ProductListPage)},
        {Address::GhostscriptDownloadPage, "--help", DefaultAddress(Address::GhostscriptDownloadPage)},
        {Address::SalesMail, "sales@trevalon.test", "mailto:sales@trevalon.test"},
        {Address::SupportMail, nullptr, "mailto:" + DefaultAddress(Address::SupportMail)},
        {Address::SupportMail, "x@y.test?attach=/etc/passwd", "mailto:" + DefaultAddress(Address::SupportMail)},
        {Address::SupportMail, "mailto:x@y.test", "mailto:" + DefaultAddress(Address::SupportMail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AddressEntry(c.address) + " = " + (c.configured ? c.configured : "(none)"));
        if (c.configured) store.WriteProfileString(kAddressSection, AddressEntry(c.address), c.configured);
        EXPECT_EQ(AddressTarget(store, c.address), c.target);
    }
}

TEST(WindowSettings, RecentFilesKeepTheNewestFourWithoutDoubles) {
    Dir dir;
    mm::CSettingsStore store(dir.path / "settings.ini");
    for (const char* f : {"/a", "/b", "/c", "/d", "/e"}) ASSERT_TRUE(AddRecentFile(store, f));
    // Newest first. Five files were added, so the oldest, /a, has dropped out.
    EXPECT_EQ(LoadRecentFiles(store), (std::vector<std::string>{"/e", "/d", "/c", "/b"}));
    AddRecentFile(store, "/c");
    mm::CSettingsStore again(dir.path / "settings.ini");
    // Adding a file already in the list moves it to the front: /e /d /c /b becomes /c /e /d /b.
    // The list does not grow, so /b stays.
    EXPECT_EQ(LoadRecentFiles(again), (std::vector<std::string>{"/c", "/e", "/d", "/b"}));
}

TEST(WindowSettings, TheOneLookIsStoredAtEveryStart) {
    Dir dir;
    mm::CSettingsStore store(dir.path / "settings.ini");
    // Stores a different look first, to show that the start overwrites it and does not keep the
    // user's last value.
    store.WriteProfileInt("Workspace", kLookEntry, 32838);
    EXPECT_EQ(ApplyLook(store), kLookApplied);
    EXPECT_EQ(store.GetProfileInt("Workspace", kLookEntry, 0), 32839);
}

TEST(WindowSettings, HelpAndAboutTexts) {
    EXPECT_EQ(HelpFilePath("/opt/mm/help"), fs::path("/opt/mm/help/Trevalon.html"));
    EXPECT_EQ(HelpMissingMessage(), "Trevalon.html file not exist, please reinstall software ");
    EXPECT_EQ(AboutCaption(), std::string("About Trevalon - ") + kProductVersion);
}

// The result is the sign of the comparison, and the last argument turns it round for descending
// order. The first pair tells date order from text order: "Fri" sorts before "Tue", yet January
// 2021 is later than December 2020, so the answer is 1. An empty result hands the decision back to
// the caller.
TEST(PropertyGridRules, DateColumnComparesByInstantOnlyWhenBothTextsParse) {
    EXPECT_EQ(CompareDateCells("Fri 01/02/2021 09:05", "Tue 12/01/2020 10:00", false), 1);
    EXPECT_EQ(CompareDateCells("Fri 01/02/2021 09:05", "Tue 12/01/2020 10:00", true), -1);
    EXPECT_EQ(CompareDateCells("Tue 12/01/2020 10:00", "Fri 01/02/2021 09:05", false), -1);
    // Equal although the texts differ: leading zeros are optional and the weekday word does not
    // take part in the comparison.
    EXPECT_EQ(CompareDateCells("Mon 3/4/2022 7:08", "Sun 03/04/2022 07:08", false), 0);
    // Without a leading word the text does not parse: the grid's text order decides.
    EXPECT_EQ(CompareDateCells("01/02/2021 09:05", "Tue 12/01/2020 10:00", false), std::nullopt);
}

// Month comes first, then day and year. Day limits follow the month and leap years, hours end at
// 23 and minutes at 59, and a date without a time is refused.
TEST(PropertyGridRules, OnlyRealCalendarDatesParse) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"Mon 02/29/2024 23:59", true},  {"Wed 02/29/2023 10:00", false},
        {"Wed 13/01/2023 10:00", false}, {"Wed 04/31/2023 10:00", false},
        {"Wed 04/30/2023 24:00", false}, {"Wed 04/30/2023 10:60", false},
        {"Wed 4/30/2023", false},        {"Wed a/30/2023 10:00", false},
        {"Wed 04/30/20x3 10:00", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDateText(c.text).has_value(), c.valid) << c.text;
    // 29 February 2024 was a Thursday, so the leading word is needed but not checked against the
    // date. The fields are year, month, day, hour and minute.
    EXPECT_EQ(ParseDateText("Mon 02/29/2024 23:59"), (GridDate{2024, 2, 29, 23, 59}));
}

// Select answers whether the row has to be copied. It remembers the last row, and a refill has to
// clear that memory, because the same row number may then hold other content.
TEST(PropertyGridRules, SameRowTwiceIsCopiedOnceButAgainAfterARefill) {
    PropertySelection selection;
    EXPECT_TRUE(selection.Select(2));
    EXPECT_FALSE(selection.Select(2));
    EXPECT_TRUE(selection.Select(0));
    selection.GridRefilled();
    EXPECT_TRUE(selection.Select(0));
    EXPECT_FALSE(selection.Select(0));
}

// ---------------------------------------------------------------- title tip of the contact cards

TEST(TitleTip, TheCardTextBecomesLinesAtEverySemicolon) {
    // One space is put before and one after the whole text, not around each line. So only the
    // first line starts with the added space and only the last one ends with it.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } const cases[] = {
        {"Ann", {" Ann "}},
        {"FILE UNDER:  Lee, Ann;Email: ann@example.org;Phone: 555",
         {" FILE UNDER:  Lee, Ann", "Email: ann@example.org", "Phone: 555 "}},
        {"a;;b", {" a", "", "b "}},
        {"a;", {" a", " "}},
        {"a\r\nb;c", {" a", "b", "c "}},
        {"", {"  "}},
    };
    for (const Case& c : cases) EXPECT_EQ(TitleTipLines(c.text), c.lines) << c.text;
}

TEST(TitleTip, ShowsForSeveralLinesOrALineTheCellCannotHold) {
    // A cell from x 0 to 260 whose text starts 100 pixels in: a line fits while 20 + width + 8 <= 160.
    struct Case {
        std::size_t lines;
        int textWidth;
        bool show;
    } const cases[] = {{1, 40, false}, {1, 132, false}, {1, 133, true}, {1, 400, true}, {2, 10, true}, {3, 500, true}};
    for (const Case& c : cases) {
        const TitleTipPlace p = PlaceTitleTip(c.lines, 0, 40, 260, 100, c.textWidth, 15);
        EXPECT_EQ(p.show, c.show) << c.lines << " " << c.textWidth;
        // The position is filled in whether or not the tip is to be shown: 20 to the right of the
        // 0 and 20 below the 40 passed in.
        EXPECT_EQ(p.left, 20);
        EXPECT_EQ(p.top, 60);
        // Every line fits in the tip: as wide as the widest, as high as all of them.
        EXPECT_GE(p.width, c.textWidth);
        EXPECT_GE(p.height, static_cast<int>(c.lines) * 15);
    }
}

// ---------------------------------------------------------------- looks

TEST(WindowSettings, TheTenLookCommandsHaveTheirNamesAndAreStored) {
    // Commands just outside the range have no look. LookOf returns a null pointer for them, so
    // callers must test the result before they use the name.
    EXPECT_EQ(LookOf(kLookFirst - 1), nullptr);
    EXPECT_EQ(LookOf(kLookLast + 1), nullptr);
    EXPECT_STREQ(LookOf(32833)->name, "Office 2000 Look");
    EXPECT_STREQ(LookOf(32839)->name, "Office 2007 Look (Black)");
    EXPECT_STREQ(LookOf(32842)->name, "VS 2008 Look");
    const std::string file =
        (std::filesystem::temp_directory_path() / ("mm_looks_" + std::to_string(::getpid()))).string();
    // This file lies directly in the temporary folder and not in a Dir, so the test has to remove
    // it itself. The checks before that are EXPECT and not ASSERT, so a failed one does not skip
    // the removal.
    mm::CSettingsStore store(file);
    EXPECT_TRUE(StoreLook(store, 32835));
    EXPECT_EQ(store.GetProfileInt("Workspace", kLookEntry, 0), 32835);
    // 32843 is one past the last look. It must be refused without touching the stored value, which
    // the next line checks.
    EXPECT_FALSE(StoreLook(store, 32843));
    EXPECT_EQ(store.GetProfileInt("Workspace", kLookEntry, 0), 32835);
    // The next start applies the program's own look again.
    EXPECT_EQ(ApplyLook(store), kLookApplied);
    EXPECT_EQ(store.GetProfileInt("Workspace", kLookEntry, 0), kLookApplied);
    std::filesystem::remove(file);
}
