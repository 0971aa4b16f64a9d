// Tells when another process has read a file: each close of the file after it was opened
// for reading only is counted. A writer that hands a file to a reader by a fixed name can
// learn from it that the reader has the content and the file may be written again.
#pragma once

#include <string>

namespace mm {

class FileReadWatch {
public:
    FileReadWatch() = default;
    ~FileReadWatch();
    FileReadWatch(const FileReadWatch&) = delete;
    FileReadWatch& operator=(const FileReadWatch&) = delete;

    // Starts watching PATH (an existing file); false when the system cannot watch it, and
    // the watch is then off. A watch of another file ends first.
    bool Watch(const std::string& path);
    void Stop();
    bool Active() const { return fd_ >= 0; }
    // Readable when a read may have ended; -1 when off.
    int Fd() const { return fd_; }
    // Whether reads ended since the last call (or since Watch), without waiting: 0 none,
    // more when at least one did (reads close together may count as one). -1 when the watch
    // lost events or the file was removed or renamed: the watch is of no further use.
    int TakeReads();
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace mm
