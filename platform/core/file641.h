// A minimal file object for files larger than 4 GB: it owns one open file
// descriptor, moves the file position by 64-bit distances and reads and writes with
// the system calls. Its owner opens the descriptor and hands it over; the object
// never opens a file itself.
#pragma once

#include <cstdint>

// Move methods of CFile641::Seek.
enum : uint32_t {
    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
};

class CFile641 {
public:
    CFile641() = default;
    explicit CFile641(int fd) : m_hFile(fd) {}
    CFile641(const CFile641&) = delete;
    CFile641& operator=(const CFile641&) = delete;
    CFile641(CFile641&& other) noexcept : m_hFile(other.m_hFile) { other.m_hFile = -1; }
    CFile641& operator=(CFile641&& other) noexcept;
    // Closes the descriptor when one is open.
    virtual ~CFile641();

    // Moves the file position by the 64-bit distance (high:low, signed) from the
    // beginning, the current position or the end; returns the new position, or -1.
    int64_t Seek(uint32_t low, int32_t high, uint32_t moveMethod);
    // The same with the distance as one value.
    int64_t Seek64(int64_t distance, uint32_t moveMethod);
    // Reads up to `count` bytes at the current position; returns the number read,
    // 0 at the end or on failure. Retries interrupted and partial reads.
    uint32_t Read(void* buffer, uint32_t count);
    // Reads up to `count` bytes at `offset` without moving the file position; returns
    // the number read, 0 at the end or on failure.
    uint32_t ReadAt(int64_t offset, void* buffer, uint32_t count);
    // Writes all `count` bytes; returns false on failure.
    bool Write(const void* buffer, uint32_t count);
    // The file's current size, or -1.
    int64_t GetLength() const;

    void Attach(int fd);
    int Detach();
    void Close();
    bool IsOpen() const { return m_hFile >= 0; }
    int Handle() const { return m_hFile; }

    int m_hFile = -1;
};
