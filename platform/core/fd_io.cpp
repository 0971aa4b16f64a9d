#include "platform/core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace mm {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {  // no progress: give up rather than spin
            errno = EIO;
            return false;
        }
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::pwrite(fd, p, size, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {  // no progress: give up rather than spin
            errno = EIO;
            return false;
        }
        p += w;
        offset += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

ssize_t ReadSome(int fd, void* data, std::size_t size) {
    for (;;) {
        ssize_t r = ::read(fd, data, size);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace mm
