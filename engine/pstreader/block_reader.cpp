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

namespace pstreader {

namespace {
constexpr size_t kMaxNodeData = 64u << 20;  // a node's data held in memory
constexpr size_t kMaxTreeLeaves = kMaxNodeData / 512;

bool IsHeap(const Bytes& b) { return b.size() > 2 && b[2] == 0xEC; }

}  // namespace

bool CHalcinePstParser::ReadStoredBlockAt(uint64_t offset, uint32_t size, uint64_t bid, Bytes& out,
                                          uint32_t* inflatedSize) {
    if (size == 0 || size > kMaxBlockBytes || offset >= fileSize_ || fileSize_ - offset < size) {
        lastError_ = "block outside the file or too large";
        return false;
    }
    out.assign(size, 0);
    if (file_.ReadAt(int64_t(offset), out.data(), size) != size) return false;
    if (inflatedSize) {
        *inflatedSize = size;
        if (variant_ == Variant::Unicode4k) {
            const PageGeometry& g = GeometryOf(variant_);
            uint64_t span = (uint64_t(size) + g.trailerSize + g.blockAlign - 1) / g.blockAlign * g.blockAlign;
            uint64_t t = offset + span - g.trailerSize;
            uint8_t trailer[24];
            if (t + 24 <= fileSize_ && file_.ReadAt(int64_t(t), trailer, 24) == 24) {
                uint32_t claimed = ReadU16(trailer + 18);
                if (claimed) *inflatedSize = claimed;
            }
        }
    }
    return true;
}

bool CHalcinePstParser::ReadStoredBlock(uint64_t bid, Bytes& out, uint32_t* inflatedSize) {
    uint64_t offset;
    uint32_t size;
    if (!FindBlock(bid, offset, size)) {
        lastError_ = "block not found";
        return false;
    }
    return ReadStoredBlockAt(offset, size, bid, out, inflatedSize);
}

bool CHalcinePstParser::InflateInto(const Bytes& in, uint32_t expected, Bytes& out) {
    if (expected == 0 || expected > kMaxBlockBytes) {
        lastError_ = "compressed block claims too many bytes";
        return false;
    }
    // The stream may carry a zlib header or be raw deflate data.
    for (int bits : {15, -15}) {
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
        if (rc == Z_STREAM_END || produced > expected) break;
    }
    out.clear();
    lastError_ = "compressed block does not inflate to its stated size";
    return false;
}

void CHalcinePstParser::DecodeWith(int method, Bytes& block, uint64_t bid) {
    if (method == 1 || method == 2)
        pst::encode::DecodeBlock(pst::encode::Method(method), block.data(), block.size(), bid);
}

bool CHalcinePstParser::DecodeBlock(Bytes& block, uint64_t bid, uint32_t inflatedSize) {
    if (block.size() <= 1) return false;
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

// Collects the leaf block ids of a data tree rooted at `bid` (an XBLOCK or an
// XXBLOCK); false when the tree is damaged.
bool CHalcinePstParser::ReadDataTreeBlocks(uint64_t bid, NodeData& out, bool heap) {
    Bytes root;
    uint32_t inflated = 0;
    if (!ReadStoredBlock(bid, root, &inflated)) return false;
    bool tree = (bid & 2) && root.size() >= 8 && root[0] == 0x01 && (root[1] == 1 || root[1] == 2);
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
    size_t bidSize = GeometryOf(variant_).bidSize;
    std::vector<uint64_t> leaves;
    std::set<uint64_t> seen{bid & ~1ull};
    // (block, level) pairs still to expand, in order.
    std::vector<uint64_t> level1;
    auto entries = [&](const Bytes& b, std::vector<uint64_t>& into) {
        unsigned n = ReadU16(b.data() + 2);
        for (unsigned i = 0; i < n; ++i) {
            size_t at = 8 + size_t(i) * bidSize;
            if (at + bidSize > b.size()) break;
            into.push_back(bidSize == 4 ? ReadU32(b.data() + at) : ReadU64(b.data() + at));
        }
    };
    if (root[1] == 2) {
        std::vector<uint64_t> xblocks;
        entries(root, xblocks);
        for (uint64_t x : xblocks) {
            if (!seen.insert(x & ~1ull).second) {
                lastError_ = "data tree lists a block twice";
                return false;
            }
            Bytes xb;
            if (!ReadStoredBlock(x, xb)) return false;
            if (xb.size() < 8 || xb[0] != 0x01 || xb[1] != 1) {
                lastError_ = "data tree block at a wrong level";
                return false;
            }
            entries(xb, leaves);
            if (leaves.size() > kMaxTreeLeaves) return false;
        }
    } else {
        entries(root, leaves);
    }
    int method = cryptMethod_;
    size_t total = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        uint64_t leaf = leaves[i];
        if (!seen.insert(leaf & ~1ull).second) {
            lastError_ = "data tree lists a block twice";
            return false;
        }
        if (StopRequested()) return false;
        Bytes b;
        uint32_t inf = 0;
        if (!ReadStoredBlock(leaf, b, &inf)) return false;
        if (leaf & 2) {
            lastError_ = "data tree leaf is an internal block";
            return false;
        }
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
        total += b.size();
        if (total > kMaxNodeData) {
            lastError_ = "node data too large";
            return false;
        }
        out.blocks.push_back(std::move(b));
    }
    return true;
}

bool CHalcinePstParser::ReadNodeData(uint64_t bid, NodeData& out) {
    out.blocks.clear();
    if (!bid) return false;
    return ReadDataTreeBlocks(bid, out, true);
}

bool CHalcinePstParser::ReadDataTreeToFile(uint64_t bid, int fd) {
    // Leaves are appended one at a time, so memory stays at one block.
    Bytes root;
    uint32_t inflated = 0;
    if (!ReadStoredBlock(bid, root, &inflated)) return false;
    bool tree = (bid & 2) && root.size() >= 8 && root[0] == 0x01 && (root[1] == 1 || root[1] == 2);
    if (!tree) {
        NodeData d;
        if (!ReadDataTreeBlocks(bid, d, false)) return false;
        return mm::WriteAll(fd, d.blocks[0].data(), d.blocks[0].size());
    }
    size_t bidSize = GeometryOf(variant_).bidSize;
    std::set<uint64_t> seen{bid & ~1ull};
    auto entries = [&](const Bytes& b) {
        std::vector<uint64_t> v;
        unsigned n = ReadU16(b.data() + 2);
        for (unsigned i = 0; i < n; ++i) {
            size_t at = 8 + size_t(i) * bidSize;
            if (at + bidSize > b.size()) break;
            v.push_back(bidSize == 4 ? ReadU32(b.data() + at) : ReadU64(b.data() + at));
        }
        return v;
    };
    std::vector<uint64_t> xblocks;
    if (root[1] == 2) xblocks = entries(root);
    else xblocks.push_back(0);  // the root itself
    for (uint64_t x : xblocks) {
        std::vector<uint64_t> leaves;
        if (x == 0) {
            leaves = entries(root);
        } else {
            if (!seen.insert(x & ~1ull).second) return false;
            Bytes xb;
            if (!ReadStoredBlock(x, xb) || xb.size() < 8 || xb[0] != 0x01 || xb[1] != 1) {
                lastError_ = "data tree block at a wrong level";
                return false;
            }
            leaves = entries(xb);
        }
        for (uint64_t leaf : leaves) {
            if (!seen.insert(leaf & ~1ull).second || (leaf & 2)) {
                lastError_ = "data tree lists a block twice";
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
                DecodeWith(cryptMethod_, b, leaf);
            }
            if (!mm::WriteAll(fd, b.data(), b.size())) return false;
        }
    }
    return true;
}

bool CHalcinePstParser::ReadSubnodeToFile(uint64_t nid, const LOCAL_DESCRIPTORS& ld, int fd, uint64_t* subnodeBid) {
    for (size_t i = 0; i < ld.size(); ++i) {
        if (ld.nids[i] != nid) continue;
        if (subnodeBid) *subnodeBid = ld.subnodeBids[i] & ~1ull;
        return ReadDataTreeToFile(ld.dataBids[i] & ~1ull, fd);
    }
    return false;
}

bool CHalcinePstParser::ReadSubnodeData(uint64_t nid, const LOCAL_DESCRIPTORS& ld, NodeData& out) {
    out.blocks.clear();
    for (size_t i = 0; i < ld.size(); ++i) {
        if (ld.nids[i] != nid) continue;
        return ReadDataTreeBlocks(ld.dataBids[i] & ~1ull, out, false);
    }
    return false;
}

}  // namespace pstreader
