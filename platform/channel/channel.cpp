#include "platform/channel/channel.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/core/little_endian.h"
#include "platform/core/process.h"
#include "platform/core/temp_base.h"

namespace channel {

namespace {

using Clock = std::chrono::steady_clock;

Status Fail(std::string* error, Status status, const std::string& text) {
    if (error) *error = text;
    return status;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

uint64_t Fnv1a(const std::string& text, uint64_t basis) {
    uint64_t h = basis;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Milliseconds left until DEADLINE (none: -1), never below 0.
int Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Waits until FD is readable. Returns Ok, Timeout or Error.
Status WaitReadable(int fd, int timeoutMs, const Pump& pump, int pumpIntervalMs, std::string* error) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        int left = Remaining(limited, deadline);
        int slice = left;
        if (pump) slice = (left < 0 || left > pumpIntervalMs) ? pumpIntervalMs : left;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, slice);
        if (r > 0) return Status::Ok;  // readable, hung up or error: the read tells which
        if (r < 0 && errno != EINTR) return Fail(error, Status::Error, Errno("poll"));
        if (limited && Remaining(true, deadline) == 0) return Fail(error, Status::Timeout, "no answer in time");
        if (pump) pump();
    }
}

// Reads at least MIN and at most CAP bytes into DATA, waiting at most until the deadline; *GOT
// tells how many came, a failure too. Bytes that are already there are taken without a wait;
// otherwise the thread sleeps until the peer writes: in the read itself when SLEEP_IN_CALL (no
// time limit and nothing to pump), else in poll (no busy wait: on a machine with every core
// taken, a spinning waiter steals the time the peer needs).
Status ReadAtLeast(int fd, uint8_t* data, size_t min, size_t cap, bool sleepInCall, bool limited,
                   Clock::time_point deadline, const Pump& pump, int pumpIntervalMs, std::string* error, size_t* got) {
    size_t& done = *got;
    done = 0;
    bool block = false;
    while (done < min) {
        if (block) {
            Status st = WaitReadable(fd, Remaining(limited, deadline), pump, pumpIntervalMs, error);
            if (st != Status::Ok) return st;
        }
        ssize_t n = ::recv(fd, data + done, cap - done, sleepInCall ? 0 : MSG_DONTWAIT);
        if (n == 0) return Fail(error, Status::PeerClosed, "the other program closed the channel");
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (block && limited && Remaining(true, deadline) == 0)
                    return Fail(error, Status::Timeout, "no answer in time");
                block = true;
                continue;
            }
            if (errno == ECONNRESET || errno == EPIPE) return Fail(error, Status::PeerClosed, Errno("channel"));
            return Fail(error, Status::Error, Errno("recv"));
        }
        done += size_t(n);
        block = false;
    }
    return Status::Ok;
}

// Reads exactly SIZE bytes, waiting at most until the deadline.
Status ReadExact(int fd, uint8_t* data, size_t size, bool limited, Clock::time_point deadline, const Pump& pump,
                 int pumpIntervalMs, std::string* error) {
    size_t got = 0;
    return ReadAtLeast(fd, data, size, size, false, limited, deadline, pump, pumpIntervalMs, error, &got);
}

Status WriteAll(int fd, const uint8_t* data, size_t size, std::string* error) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            if (errno == EPIPE || errno == ECONNRESET) return Fail(error, Status::PeerClosed, Errno("channel"));
            return Fail(error, Status::Error, Errno("send"));
        }
        done += size_t(n);
    }
    return Status::Ok;
}

// The address of a socket path. A path longer than an address can hold is reached through its
// folder, opened here: "/proc/self/fd/N/<name>".
class SocketAddress {
public:
    bool Fill(const std::filesystem::path& path, std::string* error) {
        std::memset(&addr_, 0, sizeof addr_);
        addr_.sun_family = AF_UNIX;
        std::string s = path.string();
        if (!s.empty() && s.size() < sizeof addr_.sun_path) {
            std::memcpy(addr_.sun_path, s.c_str(), s.size());
            return true;
        }
        dirFd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0) {
            if (error) *error = Errno("cannot open the folder of " + s);
            return false;
        }
        s = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + path.filename().string();
        if (s.size() >= sizeof addr_.sun_path) {
            if (error) *error = "socket name too long: " + path.filename().string();
            return false;
        }
        std::memcpy(addr_.sun_path, s.c_str(), s.size());
        return true;
    }
    ~SocketAddress() {
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&addr_); }
    socklen_t Size() const { return sizeof addr_; }

private:
    sockaddr_un addr_{};
    int dirFd_ = -1;
};

