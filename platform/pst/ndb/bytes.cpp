#include "platform/pst/ndb/bytes.h"

#include <cstring>

namespace pst::ndb {

Bytes Utf8ToUtf16le(const std::string& s) {
    Bytes out(s.size() * 2);
    uint8_t* o = out.data();
    size_t i = 0, n = s.size();
    auto put = [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            uint16_t hi = uint16_t(0xD800 | (cp >> 10)), lo = uint16_t(0xDC00 | (cp & 0x3FF));
            o[0] = uint8_t(hi); o[1] = uint8_t(hi >> 8); o[2] = uint8_t(lo); o[3] = uint8_t(lo >> 8);
            o += 4;
        } else {
            o[0] = uint8_t(cp); o[1] = uint8_t(cp >> 8);
            o += 2;
        }
    };
    // A 4-byte sequence gives 4 bytes, so the output never outgrows 2 * input.
    while (i < n) {
        // Runs of plain ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) {
                o[2 * k] = uint8_t(s[i + k]);
                o[2 * k + 1] = 0;
            }
            o += 16;
            i += 8;
        }
        if (i == n) break;
        uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            o[0] = c;
            o[1] = 0;
            o += 2;
            ++i;
            continue;
        }
        uint32_t cp;
        int len;
        if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { put(0xFFFD); ++i; continue; }
        if (i + len > n) { put(0xFFFD); ++i; continue; }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            uint8_t cc = uint8_t(s[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = cp << 6 | (cc & 0x3F);
        }
        if (!ok || (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            put(0xFFFD);
            ++i;
            continue;
        }
        put(cp);
        i += len;
    }
    out.resize(size_t(o - out.data()));
    return out;
}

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
