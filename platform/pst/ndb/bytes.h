// Byte buffers of on-disk structures; their little-endian numbers are those of platform/core.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/little_endian.h"

namespace pst::ndb {

using Bytes = std::vector<uint8_t>;

using mm::Append16;
using mm::Append32;
using mm::Append64;
using mm::Get16;
using mm::Get32;
using mm::Get64;
using mm::Put16;
using mm::Put32;
using mm::Put64;

inline void Append8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void AppendBytes(Bytes& b, const void* p, size_t n) {
    auto c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}

}  // namespace pst::ndb
