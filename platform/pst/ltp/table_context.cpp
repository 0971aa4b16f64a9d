#include "platform/pst/ltp/table_context.h"

#include <algorithm>
#include <cstring>

#include "platform/pst/ltp/property_value.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::ltp {

using namespace ndb;
using namespace mapi;

RowStore::RowStore() : dropAfter_(Heap::DefaultDropAfter()) {}

void RowStore::SetRowSize(size_t size) {
    rowSize_ = size;
    chunkRows_ = std::max<size_t>(1, kMaxBlockData / size);
}

uint8_t* RowStore::Use(size_t index) {
    Chunk& c = chunks_[index];
    c.lastUse = commits_;
    if (c.rows) return c.rows.get();
    c.rows = std::make_unique<uint8_t[]>(chunkRows_ * rowSize_);
    inMemory_.push_back(index);
    size_t bytes = chunkRows_ * rowSize_;
    Bytes raw;
    bool ok = db_ && tree_ && index < tree_->LeafCount() && db_->ReadBlock(tree_->LeafBid(index), raw) &&
              raw.size() >= bytes;
    if (ok) {
        std::memcpy(c.rows.get(), raw.data(), bytes);
    } else {
        // What is in memory no longer matches the store: nothing more may be written.
        if (db_) db_->SetFailed("cannot read back rows of a table written before");
        std::memset(c.rows.get(), 0, bytes);
    }
    return c.rows.get();
}

void RowStore::Resize(size_t count) {
    size_t chunks = (count + chunkRows_ - 1) / chunkRows_;
    while (chunks_.size() < chunks) {
        chunks_.emplace_back();
        chunks_.back().rows = std::make_unique<uint8_t[]>(chunkRows_ * rowSize_);
        chunks_.back().lastUse = commits_;
        inMemory_.push_back(chunks_.size() - 1);
    }
    for (size_t i = count_; i < count; ++i) std::memset(Row(i), 0, rowSize_);
    chunks_.resize(chunks);
    count_ = count;
}

void RowStore::AppendTo(size_t from, size_t to, std::vector<uint8_t>& out) const {
    out.reserve(out.size() + (to - from) * rowSize_);
    while (from < to) {
        size_t end = std::min(to, (from / chunkRows_ + 1) * chunkRows_);
        const uint8_t* p = Row(from);
        out.insert(out.end(), p, p + (end - from) * rowSize_);
        from = end;
    }
}

void RowStore::DropWritten(NodeDatabase& db, const DataTree& tree, size_t written) {
    db_ = &db;
    tree_ = &tree;
    ++commits_;
    // A chunk cut off by deleted rows and grown again is listed twice.
    std::sort(inMemory_.begin(), inMemory_.end());
    inMemory_.erase(std::unique(inMemory_.begin(), inMemory_.end()), inMemory_.end());
    size_t kept = 0;
    for (size_t i : inMemory_) {
        if (i >= chunks_.size() || !chunks_[i].rows) continue;  // gone with deleted rows
        Chunk& c = chunks_[i];
        // Only whole chunks of rows that are on disk as they are in memory.
        bool onDisk = (i + 1) * chunkRows_ <= std::min(written, count_) && i < tree.LeafCount();
        if (dropAfter_ != 0 && onDisk && commits_ - c.lastUse >= dropAfter_) {
            c.rows.reset();
        } else {
            inMemory_[kept++] = i;
        }
    }
    inMemory_.resize(kept);
}

