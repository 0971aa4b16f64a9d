#include "platform/pst/ndb/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    if (!buffer_.empty() && offset == bufferStart_ + buffer_.size() && buffer_.size() + size <= kBufferCap) {
        buffer_.append(static_cast<const char*>(data), size);
        return true;
    }
    if (!Flush()) return false;
    if (size >= kBufferCap) return WriteNow(offset, data, size);
    bufferStart_ = offset;
    buffer_.assign(static_cast<const char*>(data), size);
    return true;
}

bool FileIo::Flush() {
    if (buffer_.empty()) return true;
    bool ok = WriteNow(bufferStart_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool FileIo::WriteNow(uint64_t offset, const void* data, size_t size) {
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
    return Write(offset, a, na) && Write(offset + na, b, nb);
}

bool FileIo::Sync() {
    if (!Flush()) return false;
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool FileIo::Close() {
    if (fd_ < 0) return true;
    bool flushed = Flush();
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return flushed;
}

}  // namespace pst::ndb
