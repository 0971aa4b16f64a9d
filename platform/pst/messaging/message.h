// Writing one message node: its property context, recipient table, attachment
// table and attachment objects (with embedded messages) as subnodes.
#pragma once

#include <cstdint>

#include "platform/mapi/property.h"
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
    MessageWriter(ndb::NodeDatabase& db, NameToIdMap& names) : db_(db), names_(names) {}
    // Writes the message's blocks; the node entry is left to the caller.
    bool Write(const mapi::Message& m, NodeRef* out, MessageSummary* summary);

private:
    ndb::NodeDatabase& db_;
    NameToIdMap& names_;
};

}  // namespace pst::messaging
