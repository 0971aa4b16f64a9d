/*
 * Reads and appends to one folder's message file: message texts as chains of blocks, one indexed
 * info record per message, and a tree that lists the record offsets. A writer calls Open or
 * Create, then Begin, Write and Commit for each message, and finally Close. Blocks and records
 * reach the file by the end of Commit, but the tree and the header follow only in Flush, so until
 * then a new message is known only to m_records. The allocator m_alloc hands out the space, and
 * m_treeNodes and m_freeNodes keep the live tree's nodes apart from those that may be overwritten.
 */
#include "platform/dbx/message_file.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "platform/dbx/dbx_format.h"
#include "platform/dbx/indexed_info.h"
#include "platform/dbx/message_header.h"
#include "platform/dbx/tree.h"

namespace mm::dbx {

namespace {

constexpr uint32_t kFirstSectorEnd = kFileHeaderSize + kMessageFileInfoLength;
constexpr size_t kHeadPartMax = 64 * 1024;  // message bytes kept for the record's fields
constexpr size_t kRunMax = 1 << 20;         // blocks gathered before one write
constexpr size_t kRecordTextMax = 1024;     // longest text kept in a record
constexpr uint32_t kRecordMax = 0x4000;     // no record is longer (texts are cut)

// Returns false so that a bool method can fail in one statement. Methods that return Status
// discard the false with a comma operator.
bool SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Cut(const std::string& s) { return s.size() > kRecordTextMax ? s.substr(0, kRecordTextMax) : s; }

uint64_t NowFiletime() { return UnixToFiletime(int64_t(std::time(nullptr))); }

// The 20-byte header put over a free tree node: own offset, length without this header, full
// length, and at byte 16 the offset of the next free node. LoadDeletedTreeNodes and ReleaseOldTree
// read the same places.
struct DeletedHeader {
    static std::string Make(uint32_t offset, uint32_t size, uint32_t next) {
        std::string h(0x14, '\0');
        Put32(h.data(), offset);
        Put32(h.data() + 4, size - 0x14);
        Put32(h.data() + 8, size);
        Put32(h.data() + 16, next);
        return h;
    }
};

}  // namespace

// An error while closing is lost here; a caller that needs to know whether the index was written
// must call Close itself.
MessageFile::~MessageFile() {
    if (m_file.IsOpen() && m_writable) Close(nullptr);
}

bool MessageFile::ReadHeader(std::string* error) {
    m_header.assign(kFileHeaderSize, '\0');
    if (!m_file.ReadAt(0, m_header.data(), kFileHeaderSize))
        return SetError(error, "not an Outlook Express message file (too short): " + m_path);
    const char* h = m_header.data();
    if (Get32(h + kHdrSignature) != kSignature || Get32(h + kHdrClsid) != kClsidMessageDatabase)
        return SetError(error, "not an Outlook Express message file: " + m_path);
    uint32_t used = Get32(h + kHdrFileUsed);
    uint32_t infoLength = Get32(h + kHdrFileInfoLength);
    // infoLength is bounded first, so the sum on the right cannot overflow.
    if (infoLength > 0x10000 || used > m_file.Size() || used < kFileHeaderSize + infoLength)
        return SetError(error, "the file header's lengths do not match the file: " + m_path);
    m_headerCount = Get32(h + kHdrTreeEntries);
    m_lastIndex = Get32(h + kHdrLastIndex);
    // New space starts at the used length from the header, not at the physical end of the file,
    // which may lie further on.
    m_alloc.SetEnd(used);
    // Rows and lengths stand in the order of the SegmentKind values, because k is cast to that
    // type. WriteHeader has the same table and must keep the same order.
    const uint32_t fields[3][3] = {{kHdrLastVariableSegment, kHdrVariableSegmentLength, kHdrVariableSegmentUsed},
                                   {kHdrLastTreeSegment, kHdrTreeSegmentLength, kHdrTreeSegmentUsed},
                                   {kHdrLastMessageSegment, kHdrMessageSegmentLength, kHdrMessageSegmentUsed}};
    const uint32_t lengths[3] = {kVariableSegmentLength, kTreeSegmentLength, kMessageSegmentLength};
    for (int k = 0; k < 3; ++k) {
        auto& kind = m_alloc.Of(SegmentKind(k));
        kind.last = Get32(h + fields[k][0]);
        kind.length = Get32(h + fields[k][1]);
        kind.used = Get32(h + fields[k][2]);
        // A segment state that does not fit the file is not continued: new segments start at the end.
        if (kind.length == 0) kind.length = lengths[k];
        // With last at 0 the segment counts as absent, and WriteHeader then stores 0 as its used
        // length.
        if (kind.last == 0 || uint64_t(kind.last) + kind.length > used || kind.used > kind.length ||
            kind.last < kFileHeaderSize)
            kind.last = 0;
    }
    return true;
}

bool MessageFile::LoadTree(std::string* error) {
    TreeReadResult tree = ReadTree(m_file, Get32(m_header.data() + kHdrTreeRoot));
    // The values are taken over even when the tree is damaged, so that a file opened for reading
    // can still list the part that was found.
    m_records = std::move(tree.values);
    m_treeNodes = std::move(tree.nodes);
    if (!tree.ok) return SetError(error, tree.error + " in " + m_path);
    return true;
}

void MessageFile::LoadDeletedTreeNodes() {
    // Starting the set with the live tree's nodes ends the walk if the deleted list runs into the
    // tree. Otherwise Flush could take such a node as free and overwrite the index in use. The
    // same set stops a list that loops.
    std::unordered_set<uint32_t> seen(m_treeNodes.begin(), m_treeNodes.end());
    uint32_t at = Get32(m_header.data() + kHdrDeletedTreeList);
    while (at != 0 && seen.insert(at).second) {
        uint8_t h[0x14];
        if (at < kFileHeaderSize || uint64_t(at) + kTreeNodeSize > m_alloc.End() || !m_file.ReadAt(at, h, sizeof h))
            break;
        // A node whose header does not fit ends the walk; the nodes found before it stay usable.
        if (Get32(h) != at || Get32(h + 8) != kTreeNodeSize) break;
        m_freeNodes.push_back(at);
        at = Get32(h + 16);
    }
}

// Returns true for a damaged tree when opened for reading, with the reason in *error, so the
// return value alone does not prove the listing complete. The unread count is taken only for a
// writable file, since it means reading each record.
bool MessageFile::Open(const std::string& path, bool writable, std::string* error) {
    m_path = path;
    m_writable = writable;
    if (!m_file.Open(path, writable, error)) return false;
    if (!ReadHeader(error)) {
        m_file.Close();
        return false;
    }
    std::string treeError;
    bool treeOk = LoadTree(&treeError);
    if (!treeOk && writable) {
        // Appending to a file whose tree is damaged would drop the messages we cannot see.
        m_file.Close();
        return SetError(error, treeError);
    }
    if (!treeOk && error) *error = treeError;
    if (writable) {
        LoadDeletedTreeNodes();
        for (uint32_t offset : m_records) {
            IndexedInfo info;
            if (info.Read(m_file, offset, nullptr) && !(info.Number(kMiFlags) & kMsgFlagRead)) ++m_unread;
        }
    }
    return true;
}

bool MessageFile::Create(const std::string& path, const std::string& folderName, std::string* error) {
    m_path = path;
    m_writable = true;
    if (!m_file.Create(path, error)) return false;
    m_header.assign(kFileHeaderSize, '\0');
    char* h = m_header.data();
    Put32(h + kHdrSignature, kSignature);
    Put32(h + kHdrClsid, kClsidMessageDatabase);
    std::copy(std::begin(kHeaderTail), std::end(kHeaderTail), h + kHdrTail);
    Put32(h + kHdrFileInfoLength, kMessageFileInfoLength);
    Put32(h + kHdrConstant64, 1);
    Put32(h + kHdrKind80, 2);
    m_alloc.SetEnd(kFirstSectorEnd);
    m_alloc.Of(SegmentKind::Variable).length = kVariableSegmentLength;
    m_alloc.Of(SegmentKind::Tree).length = kTreeSegmentLength;
    m_alloc.Of(SegmentKind::Message).length = kMessageSegmentLength;

    std::string info(kMessageFileInfoLength, '\0');
    Put32(info.data(), 1);
    info[kInfoSourceType] = char(kSourceLocal);
    // Cuts the name at an inner NUL or one byte short of the field. The buffer is zero-filled, so
    // a NUL always follows. Without an inner NUL, find gives npos and the minimum picks the field
    // limit.
    std::string name = folderName.substr(0, std::min(folderName.find('\0'), size_t(kInfoFolderNameMax - 1)));
    std::copy(name.begin(), name.end(), info.data() + kInfoFolderName);
    Put32(info.data() + 0x210, 3);
    const uint8_t tail214[12] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xfa, 0x0f, 0, 0};
    std::copy(std::begin(tail214), std::end(tail214), info.data() + 0x214);
    const uint8_t tail348[4] = {0x01, 0x00, 0x01, 0x00};
    std::copy(std::begin(tail348), std::end(tail348), info.data() + 0x348);
    if (!m_file.WriteAt(kFileHeaderSize, info.data(), info.size())) {
        m_file.Close();
        return SetError(error, "cannot write " + path);
    }
    // Nothing has written the header yet. Marking the file dirty makes Flush write it, together
    // with the tree for an empty list.
    m_dirty = true;
    return Flush(error);
}

