// Pages (BTPAGE and the map pages) with their PAGETRAILER, the BLOCKTRAILER of
// blocks, and where every field of them sits in each of the three file formats.
// Reader and writer take these offsets from here and from nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst::ndb {

constexpr size_t kPageSize = 512;
constexpr size_t kPageDataSize = 496;

enum PageType : uint8_t {
    ptypeBBT = 0x80,
    ptypeNBT = 0x81,
    ptypeFMap = 0x82,
    ptypePMap = 0x83,
    ptypeAMap = 0x84,
    ptypeFPMap = 0x85,
    ptypeDL = 0x86,
};

// The file formats: ANSI (32-bit ids, 512-byte pages, HEADER.wVer 14 or 15),
// Unicode (64-bit ids, 512-byte pages, wVer 21 or 23) and Unicode with 4 KB pages
// and compressed blocks (wVer 36 and later).
enum class Format { Ansi, Unicode, Unicode4k };

// HEADER.wVer of each format.
constexpr uint16_t kVerAnsiMin = 14;
constexpr uint16_t kVerUnicode = 23;
constexpr uint16_t kVerUnicodeOst = 21;
constexpr uint16_t kVerUnicode4kMin = 35;

// A format as HEADER.wVer names it.
Format FormatOfVersion(uint16_t wVer);

// Where the fields of a B-tree page (BTPAGE and its PAGETRAILER) and of a block's
// BLOCKTRAILER sit in one format (byte offsets from the start of the page or
// trailer), and the entry shapes a B-tree page may hold.
struct PageLayout {
    size_t cbPage;               // page size
    size_t cbRgEntries;          // BTPAGE.rgentries: the bytes of the page that hold entries
    size_t ibCEnt;               // BTPAGE.cEnt (16 bits in 4 KB pages, 8 bits otherwise)
    size_t ibCEntMax;            // BTPAGE.cEntMax (same width as cEnt)
    size_t ibCbEnt;              // BTPAGE.cbEnt
    size_t ibCLevel;             // BTPAGE.cLevel
    bool wideCounts;             // cEnt and cEntMax are 16 bits
    size_t ibPtype;              // PAGETRAILER.ptype
    size_t ibPtypeRepeat;        // PAGETRAILER.ptypeRepeat
    size_t ibPageSig;            // PAGETRAILER.wSig
    size_t ibPageCrc;            // PAGETRAILER.dwCRC (over the bytes before the trailer)
    size_t ibPageBid;            // PAGETRAILER.bid
    unsigned cNbtEntMax;         // cEntMax of a node B-tree leaf (NBTENTRY)
    unsigned cbNbtEnt;           // cbEnt of an NBTENTRY
    unsigned cBtEntMax;          // cEntMax of a block B-tree leaf or intermediate page
    unsigned cbBtEnt;            // cbEnt of a BBTENTRY or BTENTRY (the same size)
    size_t cbBid;                // a BID or IB: 4 bytes in ANSI stores, 8 otherwise
    size_t cbBlockTrailer;       // BLOCKTRAILER: 12, 16 or 24 bytes
    size_t cbBlockUnit;          // blocks occupy whole units of 64 or 512 bytes
    size_t ibTrailerCb;          // BLOCKTRAILER.cb
    size_t ibTrailerSig;         // BLOCKTRAILER.wSig
    size_t ibTrailerCrc;         // BLOCKTRAILER.dwCRC
    size_t ibTrailerBid;         // BLOCKTRAILER.bid
    size_t ibTrailerCbInflated;  // BLOCKTRAILER.cbInflated (4 KB pages only, else 0)
};

const PageLayout& LayoutOf(Format f);

// The counts of a B-tree page (BTPAGE.cEnt, cEntMax, cbEnt, cLevel) and its
// PAGETRAILER.ptype, as the page holds them in format `f`.
struct BtPageHeader {
    unsigned cEnt, cEntMax, cbEnt, cLevel;
    uint8_t ptype;
};
BtPageHeader ReadBtPageHeader(const uint8_t* page, Format f);

// Entries of the B-tree pages (offsets within one entry).
// NBTENTRY: nid, bidData, bidSub, nidParent.
struct NbtEntryLayout {
    size_t ibNid, ibBidData, ibBidSub, ibNidParent;
};
// BTENTRY (intermediate pages): btkey, BREF (bid, ib).
// BBTENTRY (block B-tree leaves): BREF (bid, ib), cb, cRef.
struct BtEntryLayout {
    size_t ibBtkey, ibBrefBid, ibBrefIb;  // BTENTRY
    size_t ibBid, ibIb, ibCb, ibCRef;     // BBTENTRY
};
constexpr NbtEntryLayout kNbtEntryUnicode{0, 8, 16, 24};
constexpr NbtEntryLayout kNbtEntryAnsi{0, 4, 8, 12};
constexpr BtEntryLayout kBtEntryUnicode{0, 8, 16, 0, 8, 16, 18};
constexpr BtEntryLayout kBtEntryAnsi{0, 4, 8, 0, 4, 8, 10};
inline const NbtEntryLayout& NbtEntryOf(Format f) { return f == Format::Ansi ? kNbtEntryAnsi : kNbtEntryUnicode; }
inline const BtEntryLayout& BtEntryOf(Format f) { return f == Format::Ansi ? kBtEntryAnsi : kBtEntryUnicode; }

// The Unicode 512-byte layout, as this writer makes it.
inline const PageLayout& UnicodeLayout() { return LayoutOf(Format::Unicode); }

// Internal blocks (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK) begin with btype, cLevel
// and cEnt; XBLOCK and XXBLOCK then hold lcbTotal and the BIDs from rgbid.
constexpr uint8_t kBtypeXBlock = 0x01;   // btype of an XBLOCK (cLevel 1) or XXBLOCK (cLevel 2)
constexpr uint8_t kBtypeSubnode = 0x02;  // btype of an SLBLOCK (cLevel 0) or SIBLOCK (cLevel 1)
constexpr size_t kIbBtype = 0;
constexpr size_t kIbCLevel = 1;
constexpr size_t kIbCEnt = 2;
constexpr size_t kIbLcbTotal = 4;
constexpr size_t kIbRgbid = 8;  // also SLBLOCK.rgentries and SIBLOCK.rgentries
constexpr size_t kCbInternalBlockHeader = 8;
// SLBLOCK and SIBLOCK of ANSI stores have no dwPadding: rgentries begins at 4.
constexpr size_t kIbRgentriesSubnodeAnsi = 4;
// SLENTRY (nid, bidData, bidSub) and SIENTRY (nid, bid): each field one BID wide
// (4 bytes in ANSI stores, 8 otherwise); the field's index within the entry.
constexpr size_t kSlEntryFields = 3, kSlNid = 0, kSlBidData = 1, kSlBidSub = 2;
constexpr size_t kSiEntryFields = 2, kSiNid = 0, kSiBid = 1;

// The signature of a page or block at `ib` with id `bid`.
uint16_t ComputeSig(uint64_t ib, uint64_t bid);

// Fills the trailer of a 512-byte page whose first 496 bytes are already set.
// B-tree and density-list pages are signed; map pages carry signature 0.
void FinishPage(uint8_t* page, PageType type, uint64_t bid, uint64_t ib);

}  // namespace pst::ndb
