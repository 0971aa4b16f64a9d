#include "platform/pst/ndb/block.h"

#include <cstring>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

namespace {
void WriteTrailer(uint8_t* t, const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib) {
    const PageLayout& L = UnicodeLayout();
    Put16(t + L.ibTrailerCb, uint16_t(cb));
    Put16(t + L.ibTrailerSig, ComputeSig(ib, bid));
    Put32(t + L.ibTrailerCrc, ComputeCrc(data, cb));
    Put64(t + L.ibTrailerBid, bid);
}
}  // namespace

Bytes BuildBlock(const uint8_t* data, size_t cb, uint64_t bid, uint64_t ib) {
    Bytes out(BlockDiskSize(cb), 0);
    if (cb) std::memcpy(out.data(), data, cb);
    uint8_t* t = out.data() + out.size() - kBlockTrailerSize;
    WriteTrailer(t, data, cb, bid, ib);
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
    WriteTrailer(t, data, cb, bid, ib);
    return n;
}

Bytes BuildXBlock(uint8_t level, uint32_t totalSize, const std::vector<uint64_t>& bids) {
    Bytes b(kCbInternalBlockHeader + bids.size() * 8);
    b[kIbBtype] = kBtypeXBlock;
    b[kIbCLevel] = level;
    Put16(b.data() + kIbCEnt, uint16_t(bids.size()));
    Put32(b.data() + kIbLcbTotal, totalSize);
    uint8_t* p = b.data() + kIbRgbid;
    for (uint64_t bid : bids) {
        Put64(p, bid);
        p += 8;
    }
    return b;
}

Bytes BuildSlBlock(const std::vector<SlEntry>& entries, size_t from, size_t count) {
    Bytes b;
    b.reserve(kCbInternalBlockHeader + count * 24);
    Append8(b, kBtypeSubnode);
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
    Append8(b, kBtypeSubnode);
    Append8(b, 1);
    Append16(b, uint16_t(entries.size()));
    Append32(b, 0);
    for (const auto& e : entries) {
        Append64(b, e.nid);
        Append64(b, e.bid);
    }
    return b;
}

namespace {
uint64_t GetBid(const uint8_t* p, size_t cbBid) { return cbBid == 4 ? Get32(p) : Get64(p); }
bool Fail(pst::Error* err, const char* what, const char* structure, const char* field) {
    if (err) *err = pst::Error::Damaged(what, structure, field);
    return false;
}
}  // namespace

bool ParseXBlock(const uint8_t* b, size_t n, Format f, bool takeWhatFits, XBlockView& out, pst::Error* err) {
    out = XBlockView{};
    if (n < kCbInternalBlockHeader || b[kIbBtype] != kBtypeXBlock)
        return Fail(err, "not a data tree block", "XBLOCK", "btype");
    out.level = b[kIbCLevel];
    if (out.level != 1 && out.level != 2) return Fail(err, "data tree block at a wrong level", "XBLOCK", "cLevel");
    const size_t cbBid = LayoutOf(f).cbBid;
    size_t cEnt = Get16(b + kIbCEnt);
    if (kIbRgbid + cEnt * cbBid > n) {
        if (!takeWhatFits) return Fail(err, "data tree block cut short", "XBLOCK", "cEnt");
        cEnt = (n - kIbRgbid) / cbBid;
    }
    out.bids.reserve(cEnt);
    for (size_t i = 0; i < cEnt; ++i) out.bids.push_back(GetBid(b + kIbRgbid + i * cbBid, cbBid));
    return true;
}

bool ParseSubnodeBlock(const uint8_t* b, size_t n, Format f, SubnodeBlockView& out, pst::Error* err) {
    out = SubnodeBlockView{};
    const size_t head = f == Format::Ansi ? kIbRgentriesSubnodeAnsi : kIbRgbid;
    if (n < head || b[kIbBtype] != kBtypeSubnode) return Fail(err, "not a subnode block", "SLBLOCK", "btype");
    out.level = b[kIbCLevel];
    if (out.level > 1) return Fail(err, "subnode block at a wrong level", "SLBLOCK", "cLevel");
    const size_t cbBid = LayoutOf(f).cbBid;
    const size_t cEnt = Get16(b + kIbCEnt);
    const size_t es = (out.level == 0 ? kSlEntryFields : kSiEntryFields) * cbBid;
    if (head + cEnt * es > n)
        return Fail(err, "subnode block cut short", out.level == 0 ? "SLBLOCK" : "SIBLOCK", "cEnt");
    for (size_t i = 0; i < cEnt; ++i) {
        const uint8_t* e = b + head + i * es;
        if (out.level == 0)
            out.entries.push_back({Get32(e + kSlNid * cbBid), GetBid(e + kSlBidData * cbBid, cbBid),
                                   GetBid(e + kSlBidSub * cbBid, cbBid)});
        else out.children.push_back({Get32(e + kSiNid * cbBid), GetBid(e + kSiBid * cbBid, cbBid)});
    }
    return true;
}

}  // namespace pst::ndb
