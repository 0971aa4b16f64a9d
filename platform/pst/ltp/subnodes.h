// A node's subnodes: (NID, data BID, subnode BID) entries kept in an SLBLOCK, or
// in SLBLOCKs under an SIBLOCK when more than 340.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::ltp {

class Subnodes {
public:
    void Set(uint32_t nid, uint64_t bidData, uint64_t bidSub);
    void Erase(uint32_t nid);
    bool Empty() const { return entries_.empty(); }
    // A fresh subnode id of type NID_TYPE_LTP (or `type`) unique within this node.
    uint32_t NewNid(uint8_t type);

    // Writes the subnode tree when changed and frees the previous one; returns
    // its BID (0 when empty or on failure).
    uint64_t Commit(ndb::NodeDatabase& db);

private:
    std::map<uint32_t, ndb::SlEntry> entries_;
    std::vector<uint64_t> written_;
    uint64_t root_ = 0;
    bool dirty_ = false;
    uint32_t nextIndex_ = 1;
};

}  // namespace pst::ltp
