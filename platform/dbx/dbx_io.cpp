#include "platform/dbx/dbx_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/fd_io.h"

namespace mm::dbx {

DbxFile::~DbxFile() { Close(); }

void DbxFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

static bool Fail(std::string* error, const std::string& what, const std::string& path) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

bool DbxFile::Open(const std::string& path, bool writable, std::string* error) {
    Close();
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return Fail(error, "cannot open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "not a regular file: " + path;
        return false;
    }
    m_fd = fd;
    m_size = uint64_t(st.st_size);
    return true;
}

bool DbxFile::Create(const std::string& path, std::string* error) {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(error, "cannot create", path);
    m_fd = fd;
    m_size = 0;
    return true;
}

bool DbxFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    if (m_fd < 0 || offset > m_size || count > m_size - offset) return false;
    return mm::ReadAllAt(m_fd, buffer, count, off_t(offset)) == count;
}

bool DbxFile::WriteAt(uint64_t offset, const void* data, size_t count) {
    if (m_fd < 0) return false;
    if (!mm::WriteAllAt(m_fd, data, count, off_t(offset))) return false;
    if (offset + count > m_size) m_size = offset + count;
    return true;
}

bool DbxFile::Resize(uint64_t size) {
    if (m_fd < 0 || ::ftruncate(m_fd, off_t(size)) != 0) return false;
    m_size = size;
    return true;
}

bool DbxFile::Sync() { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

}  // namespace mm::dbx
