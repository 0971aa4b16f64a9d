// Heap-on-node (HN): variable-size allocations addressed by HIDs, laid out in
// blocks of at most 8176 bytes, each ending with its page map. Blocks are
// rewritten only when one of their allocations changes.
//
// A block left alone for a few commits is dropped from memory once it is on
// disk (all but the block being filled), and read back from the store when one
// of its allocations changes: a big table's memory stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/data_tree.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::ltp {

using ndb::Bytes;

constexpr size_t kMaxHeapAlloc = 3580;

// HNHDR.bClientSig: what the heap holds.
enum ClientSig : uint8_t { bTypeTC = 0x7C, bTypeBTH = 0xB5, bTypePC = 0xBC };

// HNHDR, at the start of a heap's first block: ibHnpm (the page map), bSig
// (kHnSig), bClientSig, hidUserRoot and rgbFillLevel.
constexpr uint8_t kHnSig = 0xEC;
namespace hnhdr {
constexpr size_t ibHnpm = 0;
constexpr size_t bSig = 2;
constexpr size_t bClientSig = 3;
constexpr size_t hidUserRoot = 4;
constexpr size_t rgbFillLevel = 8;
constexpr size_t cb = 12;
}  // namespace hnhdr
// Whether decoded bytes begin with a heap (HNHDR.bSig is kHnSig).
inline bool IsHeapBlock(const uint8_t* p, size_t n) { return n > hnhdr::bSig && p[hnhdr::bSig] == kHnSig; }

class Heap {
public:
    explicit Heap(uint8_t clientSig);

    uint32_t Allocate(Bytes data);
    // Changes an allocation; returns its HID, which differs when it had to move.
    uint32_t Replace(uint32_t hid, Bytes data);
    void Free(uint32_t hid);
    const Bytes& Get(uint32_t hid) const;
    void SetUserRoot(uint32_t hid);

    size_t BlockCount() const { return blocks_.size(); }
    Bytes BuildBlock(size_t index) const;

    // Writes the changed blocks as leaves of `tree`; returns the node's data BID
    // (0 on failure). Blocks unchanged for a while are then dropped from memory:
    // `db` and `tree` must outlive the heap's later changes, which read them back.
    uint64_t Commit(ndb::NodeDatabase& db, ndb::DataTree& tree);

    size_t BlocksInMemory() const;
    // Commits a block stays in memory after its last use (0: blocks are never
    // dropped), for heaps made from now on (tests and benchmarks).
    static void SetDefaultDropAfter(unsigned commits);
    static unsigned DefaultDropAfter();

private:
    struct Block {
        std::vector<Bytes> allocs;
        size_t used = 0;  // bytes of allocations
        bool dirty = true;
        bool dropped = false;     // allocations only on disk (leaf `index` of the tree)
        size_t droppedCount = 0;  // allocations of a dropped block
        uint8_t fill = 0;
        uint64_t lastUse = 0;  // commit count at the last change or read back
    };
    // The block with its allocations in memory (read back when dropped).
    Block& Use(size_t index);
    void AddBlock();
    void MarkDirty(size_t index);
    static size_t HeaderSize(size_t index);
    static size_t Footprint(size_t index, size_t allocBytes, size_t allocCount);
    static uint8_t FillLevel(size_t freeBytes);
    static size_t HolderOf(size_t index);
    uint8_t RecordedFill(size_t index) const;
    void Touch(size_t index);

    uint8_t clientSig_;
    uint32_t userRoot_ = 0;
    std::vector<Block> blocks_;
    std::vector<size_t> dirtyList_;  // blocks marked dirty since the last commit (may repeat)
    std::vector<size_t> inMemory_;   // blocks not dropped
    unsigned dropAfter_;
    uint64_t commits_ = 0;
    ndb::NodeDatabase* db_ = nullptr;
    const ndb::DataTree* tree_ = nullptr;
};

// The bytes of the allocation `hid` among a stored heap's decoded blocks; false
// when the HID names none (shared with the store reader).
bool FindHeapItem(const std::vector<Bytes>& blocks, uint32_t hid, const uint8_t** data, size_t* size);

// A heap as stored: the decoded blocks of a node's data, read by HID.
class HeapImage {
public:
    // False when the first block is not a heap.
    bool Parse(std::vector<Bytes> blocks);
    uint8_t ClientSig() const { return blocks_[0][hnhdr::bClientSig]; }
    uint32_t UserRoot() const;
    // The bytes of an allocation; false when the HID names none.
    bool Get(uint32_t hid, const uint8_t** data, size_t* size) const;

private:
    std::vector<Bytes> blocks_;
};

}  // namespace pst::ltp
