// The source page's file list and Finish, the history list, the mailbox file search and
// the network-folder rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dialogs/file_finder.h"
#include "dialogs/history_list.h"
#include "dialogs/network_folder.h"
#include "dialogs/source_page.h"
#include "platform/core/settings.h"

using namespace mm::dialogs;
namespace fs = std::filesystem;

namespace {

// Owns one scratch folder for the length of a test. The name joins the process id and a running
// counter, so neither parallel test processes nor two instances in one process share a folder.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("mm_source_page_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // Write permission on the folder comes back before the removal, which needs it to unlink
        // the entries. The error_code overloads keep this destructor from throwing when either
        // step fails.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    static inline int n = 0;
};

// Makes missing parent folders first, so a test can name a nested file directly. The temporary
// stream closes at the end of its statement, so the text is on disk when this returns.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "From x\n";
}

TEST(SourcePageFiles, NewFilesGoOnTopDuplicatesAreReportedOnce) {
    // New paths are put on top one after the other: /m/a first, then /m/b above it, hence the
    // reversed result.
    AddFilesResult r = AddFilesToList({}, {"/m/a", "/m/b"});
    EXPECT_EQ(r.rows, (std::vector<std::string>{"/m/b", "/m/a"}));
    EXPECT_TRUE(r.messages.empty());
    // The list keeps its rows in the working order (bottom to top) when it is rebuilt.
    r = AddFilesToList({"/m/a", "/m/b"}, {"/m/b", "/m/c"});
    // The rows passed in are read bottom to top, so /m/a, /m/b and then /m/c stack up as c, b, a.
    // The second /m/b adds a message but no row.
    EXPECT_EQ(r.rows, (std::vector<std::string>{"/m/c", "/m/b", "/m/a"}));
    EXPECT_EQ(r.messages, (std::vector<std::string>{"/m/b already exist in the list"}));
    // Cancel still rebuilds (and so reverses) the list.
    r = AddFilesToList({"/m/a", "/m/b"}, {});
    EXPECT_EQ(r.rows, (std::vector<std::string>{"/m/b", "/m/a"}));
    r = AddFilesToList({"//server/x", "\\\\server\\y"}, {});
    // Both rows look like network paths, one with slashes and one with backslashes, yet the
    // warning comes once per call and not once per row.
    EXPECT_EQ(r.messages, (std::vector<std::string>{kMsgNetworkFileWarning}));
}

