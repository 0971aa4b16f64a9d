// Blocks: raw data blocks with their BLOCKTRAILER, and the internal blocks that
// tie them together (XBLOCK/XXBLOCK data trees, SLBLOCK/SIBLOCK subnode trees).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/error.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

constexpr size_t kMaxBlockSize = 8192;
constexpr size_t kBlockTrailerSize = 16;
constexpr size_t kMaxBlockData = kMaxBlockSize - kBlockTrailerSize;  // 8176
constexpr size_t kXBlockMaxEntries = (kMaxBlockData - 8) / 8;        // 1021
constexpr size_t kSlBlockMaxEntries = (kMaxBlockData - 8) / 24;      // 340
constexpr size_t kSiBlockMaxEntries = (kMaxBlockData - 8) / 16;      // 510

// Size on disk of a block holding `cb` bytes: data plus trailer, rounded to 64.
constexpr size_t BlockDiskSize(size_t cb) { return (cb + kBlockTrailerSize + 63) & ~size_t(63); }

// The full on-disk image of a block (data, zero padding, trailer).
Bytes BuildBlock(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib);

// The padding and trailer that follow `cb` data bytes (BlockDiskSize(cb) - cb bytes).
Bytes BuildBlockTail(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib);
// The same into `out` (room for kMaxBlockTail bytes); returns its length.
constexpr size_t kMaxBlockTail = kBlockTrailerSize + 63;
size_t BuildBlockTailInto(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib, uint8_t* out);

// Bodies of internal blocks.
Bytes BuildXBlock(uint8_t level, uint32_t totalSize, const std::vector<uint64_t>& bids);

struct SlEntry {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};
Bytes BuildSlBlock(const std::vector<SlEntry>& entries, size_t from, size_t count);
struct SiEntry {
    uint32_t nid = 0;
    uint64_t bid = 0;
};
Bytes BuildSiBlock(const std::vector<SiEntry>& entries);

// Reading internal blocks, for the writer reading back what it wrote and for the
// store reader (every format). False with the reason in `err` when the bytes are not
// the block asked for.

// An XBLOCK (cLevel 1) or XXBLOCK (cLevel 2): its cLevel and the BIDs of rgbid. A
// block shorter than its cEnt says is damaged; with `takeWhatFits` the BIDs that fit
// are taken instead (a damaged store gives what can still be read).
struct XBlockView {
    uint8_t level = 0;
    std::vector<uint64_t> bids;
};
bool ParseXBlock(const uint8_t* b, size_t n, Format f, bool takeWhatFits, XBlockView& out, pst::Error* err);

// An SLBLOCK (cLevel 0: its SLENTRYs) or SIBLOCK (cLevel 1: its SIENTRYs).
struct SubnodeBlockView {
    uint8_t level = 0;
    std::vector<SlEntry> entries;   // SLBLOCK
    std::vector<SiEntry> children;  // SIBLOCK
};
bool ParseSubnodeBlock(const uint8_t* b, size_t n, Format f, SubnodeBlockView& out, pst::Error* err);

}  // namespace pst::ndb
