// Positional file writes with error reporting. Writes are gathered in a buffer
// and reach the file at Flush (or when the buffer is full): Flush sorts them by
// offset and writes each run of adjoining pieces with one system call, so a
// commit's scattered pages cost few calls. Writes between two Flush calls may
// reach the file in any order unless they overlap; overlapping writes keep
// their order.
//
// Written behind (WriteBehind), the gathered writes go to a thread of their own
// in the order they were flushed, while the caller goes on; Read, Length, Sync
// and Close wait for them first. WhenWritten tells when everything flushed so
// far has reached the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <vector>

namespace pst::ndb {

class FileIo {
public:
    FileIo() = default;
    ~FileIo();
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    // Creates a new file; fails when it exists.
    bool Create(const std::string& path, std::string* err);
    // Opens an existing file for reading and writing.
    bool Open(const std::string& path, std::string* err);
    // Both hold an exclusive lock (flock) on the file until Close: a second open or create of
    // the same store for writing, in this process or another, is refused with that reason.
    // Reads exactly `size` bytes at `offset` (pending writes reach the file first).
    bool Read(uint64_t offset, void* data, size_t size);
    // The file's length on disk (after pending writes).
    uint64_t Length();
    bool Write(uint64_t offset, const void* data, size_t size);
    // Writes two pieces back to back.
    bool Write2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb);
    bool Flush();
    bool Sync();
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

    // From here on, flushed writes reach the file on a thread of their own, in the
    // order they were flushed; a failed write stops every later one, and the next
    // call that waits for the writes (or Flush) reports it.
    void WriteBehind();
    // DONE(ok, error) runs once everything flushed before it has reached the file,
    // or has failed: on the writing thread, in the order of the calls; at once when
    // the file is not written behind. Flushes first.
    using Done = std::function<void(bool ok, const std::string& error)>;
    void WhenWritten(Done done);

    // Tests only: called before every write and sync system call, so a test can
    // end the process between any two of them.
    using SyscallHook = void (*)();
    static void SetSyscallHookForTesting(SyscallHook hook);

private:
    // Takes the exclusive lock of the open file; on refusal the file is closed.
    bool LockForUpdate(const std::string& path, std::string* err);
    struct Piece {
        uint64_t offset;
        size_t pos;  // in buffer_
        size_t size;
    };
    bool WriteNow(uint64_t offset, const void* data, size_t size);
    bool WritePieces();
    bool WriteRun(const Piece* const* run, size_t count);
    // Writes the vectors back to back from offset, resuming after short writes.
    bool WriteVectors(uint64_t offset, iovec* v, int left);
    void StartWriteback();

    // Writing behind: the writes flushed since the last hand-over, one group per
    // Flush (written in turn), and what waits for them.
    struct Batch {
        std::vector<uint8_t> buffer;
        std::vector<Piece> pieces;
        std::vector<size_t> groupEnds;  // in pieces
        std::vector<Done> done;
        std::vector<size_t> doneAfter;  // for each of done: the groups it waits for
        void Clear() {                  // empty, its memory kept
            buffer.clear();
            pieces.clear();
            groupEnds.clear();
            done.clear();
            doneAfter.clear();
        }
    };
    // Adds a write to BUFFER and PIECES; it joins the last piece from GROUP_START on that it
    // goes on from.
    static void Append(std::vector<uint8_t>& buffer, std::vector<Piece>& pieces, size_t groupStart, uint64_t offset,
                       const void* data, size_t size);
    size_t BatchGroupStart() const;  // the first piece of the batch's open group
    void HandOver();
    bool Drain();
    // Writes the batch's groups in turn until one fails; the number written whole.
    size_t WriteBatch(Batch& batch);
    void Writer();
    bool behind_ = false;
    Batch batch_;
    std::thread writer_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;  // emptied batches, their memory kept
    bool busy_ = false;         // the writer has a batch in hand
    bool stop_ = false;
    bool failed_ = false;
    std::string failure_;

    static constexpr size_t kBufferCap = 4 << 20;
    // Written behind, a batch is handed over at this size, and at most this many wait for the
    // writer: with the one being written, the writes not yet made stay within a few MB.
    static constexpr size_t kBatchCap = 256 << 10;
    static constexpr size_t kWaitingBatches = 8;
    static constexpr size_t kKeptBatchBytes = kBatchCap;
    // Written data is handed to the kernel's writeback every this many bytes of
    // file growth, so the final sync has little left to do.
    static constexpr uint64_t kWritebackStep = 32 << 20;
    uint64_t end_ = 0;        // highest offset written
    uint64_t writeback_ = 0;  // writeback started below this offset
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    std::vector<Piece> pieces_;
    std::vector<const Piece*> order_;
    std::string error_;
};

}  // namespace pst::ndb
