// The message side of the store reader: every message of a folder becomes an
// EML file (header fields, bodies, attachments, attached messages, recipients),
// an item record and a property file, and is handed to the save routes; or,
// when a grid is attached, a row of the item list, a Find result or a report count.
//
// The reader works in a private temporary folder of its own (0700): it is emptied
// before and after every message and removed with the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/pstreader/item_text.h"
#include "engine/pstreader/property_values.h"
#include "engine/pstreader/pst_parser.h"

struct REPORT_COUNTS;

namespace pstreader {

// The fields of one item as the save routes and the agent take them.
struct PARSED_ITEM {
    std::string kind = "EMAIL";  // "EMAIL", "CALENDER", "TASK", "CONTACT", "JOURNAL"
    std::string rtfBodyPath;
    uint64_t date = 0;  // FILETIME, UTC
    std::string messageClass;
    int32_t messageFlags = 0;
    std::string subject;
    std::string body;         // the item text of a non-mail item
    std::string furtherText;  // the sender
    int32_t iconIndex = 0;
    int32_t importance = 0;
    void Reset() { *this = PARSED_ITEM(); }
};

// The header fields and body files of one message.
struct MESSAGE_DETAILS {
    std::string subject, dateText, bcc, cc, to, from, transportHeaders;
    std::string bodyTextFile, htmlBodyFile, rtfBodyFile;
    bool bodyIsUnicode = false;
    uint64_t date = 0;
    std::string messageClass;
    int32_t messageFlags = 0, iconIndex = 0, importance = 0;
};

// Where the messages of a save go.
class IParsedMessageSink {
public:
    virtual ~IParsedMessageSink() = default;
    // True when items go through the agent (RTF bodies and attached messages as MSG).
    virtual bool ThroughAgent() const { return false; }
    // The saving wizard's filters; false drops the message.
    virtual bool PassesSaveFilters(const std::string& from, const std::string& to, const std::string& subject,
                                   uint64_t date, const std::string& messageClass) {
        (void)from, (void)to, (void)subject, (void)date, (void)messageClass;
        return true;
    }
    // Saves one item from its EML file (in the reader's folder; it is removed afterwards).
    virtual void SaveItem(const std::string& emlPath, const PARSED_ITEM& item) = 0;
    // Has the agent write an attached message as an MSG file at msgPath; true when written.
    virtual bool SaveAttachedAsMsg(const std::string& emlPath, const PARSED_ITEM& item, const std::string& msgPath) {
        (void)emlPath, (void)item, (void)msgPath;
        return false;
    }
    // A message of the folder whose data cannot be read from the store (it is not saved).
    virtual void ItemUnreadable() {}
    // Step text ("Saving 3 of 12"), detail text (the subject) and progress (0..100, or
    // -1: one step).
    virtual void Progress(const std::string& step, const std::string& detail, int position) {
        (void)step, (void)detail, (void)position;
    }
};

// One row of the item list or the Find grid of a parsed store.
struct ParsedItemRow {
    bool findResult = false;
    int importanceImage = -1;  // 2 high, 3 low, -1 none
    int itemImage = 0;
    bool attachmentImage = false;
    std::string from, subject, dateText, state;  // state: "Existing" or "Lost/Deleted" (item list)
    std::string sourceLabel, sourcePath, folderText;
    uint64_t nid = 0, dataBid = 0, subnodeBid = 0;
    uint32_t textColour = 0;        // RGB of columns 3 to 7 (item list)
    uint32_t stateColour = 0;       // RGB of column 8
    bool unreadBackground = false;  // RGB 245,245,245 behind columns 1 to 7
    // Cell texts by column as the grid shows them.
    std::vector<std::pair<int, std::string>> Cells() const;
};

class IParsedItemGrid {
public:
    virtual ~IParsedItemGrid() = default;
    virtual size_t RowCount() const = 0;
    virtual void AddRow(const ParsedItemRow& row, bool redraw) = 0;
};

// An appointment put on the preview's planner (times in seconds since 1970 UTC).
struct PlannerAppointment {
    int64_t start = 0, end = 0;
    bool allDay = false;
    std::string description;
    uint32_t background = 0;  // RGB
};

// The preview's planner.
class IParsedPlanner {
public:
    virtual ~IParsedPlanner() = default;
    virtual void AddAppointment(const PlannerAppointment& appointment) = 0;
    // Moves the planner to the local date of this time (seconds since 1970 UTC).
    virtual void ShowDate(int64_t unixTime) { (void)unixTime; }
};

// The progress window's text grid, which lists the contacts of a contacts folder
// (it fills its rows three cells at a time).
class IProgressTextGrid {
public:
    virtual ~IProgressTextGrid() = default;
    virtual void AddImageTextRow(const std::string& text) = 0;
};

// One row of the preview's property grid.
struct PropertyGridRow {
    std::string tag;       // "0x%.8X" of id << 16 | type (a mapped named property: its LID)
    std::string name;      // the property's name
    std::string typeName;  // "PT_UNICODE", ...
    std::string value;     // the value as text
    std::string rawFile;   // a file in the reader's folder holding the raw value
};

// The preview pane of the main window, as one parsed item fills it.
class IParsedPreview {
public:
    virtual ~IParsedPreview() = default;
    // Empties the property grid, the two text panes of the advanced view and its hex view.
    virtual void ClearPropertyView() = 0;
    virtual void AddPropertyRow(const PropertyGridRow& row) = 0;
    // Shows an RTF body in the rich-text pane.
    virtual void LoadFileRtf(const std::string& rtfPath) = 0;
    // Hides the browser pane and shows this text in the text pane.
    virtual void SetPlainText(const std::string& text) = 0;
    // Shows the message file.
    virtual void LoadFile(const std::string& emlPath) = 0;
    virtual void SetAttachments(const std::vector<std::string>& names) = 0;
    virtual void SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc) = 0;
    // The status line: the item text of a non-mail item.
    virtual void SetStatusText(const std::string& text) = 0;
};

