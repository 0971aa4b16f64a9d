#include "platform/pst/ndb/file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/core/fd_io.h"

namespace pst::ndb {

namespace {
FileIo::SyscallHook g_syscallHook = nullptr;
inline void BeforeSyscall() {
    if (g_syscallHook) g_syscallHook();
}
}  // namespace

void FileIo::SetSyscallHookForTesting(SyscallHook hook) { g_syscallHook = hook; }

bool FileIo::LockForUpdate(const std::string& path, std::string* err) {
    int rc;
    do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // A file system without locks is written unlocked, as before; only a holder is refused.
    if (rc == 0 || errno != EWOULDBLOCK) return true;
    if (err) *err = "\"" + path + "\" is in use: another program has the store open for writing";
    ::close(fd_);
    fd_ = -1;
    return false;
}

FileIo::~FileIo() { Close(); }

bool FileIo::Open(const std::string& path, std::string* err) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        if (err) *err = "cannot open \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (err) *err = "\"" + path + "\" is not a file";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (!LockForUpdate(path, err)) return false;
    end_ = writeback_ = uint64_t(st.st_size);
    return true;
}

bool FileIo::Read(uint64_t offset, void* data, size_t size) {
    if (!(behind_ ? Drain() : Flush())) return false;
    if (mm::ReadAllAt(fd_, data, size, off_t(offset)) == size) return true;
    error_ = errno ? std::strerror(errno) : "read past the end of the file";
    return false;
}

uint64_t FileIo::Length() {
    if (!(behind_ ? Drain() : Flush())) return 0;
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool FileIo::Create(const std::string& path, std::string* err) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (err) *err = "cannot create \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    // Held from the first byte: a store being made is as busy as one being added to.
    return LockForUpdate(path, err);
}

bool FileIo::Write(uint64_t offset, const void* data, size_t size) {
    if (size == 0) return true;
    if (behind_) {
        if (size >= kBatchCap) return Drain() && WriteNow(offset, data, size);
        if (batch_.buffer.size() + size > kBatchCap) {
            if (!Flush()) return false;
            HandOver();
        }
        Append(batch_.buffer, batch_.pieces, BatchGroupStart(), offset, data, size);
        return true;
    }
    if (size >= kBufferCap) return Flush() && WriteNow(offset, data, size);
    if (buffer_.size() + size > kBufferCap && !Flush()) return false;
    Append(buffer_, pieces_, 0, offset, data, size);
    return true;
}

void FileIo::Append(std::vector<uint8_t>& buffer, std::vector<Piece>& pieces, size_t groupStart, uint64_t offset,
                    const void* data, size_t size) {
    // A piece that goes on where the last one of its group ends joins it.
    auto p = static_cast<const uint8_t*>(data);
    if (pieces.size() > groupStart && pieces.back().offset + pieces.back().size == offset) {
        pieces.back().size += size;
    } else {
        pieces.push_back(Piece{offset, buffer.size(), size});
    }
    buffer.insert(buffer.end(), p, p + size);
}

size_t FileIo::BatchGroupStart() const { return batch_.groupEnds.empty() ? 0 : batch_.groupEnds.back(); }

bool FileIo::Flush() {
    if (behind_) {
        // The writes flushed so far form one group: they reach the file before any
        // written after this call.
        if (batch_.pieces.size() > BatchGroupStart()) batch_.groupEnds.push_back(batch_.pieces.size());
        bool idle;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (failed_) error_ = failure_;
            if (failed_) return false;
            idle = queue_.empty() && !busy_;
        }
        // A writer with nothing to do gets what there is at once.
        if (idle) HandOver();
        return true;
    }
    if (pieces_.empty()) return true;
    bool ok = WritePieces();
    for (const Piece& p : pieces_) end_ = std::max(end_, p.offset + p.size);
    pieces_.clear();
    order_.clear();
    buffer_.clear();
    if (ok && end_ - writeback_ >= kWritebackStep) StartWriteback();
    return ok;
}

