// The ROOT structure inside the file header: file size, allocation map state and
// the two B-tree roots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pst/ndb/block_id.h"

namespace pst::ndb {

constexpr uint8_t VALID_AMAP2 = 0x02;

// Where the ROOT's fields sit (from the start of the ROOT); a BREF holds the bid
// and then the ib, each 4 bytes in ANSI stores and 8 in Unicode stores.
struct RootLayout {
    size_t ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree, BREFNBT, BREFBBT, fAMapValid;
};
constexpr RootLayout kRootUnicode{4, 12, 20, 28, 36, 52, 68};
constexpr RootLayout kRootAnsi{4, 8, 12, 16, 20, 28, 36};

struct Root {
    uint64_t ibFileEof = 0;
    uint64_t ibAMapLast = 0;
    uint64_t cbAMapFree = 0;
    uint64_t cbPMapFree = 0;
    Bref brefNbt;
    Bref brefBbt;
    uint8_t fAMapValid = VALID_AMAP2;

    static constexpr size_t kSize = 72;
    void Serialize(uint8_t* p) const;
    void Parse(const uint8_t* p);
};

}  // namespace pst::ndb
