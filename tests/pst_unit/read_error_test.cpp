// A block, data tree or subnode tree that cannot be read back says why: its kind
// (not found, damaged, I/O) and the structure and field at fault.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/node_database.h"

using namespace pst;

TEST(NodeDatabaseReadErrors, EachFailureHasItsKindAndNamesTheField) {
    std::string dir = (std::filesystem::temp_directory_path() / ("read_error_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/store.pst";
    const ndb::Bytes text(100, 'q');
    uint64_t data = 0, damaged = 0, levelThree = 0, dataAsSubnodes = 0;
    {
        ndb::NodeDatabase db;
        std::string err;
        ASSERT_TRUE(db.Create(path, &err)) << err;
        data = db.WriteBlock(ndb::Bytes(80, 'd'), false);
        damaged = db.WriteBlock(text, false);
        levelThree = db.WriteBlock(ndb::BuildXBlock(3, 80, {data}), true);
        dataAsSubnodes = db.WriteBlock(ndb::BuildXBlock(1, 80, {data}), true);
        ASSERT_TRUE(db.Commit()) << db.Error();
        ASSERT_TRUE(db.Close());
    }
    // One byte of the second block's data changes on disk.
    std::vector<char> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    ASSERT_NE(at, file.end());
    at[10] ^= 1;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
    }

    ndb::NodeDatabase db;
    std::string err;
    ASSERT_TRUE(db.Open(path, &err)) << err;
    struct Case {
        const char* what;
        std::function<bool()> read;
        ErrorKind kind;
        std::string text;
    } cases[] = {
        {"a block the B-tree does not list", [&] { ndb::Bytes b; return db.ReadBlock(0x4000, b); },
         ErrorKind::NotFound, "block not found (BBTENTRY.BREF.bid)"},
        {"a block whose data changed", [&] { ndb::Bytes b; return db.ReadBlock(damaged, b); }, ErrorKind::Damaged,
         "block checksum does not match (BLOCKTRAILER.dwCRC)"},
        {"a data tree of level 3", [&] { std::vector<ndb::Bytes> l; return db.ReadDataTree(levelThree, l); },
         ErrorKind::Damaged, "data tree block at a wrong level (XBLOCK.cLevel)"},
        {"a data tree read as a subnode tree",
         [&] { std::vector<ndb::SlEntry> e; return db.ReadSubnodeTree(dataAsSubnodes, e); }, ErrorKind::Damaged,
         "not a subnode block (SLBLOCK.btype)"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.read()) << c.what;
        EXPECT_EQ(db.ReadError().Kind(), c.kind) << c.what;
        EXPECT_EQ(db.ReadError().Text(), c.text) << c.what;
    }
    ndb::Bytes good;
    EXPECT_TRUE(db.ReadBlock(data, good));
    EXPECT_EQ(good, ndb::Bytes(80, 'd'));
    db.Close();
    std::filesystem::remove_all(dir);
}
