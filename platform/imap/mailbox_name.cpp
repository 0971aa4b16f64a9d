#include "platform/imap/mailbox_name.h"

#include <cstdint>
#include <vector>

#include "platform/core/utf16.h"

namespace imap {
namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int B64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

void FlushShifted(std::string& out, std::vector<uint16_t>& units) {
    if (units.empty()) return;
    out += '&';
    uint32_t bits = 0;
    int nbits = 0;
    for (uint16_t u : units) {
        bits = (bits << 16) | u;
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            out += kB64[(bits >> nbits) & 0x3F];
        }
        bits &= (1u << nbits) - 1;
    }
    if (nbits > 0) out += kB64[(bits << (6 - nbits)) & 0x3F];
    out += '-';
    units.clear();
}

}  // namespace

std::string EncodeMailboxName(std::string_view utf8) {
    std::string out;
    std::vector<uint16_t> units;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = mm::NextCodePoint(utf8, i);
        if (cp >= 0x20 && cp <= 0x7E) {
            FlushShifted(out, units);
            if (cp == '&') out += "&-";
            else out += static_cast<char>(cp);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    FlushShifted(out, units);
    return out;
}

std::string DecodeMailboxName(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        auto uc = static_cast<unsigned char>(c);
        if (uc < 0x20 || uc > 0x7E) return std::string(in);  // raw 8-bit or control: not modified UTF-7
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        size_t end = in.find('-', i + 1);
        if (end == std::string_view::npos) return std::string(in);
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        uint32_t bits = 0;
        int nbits = 0;
        std::vector<uint16_t> units;
        for (size_t k = i + 1; k < end; ++k) {
            int v = B64Value(in[k]);
            if (v < 0) return std::string(in);
            bits = (bits << 6) | static_cast<uint32_t>(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                units.push_back(static_cast<uint16_t>((bits >> nbits) & 0xFFFF));
                bits &= (1u << nbits) - 1;
            }
        }
        if (nbits >= 6 || bits != 0 || units.empty()) return std::string(in);  // padding must be zero bits
        for (size_t k = 0; k < units.size(); ++k) {
            char32_t cp = units[k];
            if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
                units[k + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                ++k;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                return std::string(in);
            } else if (cp >= 0x20 && cp <= 0x7E) {
                return std::string(in);  // printable ASCII must not be shifted
            }
            mm::AppendUtf8(out, cp);
        }
        i = end + 1;
    }
    return out;
}

}  // namespace imap
