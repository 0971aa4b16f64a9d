/*
 * Converts an indexed info object between its stored bytes and a map of values keyed by index.
 * Read checks the stored object and fills the map, which the getters then query. In the other
 * direction the setters fill the same map and Encode lays it out as bytes. Because the map is
 * sorted, encoded entries come out in ascending index order, and MessageFile::Commit counts on
 * that to find the flags entry.
 */
#include "platform/dbx/indexed_info.h"

#include <algorithm>
#include <vector>

#include "platform/dbx/dbx_format.h"
#include "platform/dbx/dbx_io.h"

namespace mm::dbx {

bool IndexedInfo::Read(const DbxFile& file, uint64_t offset, std::string* error) {
    m_values.clear();
    m_entryPositions.clear();
    // Each failing exit lies before the loop that fills the maps, so a failed Read leaves the
    // object empty rather than half filled.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " (record at offset " + std::to_string(offset) + ")";
        m_values.clear();
        return false;
    };
    uint8_t header[kIndexedInfoHeaderSize];
    if (!file.ReadAt(offset, header, sizeof header)) return fail("record lies past the end of the file");
    if (Get32(header) != offset) return fail("record marker does not match its position");
    uint32_t bodyLength = Get32(header + 4);
    uint32_t count = header[10];
    if (bodyLength > kMaxIndexedInfoBody) return fail("record length is out of range");
    if (uint64_t(count) * 4 > bodyLength) return fail("record has more entries than room");
    std::string body(bodyLength, '\0');
    if (!file.ReadAt(offset + kIndexedInfoHeaderSize, body.data(), bodyLength))
        return fail("record lies past the end of the file");
    const uint32_t dataStart = count * 4;
    const uint32_t dataLength = bodyLength - dataStart;
    // Data values run from their offset to the next value's offset (or the end).
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(body.data()) + i * 4;
        if (!(e[0] & 0x80)) {
            uint32_t at = Get32(e) >> 8;
            // An offset equal to dataLength is refused as well, so a value in the data field has
            // at least one byte.
            if (at >= dataLength) return fail("record value lies outside its data");
            starts.push_back(at);
        }
    }
    std::sort(starts.begin(), starts.end());
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(body.data()) + i * 4;
        uint8_t index = e[0] & 0x7f;
        uint32_t v = Get32(e) >> 8;
        Value value;
        if (e[0] & 0x80) {
            value.direct = true;
            value.number = v;
        } else {
            // The value ends at the first start greater than its own. With starts 0 and 8 and 20
            // data bytes, the values are bytes 0-7 and 8-19. Entries that share an offset get the
            // same bytes, and the last value also takes in any padding.
            auto next = std::upper_bound(starts.begin(), starts.end(), v);
            uint32_t end = next == starts.end() ? dataLength : *next;
            value.data = body.substr(dataStart + v, end - v);
        }
        // If an index occurs twice, the later entry replaces the earlier one, in both maps.
        m_values[index] = std::move(value);
        m_entryPositions[index] = kIndexedInfoHeaderSize + i * 4;
    }
    return true;
}

uint32_t IndexedInfo::Number(uint8_t index) const {
    auto it = m_values.find(index);
    if (it == m_values.end()) return 0;
    if (it->second.direct) return it->second.number;
    if (it->second.data.size() < 4) return 0;
    return Get32(it->second.data.data());
}

uint64_t IndexedInfo::Number64(uint8_t index) const {
    auto it = m_values.find(index);
    if (it == m_values.end() || it->second.direct || it->second.data.size() < 8) return 0;
    return Get64(it->second.data.data());
}

std::string IndexedInfo::String(uint8_t index) const {
    auto it = m_values.find(index);
    if (it == m_values.end() || it->second.direct) return std::string();
    const std::string& d = it->second.data;
    size_t nul = d.find('\0');
    return nul == std::string::npos ? d : d.substr(0, nul);
}

// Only Read fills these positions; the setters leave them alone. A present entry lies behind the
// 12-byte header, so 0 can stand for absent.
uint32_t IndexedInfo::EntryPosition(uint8_t index) const {
    auto it = m_entryPositions.find(index);
    return it == m_entryPositions.end() ? 0 : it->second;
}

void IndexedInfo::SetDirect(uint8_t index, uint32_t value) {
    Value v;
    v.direct = true;
    // Bits above the low 24 are dropped, since the entry has only three bytes for the value.
    // Larger numbers need SetNumber.
    v.number = value & 0xffffff;
    m_values[index & 0x7f] = v;
}

void IndexedInfo::SetNumber(uint8_t index, uint32_t value) {
    Value v;
    v.data.resize(4);
    Put32(v.data.data(), value);
    m_values[index & 0x7f] = v;
}

void IndexedInfo::SetNumber64(uint8_t index, uint64_t value) {
    Value v;
    v.data.resize(8);
    Put64(v.data.data(), value);
    m_values[index & 0x7f] = v;
}

void IndexedInfo::SetString(uint8_t index, const std::string& bytes) {
    Value v;
    size_t nul = bytes.find('\0');
    v.data = nul == std::string::npos ? bytes : bytes.substr(0, nul);
    v.data.push_back('\0');
    m_values[index & 0x7f] = v;
}

// Must count exactly what Encode writes. One direct value and one 3-byte string (NUL included)
// give 2 * 4 + 3 = 11, rounded up to 12, plus the header: 24 bytes.
uint32_t IndexedInfo::EncodedSize() const {
    uint32_t data = 0;
    for (const auto& [index, v] : m_values)
        if (!v.direct) data += uint32_t(v.data.size());
    uint32_t body = uint32_t(m_values.size()) * 4 + data;
    body = (body + 3) & ~3u;
    return kIndexedInfoHeaderSize + body;
}

// The offset goes into the object itself and Read compares it with the position, so the bytes are
// valid only at that place in the file.
std::string IndexedInfo::Encode(uint32_t offset) const {
    const uint32_t total = EncodedSize();
    std::string out(total, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
    Put32(p, offset);
    Put32(p + 4, total - kIndexedInfoHeaderSize);
    // This length field has 16 bits; a longer object stores 0 here, and Read relies on the 32-bit
    // body length instead.
    Put16(p + 8, total <= 0xffff ? uint16_t(total) : 0);
    p[10] = uint8_t(m_values.size());
    p[11] = 1;
    uint8_t* entry = p + kIndexedInfoHeaderSize;
    uint8_t* dataBase = entry + m_values.size() * 4;
    uint32_t at = 0;
    for (const auto& [index, v] : m_values) {
        uint32_t stored = v.direct ? v.number : at;
        // The index is the low byte and the value the upper three: index 5 with direct value 3
        // gives 0x385, stored as 85 03 00 00.
        Put32(entry, uint32_t(index | (v.direct ? 0x80 : 0)) | stored << 8);
        entry += 4;
        if (!v.direct) {
            std::copy(v.data.begin(), v.data.end(), dataBase + at);
            at += uint32_t(v.data.size());
        }
    }
    return out;
}

}  // namespace mm::dbx
