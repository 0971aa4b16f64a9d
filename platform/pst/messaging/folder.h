// A folder: its property context and its hierarchy, contents and
// associated-contents tables, which list its subfolders and messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/property_context.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/pst/messaging/message.h"

namespace pst::messaging {

std::vector<mapi::PropTag> HierarchyTableColumns();
std::vector<mapi::PropTag> ContentsTableColumns();
std::vector<mapi::PropTag> AssocContentsTableColumns();
std::vector<mapi::PropTag> SearchContentsTableColumns();

struct Folder {
    uint32_t nid = 0;
    uint32_t parent = 0;
    std::string name;
    std::string containerClass;
    int32_t contentCount = 0;
    int32_t unreadCount = 0;
    int32_t assocCount = 0;
    std::vector<uint32_t> children;
    mapi::PropertyBag extra;  // further folder properties (special folder entry ids, comment)

    ltp::PropertyContext pc;
    ltp::Subnodes pcSubnodes;
    ltp::TableContext hierarchy{HierarchyTableColumns()};
    ltp::TableContext contents{ContentsTableColumns()};
    ltp::TableContext assoc{AssocContentsTableColumns()};
    bool pcDirty = true;
    bool hierarchyDirty = true;
    bool contentsDirty = true;
    bool assocDirty = true;

    // The folder's properties, as in its property context and its parent's hierarchy row.
    mapi::PropertyBag Properties() const;
    // Writes whatever changed and updates the node entries.
    bool Commit(ndb::NodeDatabase& db);
};

// The contents-table (or associated-contents-table) row of a message.
mapi::PropertyBag ContentsRow(const mapi::Message& m, const MessageSummary& s, bool associated);

}  // namespace pst::messaging
