#include "platform/pst/ndb/block.h"

#include <cstring>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

Bytes BuildBlock(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib) {
    Bytes out(BlockDiskSize(cb), 0);
    if (cb) std::memcpy(out.data(), data, cb);
    uint8_t* t = out.data() + out.size() - kBlockTrailerSize;
    Put16(t, uint16_t(cb));
    Put16(t + 2, ComputeSig(ib, bid));
    Put32(t + 4, ComputeCrc(data, cb));
    Put64(t + 8, bid);
    return out;
}

Bytes BuildBlockTail(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib) {
    Bytes tail(BlockDiskSize(cb) - cb);
    BuildBlockTailInto(data, cb, bid, ib, tail.data());
    return tail;
}

size_t BuildBlockTailInto(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib, uint8_t* out) {
    size_t n = BlockDiskSize(cb) - cb;
    std::memset(out, 0, n - kBlockTrailerSize);
    uint8_t* t = out + n - kBlockTrailerSize;
    Put16(t, uint16_t(cb));
    Put16(t + 2, ComputeSig(ib, bid));
    Put32(t + 4, ComputeCrc(data, cb));
    Put64(t + 8, bid);
    return n;
}

Bytes BuildXBlock(uint8_t level, uint32_t totalSize, const std::vector<uint64_t>& bids) {
    Bytes b(8 + bids.size() * 8);
    b[0] = 0x01;
    b[1] = level;
    Put16(b.data() + 2, uint16_t(bids.size()));
    Put32(b.data() + 4, totalSize);
    uint8_t* p = b.data() + 8;
    for (uint64_t bid : bids) {
        Put64(p, bid);
        p += 8;
    }
    return b;
}

Bytes BuildSlBlock(const std::vector<SlEntry>& entries, size_t from, size_t count) {
    Bytes b;
    b.reserve(8 + count * 24);
    Append8(b, 0x02);
    Append8(b, 0);
    Append16(b, uint16_t(count));
    Append32(b, 0);
    for (size_t i = from; i < from + count; ++i) {
        Append64(b, entries[i].nid);
        Append64(b, entries[i].bidData);
        Append64(b, entries[i].bidSub);
    }
    return b;
}

Bytes BuildSiBlock(const std::vector<SiEntry>& entries) {
    Bytes b;
    Append8(b, 0x02);
    Append8(b, 1);
    Append16(b, uint16_t(entries.size()));
    Append32(b, 0);
    for (const auto& e : entries) {
        Append64(b, e.nid);
        Append64(b, e.bid);
    }
    return b;
}

}  // namespace pst::ndb
