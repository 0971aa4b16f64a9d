#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <chrono>
#include <sys/wait.h>
#include <thread>

#include "platform/core/process.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

TEST(SpawnProgram, ArgumentsArriveVerbatimWithoutAShell) {
    mmtest::ScopedTempFolder tmp;
    mm::SpawnOptions options;
    options.wait = true;
    options.workingFolder = tmp.Path().string();
    options.stdoutFile = tmp / "out.txt";
    const std::vector<std::string> args = {"%s|\n", "two words", "$(touch injected)", "; touch also", "*", "\"q\""};
    mm::SpawnResult r = mm::SpawnProgram("/usr/bin/printf", args, options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(mmtest::ReadFile(tmp / "out.txt"), "two words|\n$(touch injected)|\n; touch also|\n*|\n\"q\"|\n");
    EXPECT_FALSE(fs::exists(tmp / "injected"));
    EXPECT_FALSE(fs::exists(tmp / "also"));
}

TEST(SpawnProgram, RunsInTheGivenFolderAndReportsExitCodes) {
    mmtest::ScopedTempFolder tmp;
    mm::SpawnOptions options;
    options.wait = true;
    options.workingFolder = tmp.Path().string();
    options.stdoutFile = tmp / "pwd.txt";
    ASSERT_TRUE(mm::SpawnProgram("/bin/pwd", {}, options).started);
    EXPECT_EQ(mmtest::ReadFile(tmp / "pwd.txt"), fs::canonical(tmp.Path()).string() + "\n");

    mm::SpawnOptions wait;
    wait.wait = true;
    EXPECT_EQ(mm::SpawnProgram("/bin/false", {}, wait).exitCode, 1);
    EXPECT_EQ(mm::SpawnProgram("/bin/true", {}, wait).exitCode, 0);
}

TEST(SpawnProgram, MissingProgramOrFolderIsReported) {
    mmtest::ScopedTempFolder tmp;
    mm::SpawnResult missing = mm::SpawnProgram(tmp / "no-such-program", {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
    // No search of PATH: a bare name is not found.
    EXPECT_FALSE(mm::SpawnProgram("true", {}).started);
    mm::SpawnOptions options;
    options.workingFolder = tmp / "no-such-folder";
    EXPECT_FALSE(mm::SpawnProgram("/bin/true", {}, options).started);
}

TEST(SpawnProgram, WithoutWaitingReturnsAtOnceAndLeavesNoZombie) {
    auto start = std::chrono::steady_clock::now();
    mm::SpawnResult r = mm::SpawnProgram("/bin/sleep", {"1"});
    ASSERT_TRUE(r.started);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(r.exitCode, -1);
    const fs::path proc = "/proc/" + std::to_string(r.pid);
    // Once it ends it is reaped: its /proc entry goes away instead of staying as a zombie.
    for (int i = 0; i < 100 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(proc));
}

// The channel's peer start: the child is the caller's to wait for, so its exit code is still there.
TEST(SpawnProgram, ACallerThatWaitsItselfGetsTheExitCode) {
    struct Case {
        const char* program;
        int exitCode;
    } cases[] = {{"/bin/true", 0}, {"/bin/false", 1}};
    for (const auto& c : cases) {
        mm::SpawnOptions options;
        options.callerWaits = true;
        mm::SpawnResult r = mm::SpawnProgram(c.program, {}, options);
        ASSERT_TRUE(r.started) << r.error;
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(r.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        ASSERT_EQ(got, r.pid) << c.program;
        ASSERT_TRUE(WIFEXITED(status)) << c.program;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.program;
    }
}

// The options a guarded helper program needs, on both ways of starting (posix_spawn, and fork where
// the child must end with the thread that started it): an explicit environment, output appended to a
// log, standard input from a descriptor, no other descriptor inherited, and a process group of its own.
TEST(SpawnProgram, EnvironmentDescriptorsAndGroupOnBothWaysOfStarting) {
    for (bool endWithCaller : {false, true}) {
        SCOPED_TRACE(endWithCaller ? "fork" : "posix_spawn");
        mmtest::ScopedTempFolder tmp;
        const fs::path log = tmp / "log.txt";
        { std::ofstream(log) << "before\n"; }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], "piped", 5), 5);
        ::close(fds[1]);
        int leaked = ::open("/dev/null", O_RDONLY);  // inheritable: must not reach the child
        ASSERT_GE(leaked, 3);
        const std::vector<std::string> env = {"MM_SPAWN_TEST=given"};
        mm::SpawnOptions options;
        options.wait = true;
        options.stdinFd = fds[0];
        options.stdoutFile = log.string();
        options.stderrFile = log.string();
        options.appendOutput = true;
        options.closeOtherFds = true;
        options.ownProcessGroup = true;
        options.endWithCaller = endWithCaller;
        options.environment = &env;
        const std::string script =
            "read -r line; echo \"in=$line env=$MM_SPAWN_TEST home=${HOME:-none}\"; echo err >&2;"
            "[ -e /proc/self/fd/" +
            std::to_string(leaked) +
            " ] && echo leaked;"
            "set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] && echo own-group; exit 3";
        mm::SpawnResult r = mm::SpawnProgram("/bin/sh", {"-c", script}, options);
        ::close(fds[0]);
        ::close(leaked);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(mmtest::ReadFile(log), "before\nin=piped env=given home=none\nerr\nown-group\n");
    }
}

TEST(SpawnProgram, AChildThatEndsWithItsCallerDiesWhenTheStartingThreadEnds) {
    pid_t pid = -1;
    std::thread([&pid] {
        mm::SpawnOptions options;
        options.callerWaits = true;
        options.endWithCaller = true;
        mm::SpawnResult r = mm::SpawnProgram("/bin/sleep", {"60"}, options);
        pid = r.started ? r.pid : -1;
    }).join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // at once: killed when the thread ended, not after a minute
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(SpawnProgram, AProgramThatCannotRunIsAStartErrorOnBothWays) {
    for (bool endWithCaller : {false, true}) {
        mm::SpawnOptions options;
        options.wait = true;
        options.endWithCaller = endWithCaller;
        mm::SpawnResult r = mm::SpawnProgram("/nonexistent/program", {}, options);
        EXPECT_FALSE(r.started) << (endWithCaller ? "fork" : "posix_spawn");
        EXPECT_NE(r.error.find("cannot start /nonexistent/program"), std::string::npos) << r.error;
    }
}
