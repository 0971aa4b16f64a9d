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
    PropRefs refs;
    for (const auto& [id, prop] : props) refs[id] = &prop;
    return Write(db, refs, subnodes, {});
}

uint64_t PropertyContext::Write(NodeDatabase& db, const PropRefs& props, Subnodes& subnodes,
                                const std::map<mapi::PropId, const mapi::Binary*>& binaries) {
    FreeAll(db, subnodes);
    Heap heap(bTypePC);
    Bth bth(heap, 2, 6);
    PropRefs all = props;
    for (const auto& [id, bin] : binaries) all[id] = nullptr;
    for (const auto& [id, propPtr] : all) {
        const mapi::Binary* ext = nullptr;
        if (!propPtr) ext = binaries.at(id);
        uint16_t type = ext ? uint16_t(mapi::PT_BINARY) : StoredType(propPtr->type);
        uint8_t rec[6] = {};
        Put16(rec, type);
        if (IsInlineInPc(type)) {
            Put32(rec + 2, uint32_t(FixedValue(*propPtr)));
        } else {
            Bytes local;
            if (!ext) local = VariableValue(*propPtr);
            const uint8_t* vdata = ext ? ext->data() : local.data();
            size_t vsize = ext ? ext->size() : local.size();
            uint32_t hnid = 0;
            if (vsize == 0) {
                hnid = 0;
            } else if (vsize <= kMaxHeapAlloc) {
                hnid = heap.Allocate(ext ? *ext : local);
            } else {
                uint32_t nid = subnodes.NewNid(NID_TYPE_LTP);
                uint64_t bid = DataTree::WriteOnce(db, vdata, vsize);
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
