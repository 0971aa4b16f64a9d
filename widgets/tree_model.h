// Folder tree state of the main window: the sources the user loaded and the mailbox nodes below them.
// Plain C++ (no window system): the wx tree view mirrors it through a listener, tests drive it directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mm::ui {

// Stable identifier of a tree node; never reused within one model. 0 means "no node".
using NodeId = std::uint64_t;
inline constexpr NodeId kNoNode = 0;

// Image index of a node, read everywhere as the kind of folder the node stands for.
enum FolderImage : int {
    FOLDER_IMAGE_NONE = 0,
    FOLDER_IMAGE_CALENDAR = 1,
    FOLDER_IMAGE_MAILBOX_FILE = 2,
    FOLDER_IMAGE_JOURNAL = 4,
    FOLDER_IMAGE_NOTES = 5,
    FOLDER_IMAGE_TASKS = 8,
    FOLDER_IMAGE_SOURCE = 9,
    FOLDER_IMAGE_MAIL = 10,
    FOLDER_IMAGE_CONTACTS = 11,
};

// First child text of a source that still has to be read.
inline constexpr const char* kPlaceholderText = "TO PARSE";

// Folder kind from a container class ("IPF.Note", "IPF.Appointment", ...).
int FolderImageFromContainerClass(const std::string& containerClass);

struct FolderNode {
    NodeId id = kNoNode;
    NodeId parent = kNoNode;
    std::string text;
    int image = FOLDER_IMAGE_NONE;
    bool checked = false;
    bool bold = false;
    bool expanded = false;
    std::int64_t data = 0;
    std::vector<NodeId> children;
};

class FolderTreeModel {
public:
    // What the view needs to stay in step. `index` is the position among the parent's children (roots: among roots).
    struct Listener {
        virtual ~Listener() = default;
        virtual void OnNodeInserted(NodeId node, NodeId parent, std::size_t index) = 0;
        virtual void OnNodeRemoving(NodeId node) = 0;
        virtual void OnNodeChanged(NodeId node) = 0;  // text, image, check, bold or expansion
    };

    FolderTreeModel() = default;
    FolderTreeModel(const FolderTreeModel&) = delete;
    FolderTreeModel& operator=(const FolderTreeModel&) = delete;

    void SetListener(Listener* listener) { listener_ = listener; }

    // A root node; `sorted` places it among the roots by text (byte order), else last.
    NodeId InsertRoot(const std::string& text, int image, bool sorted = true);
    // A new last child.
    NodeId InsertChild(NodeId parent, const std::string& text, int image, std::int64_t data = 0);
    // The first child with exactly `text`, or a new last child that is checked (and its parent too), with its
    // ancestors and itself expanded.
    NodeId FindOrInsertChildNode(const std::string& text, NodeId parent, int image, std::int64_t data);
    // A root with exactly `text`.
    bool FindRootNode(const std::string& text, NodeId& out) const;
    // Adds the components of `relativePath` ("a\b\file.mbox\", backslash-separated, one component per backslash)
    // below `root`: every component a mail node, the last one bold with image 2. Returns the last node
    // (the root itself when the path has no backslash).
    NodeId AddFolderPathToTree(const std::string& relativePath, NodeId root);
    // The same for names given one per level; a "\" inside a name is part of that name.
    NodeId AddFolderComponentsToTree(const std::vector<std::string>& components, NodeId root);

    void Remove(NodeId node);
    void Clear();

    void SetText(NodeId node, const std::string& text);
    void SetImage(NodeId node, int image);
    void SetChecked(NodeId node, bool checked);
    void SetBold(NodeId node, bool bold);
    void SetExpanded(NodeId node, bool expanded);
    // Sets the check of every descendant, depth first; the node's own check is left to the caller.
    void CheckItemAndChildren(NodeId node, bool checked);
    // From the node up to its root: checked when at least one child is checked.
    void UpdateParentChecks(NodeId node);

    // A source that still has to be read: its first child reads "TO PARSE".
    bool IsUnparsed(NodeId node) const;
    // Removes the placeholder child; false when there was none.
    bool RemovePlaceholder(NodeId node);

    bool Exists(NodeId node) const { return nodes_.count(node) != 0; }
    const FolderNode* Get(NodeId node) const;
    const std::vector<NodeId>& Roots() const { return roots_; }
    NodeId RootOf(NodeId node) const;
    std::size_t Size() const { return nodes_.size(); }

    // The texts of the node and its ancestors from the root down, each followed by "\", without "GroupWise Mailbox\".
    std::string GetItemPath(NodeId node) const;
    // Paths (GetItemPath) of every checked descendant of `node`, in tree order, empty ones left out.
    std::vector<std::string> CollectCheckedPaths(NodeId node) const;
    // The file a mailbox node stands for: the root's text is a folder, every component below it one level.
    // Paths are taken exactly as stored: never case-folded.
    std::filesystem::path FilePathOf(NodeId node) const;
    // Visits `node`'s descendants in preorder.
    void ForEachDescendant(NodeId node, const std::function<void(const FolderNode&)>& visit) const;

private:
    FolderNode* Mutable(NodeId node);
    void Notify(NodeId node);
    std::vector<NodeId>& SiblingsOf(NodeId parent);

    std::unordered_map<NodeId, FolderNode> nodes_;
    std::vector<NodeId> roots_;
    NodeId next_id_ = 1;
    Listener* listener_ = nullptr;
};

}  // namespace mm::ui
