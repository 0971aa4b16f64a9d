// A folder tree kept in memory: the owner interface for tools and tests that have no window.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "olm/owner_interfaces.h"

class COlmMemoryTree : public IOlmFolderTree {
public:
    struct Node {
        std::string label;
        int image = 0;
        bool checked = false;
        OlmNode parent = 0;
        std::vector<OlmNode> children;
    };

    OlmNode FindChild(OlmNode parent, const std::string& label) const override {
        for (OlmNode c : Children(parent))
            if (At(c).label == label) return c;
        return 0;
    }
    OlmNode InsertNode(OlmNode parent, const std::string& label, int image) override {
        m_nodes.push_back(Node{label, image, false, parent, {}});
        OlmNode id = m_nodes.size();
        if (parent == 0) m_roots.push_back(id);
        else m_nodes[parent - 1].children.push_back(id);
        return id;
    }
    void SetCheck(OlmNode node, bool checked) override {
        if (node != 0) m_nodes[node - 1].checked = checked;
    }
    bool GetCheck(OlmNode node) const override { return node != 0 && At(node).checked; }
    int GetImage(OlmNode node) const override { return node != 0 ? At(node).image : 0; }
    std::string GetText(OlmNode node) const override { return node != 0 ? At(node).label : std::string(); }
    OlmNode GetParent(OlmNode node) const override { return node != 0 ? At(node).parent : 0; }
    OlmNode GetChildItem(OlmNode node) const override {
        const std::vector<OlmNode>& c = Children(node);
        return c.empty() ? 0 : c.front();
    }
    OlmNode GetNextSiblingItem(OlmNode node) const override {
        if (node == 0) return 0;
        const std::vector<OlmNode>& s = Children(At(node).parent);
        auto it = std::find(s.begin(), s.end(), node);
        return it == s.end() || it + 1 == s.end() ? 0 : *(it + 1);
    }

    const std::vector<OlmNode>& Children(OlmNode parent) const { return parent == 0 ? m_roots : At(parent).children; }
    const Node& At(OlmNode node) const { return m_nodes[node - 1]; }
    size_t Size() const { return m_nodes.size(); }

    // Checks or clears every node.
    void CheckAll(bool checked) {
        for (Node& n : m_nodes) n.checked = checked;
    }

private:
    std::vector<Node> m_nodes;
    std::vector<OlmNode> m_roots;
};
