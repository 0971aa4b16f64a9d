// A store file opened for positioned reads and writes (its little-endian fields are read and
// written with platform/core/little_endian.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/little_endian.h"

namespace mm::dbx {

// One open file. Reads and writes are positioned (the file position is never used),
// retried when interrupted or partial.
class DbxFile {
public:
    DbxFile() = default;
    ~DbxFile();
    DbxFile(const DbxFile&) = delete;
    DbxFile& operator=(const DbxFile&) = delete;

    // Opens an existing file (read-only or read-write) or creates a new one (which must
    // not exist). False with *error set when that fails.
    bool Open(const std::string& path, bool writable, std::string* error);
    bool Create(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    uint64_t Size() const { return m_size; }
    // Reads exactly `count` bytes at `offset`; false when the file is shorter or the read fails.
    bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
    bool WriteAt(uint64_t offset, const void* data, size_t count);
    bool Sync();
    // Sets the file's length (zero-filled when it grows).
    bool Resize(uint64_t size);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

}  // namespace mm::dbx
