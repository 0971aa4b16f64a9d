#include "ui/save_command.h"

#include <algorithm>

namespace mm::ui {

std::string SaveTreeAdapter::GetItemText(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n ? n->text : std::string();
}

::TreeNode SaveTreeAdapter::GetParent(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n ? static_cast<::TreeNode>(n->parent) : 0;
}

::TreeNode SaveTreeAdapter::GetFirstChild(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n && !n->children.empty() ? static_cast<::TreeNode>(n->children.front()) : 0;
}

::TreeNode SaveTreeAdapter::GetNextSibling(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    if (!n) return 0;
    const std::vector<NodeId>* siblings = &tree_.Roots();
    if (n->parent != kNoNode) {
        const FolderNode* p = tree_.Get(n->parent);
        if (!p) return 0;
        siblings = &p->children;
    }
    auto it = std::find(siblings->begin(), siblings->end(), static_cast<NodeId>(node));
    if (it == siblings->end() || ++it == siblings->end()) return 0;
    return static_cast<::TreeNode>(*it);
}

bool SaveTreeAdapter::IsChecked(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n && n->checked;
}

bool SaveTreeAdapter::IsBold(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n && n->bold;
}

bool HasCheckedFolder(const FolderTreeModel& tree) {
    for (NodeId root : tree.Roots()) {
        const FolderNode* r = tree.Get(root);
        if (r && r->checked) return true;
        bool found = false;
        tree.ForEachDescendant(root, [&](const FolderNode& n) { found = found || n.checked; });
        if (found) return true;
    }
    return false;
}

bool SelectedItemsRequest::Begin(int saveCode, int source, int rowCount, const std::string& destination, int saveMode) {
    if (rowCount == 0) return false;
    m_nFindSaveMode = saveMode;
    m_nSelectedSaveCode = saveCode;
    m_nSelectionSource = source;
    m_strSaveDestination = destination;
    m_bSelectedItemsMode = true;
    m_bSavingFromFind = true;
    return true;
}

void SelectedItemsRequest::End() {
    m_nSelectionSource = 0;
    m_bSelectedItemsMode = false;
    m_nSelectedSaveCode = 0;
    m_nFindSaveMode = 3;
    m_bSavingFromFind = false;
}

}  // namespace mm::ui
