// PST split by size, the store name of a source and the folder kinds of the agent.
#include <algorithm>

#include "engine/pst_parser.h"
#include "platform/core/text_case.h"

int64_t GetSplitLimit(int splitIndex) {
    static const int64_t kGb = int64_t(1) << 30;
    static const int64_t kLimits[] = {0,           kGb,      kGb * 3 / 2, 2 * kGb,  kGb * 5 / 2, 3 * kGb,
                                      kGb * 7 / 2, 4 * kGb,  5 * kGb,     10 * kGb, 15 * kGb,    20 * kGb,
                                      25 * kGb,    30 * kGb, 35 * kGb,    40 * kGb, 45 * kGb};
    if (splitIndex < 1 || splitIndex > 16) return 0;
    return kLimits[splitIndex];
}

int64_t CHalcinePstParser::SplitLimit() const {
    int64_t limit = GetSplitLimit(m_settings.m_nSplitIndex);
    if (limit != 0 && m_pServices && m_pServices->m_nTestSplitLimit > 0) limit = m_pServices->m_nTestSplitLimit;
    return limit;
}

bool CHalcinePstParser::RoomBeforeSplit() const {
    const int64_t limit = SplitLimit();
    if (limit == 0) return true;
    // An item adds to the store at most a few times its message (texts in UTF-16, the body
    // in more than one form) and a little for its entries.
    uint64_t most = m_nStoreSize;
    for (const ITEM_IN_FLIGHT& it : m_itemsInFlight) most += 6 * it.messageBytes + (64 << 10);
    return most < uint64_t(limit);
}

void CHalcinePstParser::SplitStoreIfFull() {
    const int64_t limit = SplitLimit();
    if (limit == 0) return;
    if (static_cast<int64_t>(m_nStoreSize) < limit) return;
    // Items still on their way go into this part (only when one added more than RoomBeforeSplit
    // allowed for); the next part starts after their answers.
    if (!m_itemsInFlight.empty()) return;
    m_agent.CloseAgent();
    // Same name: the agent finds the file present and opens the next free name.
    if (!m_agent.StartAgent(m_settings.m_strDestination, GetTargetStoreName(), {}, {}, {}, {}, 0)) {
        m_agent.CloseAgent();
        if (m_bStopped) return;  // stopped while the next part started
        if (m_pServices && m_pServices->m_showMessage) m_pServices->m_showMessage("Some problem occurs while saving");
        Problem("The next part of the PST store could not be started (" + m_agent.LastError() + "); the rest of " +
                m_strSourcePath + " was not saved.");
        return;
    }
    m_nStoreSize = 0;
    if (!m_strAgentTargetFolder.empty())
        m_agent.SelectFolder(m_strAgentTargetFolder, GetAgentFolderKind(GetFolderContainerClass(m_hAgentTargetNode)));
}

std::string CHalcinePstParser::GetTargetStoreName() const {
    // The source's file name: after the last "/"; a "\" in it is a character of the name.
    std::string name = mm::Utf8Upper(SanitizeName(SourceFileName(m_strSourcePath)));
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size()))
            name.replace(at, from.size(), to);
    };
    replaceAll(".OST", ".PST");
    replaceAll(".NST", ".PST");
    if (m_settings.m_bRoute) name = m_settings.m_strPrefix + name;
    return name;
}

std::string CHalcinePstParser::GetFolderContainerClass(TreeNode node) const {
    if (const FOLDER_ROW* row = m_folders.Find(node)) return row->m_strClass;
    return {};
}

int GetAgentFolderKind(const std::string& containerClass) {
    std::string upper = mm::Utf8Upper(containerClass);
    static const struct {
        const char* text;
        int kind;
    } kKinds[] = {{"IPF.NOTE", 1},    {"IPF.TASK", 2},   {"IPF.CONTACT", 3},
                  {"IPF.APPOINT", 4}, {"IPF.STICKY", 5}, {"IPF.JOURNA", 6}};
    for (const auto& k : kKinds)
        if (upper.find(k.text) != std::string::npos) return k.kind;
    return 1;
}
