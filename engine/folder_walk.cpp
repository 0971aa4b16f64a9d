// The checked-folder walk: which folders of a source are saved, in which order, under
// which target folder, and the read of each folder through the mailbox reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/pst_parser.h"
#include "mailbox/mbox_reader.h"
#include "mailbox/part_scan.h"
#include "platform/core/text_case.h"
#include "platform/core/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTargetPath = 245;

bool AnyContributingBelow(const ISaveFolderTree& tree, TreeNode node);

// Whether a folder gives the save anything: it is checked, and when it has folders below it,
// one of them does too. A parent's check follows its children: a checked parent whose
// folders are all unchecked saves nothing (and makes no store or target folder).
bool Contributes(const ISaveFolderTree& tree, TreeNode node) {
    return tree.IsChecked(node) && (!tree.GetFirstChild(node) || AnyContributingBelow(tree, node));
}

bool AnyContributingBelow(const ISaveFolderTree& tree, TreeNode node) {
    for (TreeNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c)) {
        if (Contributes(tree, c)) return true;
        if (tree.GetFirstChild(c) && AnyContributingBelow(tree, c)) return true;
    }
    return false;
}

// The name a source's root node gives a target path: its file name.
std::string RootName(const std::string& text) { return SourceFileName(text); }

}  // namespace

bool CHalcinePstParser::HasCheckedFolder() const {
    if (!m_pTree) return false;
    if (AnyContributingBelow(*m_pTree, m_hSourceRoot)) return true;
    if (m_hSourceRoot == 0 || m_pTree->GetFirstChild(m_hSourceRoot)) return false;
    return m_pTree->IsChecked(m_hSourceRoot) && m_pTree->GetItemText(m_hSourceRoot) != m_strSourcePath;
}

void CHalcinePstParser::CollectCheckedFolders(TreeNode start) {
    if (!m_pTree) return;
    for (TreeNode c = m_pTree->GetFirstChild(start); c; c = m_pTree->GetNextSibling(c)) {
        if (Contributes(*m_pTree, c)) {
            FOLDER_ROW row;
            row.m_strName = m_pTree->GetItemText(c);
            row.m_node = c;
            m_folders.m_rows.push_back(std::move(row));
        }
        if (m_pTree->GetFirstChild(c)) CollectCheckedFolders(c);
    }
}

std::string CHalcinePstParser::GetFolderName(TreeNode node) const {
    const FOLDER_ROW* row = m_folders.Find(node);
    return row ? row->m_strName : std::string();
}

uint32_t CHalcinePstParser::GetFolderItemCount(TreeNode node) const {
    const FOLDER_ROW* row = m_folders.Find(node);
    return row ? row->m_nItemCount : 0;
}

void CHalcinePstParser::SaveDirect(bool storeFlag) {
    if (storeFlag) {
        if (!m_pServices || !m_pServices->m_makeOutlookExpressStore) {
            Problem("Saving to Outlook Express is not available in this version; nothing of " + m_strSourcePath +
                    " was saved.");
            return;
        }
        m_pOEStore = m_pServices->m_makeOutlookExpressStore();
        std::string error;
        if (!m_pOEStore || !m_pOEStore->Open(error)) {
            Problem("The Outlook Express store could not be opened: " + error + "; nothing of " + m_strSourcePath +
                    " was saved.");
            m_pOEStore.reset();
            return;
        }
    }
    SaveCheckedFolders();
    if (m_pOEStore)
        for (const std::string& problem : m_pOEStore->Finish()) Problem(problem);
    m_pOEStore.reset();
}

std::string CHalcinePstParser::MapTargetFolderPath(TreeNode node, std::vector<std::string>& components) const {
    components.clear();
    std::string root = m_pServices ? mm::Utf8Upper(m_pServices->m_strFolderRoot) : std::string();
    // Names travel "\"-separated: a "\" inside one name is replaced, never a level.
    std::string name = SanitizeName(GetFolderName(node));
    std::string path = name + "\\";
    components.push_back(name);
    if (!m_pTree) return path;
    for (TreeNode a = m_pTree->GetParent(node); a; a = m_pTree->GetParent(a)) {
        std::string rowName = GetFolderName(a);
        if (rowName.empty()) continue;
        std::string upper = mm::Utf8Upper(rowName);
        if (upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE" ||
            (!root.empty() && upper == root))
            break;
        if (m_pTree->GetParent(a)) {
            std::string level = SanitizeName(rowName);
            components.insert(components.begin(), level);
            path = level + "\\" + path;
        } else if (m_pTree->IsBold(a)) {
            std::string level = SanitizeName(RootName(rowName));
            components.insert(components.begin(), level);
            path = level + "\\" + path;
        }
    }
    return path;
}