bool MessageFile::Close(std::string* error) {
    if (!m_file.IsOpen()) return true;
    bool ok = true;
    if (m_writable) {
        if (m_inMessage) Abort();
        // The order matters: ReleaseOldTree writes over nodes of the previous tree, which is
        // allowed only once Flush has put the new root into the header on disk. The file is closed
        // whether or not these steps succeed.
        ok = Flush(error) && ReleaseOldTree(error);
    }
    m_file.Close();
    return ok;
}

bool MessageFile::List(std::vector<MessageRecord>& records, std::string* error) const {
    records.clear();
    records.reserve(m_records.size());
    return ForEachRecord([&](MessageRecord&& r) { records.push_back(std::move(r)); }, error);
}

// Damage does not stop the listing: an unreadable record is skipped, the rest still reach the
// callback, and the result is false with the first error found. The callback may therefore have
// run many times before a false return.
bool MessageFile::ForEachRecord(const std::function<void(MessageRecord&&)>& each, std::string* error) const {
    bool ok = true;
    std::string first;
    // A tree the opening found damaged still lists what it could read.
    if (m_records.size() < m_headerCount && !m_writable) {
        ok = false;
        first = "the message index lists fewer messages than the header counts in " + m_path;
    }
    for (uint32_t offset : m_records) {
        IndexedInfo info;
        std::string why;
        if (!info.Read(m_file, offset, &why)) {
            if (ok) first = why + " in " + m_path;
            ok = false;
            continue;
        }
        MessageRecord r;
        r.recordOffset = offset;
        r.id = info.Number(kMiIndex);
        r.flags = info.Number(kMiFlags);
        r.read = (r.flags & kMsgFlagRead) != 0;
        r.size = info.Number(kMiMessageLength);
        r.sentTime = info.Number64(kMiSentTime);
        r.receivedTime = info.Number64(kMiReceivedTime);
        r.subject = info.String(kMiSubject);
        r.normalizedSubject = info.String(kMiNormalizedSubject);
        r.displayFrom = info.String(kMiSenderName);
        if (r.displayFrom.empty()) r.displayFrom = info.String(kMiSenderAddressAndName);
        r.displayTo = info.String(kMiReceiverName);
        r.messageId = info.String(kMiMessageId);
        r.firstBlock = info.Number(kMiMessagePointer);
        each(std::move(r));
    }
    if (!ok && error) *error = first;
    return ok;
}

