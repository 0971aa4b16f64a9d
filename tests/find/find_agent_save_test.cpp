// Found rows of two mailboxes saved through the real OutlookAgent in the other formats the "Save as" menu offers
// (MSG, HTML, TXT): one file per row in the folder of its source, the MSG files read back by python3-olefile.
#include <gtest/gtest.h>

#include "tests/common/command_output.h"
#include "tests/find/find_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/find_model.h"
#include "ui/selected_items_save.h"

using namespace mm::dialogs;
using find_test::FilesBelow;
using find_test::ReadFile;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(MM_TEST_DATA_DIR) / "find";

using mm::test::CommandOutput;

// Returning false tells the search and the saves to run on; the same pump serves both below.
struct NoStop : IMessagePump {
    bool PumpMessages() override { return false; }
};

}  // namespace

TEST(FindAgentSaveTest, FoundRowsOfTwoSourcesAreSavedAsMsgHtmlAndTxtFiles) {
    mm::ui::FolderTreeModel main;
    const auto root = main.InsertRoot(kData.string(), mm::ui::FOLDER_IMAGE_SOURCE);
    main.AddFolderPathToTree("Team.mbox\\", root);
    main.AddFolderPathToTree("Family.mbox\\", root);
    FindSession session(main);
    session.Sources().CopyFrom(main);
    // The first copy is the root, and checking it checks both mailboxes under it, so one toggle
    // covers the two sources.
    session.Sources().ToggleCheck(session.Sources().Copies()[0]);
    NoStop pump;
    FindInput in;
    in.from = "alice";
    std::string error;
    session.FindNow(in, pump, error);
    // The save below picks rows 0, 1 and 2 by index, so the test must end here if the search gave
    // fewer.
    ASSERT_EQ(session.Results().RowCount(), 3u);

    // A short private folder: the agent's socket name must stay within the system's limit.
    const fs::path base = fs::path("/tmp") / ("mmfind" + std::to_string(::getpid()));
    fs::create_directories(base);
    const struct {
        int code;
        const char* extension;
    } formats[] = {{SAVE_AS_MSG, ".msg"}, {SAVE_AS_HTML, ".HTML"}, {SAVE_AS_TXT, ".txt"}};
    for (const auto& format : formats) {
        // Each format gets its own folder, named by its code, so that the count of three files
        // below isn't mixed with those of the format before.
        const fs::path dest = base / std::to_string(format.code);
        fs::create_directories(dest);
        // The callback fills in the services the saver works with: the pump, and the agent program
        // that does the conversion. It holds the pump by reference, so the pump has to outlive the
        // saver.
        mm::ui::SelectedItemsSave saver([&](SAVE_SERVICES& services) {
            services.m_pPump = &pump;
            services.m_strAgentProgram = AGENT_PROGRAM;
        });
        FoundSaveLists lists;
        // The callback runs once per source, not once per row. Here that means two calls, one with
        // the two rows of Team.mbox and one with the single row of Family.mbox.
        SaveFoundGroups(
            session.Results().Rows(), {0, 1, 2}, lists,
            [&](const FoundSaveLists& l, const std::string&, int count) {
                // A new list for each group, since rows left over from the group before would be
                // saved again. The lists in l run in parallel: index i names one row in all five.
                SELECTED_ITEMS items;
                for (size_t i = 0; i < l.Rows(); ++i)
                    items.Add(l.sources[i], l.folderPaths[i], l.starts[i], l.ends[i], l.extras[i]);
                SAVE_ENDING ending;
                saver.SaveSelectedItems(format.code, mm::ui::SELECTION_FIND, count, dest.string(), 3, items, ending);
                EXPECT_EQ(ending.m_nFailed, 0) << ending.Text();
                EXPECT_EQ(ending.m_nSaved, count) << ending.Text();
            },
            [] { return false; });
        const std::vector<std::string> files = FilesBelow(dest);
        ASSERT_EQ(files.size(), 3u) << format.extension;
        // The comparison heeds case, so HTML files must carry the upper-case ending given in the
        // table.
        for (const std::string& f : files) EXPECT_NE(f.find(format.extension), std::string::npos) << f;
        // The first part of each path below dest is the folder of the source. Family.mbox holds
        // one file and sorts first, Team.mbox holds two and sorts last.
        EXPECT_EQ(files[0].substr(0, files[0].find('/')), "Family.mbox");
        EXPECT_EQ(files[2].substr(0, files[2].find('/')), "Team.mbox");
        if (format.code == SAVE_AS_MSG) {
            // The subjects as an outside reader of compound files sees them.
            std::string cmd =
                "/usr/bin/python3 -c \"import olefile,sys\nfor p in sorted(sys.argv[1:]):\n"
                " o=olefile.OleFileIO(p)\n print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le'))\"";
            // The paths go to Python as quoted arguments; the script sorts them itself, because
            // the directory iterator gives no fixed order.
            for (auto& e : fs::recursive_directory_iterator(dest))
                if (e.is_regular_file()) cmd += " '" + e.path().string() + "'";
            // Error output is joined to the normal output, so a Python traceback appears in the
            // message of a failed check.
            const std::string subjects = CommandOutput(cmd + " 2>&1");
            EXPECT_NE(subjects.find("Dinner on Sunday"), std::string::npos) << subjects;
            EXPECT_NE(subjects.find("Budget review"), std::string::npos) << subjects;
            EXPECT_NE(subjects.find("Holiday photos"), std::string::npos) << subjects;
        }
        if (format.code == SAVE_AS_HTML) {
            std::string all;
            // The files are searched as one text, since it doesn't matter here which of them holds
            // the sentence.
            for (auto& e : fs::recursive_directory_iterator(dest))
                if (e.is_regular_file()) all += ReadFile(e.path());
            EXPECT_NE(all.find("Shall we meet at seven?"), std::string::npos);
        }
    }
    fs::remove_all(base);
}