void CHalcinePstParser::FolderNotMade(const std::string& folderText, const std::string& what,
                                      const std::string& reason) {
    // A reason shared with the folder before (a destination that cannot be written) is told once.
    if (reason == m_strLastFolderError)
        Problem("Folder \"" + folderText + "\" was not saved either (the same reason).");
    else Problem("Folder \"" + folderText + "\" was not saved: " + what + " cannot be created (" + reason + ").");
    m_strLastFolderError = reason;
}

bool CHalcinePstParser::CreateTargetFolderPath(const std::string& targetPath, const std::string& folderText) {
    std::string path = SanitizeFolderPath(targetPath);
    size_t last = path.rfind('\\');
    path = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    std::string rel = mm::BackslashToSlash(path);

    size_t limit = kMaxTargetPath;
    while (m_settings.m_strDestination.size() + rel.size() > limit) {
        if (m_pServices && m_pServices->m_showMessage)
            m_pServices->m_showMessage(
                "The provided path is too long to create\nPlease provide different destination path\n" +
                m_settings.m_strDestination);
        std::string chosen = m_pServices && m_pServices->m_browseForFolder ? m_pServices->m_browseForFolder()
                                                                           : std::string();
        if (chosen.empty()) {
            Problem("Folder \"" + folderText + "\" was not saved: the target path is too long.");
            return false;
        }
        m_settings.m_strDestination = mm::WithTrailingSlash(chosen);
        limit = kMaxTargetPath - 1;
    }

    std::string full = m_settings.m_strDestination + rel;
    std::error_code ec;
    fs::create_directories(full, ec);
    if (!fs::is_directory(full)) {
        FolderNotMade(folderText, "the folder " + full,
                      ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }
    m_strTargetSubFolder = mm::WithTrailingSlash(rel);

    if (m_nOutputType == OUTPUT_MBOX) {
        std::string name = SanitizeName(folderText);
        if (name.size() > 250) name = SanitizeName(name.substr(0, 250));  // room for ".MBOX" within the name limit
        std::string mbox = full + name + ".MBOX";
        // A target met again in this job is continued, never emptied.
        bool again = m_mapMboxOpened.count(mbox) != 0;
        if (!OpenMbox(mbox, again)) {
            FolderNotMade(folderText, "the file " + mbox, std::strerror(errno));
            return false;
        }
        m_mapMboxOpened[mbox] = true;
    }
    return true;
}

void CHalcinePstParser::ReaderPump::SetProgressText(const std::string& text) {
    if (m_parser.m_pServices && m_parser.m_pServices->m_pPump) m_parser.m_pServices->m_pPump->SetProgressText(text);
}

namespace {

// The lines of a mailbox file that start with "From " and are followed by header fields (the
// first line included): how many messages it holds.
long CountMessageSeparators(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long count = 0;
    std::vector<char> buf(1 << 20);
    char before = '\n';  // the byte before the chunk
    std::string cut;     // a line start near the chunk's end whose "From " may go on in the next one
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        std::string_view chunk(buf.data(), size_t(n));
        if (!cut.empty()) {
            cut += std::string(chunk.substr(0, std::min<size_t>(chunk.size(), 5 - cut.size())));
            if (cut.size() == 5) {
                count += cut == "From ";
                cut.clear();
            }
        }
        // Every line start in the chunk: its first byte when the chunk before ended a line,
        // and the byte after each line break.
        size_t i = before == '\n' ? 0 : chunk.size();
        if (i != 0) {
            const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
            i = nl ? size_t(static_cast<const char*>(nl) - chunk.data()) + 1 : chunk.size();
        }
        while (i < chunk.size()) {
            if (chunk.size() - i >= 5) count += chunk.substr(i, 5) == "From " && mbox::HasHeaderFields(chunk.substr(i));
            else cut = std::string(chunk.substr(i));
            const void* nl = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
            i = nl ? size_t(static_cast<const char*>(nl) - chunk.data()) + 1 : chunk.size();
        }
        before = chunk.back();
    }
    ::close(fd);
    return count;
}

}  // namespace

