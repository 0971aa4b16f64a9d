#include "platform/pst/ltp/subnodes.h"

#include <algorithm>

#include "platform/pst/ndb/node_id.h"

namespace pst::ltp {

using namespace ndb;

void Subnodes::Set(uint32_t nid, uint64_t bidData, uint64_t bidSub) {
    auto& e = entries_[nid];
    if (e.nid == nid && e.bidData == bidData && e.bidSub == bidSub) return;
    e = SlEntry{nid, bidData, bidSub};
    dirty_ = true;
}

void Subnodes::Erase(uint32_t nid) {
    if (entries_.erase(nid)) dirty_ = true;
}

uint32_t Subnodes::NewNid(uint8_t type) {
    for (;;) {
        uint32_t nid = MakeNid(type, nextIndex_++);
        if (!entries_.count(nid)) return nid;
    }
}

uint64_t Subnodes::Commit(NodeDatabase& db) {
    if (!dirty_) return root_;
    dirty_ = false;
    for (uint64_t bid : written_) db.FreeBlock(bid);
    written_.clear();
    root_ = 0;
    if (entries_.empty()) return 0;
    std::vector<SlEntry> all;
    all.reserve(entries_.size());
    for (const auto& [nid, e] : entries_) all.push_back(e);
    if (all.size() <= kSlBlockMaxEntries) {
        root_ = db.WriteBlock(BuildSlBlock(all, 0, all.size()), true);
        if (root_) written_.push_back(root_);
        return root_;
    }
    std::vector<SiEntry> index;
    for (size_t from = 0; from < all.size(); from += kSlBlockMaxEntries) {
        size_t count = std::min(kSlBlockMaxEntries, all.size() - from);
        uint64_t bid = db.WriteBlock(BuildSlBlock(all, from, count), true);
        if (!bid) return 0;
        written_.push_back(bid);
        index.push_back({all[from].nid, bid});
    }
    root_ = db.WriteBlock(BuildSiBlock(index), true);
    if (root_) written_.push_back(root_);
    return root_;
}

}  // namespace pst::ltp
