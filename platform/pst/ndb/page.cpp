#include "platform/pst/ndb/page.h"

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

Format FormatOfVersion(uint16_t wVer) {
    if (wVer == kVerUnicode || wVer == kVerUnicodeOst) return Format::Unicode;
    if (wVer >= kVerUnicode4kMin) return Format::Unicode4k;
    return Format::Ansi;
}

const PageLayout& LayoutOf(Format f) {
    // cbPage cbRgEntries | cEnt cEntMax cbEnt cLevel wide | ptype ptypeRepeat wSig dwCRC bid |
    // NBT max, cb | BT max, cb | cbBid | trailer, unit | BLOCKTRAILER cb wSig dwCRC bid cbInflated
    static const PageLayout ansi{512, 496, 496, 497, 498, 499, false, 500, 501, 502, 508, 504,
                                 31,  16,  41,  12,  4,   12,  64,    0,   2,   8,   4,   0};
    static const PageLayout unicode{512, 488, 488, 489, 490, 491, false, 496, 497, 498, 500, 504,
                                    15,  32,  20,  24,  8,   16,  64,    0,   2,   4,   8,   0};
    static const PageLayout k4{4096, 4056, 4056, 4058, 4060, 4061, true, 4072, 4073, 4074, 4076, 4080,
                               126,  32,   169,  24,   8,    24,   512,  0,    2,    4,    8,    18};
    switch (f) {
        case Format::Ansi: return ansi;
        case Format::Unicode: return unicode;
        case Format::Unicode4k: return k4;
    }
    return unicode;
}

BtPageHeader ReadBtPageHeader(const uint8_t* page, Format f) {
    const PageLayout& l = LayoutOf(f);
    BtPageHeader h;
    h.cEnt = l.wideCounts ? Get16(page + l.ibCEnt) : page[l.ibCEnt];
    h.cEntMax = l.wideCounts ? Get16(page + l.ibCEntMax) : page[l.ibCEntMax];
    h.cbEnt = page[l.ibCbEnt];
    h.cLevel = page[l.ibCLevel];
    h.ptype = page[l.ibPtype];
    return h;
}

uint16_t ComputeSig(uint64_t ib, uint64_t bid) {
    uint32_t v = uint32_t(ib) ^ uint32_t(bid);
    return uint16_t(uint16_t(v >> 16) ^ uint16_t(v));
}

void FinishPage(uint8_t* page, PageType type, uint64_t bid, uint64_t ib) {
    const PageLayout& l = UnicodeLayout();
    page[l.ibPtype] = type;
    page[l.ibPtypeRepeat] = type;
    bool signedPage = type == ptypeBBT || type == ptypeNBT || type == ptypeDL;
    Put16(page + l.ibPageSig, signedPage ? ComputeSig(ib, bid) : 0);
    Put32(page + l.ibPageCrc, ComputeCrc(page, kPageDataSize));
    Put64(page + l.ibPageBid, bid);
}

}  // namespace pst::ndb
