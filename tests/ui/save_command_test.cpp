// The Save command's window half without a display: the folder tree as the save engine
// reads it, the checked-folder test, and the save code of a selected-items save.
#include <gtest/gtest.h>

#include "ui/save_command.h"

using namespace mm::ui;

namespace {

TEST(SelectedItemsSaveTest, KeepsTheWholeSaveCode) {
    // The nine "Save as" codes: TXT, RTF, MSG, HTML, MHTML, EML, PDF, DOC, DOCX.
    const int codes[] = {0, 1, 3, 5, 10, 1024, 2001, 2002, 2003};
    for (int code : codes) {
        SelectedItemsRequest save;
        ASSERT_TRUE(save.Begin(code, 1, 4, "/out", 2));
        EXPECT_EQ(save.m_nSelectedSaveCode, code);
        EXPECT_EQ(save.m_nSelectionSource, 1);
        EXPECT_EQ(save.m_strSaveDestination, "/out");
        EXPECT_EQ(save.m_nFindSaveMode, 2);
        EXPECT_TRUE(save.m_bSelectedItemsMode);
        EXPECT_TRUE(save.m_bSavingFromFind);
        save.End();
        EXPECT_EQ(save.m_nSelectedSaveCode, 0);
        EXPECT_EQ(save.m_nSelectionSource, 0);
        EXPECT_EQ(save.m_nFindSaveMode, 3);
        EXPECT_FALSE(save.m_bSelectedItemsMode);
        EXPECT_FALSE(save.m_bSavingFromFind);
    }
    SelectedItemsRequest none;
    EXPECT_FALSE(none.Begin(1024, 1, 0, "/out", 2)) << "no rows: nothing starts";
    EXPECT_FALSE(none.m_bSelectedItemsMode);
}

TEST(SaveTreeAdapterTest, WalksTheWindowsTreeInOrderWithItsChecks) {
    FolderTreeModel tree;
    const NodeId root = tree.InsertRoot("/mail", FOLDER_IMAGE_SOURCE, true);
    const NodeId a = tree.InsertChild(root, "a.mbox", FOLDER_IMAGE_MAILBOX_FILE);
    const NodeId b = tree.InsertChild(root, "b.mbox", FOLDER_IMAGE_MAILBOX_FILE);
    const NodeId c = tree.InsertChild(b, "c", FOLDER_IMAGE_MAILBOX_FILE);
    SaveTreeAdapter adapter(tree);
    EXPECT_EQ(adapter.GetItemText(root), "/mail");
    EXPECT_EQ(adapter.GetFirstChild(root), a);
    EXPECT_EQ(adapter.GetNextSibling(a), b);
    EXPECT_EQ(adapter.GetNextSibling(b), 0u);
    EXPECT_EQ(adapter.GetParent(c), b);
    EXPECT_EQ(adapter.GetParent(root), 0u);
    EXPECT_FALSE(HasCheckedFolder(tree));
    tree.SetChecked(c, true);
    EXPECT_TRUE(adapter.IsChecked(c));
    EXPECT_FALSE(adapter.IsChecked(b));
    EXPECT_TRUE(HasCheckedFolder(tree));
    tree.SetChecked(c, false);
    tree.SetChecked(root, true);
    EXPECT_TRUE(HasCheckedFolder(tree));
}

}  // namespace
