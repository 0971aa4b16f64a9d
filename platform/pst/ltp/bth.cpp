#include "platform/pst/ltp/bth.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace pst::ltp {

using namespace ndb;

namespace {
void PutKey(Bytes& b, uint32_t key, uint8_t cbKey) {
    for (uint8_t i = 0; i < cbKey; ++i) b.push_back(uint8_t(key >> (8 * i)));
}
}  // namespace

Bth::Bth(Heap& heap, uint8_t cbKey, uint8_t cbEnt) : heap_(heap), cbKey_(cbKey), cbEnt_(cbEnt) {
    Bytes h{bTypeBTH, cbKey, cbEnt, 0, 0, 0, 0, 0};
    headerHid_ = heap_.Allocate(h);
}

void Bth::Put(uint32_t key, const uint8_t* data) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    size_t i = size_t(it - keys_.begin());
    if (it != keys_.end() && *it == key) {
        std::memcpy(data_.data() + i * cbEnt_, data, cbEnt_);
    } else {
        keys_.insert(it, key);
        data_.insert(data_.begin() + i * cbEnt_, data, data + cbEnt_);
    }
    if (!dirty_ || i < dirtyFrom_) dirtyFrom_ = i;
    dirty_ = true;
}

const uint8_t* Bth::Find(uint32_t key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return nullptr;
    return data_.data() + size_t(it - keys_.begin()) * cbEnt_;
}

bool Bth::Erase(uint32_t key) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return false;
    size_t i = size_t(it - keys_.begin());
    keys_.erase(it);
    data_.erase(data_.begin() + long(i * cbEnt_), data_.begin() + long((i + 1) * cbEnt_));
    if (!dirty_ || i < dirtyFrom_) dirtyFrom_ = i;
    dirty_ = true;
    return true;
}

bool ReadBthRecords(const HeapLookup& lookup, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt,
                    std::vector<const uint8_t*>& records) {
    constexpr size_t kMaxRecords = size_t(1) << 22;
    const uint8_t* h;
    size_t n;
    if (!lookup(headerHid, &h, &n) || n < 8 || h[0] != bTypeBTH || h[1] != cbKey || h[2] != cbEnt) return false;
    int levels = h[3];
    uint32_t root = Get32(h + 4);
    if (root == 0) return true;  // an empty tree
    if (levels > 8) return false;
    std::set<uint32_t> seen;
    std::function<bool(uint32_t, int)> walk = [&](uint32_t hid, int level) -> bool {
        const uint8_t* item;
        size_t size;
        if (!seen.insert(hid).second || !lookup(hid, &item, &size)) return false;
        if (level == 0) {
            for (size_t at = 0; at + cbKey + cbEnt <= size; at += cbKey + cbEnt) records.push_back(item + at);
            return records.size() <= kMaxRecords;
        }
        for (size_t at = 0; at + cbKey + 4 <= size; at += cbKey + 4u)
            if (!walk(Get32(item + at + cbKey), level - 1)) return false;
        return true;
    };
    return walk(root, levels);
}

bool ReadBthRecords(const HeapImage& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt,
                    std::vector<const uint8_t*>& records) {
    return ReadBthRecords([&](uint32_t hid, const uint8_t** data, size_t* size) { return heap.Get(hid, data, size); },
                          headerHid, cbKey, cbEnt, records);
}

void Bth::Flush() {
    if (!dirty_) return;
    dirty_ = false;
    const size_t recSize = cbKey_ + cbEnt_;
    const size_t leafCap = kMaxHeapAlloc / recSize;
    const size_t idxSize = cbKey_ + 4u;
    const size_t idxCap = kMaxHeapAlloc / idxSize;

    size_t leafCount = (keys_.size() + leafCap - 1) / leafCap;
    // Nodes below this one at each level are as they were: only the later ones are written.
    size_t changedFrom = dirtyFrom_ / leafCap;
    for (size_t l = changedFrom; l < leafCount; ++l) {
        Bytes node;
        size_t from = l * leafCap, to = std::min(keys_.size(), from + leafCap);
        node.reserve((to - from) * recSize);
        for (size_t i = from; i < to; ++i) {
            PutKey(node, keys_[i], cbKey_);
            node.insert(node.end(), data_.begin() + i * cbEnt_, data_.begin() + (i + 1) * cbEnt_);
        }
        if (l < leafHids_.size()) leafHids_[l] = heap_.Replace(leafHids_[l], std::move(node));
        else leafHids_.push_back(heap_.Allocate(std::move(node)));
    }
    for (size_t l = leafCount; l < leafHids_.size(); ++l) heap_.Free(leafHids_[l]);
    leafHids_.resize(leafCount);
    dirtyFrom_ = keys_.size();

    // Index levels: (first key, HID) of each node below.
    std::vector<uint32_t> below = leafHids_;
    std::vector<uint32_t> belowKeys;
    for (size_t l = 0; l < leafCount; ++l) belowKeys.push_back(keys_[l * leafCap]);
    size_t level = 0;
    while (below.size() > 1) {
        if (indexHids_.size() <= level) indexHids_.emplace_back();
        auto& hids = indexHids_[level];
        size_t count = (below.size() + idxCap - 1) / idxCap;
        const size_t firstChanged = changedFrom / idxCap;
        std::vector<uint32_t> next, nextKeys;
        for (size_t n = 0; n < count; ++n) {
            size_t from = n * idxCap, to = std::min(below.size(), from + idxCap);
            if (n >= firstChanged || n >= hids.size()) {
                Bytes node;
                for (size_t i = from; i < to; ++i) {
                    PutKey(node, belowKeys[i], cbKey_);
                    Append32(node, below[i]);
                }
                if (n < hids.size()) hids[n] = heap_.Replace(hids[n], std::move(node));
                else hids.push_back(heap_.Allocate(std::move(node)));
            }
            next.push_back(hids[n]);
            nextKeys.push_back(belowKeys[from]);
        }
        changedFrom = std::min(firstChanged, hids.size());
        for (size_t n = count; n < hids.size(); ++n) heap_.Free(hids[n]);
        hids.resize(count);
        below.swap(next);
        belowKeys.swap(nextKeys);
        ++level;
    }
    for (size_t l = level; l < indexHids_.size(); ++l)
        for (uint32_t h : indexHids_[l]) heap_.Free(h);
    indexHids_.resize(level);

    Bytes h{bTypeBTH, cbKey_, cbEnt_, uint8_t(level), 0, 0, 0, 0};
    Put32(h.data() + 4, below.empty() ? 0 : below[0]);
    headerHid_ = heap_.Replace(headerHid_, std::move(h));
}

}  // namespace pst::ltp