TEST(SourcePageFinish, ChecksInOrderAndMakesAFreshPrivateScratchFolder) {
    TempDir dir;
    const std::string base = dir.path.string();
    Touch(dir.path / "mail" / "box");
    SourceChoice choice;
    std::string message;
    struct Case {
        bool multiple;
        std::string source;
        std::vector<std::string> rows;
        std::string temp;
        const char* message;
    };
    // Each row must be refused with its own message. An empty or absent temp folder gives
    // kMsgValidTempFolder, while a temp path that names an existing file gives kMsgValidTempPath.
    const Case cases[] = {
        {false, "", {}, base, kMsgValidSourcePath},
        {false, base + "/missing", {}, base, kMsgValidSourcePath},
        {false, base + "/mail", {}, "", kMsgValidTempFolder},
        {false, base + "/mail", {}, base + "/mail/box", kMsgValidTempPath},
        {true, "", {}, base, kMsgAddFileToConvert},
        {true, "", {base + "/mail/box"}, base + "/nothing", kMsgValidTempFolder},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(FinishSourcePage(c.multiple, c.source, c.rows, c.temp, choice, message));
        EXPECT_EQ(message, c.message);
    }
    // Neither /x/b nor /x/a exists on disk: in this mode the rows are taken over as they stand, in
    // list order, without a check for the files.
    ASSERT_TRUE(FinishSourcePage(true, "", {"/x/b", "/x/a"}, base, choice, message));
    EXPECT_EQ(choice.files, (std::vector<std::string>{"/x/b", "/x/a"}));
    EXPECT_FALSE(fs::exists(dir.path / "TempBkp")) << "the multiple-files mode makes no scratch folder";

    // The calls below build on each other, so the order matters. The first makes TempBkp itself;
    // the second finds it taken and makes ((0)) inside it; the third finds that taken too and
    // makes ((1)). Nothing is removed in between.
    const std::string expected[] = {base + "/TempBkp/", base + "/TempBkp/((0))/", base + "/TempBkp/((1))/"};
    for (const std::string& e : expected) {
        ASSERT_TRUE(FinishSourcePage(false, base + "/mail", {}, base, choice, message)) << message;
        EXPECT_EQ(choice.tempFolder, e);
        EXPECT_EQ(choice.sourcePath, base + "/mail");
        struct stat st {};
        ASSERT_EQ(::stat(e.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: full access for
        // the owner and none for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << e;
    }
}

TEST(SourcePageFinish, AScratchFolderThatCannotBeMadeIsReported) {
    // Permission bits do not hold root back, so the folder would be made and the expected failure
    // would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    Touch(dir.path / "mail" / "box");
    fs::create_directories(dir.path / "locked");
    // Read and execute still let the owner list and enter the folder; without write, no entry can
    // be created in it.
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    SourceChoice choice;
    std::string message;
    EXPECT_FALSE(
        FinishSourcePage(false, (dir.path / "mail").string(), {}, (dir.path / "locked").string(), choice, message));
    // rfind with position 0 is a starts-with test. The rest of the message is left out of the
    // comparison and printed on failure.
    EXPECT_EQ(message.rfind("Unable to create the temporary folder ", 0), 0u) << message;
}

// Unlike the read-only folder, a file in the way stops root as well, so this failure is tested for
// every user.
TEST(SourcePageFinish, AScratchFolderBlockedByAFileIsReported) {
    TempDir dir;
    Touch(dir.path / "mail" / "box");
    fs::create_directories(dir.path / "temp");
    // A file where the scratch folder's parent would be: the folder cannot be made.
    std::ofstream(dir.path / "temp" / "TempBkp") << "x";
    SourceChoice choice;
    std::string message;
    const std::string temp = (dir.path / "temp").string();
    EXPECT_FALSE(FinishSourcePage(false, (dir.path / "mail").string(), {}, temp, choice, message));
    EXPECT_EQ(message.rfind("Unable to create the temporary folder ", 0), 0u) << message;
}

TEST(HistoryListTest, NewestFirstTenAtMostEachTextOnceAndCompletion) {
    HistoryList h;
    for (int i = 0; i < 4; ++i) h.AddString("entry" + std::to_string(i));
    // The text is trimmed before it is compared, so this moves the existing entry0 to the top
    // instead of adding a fifth entry.
    h.AddString("  entry0  ");
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"entry0", "entry3", "entry2", "entry1"}));
    for (int i = 4; i < 12; ++i) h.AddString("entry" + std::to_string(i));
    ASSERT_EQ(h.Entries().size(), 10u);
    EXPECT_EQ(h.Entries().front(), "entry11");
    // Twelve different texts were added and ten are kept. Because entry0 had moved up, entry1 and
    // entry2 were the oldest and fell out, which leaves entry3 last.
    EXPECT_EQ(h.Entries().back(), "entry3");
    h.AddString("/home/user/abcdef");
    // Completion returns the whole entry that starts with the typed text, or an empty string when
    // none does.
    EXPECT_EQ(h.Complete("/home/user/ab"), "/home/user/abcdef");
    EXPECT_EQ(h.Complete("/nothing"), "");
    // Lowering the limit cuts the list at once, without waiting for the next AddString.
    h.SetMaxHistoryItems(3);
    EXPECT_EQ(h.Entries().size(), 3u);
}

