#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/core/fd_io.h"
#include "platform/core/file_read_watch.h"
#include "scoped_temp.h"

extern char** environ;

namespace {

// Another process reads PATH whole ("cat PATH >/dev/null") and ends; true when it read it.
bool ReadInAnotherProcess(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", path.c_str(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/cat", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

// The writer keeps the file open read-write and overwrites it in place, as the item file of the
// agent route is; each case does something to the watched file and expects the count of reads
// the next TakeReads gives, and 0 from the call after it (each read is told once), or -1 when
// the file went away.
TEST(FileReadWatch, CountsTheReadsOfOtherProcessesOnly) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, int& rw)> act;
        int reads;
    } cases[] = {
        {"nothing happened", [](const std::string&, int&) {}, 0},
        {"another process read it", [](const std::string& p, int&) { ASSERT_TRUE(ReadInAnotherProcess(p)); }, 1},
        {"the watcher wrote through its own descriptor",
         [](const std::string&, int& rw) {
             for (int i = 0; i < 3; ++i) ASSERT_TRUE(mm::WriteAllAt(rw, "next item", 9, 0));
             ASSERT_EQ(::ftruncate(rw, 9), 0);
         },
         0},
        {"read by another process, then written by the watcher",
         [](const std::string& p, int& rw) {
             ASSERT_TRUE(ReadInAnotherProcess(p));
             ASSERT_TRUE(mm::WriteAllAt(rw, "next item", 9, 0));
         },
         1},
        {"removed",
         [](const std::string& p, int& rw) {
             ::close(rw);
             rw = -1;
             ASSERT_EQ(::unlink(p.c_str()), 0);
         },
         -1},
        {"renamed", [](const std::string& p, int&) { ASSERT_EQ(::rename(p.c_str(), (p + ".old").c_str()), 0); }, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mmtest::ScopedTempFolder folder;
        const std::string path = folder / ("item" + std::to_string(n++));
        int rw = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(rw, 0);
        ASSERT_TRUE(mm::WriteAllAt(rw, "the first item", 14, 0));
        mm::FileReadWatch watch;
        ASSERT_TRUE(watch.Watch(path));
        EXPECT_TRUE(watch.Active());
        EXPECT_EQ(watch.Path(), path);
        c.act(path, rw);
        // A read ended (or the file went away) shows on the descriptor, as the waits poll it.
        EXPECT_EQ(Readable(watch.Fd()), c.reads != 0);
        EXPECT_EQ(watch.TakeReads(), c.reads);
        if (c.reads >= 0) {
            EXPECT_EQ(watch.TakeReads(), 0);
        }
        if (rw >= 0) ::close(rw);
    }
}

TEST(FileReadWatch, AMissingFileOrAStoppedWatchTellsNothing) {
    mmtest::ScopedTempFolder folder;
    mm::FileReadWatch watch;
    EXPECT_FALSE(watch.Active());
    EXPECT_EQ(watch.TakeReads(), -1);
    EXPECT_FALSE(watch.Watch(folder / "missing"));
    EXPECT_FALSE(watch.Active());
    EXPECT_EQ(watch.Fd(), -1);
    EXPECT_EQ(watch.TakeReads(), -1);

    // A watch moved to a missing file ends the one before; a stopped watch counts nothing.
    const std::string path = folder / "item";
    mmtest::WriteFile(path, "item");
    ASSERT_TRUE(watch.Watch(path));
    EXPECT_FALSE(watch.Watch(folder / "missing"));
    EXPECT_FALSE(watch.Active());
    ASSERT_TRUE(watch.Watch(path));
    watch.Stop();
    ASSERT_TRUE(ReadInAnotherProcess(path));
    EXPECT_EQ(watch.TakeReads(), -1);
}

// Watching a file anew counts only the reads after it: the reads of the file watched before
// are not carried over.
TEST(FileReadWatch, AWatchOfAnotherFileStartsFromNothing) {
    mmtest::ScopedTempFolder folder;
    const std::string first = folder / "first", second = folder / "second";
    mmtest::WriteFile(first, "1");
    mmtest::WriteFile(second, "2");
    mm::FileReadWatch watch;
    ASSERT_TRUE(watch.Watch(first));
    ASSERT_TRUE(ReadInAnotherProcess(first));
    ASSERT_TRUE(watch.Watch(second));
    EXPECT_EQ(watch.TakeReads(), 0);
    ASSERT_TRUE(ReadInAnotherProcess(first));  // no longer watched
    EXPECT_EQ(watch.TakeReads(), 0);
    ASSERT_TRUE(ReadInAnotherProcess(second));
    EXPECT_EQ(watch.TakeReads(), 1);
}
