// The interfaces through which the archive converter meets its owner: the folder tree, the
// item grid and contact grid, the preview pane, status and progress lines, the save filters,
// the log, and the back end that receives the message file of each saved item. The owner
// (a window, a test, the dump tool) implements them; every text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A node of the folder tree; 0 is the root (the level above the archive's top folders).
using OlmNode = uintptr_t;

class IOlmFolderTree {
public:
    virtual ~IOlmFolderTree() = default;
    // The child of PARENT whose label equals LABEL exactly; 0 when none.
    virtual OlmNode FindChild(OlmNode parent, const std::string& label) const = 0;
    // A new last child of PARENT with the label and image (the image is also the item data).
    virtual OlmNode InsertNode(OlmNode parent, const std::string& label, int image) = 0;
    virtual void SetCheck(OlmNode node, bool checked) = 0;
    virtual bool GetCheck(OlmNode node) const = 0;
    virtual int GetImage(OlmNode node) const = 0;
    virtual std::string GetText(OlmNode node) const = 0;
    virtual OlmNode GetParent(OlmNode node) const = 0;
    // The first child of NODE (of the top level for 0) and the next sibling of NODE, in tree
    // order; 0 when there is none.
    virtual OlmNode GetChildItem(OlmNode node) const = 0;
    virtual OlmNode GetNextSiblingItem(OlmNode node) const = 0;
    virtual void Expand(OlmNode node) {}
};

// One row of the item grid, by column: 0 importance image, 1 icon image, 2 attachment image,
// 3 From, 4 Subject, 5 "Message Id", 6 entry reference (hidden), 7 Date/Time, 9 folder entry
// index (hidden), 11 folder name, 12 source. An image of -1 is "none".
struct OlmGridRow {
    int importanceImage = -1;
    int iconImage = 0;
    int attachmentImage = -1;
    std::string from;
    std::string subject;
    std::string column5;
    int64_t entryReference = 0;
    std::string dateTime;
    int64_t folderEntry = 0;
    std::string folderName;
    std::string source;
    bool shaded = false;  // background RGB 245, 245, 245 over columns 1 to 7
};

class IOlmItemGrid {
public:
    virtual ~IOlmItemGrid() = default;
    virtual int ColumnCount() const { return 13; }
    virtual void AddRow(const OlmGridRow& row, bool redraw) = 0;
};

// The contact grid of the other-items pane: one text row per contact.
class IOlmContactGrid {
public:
    virtual ~IOlmContactGrid() = default;
    virtual void AddImageTextRow(const std::string& text) = 0;
};

class IOlmPreview {
public:
    virtual ~IOlmPreview() = default;
    virtual void LoadFile(const std::string& path) = 0;
    virtual void SetAttachments(const std::vector<std::string>& names) = 0;
    virtual void SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ShowMessageText(const std::string& text) = 0;
    // The keys of the row the preview shows: its Date/Time text and its column-5 text.
    virtual std::string GetSelectedItemKey() const = 0;
    virtual std::string GetSelectedItemKey2() const { return std::string(); }
};

// A line of text (the status window of opening and saving).
class IOlmStatusLine {
public:
    virtual ~IOlmStatusLine() = default;
    virtual void SetText(const std::string& text) = 0;
};

class IOlmProgressBar {
public:
    virtual ~IOlmProgressBar() = default;
    virtual void SetPos(int percent) = 0;
    // One step forward (the long passes over a file).
    virtual void StepIt() {}
};

// The saving wizard's filters; without a wizard everything passes.
class IOlmSaveFilters {
public:
    virtual ~IOlmSaveFilters() = default;
    virtual bool PassesFolderNameFilter(const std::string& folderName) { return true; }
    // DATE: the item's date as FILETIME (UTC); 0 when it has none.
    virtual bool PassesSaveFilters(const std::string& from, const std::string& to, const std::string& subject,
                                   uint64_t date, const std::string& messageClass) {
        return true;
    }
};

class IOlmLog {
public:
    virtual ~IOlmLog() = default;
    virtual void Write(const std::string& line) = 0;
};

// What a back end answers when a folder's target is prepared.
enum class OlmFolderStart {
    Save,     // the folder's items follow
    Skip,     // the folder's target was refused: its items are left out (and counted)
    EndSave,  // no further folder can be saved
};

// Receives each saved item as a finished message file, and each folder before its items.
class IOlmItemBackEnd {
public:
    virtual ~IOlmItemBackEnd() = default;
    // Prepares the target of one checked folder. PATH: "Inbox\Projects\"; COMPONENTS: its
    // levels, top first.
    virtual OlmFolderStart BeginFolder(const std::string& path, const std::vector<std::string>& components,
                                       OlmNode node) {
        return OlmFolderStart::Save;
    }
    // The item goes through the agent (IMAP targets, the agent route).
    virtual void SaveItemThroughAgent(const std::string& emlPath) = 0;
    // The item is written without the agent.
    virtual void SaveItemDirect(const std::string& emlPath) = 0;
    // A part of the item just handed over could not be carried (an attachment the archive
    // does not hold); WHY names the item and the part. The save counts it as a failure.
    virtual void ItemPartLost(const std::string& why) { (void)why; }
};
