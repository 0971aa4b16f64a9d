// The heap's bytes in use as the C library's allocator counts them, for the tests that check
// how much a structure keeps per entry. Under the address sanitizer its own allocator answers
// and keeps no such count (it reports 0 or less than it did before), so those checks skip there.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace mm::test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCountsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapCountsWork = false;
#else
constexpr bool kHeapCountsWork = true;
#endif
#else
constexpr bool kHeapCountsWork = true;
#endif

// Heap in use, big (mapped) blocks included.
inline size_t HeapInUse() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace mm::test
