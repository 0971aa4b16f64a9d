// A big table's row matrix drops the chunks of rows it has written and not
// used for a while, and reads them back from the store when one of their rows
// is read, changed or moved by a deletion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/node_database.h"

using namespace pst;
using namespace mapi;

namespace {

constexpr PropTag kSubject = MakeTag(0x0037, PT_UNICODE);
constexpr PropTag kCount = MakeTag(0x6601, PT_LONG);
constexpr PropTag kWhen = MakeTag(0x0E06, PT_SYSTIME);
constexpr PropTag kChange = MakeTag(0x0E33, PT_I8);

struct TableRun {
    std::vector<ndb::Bytes> stored;  // heap blocks and subnode data after each commit
    std::vector<int32_t> cells;      // LongCell of old rows, read between commits
    size_t fewestInMemory = SIZE_MAX;
    size_t lastInMemory = 0;
    size_t chunks = 0;
};

PropertyBag Values(uint32_t id, int round) {
    PropertyBag b;
    b.SetString(kSubject, "row " + std::to_string(id) + " of round " + std::to_string(round));
    b.SetInt(kCount, int32_t(id * 7 + uint32_t(round)));
    b.SetTime(kWhen, FileTime{uint64_t(id) * 1000 + uint64_t(round)});
    b.Set(kChange, int64_t(id) << 20);
    return b;
}

// The same rows, updates and deletions with `dropAfter` (0: keeps every row),
// each round committed.
TableRun Changes(const std::string& path, unsigned dropAfter) {
    unsigned before = ltp::Heap::DefaultDropAfter();
    ltp::Heap::SetDefaultDropAfter(dropAfter);
    TableRun run;
    ndb::NodeDatabase db;
    std::string err;
    EXPECT_TRUE(db.Create(path, &err)) << err;
    ltp::TableContext table({kSubject, kCount, kWhen, kChange});
    ltp::Heap::SetDefaultDropAfter(before);
    std::mt19937 rng(5);
    uint32_t next = 0x10;
    std::vector<uint32_t> live;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 60; ++i) {
            EXPECT_TRUE(table.SetRow(db, next, Values(next, round)));
            live.push_back(next);
            next += 0x20;
        }
        if (round >= 10 && round % 5 == 0) {
            // An old row changes, one is read, two go (the rows after them move up).
            uint32_t changed = live[rng() % (live.size() / 4)];
            PropertyBag v;
            v.SetInt(kCount, -round);
            EXPECT_TRUE(table.UpdateRow(db, changed, v));
            run.cells.push_back(table.LongCell(live[rng() % (live.size() / 4)], TagId(kCount)).value_or(INT32_MIN));
            std::vector<uint32_t> gone = {live[rng() % (live.size() / 3)], live[live.size() / 2]};
            table.DeleteRows(db, gone);
            for (uint32_t g : gone) live.erase(std::remove(live.begin(), live.end(), g), live.end());
        }
        uint64_t data = 0, sub = 0;
        EXPECT_TRUE(table.Commit(db, &data, &sub));
        EXPECT_TRUE(db.Commit()) << db.Error();
        run.lastInMemory = table.RowChunksInMemory();
        if (round >= 30) run.fewestInMemory = std::min(run.fewestInMemory, run.lastInMemory);
        std::vector<ndb::Bytes> leaves;
        EXPECT_TRUE(db.ReadDataTree(data, leaves));
        std::vector<ndb::SlEntry> subs;
        EXPECT_TRUE(db.ReadSubnodeTree(sub, subs));
        for (const auto& s : subs) EXPECT_TRUE(db.ReadDataTree(s.bidData, leaves));
        for (auto& l : leaves) run.stored.push_back(std::move(l));
    }
    EXPECT_EQ(table.RowCount(), live.size());
    for (size_t i = 0; i < live.size(); i += 97)
        run.cells.push_back(table.LongCell(live[i], TagId(kCount)).value_or(INT32_MIN));
    run.chunks = table.RowChunks();
    EXPECT_FALSE(db.Failed()) << db.Error();
    db.Close();
    return run;
}

}  // namespace

TEST(TableRowsDrop, DroppedRowsAreReadBackAndTheStoreHoldsTheSame) {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("table_rows_drop_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    TableRun kept = Changes(dir + "/kept.pst", 0);
    TableRun dropped = Changes(dir + "/dropped.pst", 1);
    std::filesystem::remove_all(dir);
    ASSERT_GT(kept.chunks, 6u) << "too few row blocks to show anything";
    EXPECT_EQ(kept.lastInMemory, kept.chunks);
    // Only the chunk being filled and those used by the last round stay.
    EXPECT_LE(dropped.fewestInMemory, 2u);
    EXPECT_EQ(dropped.cells, kept.cells);
    EXPECT_EQ(std::count(kept.cells.begin(), kept.cells.end(), INT32_MIN), 0);
    ASSERT_EQ(dropped.stored.size(), kept.stored.size());
    for (size_t i = 0; i < kept.stored.size(); ++i) ASSERT_EQ(dropped.stored[i], kept.stored[i]) << "block " << i;
}
