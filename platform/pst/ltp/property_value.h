// The on-disk form of property values: fixed-size values for table cells and
// property entries, and the byte form of variable-size values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/mapi/property.h"
#include "platform/pst/ndb/bytes.h"

namespace pst::ltp {

// The type a value is stored with: 8-bit strings are stored as Unicode.
uint16_t StoredType(uint16_t type);
// UTF-8 text -> its bytes in the store's code page, for 8-bit strings kept as 8-bit.
using EightBitText = std::function<std::string(const std::string& utf8)>;
// True for PT_STRING8 and PT_MV_STRING8.
bool IsEightBitText(uint16_t type);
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
// The bytes of a PT_STRING8 or PT_MV_STRING8 value kept as 8-bit text: each text as
// `encode` gives it (multi-valued: count, offsets, then each text with its NUL).
ndb::Bytes EightBitValue(const mapi::Property& p, const EightBitText& encode);

}  // namespace pst::ltp
