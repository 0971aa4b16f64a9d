#include "platform/pst/ndb/amap.h"

#include <algorithm>
#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/file_io.h"

namespace pst::ndb {

namespace {
constexpr size_t kFMapFirstRegion = 128;           // the header's FMap covers the first 128 AMaps
constexpr size_t kFMapInterval = 496;              // one FMap byte per AMap
constexpr size_t kFPMapFirstRegion = 128 * 8 * 8;  // the header's FPMap covers 1024 PMaps
constexpr size_t kFPMapInterval = 496 * 8 * 8;     // one FPMap bit per PMap
}  // namespace

std::vector<AllocationMap::MapPage> AllocationMap::MapPagesOfRegion(size_t region) {
    std::vector<MapPage> pages;
    uint64_t ib = RegionStart(region);
    pages.push_back({ib, ptypeAMap});
    ib += kPageSize;
    if (region % 8 == 0) {
        pages.push_back({ib, ptypePMap});
        ib += kPageSize;
    }
    if (region >= kFMapFirstRegion && (region - kFMapFirstRegion) % kFMapInterval == 0) {
        pages.push_back({ib, ptypeFMap});
        ib += kPageSize;
    }
    if (region >= kFPMapFirstRegion && (region - kFPMapFirstRegion) % kFPMapInterval == 0) {
        pages.push_back({ib, ptypeFPMap});
        ib += kPageSize;
    }
    return pages;
}

AllocationMap::Bits& AllocationMap::Whole(size_t region) {
    Region& r = bits_[region];
    if (!r.whole) {
        r.whole = std::make_unique<Bits>();
        r.whole->fill(0xFF);
        for (auto [byte, value] : r.sparse) (*r.whole)[byte] = value;
        std::vector<std::pair<uint16_t, uint8_t>>().swap(r.sparse);
    }
    return *r.whole;
}

uint8_t AllocationMap::ByteOf(size_t region, size_t byte) const {
    const Region& r = bits_[region];
    if (r.whole) return (*r.whole)[byte];
    auto it = std::lower_bound(r.sparse.begin(), r.sparse.end(), std::make_pair(uint16_t(byte), uint8_t(0)));
    return it != r.sparse.end() && it->first == byte ? it->second : 0xFF;
}

void AllocationMap::Compact(size_t region) {
    Region& r = bits_[region];
    if (!r.whole) return;
    size_t count = 0;
    for (uint8_t b : *r.whole) count += b != 0xFF;
    // Only where the short form is the smaller one.
    if (count * sizeof(r.sparse[0]) >= kPageDataSize / 2) return;
    r.sparse.reserve(count);
    for (size_t i = 0; i < kPageDataSize; ++i)
        if ((*r.whole)[i] != 0xFF) r.sparse.emplace_back(uint16_t(i), (*r.whole)[i]);
    r.whole.reset();
}

void AllocationMap::AddRegion() {
    size_t region = bits_.size();
    bits_.emplace_back();
    Whole(region).fill(0);
    dirty_.push_back(0);
    SetDirty(region);
    mapPagesWritten_.push_back(0);
    unwrittenMapPages_.push_back(region);
    freeBytes_ += kAMapCoverage;
    auto pages = MapPagesOfRegion(region);
    Mark(RegionStart(region), pages.size() * kPageSize, true);
}

void AllocationMap::Load(size_t count, uint64_t eof, bool trusted,
                         const std::function<bool(uint64_t, uint8_t*)>& read) {
    bits_.clear();
    bits_.resize(count);
    dirty_.assign(count, 0);
    dirtyList_.clear();
    mapPagesWritten_.assign(count, 1);
    unwrittenMapPages_.clear();
    freeBytes_ = 0;
    uint8_t page[kPageSize];
    for (size_t r = 0; r < count; ++r) {
        uint64_t ib = RegionStart(r);
        bool ok = trusted && read(ib, page) && page[496] == ptypeAMap &&
                  Get32(page + 500) == ComputeCrc(page, kPageDataSize);
        Bits& bits = Whole(r);
        if (ok) {
            std::memcpy(bits.data(), page, kPageDataSize);
        } else {
            // Unknown state: everything of the region below the end of the file is taken.
            bits.fill(0);
            uint64_t end = std::min(eof, RegionStart(r + 1));
            uint64_t units = end > ib ? (end - ib) / 64 : 0;
            for (uint64_t u = 0; u < units; ++u) bits[u / 8] |= uint8_t(0x80 >> (u % 8));
            // The region's map pages always are.
            size_t mapUnits = MapPagesOfRegion(r).size() * kPageSize / 64;
            for (size_t u = 0; u < mapUnits; ++u) bits[u / 8] |= uint8_t(0x80 >> (u % 8));
            SetDirty(r);
        }
        for (uint8_t b : bits) freeBytes_ += uint64_t(8 - __builtin_popcount(b)) * 64;
        if (ok) Compact(r);
    }
}

void AllocationMap::Mark(uint64_t ib, uint64_t size, bool allocated) {
    uint64_t u = (ib - kFirstAMapOffset) / 64;
    uint64_t end = u + size / 64;
    constexpr uint64_t kUnitsPerRegion = kPageDataSize * 8;
    while (u < end) {
        size_t region = size_t(u / kUnitsPerRegion);
        auto& bytes = Whole(region);
        SetDirty(region);
        uint64_t regionEnd = std::min<uint64_t>(end, (region + 1) * kUnitsPerRegion);
        for (; u < regionEnd;) {
            size_t bit = size_t(u % kUnitsPerRegion);
            uint8_t& byte = bytes[bit / 8];
            if (bit % 8 == 0 && u + 8 <= regionEnd) {
                // A whole byte at once.
                int set = __builtin_popcount(byte);
                if (allocated) {
                    freeBytes_ -= uint64_t(8 - set) * 64;
                    byte = 0xFF;
                } else {
                    freeBytes_ += uint64_t(set) * 64;
                    byte = 0;
                }
                u += 8;
                continue;
            }
            uint8_t mask = uint8_t(0x80 >> (bit % 8));
            bool was = (byte & mask) != 0;
            if (was != allocated) {
                if (allocated) {
                    byte |= mask;
                    freeBytes_ -= 64;
                } else {
                    byte &= uint8_t(~mask);
                    freeBytes_ += 64;
                }
            }
            ++u;
        }
    }
}

bool AllocationMap::IsAllocated(uint64_t ib) const {
    uint64_t u = (ib - kFirstAMapOffset) / 64;
    size_t region = size_t(u / (kPageDataSize * 8));
    size_t bit = size_t(u % (kPageDataSize * 8));
    if (region >= bits_.size()) return false;
    return (ByteOf(region, bit / 8) & (0x80 >> (bit % 8))) != 0;
}

bool AllocationMap::WriteDirty(FileIo& io) {
    uint8_t page[kPageSize];
    for (size_t r : unwrittenMapPages_) {
        for (const auto& mp : MapPagesOfRegion(r)) {
            if (mp.type == ptypeAMap) continue;
            // PMaps are kept fully allocated; FMaps claim no free runs, so a
            // client looking for space falls back to the AMaps.
            std::memset(page, mp.type == ptypeFMap ? 0x00 : 0xFF, kPageDataSize);
            FinishPage(page, mp.type, mp.ib, mp.ib);
            if (!io.Write(mp.ib, page, kPageSize)) return false;
        }
        mapPagesWritten_[r] = 1;
    }
    unwrittenMapPages_.clear();
    std::sort(dirtyList_.begin(), dirtyList_.end());
    for (size_t r : dirtyList_) {
        std::memcpy(page, Whole(r).data(), kPageDataSize);
        uint64_t ib = RegionStart(r);
        FinishPage(page, ptypeAMap, ib, ib);
        if (!io.Write(ib, page, kPageSize)) return false;
        dirty_[r] = 0;
        // The region at the end of the file changes with every commit.
        if (r + 1 < bits_.size()) Compact(r);
    }
    dirtyList_.clear();
    return true;
}

SpaceAllocator::SpaceAllocator() {
    amap_.AddRegion();
    eof_ = kFirstAMapOffset + AllocationMap::MapPagesOfRegion(0).size() * kPageSize;
}

void SpaceAllocator::AddFreeExtent(uint64_t ib, uint64_t size) {
    if (size < 64) return;
    auto& offsets = freeExtents_[size];
    offsets.push_back(ib);
    std::push_heap(offsets.begin(), offsets.end(), std::greater<uint64_t>());
}

uint64_t SpaceAllocator::FromEof(uint64_t size, uint64_t align) {
    for (;;) {
        size_t region = size_t((eof_ - kFirstAMapOffset) / kAMapCoverage);
        if (region >= amap_.RegionCount()) {
            // The end of the file reached a region boundary: its maps come first.
            while (amap_.RegionCount() <= region) amap_.AddRegion();
            eof_ = AllocationMap::RegionStart(region) + AllocationMap::MapPagesOfRegion(region).size() * kPageSize;
        }
        uint64_t start = (eof_ + align - 1) / align * align;
        uint64_t regionEnd = AllocationMap::RegionStart(region + 1);
        if (start + size <= regionEnd) {
            if (start > eof_) AddFreeExtent(eof_, start - eof_);
            eof_ = start + size;
            return start;
        }
        if (regionEnd > eof_) AddFreeExtent(eof_, regionEnd - eof_);
        while (amap_.RegionCount() <= region + 1) amap_.AddRegion();
        eof_ = regionEnd + AllocationMap::MapPagesOfRegion(region + 1).size() * kPageSize;
    }
}

uint64_t SpaceAllocator::AllocateBlock(uint64_t size, bool atEnd) {
    uint64_t ib;
    // The smallest extent that fits, the lowest offset of that size.
    auto it = atEnd ? freeExtents_.end() : freeExtents_.lower_bound(size);
    if (it != freeExtents_.end()) {
        auto& offsets = it->second;
        std::pop_heap(offsets.begin(), offsets.end(), std::greater<uint64_t>());
        ib = offsets.back();
        offsets.pop_back();
        uint64_t rest = it->first - size;
        if (offsets.empty()) freeExtents_.erase(it);
        if (rest) AddFreeExtent(ib + size, rest);
    } else {
        ib = FromEof(size, 64);
    }
    amap_.Mark(ib, size, true);
    return ib;
}

uint64_t SpaceAllocator::AllocatePage() {
    uint64_t ib;
    if (!freePages_.empty()) {
        ib = freePages_.top();
        freePages_.pop();
    } else {
        ib = FromEof(kPageSize, kPageSize);
    }
    amap_.Mark(ib, kPageSize, true);
    return ib;
}

void SpaceAllocator::ReleasePending() {
    for (auto [ib, size] : pendingBlocks_) {
        amap_.Mark(ib, size, false);
        AddFreeExtent(ib, size);
    }
    for (uint64_t ib : pendingPages_) {
        amap_.Mark(ib, kPageSize, false);
        freePages_.push(ib);
    }
    pendingBlocks_.clear();
    pendingPages_.clear();
}

}  // namespace pst::ndb
