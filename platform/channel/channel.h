// The channel between MailMigrator and its companion program OutlookAgent.
//
// The agent listens on a local (AF_UNIX stream) socket whose name is made from
// its window title ("<GUID>{...}") inside the private per-user runtime folder
// (platform/core/temp_base.h, sub-folder "channels", mode 0700). The main
// program connects to it. Both sides accept only a peer of their own user
// (SO_PEERCRED).
//
// Everything travels as frames: a 12-byte little-endian header (kind, code,
// payload size) followed by the payload bytes exactly as the records lay them
// out (platform/agent_records). A request is answered by exactly one answer
// frame; before it the receiver may send any number of reply frames (the
// store-opened and store-size replies), which the sender hands to its reply
// handler before Send returns. A close frame asks the agent to end.
//
// No frame longer than kMaxPayloadBytes is ever read: its header alone breaks
// the connection. A dead peer shows as PeerClosed (end of file); writes never
// raise SIGPIPE.
//
// Typical use, main program side:
//     auto peer = channel::PeerProcess::Start(agentPath, {title}, title, 10000, &err);
//     int32_t answer = 0;
//     auto st = peer->Channel().Send(code, &record, sizeof record, onReply, &answer, {}, &err);
//     peer->Close(5000);
// Agent side:
//     auto listener = channel::Listener::ListenForTitle(title, &err);
//     listener->Accept(conn, 30000, &err);
//     while (conn->ReadFrame(frame, -1, {}, &err) == Status::Ok) { ...; conn->SendAnswer(frame.code, result, &err); }
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace channel {

// The largest payload any frame may carry (the folder-selection request).
constexpr uint32_t kMaxPayloadBytes = 10004;
constexpr size_t kFrameHeaderBytes = 12;

enum class FrameKind : uint32_t { Request = 1, Reply = 2, Answer = 3, Close = 4 };

enum class Status {
    Ok,
    Timeout,     // nothing arrived within the time allowed
    PeerClosed,  // the other side is gone (end of file, reset)
    Refused,     // the peer belongs to another user, or the frame was refused (too long, unknown kind)
    Error,       // anything else; the error text says what
};

const char* StatusText(Status status);

struct Frame {
    FrameKind kind = FrameKind::Request;
    uint32_t code = 0;
    std::vector<uint8_t> payload;
};

// Called now and then while a side waits (the main program keeps its window alive with it).
using Pump = std::function<void()>;
// Receives each reply frame that arrives before the answer of a request.
using ReplyHandler = std::function<void(uint32_t code, const uint8_t* data, uint32_t size)>;

// The socket path for a window title: <runtime>/channels/<32 hex digits of a hash of the title>.
// Nothing is created.
std::filesystem::path SocketPathForTitle(const std::string& title);

// True when the process at the other end of the connected socket FD runs under our effective uid.
bool PeerIsSameUser(int fd, std::string* error);

class Connection {
public:
    // Takes ownership of a connected stream socket.
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return fd_; }

    // Writes one frame completely. SIZE must not exceed kMaxPayloadBytes.
    Status WriteFrame(FrameKind kind, uint32_t code, const void* data, uint32_t size, std::string* error);
    // Reads one frame. TIMEOUT_MS < 0 waits without limit. PUMP (may be empty) is called about
    // every PUMP_INTERVAL_MS while nothing arrives. A header announcing more than kMaxPayloadBytes,
    // or an unknown kind, gives Refused without reading the payload; the connection is then of no
    // further use.
    Status ReadFrame(Frame& frame, int timeoutMs, const Pump& pump, std::string* error, int pumpIntervalMs = 50);
    // From here on ReadFrame reads through a buffer of the connection's own: one call takes
    // whatever the peer has sent (several frames, or a header with its payload), and a read
    // without a time limit or pump sleeps in the call itself instead of in poll. The frames
    // read are the same. Bytes taken into the buffer are no longer seen on Fd(): whoever
    // polls Fd() for the next frame looks at Buffered() first. A refused header may have its
    // payload taken with it (the connection is of no further use then anyway).
    void ReadThroughBuffer();
    size_t Buffered() const { return inEnd_ - inStart_; }

    // Main program side. Sends one request and waits for its answer; reply frames arriving
    // first go to ON_REPLY (may be empty). *ANSWER receives the answer (1 or 0 from the agent).
    struct SendOptions {
        int timeoutMs = 10 * 60 * 1000;  // the longest a single request may take
        Pump pump;                       // called while waiting
        int pumpIntervalMs = 50;
    };
    Status Send(uint32_t code, const void* data, uint32_t size, const ReplyHandler& onReply, int32_t* answer,
                const SendOptions& options, std::string* error);
    // Send in two steps, so that the sender can do other work while the peer handles the
    // request: SendRequest writes the request, AwaitAnswer then waits for its answer (the
    // time-out counts from the start of the wait). No other request may be sent in between.
    Status SendRequest(uint32_t code, const void* data, uint32_t size, std::string* error);
    Status AwaitAnswer(uint32_t code, const ReplyHandler& onReply, int32_t* answer, const SendOptions& options,
                       std::string* error);
    // Asks the agent to end (its window's close).
    Status SendClose(std::string* error);

    // Agent side, while a request is handled: a reply frame, then the one answer frame.
    Status SendReply(uint32_t code, const void* data, uint32_t size, std::string* error);
    Status SendAnswer(uint32_t code, int32_t answer, std::string* error);
    // A reply frame held back until the next SendAnswer, which writes the held replies and the
    // answer at once (same frames, same order; the peer is woken once instead of once per frame).
    Status QueueReply(uint32_t code, const void* data, uint32_t size, std::string* error);

private:
    // Makes at least WANT bytes wait in the read buffer.
    Status FillBuffer(size_t want, bool limited, std::chrono::steady_clock::time_point deadline, const Pump& pump,
                      int pumpIntervalMs, std::string* error);

    int fd_ = -1;
    std::vector<uint8_t> heldReplies_;
    std::vector<uint8_t> in_;  // the read buffer (empty: reads are not buffered)
    size_t inStart_ = 0, inEnd_ = 0;
};

