// A folder tree kept in memory, for the tools and tests that load a store's
// folders without a window. Sorted inserts keep siblings in text order.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/pstreader/store_interfaces.h"

namespace pstreader {

// Nodes live in one map keyed by id; each node holds its parent and an ordered child list, with
// the top level in roots_. Ids come from a counter and are not reused after a delete, so an id
// kept too long finds nothing rather than a different folder.
class MemoryFolderTree : public IFolderTree {
public:
    struct Node {
        std::string text;
        int image = 0;
        bool bold = false;
        bool expanded = false;
        TreeNode parent = kTreeRoot;
        std::vector<TreeNode> children;
    };

    TreeNode InsertNode(TreeNode parent, const std::string& text, int image, bool sorted) override {
        TreeNode id = next_++;
        // Stored before ChildList hands out a reference. std::map keeps references to its elements
        // valid when others are added.
        nodes_[id] = Node{text, image, false, false, parent, {}};
        auto& siblings = ChildList(parent);
        auto at = siblings.end();
        // Goes before the first sibling whose lowered text is greater, so equal names keep
        // insertion order: "beta" lands between "Alpha" and "Gamma". This relies on the siblings
        // being in order already.
        if (sorted)
            at = std::find_if(siblings.begin(), siblings.end(),
                              [&](TreeNode s) { return Lower(nodes_[s].text) > Lower(text); });
        siblings.insert(at, id);
        return id;
    }
    void DeleteNode(TreeNode node) override {
        auto it = nodes_.find(node);
        if (it == nodes_.end()) return;
        // Walks a copy, because each recursive call removes its node from this very child list.
        for (TreeNode c : std::vector<TreeNode>(it->second.children)) DeleteNode(c);
        auto& siblings = ChildList(it->second.parent);
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        nodes_.erase(node);
    }
    void SetBold(TreeNode node, bool bold) override {
        if (auto* n = Find(node)) n->bold = bold;
    }
    bool IsBold(TreeNode node) const override {
        auto* n = Find(node);
        return n && n->bold;
    }
    void Expand(TreeNode node) override {
        if (auto* n = Find(node)) n->expanded = true;
    }
    void Collapse(TreeNode node) override {
        if (auto* n = Find(node)) n->expanded = false;
    }
    TreeNode Parent(TreeNode node) const override {
        auto* n = Find(node);
        return n ? n->parent : kTreeRoot;
    }
    // The list is returned by value, so a caller may delete or insert nodes while walking it.
    std::vector<TreeNode> Children(TreeNode node) const override {
        if (node == kTreeRoot) return roots_;
        auto* n = Find(node);
        return n ? n->children : std::vector<TreeNode>{};
    }
    std::string Text(TreeNode node) const override {
        auto* n = Find(node);
        return n ? n->text : std::string();
    }
    // Null for an unknown id. The pointer stays valid until that node is deleted.
    const Node* Get(TreeNode node) const { return Find(node); }
    size_t Size() const { return nodes_.size(); }

private:
    // Folds ASCII letters alone; other bytes of a UTF-8 name are compared unchanged.
    static std::string Lower(std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }
    std::vector<TreeNode>& ChildList(TreeNode parent) {
        if (parent == kTreeRoot) return roots_;
        return nodes_[parent].children;
    }
    Node* Find(TreeNode node) {
        auto it = nodes_.find(node);
        return it == nodes_.end() ? nullptr : &it->second;
    }
    const Node* Find(TreeNode node) const {
        auto it = nodes_.find(node);
        return it == nodes_.end() ? nullptr : &it->second;
    }
    std::map<TreeNode, Node> nodes_;
    std::vector<TreeNode> roots_;
    TreeNode next_ = 1;
};

}  // namespace pstreader
