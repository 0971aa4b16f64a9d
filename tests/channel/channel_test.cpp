#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/channel/channel.h"
#include "platform/core/guid.h"
#include "platform/core/little_endian.h"

using namespace channel;

namespace {

std::string g_self;  // this test program, started again as a peer

// Peer mode: listen on the title's socket and answer every request with its payload size,
// after one reply frame carrying the request's first payload byte.
int RunPeer(const std::string& title) {
    std::string err;
    auto listener = Listener::ListenForTitle(title, &err);
    if (!listener) return 2;
    std::unique_ptr<Connection> conn;
    if (listener->Accept(conn, 30000, &err) != Status::Ok) return 3;
    for (;;) {
        Frame f;
        Status st = conn->ReadFrame(f, -1, {}, &err);
        if (st == Status::PeerClosed) return 4;
        if (st != Status::Ok) return 5;
        if (f.kind == FrameKind::Close) return 0;
        uint8_t first = f.payload.empty() ? 0 : f.payload[0];
        conn->SendReply(9, &first, 1, &err);
        conn->SendAnswer(f.code, int32_t(f.payload.size()), &err);
    }
}

struct Pair {
    std::unique_ptr<Connection> a, b;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = std::make_unique<Connection>(fds[0]);
            b = std::make_unique<Connection>(fds[1]);
        }
    }
};

bool NoChildLeft() {
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(Channel, RepliesAreDispatchedBeforeTheAnswerAndThePumpRunsWhileWaiting) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    std::atomic<int> pumped{0};
    std::thread server([&] {
        Frame f;
        std::string err;
        ASSERT_EQ(p.b->ReadFrame(f, 10000, {}, &err), Status::Ok) << err;
        EXPECT_EQ(f.kind, FrameKind::Request);
        EXPECT_EQ(f.code, 1126u);
        EXPECT_EQ(f.payload.size(), 5u);
        // The answer is held back until the sender has pumped a few times.
        while (pumped.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint8_t one = 1, two = 2;
        p.b->SendReply(4, &one, 1, &err);
        p.b->SendReply(3, &two, 1, &err);
        p.b->SendAnswer(1126, 1, &err);
    });
    std::vector<std::pair<uint32_t, uint8_t>> replies;
    Connection::SendOptions options;
    options.pump = [&] { ++pumped; };
    options.pumpIntervalMs = 5;
    int32_t answer = -1;
    std::string err;
    Status st = p.a->Send(
        1126, "hello", 5,
        [&](uint32_t code, const uint8_t* data, uint32_t size) {
            ASSERT_EQ(size, 1u);
            replies.emplace_back(code, data[0]);
        },
        &answer, options, &err);
    server.join();
    EXPECT_EQ(st, Status::Ok) << err;
    EXPECT_EQ(answer, 1);
    EXPECT_GE(pumped.load(), 3);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::make_pair(4u, uint8_t(1)));
    EXPECT_EQ(replies[1], std::make_pair(3u, uint8_t(2)));
}

TEST(Channel, QueuedRepliesLeaveWithTheAnswerInTheirOrder) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    std::string err;
    ASSERT_EQ(p.a->SendRequest(77, "x", 1, &err), Status::Ok) << err;
    Frame f;
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok) << err;
    uint8_t one = 1, two = 2;
    ASSERT_EQ(p.b->QueueReply(4, &one, 1, &err), Status::Ok);
    ASSERT_EQ(p.b->QueueReply(3, &two, 1, &err), Status::Ok);
    // Held back: nothing has reached the requester yet.
    char probe;
    EXPECT_EQ(::recv(p.a->Fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT), -1);
    ASSERT_EQ(p.b->SendAnswer(77, 5, &err), Status::Ok) << err;

    std::vector<std::pair<uint32_t, uint8_t>> replies;
    int32_t answer = 0;
    ASSERT_EQ(p.a->AwaitAnswer(
                  77, [&](uint32_t code, const uint8_t* data, uint32_t) { replies.emplace_back(code, data[0]); },
                  &answer, {}, &err),
              Status::Ok)
        << err;
    EXPECT_EQ(answer, 5);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::make_pair(4u, uint8_t(1)));
    EXPECT_EQ(replies[1], std::make_pair(3u, uint8_t(2)));

    // The next answer carries no stale reply.
    ASSERT_EQ(p.a->SendRequest(78, "y", 1, &err), Status::Ok);
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok);
    ASSERT_EQ(p.b->SendAnswer(78, 1, &err), Status::Ok);
    replies.clear();
    ASSERT_EQ(p.a->AwaitAnswer(
                  78, [&](uint32_t code, const uint8_t* data, uint32_t) { replies.emplace_back(code, data[0]); },
                  &answer, {}, &err),
              Status::Ok);
    EXPECT_TRUE(replies.empty());
    // A reply longer than any record is refused when it is queued.
    EXPECT_EQ(p.b->QueueReply(4, std::string(kMaxPayloadBytes + 1, 'x').data(), kMaxPayloadBytes + 1, &err),
              Status::Refused);
}

