// Helpers of the tests that handle big content. SucceedsWithin runs a piece of work in a child
// process whose address space is capped a given number of bytes above what the test process
// maps now: work that holds more than that at once fails there (an allocation fails), while the
// test goes on. NoiseBytes and Base64Lines make the content.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "tests/common/sanitizer.h"

namespace mm::test {

// Address-space caps mean nothing under the address sanitizer (it maps terabytes of shadow).
constexpr bool kAddressLimitWorks = !kAddressSanitizer;

// The process's mapped bytes (VmSize).
inline uint64_t MappedBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

// True when `work` returns true in a child capped at MappedBytes() + headroom.
inline bool SucceedsWithin(uint64_t headroom, const std::function<bool()>& work) {
    uint64_t limit = MappedBytes() + headroom;
    pid_t pid = fork();
    if (pid == 0) {
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
        bool ok = false;
        try {
            ok = work();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `size` pseudo-random bytes (xorshift from `seed`): content that no encoding shrinks.
inline std::string NoiseBytes(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t x = seed | 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x >> 24);
    }
    return out;
}

// `bytes` in base64, in lines of 76 characters, each ended by LF (the body of an attachment).
inline std::string Base64Lines(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        line += a[(v >> 18) & 63];
        line += a[(v >> 12) & 63];
        line += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? a[v & 63] : '=';
        if (line.size() == 76 || i + 3 >= bytes.size()) {
            out += line + "\n";
            line.clear();
        }
    }
    return out;
}

}  // namespace mm::test
