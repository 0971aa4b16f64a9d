/*
 * Keeps a wxTreeCtrl in step with the folder tree model and turns mouse and key events on it into
 * calls on FrameLogic. The model reports its changes to the listener methods, which find the tree
 * item through m_items; the way back, from an item to its node, goes through the NodeData attached
 * to the item. The input handlers change no model state themselves, and OnNodeChanged is where a
 * node's state is copied to its item. The listener is set once the tree control and its hidden
 * root exist and is removed in the destructor, before the control goes.
 */
#include "ui/folder_view.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include <algorithm>

#include "ui/caption.h"
#include "ui/frame_logic.h"
#include "widgets/item_images.h"

using namespace mm::ui;

namespace {

// Leads from a tree item back to its model node. The tree control owns the object and deletes it
// together with the item.
class NodeData : public wxTreeItemData {
public:
    explicit NodeData(NodeId node) : node(node) {}
    NodeId node;
};

}  // namespace

CHalcineFolderView::CHalcineFolderView(wxWindow* parent, FrameLogic& logic)
    : wxPanel(parent, wxID_ANY), m_logic(logic) {
    m_wndCaption = new CXTCaption(this, 3033, wxColour(254, 254, 254), wxColour(52, 73, 94));
    m_wndCaption->SetCaption("Folder List");
    m_wndTree = new wxTreeCtrl(this, 4101, wxDefaultPosition, wxDefaultSize,
                               wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    m_wndTree->AssignImageList(MakeFolderImageList());
    m_wndTree->AssignStateImageList(MakeCheckStateImageList(m_wndTree));
    // A wxTreeCtrl holds a single root while the model can have several, so the model's roots hang
    // below this hidden one. It carries no NodeData, so NodeOf gives kNoNode for it.
    m_hiddenRoot = m_wndTree->AddRoot("sources");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_wndCaption, 0, wxEXPAND);
    sizer->Add(m_wndTree, 1, wxEXPAND);
    SetSizer(sizer);

    // Handlers bound this way run before the control's own, so a handler that returns without
    // Skip() keeps the tree from acting on the event.
    m_wndTree->Bind(wxEVT_LEFT_DOWN, &CHalcineFolderView::OnLeftDown, this);
    m_wndTree->Bind(wxEVT_KEY_UP, &CHalcineFolderView::OnKeyUp, this);
    m_wndTree->Bind(wxEVT_KEY_DOWN, &CHalcineFolderView::OnKeyDown, this);
    m_wndTree->Bind(wxEVT_TREE_ITEM_GETTOOLTIP,
                    [this](wxTreeEvent& e) { e.SetToolTip(wxString::FromUTF8(ToolTipOf(NodeOf(e.GetItem())))); });
    m_logic.Tree().SetListener(this);
}

std::string CHalcineFolderView::ToolTipOf(NodeId node) const {
    if (!m_logic.Tree().Exists(node)) return {};
    return m_logic.Tree().FilePathOf(node).string();
}

// Takes the largest right edge over the mapped names, measured where the tree has placed them and
// estimated elsewhere, then adds the border.
int CHalcineFolderView::WidestNameWidth(bool* allPlaced) const {
    wxClientDC dc(m_wndTree);
    const wxFont regular = m_wndTree->GetFont();
    int widest = 0;
    if (allPlaced) *allPlaced = true;
    for (const auto& [node, item] : m_items) {
        const FolderNode* n = m_logic.Tree().Get(node);
        if (!n) continue;
        int depth = 0;
        for (NodeId p = n->parent; p != kNoNode; p = m_logic.Tree().Get(p)->parent) ++depth;
        // Bold names are wider, so each name is measured in the font it is drawn with.
        dc.SetFont(n->bold ? regular.Bold() : regular);
        const int text = dc.GetTextExtent(wxString::FromUTF8(n->text)).x;
        // Where the tree draws the name, when it has placed it; else indent per level, the expander, the check box
        // and the icon with their gaps.
        wxRect r;
        // The rectangle covers the label only, so r.x already holds the indent, box and icon. With
        // r.x 60, r.width 100 and a measured text of 120 the name needs 60 + 120 + 8 = 188.
        if (m_wndTree->GetBoundingRect(item, r, true) && r.width > 0)
            widest = std::max(widest, r.x + std::max(r.width, text) + 8);
        else {
            // With a text of 100, an indent of 20 and depth 1 the estimate is 100 + 20 * 2 + 64 =
            // 204.
            widest = std::max(widest, text + static_cast<int>(m_wndTree->GetIndent()) * (depth + 1) + 16 + 16 + 32);
            // A name under a collapsed folder is out of sight; one in sight is laid out by the tree when it is next
            // idle.
            bool inSight = true;
            for (wxTreeItemId p = m_wndTree->GetItemParent(item); p.IsOk() && inSight; p = m_wndTree->GetItemParent(p))
                if (p != m_wndTree->GetRootItem() || !m_wndTree->HasFlag(wxTR_HIDE_ROOT))
                    inSight = m_wndTree->IsExpanded(p);
            if (allPlaced && inSight) *allPlaced = false;
        }
    }
    // The tree's border.
    return widest + m_wndTree->GetSize().x - m_wndTree->GetClientSize().x;
}

// The child controls are destroyed after this body, in the base class, so the model must stop
// calling here first. The logic has to outlive the view.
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
    // An unknown node gives an invalid item and nothing happens. This class binds no selection
    // event, so moving the highlight asks the logic for nothing.
    wxTreeItemId item = ItemOf(node);
    if (item.IsOk()) {
        m_wndTree->SelectItem(item);
        m_wndTree->EnsureVisible(item);
    }
}

void CHalcineFolderView::OnNodeInserted(NodeId node, NodeId parent, std::size_t index) {
    const FolderNode* n = m_logic.Tree().Get(node);
    wxTreeItemId parentItem = parent == kNoNode ? m_hiddenRoot : ItemOf(parent);
    // A child whose parent has no item is dropped, so parents have to be reported before their
    // children.
    if (!n || !parentItem.IsOk()) return;
    wxTreeItemId item = m_wndTree->InsertItem(parentItem, index, wxString::FromUTF8(n->text), n->image, n->image,
                                              new NodeData(node));
    // Must be stored before OnNodeChanged, which finds the item through this map.
    m_items[node] = item;
    OnNodeChanged(node);
}

// Erases the map entries of an item and its whole subtree. It reads each node from the item's
// data, so it has to run before the items are deleted.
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
    // Expansion goes one way: a node not marked expanded is left as it is, never collapsed.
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
    // Without Skip() the selection stays where it was, so a check click does not move it; the
    // focus is then set by hand.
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
    // The tree moved its focus on key down, so on release this is the item the move ended on. The
    // logic does its own refusing while it is busy.
    NodeId node = NodeOf(m_wndTree->GetFocusedItem());
    switch (event.GetKeyCode()) {
        case WXK_SPACE:
            if (node != kNoNode) m_logic.OnTreeCheckClick(node);
            return;
        case WXK_UP:
        case WXK_DOWN:
            if (node != kNoNode) m_logic.OnTreeKeyMove(node);
            return;
        default: event.Skip();
    }
}
