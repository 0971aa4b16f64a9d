// Table context (TC): rows of fixed-size cells described by TCOLDESCs, indexed by
// a BTH of row id -> row number. Small row matrices live in the heap; larger ones
// in a subnode whose blocks are rewritten from the first changed row on, so
// adding a row to a big table costs a few blocks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/bth.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/subnodes.h"
#include "platform/pst/ndb/data_tree.h"

namespace pst::ltp {

// TCINFO, the user root of a table context's heap: bType (bTypeTC), cCols, rgib
// (TCI_4b, TCI_2b, TCI_1b, TCI_bm: where the 4-, 2- and 1-byte cells and the
// cell existence bitmap begin, and TCI_bm is also the row size), hidRowIndex,
// hnidRows, hidIndex, then cCols TCOLDESC (tag, ibData, cbData, iBit).
namespace tcinfo {
constexpr size_t bType = 0;
constexpr size_t cCols = 1;
constexpr size_t rgib = 2;
constexpr size_t TCI_1b = 6;
constexpr size_t TCI_bm = 8;
constexpr size_t hidRowIndex = 10;
constexpr size_t hnidRows = 14;
constexpr size_t hidIndex = 18;
constexpr size_t rgTCOLDESC = 22;
constexpr size_t cbTCOLDESC = 8;
// Within one TCOLDESC.
constexpr size_t tag = 0, ibData = 4, cbData = 6, iBit = 7;
}  // namespace tcinfo

struct TcColumn {
    uint32_t tag = 0;
    uint16_t ib = 0;
    uint8_t cb = 0;
    uint8_t iBit = 0;
};

// Fixed-size rows in chunks of one row-matrix block each: a growing table never
// moves its rows to a bigger buffer, which would for a moment need twice their
// memory. Once the matrix lives in its own subnode, a chunk whose block is on
// disk and that was not used for a few commits is dropped from memory and read
// back from that block when one of its rows is used again, so a big table's
// memory stays bounded.
class RowStore {
public:
    RowStore();
    void SetRowSize(size_t size);
    size_t Count() const { return count_; }
    size_t ByteSize() const { return count_ * rowSize_; }
    // Rows per chunk: as many as a row-matrix block holds.
    size_t ChunkRows() const { return chunkRows_; }
    uint8_t* Row(size_t i) { return Use(i / chunkRows_) + (i % chunkRows_) * rowSize_; }
    const uint8_t* Row(size_t i) const { return const_cast<RowStore*>(this)->Row(i); }
    // New rows are zero.
    void Resize(size_t count);
    // Appends the bytes of rows [from, to) to `out`.
    void AppendTo(size_t from, size_t to, std::vector<uint8_t>& out) const;
    // After a commit that wrote the rows below `written` as the full leaves of
    // `tree`: drops the chunks of those leaves not used for a while. `db` and
    // `tree` must outlive later uses of the rows, which read them back.
    void DropWritten(ndb::NodeDatabase& db, const ndb::DataTree& tree, size_t written);
    size_t ChunksInMemory() const { return inMemory_.size(); }

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> rows;  // null while dropped
        uint64_t lastUse = 0;
    };
    uint8_t* Use(size_t chunk);

    size_t rowSize_ = 0;
    size_t chunkRows_ = 1;
    size_t count_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<size_t> inMemory_;  // chunks not dropped (may hold chunks past the end)
    unsigned dropAfter_;
    uint64_t commits_ = 0;
    ndb::NodeDatabase* db_ = nullptr;
    const ndb::DataTree* tree_ = nullptr;
};

// TCINFO as stored: rgib (TCI_4b, TCI_2b, TCI_1b, TCI_bm; TCI_bm is also the row
// size), the row index and row matrix, and the columns' TCOLDESCs as they stand.
struct TcInfoView {
    uint16_t rgib[4] = {};
    uint32_t hidRowIndex = 0;
    uint32_t hnidRows = 0;
    std::vector<TcColumn> cols;
};
// Reads a TCINFO allocation (for the writer loading a table and for the store
// reader); false with the reason when it is too short for its header or its
// cCols, or bType is not bTypeTC. Columns are not checked against the row size.
bool ParseTcInfo(const uint8_t* info, size_t size, TcInfoView& out, pst::Error* err);

