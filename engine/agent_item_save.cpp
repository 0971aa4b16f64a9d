// The item save through the OutlookAgent program: into the open PST store, as an MSG,
// TXT, RTF, DOC, HTML or MHTML file, as an MSG then converted to PDF, DOC or DOCX, or
// as the normalised EML of an IMAP upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/job_work.h"
#include "engine/pst_parser.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file name the agent writes for a save-as code; "" for a code outside the table.
std::string AgentFileName(int code, int n) {
    std::string num = std::to_string(n);
    switch (code) {
        case SAVE_AS_MSG: return num + ".msg";
        case SAVE_AS_TXT: return num + ".txt";
        case SAVE_AS_RTF: return num + ".rtf";
        case SAVE_AS_DOC_OUTLOOK: return num + ".doc";
        case SAVE_AS_HTML: return num + ".HTML";
        case SAVE_AS_MHTML: return num + ".mht";
        case SAVE_AS_EML: return num + ".eml";
        default: return {};
    }
}

// The converted file's name and the bridge's format code of a bridge save-as code.
bool BridgeTarget(int code, int n, std::string& name, int& format) {
    std::string num = std::to_string(n);
    switch (code) {
        case SAVE_AS_PDF:
            name = num + ".pdf";
            format = 6;
            return true;
        case SAVE_AS_DOC:
            name = num + ".DOC";
            format = 7;
            return true;
        case SAVE_AS_DOCX:
            name = num + ".DOCX";
            format = 8;
            return true;
        default: return false;
    }
}

// Puts the file at `to` (replaced when present): a second name for the same file when
// both lie on one file system, else a copy; false on failure.
bool CopyOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove(to, ec);
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace

bool CHalcinePstParser::SaveItemThroughAgent(const std::string& emlPath, const std::string& targetText) {
    if (!m_strFolderFailure.empty()) {
        ItemFailed(m_strFolderFailure);
        return false;
    }
    if (m_settings.m_bStore && targetText.empty()) return StoreItemThroughAgent(emlPath);
    // Items that are not mail are rebuilt from their details before the upload, so they
    // take the path of one item at a time.
    const std::string& kind = m_itemDetails.kind;
    if (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER && targetText.empty() && kind != "JOURNAL" &&
        kind != "TASK" && kind != "CALENDER" && kind != "CONTACT")
        return UploadItemThroughAgent(emlPath);
    // A file of its own for each item (MSG, TXT, RTF, DOC, HTML, MHTML): sent ahead as the
    // store's items are.
    if (targetText.empty() && FileItemsGoAhead())
        return StoreItemThroughAgent(
            emlPath, m_settings.m_strDestination + m_strTargetSubFolder + AgentFileName(m_nSaveAsCode, m_nFolderItem),
            m_nSaveAsCode == SAVE_AS_MSG ? SAVE_AS_MSG_UNICODE : m_nSaveAsCode);
    // The exchange files of the item in flight stay until the agent has answered.
    CollectItemInFlight();
    std::string work = WorkFolder();
    if (work.empty()) {
        ItemFailed("the working folder cannot be made");
        return false;
    }
    if (!RestartAgentIfGone()) {
        ItemFailed("the Outlook agent is not running (" + m_agent.LastError() + ")");
        return false;
    }
    // The message goes to the agent as "EmlFile.Eml" in the working folder.
    std::string agentEml = work + "EmlFile.Eml";
    if (!CopyOver(emlPath, agentEml)) {
        ItemFailed("the message cannot be handed to the agent (" + agentEml + ")");
        return false;
    }
    if (!WriteItemFile()) {
        ItemFailed("the item file for the agent cannot be written (" + std::string(std::strerror(errno)) + ")");
        return false;
    }

    if (!targetText.empty()) {
        if (m_agent.WriteItem(work, targetText, SAVE_AS_MSG)) {
            ReportItemNote(m_nFolderItem, m_strCurrentFolder);
            return true;
        }
        ItemFailed("the agent refused the item: " + m_agent.LastError());
        return false;
    }

    if (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
        std::string temp = work + "QVS0089433" + std::to_string(m_nFolderItem) + ".eml";
        bool ok = m_agent.WriteItem(work, temp, SAVE_AS_EML) && Exists(temp);
        if (!ok) {
            ItemFailed("the agent could not prepare the message: " + m_agent.LastError());
            ::unlink(temp.c_str());
            return false;
        }
        ok = SaveItemDirect(temp);
        ::unlink(temp.c_str());
        return ok;
    }

    const std::string folder = m_settings.m_strDestination + m_strTargetSubFolder;
    std::string finalName;
    int format = 0;
    if (BridgeTarget(m_nSaveAsCode, m_nFolderItem, finalName, format)) {
        std::string msg = folder + std::to_string(m_nFolderItem) + ".MSG";
        if (!m_agent.WriteItem(work, msg, SAVE_AS_MSG_UNICODE) || !Exists(msg)) {
            ItemFailed("the agent could not write " + msg + ": " + m_agent.LastError());
            if (!m_agent.IsRunning()) RemoveUnansweredItemFile(msg);
            return false;
        }
        ReportItemNote(m_nFolderItem, m_strCurrentFolder);
        std::string target = folder + finalName;
        std::string error = "conversion is not available in this version";
        bool converted = false;
        if (m_pServices && m_pServices->m_pConverter)
            converted = m_pServices->m_pConverter->ConvertMsgToOtherFormat(
                msg, target, format, MakePoll(m_pServices->m_nConvertTimeoutMs), error);
        if (converted && Exists(target)) {
            ::unlink(msg.c_str());
            return true;
        }
        // The MSG stays, so the item is never lost.
        ItemFailed("conversion to " + finalName + " failed (" + error + "); the item was kept as " + msg);
        return false;
    }

    std::string name = AgentFileName(m_nSaveAsCode, m_nFolderItem);
    std::string target = folder + name;
    int code = m_nSaveAsCode == SAVE_AS_MSG ? SAVE_AS_MSG_UNICODE : m_nSaveAsCode;
    if (name.empty()) {
        ItemFailed("unknown output format " + std::to_string(m_nSaveAsCode));
        return false;
    }
    if (!m_agent.WriteItem(work, target, code) || !Exists(target)) {
        ItemFailed("the agent could not write " + target + ": " + m_agent.LastError());
        if (!m_agent.IsRunning()) RemoveUnansweredItemFile(target);  // what it left of the file, cut short
        return false;
    }
    ReportItemNote(m_nFolderItem, m_strCurrentFolder);
    return true;
}