// Follows the next-block offsets from the record's first block until 0. The sink gets each piece
// as it is read, so it may already hold the start of a text when an error ends the walk.
bool MessageFile::ReadText(const MessageRecord& record, const std::function<bool(const char*, size_t)>& sink,
                           std::string* error) const {
    std::unordered_set<uint32_t> seen;
    uint32_t at = record.firstBlock;
    char block[kMessageBlockSize];
    while (at != 0) {
        auto fail = [&](const std::string& what) {
            return SetError(error, "message " + std::to_string(record.id) + ": " + what + " (block at offset " +
                                       std::to_string(at) + ") in " + m_path);
        };
        if (!seen.insert(at).second) return fail("its text chain runs in a loop");
        if (at < kFileHeaderSize || !m_file.ReadAt(at, block, kMessageBlockHeaderSize))
            return fail("its text lies past the end of the file");
        if (Get32(block) != at) return fail("a text block marker does not match its position");
        uint32_t bodyLength = Get32(block + 4);
        uint32_t textLength = Get32(block + 8);
        // This check must come before the next read, as it keeps textLength within the data part
        // of the local block buffer.
        if (textLength > bodyLength || bodyLength > kMessageBlockDataSize)
            return fail("a text block has a wrong length");
        if (!m_file.ReadAt(uint64_t(at) + kMessageBlockHeaderSize, block + kMessageBlockHeaderSize, textLength))
            return fail("its text lies past the end of the file");
        // A sink that returns false has seen enough; that counts as success, not as an error.
        if (textLength && !sink(block + kMessageBlockHeaderSize, textLength)) return true;
        at = Get32(block + 12);
    }
    return true;
}

