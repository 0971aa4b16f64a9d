// Property context (PC): a BTH of (property id -> type, value or HNID) on a heap.
// Values over 3580 bytes live in subnodes of the node.
#pragma once

#include <cstdint>
#include <map>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/property_value.h"
#include "platform/pst/ltp/subnodes.h"
#include "platform/pst/ndb/data_tree.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::ltp {

using PropMap = std::map<mapi::PropId, mapi::Property>;
// Properties by reference (values are not copied).
using PropRefs = std::map<mapi::PropId, const mapi::Property*>;

// A value as stored: its type and bytes (for the types held in the property
// entry itself, the 4-byte value word).
struct RawValue {
    uint16_t type = 0;
    ndb::Bytes bytes;
};
using RawProps = std::map<mapi::PropId, RawValue>;

// Reads the property context of a node (values kept in subnodes in full);
// false when it is damaged.
bool ReadPropertyContext(ndb::NodeDatabase& db, uint64_t bidData, uint64_t bidSub, RawProps& out);

class PropertyContext {
public:
    // Writes the PC for `props`; big values are added to `subnodes` (not
    // committed). Returns the data BID, 0 on failure. A second Write frees what
    // the first wrote (and its big-value subnodes).
    uint64_t Write(ndb::NodeDatabase& db, const PropMap& props, Subnodes& subnodes);
    // As Write, with binary values given by reference (large attachment data is
    // not copied); they override entries of `props` with the same id.
    // Binary values may also come from byte sources (attachment bytes left in their
    // message file): a big one is written to its data tree piece by piece.
    uint64_t Write(ndb::NodeDatabase& db, const PropRefs& props, Subnodes& subnodes,
                   const std::map<mapi::PropId, const mapi::Binary*>& binaries,
                   const std::map<mapi::PropId, const mapi::ByteSource*>& sources = {});
    // As Write, for values in their stored form (nothing is converted).
    uint64_t WriteRaw(ndb::NodeDatabase& db, const RawProps& props, Subnodes& subnodes);
    void FreeAll(ndb::NodeDatabase& db, Subnodes& subnodes);
    // With `encode` (not null), PT_STRING8 and PT_MV_STRING8 values are written with
    // their own type as the 8-bit text it gives; without, as Unicode.
    void KeepEightBitText(const EightBitText* encode) { eightBit_ = encode; }

private:
    struct Entry {
        uint16_t type = 0;
        uint32_t word = 0;  // the value of an inline type
        const uint8_t* data = nullptr;
        size_t size = 0;
        const mapi::ByteSource* source = nullptr;  // in place of data and size
    };
    uint64_t WriteEntries(ndb::NodeDatabase& db, const std::map<mapi::PropId, Entry>& entries, Subnodes& subnodes);

    ndb::DataTree tree_;
    std::vector<std::pair<uint32_t, uint64_t>> bigValues_;  // subnode nid, data bid
    const EightBitText* eightBit_ = nullptr;
};

}  // namespace pst::ltp
