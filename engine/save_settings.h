// The per-source settings of a save, filled by the route selectors and read by every
// route.
#pragma once

#include <string>

// What `m_nTargetKind` holds: the kind of target a save writes to.
enum TARGET_KIND : int {
    TARGET_KIND_OTHER = 0,        // files, a PST store or an Outlook Express store
    TARGET_KIND_IMAP_SERVER = 4,  // an IMAP mailbox: every item goes through the agent's upload
};

struct SAVE_SETTINGS {
    int m_nTargetKind = TARGET_KIND_OTHER;  // a TARGET_KIND
    bool m_bRoute = false;                  // true: every item passes through the Outlook agent
    bool m_bStore = false;                  // true: the target is a store (PST or Outlook Express)
    bool m_bOption = false;                 // "Hierarchy starts without Top of Personal Folder in Outlook" (kept only)
    std::string m_strDestination;           // destination folder, always ending with "/"
    int m_nOEFolderId = 0;                  // parent Outlook Express folder of the folders created
    int m_nSplitIndex = 0;                  // PST split index; 0: no split
    std::string m_strPrefix;                // PST store-name prefix

    void Reset() { *this = SAVE_SETTINGS(); }
};

// The folders of one source that are to be saved, a row each.
#include <cstdint>
#include <vector>

#include "mailbox/reader_interfaces.h"

struct FOLDER_ROW {
    std::string m_strName;
    std::string m_strClass;    // container class; empty when the source does not say
    uint64_t m_nNodeId = 0;    // store reader only
    uint64_t m_nParentId = 0;  // store reader only
    uint32_t m_nItemCount = 0;
    TreeNode m_node = 0;
    bool m_bFlag = false;  // store reader only
};

struct FOLDER_TABLE {
    std::vector<FOLDER_ROW> m_rows;

    size_t Rows() const { return m_rows.size(); }
    // The first row of the node, or null.
    const FOLDER_ROW* Find(TreeNode node) const {
        for (const FOLDER_ROW& row : m_rows)
            if (row.m_node == node) return &row;
        return nullptr;
    }
};