// After a failure, text keeps what was read before the bad block.
bool MessageFile::ReadText(const MessageRecord& record, std::string& text, std::string* error) const {
    text.clear();
    return ReadText(
        record,
        [&](const char* d, size_t n) {
            text.append(d, n);
            return true;
        },
        error);
}

// ---------------------------------------------------------------------------------------
// Writing

uint64_t MessageFile::TreeReserve(uint64_t count) const {
    // The node count depends only on the number of records, so it is kept until that number
    // changes.
    if (count != m_reserveFor) {
        m_reserveFor = count;
        m_reserveNodes = TreeNodesNeeded(count);
    }
    uint64_t nodes = m_reserveNodes;
    // Free nodes lower the need: with 10 nodes needed and 4 free, room for 6 is reserved. The sum
    // returned also holds one variable segment, for the record of the next message.
    nodes = nodes > m_freeNodes.size() + m_releasedNodes.size() ? nodes - m_freeNodes.size() : 0;
    return m_alloc.Worst(SegmentKind::Tree, nodes, kTreeNodeSize) + kVariableSegmentLength;
}

bool MessageFile::HasRoomFor(uint64_t bytes) const {
    // Rounds up generously: an empty message still takes one block, and a length that is an exact
    // multiple of the data size counts one block more than Write uses.
    uint64_t blocks = bytes / kMessageBlockDataSize + 1;
    uint64_t need = m_alloc.Worst(SegmentKind::Message, blocks, kMessageBlockSize) + TreeReserve(m_records.size() + 1);
    return m_alloc.End() + need <= m_sizeLimit;
}

// Starts a message and claims its first block, so even an empty text has one. A message still open
// is dropped. Status::Full is kept apart from Status::Error so the caller can tell a reached size
// limit from a failure.
MessageFile::Status MessageFile::Begin(std::string* error) {
    if (!m_writable) return SetError(error, "the message file is not open for writing"), Status::Error;
    if (m_inMessage) Abort();
    // Text blocks must stay below this limit, which keeps back room for the record and the new
    // tree; otherwise a long text could use up the space needed to list it. The minimum stops the
    // unsigned subtraction from wrapping: a reserve above the limit gives 0.
    m_messageLimit = m_sizeLimit - std::min(m_sizeLimit, TreeReserve(m_records.size() + 1));
    const uint64_t limit = m_messageLimit;
    uint32_t first = m_alloc.Allocate(SegmentKind::Message, kMessageBlockSize, limit);
    if (first == 0) {
        SetError(error, "the folder file has reached its size limit: " + m_path);
        return Status::Full;
    }
    m_inMessage = true;
    m_firstBlock = m_blockOffset = first;
    m_block.assign(kMessageBlockSize, '\0');
    m_blockFill = 0;
    m_run.clear();
    m_runOffset = first;
    m_messageLength = 0;
    m_headPart.clear();
    m_headComplete = false;
    return Status::Ok;
}

