/*
 * Converts the store's header between its fields and the 564 bytes at the start of the file. Parse
 * checks the magic, version, checksums and sentinel before it takes over a field, and then keeps a
 * copy of the raw bytes. Serialize overlays the managed fields on that copy, or on a fresh
 * template when nothing was parsed, and computes the checksums last because they cover those
 * fields.
 */
#include "platform/pst/ndb/header.h"

#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

void Header::Serialize(uint8_t* p) const {
    if (hasBase_) {
        std::memcpy(p, base_.data(), kSize);
    } else {
        std::memset(p, 0, kSize);
        std::memcpy(p + hdr::dwMagic, hdr::kMagic, 4);
        p[hdr::wMagicClient] = 'S';
        p[hdr::wMagicClient + 1] = 'M';
        Put16(p + hdr::wVer, kVerUnicode);
        Put16(p + hdr::wVerClient, 19);
        p[hdr::bPlatformCreate] = 0x01;
        p[hdr::bPlatformAccess] = 0x01;
        std::memset(p + hdr::rgbFM, 0xFF, 128);  // deprecated
        std::memset(p + hdr::rgbFP, 0xFF, 128);  // deprecated
        p[hdr::bSentinel] = hdr::kSentinel;
    }
    Put64(p + hdr::bidNextP, bidNextP);
    Put32(p + hdr::dwUnique, dwUnique);
    for (int i = 0; i < 32; ++i) Put32(p + hdr::rgnid + 4 * i, rgnid[i]);
    root.Serialize(p + hdr::root);
    p[hdr::bCryptMethod] = bCryptMethod;
    Put64(p + hdr::bidNextB, bidNextB);
    // Both sums start at byte 8: the partial one covers bytes 8 to 478, the full one bytes 8 to
    // 523, ending just before its own place at 524. Neither covers a checksum, so their order is
    // free.
    Put32(p + hdr::dwCRCPartial, ComputeCrc(p + hdr::wMagicClient, hdr::cbCRCPartial));
    Put32(p + hdr::dwCRCFull, ComputeCrc(p + hdr::wMagicClient, hdr::cbCRCFull));
}

bool Header::Parse(const uint8_t* p, std::string* err) {
    auto fail = [&](const char* why) {
        if (err) *err = why;
        return false;
    };
    if (std::memcmp(p + hdr::dwMagic, hdr::kMagic, 4) != 0) return fail("not a PST or OST store (no !BDN magic)");
    uint16_t ver = Get16(p + hdr::wVer);
    if (ver != kVerUnicode && ver != kVerUnicodeOst) return fail("not a Unicode store with 512-byte pages");
    if (Get32(p + hdr::dwCRCPartial) != ComputeCrc(p + hdr::wMagicClient, hdr::cbCRCPartial) ||
        Get32(p + hdr::dwCRCFull) != ComputeCrc(p + hdr::wMagicClient, hdr::cbCRCFull))
        return fail("the header checksum does not match");
    if (p[hdr::bSentinel] != hdr::kSentinel) return fail("the header is damaged");
    bidNextP = Get64(p + hdr::bidNextP);
    dwUnique = Get32(p + hdr::dwUnique);
    for (int i = 0; i < 32; ++i) rgnid[i] = Get32(p + hdr::rgnid + 4 * i);
    root.Parse(p + hdr::root);
    bCryptMethod = p[hdr::bCryptMethod];
    // A refusal here comes after the fields above were replaced, while base_ and hasBase_ keep
    // their former state.
    if (bCryptMethod > NDB_CRYPT_CYCLIC) return fail("unknown block encoding");
    bidNextB = Get64(p + hdr::bidNextB);
    std::memcpy(base_.data(), p, kSize);
    hasBase_ = true;
    return true;
}

}  // namespace pst::ndb
