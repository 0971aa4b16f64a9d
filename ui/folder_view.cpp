#include "ui/folder_view.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>
#include <wx/sizer.h>

#include "ui/caption.h"
#include "ui/frame_logic.h"

using namespace mm::ui;

namespace {

class NodeData : public wxTreeItemData {
 public:
  explicit NodeData(NodeId node) : node(node) {}
  NodeId node;
};

wxBitmap Square(const wxColour& fill, const char* letter) {
  wxBitmap bmp(16, 16);
  wxMemoryDC dc(bmp);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetBrush(wxBrush(fill));
  dc.SetPen(wxPen(fill.ChangeLightness(70)));
  dc.DrawRoundedRectangle(1, 2, 14, 12, 2);
  wxFont font(wxFontInfo(7).Bold());
  dc.SetFont(font);
  dc.SetTextForeground(*wxWHITE);
  wxSize ext = dc.GetTextExtent(letter);
  dc.DrawText(letter, (16 - ext.x) / 2, (16 - ext.y) / 2);
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

wxBitmap Art(const wxArtID& id) {
  wxBitmap bmp = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(16, 16));
  if (!bmp.IsOk() || bmp.GetWidth() != 16) bmp = Square(wxColour(120, 120, 120), "?");
  return bmp;
}


}  // namespace

namespace mm::ui {

wxBitmap FolderImageBitmap(int image) {
  switch (image) {
    case FOLDER_IMAGE_CALENDAR: return Square(wxColour(80, 80, 255), "C");
    case FOLDER_IMAGE_MAILBOX_FILE: return Art(wxART_NORMAL_FILE);
    case FOLDER_IMAGE_JOURNAL: return Square(wxColour(0, 128, 0), "J");
    case FOLDER_IMAGE_NOTES: return Square(wxColour(230, 200, 60), "N");
    case FOLDER_IMAGE_TASKS: return Square(wxColour(255, 85, 85), "T");
    case FOLDER_IMAGE_SOURCE: return Art(wxART_HARDDISK);
    case FOLDER_IMAGE_MAIL: return Art(wxART_FOLDER);
    case FOLDER_IMAGE_CONTACTS: return Square(wxColour(230, 150, 80), "@");
    default: return Art(wxART_FOLDER);
  }
}

wxImageList* MakeFolderImageList() {
  auto* list = new wxImageList(16, 16, true, 15);
  for (int i = 0; i < 15; ++i) list->Add(FolderImageBitmap(i));
  return list;
}

wxImageList* MakeCheckStateImageList(wxWindow* win) {
  auto* states = new wxImageList(16, 16, true, 2);
  for (bool checked : {false, true}) {
    wxBitmap bmp(16, 16);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxRendererNative::Get().DrawCheckBox(win, dc, wxRect(1, 1, 14, 14), checked ? int(wxCONTROL_CHECKED) : 0);
    dc.SelectObject(wxNullBitmap);
    states->Add(bmp);
  }
  return states;
}

}  // namespace mm::ui

CHalcineFolderView::CHalcineFolderView(wxWindow* parent, FrameLogic& logic)
    : wxPanel(parent, wxID_ANY), m_logic(logic) {
  m_wndCaption = new CXTCaption(this, 3033, wxColour(254, 254, 254), wxColour(52, 73, 94));
  m_wndCaption->SetCaption("Folder List");
  m_wndTree = new wxTreeCtrl(this, 4101, wxDefaultPosition, wxDefaultSize,
                             wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
  m_wndTree->AssignImageList(MakeFolderImageList());
  m_wndTree->AssignStateImageList(MakeCheckStateImageList(m_wndTree));
  m_hiddenRoot = m_wndTree->AddRoot("sources");

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_wndCaption, 0, wxEXPAND);
  sizer->Add(m_wndTree, 1, wxEXPAND);
  SetSizer(sizer);

  m_wndTree->Bind(wxEVT_LEFT_DOWN, &CHalcineFolderView::OnLeftDown, this);
  m_wndTree->Bind(wxEVT_KEY_UP, &CHalcineFolderView::OnKeyUp, this);
  m_wndTree->Bind(wxEVT_KEY_DOWN, &CHalcineFolderView::OnKeyDown, this);
  m_logic.Tree().SetListener(this);
}

CHalcineFolderView::~CHalcineFolderView() { m_logic.Tree().SetListener(nullptr); }