// Gathers adjacent blocks in m_run and writes them in one go. The run is written out when the next
// block does not directly follow it or when it has reached kRunMax. The block's next offset must
// be set before the call, since the block is copied here.
bool MessageFile::WriteBlock(bool last, std::string* error) {
    char* b = m_block.data();
    Put32(b, m_blockOffset);
    Put32(b + 4, kMessageBlockDataSize);
    Put32(b + 8, m_blockFill);
    if (m_runOffset + m_run.size() != m_blockOffset || m_run.size() >= kRunMax) {
        if (!m_run.empty() && !m_file.WriteAt(m_runOffset, m_run.data(), m_run.size()))
            return SetError(error, "cannot write " + m_path);
        m_run.clear();
        m_runOffset = m_blockOffset;
    }
    m_run += m_block;
    // The last block ends the run, so the whole text is in the file before Commit writes a record
    // that points to it.
    if (last) {
        if (!m_file.WriteAt(m_runOffset, m_run.data(), m_run.size())) return SetError(error, "cannot write " + m_path);
        m_run.clear();
    }
    return true;
}

MessageFile::Status MessageFile::Write(const char* data, size_t count, std::string* error) {
    if (!m_inMessage) return SetError(error, "no message is being written"), Status::Error;
    // The record's fields come from the header block: keep the text up to its end.
    if (!m_headComplete && m_headPart.size() < kHeadPartMax) {
        // Steps back three characters, so a blank line split between two calls is still found: if
        // the kept text ends in "\r\n\r" and the new data starts with "\n", the search sees all
        // four.
        size_t from = m_headPart.size() > 3 ? m_headPart.size() - 3 : 0;
        m_headPart.append(data, std::min(count, kHeadPartMax - m_headPart.size()));
        if (m_headPart.find("\r\n\r\n", from) != std::string::npos ||
            m_headPart.find("\n\n", from) != std::string::npos)
            m_headComplete = true;
    }
    m_messageLength += count;
    while (count > 0) {
        // A full block waits until more data arrives, because it must name the block after it. A
        // text that exactly fills a block therefore needs no second one; Commit closes it with
        // next offset 0.
        if (m_blockFill == kMessageBlockDataSize) {
            uint32_t next = m_alloc.Allocate(SegmentKind::Message, kMessageBlockSize, m_messageLimit);
            if (next == 0) {
                Abort();
                SetError(error, "the folder file has reached its size limit: " + m_path);
                return Status::Full;
            }
            Put32(m_block.data() + 12, next);
            if (!WriteBlock(false, error)) {
                Abort();
                return Status::Error;
            }
            m_blockOffset = next;
            // Clears the old text and next offset, so a partly filled block ends in zeros and not
            // in bytes of the one before.
            std::fill(m_block.begin(), m_block.end(), '\0');
            m_blockFill = 0;
        }
        size_t take = std::min<size_t>(count, kMessageBlockDataSize - m_blockFill);
        std::copy(data, data + take, m_block.data() + kMessageBlockHeaderSize + m_blockFill);
        m_blockFill += uint32_t(take);
        data += take;
        count -= take;
    }
    return Status::Ok;
}

// The space is not given back to the allocator, and a later Begin claims new blocks. m_lastIndex
// and m_records are untouched, as Commit changes them only after its last write.
void MessageFile::Abort() {
    // The blocks written stay unreferenced; nothing points to them.
    m_inMessage = false;
    m_run.clear();
    m_headPart.clear();
}

