// The 32-bit checksum used by pages, blocks and the file header: the common
// CRC-32 polynomial, started at zero and with no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst::ndb {

// Continues from `crc` (the value over the bytes before `data`).
uint32_t ComputeCrc(const void* data, size_t size, uint32_t crc = 0);
// Tests only: the byte-table form that ComputeCrc uses for short inputs and on
// processors without carry-less multiplication.
uint32_t ComputeCrcWithTablesForTesting(const void* data, size_t size, uint32_t crc = 0);

}  // namespace pst::ndb
