#include "platform/pst/ltp/property_context.h"

#include <algorithm>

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
        db.FreeTree(bid);
    }
    bigValues_.clear();
}

uint64_t PropertyContext::Write(NodeDatabase& db, const PropMap& props, Subnodes& subnodes) {
    PropRefs refs;
    for (const auto& [id, prop] : props) refs[id] = &prop;
    return Write(db, refs, subnodes, {});
}

uint64_t PropertyContext::Write(NodeDatabase& db, const PropRefs& props, Subnodes& subnodes,
                                const std::map<mapi::PropId, const mapi::Binary*>& binaries,
                                const std::map<mapi::PropId, const mapi::ByteSource*>& sources) {
    std::map<mapi::PropId, Entry> entries;
    std::vector<Bytes> locals;
    locals.reserve(props.size() + sources.size());
    for (const auto& [id, propPtr] : props) {
        if (binaries.count(id) || sources.count(id)) continue;
        Entry e;
        const bool eightBit = eightBit_ && *eightBit_ && IsEightBitText(propPtr->type);
        e.type = eightBit ? propPtr->type : StoredType(propPtr->type);
        if (IsInlineInPc(e.type)) {
            e.word = uint32_t(FixedValue(*propPtr));
        } else {
            locals.push_back(eightBit ? EightBitValue(*propPtr, *eightBit_) : VariableValue(*propPtr));
            e.data = locals.back().data();
            e.size = locals.back().size();
        }
        entries[id] = e;
    }
    for (const auto& [id, bin] : binaries) entries[id] = Entry{uint16_t(mapi::PT_BINARY), 0, bin->data(), bin->size()};
    for (const auto& [id, src] : sources) {
        Entry e{uint16_t(mapi::PT_BINARY), 0, nullptr, 0, nullptr};
        if (src->Size() > kMaxHeapAlloc) {
            e.source = src;
        } else if (src->Size() > 0) {
            // Small enough for the heap: read here.
            Bytes bytes;
            if (!src->Read(
                    [&](const uint8_t* p, size_t n) {
                        bytes.insert(bytes.end(), p, p + n);
                        return true;
                    },
                    nullptr))
                return 0;
            locals.push_back(std::move(bytes));
            e.data = locals.back().data();
            e.size = locals.back().size();
        }
        entries[id] = e;
    }
    return WriteEntries(db, entries, subnodes);
}

uint64_t PropertyContext::WriteRaw(NodeDatabase& db, const RawProps& props, Subnodes& subnodes) {
    std::map<mapi::PropId, Entry> entries;
    for (const auto& [id, v] : props) {
        Entry e;
        e.type = v.type;
        if (IsInlineInPc(v.type)) {
            for (size_t i = 0; i < 4 && i < v.bytes.size(); ++i) e.word |= uint32_t(v.bytes[i]) << (8 * i);
        } else {
            e.data = v.bytes.data();
            e.size = v.bytes.size();
        }
        entries[id] = e;
    }
    return WriteEntries(db, entries, subnodes);
}

uint64_t PropertyContext::WriteEntries(NodeDatabase& db, const std::map<mapi::PropId, Entry>& entries,
                                       Subnodes& subnodes) {
    FreeAll(db, subnodes);
    Heap heap(bTypePC);
    Bth bth(heap, 2, 6);
    for (const auto& [id, e] : entries) {
        uint8_t rec[6] = {};
        Put16(rec, e.type);
        if (IsInlineInPc(e.type)) {
            Put32(rec + 2, e.word);
        } else {
            uint32_t hnid = 0;
            if (e.source) {
                uint32_t nid = subnodes.NewNid(NID_TYPE_LTP);
                uint64_t bid = DataTree::WriteFrom(db, *e.source);
                if (!bid) return 0;
                subnodes.Set(nid, bid, 0);
                bigValues_.push_back({nid, bid});
                hnid = nid;
            } else if (e.size == 0) {
                hnid = 0;
            } else if (e.size <= kMaxHeapAlloc) {
                hnid = heap.Allocate(Bytes(e.data, e.data + e.size));
            } else {
                uint32_t nid = subnodes.NewNid(NID_TYPE_LTP);
                uint64_t bid = DataTree::WriteOnce(db, e.data, e.size);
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

bool ReadPropertyContext(NodeDatabase& db, uint64_t bidData, uint64_t bidSub, RawProps& out) {
    out.clear();
    std::vector<Bytes> blocks;
    HeapImage heap;
    if (!db.ReadDataTree(bidData, blocks) || !heap.Parse(std::move(blocks)) || heap.ClientSig() != bTypePC)
        return false;
    std::vector<const uint8_t*> records;
    if (!ReadBthRecords(heap, heap.UserRoot(), 2, 6, records)) return false;
    std::vector<SlEntry> subs;
    bool subsRead = false;
    for (const uint8_t* r : records) {
        RawValue v;
        v.type = Get16(r + 2);
        uint32_t word = Get32(r + 4);
        if (IsInlineInPc(v.type)) {
            v.bytes.assign(r + 4, r + 8);
        } else if (word == 0) {
            // an empty value
        } else if ((word & 0x1F) == NID_TYPE_HID) {
            const uint8_t* item;
            size_t n;
            if (!heap.Get(word, &item, &n)) return false;
            v.bytes.assign(item, item + n);
        } else {
            if (!subsRead && !db.ReadSubnodeTree(bidSub, subs)) return false;
            subsRead = true;
            auto it = std::find_if(subs.begin(), subs.end(), [&](const SlEntry& s) { return s.nid == word; });
            std::vector<Bytes> parts;
            if (it == subs.end() || !db.ReadDataTree(it->bidData, parts)) return false;
            for (const auto& p : parts) v.bytes.insert(v.bytes.end(), p.begin(), p.end());
        }
        out[Get16(r)] = std::move(v);
    }
    return true;
}

}  // namespace pst::ltp
