/*
 * Decodes a whole PST file held in memory and throws at the first structural rule it finds broken.
 * The constructor checks the header and walks both page trees, filling the maps of nodes and
 * blocks and the list of pages that later calls look things up in. Node data and subnodes are
 * resolved through the block map, heap blocks are cut into allocations, and B-trees on the heap
 * turn those into records. Property and table reading sit on top of these layers. The allocation
 * check is separate and has to be called by itself.
 */
#include "pst_test_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <zlib.h>

#include "platform/core/little_endian.h"

namespace pst_test {

namespace {
using mm::Get16;
using mm::Get32;
using mm::Get64;
// The store's checksum is CRC-32 without the initial and final inversion.
uint32_t Crc(const uint8_t* p, size_t n) { return uint32_t(crc32(0xFFFFFFFFul, p, uInt(n)) ^ 0xFFFFFFFFul); }
// Folds the low 32 bits of offset XOR id into 16 bits; higher bits play no part. For ib 0x4600 and
// bid 0x10004 the XOR is 0x14604, and 0x0001 ^ 0x4604 gives 0x4605.
uint16_t Sig(uint64_t ib, uint64_t bid) {
    uint32_t v = uint32_t(ib) ^ uint32_t(bid);
    return uint16_t(uint16_t(v >> 16) ^ uint16_t(v));
}
// Throws rather than returns, so code after a call may rely on the condition; bounds checks
// therefore have to stand before the reads they cover.
void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}
}  // namespace

Reader::Reader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Check(bool(in), "cannot open " + path);
    file_.assign(std::istreambuf_iterator<char>(in), {});
    // 0x4600 is the end of the first allocation map page (0x4400 plus 512), so the fixed header
    // offsets below are in range too.
    Check(file_.size() >= 0x4600, "file too short");
    const uint8_t* h = file_.data();
    Check(std::memcmp(h, "!BDN", 4) == 0, "magic");
    Check(Get16(h + 10) == 23, "not a Unicode store");
    // Covers bytes 8 to 478. The full checksum on the next line runs to byte 523, just before the
    // place where it is stored.
    Check(Get32(h + 4) == Crc(h + 8, 471), "header partial CRC");
    Check(Get32(h + 524) == Crc(h + 8, 516), "header full CRC");
    // ReadBlock returns payload bytes as they lie in the file, so a store with encoded blocks is
    // refused here.
    Check(h[513] == 0, "encoded blocks");
    uint64_t eof = Get64(h + 184);
    Check(eof == file_.size(), "ibFileEof differs from the file size");
    // The header holds each root's id before its offset, while WalkBtree takes the offset first. A
    // level of -1 accepts a root of any height.
    WalkBtree(Get64(h + 224), Get64(h + 216), 0x81, -1);
    WalkBtree(Get64(h + 240), Get64(h + 232), 0x80, -1);
}

// Checks one page, then recurses into its children or records its leaf entries. Each child must be
// exactly one level lower, so the recursion ends even if page references form a loop.
void Reader::WalkBtree(uint64_t ib, uint64_t bid, uint8_t type, int expectLevel) {
    Check(ib + 512 <= file_.size(), "page beyond end");
    const uint8_t* p = file_.data() + ib;
    Check(p[496] == type && p[497] == type, "page type");
    Check(Get32(p + 500) == Crc(p, 496), "page CRC");
    // The id lies behind the 496 bytes the checksum covers, so it is compared with the parent's
    // reference separately.
    Check(Get64(p + 504) == bid, "page bid");
    Check(Get16(p + 498) == Sig(ib, bid), "page signature");
    pages_.push_back(ib);
    uint8_t cEnt = p[488], cbEnt = p[490], level = p[491];
    if (expectLevel >= 0) Check(level == expectLevel, "b-tree level");
    uint64_t prev = 0;
    for (uint8_t i = 0; i < cEnt; ++i) {
        const uint8_t* e = p + i * cbEnt;
        uint64_t key = Get64(e);
        // Keys must rise strictly, so duplicates fail. The first key has no predecessor here: prev
        // starts afresh on each page.
        Check(i == 0 || key > prev, "b-tree keys out of order");
        prev = key;
        if (level > 0) {
            Check(cbEnt == 24, "intermediate entry size");
            WalkBtree(Get64(e + 16), Get64(e + 8), type, level - 1);
        } else if (type == 0x81) {
            Check(cbEnt == 32, "NBT entry size");
            nodes_[uint32_t(key)] = Node{Get64(e + 8), Get64(e + 16), Get32(e + 24)};
        } else {
            Check(cbEnt == 24, "BBT entry size");
            blocks_[key] = BlockRef{Get64(e + 8), Get16(e + 16)};
        }
    }
}

