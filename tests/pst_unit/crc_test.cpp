// The store checksum against zlib's CRC-32 (same polynomial; zlib inverts the
// register before and after, the store does not), for every length and
// alignment the folding and the byte tables split differently.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "platform/pst/ndb/crc.h"

namespace {

uint32_t ZlibForm(const uint8_t* p, size_t n, uint32_t crc) {
    return ~uint32_t(crc32(~uLong(crc) & 0xFFFFFFFFul, p, uInt(n)));
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return v;
}

}  // namespace

TEST(StoreCrc, MatchesZlibForEveryLengthAndAlignment) {
    std::vector<uint8_t> data = Random(1200, 7);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n + offset <= 1100; n += (n < 300 ? 1 : 37)) {
            const uint8_t* p = data.data() + offset;
            uint32_t want = ZlibForm(p, n, 0);
            ASSERT_EQ(pst::ndb::ComputeCrc(p, n), want) << "offset " << offset << " length " << n;
            ASSERT_EQ(pst::ndb::ComputeCrcWithTablesForTesting(p, n), want) << "offset " << offset << " length " << n;
        }
    }
}

TEST(StoreCrc, ContinuesFromAGivenValue) {
    std::vector<uint8_t> data = Random(70000, 11);
    uint32_t whole = ZlibForm(data.data(), data.size(), 0);
    for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(100), size_t(8176), size_t(69999)}) {
        uint32_t first = pst::ndb::ComputeCrc(data.data(), cut);
        EXPECT_EQ(pst::ndb::ComputeCrc(data.data() + cut, data.size() - cut, first), whole) << "cut at " << cut;
    }
    // Known values: an empty input keeps the start value; all-zero input keeps zero.
    EXPECT_EQ(pst::ndb::ComputeCrc(data.data(), 0, 0x12345678u), 0x12345678u);
    std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(pst::ndb::ComputeCrc(zeros.data(), zeros.size()), 0u);
    EXPECT_EQ(pst::ndb::ComputeCrc(reinterpret_cast<const uint8_t*>("123456789"), 9),
              ZlibForm(reinterpret_cast<const uint8_t*>("123456789"), 9, 0));
}
