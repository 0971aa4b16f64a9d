// 512-byte pages and their PAGETRAILER.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst::ndb {

constexpr size_t kPageSize = 512;
constexpr size_t kPageDataSize = 496;

enum PageType : uint8_t {
    ptypeBBT = 0x80,
    ptypeNBT = 0x81,
    ptypeFMap = 0x82,
    ptypePMap = 0x83,
    ptypeAMap = 0x84,
    ptypeFPMap = 0x85,
    ptypeDL = 0x86,
};

// The signature of a page or block at `ib` with id `bid`.
uint16_t ComputeSig(uint64_t ib, uint64_t bid);

// Fills the trailer of a 512-byte page whose first 496 bytes are already set.
// B-tree and density-list pages are signed; map pages carry signature 0.
void FinishPage(uint8_t* page, PageType type, uint64_t bid, uint64_t ib);

}  // namespace pst::ndb
