// COlmArchiveConverter: reads an Outlook for Mac archive (.olm, a zip package of XML item
// files and attachment files), builds its folder tree, lists, finds and counts its items,
// and turns each item of the checked folders into a message file for a back end.
//
// The archive is read through its central directory; an entry is named by the file offset
// of its local header (its entry reference). Scratch files live in a private folder of the
// converter's own below the private temporary base: it is emptied for every item and at the
// end of every save, and removed with the converter. A working folder given by the owner is
// never deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ole_date.h"
#include "engine/save_records.h"
#include "engine/save_settings.h"
#include "mailbox/report_counts.h"
#include "olm/item_parser.h"
#include "olm/item_records.h"
#include "olm/owner_interfaces.h"
#include "olm/zip_archive.h"

// The entries recorded under one folder node, in the order they were met. The two lists
// run in step: one element per entry (the entry's name is the archive's, looked up by its
// reference). An archive of hundreds of thousands of mails costs a dozen bytes a mail here.
struct GetFolderItemInfo {
    int nFirstValue = 0;
    int nSecondValue = 0;
    OlmNode folderNode = 0;
    std::vector<int64_t> entryReferences;  // local-header offsets
    std::vector<int> attachmentFlags;      // 1 for an entry below "com.microsoft.__attachments"
    struct AttachmentPath {
        int64_t reference = 0;
        std::string path;  // lower-cased entry path
    };
    std::vector<AttachmentPath> attachmentPaths;  // the entries with an attachment path, in order

    // The entry reference of the attachment whose path equals REFERENCE (letters A to Z
    // compared lower-cased), or whose path followed by ">" does; -1 when none matches.
    int64_t FindEntryOffset(const std::string& reference) const;
};

// ATTACHMENT_DETAILS: four parallel arrays, one element per attachment.
struct ATTACHMENT_DETAILS {
    std::vector<std::string> arrContentType;
    std::vector<std::string> arrName;
    std::vector<std::string> arrPath;
    std::vector<std::string> arrContentID;
    std::vector<std::pair<std::string, std::string>> lost;  // name and why, of each attachment left out
};

// The item handed to a back end: the agent's item record and what only the converter fills.
struct OLM_ITEM_DETAILS : ITEM_DETAILS {
    std::string senderText;
    int flagStatus = 0;
    uint64_t startDate = 0, dueDate = 0, completedDate = 0, reminderDate = 0;

    void ResetAll() {
        Reset();
        senderText.clear();
        flagStatus = 0;
        startDate = dueDate = completedDate = reminderDate = 0;
    }
};

struct SAVE_SERVICES;

// One row of the item list chosen for a save of selected items.
struct OlmSelectedRow {
    std::string sourcePath;  // the row's source (the archive path of column 12)
    int64_t entryReference = 0;
    int64_t folderEntry = -1;  // index into m_listFolderInfo
    std::string dateText;      // the row's Date/Time text
    std::string column5;       // the row's column-5 text
};

// How a save ended: what was saved, what was refused and why, the stores and folders made.
struct OLM_SAVE_ENDING {
    int saved = 0;
    int failed = 0;
    bool stopped = false;
    std::string error;                         // why the save could not run or ended early
    std::vector<std::string> failures;         // one line per refused item or folder
    std::vector<std::string> notes;            // one line per saved item that lost a part (naming both)
    std::vector<std::string> archiveProblems;  // what of a damaged archive was passed over
    std::vector<std::string> storePaths;       // PST stores the agent opened
    std::vector<std::string> targetFolders;    // folders made for file targets
    bool Succeeded() const {
        return error.empty() && failed == 0 && !stopped && notes.empty() && archiveProblems.empty();
    }
    // The line that says, once, that the archive is damaged and what was passed over;
    // empty for a sound archive.
    std::string DamageText() const;
    std::string Text() const;
};

// The stop callback: answers true when the owner asked to stop.
using OlmStopCallback = bool (*)(void* context);