int WaitChild(pid_t pid, bool block, bool* ended) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == 0) {
            *ended = false;
            return -1;
        }
        if (r < 0 && errno == EINTR) continue;
        *ended = true;
        if (r < 0) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
}

}  // namespace

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::Timeout: return "timed out";
        case Status::PeerClosed: return "peer closed";
        case Status::Refused: return "refused";
        case Status::Error: return "error";
    }
    return "?";
}

std::filesystem::path SocketPathForTitle(const std::string& title) {
    char name[40];
    std::snprintf(name, sizeof name, "%016llx%016llx", (unsigned long long)Fnv1a(title, 0xcbf29ce484222325ULL),
                  (unsigned long long)Fnv1a(title, 0x84222325cbf29ce4ULL));
    return mm::TempBaseLocation() / "channels" / (std::string(name) + ".sock");
}

bool PeerIsSameUser(int fd, std::string* error) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        if (error) *error = Errno("cannot read the peer's credentials");
        return false;
    }
    if (cred.uid != ::geteuid()) {
        if (error) *error = "peer runs as uid " + std::to_string(cred.uid) + ", not as this user";
        return false;
    }
    return true;
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

Status Connection::WriteFrame(FrameKind kind, uint32_t code, const void* data, uint32_t size, std::string* error) {
    if (size > kMaxPayloadBytes) return Fail(error, Status::Refused, "frame longer than any record");
    uint8_t buffer[kFrameHeaderBytes + kMaxPayloadBytes];
    mm::Put32(buffer, uint32_t(kind));
    mm::Put32(buffer + 4, code);
    mm::Put32(buffer + 8, size);
    if (size) std::memcpy(buffer + kFrameHeaderBytes, data, size);
    return WriteAll(fd_, buffer, kFrameHeaderBytes + size, error);
}

void Connection::ReadThroughBuffer() {
    // Room for the longest frame and the start of the next.
    if (in_.empty()) in_.resize(4 * (kFrameHeaderBytes + kMaxPayloadBytes));
}

Status Connection::FillBuffer(size_t want, bool limited, Clock::time_point deadline, const Pump& pump,
                              int pumpIntervalMs, std::string* error) {
    if (inEnd_ - inStart_ >= want) return Status::Ok;
    if (inStart_ == inEnd_) {
        inStart_ = inEnd_ = 0;
    } else if (in_.size() - inStart_ < want) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    // Without a time limit or a pump there is nothing to do while waiting: the call itself sleeps.
    // What came before a failure stays (a time-out inside a frame keeps its start).
    const bool sleepInCall = !limited && !pump;
    size_t got = 0;
    Status st = ReadAtLeast(fd_, in_.data() + inEnd_, want - (inEnd_ - inStart_), in_.size() - inEnd_, sleepInCall,
                            limited, deadline, pump, pumpIntervalMs, error, &got);
    inEnd_ += got;
    return st;
}

Status Connection::ReadFrame(Frame& frame, int timeoutMs, const Pump& pump, std::string* error, int pumpIntervalMs) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    const bool buffered = !in_.empty();
    uint8_t header[kFrameHeaderBytes];
    Status st = buffered ? FillBuffer(kFrameHeaderBytes, limited, deadline, pump, pumpIntervalMs, error)
                         : ReadExact(fd_, header, sizeof header, limited, deadline, pump, pumpIntervalMs, error);
    if (st != Status::Ok) return st;
    if (buffered) std::memcpy(header, in_.data() + inStart_, kFrameHeaderBytes);
    uint32_t kind = mm::Get32(header);
    uint32_t size = mm::Get32(header + 8);
    if (kind < uint32_t(FrameKind::Request) || kind > uint32_t(FrameKind::Close))
        return Fail(error, Status::Refused, "unknown frame kind " + std::to_string(kind));
    if (size > kMaxPayloadBytes)
        return Fail(error, Status::Refused,
                    "frame of " + std::to_string(size) + " bytes refused (longer than any record)");
    frame.kind = FrameKind(kind);
    frame.code = mm::Get32(header + 4);
    if (buffered) {
        st = FillBuffer(kFrameHeaderBytes + size, limited, deadline, pump, pumpIntervalMs, error);
        if (st != Status::Ok) return st;  // the header stays: a later read starts at it again
        const uint8_t* payload = in_.data() + inStart_ + kFrameHeaderBytes;
        frame.payload.assign(payload, payload + size);
        inStart_ += kFrameHeaderBytes + size;
        return Status::Ok;
    }
    frame.payload.resize(size);
    if (size == 0) return Status::Ok;
    return ReadExact(fd_, frame.payload.data(), size, limited, deadline, pump, pumpIntervalMs, error);
}

