#include "platform/pst/ndb/store_view.h"

#include "platform/core/little_endian.h"

namespace pst::ndb {

namespace {
// BTPAGE.cLevel of any page this view accepts is below this.
constexpr unsigned kMaxLevels = 16;
// A page lists at most this many entries, whatever its cEnt says.
constexpr unsigned kMaxEntries = 255;
}  // namespace

uint64_t StoreView::Bid(const uint8_t* p) const { return format_ == Format::Ansi ? mm::Get32(p) : mm::Get64(p); }

bool StoreView::ReadPage(uint64_t ib, bool blockTree, BtPage& page, pst::Error* err) const {
    const PageLayout& g = LayoutOf(format_);
    auto fail = [&](const char* what, const char* structure, const char* field) {
        if (err) *err = pst::Error::Damaged(what, structure, field);
        return false;
    };
    if (ib == 0 || ib % kPageSize || ib >= fileSize_ || fileSize_ - ib < g.cbPage)
        return fail("B-tree page outside the file", "BREF", "ib");
    if (!read_ || read_(ib, page.bytes, g.cbPage) != g.cbPage) {
        if (err) *err = pst::Error::Io("cannot read the B-tree page at offset " + std::to_string(ib));
        return false;
    }
    const BtPageHeader h = ReadBtPageHeader(page.bytes, format_);
    if (h.ptype != (blockTree ? ptypeBBT : ptypeNBT)) return fail("not a page of this B-tree", "PAGETRAILER", "ptype");
    const bool nbtLeaf = !blockTree && h.cLevel == 0;
    if (h.cEntMax != (nbtLeaf ? g.cNbtEntMax : g.cBtEntMax)) return fail("B-tree page damaged", "BTPAGE", "cEntMax");
    if (h.cbEnt != (nbtLeaf ? g.cbNbtEnt : g.cbBtEnt)) return fail("B-tree page damaged", "BTPAGE", "cbEnt");
    if (h.cEnt > h.cEntMax) return fail("B-tree page damaged", "BTPAGE", "cEnt");
    if (h.cLevel >= kMaxLevels) return fail("B-tree page damaged", "BTPAGE", "cLevel");
    page.cbEnt = h.cbEnt;
    page.level = h.cLevel;
    page.cEnt = h.cEnt;
    if (size_t(page.cEnt) * page.cbEnt > g.cbRgEntries) page.cEnt = unsigned(g.cbRgEntries / page.cbEnt);
    if (page.cEnt > kMaxEntries) page.cEnt = kMaxEntries;
    return true;
}

BtEntry StoreView::ChildAt(const BtPage& page, unsigned i) const {
    const BtEntryLayout& l = BtEntryOf(format_);
    const uint8_t* e = page.Entry(i);
    return {Bid(e + l.ibBtkey), Bid(e + l.ibBrefIb)};
}

BbtEntry StoreView::BlockAt(const BtPage& page, unsigned i) const {
    const BtEntryLayout& l = BtEntryOf(format_);
    const uint8_t* e = page.Entry(i);
    return {Bid(e + l.ibBid), Bid(e + l.ibIb), mm::Get16(e + l.ibCb)};
}

NbtEntry StoreView::NodeAt(const BtPage& page, unsigned i) const {
    const NbtEntryLayout& l = NbtEntryOf(format_);
    const uint8_t* e = page.Entry(i);
    return {mm::Get32(e + l.ibNid), Bid(e + l.ibBidData), Bid(e + l.ibBidSub), mm::Get32(e + l.ibNidParent)};
}

bool StoreView::Descend(uint64_t key, bool blockTree, BtPage& page, pst::Error* err) const {
    const char* tree = blockTree ? "block B-tree" : "node B-tree";
    uint64_t visited[kMaxLevels + 1];
    unsigned nVisited = 0;
    uint64_t at = blockTree ? bbtRoot_ : nbtRoot_;
    int expected = -1;
    while (true) {
        for (unsigned i = 0; i < nVisited; ++i) {
            if (visited[i] != at) continue;
            if (err) *err = pst::Error::Damaged(std::string(tree) + " page lists itself", "BTENTRY", "BREF.ib");
            return false;
        }
        visited[nVisited++] = at;
        if (!blockTree && stop_ && stop_()) {
            if (err) *err = pst::Error::NotFound("the lookup was stopped");
            return false;
        }
        if (!ReadPage(at, blockTree, page, err)) return false;
        if (expected >= 0 && int(page.level) != expected) {
            if (err) *err = pst::Error::Damaged(std::string(tree) + " page at a wrong level", "BTPAGE", "cLevel");
            return false;
        }
        if (page.level == 0) return true;
        uint64_t child = 0;
        for (unsigned i = 0; i < page.cEnt; ++i) {
            const BtEntry e = ChildAt(page, i);
            if (e.btkey > key) break;
            child = e.ib;
        }
        if (!child) {
            if (err)
                *err = blockTree ? pst::Error::NotFound("block not found", "BBTENTRY", "BREF.bid")
                                 : pst::Error::NotFound("node not found", "NBTENTRY", "nid");
            return false;
        }
        at = child;
        expected = int(page.level) - 1;
    }
}

bool StoreView::FindBlock(uint64_t bid, BbtEntry& out, pst::Error* err) const {
    bid &= ~1ull;
    auto notFound = [err] {
        if (err) *err = pst::Error::NotFound("block not found", "BBTENTRY", "BREF.bid");
        return false;
    };
    if (format_ == Format::Ansi && (bid >> 32)) return notFound();
    BtPage page;
    if (!Descend(bid, true, page, err)) return false;
    for (unsigned i = 0; i < page.cEnt; ++i) {
        const BbtEntry e = BlockAt(page, i);
        if ((e.bid & ~1ull) != bid) continue;
        out = e;
        return true;
    }
    return notFound();
}

bool StoreView::FindNode(uint64_t nid, NbtEntry& out, pst::Error* err) const {
    auto notFound = [err] {
        if (err) *err = pst::Error::NotFound("node not found", "NBTENTRY", "nid");
        return false;
    };
    if (nid >> 32) return notFound();
    BtPage page;
    if (!Descend(nid, false, page, err)) return false;
    for (unsigned i = 0; i < page.cEnt; ++i) {
        const NbtEntry e = NodeAt(page, i);
        if (e.nid != nid) continue;
        out = e;
        return true;
    }
    return notFound();
}

std::string StoreView::CutShortText() const {
    return "the store is cut short (" + std::to_string(fileSize_) + " of " + std::to_string(headerEof_) + " bytes)";
}

bool StoreView::ReadBlockAt(const BbtEntry& e, std::vector<uint8_t>& out, uint32_t* inflatedSize,
                            pst::Error* err) const {
    auto fail = [&](pst::Error why) {
        if (err) *err = std::move(why);
        return false;
    };
    const uint64_t offset = e.ib;
    const uint32_t size = e.cb;
    if (size == 0 || size > kMaxBlockBytes) return fail(pst::Error::Damaged("block too large", "BBTENTRY", "cb"));
    if (offset >= fileSize_ || fileSize_ - offset < size) {
        // Past the end of a copy cut off, the block is lost with the rest; otherwise the
        // B-tree points outside the file.
        if (headerEof_ > fileSize_ && offset + size <= headerEof_) return fail(pst::Error::CutShort(CutShortText()));
        return fail(pst::Error::Damaged("block outside the file", "BBTENTRY", "BREF.ib"));
    }
    out.resize(size);
    if (!read_ || read_(offset, out.data(), size) != size)
        return fail(pst::Error::Io("cannot read the store at offset " + std::to_string(offset)));
    if (inflatedSize) {
        *inflatedSize = size;
        if (format_ == Format::Unicode4k) {
            const PageLayout& g = LayoutOf(format_);
            uint64_t span = (uint64_t(size) + g.cbBlockTrailer + g.cbBlockUnit - 1) / g.cbBlockUnit * g.cbBlockUnit;
            uint64_t t = offset + span - g.cbBlockTrailer;
            uint8_t trailer[24];
            if (t + g.cbBlockTrailer <= fileSize_ && read_(t, trailer, g.cbBlockTrailer) == g.cbBlockTrailer) {
                uint32_t claimed = mm::Get16(trailer + g.ibTrailerCbInflated);
                if (claimed) *inflatedSize = claimed;
            }
        }
    }
    return true;
}

bool StoreView::ReadBlock(uint64_t bid, std::vector<uint8_t>& out, uint32_t* inflatedSize, pst::Error* err) const {
    BbtEntry e;
    return FindBlock(bid, e, err) && ReadBlockAt(e, out, inflatedSize, err);
}

}  // namespace pst::ndb