void FileIo::StartWriteback() {
    // Only a hint: it starts writing dirty pages out and waits for nothing, so
    // what the file holds and when calls return stay the same. A write error
    // still shows at Sync.
    ::sync_file_range(fd_, off_t(writeback_), off_t(end_ - writeback_), SYNC_FILE_RANGE_WRITE);
    writeback_ = end_;
}

bool FileIo::WritePieces() {
    if (pieces_.size() == 1) return WriteNow(pieces_[0].offset, buffer_.data() + pieces_[0].pos, pieces_[0].size);
    order_.clear();
    order_.reserve(pieces_.size());
    for (const Piece& p : pieces_) order_.push_back(&p);
    // By offset, pieces at one offset in the order they were made (pieces_ holds them in that
    // order): as a stable sort, without the memory one takes.
    std::sort(order_.begin(), order_.end(),
              [](const Piece* a, const Piece* b) { return a->offset != b->offset ? a->offset < b->offset : a < b; });
    for (size_t i = 1; i < order_.size(); ++i) {
        if (order_[i]->offset < order_[i - 1]->offset + order_[i - 1]->size) {
            // Overlapping writes: keep the order they were made in.
            for (const Piece& p : pieces_) {
                if (!WriteNow(p.offset, buffer_.data() + p.pos, p.size)) return false;
            }
            return true;
        }
    }
    size_t start = 0;
    for (size_t i = 1; i <= order_.size(); ++i) {
        bool joins = i < order_.size() && order_[i]->offset == order_[i - 1]->offset + order_[i - 1]->size &&
                     i - start < size_t(IOV_MAX);
        if (joins) continue;
        if (!WriteRun(order_.data() + start, i - start)) return false;
        start = i;
    }
    return true;
}

bool FileIo::WriteRun(const Piece* const* run, size_t count) {
    if (count == 1) return WriteNow(run[0]->offset, buffer_.data() + run[0]->pos, run[0]->size);
    iovec iov[IOV_MAX];
    for (size_t i = 0; i < count; ++i) {
        iov[i].iov_base = buffer_.data() + run[i]->pos;
        iov[i].iov_len = run[i]->size;
    }
    return WriteVectors(run[0]->offset, iov, int(count));
}

bool FileIo::WriteNow(uint64_t offset, const void* data, size_t size) {
    if (size == 0) return true;
    iovec one{const_cast<void*>(data), size};
    return WriteVectors(offset, &one, 1);
}

bool FileIo::WriteVectors(uint64_t offset, iovec* v, int left) {
    while (left > 0) {
        BeforeSyscall();
        ssize_t n = ::pwritev(fd_, v, left, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            error_ = "write returned no progress";
            return false;
        }
        offset += uint64_t(n);
        size_t done = size_t(n);
        while (left > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            ++v;
            --left;
        }
        if (left > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    return true;
}

bool FileIo::Write2(uint64_t offset, const void* a, size_t na, const void* b, size_t nb) {
    return Write(offset, a, na) && Write(offset + na, b, nb);
}

void FileIo::WriteBehind() {
    if (behind_ || fd_ < 0) return;
    if (!Flush()) return;
    behind_ = true;
    stop_ = false;
    batch_.buffer.reserve(kBatchCap);
    // The writing thread works in these; made here, they take no memory of its own.
    pieces_.reserve(1024);
    order_.reserve(1024);
    writer_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "StoreWriting");
        Writer();
    });
}

void FileIo::WhenWritten(Done done) {
    if (!behind_) {
        bool ok = Flush();
        done(ok, ok ? std::string() : error_);
        return;
    }
    Flush();
    batch_.done.push_back(std::move(done));
    batch_.doneAfter.push_back(batch_.groupEnds.size());
    HandOver();
}

