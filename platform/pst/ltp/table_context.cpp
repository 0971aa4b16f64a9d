#include "platform/pst/ltp/table_context.h"

#include <algorithm>
#include <cstring>

#include "platform/pst/ltp/property_value.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::ltp {

using namespace ndb;
using namespace mapi;

TableContext::TableContext(const std::vector<PropTag>& tags) : heap_(bTypeTC), rowIndex_(heap_, 4, 4) {
    std::vector<PropTag> all;
    for (PropTag t : tags) {
        PropTag st = MakeTag(TagId(t), StoredType(TagType(t)));
        if (TagId(st) == TagId(PR_LTP_ROW_ID) || TagId(st) == TagId(PR_LTP_ROW_VER)) continue;
        if (std::find(all.begin(), all.end(), st) == all.end()) all.push_back(st);
    }
    // Row id and version first, then 8-, 4-, 2- and 1-byte cells, then the cell existence bitmap.
    cols_.push_back({PR_LTP_ROW_ID, 0, 4, 0});
    cols_.push_back({PR_LTP_ROW_VER, 4, 4, 1});
    uint16_t ib = 8;
    uint8_t bit = 2;
    for (uint8_t size : {8, 4, 2, 1}) {
        for (PropTag t : all) {
            if (CellSize(TagType(t)) != size) continue;
            cols_.push_back({t, ib, size, bit++});
            ib = uint16_t(ib + size);
        }
        if (size == 4) rgib_[0] = ib;
        if (size == 2) rgib_[1] = ib;
        if (size == 1) rgib_[2] = ib;
    }
    rgib_[3] = uint16_t(ib + (cols_.size() + 7) / 8);
    rowSize_ = rgib_[3];
    std::sort(cols_.begin(), cols_.end(), [](const TcColumn& a, const TcColumn& b) { return a.tag < b.tag; });
    Bytes placeholder(22 + 8 * cols_.size(), 0);
    tcInfoHid_ = heap_.Allocate(placeholder);
    heap_.SetUserRoot(tcInfoHid_);
    WriteTcInfo();
}

void TableContext::WriteTcInfo() {
    Bytes b;
    Append8(b, bTypeTC);
    Append8(b, uint8_t(cols_.size()));
    for (uint16_t v : rgib_) Append16(b, v);
    Append32(b, rowIndex_.HeaderHid());
    Append32(b, rowIds_.empty() ? 0 : (rowsInSubnode_ ? rowsNid_ : rowsHid_));
    Append32(b, 0);
    for (const auto& c : cols_) {
        Append32(b, c.tag);
        Append16(b, c.ib);
        Append8(b, c.cb);
        Append8(b, c.iBit);
    }
    tcInfoHid_ = heap_.Replace(tcInfoHid_, b);
    heap_.SetUserRoot(tcInfoHid_);
}

