#include "platform/pst/messaging/folder.h"

#include "platform/core/utf16.h"
#include "platform/mapi/tags.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::messaging {

using namespace mapi;
using namespace mapi::tags;
using namespace ndb;

namespace {
constexpr PropTag PR_PST_HIDDEN_COUNT = MakeTag(0x6635, PT_LONG);
constexpr PropTag PR_PST_HIDDEN_UNREAD = MakeTag(0x6636, PT_LONG);
constexpr PropTag PR_REPL_ITEMID = MakeTag(0x0E30, PT_BINARY);
constexpr PropTag PR_REPL_CHANGENUM = MakeTag(0x0E33, PT_I8);
constexpr PropTag PR_REPL_VERSIONHISTORY = MakeTag(0x0E34, PT_BINARY);
constexpr PropTag PR_REPL_FLAGS = MakeTag(0x0E38, PT_LONG);
constexpr PropTag PR_MESSAGE_TO_ME = MakeTag(0x0057, PT_BOOLEAN);
constexpr PropTag PR_MESSAGE_CC_ME = MakeTag(0x0058, PT_BOOLEAN);
constexpr PropTag PR_MESSAGE_STATUS = MakeTag(0x0E17, PT_LONG);
constexpr PropTag PR_ITEM_TEMPORARY_FLAGS = MakeTag(0x1097, PT_LONG);
constexpr PropTag PR_SECURE_SUBMIT_FLAGS = MakeTag(0x65C6, PT_LONG);
}  // namespace

std::vector<PropTag> HierarchyTableColumns() {
    return {PR_REPL_ITEMID,     PR_REPL_CHANGENUM,   PR_REPL_VERSIONHISTORY, PR_REPL_FLAGS,
            PR_DISPLAY_NAME,    PR_CONTENT_COUNT,    PR_CONTENT_UNREAD,      PR_SUBFOLDERS,
            PR_CONTAINER_CLASS, PR_PST_HIDDEN_COUNT, PR_PST_HIDDEN_UNREAD};
}

std::vector<PropTag> ContentsTableColumns() {
    return {PR_IMPORTANCE,
            PR_MESSAGE_CLASS,
            PR_SENSITIVITY,
            PR_SUBJECT,
            PR_CLIENT_SUBMIT_TIME,
            PR_SENT_REPRESENTING_NAME,
            PR_MESSAGE_TO_ME,
            PR_MESSAGE_CC_ME,
            PR_CONVERSATION_TOPIC,
            PR_CONVERSATION_INDEX,
            PR_DISPLAY_CC,
            PR_DISPLAY_TO,
            PR_MESSAGE_DELIVERY_TIME,
            PR_MESSAGE_FLAGS,
            PR_MESSAGE_SIZE,
            PR_MESSAGE_STATUS,
            PR_REPL_ITEMID,
            PR_REPL_CHANGENUM,
            PR_REPL_VERSIONHISTORY,
            PR_REPL_FLAGS,
            MakeTag(0x0E3C, PT_BINARY),
            MakeTag(0x0E3D, PT_BINARY),
            PR_ITEM_TEMPORARY_FLAGS,
            PR_LAST_MODIFICATION_TIME,
            MakeTag(0x3013, PT_BINARY),
            PR_SECURE_SUBMIT_FLAGS};
}

std::vector<PropTag> AssocContentsTableColumns() {
    return {PR_MESSAGE_CLASS,
            PR_MESSAGE_FLAGS,
            PR_MESSAGE_STATUS,
            PR_DISPLAY_NAME,
            MakeTag(0x6800, PT_UNICODE),
            MakeTag(0x6803, PT_BOOLEAN),
            MakeTag(0x6805, PT_MV_LONG),
            MakeTag(0x682F, PT_UNICODE),
            MakeTag(0x7003, PT_LONG),
            MakeTag(0x7004, PT_BINARY),
            MakeTag(0x7005, PT_BINARY),
            MakeTag(0x7006, PT_UNICODE),
            MakeTag(0x7007, PT_LONG)};
}