void FileIo::HandOver() {
    if (batch_.pieces.empty() && batch_.done.empty()) return;
    std::unique_lock<std::mutex> hold(lock_);
    // A batch that still waits for the writer takes these writes at its end when both fit in
    // one: the writer writes them in the same order, group by group, and the caller goes on at
    // once instead of sleeping until the writer has taken the waiting batch.
    if (!queue_.empty() && queue_.back().buffer.size() + batch_.buffer.size() <= kBatchCap) {
        Batch& waiting = queue_.back();
        const size_t pos = waiting.buffer.size();
        const size_t pieces = waiting.pieces.size();
        waiting.buffer.insert(waiting.buffer.end(), batch_.buffer.begin(), batch_.buffer.end());
        for (const Piece& p : batch_.pieces) waiting.pieces.push_back(Piece{p.offset, pos + p.pos, p.size});
        for (size_t end : batch_.groupEnds) waiting.groupEnds.push_back(pieces + end);
        const size_t groups = waiting.groupEnds.size() - batch_.groupEnds.size();
        for (Done& done : batch_.done) waiting.done.push_back(std::move(done));
        for (size_t after : batch_.doneAfter) waiting.doneAfter.push_back(groups + after);
        hold.unlock();
        batch_.Clear();
        return;
    }
    // A few batches at most wait: the memory of writes not yet made stays bounded.
    changed_.wait(hold, [this] { return queue_.size() < kWaitingBatches; });
    queue_.push_back(std::move(batch_));
    batch_ = Batch();
    if (!spare_.empty()) {
        batch_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        batch_.buffer.reserve(kBatchCap);  // a batch never grows past it: no copies, no new blocks
    }
    changed_.notify_all();
}

bool FileIo::Drain() {
    Flush();
    HandOver();
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
    if (failed_) error_ = failure_;
    return !failed_;
}

void FileIo::Writer() {
    for (;;) {
        Batch batch;
        bool failed;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            failed = failed_;
            changed_.notify_all();
        }
        // After a failed write nothing more is written: a later header must never
        // reach the file without what it points at.
        const size_t written = failed ? 0 : WriteBatch(batch);
        const bool ok = !failed && written == batch.groupEnds.size();
        std::string failure;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!ok && !failed_) {
                failed_ = true;
                failure_ = error_;
            }
            failure = failure_;
        }
        // Each is told whether the groups flushed before it reached the file: one whose groups
        // were written before a later group of the batch failed was written.
        for (size_t i = 0; i < batch.done.size(); ++i) {
            const bool its = !failed && written >= batch.doneAfter[i];
            batch.done[i](its, its ? std::string() : failure);
        }
        batch.Clear();
        // Only the memory of the usual small batch is kept for the next one.
        if (batch.buffer.capacity() > kKeptBatchBytes) std::vector<uint8_t>().swap(batch.buffer);
        std::lock_guard<std::mutex> hold(lock_);
        if (spare_.size() < kWaitingBatches) spare_.push_back(std::move(batch));
        busy_ = false;
        changed_.notify_all();
    }
}

size_t FileIo::WriteBatch(Batch& batch) {
    // The writing thread has buffer_ and pieces_ to itself while the file is written behind.
    buffer_.swap(batch.buffer);
    size_t written = 0;
    size_t start = 0;
    for (size_t end : batch.groupEnds) {
        pieces_.assign(batch.pieces.begin() + ptrdiff_t(start), batch.pieces.begin() + ptrdiff_t(end));
        start = end;
        if (!WritePieces()) break;
        ++written;
        for (const Piece& p : pieces_) end_ = std::max(end_, p.offset + p.size);
    }
    pieces_.clear();
    order_.clear();
    buffer_.swap(batch.buffer);
    if (written == batch.groupEnds.size() && end_ - writeback_ >= kWritebackStep) StartWriteback();
    return written;
}

bool FileIo::Sync() {
    if (!(behind_ ? Drain() : Flush())) return false;
    if (fd_ >= 0) BeforeSyscall();
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool FileIo::Close() {
    if (fd_ < 0) return true;
    bool flushed = behind_ ? Drain() : Flush();
    if (behind_) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            changed_.notify_all();
        }
        writer_.join();
        behind_ = false;
        failed_ = false;
        spare_.clear();
    }
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return flushed;
}

}  // namespace pst::ndb
