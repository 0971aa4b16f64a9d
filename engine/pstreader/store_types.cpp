#include "engine/pstreader/store_types.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/core/utf16.h"

namespace pstreader {

PROPERTY_LIST& PROPERTY_LIST::operator=(PROPERTY_LIST&& o) noexcept {
    if (this != &o) {
        Clear();
        items = std::move(o.items);
        o.items.clear();
    }
    return *this;
}

PROPERTY_LIST::~PROPERTY_LIST() { Clear(); }

void PROPERTY_LIST::Clear() {
    for (auto& p : items)
        if (!p.valueFile.empty()) std::remove(p.valueFile.c_str());
    items.clear();
}

void PROPERTY_LIST::AddProperty(uint16_t id, uint16_t type, const uint8_t* value, size_t size) {
    PROPERTY_NODE n;
    n.id = id;
    n.type = type;
    if (size) n.data.assign(value, value + size);
    items.push_back(std::move(n));
}

void PROPERTY_LIST::AddPropertyFile(uint16_t id, uint16_t type, const std::string& path) {
    PROPERTY_NODE n;
    n.id = id;
    n.type = type;
    n.valueFile = path;
    items.push_back(std::move(n));
}

const PROPERTY_NODE* PROPERTY_LIST::Find(uint16_t id) const {
    for (const auto& p : items)
        if (p.id == id) return &p;
    return nullptr;
}

Bytes PROPERTY_LIST::ValueBytes(const PROPERTY_NODE& p) const {
    if (p.valueFile.empty()) return p.data;
    std::ifstream in(p.valueFile, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// Windows-1252 bytes 0x80-0x9F; the rest of the code page equals Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
}  // namespace

std::string PropertyText(uint16_t type, const uint8_t* data, size_t size) {
    if (type == 0x001F) {
        std::u16string u;
        for (size_t i = 0; i + 1 < size; i += 2) {
            char16_t c = char16_t(mm::Get16(data + i));
            if (!c) break;
            u.push_back(c);
        }
        return mm::Utf16ToUtf8(u);
    }
    std::u16string u;
    for (size_t i = 0; i < size && data[i]; ++i) {
        uint8_t b = data[i];
        u.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return mm::Utf16ToUtf8(u);
}

}  // namespace pstreader
