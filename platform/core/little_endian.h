// Little-endian numbers in byte buffers: every on-disk and on-wire structure this program reads
// or writes (stores, item files, archives, the agent's records) keeps its numbers this way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mm {

inline uint16_t Get16(const void* at) {
    auto p = static_cast<const uint8_t*>(at);
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Get32(const void* at) {
    auto p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const void* at) {
    auto p = static_cast<const uint8_t*>(at);
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

inline void Put16(void* at, uint16_t v) {
    auto p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(void* at, uint32_t v) {
    auto p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(void* at, uint64_t v) {
    auto p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Appends to a byte vector or a string.
template <typename Buffer>
void Append16(Buffer& out, uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<typename Buffer::value_type>(v >> (8 * i)));
}
template <typename Buffer>
void Append32(Buffer& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<typename Buffer::value_type>(v >> (8 * i)));
}
template <typename Buffer>
void Append64(Buffer& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<typename Buffer::value_type>(v >> (8 * i)));
}

}  // namespace mm
