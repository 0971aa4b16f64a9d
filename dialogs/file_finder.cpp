#include "dialogs/file_finder.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace mm::dialogs {

namespace fs = std::filesystem;

void CFileFinder::Find(const std::string& baseFolder) {
    stop_ = false;
    std::string base = baseFolder;
    if (base.empty() || base.back() != '/') base += '/';
    std::deque<std::string> queue{base};
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!queue.empty() && !stop_) {
        std::string folder = queue.front();
        queue.pop_front();
        struct stat st {};
        // A folder reached twice (a link back up the tree, or two links to one folder) is read once.
        if (::stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
        searching_ = folder;
        std::vector<std::string> files, folders;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !stop_; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError)) folders.push_back(it->path().string() + "/");
            else if (!typeError) files.push_back(it->path().string());
        }
        // In name order, as a listing of the folder shows them.
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        queue.insert(queue.end(), folders.begin(), folders.end());
        if (callback_) callback_(*this, FF_FOLDER);
        for (const std::string& f : files) {
            if (stop_) break;
            last_found_ = f;
            if (callback_) callback_(*this, FF_FOUND);
        }
    }
}

}  // namespace mm::dialogs