// Finishes the message: writes its last block, builds the record from the kept header text, and
// adds the record's offset to the list. The order is text, record, then memory state, so a failure
// at any step leaves the list without the message.
MessageFile::Status MessageFile::Commit(uint32_t& id, std::string* error) {
    if (!m_inMessage) return SetError(error, "no message is being written"), Status::Error;
    Put32(m_block.data() + 12, 0);
    if (!WriteBlock(true, error)) {
        Abort();
        return Status::Error;
    }
    MessageHeaderFields f = ParseMessageHeader(m_headPart);
    const uint32_t index = m_lastIndex + 1;
    const uint64_t now = NowFiletime();
    IndexedInfo info;
    // 0xffffff is the largest number an entry can hold; SetDirect would turn 0x1000000 into 0, so
    // larger ids go to the data field.
    if (index <= 0xffffff) info.SetDirect(kMiIndex, index);
    else info.SetNumber(kMiIndex, index);
    uint32_t flags = kMsgFlagDownloaded | (f.hasAttachment ? kMsgFlagAttachment : 0);
    info.SetDirect(kMiFlags, flags);
    // Without a usable date the value is left out, and ForEachRecord then reports 0 as the sent
    // time. The received time falls back to the current time instead.
    if (f.dateFiletime) info.SetNumber64(kMiSentTime, f.dateFiletime);
    info.SetNumber(kMiMessagePointer, m_firstBlock);
    // The texts are decoded UTF-8; the record holds them in the store's code page.
    auto text = [&](const std::string& utf8) { return Cut(m_codePage.FromUtf8(utf8)); };
    info.SetString(kMiNormalizedSubject, text(f.normalizedSubject));
    info.SetNumber64(kMiSavedTime, now);
    if (!f.messageId.empty()) info.SetString(kMiMessageId, Cut(f.messageId));
    info.SetString(kMiSubject, text(f.subject));
    info.SetString(kMiSenderAddressAndName, text(f.from));
    info.SetString(kMiSenderName, text(f.fromName));
    info.SetString(kMiSenderAddress, text(f.fromAddress));
    info.SetDirect(kMiPriority, f.priority);
    info.SetNumber(kMiMessageLength, uint32_t(std::min<uint64_t>(m_messageLength, 0xffffffff)));
    info.SetNumber64(kMiReceivedTime, f.dateFiletime ? f.dateFiletime : now);
    info.SetString(kMiReceiverName, text(f.toName));
    info.SetString(kMiReceiverAddress, text(f.toAddress));
    const uint32_t size = info.EncodedSize();
    if (size > kRecordMax) {
        Abort();
        return SetError(error, "message record too long"), Status::Error;
    }
    // TreeReserve includes one variable segment, held back since Begin for this record. It is
    // released here, while the room for the tree stays reserved.
    uint64_t limit = m_sizeLimit - std::min(m_sizeLimit, TreeReserve(m_records.size() + 1) - kVariableSegmentLength);
    uint32_t at = m_alloc.Allocate(SegmentKind::Variable, size, limit);
    if (at == 0) {
        Abort();
        SetError(error, "the folder file has reached its size limit: " + m_path);
        return Status::Full;
    }
    // Encoding has to wait for the allocation, because the record contains its own offset.
    std::string bytes = info.Encode(at);
    if (!m_file.WriteAt(at, bytes.data(), bytes.size())) {
        Abort();
        return SetError(error, "cannot write " + m_path), Status::Error;
    }
    m_inMessage = false;
    m_headPart.clear();
    m_lastIndex = index;
    m_records.push_back(at);
    // The flags set above do not include the read flag, so a new message counts as unread.
    ++m_unread;
    // The flags entry of a freshly encoded record: entries are sorted, flags is the second.
    m_new[index] = NewRecord{at, kIndexedInfoHeaderSize + 4, flags};
    m_dirty = true;
    id = index;
    return Status::Ok;
}

