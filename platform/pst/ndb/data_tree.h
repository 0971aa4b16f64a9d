// A node's data as a tree of blocks: one data block, or an XBLOCK (up to 1021
// blocks) or XXBLOCK above them. Leaves are replaced one at a time, so a growing
// table rewrites only its last blocks and the internal blocks above them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::ndb {

class DataTree {
public:
    // Writes `data` as a fresh tree; returns its root BID (0 for no data or on failure).
    static uint64_t WriteOnce(NodeDatabase& db, const uint8_t* data, size_t size);
    // Writes the bytes of `source` as a fresh tree, block by block as they are read, so
    // they are never held whole. Returns the root BID; 0 for no data or on failure (a
    // source that cannot be read, or gives another number of bytes than its Size(),
    // fails; the blocks written so far are freed).
    static uint64_t WriteFrom(NodeDatabase& db, const mapi::ByteSource& source);

    // Incremental form: the caller owns the leaves.
    size_t LeafCount() const { return leaves_.size(); }
    uint64_t LeafBid(size_t i) const { return leaves_[i].bid; }
    // Sets leaf i (i <= LeafCount()) to a newly written block; the old one is freed.
    void SetLeaf(NodeDatabase& db, size_t i, uint64_t bid, uint32_t size);
    // Drops the leaves from `count` on.
    void Truncate(NodeDatabase& db, size_t count);
    // Writes the changed internal blocks; returns the root BID (0 when empty or on failure).
    uint64_t Commit(NodeDatabase& db);
    // Frees every block of the tree.
    void FreeAll(NodeDatabase& db);

private:
    struct Leaf {
        uint64_t bid;
        uint32_t size;
    };
    std::vector<Leaf> leaves_;
    std::vector<uint64_t> xblocks_;  // one per group of 1021 leaves
    std::vector<uint8_t> groupDirty_;
    std::vector<uint64_t> groupSizes_;  // bytes of the leaves of each group
    uint64_t xxblock_ = 0;
    uint64_t root_ = 0;
    bool dirty_ = false;
};

}  // namespace pst::ndb