std::string CHalcinePstParser::FreeWorkFolder(size_t* index) {
    const std::string first = WorkFolder();
    if (first.empty()) return {};
    // The upload route and a job that sends one item at a time use two folders; the store and
    // per-item file routes sending ahead use more, one for each item on its way through the
    // agent (read, converted, stored, written, answered) and one for the next. A folder is made only
    // when the ones before it are in use.
    const size_t count = SendAheadAllowed() && m_settings.m_nTargetKind != TARGET_KIND_IMAP_SERVER ? kAheadWorkFolders
                                                                                                   : 2;
    // Items whose item file the agent has read meanwhile go now.
    SendWaitingItems(false);
    for (;;) {
        // The messages handed over and not yet answered also stay within a bound of bytes, so
        // that large messages do not fill the disk with copies.
        std::vector<uint8_t> used(count, 0);
        uint64_t heldBytes = 0;
        bool any = false;
        for (const auto* items : {&m_itemsInFlight, &m_itemsToSend})
            for (const ITEM_IN_FLIGHT& it : *items) {
                if (it.workIndex < count) used[it.workIndex] = 1;
                heldBytes += it.messageBytes;
                any = true;
            }
        const uint64_t bound = m_pServices && m_pServices->m_nTestAheadMessageBytes
                                   ? m_pServices->m_nTestAheadMessageBytes
                                   : kAheadMessageBytes;
        if (!any || heldBytes < bound) {
            for (size_t i = 0; i < count; ++i) {
                if (used[i]) continue;
                std::string work = i == 0 ? first : SpareWorkFolder(i - 1);
                if (work.empty()) continue;
                if (index) *index = i;
                return work;
            }
        }
        if (!m_itemsToSend.empty()) {
            SendWaitingItems(true);
            continue;
        }
        if (m_itemsInFlight.empty()) return {};
        // Every folder holds the message of an item in flight: the oldest answer frees one.
        CollectOldestItem();
    }
}

