// A B-tree-on-heap big enough for several index nodes reads back exactly its records after
// each flush: appended records, one changed, one erased near the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/pst/ltp/bth.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ndb/bytes.h"

using namespace pst;

namespace {

std::map<uint32_t, uint32_t> ReadBack(const ltp::Heap& heap, const ltp::Bth& bth) {
    std::vector<const uint8_t*> records;
    auto lookup = [&heap](uint32_t hid, const uint8_t** data, size_t* size) {
        const ndb::Bytes& b = heap.Get(hid);
        *data = b.data();
        *size = b.size();
        return true;
    };
    std::map<uint32_t, uint32_t> out;
    if (!ltp::ReadBthRecords(lookup, bth.HeaderHid(), 4, 4, records)) return {{0, 0}};
    for (const uint8_t* r : records) out[ndb::Get32(r)] = ndb::Get32(r + 4);
    return out;
}

void Put(ltp::Bth& bth, std::map<uint32_t, uint32_t>& want, uint32_t key, uint32_t value) {
    uint8_t d[4];
    ndb::Put32(d, value);
    bth.Put(key, d);
    want[key] = value;
}

}  // namespace

TEST(Bth, ManyIndexNodesReadBackAfterEachChange) {
    ltp::Heap heap(ltp::bTypeTC);
    ltp::Bth bth(heap, 4, 4);
    std::map<uint32_t, uint32_t> want;
    // 447 records a leaf and 447 leaves an index node: more than two index nodes.
    uint32_t key = 0x20;
    for (int i = 0; i < 447 * 447 * 2 + 1000; ++i, key += 0x20) Put(bth, want, key, uint32_t(i));
    bth.Flush();
    ASSERT_EQ(ReadBack(heap, bth), want);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 300; ++i, key += 0x20) Put(bth, want, key, uint32_t(round * 1000 + i));
        if (round == 2) Put(bth, want, 0x20 * 5, 77);  // a record of the first leaf changes
        if (round == 3) {
            // one goes near the start: every later leaf and index entry moves
            ASSERT_TRUE(bth.Erase(0x20 * 9));
            want.erase(0x20 * 9);
        }
        if (round == 4) Put(bth, want, 0x20 * 9 + 1, 99);  // and one comes back between
        bth.Flush();
        ASSERT_EQ(ReadBack(heap, bth), want) << "round " << round;
    }
}
