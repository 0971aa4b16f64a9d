/*
 * Holds the working parts of the property model: GUIDs to and from bytes and text, typed lookup in
 * a property bag, and access to attachment content. Values are stored under the id part of their
 * tag, and the typed getters go through Get and then test which type the value really holds. A
 * missing property and one of another type therefore look alike to the caller. Attachment content
 * lies either in memory or behind a source, a difference that ContentSize and LoadContent hide.
 */
#include "property.h"

#include <cstdio>
#include <cstring>

#include "platform/core/little_endian.h"

namespace mapi {

namespace {
// Being constexpr, it lets the constants below be initialised at compile time, so static
// initialisers elsewhere can use them whatever the start-up order.
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    return Guid{d1, d2, d3, d4};
}
}  // namespace

const Guid PS_MAPI = MakeGuid(0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PS_PUBLIC_STRINGS = MakeGuid(0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PS_INTERNET_HEADERS = MakeGuid(0x00020386, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Common = MakeGuid(0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Address = MakeGuid(0x00062004, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Appointment = MakeGuid(0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Task = MakeGuid(0x00062003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Log = MakeGuid(0x0006200A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Note = MakeGuid(0x0006200E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
const Guid PSETID_Meeting = MakeGuid(0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05});

// The first three fields are written little-endian and the last eight bytes as they stand, so
// PSETID_Common starts 08 20 06 00.
std::array<uint8_t, 16> Guid::ToBytes() const {
    std::array<uint8_t, 16> b{};
    mm::Put32(b.data(), data1);
    mm::Put16(b.data() + 4, data2);
    mm::Put16(b.data() + 6, data3);
    std::memcpy(&b[8], data4.data(), 8);
    return b;
}

// Reads exactly 16 bytes without a length check; the caller must have that many at the pointer.
Guid Guid::FromBytes(const uint8_t* p) {
    Guid g;
    g.data1 = mm::Get32(p);
    g.data2 = mm::Get16(p + 4);
    g.data3 = mm::Get16(p + 6);
    std::memcpy(g.data4.data(), p + 8, 8);
    return g;
}

namespace {
// The format must take eleven values in this order. The longest text, with braces, is 38
// characters plus the terminator, which fits the buffer.
std::string GuidText(const Guid& g, const char* format) {
    char buf[40];
    std::snprintf(buf, sizeof buf, format, g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}
}  // namespace

std::string Guid::ToString() const { return GuidText(*this, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"); }

std::string Guid::ToLowerString(bool braces) const {
    return GuidText(*this, braces ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                                  : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

// Accepts the 36-character form, bare or in a pair of braces, with hex digits in either case.
// Anything else gives nullopt.
std::optional<Guid> Guid::Parse(const std::string& text) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    // The length is tested first, so the fixed positions read here and below lie inside the
    // string.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
    // Takes exactly n hex digits and refuses signs and spaces. The longest group has 12 digits, 48
    // bits, so the value can't overflow.
    auto hex = [&](size_t pos, size_t n, uint64_t& out) {
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            char c = t[i];
            int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            out = out << 4 | uint64_t(v);
        }
        return true;
    };
    uint64_t a, b, c, d, e;
    if (!hex(0, 8, a) || !hex(9, 4, b) || !hex(14, 4, c) || !hex(19, 4, d) || !hex(24, 12, e)) return std::nullopt;
    Guid g;
    g.data1 = uint32_t(a);
    g.data2 = uint16_t(b);
    g.data3 = uint16_t(c);
    // The last two groups are read high byte first: "C000" gives C0 and 00, and the 12-digit group
    // is shifted by 40 bits for its first byte down to 0 for its last.
    g.data4[0] = uint8_t(d >> 8);
    g.data4[1] = uint8_t(d);
    for (int i = 0; i < 6; ++i) g.data4[2 + i] = uint8_t(e >> (8 * (5 - i)));
    return g;
}

// Only the id is the key, so setting the same id with another type replaces both the old value and
// its type.
void PropertyBag::Set(PropTag tag, Value v) { tagged_[TagId(tag)] = Property{TagType(tag), std::move(v)}; }

void PropertyBag::SetNamed(const NamedKey& key, uint16_t type, Value v) { named_[key] = Property{type, std::move(v)}; }

// The pointer leads into the bag and is no copy; it must not outlive the bag.
const Property* PropertyBag::Get(PropId id) const {
    auto it = tagged_.find(id);
    return it == tagged_.end() ? nullptr : &it->second;
}

const Property* PropertyBag::GetNamed(const NamedKey& key) const {
    auto it = named_.find(key);
    return it == named_.end() ? nullptr : &it->second;
}

std::optional<std::string> PropertyBag::GetString(PropId id) const {
    auto* p = Get(id);
    if (p)
        if (auto* s = std::get_if<std::string>(&p->value)) return *s;
    return std::nullopt;
}

// No conversion takes place: a value held as a 64-bit integer or a bool gives nullopt here.
std::optional<int32_t> PropertyBag::GetInt(PropId id) const {
    auto* p = Get(id);
    if (p)
        if (auto* v = std::get_if<int32_t>(&p->value)) return *v;
    return std::nullopt;
}

std::optional<int64_t> PropertyBag::GetI8(PropId id) const {
    auto* p = Get(id);
    if (p)
        if (auto* v = std::get_if<int64_t>(&p->value)) return *v;
    return std::nullopt;
}

std::optional<bool> PropertyBag::GetBool(PropId id) const {
    auto* p = Get(id);
    if (p)
        if (auto* v = std::get_if<bool>(&p->value)) return *v;
    return std::nullopt;
}

std::optional<FileTime> PropertyBag::GetTime(PropId id) const {
    auto* p = Get(id);
    if (p)
        if (auto* v = std::get_if<FileTime>(&p->value)) return *v;
    return std::nullopt;
}

// Returns a pointer to spare a copy of what may be a large value; null covers both a missing
// property and another type.
const Binary* PropertyBag::GetBinary(PropId id) const {
    auto* p = Get(id);
    return p ? std::get_if<Binary>(&p->value) : nullptr;
}

uint64_t ContentSize(const Attachment& a) { return a.source ? a.source->Size() : a.data.size(); }

// Use the returned pointer, not `storage`: content already in memory is returned in place and
// leaves `storage` untouched. The result is usable only while both the attachment and `storage`
// live.
const Binary* LoadContent(const Attachment& a, Binary& storage, std::string* error) {
    if (!a.source) return &a.data;
    storage.clear();
    storage.reserve(size_t(a.source->Size()));
    bool ok = a.source->Read(
        [&](const uint8_t* p, size_t n) {
            storage.insert(storage.end(), p, p + n);
            return true;
        },
        error);
    // `storage` may hold part of the content at this point, so the caller gets null instead.
    if (!ok) return nullptr;
    return &storage;
}

// Copies attachments one by one because each owns its embedded message through a unique_ptr.
// Embedded messages are cloned recursively to any depth, while a source is shared with the
// original rather than read.
Message Message::Clone() const {
    Message m;
    m.props = props;
    m.recipients = recipients;
    for (const auto& a : attachments) {
        Attachment c;
        c.props = a.props;
        c.data = a.data;
        c.source = a.source;
        if (a.embedded) c.embedded = std::make_unique<Message>(a.embedded->Clone());
        m.attachments.push_back(std::move(c));
    }
    return m;
}

}  // namespace mapi