// Changes the flag directly in the stored record, without waiting for Flush. Messages added since
// opening are found through m_new; for others the records are searched one after another by id,
// skipping unreadable ones.
bool MessageFile::SetRead(uint32_t id, bool read, std::string* error) {
    if (!m_writable) return SetError(error, "the message file is not open for writing");
    uint32_t offset = 0, flagsAt = 0, flags = 0;
    auto it = m_new.find(id);
    if (it != m_new.end()) {
        offset = it->second.offset;
        flagsAt = it->second.flagsAt;
        flags = it->second.flags;
    } else {
        for (uint32_t candidate : m_records) {
            IndexedInfo info;
            if (!info.Read(m_file, candidate, nullptr) || info.Number(kMiIndex) != id) continue;
            flagsAt = info.EntryPosition(kMiFlags);
            uint8_t entry[4];
            // Bit 7 marks a value held in the entry itself. Without it the three bytes are an
            // offset into the data field, and writing flags over them would break the record.
            if (flagsAt == 0 || !m_file.ReadAt(candidate + flagsAt, entry, 4) || !(entry[0] & 0x80))
                return SetError(error, "the message's flags cannot be changed in place");
            offset = candidate;
            flags = info.Number(kMiFlags);
            break;
        }
        if (offset == 0) return SetError(error, "no message " + std::to_string(id) + " in " + m_path);
    }
    uint32_t updated = read ? (flags | kMsgFlagRead) : (flags & ~kMsgFlagRead);
    // Leaving here when nothing changes also keeps m_unread right when the same state is set
    // twice.
    if (updated == flags) return true;
    uint8_t value[4];
    Put32(value, updated);
    // Skips the index byte and replaces the three value bytes: for an entry at byte 16 of the
    // record, bytes 17 to 19 are written. The fourth byte of the flags has no place in the entry.
    if (!m_file.WriteAt(uint64_t(offset) + flagsAt + 1, value, 3)) return SetError(error, "cannot write " + m_path);
    if (it != m_new.end()) it->second.flags = updated;
    if (read) --m_unread;
    else ++m_unread;
    return true;
}

// Brings the header in memory up to date and writes it whole. Flush sets the tree root and the
// deleted list beforehand, so that a single write switches the file to the new tree.
bool MessageFile::WriteHeader(std::string* error) {
    char* h = m_header.data();
    const uint32_t fields[3][3] = {{kHdrLastVariableSegment, kHdrVariableSegmentLength, kHdrVariableSegmentUsed},
                                   {kHdrLastTreeSegment, kHdrTreeSegmentLength, kHdrTreeSegmentUsed},
                                   {kHdrLastMessageSegment, kHdrMessageSegmentLength, kHdrMessageSegmentUsed}};
    for (int k = 0; k < 3; ++k) {
        const auto& kind = m_alloc.Of(SegmentKind(k));
        Put32(h + fields[k][0], kind.last);
        Put32(h + fields[k][1], kind.length);
        Put32(h + fields[k][2], kind.last ? kind.used : 0);
    }
    const uint32_t firstSector = kFileHeaderSize + Get32(h + kHdrFileInfoLength);
    Put32(h + kHdrMiddleUsed, uint32_t(m_alloc.End() - firstSector));
    Put32(h + kHdrMiddleReusable, uint32_t((m_freeNodes.size() + m_releasedNodes.size()) * kTreeNodeSize));
    Put32(h + kHdrLastIndex, m_lastIndex);
    Put32(h + kHdrFileUsed, uint32_t(m_alloc.End()));
    Put32(h + kHdrTreeEntries, uint32_t(m_records.size()));
    if (!m_file.WriteAt(0, m_header.data(), m_header.size())) return SetError(error, "cannot write " + m_path);
    return true;
}

