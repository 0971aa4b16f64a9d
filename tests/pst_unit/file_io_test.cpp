#include "platform/pst/ndb/file_io.h"
#include "tests/common/file_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using pst::ndb::FileIo;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "mm_file_io_XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

// Gathered writes reach the file as if each had been written at once, in the order made:
// scattered pieces, adjoining pieces and overlapping ones (the later write wins).
TEST(FileIo, GatheredWritesLandAsIfWrittenInOrder) {
    TempFolder dir;
    FileIo io;
    ASSERT_TRUE(io.Create((dir.path / "f").string(), nullptr));
    ASSERT_TRUE(io.Write(20, "KLMNO", 5));
    ASSERT_TRUE(io.Write(0, "abcde", 5));
    ASSERT_TRUE(io.Write(5, "fghij", 5));  // adjoins the previous piece
    ASSERT_TRUE(io.Write(3, "XY", 2));     // overlaps: must win over "de"
    ASSERT_TRUE(io.Write2(10, "0123", 4, "4567", 4));
    ASSERT_TRUE(io.Flush());
    ASSERT_TRUE(io.Write(21, "z", 1));  // a later flush overwrites too
    ASSERT_TRUE(io.Close());
    std::string want = "abcXYfghij01234567";
    want += std::string(2, '\0');
    want += "KzMNO";
    EXPECT_EQ(mm::test::ReadWholeFile(dir.path / "f"), want);
}

// A write larger than the gathering buffer goes out directly, after what was gathered before it.
TEST(FileIo, LargeWriteAfterGatheredOnesKeepsTheirOrder) {
    TempFolder dir;
    FileIo io;
    ASSERT_TRUE(io.Create((dir.path / "f").string(), nullptr));
    std::vector<char> big(5 << 20, 'B');
    ASSERT_TRUE(io.Write(0, "small", 5));
    ASSERT_TRUE(io.Write(0, big.data(), big.size()));  // must overwrite "small"
    ASSERT_TRUE(io.Write(big.size() - 3, "end", 3));
    ASSERT_TRUE(io.Close());
    std::string got = mm::test::ReadWholeFile(dir.path / "f");
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(got.substr(0, 5), "BBBBB");
    EXPECT_EQ(got.substr(got.size() - 3), "end");
}

TEST(FileIo, CreateRefusesAnExistingFile) {
    TempFolder dir;
    { std::ofstream(dir.path / "f") << "keep"; }
    FileIo io;
    std::string err;
    EXPECT_FALSE(io.Create((dir.path / "f").string(), &err));
    EXPECT_NE(err.find("cannot create"), std::string::npos);
    EXPECT_EQ(mm::test::ReadWholeFile(dir.path / "f"), "keep");
}

