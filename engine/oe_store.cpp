#include "engine/oe_store.h"

std::string COutlookExpressStore::LastError() const {
    return m_writer.Errors().empty() ? std::string("unknown fault") : m_writer.Errors().back();
}

bool COutlookExpressStore::Open(std::string& error) {
    if (m_writer.OpenOEStore()) return true;
    error = LastError();
    m_reported = m_writer.Errors().size();
    return false;
}

bool COutlookExpressStore::OpenFolderPath(const std::string& targetPath, int parentFolderId, std::string& error) {
    size_t before = m_writer.Errors().size();
    if (m_writer.OpenOEFolderPath(targetPath, uint32_t(parentFolderId))) return true;
    error = m_writer.Errors().size() > before ? m_writer.Errors().back() : std::string("no target folder");
    m_reported = m_writer.Errors().size();
    return false;
}

bool COutlookExpressStore::SaveMessage(const std::string& emlPath, const WaitPoll&, std::string& error) {
    switch (m_writer.SaveItemToOEFolder(emlPath)) {
        case COEWriter::ItemResult::Saved: return true;
        case COEWriter::ItemResult::NotSavedFolderFull:
            error = "its Outlook Express folder reached the 2 GB limit";
            return false;
        case COEWriter::ItemResult::Failed: break;
    }
    error = m_writer.IsStoreOpen() ? LastError() : std::string("no Outlook Express store is open");
    return false;
}

std::vector<std::string> COutlookExpressStore::Finish() {
    m_writer.Finish();
    std::vector<std::string> out;
    for (size_t i = m_reported; i < m_writer.Errors().size(); ++i) out.push_back(m_writer.Errors()[i]);
    m_reported = m_writer.Errors().size();
    if (m_writer.NotSavedFullCount() > 0)
        out.push_back(std::to_string(m_writer.NotSavedFullCount()) +
                      " item(s) were not saved because their Outlook Express folder reached the 2 GB limit.");
    return out;
}

std::function<std::unique_ptr<IOutlookExpressStore>()> OutlookExpressStoreFactory(mm::dbx::StoreSettings settings) {
    return [settings]() { return std::make_unique<COutlookExpressStore>(settings); };
}
