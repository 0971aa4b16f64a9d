#include "platform/pst/ndb/header.h"

#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

void Header::Serialize(uint8_t* p) const {
    std::memset(p, 0, kSize);
    p[0] = '!'; p[1] = 'B'; p[2] = 'D'; p[3] = 'N';
    p[8] = 'S'; p[9] = 'M';           // wMagicClient
    Put16(p + 10, 23);                // wVer: Unicode
    Put16(p + 12, 19);                // wVerClient
    p[14] = 0x01;                     // bPlatformCreate
    p[15] = 0x01;                     // bPlatformAccess
    Put64(p + 32, bidNextP);
    Put32(p + 40, dwUnique);
    for (int i = 0; i < 32; ++i) Put32(p + 44 + 4 * i, rgnid[i]);
    root.Serialize(p + 180);
    std::memset(p + 256, 0xFF, 128);  // rgbFM (deprecated)
    std::memset(p + 384, 0xFF, 128);  // rgbFP (deprecated)
    p[512] = 0x80;                    // bSentinel
    p[513] = bCryptMethod;
    Put64(p + 516, bidNextB);
    Put32(p + 4, ComputeCrc(p + 8, 471));
    Put32(p + 524, ComputeCrc(p + 8, 516));
}

}  // namespace pst::ndb