namespace {

// Reads the whole file as it stands, line ends included; a file that cannot be opened gives an
// empty string.
std::string FileText(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The history saved to a settings section comes back in the same order in a new combo, with
// its current text; the limit cuts the oldest; a shorter list deletes the values it left over.
TEST(HistoryListTest, SettingsRoundTrip) {
    struct Case {
        const char* label;
        int limit;
        std::vector<std::string> added;   // oldest first
        std::vector<std::string> loaded;  // newest first
    } cases[] = {
        {"three", 10, {"/a", "/b", "/c"}, {"/c", "/b", "/a"}},
        {"a repeat moves up", 10, {"/a", "/b", " /a "}, {"/a", "/b"}},
        {"the limit cuts the oldest", 3, {"/a", "/b", "/c", "/d", "/e"}, {"/e", "/d", "/c"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One settings file per case, so values saved by one case cannot turn up in the next.
        mm::CSettingsStore store(dir.path / (std::string(c.label) + ".ini"));
        HistoryList saved;
        saved.SetMaxHistoryItems(c.limit);
        // Loading comes before saving because it also ties the list to the store, section and
        // value name that SaveHistory writes to later. Nothing is stored yet, so the current text
        // is empty.
        EXPECT_EQ(saved.LoadHistory(&store, "Source Paths", "Path"), "");
        for (const std::string& a : c.added) saved.AddString(a);
        ASSERT_TRUE(saved.SaveHistory(false));
        HistoryList loaded;
        loaded.SetMaxHistoryItems(c.limit);
        EXPECT_EQ(loaded.LoadHistory(&store, "Source Paths", "Path"), c.loaded.front());
        EXPECT_EQ(loaded.Entries(), c.loaded);
        EXPECT_EQ(loaded.Selection(), 0);
        // Values are numbered from 0, so the number equal to the list size is the first unused
        // one. With the limit of 3, Path0 to Path2 are filled and Path3 must be empty.
        EXPECT_EQ(store.GetProfileString("Source Paths", "Path" + std::to_string(c.loaded.size())), "");
    }

    // Fewer entries saved later: the surplus numbered values are deleted.
    mm::CSettingsStore store(dir.path / "shrink.ini");
    HistoryList five;
    // The last argument names a separate value for the current text, so that text can be kept even
    // when it is not an entry.
    five.LoadHistory(&store, "H", "Item", true, "Current");
    for (const char* s : {"1", "2", "3", "4", "5"}) five.AddString(s);
    five.SetCurrentText("typed");
    ASSERT_TRUE(five.SaveHistory(true));  // the typed text is added first
    HistoryList two;
    two.LoadHistory(&store, "H", "Item", true, "Current");
    EXPECT_EQ(two.Entries(), (std::vector<std::string>{"typed", "5", "4", "3", "2", "1"}));
    EXPECT_EQ(two.CurrentText(), "typed");
    // Six entries were stored as Item0 to Item5. With the limit at 2, "typed" and "5" stay, and
    // the save has to delete Item2 and those after it.
    two.SetMaxHistoryItems(2);
    two.SetCurrentText("not in the list");
    // Passing false stores the current text under its own value without adding it to the list.
    ASSERT_TRUE(two.SaveHistory(false));
    HistoryList again;
    EXPECT_EQ(again.LoadHistory(&store, "H", "Item", true, "Current"), "not in the list");
    // This list keeps its default limit, so finding two entries shows that the file itself holds
    // no more.
    EXPECT_EQ(again.Entries(), (std::vector<std::string>{"typed", "5"}));
    EXPECT_EQ(again.Selection(), -1);  // a current text without an entry stands in the edit field
    EXPECT_EQ(FileText(store.File()).find("Item2"), std::string::npos) << FileText(store.File());

    // Clearing with the settings leaves no value of the history in the file.
    again.ClearHistory(true);
    EXPECT_TRUE(again.Entries().empty());
    const std::string text = FileText(store.File());
    EXPECT_EQ(text.find("Item"), std::string::npos) << text;
    EXPECT_EQ(text.find("Current"), std::string::npos) << text;
    HistoryList empty;
    empty.LoadHistory(&store, "H", "Item", true, "Current");
    EXPECT_TRUE(empty.Entries().empty());

    // Without a section nothing is written, and the typed text is not even added.
    HistoryList loose;
    loose.SetCurrentText("x");
    // Having no section to write to counts as success, not as a failed save.
    EXPECT_TRUE(loose.SaveHistory(true));
    EXPECT_TRUE(loose.Entries().empty());
}

TEST(HistoryListTest, StringRecentFilesAndArchiveForms) {
    HistoryList h;
    // Both kinds of line end split the text, and the empty piece between two line ends is dropped.
    // The order is kept, first piece on top, and the second argument selects its matching entry,
    // here index 1.
    EXPECT_EQ(h.LoadHistory("/one\r\n/two\n\n/three", "/two"), "/two");
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"/one", "/two", "/three"}));
    EXPECT_EQ(h.Selection(), 1);
    std::string joined;
    // The joined entries go into the first argument, while the return value is the current text.
    EXPECT_EQ(h.SaveHistory(joined, false, ";"), "/two");
    EXPECT_EQ(joined, "/one;/two;/three");
    // A null current text selects nothing, so the selection is -1 even though the list has
    // entries.
    EXPECT_EQ(h.LoadHistory("a|b", nullptr, "|"), "");
    EXPECT_EQ(h.Selection(), -1);

    // The empty path is skipped, and the first entry comes back as the current text.
    EXPECT_EQ(h.LoadHistory(std::vector<std::string>{"/r1", "", "/r2"}, true), "/r1");
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"/r1", "/r2"}));

    // An archive: the typed text joins the list when stored; a long entry survives; a cut
    // archive is refused and changes nothing.
    HistoryList a;
    // 300 characters are more than a one-byte length can count, so this entry checks that the
    // archive stores longer lengths correctly.
    a.AddString(std::string(300, 'x'));
    a.AddString("/short");
    a.SetCurrentText("/typed");
    const std::string archive = a.Serialize();
    HistoryList b;
    ASSERT_TRUE(b.Deserialize(archive));
    EXPECT_EQ(b.Entries(), (std::vector<std::string>{"/typed", "/short", std::string(300, 'x')}));
    EXPECT_EQ(b.CurrentText(), "/typed");
    EXPECT_EQ(b.Selection(), 0);
    // Losing the last three bytes must be noticed before the list is touched: b still holds the
    // three entries from the good archive.
    EXPECT_FALSE(b.Deserialize(archive.substr(0, archive.size() - 3)));
    EXPECT_EQ(b.Entries().size(), 3u);
}

