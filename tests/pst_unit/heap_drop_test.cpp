// A table's heap drops blocks it has written and not used for a while, and
// reads them back from the store when an allocation in them changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/pst/ltp/heap.h"
#include "platform/pst/ndb/data_tree.h"
#include "platform/pst/ndb/node_database.h"

using namespace pst;

namespace {

struct HeapRun {
    std::vector<ndb::Bytes> leaves;  // the heap's blocks as the store holds them after each commit
    size_t mostInMemory = 0;
    size_t fewestInMemory = SIZE_MAX;
    size_t blocks = 0;
    size_t lastInMemory = 0;
};

// The same changes to a heap with `dropAfter` (0: keeps every block), each
// round committed; gives the blocks read back from the store.
HeapRun Changes(const std::string& path, unsigned dropAfter) {
    unsigned before = ltp::Heap::DefaultDropAfter();
    ltp::Heap::SetDefaultDropAfter(dropAfter);
    HeapRun run;
    ndb::NodeDatabase db;
    std::string err;
    EXPECT_TRUE(db.Create(path, &err)) << err;
    ltp::Heap heap(ltp::bTypeTC);
    ndb::DataTree tree;
    ltp::Heap::SetDefaultDropAfter(before);
    std::mt19937 rng(3);
    std::vector<uint32_t> hids;
    for (int round = 0; round < 30; ++round) {
        // New allocations fill the last block, as rows do.
        for (int i = 0; i < 40; ++i) hids.push_back(heap.Allocate(ndb::Bytes(60 + rng() % 90, uint8_t(round))));
        // Now and then an old allocation changes (a row updated) or goes (a row deleted).
        if (round % 4 == 3) {
            uint32_t& h = hids[rng() % (hids.size() / 2)];
            h = heap.Replace(h, ndb::Bytes(40 + rng() % 200, uint8_t(0xA0 + round)));
            heap.Free(hids[rng() % (hids.size() / 2)]);
        }
        uint64_t root = heap.Commit(db, tree);
        EXPECT_NE(root, 0u);
        EXPECT_TRUE(db.Commit()) << db.Error();
        size_t inMemory = heap.BlocksInMemory();
        run.mostInMemory = std::max(run.mostInMemory, inMemory);
        run.lastInMemory = inMemory;
        if (round >= 20) run.fewestInMemory = std::min(run.fewestInMemory, inMemory);
        std::vector<ndb::Bytes> leaves;
        EXPECT_TRUE(db.ReadDataTree(root, leaves));
        for (auto& l : leaves) run.leaves.push_back(std::move(l));
    }
    run.blocks = heap.BlockCount();
    EXPECT_FALSE(db.Failed()) << db.Error();
    db.Close();
    return run;
}

}  // namespace

TEST(HeapDrop, DroppedBlocksAreReadBackAndTheStoreHoldsTheSame) {
    std::string dir = (std::filesystem::temp_directory_path() / ("heap_drop_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    HeapRun kept = Changes(dir + "/kept.pst", 0);
    HeapRun dropped = Changes(dir + "/dropped.pst", 1);
    std::filesystem::remove_all(dir);
    ASSERT_GT(kept.blocks, 8u) << "too few blocks to show anything";
    EXPECT_EQ(kept.lastInMemory, kept.blocks);
    // Only the block being filled and the ones changed by the last commit stay.
    EXPECT_LE(dropped.fewestInMemory, 3u);
    ASSERT_EQ(dropped.leaves.size(), kept.leaves.size());
    for (size_t i = 0; i < kept.leaves.size(); ++i) ASSERT_EQ(dropped.leaves[i], kept.leaves[i]) << "block " << i;
}