TEST(Channel, AFrameLongerThanAnyRecordIsRefusedBeforeItsPayloadIsRead) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    // Header announcing 10005 bytes, then a marker that must stay unread.
    uint8_t header[12] = {1, 0, 0, 0, 0x66, 0x04, 0, 0, 0x15, 0x27, 0, 0};
    ASSERT_EQ(::send(p.a->Fd(), header, 12, 0), 12);
    ASSERT_EQ(::send(p.a->Fd(), "MARK", 4, 0), 4);
    Frame f;
    std::string err;
    EXPECT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Refused);
    EXPECT_NE(err.find("10005"), std::string::npos) << err;
    char rest[8] = {};
    EXPECT_EQ(::recv(p.b->Fd(), rest, sizeof rest, MSG_DONTWAIT), 4);
    EXPECT_EQ(std::string(rest, 4), "MARK");

    // The writer refuses to send one as well.
    EXPECT_EQ(p.a->WriteFrame(FrameKind::Request, 1, std::string(kMaxPayloadBytes + 1, 'x').data(),
                              kMaxPayloadBytes + 1, &err),
              Status::Refused);
}

TEST(Channel, FramesInPiecesArriveWholeWhateverThePauses) {
    // A wait first polls for a short while and then sleeps; pauses below, around and above that
    // while, before the header, inside the header and inside the payload, must not change what
    // is read. Each row reads several frames in a row, so short and long waits alternate.
    // Read directly, through the buffer with a time limit, and through the buffer sleeping in
    // the read call itself (no limit, no pump).
    struct Mode {
        const char* name;
        bool buffered;
        int timeoutMs;
    };
    const Mode modes[] = {{"direct", false, 10000}, {"buffered", true, 10000}, {"buffered, no limit", true, -1}};
    const int pausesUs[] = {0, 50, 250, 400, 3000, 30000};
    for (const Mode& mode : modes)
        for (int pauseUs : pausesUs) {
            SCOPED_TRACE(std::string(mode.name) + ", pause " + std::to_string(pauseUs) + " us");
            Pair p;
            ASSERT_TRUE(p.a && p.b);
            if (mode.buffered) p.b->ReadThroughBuffer();
            std::string payload(1500, 'p');
            for (size_t i = 0; i < payload.size(); ++i) payload[i] = char('a' + i % 26);
            std::thread writer([&] {
                for (uint32_t code = 1; code <= 3; ++code) {
                    uint8_t bytes[12 + 1500];
                    uint8_t header[12] = {1, 0, 0, 0, uint8_t(code), 0, 0, 0, 0xdc, 0x05, 0, 0};
                    std::memcpy(bytes, header, 12);
                    std::memcpy(bytes + 12, payload.data(), payload.size());
                    const size_t cuts[] = {0, 5, 12, 700, sizeof bytes};
                    for (size_t c = 0; c + 1 < std::size(cuts); ++c) {
                        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
                        if (cuts[c + 1] > cuts[c]) {
                            ASSERT_EQ(::send(p.a->Fd(), bytes + cuts[c], cuts[c + 1] - cuts[c], MSG_NOSIGNAL),
                                      ssize_t(cuts[c + 1] - cuts[c]));
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
                p.a.reset();  // the end: the reader must see it, not wait
            });
            for (uint32_t code = 1; code <= 3; ++code) {
                Frame f;
                std::string err;
                ASSERT_EQ(p.b->ReadFrame(f, mode.timeoutMs, {}, &err), Status::Ok) << err;
                EXPECT_EQ(f.kind, FrameKind::Request);
                EXPECT_EQ(f.code, code);
                EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), payload);
            }
            Frame f;
            std::string err;
            EXPECT_EQ(p.b->ReadFrame(f, mode.timeoutMs, {}, &err), Status::PeerClosed) << err;
            writer.join();
        }
    // A short time-out still ends a wait that starts with polling, and the pump still runs.
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    int pumps = 0;
    Frame f;
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.b->ReadFrame(
                  f, 120, [&] { ++pumps; }, &err, 10),
              Status::Timeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 5000);
    EXPECT_GE(pumps, 3);
}

