// Helpers of the store reader's fuzz targets: a store file held in memory
// (memfd) and a small synthetic store around blocks that the fuzzer supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "engine/pstreader/pst_parser.h"
#include "engine/pstreader/store_scan.h"
#include "platform/core/little_endian.h"
#include "platform/pst/ndb/crc.h"

namespace pstfuzz {

// Opens `bytes` as a store file in `parser`.
inline bool OpenBytes(pstreader::CHalcinePstParser& parser, const std::vector<uint8_t>& bytes) {
    int fd = memfd_create("store", MFD_CLOEXEC);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
        if (w <= 0) break;
        at += size_t(w);
    }
    return parser.OpenSourceDescriptor(fd, "fuzz.pst");
}

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { mm::Put16(b.data() + at, v); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { mm::Put32(b.data() + at, v); }
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { mm::Put64(b.data() + at, v); }

// Gives the header of `f` (at least 564 bytes) what the reader checks before it reads a
// store: the "!BDN" signature and, for the header's variant, its checksums.
inline void SealHeader(std::vector<uint8_t>& f) {
    std::memcpy(f.data(), "!BDN", 4);
    const uint16_t ver = mm::Get16(f.data() + 10);
    const bool unicode = ver == 21 || ver == 23 || ver >= 35;
    Put32(f, 4, pst::ndb::ComputeCrc(f.data() + 8, 471));
    if (unicode) Put32(f, 524, pst::ndb::ComputeCrc(f.data() + 8, 516));
}

// A Unicode store (wVer 23, or 36 for 4 KB pages) whose block B-tree is one
// leaf page listing the given blocks with ids 4, 8, 12, ... (ids of blocks
// whose first byte is 1 or 2 get the internal bit), and whose node B-tree is
// one leaf page with node 0x21 pointing at the first block and node 0x122 at
// the second.
inline std::vector<uint8_t> MakeStore(const std::vector<std::vector<uint8_t>>& blocks, bool k4) {
    size_t page = k4 ? 4096 : 512;
    std::vector<uint8_t> f(0x4400, 0);
    std::memcpy(f.data(), "!BDN", 4);
    f[8] = 'S';
    f[9] = 'M';
    Put16(f, 10, k4 ? 36 : 23);
    std::vector<uint64_t> bids, offsets;
    for (size_t i = 0; i < blocks.size() && i < 15; ++i) {
        const auto& b = blocks[i];
        uint64_t bid = 4 * (i + 1) | ((!b.empty() && (b[0] == 1 || b[0] == 2)) ? 2 : 0);
        size_t unit = k4 ? 512 : 64, trailer = k4 ? 24 : 16;
        while (f.size() % unit) f.push_back(0);
        offsets.push_back(f.size());
        bids.push_back(bid);
        size_t span = (b.size() + trailer + unit - 1) / unit * unit;
        size_t at = f.size();
        f.resize(at + span, 0);
        if (!b.empty()) std::memcpy(f.data() + at, b.data(), b.size());
        size_t t = at + span - trailer;
        Put16(f, t, uint16_t(b.size()));
        Put64(f, t + 8, bid);
        if (k4) Put16(f, t + 18, uint16_t(b.size()));
    }
    auto leaf = [&](bool bbt) {
        while (f.size() % page) f.push_back(0);
        size_t at = f.size();
        f.resize(at + page, 0);
        size_t n = 0;
        if (bbt) {
            for (size_t i = 0; i < bids.size(); ++i, ++n) {
                Put64(f, at + i * 24, bids[i]);
                Put64(f, at + i * 24 + 8, offsets[i]);
                Put16(f, at + i * 24 + 16, uint16_t(blocks[i].size()));
            }
        } else {
            uint32_t nids[2] = {0x21, 0x122};
            for (size_t i = 0; i < 2 && i < bids.size(); ++i, ++n) {
                Put64(f, at + i * 32, nids[i]);
                Put64(f, at + i * 32 + 8, bids[i]);
                Put64(f, at + i * 32 + 16, i + 1 < bids.size() ? bids[i + 1] : 0);
                Put32(f, at + i * 32 + 24, 0x122);
            }
        }
        unsigned max = bbt ? (k4 ? 169 : 20) : (k4 ? 126 : 15);
        unsigned cb = bbt ? 24 : 32;
        if (k4) {
            Put16(f, at + 4056, uint16_t(n));
            Put16(f, at + 4058, uint16_t(max));
            f[at + 4060] = uint8_t(cb);
            f[at + 4072] = f[at + 4073] = bbt ? 0x80 : 0x81;
        } else {
            f[at + 488] = uint8_t(n);
            f[at + 489] = uint8_t(max);
            f[at + 490] = uint8_t(cb);
            f[at + 496] = f[at + 497] = bbt ? 0x80 : 0x81;
        }
        return at;
    };
    size_t nbt = leaf(false), bbt = leaf(true);
    Put64(f, 224, nbt);
    Put64(f, 240, bbt);
    SealHeader(f);
    return f;
}

// Splits fuzz input into blocks: each is a 16-bit length and that many bytes.
inline std::vector<std::vector<uint8_t>> SplitBlocks(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < 15) {
        size_t n = mm::Get16(data + at) % 9000;
        at += 2;
        if (n > size - at) n = size - at;
        out.emplace_back(data + at, data + at + n);
        at += n;
    }
    return out;
}

}  // namespace pstfuzz