Bytes Reader::ReadBlock(uint64_t bid) const {
    // The lookup ignores the lowest bit of the id, but the signature and trailer are compared with
    // the id as the caller gave it.
    auto it = blocks_.find(bid & ~uint64_t(1));
    Check(it != blocks_.end(), "block not in BBT");
    uint64_t ib = it->second.ib;
    uint16_t cb = it->second.cb;
    // Payload plus a 16-byte trailer, rounded up to 64 bytes. For cb 100 that is 128, with the
    // trailer at byte 112; cb 48 just fits in 64, cb 49 needs 128.
    size_t disk = (cb + 16 + 63) & ~size_t(63);
    Check(ib + disk <= file_.size(), "block beyond end");
    const uint8_t* t = file_.data() + ib + disk - 16;
    Check(Get16(t) == cb, "block trailer size");
    Check(Get16(t + 2) == Sig(ib, bid), "block signature");
    Check(Get32(t + 4) == Crc(file_.data() + ib, cb), "block CRC");
    Check(Get64(t + 8) == bid, "block trailer bid");
    return Bytes(file_.begin() + long(ib), file_.begin() + long(ib + cb));
}

// Id 0 means no data and gives an empty result. Bit 1 of the id tells a tree block from plain
// data, so the recursion follows ids, not a stored level, and joins the parts in entry order.
Bytes Reader::ReadData(uint64_t bid) const {
    if (bid == 0) return {};
    Bytes b = ReadBlock(bid);
    if (!(bid & 2)) return b;
    Check(b.size() >= 8 && b[0] == 0x01, "expected a data tree block");
    uint16_t n = Get16(b.data() + 2);
    uint32_t total = Get32(b.data() + 4);
    Bytes out;
    for (uint16_t i = 0; i < n; ++i) {
        Bytes part = ReadData(Get64(b.data() + 8 + 8 * i));
        out.insert(out.end(), part.begin(), part.end());
    }
    // Each tree block states the size of its own subtree, so this check runs at every level.
    Check(out.size() == total, "data tree total size");
    return out;
}

std::map<uint32_t, Node> Reader::ReadSubnodes(uint64_t bidSub) const {
    std::map<uint32_t, Node> out;
    if (!bidSub) return out;
    Bytes b = ReadBlock(bidSub);
    Check(b[0] == 0x02, "subnode block type");
    uint16_t n = Get16(b.data() + 2);
    for (uint16_t i = 0; i < n; ++i) {
        // Byte 1 is zero in a leaf, whose 24-byte entries hold the nodes themselves. Otherwise
        // 16-byte entries lead to further subnode blocks, whose results are merged into one map.
        if (b[1] == 0) {
            const uint8_t* e = b.data() + 8 + 24 * i;
            out[uint32_t(Get64(e))] = Node{Get64(e + 8), Get64(e + 16), 0};
        } else {
            const uint8_t* e = b.data() + 8 + 16 * i;
            for (auto& kv : ReadSubnodes(Get64(e + 8))) out.insert(kv);
        }
    }
    return out;
}

