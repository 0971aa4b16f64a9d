#include "engine/pstreader/store_scan.h"

#include <cstring>
#include <string>

#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/crc.h"

namespace pstreader {

NodeLists::NodeLists(const char* suffix)
    : nid(std::make_unique<CHalcineVirtualLinkList>(8, std::string("SDNLListDId") + suffix)),
      dataBid(std::make_unique<CHalcineVirtualLinkList>(8, std::string("SDNLListFOII") + suffix)),
      subnodeBid(std::make_unique<CHalcineVirtualLinkList>(8, std::string("SDNLListFOIILD") + suffix)),
      parentNid(std::make_unique<CHalcineVirtualLinkList>(8, std::string("SDNLListPID") + suffix)),
      flag(std::make_unique<CHalcineVirtualLinkList>(1, std::string("SDNLID") + suffix)) {}

void NodeLists::Append(uint64_t n, uint64_t d, uint64_t s, uint64_t p, uint8_t f) {
    nid->AppendU64(n);
    dataBid->AppendU64(d);
    subnodeBid->AppendU64(s);
    parentNid->AppendU64(p);
    flag->Append(&f);
}

void NodeLists::Rewind() {
    nid->Rewind();
    dataBid->Rewind();
    subnodeBid->Rewind();
    parentNid->Rewind();
    flag->Rewind();
}

bool NodeLists::ReadNext(uint64_t& n, uint64_t& d, uint64_t& s, uint64_t& p, uint8_t& f) {
    return nid->ReadNextU64(n) && dataBid->ReadNextU64(d) && subnodeBid->ReadNextU64(s) && parentNid->ReadNextU64(p) &&
           flag->ReadNext(&f);
}

CHalcinePstParseSlow::CHalcinePstParseSlow() { RecreateBlockLists(); }

void CHalcinePstParseSlow::RecreateBlockLists() {
    blockIds = std::make_unique<CHalcineVirtualLinkList>(8, "SONListID");
    blockOffsets = std::make_unique<CHalcineVirtualLinkList>(8, "SONListFO");
    blockSizes = std::make_unique<CHalcineVirtualLinkList>(2, "SONListS");
}

void CHalcinePstParseSlow::ScanStoreFile() {
    if (!file_ || !file_->IsOpen()) return;
    int64_t len = file_->GetLength();
    if (len <= 0) return;
    fileSize = uint64_t(len);
    const uint64_t chunk = 65536;
    // A block of a trailer found in one chunk can start in the chunk before:
    // that chunk's end stays in front of the current one.
    const size_t carry = 8192 + 512;
    uint64_t chunks = fileSize / chunk, rest = fileSize % chunk;
    std::vector<uint8_t> buf(carry + chunk);
    uint8_t* data = buf.data() + carry;
    auto scan = [&](uint64_t offset, uint32_t got) {
        size_t before = offset >= carry ? carry : size_t(offset);
        window_ = data - before;
        windowStart_ = offset - before;
        windowSize_ = before + got;
        ScanChunk(data, got, offset);
        window_ = nullptr;
        std::memcpy(buf.data(), data + chunk - carry, carry);
    };
    uint64_t scanned = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
        if (stop_ && stop_()) break;
        if (c % 20 == 0 && progress_) {
            progress_->SetProgress(int(c * 100 / chunks));
            progress_->SetStatusText("Processing : " + std::to_string(c * chunk) + " of " +
                                     std::to_string(chunks * chunk));
        }
        uint32_t got = file_->ReadAt(int64_t(c * chunk), data, uint32_t(chunk));
        if (got != chunk) break;
        scan(c * chunk, got);
        ++scanned;
    }
    if (rest) {
        uint32_t got = file_->ReadAt(int64_t(fileSize - rest), data, uint32_t(rest));
        // The rest follows the last whole chunk directly when there was one.
        if (chunks && scanned == chunks) scan(fileSize - rest, got);
        else ScanChunk(data, got, fileSize - rest);
    }
}

void CHalcinePstParseSlow::ScanChunk(const uint8_t* buffer, size_t length, uint64_t offset) {
    size_t pageSize = LayoutOf(variant_).cbPage;
    for (size_t at = 0; at + pageSize <= length; at += pageSize) ScanPage(buffer + at, offset + at);
}

void CHalcinePstParseSlow::ScanPage(const uint8_t* page, uint64_t pageOffset) {
    using namespace pst::ndb;
    const PageLayout& g = LayoutOf(variant_);
    unsigned type = 0;
    // 4 KB pages are taken by their ptype alone.
    if (g.wideCounts || page[g.ibPtype] == page[g.ibPtypeRepeat]) type = page[g.ibPtype];
    if (type == ptypeBBT || (type >= ptypeFMap && type <= ptypeDL)) return;
    if (type == ptypeNBT) {
        ReadNodePage(page);
        return;
    }
    ScanBlockTrailers(page, pageOffset);
}

