// Saving a PST or OST store: the store reader reads the store's folders and turns each
// message into a message file in its private folder; the file goes the way a message cut
// out of a mailbox goes (the agent's store or files, the direct files, the Outlook Express
// store, the mail server).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/ole_date.h"
#include "engine/pst_parser.h"
#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/message_reader.h"
#include "engine/pstreader/pst_parser.h"
#include "engine/save_filters.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/text_case.h"

namespace {

// Where the store reader's messages go: the saving parser's item savers.
class StoreMessageSink : public pstreader::IParsedMessageSink {
public:
    StoreMessageSink(CHalcinePstParser& saver, pstreader::CParsedMessageReader& reader, bool throughAgent)
        : saver_(saver), reader_(reader), throughAgent_(throughAgent) {}

    bool ThroughAgent() const override { return throughAgent_; }

    bool PassesSaveFilters(const std::string& from, const std::string& to, const std::string& subject, uint64_t date,
                           const std::string& messageClass) override {
        if (saver_.m_pServices && saver_.m_pServices->m_bSavingFromFind) return true;
        const COleDateTimeValue when = date ? FileTimeToLocalText(mapi::FileTime{date})
                                            : COleDateTimeValue(0, COleDateTimeValue::invalid);
        return ::PassesSaveFilters(saver_.m_pFilterPage, from, to, subject, when, messageClass);
    }

    void SaveItem(const std::string& emlPath, const pstreader::PARSED_ITEM& item) override {
        if (saver_.StopRequested()) return;
        saver_.TakeStoreItemDetails(item);
        ++saver_.m_nSelectionCount;
        saver_.m_nFolderItem = reader_.folderItem;
        if (saver_.m_pServices && saver_.m_pServices->m_pPump)
            saver_.m_pServices->m_pPump->SetProgressText("Saving Item(s) " + std::to_string(saver_.m_nFolderItem) +
                                                         " ");
        const bool ok = throughAgent_ ? saver_.SaveItemThroughAgent(emlPath, {}) : saver_.SaveItemDirect(emlPath);
        if (ok && !saver_.ItemsPending() && !saver_.m_uploadInFlight.active) ++saver_.m_nSaved;
        // The agent and the upload read this item's files in the reader's folder, which the
        // reader empties before the next message: the answers are taken here.
        saver_.CollectItemInFlight();
        saver_.CollectUploadInFlight();
    }

    void ItemUnreadable() override {
        ++saver_.m_nSelectionCount;
        saver_.m_nFolderItem = reader_.folderItem;
        saver_.ItemFailed(unreadableReason);
    }

    bool SaveAttachedAsMsg(const std::string& emlPath, const pstreader::PARSED_ITEM& item,
                           const std::string& msgPath) override {
        saver_.TakeStoreItemDetails(item);
        const bool ok = saver_.SaveItemThroughAgent(emlPath, msgPath);
        saver_.CollectItemInFlight();
        return ok;
    }

private:
public:
    std::string unreadableReason = "the message cannot be read from the store";

private:
    CHalcinePstParser& saver_;
    pstreader::CParsedMessageReader& reader_;
    bool throughAgent_;
};

}  // namespace

bool CHalcinePstParser::IsStoreSource(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool store = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "!BDN", 4) == 0;
    ::close(fd);
    return store;
}

void CHalcinePstParser::TakeStoreItemDetails(const pstreader::PARSED_ITEM& item) {
    ITEM_DETAILS& d = m_itemDetails;
    d.Reset();
    d.kind = item.kind;
    d.rtfBodyPath = item.rtfBodyPath;
    d.date = item.date;
    d.messageClass = item.messageClass;
    d.messageFlags = item.messageFlags;
    d.subject = item.subject;
    d.body = item.body;
    d.furtherText = item.furtherText;
    d.iconIndex = item.iconIndex;
    d.importance = item.importance;
}

