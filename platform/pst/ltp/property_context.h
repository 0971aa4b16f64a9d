// Property context (PC): a BTH of (property id -> type, value or HNID) on a heap.
// Values over 3580 bytes live in subnodes of the node.
#pragma once

#include <cstdint>
#include <map>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/subnodes.h"
#include "platform/pst/ndb/data_tree.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::ltp {

using PropMap = std::map<mapi::PropId, mapi::Property>;
// Properties by reference (values are not copied).
using PropRefs = std::map<mapi::PropId, const mapi::Property*>;

class PropertyContext {
public:
    // Writes the PC for `props`; big values are added to `subnodes` (not
    // committed). Returns the data BID, 0 on failure. A second Write frees what
    // the first wrote (and its big-value subnodes).
    uint64_t Write(ndb::NodeDatabase& db, const PropMap& props, Subnodes& subnodes);
    // As Write, with binary values given by reference (large attachment data is
    // not copied); they override entries of `props` with the same id.
    uint64_t Write(ndb::NodeDatabase& db, const PropRefs& props, Subnodes& subnodes,
                   const std::map<mapi::PropId, const mapi::Binary*>& binaries);
    void FreeAll(ndb::NodeDatabase& db, Subnodes& subnodes);

private:
    ndb::DataTree tree_;
    std::vector<std::pair<uint32_t, uint64_t>> bigValues_;  // subnode nid, data bid
};

}  // namespace pst::ltp
