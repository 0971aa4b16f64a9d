// Reading the properties of one message, attachment or recipient row: typed
// getters on a PROPERTY_LIST, body files, the compressed RTF body, the named-
// property map as the agent's property file needs it, the property file itself,
// and the readable renderings of types and values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pstreader/store_types.h"

namespace pstreader {

struct NamedProperty;

// ---- getters (the first node with the id counts)

// True when the raw value starts with a subject prefix marker (0x01 and a length byte).
bool HasSubjectPrefix(const uint8_t* bytes, size_t size);
// The text of a PT_UNICODE or PT_STRING8 property; "" for any other type or when missing.
std::string GetCStringValue(const PROPERTY_LIST& list, uint16_t id, bool stripSubjectPrefix = false);
// The value bytes (from memory or the value file); false when missing or unreadable.
bool GetRawValue(const PROPERTY_LIST& list, uint16_t id, Bytes& out);
int32_t GetLongValue(const PROPERTY_LIST& list, uint16_t id);
uint64_t GetFileTimeValue(const PROPERTY_LIST& list, uint16_t id);
bool GetBoolValue(const PROPERTY_LIST& list, uint16_t id);
// Writes the value to `target`, or gives the value file that already holds it. Returns
// the path ("" when missing, empty or not writable); size and isUnicode (PT_UNICODE) set.
std::string WriteValueToFile(const PROPERTY_LIST& list, uint16_t id, const std::string& target, uint64_t& size,
                             bool& isUnicode);
// An 8-byte FILETIME as local "%a %m/%d/%Y %H:%M %p" (raw: its decimal ticks); "" when
// missing, not 8 bytes or not a date after 1900.
std::string GetDateText(const PROPERTY_LIST& list, uint16_t id, bool raw);
// A FILETIME as local "%a %m/%d/%Y %H:%M %p"; "" unless it is a date after 1900.
std::string FileTimeText(uint64_t ticks);

// ---- compressed RTF (MS-OXRTFCP)

// Decompresses an "LZFu" stream or unwraps a "MELA" one; false when the header is neither.
bool DecompressRtfBytes(const uint8_t* data, size_t size, std::string& out);
// The same, written to a file in binary.
bool DecompressRtf(const uint8_t* data, size_t size, const std::string& rtfPath);
// True when the first 64 KB hold "rtf" and more than five "{" or "}".
bool IsRtfFile(const std::string& path);
// PidTagRtfCompressed (type binary) decompressed into rtfPath; false (no file) otherwise.
bool WriteRtfBody(const PROPERTY_LIST& list, uint16_t id, const std::string& rtfPath);

// ---- the named-property map of the property file

struct NAMED_PROPERTY_MAP {
    std::vector<uint32_t> lids;
    std::vector<uint16_t> ids;
    std::vector<std::string> sets;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    // Number-named entries of the store's name-to-id map.
    static NAMED_PROPERTY_MAP FromNamedProperties(const std::vector<NamedProperty>& named);
    // The LID and set text of the first entry with that store id; the id itself and
    // an unchanged name when there is none.
    uint16_t FindById(uint16_t storeId, std::string& name) const;
};

// The agent's property file: one record per node (id, type, name length, name bytes,
// data length, data). PidTagMessageDeliveryTime is left out, and so is a named
// property (0x8000 and up) that the map cannot name. False when the file cannot be written.
bool SavePropertyToFIle(const PROPERTY_LIST& list, const std::string& path, const NAMED_PROPERTY_MAP& map);

// ---- renderings

std::string GetTypeName(uint16_t type);
std::string GetValueText(const PROPERTY_LIST& list, const PROPERTY_NODE& node);
std::string GetHexDump(const PROPERTY_LIST& list, const PROPERTY_NODE& node);
bool IsAddressText(const std::string& text);
inline uint32_t NodeType(uint32_t v) { return v & 0x1F; }
inline uint32_t NodeIndex(uint32_t v) { return v >> 5; }
inline uint32_t HeapIndex(uint32_t v) { return (v >> 5) & 0x7FF; }
inline uint32_t HeapBlockIndex(uint32_t v) { return v >> 16; }

}  // namespace pstreader