TableContext::TableContext(const std::vector<PropTag>& tags) : heap_(bTypeTC), rowIndex_(heap_, 4, 4) {
    std::vector<PropTag> all;
    for (PropTag t : tags) {
        PropTag st = MakeTag(TagId(t), StoredType(TagType(t)));
        if (TagId(st) == TagId(PR_LTP_ROW_ID) || TagId(st) == TagId(PR_LTP_ROW_VER)) continue;
        if (std::find(all.begin(), all.end(), st) == all.end()) all.push_back(st);
    }
    // Row id and version first, then 8-, 4-, 2- and 1-byte cells, then the cell existence bitmap.
    std::vector<TcColumn> cols;
    uint16_t rgib[4] = {};
    cols.push_back({PR_LTP_ROW_ID, 0, 4, 0});
    cols.push_back({PR_LTP_ROW_VER, 4, 4, 1});
    uint16_t ib = 8;
    uint8_t bit = 2;
    for (uint8_t size : {8, 4, 2, 1}) {
        for (PropTag t : all) {
            if (CellSize(TagType(t)) != size) continue;
            cols.push_back({t, ib, size, bit++});
            ib = uint16_t(ib + size);
        }
        if (size == 4) rgib[0] = ib;
        if (size == 2) rgib[1] = ib;
        if (size == 1) rgib[2] = ib;
    }
    rgib[3] = uint16_t(ib + (cols.size() + 7) / 8);
    std::sort(cols.begin(), cols.end(), [](const TcColumn& a, const TcColumn& b) { return a.tag < b.tag; });
    Layout(cols, rgib);
}

TableContext::TableContext(LoadTag) : heap_(bTypeTC), rowIndex_(heap_, 4, 4) {}

void TableContext::Layout(const std::vector<TcColumn>& cols, const uint16_t rgib[4]) {
    cols_ = cols;
    std::copy(rgib, rgib + 4, rgib_);
    rowSize_ = rgib_[3];
    rows_.SetRowSize(rowSize_);
    Bytes placeholder(22 + 8 * cols_.size(), 0);
    tcInfoHid_ = heap_.Allocate(placeholder);
    heap_.SetUserRoot(tcInfoHid_);
    WriteTcInfo();
}

bool ParseTcInfo(const uint8_t* info, size_t size, TcInfoView& out, pst::Error* err) {
    if (size < tcinfo::rgTCOLDESC || info[tcinfo::bType] != bTypeTC) {
        if (err) *err = pst::Error::Damaged("damaged table context", "TCINFO", "bType");
        return false;
    }
    const size_t cCols = info[tcinfo::cCols];
    if (tcinfo::rgTCOLDESC + tcinfo::cbTCOLDESC * cCols > size) {
        if (err) *err = pst::Error::Damaged("damaged table context", "TCINFO", "cCols");
        return false;
    }
    for (size_t i = 0; i < 4; ++i) out.rgib[i] = Get16(info + tcinfo::rgib + 2 * i);
    out.hidRowIndex = Get32(info + tcinfo::hidRowIndex);
    out.hnidRows = Get32(info + tcinfo::hnidRows);
    out.cols.clear();
    for (size_t i = 0; i < cCols; ++i) {
        const uint8_t* d = info + tcinfo::rgTCOLDESC + tcinfo::cbTCOLDESC * i;
        out.cols.push_back({Get32(d + tcinfo::tag), Get16(d + tcinfo::ibData), d[tcinfo::cbData], d[tcinfo::iBit]});
    }
    return true;
}