bool CHalcinePstParser::FileItemsGoAhead() {
    std::string name;
    int format = 0;
    return m_settings.m_bRoute && !m_settings.m_bStore && m_settings.m_nTargetKind != TARGET_KIND_IMAP_SERVER &&
           SendAheadAllowed() && !m_bPropertyFilePerItem && !AgentFileName(m_nSaveAsCode, 1).empty() &&
           !BridgeTarget(m_nSaveAsCode, 1, name, format);
}

std::string CHalcinePstParser::NextMessageCopyTarget() {
    m_strHandedWork.clear();
    const bool store = m_settings.m_bStore &&
                       (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER || m_settings.m_bRoute);
    if (!store && !FileItemsGoAhead()) return {};
    size_t index = 0;
    std::string work = FreeWorkFolder(&index);
    if (work.empty()) return {};
    m_strHandedWork = work;
    m_nHandedWorkIndex = index;
    return work + "EmlFile.Eml";
}

std::string CHalcinePstParser::WorkFolderOfNextItem(const std::string& emlPath, size_t& index) {
    // The message the reader cut into a working folder stays in that very folder: handed on to
    // another as a second name of the same file, it would change under that item when the reader
    // writes the next message over it in place.
    std::string work;
    work.swap(m_strHandedWork);
    if (!work.empty() && emlPath == work + "EmlFile.Eml") {
        index = m_nHandedWorkIndex;
        return work;
    }
    return FreeWorkFolder(&index);
}

bool CHalcinePstParser::HandedOver(const std::string& work, bool handed, const std::string& agentEml) {
    if (work.empty()) {
        ItemFailed("the working folder cannot be made");
        return false;
    }
    if (!handed) {
        ItemFailed("the message cannot be handed to the agent (" + agentEml + ")");
        return false;
    }
    return true;
}

bool CHalcinePstParser::ReadyToSendToAgent(const std::string& work, bool handed, const std::string& agentEml) {
    // The checks before a write request: the message is in the working folder, the agent
    // runs and the item file is written. A failure is counted for the current item.
    return HandedOver(work, handed, agentEml) &&
           AgentReadyWithItemFile(ItemFileBytes(), m_nFolderItem, m_strCurrentFolder);
}

bool CHalcinePstParser::AgentReadyWithItemFile(const std::string& itemFile, int item, const std::string& folder) {
    if (!m_agent.IsRunning()) {
        // An agent gone with items in flight: they are counted (or sent again) before it starts anew.
        if (!m_itemsInFlight.empty()) CollectSentItems();
        if (!RestartAgentIfGone()) {
            ItemFailed("the Outlook agent is not running (" + m_agent.LastError() + ")", item, folder);
            return false;
        }
    }
    if (!WriteItemFileBytes(itemFile)) {
        ItemFailed("the item file for the agent cannot be written (" + std::string(std::strerror(errno)) + ")", item,
                   folder);
        return false;
    }
    return true;
}

CHalcinePstParser::ITEM_IN_FLIGHT CHalcinePstParser::CurrentItem(const std::string& work, size_t workIndex) {
    ITEM_IN_FLIGHT it;
    it.active = true;
    it.item = m_nFolderItem;
    it.folder = m_strCurrentFolder;
    it.workFolder = work;
    it.workIndex = workIndex;
    return it;
}

void CHalcinePstParser::MarkItemInFlight(const std::string& work, size_t workIndex) {
    ITEM_IN_FLIGHT it = CurrentItem(work, workIndex);
    it.itemFile = m_strItemFileBytes;
    m_itemsInFlight.push_back(std::move(it));
}