class COlmArchiveConverter {
public:
    // WORKFOLDER: the owner's working folder, never written to or deleted (each save hands its
    // items to the agent in a private working folder of its own, removed when the save ends).
    // NAMESUFFIX: appended to scratch names.
    COlmArchiveConverter(const std::string& workFolder, const std::string& nameSuffix);
    ~COlmArchiveConverter();
    COlmArchiveConverter(const COlmArchiveConverter&) = delete;
    COlmArchiveConverter& operator=(const COlmArchiveConverter&) = delete;

    // ---- Opening ----
    // Opens the archive and builds the folder tree in m_pTree. False (with the reason in
    // LastError() and "Opening file Fail.." on the status line) when the archive cannot be
    // opened or holds no readable directory.
    bool OpenArchive(const std::string& archivePath, const std::string& outputFolder, IOlmStatusLine* status,
                     IOlmProgressBar* progress);
    // Remembers the path and opens the archive (its directory is read here).
    bool OpenArchiveFile(const std::string& path);
    // Builds the folder tree of the open archive into TREE. The first and third arguments
    // are kept for callers of the older interface and are not read.
    bool ReadArchive(int unused, IOlmFolderTree* tree, bool directRead);
    void CloseArchiveFile();
    const std::string& LastError() const { return m_strLastError; }
    // Entries of the archive that were passed over, with the reason.
    const std::vector<std::string>& ArchiveProblems() const;
    const olm::ZipArchive& Archive() const { return m_archive; }

    // ---- Folder tree ----
    std::string ReadEntryAtHeader(const std::string& extractFolder, int64_t headerOffset, bool extract);
    // Extracts the entry into FOLDER under a fresh name; its path, or empty on failure.
    std::string ExtractEntryAtHeader(const std::string& folder, int64_t headerOffset);
    OlmNode AddFolderPath(const std::string& key, const std::string& kind);
    OlmNode InsertFolderNode(const std::string& label, OlmNode parent, int image);
    OlmNode FindFolderNode(const std::string& key) const;
    void AddFolderEntry(OlmNode node, int64_t reference, int attachmentFlag, const std::string& attachmentPath);
    // The record of a folder node, and its index in m_listFolderInfo (-1 when none).
    GetFolderItemInfo* FindFolderInfo(OlmNode node, int64_t* index = nullptr) const;
    std::string GetFolderNameById(OlmNode node) const;
    int GetFolderKindById(OlmNode node) const;