void CHalcinePstParser::SaveStoreFolders() {
    pstreader::CHalcinePstParser store;
    if (!store.OpenSourceStore(m_strSourcePath)) {
        Problem("The store " + m_strSourcePath + " cannot be read (" + store.LastError() +
                "); nothing of it was saved.");
        return;
    }
    // A copy cut off: the folders and messages past its end are lost, which the ending says.
    if (store.CutShort())
        Problem("The store " + m_strSourcePath + " was not saved whole: " + store.CutShortText() + ".");
    store.SetStop([this] { return StopRequested(); });
    pstreader::MemoryFolderTree tree;
    const pstreader::TreeNode root = tree.InsertNode(pstreader::kTreeRoot, m_strSourcePath, 0, false);
    store.LoadBTreeFolders(&tree, root);
    store.LoadNamedPropertyMap();

    const bool throughAgent = m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER || m_settings.m_bRoute;
    // The property file goes to the exchange folder of the agent running when each item is read.
    auto propertyFile = [&] {
        return throughAgent && !m_agent.ExchangeFolder().empty()
                   ? m_agent.ExchangeFolder() + agentrec::AGENT_PROPERTY_FILE
                   : std::string();
    };
    pstreader::CParsedMessageReader reader(store, propertyFile());
    if (reader.WorkFolder().empty()) {
        Problem("The store " + m_strSourcePath + " was not saved: no private working folder can be made.");
        return;
    }
    StoreMessageSink sink(*this, reader, throughAgent);
    if (store.CutShort()) sink.unreadableReason += " (" + store.CutShortText() + ")";
    m_bPropertyFilePerItem = throughAgent;
    reader.SetSink(&sink);
    reader.sourcePath = m_strSourcePath;

    const std::string sourceLevel = SanitizeName(SourceFileName(m_strSourcePath));
    for (const pstreader::FolderRow& row : store.folderTable) {
        if (StopRequested()) return;
        if (row.node == pstreader::kTreeRoot || row.node == root) continue;
        if (!PassesFolderNameFilter(m_pFilterPage, row.name)) continue;
        // The folder's target path: the store's file name, then the folder names below the
        // store's top folder, "\"-separated.
        std::vector<std::string> components;
        for (pstreader::TreeNode n = row.node; n && n != root; n = tree.Parent(n)) {
            const std::string upper = mm::Utf8Upper(tree.Text(n));
            if (upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE")
                break;
            components.insert(components.begin(), SanitizeName(tree.Text(n)));
        }
        components.insert(components.begin(), sourceLevel);
        std::string target;
        for (const std::string& level : components) target += level + "\\";
        m_strCurrentFolder = target;
        if (m_pServices && m_pServices->m_pPump) m_pServices->m_pPump->SetProgressText("Saving Folder : " + target);
        const TargetFolder opened = OpenTargetFolder(target, components, row.name, row.containerClass, 0);
        if (opened == TargetFolder::EndSource) return;
        if (opened == TargetFolder::Skip) continue;
        // Numbers continue where an earlier folder with the same target stopped.
        auto it = m_mapLastItem.find(target);
        reader.BeginFolder(row.itemCount, row.name, pstreader::GetFolderImageFromClass(row.containerClass));
        reader.folderItem = it == m_mapLastItem.end() ? 0 : it->second;
        m_nFolderItemCount = row.itemCount;
        uint32_t found = 0;
        store.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t nid, uint64_t sub) {
            if (StopRequested()) return;
            ++found;
            reader.SetPropertyFile(propertyFile());
            reader.SaveParsedMessage(data, nid, sub, false);
        });
        // The folder's count names messages the cut-off index no longer reaches: each one
        // counts as failed.
        if (store.CutShort() && !StopRequested())
            for (uint32_t i = found; i < row.itemCount; ++i) {
                m_nFolderItem = ++reader.folderItem;
                ++m_nSelectionCount;
                ItemFailed(sink.unreadableReason);
            }
        CollectItemInFlight();
        CollectUploadInFlight();
        m_mapLastItem[target] = reader.folderItem;
        if (m_bStopped) return;
    }
}
