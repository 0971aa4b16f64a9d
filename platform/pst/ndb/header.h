// The file HEADER of a Unicode store (the first 564 bytes of the file).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pst/ndb/root.h"

namespace pst::ndb {

// Where the HEADER's fields sit (byte offsets from the start of the file). The
// fields up to rgnid differ in width between ANSI and Unicode stores.
namespace hdr {
constexpr char kMagic[4] = {'!', 'B', 'D', 'N'};
constexpr size_t dwMagic = 0;       // kMagic
constexpr size_t dwCRCPartial = 4;  // over cbCRCPartial bytes from wMagicClient
constexpr size_t wMagicClient = 8;
constexpr size_t wVer = 10;
constexpr size_t wVerClient = 12;
constexpr size_t bPlatformCreate = 14;
constexpr size_t bPlatformAccess = 15;
constexpr size_t cbCRCPartial = 471;
constexpr size_t cbCRCFull = 516;
// Unicode stores.
constexpr size_t bidNextP = 32;
constexpr size_t dwUnique = 40;
constexpr size_t rgnid = 44;
constexpr size_t root = 180;
constexpr size_t rgbFM = 256;
constexpr size_t rgbFP = 384;
constexpr size_t bSentinel = 512;
constexpr size_t bCryptMethod = 513;
constexpr size_t bidNextB = 516;
constexpr size_t dwCRCFull = 524;
constexpr size_t cbUnicode = 564;
// ANSI stores.
constexpr size_t rootAnsi = 164;
constexpr size_t bCryptMethodAnsi = 461;
constexpr size_t cbAnsi = 512;
constexpr uint8_t kSentinel = 0x80;  // bSentinel
}  // namespace hdr

constexpr uint8_t NDB_CRYPT_NONE = 0x00;
constexpr uint8_t NDB_CRYPT_PERMUTE = 0x01;
constexpr uint8_t NDB_CRYPT_CYCLIC = 0x02;

struct Header {
    uint64_t bidNextP = 0;
    uint64_t bidNextB = 0;
    uint32_t dwUnique = 0;
    std::array<uint32_t, 32> rgnid{};
    Root root;
    uint8_t bCryptMethod = NDB_CRYPT_NONE;

    static constexpr size_t kSize = hdr::cbUnicode;
    // Writes the whole header with both checksums. A header read from a file
    // keeps the fields this writer does not manage as they were.
    void Serialize(uint8_t* p) const;
    // Reads the header of a Unicode store; false with a reason when the magic,
    // the version or a checksum is wrong.
    bool Parse(const uint8_t* p, std::string* err);

private:
    std::array<uint8_t, kSize> base_{};
    bool hasBase_ = false;
};

}  // namespace pst::ndb
