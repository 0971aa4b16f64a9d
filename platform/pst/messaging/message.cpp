#include "platform/pst/messaging/message.h"

#include <deque>

#include "platform/mapi/tags.h"
#include "platform/pst/ltp/property_context.h"
#include "platform/pst/ltp/property_value.h"
#include "platform/pst/ltp/subnodes.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/pst/messaging/attachment.h"
#include "platform/pst/messaging/recipient.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::messaging {

using namespace mapi;
using namespace mapi::tags;
using namespace ndb;

namespace {

size_t ValueSize(const Property& p) {
    if (ltp::IsInlineInTable(ltp::StoredType(p.type))) return ltp::CellSize(ltp::StoredType(p.type));
    if (auto s = std::get_if<std::string>(&p.value)) return s->size() * 2;
    if (auto b = std::get_if<Binary>(&p.value)) return b->size();
    return 16;
}

// Values without a type or without a value are not stored.
bool Storable(const Property& p) {
    return p.type != PT_UNSPECIFIED && p.type != PT_NULL && !std::holds_alternative<std::monostate>(p.value);
}

ltp::PropRefs ToPropRefs(const PropertyBag& bag, NameToIdMap& names, size_t* total) {
    ltp::PropRefs m;
    for (const auto& [id, p] : bag.Tagged()) {
        if (!Storable(p)) continue;
        m[id] = &p;
        if (total) *total += ValueSize(p);
    }
    for (const auto& [key, p] : bag.Named()) {
        if (!Storable(p)) continue;
        PropId id = names.IdOf(key);
        if (id == 0) continue;  // no id left for a new name: the property is dropped
        m[id] = &p;
        if (total) *total += ValueSize(p);
    }
    return m;
}

}  // namespace

bool MessageWriter::Write(const Message& msg, NodeRef* out, MessageSummary* summary) {
    ltp::Subnodes subs;
    size_t total = 0;
    ltp::PropRefs props = ToPropRefs(msg.props, names_, &total);
    std::deque<Property> computed;  // values made here, referenced from the maps
    auto own = [&](uint16_t type, Value v) { return &computed.emplace_back(Property{type, std::move(v)}); };

    // Recipients.
    {
        ltp::TableContext table(RecipientTableColumns(msg.recipients));
        int32_t row = 0;
        for (const auto& r : msg.recipients) {
            PropertyBag values = RecipientRow(r, row);
            if (!table.SetRow(db_, uint32_t(row), values)) return false;
            ++row;
        }
        NodeRef ref;
        if (!table.Commit(db_, &ref.bidData, &ref.bidSub)) return false;
        subs.Set(NID_RECIPIENT_TABLE, ref.bidData, ref.bidSub);
    }

    // Attachments.
    if (!msg.attachments.empty()) {
        ltp::TableContext table(AttachmentTableColumns());
        int32_t num = 0;
        for (const auto& a : msg.attachments) {
            uint32_t attNid = subs.NewNid(NID_TYPE_ATTACHMENT);
            ltp::Subnodes attSubs;
            ltp::PropRefs ap = ToPropRefs(a.props, names_, nullptr);
            int32_t method =
                a.props.GetInt(TagId(PR_ATTACH_METHOD)).value_or(a.embedded ? ATTACH_EMBEDDED_MSG : ATTACH_BY_VALUE);
            ap[TagId(PR_ATTACH_METHOD)] = own(PT_LONG, method);
            ap[TagId(PR_ATTACH_NUM)] = own(PT_LONG, num);
            if (!ap.count(TagId(PR_RENDERING_POSITION))) ap[TagId(PR_RENDERING_POSITION)] = own(PT_LONG, int32_t(-1));
            size_t attSize = 0;
            if (a.embedded) {
                NodeRef em;
                MessageSummary es;
                if (!Write(*a.embedded, &em, &es)) return false;
                uint32_t emNid = attSubs.NewNid(NID_TYPE_NORMAL_MESSAGE);
                attSubs.Set(emNid, em.bidData, em.bidSub);
                Binary obj(8, 0);
                Put32(obj.data(), emNid);
                Put32(obj.data() + 4, uint32_t(es.size));
                ap[TagId(PR_ATTACH_DATA_OBJ)] = own(PT_OBJECT, obj);
                attSize = size_t(es.size);
            }
            std::map<PropId, const Binary*> external;
            std::map<PropId, const ByteSource*> sources;
            if (!a.embedded && a.source) {
                sources[TagId(PR_ATTACH_DATA_BIN)] = a.source.get();
                attSize = size_t(a.source->Size());
            } else if (!a.embedded && (method == ATTACH_BY_VALUE || !a.data.empty())) {
                external[TagId(PR_ATTACH_DATA_BIN)] = &a.data;
                attSize = a.data.size();
            }
            if (!ap.count(TagId(PR_ATTACH_SIZE))) ap[TagId(PR_ATTACH_SIZE)] = own(PT_LONG, int32_t(attSize + 200));
            ltp::PropertyContext pc;
            pc.KeepEightBitText(eightBit_);
            uint64_t pcBid = pc.Write(db_, ap, attSubs, external, sources);
            if (!pcBid) return false;
            uint64_t attSubBid = attSubs.Commit(db_);
            if (db_.Failed()) return false;
            subs.Set(attNid, pcBid, attSubBid);

            PropertyBag row;
            for (PropTag t : AttachmentTableColumns()) {
                auto it = ap.find(TagId(t));
                if (it != ap.end()) row.Set(MakeTag(TagId(t), it->second->type), it->second->value);
            }
            if (!table.SetRow(db_, attNid, row)) return false;
            total += attSize;
            ++num;
        }
        NodeRef ref;
        if (!table.Commit(db_, &ref.bidData, &ref.bidSub)) return false;
        subs.Set(NID_ATTACHMENT_TABLE, ref.bidData, ref.bidSub);
    }

    int32_t flags = msg.props.GetInt(TagId(PR_MESSAGE_FLAGS)).value_or(MSGFLAG_READ);
    if (!msg.attachments.empty()) {
        flags |= MSGFLAG_HASATTACH;
        props[TagId(PR_HASATTACH)] = own(PT_BOOLEAN, true);
    }
    props[TagId(PR_MESSAGE_FLAGS)] = own(PT_LONG, flags);
    int32_t size =
        msg.props.GetInt(TagId(PR_MESSAGE_SIZE)).value_or(int32_t(std::min<size_t>(total + 512, 0x7FFFFFFF)));
    props[TagId(PR_MESSAGE_SIZE)] = own(PT_LONG, size);

    ltp::PropertyContext pc;
    pc.KeepEightBitText(eightBit_);
    uint64_t pcBid = pc.Write(db_, props, subs, {});
    if (!pcBid) return false;
    out->bidData = pcBid;
    out->bidSub = subs.Commit(db_);
    if (db_.Failed()) return false;
    if (summary) {
        summary->flags = flags;
        summary->size = size;
        summary->read = (flags & MSGFLAG_READ) != 0;
    }
    return true;
}

}  // namespace pst::messaging
