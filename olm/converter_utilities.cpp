// Small operations of the converter: the stop test, the folder lists and item counts, the
// checked-folder test of the tree and the date-range test.
#include "olm/archive_converter.h"

#include <algorithm>

bool COlmArchiveConverter::IsNotStopped(const std::string&, const std::string&) const { return !m_bStop; }

void COlmArchiveConverter::GetFolderLists(std::vector<OlmNode>** treeItems, std::vector<std::string>** folderKeys) {
    if (treeItems) *treeItems = &m_listTreeItems;
    if (folderKeys) *folderKeys = &m_listFolderKeys;
}

void COlmArchiveConverter::ResetItemCounts() {
    m_nTotalCount = 0;
    m_nUnreadCount = 0;
}

bool COlmArchiveConverter::HasCheckedFolder(OlmNode item) const {
    if (!m_pTree) return false;
    for (OlmNode child = m_pTree->GetChildItem(item); child != 0; child = m_pTree->GetNextSiblingItem(child)) {
        // The archive's own node (its text is the archive path) does not count as a folder.
        if (m_pTree->GetCheck(child) && m_pTree->GetText(child) != m_strArchivePath) return true;
        if (m_pTree->GetChildItem(child) != 0 && HasCheckedFolder(child)) return true;
    }
    return item != 0 && m_pTree->GetCheck(item) && m_pTree->GetText(item) != m_strArchivePath;
}

bool COlmArchiveConverter::IsDateInRanges(const COleDateTimeValue& date) const {
    auto notAfter = [](const COleDateTimeValue& a, const COleDateTimeValue& b) {
        return a.SameAs(b) || a.EarlierThan(b);
    };
    size_t n = std::min(m_listRangeStarts.size(), m_listRangeEnds.size());
    for (size_t i = 0; i < n; ++i)
        if (notAfter(m_listRangeStarts[i], date) && notAfter(date, m_listRangeEnds[i])) return true;
    return false;
}
