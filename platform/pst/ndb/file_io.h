// Positional file writes with error reporting. Writes that continue one another
// are gathered in a buffer and reach the file at Flush (or when the buffer is
// full), so a commit issues few system calls.
#pragma once

#include <cstdint>
#include <string>

namespace pst::ndb {

class FileIo {
public:
    FileIo() = default;
    ~FileIo();
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    // Creates a new file; fails when it exists.
    bool Create(const std::string& path, std::string* err);
    bool Write(uint64_t offset, const void* data, size_t size);
    // Writes two pieces back to back.
    bool Write2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb);
    bool Flush();
    bool Sync();
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    bool WriteNow(uint64_t offset, const void* data, size_t size);

    static constexpr size_t kBufferCap = 4 << 20;
    int fd_ = -1;
    std::string buffer_;
    uint64_t bufferStart_ = 0;
    std::string error_;
};

}  // namespace pst::ndb
