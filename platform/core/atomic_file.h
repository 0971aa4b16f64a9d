// Writing a whole file atomically: a temporary file in the same folder, flushed, then renamed
// over the target. Readers see the old file or the new one, never a mix.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace mm {

// False (the target untouched) when any step fails; *error tells which. With `durable` the
// data reach the disk before the rename (settings, stores' own files); without it the file is
// still whole or absent for every reader, but a power cut may lose it (files made to be read
// back at once, such as a message handed to the next step of a save).
bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode = 0600,
                         std::string* error = nullptr, bool durable = true);
// The same for contents too large to hold whole: WRITE writes them to FD, the open temporary
// file, and returns false (errno set) when it cannot. FD stays open; WRITE does not close it.
bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode = 0600,
                         std::string* error = nullptr, bool durable = true);

// Makes the file PATH, which is not there yet, whole or not at all: WRITE fills a temporary
// ".NAME.XXXXXX" beside it (NAME the last part of PATH, six letters after the dot), which then
// takes the name PATH, with MODE, only when nothing has that name: a file there is never
// replaced (false, errno EEXIST). A write cut short by a kill leaves nothing but that temporary.
// Nothing is forced to the disk (files of a save, read back by nobody before the job's end).
bool WriteNewFile(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode = 0644,
                  std::string* error = nullptr);
bool WriteNewFile(const std::string& path, const std::string& contents, mode_t mode = 0644,
                  std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);
// The same for the regular file NAME of the open folder DIR_FD (AT_FDCWD: NAME is a path):
// one open, as few reads as it takes (a read that comes back short is the end), one close, the
// close after the last read. False, errno set, when it cannot be opened or read.
bool ReadWholeRegularFileAt(int dirFd, const std::string& name, std::string& contents);

}  // namespace mm
