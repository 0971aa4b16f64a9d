// Whole writes and reads on a file descriptor that go on after interrupted calls.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace mm {

// Writes all `size` bytes; false (errno tells why) on the first failed write.
bool WriteAll(int fd, const void* data, std::size_t size);

// Writes all `size` bytes at `offset` (the file position stays where it is); false (errno tells why) on the first
// failed write.
bool WriteAllAt(int fd, const void* data, std::size_t size, off_t offset);

// Reads `size` bytes at `offset` (the file position stays where it is), going on after short reads and interrupted
// calls. Returns the number of bytes read: all `size` of them, or fewer when the file ends first (errno is then 0)
// or a read fails (errno tells why; the bytes before the failure are still good).
std::size_t ReadAllAt(int fd, void* data, std::size_t size, off_t offset);

// One read of up to `size` bytes, repeated while a signal interrupts it: the number of bytes read, 0 at the end of
// the file, -1 (errno tells why) on failure.
ssize_t ReadSome(int fd, void* data, std::size_t size);

}  // namespace mm