// Keeps the blocks apart, unlike ReadData, because a HID names its block by position in this list.
std::vector<Bytes> Reader::HeapBlocks(const Node& node) const {
    std::vector<Bytes> blocks;
    Bytes root = ReadBlock(node.bidData);
    if (node.bidData & 2) {
        std::vector<uint64_t> leaves;
        // Visits the tree depth first, so leaves come out in block order.
        std::function<void(uint64_t)> collect = [&](uint64_t bid) {
            if (!(bid & 2)) {
                leaves.push_back(bid);
                return;
            }
            Bytes x = ReadBlock(bid);
            for (uint16_t i = 0; i < Get16(x.data() + 2); ++i) collect(Get64(x.data() + 8 + 8 * i));
        };
        collect(node.bidData);
        for (uint64_t l : leaves) blocks.push_back(ReadBlock(l));
    } else {
        blocks.push_back(root);
    }
    // The 12 bytes also cover what callers read next without a check: the type at byte 3, the root
    // id at 4 and the first fill levels at 8.
    Check(blocks[0].size() >= 12 && blocks[0][2] == 0xEC, "heap signature");
    // Fill levels (4 bits per block: block 0 for blocks 0-7, every 128 blocks a
    // bitmap block for the next 128) may understate free room, never overstate it.
    static const size_t limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    // Gives the first limit the free room reaches, so a lower level means more room. A block of
    // 6000 bytes has 2176 free, which reaches 2048: level 2. Under 8 free bytes gives 15.
    auto actualLevel = [&](const Bytes& b) {
        size_t freeBytes = 8176 - std::min<size_t>(8176, b.size());
        for (uint8_t i = 0; i < 15; ++i)
            if (freeBytes >= limits[i]) return i;
        return uint8_t(15);
    };
    // Two levels share a byte, the even index in the low half.
    auto recorded = [&](const Bytes& holder, size_t at, size_t i) {
        return uint8_t((holder[at + i / 2] >> (4 * (i % 2))) & 0x0F);
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Block 8 holds the levels of blocks 8 to 135, itself included, and block 136 those of the
        // next 128. Block 140 is thus slot 4 of block 136.
        uint8_t level = i < 8 ? recorded(blocks[0], 8, i) : recorded(blocks[8 + (i - 8) / 128 * 128], 2, (i - 8) % 128);
        Check(level >= actualLevel(blocks[i]), "heap fill level promises more room than the block has");
    }
    return blocks;
}

Bytes Reader::HeapGet(const std::vector<Bytes>& blocks, uint32_t hid) const {
    Check((hid & 0x1F) == 0, "not a HID");
    // The block index is in the upper 16 bits, and the allocation index, counted from 1, in the 11
    // bits above the low five. HID 0x10060 is allocation 3 of block 1.
    size_t bi = hid >> 16, ai = (hid >> 5) & 0x7FF;
    Check(bi < blocks.size() && ai >= 1, "HID out of range");
    const Bytes& b = blocks[bi];
    uint16_t ibHnpm = Get16(b.data());
    Check(ibHnpm + 4u <= b.size(), "page map offset");
    uint16_t cAlloc = Get16(b.data() + ibHnpm);
    Check(ai <= cAlloc, "HID index beyond the page map");
    // The map has one more offset than allocations, the last marking the end: 3 allocations take 4
    // + 2 * 4 = 12 bytes. This also keeps the two offset reads below inside the block.
    Check(ibHnpm + 4u + 2u * (cAlloc + 1u) == b.size(), "page map does not end the block");
    uint16_t from = Get16(b.data() + ibHnpm + 4 + 2 * (ai - 1)), to = Get16(b.data() + ibHnpm + 4 + 2 * ai);
    // Equal offsets are allowed and give an empty allocation.
    Check(from <= to && to <= ibHnpm, "allocation bounds");
    return Bytes(b.begin() + from, b.begin() + to);
}

std::vector<std::pair<Bytes, Bytes>> Reader::BthRecords(const std::vector<Bytes>& blocks, uint32_t hidHeader) const {
    Bytes h = HeapGet(blocks, hidHeader);
    Check(h.size() == 8 && h[0] == 0xB5, "BTH header");
    uint8_t cbKey = h[1], cbEnt = h[2], levels = h[3];
    uint32_t root = Get32(h.data() + 4);
    std::vector<std::pair<Bytes, Bytes>> out;
    // A zero root is a tree without records, not an error.
    if (!root) return out;
    std::function<void(uint32_t, int)> walk = [&](uint32_t hid, int level) {
        Bytes n = HeapGet(blocks, hid);
        // Index records carry a key and the 4-byte HID of a lower node; leaf records carry key and
        // data. With a 2-byte key and 6 bytes of data that is 6 and 8 bytes.
        size_t rec = level > 0 ? cbKey + 4u : size_t(cbKey + cbEnt);
        Check(n.size() % rec == 0, "BTH node size");
        for (size_t o = 0; o < n.size(); o += rec) {
            if (level > 0) walk(Get32(n.data() + o + cbKey), level - 1);
            else
                out.emplace_back(Bytes(n.begin() + long(o), n.begin() + long(o + cbKey)),
                                 Bytes(n.begin() + long(o + cbKey), n.begin() + long(o + rec)));
        }
    };
    walk(root, levels);
    // Runs over the joined list, so order is checked across leaf boundaries as well. Keys are
    // little-endian and are folded from the last byte down: bytes 02 01 compare as 0x0102.
    for (size_t i = 1; i < out.size(); ++i) {
        uint64_t a = 0, b = 0;
        for (size_t k = cbKey; k-- > 0;) {
            a = a << 8 | out[i - 1].first[k];
            b = b << 8 | out[i].first[k];
        }
        Check(a < b, "BTH keys out of order");
    }
    return out;
}