// Browse's lookup of the second path: the first "*.stm" file, in name order and whatever the
// case of its extension, in the folder that holds the chosen one.
TEST(SourcePageFiles, SecondPathIsTheFirstStmFileBesideTheChosenFolder) {
    TempDir dir;
    fs::create_directories(dir.path / "mail" / "chosen");
    EXPECT_EQ(FirstStmFileBeside((dir.path / "mail" / "chosen").string()), "");
    Touch(dir.path / "mail" / "notes.txt");
    Touch(dir.path / "mail" / "c.stm");
    Touch(dir.path / "mail" / "b.STM");
    fs::create_directories(dir.path / "mail" / "a.stm");  // a folder, not a file
    // By name a.stm comes first but is a folder, so it is passed over. b.STM then wins over c.stm,
    // its upper-case extension making no difference.
    EXPECT_EQ(FirstStmFileBeside((dir.path / "mail" / "chosen").string()), (dir.path / "mail" / "b.STM").string());
    // A parent folder that does not exist, or a bare name with no parent part, gives an empty
    // string and not an exception.
    EXPECT_EQ(FirstStmFileBeside((dir.path / "missing" / "chosen").string()), "");
    EXPECT_EQ(FirstStmFileBeside("chosen"), "");
}

// Runs one search and returns the found files relative to base, in the order reported. Callback
// codes other than FF_FOUND are taken as a folder being entered and are noted if the caller asked
// for folders. The default stopAfter of -1 can never equal the count, so the walk then runs to its
// end.
std::vector<std::string> Walk(const fs::path& base, std::vector<std::string>* folders = nullptr, int stopAfter = -1) {
    CFileFinder finder;
    std::vector<std::string> found;
    finder.SetCallback([&](CFileFinder& f, CFileFinder::Code code) {
        if (code == CFileFinder::FF_FOUND) {
            found.push_back(fs::relative(f.LastFound(), base).string());
            // The file is counted before the stop is asked for, so the result holds exactly
            // stopAfter files if nothing more is reported afterwards.
            if (static_cast<int>(found.size()) == stopAfter) f.StopSearch();
        } else if (folders) {
            folders->push_back(fs::relative(f.GetSearchingFolder(), base).string());
        }
    });
    finder.Find(base.string());
    return found;
}

