// The file HEADER of a Unicode store (the first 564 bytes of the file).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/pst/ndb/root.h"

namespace pst::ndb {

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

    static constexpr size_t kSize = 564;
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
