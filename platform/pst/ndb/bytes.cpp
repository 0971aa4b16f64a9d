#include "platform/pst/ndb/bytes.h"

#include <cstring>

namespace pst::ndb {

std::string Utf16leToUtf8(const uint8_t* p, size_t size) {
    std::string out;
    out.reserve(size / 2);
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t u = Get16(p + i);
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < size) {
            uint32_t lo = Get16(p + i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

}  // namespace pst::ndb
