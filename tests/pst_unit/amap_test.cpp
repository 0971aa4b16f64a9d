// The space allocator: which free extent a block gets (the bytes of every store
// depend on it), and how little it keeps for each free extent of a big store.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/pst/ndb/amap.h"
#include "platform/pst/ndb/file_io.h"
#include "tests/common/heap_in_use.h"

using pst::ndb::SpaceAllocator;

namespace {

using mm::test::HeapInUse;

struct Request {
    uint64_t size;
    bool atEnd;
    int expect;  // index of the freed block whose start it gets, or -1: past every block
    uint64_t offsetInIt;
};

TEST(SpaceAllocator, ABlockGetsTheSmallestFittingExtentAtItsLowestOffset) {
    SpaceAllocator alloc;
    // Blocks 0..5 at growing offsets; 1, 2, 3 and 5 are freed, 0 and 4 stay.
    const std::vector<uint64_t> sizes = {64, 128, 256, 128, 64, 64};
    std::vector<uint64_t> at;
    for (uint64_t s : sizes) at.push_back(alloc.AllocateBlock(s));
    for (int i : {5, 3, 2, 1}) alloc.FreeBlock(at[i], sizes[i]);
    // Freed space is only reused after the commit.
    const uint64_t beforeRelease = alloc.AllocateBlock(64);
    EXPECT_GT(beforeRelease, at.back());
    alloc.ReleasePending();

    const uint64_t end = alloc.FileEof();
    const Request requests[] = {
        {64, false, 5, 0},                         // the 64-byte extent, though bigger ones lie lower
        {64, false, 1, 0},                         // 128-byte extents: the lower one first...
        {64, false, 1, 64},                        // ...whose rest is now the smallest that fits
        {128, false, 3, 0},                        // the other 128-byte extent
        {64, true, -1, 0},                         // at the end: free space inside the file is skipped
        {192, false, 2, 0},                        // the 256-byte extent, 64 bytes left over
        {64, false, 2, 192}, {64, false, -1, 64},  // nothing free is left
    };
    for (const Request& r : requests) {
        const uint64_t ib = alloc.AllocateBlock(r.size, r.atEnd);
        if (r.expect < 0) {
            EXPECT_GE(ib, end) << "a " << r.size << "-byte block";
        } else {
            EXPECT_EQ(ib, at[r.expect] + r.offsetInIt) << "a " << r.size << "-byte block";
        }
    }
}

TEST(SpaceAllocator, KeepsFewBytesForEachFreeExtent) {
    if (!mm::test::kHeapCountsWork) GTEST_SKIP() << "no heap counts under the address sanitizer";
    // A big store leaves one or two small free extents for every item it holds.
    constexpr int kExtents = 40000;
    SpaceAllocator alloc;
    std::vector<uint64_t> at;
    for (int i = 0; i < 2 * kExtents; ++i) at.push_back(alloc.AllocateBlock(64 * (1 + i % 16)));
    const size_t before = HeapInUse();
    // Every other block freed (no two free extents touch), a few hundred a commit.
    for (int i = 0; i < 2 * kExtents; i += 2) {
        alloc.FreeBlock(at[i], 64 * (1 + i % 16));
        if (i % 400 == 0) alloc.ReleasePending();
    }
    alloc.ReleasePending();
    const size_t kept = HeapInUse() - before;
    EXPECT_LT(kept, size_t(kExtents) * 24) << kept << " bytes kept for " << kExtents << " free extents";
    // Each is still handed out.
    for (int i = 0; i < 2 * kExtents; i += 2) EXPECT_LT(alloc.AllocateBlock(64 * (1 + i % 16)), at.back());
}

TEST(SpaceAllocator, KeepsFewBytesForEachWrittenRegionOfABigStore) {
    if (!mm::test::kHeapCountsWork) GTEST_SKIP() << "no heap counts under the address sanitizer";
    // A region behind the end of a big store is nearly all taken: what the
    // allocator keeps of it must be far less than its 496-byte map.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("amap_regions_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    constexpr uint64_t kBlock = 8192;
    constexpr size_t kRegions = 2000;
    const size_t before = HeapInUse();
    auto alloc = std::make_unique<SpaceAllocator>();
    std::vector<uint64_t> blocks;
    while (alloc->AMap().RegionCount() < kRegions) blocks.push_back(alloc->AllocateBlock(kBlock));
    {
        pst::ndb::FileIo io;
        std::string err;
        ASSERT_TRUE(io.Create((dir / "maps").string(), &err)) << err;
        ASSERT_TRUE(alloc->AMap().WriteDirty(io));
    }
    const size_t kept = HeapInUse() - before - blocks.capacity() * sizeof(uint64_t);
    EXPECT_LT(kept, kRegions * 160) << kept << " bytes kept for " << kRegions << " regions";
    // The short form answers as the whole map did, and a change makes it whole again.
    for (uint64_t ib : {blocks[1], blocks[blocks.size() / 2], blocks[blocks.size() - 40]}) {
        EXPECT_TRUE(alloc->AMap().IsAllocated(ib));
        EXPECT_TRUE(alloc->AMap().IsAllocated(ib + kBlock - 64));
        alloc->FreeBlock(ib, kBlock);
    }
    alloc->ReleasePending();
    const uint64_t free = alloc->AMap().FreeBytes();
    for (uint64_t ib : {blocks[1], blocks[blocks.size() / 2], blocks[blocks.size() - 40]}) {
        EXPECT_FALSE(alloc->AMap().IsAllocated(ib));
        EXPECT_FALSE(alloc->AMap().IsAllocated(ib + kBlock - 64));
        EXPECT_TRUE(alloc->AMap().IsAllocated(ib + kBlock));
        EXPECT_EQ(alloc->AllocateBlock(kBlock), ib);
    }
    EXPECT_EQ(alloc->AMap().FreeBytes(), free - 3 * kBlock);
    std::filesystem::remove_all(dir);
}

}  // namespace
