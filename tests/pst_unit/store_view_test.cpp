// The read-only B-tree view finds every node and block the writer put in a store,
// page by page, and says why when a page on the way is damaged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/little_endian.h"
#include "platform/pst/ndb/header.h"
#include "platform/pst/ndb/node_database.h"
#include "platform/pst/ndb/store_view.h"

using namespace pst;

namespace {

// A store written by the node database: enough nodes and blocks for two-level B-trees.
struct WrittenStore {
    std::vector<uint8_t> bytes;
    std::vector<ndb::NodeEntry> nodes;
    std::vector<uint64_t> blocks;
};

WrittenStore Write(size_t count) {
    std::string dir = (std::filesystem::temp_directory_path() / ("store_view_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/store.pst";
    WrittenStore w;
    {
        ndb::NodeDatabase db;
        std::string err;
        EXPECT_TRUE(db.Create(path, &err)) << err;
        for (size_t i = 0; i < count; ++i) {
            uint64_t bid = db.WriteBlock(ndb::Bytes(40 + i % 50, uint8_t(i)), false);
            w.blocks.push_back(bid);
            ndb::NodeEntry e{uint32_t(((0x400 + i) << 5) | 0x04), bid, 0, 0x122};
            db.SetNode(e);
        }
        EXPECT_TRUE(db.Commit()) << db.Error();
        db.ForEachNode([&](const ndb::NodeEntry& e) { w.nodes.push_back(e); });
        EXPECT_TRUE(db.Close());
    }
    std::ifstream in(path, std::ios::binary);
    w.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return w;
}

uint64_t NbtRoot(const std::vector<uint8_t>& f) {
    return mm::Get64(f.data() + ndb::hdr::root + ndb::kRootUnicode.BREFNBT + 8);
}
uint64_t BbtRoot(const std::vector<uint8_t>& f) {
    return mm::Get64(f.data() + ndb::hdr::root + ndb::kRootUnicode.BREFBBT + 8);
}

ndb::StoreView ViewOf(const std::vector<uint8_t>& f) {
    ndb::StoreView v(
        [&f](uint64_t ib, uint8_t* out, size_t n) -> size_t {
            if (ib >= f.size()) return 0;
            size_t take = std::min(n, size_t(f.size() - ib));
            std::memcpy(out, f.data() + ib, take);
            return take;
        },
        ndb::Format::Unicode, f.size());
    v.SetRoots(NbtRoot(f), BbtRoot(f));
    return v;
}

}  // namespace

TEST(StoreView, FindsEveryNodeAndBlockTheWriterWrote) {
    WrittenStore w = Write(400);
    ndb::StoreView view = ViewOf(w.bytes);
    ndb::BtPage root;
    ASSERT_TRUE(view.ReadPage(view.NbtRoot(), false, root));
    EXPECT_GE(root.level, 1u) << "the node B-tree should have more than one level";
    for (const auto& n : w.nodes) {
        ndb::NbtEntry e;
        ASSERT_TRUE(view.FindNode(n.nid, e)) << n.nid;
        EXPECT_EQ(e.bidData, n.bidData);
        EXPECT_EQ(e.bidSub, n.bidSub);
        EXPECT_EQ(e.nidParent, n.nidParent);
    }
    for (size_t i = 0; i < w.blocks.size(); ++i) {
        ndb::BbtEntry e;
        ASSERT_TRUE(view.FindBlock(w.blocks[i] | 1, e)) << w.blocks[i];
        EXPECT_EQ(e.bid & ~1ull, w.blocks[i]);
        EXPECT_EQ(e.cb, 40 + i % 50);
        ASSERT_LT(e.ib, w.bytes.size());
        EXPECT_EQ(w.bytes[e.ib], uint8_t(i));
    }
    pst::Error why;
    ndb::NbtEntry n;
    EXPECT_FALSE(view.FindNode(0x7FFFFFE4, n, &why));
    EXPECT_EQ(why.Kind(), ErrorKind::NotFound);
    EXPECT_EQ(why.Text(), "node not found (NBTENTRY.nid)");
    ndb::BbtEntry b;
    EXPECT_FALSE(view.FindBlock(0x7FFFFFF0, b, &why));
    EXPECT_EQ(why.Kind(), ErrorKind::NotFound);
    EXPECT_EQ(why.Text(), "block not found (BBTENTRY.BREF.bid)");
}

TEST(StoreView, ADamagedPageOnTheWayNamesTheField) {
    const WrittenStore w = Write(400);
    const uint64_t nbt = NbtRoot(w.bytes);
    const ndb::PageLayout& g = ndb::LayoutOf(ndb::Format::Unicode);
    const ndb::BtEntryLayout& be = ndb::BtEntryOf(ndb::Format::Unicode);
    const uint64_t firstChild = mm::Get64(w.bytes.data() + nbt + be.ibBrefIb);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        ErrorKind kind;
        std::string text;
    } cases[] = {
        {"the root lists itself", [&](auto& f) { mm::Put64(f.data() + nbt + be.ibBrefIb, nbt); }, ErrorKind::Damaged,
         "node B-tree page lists itself (BTENTRY.BREF.ib)"},
        {"a child one level too high",
         [&](auto& f) {
             // The child becomes an intermediate page at the root's own level.
             f[firstChild + g.ibCLevel] = f[nbt + g.ibCLevel];
             f[firstChild + g.ibCEntMax] = uint8_t(g.cBtEntMax);
             f[firstChild + g.ibCbEnt] = uint8_t(g.cbBtEnt);
             f[firstChild + g.ibCEnt] = 1;
         },
         ErrorKind::Damaged, "node B-tree page at a wrong level (BTPAGE.cLevel)"},
        {"a child that is a block B-tree page", [&](auto& f) { f[firstChild + g.ibPtype] = ndb::ptypeBBT; },
         ErrorKind::Damaged, "not a page of this B-tree (PAGETRAILER.ptype)"},
        {"a child with the wrong entry size", [&](auto& f) { f[firstChild + g.ibCbEnt] = 7; }, ErrorKind::Damaged,
         "B-tree page damaged (BTPAGE.cbEnt)"},
        {"a child past the end of the file", [&](auto& f) { mm::Put64(f.data() + nbt + be.ibBrefIb, f.size() + 512); },
         ErrorKind::Damaged, "B-tree page outside the file (BREF.ib)"},
        {"a child at an odd offset", [&](auto& f) { mm::Put64(f.data() + nbt + be.ibBrefIb, firstChild + 8); },
         ErrorKind::Damaged, "B-tree page outside the file (BREF.ib)"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> f = w.bytes;
        c.damage(f);
        ndb::StoreView view = ViewOf(f);
        ndb::NbtEntry e;
        pst::Error why;
        EXPECT_FALSE(view.FindNode(w.nodes.front().nid, e, &why)) << c.what;
        EXPECT_EQ(why.Kind(), c.kind) << c.what;
        EXPECT_EQ(why.Text(), c.text) << c.what;
        // Nodes under the other children are still found.
        EXPECT_TRUE(view.FindNode(w.nodes.back().nid, e)) << c.what;
    }
}

TEST(StoreView, AStoppedLookupEndsAtTheNextPage) {
    const WrittenStore w = Write(10);
    ndb::StoreView view = ViewOf(w.bytes);
    view.SetStop([] { return true; });
    ndb::NbtEntry e;
    EXPECT_FALSE(view.FindNode(w.nodes.front().nid, e));
}
