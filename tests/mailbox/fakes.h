// Fakes of the window's interfaces and small helpers for the mailbox reader tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox/mbox_reader.h"
#include "mailbox/reader_interfaces.h"

namespace fs = std::filesystem;

// Stands in for the window around the mailbox reader: each fake implements one interface and keeps
// what the reader sends it in public fields for the test to check. FakeTree also answers the
// reader's questions about nodes, and FakePump decides when a run is told to stop. TempDir
// supplies real files and a private temporary base, and the functions at the end build message
// text with chosen line ends.
struct FakeGrid : IItemGrid {
    std::vector<ItemRow> rows;
    std::vector<bool> redraws;
    int clears = 0;
    size_t RowCount() const override { return rows.size(); }
    void RemoveAllRows() override {
        rows.clear();
        redraws.clear();
        ++clears;
    }
    void AddRow(const ItemRow& row, bool redraw) override {
        rows.push_back(row);
        redraws.push_back(redraw);
    }
};

// Nodes are never removed or reordered by these methods, so an id stays valid for the tree's life.
// Id 0 means no node; GetItemText or GetParent on it throws from at(), as 0 - 1 wraps to a huge
// index.
struct FakeTree : IFolderTree {
    struct Node {
        std::string text;
        TreeNode parent;
    };
    std::vector<Node> nodes;  // node id = index + 1
    TreeNode Add(const std::string& text, TreeNode parent = 0) {
        nodes.push_back({text, parent});
        return nodes.size();
    }
    std::string GetItemText(TreeNode n) const override { return nodes.at(n - 1).text; }
    TreeNode GetParent(TreeNode n) const override { return nodes.at(n - 1).parent; }
    TreeNode GetFirstChild(TreeNode n) const override { return Next(n, 0); }
    TreeNode GetNextSibling(TreeNode n) const override { return Next(nodes.at(n - 1).parent, n); }
    // Children come in the order they were added. An id equals the index just past its node, so a
    // search after node 2 starts at index 2, which is node 3; after 0 it starts at the beginning.
    TreeNode Next(TreeNode parent, TreeNode after) const {
        for (size_t i = after; i < nodes.size(); ++i)
            if (nodes[i].parent == parent) return i + 1;
        return 0;
    }
    // Splits at every backslash, so a name that holds one becomes two levels;
    // AddFolderComponentsToTree keeps such a name whole.
    TreeNode AddFolderPathToTree(const std::string& relativePath, TreeNode root) override {
        std::vector<std::string> components;
        std::string part;
        std::stringstream ss(relativePath);
        while (std::getline(ss, part, '\\')) components.push_back(part);
        return AddFolderComponentsToTree(components, root);
    }
    // Reuses a child whose text matches exactly, case included, and adds only what is lacking, so
    // the same components given twice lead to the same node. Without a non-empty component the
    // result is root itself.
    TreeNode AddFolderComponentsToTree(const std::vector<std::string>& components, TreeNode root) override {
        TreeNode cur = root;
        for (const std::string& part : components) {
            if (part.empty()) continue;
            TreeNode found = 0;
            for (TreeNode c = GetFirstChild(cur); c; c = GetNextSibling(c))
                if (GetItemText(c) == part) found = c;
            cur = found ? found : Add(part, cur);
        }
        return cur;
    }
    // "a\b\c" paths of every node below root, for comparisons
    std::vector<std::string> PathsBelow(TreeNode root) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < nodes.size(); ++i) {
            TreeNode n = i + 1;
            std::string path;
            bool below = false;
            // Climbs from the node to root, putting each name in front: "Inbox", then "sub\Inbox".
            // A node outside root's subtree reaches 0 with below still false.
            for (TreeNode p = n; p; p = GetParent(p)) {
                if (p == root) {
                    below = true;
                    break;
                }
                path = GetItemText(p) + (path.empty() ? "" : "\\" + path);
            }
            if (below && n != root) out.push_back(path);
        }
        return out;
    }
};

