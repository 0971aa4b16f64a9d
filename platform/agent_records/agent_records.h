// The records the main program and OutlookAgent exchange over the channel
// (platform/channel), byte for byte, and the exchange files both agree on.
//
// All records are little-endian; texts are UTF-16LE, NUL-terminated inside
// their fixed field (units after the terminator carry no meaning). Encode
// writes a field's text cut to fit with its terminator; senders test Fits()
// first and refuse a record whose text is too long instead of cutting it.
//
//   code  record                          bytes  direction
//   1124  AGENT_OPEN_STORE_REQUEST         3042  main program -> agent
//   1125  AGENT_SELECT_FOLDER_REQUEST     10004  main program -> agent
//   1126  AGENT_WRITE_ITEM_REQUEST        1204  main program -> agent
//      3  AGENT_STORE_SIZE_REPLY              8  agent -> main program (after every item written to a PST)
//      4  AGENT_STORE_OPENED_REPLY         1204  agent -> main program (once per PST open request)
//      5  AGENT_ITEM_NOTE_REPLY            1024  agent -> main program (a write request's reason or note)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace agentrec {

constexpr uint32_t AGENT_CMD_OPEN_STORE = 1124;
constexpr uint32_t AGENT_CMD_SELECT_FOLDER = 1125;
constexpr uint32_t AGENT_CMD_WRITE_ITEM = 1126;
constexpr uint32_t AGENT_REPLY_STORE_SIZE = 3;
constexpr uint32_t AGENT_REPLY_STORE_OPENED = 4;
constexpr uint32_t AGENT_REPLY_ITEM_NOTE = 5;

// True when TEXT, as UTF-16 code units plus a terminating NUL unit, fits a field of FIELD_BYTES.
bool FitsUtf16Field(const std::string& text, size_t fieldBytes);

struct AGENT_OPEN_STORE_REQUEST {
    static constexpr size_t kSize = 3042;
    std::string targetFolder;   // offset 0, 520 bytes: folder in which the store is created
    std::string storeFileName;  // offset 520, 520 bytes: with or without ".pst"
    std::string reserved1;      // offset 1040, 1000 bytes: sent empty
    std::string reserved2;      // offset 2040, 1000 bytes: sent empty
    uint8_t flag = 0;           // offset 3040; offset 3041 is padding

    bool Fits() const;
    std::array<uint8_t, kSize> Encode() const;
    static AGENT_OPEN_STORE_REQUEST Decode(const uint8_t* bytes);  // kSize bytes
};

struct AGENT_SELECT_FOLDER_REQUEST {
    static constexpr size_t kSize = 10004;
    std::string folderPath;  // offset 0, 10000 bytes: "Inbox\Sub\" below the top of the store
    int32_t kind = 0;        // offset 10000: AGENT_FOLDER_KIND

    bool Fits() const;
    std::array<uint8_t, kSize> Encode() const;
    static AGENT_SELECT_FOLDER_REQUEST Decode(const uint8_t* bytes);
};

struct AGENT_WRITE_ITEM_REQUEST {
    static constexpr size_t kSize = 1204;
    std::string workingFolder;  // offset 0, 600 bytes: folder of "EmlFile.Eml", ending with a separator
    std::string target;         // offset 600, 600 bytes: empty (keep in the store) or the output file path
    int32_t saveAsCode = 3;     // offset 1200: SAVE_AS_CODE

    bool Fits() const;
    std::array<uint8_t, kSize> Encode() const;
    static AGENT_WRITE_ITEM_REQUEST Decode(const uint8_t* bytes);
};

struct AGENT_STORE_OPENED_REPLY {
    static constexpr size_t kSize = 1204;
    std::string pstPath;      // offset 0, 600 bytes: the path used after the free-name search (cut to 299 units)
    std::string displayName;  // offset 600, 600 bytes (cut to 299 units); offset 1200: 4 reserved bytes