// The date and time of a delivery-time text "%a %m/%d/%Y %H:%M %p" (local time; the
// AM/PM part is ignored, the hour already runs 0 to 23) as seconds since 1970;
// false when the numbers do not form a valid date.
bool ParseDateText(const std::string& text, int64_t& unixTime);

// The background of the next appointment put on the planner: a process-wide value
// starting at 10, 7,000 further each time, back to 30 once past 0xFFFFFF.
uint32_t NextPlannerColour();

class CParsedMessageReader {
public:
    // `propertyFile`: where the agent's property file is written ("" : none).
    CParsedMessageReader(CHalcinePstParser& parser, const std::string& propertyFile);
    // Where the next items' property files go (the agent's exchange folder changes when it is started again).
    void SetPropertyFile(const std::string& path) { propertyFile_ = path; }
    ~CParsedMessageReader();
    CParsedMessageReader(const CParsedMessageReader&) = delete;
    CParsedMessageReader& operator=(const CParsedMessageReader&) = delete;

    // The private working folder ("/"-terminated); "" when it could not be made.
    const std::string& WorkFolder() const { return work_; }

    void SetSink(IParsedMessageSink* sink) { sink_ = sink; }
    // A grid switches the reader to rows (preview mode); null switches it off.
    void SetPreviewMode(IParsedItemGrid* grid) { grid_ = grid; }
    // A Find or report run (with a grid): the record that receives matches and counts.
    void SetReport(REPORT_COUNTS* report) { report_ = report; }
    // The preview pane that shows a message read in preview mode (null: none).
    void SetPreviewView(IParsedPreview* preview) { preview_ = preview; }
    // Names of property ids and LIDs in the property grid; unset: the property-name
    // dictionary's name of the id ("0x%.8X" of an id it does not hold).
    std::function<std::string(unsigned)> propertyName;
    // Where the appointments of the item list go (null: nowhere).
    void SetPlanner(IParsedPlanner* planner) { planner_ = planner; }
    // Where the items of a contacts folder go while rows are read (null: nowhere).
    void SetProgressTextGrid(IProgressTextGrid* grid) { textGrid_ = grid; }

    // Starts a folder: its item count, its text in rows and whether it is a contacts folder.
    void BeginFolder(uint32_t itemCount, const std::string& folderText, int folderImage);

    // Reads one message node and saves it (or adds its row).
    void SaveParsedMessage(uint64_t dataBid, uint64_t nid, uint64_t subnodeBid, bool deleted);
    // Reads a message into an EML file; "" when nothing was built.
    std::string GetEmailInformation(uint64_t dataBid, uint64_t nid, uint64_t subnodeBid);

    std::string CreateMessage(const PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld, int depth);
    void GetMessageProperty(const PROPERTY_LIST& props, MESSAGE_DETAILS& md);
    void ReadRecipients(const LOCAL_DESCRIPTORS& ld, const std::string& headers, std::string& to, std::string& cc,
                        std::string& bcc);
    void UpdateOtherProp(const std::string& emlPath, const PROPERTY_LIST& props, uint64_t subnodeBid);
    bool AddParsedItemRow(uint64_t dataBid, uint64_t subnodeBid, uint64_t nid, bool foundByScan);

    // Deleted-items mode: 2 skips deleted messages, 3 skips the others.
    int deletedMode = 0;
    // Attached messages nested deeper than this are attached without their own attachments.
    int maxNesting = 8;
    PARSED_ITEM item;
    int folderItem = 0;
    uint32_t folderItemCount = 0;
    int matchingMessages = 0;
    int unreadResults = 0;
    uint64_t appointmentStart = 0;
    std::string sourcePath;

private:
    struct Attachment {
        std::string type, name, file, contentId;
    };
    void CollectAttachments(const LOCAL_DESCRIPTORS& ld, std::vector<Attachment>& out, int depth);
    void ClearWorkFolder();
    std::string NewFile(const std::string& extension) const;
    std::string ComposeFrom(const PROPERTY_LIST& props);
    // The raw data of the item's subnodes, in order, up to the first that cannot be read.
    std::vector<Bytes> SubnodeData(uint64_t subnodeBid);
    void PlaceOnPlanner(const PROPERTY_LIST& props, const std::string& subject);
    void FillPropertyGrid(const PROPERTY_LIST& props);
    void ShowPreview(const std::string& emlPath);

    CHalcinePstParser& parser_;
    std::string work_;
    std::string propertyFile_;
    IParsedMessageSink* sink_ = nullptr;
    IParsedItemGrid* grid_ = nullptr;
    REPORT_COUNTS* report_ = nullptr;
    IParsedPlanner* planner_ = nullptr;
    IParsedPreview* preview_ = nullptr;
    std::string previewTextFile_;
    bool previewTextUnicode_ = false;
    IProgressTextGrid* textGrid_ = nullptr;
    NAMED_PROPERTY_MAP map_;
    bool mapLoaded_ = false;
    bool unreadable_ = false;  // the last message's data could not be read
    std::string to_, cc_, bcc_;
    bool topLevel_ = false;
    bool hasHtmlBody_ = false;
    std::string rtfBodyPath_;
    std::string folderText_;
    int folderImage_ = 0;
};

}  // namespace pstreader
