#include "app/directory_manager.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/folder_levels.h"

namespace mm_app_detail {

bool CreateEveryLevel(const std::string& path) {
    if (path.empty() || path.find('/') == std::string::npos) return false;
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    std::string accumulated = path.substr(0, start);  // the leading "/" of an absolute path
    bool first = true;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        if (!component.empty()) {
            if (!first && !accumulated.empty() && accumulated.back() != '/') accumulated += '/';
            accumulated += component;
            first = false;
            ::mkdir(accumulated.c_str(), 0777);  // an existing level simply fails
        }
        start = end + 1;
    }
    return true;
}

}  // namespace mm_app_detail

namespace {

// Empties the folder open as DIR_FD (owned, closed here); true when everything inside went.
bool EmptyFolder(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool all = true;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: if the entry was swapped for a link since fstatat, the open fails.
            int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !EmptyFolder(child)) {
                all = false;
                continue;
            }
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) all = false;
        } else if (::unlinkat(dirFd, name, 0) != 0) {  // files and symbolic links alike
            all = false;
        }
    }
    ::closedir(dir);
    return all;
}

}  // namespace

bool CDirectoryManager::CreateFolderPath(std::string path) { return mm_app_detail::CreateEveryLevel(path); }

bool CDirectoryManager::DeleteFolderTree(std::string path) {
    if (path.empty()) return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;  // missing, not a folder, or a symbolic link
    EmptyFolder(fd);
    return ::rmdir(path.c_str()) == 0;
}

std::string CDirectoryManager::GetParentFolder(std::string path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}
