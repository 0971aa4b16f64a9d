// The small interfaces through which the mailbox reader meets the window.
//
// The reader (CMboxReader) runs on the UI thread and never includes wx. The main
// window's views implement these interfaces; tests fake them. Every text is UTF-8.
// Folder paths that travel through the folder tree keep the system's "\" separator
// between node texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMboxReader;

// Image indexes of an item row's kind column (ITEM_KIND_IMAGE).
enum ItemKindImage : int32_t {
    ITEM_IMAGE_MAIL = 0,
    ITEM_IMAGE_ATTACHMENT = 5,  // the attachment clip of column 2
    ITEM_IMAGE_JOURNAL = 8,
    ITEM_IMAGE_TASK = 9,
    ITEM_IMAGE_CALENDAR = 10,
    ITEM_IMAGE_CONTACT = 11,
    ITEM_IMAGE_NOTE = 12,
    ITEM_IMAGE_DISTLIST = 13,
};

// Which grid layout a row is meant for.
enum class ItemRowLayout {
    ItemList,    // item list of the main window: from 3, subject 4, start 6, date 7, end 9, extra 10, source 11
    FindResult,  // Find dialog's result grid: from 3, subject 4, date 5, label 6, start 8, end 9, extra 10, source 12
};

// One row of the item list or of the Find result grid. The grid decides the columns
// from `layout`; the reader fills the values.
struct ItemRow {
    ItemRowLayout layout = ItemRowLayout::ItemList;
    int32_t kindImage = ITEM_IMAGE_MAIL;  // column 1
    bool hasAttachment = false;           // column 2 shows ITEM_IMAGE_ATTACHMENT when true
    std::string from;
    std::string subject;
    std::string dateText;  // local date and time as shown ("Invalid DateTime" when unreadable)
    bool dateValid = false;
    int64_t dateUnix = 0;     // the same instant, seconds since 1970 UTC (for sorting), when dateValid
    int64_t start = 0;        // start offset in the source; 0 for a single-message file
    int64_t end = 0;          // end offset (exclusive); 0 for a single-message file
    int64_t extra = 0;        // third position value; 0 for mailbox rows
    std::string source;       // MBOX path, or the full path of the single-message file
    std::string sourceLabel;  // FindResult only: the node text of the source searched
};

// The grid that receives rows (the item list's grid or the Find dialog's grid).
class IItemGrid {
public:
    virtual ~IItemGrid() = default;
    virtual size_t RowCount() const = 0;
    // Removes every row; the item list also clears its second grid.
    virtual void RemoveAllRows() = 0;
    // Asks for a repaint later.
    virtual void Invalidate() {}
    // Adds one row; `redraw` asks the grid to repaint now.
    virtual void AddRow(const ItemRow& row, bool redraw) = 0;
};

// Opaque handle of a folder-tree node; 0 is "no node".
using TreeNode = uintptr_t;

// The folder tree of the main window.
class IFolderTree {
public:
    virtual ~IFolderTree() = default;
    virtual std::string GetItemText(TreeNode node) const = 0;
    virtual TreeNode GetParent(TreeNode node) const = 0;       // 0 for a root
    virtual TreeNode GetFirstChild(TreeNode node) const = 0;   // 0 when none
    virtual TreeNode GetNextSibling(TreeNode node) const = 0;  // 0 when none
    // Creates or finds one node per component of `relativePath` ("\"-separated, a
    // trailing "\" allowed) below `root`; returns the node of the last component.
    virtual TreeNode AddFolderPathToTree(const std::string& relativePath, TreeNode root) = 0;
    // The same for names given one per level, so that a name holding a "\" stays one
    // name. Trees that can hold such names override this; the default joins the names
    // with "\".
    virtual TreeNode AddFolderComponentsToTree(const std::vector<std::string>& components, TreeNode root) {
        std::string path;
        for (const std::string& c : components) path += c + "\\";
        return AddFolderPathToTree(path, root);
    }
};

// The preview pane, its property grid and its text views, as the item extraction fills them.
class IPreviewSink {
public:
    virtual ~IPreviewSink() = default;
    // Empties the recipients, the property rows, the text preview and the hex view.
    virtual void ClearPreview() = 0;
    virtual void SetAttachments(const std::vector<std::string>& names) = 0;
    // The whole message (with its attachments) of the item shown, from which an attachment is
    // opened; empty when there is none. The file lives until the next item is extracted.
    virtual void SetMessageFile(const std::string& emlPath) {}
    // Shows the message file (an EML/MHT file); an empty path shows nothing.
    virtual void LoadFile(const std::string& emlPath) = 0;
    virtual void ClearPropertyRows() = 0;
    // One property-grid row: first "Header" with the whole header text, then each field.
    virtual void AddPropertyRow(const std::string& name, const std::string& value) = 0;
    // Full addresses joined with "," (no blank).
    virtual void SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc) = 0;
};

// The message pump of the main window (CMainFrame::PumpMessages): dispatches waiting
// window messages and returns the stop flag (true: the user asked to stop).
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    virtual bool PumpMessages() = 0;
    // The progress window's text line (the folder being searched); optional.
    virtual void SetProgressText(const std::string& text) {}
};

// Receives every message of a read started without a grid (save mode).
// `emlPath` is the message's temporary EML file (may be empty when it could not be
// made); it is deleted after the call. Set `kept` to false only when the message is
// no real message: the reader then drops its start. Raise reader.m_nSavedCount for
// each message saved.
class IMessageSaver {
public:
    virtual ~IMessageSaver() = default;
    virtual void SaveMessage(CMboxReader& reader, const std::string& emlPath, bool& kept) = 0;
    // A file of the saver's into which the reader may cut the next message of a mailbox
    // instead of a new temporary file: it is overwritten in place, and it is the `emlPath`
    // of that call and is not deleted afterwards. "" (the default): a temporary file.
    virtual std::string NextMessageCopyTarget() { return {}; }
};