Bytes Reader::HnidValue(const std::vector<Bytes>& blocks, const std::map<uint32_t, Node>& subs, uint32_t hnid) const {
    // Must come first: zero also has its low five bits clear and would fail in HeapGet as
    // allocation index 0.
    if (hnid == 0) return {};
    if ((hnid & 0x1F) == 0) return HeapGet(blocks, hnid);
    auto it = subs.find(hnid);
    Check(it != subs.end(), "value subnode missing");
    return ReadData(it->second.bidData);
}

Props Reader::ReadPc(uint32_t nid) const {
    auto it = nodes_.find(nid);
    Check(it != nodes_.end(), "node missing");
    return ReadPc(it->second);
}

Props Reader::ReadPc(const Node& node) const {
    auto blocks = HeapBlocks(node);
    Check(blocks[0][3] == 0xBC, "not a property context");
    auto subs = ReadSubnodes(node.bidSub);
    Props props;
    for (auto& [k, d] : BthRecords(blocks, Get32(blocks[0].data() + 4))) {
        Check(k.size() == 2 && d.size() == 6, "PC record size");
        Value v;
        v.type = Get16(d.data());
        uint32_t raw = Get32(d.data() + 2);
        switch (v.type) {
            // These types keep their value in the record itself. All four bytes are returned, even
            // for a 2-byte type. Other types, 8-byte ones included, go through HnidValue.
            case 0x0002:
            case 0x0003:
            case 0x0004:
            case 0x000A:
            case 0x000B: v.data.assign(d.begin() + 2, d.end()); break;
            default: v.data = HnidValue(blocks, subs, raw);
        }
        props[Get16(k.data())] = v;
    }
    return props;
}

Table Reader::ReadTc(uint32_t nid) const {
    auto it = nodes_.find(nid);
    Check(it != nodes_.end(), "node missing");
    return ReadTc(it->second);
}

