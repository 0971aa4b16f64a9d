#include "platform/pst/ndb/root.h"

#include <cstring>

#include "platform/pst/ndb/bytes.h"

namespace pst::ndb {

void Root::Serialize(uint8_t* p) const {
    const RootLayout& r = kRootUnicode;
    std::memset(p, 0, kSize);
    Put64(p + r.ibFileEof, ibFileEof);
    Put64(p + r.ibAMapLast, ibAMapLast);
    Put64(p + r.cbAMapFree, cbAMapFree);
    Put64(p + r.cbPMapFree, cbPMapFree);
    Put64(p + r.BREFNBT, brefNbt.bid);
    Put64(p + r.BREFNBT + 8, brefNbt.ib);
    Put64(p + r.BREFBBT, brefBbt.bid);
    Put64(p + r.BREFBBT + 8, brefBbt.ib);
    p[r.fAMapValid] = fAMapValid;
}

void Root::Parse(const uint8_t* p) {
    const RootLayout& r = kRootUnicode;
    ibFileEof = Get64(p + r.ibFileEof);
    ibAMapLast = Get64(p + r.ibAMapLast);
    cbAMapFree = Get64(p + r.cbAMapFree);
    cbPMapFree = Get64(p + r.cbPMapFree);
    brefNbt = {Get64(p + r.BREFNBT), Get64(p + r.BREFNBT + 8)};
    brefBbt = {Get64(p + r.BREFBBT), Get64(p + r.BREFBBT + 8)};
    fAMapValid = p[r.fAMapValid];
}

}  // namespace pst::ndb