std::vector<PropTag> SearchContentsTableColumns() {
    return {PR_IMPORTANCE,
            PR_MESSAGE_CLASS,
            PR_SENSITIVITY,
            PR_SUBJECT,
            PR_SENT_REPRESENTING_NAME,
            PR_MESSAGE_TO_ME,
            PR_MESSAGE_CC_ME,
            PR_DISPLAY_CC,
            PR_DISPLAY_TO,
            MakeTag(0x0E05, PT_UNICODE),
            PR_MESSAGE_DELIVERY_TIME,
            PR_MESSAGE_FLAGS,
            PR_MESSAGE_SIZE,
            PR_MESSAGE_STATUS,
            MakeTag(0x0E2A, PT_BOOLEAN),
            PR_LAST_MODIFICATION_TIME,
            MakeTag(0x67F1, PT_LONG)};
}

PropertyBag Folder::Properties() const {
    PropertyBag b = extra;
    b.SetString(PR_DISPLAY_NAME, name);
    b.SetInt(PR_CONTENT_COUNT, contentCount);
    b.SetInt(PR_CONTENT_UNREAD, unreadCount);
    b.SetBool(PR_SUBFOLDERS, !children.empty());
    if (!containerClass.empty()) b.SetString(PR_CONTAINER_CLASS, containerClass);
    return b;
}

PropertyBag Folder::Counts() const {
    PropertyBag b;
    b.SetInt(PR_CONTENT_COUNT, contentCount);
    b.SetInt(PR_CONTENT_UNREAD, unreadCount);
    b.SetBool(PR_SUBFOLDERS, !children.empty());
    return b;
}

void Folder::MakeTables() {
    hierarchy = std::make_unique<ltp::TableContext>(HierarchyTableColumns());
    contents = std::make_unique<ltp::TableContext>(ContentsTableColumns());
    assoc = std::make_unique<ltp::TableContext>(AssocContentsTableColumns());
}

ltp::TableContext* Folder::Table(NodeDatabase& db, std::unique_ptr<ltp::TableContext>& table, uint8_t type) {
    if (table) return table.get();
    NodeEntry n;
    if (stored && db.FindNode(WithType(nid, type), &n)) {
        table = ltp::TableContext::Load(db, n.bidData, n.bidSub);
    } else {
        // A folder without this table gets an empty one.
        table = std::make_unique<ltp::TableContext>(type == NID_TYPE_HIERARCHY_TABLE  ? HierarchyTableColumns()
                                                    : type == NID_TYPE_CONTENTS_TABLE ? ContentsTableColumns()
                                                                                      : AssocContentsTableColumns());
        if (type == NID_TYPE_HIERARCHY_TABLE) hierarchyDirty = true;
        else if (type == NID_TYPE_CONTENTS_TABLE) contentsDirty = true;
        else assocDirty = true;
    }
    return table.get();
}

ltp::TableContext* Folder::Hierarchy(NodeDatabase& db) { return Table(db, hierarchy, NID_TYPE_HIERARCHY_TABLE); }
ltp::TableContext* Folder::Contents(NodeDatabase& db) { return Table(db, contents, NID_TYPE_CONTENTS_TABLE); }
ltp::TableContext* Folder::Assoc(NodeDatabase& db) { return Table(db, assoc, NID_TYPE_ASSOC_CONTENTS_TABLE); }

namespace {
int32_t RawLong(const ltp::RawProps& props, PropId id) {
    auto it = props.find(id);
    if (it == props.end() || it->second.bytes.size() < 4) return 0;
    return int32_t(Get32(it->second.bytes.data()));
}
std::string RawText(const ltp::RawProps& props, PropId id) {
    auto it = props.find(id);
    if (it == props.end()) return {};
    const Bytes& b = it->second.bytes;
    if (it->second.type == PT_UNICODE) return mm::DecodeUtf16Field(b.data(), b.size());
    std::string s;
    for (uint8_t c : b) {
        if (!c) break;
        // Latin-1 as UTF-8; 8-bit text is rare in Unicode stores.
        if (c < 0x80) s += char(c);
        else s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    }
    return s;
}
void SetRawWord(ltp::RawProps& props, PropId id, uint16_t type, uint32_t word) {
    ltp::RawValue v;
    v.type = type;
    v.bytes.resize(4);
    Put32(v.bytes.data(), word);
    props[id] = std::move(v);
}
}  // namespace

