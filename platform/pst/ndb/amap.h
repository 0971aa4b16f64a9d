// Space management: the allocation maps (AMap, one bit per 64 bytes, one page per
// 253,952 bytes of file), the map pages kept at their fixed places (PMap, FMap,
// FPMap), and the allocator that hands out block and page space.
//
// Space freed while building commit N is only reused after commit N is on disk,
// so the header of the previous commit never points at overwritten data.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include "platform/pst/ndb/page.h"

namespace pst::ndb {

constexpr uint64_t kDListOffset = 0x4200;
constexpr uint64_t kFirstAMapOffset = 0x4400;
constexpr uint64_t kAMapCoverage = 496 * 8 * 64;  // 253,952 bytes

class FileIo;

class AllocationMap {
public:
    struct MapPage {
        uint64_t ib;
        PageType type;
    };
    // The fixed map pages at the start of region `region` (AMap first).
    static std::vector<MapPage> MapPagesOfRegion(size_t region);
    static uint64_t RegionStart(size_t region) { return kFirstAMapOffset + region * kAMapCoverage; }

    // Adds the next region; its map pages are marked allocated.
    void AddRegion();
    // Reads the AMap pages of `count` regions of a store (`read` gives the page
    // at an offset). With `trusted` false, or where a page is damaged, all
    // space below `eof` counts as allocated.
    void Load(size_t count, uint64_t eof, bool trusted, const std::function<bool(uint64_t, uint8_t*)>& read);
    size_t RegionCount() const { return bits_.size(); }
    void Mark(uint64_t ib, uint64_t size, bool allocated);
    bool IsAllocated(uint64_t ib) const;
    uint64_t FreeBytes() const { return freeBytes_; }
    uint64_t LastAMapOffset() const { return RegionStart(bits_.size() - 1); }
    // Writes changed AMap pages and map pages not yet written.
    bool WriteDirty(FileIo& io);

private:
    void SetDirty(size_t region) {
        if (!dirty_[region]) {
            dirty_[region] = 1;
            dirtyList_.push_back(region);
        }
    }

    using Bits = std::array<uint8_t, kPageDataSize>;
    // One map page a region (496 bytes for 248 KB of file). A region written by
    // a commit is kept as the few bytes of it that are not 0xFF (a region behind
    // the end of a big store is nearly all taken) and made whole again when it
    // changes; a deque, so a growing file never copies them all to a bigger buffer.
    struct Region {
        std::unique_ptr<Bits> whole;
        std::vector<std::pair<uint16_t, uint8_t>> sparse;  // (byte, value) of the bytes not 0xFF
    };
    Bits& Whole(size_t region);
    uint8_t ByteOf(size_t region, size_t byte) const;
    // Keeps a region (not changed since it was written) in its short form.
    void Compact(size_t region);
    std::deque<Region> bits_;
    std::vector<uint8_t> dirty_;
    std::vector<size_t> dirtyList_;
    std::vector<uint8_t> mapPagesWritten_;
    std::vector<size_t> unwrittenMapPages_;
    uint64_t freeBytes_ = 0;
};

class SpaceAllocator {
public:
    SpaceAllocator();
    // Space for a block of `size` bytes (a multiple of 64); `atEnd` skips the free
    // space inside the file.
    uint64_t AllocateBlock(uint64_t size, bool atEnd = false);
    // A 512-byte aligned page.
    uint64_t AllocatePage();
    // Frees take effect after the current commit is on disk (see ReleasePending).
    void FreeBlock(uint64_t ib, uint64_t size) { pendingBlocks_.push_back({ib, size}); }
    void FreePage(uint64_t ib) { pendingPages_.push_back(ib); }
    void ReleasePending();
    // Continues a store whose allocation maps are loaded: new space comes from
    // `eof` on, and from what this writer frees later.
    void Resume(uint64_t eof) { eof_ = eof; }

    uint64_t FileEof() const { return eof_; }
    AllocationMap& AMap() { return amap_; }

private:
    uint64_t FromEof(uint64_t size, uint64_t align);
    void AddFreeExtent(uint64_t ib, uint64_t size);

    AllocationMap amap_;
    uint64_t eof_ = 0;
    // Free space is handed out lowest offset first (best fit by size for
    // blocks), so rewritten tables and B-tree pages stay in few regions and a
    // commit changes few allocation-map pages.
    // Free extents by size, each size's offsets a min-heap: 8 bytes an extent
    // (a big store keeps one or two for every item), taken in the same order
    // as from one set of (size, offset) pairs.
    std::map<uint64_t, std::vector<uint64_t>> freeExtents_;
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> freePages_;
    std::vector<std::pair<uint64_t, uint64_t>> pendingBlocks_;
    std::vector<uint64_t> pendingPages_;
};

}  // namespace pst::ndb
