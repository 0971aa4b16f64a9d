// Reading blocks: lookup, the heuristic decoder of heap blocks (which votes
// for the encoding in force), inflation of compressed blocks of 4 KB-page
// stores, data trees (XBLOCK and XXBLOCK) and subnode data.
#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>
#include <zlib.h>

#include "engine/pstreader/pst_parser.h"
#include "platform/core/fd_io.h"
#include "platform/pst/encode/block_encoding.h"
#include "platform/pst/ltp/heap.h"

namespace pstreader {

namespace {
// 64u << 20 is 67,108,864 bytes. The cap binds only reads that keep a node's blocks in memory;
// ReadDataTreeToFile holds one leaf at a time and does not check it.
constexpr size_t kMaxNodeData = 64u << 20;  // a node's data held in memory
// 67,108,864 / 512 gives 131,072 leaves, a bound on the id list of a two-level tree before any
// leaf is read.
constexpr size_t kMaxTreeLeaves = kMaxNodeData / 512;

bool IsHeap(const Bytes& b) { return pst::ltp::IsHeapBlock(b.data(), b.size()); }
using pst::ndb::kBtypeXBlock;
using pst::ndb::kIbBtype;
using pst::ndb::kIbCLevel;

// Whether `root`, stored as block `bid`, is an XBLOCK or XXBLOCK.
bool IsDataTreeRoot(uint64_t bid, const Bytes& root) {
    // Bit 1 of a block id marks an internal block. The size test must come before the two header
    // bytes are indexed, since a short block would be read past its end.
    return (bid & 2) && root.size() >= pst::ndb::kCbInternalBlockHeader && root[kIbBtype] == kBtypeXBlock &&
           (root[kIbCLevel] == 1 || root[kIbCLevel] == 2);
}

}  // namespace

// The size is checked before it is narrowed to 16 bits: 0x10010 would otherwise pass as 0x10 and
// the wrong number of bytes would be read.
bool CHalcinePstParser::ReadStoredBlockAt(uint64_t offset, uint32_t size, uint64_t bid, Bytes& out,
                                          uint32_t* inflatedSize) {
    if (size > 0xFFFF) {
        lastError_ = pst::Error::Damaged("block too large", "BBTENTRY", "cb");
        return false;
    }
    return view_.ReadBlockAt({bid, offset, uint16_t(size)}, out, inflatedSize, &lastError_);
}

bool CHalcinePstParser::ReadStoredBlock(uint64_t bid, Bytes& out, uint32_t* inflatedSize) {
    uint64_t offset;
    uint32_t size;
    if (!FindBlock(bid, offset, size)) {
        lastError_ = pst::Error::NotFound("block not found", "BBTENTRY", "BREF.bid");
        return false;
    }
    return ReadStoredBlockAt(offset, size, bid, out, inflatedSize);
}

// `in` and `out` must be different buffers, because `out` is overwritten before `in` is read;
// callers inflate into a fresh buffer and swap it in afterwards.
bool CHalcinePstParser::InflateInto(const Bytes& in, uint32_t expected, Bytes& out) {
    if (expected == 0 || expected > kMaxBlockBytes) {
        lastError_ = pst::Error::Damaged("compressed block claims too many bytes", "BLOCKTRAILER", "cbInflated");
        return false;
    }
    // The stream may carry a zlib header or be raw deflate data.
    for (int bits : {15, -15}) {
        // One byte more than expected is given as room, so that a stream that is too long shows
        // itself: with 100 expected, a longer stream fills all 101 bytes and is refused instead of
        // being cut to 100.
        out.assign(expected + 1, 0);
        z_stream z{};
        if (inflateInit2(&z, bits) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_FINISH);
        size_t produced = out.size() - z.avail_out;
        inflateEnd(&z);
        if (rc == Z_STREAM_END && produced == expected) {
            out.resize(produced);
            return true;
        }
        // The raw deflate attempt is made only when the first one neither ended nor overran. A
        // stream that ended properly at another size was understood, so a second reading is
        // pointless.
        if (rc == Z_STREAM_END || produced > expected) break;
    }
    out.clear();
    lastError_ = pst::Error::Damaged("compressed block does not inflate to its stated size", "BLOCKTRAILER",
                                     "cbInflated");
    return false;
}

void CHalcinePstParser::DecodeWith(int method, Bytes& block, uint64_t bid) {
    if (method == 1 || method == 2)
        pst::encode::DecodeBlock(pst::encode::Method(method), block.data(), block.size(), bid);
}

// True means that `block` now holds a heap and a vote was cast for its method. On false no vote is
// cast and no decoding is kept, though a compressed block may have been left inflated.
bool CHalcinePstParser::DecodeBlock(Bytes& block, uint64_t bid, uint32_t inflatedSize) {
    if (block.size() <= 1) return false;
    // In a 4 KB-page store, equal sizes mean that the block was stored uncompressed; 300 stored
    // bytes with an inflated size of 900 go through inflation first, as the heap test needs the
    // full content.
    if (variant_ == Variant::Unicode4k && inflatedSize != block.size()) {
        Bytes out;
        if (!InflateInto(block, inflatedSize, out)) return false;
        block.swap(out);
    }
    if (IsHeap(block)) {
        ++votes_[0];
        SetCryptMethod(0);
        return true;
    }
    for (int method : {1, 2}) {
        // Each method starts from a fresh copy, so a failed try with method 1 does not spoil the
        // input of method 2.
        Bytes copy = block;
        DecodeWith(method, copy, bid);
        if (IsHeap(copy)) {
            block.swap(copy);
            ++votes_[method];
            SetCryptMethod(method);
            return true;
        }
    }
    return false;
}

// Ids are appended, so the caller can gather several XBLOCKs into one list in data order. The
// demanded level bounds the depth: an XXBLOCK listed inside an XXBLOCK is refused.
bool CHalcinePstParser::TreeBlockBids(const Bytes& b, int level, std::vector<uint64_t>& into) {
    pst::ndb::XBlockView v;
    pst::Error why;
    if (!pst::ndb::ParseXBlock(b.data(), b.size(), variant_, true, v, &why)) {
        lastError_ = why;
        return false;
    }
    if (v.level != level) {
        lastError_ = pst::Error::Damaged("data tree block at a wrong level", "XBLOCK", "cLevel");
        return false;
    }
    into.insert(into.end(), v.bids.begin(), v.bids.end());
    return true;
}

// Collects the leaf block ids of a data tree rooted at `bid` (an XBLOCK or an
// XXBLOCK); false when the tree is damaged.
bool CHalcinePstParser::ReadDataTreeBlocks(uint64_t bid, NodeData& out, bool heap) {
    Bytes root;
    uint32_t inflated = 0;
    if (!ReadStoredBlock(bid, root, &inflated)) return false;
    bool tree = IsDataTreeRoot(bid, root);
    if (!tree) {
        if (heap) {
            DecodeBlock(root, bid, inflated);  // a block that is no heap stays as stored
        } else {
            if (variant_ == Variant::Unicode4k && inflated != root.size()) {
                Bytes o;
                if (!InflateInto(root, inflated, o)) return false;
                root.swap(o);
            } else {
                DecodeWith(cryptMethod_, root, bid);
            }
        }
        out.blocks.push_back(std::move(root));
        return true;
    }
    std::vector<uint64_t> leaves;
    // Bit 0 is cleared before ids are compared, so 0x124 and 0x125 count as one block. The root is
    // entered first, which stops a tree that refers back to itself.
    std::set<uint64_t> seen{bid & ~1ull};
    if (root[kIbCLevel] == 2) {
        std::vector<uint64_t> xblocks;
        if (!TreeBlockBids(root, 2, xblocks)) return false;
        for (uint64_t x : xblocks) {
            if (!seen.insert(x & ~1ull).second) {
                lastError_ = pst::Error::Damaged("data tree lists a block twice", "XXBLOCK", "rgbid");
                return false;
            }
            Bytes xb;
            if (!ReadStoredBlock(x, xb) || !TreeBlockBids(xb, 1, leaves)) return false;
            if (leaves.size() > kMaxTreeLeaves) return false;
        }
    } else if (!TreeBlockBids(root, 1, leaves)) {
        return false;
    }
    int method = cryptMethod_;
    size_t total = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        uint64_t leaf = leaves[i];
        if (!seen.insert(leaf & ~1ull).second) {
            lastError_ = pst::Error::Damaged("data tree lists a block twice", "XBLOCK", "rgbid");
            return false;
        }
        if (StopRequested()) return false;
        Bytes b;
        uint32_t inf = 0;
        if (!ReadStoredBlock(leaf, b, &inf)) return false;
        if (leaf & 2) {
            lastError_ = pst::Error::Damaged("data tree leaf is an internal block", "XBLOCK", "rgbid");
            return false;
        }
        // Only the first leaf is tested as a heap. The method in force after that test is kept in
        // `method` and used for the remaining leaves.
        if (heap && i == 0) {
            DecodeBlock(b, leaf, inf);
            method = cryptMethod_;
        } else {
            if (variant_ == Variant::Unicode4k && inf != b.size()) {
                Bytes o;
                if (!InflateInto(b, inf, o)) return false;
                b.swap(o);
            }
            // Every block is decoded with its own block id.
            DecodeWith(heap ? method : cryptMethod_, b, leaf);
        }
        // The total counts bytes after inflation, which is what memory really holds. Blocks added
        // before a failure stay in `out`, so its content counts only when the result is true.
        total += b.size();
        if (total > kMaxNodeData) {
            lastError_ = pst::Error::Damaged("node data too large", "XBLOCK", "lcbTotal");
            return false;
        }
        out.blocks.push_back(std::move(b));
    }
    return true;
}