    std::array<uint8_t, kSize> Encode() const;
    static AGENT_STORE_OPENED_REPLY Decode(const uint8_t* bytes);
};

struct AGENT_STORE_SIZE_REPLY {
    static constexpr size_t kSize = 8;
    uint64_t size = 0;

    std::array<uint8_t, kSize> Encode() const;
    static AGENT_STORE_SIZE_REPLY Decode(const uint8_t* bytes);
};

// Sent before the answer of a write request when the agent has something to say about the item:
// why it was not written (answer 0, e.g. "No space left on device"), or what was left out of
// the item it wrote (answer 1).
struct AGENT_ITEM_NOTE_REPLY {
    static constexpr size_t kSize = 1024;
    std::string text;  // offset 0, 1024 bytes (cut to 511 units)

    std::array<uint8_t, kSize> Encode() const;
    static AGENT_ITEM_NOTE_REPLY Decode(const uint8_t* bytes);
};

// AGENT_FOLDER_KIND values.
enum AgentFolderKind : int32_t {
    kFolderMail = 1,
    kFolderTask = 2,
    kFolderContact = 3,
    kFolderAppointment = 4,
    kFolderStickyNote = 5,
    kFolderJournal = 6,
};

// ---- exchange files ------------------------------------------------------------------------

// The message file the main program writes in its working folder before each write request.
constexpr const char* AGENT_EML_FILE = "EmlFile.Eml";
// In the exchange folder: the item file (UTF-16LE, CR LF lines), the optional property file and
// the attachment list.
constexpr const char* AGENT_ITEM_FILE = "11comtextjj.t";
constexpr const char* AGENT_PROPERTY_FILE = "11comtextjj.tProp";
constexpr const char* AGENT_ATTACHMENT_LIST_FILE = "11comtextjjAttach.t";

// The exchange folder of the agent whose window title is TITLE ("<GUID>{...}"): "Temp" and the
// title's GUID below the private per-user temporary base. Every agent has its own, so agents
// running at the same time (of one job, of two jobs, of two programs) never share their
// exchange files. The agent makes it private (0700) and holds it as an owned folder
// (platform/core/temp_base_use.h) for its life; it is removed when the agent ends. Only the
// path is given here. Returns false and fills *error when the title carries no GUID or the
// base is refused.
bool AgentExchangeFolder(const std::string& title, std::filesystem::path& folder, std::string* error = nullptr);
// Every exchange folder's name starts with this.
constexpr const char* AGENT_EXCHANGE_FOLDER_PREFIX = "Temp{";

// In the exchange folder: the agent's record of which write requests went into its PST store,
// so that after an agent ended without its answers the main program knows which of the items
// it sent were stored. Write requests are numbered from 1 in the order the agent takes them
// (every write request counts, stored or not). Before the agent stores the item of a request,
// it appends one AGENT_COMMIT_RECORD: the request's number and the commit count
// (pst::PstWriter::CommitCount) the store's header will carry once the item is in the file.
// An item that is then not stored leaves its record behind; the next record with the same
// commit count replaces it.
constexpr const char* AGENT_COMMIT_FILE = "11comtextjjCommits.t";

struct AGENT_COMMIT_RECORD {
    static constexpr size_t kSize = 16;
    uint64_t request = 0;  // offset 0
    uint32_t commit = 0;   // offset 8; offset 12: a check of both
    std::array<uint8_t, kSize> Encode() const;
    // False for bytes that are not a whole record (a record cut short or damaged).
    static bool Decode(const uint8_t* bytes, AGENT_COMMIT_RECORD& out);
};

// The write requests whose items are in the store, from the commit file's bytes and the commit
// count the store's header on disk shows; ascending.
std::vector<uint64_t> StoredWriteRequests(const std::string& commitFile, uint32_t storeCommits);

// The item file's bytes for a UTF-8 text (UTF-16LE, no byte-order mark), and back.
std::string EncodeItemFileText(const std::string& utf8);
std::string DecodeItemFileText(const std::string& utf16le);

}  // namespace agentrec
