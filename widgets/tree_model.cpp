/*
 * Keeps the folder tree as nodes in one map, linked to parents and children by id, with the roots
 * in a separate ordered list. Paths enter through AddFolderPathToTree, which splits them and finds
 * or inserts one child per level; checks and paths are read back by walking the same links.
 * Changes are reported to the listener: insertions and value changes after they are made, removals
 * before. Lookups of unknown ids give null, and the setters then do nothing.
 */
#include "widgets/tree_model.h"
#include "platform/core/text_case.h"

#include <algorithm>
#include <cctype>

namespace mm::ui {

// Looks for each key anywhere in the upper-cased class, so "IPF.Appointment" matches "IPF.APPOINT"
// and gives the calendar image. An empty or unknown class counts as mail.
int FolderImageFromContainerClass(const std::string& containerClass) {
    std::string upper = mm::AsciiUpper(containerClass);
    static const std::pair<const char*, int> kinds[] = {
        {"IPF.NOTE", FOLDER_IMAGE_MAIL},        {"IPF.TASK", FOLDER_IMAGE_TASKS},
        {"IPF.CONTACT", FOLDER_IMAGE_CONTACTS}, {"IPF.APPOINT", FOLDER_IMAGE_CALENDAR},
        {"IPF.STICKY", FOLDER_IMAGE_NOTES},     {"IPF.JOURNA", FOLDER_IMAGE_JOURNAL},
    };
    for (const auto& [text, image] : kinds)
        if (upper.find(text) != std::string::npos) return image;
    return FOLDER_IMAGE_MAIL;
}

// The pointer is good only until that node is erased.
FolderNode* FolderTreeModel::Mutable(NodeId node) {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
}

const FolderNode* FolderTreeModel::Get(NodeId node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
}

void FolderTreeModel::Notify(NodeId node) {
    if (listener_) listener_->OnNodeChanged(node);
}

// A parent other than kNoNode must exist, because the lookup is dereferenced without a test.
std::vector<NodeId>& FolderTreeModel::SiblingsOf(NodeId parent) {
    if (parent == kNoNode) return roots_;
    return Mutable(parent)->children;
}

NodeId FolderTreeModel::InsertRoot(const std::string& text, int image, bool sorted) {
    NodeId id = next_id_++;
    FolderNode node;
    node.id = id;
    node.text = text;
    node.image = image;
    nodes_.emplace(id, std::move(node));
    std::size_t index = roots_.size();
    if (sorted) {
        // The binary search needs the roots to be in text order already. Between "a" and "c", "b"
        // gets index 1; a text equal to an existing root goes after it.
        auto pos = std::upper_bound(roots_.begin(), roots_.end(), text,
                                    [this](const std::string& t, NodeId other) { return t < nodes_.at(other).text; });
        index = static_cast<std::size_t>(pos - roots_.begin());
    }
    roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), id);
    if (listener_) listener_->OnNodeInserted(id, kNoNode, index);
    return id;
}

NodeId FolderTreeModel::InsertChild(NodeId parent, const std::string& text, int image, std::int64_t data) {
    FolderNode* p = Mutable(parent);
    if (!p) return kNoNode;
    NodeId id = next_id_++;
    FolderNode node;
    node.id = id;
    node.parent = parent;
    node.text = text;
    node.image = image;
    node.data = data;
    nodes_.emplace(id, std::move(node));
    p = Mutable(parent);  // the map may have rehashed
    p->children.push_back(id);
    if (listener_) listener_->OnNodeInserted(id, parent, p->children.size() - 1);
    return id;
}

// A child that is found is returned as it stands: its check, image, data and expansion are not
// touched. Only a new child is checked and expanded, and of its ancestors only the direct parent
// is checked.
NodeId FolderTreeModel::FindOrInsertChildNode(const std::string& text, NodeId parent, int image, std::int64_t data) {
    const FolderNode* p = Get(parent);
    if (!p) return kNoNode;
    for (NodeId child : p->children)
        if (nodes_.at(child).text == text) return child;
    NodeId id = InsertChild(parent, text, image, data);
    SetChecked(id, true);
    SetChecked(parent, true);
    // This is the first root of the whole tree, which need not be the one above the new node; the
    // loop below expands the node's own chain.
    if (!roots_.empty()) SetExpanded(roots_.front(), true);
    for (NodeId n = id; n != kNoNode; n = nodes_.at(n).parent) SetExpanded(n, true);
    return id;
}

