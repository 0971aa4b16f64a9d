// File-backed lists: order, block boundaries, lookups, and that a list deletes only its
// own file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "engine/pst_parser.h"
#include "engine/virtual_link_list.h"
#include "platform/core/temp_base.h"

namespace fs = std::filesystem;

namespace {

// Fills file-backed lists of fixed-size elements and reads them back, then tests two users of
// temporary storage and lists: the parser's work folder and the block scan. A list is filled with
// Append, set back with Rewind and read with ReadNext until that returns false. Full blocks go to
// the file while the rest waits in a write block, and both reading and Contains have to cover the
// two places.
TEST(VirtualList, TenThousandElementsReadBackInOrder) {
    CHalcineVirtualLinkList list(8, "SONListID");
    ASSERT_TRUE(list.IsOpen());
    for (uint64_t i = 0; i < 10000; ++i) ASSERT_EQ(list.Append(&i), 8);
    // 10,000 elements of 8 bytes make 80,000 bytes: one full block of 65,536 in the file and
    // 14,464 still in the write block.
    EXPECT_EQ(list.FileBytes(), 65536);
    EXPECT_EQ(list.WriteFill(), 14464);
    list.Rewind();
    uint64_t v = 0;
    for (uint64_t i = 0; i < 10000; ++i) {
        ASSERT_TRUE(list.ReadNext(&v));
        ASSERT_EQ(v, i);
    }
    EXPECT_FALSE(list.ReadNext(&v));
    uint64_t probe = 70;  // in the file
    EXPECT_TRUE(list.Contains(&probe));
    probe = 9999;  // in the write block
    EXPECT_TRUE(list.Contains(&probe));
    probe = 10000;
    EXPECT_FALSE(list.Contains(&probe));
}

TEST(VirtualList, SmallListsAndOddElementSizes) {
    CHalcineVirtualLinkList small(2, "SONListS");
    uint16_t a = 7, b = 9, v = 0;
    small.Append(&a);
    small.Append(&b);
    // Four bytes do not fill a block, so nothing has reached the file and the reads below are
    // served from memory.
    EXPECT_EQ(small.FileBytes(), 0);
    small.Rewind();
    ASSERT_TRUE(small.ReadNext(&v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(small.ReadNext(&v));
    EXPECT_EQ(v, 9);
    EXPECT_FALSE(small.ReadNext(&v));

    // 3-byte elements: blocks of 65535 bytes, no element split across blocks
    CHalcineVirtualLinkList odd(3, "odd");
    // 50,000 elements make 150,000 bytes: two blocks of 21,845 elements each, then 6,310 elements
    // in the write block. Append takes the low three bytes of i, as the machine is little-endian.
    for (uint32_t i = 0; i < 50000; ++i) odd.Append(&i);
    odd.Rewind();
    for (uint32_t i = 0; i < 50000; ++i) {
        // ReadNext fills just three of the four bytes, so the top one must start as zero for the
        // comparison to hold.
        uint32_t got = 0;
        ASSERT_TRUE(odd.ReadNext(&got));
        ASSERT_EQ(got, i & 0xFFFFFF);
    }
    uint32_t got = 0;
    EXPECT_FALSE(odd.ReadNext(&got));
    CHalcineVirtualLinkList empty(8, "empty");
    empty.Rewind();
    EXPECT_FALSE(empty.ReadNext(&got));
}

// The files below the private temporary base (its own marks left out).
std::vector<std::string> TempBaseFiles() {
    std::vector<std::string> files;
    fs::path base;
    std::error_code ec;
    // Without a base the result is empty, the same as for a base with no files. An error while
    // iterating ends the loop instead of throwing.
    if (mm::TryPrivateTempBase(base))
        for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().filename().string().front() != '.')  // not the base's own marks
                files.push_back(it->path().string());
    return files;
}

TEST(VirtualList, ParserMakesNoFileUntilUsedAndKeepsWhatItWasGiven) {
    fs::path given = fs::current_path() / "parser_given_work";
    fs::create_directories(given);
    std::ofstream(given / "keep.txt") << "not the parser's";
    // a temporary base of this test's own
    const fs::path run = fs::current_path() / "parser_run";
    fs::create_directories(run);
    // A runtime folder is expected to be open to its owner alone.
    fs::permissions(run, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::string ownWork;
    {
        // The inner scope destroys the parser before the checks that its own work folder is gone.
        CHalcinePstParser parser("", nullptr);
        EXPECT_EQ(TempBaseFiles(), std::vector<std::string>());
        ownWork = parser.WorkFolder();
        EXPECT_TRUE(fs::is_directory(ownWork));
    }
    EXPECT_FALSE(fs::exists(ownWork));
    EXPECT_EQ(TempBaseFiles(), std::vector<std::string>());
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(run);
    {
        CHalcinePstParser parser(given.string(), nullptr);
        // The given folder comes back with a slash added, ready for a file name to be appended.
        EXPECT_EQ(parser.WorkFolder(), given.string() + "/");
    }
    EXPECT_TRUE(fs::exists(given / "keep.txt"));  // a folder it was given is never deleted
    fs::remove_all(given);
}

TEST(VirtualList, BlockLookupFindsFirstEntry) {
    CHalcinePstParseSlow scan;
    // The three lists run in parallel: position i in each belongs to one block. Id 5 occurs twice,
    // and the lookup must return 100 and 10 from position 0, not 300 and 30 from position 2.
    uint64_t ids[] = {5, 9, 5}, offs[] = {100, 200, 300};
    uint16_t sizes[] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        scan.m_blocks[0]->Append(&ids[i]);
        scan.m_blocks[1]->Append(&offs[i]);
        scan.m_blocks[2]->Append(&sizes[i]);
    }
    uint64_t off = 0;
    uint16_t size = 0;
    ASSERT_TRUE(scan.FindBlockInScan(5, off, size));
    EXPECT_EQ(off, 100u);
    EXPECT_EQ(size, 10);
    EXPECT_FALSE(scan.FindBlockInScan(6, off, size));
    // Recreating leaves the lists empty, so even id 5 is no longer found.
    scan.RecreateBlockLists();
    EXPECT_FALSE(scan.FindBlockInScan(5, off, size));
}

}  // namespace