bool CHalcinePstParseSlow::CheckBTreePage(const uint8_t* page, bool blockPage, unsigned& slots, unsigned& cbEnt,
                                          unsigned& level) const {
    const PageLayout& g = LayoutOf(variant_);
    const pst::ndb::BtPageHeader h = pst::ndb::ReadBtPageHeader(page, variant_);
    unsigned cEnt = h.cEnt;
    unsigned cMax = h.cEntMax;
    cbEnt = h.cbEnt;
    level = h.cLevel;
    bool nodeLeaf = !blockPage && level == 0;
    unsigned wantMax = nodeLeaf ? g.cNbtEntMax : g.cBtEntMax;
    unsigned wantCb = nodeLeaf ? g.cbNbtEnt : g.cbBtEnt;
    if (cMax != wantMax || cbEnt != wantCb || cEnt > cMax) return false;
    // Every slot of a 512-byte page is read (deleted entries linger beyond the
    // count); 4 KB pages are read up to their count.
    slots = g.wideCounts ? cEnt : wantMax;
    if (size_t(slots) * cbEnt > g.cbRgEntries) slots = unsigned(g.cbRgEntries / cbEnt);
    return true;
}

void CHalcinePstParseSlow::ReadNodePage(const uint8_t* page) {
    unsigned slots, cbEnt, level;
    if (!CheckBTreePage(page, false, slots, cbEnt, level) || level != 0) return;
    const auto& ne = NbtEntryOf(variant_);
    for (unsigned i = 0; i < slots && i < 255; ++i) {
        const uint8_t* e = page + size_t(i) * cbEnt;
        uint64_t v[4] = {mm::Get32(e + ne.ibNid), ReadBid(e + ne.ibBidData, variant_),
                         ReadBid(e + ne.ibBidSub, variant_), mm::Get32(e + ne.ibNidParent)};
        if (std::memcmp(v, last_, sizeof v) == 0) continue;
        std::memcpy(last_, v, sizeof v);
        uint32_t type = GetNidType(v[0]);
        if (type == NID_TYPE_NORMAL_FOLDER) folders.Append(v[0], v[1], v[2], v[3], 1);
        else if (type == NID_TYPE_NORMAL_MESSAGE) messages.Append(v[0], v[1], v[2], v[3], 1);
    }
}

void CHalcinePstParseSlow::ReadBlockPage(const uint8_t* page) {
    unsigned slots, cbEnt, level;
    if (!CheckBTreePage(page, true, slots, cbEnt, level) || level != 0) return;
    const auto& be = BtEntryOf(variant_);
    for (unsigned i = 0; i < slots && i < 255; ++i) {
        const uint8_t* e = page + size_t(i) * cbEnt;
        uint64_t bid = ReadBid(e + be.ibBid, variant_);
        uint64_t ib = ReadBid(e + be.ibIb, variant_);
        uint16_t cb = mm::Get16(e + be.ibCb);
        blockIds->AppendU64(bid);
        blockOffsets->AppendU64(ib);
        blockSizes->Append(&cb);
    }
}

void CHalcinePstParseSlow::ScanBlockTrailers(const uint8_t* page, uint64_t pageOffset) {
    const PageLayout& g = LayoutOf(variant_);
    size_t unit = g.cbBlockUnit;
    size_t pageSize = g.cbPage;
    for (size_t u = 0; u + unit <= pageSize; u += unit) {
        const uint8_t* end = page + u + unit;
        const uint8_t* t = end - g.cbBlockTrailer;
        uint32_t size = mm::Get16(t + g.ibTrailerCb);
        uint16_t sig = mm::Get16(t + g.ibTrailerSig);
        uint32_t crc = mm::Get32(t + g.ibTrailerCrc);
        uint64_t bid = ReadBid(t + g.ibTrailerBid, variant_);
        if (variant_ != Variant::Unicode4k) {
            if (size < 1 || size > pst::ndb::kMaxBlockSize) continue;
        } else if (size == 0 || int64_t(bid) <= 0) {
            continue;
        }
        uint64_t units = (size + g.cbBlockTrailer + unit - 1) / unit;
        uint64_t unitEnd = pageOffset + u + unit;
        uint64_t blockBytes = units * unit;
        if (unitEnd <= blockBytes) continue;
        uint64_t start = unitEnd - blockBytes;
        bool ok = pst::ndb::ComputeSig(start, bid) == sig;
        if (!ok) ok = VerifyBlockCrc(start, size, crc);
        if (!ok) continue;
        uint16_t cb = uint16_t(size);
        blockIds->AppendU64(bid);
        blockOffsets->AppendU64(start);
        blockSizes->Append(&cb);
    }
}

