// The Save command's window half: the folder tree as the save engine reads it, the check
// that something is checked, and the save code of a selected-items save.
#pragma once

#include <string>

#include "engine/save_services.h"
#include "widgets/tree_model.h"

namespace mm::ui {

inline constexpr const char* kMsgSelectFoldersToSave = "Please select folder(s) to save.";

// The window's folder tree for the save engine: texts, parents, children, check boxes.
class SaveTreeAdapter : public ISaveFolderTree {
public:
    explicit SaveTreeAdapter(const FolderTreeModel& tree) : tree_(tree) {}
    std::string GetItemText(::TreeNode node) const override;
    ::TreeNode GetParent(::TreeNode node) const override;
    ::TreeNode GetFirstChild(::TreeNode node) const override;
    ::TreeNode GetNextSibling(::TreeNode node) const override;
    bool IsChecked(::TreeNode node) const override;
    bool IsBold(::TreeNode node) const override;

private:
    const FolderTreeModel& tree_;
};

// Something in the tree is checked (a source still to be read counts by its checked root).
bool HasCheckedFolder(const FolderTreeModel& tree);

// What a selected-items save ("Save as" of the item list or of Find's results) hands to
// the save engine. The save code is kept whole: EML is 1024, PDF 2001 and so on.
struct SelectedItemsRequest {
    int m_nSelectedSaveCode = 0;
    int m_nSelectionSource = 0;  // 0 none, 1 the item list, 2 the Find dialog
    std::string m_strSaveDestination;
    int m_nFindSaveMode = 3;
    bool m_bSelectedItemsMode = false;
    bool m_bSavingFromFind = false;

    // Records a request; false (nothing recorded) when no row is selected.
    bool Begin(int saveCode, int source, int rowCount, const std::string& destination, int saveMode);
    // Back to the idle state once the save ran.
    void End();
};

}  // namespace mm::ui
