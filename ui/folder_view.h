// The folder tree pane: a caption "Folder List" over a tree with check boxes that mirrors the FolderTreeModel.
// Clicks and key moves are reported to the frame's logic; the view keeps no rules of its own.
#pragma once

#include <wx/panel.h>
#include <wx/treectrl.h>

#include <unordered_map>

#include "widgets/tree_model.h"

class CXTCaption;

namespace mm::ui {
class FrameLogic;
}

class CHalcineFolderView : public wxPanel, public mm::ui::FolderTreeModel::Listener {
public:
    CHalcineFolderView(wxWindow* parent, mm::ui::FrameLogic& logic);
    ~CHalcineFolderView() override;

    wxTreeCtrl* Tree() { return m_wndTree; }
    wxTreeItemId ItemOf(mm::ui::NodeId node) const;
    mm::ui::NodeId NodeOf(const wxTreeItemId& item) const;
    // Makes the node the tree's current one (as the other-items pane does).
    void SelectNode(mm::ui::NodeId node);
    // The width the pane needs to show the longest name of the tree whole (with its indent, box and icon).
    // The width the widest name needs; `allPlaced` (when given) tells whether every name in sight had been placed by
    // the tree, or some were only estimated because the tree had not laid them out yet.
    int WidestNameWidth(bool* allPlaced = nullptr) const;
    // The tool tip of a name: its whole path.
    std::string ToolTipOf(mm::ui::NodeId node) const;

    // FolderTreeModel::Listener
    void OnNodeInserted(mm::ui::NodeId node, mm::ui::NodeId parent, std::size_t index) override;
    void OnNodeRemoving(mm::ui::NodeId node) override;
    void OnNodeChanged(mm::ui::NodeId node) override;

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Forget(const wxTreeItemId& item);

    mm::ui::FrameLogic& m_logic;
    CXTCaption* m_wndCaption = nullptr;
    wxTreeCtrl* m_wndTree = nullptr;
    wxTreeItemId m_hiddenRoot;
    std::unordered_map<mm::ui::NodeId, wxTreeItemId> m_items;
};
