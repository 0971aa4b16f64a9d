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

    // A folder of a store opened for update: its property context as stored,
    // which is written back with the counts changed, and the node it was read from.
    bool stored = false;
    ltp::RawProps storedProps;
    uint64_t storedPcData = 0;
    uint64_t storedPcSub = 0;

    ltp::PropertyContext pc;
    ltp::Subnodes pcSubnodes;
    // Null for a stored folder's table until it is first used.
    std::unique_ptr<ltp::TableContext> hierarchy;
    std::unique_ptr<ltp::TableContext> contents;
    std::unique_ptr<ltp::TableContext> assoc;
    bool pcDirty = true;
    bool hierarchyDirty = true;
    bool contentsDirty = true;
    bool assocDirty = true;

    // Empty tables with the standard columns, for a new folder.
    void MakeTables();
    // The folder's tables; a stored folder's table is read on first use.
    // Nullptr when it cannot be read.
    ltp::TableContext* Hierarchy(ndb::NodeDatabase& db);
    ltp::TableContext* Contents(ndb::NodeDatabase& db);
    ltp::TableContext* Assoc(ndb::NodeDatabase& db);

    // The folder's properties, as in its property context and its parent's hierarchy row.
    mapi::PropertyBag Properties() const;
    // The counts and the subfolder flag, as a stored folder's hierarchy row is updated.
    mapi::PropertyBag Counts() const;
    // Reads a stored folder (its property context) from the node entry.
    bool Load(ndb::NodeDatabase& db, const ndb::NodeEntry& node);
    // Writes whatever changed and updates the node entries.
    bool Commit(ndb::NodeDatabase& db);

private:
    ltp::TableContext* Table(ndb::NodeDatabase& db, std::unique_ptr<ltp::TableContext>& table, uint8_t type);
};

// The contents-table (or associated-contents-table) row of a message: its
// properties for the table's columns.
mapi::PropertyBag ContentsRow(const mapi::Message& m, const MessageSummary& s, const ltp::TableContext& table);

}  // namespace pst::messaging