bool Folder::Load(NodeDatabase& db, const NodeEntry& node) {
    if (!ltp::ReadPropertyContext(db, node.bidData, node.bidSub, storedProps)) return false;
    stored = true;
    nid = node.nid;
    parent = node.nidParent;
    storedPcData = node.bidData;
    storedPcSub = node.bidSub;
    name = RawText(storedProps, TagId(PR_DISPLAY_NAME));
    containerClass = RawText(storedProps, TagId(PR_CONTAINER_CLASS));
    contentCount = RawLong(storedProps, TagId(PR_CONTENT_COUNT));
    unreadCount = RawLong(storedProps, TagId(PR_CONTENT_UNREAD));
    assocCount = RawLong(storedProps, 0x3617);
    pcDirty = hierarchyDirty = contentsDirty = assocDirty = false;
    return true;
}

bool Folder::Commit(NodeDatabase& db) {
    if (pcDirty && stored) {
        SetRawWord(storedProps, TagId(PR_CONTENT_COUNT), PT_LONG, uint32_t(contentCount));
        SetRawWord(storedProps, TagId(PR_CONTENT_UNREAD), PT_LONG, uint32_t(unreadCount));
        SetRawWord(storedProps, TagId(PR_SUBFOLDERS), PT_BOOLEAN, children.empty() ? 0 : 1);
        if (storedProps.count(0x3617)) SetRawWord(storedProps, 0x3617, PT_LONG, uint32_t(assocCount));
        uint64_t data = pc.WriteRaw(db, storedProps, pcSubnodes);
        if (!data) return false;
        uint64_t sub = pcSubnodes.Commit(db);
        db.SetNode({nid, data, sub, parent});
        db.FreeTree(storedPcData);
        db.FreeTree(storedPcSub);
        storedPcData = storedPcSub = 0;
        pcDirty = false;
    }
    if (pcDirty) {
        ltp::PropMap props;
        PropertyBag bag = Properties();
        for (const auto& [id, p] : bag.Tagged()) props[id] = p;
        uint64_t data = pc.Write(db, props, pcSubnodes);
        if (!data) return false;
        uint64_t sub = pcSubnodes.Commit(db);
        db.SetNode({nid, data, sub, parent});
        pcDirty = false;
    }
    struct T {
        std::unique_ptr<ltp::TableContext>& table;
        bool& dirty;
        uint8_t type;
    } tables[] = {{hierarchy, hierarchyDirty, NID_TYPE_HIERARCHY_TABLE},
                  {contents, contentsDirty, NID_TYPE_CONTENTS_TABLE},
                  {assoc, assocDirty, NID_TYPE_ASSOC_CONTENTS_TABLE}};
    for (auto& t : tables) {
        if (!t.dirty || !t.table) continue;
        uint64_t data = 0, sub = 0;
        if (!t.table->Commit(db, &data, &sub)) return false;
        db.SetNode({WithType(nid, t.type), data, sub, 0});
        t.dirty = false;
    }
    return !db.Failed();
}

PropertyBag ContentsRow(const Message& m, const MessageSummary& s, const ltp::TableContext& table) {
    PropertyBag row;
    for (const auto& [id, p] : m.props.Tagged())
        if (table.HasColumn(id)) row.Set(MakeTag(id, p.type), p.value);
    row.SetInt(PR_MESSAGE_FLAGS, s.flags);
    row.SetInt(PR_MESSAGE_SIZE, s.size);
    return row;
}

}  // namespace pst::messaging
