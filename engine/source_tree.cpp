#include "engine/source_tree.h"

#include <sys/stat.h>

#include <sstream>

#include "mailbox/mbox_reader.h"

TreeNode CSourceTree::AddNode(const std::string& text, TreeNode parent, bool checked, bool bold) {
    m_nodes.push_back({text, parent, checked, bold});
    return m_nodes.size();
}

TreeNode CSourceTree::AddSource(const std::string& path) {
    TreeNode root = AddNode(path, 0, true, true);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        CMboxReader reader;
        reader.m_pTree = this;
        reader.m_hScanRoot = root;
        reader.m_strScanRoot = path;
        reader.ScanFolderForMailboxes(path);
    }
    return root;
}

std::vector<TreeNode> CSourceTree::Roots() const {
    std::vector<TreeNode> out;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].parent == 0) out.push_back(i + 1);
    return out;
}

TreeNode CSourceTree::Next(TreeNode parent, TreeNode after) const {
    for (size_t i = after; i < m_nodes.size(); ++i)
        if (m_nodes[i].parent == parent) return i + 1;
    return 0;
}

TreeNode CSourceTree::GetFirstChild(TreeNode node) const { return node ? Next(node, 0) : 0; }

TreeNode CSourceTree::GetNextSibling(TreeNode node) const { return node ? Next(m_nodes.at(node - 1).parent, node) : 0; }

TreeNode CSourceTree::AddFolderPathToTree(const std::string& relativePath, TreeNode root) {
    std::vector<std::string> components;
    std::string part;
    std::stringstream ss(relativePath);
    while (std::getline(ss, part, '\\')) components.push_back(part);
    return AddFolderComponentsToTree(components, root);
}

TreeNode CSourceTree::AddFolderComponentsToTree(const std::vector<std::string>& components, TreeNode root) {
    TreeNode cur = root;
    for (const std::string& part : components) {
        if (part.empty()) continue;
        TreeNode found = 0;
        for (TreeNode c = GetFirstChild(cur); c && !found; c = GetNextSibling(c))
            if (GetItemText(c) == part) found = c;
        cur = found ? found : AddNode(part, cur);
    }
    return cur;
}

TreeNode CSourceTree::Find(TreeNode root, const std::string& relative) const {
    TreeNode cur = root;
    std::string part;
    std::stringstream ss(relative);
    while (cur && std::getline(ss, part, '\\')) {
        if (part.empty()) continue;
        TreeNode found = 0;
        for (TreeNode c = GetFirstChild(cur); c && !found; c = GetNextSibling(c))
            if (GetItemText(c) == part) found = c;
        cur = found;
    }
    return cur;
}