bool FolderTreeModel::FindRootNode(const std::string& text, NodeId& out) const {
    for (NodeId root : roots_) {
        if (nodes_.at(root).text == text) {
            out = root;
            return true;
        }
    }
    out = kNoNode;
    return false;
}

// Text after the last backslash is dropped: "a\b\" gives "a" and "b", but "a\b" gives only "a".
NodeId FolderTreeModel::AddFolderPathToTree(const std::string& relativePath, NodeId root) {
    std::vector<std::string> components;
    std::size_t begin = 0;
    for (;;) {
        std::size_t slash = relativePath.find('\\', begin);
        if (slash == std::string::npos) break;
        components.push_back(relativePath.substr(begin, slash - begin));
        begin = slash + 1;
    }
    return AddFolderComponentsToTree(components, root);
}

NodeId FolderTreeModel::AddFolderComponentsToTree(const std::vector<std::string>& components, NodeId root) {
    if (!Exists(root)) return kNoNode;
    NodeId current = root;
    for (const std::string& component : components) {
        current = FindOrInsertChildNode(component, current, FOLDER_IMAGE_NONE, 0);
        // Applies to found children too, so a node that ended an earlier path turns into a mail
        // node when a longer path runs through it; its bold stays.
        SetImage(current, FOLDER_IMAGE_MAIL);
    }
    // With no components current is still the root, which then gets the bold text and the file
    // image itself.
    SetBold(current, true);
    SetImage(current, FOLDER_IMAGE_MAILBOX_FILE);
    return current;
}

void FolderTreeModel::Remove(NodeId node) {
    FolderNode* n = Mutable(node);
    if (!n) return;
    // Called while the node and its subtree can still be read through Get; descendants get no call
    // of their own.
    if (listener_) listener_->OnNodeRemoving(node);
    // Collect the subtree first; the listener saw only the top node go.
    std::vector<NodeId> doomed{node};
    // The list grows while it is walked, so it is indexed rather than iterated; each pass adds the
    // children of one more node until the subtree is complete.
    for (std::size_t i = 0; i < doomed.size(); ++i)
        for (NodeId child : nodes_.at(doomed[i]).children) doomed.push_back(child);
    // The node must be unlinked before the erase loop, since n points into the map and dies there.
    auto& siblings = SiblingsOf(n->parent);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    for (NodeId id : doomed) nodes_.erase(id);
}

void FolderTreeModel::Clear() {
    while (!roots_.empty()) Remove(roots_.back());
}

// Unlike the other setters, this one notifies even when the text is the same.
void FolderTreeModel::SetText(NodeId node, const std::string& text) {
    if (FolderNode* n = Mutable(node)) {
        n->text = text;
        Notify(node);
    }
}

void FolderTreeModel::SetImage(NodeId node, int image) {
    // The value is stored before the notification, so a listener that sets the same value again
    // does not start another round.
    if (FolderNode* n = Mutable(node); n && n->image != image) {
        n->image = image;
        Notify(node);
    }
}

void FolderTreeModel::SetChecked(NodeId node, bool checked) {
    if (FolderNode* n = Mutable(node); n && n->checked != checked) {
        n->checked = checked;
        Notify(node);
    }
}

void FolderTreeModel::SetBold(NodeId node, bool bold) {
    if (FolderNode* n = Mutable(node); n && n->bold != bold) {
        n->bold = bold;
        Notify(node);
    }
}

void FolderTreeModel::SetExpanded(NodeId node, bool expanded) {
    if (FolderNode* n = Mutable(node); n && n->expanded != expanded) {
        n->expanded = expanded;
        Notify(node);
    }
}