// Writes a new tree for m_records, then the list of free nodes, and the header last. If a step
// before the header fails, the header on disk still names the old tree, whose nodes have not been
// touched. An open message is dropped, so call this only between messages.
bool MessageFile::Flush(std::string* error) {
    if (!m_writable || !m_file.IsOpen()) return true;
    if (m_inMessage) Abort();
    if (!m_dirty) return true;
    // Space the segments claim must exist, so that every offset lies inside the file.
    if (m_file.Size() < m_alloc.End() && !m_file.Resize(m_alloc.End())) return SetError(error, "cannot grow " + m_path);
    // The new tree goes into free nodes or new space, never over the tree the header names.
    std::vector<uint32_t> used;
    bool full = false;
    // BuildTree asks the first callback for a place for each node and passes the finished node to
    // the second. Running out of space and a failed write both set full, which is checked once the
    // tree is done.
    uint32_t root = BuildTree(
        m_records,
        [&]() -> uint32_t {
            if (!m_freeNodes.empty()) {
                uint32_t at = m_freeNodes.back();
                m_freeNodes.pop_back();
                used.push_back(at);
                return at;
            }
            uint32_t at = m_alloc.Allocate(SegmentKind::Tree, kTreeNodeSize, m_sizeLimit);
            if (at == 0) full = true;
            used.push_back(at);
            return at;
        },
        [&](uint32_t at, const std::string& node) {
            if (at != 0 && !m_file.WriteAt(at, node.data(), node.size())) full = true;
        });
    if (full) return SetError(error, "cannot write the message index of " + m_path);
    // Needed a second time, since the tree nodes may have claimed a new segment.
    if (m_file.Size() < m_alloc.End() && !m_file.Resize(m_alloc.End())) return SetError(error, "cannot grow " + m_path);
    // Free nodes left over are listed as deleted tree nodes.
    uint32_t head = 0;
    for (uint32_t at : m_freeNodes) {
        // Each node points to the one before it: free nodes A, B and C give the chain C, B, A,
        // with C as the head.
        std::string d = DeletedHeader::Make(at, kTreeNodeSize, head);
        if (!m_file.WriteAt(at, d.data(), d.size())) return SetError(error, "cannot write " + m_path);
        head = at;
    }
    Put32(m_header.data() + kHdrDeletedTreeList, head);
    Put32(m_header.data() + kHdrTreeRoot, root);
    if (!WriteHeader(error)) return false;
    // The old tree's nodes are free from now on.
    m_releasedNodes.insert(m_releasedNodes.end(), m_treeNodes.begin(), m_treeNodes.end());
    // The nodes of the replaced tree can be used by the next Flush, so repeated flushes reuse
    // space instead of adding a full tree each time. On disk they are not on the deleted list yet;
    // ReleaseOldTree sees to that.
    m_freeNodes.insert(m_freeNodes.end(), m_releasedNodes.begin(), m_releasedNodes.end());
    m_releasedNodes.clear();
    m_treeNodes = std::move(used);
    m_headerCount = uint32_t(m_records.size());
    m_dirty = false;
    return true;
}

bool MessageFile::ReleaseOldTree(std::string* error) {
    // Nodes freed by the last flush join the deleted list (the header already names the new tree).
    uint32_t head = Get32(m_header.data() + kHdrDeletedTreeList);
    std::unordered_set<uint32_t> listed;
    // Collects the nodes already on the disk list. The bound on the set's size ends the walk if
    // the list is longer than the free nodes known here.
    for (uint32_t at = head; at != 0 && listed.size() <= m_freeNodes.size();) {
        listed.insert(at);
        uint8_t h[0x14];
        if (!m_file.ReadAt(at, h, sizeof h)) break;
        at = Get32(h + 16);
    }
    bool changed = false;
    for (uint32_t at : m_freeNodes) {
        // Nodes already listed keep their place; the others are put in front of them, each
        // pointing to the previous head.
        if (listed.count(at)) continue;
        std::string d = DeletedHeader::Make(at, kTreeNodeSize, head);
        if (!m_file.WriteAt(at, d.data(), d.size())) return SetError(error, "cannot write " + m_path);
        head = at;
        changed = true;
    }
    if (!changed) return true;
    char value[4];
    Put32(value, head);
    Put32(m_header.data() + kHdrDeletedTreeList, head);
    // Only the list head in the header changes, and it is written after the nodes, so it does not
    // point to a node that still lacks its deleted header.
    if (!m_file.WriteAt(kHdrDeletedTreeList, value, 4)) return SetError(error, "cannot write " + m_path);
    return true;
}

}  // namespace mm::dbx
