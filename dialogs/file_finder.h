// The folder walk of the mailbox file search: breadth-first from a base folder, every
// file reported through a callback, with a stop flag that the callback may set (it pumps
// the window). Each folder is read once, also when symbolic links lead back into the tree.
#pragma once

#include <functional>
#include <string>

namespace mm::dialogs {

class CFileFinder {
public:
    enum Code { FF_FOUND = 0, FF_FOLDER = 2 };
    using Callback = std::function<void(CFileFinder& finder, Code code)>;

    void SetCallback(Callback callback) { callback_ = std::move(callback); }
    // Walks `baseFolder`: each folder's sub-folders join the end of the queue, then its
    // FF_FOLDER call, then one FF_FOUND per file; then the next folder of the queue.
    void Find(const std::string& baseFolder);
    void StopSearch() { stop_ = true; }
    bool Stopped() const { return stop_; }
    const std::string& GetSearchingFolder() const { return searching_; }
    const std::string& LastFound() const { return last_found_; }

private:
    Callback callback_;
    bool stop_ = false;
    std::string searching_;
    std::string last_found_;
};

}  // namespace mm::dialogs