// A file open for writing is held: opening it again for writing (here or in another process)
// is refused with the reason until the holder closes it.
TEST(FileIo, AFileOpenForWritingIsRefusedElsewhereUntilClosed) {
    TempFolder dir;
    const std::string path = (dir.path / "f").string();
    for (bool created : {true, false}) {
        FileIo holder;
        ASSERT_TRUE(created ? holder.Create(path, nullptr) : holder.Open(path, nullptr));
        FileIo other;
        std::string err;
        EXPECT_FALSE(other.Open(path, &err)) << created;
        EXPECT_NE(err.find("in use"), std::string::npos) << err;
        EXPECT_FALSE(other.IsOpen());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileIo elsewhere;
            _exit(elsewhere.Open(path, nullptr) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened it too";
        ASSERT_TRUE(holder.Close());
        EXPECT_TRUE(other.Open(path, &err)) << err;
    }
}

namespace {
void SlowWrite() { usleep(300); }
}  // namespace

// Written behind with a slow writer, the groups flushed while a batch waits for it join that
// batch: every group still reaches the file in its turn (a later group's overlapping write
// wins), and each WhenWritten runs in order, once its writes are in the file.
TEST(FileIo, GroupsFlushedWhileABatchWaitsLandInTheirOrder) {
    TempFolder dir;
    const std::string path = (dir.path / "f").string();
    FileIo io;
    ASSERT_TRUE(io.Create(path, nullptr));
    io.WriteBehind();
    FileIo::SetSyscallHookForTesting(SlowWrite);
    constexpr int kGroups = 60;
    std::string want(64 + kGroups, '\0');
    std::vector<int> doneOrder;
    std::vector<std::string> seen(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        // Scattered pieces, one at a place every group writes (the last one must stay).
        const char mark = char('A' + g % 26);
        ASSERT_TRUE(io.Write(64 + g, &mark, 1));
        const std::string shared = "g" + std::to_string(g) + "|";
        ASSERT_TRUE(io.Write(0, shared.data(), shared.size()));
        want.replace(0, shared.size(), shared);
        want[64 + g] = mark;
        ASSERT_TRUE(io.Flush());
        io.WhenWritten([&, g, mark](bool ok, const std::string&) {
            EXPECT_TRUE(ok);
            doneOrder.push_back(g);
            std::string now = mm::test::ReadWholeFile(path);
            seen[g] = now.size() > size_t(64 + g) ? std::string(1, now[64 + g]) : std::string();
            EXPECT_EQ(seen[g], std::string(1, mark)) << "group " << g;
        });
    }
    ASSERT_TRUE(io.Close());
    FileIo::SetSyscallHookForTesting(nullptr);
    ASSERT_EQ(doneOrder.size(), size_t(kGroups));
    for (int g = 0; g < kGroups; ++g) EXPECT_EQ(doneOrder[g], g);
    EXPECT_EQ(mm::test::ReadWholeFile(path), want);
}

namespace {
std::atomic<bool> g_writerHeld{false};
void HoldWriter() {
    while (g_writerHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

// While the writing thread is held up, commits too large to share a batch are handed over
// without waiting, several at a time, so the caller goes on with the next ones; once the
// writer goes on they land in their order and each confirmation comes in turn.
TEST(FileIo, SeveralBatchesWaitWhileTheWriterIsHeldUp) {
    TempFolder dir;
    const std::string path = (dir.path / "f").string();
    FileIo io;
    ASSERT_TRUE(io.Create(path, nullptr));
    io.WriteBehind();
    g_writerHeld = true;
    FileIo::SetSyscallHookForTesting(HoldWriter);
    constexpr int kCommits = 5;
    constexpr size_t kPiece = 160 << 10;  // two never fit in one batch
    std::vector<int> doneOrder;
    std::atomic<int> handedOver{0};
    std::thread caller([&] {
        for (int c = 0; c < kCommits; ++c) {
            const std::string piece(kPiece, char('a' + c));
            EXPECT_TRUE(io.Write(uint64_t(c) * kPiece, piece.data(), piece.size()));
            io.WhenWritten([&doneOrder, c](bool ok, const std::string&) {
                EXPECT_TRUE(ok);
                doneOrder.push_back(c);
            });
            ++handedOver;
        }
    });
    // Every commit is handed over while nothing has been written.
    for (int i = 0; i < 5000 && handedOver < kCommits; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(handedOver.load(), kCommits);
    EXPECT_EQ(fs::file_size(path), 0u);
    g_writerHeld = false;
    caller.join();
    ASSERT_TRUE(io.Close());
    FileIo::SetSyscallHookForTesting(nullptr);
    EXPECT_EQ(doneOrder, std::vector<int>({0, 1, 2, 3, 4}));
    std::string want;
    for (int c = 0; c < kCommits; ++c) want += std::string(kPiece, char('a' + c));
    EXPECT_EQ(mm::test::ReadWholeFile(path), want);
}

// A write that fails in the middle of what the writer took at once: every WhenWritten before
// the failed group is told its writes are in the file, every one from it on is told of the
// failure, and nothing after the failed group reaches the file (of the failed one, what the
// system took before the limit).
TEST(FileIo, AFailedGroupFailsOnlyTheConfirmationsThatWaitForIt) {
    TempFolder dir;
    const std::string path = (dir.path / "f").string();
    const std::string reportPath = (dir.path / "report").string();
    constexpr int kGroups = 40, kFitting = 10, kPiece = 1024;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The size limit is this process's own; ignoring SIGXFSZ turns it into EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {rlim_t(kFitting * kPiece + kPiece / 2), rlim_t(kFitting * kPiece + kPiece / 2)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
        FileIo io;
        if (!io.Create(path, nullptr)) _exit(3);
        io.WriteBehind();
        FileIo::SetSyscallHookForTesting(SlowWrite);
        std::string results(kGroups, '?');
        const std::vector<char> piece(kPiece, 'x');
        for (int g = 0; g < kGroups; ++g) {
            // Past the limit from group kFitting on.
            io.Write(uint64_t(g) * kPiece, piece.data(), piece.size());
            io.Flush();
            io.WhenWritten([&results, g](bool ok, const std::string&) { results[g] = ok ? 'w' : 'f'; });
        }
        io.Close();
        FileIo::SetSyscallHookForTesting(nullptr);
        std::ofstream(reportPath) << results;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mm::test::ReadWholeFile(reportPath), std::string(kFitting, 'w') + std::string(kGroups - kFitting, 'f'));
    EXPECT_LT(fs::file_size(path), uintmax_t((kFitting + 1) * kPiece));
    EXPECT_EQ(mm::test::ReadWholeFile(path).substr(0, kFitting * kPiece), std::string(kFitting * kPiece, 'x'));
}
