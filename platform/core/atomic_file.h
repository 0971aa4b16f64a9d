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

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);
// The same for the regular file NAME of the open folder DIR_FD (AT_FDCWD: NAME is a path):
// one open, as few reads as it takes (a read that comes back short is the end), one close, the
// close after the last read. False, errno set, when it cannot be opened or read.
bool ReadWholeRegularFileAt(int dirFd, const std::string& name, std::string& contents);

}  // namespace mm
