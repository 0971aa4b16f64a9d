// One saving job as the saving wizard hands it over: six plain page objects (the
// wizard's dialogs fill them; tests and bench/save_job fill them directly) packed in a
// SAVE_JOB, and what the job ends with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/save_filters.h"

// OUTPUT_TYPE of the first saving page.
enum OUTPUT_TYPE : int {
    OUTPUT_PST = 1,
    OUTPUT_MSG = 2,
    OUTPUT_DBX = 3,
    OUTPUT_EML = 4,
    OUTPUT_MBOX = 5,
    OUTPUT_IMAP = 6,
    OUTPUT_TXT = 7,
    OUTPUT_RTF = 8,
    OUTPUT_DOC_OUTLOOK = 9,
    OUTPUT_HTML = 10,
    OUTPUT_MHTML = 11,
    OUTPUT_PDF = 12,
    OUTPUT_DOC = 22,
    OUTPUT_DOCX = 23,
};

// SAVE_AS_CODE of the parser and of the agent's write request.
enum SAVE_AS_CODE : int {
    SAVE_AS_TXT = 0,
    SAVE_AS_RTF = 1,
    SAVE_AS_MSG = 3,
    SAVE_AS_DOC_OUTLOOK = 4,
    SAVE_AS_HTML = 5,
    SAVE_AS_MSG_UNICODE = 9,
    SAVE_AS_MHTML = 10,
    SAVE_AS_EML = 1024,
    SAVE_AS_PDF = 2001,
    SAVE_AS_DOC = 2002,
    SAVE_AS_DOCX = 2003,
};

// Output type page.
struct CDlgSaving1Data {
    int m_nOutputType = 0;  // OUTPUT_TYPE
    bool m_bPst = false;    // true when the output is a PST; the driver also sets it for agent file formats
};

// Filter page: the output-kind flag and the filter tabs.
struct CDlgSaving2Data {
    bool m_bStore = false;  // the target is a store: PST or Outlook Express
    TEXT_FILTER m_filterFrom;
    TEXT_FILTER m_filterTo;
    TEXT_FILTER m_filterSubject;
    TEXT_FILTER m_filterFolderName;
    ITEM_TYPE_FILTER m_filterItemType;
    DATE_RANGE_FILTER m_filterDateRange;
};

// Destination page.
struct CDlgSaving3Data {
    std::string m_strDestination;      // folder on disk
    bool m_bWithoutTopFolder = false;  // "Hierarchy starts without Top of Personal Folder in Outlook"
    int m_nOEFolderId = 0;             // Outlook Express folder chosen (Outlook Express targets only)
};

// PST page: split size and store-name prefix.
struct CDlgSaving2_1Data {
    int m_nSplitIndex = 0;  // 0 "Do not split file", 1..16 (see GetSplitLimit)
    std::string m_strPrefix;
};

// Server login page.
struct CDlgImapSettingsData {
    std::string m_strLogin;
    std::string m_strPassword;
    std::string m_strHost;
    int m_nPort = 993;
    std::string m_strProvider;  // provider row name, "AOL" flattens mailbox paths
};

// MBOX page.
struct CDlgSavingInMBOXData {
    std::string m_strDestination;
    std::string m_strMailClient;
};

// The six pages in the order the save driver takes them.
struct SAVE_JOB {
    CDlgSaving1Data* m_pPage1 = nullptr;
    CDlgSaving2Data* m_pPage2 = nullptr;
    CDlgSaving3Data* m_pPage3 = nullptr;
    CDlgSaving2_1Data* m_pPage2_1 = nullptr;
    CDlgImapSettingsData* m_pImap = nullptr;
    CDlgSavingInMBOXData* m_pMbox = nullptr;
};

// The six pages of one job held together, for those that fill them in place of the wizard: the
// Save command of the Find window, the engine tests and the benchmarks.
struct SAVE_PAGES {
    CDlgSaving1Data p1;
    CDlgSaving2Data p2;
    CDlgSaving3Data p3;
    CDlgSaving2_1Data p21;
    CDlgImapSettingsData imap;
    CDlgSavingInMBOXData mbox;

    SAVE_PAGES() = default;
    SAVE_PAGES(int outputType, const std::string& destination, bool storeFlags = true) {
        SetOutput(outputType, destination, storeFlags);
    }
    // OUTPUT_TYPE into DESTINATION (the MBOX page's destination too). With STORE_FLAGS the pages
    // also say what the wizard's say for that type: a PST output is a PST, and PST and Outlook
    // Express outputs are stores.
    void SetOutput(int outputType, const std::string& destination, bool storeFlags = true) {
        p1.m_nOutputType = outputType;
        p3.m_strDestination = mbox.m_strDestination = destination;
        if (storeFlags) {
            p1.m_bPst = outputType == OUTPUT_PST;
            p2.m_bStore = outputType == OUTPUT_PST || outputType == OUTPUT_DBX;
        }
    }
    // The job over these pages; they must outlive it.
    SAVE_JOB Job() { return {&p1, &p2, &p3, &p21, &imap, &mbox}; }
};

// How a job ends, for the window to show.
struct SAVE_ENDING {
    enum Kind {
        Aborted,         // "Saving process aborted by user."
        PstStores,       // the dialog listing every PST store written
        ServerSaved,     // "Data has been saved." (IMAP)
        OutlookExpress,  // the Outlook Express message
        SavedFiles,      // the "Saved Files" dialog with the destination
    };
    Kind m_kind = SavedFiles;
    bool m_bPstFlag = false;                    // given to the "Saved Files" dialog
    std::string m_strDestination;               // shown as a link by the dialogs
    std::vector<std::string> m_listStorePaths;  // PST stores the agent reported as opened
    std::vector<std::string> m_listStoreNames;
    int m_nSaved = 0;                         // items written
    int m_nFailed = 0;                        // items that could not be saved
    std::vector<std::string> m_listProblems;  // folders or sources that could not be saved, one line each

    // The message text as the user reads it: the ending's own text, then, when items
    // failed, "N item(s) could not be saved." and the problems. A job with failures
    // never reads as a plain success.
    std::string Text() const;
    // A job that ended on its own without saving, failing or missing anything: it found
    // nothing to save, and says so instead of a success.
    bool SavedNothing() const { return m_kind != Aborted && m_nSaved == 0 && m_nFailed == 0 && m_listProblems.empty(); }
};

// Texts of the endings.
inline constexpr const char* kTextAborted = "Saving process aborted by user.";
inline constexpr const char* kTextDataSaved = "Data has been saved.";
inline constexpr const char* kTextNothingSaved =
    "No item was saved: the checked folders hold no item that passes the filters.";
inline constexpr const char* kTextOutlookExpressSaved =
    "Data has been saved in Outlook Express. Open the destination Outlook Express folder to see the recovered items.";

// The split limit in bytes of a split index (1 GB = 2^30 bytes); 0 when the index
// means no split.
int64_t GetSplitLimit(int splitIndex);
