#include "platform/core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace mm {

namespace {

// Calls WRITE(bytes, count, offset from the start) until all SIZE bytes are written.
template <typename Write>
bool WriteWhole(const void* data, std::size_t size, Write write) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t w = write(p + done, size - done, done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {  // no progress: give up rather than spin
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    return WriteWhole(data, size, [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset) {
    return WriteWhole(data, size, [fd, offset](const char* p, std::size_t n, std::size_t done) {
        return ::pwrite(fd, p, n, offset + off_t(done));
    });
}

std::size_t ReadAllAt(int fd, void* data, std::size_t size, off_t offset) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t r = ::pread(fd, p + done, size - done, offset + off_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        if (r == 0) {
            errno = 0;
            return done;
        }
        done += static_cast<std::size_t>(r);
    }
    return done;
}

ssize_t ReadSome(int fd, void* data, std::size_t size) {
    for (;;) {
        ssize_t r = ::read(fd, data, size);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace mm
