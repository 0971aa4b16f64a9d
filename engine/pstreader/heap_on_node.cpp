// Heap-on-node, BTree-on-heap, property and table contexts and the local
// descriptors (subnodes) of a node.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "engine/pstreader/pst_parser.h"
#include "platform/pst/ltp/bth.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/core/guid.h"
#include "platform/core/temp_base.h"

namespace pstreader {

namespace {
using pst::ltp::bTypePC;
using pst::ltp::bTypeTC;
namespace hnhdr = pst::ltp::hnhdr;

// Fixed-size property types and their sizes in a table row; 0 for types kept
// behind an HNID.
size_t FixedSize(uint16_t type) {
    // A result of 0 makes ParseTableContext treat a 4-byte cell as a reference. A boolean is 1
    // byte here, although a property context record gives it the whole 4-byte word.
    switch (type) {
        case 0x0002: return 2;
        case 0x0003:
        case 0x0004:
        case 0x000A: return 4;
        case 0x0005:
        case 0x0006:
        case 0x0007:
        case 0x0014:
        case 0x0040: return 8;
        case 0x000B: return 1;
        default: return 0;
    }
}
// Types whose value sits in the 4-byte value word of a property context record.
bool InlineInPc(uint16_t type) { return type <= 0x000B && !(type >= 5 && type <= 9); }
}  // namespace

namespace {
// The bytes of heap allocation `hid` among a node's decoded blocks.
bool ResolveHid(const NodeData& data, uint32_t hid, const uint8_t*& item, size_t& size) {
    // The item is borrowed from data.blocks, so use it only while the blocks are alive and
    // unchanged.
    return pst::ltp::FindHeapItem(data.blocks, hid, &item, &size);
}
// The leaf records of the BTH whose header is `hidHeader`; false when it is damaged.
bool ReadBthRecords(const NodeData& data, uint32_t hidHeader, uint8_t cbKey, uint8_t cbEnt,
                    std::vector<const uint8_t*>& records) {
    auto lookup = [&](uint32_t hid, const uint8_t** item, size_t* size) {
        return pst::ltp::FindHeapItem(data.blocks, hid, item, size);
    };
    return pst::ltp::ReadBthRecords(lookup, hidHeader, cbKey, cbEnt, records);
}
}  // namespace

// Creates a uniquely named file, readable by its owner alone, in the work folder or else in a
// private temporary folder. On success the caller must close fd and owns the file; on failure the
// path is empty and fd is -1.
std::string CHalcinePstParser::NewValueFile(int& fd) {
    fd = -1;
    std::string folder = workFolder_;
    if (folder.empty()) {
        std::filesystem::path base;
        if (!mm::TryPrivateTempBase(base)) return {};
        folder = base.string();
    }
    std::string path = folder + "/" + mm::NewGuidText() + ".Bin";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd >= 0 ? path : std::string();
}

// The word decides where the value lives: 0 means empty, five zero low bits mean a heap item,
// anything else is a subnode id. Values from subnodes go to a file instead of memory. A value that
// can't be read is left out without an error.
void CHalcinePstParser::AddValue(PROPERTY_LIST& list, uint16_t id, uint16_t type, uint32_t word, const NodeData& data,
                                 const LOCAL_DESCRIPTORS& ld, bool transportHeadersOnly, bool tableCell) {
    if (word == 0) {
        // No heap item: an empty value (an empty string or binary).
        if (tableCell && id == 0x3701) list.AddProperty(id, type, reinterpret_cast<uint8_t*>(&word), 4);
        else list.AddProperty(id, type, nullptr, 0);
        return;
    }
    // 0x20 has its low five bits clear and is a heap id; 0x8025 leaves 5 and is a subnode id.
    if ((word & 0x1F) == 0) {
        const uint8_t* item;
        size_t n;
        // An item that can't be resolved drops the property, except attachment data (0x3701) in a
        // table cell, which keeps the raw word.
        if (ResolveHid(data, word, item, n)) list.AddProperty(id, type, item, n);
        else if (tableCell && id == 0x3701) list.AddProperty(id, type, reinterpret_cast<uint8_t*>(&word), 4);
        return;
    }
    // A subnode holds the value.
    uint8_t nidBytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    // What is stored here is the subnode id as four little-endian bytes, not the data itself.
    if (id == 0x3701 && !readAttachmentData) {  // attachment data is read when it is needed
        list.AddProperty(id, type, nidBytes, 4);
        return;
    }
    // In this mode other values kept in subnodes are skipped, which saves writing large bodies to
    // disk; inline and heap values are still added.
    if (transportHeadersOnly && id != 0x007D) return;
    int fd;
    std::string path = NewValueFile(fd);
    if (fd < 0) return;
    bool ok = ReadSubnodeToFile(word, ld, fd, nullptr);
    // The length comes from seeking to the end, so an empty file can be told apart and removed
    // below.
    off_t len = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (!ok || len <= 0) {
        ::unlink(path.c_str());
        return;
    }
    // From here the list refers to the file by its path, so it must stay on disk.
    list.AddPropertyFile(id, type, path);
}

// Checks the heap header, collects the records of the property tree and adds each value to props.
// It returns true even if some single values could not be read; false means the context itself is
// unusable.
bool CHalcinePstParser::ParsePropertyContext(const NodeData& data, PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld,
                                             bool transportHeadersOnly) {
    // The header fields are read straight from the first block, so it must be long enough to hold
    // them.
    if (data.empty() || data.blocks[0].size() < 16) return false;
    const Bytes& b0 = data.blocks[0];
    if (b0[hnhdr::bSig] != pst::ltp::kHnSig || b0[hnhdr::bClientSig] != bTypePC) {
        lastError_ = pst::Error::Damaged("not a property context", "HNHDR",
                                         b0[hnhdr::bSig] != pst::ltp::kHnSig ? "bSig" : "bClientSig");
        return false;
    }
    std::vector<const uint8_t*> records;
    // The key is 2 bytes and the data 6, so a record is 8 bytes: id at 0, type at 2, value word at
    // 4.
    if (!ReadBthRecords(data, mm::Get32(b0.data() + hnhdr::hidUserRoot), 2, 6, records)) {
        lastError_ = pst::Error::Damaged("damaged property context", "BTHHEADER", "hidRoot");
        return false;
    }
    for (const uint8_t* r : records) {
        uint16_t id = mm::Get16(r);
        uint16_t type = mm::Get16(r + 2);
        uint32_t word = mm::Get32(r + 4);
        // Type 0x0003 fits the word and is copied from it. Type 0x0005 needs 8 bytes, so its word
        // is a reference for AddValue to follow.
        if (InlineInPc(type)) {
            // A boolean keeps the whole value word (0 or 1 as 32 bits): the property file
            // hands it on to the agent, which reads booleans as 4 bytes.
            size_t n = type == 0x0002 ? 2 : 4;
            props.AddProperty(id, type, r + 4, n);
        } else {
            AddValue(props, id, type, word, data, ld, transportHeadersOnly, false);
        }
    }
    return true;
}

// Appends one property list per row, in matrix order; the row index supplies just the count. A
// missing or short block ends the loop early and still returns true with the rows read so far,
// while a stop returns false and may leave some rows behind.
bool CHalcinePstParser::ParseTableContext(const NodeData& data, std::vector<PROPERTY_LIST>& rows,
                                          const LOCAL_DESCRIPTORS& ld, std::vector<uint32_t>* columnTags) {
    if (data.empty() || data.blocks[0].size() < 16) return false;
    const Bytes& b0 = data.blocks[0];
    if (b0[hnhdr::bSig] != pst::ltp::kHnSig || b0[hnhdr::bClientSig] != bTypeTC) {
        lastError_ = pst::Error::Damaged("not a table context", "HNHDR",
                                         b0[hnhdr::bSig] != pst::ltp::kHnSig ? "bSig" : "bClientSig");
        return false;
    }
    const uint8_t* info;
    size_t infoSize;
    pst::ltp::TcInfoView tc;
    if (!ResolveHid(data, mm::Get32(b0.data() + hnhdr::hidUserRoot), info, infoSize)) {
        lastError_ = pst::Error::Damaged("damaged table context", "TCINFO", "bType");
        return false;
    }
    if (!pst::ltp::ParseTcInfo(info, infoSize, tc, &lastError_)) return false;
    // The last offset is the length of a whole row. The one before it is where the bitmap telling
    // which cells exist begins.
    const size_t rowSize = tc.rgib[3];    // TCI_bm
    const size_t cebOffset = tc.rgib[2];  // TCI_1b
    const uint32_t hidRowIndex = tc.hidRowIndex;
    const uint32_t hnidRows = tc.hnidRows;
    // Done before the row checks, so a table without rows still reports its columns.
    if (columnTags)
        for (const pst::ltp::TcColumn& c : tc.cols) columnTags->push_back(c.tag);
    // The row count comes from the row index.
    std::vector<const uint8_t*> index;
    // The row number stored in the index is 2 bytes wide in the ANSI variant and 4 in the others.
    const uint8_t idxEnt = variant_ == Variant::Ansi ? 2 : 4;
    // No row index means an empty table, which is a success.
    if (hidRowIndex == 0) return true;
    if (!ReadBthRecords(data, hidRowIndex, 4, idxEnt, index)) {
        lastError_ = pst::Error::Damaged("damaged table row index", "TCINFO", "hidRowIndex");
        return false;
    }
    size_t count = index.size();
    if (count == 0) return true;
    // A zero row size would divide by zero below, and a bitmap outside the row could not be read.
    if (rowSize == 0 || cebOffset > rowSize) return false;
    // The row matrix: a heap item or a subnode of whole rows per block.
    NodeData matrix;
    size_t rowsPerBlock = 0;
    if (hnidRows && (hnidRows & 0x1F) == 0) {
        const uint8_t* item;
        size_t n;
        if (!ResolveHid(data, hnidRows, item, n)) return false;
        // Copied into a block of its own, so the row loop handles heap and subnode matrices alike.
        matrix.blocks.emplace_back(item, item + n);
        rowsPerBlock = n / rowSize;
    } else if (hnidRows) {
        if (!ReadSubnodeData(hnidRows, ld, matrix) || matrix.empty()) {
            lastError_ = pst::Error::Damaged("table rows missing", "TCINFO", "hnidRows");
            return false;
        }
        rowsPerBlock = matrix.blocks.size() > 1 ? matrix.blocks[0].size() / rowSize : matrix.blocks[0].size() / rowSize;
    }
    // The first block is shorter than one row, and the loop divides by this number.
    if (rowsPerBlock == 0) return false;
    for (size_t r = 0; r < count; ++r) {
        if (StopRequested()) return false;
        // Rows don't cross blocks; the bytes left over at a block's end are padding. With
        // 8176-byte blocks and 100-byte rows, 81 fit, so row 100 is in block 1 at 19 * 100 = 1900.
        size_t blk = r / rowsPerBlock;
        if (blk >= matrix.blocks.size()) break;
        const Bytes& mb = matrix.blocks[blk];
        size_t at = (r % rowsPerBlock) * rowSize;
        if (at + rowSize > mb.size()) break;
        const uint8_t* row = mb.data() + at;
        PROPERTY_LIST list;
        for (const pst::ltp::TcColumn& c : tc.cols) {
            // A column that reaches past the row, or whose bitmap byte does, is skipped; the rest
            // of the row is still read.
            if (size_t(c.ib) + c.cb > rowSize || cebOffset + c.iBit / 8 >= rowSize) continue;
            // The bits count from the highest: iBit 10 is byte 1, mask 0x80 >> 2 = 0x20. A clear
            // bit means the row has no such cell, so no property is added.
            if (!(row[cebOffset + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) continue;
            // The tag holds the id in its high half and the type in its low half: 0x3001001F is id
            // 0x3001, type 0x001F.
            uint16_t id = uint16_t(c.tag >> 16), type = uint16_t(c.tag);
            size_t fixed = FixedSize(type);
            if (fixed) {
                // A column narrower than its type would take in bytes of the next cell.
                if (size_t(c.cb) < fixed) continue;
                list.AddProperty(id, type, row + c.ib, fixed);
            } else if (c.cb == 4) {
                // The cell is a reference, and a subnode id in it is looked up among the table
                // node's own descriptors.
                AddValue(list, id, type, mm::Get32(row + c.ib), data, ld, false, true);
            }
        }
        rows.push_back(std::move(list));
    }
    return true;
}

bool CHalcinePstParser::GetLocalDiscripterArray(uint64_t subnodeBid, LOCAL_DESCRIPTORS& ld) {
    // Block id 0 means the node has no subnodes: success with nothing added.
    if (subnodeBid == 0) return true;
    std::set<uint64_t> seen;
    return ReadLocalDescriptors(subnodeBid & ~1ull, ld, 0, seen);
}

// Reads one subnode block: a leaf adds its entries to ld, an upper block leads to its children.
// seen is shared by the whole walk, so a block reached twice is refused even by way of different
// parents.
bool CHalcinePstParser::ReadLocalDescriptors(uint64_t bid, LOCAL_DESCRIPTORS& ld, int depth, std::set<uint64_t>& seen) {
    if (depth > 2 || !seen.insert(bid).second) {
        lastError_ = pst::Error::Damaged("subnode tree lists a block twice", "SIENTRY", "bid");
        return false;
    }
    Bytes b;
    if (!ReadStoredBlock(bid, b)) return false;
    pst::ndb::SubnodeBlockView v;
    pst::Error why;
    if (!pst::ndb::ParseSubnodeBlock(b.data(), b.size(), variant_, v, &why)) {
        lastError_ = why;
        return false;
    }
    // Only the top block may be an upper one, so the tree has at most two levels.
    if (depth > 0 && v.level != 0) {
        lastError_ = pst::Error::Damaged("subnode block at a wrong level", "SIENTRY", "bid");
        return false;
    }
    if (v.level == 0) {
        if (v.entries.empty()) return false;
        // The three lists grow together; FindSub relies on one index fitting them all.
        for (const auto& e : v.entries) {
            ld.nids.push_back(e.nid);
            ld.dataBids.push_back(e.bidData);
            ld.subnodeBids.push_back(e.bidSub);
        }
        return true;
    }
    if (v.children.empty()) return false;
    // A bad child makes the result false but the others are still read, so ld can hold useful
    // entries after a failure.
    bool ok = true;
    for (const auto& child : v.children)
        if (!ReadLocalDescriptors(child.bid & ~1ull, ld, depth + 1, seen)) ok = false;
    return ok;
}

bool CHalcinePstParser::GetDataFromPage(uint64_t bid, PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld) {
    NodeData d;
    if (!ReadNodeData(bid, d)) return false;
    return ParsePropertyContext(d, props, ld);
}

namespace {
// The first match wins, and the outputs are set only when one is found.
bool FindSub(const LOCAL_DESCRIPTORS& ld, uint64_t nid, uint64_t& data, uint64_t& sub) {
    for (size_t i = 0; i < ld.size(); ++i)
        if (ld.nids[i] == nid) {
            data = ld.dataBids[i];
            sub = ld.subnodeBids[i];
            return true;
        }
    return false;
}
}  // namespace

// With subNid 0 this reads the node itself, otherwise the subnode of that id directly below it.
bool CHalcinePstParser::ReadNodeProperties(uint64_t nid, uint64_t subNid, PROPERTY_LIST& props) {
    uint64_t data = 0, sub = 0;
    if (!FindNode(nid, data, sub)) {
        lastError_ = pst::Error::NotFound("node not found", "NBTENTRY", "nid");
        return false;
    }
    LOCAL_DESCRIPTORS ld;
    // The result is not checked, so a damaged subnode tree does not stop the read: properties in
    // the node's own heap can still be parsed, along with whatever descriptors were collected.
    GetLocalDiscripterArray(sub, ld);
    if (subNid) {
        uint64_t d2, s2;
        if (!FindSub(ld, subNid, d2, s2)) {
            lastError_ = pst::Error::NotFound("subnode not found", "SLENTRY", "nid");
            return false;
        }
        // References inside a subnode name its own subnodes, so it needs its own descriptors and
        // not the parent's.
        LOCAL_DESCRIPTORS ld2;
        GetLocalDiscripterArray(s2, ld2);
        NodeData nd;
        return ReadNodeData(d2 & ~1ull, nd) && ParsePropertyContext(nd, props, ld2);
    }
    NodeData nd;
    return ReadNodeData(data, nd) && ParsePropertyContext(nd, props, ld);
}

// Takes the same route as ReadNodeProperties but parses a table. rows is added to, not cleared,
// and columnTags may be null.
bool CHalcinePstParser::ReadNodeTable(uint64_t nid, uint64_t subNid, std::vector<PROPERTY_LIST>& rows,
                                      std::vector<uint32_t>* columnTags) {
    uint64_t data = 0, sub = 0;
    if (!FindNode(nid, data, sub)) {
        lastError_ = pst::Error::NotFound("node not found", "NBTENTRY", "nid");
        return false;
    }
    LOCAL_DESCRIPTORS ld;
    GetLocalDiscripterArray(sub, ld);
    if (subNid) {
        uint64_t d2, s2;
        if (!FindSub(ld, subNid, d2, s2)) {
            lastError_ = pst::Error::NotFound("subnode not found", "SLENTRY", "nid");
            return false;
        }
        LOCAL_DESCRIPTORS ld2;
        GetLocalDiscripterArray(s2, ld2);
        NodeData nd;
        return ReadNodeData(d2 & ~1ull, nd) && ParseTableContext(nd, rows, ld2, columnTags);
    }
    NodeData nd;
    return ReadNodeData(data, nd) && ParseTableContext(nd, rows, ld, columnTags);
}

}  // namespace pstreader