bool CHalcinePstParser::ReadSourceItems(TreeNode node) {
    // The folder's path as the reader builds it: the node texts from the root down.
    std::string path;
    std::vector<std::string> texts;
    for (TreeNode n = node; m_pTree && n; n = m_pTree->GetParent(n)) texts.push_back(m_pTree->GetItemText(n));
    for (size_t i = texts.size(); i-- > 0;) path += (path.empty() || path.back() == '/' ? "" : "/") + texts[i];
    // A folder that went away (or was never there) is reported, not read as empty.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK) != 0) {
        Problem("Folder \"" + m_strCurrentFolder + "\" was not saved: " + path + " cannot be read (" +
                std::strerror(errno) + ").");
        return false;
    }
    // A mailbox file that changes while it is read (cut short, written to) loses what lay past
    // the point reached: its messages are counted first, so the loss can be told.
    const bool file = S_ISREG(st.st_mode);
    const long messagesBefore = file ? CountMessageSeparators(path) : -1;
    const long seenBefore = m_nMessagesSeen;
    CMboxReader reader;
    reader.m_pTree = m_pTree;
    reader.m_pPump = &m_readerPump;
    reader.m_pSaver = this;
    if (!reader.ReadSource(node, nullptr, 0, false, nullptr)) {
        // The messages of a mailbox file are counted as failed all the same.
        const std::string reason = m_strFailEveryItem.empty() ? reader.WorkFolderError() : m_strFailEveryItem;
        if (reason == m_strLastFolderError)
            Problem("Folder \"" + m_strCurrentFolder + "\" was not saved either (the same reason).");
        else
            Problem("Folder \"" + m_strCurrentFolder +
                    "\" was not saved: the temporary folder for its messages cannot be made (" + reason + ").");
        m_strLastFolderError = reason;
        // A folder of message files and a single message file count their files.
        const long files = reader.CountMessageFiles(path, node);
        for (long i = 0, n = files >= 0 ? files : messagesBefore; i < n; ++i) {
            ++m_nFolderItem;
            ItemFailed("the temporary folder for its messages cannot be made");
        }
        return false;
    }
    struct stat now {};
    if (file && !m_bStopped &&
        (::stat(path.c_str(), &now) != 0 || now.st_size != st.st_size || now.st_ino != st.st_ino ||
         now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)) {
        const long seen = m_nMessagesSeen - seenBefore;
        std::string text = "The source " + path + " changed while it was being saved (" + std::to_string(st.st_size) +
                           " bytes when the save began, " + std::to_string(now.st_size) + " at its end)";
        if (messagesBefore > seen)
            text += ": " + std::to_string(messagesBefore - seen) + " of its " + std::to_string(messagesBefore) +
                    " messages were not reached.";
        else text += "; what changed in it was not saved.";
        Problem(text);
    }
    return true;
}