Status Connection::Send(uint32_t code, const void* data, uint32_t size, const ReplyHandler& onReply, int32_t* answer,
                        const SendOptions& options, std::string* error) {
    if (answer) *answer = 0;
    Status st = SendRequest(code, data, size, error);
    if (st != Status::Ok) return st;
    return AwaitAnswer(code, onReply, answer, options, error);
}

Status Connection::SendRequest(uint32_t code, const void* data, uint32_t size, std::string* error) {
    return WriteFrame(FrameKind::Request, code, data, size, error);
}

Status Connection::AwaitAnswer(uint32_t code, const ReplyHandler& onReply, int32_t* answer, const SendOptions& options,
                               std::string* error) {
    if (answer) *answer = 0;
    Status st = Status::Ok;
    const bool limited = options.timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? options.timeoutMs : 0);
    for (;;) {
        Frame frame;
        st = ReadFrame(frame, Remaining(limited, deadline), options.pump, error, options.pumpIntervalMs);
        if (st != Status::Ok) return st;
        if (frame.kind == FrameKind::Reply) {
            if (onReply) onReply(frame.code, frame.payload.data(), uint32_t(frame.payload.size()));
            continue;
        }
        if (frame.kind == FrameKind::Answer && frame.code == code && frame.payload.size() == 4) {
            if (answer) *answer = int32_t(mm::Get32(frame.payload.data()));
            return Status::Ok;
        }
        return Fail(error, Status::Refused, "unexpected frame while waiting for an answer");
    }
}

Status Connection::SendClose(std::string* error) { return WriteFrame(FrameKind::Close, 0, nullptr, 0, error); }

Status Connection::SendReply(uint32_t code, const void* data, uint32_t size, std::string* error) {
    return WriteFrame(FrameKind::Reply, code, data, size, error);
}

Status Connection::QueueReply(uint32_t code, const void* data, uint32_t size, std::string* error) {
    if (size > kMaxPayloadBytes) return Fail(error, Status::Refused, "frame longer than any record");
    size_t at = heldReplies_.size();
    heldReplies_.resize(at + kFrameHeaderBytes + size);
    uint8_t* p = heldReplies_.data() + at;
    mm::Put32(p, uint32_t(FrameKind::Reply));
    mm::Put32(p + 4, code);
    mm::Put32(p + 8, size);
    if (size) std::memcpy(p + kFrameHeaderBytes, data, size);
    return Status::Ok;
}

Status Connection::SendAnswer(uint32_t code, int32_t answer, std::string* error) {
    uint8_t bytes[4];
    mm::Put32(bytes, uint32_t(answer));
    if (heldReplies_.empty()) return WriteFrame(FrameKind::Answer, code, bytes, 4, error);
    // The held replies and the answer leave in one write: the peer wakes once for all of them.
    std::vector<uint8_t> out;
    out.swap(heldReplies_);
    size_t at = out.size();
    out.resize(at + kFrameHeaderBytes + 4);
    mm::Put32(out.data() + at, uint32_t(FrameKind::Answer));
    mm::Put32(out.data() + at + 4, code);
    mm::Put32(out.data() + at + 8, 4);
    std::memcpy(out.data() + at + kFrameHeaderBytes, bytes, 4);
    Status st = WriteAll(fd_, out.data(), out.size(), error);
    out.clear();
    if (heldReplies_.empty()) out.swap(heldReplies_);  // keeps the buffer for the next answer
    return st;
}

// ---- Listener -------------------------------------------------------------------------------

std::unique_ptr<Listener> Listener::ListenForTitle(const std::string& title, std::string* error) {
    std::filesystem::path base;
    if (!mm::TryPrivateTempBase(base, error)) return nullptr;
    if (!mm::EnsurePrivateFolder(base / "channels", error)) return nullptr;
    return ListenAt(SocketPathForTitle(title), error);
}

std::unique_ptr<Listener> Listener::ListenAt(const std::filesystem::path& path, std::string* error) {
    SocketAddress addr;
    if (!addr.Fill(path, error)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = Errno("socket");
        return nullptr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(fd, addr.Get(), addr.Size()) != 0 || ::listen(fd, 4) != 0) {
        if (error) *error = Errno("cannot listen on " + path.string());
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(fd, path));
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

Status Listener::Accept(std::unique_ptr<Connection>& connection, int timeoutMs, std::string* error,
                        const std::function<bool()>& keepWaiting) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        int left = Remaining(limited, deadline);
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, (left < 0 || left > 100) ? 100 : left);
        if (r < 0 && errno != EINTR) return Fail(error, Status::Error, Errno("poll"));
        if (r > 0) {
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                return Fail(error, Status::Error, Errno("accept"));
            }
            std::string why;
            if (!PeerIsSameUser(fd, &why)) {
                ::close(fd);
                return Fail(error, Status::Refused, why);
            }
            connection = std::make_unique<Connection>(fd);
            return Status::Ok;
        }
        if (limited && Remaining(true, deadline) == 0) return Fail(error, Status::Timeout, "no peer connected in time");
        if (keepWaiting && !keepWaiting()) return Fail(error, Status::Timeout, "stopped waiting for a peer");
    }
}