wxTreeItemId CHalcineFolderView::ItemOf(NodeId node) const {
  auto it = m_items.find(node);
  return it == m_items.end() ? wxTreeItemId() : it->second;
}

NodeId CHalcineFolderView::NodeOf(const wxTreeItemId& item) const {
  if (!item.IsOk()) return kNoNode;
  auto* data = dynamic_cast<NodeData*>(m_wndTree->GetItemData(item));
  return data ? data->node : kNoNode;
}

void CHalcineFolderView::SelectNode(NodeId node) {
  wxTreeItemId item = ItemOf(node);
  if (item.IsOk()) {
    m_wndTree->SelectItem(item);
    m_wndTree->EnsureVisible(item);
  }
}

void CHalcineFolderView::OnNodeInserted(NodeId node, NodeId parent, std::size_t index) {
  const FolderNode* n = m_logic.Tree().Get(node);
  wxTreeItemId parentItem = parent == kNoNode ? m_hiddenRoot : ItemOf(parent);
  if (!n || !parentItem.IsOk()) return;
  wxTreeItemId item = m_wndTree->InsertItem(parentItem, index, wxString::FromUTF8(n->text), n->image, n->image,
                                            new NodeData(node));
  m_items[node] = item;
  OnNodeChanged(node);
}

void CHalcineFolderView::Forget(const wxTreeItemId& item) {
  m_items.erase(NodeOf(item));
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = m_wndTree->GetFirstChild(item, cookie); c.IsOk(); c = m_wndTree->GetNextChild(item, cookie))
    Forget(c);
}

void CHalcineFolderView::OnNodeRemoving(NodeId node) {
  wxTreeItemId item = ItemOf(node);
  if (!item.IsOk()) return;
  Forget(item);
  m_wndTree->Delete(item);
}

void CHalcineFolderView::OnNodeChanged(NodeId node) {
  const FolderNode* n = m_logic.Tree().Get(node);
  wxTreeItemId item = ItemOf(node);
  if (!n || !item.IsOk()) return;
  m_wndTree->SetItemText(item, wxString::FromUTF8(n->text));
  m_wndTree->SetItemImage(item, n->image, wxTreeItemIcon_Normal);
  m_wndTree->SetItemImage(item, n->image, wxTreeItemIcon_Selected);
  m_wndTree->SetItemState(item, n->checked ? 1 : 0);
  m_wndTree->SetItemBold(item, n->bold);
  if (n->expanded && m_wndTree->ItemHasChildren(item) && !m_wndTree->IsExpanded(item)) m_wndTree->Expand(item);
  // A parent expanded before its first child arrived opens now.
  if (n->parent != kNoNode) {
    const FolderNode* p = m_logic.Tree().Get(n->parent);
    wxTreeItemId pi = ItemOf(n->parent);
    if (p && p->expanded && pi.IsOk() && !m_wndTree->IsExpanded(pi)) m_wndTree->Expand(pi);
  }
}

void CHalcineFolderView::OnLeftDown(wxMouseEvent& event) {
  int flags = 0;
  wxTreeItemId item = m_wndTree->HitTest(event.GetPosition(), flags);
  NodeId node = NodeOf(item);
  if (node == kNoNode) {
    event.Skip();
    return;
  }
  if (!m_logic.TreeEnabled()) {
    m_logic.OnTreeLabelClick(node);  // answers with the wait message
    return;
  }
  if (flags & wxTREE_HITTEST_ONITEMSTATEICON) {
    m_logic.OnTreeCheckClick(node);
    m_wndTree->SetFocus();
    return;
  }
  if (flags & (wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMICON)) m_logic.OnTreeLabelClick(node);
  event.Skip();  // the tree moves its selection as usual
}

void CHalcineFolderView::OnKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_SPACE) return;  // Space toggles on release
  event.Skip();
}

void CHalcineFolderView::OnKeyUp(wxKeyEvent& event) {
  NodeId node = NodeOf(m_wndTree->GetFocusedItem());
  switch (event.GetKeyCode()) {
    case WXK_SPACE:
      if (node != kNoNode) m_logic.OnTreeCheckClick(node);
      return;
    case WXK_UP:
    case WXK_DOWN:
      if (node != kNoNode) m_logic.OnTreeKeyMove(node);
      return;
    default:
      event.Skip();
  }
}
