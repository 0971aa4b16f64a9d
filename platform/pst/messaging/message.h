// Writing one message node: its property context, recipient table, attachment
// table and attachment objects (with embedded messages) as subnodes.
#pragma once

#include <cstdint>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/property_value.h"
#include "platform/pst/messaging/named_props.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::messaging {

struct NodeRef {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

struct MessageSummary {
    int32_t flags = 0;
    int32_t size = 0;
    bool read = false;
};

class MessageWriter {
public:
    // `eightBit` (may be null): how 8-bit text properties of messages and attachments
    // are kept as 8-bit text (see ltp::PropertyContext::KeepEightBitText).
    MessageWriter(ndb::NodeDatabase& db, NameToIdMap& names, const ltp::EightBitText* eightBit = nullptr)
        : db_(db), names_(names), eightBit_(eightBit) {}
    // Writes the message's blocks; the node entry is left to the caller.
    bool Write(const mapi::Message& m, NodeRef* out, MessageSummary* summary);

private:
    ndb::NodeDatabase& db_;
    NameToIdMap& names_;
    const ltp::EightBitText* eightBit_;
};

}  // namespace pst::messaging