std::unique_ptr<TableContext> TableContext::Load(NodeDatabase& db, uint64_t bidData, uint64_t bidSub) {
    std::vector<Bytes> blocks;
    HeapImage heap;
    if (!db.ReadDataTree(bidData, blocks) || !heap.Parse(std::move(blocks)) || heap.ClientSig() != bTypeTC)
        return nullptr;
    const uint8_t* info;
    size_t infoSize;
    TcInfoView tc;
    if (!heap.Get(heap.UserRoot(), &info, &infoSize) || !ParseTcInfo(info, infoSize, tc, nullptr)) return nullptr;
    const uint16_t* rgib = tc.rgib;
    const uint32_t hidRowIndex = tc.hidRowIndex;
    const uint32_t hnidRows = tc.hnidRows;
    const std::vector<TcColumn>& cols = tc.cols;
    for (const TcColumn& c : cols)
        if (c.ib + c.cb > rgib[3] || rgib[2] + c.iBit / 8 >= rgib[3]) return nullptr;
    size_t rowSize = rgib[3];
    if (rowSize == 0 || rgib[2] > rowSize) return nullptr;

    std::unique_ptr<TableContext> t(new TableContext(LoadTag{}));
    t->Layout(cols, rgib);
    std::vector<SlEntry> subs;
    if (!db.ReadSubnodeTree(bidSub, subs, &t->storedBlocks_)) return nullptr;
    auto findSub = [&](uint32_t nid) -> const SlEntry* {
        for (const auto& s : subs)
            if (s.nid == nid) return &s;
        return nullptr;
    };

    std::vector<const uint8_t*> index;
    if (hidRowIndex && !ReadBthRecords(heap, hidRowIndex, 4, 4, index)) return nullptr;
    size_t count = index.size();
    // The row matrix: a heap item, or a subnode of whole rows per block.
    std::vector<Bytes> matrix;
    if (count && hnidRows && (hnidRows & 0x1F) == NID_TYPE_HID) {
        const uint8_t* item;
        size_t n;
        if (!heap.Get(hnidRows, &item, &n)) return nullptr;
        matrix.emplace_back(item, item + n);
    } else if (count && hnidRows) {
        const SlEntry* s = findSub(hnidRows);
        if (!s || !db.ReadDataTree(s->bidData, matrix)) return nullptr;
    } else if (count) {
        return nullptr;
    }
    size_t perBlock = matrix.size() > 1 ? kMaxBlockData / rowSize : (matrix.empty() ? 0 : matrix[0].size() / rowSize);
    if (count && perBlock == 0) return nullptr;

    std::vector<uint32_t> carried;  // value subnodes the rows refer to
    for (size_t r = 0; r < count; ++r) {
        size_t blk = r / perBlock, at = (r % perBlock) * rowSize;
        if (blk >= matrix.size() || at + rowSize > matrix[blk].size()) return nullptr;
        std::vector<uint8_t> row(matrix[blk].begin() + long(at), matrix[blk].begin() + long(at + rowSize));
        for (const auto& c : t->cols_) {
            if (IsInlineInTable(TagType(c.tag)) || c.cb != 4 || !t->CellExists(row.data(), c)) continue;
            uint32_t hnid = Get32(row.data() + c.ib);
            if (!hnid) continue;
            if ((hnid & 0x1F) == NID_TYPE_HID) {
                const uint8_t* item;
                size_t n;
                if (!heap.Get(hnid, &item, &n) || n > kMaxHeapAlloc) return nullptr;
                Put32(row.data() + c.ib, t->heap_.Allocate(Bytes(item, item + n)));
            } else {
                const SlEntry* s = findSub(hnid);
                if (!s) return nullptr;
                t->subnodes_.Set(s->nid, s->bidData, s->bidSub);
                t->bigCells_[s->nid] = s->bidData;
                carried.push_back(s->nid);
            }
        }
        uint32_t rowId = Get32(row.data());
        if (t->rowIndex_.Find(rowId)) return nullptr;  // a row id twice
        uint8_t d[4];
        Put32(d, uint32_t(r));
        t->rowIndex_.Put(rowId, d);
        t->rowIds_.push_back(rowId);
        t->rows_.Resize(t->rows_.Count() + 1);
        std::memcpy(t->rows_.Row(t->rows_.Count() - 1), row.data(), rowSize);
    }
    // What the stored form used and the new one does not: its heap, its row
    // matrix subnode and its subnode blocks.
    t->storedTrees_.push_back(bidData);
    for (const auto& s : subs) {
        if (std::find(carried.begin(), carried.end(), s.nid) != carried.end()) continue;
        t->storedTrees_.push_back(s.bidData);
        t->storedTrees_.push_back(s.bidSub);
    }
    t->rowsDirty_ = true;
    t->dirtyRowFrom_ = 0;
    return t;
}

bool TableContext::HasColumn(PropId id) const {
    for (const auto& c : cols_)
        if (TagId(c.tag) == id) return true;
    return false;
}

