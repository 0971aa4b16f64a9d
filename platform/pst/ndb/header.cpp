#include "platform/pst/ndb/header.h"

#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

void Header::Serialize(uint8_t* p) const {
    if (hasBase_) {
        std::memcpy(p, base_.data(), kSize);
    } else {
        std::memset(p, 0, kSize);
        p[0] = '!'; p[1] = 'B'; p[2] = 'D'; p[3] = 'N';
        p[8] = 'S'; p[9] = 'M';           // wMagicClient
        Put16(p + 10, 23);                // wVer: Unicode
        Put16(p + 12, 19);                // wVerClient
        p[14] = 0x01;                     // bPlatformCreate
        p[15] = 0x01;                     // bPlatformAccess
        std::memset(p + 256, 0xFF, 128);  // rgbFM (deprecated)
        std::memset(p + 384, 0xFF, 128);  // rgbFP (deprecated)
        p[512] = 0x80;                    // bSentinel
    }
    Put64(p + 32, bidNextP);
    Put32(p + 40, dwUnique);
    for (int i = 0; i < 32; ++i) Put32(p + 44 + 4 * i, rgnid[i]);
    root.Serialize(p + 180);
    p[513] = bCryptMethod;
    Put64(p + 516, bidNextB);
    Put32(p + 4, ComputeCrc(p + 8, 471));
    Put32(p + 524, ComputeCrc(p + 8, 516));
}


bool Header::Parse(const uint8_t* p, std::string* err) {
    auto fail = [&](const char* why) {
        if (err) *err = why;
        return false;
    };
    if (p[0] != '!' || p[1] != 'B' || p[2] != 'D' || p[3] != 'N') return fail("not a PST or OST store (no !BDN magic)");
    uint16_t ver = Get16(p + 10);
    if (ver != 23 && ver != 21) return fail("not a Unicode store with 512-byte pages");
    if (Get32(p + 4) != ComputeCrc(p + 8, 471) || Get32(p + 524) != ComputeCrc(p + 8, 516))
        return fail("the header checksum does not match");
    if (p[512] != 0x80) return fail("the header is damaged");
    bidNextP = Get64(p + 32);
    dwUnique = Get32(p + 40);
    for (int i = 0; i < 32; ++i) rgnid[i] = Get32(p + 44 + 4 * i);
    root.Parse(p + 180);
    bCryptMethod = p[513];
    if (bCryptMethod > NDB_CRYPT_CYCLIC) return fail("unknown block encoding");
    bidNextB = Get64(p + 516);
    std::memcpy(base_.data(), p, kSize);
    hasBase_ = true;
    return true;
}

}  // namespace pst::ndb
