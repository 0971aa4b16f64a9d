// Space of a store file's middle sector: objects are placed in segments of three kinds
// (variable objects, tree nodes, message blocks); a new segment starts at the end of the
// used space. The state is the one the file header keeps for each kind (last segment,
// segment length, used space of the last segment).
#pragma once

#include <cstdint>

namespace mm::dbx {

enum class SegmentKind { Variable = 0, Tree = 1, Message = 2 };

class SegmentAllocator {
public:
    struct Kind {
        uint32_t last = 0;    // offset of the last segment, 0 when none
        uint32_t length = 0;  // length of a segment
        uint32_t used = 0;    // used space of the last segment
    };

    void SetEnd(uint64_t end) { m_end = end; }
    uint64_t End() const { return m_end; }
    Kind& Of(SegmentKind kind) { return m_kinds[int(kind)]; }
    const Kind& Of(SegmentKind kind) const { return m_kinds[int(kind)]; }

    // Offset for an object of `size` bytes; 0 when the file would pass `limit`.
    uint32_t Allocate(SegmentKind kind, uint32_t size, uint64_t limit) {
        Kind& k = m_kinds[int(kind)];
        if (k.last != 0 && uint64_t(k.used) + size <= k.length) {
            uint32_t at = k.last + k.used;
            k.used += size;
            return at;
        }
        if (size > k.length || m_end + k.length > limit) return 0;
        k.last = uint32_t(m_end);
        k.used = size;
        m_end += k.length;
        return k.last;
    }
    // Bytes that `count` objects of `size` bytes may take at most, new segments included.
    uint64_t Worst(SegmentKind kind, uint64_t count, uint32_t size) const {
        const Kind& k = m_kinds[int(kind)];
        uint64_t perSegment = k.length / size;
        if (perSegment == 0) return ~0ull >> 2;
        return (count / perSegment + 1) * k.length;
    }

private:
    Kind m_kinds[3];
    uint64_t m_end = 0;
};

}  // namespace mm::dbx