std::optional<int32_t> TableContext::LongCell(uint32_t rowId, PropId id) const {
    const uint8_t* idx = rowIndex_.Find(rowId);
    if (!idx) return std::nullopt;
    const uint8_t* r = rows_.Row(Get32(idx));
    for (const auto& c : cols_)
        if (TagId(c.tag) == id && c.cb == 4 && TagType(c.tag) == PT_LONG && CellExists(r, c))
            return int32_t(Get32(r + c.ib));
    return std::nullopt;
}

bool TableContext::Gives(const TcColumn& c, const PropertyBag& values) {
    const Property* p = values.Get(TagId(c.tag));
    return p && StoredType(p->type) == TagType(c.tag);
}

void TableContext::WriteTcInfo() {
    Bytes b;
    b.reserve(tcinfo::rgTCOLDESC + tcinfo::cbTCOLDESC * cols_.size());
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
    tcInfoHid_ = heap_.Replace(tcInfoHid_, std::move(b));
    heap_.SetUserRoot(tcInfoHid_);
}

void TableContext::FreeCells(NodeDatabase& db, size_t row, const std::map<uint8_t, uint32_t>* keep,
                             const PropertyBag* which) {
    const uint8_t* r = rows_.Row(row);
    for (const auto& c : cols_) {
        if (IsInlineInTable(TagType(c.tag)) || c.cb != 4) continue;
        if (!CellExists(r, c)) continue;
        if (which && !Gives(c, *which)) continue;
        uint32_t hnid = Get32(r + c.ib);
        if (!hnid) continue;
        if (NidTypeOf(hnid) == NID_TYPE_HID) {
            if (!keep || !keep->count(c.iBit)) heap_.Free(hnid);
        } else if (auto it = bigCells_.find(hnid); it != bigCells_.end()) {
            db.FreeTree(it->second);
            subnodes_.Erase(hnid);
            bigCells_.erase(it);
        }
    }
}

bool TableContext::SetRow(NodeDatabase& db, uint32_t rowId, const PropertyBag& values) {
    return PutRow(db, rowId, values, false);
}

bool TableContext::UpdateRow(NodeDatabase& db, uint32_t rowId, const PropertyBag& values) {
    if (!HasRow(rowId)) return false;
    return PutRow(db, rowId, values, true);
}

