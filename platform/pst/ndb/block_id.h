// Block ids (BID) and block references (BREF). Bit 1 marks an internal block
// (a tree of other blocks); bit 0 is reserved. Data BIDs advance by 4, page
// BIDs by 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst::ndb {

constexpr uint64_t kBidInternal = 0x2;

constexpr bool IsInternalBid(uint64_t bid) { return (bid & kBidInternal) != 0; }

struct Bref {
    uint64_t bid = 0;
    uint64_t ib = 0;
};

}  // namespace pst::ndb