TEST(Channel, BufferedReadsKeepFramesWhole) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    p.b->ReadThroughBuffer();
    std::string err;
    // Three frames in one write (an empty payload among them), then half of a fourth.
    std::vector<uint8_t> bytes;
    auto add = [&](uint32_t kind, uint32_t code, const std::string& payload) {
        mm::Append32(bytes, kind);
        mm::Append32(bytes, code);
        mm::Append32(bytes, uint32_t(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    };
    add(1, 1, "one");
    add(4, 2, "");
    add(1, 3, std::string(kMaxPayloadBytes, 'z'));
    add(1, 4, "fourth");
    const size_t cut = bytes.size() - 8;
    ASSERT_EQ(::send(p.a->Fd(), bytes.data(), cut, MSG_NOSIGNAL), ssize_t(cut));
    Frame f;
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok) << err;
    EXPECT_EQ(f.code, 1u);
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "one");
    EXPECT_GT(p.b->Buffered(), 0u);  // the rest already taken from the socket: Fd() may not show it
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok) << err;
    EXPECT_EQ(f.kind, FrameKind::Close);
    EXPECT_EQ(f.code, 2u);
    EXPECT_TRUE(f.payload.empty());
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok) << err;
    EXPECT_EQ(f.code, 3u);
    EXPECT_EQ(f.payload, std::vector<uint8_t>(kMaxPayloadBytes, 'z'));
    // A time-out inside a frame loses nothing of it: the frame is read whole once it is there.
    EXPECT_EQ(p.b->ReadFrame(f, 50, {}, &err), Status::Timeout);
    ASSERT_EQ(::send(p.a->Fd(), bytes.data() + cut, 8, MSG_NOSIGNAL), 8);
    ASSERT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Ok) << err;
    EXPECT_EQ(f.code, 4u);
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "fourth");
    EXPECT_EQ(p.b->Buffered(), 0u);

    // A read that sleeps without limit is ended by shutting the socket's reading side.
    std::thread reader([&] {
        Frame g;
        std::string e;
        EXPECT_EQ(p.b->ReadFrame(g, -1, {}, &e), Status::PeerClosed) << e;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::shutdown(p.b->Fd(), SHUT_RD);
    reader.join();
}

TEST(Channel, ADeadPeerEndsAWaitingSendAndASilentOneTimesOut) {
    {
        Pair p;
        ASSERT_TRUE(p.a && p.b);
        std::thread server([&] {
            Frame f;
            std::string err;
            p.b->ReadFrame(f, 10000, {}, &err);
            p.b.reset();  // dies without answering
        });
        int32_t answer = 7;
        std::string err;
        Status st = p.a->Send(1125, "x", 1, {}, &answer, {}, &err);
        server.join();
        EXPECT_EQ(st, Status::PeerClosed) << err;
        EXPECT_EQ(answer, 0);
    }
    {
        Pair p;
        ASSERT_TRUE(p.a && p.b);
        Connection::SendOptions options;
        options.timeoutMs = 100;
        std::string err;
        EXPECT_EQ(p.a->Send(1125, "x", 1, {}, nullptr, options, &err), Status::Timeout);
    }
    {
        // A peer that is gone before the request: the write fails, no SIGPIPE.
        Pair p;
        ASSERT_TRUE(p.a && p.b);
        p.b.reset();
        std::string err;
        EXPECT_EQ(p.a->Send(1125, "x", 1, {}, nullptr, {}, &err), Status::PeerClosed);
    }
}

TEST(Channel, UnexpectedFramesAreRefused) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    uint8_t header[12] = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(::send(p.a->Fd(), header, 12, 0), 12);
    Frame f;
    std::string err;
    EXPECT_EQ(p.b->ReadFrame(f, 5000, {}, &err), Status::Refused);

    // An answer to another request code is not taken as this request's answer.
    Pair q;
    std::thread server([&] {
        Frame g;
        std::string e;
        q.b->ReadFrame(g, 10000, {}, &e);
        q.b->SendAnswer(1124, 1, &e);
    });
    int32_t answer = 5;
    EXPECT_EQ(q.a->Send(1126, "x", 1, {}, &answer, {}, &err), Status::Refused);
    server.join();
    EXPECT_EQ(answer, 0);
}

TEST(Channel, SameUserPeersAreAcceptedOthersRefused) {
    Pair p;
    ASSERT_TRUE(p.a && p.b);
    std::string err;
    EXPECT_TRUE(PeerIsSameUser(p.a->Fd(), &err)) << err;

    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root here";
    // A listener in a folder another user may enter; a child running as "nobody" connects.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mm-chan-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ::chmod(dir.c_str(), 0755);
    auto listener = Listener::ListenAt(dir / "s.sock", &err);
    ASSERT_TRUE(listener) << err;
    ::chmod((dir / "s.sock").c_str(), 0777);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
        std::string e;
        Status st = Status::Ok;
        auto c = ConnectTo(dir / "s.sock", &e, &st);
        // The client side refuses the root-owned listener as well.
        _exit(c ? 11 : (st == Status::Refused ? 0 : 12));
    }
    std::unique_ptr<Connection> conn;
    Status st = listener->Accept(conn, 10000, &err);
    EXPECT_EQ(st, Status::Refused);
    EXPECT_FALSE(conn);
    EXPECT_NE(err.find("uid 65534"), std::string::npos) << err;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    listener.reset();
    std::filesystem::remove_all(dir);
}