bool TableContext::PutRow(NodeDatabase& db, uint32_t rowId, const PropertyBag& values, bool merge) {
    size_t row;
    std::vector<uint8_t> cells(rowSize_, 0);
    // Heap items of the row being replaced, by column bit; reused in place where possible.
    std::map<uint8_t, uint32_t> oldHids;
    if (const uint8_t* idx = rowIndex_.Find(rowId)) {
        row = Get32(idx);
        const uint8_t* r = rows_.Row(row);
        for (const auto& c : cols_) {
            if (IsInlineInTable(TagType(c.tag)) || c.cb != 4 || !CellExists(r, c)) continue;
            if (merge && !Gives(c, values)) continue;
            uint32_t hnid = Get32(r + c.ib);
            if (hnid && NidTypeOf(hnid) == NID_TYPE_HID) oldHids[c.iBit] = hnid;
        }
        FreeCells(db, row, &oldHids, merge ? &values : nullptr);
        if (merge) std::memcpy(cells.data(), r, rowSize_);
    } else {
        row = rowIds_.size();
        rowIds_.push_back(rowId);
        rows_.Resize(rows_.Count() + 1);
        uint8_t d[4];
        Put32(d, uint32_t(row));
        rowIndex_.Put(rowId, d);
    }
    uint8_t* r = cells.data();
    uint8_t* ceb = r + rgib_[2];
    auto setBit = [&](uint8_t bit) { ceb[bit / 8] |= uint8_t(0x80 >> (bit % 8)); };
    auto clearBit = [&](uint8_t bit) { ceb[bit / 8] &= uint8_t(~(0x80 >> (bit % 8))); };
    for (const auto& c : cols_) {
        if (c.tag == PR_LTP_ROW_ID) {
            Put32(r + c.ib, rowId);
            setBit(c.iBit);
            continue;
        }
        if (c.tag == PR_LTP_ROW_VER) {
            if (!merge) Put32(r + c.ib, 1);
            setBit(c.iBit);
            continue;
        }
        const Property* p = values.Get(TagId(c.tag));
        if (!p || StoredType(p->type) != TagType(c.tag)) continue;
        if (merge) {
            std::memset(r + c.ib, 0, c.cb);
            clearBit(c.iBit);
        }
        if (IsInlineInTable(TagType(c.tag))) {
            uint64_t v = FixedValue(*p);
            for (uint8_t i = 0; i < c.cb; ++i) r[c.ib + i] = uint8_t(v >> (8 * i));
            setBit(c.iBit);
            continue;
        }
        if (c.cb != 4) continue;
        Bytes v = VariableValue(*p);
        if (v.empty()) continue;
        uint32_t hnid;
        if (v.size() <= kMaxHeapAlloc) {
            auto old = oldHids.find(c.iBit);
            if (old != oldHids.end()) {
                hnid = heap_.Replace(old->second, std::move(v));
                oldHids.erase(old);
            } else {
                hnid = heap_.Allocate(std::move(v));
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
    std::memcpy(rows_.Row(row), cells.data(), rowSize_);
    if (!rowsDirty_ || row < dirtyRowFrom_) dirtyRowFrom_ = row;
    rowsDirty_ = true;
    return true;
}

void TableContext::DeleteRows(NodeDatabase& db, const std::vector<uint32_t>& ids) {
    std::vector<uint8_t> gone(rowIds_.size(), 0);
    size_t first = rowIds_.size();
    for (uint32_t id : ids) {
        const uint8_t* idx = rowIndex_.Find(id);
        if (!idx) continue;
        size_t row = Get32(idx);
        if (gone[row]) continue;
        gone[row] = 1;
        first = std::min(first, row);
        FreeCells(db, row);
        rowIndex_.Erase(id);
    }
    if (first == rowIds_.size()) return;
    size_t out = first;
    for (size_t row = first; row < rowIds_.size(); ++row) {
        if (gone[row]) continue;
        if (out != row) {
            std::memmove(rows_.Row(out), rows_.Row(row), rowSize_);
            rowIds_[out] = rowIds_[row];
            uint8_t d[4];
            Put32(d, uint32_t(out));
            rowIndex_.Put(rowIds_[out], d);
        }
        ++out;
    }
    rowIds_.resize(out);
    rows_.Resize(out);
    if (!rowsDirty_ || first < dirtyRowFrom_) dirtyRowFrom_ = first;
    rowsDirty_ = true;
}

bool TableContext::Commit(NodeDatabase& db, uint64_t* bidData, uint64_t* bidSub) {
    for (uint64_t bid : storedTrees_) db.FreeTree(bid);
    for (uint64_t bid : storedBlocks_) db.FreeBlock(bid);
    storedTrees_.clear();
    storedBlocks_.clear();
    rowIndex_.Flush();
    if (rowsDirty_ && rowsInSubnode_ && rowIds_.empty()) {
        // No rows left: the matrix leaves its subnode.
        rowsTree_.FreeAll(db);
        subnodes_.Erase(rowsNid_);
        rowsInSubnode_ = false;
        rowsNid_ = 0;
    }
    if (rowsDirty_) {
        size_t total = rows_.ByteSize();
        if (!rowsInSubnode_ && total <= kMaxHeapAlloc) {
            Bytes m;
            rows_.AppendTo(0, rows_.Count(), m);
            rowsHid_ = rowsHid_ ? heap_.Replace(rowsHid_, std::move(m)) : heap_.Allocate(std::move(m));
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
                Bytes block;
                rows_.AppendTo(from, to, block);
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
    if (rowsInSubnode_ && !db.Failed()) rows_.DropWritten(db, rowsTree_, rowIds_.size());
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
