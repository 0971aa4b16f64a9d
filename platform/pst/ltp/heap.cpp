#include "platform/pst/ltp/heap.h"

#include <algorithm>
#include <atomic>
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
// A table's block is touched by every commit while rows land in it; older
// blocks are only reached by deletions and updates.
std::atomic<unsigned> g_defaultDropAfter{4};
}  // namespace

void Heap::SetDefaultDropAfter(unsigned commits) { g_defaultDropAfter = commits; }
unsigned Heap::DefaultDropAfter() { return g_defaultDropAfter; }

Heap::Heap(uint8_t clientSig) : clientSig_(clientSig), dropAfter_(g_defaultDropAfter) { AddBlock(); }

void Heap::AddBlock() {
    blocks_.emplace_back();
    dirtyList_.push_back(blocks_.size() - 1);
    inMemory_.push_back(blocks_.size() - 1);
}

void Heap::MarkDirty(size_t index) {
    if (blocks_[index].dirty) return;
    blocks_[index].dirty = true;
    dirtyList_.push_back(index);
}

size_t Heap::BlocksInMemory() const { return inMemory_.size(); }

Heap::Block& Heap::Use(size_t index) {
    Block& b = blocks_[index];
    b.lastUse = commits_;
    if (!b.dropped) return b;
    b.dropped = false;
    inMemory_.push_back(index);
    size_t count = b.droppedCount;
    b.allocs.reserve(count);
    Bytes raw;
    bool ok = db_ && tree_ && index < tree_->LeafCount() && db_->ReadBlock(tree_->LeafBid(index), raw) &&
              raw.size() >= 4;
    size_t map = ok ? Get16(raw.data()) : 0;
    ok = ok && map + 4 + 2 * (count + 1) <= raw.size() && Get16(raw.data() + map) == count;
    size_t used = 0;
    for (size_t i = 0; ok && i < count; ++i) {
        size_t start = Get16(raw.data() + map + 4 + 2 * i), end = Get16(raw.data() + map + 4 + 2 * (i + 1));
        if (start > end || end > map) {
            ok = false;
            break;
        }
        b.allocs.emplace_back(raw.begin() + long(start), raw.begin() + long(end));
        used += end - start;
    }
    if (!ok || used != b.used) {
        // What is in memory no longer matches the store: nothing more may be written.
        if (db_) db_->SetFailed("cannot read back a block of a table written before");
        b.allocs.assign(count, Bytes());
        b.used = 0;
    }
    return b;
}

size_t Heap::HeaderSize(size_t index) {
    if (index == 0) return 12;                            // HNHDR
    if (index >= 8 && (index - 8) % 128 == 0) return 66;  // HNBITMAPHDR
    return 2;                                             // HNPAGEHDR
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
    MarkDirty(index);
    size_t foot = Footprint(index, b.used, b.allocs.size());
    uint8_t fill = FillLevel(foot >= kMaxBlockData ? 0 : kMaxBlockData - foot);
    if (fill != b.fill) {
        b.fill = fill;
        if (index + 1 != blocks_.size() || blocks_.size() == 1) MarkDirty(HolderOf(index));
    }
}

uint32_t Heap::Allocate(Bytes data) {
    if (data.size() > kMaxHeapAlloc) throw std::length_error("heap allocation too large");
    size_t bi = blocks_.size() - 1;
    Block* b = &blocks_[bi];
    if (b->allocs.size() >= kMaxAllocsPerBlock ||
        Footprint(bi, b->used + data.size(), b->allocs.size() + 1) > kMaxBlockData) {
        AddBlock();
        bi = blocks_.size() - 1;
        b = &blocks_[bi];
        // The block before now shows its real level; the new one shows full.
        MarkDirty(HolderOf(bi - 1));
        MarkDirty(HolderOf(bi));
    }
    b->used += data.size();
    if (b->allocs.empty()) b->allocs.reserve(32);
    b->allocs.push_back(std::move(data));
    Touch(bi);
    return MakeHid(bi, b->allocs.size());
}

uint32_t Heap::Replace(uint32_t hid, Bytes data) {
    size_t bi = HidBlock(hid), ai = HidIndex(hid) - 1;
    Block& b = Use(bi);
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
    Block& b = Use(bi);
    b.used -= b.allocs[ai].size();
    b.allocs[ai].clear();
    b.allocs[ai].shrink_to_fit();
    Touch(bi);
}

const Bytes& Heap::Get(uint32_t hid) const {
    return const_cast<Heap*>(this)->Use(HidBlock(hid)).allocs[HidIndex(hid) - 1];
}

void Heap::SetUserRoot(uint32_t hid) {
    if (hid == userRoot_) return;
    userRoot_ = hid;
    MarkDirty(0);
}

Bytes Heap::BuildBlock(size_t index) const {
    const Block& b = blocks_[index];
    size_t hdr = HeaderSize(index);
    Bytes out(hdr, 0);
    out.reserve(Footprint(index, b.used, b.allocs.size()));
    auto fillOf = [&](size_t i) -> uint8_t { return RecordedFill(i); };
    if (index == 0) {
        out[hnhdr::bSig] = kHnSig;
        out[hnhdr::bClientSig] = clientSig_;
        Put32(out.data() + hnhdr::hidUserRoot, userRoot_);
        for (size_t i = 0; i < 8; ++i) out[hnhdr::rgbFillLevel + i / 2] |= uint8_t(fillOf(i) << (4 * (i % 2)));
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
    db_ = &db;
    tree_ = &tree;
    // Only the changed blocks are visited: a big table's commit costs what
    // changed, not what it holds. Blocks past the tree's end are new.
    for (size_t i = tree.LeafCount(); i < blocks_.size(); ++i) MarkDirty(i);
    std::sort(dirtyList_.begin(), dirtyList_.end());
    dirtyList_.erase(std::unique(dirtyList_.begin(), dirtyList_.end()), dirtyList_.end());
    // Leaves are set in order: a new leaf only ever goes right after the last.
    for (size_t i : dirtyList_) {
        if (!blocks_[i].dirty) continue;
        Use(i);
        if (db.Failed()) return 0;
        Bytes body = BuildBlock(i);
        uint64_t bid = db.WriteBlock(body, false);
        if (!bid) return 0;
        tree.SetLeaf(db, i, bid, uint32_t(body.size()));
        blocks_[i].dirty = false;
    }
    dirtyList_.clear();
    uint64_t root = tree.Commit(db);
    ++commits_;
    if (!root || dropAfter_ == 0) return root;
    // Every block but the one being filled may go once it is on disk.
    size_t kept = 0;
    for (size_t i : inMemory_) {
        Block& b = blocks_[i];
        if (i + 1 < blocks_.size() && i < tree.LeafCount() && !b.dirty && commits_ - b.lastUse >= dropAfter_) {
            b.droppedCount = b.allocs.size();
            std::vector<Bytes>().swap(b.allocs);
            b.dropped = true;
        } else {
            inMemory_[kept++] = i;
        }
    }
    inMemory_.resize(kept);
    return root;
}

bool HeapImage::Parse(std::vector<Bytes> blocks) {
    blocks_ = std::move(blocks);
    return !blocks_.empty() && blocks_[0].size() >= hnhdr::cb && blocks_[0][hnhdr::bSig] == kHnSig;
}

uint32_t HeapImage::UserRoot() const { return Get32(blocks_[0].data() + hnhdr::hidUserRoot); }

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
