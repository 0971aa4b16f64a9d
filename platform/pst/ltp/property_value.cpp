#include "platform/pst/ltp/property_value.h"

#include <cstring>

#include "platform/core/utf16.h"

namespace pst::ltp {

using namespace mapi;
using ndb::Bytes;

uint16_t StoredType(uint16_t type) {
    if (type == PT_STRING8) return PT_UNICODE;
    if (type == PT_MV_STRING8) return PT_MV_UNICODE;
    return type;
}

bool IsEightBitText(uint16_t type) { return type == PT_STRING8 || type == PT_MV_STRING8; }

uint8_t CellSize(uint16_t type) {
    switch (type) {
        case PT_BOOLEAN: return 1;
        case PT_SHORT: return 2;
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR: return 4;
        case PT_I8:
        case PT_DOUBLE:
        case PT_CURRENCY:
        case PT_APPTIME:
        case PT_SYSTIME: return 8;
        default: return 4;
    }
}

bool IsInlineInPc(uint16_t type) {
    switch (type) {
        case PT_BOOLEAN:
        case PT_SHORT:
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR: return true;
        default: return false;
    }
}

bool IsInlineInTable(uint16_t type) {
    switch (type) {
        case PT_BOOLEAN:
        case PT_SHORT:
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR:
        case PT_I8:
        case PT_DOUBLE:
        case PT_CURRENCY:
        case PT_APPTIME:
        case PT_SYSTIME: return true;
        default: return false;
    }
}

namespace {
int64_t AsInteger(const Value& v) {
    if (auto p = std::get_if<int32_t>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
    if (auto p = std::get_if<double>(&v)) return int64_t(*p);
    if (auto p = std::get_if<FileTime>(&v)) return int64_t(p->ticks);
    return 0;
}
double AsDouble(const Value& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    return double(AsInteger(v));
}
void AppendUtf16(Bytes& b, const std::string& s) { mm::AppendUtf16le(s, b); }
void AppendGuid(Bytes& b, const Guid& g) {
    auto a = g.ToBytes();
    b.insert(b.end(), a.begin(), a.end());
}
// A multi-valued value of variable-size items: the count, each item's offset, the items.
void AppendItems(Bytes& b, const std::vector<Bytes>& items) {
    ndb::Append32(b, uint32_t(items.size()));
    uint32_t off = uint32_t(4 + 4 * items.size());
    for (const auto& e : items) {
        ndb::Append32(b, off);
        off += uint32_t(e.size());
    }
    for (const auto& e : items) b.insert(b.end(), e.begin(), e.end());
}
}  // namespace

uint64_t FixedValue(const Property& p) {
    uint16_t type = StoredType(p.type);
    switch (type) {
        case PT_BOOLEAN: return AsInteger(p.value) != 0 ? 1 : 0;
        case PT_SHORT: return uint16_t(AsInteger(p.value));
        case PT_LONG:
        case PT_ERROR: return uint32_t(AsInteger(p.value));
        case PT_FLOAT: {
            float f = float(AsDouble(p.value));
            uint32_t u;
            std::memcpy(&u, &f, 4);
            return u;
        }
        case PT_DOUBLE:
        case PT_APPTIME: {
            double d = AsDouble(p.value);
            uint64_t u;
            std::memcpy(&u, &d, 8);
            return u;
        }
        default: return uint64_t(AsInteger(p.value));
    }
}

Bytes VariableValue(const Property& p) {
    uint16_t type = StoredType(p.type);
    Bytes b;
    const Value& v = p.value;
    switch (type) {
        case PT_UNICODE:
            if (auto s = std::get_if<std::string>(&v)) AppendUtf16(b, *s);
            break;
        case PT_BINARY:
        case PT_SVREID:
        case PT_SRESTRICT:
        case PT_ACTIONS:
        case PT_OBJECT:
            if (auto s = std::get_if<Binary>(&v)) b = *s;
            else if (auto t = std::get_if<std::string>(&v)) b.assign(t->begin(), t->end());
            break;
        case PT_CLSID:
            if (auto g = std::get_if<Guid>(&v)) AppendGuid(b, *g);
            break;
        case PT_I8:
        case PT_SYSTIME:
        case PT_CURRENCY:
        case PT_DOUBLE:
        case PT_APPTIME: ndb::Append64(b, FixedValue(p)); break;
        case PT_MV_SHORT:
            if (auto a = std::get_if<std::vector<int32_t>>(&v))
                for (int32_t x : *a) ndb::Append16(b, uint16_t(x));
            break;
        case PT_MV_LONG:
            if (auto a = std::get_if<std::vector<int32_t>>(&v))
                for (int32_t x : *a) ndb::Append32(b, uint32_t(x));
            break;
        case PT_MV_I8:
        case PT_MV_CURRENCY:
            if (auto a = std::get_if<std::vector<int64_t>>(&v))
                for (int64_t x : *a) ndb::Append64(b, uint64_t(x));
            break;
        case PT_MV_SYSTIME:
            if (auto a = std::get_if<std::vector<FileTime>>(&v))
                for (auto x : *a) ndb::Append64(b, x.ticks);
            break;
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME:
            if (auto a = std::get_if<std::vector<double>>(&v))
                for (double x : *a) {
                    uint64_t u;
                    std::memcpy(&u, &x, 8);
                    ndb::Append64(b, u);
                }
            break;
        case PT_MV_CLSID:
            if (auto a = std::get_if<std::vector<Guid>>(&v))
                for (const auto& g : *a) AppendGuid(b, g);
            break;
        case PT_MV_UNICODE:
        case PT_MV_BINARY: {
            std::vector<Bytes> items;
            if (auto a = std::get_if<std::vector<std::string>>(&v)) {
                for (const auto& s : *a) {
                    Bytes e;
                    if (type == PT_MV_UNICODE) {
                        AppendUtf16(e, s);
                        ndb::Append16(e, 0);
                    } else {
                        e.assign(s.begin(), s.end());
                    }
                    items.push_back(std::move(e));
                }
            } else if (auto a2 = std::get_if<std::vector<Binary>>(&v)) {
                for (const auto& x : *a2) items.push_back(x);
            }
            AppendItems(b, items);
            break;
        }
        default:
            if (auto s = std::get_if<Binary>(&v)) b = *s;
            break;
    }
    return b;
}

Bytes EightBitValue(const Property& p, const EightBitText& encode) {
    Bytes b;
    if (p.type == PT_STRING8) {
        if (auto s = std::get_if<std::string>(&p.value)) {
            const std::string bytes = encode(*s);
            b.assign(bytes.begin(), bytes.end());
        }
    } else if (p.type == PT_MV_STRING8) {
        std::vector<Bytes> items;
        if (auto a = std::get_if<std::vector<std::string>>(&p.value))
            for (const auto& s : *a) {
                const std::string bytes = encode(s);
                Bytes& e = items.emplace_back(bytes.begin(), bytes.end());
                e.push_back(0);
            }
        AppendItems(b, items);
    }
    return b;
}

}  // namespace pst::ltp