void TableContext::FreeCells(NodeDatabase& db, size_t row, const std::map<uint8_t, uint32_t>* keep) {
    const uint8_t* r = rows_.data() + row * rowSize_;
    for (const auto& c : cols_) {
        if (IsInlineInTable(TagType(c.tag))) continue;
        if (!(r[rgib_[2] + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) continue;
        uint32_t hnid = Get32(r + c.ib);
        if (!hnid) continue;
        if (NidTypeOf(hnid) == NID_TYPE_HID) {
            if (!keep || !keep->count(c.iBit)) heap_.Free(hnid);
        } else if (auto it = bigCells_.find(hnid); it != bigCells_.end()) {
            db.FreeBlock(it->second);
            subnodes_.Erase(hnid);
            bigCells_.erase(it);
        }
    }
}

bool TableContext::SetRow(NodeDatabase& db, uint32_t rowId, const PropertyBag& values) {
    size_t row;
    // Heap items of the row being replaced, by column bit; reused in place where possible.
    std::map<uint8_t, uint32_t> oldHids;
    if (const uint8_t* idx = rowIndex_.Find(rowId)) {
        row = Get32(idx);
        const uint8_t* r = rows_.data() + row * rowSize_;
        for (const auto& c : cols_) {
            if (IsInlineInTable(TagType(c.tag))) continue;
            if (!(r[rgib_[2] + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) continue;
            uint32_t hnid = Get32(r + c.ib);
            if (hnid && NidTypeOf(hnid) == NID_TYPE_HID) oldHids[c.iBit] = hnid;
        }
        FreeCells(db, row, &oldHids);
    } else {
        row = rowIds_.size();
        rowIds_.push_back(rowId);
        rows_.resize(rows_.size() + rowSize_);
        uint8_t d[4];
        Put32(d, uint32_t(row));
        rowIndex_.Put(rowId, d);
    }
    std::vector<uint8_t> cells(rowSize_, 0);
    uint8_t* r = cells.data();
    uint8_t* ceb = r + rgib_[2];
    auto setBit = [&](uint8_t bit) { ceb[bit / 8] |= uint8_t(0x80 >> (bit % 8)); };
    Put32(r, rowId);
    setBit(0);
    Put32(r + 4, 1);
    setBit(1);
    for (const auto& c : cols_) {
        if (c.iBit < 2) continue;
        const Property* p = values.Get(TagId(c.tag));
        if (!p || StoredType(p->type) != TagType(c.tag)) continue;
        if (IsInlineInTable(TagType(c.tag))) {
            uint64_t v = FixedValue(*p);
            for (uint8_t i = 0; i < c.cb; ++i) r[c.ib + i] = uint8_t(v >> (8 * i));
            setBit(c.iBit);
            continue;
        }
        Bytes v = VariableValue(*p);
        if (v.empty()) continue;
        uint32_t hnid;
        if (v.size() <= kMaxHeapAlloc) {
            auto old = oldHids.find(c.iBit);
            if (old != oldHids.end()) {
                hnid = heap_.Replace(old->second, v);
                oldHids.erase(old);
            } else {
                hnid = heap_.Allocate(v);
            }
        } else {
            hnid = subnodes_.NewNid(NID_TYPE_LTP);
            uint64_t bid = DataTree::WriteOnce(db, v.data(), v.size());
            if (!bid) return false;
            subnodes_.Set(hnid, bid, 0);
            bigCells_[hnid] = bid;
        }
        Put32(r + c.ib, hnid);
        setBit(c.iBit);
    }
    for (const auto& [bit, hid] : oldHids) heap_.Free(hid);
    std::memcpy(rows_.data() + row * rowSize_, cells.data(), rowSize_);
    if (!rowsDirty_ || row < dirtyRowFrom_) dirtyRowFrom_ = row;
    rowsDirty_ = true;
    return true;
}

bool TableContext::Commit(NodeDatabase& db, uint64_t* bidData, uint64_t* bidSub) {
    rowIndex_.Flush();
    if (rowsDirty_) {
        size_t total = rows_.size();
        if (!rowsInSubnode_ && total <= kMaxHeapAlloc) {
            Bytes m(rows_.begin(), rows_.end());
            rowsHid_ = rowsHid_ ? heap_.Replace(rowsHid_, m) : heap_.Allocate(m);
        } else {
            if (!rowsInSubnode_) {
                if (rowsHid_) heap_.Free(rowsHid_);
                rowsHid_ = 0;
                rowsInSubnode_ = true;
                rowsNid_ = subnodes_.NewNid(NID_TYPE_LTP);
                dirtyRowFrom_ = 0;
            }
            size_t perBlock = kMaxBlockData / rowSize_;
            size_t rowCount = rowIds_.size();
            size_t blocks = (rowCount + perBlock - 1) / perBlock;
            for (size_t b = dirtyRowFrom_ / perBlock; b < blocks; ++b) {
                size_t from = b * perBlock, to = std::min(rowCount, from + perBlock);
                size_t cb = (to - from) * rowSize_;
                // Rows never span blocks; a full block is padded to the block size.
                Bytes block(rows_.begin() + long(from * rowSize_), rows_.begin() + long(to * rowSize_));
                if (to - from == perBlock) block.resize(kMaxBlockData, 0);
                cb = block.size();
                uint64_t bid = db.WriteBlock(block.data(), cb, false);
                if (!bid) return false;
                rowsTree_.SetLeaf(db, b, bid, uint32_t(cb));
            }
            rowsTree_.Truncate(db, blocks);
            uint64_t root = rowsTree_.Commit(db);
            if (!root && rowCount) return false;
            subnodes_.Set(rowsNid_, root, 0);
        }
        rowsDirty_ = false;
        dirtyRowFrom_ = rowIds_.size();
    }
    WriteTcInfo();
    uint64_t data = heap_.Commit(db, heapTree_);
    if (!data) return false;
    uint64_t sub = subnodes_.Commit(db);
    if (db.Failed()) return false;
    *bidData = data;
    *bidSub = sub;
    return true;
}

}  // namespace pst::ltp
