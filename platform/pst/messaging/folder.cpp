#include "platform/pst/messaging/folder.h"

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
    return {PR_REPL_ITEMID, PR_REPL_CHANGENUM, PR_REPL_VERSIONHISTORY, PR_REPL_FLAGS, PR_DISPLAY_NAME,
            PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_SUBFOLDERS, PR_CONTAINER_CLASS, PR_PST_HIDDEN_COUNT,
            PR_PST_HIDDEN_UNREAD};
}

std::vector<PropTag> ContentsTableColumns() {
    return {PR_IMPORTANCE, PR_MESSAGE_CLASS, PR_SENSITIVITY, PR_SUBJECT, PR_CLIENT_SUBMIT_TIME,
            PR_SENT_REPRESENTING_NAME, PR_MESSAGE_TO_ME, PR_MESSAGE_CC_ME, PR_CONVERSATION_TOPIC,
            PR_CONVERSATION_INDEX, PR_DISPLAY_CC, PR_DISPLAY_TO, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS,
            PR_MESSAGE_SIZE, PR_MESSAGE_STATUS, PR_REPL_ITEMID, PR_REPL_CHANGENUM, PR_REPL_VERSIONHISTORY,
            PR_REPL_FLAGS, MakeTag(0x0E3C, PT_BINARY), MakeTag(0x0E3D, PT_BINARY), PR_ITEM_TEMPORARY_FLAGS,
            PR_LAST_MODIFICATION_TIME, MakeTag(0x3013, PT_BINARY), PR_SECURE_SUBMIT_FLAGS};
}

std::vector<PropTag> AssocContentsTableColumns() {
    return {PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS, PR_MESSAGE_STATUS, PR_DISPLAY_NAME, MakeTag(0x6800, PT_UNICODE),
            MakeTag(0x6803, PT_BOOLEAN), MakeTag(0x6805, PT_MV_LONG), MakeTag(0x682F, PT_UNICODE),
            MakeTag(0x7003, PT_LONG), MakeTag(0x7004, PT_BINARY), MakeTag(0x7005, PT_BINARY),
            MakeTag(0x7006, PT_UNICODE), MakeTag(0x7007, PT_LONG)};
}

std::vector<PropTag> SearchContentsTableColumns() {
    return {PR_IMPORTANCE, PR_MESSAGE_CLASS, PR_SENSITIVITY, PR_SUBJECT, PR_SENT_REPRESENTING_NAME,
            PR_MESSAGE_TO_ME, PR_MESSAGE_CC_ME, PR_DISPLAY_CC, PR_DISPLAY_TO, MakeTag(0x0E05, PT_UNICODE),
            PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, PR_MESSAGE_STATUS,
            MakeTag(0x0E2A, PT_BOOLEAN), PR_LAST_MODIFICATION_TIME, MakeTag(0x67F1, PT_LONG)};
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

bool Folder::Commit(NodeDatabase& db) {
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
        ltp::TableContext& table;
        bool& dirty;
        uint8_t type;
    } tables[] = {{hierarchy, hierarchyDirty, NID_TYPE_HIERARCHY_TABLE},
                  {contents, contentsDirty, NID_TYPE_CONTENTS_TABLE},
                  {assoc, assocDirty, NID_TYPE_ASSOC_CONTENTS_TABLE}};
    for (auto& t : tables) {
        if (!t.dirty) continue;
        uint64_t data = 0, sub = 0;
        if (!t.table.Commit(db, &data, &sub)) return false;
        db.SetNode({WithType(nid, t.type), data, sub, 0});
        t.dirty = false;
    }
    return !db.Failed();
}

PropertyBag ContentsRow(const Message& m, const MessageSummary& s, bool associated) {
    PropertyBag row;
    for (PropTag t : associated ? AssocContentsTableColumns() : ContentsTableColumns()) {
        const Property* p = m.props.Get(TagId(t));
        if (p) row.Set(MakeTag(TagId(t), p->type), p->value);
    }
    row.SetInt(PR_MESSAGE_FLAGS, s.flags);
    row.SetInt(PR_MESSAGE_SIZE, s.size);
    return row;
}

}  // namespace pst::messaging