bool CHalcinePstParser::StoreItemThroughAgent(const std::string& emlPath, const std::string& target, int code) {
    // The message is handed over in a working folder that no other item uses, so that it is
    // ready before the agent answers for the items before it. The item file has one fixed
    // name: it is written once the agent has read the one before (the agent then takes this
    // item while it stores that one), else after that item's answer. Until then the item
    // waits, and the reader cuts out the next messages into the other folders. The reader may
    // have cut the message into that very file already.
    size_t index = 0;
    std::string work = WorkFolderOfNextItem(emlPath, index);
    std::string agentEml = work + "EmlFile.Eml";
    bool handed = !work.empty() && (emlPath == agentEml || CopyOver(emlPath, agentEml));
    if (!HandedOver(work, handed, agentEml)) return false;
    ITEM_IN_FLIGHT it = CurrentItem(work, index);
    it.itemFile = ItemFileBytes();
    it.target = target;
    it.saveAsCode = code;
    struct stat st;
    it.messageBytes = ::stat(agentEml.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    m_itemsToSend.push_back(std::move(it));
    // Sent now when it can go at once; else it waits (see SendWaitingItems).
    SendWaitingItems(!SendAheadAllowed());
    // Still waiting or in flight: counted when its answer comes; else it failed (counted).
    for (const auto* items : {&m_itemsToSend, &m_itemsInFlight})
        for (const ITEM_IN_FLIGHT& other : *items)
            if (other.workIndex == index) return true;
    return false;
}

void CHalcinePstParser::SendWaitingItems(bool wait) {
    while (!m_itemsToSend.empty()) {
        if (!m_itemsInFlight.empty() && !RoomBeforeSplit()) {
            // The store may reach its split size with the items in flight: the next item goes
            // where their answers say.
            CollectOldestItem();
            continue;
        }
        if (!m_itemsInFlight.empty()) {
            // The item file is free once the agent has read the one before; when that cannot
            // be known, or the job takes one item at a time, once that item is answered.
            int taken = SendAheadAllowed() ? ItemFileTakenNow() : -1;
            if (taken == 0 && !wait) return;
            if (taken == 0 && !ItemFileTaken()) taken = -1;
            if (taken < 0) CollectSentItems();
        }
        ITEM_IN_FLIGHT it = std::move(m_itemsToSend.front());
        m_itemsToSend.pop_front();
        SendItem(std::move(it));
    }
}

void CHalcinePstParser::SendItem(ITEM_IN_FLIGHT it) {
    if (!AgentReadyWithItemFile(it.itemFile, it.item, it.folder)) return;
    // Sent now, answered while the next message is cut out (see CollectItemInFlight).
    bool sent = m_itemsInFlight.empty() ? m_agent.SendWriteItem(it.workFolder, it.target, it.saveAsCode)
                                        : m_agent.SendWriteItemAhead(it.workFolder, it.target, it.saveAsCode);
    if (!sent && !m_agent.IsRunning() && !it.sendFailed) {
        // It never reached the agent, which is gone: it goes to the agent started anew, after
        // the items sent before it.
        it.sendFailed = true;
        m_itemsToSend.push_front(std::move(it));
        return;
    }
    if (!sent) {
        ItemFailed("the agent could not store the item: " + m_agent.LastError(), it.item, it.folder);
        return;
    }
    it.request = m_agent.LastWriteRequest();
    m_itemsInFlight.push_back(std::move(it));
}

bool CHalcinePstParser::UploadItemThroughAgent(const std::string& emlPath) {
    // As the store route: the message is handed over in the working folder the item in
    // flight does not use; that item's EML then goes to the server (answered while this one
    // is converted and the next one cut out), and this one is sent to the agent.
    size_t index = 0;
    std::string work = FreeWorkFolder(&index);
    std::string agentEml = work + "EmlFile.Eml";
    bool handed = !work.empty() && CopyOver(emlPath, agentEml);
    CollectItemInFlight();
    if (!ReadyToSendToAgent(work, handed, agentEml)) return false;
    std::string temp = work + "QVS0089433" + std::to_string(m_nFolderItem) + ".eml";
    ::unlink(temp.c_str());
    if (!m_agent.SendWriteItem(work, temp, SAVE_AS_EML)) {
        ItemFailed("the agent could not prepare the message: " + m_agent.LastError());
        return false;
    }
    MarkItemInFlight(work, index);
    m_itemsInFlight.back().uploadFile = temp;
    m_itemsInFlight.back().subject = m_itemDetails.subject;
    return true;
}
