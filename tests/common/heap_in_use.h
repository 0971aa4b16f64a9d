// The heap's bytes in use as the C library's allocator counts them, for the tests that check
// how much a structure keeps per entry. Under the address sanitizer its own allocator answers
// and keeps no such count (it reports 0 or less than it did before), so those checks skip there.
#pragma once

#include <malloc.h>

#include <cstddef>

#include "tests/common/sanitizer.h"

namespace mm::test {

constexpr bool kHeapCountsWork = !kAddressSanitizer;

// Heap in use, big (mapped) blocks included.
inline size_t HeapInUse() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace mm::test
