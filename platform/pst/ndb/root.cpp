#include "platform/pst/ndb/root.h"

#include <cstring>

#include "platform/pst/ndb/bytes.h"

namespace pst::ndb {

void Root::Serialize(uint8_t* p) const {
    std::memset(p, 0, kSize);
    Put64(p + 4, ibFileEof);
    Put64(p + 12, ibAMapLast);
    Put64(p + 20, cbAMapFree);
    Put64(p + 28, cbPMapFree);
    Put64(p + 36, brefNbt.bid);
    Put64(p + 44, brefNbt.ib);
    Put64(p + 52, brefBbt.bid);
    Put64(p + 60, brefBbt.ib);
    p[68] = fAMapValid;
}

void Root::Parse(const uint8_t* p) {
    ibFileEof = Get64(p + 4);
    ibAMapLast = Get64(p + 12);
    cbAMapFree = Get64(p + 20);
    cbPMapFree = Get64(p + 28);
    brefNbt = {Get64(p + 36), Get64(p + 44)};
    brefBbt = {Get64(p + 52), Get64(p + 60)};
    fAMapValid = p[68];
}

}  // namespace pst::ndb