struct FakePump : IMessagePump {
    int calls = 0;
    int stopAfter = -1;  // stop from this call on (counted from 1); -1: never
    std::vector<std::string> progress;
    bool PumpMessages() override {
        ++calls;
        // With stopAfter 4, calls 1 to 3 return false and each later one true, so the stop
        // persists.
        return stopAfter >= 0 && calls >= stopAfter;
    }
    void SetProgressText(const std::string& text) override { progress.push_back(text); }
};

struct FakePreview : IPreviewSink {
    int clears = 0;
    std::vector<std::string> attachments;
    std::string loadedPath;
    std::string loadedContent;
    std::vector<std::pair<std::string, std::string>> propertyRows;
    std::string to, cc, bcc;
    std::string messageFile;
    void ClearPreview() override { ++clears; }
    void SetMessageFile(const std::string& path) override { messageFile = path; }
    void SetAttachments(const std::vector<std::string>& names) override { attachments = names; }
    // The bytes are copied at the call, so they can be compared even if the file is deleted later.
    // A missing file gives an empty text.
    void LoadFile(const std::string& path) override {
        loadedPath = path;
        std::ifstream in(path, std::ios::binary);
        loadedContent.assign(std::istreambuf_iterator<char>(in), {});
    }
    void ClearPropertyRows() override { propertyRows.clear(); }
    void AddPropertyRow(const std::string& n, const std::string& v) override { propertyRows.emplace_back(n, v); }
    void SetRecipients(const std::string& t, const std::string& c, const std::string& b) override {
        to = t;
        cc = c;
        bcc = b;
    }
};

struct FakeSaver : IMessageSaver {
    std::vector<std::string> contents;
    std::vector<std::string> paths;
    void SaveMessage(CMboxReader& reader, const std::string& emlPath, bool& kept) override {
        std::ifstream in(emlPath, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        paths.push_back(emlPath);
        reader.m_nSavedCount++;
    }
};

// A private folder for one test, also used as the program's temporary base
// (XDG_RUNTIME_DIR), removed at the end.
struct TempDir {
    fs::path root;
    fs::path base;  // the program's private temporary base inside root
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "mbox-test-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The variable belongs to the whole process, so the TempDir made last decides where the
        // temporary base lies.
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        base = root / "run" / "MailMigrator";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        fs::path p = root / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Every entry left under the temporary base (relative paths), except the base's use file,
    // which every process that uses the base holds for its life.
    std::vector<std::string> LeftInBase() const {
        std::vector<std::string> out;
        std::error_code ec;
        // TempDir only names the base and does not create it, so an absent base counts as nothing
        // left.
        if (!fs::exists(base)) return out;
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path() != base / ".in-use") out.push_back(fs::relative(it->path(), base).string());
        return out;
    }
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message with an mbox "From " line. Line ends are "\n"; Eol() converts them.
inline std::string MboxMessage(const std::string& subject, const std::string& body,
                               const std::string& extraHeaders = "",
                               const std::string& date = "Tue, 01 Dec 2026 10:00:00 +0000") {
    std::string m = "From sender@example.org Tue Dec  1 10:00:00 2026\n";
    m += "From: Sender <sender@example.org>\n";
    m += "To: rcpt@example.com\n";
    if (!subject.empty()) m += "Subject: " + subject + "\n";
    if (!date.empty()) m += "Date: " + date + "\n";
    // When given, extraHeaders must end in its own newline; otherwise the next newline only ends
    // its last line and no blank line parts the headers from the body.
    m += extraHeaders;
    m += "\n" + body;
    // The closing newline lets messages be joined, with the next "From " starting a line of its
    // own.
    if (m.back() != '\n') m += "\n";
    return m;
}

// A CR already in the text is kept, so CR LF input with a CR LF eol would give CR CR LF.
inline std::string Eol(const std::string& lf, const std::string& eol) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += eol;
        else out += c;
    }
    return out;
}

// CR LF, lone CR and lone LF all made CR LF.
inline std::string Crlf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise give a second line end.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (s[i] == '\n') {
            out += "\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}