// ---- connecting -----------------------------------------------------------------------------

std::unique_ptr<Connection> ConnectTo(const std::filesystem::path& path, std::string* error, Status* status) {
    auto fail = [&](Status s, const std::string& text) -> std::unique_ptr<Connection> {
        if (status) *status = s;
        if (error) *error = text;
        return nullptr;
    };
    SocketAddress addr;
    std::string why;
    if (!addr.Fill(path, &why)) return fail(Status::Error, why);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Status::Error, Errno("socket"));
    if (::connect(fd, addr.Get(), addr.Size()) != 0) {
        std::string text = Errno("cannot connect to " + path.string());
        ::close(fd);
        return fail(Status::PeerClosed, text);
    }
    if (!PeerIsSameUser(fd, &why)) {
        ::close(fd);
        return fail(Status::Refused, why);
    }
    if (status) *status = Status::Ok;
    return std::make_unique<Connection>(fd);
}

std::unique_ptr<Connection> ConnectToTitle(const std::string& title, std::string* error, Status* status) {
    return ConnectTo(SocketPathForTitle(title), error, status);
}

// ---- PeerProcess ----------------------------------------------------------------------------

std::unique_ptr<PeerProcess> PeerProcess::Start(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const std::string& title,
                                                int startBudgetMs, std::string* error,
                                                const std::function<bool()>& keepWaiting) {
    mm::SpawnOptions options;
    options.callerWaits = true;  // Running() and Close() wait for it
    const mm::SpawnResult spawned = mm::SpawnProgram(program.string(), args, options);
    if (!spawned.started) {
        if (error) *error = spawned.error;
        return nullptr;
    }
    std::unique_ptr<PeerProcess> peer(new PeerProcess());
    peer->pid_ = spawned.pid;
    peer->socket_ = SocketPathForTitle(title);
    const auto deadline = Clock::now() + std::chrono::milliseconds(startBudgetMs);
    std::string why = "the program did not answer";
    for (int delay = 5;; delay = std::min(delay * 2, 50)) {
        Status st = Status::Error;
        auto connection = ConnectToTitle(title, &why, &st);
        if (connection) {
            peer->connection_ = std::move(connection);
            return peer;
        }
        if (st == Status::Refused) break;
        if (!peer->Running()) {
            why = "the program ended with code " + std::to_string(peer->exitCode_) + " before it answered";
            break;
        }
        if (Clock::now() >= deadline) {
            why = "the program did not answer within " + std::to_string(startBudgetMs) + " ms";
            break;
        }
        if (keepWaiting && !keepWaiting()) {
            why = "the start was cancelled";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (error) *error = why;
    peer->Close(0);  // ends and reaps it
    return nullptr;
}

bool PeerProcess::Running() {
    if (reaped_) return false;
    bool ended = false;
    int code = WaitChild(pid_, false, &ended);
    if (ended) {
        reaped_ = true;
        exitCode_ = code;
        return false;
    }
    return true;
}

bool PeerProcess::WaitForEnd(int waitMs) {
    if (!Running()) return true;
    if (waitMs <= 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int pidFd = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd >= 0) {
        // Readable once the process has ended.
        for (int left = waitMs; left > 0 && Running(); left = Remaining(true, deadline)) {
            pollfd p{pidFd, POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR) break;
        }
        ::close(pidFd);
    } else {
        // No process descriptor (an old kernel): look again now and then.
        while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !Running();
}

int PeerProcess::Close(int waitMs) {
    if (!reaped_) {
        if (connection_) {
            connection_->SendClose(nullptr);
            // The peer ends on its own; wait for it to end (or the time to pass).
            WaitForEnd(waitMs);
            connection_.reset();
        }
        if (Running()) {
            ::kill(pid_, SIGKILL);
            bool ended = false;
            exitCode_ = WaitChild(pid_, true, &ended);
            reaped_ = true;
        }
    }
    // A program that was killed could not remove its socket; nobody else listens on it.
    if (!socket_.empty()) {
        ::unlink(socket_.c_str());
        socket_.clear();
    }
    return exitCode_;
}

PeerProcess::~PeerProcess() { Close(5000); }

}  // namespace channel
