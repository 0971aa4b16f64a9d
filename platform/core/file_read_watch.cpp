#include "platform/core/file_read_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace mm {

FileReadWatch::~FileReadWatch() { Stop(); }

void FileReadWatch::Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool FileReadWatch::Watch(const std::string& path) {
    Stop();
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    if (::inotify_add_watch(fd, path.c_str(), IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

int FileReadWatch::TakeReads() {
    if (fd_ < 0) return -1;
    int reads = 0;
    bool lost = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.mask & IN_CLOSE_NOWRITE) ++reads;
            if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) lost = true;
            at += ssize_t(sizeof(inotify_event) + event.len);
        }
        // A read that left room for another event took all there were.
        if (size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
    }
    return lost ? -1 : reads;
}

}  // namespace mm