TEST(Channel, PeerProcessTalksAndClosesCleanly) {
    std::string title = "<GUID>" + mm::NewGuidText();
    std::string err;
    auto peer = PeerProcess::Start(g_self, {"--peer", title}, title, 20000, &err);
    ASSERT_TRUE(peer) << err;
    std::vector<uint8_t> replies;
    for (uint32_t size : {1u, 1204u, 10004u}) {
        std::vector<uint8_t> payload(size, uint8_t(size & 0xFF));
        int32_t answer = 0;
        ASSERT_EQ(peer->Channel().Send(
                      1126, payload.data(), size,
                      [&](uint32_t, const uint8_t* d, uint32_t) { replies.push_back(d[0]); }, &answer, {}, &err),
                  Status::Ok)
            << err;
        EXPECT_EQ(answer, int32_t(size));
    }
    EXPECT_EQ(replies, (std::vector<uint8_t>{1, 1204 & 0xFF, 10004 & 0xFF}));
    EXPECT_EQ(peer->Close(10000), 0);
    EXPECT_FALSE(std::filesystem::exists(SocketPathForTitle(title)));
    EXPECT_TRUE(NoChildLeft());
}

// A peer killed (it cannot remove its socket) leaves no socket once it is closed or found
// ended.
TEST(Channel, AKilledPeersSocketGoesWithIt) {
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "found ended");
        std::string title = "<GUID>" + mm::NewGuidText();
        std::string err;
        auto peer = PeerProcess::Start(g_self, {"--peer", title}, title, 20000, &err);
        ASSERT_TRUE(peer) << err;
        ASSERT_TRUE(std::filesystem::exists(SocketPathForTitle(title)));
        ::kill(peer->Pid(), SIGKILL);
        if (closed) {
            peer->Close(0);
        } else {
            EXPECT_TRUE(peer->WaitForEnd(20000));
            peer.reset();
        }
        EXPECT_FALSE(std::filesystem::exists(SocketPathForTitle(title)));
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST(Channel, APeerThatNeverAnswersIsEndedAndReapedWithinTheStartBudget) {
    std::string err;
    auto start = std::chrono::steady_clock::now();
    auto peer = PeerProcess::Start("/bin/sleep", {"60"}, "<GUID>" + mm::NewGuidText(), 300, &err);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(peer);
    EXPECT_NE(err.find("did not answer"), std::string::npos) << err;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(NoChildLeft());

    // A program that ends at once is noticed as ended, not waited for.
    peer = PeerProcess::Start("/bin/true", {}, "<GUID>" + mm::NewGuidText(), 60000, &err);
    EXPECT_FALSE(peer);
    EXPECT_NE(err.find("ended"), std::string::npos) << err;
    EXPECT_TRUE(NoChildLeft());

    peer = PeerProcess::Start("/nonexistent/agent", {}, "<GUID>" + mm::NewGuidText(), 1000, &err);
    EXPECT_FALSE(peer);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Channel, ASocketInADeepFolderIsStillReached) {
    // Deeper than a socket address can name directly (108 bytes).
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mm-chan-deep-" + std::to_string(::getpid()));
    std::filesystem::path deep = dir / std::string(90, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    std::string err;
    auto listener = Listener::ListenAt(deep / "s.sock", &err);
    ASSERT_TRUE(listener) << err;
    EXPECT_TRUE(std::filesystem::exists(deep / "s.sock"));
    std::thread server([&] {
        std::unique_ptr<Connection> conn;
        std::string e;
        if (listener->Accept(conn, 10000, &e) != Status::Ok) return;
        Frame f;
        if (conn->ReadFrame(f, 10000, {}, &e) == Status::Ok) conn->SendAnswer(f.code, 42, &e);
    });
    auto client = ConnectTo(deep / "s.sock", &err);
    ASSERT_TRUE(client) << err;
    int32_t answer = 0;
    EXPECT_EQ(client->Send(7, "x", 1, {}, &answer, {}, &err), Status::Ok) << err;
    EXPECT_EQ(answer, 42);
    server.join();
    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(deep / "s.sock"));
    std::filesystem::remove_all(dir);
}

TEST(Channel, SocketNamesDifferByTitleAndStayInThePrivateFolder) {
    auto a = SocketPathForTitle("<GUID>{00000000-0000-0000-0000-000000000001}");
    auto b = SocketPathForTitle("<GUID>{00000000-0000-0000-0000-000000000002}");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, SocketPathForTitle("<GUID>{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(a.parent_path().filename(), "channels");
    EXPECT_LT(a.filename().string().size(), 40u);
}

int main(int argc, char** argv) {
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 3 && std::string(argv[1]) == "--peer") return RunPeer(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
