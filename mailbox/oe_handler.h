// The Outlook Express store reader: lists the store's folders into a tree (the folder
// picker of the saving wizard fills its tree this way), lists a folder's messages into a
// grid and exports one message to a temporary MHTML file.
//
// The store is our own layer (platform/dbx); its folder and code page come from the
// settings unless Initialize is given them. Every text is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/store.h"

// Handle of a node of the picker's tree; 0 is "no node" (and, as a parent, the root).
using OETreeNode = uintptr_t;

// The tree the folder picker shows.
class IOEFolderTree {
public:
    virtual ~IOEFolderTree() = default;
    // Inserts a node as the last child of `parent` (0: at the top); returns it.
    virtual OETreeNode InsertItem(const std::string& text, int image, int selectedImage, OETreeNode parent) = 0;
    virtual void SetCheck(OETreeNode node, bool checked) = 0;
    virtual void SetItemData(OETreeNode node, uint32_t data) = 0;
};

// One row of a folder's message list.
struct OEMessageRow {
    int image = 0;           // column 1
    std::string from;        // column 3: the display From
    std::string subject;     // column 4: the normalised subject
    std::string received;    // column 5: FormatStoreDate of the received time
    uint64_t messageId = 0;  // column 6
};

class IOEMessageGrid {
public:
    virtual ~IOEMessageGrid() = default;
    virtual void RemoveAllRows() = 0;
    virtual void AddRow(const OEMessageRow& row) = 0;
    virtual void Redraw() {}
};

// The progress bar (0 to 100) and the status text of a listing.
class IOEListingProgress {
public:
    virtual ~IOEListingProgress() = default;
    virtual void SetPos(int percent) = 0;
    virtual void SetStatus(const std::string& text) = 0;
};

class COEHandler {
public:
    // Record of the message exported last.
    struct Exported {
        std::string path;
        std::string texts[3];
        std::vector<std::string> attachmentNames;
        std::string moreTexts[5];
    };

    COEHandler();
    virtual ~COEHandler();
    COEHandler(const COEHandler&) = delete;
    COEHandler& operator=(const COEHandler&) = delete;

    // Opens the store named by the settings; keeps the tree. False with
    // m_strLastError "Fail to create oe instance" when the store cannot be opened.
    bool Initialize(IOEFolderTree* tree);
    bool Initialize(IOEFolderTree* tree, const mm::dbx::StoreSettings& settings);
    // Fills the tree with the sub-folders of `folderId` below `parent`, depth first; each
    // node checked, image 3, its item data the folder id.
    void FillFolderTree(uint32_t folderId, OETreeNode parent);
    // Opens a folder (releasing the one open before) and reads its message count.
    bool OpenFolder(uint32_t folderId);
    // Lists the messages of a folder into the grid (each argument may be null).
    void ListFolderMessages(uint32_t folderId, IOEMessageGrid* grid, IOEListingProgress* progress);
    // Writes a message of the open folder to "tempfil<n>.mht" in the temporary folder and
    // reads its attachment names.
    void ExportMessage(uint64_t messageId);
    void CloseFolder();
    void SetLastError(const std::string& text) { m_strLastError = text; }

    Exported m_exported;
    std::unique_ptr<mm::dbx::Store> m_pStore;
    std::string m_strLastError;
    std::string m_strLastErrorDetail;  // the store's own reason for the last failure
    IOEFolderTree* m_pTree = nullptr;
    void (*m_pfnProgress)(void*) = nullptr;
    void* m_pProgressContext = nullptr;
    int32_t m_nMessageCount = 0;
    bool m_bStop = false;
};

// A store time (FILETIME, UTC) as local time "%a, %d %b %Y %H:%M:%S"; empty when the time
// does not survive the conversion to a date and back to the second.
std::string FormatStoreDate(uint64_t filetime);
