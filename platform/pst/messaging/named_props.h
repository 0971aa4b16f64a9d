// The name-to-id map (node 0x61): named properties get ids 0x8000 and up; the
// map keeps the GUID stream, the entry stream, the string stream and the hash
// buckets that Outlook looks names up in.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/property_context.h"

namespace pst::messaging {

class NameToIdMap {
public:
    // Starts with the names every store carries (readers expect the GUID stream
    // to be present).
    NameToIdMap();
    static constexpr uint32_t kBucketCount = 251;

    // The property id of a name, assigned on first use; 0 when all ids are taken.
    mapi::PropId IdOf(const mapi::NamedKey& key);
    bool Dirty() const { return dirty_; }
    size_t Size() const { return entries_.size(); }
    // The properties of the map's node.
    ltp::PropMap BuildProperties() const;
    // Writes node 0x61 when names were added.
    bool Commit(ndb::NodeDatabase& db);
    // Takes over the map of a store opened for update: every name keeps its
    // id, new names follow. False when the map is damaged.
    bool Load(ndb::NodeDatabase& db, uint64_t bidData, uint64_t bidSub);

private:
    struct Entry {
        mapi::NamedKey key;
        uint16_t guidField;   // wGuid << 1 | N
        uint32_t propertyId;  // LID, or string offset
        uint32_t hashValue;   // LID, or CRC of the string
    };
    uint16_t GuidIndex(const mapi::Guid& g);

    std::map<mapi::NamedKey, uint16_t> ids_;
    std::vector<Entry> entries_;
    std::vector<mapi::Guid> guids_;
    ndb::Bytes strings_;
    ltp::PropertyContext pc_;
    ltp::Subnodes subnodes_;
    bool dirty_ = true;
    uint32_t bucketCount_ = kBucketCount;
    // The stored map's node, released when it is first rewritten.
    uint64_t storedData_ = 0;
    uint64_t storedSub_ = 0;
};

}  // namespace pst::messaging
