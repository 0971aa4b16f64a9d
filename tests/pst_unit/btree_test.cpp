// The node database's B-tree against a plain map: random inserts, updates and
// erases, committed and re-read page by page from what Commit wrote.
#include <gtest/gtest.h>

#include <cstring>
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

TEST(BTree, MatchesAMapUnderRandomChangesAcrossCommits) {
    BTree tree(ptypeNBT, 32, 15);
    std::map<uint64_t, uint64_t> model;
    PageStore store;
    std::mt19937_64 rng(7);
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
            uint64_t key = round % 3 == 0 ? (model.empty() ? 1 : model.rbegin()->first + 1 + rng() % 3) : rng() % 5000 + 1;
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
        ASSERT_TRUE(tree.Commit(place, write));
        for (uint64_t ib : tree.TakeOrphanedPages()) store.freed.push_back(ib);
        ASSERT_EQ(tree.Size(), model.size());
        std::vector<std::pair<uint64_t, uint64_t>> got;
        Bref root = tree.RootRef();
        Collect(store, root.ib, store.pages.at(root.ib)[491], got);
        ASSERT_EQ(got.size(), model.size());
        size_t i = 0;
        for (const auto& [k, v] : model) {
            ASSERT_EQ(got[i].first, k);
            ASSERT_EQ(got[i].second, v);
            ++i;
        }
        for (const auto& [k, v] : model) ASSERT_NE(tree.Find(k), nullptr);
    }
    // Every page replaced or removed was handed back exactly once.
    std::sort(store.freed.begin(), store.freed.end());
    EXPECT_EQ(std::adjacent_find(store.freed.begin(), store.freed.end()), store.freed.end());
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
    ASSERT_TRUE(tree.Commit([&](uint64_t) { return Bref{1, ib += 512}; },
                            [&](uint64_t at, const uint8_t* p) {
                                pages[at].assign(p, p + 512);
                                return true;
                            }));
    size_t leaves = 0;
    for (const auto& [at, p] : pages)
        if (p[491] == 0) ++leaves;
    EXPECT_EQ(leaves, 100u);  // 2000 entries, 20 per page
}
