#include "platform/pst/ndb/page.h"

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

uint16_t ComputeSig(uint64_t ib, uint64_t bid) {
    uint32_t v = uint32_t(ib) ^ uint32_t(bid);
    return uint16_t(uint16_t(v >> 16) ^ uint16_t(v));
}

void FinishPage(uint8_t* page, PageType type, uint64_t bid, uint64_t ib) {
    page[496] = type;
    page[497] = type;
    bool signedPage = type == ptypeBBT || type == ptypeNBT || type == ptypeDL;
    Put16(page + 498, signedPage ? ComputeSig(ib, bid) : 0);
    Put32(page + 500, ComputeCrc(page, kPageDataSize));
    Put64(page + 504, bid);
}

}  // namespace pst::ndb
