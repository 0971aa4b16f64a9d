#include "platform/pst/ltp/property_context.h"

#include "platform/pst/ltp/bth.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/property_value.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::ltp {

using namespace ndb;

void PropertyContext::FreeAll(NodeDatabase& db, Subnodes& subnodes) {
    tree_.FreeAll(db);
    for (auto [nid, bid] : bigValues_) {
        subnodes.Erase(nid);
        // A value tree of several blocks leaves its leaves behind; such values are
        // only found on messages, which are never rewritten.
        db.FreeBlock(bid);
    }
    bigValues_.clear();
}

uint64_t PropertyContext::Write(NodeDatabase& db, const PropMap& props, Subnodes& subnodes) {
    FreeAll(db, subnodes);
    Heap heap(bTypePC);
    Bth bth(heap, 2, 6);
    for (const auto& [id, prop] : props) {
        uint16_t type = StoredType(prop.type);
        uint8_t rec[6] = {};
        Put16(rec, type);
        if (IsInlineInPc(type)) {
            Put32(rec + 2, uint32_t(FixedValue(prop)));
        } else {
            Bytes v = VariableValue(prop);
            uint32_t hnid = 0;
            if (v.empty()) {
                hnid = 0;
            } else if (v.size() <= kMaxHeapAlloc) {
                hnid = heap.Allocate(v);
            } else {
                uint32_t nid = subnodes.NewNid(NID_TYPE_LTP);
                uint64_t bid = DataTree::WriteOnce(db, v.data(), v.size());
                if (!bid) return 0;
                subnodes.Set(nid, bid, 0);
                bigValues_.push_back({nid, bid});
                hnid = nid;
            }
            Put32(rec + 2, hnid);
        }
        bth.Put(id, rec);
    }
    bth.Flush();
    heap.SetUserRoot(bth.HeaderHid());
    return heap.Commit(db, tree_);
}

}  // namespace pst::ltp
