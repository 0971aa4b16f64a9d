#include "platform/pst/ltp/heap.h"

#include <cstring>
#include <stdexcept>

#include "platform/pst/ndb/block.h"

namespace pst::ltp {

using namespace ndb;

namespace {
constexpr uint32_t MakeHid(size_t block, size_t index) { return uint32_t(block) << 16 | uint32_t(index) << 5; }
constexpr size_t HidBlock(uint32_t hid) { return hid >> 16; }
constexpr size_t HidIndex(uint32_t hid) { return (hid >> 5) & 0x7FF; }
constexpr size_t kMaxAllocsPerBlock = 2047;
}  // namespace

Heap::Heap(uint8_t clientSig) : clientSig_(clientSig) { blocks_.emplace_back(); }

size_t Heap::HeaderSize(size_t index) {
    if (index == 0) return 12;                       // HNHDR
    if (index >= 8 && (index - 8) % 128 == 0) return 66;  // HNBITMAPHDR
    return 2;                                        // HNPAGEHDR
}

size_t Heap::Footprint(size_t index, size_t allocBytes, size_t allocCount) {
    size_t mapStart = (HeaderSize(index) + allocBytes + 1) & ~size_t(1);
    return mapStart + 4 + 2 * (allocCount + 1);
}

uint8_t Heap::FillLevel(size_t freeBytes) {
    static const size_t limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t i = 0; i < 15; ++i)
        if (freeBytes >= limits[i]) return i;
    return 15;
}

size_t Heap::HolderOf(size_t index) { return index < 8 ? 0 : 8 + (index - 8) / 128 * 128; }

uint8_t Heap::RecordedFill(size_t index) const {
    if (index >= blocks_.size()) return 0;
    // The block being filled is recorded as full: a fill level must never
    // promise more room than there is, and this keeps its holder from being
    // rewritten with every allocation. Its real level is recorded once the next
    // block is started.
    if (index + 1 == blocks_.size() && blocks_.size() > 1) return 15;
    return blocks_[index].fill;
}

void Heap::Touch(size_t index) {
    Block& b = blocks_[index];
    b.dirty = true;
    size_t foot = Footprint(index, b.used, b.allocs.size());
    uint8_t fill = FillLevel(foot >= kMaxBlockData ? 0 : kMaxBlockData - foot);
    if (fill != b.fill) {
        b.fill = fill;
        if (index + 1 != blocks_.size() || blocks_.size() == 1) blocks_[HolderOf(index)].dirty = true;
    }
}

uint32_t Heap::Allocate(Bytes data) {
    if (data.size() > kMaxHeapAlloc) throw std::length_error("heap allocation too large");
    size_t bi = blocks_.size() - 1;
    Block* b = &blocks_[bi];
    if (b->allocs.size() >= kMaxAllocsPerBlock ||
        Footprint(bi, b->used + data.size(), b->allocs.size() + 1) > kMaxBlockData) {
        blocks_.emplace_back();
        bi = blocks_.size() - 1;
        b = &blocks_[bi];
        // The block before now shows its real level; the new one shows full.
        blocks_[HolderOf(bi - 1)].dirty = true;
        blocks_[HolderOf(bi)].dirty = true;
    }
    b->used += data.size();
    if (b->allocs.empty()) b->allocs.reserve(32);
    b->allocs.push_back(std::move(data));
    Touch(bi);
    return MakeHid(bi, b->allocs.size());
}

uint32_t Heap::Replace(uint32_t hid, Bytes data) {
    size_t bi = HidBlock(hid), ai = HidIndex(hid) - 1;
    Block& b = blocks_[bi];
    Bytes& cur = b.allocs[ai];
    if (cur == data) return hid;
    size_t newUsed = b.used - cur.size() + data.size();
    if (Footprint(bi, newUsed, b.allocs.size()) <= kMaxBlockData) {
        cur = std::move(data);
        b.used = newUsed;
        Touch(bi);
        return hid;
    }
    Free(hid);
    return Allocate(std::move(data));
}

