// One folder's message file (<name>.dbx): its records, their message text and the
// writing of new messages.
//
// Message text is kept in a chain of 0x210-byte blocks (own offset, body length, text
// length, next block, 512 bytes of text); a message info record points to the first
// block; the file's tree lists the records in order of their indexes.
//
// Writing: new messages are appended; the tree and the file header are written by
// Flush (and Close), so a reader sees the messages of the last flush. A file never grows
// past its size limit (2 GB, the format's limit): a message that would pass it is
// refused with MessageFile::Full.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dbx/code_page.h"
#include "platform/dbx/dbx_io.h"
#include "platform/dbx/segment_allocator.h"

namespace mm::dbx {

// What the store keeps about one message (texts as stored: code page bytes).
struct MessageRecord {
    uint32_t id = 0;
    uint32_t flags = 0;
    bool read = false;
    uint32_t size = 0;          // length of the message text as recorded
    uint64_t sentTime = 0;      // FILETIME (UTC), 0 when unknown
    uint64_t receivedTime = 0;  // FILETIME (UTC), 0 when unknown
    std::string subject;
    std::string normalizedSubject;
    std::string displayFrom;
    std::string displayTo;
    std::string messageId;
    uint32_t recordOffset = 0;
    uint32_t firstBlock = 0;
};

class MessageFile {
public:
    enum class Status { Ok, Error, Full };

    MessageFile() = default;
    ~MessageFile();
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    // Opens an existing message file; read-only unless `writable`.
    bool Open(const std::string& path, bool writable, std::string* error);
    // Creates a new, empty message file for the folder named `folderName` (code page bytes).
    bool Create(const std::string& path, const std::string& folderName, std::string* error);
    // Writes what is pending (Flush) and closes the file.
    bool Close(std::string* error);

    // Size limit of the file (kMaxFileSize unless lowered, for tests).
    void SetSizeLimit(uint64_t limit) { m_sizeLimit = limit; }
    // The code page the texts of new message records are written in (windows-1252 unless set).
    void SetCodePage(const CodePage& codePage) { m_codePage = codePage; }

    // --- reading ---
    // Records in tree order. Records that cannot be read are left out; the result is then
    // false with *error telling the first fault, and `records` holds every readable one.
    bool List(std::vector<MessageRecord>& records, std::string* error) const;
    // The same records handed one at a time, in the same order, none kept.
    bool ForEachRecord(const std::function<void(MessageRecord&&)>& each, std::string* error) const;
    // Streams the message text of a record to `sink` (which may return false to stop).
    // A damaged chain (a block outside the file, a wrong marker or length, a block reached
    // twice) ends with false and *error; what came before went to the sink.
    bool ReadText(const MessageRecord& record, const std::function<bool(const char*, size_t)>& sink,
                  std::string* error) const;
    bool ReadText(const MessageRecord& record, std::string& text, std::string* error) const;
    // Message count recorded in the header.
    uint32_t HeaderCount() const { return m_headerCount; }

    // --- writing ---
    // Whether a message of `bytes` bytes still fits below the size limit.
    bool HasRoomFor(uint64_t bytes) const;
    // Starts a new message; then Write its text and Commit (or Abort).
    Status Begin(std::string* error);
    Status Write(const char* data, size_t count, std::string* error);
    // Stores the record of the message begun; `id` receives its index. The message is
    // unread until SetRead.
    Status Commit(uint32_t& id, std::string* error);
    void Abort();
    bool SetRead(uint32_t id, bool read, std::string* error);
    // Writes the tree and the header.
    bool Flush(std::string* error);

    uint32_t MessageCount() const { return uint32_t(m_records.size()); }
    uint32_t UnreadCount() const { return m_unread; }
    uint64_t FileEnd() const { return m_alloc.End(); }

private:
    bool ReadHeader(std::string* error);
    bool LoadTree(std::string* error);
    void LoadDeletedTreeNodes();
    bool WriteBlock(bool last, std::string* error);
    uint64_t TreeReserve(uint64_t count) const;
    bool WriteHeader(std::string* error);
    bool ReleaseOldTree(std::string* error);

    DbxFile m_file;
    std::string m_path;
    bool m_writable = false;
    bool m_dirty = false;
    uint64_t m_sizeLimit = 0x7fffffff;  // kMaxFileSize
    CodePage m_codePage;
    std::string m_header;  // the file header as read or built (kFileHeaderSize bytes)
    uint32_t m_headerCount = 0;
    uint32_t m_lastIndex = 0;
    uint32_t m_unread = 0;
    SegmentAllocator m_alloc;
    std::vector<uint32_t> m_records;        // record offsets in tree order
    std::vector<uint32_t> m_treeNodes;      // nodes of the tree on disk
    std::vector<uint32_t> m_freeNodes;      // tree nodes free for reuse
    std::vector<uint32_t> m_releasedNodes;  // nodes of an older tree, free after the header names the new one
    // Records written since opening: index -> (record offset, flags entry position, flags).
    struct NewRecord {
        uint32_t offset;
        uint32_t flagsAt;
        uint32_t flags;
    };
    std::unordered_map<uint32_t, NewRecord> m_new;

    // The message being written.
    bool m_inMessage = false;
    uint32_t m_firstBlock = 0;
    uint32_t m_blockOffset = 0;  // offset of the block being filled
    std::string m_block;         // its 0x210 bytes
    uint32_t m_blockFill = 0;
    std::string m_run;  // blocks waiting to be written, contiguous from m_runOffset
    uint64_t m_runOffset = 0;
    uint64_t m_messageLength = 0;
    std::string m_headPart;                 // the first bytes of the message, for its record
    bool m_headComplete = false;            // the header block's end is in m_headPart
    uint64_t m_messageLimit = 0;            // file end the message being written may reach
    mutable uint64_t m_reserveFor = ~0ull;  // record count the cached node count is for
    mutable uint64_t m_reserveNodes = 0;
};

}  // namespace mm::dbx
