// B-tree-on-heap (BTH): sorted fixed-size records (little-endian integer keys of
// 2 or 4 bytes) in heap allocations, with index levels when one leaf is not
// enough. Flush rewrites only the leaves from the first changed record on, and
// at each index level only the nodes above them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pst/ltp/heap.h"

namespace pst::ltp {

class Bth {
public:
    Bth(Heap& heap, uint8_t cbKey, uint8_t cbEnt);

    uint32_t HeaderHid() const { return headerHid_; }
    size_t Size() const { return keys_.size(); }

    // Inserts or replaces the record with this key.
    void Put(uint32_t key, const uint8_t* data);
    // The record data of a key, or nullptr.
    const uint8_t* Find(uint32_t key) const;
    bool Erase(uint32_t key);

    // Brings the heap allocations up to date.
    void Flush();

private:
    Heap& heap_;
    uint8_t cbKey_;
    uint8_t cbEnt_;
    uint32_t headerHid_ = 0;
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> data_;
    size_t dirtyFrom_ = 0;
    bool dirty_ = true;
    std::vector<uint32_t> leafHids_;
    std::vector<std::vector<uint32_t>> indexHids_;  // per index level, bottom up
};

// The records (key then data) of a stored BTH, in key order; false when it is
// damaged (a node met twice, more than 4M records). `lookup` finds a heap item
// (shared with the store reader).
using HeapLookup = std::function<bool(uint32_t hid, const uint8_t** data, size_t* size)>;
bool ReadBthRecords(const HeapLookup& lookup, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt,
                    std::vector<const uint8_t*>& records);
bool ReadBthRecords(const HeapImage& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt,
                    std::vector<const uint8_t*>& records);

}  // namespace pst::ltp
