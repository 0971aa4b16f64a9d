// The lower left pane: five buttons pick a folder kind (calendar, contacts, tasks, journal, notes), the list shows
// every folder of that kind in the folder tree, and a click on one shows it as a click in the tree would.
#pragma once

#include <wx/listctrl.h>
#include <wx/panel.h>

#include <functional>

#include "widgets/tree_model.h"

class wxBitmapButton;
class wxStaticText;

class CDlgOther : public wxPanel {
public:
    // `showFolder` selects a node in the tree and shows its items; `resize(expand)` grows or shrinks the pane.
    CDlgOther(wxWindow* parent, const mm::ui::FolderTreeModel& tree, std::function<void(mm::ui::NodeId)> showFolder,
              std::function<void(bool)> resize);

    void OnShowKind(int folderImage);
    void ShowNoItems();
    wxListCtrl* List() { return m_list; }
    bool Expanded() const { return m_bExpanded; }

private:
    void AddFoldersOfKind(mm::ui::NodeId node, int image);
    std::string BuildFolderPath(mm::ui::NodeId node) const;
    void OnClickFolder(wxListEvent& event);
    void OnToggleSize();
    void Place();

    const mm::ui::FolderTreeModel& m_tree;
    std::function<void(mm::ui::NodeId)> m_showFolder;
    std::function<void(bool)> m_resize;
    wxBitmapButton* m_btnToggle = nullptr;
    wxStaticText* m_stNoItems = nullptr;
    wxListCtrl* m_list = nullptr;
    bool m_bExpanded = false;
};
