#include "engine/save_filters.h"

#include "engine/save_job.h"
#include "platform/core/text_case.h"
#include "mailbox/mbox_reader.h"

bool TEXT_FILTER::Matches(const std::string& text) const {
    if (m_nMode != Contains && m_nMode != DoesNotContain) return true;
    std::string lower = mm::Utf8Lower(text);
    for (const std::string& word : m_listWords) {
        if (lower.find(mm::Utf8Lower(word)) != std::string::npos) return m_nMode == Contains;
    }
    return m_nMode == DoesNotContain;
}

bool ITEM_TYPE_FILTER::Matches(const std::string& messageClass) const {
    if (m_nMode != SelectedOnly && m_nMode != ExcludeSelected) return true;
    std::string kind = GetItemKindName(messageClass);
    for (const std::string& chosen : m_listKinds) {
        if (chosen == kind) return m_nMode == SelectedOnly;
    }
    return m_nMode == ExcludeSelected;
}

bool DATE_RANGE_FILTER::InRange(const COleDateTimeValue& date, size_t i) const {
    if (i >= m_listStarts.size() || i >= m_listEnds.size()) return false;
    // "not earlier than the start and not later than the end": an invalid date is
    // neither earlier nor later, so it only fails the equality half of the test
    if (!date.IsValid()) return false;
    const COleDateTimeValue& start = m_listStarts[i];
    const COleDateTimeValue& end = m_listEnds[i];
    return !date.EarlierThan(start) && !date.LaterThan(end);
}

bool DATE_RANGE_FILTER::Matches(const COleDateTimeValue& date) const {
    if (m_nMode != Between && m_nMode != NotBetween) return true;
    size_t n = std::min(m_listStarts.size(), m_listEnds.size());
    for (size_t i = 0; i < n; ++i) {
        if (InRange(date, i)) return m_nMode == Between;
    }
    return m_nMode == NotBetween;
}

bool PassesSaveFilters(const CDlgSaving2Data* page, const std::string& from, const std::string& to,
                       const std::string& subject, const COleDateTimeValue& date, const std::string& messageClass) {
    if (!page) return true;
    return page->m_filterFrom.Matches(from) && page->m_filterTo.Matches(to) && page->m_filterSubject.Matches(subject) &&
           page->m_filterItemType.Matches(messageClass) && page->m_filterDateRange.Matches(date);
}

bool PassesFolderNameFilter(const CDlgSaving2Data* page, const std::string& folderName) {
    return !page || page->m_filterFolderName.Matches(folderName);
}