TEST(FileFinderTest, WalksBreadthFirstReportingAFoldersFilesBeforeGoingDeeper) {
    TempDir dir;
    Touch(dir.path / "a.mbox");
    Touch(dir.path / "S" / "b.mbox");
    Touch(dir.path / "S" / "D" / "d.mbox");
    Touch(dir.path / "T" / "c.mbox");
    Touch(dir.path / "z.mbox");
    std::vector<std::string> folders;
    EXPECT_EQ(Walk(dir.path, &folders),
              (std::vector<std::string>{"a.mbox", "z.mbox", "S/b.mbox", "T/c.mbox", "S/D/d.mbox"}));
    // The start folder is reported too, as ".". S and T, one level down, both come before S/D.
    EXPECT_EQ(folders, (std::vector<std::string>{".", "S", "T", "S/D"}));
}

TEST(FileFinderTest, StopEndsTheWalkAtOnce) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) Touch(dir.path / ("f" + std::to_string(i)));
    Touch(dir.path / "S" / "deeper");
    // Three files of the top folder and all of S are still ahead when the stop comes; any of them
    // being reported would raise the count above 2.
    EXPECT_EQ(Walk(dir.path, nullptr, 2).size(), 2u);
}

TEST(FileFinderTest, ALinkLoopIsReadOnce) {
    TempDir dir;
    Touch(dir.path / "top.mbox");
    Touch(dir.path / "S" / "inner.mbox");
    // This link leads back to an ancestor and would make the walk endless if followed blindly; the
    // next one is a second way into S. Neither may cause another reading.
    fs::create_directory_symlink(dir.path, dir.path / "S" / "back-to-top");
    fs::create_directory_symlink(dir.path / "S", dir.path / "again");
    std::vector<std::string> folders;
    const std::vector<std::string> found = Walk(dir.path, &folders);
    EXPECT_EQ(found, (std::vector<std::string>{"top.mbox", "S/inner.mbox"}));
    // The two are the top folder and S; the links are not reported as folders of their own.
    EXPECT_EQ(folders.size(), 2u);
}

TEST(NetworkFolderTest, TheMountHoldingThePathDecides) {
    // Lines in the format of Linux's mountinfo: the fifth field is the mount point and the file
    // system type follows the lone dash. A space in a mount point is written as \040 and must be
    // decoded before paths are compared.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:50 / /mnt/nas rw,relatime shared:5 - nfs4 nas:/export rw\n"
        "41 22 0:51 / /home/user/share rw - cifs //srv/share rw\n"
        "42 22 0:52 / /home/user/remote rw - fuse.sshfs me@host: rw\n"
        "43 40 8:2 / /mnt/nas/local\\040disk rw - ext4 /dev/sdb1 rw\n"
        "44 22 0:53 / /home/user/share2 rw - tmpfs tmpfs rw\n";
    struct Case {
        const char* path;
        bool network;
    };
    // The deepest mount holding the path decides: "/mnt/nas/local disk/x" lies under the nfs4
    // mount but also under the ext4 one inside it, so it is local. Mount points match by whole
    // path components, so /mnt/nasty belongs to / and not to /mnt/nas, and share2 is not taken for
    // share.
    const Case cases[] = {
        {"/home/user/mail", false},       {"/mnt/nas", true},           {"/mnt/nas/out", true},
        {"/mnt/nas/local disk/x", false}, {"/home/user/share/x", true}, {"/home/user/share2", false},
        {"/home/user/remote", true},      {"/mnt/nasty", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNetworkFileSystemType(FileSystemTypeOf(c.path, mountinfo)), c.network) << c.path;
    TempDir local;
    EXPECT_FALSE(IsNetworkFolder(local.path.string()));
    // A folder that has yet to be made can be asked about as well, and here gets the same answer
    // as the existing folder above it.
    EXPECT_FALSE(IsNetworkFolder((local.path / "not" / "made" / "yet").string()));
}

}  // namespace