    // ---- Items ----
    // Walks the entries of one folder: lists them into GRID, filters or counts them for
    // REPORT, or (no grid) saves them through the back end.
    void ProcessFolderEntries(OlmNode folder, IOlmItemGrid* grid, int unused, bool countFlag, REPORT_COUNTS* report);
    void ProcessParsedItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                           GetFolderItemInfo* folderEntry, bool countFlag, REPORT_COUNTS* report);
    void ProcessContactItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                             GetFolderItemInfo* folderEntry, REPORT_COUNTS* report);
    void ProcessCalendarItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                              GetFolderItemInfo* folderEntry, REPORT_COUNTS* report);
    void ProcessTaskItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference, GetFolderItemInfo* folderEntry,
                          REPORT_COUNTS* report);
    void ProcessNoteItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference, GetFolderItemInfo* folderEntry,
                          REPORT_COUNTS* report);
    // The item's message file, or empty when it could not be made or was filtered out.
    std::string PrepareItemEml(int64_t reference, GetFolderItemInfo* folderEntry);
    void SaveOrListItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference, GetFolderItemInfo* folderEntry,
                        const std::string& fromText, const std::string& subjectText, const std::string& dateText,
                        const std::string& column5Text, int priority);
    void RenderSelectedRecord(int kind);
    std::string WriteItemEml(COlmItemParser& parser, bool preferRichText, GetFolderItemInfo* folderEntry);
    std::string WriteTextToTempFile(const std::string& text);
    void ResolveAttachments(const std::string& list, ATTACHMENT_DETAILS& details, GetFolderItemInfo* folderEntry);
    // Logs an attachment left out of ITEM and keeps the line for the back end (HandToBackEnd).
    void LostAttachment(const std::string& item, const std::string& name, const std::string& why);
    void CountForReport(const std::string& classText, COlmItemParser& parser, REPORT_COUNTS* report);

    // ---- Saving the checked folders to the back end ----
    void SaveCheckedFolders();
    std::string MapTargetFolderPath(OlmNode folder, std::vector<std::string>* components);
    std::string GetFolderName(OlmNode node) const;
    // Store name and folder classes of a PST target.
    std::string GetTargetStoreName() const;
    std::string GetFolderClass(OlmNode node) const;

    // ---- Saving to a target (route 0: written here, 1: through the agent) ----
    // Route 0 with the store flag: Outlook Express; route 0 without: EML or MBOX
    // (m_nOutputType 5); route 1 with the store flag: a PST store; route 1 without: per-item
    // files of m_nSaveAsCode. SERVICES gives the agent program, the routes of the other
    // parts of the program and the prompt.
    OLM_SAVE_ENDING SaveFolders(int route, bool storeFlag, bool option, const std::string& destination, int value,
                                int splitIndex, const std::string& prefix, const SAVE_SERVICES& services);
    // The checked folders to mailboxes of an IMAP server (TLS only). AOL: the provider row is
    // "AOL" (mailbox levels joined with "_").
    OLM_SAVE_ENDING SaveToImapServer(const std::string& user, const std::string& password, const std::string& host,
                                     int port, bool aol, const SAVE_SERVICES& services);
    // Rows for a save in selected-items mode (m_bShowSelectedRecord).
    std::vector<OlmSelectedRow> m_selectedRows;
    std::string m_strTargetSubFolder;

    // ---- Small operations ----
    // True unless the converter was asked to stop (the two texts are not read).
    bool IsNotStopped(const std::string& unused1, const std::string& unused2) const;
    // The addresses of the list of folder tree items and of the parallel list of folder keys.
    void GetFolderLists(std::vector<OlmNode>** treeItems, std::vector<std::string>** folderKeys);
    uint32_t GetSpareValue() const { return m_nSpareValue; }
    // Sets the total and the unread item count of a folder listing to 0.
    void ResetItemCounts();
    // True when a folder below ITEM (without one: below m_hTreeRoot) is checked, or when ITEM
    // itself is checked and is not the archive's own node (whose text is the archive path).
    bool HasCheckedFolder(OlmNode item) const;
    bool HasCheckedFolder() const { return HasCheckedFolder(m_hTreeRoot); }
    // True when DATE lies in at least one of the ranges m_listRangeStarts[i] to
    // m_listRangeEnds[i] (both ends included; dates less than half a second apart are equal).
    bool IsDateInRanges(const COleDateTimeValue& date) const;
    // The date ranges IsDateInRanges tests, paired by position; the owner fills them.
    std::vector<COleDateTimeValue> m_listRangeStarts, m_listRangeEnds;

    // ---- DOCX package ----
    // Rewrites an unpacked DOCX package in PACKAGEFOLDER: its fixed parts (content types,
    // relationships, document properties, theme) are replaced by built-in ones, the image
    // reference values of "word/document.xml" are emptied (the first embed and the first r:id
    // value of each line; the lines are kept) and "word/media/" is removed. The package stays
    // unpacked. Nothing is reported: a part that cannot be written is skipped, a document that
    // cannot be read stays as it was.
    void NormaliseDocxPackage(const std::string& packageFolder);
    void ClearImageEmbedIds(const std::string& documentPath);
    void ClearImageRelIds(const std::string& documentPath);

    // ---- Folders ----
    // The private scratch folders of the converter; ClearScratchFolders empties them.
    void ClearScratchFolders();
    const std::string& ScratchFolder() const { return m_strScratchRoot; }
    const std::string& ItemFolder() const { return m_strItemFolder; }
    const std::string& MessageFolder() const { return m_strMessageFolder; }

    // ---- Members the owner sets ----
    OlmStopCallback m_pfnStopRequested = nullptr;
    void* m_pStopContext = nullptr;
    OlmNode m_hTreeRoot = 0;
    IOlmProgressBar* m_pProgressSource = nullptr;
    IOlmPreview* m_pPreviewView = nullptr;
    IOlmContactGrid* m_pContactGrid = nullptr;
    IOlmStatusLine* m_pStatusWnd = nullptr;
    IOlmSaveFilters* m_pFilters = nullptr;
    IOlmLog* m_pLog = nullptr;
    IOlmItemBackEnd* m_pBackEnd = nullptr;
    int m_nSaveAsCode = 0;
    int m_nOutputType = 0;
    bool m_bShowSelectedRecord = false;
    std::string m_strSelectedKey1, m_strSelectedKey2;
    int m_nTargetKind = TARGET_KIND_OTHER;  // 4: IMAP server
    bool m_bThroughAgent = false;           // the item goes through the agent
    bool m_bDestinationOption = false;      // drop "Top of Personal Folders" and above from target paths
    std::string m_strStorePrefix;

    // ---- State ----
    std::string m_strEmlTo, m_strEmlCc, m_strEmlBcc;
    std::vector<std::string> m_lostParts;  // what the item being saved lost (LostAttachment)
    std::string m_strWorkFolder;
    std::string m_strNameSuffix;
    std::vector<OlmNode> m_listTreeItems;
    std::vector<std::string> m_listFolderKeys;
    std::vector<std::unique_ptr<GetFolderItemInfo>> m_listFolderInfo;
    struct FolderRow {
        std::string name;
        OlmNode node = 0;
    };
    std::vector<FolderRow> m_folderTable;
    IOlmFolderTree* m_pTree = nullptr;
    IOlmItemGrid* m_pItemGrid = nullptr;
    IOlmProgressBar* m_pProgress = nullptr;
    IOlmStatusLine* m_pOpenStatus = nullptr;
    OLM_ITEM_DETAILS m_itemDetails;
    int m_nItemNumber = 0;
    int m_nTotalCount = 0;
    int m_nUnreadCount = 0;
    std::string m_strArchivePath;
    std::string m_strOutputFolder;
    std::string m_strFolderCaption;
    bool m_bStop = false;
    uint32_t m_nSpareValue = 0;
    std::vector<CNT_DETAILS> m_listContacts;
    std::vector<CALENDAR_DETAILS> m_listCalendar;
    std::vector<TASK_DETAILS> m_listTasks;
    std::vector<NOTE_DETAILS> m_listNotes;
    COlmItemParser m_parser;