constexpr mapi::PropTag PR_LTP_ROW_ID = mapi::MakeTag(0x67F2, mapi::PT_LONG);
constexpr mapi::PropTag PR_LTP_ROW_VER = mapi::MakeTag(0x67F3, mapi::PT_LONG);

class TableContext {
public:
    // Columns besides the row id and row version, which every table has.
    explicit TableContext(const std::vector<mapi::PropTag>& tags);

    // A table as a store holds it, with its own columns and rows (cells are
    // kept as stored). The first Commit writes it anew and releases the blocks
    // it was read from. Nullptr when it is damaged.
    static std::unique_ptr<TableContext> Load(ndb::NodeDatabase& db, uint64_t bidData, uint64_t bidSub);

    // Adds the row or replaces the row with this id. Cells are taken from
    // `values` by property id when the stored types agree.
    bool SetRow(ndb::NodeDatabase& db, uint32_t rowId, const mapi::PropertyBag& values);
    // Changes the cells `values` gives in an existing row; the other cells stay.
    bool UpdateRow(ndb::NodeDatabase& db, uint32_t rowId, const mapi::PropertyBag& values);
    // Removes these rows (ids without a row are ignored).
    void DeleteRows(ndb::NodeDatabase& db, const std::vector<uint32_t>& rowIds);
    size_t RowCount() const { return rowIds_.size(); }
    bool HasRow(uint32_t rowId) const { return rowIndex_.Find(rowId) != nullptr; }
    // Row ids in row order.
    const std::vector<uint32_t>& RowIds() const { return rowIds_; }
    bool HasColumn(mapi::PropId id) const;
    // A 4-byte integer cell; nullopt when the row or the cell is missing.
    std::optional<int32_t> LongCell(uint32_t rowId, mapi::PropId id) const;

    // Writes what changed; the node's data and subnode BIDs come back.
    bool Commit(ndb::NodeDatabase& db, uint64_t* bidData, uint64_t* bidSub);
    // Chunks of rows in memory, and in all (see RowStore).
    size_t RowChunksInMemory() const { return rows_.ChunksInMemory(); }
    size_t RowChunks() const { return (rows_.Count() + rows_.ChunkRows() - 1) / rows_.ChunkRows(); }

private:
    struct LoadTag {};
    explicit TableContext(LoadTag);
    void Layout(const std::vector<TcColumn>& cols, const uint16_t rgib[4]);
    bool PutRow(ndb::NodeDatabase& db, uint32_t rowId, const mapi::PropertyBag& values, bool merge);
    // Whether `values` gives a value for the column.
    static bool Gives(const TcColumn& c, const mapi::PropertyBag& values);
    bool CellExists(const uint8_t* row, const TcColumn& c) const {
        return (row[rgib_[2] + c.iBit / 8] & (0x80 >> (c.iBit % 8))) != 0;
    }
    // Frees the row's heap items and value subnodes of the columns `which`
    // names (all when null), except the heap items in `keep`.
    void FreeCells(ndb::NodeDatabase& db, size_t row, const std::map<uint8_t, uint32_t>* keep = nullptr,
                   const mapi::PropertyBag* which = nullptr);
    void WriteTcInfo();

    std::vector<TcColumn> cols_;
    uint16_t rgib_[4] = {};
    size_t rowSize_ = 0;
    Heap heap_;
    Bth rowIndex_;
    uint32_t tcInfoHid_ = 0;
    RowStore rows_;
    std::vector<uint32_t> rowIds_;
    std::map<uint32_t, uint64_t> bigCells_;  // subnode nid -> data bid
    Subnodes subnodes_;
    ndb::DataTree heapTree_;

    // Row matrix: in the heap, or in a subnode from `rowsInSubnode_` on.
    uint32_t rowsHid_ = 0;
    bool rowsInSubnode_ = false;
    uint32_t rowsNid_ = 0;
    ndb::DataTree rowsTree_;
    size_t dirtyRowFrom_ = 0;
    bool rowsDirty_ = false;

    // Of a table read from a store: what its stored form used, released at the
    // first Commit (data and subnode trees, and the subnode blocks themselves).
    std::vector<uint64_t> storedTrees_;
    std::vector<uint64_t> storedBlocks_;
};

}  // namespace pst::ltp
