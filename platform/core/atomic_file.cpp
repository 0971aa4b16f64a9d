#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/guid.h"

namespace mm {

namespace {
bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}
}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode, std::string* error,
                         bool durable) {
    return WriteFileAtomically(
        path, [&](int fd) { return WriteAll(fd, contents.data(), contents.size()); }, mode, error, durable);
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode,
                         std::string* error, bool durable) {
    // The temporary name sits beside the target so that rename stays within one file system.
    std::string temp = path + ".tmp" + NewGuidText();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return Fail(error, "cannot create " + temp);
    if (!write(fd)) {
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot write " + temp);
    }
    if ((durable && ::fsync(fd) != 0) || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot flush " + temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot replace " + path);
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& contents, mode_t mode, std::string* error) {
    return WriteNewFile(
        path, [&](int fd) { return WriteAll(fd, contents.data(), contents.size()); }, mode, error);
}

bool WriteNewFile(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode, std::string* error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail(error, "cannot create " + path);
    auto drop = [&](const std::string& what) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return Fail(error, what);
    };
    if (!write(fd)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return drop("cannot write " + path);
    }
    if (::fchmod(fd, mode) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return drop("cannot write " + path);
    }
    if (::close(fd) != 0) return drop("cannot write " + path);
    // A new name only: never one that is there. Where the file system cannot rename without
    // replacing, a second name made exclusively does the same.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return drop("cannot create " + path);
    if (::link(temp.c_str(), path.c_str()) != 0) return drop("cannot create " + path);
    ::unlink(temp.c_str());
    return true;
}

namespace {

// Reads the open FD to its end into CONTENTS and closes it; with SHORT_READ_ENDS a read that
// leaves room in the buffer is the last one (a regular file's reads come back short only at
// its end). False, errno kept, when a read fails.
bool ReadToEndAndClose(int fd, std::string& contents, bool shortReadEnds) {
    contents.resize(16 << 10);
    size_t done = 0;
    for (;;) {
        ssize_t n = ReadSome(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            contents.clear();
            errno = saved;
            return false;
        }
        done += size_t(n);
        if (n == 0 || (shortReadEnds && done < contents.size())) break;
        if (done == contents.size()) contents.resize(contents.size() * 2);
    }
    contents.resize(done);
    ::close(fd);
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    return ReadToEndAndClose(fd, contents, false);
}

bool ReadWholeRegularFileAt(int dirFd, const std::string& name, std::string& contents) {
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    return ReadToEndAndClose(fd, contents, true);
}

}  // namespace mm
