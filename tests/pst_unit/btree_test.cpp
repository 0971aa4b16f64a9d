// The node database's B-tree against a plain map: random inserts, updates and
// erases, committed and re-read page by page from what Commit wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <map>
#include <random>

#include "platform/pst/ndb/btree.h"
#include "platform/pst/ndb/bytes.h"

using namespace pst::ndb;

namespace {

struct PageStore {
    std::map<uint64_t, std::vector<uint8_t>> pages;  // ib -> page
    uint64_t nextIb = 0x10000;
    uint64_t nextBid = 1;
    std::vector<uint64_t> freed;
};

// Reads all leaf entries below a page, checking levels and key order.
void Collect(const PageStore& s, uint64_t ib, int level, std::vector<std::pair<uint64_t, uint64_t>>& out) {
    const auto& p = s.pages.at(ib);
    ASSERT_EQ(p[491], level);
    int n = p[488];
    ASSERT_GT(n, 0) << "empty page left in the tree";
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = p.data() + i * p[490];
        if (level > 0) {
            uint64_t before = out.size();
            Collect(s, Get64(e + 16), level - 1, out);
            ASSERT_GT(out.size(), before);
            EXPECT_EQ(Get64(e), out[before].first) << "separator differs from the child's first key";
        } else {
            out.emplace_back(Get64(e), Get64(e + 8));
        }
    }
}

}  // namespace

// Random inserts, updates and erases on a tree keeping at most `cacheLimit`
// pages in memory (0: all, and no reader: nothing is ever dropped). Checks the
// tree against a map after each commit and gives the pages it wrote.
PageStore RandomChanges(size_t cacheLimit, size_t* reads = nullptr) {
    BTree tree(ptypeNBT, 32, 15);
    std::map<uint64_t, uint64_t> model;
    PageStore store;
    std::mt19937_64 rng(7);
    size_t pageReads = 0;
    if (cacheLimit) {
        tree.SetCacheLimit(cacheLimit);
        tree.SetPageReader([&](uint64_t ib, uint8_t* page) {
            ++pageReads;
            auto it = store.pages.find(ib);
            if (it == store.pages.end()) return false;
            std::memcpy(page, it->second.data(), 512);
            return true;
        });
    }
    auto place = [&](uint64_t oldIb) {
        if (oldIb) store.freed.push_back(oldIb);
        return Bref{store.nextBid++, (store.nextIb += 512)};
    };
    auto write = [&](uint64_t ib, const uint8_t* page) {
        store.pages[ib].assign(page, page + 512);
        return true;
    };
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 700; ++i) {
            uint64_t key = round % 3 == 0 ? (model.empty() ? 1 : model.rbegin()->first + 1 + rng() % 3)
                                          : rng() % 5000 + 1;
            uint8_t e[32] = {};
            Put64(e, key);
            Put64(e + 8, rng());
            if (rng() % 4 == 0 && !model.empty()) {
                auto it = model.lower_bound(key);
                if (it == model.end()) it = model.begin();
                EXPECT_TRUE(tree.Erase(it->first));
                model.erase(it);
            } else {
                tree.Upsert(e);
                model[key] = Get64(e + 8);
            }
        }
        EXPECT_TRUE(tree.Commit(place, write));
        for (uint64_t ib : tree.TakeOrphanedPages()) store.freed.push_back(ib);
        EXPECT_FALSE(tree.Failed()) << tree.Error();
        if (cacheLimit) EXPECT_LE(tree.CachedPages(), cacheLimit);
        EXPECT_EQ(tree.Size(), model.size());
        std::vector<std::pair<uint64_t, uint64_t>> got;
        Bref root = tree.RootRef();
        Collect(store, root.ib, store.pages.at(root.ib)[491], got);
        EXPECT_EQ(got.size(), model.size());
        if (got.size() != model.size()) break;
        size_t i = 0;
        for (const auto& [k, v] : model) {
            EXPECT_EQ(got[i].first, k);
            EXPECT_EQ(got[i].second, v);
            ++i;
        }
        for (const auto& [k, v] : model) {
            const uint8_t* e = tree.Find(k);
            EXPECT_TRUE(e && Get64(e + 8) == v) << k;
        }
        EXPECT_FALSE(tree.Find(5000 * 4)) << "a key never inserted";
        // A walk sees what the pages hold, whether in memory or not.
        std::vector<uint64_t> walked;
        tree.ForEach([&](const uint8_t* e) { walked.push_back(Get64(e)); });
        EXPECT_EQ(walked.size(), model.size());
    }
    // Every page replaced or removed was handed back exactly once.
    std::sort(store.freed.begin(), store.freed.end());
    EXPECT_EQ(std::adjacent_find(store.freed.begin(), store.freed.end()), store.freed.end());
    if (reads) *reads = pageReads;
    return store;
}

