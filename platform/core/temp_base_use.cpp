#include "platform/core/temp_base_use.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/temp_base.h"

namespace mm {

namespace fs = std::filesystem;

namespace {

std::mutex g_useMutex;
// base -> the descriptor of its use file holding this process's shared lock
std::map<std::string, int>& UseFiles() {
    static auto* files = new std::map<std::string, int>;
    return *files;
}

int FlockRetrying(int fd, int operation) {
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The use file's descriptor for BASE, opened and locked shared on first use; -1 when it cannot
// be opened. Called with g_useMutex held.
int UseFileLocked(const fs::path& base) {
    auto& files = UseFiles();
    auto it = files.find(base.string());
    if (it != files.end()) return it->second;
    int fd = ::open((base / kTempBaseUseFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Waits only while a sweep runs.
    FlockRetrying(fd, LOCK_SH);
    files[base.string()] = fd;
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder at PATH opened for its owner lock; -1 when it is no folder (links are not followed).
int OpenFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool StillAt(int fd, const fs::path& path) {
    struct stat held {
    }, there{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && SameFile(held, there);
}

void RemoveEntry(const fs::path& path, int& removed) {
    std::error_code ec;
    if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) ++removed;
}

}  // namespace

void HoldTempBaseUse(const fs::path& base) {
    std::lock_guard<std::mutex> lock(g_useMutex);
    UseFileLocked(base);
}

TempBaseSweep SweepPrivateTempBase(const std::vector<std::string>& keep,
                                   const std::vector<std::string>& ownedPrefixes) {
    TempBaseSweep result;
    fs::path base;
    if (!TryPrivateTempBase(base)) return result;
    std::lock_guard<std::mutex> lock(g_useMutex);
    int use = UseFileLocked(base);
    if (use < 0) return result;
    // Our shared lock becomes the exclusive one only when no other process holds the use lock.
    // (Linux drops the shared lock when the exclusive one is refused: it is taken again below.)
    result.wholeBase = FlockRetrying(use, LOCK_EX | LOCK_NB) == 0;

    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name == kTempBaseUseFile || name == "config") continue;
        bool kept = false;
        for (const auto& k : keep) kept = kept || name == k;
        if (kept) continue;
        if (result.wholeBase) {
            RemoveEntry(entry, result.removed);
            continue;
        }
        bool owned = false;
        for (const auto& prefix : ownedPrefixes) owned = owned || name.rfind(prefix, 0) == 0;
        if (owned && RemoveOwnedFolderIfFree(entry)) ++result.removed;
    }
    FlockRetrying(use, LOCK_SH);
    return result;
}

COwnedFolder::~COwnedFolder() { Remove(); }

bool COwnedFolder::Create(const fs::path& folder, std::string* error) {
    Remove();
    // A sweep that found the folder before it was locked may remove it in between: the lock is
    // then on a folder no longer at the path, and the folder is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!EnsurePrivateFolder(folder, error)) return false;
        int fd = OpenFolder(folder);
        if (fd < 0) continue;
        if (FlockRetrying(fd, LOCK_EX) == 0 && StillAt(fd, folder)) {
            m_fd = fd;
            m_path = folder;
            return true;
        }
        ::close(fd);
    }
    if (error) *error = "cannot hold " + folder.string();
    return false;
}

void COwnedFolder::Remove() {
    if (m_fd < 0) return;
    // Removed while still locked, so no sweep takes it for a free one meanwhile.
    std::error_code ec;
    if (StillAt(m_fd, m_path)) fs::remove_all(m_path, ec);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool RemoveOwnedFolderIfFree(const fs::path& folder) {
    int fd = OpenFolder(folder);
    if (fd < 0) return false;
    bool removed = false;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0 && StillAt(fd, folder)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        removed = !ec;
    }
    ::close(fd);
    return removed;
}

}  // namespace mm