void CHalcinePstParser::SaveCheckedFolders() {
    if (m_pServices && m_pServices->m_pSelectedItems) {
        CreateSelectedItemFolders();
        SaveSelectedItems();
        return;
    }
    // A PST or OST store is read by the store reader, folder by folder.
    if (IsStoreSource(m_strSourcePath)) {
        SaveStoreFolders();
        return;
    }
    for (size_t i = 0; i < m_folders.Rows(); ++i) {
        if (StopRequested()) return;
        TreeNode node = m_folders.m_rows[i].m_node;
        if (!m_pTree || node == 0 || !m_pTree->IsChecked(node)) continue;
        std::string text = m_pTree->GetItemText(node);
        if (!PassesFolderNameFilter(m_pFilterPage, text)) continue;
        std::vector<std::string> components;
        std::string target = MapTargetFolderPath(node, components);
        m_strCurrentFolder = target;
        if (m_pServices && m_pServices->m_pPump) m_pServices->m_pPump->SetProgressText("Saving Folder : " + target);

        // a source's root node holds its path: its folder text is the file name
        const std::string folderText = m_pTree->GetParent(node) ? text : SourceFileName(text);
        const TargetFolder opened = OpenTargetFolder(target, components, folderText, GetFolderContainerClass(node),
                                                     node);
        if (opened == TargetFolder::EndSource) return;
        if (opened == TargetFolder::Skip) continue;
        // Numbers continue where an earlier folder with the same target stopped.
        auto it = m_mapLastItem.find(target);
        m_nFolderItem = it == m_mapLastItem.end() ? 0 : it->second;
        m_nFolderItemCount = GetFolderItemCount(node);
        ReadSourceItems(node);
        CollectItemInFlight();
        CollectUploadInFlight();
        m_mapLastItem[target] = m_nFolderItem;
        if (m_bStopped) return;
    }
}

CHalcinePstParser::TargetFolder CHalcinePstParser::OpenTargetFolder(const std::string& target,
                                                                    const std::vector<std::string>& components,
                                                                    const std::string& folderText,
                                                                    const std::string& containerClass, TreeNode node) {
    m_strFolderFailure.clear();
    if (!m_strFailEveryItem.empty()) return TargetFolder::Open;  // nothing is saved: no target is made
    if (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
        std::vector<std::string> parts = components;
        if (m_pServices && !m_pServices->m_strFolderPrefix.empty())
            parts.insert(parts.begin(), m_pServices->m_strFolderPrefix);
        std::string error;
        if (!m_strFailEveryItem.empty()) {
            // no server: the folder's messages are only counted as failed
        } else if (!m_pImap || !m_pImap->SelectMailbox(parts, m_strImapProvider == "AOL",
                                                       MakePoll(m_pServices->m_nServerTimeoutMs), error)) {
            // A reason shared with the folder before (a connection given up) is told once.
            if (error != m_strLastFolderError)
                Problem("Folder \"" + target + "\" was not uploaded: its mailbox cannot be made (" + error + ").");
            else Problem("Folder \"" + target + "\" was not uploaded either (the same reason).");
            m_strLastFolderError = error;
            // Its messages are still read, so that each one counts as not saved.
            m_strFolderFailure = "its mailbox cannot be made";
            return TargetFolder::Open;
        }
    } else if (m_settings.m_bRoute && m_settings.m_bStore) {
        m_strAgentTargetFolder = target;
        m_hAgentTargetNode = node;
        bool selected = RestartAgentIfGone() && m_agent.SelectFolder(target, GetAgentFolderKind(containerClass));
        // An agent that ended on the selection (killed) is started again; the new one selects
        // this folder as it starts.
        while (!selected && !m_agent.IsRunning() && !m_bStopped && AgentRestartLeft()) selected = RestartAgentIfGone();
        if (!selected) {
            const std::string why = m_agent.LastError();
            Problem("Folder \"" + target + "\" was not saved: the store folder cannot be made (" + why + ").");
            if (m_agent.IsRunning()) return TargetFolder::Skip;
            if (m_bStopped) return TargetFolder::EndSource;
            // The agent is gone for good: the messages of this folder and of the folders after it
            // are still read, so that each one counts as not saved.
            m_strFailEveryItem = "the Outlook agent could not be started again (" + why + ")";
            return TargetFolder::Open;
        }
    } else if (!m_settings.m_bStore) {
        // Its messages are still read, so that each one counts as not saved.
        if (!CreateTargetFolderPath(target, folderText)) m_strFolderFailure = "its target folder cannot be made";
    } else {
        std::string error;
        if (!m_pOEStore || !m_pOEStore->OpenFolderPath(target, m_settings.m_nOEFolderId, error)) {
            Problem("Folder \"" + target + "\" was not saved: the Outlook Express folder cannot be made (" + error +
                    ").");
            // Its messages are still read, so that each one counts as not saved; with no
            // current folder none of them can land in another folder.
            if (!m_pOEStore) return TargetFolder::Skip;
        }
    }
    return TargetFolder::Open;
}