void Heap::Free(uint32_t hid) {
    size_t bi = HidBlock(hid), ai = HidIndex(hid) - 1;
    Block& b = blocks_[bi];
    b.used -= b.allocs[ai].size();
    b.allocs[ai].clear();
    b.allocs[ai].shrink_to_fit();
    Touch(bi);
}

const Bytes& Heap::Get(uint32_t hid) const { return blocks_[HidBlock(hid)].allocs[HidIndex(hid) - 1]; }

void Heap::SetUserRoot(uint32_t hid) {
    if (hid == userRoot_) return;
    userRoot_ = hid;
    blocks_[0].dirty = true;
}

Bytes Heap::BuildBlock(size_t index) const {
    const Block& b = blocks_[index];
    size_t hdr = HeaderSize(index);
    Bytes out(hdr, 0);
    out.reserve(Footprint(index, b.used, b.allocs.size()));
    auto fillOf = [&](size_t i) -> uint8_t { return RecordedFill(i); };
    if (index == 0) {
        out[2] = 0xEC;
        out[3] = clientSig_;
        Put32(out.data() + 4, userRoot_);
        for (size_t i = 0; i < 8; ++i) out[8 + i / 2] |= uint8_t(fillOf(i) << (4 * (i % 2)));
    } else if (hdr == 66) {
        for (size_t i = 0; i < 128; ++i) out[2 + i / 2] |= uint8_t(fillOf(index + i) << (4 * (i % 2)));
    }
    size_t n = b.allocs.size();
    size_t mapStart = (hdr + b.used + 1) & ~size_t(1);
    out.resize(mapStart + 4 + 2 * (n + 1), 0);
    uint8_t* map = out.data() + mapStart;
    size_t pos = hdr;
    uint16_t freed = 0;
    for (size_t i = 0; i < n; ++i) {
        const Bytes& a = b.allocs[i];
        Put16(map + 4 + 2 * i, uint16_t(pos));
        if (!a.empty()) std::memcpy(out.data() + pos, a.data(), a.size());
        else ++freed;
        pos += a.size();
    }
    Put16(map + 4 + 2 * n, uint16_t(pos));
    Put16(map, uint16_t(n));
    Put16(map + 2, freed);
    Put16(out.data(), uint16_t(mapStart));  // ibHnpm
    return out;
}

uint64_t Heap::Commit(NodeDatabase& db, DataTree& tree) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (!blocks_[i].dirty && i < tree.LeafCount()) continue;
        Bytes body = BuildBlock(i);
        uint64_t bid = db.WriteBlock(body, false);
        if (!bid) return 0;
        tree.SetLeaf(db, i, bid, uint32_t(body.size()));
        blocks_[i].dirty = false;
    }
    return tree.Commit(db);
}

bool HeapImage::Parse(std::vector<Bytes> blocks) {
    blocks_ = std::move(blocks);
    return !blocks_.empty() && blocks_[0].size() >= 12 && blocks_[0][2] == 0xEC;
}

uint32_t HeapImage::UserRoot() const { return Get32(blocks_[0].data() + 4); }

bool HeapImage::Get(uint32_t hid, const uint8_t** data, size_t* size) const {
    return FindHeapItem(blocks_, hid, data, size);
}

bool FindHeapItem(const std::vector<Bytes>& blocks, uint32_t hid, const uint8_t** data, size_t* size) {
    if (hid & 0x1F) return false;
    size_t bi = HidBlock(hid), index = HidIndex(hid);
    if (index == 0 || bi >= blocks.size()) return false;
    const Bytes& b = blocks[bi];
    if (b.size() < 4) return false;
    size_t map = Get16(b.data());
    if (map + 4 > b.size()) return false;
    size_t count = Get16(b.data() + map);
    if (index > count || map + 4 + 2 * (count + 1) > b.size()) return false;
    size_t start = Get16(b.data() + map + 4 + 2 * (index - 1));
    size_t end = Get16(b.data() + map + 4 + 2 * index);
    if (start > end || end > map) return false;
    *data = b.data() + start;
    *size = end - start;
    return true;
}

}  // namespace pst::ltp
