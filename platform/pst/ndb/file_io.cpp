#include "platform/pst/ndb/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pst::ndb {

FileIo::~FileIo() { Close(); }

bool FileIo::Create(const std::string& path, std::string* err) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (err) *err = "cannot create \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FileIo::Write(uint64_t offset, const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            error_ = "write returned no progress";
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool FileIo::Write2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb) {
    struct iovec iov[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
    ssize_t n;
    do {
        n = ::pwritev(fd_, iov, 2, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(na + nb)) return true;
    if (n < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // Short write: finish piece by piece.
    size_t done = size_t(n);
    if (done < na) {
        if (!Write(offset + done, static_cast<const char*>(a) + done, na - done)) return false;
        done = na;
    }
    return Write(offset + done, static_cast<const char*>(b) + (done - na), nb - (done - na));
}

bool FileIo::Sync() {
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool FileIo::Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pst::ndb