class Listener {
public:
    // Listens on SocketPathForTitle(title) (the folder is created and checked private first).
    static std::unique_ptr<Listener> ListenForTitle(const std::string& title, std::string* error);
    // Listens on an explicit socket path (an existing socket file there is replaced).
    static std::unique_ptr<Listener> ListenAt(const std::filesystem::path& path, std::string* error);
    ~Listener();  // closes and removes the socket file
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    int Fd() const { return fd_; }

    // Waits for one peer. A peer of another user is disconnected and gives Refused. KEEP_WAITING
    // (may be empty) is asked every 100 ms; returning false ends the wait with Timeout.
    Status Accept(std::unique_ptr<Connection>& connection, int timeoutMs, std::string* error,
                  const std::function<bool()>& keepWaiting = {});

private:
    Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// Connects to the listener of a title / an explicit path and checks that it runs under our uid.
std::unique_ptr<Connection> ConnectToTitle(const std::string& title, std::string* error, Status* status = nullptr);
std::unique_ptr<Connection> ConnectTo(const std::filesystem::path& path, std::string* error, Status* status = nullptr);

// A peer program started by us, with its connection. The program is expected to listen on the
// socket of TITLE; Start keeps trying to connect until START_BUDGET_MS has passed, and a program
// that has not answered by then (or has ended) is killed and reaped. KEEP_WAITING (may be empty)
// is asked at least every 50 ms while Start waits; returning false gives up at once (the program
// is killed and reaped too). The destructor closes it.
class PeerProcess {
public:
    static std::unique_ptr<PeerProcess> Start(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, const std::string& title,
                                              int startBudgetMs, std::string* error,
                                              const std::function<bool()>& keepWaiting = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    Connection& Channel() { return *connection_; }
    pid_t Pid() const { return pid_; }
    bool Running();  // not yet reaped and not ended
    // Sleeps until the program has ended (and reaps it) or WAIT_MS has passed; true when it ended.
    // The wait is woken by the end itself, not by a timer.
    bool WaitForEnd(int waitMs);

    // Sends the close frame, waits up to WAIT_MS for the program to end, kills it after that and
    // reaps it; its socket goes too (a killed program cannot remove it). Returns its exit code (128 + signal when
    // killed), or -1 when it was already reaped.
    int Close(int waitMs);

private:
    PeerProcess() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    std::filesystem::path socket_;  // the program's socket, removed once it has ended
    std::unique_ptr<Connection> connection_;
};

}  // namespace channel
