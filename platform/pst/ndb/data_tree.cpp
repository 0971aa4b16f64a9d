#include "platform/pst/ndb/data_tree.h"

#include <algorithm>

#include "platform/pst/ndb/block.h"

namespace pst::ndb {

uint64_t DataTree::WriteOnce(NodeDatabase& db, const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (size <= kMaxBlockData) return db.WriteBlock(data, size, false);
    DataTree t;
    size_t n = 0;
    for (size_t off = 0; off < size; off += kMaxBlockData) {
        size_t cb = std::min(kMaxBlockData, size - off);
        uint64_t bid = db.WriteBlock(data + off, cb, false);
        if (!bid) return 0;
        t.SetLeaf(db, n++, bid, uint32_t(cb));
    }
    return t.Commit(db);
}

uint64_t DataTree::WriteFrom(NodeDatabase& db, const mapi::ByteSource& source) {
    if (source.Size() == 0) return 0;
    DataTree t;
    size_t n = 0;
    uint64_t total = 0;
    std::vector<uint8_t> block;
    block.reserve(kMaxBlockData);
    auto put = [&]() {
        uint64_t bid = db.WriteBlock(block.data(), block.size(), false);
        if (!bid) return false;
        t.SetLeaf(db, n++, bid, uint32_t(block.size()));
        total += block.size();
        block.clear();
        return true;
    };
    bool ok = source.Read(
        [&](const uint8_t* p, size_t size) {
            while (size > 0) {
                size_t take = std::min(size, kMaxBlockData - block.size());
                block.insert(block.end(), p, p + take);
                p += take;
                size -= take;
                if (block.size() == kMaxBlockData && !put()) return false;
            }
            return true;
        },
        nullptr);
    if (ok && !block.empty()) ok = put();
    uint64_t root = ok && total == source.Size() ? t.Commit(db) : 0;
    if (!root) t.FreeAll(db);
    return root;
}

void DataTree::SetLeaf(NodeDatabase& db, size_t i, uint64_t bid, uint32_t size) {
    size_t g = i / kXBlockMaxEntries;
    if (groupDirty_.size() <= g) {
        groupDirty_.resize(g + 1, 1);
        xblocks_.resize(g + 1, 0);
        groupSizes_.resize(g + 1, 0);
    }
    if (i < leaves_.size()) {
        db.FreeBlock(leaves_[i].bid);
        groupSizes_[g] -= leaves_[i].size;
        leaves_[i] = {bid, size};
    } else {
        leaves_.push_back({bid, size});
    }
    groupSizes_[g] += size;
    groupDirty_[g] = 1;
    dirty_ = true;
}

void DataTree::Truncate(NodeDatabase& db, size_t count) {
    if (count >= leaves_.size()) return;
    for (size_t i = count; i < leaves_.size(); ++i) {
        db.FreeBlock(leaves_[i].bid);
        groupSizes_[i / kXBlockMaxEntries] -= leaves_[i].size;
    }
    leaves_.resize(count);
    size_t groups = (count + kXBlockMaxEntries - 1) / kXBlockMaxEntries;
    for (size_t g = groups; g < xblocks_.size(); ++g) db.FreeBlock(xblocks_[g]);
    xblocks_.resize(groups);
    groupDirty_.resize(groups);
    groupSizes_.resize(groups);
    if (groups) groupDirty_[groups - 1] = 1;
    dirty_ = true;
}

uint64_t DataTree::Commit(NodeDatabase& db) {
    if (!dirty_) return root_;
    dirty_ = false;
    if (leaves_.empty()) {
        if (xxblock_) db.FreeBlock(xxblock_);
        xxblock_ = 0;
        root_ = 0;
        return 0;
    }
    if (leaves_.size() == 1) {
        for (uint64_t x : xblocks_) db.FreeBlock(x);
        std::fill(xblocks_.begin(), xblocks_.end(), 0);
        if (xxblock_) db.FreeBlock(xxblock_);
        xxblock_ = 0;
        root_ = leaves_[0].bid;
        return root_;
    }
    size_t groups = (leaves_.size() + kXBlockMaxEntries - 1) / kXBlockMaxEntries;
    // The sizes are kept per group, so a commit costs the groups that changed.
    const std::vector<uint64_t>& groupSizes = groupSizes_;
    uint64_t total = 0;
    for (uint64_t s : groupSizes) total += s;
    for (size_t g = 0; g < groups; ++g) {
        if (!groupDirty_[g] && xblocks_[g]) continue;
        std::vector<uint64_t> bids;
        size_t from = g * kXBlockMaxEntries, to = std::min(leaves_.size(), from + kXBlockMaxEntries);
        for (size_t i = from; i < to; ++i) bids.push_back(leaves_[i].bid);
        Bytes body = BuildXBlock(1, uint32_t(groupSizes[g]), bids);
        uint64_t bid = db.WriteBlock(body, true);
        if (!bid) return 0;
        if (xblocks_[g]) db.FreeBlock(xblocks_[g]);
        xblocks_[g] = bid;
        groupDirty_[g] = 0;
    }
    if (groups == 1) {
        if (xxblock_) db.FreeBlock(xxblock_);
        xxblock_ = 0;
        root_ = xblocks_[0];
        return root_;
    }
    Bytes body = BuildXBlock(2, uint32_t(total), xblocks_);
    uint64_t bid = db.WriteBlock(body, true);
    if (!bid) return 0;
    if (xxblock_) db.FreeBlock(xxblock_);
    xxblock_ = bid;
    root_ = bid;
    return root_;
}

void DataTree::FreeAll(NodeDatabase& db) {
    for (const auto& l : leaves_) db.FreeBlock(l.bid);
    for (uint64_t x : xblocks_) db.FreeBlock(x);
    if (xxblock_) db.FreeBlock(xxblock_);
    leaves_.clear();
    xblocks_.clear();
    groupDirty_.clear();
    groupSizes_.clear();
    xxblock_ = 0;
    root_ = 0;
    dirty_ = false;
}

}  // namespace pst::ndb
