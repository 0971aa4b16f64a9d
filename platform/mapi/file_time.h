// FILETIME, the count of 100-nanosecond intervals since 1601-01-01 00:00 UTC that stores, item
// files and mailbox indexes hold, and its one conversion to and from Unix time (seconds since
// 1970-01-01 00:00 UTC).
#pragma once

#include <compare>
#include <cstdint>

namespace mapi {

inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// 1970-01-01 00:00 UTC on the FILETIME scale, in seconds and in ticks.
inline constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600LL;
inline constexpr int64_t kFileTimeUnixEpochTicks = kFileTimeUnixEpochSeconds * kFileTimeTicksPerSecond;

struct FileTime {
    uint64_t ticks = 0;

    static constexpr FileTime FromUnix(int64_t unixSeconds) {
        return FileTime{uint64_t(unixSeconds * kFileTimeTicksPerSecond + kFileTimeUnixEpochTicks)};
    }
    // Whole Unix seconds; a part of a second is cut toward 1970.
    constexpr int64_t ToUnix() const { return (int64_t(ticks) - kFileTimeUnixEpochTicks) / kFileTimeTicksPerSecond; }
    // Whole Unix seconds; a part of a second is cut toward 1601 (the second that holds the time).
    constexpr int64_t ToUnixFloor() const {
        return int64_t(ticks / uint64_t(kFileTimeTicksPerSecond)) - kFileTimeUnixEpochSeconds;
    }
    auto operator<=>(const FileTime&) const = default;
};

}  // namespace mapi
