// The record of one Find or analysis-report run over one or more sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// REPORT_MODE: 0 plain Find, 1 item types, 2 mails by date, 3 mails by sender,
// 4 sender to receiver pairs.
enum REPORT_MODE : int32_t {
    REPORT_FIND = 0,
    REPORT_ITEM_TYPES = 1,
    REPORT_BY_DATE = 2,
    REPORT_BY_SENDER = 3,
    REPORT_SENDER_RECEIVER = 4,
};

struct REPORT_COUNTS {
    std::string m_strSourceLabel;    // put into the Find row's label column
    std::string m_strFromFilter;     // upper case; empty: not used
    std::string m_strToFilter;       // upper case; empty: not used
    std::string m_strSubjectFilter;  // upper case; empty: not used
    int64_t m_dateBefore = 0;        // upper bound, seconds since 1970 UTC (exclusive)
    int64_t m_dateAfter = 0;         // lower bound, seconds since 1970 UTC (exclusive)
    int32_t m_bOnlyWithAttachments = 0;
    int32_t m_bUseDateBefore = 0;
    int32_t m_bUseDateAfter = 0;
    int32_t m_nMode = REPORT_FIND;
    std::string m_strSourcePath;           // path of the source to read
    std::vector<std::string> m_listNames;  // in order of first appearance
    std::vector<int32_t> m_listCounts;     // parallel to m_listNames

    // Counts one occurrence of `name` (exact, case-sensitive comparison).
    void AddName(const std::string& name);
};
