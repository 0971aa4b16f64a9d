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

#include "platform/core/little_endian.h"
#include "platform/pst/ltp/table_context.h"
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
        {"a block the B-tree does not list",
         [&] {
             ndb::Bytes b;
             return db.ReadBlock(0x4000, b);
         },
         ErrorKind::NotFound, "block not found (BBTENTRY.BREF.bid)"},
        {"a block whose data changed",
         [&] {
             ndb::Bytes b;
             return db.ReadBlock(damaged, b);
         },
         ErrorKind::Damaged, "block checksum does not match (BLOCKTRAILER.dwCRC)"},
        {"a data tree of level 3",
         [&] {
             std::vector<ndb::Bytes> l;
             return db.ReadDataTree(levelThree, l);
         },
         ErrorKind::Damaged, "data tree block at a wrong level (XBLOCK.cLevel)"},
        {"a data tree read as a subnode tree",
         [&] {
             std::vector<ndb::SlEntry> e;
             return db.ReadSubnodeTree(dataAsSubnodes, e);
         },
         ErrorKind::Damaged, "not a subnode block (SLBLOCK.btype)"},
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

// TCINFO read for both directions: its columns as stored, and the field at fault when
// it is too short or not a table.
TEST(TcInfoRead, ColumnsAsStoredAndTheFieldAtFault) {
    namespace tcinfo = ltp::tcinfo;
    auto info = [](uint8_t bType, uint8_t cCols, size_t columnsStored) {
        std::vector<uint8_t> b(tcinfo::rgTCOLDESC + tcinfo::cbTCOLDESC * columnsStored, 0);
        b[tcinfo::bType] = bType;
        b[tcinfo::cCols] = cCols;
        mm::Put16(b.data() + tcinfo::TCI_1b, 12);
        mm::Put16(b.data() + tcinfo::TCI_bm, 14);
        mm::Put32(b.data() + tcinfo::hidRowIndex, 0x20);
        mm::Put32(b.data() + tcinfo::hnidRows, 0x40);
        for (size_t i = 0; i < columnsStored; ++i) {
            uint8_t* d = b.data() + tcinfo::rgTCOLDESC + tcinfo::cbTCOLDESC * i;
            mm::Put32(d + tcinfo::tag, 0x67F20003u + uint32_t(i << 16));
            mm::Put16(d + tcinfo::ibData, uint16_t(4 * i));
            d[tcinfo::cbData] = 4;
            d[tcinfo::iBit] = uint8_t(i);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;  // empty: read
    } cases[] = {
        {"two columns", info(ltp::bTypeTC, 2, 2), ""},
        {"no columns", info(ltp::bTypeTC, 0, 0), ""},
        {"a property context's root", info(ltp::bTypePC, 2, 2), "damaged table context (TCINFO.bType)"},
        {"shorter than its header", std::vector<uint8_t>(tcinfo::rgTCOLDESC - 1, ltp::bTypeTC),
         "damaged table context (TCINFO.bType)"},
        {"more columns than it holds", info(ltp::bTypeTC, 3, 2), "damaged table context (TCINFO.cCols)"},
    };
    for (const auto& c : cases) {
        ltp::TcInfoView v;
        pst::Error why;
        const bool ok = ltp::ParseTcInfo(c.bytes.data(), c.bytes.size(), v, &why);
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        if (!ok) {
            EXPECT_EQ(why.Kind(), ErrorKind::Damaged) << c.what;
            EXPECT_EQ(why.Text(), c.error) << c.what;
            continue;
        }
        EXPECT_EQ(v.rgib[2], 12) << c.what;
        EXPECT_EQ(v.rgib[3], 14) << c.what;
        EXPECT_EQ(v.hidRowIndex, 0x20u) << c.what;
        EXPECT_EQ(v.hnidRows, 0x40u) << c.what;
        ASSERT_EQ(v.cols.size(), c.bytes[tcinfo::cCols]) << c.what;
        for (size_t i = 0; i < v.cols.size(); ++i) {
            EXPECT_EQ(v.cols[i].tag, 0x67F20003u + uint32_t(i << 16)) << c.what;
            EXPECT_EQ(v.cols[i].ib, 4 * i) << c.what;
            EXPECT_EQ(v.cols[i].cb, 4) << c.what;
            EXPECT_EQ(v.cols[i].iBit, i) << c.what;
        }
    }
}