// Reads a node as a heap, so its first block may change the encoding in force. A block id of 0
// means no data and gives false with `out` empty.
bool CHalcinePstParser::ReadNodeData(uint64_t bid, NodeData& out) {
    out.blocks.clear();
    if (!bid) return false;
    return ReadDataTreeBlocks(bid, out, true);
}

// Leaves are written as they are read, so after a false result the file may already hold the first
// part of the data.
bool CHalcinePstParser::ReadDataTreeToFile(uint64_t bid, int fd) {
    // Leaves are appended one at a time, so memory stays at one block.
    Bytes root;
    uint32_t inflated = 0;
    if (!ReadStoredBlock(bid, root, &inflated)) return false;
    bool tree = IsDataTreeRoot(bid, root);
    if (!tree) {
        // The root is a single data block here; reading it through ReadDataTreeBlocks yields
        // exactly one entry on success, so blocks[0] exists.
        NodeData d;
        if (!ReadDataTreeBlocks(bid, d, false)) return false;
        return mm::WriteAll(fd, d.blocks[0].data(), d.blocks[0].size());
    }
    std::set<uint64_t> seen{bid & ~1ull};
    std::vector<uint64_t> xblocks;
    if (root[kIbCLevel] == 2) {
        if (!TreeBlockBids(root, 2, xblocks)) return false;
    } else {
        // The 0 is a placeholder that lets a one-level tree run through the same loop as a
        // two-level one; the loop then takes the leaves from the root already read.
        xblocks.push_back(0);  // the root itself
    }
    for (uint64_t x : xblocks) {
        std::vector<uint64_t> leaves;
        if (x == 0) {
            if (!TreeBlockBids(root, 1, leaves)) return false;
        } else {
            if (!seen.insert(x & ~1ull).second) return false;
            Bytes xb;
            if (!ReadStoredBlock(x, xb) || !TreeBlockBids(xb, 1, leaves)) return false;
        }
        for (uint64_t leaf : leaves) {
            if (!seen.insert(leaf & ~1ull).second || (leaf & 2)) {
                lastError_ = pst::Error::Damaged("data tree lists a block twice", "XBLOCK", "rgbid");
                return false;
            }
            if (StopRequested()) return false;
            Bytes b;
            uint32_t inf = 0;
            if (!ReadStoredBlock(leaf, b, &inf)) return false;
            if (variant_ == Variant::Unicode4k && inf != b.size()) {
                Bytes o;
                if (!InflateInto(b, inf, o)) return false;
                b.swap(o);
            } else {
                // Subnode data is not tested as a heap and casts no vote, so it relies on the
                // encoding already in force.
                DecodeWith(cryptMethod_, b, leaf);
            }
            if (!mm::WriteAll(fd, b.data(), b.size())) return false;
        }
    }
    return true;
}

// The first entry with this nid is used. `subnodeBid` is set as soon as the entry is found, even
// when reading its data then fails, and stays untouched when there is none.
bool CHalcinePstParser::ReadSubnodeToFile(uint64_t nid, const LOCAL_DESCRIPTORS& ld, int fd, uint64_t* subnodeBid) {
    for (size_t i = 0; i < ld.size(); ++i) {
        if (ld.nids[i] != nid) continue;
        if (subnodeBid) *subnodeBid = ld.subnodeBids[i] & ~1ull;
        return ReadDataTreeToFile(ld.dataBids[i] & ~1ull, fd);
    }
    return false;
}

bool CHalcinePstParser::ReadSubnodeData(uint64_t nid, const LOCAL_DESCRIPTORS& ld, NodeData& out) {
    // ReadDataTreeBlocks appends to `out`, so blocks of an earlier read must be dropped first.
    out.blocks.clear();
    for (size_t i = 0; i < ld.size(); ++i) {
        if (ld.nids[i] != nid) continue;
        return ReadDataTreeBlocks(ld.dataBids[i] & ~1ull, out, false);
    }
    return false;
}

}  // namespace pstreader