bool CHalcinePstParseSlow::VerifyBlockCrc(uint64_t offset, uint32_t size, uint32_t crc) {
    if (size > kMaxBlockBytes) return false;
    if (window_ && offset >= windowStart_ && offset - windowStart_ + size <= windowSize_)
        return pst::ndb::ComputeCrc(window_ + (offset - windowStart_), size) == crc;
    if (!file_) return false;
    std::vector<uint8_t> buf(size, 0);
    file_->ReadAt(int64_t(offset), buf.data(), size);
    return pst::ndb::ComputeCrc(buf.data(), size) == crc;
}

bool CHalcinePstParseSlow::FindBlockInScan(uint64_t bid, uint64_t& offset, uint32_t& size) {
    blockIds->Rewind();
    blockOffsets->Rewind();
    blockSizes->Rewind();
    uint64_t id, ib;
    uint16_t cb;
    while (blockIds->ReadNextU64(id) && blockOffsets->ReadNextU64(ib) && blockSizes->ReadNext(&cb)) {
        if (id == bid) {
            offset = ib;
            size = cb;
            return true;
        }
    }
    return false;
}

bool CHalcinePstParseSlow::CollectBlockOffsets(uint64_t bid, std::vector<uint64_t>& offsets,
                                               std::vector<uint32_t>& sizes) {
    blockIds->Rewind();
    blockOffsets->Rewind();
    blockSizes->Rewind();
    uint64_t id, ib;
    uint16_t cb;
    while (blockIds->ReadNextU64(id) && blockOffsets->ReadNextU64(ib) && blockSizes->ReadNext(&cb)) {
        if (id == bid) {
            offsets.push_back(ib);
            sizes.push_back(cb);
        }
    }
    return true;
}

namespace {
void Put64(CFile641& f, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    f.Write(b, 8);
}
bool Get64(CFile641& f, uint64_t& v) {
    uint8_t b[8];
    if (f.Read(b, 8) != 8) return false;
    v = mm::Get64(b);
    return true;
}
// Writes a count placeholder, then the entries; patches the count with the
// number of entries written.
template <typename WriteEntries>
void WriteGroup(CFile641& f, WriteEntries writeEntries) {
    int64_t at = f.Seek64(0, FILE_CURRENT);
    Put64(f, 0);
    uint64_t n = writeEntries();
    int64_t end = f.Seek64(0, FILE_CURRENT);
    f.Seek64(at, FILE_BEGIN);
    Put64(f, n);
    f.Seek64(end, FILE_BEGIN);
}
}  // namespace

void CHalcinePstParseSlow::WriteSnapshotLists(CFile641& out) {
    WriteGroup(out, [&] {
        blockIds->Rewind();
        blockOffsets->Rewind();
        blockSizes->Rewind();
        uint64_t id, ib, n = 0;
        uint16_t cb;
        while (blockIds->ReadNextU64(id) && blockOffsets->ReadNextU64(ib) && blockSizes->ReadNext(&cb)) {
            Put64(out, id);
            Put64(out, ib);
            Put64(out, cb);
            ++n;
        }
        return n;
    });
    for (NodeLists* lists : {&folders, &messages}) {
        WriteGroup(out, [&] {
            lists->Rewind();
            uint64_t a, b, c, d, n = 0;
            uint8_t f;
            while (lists->ReadNext(a, b, c, d, f)) {
                Put64(out, a);
                Put64(out, b);
                Put64(out, c);
                Put64(out, d);
                Put64(out, f);
                ++n;
            }
            return n;
        });
    }
}

bool CHalcinePstParseSlow::ReadSnapshotLists(CFile641& in, uint64_t fileSize) {
    auto left = [&] {
        int64_t at = in.Seek64(0, FILE_CURRENT);
        return at < 0 || uint64_t(at) > fileSize ? 0 : fileSize - uint64_t(at);
    };
    uint64_t count;
    if (!Get64(in, count) || count > left() / 24) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id, ib, cb;
        if (!Get64(in, id) || !Get64(in, ib) || !Get64(in, cb)) return false;
        uint16_t s = uint16_t(cb);
        blockIds->AppendU64(id);
        blockOffsets->AppendU64(ib);
        blockSizes->Append(&s);
    }
    for (NodeLists* lists : {&folders, &messages}) {
        if (!Get64(in, count) || count > left() / 40) return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t a, b, c, d, f;
            if (!Get64(in, a) || !Get64(in, b) || !Get64(in, c) || !Get64(in, d) || !Get64(in, f)) return false;
            lists->Append(a, b, c, d, f ? 1 : 0);
        }
    }
    return true;
}

}  // namespace pstreader
