// Outlook Express saves through the save engine: what the end of the save says when the
// store cannot be opened, when a folder cannot take messages and when a folder's file
// reaches its size limit.
#include <gtest/gtest.h>

#include "engine/oe_store.h"
#include "platform/dbx/dbx_io.h"
#include "platform/dbx/store.h"
#include "tests/engine/job_fixture.h"

using namespace enginetest;
using mm::dbx::Store;

namespace {

// Runs one complete save with a Job of its own. The source may be a single file or a folder, and a
// second call with the same settings saves into the store the first one left behind.
SAVE_ENDING RunOE(const fs::path& source, const mm::dbx::StoreSettings& settings, int folderId = 1) {
    Job job(OUTPUT_DBX, "Local Folders");
    job.p3.m_nOEFolderId = folderId;
    job.services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(settings);
    job.tree.AddSource(source.string());
    return job.Run();
}

// Each body repeats one letter chosen by position, starting again at 'a' with message 26. The
// subjects carry the number and stay distinct.
std::string BigMessages(int count, size_t body) {
    std::string mbox;
    for (int i = 0; i < count; ++i)
        mbox += Message("Big " + std::to_string(i), std::string(body, char('a' + i % 26)),
                        "Mon, 02 Mar 2020 10:00:00 +0000");
    return mbox;
}

}  // namespace

TEST(OEEngine, AStoreThatCannotBeOpenedDoesNotEndWithTheSuccessText) {
    TempDir dir("oe-noopen");
    MakeTree(dir.path / "src");
    WriteFile(dir.path / "not-a-folder", "x");
    // The store path names an ordinary file, so no store folder can exist there.
    SAVE_ENDING ending = RunOE(dir.path / "src" / "Inbox.mbox", mm::dbx::StoreSettings{dir.path / "not-a-folder"});
    EXPECT_EQ(ending.m_kind, SAVE_ENDING::OutlookExpress);
    EXPECT_EQ(ending.m_nSaved, 0);
    const std::string text = ending.Text();
    EXPECT_EQ(text.find(kTextOutlookExpressSaved), std::string::npos) << text;
    EXPECT_NE(text.find("could not be opened"), std::string::npos) << text;
}

TEST(OEEngine, MessagesOfAFolderThatCannotTakeThemAreCountedAndNeverGoElsewhere) {
    TempDir dir("oe-badfolder");
    MakeTree(dir.path / "src");
    const mm::dbx::StoreSettings settings{dir.path / "store"};
    // The undisturbed first save creates the folders and gives the count that the second save is
    // measured against.
    SAVE_ENDING first = RunOE(dir.path / "src", settings);
    ASSERT_EQ(first.m_nFailed, 0) << first.Text();
    ASSERT_GT(first.m_nSaved, 4);
    // Damage the index of the folder of Work\Projects.mbox (its root lies outside the file).
    std::string projectsFile;
    uint32_t workId = 0;
    {
        // The inner scope closes this store before its file is changed on disk.
        Store store;
        ASSERT_TRUE(store.Open(settings));
        for (const auto& f : store.SubFolders(Store::kLocalFoldersId))
            for (const auto& g : store.SubFolders(f.id))
                if (g.name == "Work") workId = g.id;
        ASSERT_NE(workId, 0u);
        for (const auto& g : store.SubFolders(workId))
            if (g.name == "Projects.mbox") projectsFile = g.fileName;
        ASSERT_FALSE(projectsFile.empty());
    }
    const fs::path file = dir.path / "store" / projectsFile;
    std::string bytes = ReadFile(file);
    mm::Put32(bytes.data() + 0xe4, uint32_t(bytes.size()) + 0x1000);  // index root outside the file
    // bytes keeps the damaged content, so the comparison after the second save can show that the
    // file was not touched.
    WriteFile(file, bytes);

    SAVE_ENDING second = RunOE(dir.path / "src", settings);
    EXPECT_EQ(second.m_nFailed, 2);  // the two messages of Projects.mbox
    // Only the damaged folder loses messages; if the first save stored 7, the second must store 5.
    EXPECT_EQ(second.m_nSaved, first.m_nSaved - 2);
    const std::string text = second.Text();
    EXPECT_EQ(text.find(kTextOutlookExpressSaved), std::string::npos);
    EXPECT_NE(text.find("Projects.mbox"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(file), bytes);  // the damaged file is left as it was
    // The parent folder Work holds no messages of its child.
    Store store;
    ASSERT_TRUE(store.Open(settings));
    mm::dbx::FolderInfo work;
    ASSERT_TRUE(store.GetFolder(workId, work));
    // Shows that the two failed messages were not put into the parent folder instead.
    EXPECT_EQ(work.messageCount, 0u);
}

TEST(OEEngine, AFolderAtItsSizeLimitTakesNoMoreAndTheEndSaysSo) {
    TempDir dir("oe-full");
    WriteFile(dir.path / "src" / "Big.mbox", BigMessages(30, 8000));
    mm::dbx::StoreSettings settings{dir.path / "store"};
    // Stands in for the real limit, which would need a huge file. The 30 bodies come to 240000
    // bytes, less than the 307200 allowed, so the expected failures rest on the headers and on
    // what the store adds around the messages. Smaller or fewer messages could all fit and break
    // the test.
    settings.sizeLimit = 300 * 1024;
    SAVE_ENDING ending = RunOE(dir.path / "src" / "Big.mbox", settings);
    EXPECT_GT(ending.m_nSaved, 3);
    // No message may vanish: each one is either saved or counted as failed.
    EXPECT_EQ(ending.m_nSaved + ending.m_nFailed, 30);
    EXPECT_GT(ending.m_nFailed, 0);
    const std::string text = ending.Text();
    EXPECT_NE(text.find(std::to_string(ending.m_nFailed) +
                        " item(s) were not saved because their Outlook Express folder reached the 2 GB limit"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(kTextOutlookExpressSaved), std::string::npos);
    // Checks all files in the store folder, not just the one that filled up.
    for (const auto& e : fs::directory_iterator(dir.path / "store"))
        EXPECT_LE(fs::file_size(e.path()), settings.sizeLimit) << e.path();
}
