// The small dialogs' checks and results, without a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "dialogs/small_dialog_rules.h"

using namespace mm::dialogs;
namespace fs = std::filesystem;

namespace {

// A private folder for one test. The process id and a counter make the name different for each
// object, in this process and in others running beside it.
struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() /
               ("mm_dialog_rules_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // A folder left by an earlier process with the same id is removed first, so that the test
        // starts with an empty one.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Dir() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static inline int n = 0;
};

}  // namespace

TEST(SnapshotTarget, RefusalsInOrderAndThePathItBuilds) {
    Dir dir;
    const std::string loc = dir.path.string();
    std::ofstream(dir.path / "taken.qvsonp") << "x";
    // A name that makes the path exactly 256 characters, and one character less.
    const std::size_t room = 256 - (loc.size() + 1 + std::string(".qvsonp").size());
    const std::string at256(room, 'n'), at255(room - 1, 'n');
    struct Case {
        // The cases follow the order of the checks: a location is given, it exists, a name is
        // given, the file is not there yet, the path is short enough. In the last case a slash at
        // the end of the location is not doubled.
        std::string location, name, message, path;
    } cases[] = {
        {"", "", kMsgSelectPath, ""},
        {"", "snap", kMsgSelectPath, ""},
        {loc + "/missing", "", kMsgInvalidPath, ""},
        {loc, "", kMsgProvideFileName, ""},
        {loc, "taken", kMsgSnapshotExists, ""},
        {loc, at256, kMsgSnapshotTooLong, ""},
        {loc, at255, "", loc + "/" + at255 + ".qvsonp"},
        {loc, "snap", "", loc + "/snap.qvsonp"},
        {loc + "/", "snap", "", loc + "/snap.qvsonp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " | " + c.name.substr(0, 20));
        // A refusal must leave the caller's path as it was, which this text makes visible.
        std::string path = "unchanged";
        EXPECT_EQ(CheckSnapshotTarget(c.location, c.name, path), c.message);
        EXPECT_EQ(path, c.path.empty() ? "unchanged" : c.path);
    }
}

TEST(UnparsedFiles, ShownLastFirstAndChosenTopDown) {
    const std::vector<std::string> shown = UnparsedRowsShown({"/a.mbox", "/b.mbox", "/c.mbox"});
    EXPECT_EQ(shown, (std::vector<std::string>{"/c.mbox", "/b.mbox", "/a.mbox"}));
    std::vector<std::string> chosen{"stale"};
    // The flags belong to the rows as shown, not to the order in which the files came. The list is
    // emptied even when nothing is chosen, so no stale entry survives.
    EXPECT_EQ(CheckUnparsedChoice(shown, {false, false, false}, chosen), kMsgSelectFileFromList);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(CheckUnparsedChoice(shown, {true, false, true}, chosen), "");
    EXPECT_EQ(chosen, (std::vector<std::string>{"/c.mbox", "/a.mbox"}));
}

TEST(TempPath, FreeSpaceEqualToTheNeedIsEnoughAndOneByteLessIsNot) {
    Dir dir;
    const std::string path = dir.path.string();
    std::vector<std::string> asked;
    // The space is fixed at 1000 bytes and each queried path is noted, so the limit can be tested
    // to the byte: a need of 1001 is refused and 1000 passes.
    auto query = [&](const std::string& p, DiskSpace& s) {
        asked.push_back(p);
        s.free = 1000;
        return true;
    };
    std::string temp;
    EXPECT_EQ(CheckTempPath(path, 1001, query, temp), kMsgNoSpace);
    EXPECT_TRUE(temp.empty());
    EXPECT_EQ(CheckTempPath(path, 1000, query, temp), "");
    EXPECT_EQ(asked, (std::vector<std::string>{path, path}));  // the chosen folder itself, not a drive root
    EXPECT_EQ(temp, path + "/TempBkp/");
    EXPECT_TRUE(fs::is_directory(temp));
    // The next one beside it.
    EXPECT_EQ(CheckTempPath(path, 0, query, temp), "");
    EXPECT_EQ(temp, path + "/TempBkp/((0))/");
    EXPECT_EQ(CheckTempPath(path, 0, query, temp), "");
    EXPECT_EQ(temp, path + "/TempBkp/((1))/");
    EXPECT_TRUE(fs::is_directory(temp));

    EXPECT_EQ(CheckTempPath("", 0, query, temp), kMsgSelectPathBrowse);
    EXPECT_EQ(CheckTempPath(path + "/none", 0, query, temp), kMsgSelectValidPath);
    // A query that fails counts as no space, even when nothing is needed.
    auto failing = [](const std::string&, DiskSpace&) { return false; };
    EXPECT_EQ(CheckTempPath(path, 0, failing, temp), kMsgNoSpace);
}

TEST(TempPath, DiskSpaceOfARealFolder) {
    Dir dir;
    // The start values cannot be real sizes, so they show that the call has filled the fields.
    DiskSpace space{-1, -1, -1};
    ASSERT_TRUE(GetDiskSpaceInfo(dir.path.string(), space));
    EXPECT_GT(space.total, 0);
    EXPECT_GE(space.free, 0);
    EXPECT_EQ(space.used, space.total - space.free);
    // For a missing folder the call fails and leaves the caller's values alone.
    DiskSpace untouched{1, 2, 3};
    EXPECT_FALSE(GetDiskSpaceInfo((dir.path / "none").string(), untouched));
    EXPECT_EQ(untouched.total, 1);
    EXPECT_EQ(untouched.free, 3);
}

TEST(SaveSelection, ChecksPerTargetAndClearsTheOtherTargetsFields) {
    // The server fields are filled as well, so this PST case shows that they are dropped from the
    // result.
    SAVE_SELECTION_DATA all{0, "/out", "mail", "srv", "box", "pw", "dom"};
    struct Case {
        const char* name;
        SAVE_SELECTION_DATA typed;
        std::string message;
    } cases[] = {
        {"server without password", {1, "", "", "srv", "box", "", "dom"}, kMsgServerFieldsBlank},
        {"server without name", {1, "", "", "", "box", "pw", ""}, kMsgServerFieldsBlank},
        {"server without mailbox", {1, "", "", "srv", "", "pw", ""}, kMsgServerFieldsBlank},
        {"server, domain may be empty", {1, "/x", "y", "srv", "box", "pw", ""}, ""},
        {"pst without folder or name: folder first", {0, "", "", "", "", "", ""}, kMsgEnterFolderPath},
        {"pst without name", {0, "/out", "", "", "", "", ""}, kMsgEnterFileName},
        {"pst", all, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old values in each field: on a refusal the target must still be 9, and on success
        // nothing old may remain in the fields of the other target.
        SAVE_SELECTION_DATA out{9, "old", "old", "old", "old", "old", "old"};
        EXPECT_EQ(CheckSaveSelection(c.typed, out), c.message);
        if (!c.message.empty()) {
            EXPECT_EQ(out.target, 9);
            continue;
        }
        EXPECT_EQ(out.target, c.typed.target);
        if (c.typed.target == 1) {
            // The joined text is empty only if both parts are. The typed "/x" and "y" must not
            // come through for a server target.
            EXPECT_EQ(out.pstFolder + out.pstFileName, "");
            EXPECT_EQ(out.serverName + out.mailbox + out.password + out.domain, "srvboxpw");
        } else {
            EXPECT_EQ(out.pstFolder, "/out");
            EXPECT_EQ(out.pstFileName, "mail");
            EXPECT_EQ(out.serverName + out.mailbox + out.password + out.domain, "");
        }
    }
}

TEST(DebugDump, OneLinePerRowEveryCellFollowedByFourSpaces) {
    Dir dir;
    const fs::path file = dir.path / "dump.txt";
    std::ofstream(file) << "old content that must go away";
    ASSERT_TRUE(WriteDebugDump(
        file,
        {{"a", "b", "c", "d", "e", "f", "g"}, {"1", "2", "3", "4", "5", "6", "7"}, {"x", "", "", "", "", "", "y"}}));
    std::ifstream in(file, std::ios::binary);
    // Read in binary, so that the "\r\n" at the end of each row is compared as written.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string s4 = "    ";
    // An empty cell still gets its four spaces: in the third row the x is followed by its own four
    // and those of five empty cells, 24 in all, before the y.
    EXPECT_EQ(text, "a" + s4 + "b" + s4 + "c" + s4 + "d" + s4 + "e" + s4 + "f" + s4 + "g" + s4 + "\r\n" + "1" + s4 +
                        "2" + s4 + "3" + s4 + "4" + s4 + "5" + s4 + "6" + s4 + "7" + s4 + "\r\n" + "x" + s4 + s4 + s4 +
                        s4 + s4 + s4 + "y" + s4 + "\r\n");
    // No rows still replace the file, which ends up with no bytes. A missing folder is not
    // created, and the call returns false.
    ASSERT_TRUE(WriteDebugDump(file, {}));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_FALSE(WriteDebugDump(dir.path / "none" / "dump.txt", {}));
}

TEST(RebuiltNotice, APathWithoutAFolderShowsTheFolderOfThePreviousUse) {
    // Holds the folder between the calls: a path with a folder replaces it, and a path without one
    // reads it. At the start there is nothing to fall back on, so the first result is empty.
    std::string last;
    EXPECT_EQ(RebuiltFolderLink("priv.edb", last), "");
    EXPECT_EQ(RebuiltFolderLink("/srv/rebuilt/priv.edb", last), "/srv/rebuilt");
    EXPECT_EQ(RebuiltFolderLink("priv2.edb", last), "/srv/rebuilt");
    // A file directly under the root is treated like one without a folder, so the earlier folder
    // is shown again.
    EXPECT_EQ(RebuiltFolderLink("/top.edb", last), "/srv/rebuilt");
}