void FolderTreeModel::CheckItemAndChildren(NodeId node, bool checked) {
    const FolderNode* n = Get(node);
    if (!n) return;
    // Works on a copy because SetChecked calls the listener, which could change the child list
    // during the loop.
    std::vector<NodeId> children = n->children;
    for (NodeId child : children) {
        SetChecked(child, checked);
        CheckItemAndChildren(child, checked);
    }
}

// A node without children comes out unchecked, as there is no checked child to find. To keep a
// leaf's own check, start from its parent.
void FolderTreeModel::UpdateParentChecks(NodeId node) {
    for (NodeId n = node; n != kNoNode;) {
        const FolderNode* t = Get(n);
        if (!t) return;
        bool any = std::any_of(t->children.begin(), t->children.end(),
                               [this](NodeId c) { return nodes_.at(c).checked; });
        SetChecked(n, any);
        // t is read again after the listener has run, so OnNodeChanged must not remove this node.
        n = t->parent;
    }
}

bool FolderTreeModel::IsUnparsed(NodeId node) const {
    const FolderNode* n = Get(node);
    return n && !n->children.empty() && nodes_.at(n->children.front()).text == kPlaceholderText;
}

// Goes through Remove, so the listener sees the placeholder leave like any other node.
bool FolderTreeModel::RemovePlaceholder(NodeId node) {
    if (!IsUnparsed(node)) return false;
    Remove(Get(node)->children.front());
    return true;
}

// The walk relies on each parent being present, which holds because Remove takes whole subtrees.
NodeId FolderTreeModel::RootOf(NodeId node) const {
    const FolderNode* n = Get(node);
    if (!n) return kNoNode;
    while (n->parent != kNoNode) n = Get(n->parent);
    return n->id;
}

// Texts are gathered from the node upwards and joined in reverse. "Box", "GroupWise Mailbox",
// "Inbox" first gives "Box\GroupWise Mailbox\Inbox\" and then "Box\Inbox\". An unknown node gives
// an empty string.
std::string FolderTreeModel::GetItemPath(NodeId node) const {
    std::vector<const std::string*> parts;
    for (const FolderNode* n = Get(node); n; n = n->parent == kNoNode ? nullptr : Get(n->parent))
        parts.push_back(&n->text);
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += **it + "\\";
    static const std::string kGroupWise = "GroupWise Mailbox\\";
    for (std::size_t pos; (pos = path.find(kGroupWise)) != std::string::npos;) path.erase(pos, kGroupWise.size());
    return path;
}

std::vector<std::string> FolderTreeModel::CollectCheckedPaths(NodeId node) const {
    std::vector<std::string> out;
    ForEachDescendant(node, [&](const FolderNode& n) {
        if (!n.checked) return;
        std::string path = GetItemPath(n.id);
        // A path is empty when the removal in GetItemPath leaves nothing of it.
        if (!path.empty()) out.push_back(std::move(path));
    });
    return out;
}

std::filesystem::path FolderTreeModel::FilePathOf(NodeId node) const {
    std::vector<const FolderNode*> chain;
    for (const FolderNode* n = Get(node); n; n = n->parent == kNoNode ? nullptr : Get(n->parent)) chain.push_back(n);
    if (chain.empty()) return {};
    std::filesystem::path path(chain.back()->text);
    // Starts one past the root, whose text already began the path. Unlike GetItemPath, no level is
    // left out: "/mail", "a", "x.mbox" gives "/mail/a/x.mbox".
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) path /= (*it)->text;
    return path;
}

// Each child is visited before its own children, and the node itself is not visited. The loop runs
// over the live child lists, so visit must not add or remove nodes.
void FolderTreeModel::ForEachDescendant(NodeId node, const std::function<void(const FolderNode&)>& visit) const {
    const FolderNode* n = Get(node);
    if (!n) return;
    for (NodeId child : n->children) {
        visit(nodes_.at(child));
        ForEachDescendant(child, visit);
    }
}

}  // namespace mm::ui
