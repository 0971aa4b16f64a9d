#include "platform/core/file641.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/fd_io.h"

CFile641& CFile641::operator=(CFile641&& other) noexcept {
    if (this != &other) {
        Close();
        m_hFile = other.m_hFile;
        other.m_hFile = -1;
    }
    return *this;
}

CFile641::~CFile641() { Close(); }

void CFile641::Close() {
    if (m_hFile >= 0) {
        ::close(m_hFile);
        m_hFile = -1;
    }
}

void CFile641::Attach(int fd) {
    Close();
    m_hFile = fd;
}

int CFile641::Detach() {
    int fd = m_hFile;
    m_hFile = -1;
    return fd;
}

int64_t CFile641::Seek(uint32_t low, int32_t high, uint32_t moveMethod) {
    int64_t distance = int64_t((uint64_t(uint32_t(high)) << 32) | low);
    return Seek64(distance, moveMethod);
}

int64_t CFile641::Seek64(int64_t distance, uint32_t moveMethod) {
    if (m_hFile < 0) return -1;
    int whence;
    switch (moveMethod) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return -1;
    }
    off_t pos = ::lseek(m_hFile, off_t(distance), whence);
    return pos < 0 ? -1 : int64_t(pos);
}

uint32_t CFile641::Read(void* buffer, uint32_t count) {
    if (m_hFile < 0 || !buffer) return 0;
    uint32_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = mm::ReadSome(m_hFile, out + done, count - done);
        if (n <= 0) break;  // the end, or a failure: what was read before it is still good
        done += uint32_t(n);
    }
    return done;
}

uint32_t CFile641::ReadAt(int64_t offset, void* buffer, uint32_t count) {
    if (m_hFile < 0 || !buffer || offset < 0) return 0;
    return uint32_t(mm::ReadAllAt(m_hFile, buffer, count, off_t(offset)));
}

bool CFile641::Write(const void* buffer, uint32_t count) {
    if (m_hFile < 0) return false;
    return mm::WriteAll(m_hFile, buffer, count);
}

int64_t CFile641::GetLength() const {
    struct stat st;
    if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) return -1;
    return int64_t(st.st_size);
}