TEST(BTree, MatchesAMapUnderRandomChangesAcrossCommits) { RandomChanges(0); }

// Pages dropped from memory are read back when a change reaches them, and
// the tree writes exactly what a tree holding every page writes.
TEST(BTree, SmallCacheWritesWhatAFullTreeWrites) {
    PageStore full = RandomChanges(0);
    for (size_t limit : {1, 2, 5, 40}) {
        SCOPED_TRACE("cache of " + std::to_string(limit) + " pages");
        size_t reads = 0;
        PageStore small = RandomChanges(limit, &reads);
        EXPECT_GT(reads, 0u) << "no page was ever dropped";
        EXPECT_TRUE(small.pages == full.pages) << "the pages written differ";
        EXPECT_EQ(small.freed, full.freed);
    }
}

// A tree taken from pages keeps only its root, reads the others on demand,
// and stops (fails) at a page that has gone bad since.
TEST(BTree, LoadedTreeReadsPagesOnDemandAndFailsOnADamagedOne) {
    BTree tree(ptypeBBT, 24, 20);
    PageStore store;
    auto place = [&](uint64_t) { return Bref{store.nextBid++, (store.nextIb += 512)}; };
    auto write = [&](uint64_t ib, const uint8_t* page) {
        store.pages[ib].assign(page, page + 512);
        return true;
    };
    for (uint64_t k = 1; k <= 5000; ++k) {
        uint8_t e[24] = {};
        Put64(e, k * 4);
        Put64(e + 8, k);
        tree.Upsert(e);
    }
    ASSERT_TRUE(tree.Commit(place, write));
    size_t reads = 0;
    auto read = [&](uint64_t ib, uint8_t* page) {
        ++reads;
        auto it = store.pages.find(ib);
        if (it == store.pages.end()) return false;
        std::memcpy(page, it->second.data(), 512);
        return true;
    };
    BTree loaded(ptypeBBT, 24, 20);
    loaded.SetCacheLimit(3);
    std::string err;
    ASSERT_TRUE(loaded.Load(tree.RootRef(), read, &err)) << err;
    EXPECT_EQ(loaded.Size(), 5000u);
    EXPECT_EQ(loaded.CachedPages(), 0u) << "only the root stays after the check";
    reads = 0;
    const uint8_t* e = loaded.Find(4000 * 4);
    ASSERT_TRUE(e);
    EXPECT_EQ(Get64(e + 8), 4000u);
    EXPECT_EQ(reads, 2u) << "one page a level below the root";

    // Damage the leaf holding key 4, then change the tree near it.
    uint64_t ib = 0;
    for (auto& [at, p] : store.pages)
        if (p[491] == 0 && Get64(p.data()) == 4) ib = at;
    ASSERT_NE(ib, 0u);
    store.pages[ib][10] ^= 1;
    EXPECT_FALSE(loaded.Find(8));
    EXPECT_TRUE(loaded.Failed());
    EXPECT_NE(loaded.Error().find("checksum"), std::string::npos) << loaded.Error();
    uint8_t add[24] = {};
    Put64(add, 2);
    loaded.Upsert(add);
    EXPECT_FALSE(loaded.Commit(place, write)) << "a tree that lost a page must not be written";
}

TEST(BTree, AppendingKeepsLeavesFull) {
    BTree tree(ptypeBBT, 24, 20);
    for (uint64_t k = 1; k <= 2000; ++k) {
        uint8_t e[24] = {};
        Put64(e, k * 4);
        tree.Upsert(e);
    }
    std::map<uint64_t, std::vector<uint8_t>> pages;
    uint64_t ib = 0;
    ASSERT_TRUE(tree.Commit(
        [&](uint64_t) {
            return Bref{1, ib += 512};
        },
        [&](uint64_t at, const uint8_t* p) {
            pages[at].assign(p, p + 512);
            return true;
        }));
    size_t leaves = 0;
    for (const auto& [at, p] : pages)
        if (p[491] == 0) ++leaves;
    EXPECT_EQ(leaves, 100u);  // 2000 entries, 20 per page
}
