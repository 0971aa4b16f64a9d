#include "ui/other_items.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/imaglist.h>
#include <wx/stattext.h>

#include "ui/folder_view.h"
#include "widgets/item_images.h"

using namespace mm::ui;

CDlgOther::CDlgOther(wxWindow* parent, const FolderTreeModel& tree, std::function<void(NodeId)> showFolder,
                     std::function<void(bool)> resize)
    : wxPanel(parent, 219), m_tree(tree), m_showFolder(std::move(showFolder)), m_resize(std::move(resize)) {
    SetBackgroundColour(wxColour(254, 254, 254));
    struct Button {
        int id;
        int image;
        const char* tip;
    } buttons[] = {{1034, FOLDER_IMAGE_CALENDAR, "Calendar"},
                   {1035, FOLDER_IMAGE_CONTACTS, "Contacts"},
                   {1036, FOLDER_IMAGE_TASKS, "Task"},
                   {1037, FOLDER_IMAGE_JOURNAL, "Journal"},
                   {1064, FOLDER_IMAGE_NOTES, "Notes"}};
    int x = 2;
    for (const Button& b : buttons) {
        auto* btn = new wxBitmapButton(this, b.id, FolderImageBitmap(b.image), wxPoint(x, 2), wxSize(32, 30));
        btn->SetToolTip(b.tip);
        const int image = b.image;
        btn->Bind(wxEVT_BUTTON, [this, image](wxCommandEvent&) { OnShowKind(image); });
        x += 34;
    }
    m_btnToggle = new wxBitmapButton(this, 1066, wxArtProvider::GetBitmap(wxART_GO_UP, wxART_BUTTON, wxSize(16, 16)),
                                     wxPoint(x, 2), wxSize(30, 30));
    m_btnToggle->SetToolTip("Up");
    m_btnToggle->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnToggleSize(); });

    m_list = new wxListCtrl(this, 1046, wxPoint(0, 35), wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER);
    m_list->AssignImageList(MakeFolderImageList(), wxIMAGE_LIST_SMALL);
    m_list->AppendColumn("Folder Path", wxLIST_FORMAT_LEFT, 1000);
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CDlgOther::OnClickFolder, this);
    m_stNoItems = new wxStaticText(this, 1089, "\n\n\nNo item to display", wxPoint(0, 35), wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_list->Hide();
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Place();
        e.Skip();
    });
}

void CDlgOther::Place() {
    const wxSize size = GetClientSize();
    const wxRect area(0, 35, size.x, std::max(0, size.y - 35));
    m_list->SetSize(area);
    m_stNoItems->SetSize(area);
}

void CDlgOther::ShowNoItems() {
    m_list->Hide();
    m_stNoItems->Show();
}

std::string CDlgOther::BuildFolderPath(NodeId node) const {
    std::string text;
    for (const FolderNode* n = m_tree.Get(node); n && n->parent != kNoNode; n = m_tree.Get(n->parent))
        text = n->text + "\\" + text;
    return text;
}

void CDlgOther::AddFoldersOfKind(NodeId node, int image) {
    const FolderNode* n = m_tree.Get(node);
    if (!n) return;
    for (NodeId child : n->children) {
        const FolderNode* c = m_tree.Get(child);
        if (c->image == image) {
            long item = m_list->InsertItem(0, wxString::FromUTF8(BuildFolderPath(child)), image);
            m_list->SetItemData(item, static_cast<long>(child));
            if (c->bold) m_list->SetItemFont(item, m_list->GetFont().Bold());
        }
        AddFoldersOfKind(child, image);
    }
}

void CDlgOther::OnShowKind(int image) {
    m_list->DeleteAllItems();
    m_list->Show();
    m_stNoItems->Hide();
    for (NodeId root : m_tree.Roots()) AddFoldersOfKind(root, image);
    if (m_list->GetItemCount() == 0) ShowNoItems();
    if (m_resize) m_resize(true);
}

void CDlgOther::OnClickFolder(wxListEvent& event) {
    const NodeId node = static_cast<NodeId>(event.GetData());
    if (node != kNoNode && m_tree.Exists(node) && m_showFolder) m_showFolder(node);
}

void CDlgOther::OnToggleSize() {
    m_bExpanded = !m_bExpanded;
    m_btnToggle->SetBitmap(
        wxArtProvider::GetBitmap(m_bExpanded ? wxART_GO_DOWN : wxART_GO_UP, wxART_BUTTON, wxSize(16, 16)));
    m_btnToggle->SetToolTip(m_bExpanded ? "Down" : "Up");
    if (m_resize) m_resize(m_bExpanded);
}
