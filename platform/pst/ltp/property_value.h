// The on-disk form of property values: fixed-size values for table cells and
// property entries, and the byte form of variable-size values.
#pragma once

#include <cstdint>

#include "platform/mapi/property.h"
#include "platform/pst/ndb/bytes.h"

namespace pst::ltp {

// The type a value is stored with: 8-bit strings are stored as Unicode.
uint16_t StoredType(uint16_t type);
// Bytes of a table cell of this type (1, 2, 4 or 8; 4 for values held elsewhere).
uint8_t CellSize(uint16_t type);
// True when a property entry holds the value itself (4 bytes or less).
bool IsInlineInPc(uint16_t type);
// True when a table cell holds the value itself (not a reference).
bool IsInlineInTable(uint16_t type);
// The fixed-size value (little-endian, CellSize bytes used) of an inline type.
uint64_t FixedValue(const mapi::Property& p);
// The bytes of a value stored by reference.
ndb::Bytes VariableValue(const mapi::Property& p);

}  // namespace pst::ltp
