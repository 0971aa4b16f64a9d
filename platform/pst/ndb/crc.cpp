#include "platform/pst/ndb/crc.h"

#include <zlib.h>

namespace pst::ndb {

// zlib keeps the running value inverted; the store's checksum does not.
uint32_t ComputeCrc(const void* data, size_t size, uint32_t crc) {
    uLong c = ~uLong(crc) & 0xFFFFFFFFul;
    auto p = static_cast<const Bytef*>(data);
    while (size > 0) {
        uInt chunk = size > (1u << 30) ? (1u << 30) : uInt(size);
        c = crc32(c, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return uint32_t(~c);
}

}  // namespace pst::ndb