private:
    bool StopRequested() const;
    void SetProgress(int percent);
    void SetStatusText(const std::string& text);
    void Log(const std::string& line);
    void ListHeaderEntries();
    void ListMailItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference, GetFolderItemInfo* folderEntry,
                      bool countFlag, REPORT_COUNTS* report);
    void ListRecordItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference, GetFolderItemInfo* folderEntry,
                        const std::string& fromText, const std::string& subjectText, const std::string& dateText,
                        const std::string& column5Text, int priority);
    void HandToBackEnd(const std::string& emlPath);
    bool ParseEntry(int64_t reference);
    void CopyParsedLists(COlmItemParser& parser);
    int64_t FolderEntryIndex(const GetFolderItemInfo* folderEntry) const;
    void ResetScratchFolder(const std::string& folder);
    void ClearImageAttributeValues(const std::string& documentPath, std::string_view prefix);

    olm::ZipArchive m_archive;
    std::string m_strLastError;
    std::string m_strScratchRoot;
    std::string m_strItemFolder;     // extracted item and attachment files of one item
    std::string m_strMessageFolder;  // body files and the built message of one item
};

// Free helpers of the folder tree and the item classes.
std::string FolderPartOfPath(const std::string& text);
int CountBackslashes(const std::string& text);
std::string PathComponent(const std::string& key, int index);
int FolderImageByName(const std::string& key, const std::string& component, int depth);
int FolderImageByKind(const std::string& kind);
std::string TitleCaseLabel(const std::string& text);
int ItemImageFromClass(const std::string& classText);
// The subject of a note as Outlook shows it: its title, or without one the first line of its
// text.
std::string NoteSubject(const std::string& title, const std::string& plainText);
int FolderKindFromClass(const std::string& folderClass);
std::vector<std::string> SplitXmlElements(const std::string& text);
void ParseOpfAttributes(const std::string& element, std::vector<std::string>& names, std::vector<std::string>& values);
void LookupAttributeValue(const std::string& name, std::string& out, const std::vector<std::string>& names,
                          const std::vector<std::string>& values);