Table Reader::ReadTc(const Node& node) const {
    auto blocks = HeapBlocks(node);
    Check(blocks[0][3] == 0x7C, "not a table context");
    auto subs = ReadSubnodes(node.bidSub);
    Bytes info = HeapGet(blocks, Get32(blocks[0].data() + 4));
    Check(info[0] == 0x7C, "TCINFO type");
    uint8_t cCols = info[1];
    // A fixed part of 22 bytes, then 8 per column: 3 columns make 46.
    Check(info.size() == 22u + 8u * cCols, "TCINFO size");
    uint16_t rowSize = Get16(info.data() + 8), cebStart = Get16(info.data() + 6);
    uint32_t hidRowIndex = Get32(info.data() + 10), hnidRows = Get32(info.data() + 14);
    struct Col {
        uint32_t tag;
        uint16_t ib;
        uint8_t cb, bit;
    };
    std::vector<Col> cols;
    Table t;
    for (uint8_t c = 0; c < cCols; ++c) {
        const uint8_t* d = info.data() + 22 + 8 * c;
        cols.push_back({Get32(d), Get16(d + 4), d[6], d[7]});
        t.columns.push_back(Get32(d));
        // The presence bits start at cebStart, so a cell reaching past it would overlap them.
        Check(cols.back().ib + cols.back().cb <= cebStart, "column beyond the cell area");
    }
    auto index = BthRecords(blocks, hidRowIndex);
    Bytes matrix;
    size_t perBlock = 0;
    // Small matrices lie in the heap, larger ones in a subnode. Zero leaves the matrix empty, and
    // the row index must then be empty too.
    if (hnidRows && (hnidRows & 0x1F) == 0) {
        matrix = HeapGet(blocks, hnidRows);
    } else if (hnidRows) {
        auto it = subs.find(hnidRows);
        Check(it != subs.end(), "row matrix subnode missing");
        // Rows never span blocks: each block holds whole rows, a full one padded.
        perBlock = 8176 / rowSize;
        Bytes raw = ReadData(it->second.bidData);
        for (size_t off = 0; off < raw.size(); off += 8176) {
            size_t len = std::min<size_t>(8176, raw.size() - off);
            // Drops the padding so that row n starts at n * rowSize. With 100-byte rows a full
            // block holds 81 rows and 76 bytes of padding; a shorter last block must end exactly
            // on a row.
            size_t rows = std::min(perBlock, len / rowSize);
            Check(len == 8176 || len == rows * rowSize, "row block size");
            matrix.insert(matrix.end(), raw.begin() + long(off), raw.begin() + long(off + rows * rowSize));
        }
    }
    Check(matrix.size() % rowSize == 0, "row matrix size");
    size_t rowCount = matrix.size() / rowSize;
    Check(index.size() == rowCount, "row index and row matrix disagree");
    for (auto& [key, data] : index) {
        uint32_t row = Get32(data.data());
        Check(row < rowCount, "row index out of range");
        const uint8_t* r = matrix.data() + size_t(row) * rowSize;
        // BthRecords has already refused repeated keys, so with 4-byte keys and equal counts each
        // row is named by exactly one index entry.
        Check(Get32(r) == Get32(key.data()), "row id differs from its index key");
        (void)perBlock;
    }
    for (size_t row = 0; row < rowCount; ++row) {
        const uint8_t* r = matrix.data() + row * rowSize;
        std::map<uint32_t, Bytes> cells;
        for (const auto& c : cols) {
            // Presence bits count from the high end of each byte: bit 10 is mask 0x20 in the
            // second byte. An absent cell gets no map entry, which keeps it distinct from an empty
            // value.
            if (!(r[cebStart + c.bit / 8] & (0x80 >> (c.bit % 8)))) continue;
            uint16_t type = uint16_t(c.tag & 0xFFFF);
            bool inlineCell = type == 0x0002 || type == 0x0003 || type == 0x0004 || type == 0x000A || type == 0x000B ||
                              type == 0x0005 || type == 0x0006 || type == 0x0007 || type == 0x0014 || type == 0x0040;
            // The width comes from the column descriptor. Eight-byte types are stored in the row
            // here, while ReadPc fetches them through an HNID.
            if (inlineCell) cells[c.tag] = Bytes(r + c.ib, r + c.ib + c.cb);
            else cells[c.tag] = HnidValue(blocks, subs, Get32(r + c.ib));
        }
        t.rows.push_back(std::move(cells));
    }
    return t;
}

// Checks one direction only: what the trees refer to must be marked; marked space without an owner
// is not reported.
void Reader::CheckAllocation() const {
    auto allocated = [&](uint64_t ib) {
        // One bit stands for 64 bytes, and a map page covers 496 * 8 of them, itself included.
        // Offset 0x4600 is unit 8 of region 0: byte 1, mask 0x80. The next map page is at 0x42400.
        uint64_t unit = (ib - 0x4400) / 64;
        uint64_t region = unit / (496 * 8), bit = unit % (496 * 8);
        uint64_t amap = 0x4400 + region * 496 * 8 * 64;
        Check(amap + 512 <= file_.size(), "AMap page missing");
        const uint8_t* p = file_.data() + amap;
        Check(p[496] == 0x84 && Get32(p + 500) == Crc(p, 496), "AMap page damaged");
        return (p[bit / 8] & (0x80 >> (bit % 8))) != 0;
    };
    for (uint64_t ib : pages_)
        for (uint64_t o = 0; o < 512; o += 64) Check(allocated(ib + o), "page not marked in the AMap");
    for (const auto& [bid, ref] : blocks_) {
        // Same rounding as in ReadBlock, so trailer and padding must be marked as well.
        size_t disk = (ref.cb + 16 + 63) & ~size_t(63);
        for (uint64_t o = 0; o < disk; o += 64) Check(allocated(ref.ib + o), "block not marked in the AMap");
    }
}

std::string Reader::Utf16ToUtf8(const Bytes& b) {
    std::string out;
    // An odd last byte is ignored.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint32_t c = Get16(b.data() + i);
        // Joins a surrogate pair: D83D DE00 becomes 0x1F600. The length test keeps the second unit
        // in range; a high surrogate at the very end is encoded alone as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Get16(b.data() + i + 2) - 0xDC00);
            i += 2;
        }
        if (c < 0x80) out += char(c);
        else if (c < 0x800) {
            // For example 0xE9 becomes C3 A9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace pst_test
