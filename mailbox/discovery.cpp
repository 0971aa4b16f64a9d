#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "mailbox/mbox_reader.h"
#include "mailbox/part_scan.h"
#include "platform/core/paths.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;

bool IsMboxFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    char head[40];
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);
    ::close(fd);
    size_t skip = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;  // a UTF-8 byte-order mark
    return n >= ssize_t(skip + 5) && std::memcmp(head + skip, "From ", 5) == 0;
}

bool IsMessageFileName(const std::string& name) {
    std::string lower = mm::AsciiLower(name);
    size_t at = lower.find(".eml");  // also finds ".emlx"
    if (at != std::string::npos && at > 0) return true;
    at = lower.find(".mbs");
    if (at == std::string::npos || at == 0) return false;
    std::string rest;
    for (size_t i = 0; i < lower.size();) {
        if (lower.compare(i, 4, ".mbs") == 0) {
            i += 4;
            continue;
        }
        rest += lower[i++];
    }
    if (rest.empty() || rest.size() > 18 || !std::all_of(rest.begin(), rest.end(), ::isdigit)) return false;
    return std::stoll(rest) > 0;
}

std::string GetPathComponent(const std::string& path, int32_t n) {
    if (n < 0) return {};
    size_t begin = 0;
    for (int32_t k = 0; k < n; ++k) {
        size_t slash = path.find('\\', begin);
        if (slash == std::string::npos) return {};
        begin = slash + 1;
    }
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) return {};
    return path.substr(begin, end - begin);
}

bool CMboxReader::FindChildItem(TreeNode parent, const std::string& name) const {
    if (!m_pTree || !parent) return false;
    std::string wanted = mm::AsciiLower(name);
    for (TreeNode child = m_pTree->GetFirstChild(parent); child; child = m_pTree->GetNextSibling(child))
        if (mm::AsciiLower(m_pTree->GetItemText(child)) == wanted) return true;
    return false;
}

namespace {

struct ScanWalk {
    CMboxReader& reader;
    std::set<std::pair<dev_t, ino_t>> visited;  // folders entered, so that link loops end
};

void AddCandidate(CMboxReader& r, const std::string& candidate) {
    if (std::find(r.m_listScanPaths.begin(), r.m_listScanPaths.end(), candidate) != r.m_listScanPaths.end()) return;
    // The names on the path relative to the scan root, one tree level each; a "\"
    // inside a name stays part of the name.
    std::string root = mm::WithTrailingSlash(r.m_strScanRoot);
    std::string full = mm::WithTrailingSlash(candidate);
    std::string relative = full.compare(0, root.size(), root) == 0 ? full.substr(root.size()) : full;
    std::vector<std::string> components;
    for (size_t begin = 0; begin < relative.size();) {
        size_t slash = relative.find('/', begin);
        if (slash == std::string::npos) slash = relative.size();
        if (slash > begin) components.push_back(relative.substr(begin, slash - begin));
        begin = slash + 1;
    }
    TreeNode node = r.m_pTree ? r.m_pTree->AddFolderComponentsToTree(components, r.m_hScanRoot) : 0;
    r.m_listScanPaths.push_back(candidate);
    r.m_listScanNodes.push_back(node);
}

void Walk(ScanWalk& walk, const std::string& folder) {
    CMboxReader& r = walk.reader;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!walk.visited.insert({st.st_dev, st.st_ino}).second) return;  // entered before (a link back up the tree)

    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());

    for (const fs::path& entry : entries) {
        if (r.m_bStopScan) return;
        r.m_bStopScan = r.m_pPump && r.m_pPump->PumpMessages();
        if (r.m_bStopScan) return;
        std::string name = entry.filename().string();
        if (name == "." || name == "..") continue;
        std::string full = entry.string();
        struct stat es;
        if (::stat(full.c_str(), &es) != 0) {
            ++r.m_nScanPassedOver;
            continue;
        }
        if (S_ISDIR(es.st_mode)) {
            if (r.m_pPump) r.m_pPump->SetProgressText(full);
            Walk(walk, full);
            continue;
        }
        if (!S_ISREG(es.st_mode)) {
            ++r.m_nScanPassedOver;
            continue;
        }
        std::string lower = mm::AsciiLower(name);
        if (IsMessageFileName(lower)) AddCandidate(r, folder);
        else if (IsMboxFile(full)) AddCandidate(r, full);
        else if (lower.find('.') == std::string::npos) AddCandidate(r, folder);
        else ++r.m_nScanPassedOver;
    }
}

}  // namespace

void CMboxReader::ScanFolderForMailboxes(const std::string& folder) {
    if (folder.empty() || m_bStopScan) return;
    ScanWalk walk{*this, {}};
    Walk(walk, mm::WithoutTrailingSlash(folder));
}

bool ReadMboxSource(TreeNode node, IItemGrid* grid, int32_t folderKind, bool append, REPORT_COUNTS* report,
                    IMessagePump* pump, IMessageSaver* saver, IFolderTree* tree) {
    CMboxReader reader;
    reader.m_pPump = pump;
    reader.m_pSaver = saver;
    reader.m_pTree = tree;
    if (report) reader.m_pGrid = grid;
    reader.ReadSource(node, grid, folderKind, append, report);
    return true;
}
