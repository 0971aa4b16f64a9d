// The indexed info object: the record of one message (message info) or one folder
// (folder info). A 12-byte header (own offset, body length, object length, entry count,
// change count), then one 4-byte index entry per value (index in bits 0-6, bit 7 set
// when the 3-byte value is the value itself, else the 3-byte value is the offset of the
// value in the data field), then the data field, padded to a multiple of 4.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace mm::dbx {

class DbxFile;

class IndexedInfo {
public:
    struct Value {
        bool direct = false;  // held in the index entry itself (at most 24 bits)
        uint32_t number = 0;  // direct value
        std::string data;     // bytes of a value kept in the data field
    };

    // --- reading ---
    // Reads the object at `offset`. Checks the object marker, the lengths against the
    // file, and every entry against the data field; false with *error on damage.
    bool Read(const DbxFile& file, uint64_t offset, std::string* error);
    bool Has(uint8_t index) const { return m_values.count(index) != 0; }
    // A number: the direct value, or the first 4 bytes of the data (0 when absent).
    uint32_t Number(uint8_t index) const;
    // A c-string (up to its first NUL); empty when absent.
    std::string String(uint8_t index) const;
    // An 8-byte value (a FILETIME); 0 when absent or short.
    uint64_t Number64(uint8_t index) const;
    // Byte position of the entry of `index` inside the object (for patching a direct
    // value in place); 0 when the index is absent.
    uint32_t EntryPosition(uint8_t index) const;

    // --- building ---
    void SetDirect(uint8_t index, uint32_t value);            // value < 2^24
    void SetNumber(uint8_t index, uint32_t value);            // 4 bytes in the data field
    void SetNumber64(uint8_t index, uint64_t value);          // 8 bytes in the data field
    void SetString(uint8_t index, const std::string& bytes);  // NUL added; cut at an inner NUL
    // The object as stored at file offset `offset`.
    std::string Encode(uint32_t offset) const;
    // The length Encode will produce.
    uint32_t EncodedSize() const;

private:
    std::map<uint8_t, Value> m_values;
    std::map<uint8_t, uint32_t> m_entryPositions;
};

// Largest indexed info body accepted when reading (real records are a few hundred bytes).
constexpr uint32_t kMaxIndexedInfoBody = 0x10000;

}  // namespace mm::dbx
