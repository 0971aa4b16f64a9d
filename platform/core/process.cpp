#include "platform/core/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace mm {

namespace {
int WaitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                         const SpawnOptions& options) {
    SpawnResult result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char** env = options.environment ? envp.data() : environ;
    const int outFlags = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);

    pid_t pid = -1;
    int rc = 0;
    if (options.endWithCaller) {
        // posix_spawn cannot ask for a signal on the parent's end: fork and set it up in the child,
        // with async-signal-safe calls only. The child reports a failure through a pipe that the exec
        // closes, so this call returns once the child runs the program (its death signal set).
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            result.error = "cannot start " + program + ": " + std::strerror(errno);
            return result;
        }
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            auto fail = [&](int err) {
                (void)!::write(report[1], &err, sizeof err);
                ::_exit(127);
            };
            if (options.ownProcessGroup) ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) fail(ESRCH);
            if (options.stdinFd >= 0) {
                ::dup2(options.stdinFd, 0);
            } else if (options.stdinFromDevNull) {
                int fd = ::open("/dev/null", O_RDONLY);
                if (fd >= 0 && fd != 0) ::dup2(fd, 0);
            }
            if (options.stdoutFd >= 0) {
                ::dup2(options.stdoutFd, 1);
            } else if (!options.stdoutFile.empty()) {
                int fd = ::open(options.stdoutFile.c_str(), outFlags, 0600);
                if (fd < 0) fail(errno);
                ::dup2(fd, 1);
            }
            if (!options.stderrFile.empty()) {
                int fd = ::open(options.stderrFile.c_str(), outFlags, 0600);
                if (fd < 0) fail(errno);
                ::dup2(fd, 2);
            }
            if (options.closeOtherFds) {  // all but the report pipe, which the exec closes
                const unsigned keep = unsigned(report[1]);
                if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
                ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
            }
            if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) fail(errno);
            ::execve(program.c_str(), argv.data(), env);
            fail(errno);
        }
        rc = pid < 0 ? errno : 0;
        ::close(report[1]);
        if (pid > 0) {
            int err = 0;
            ssize_t n;
            while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
            }
            if (n == ssize_t(sizeof err)) {
                WaitFor(pid);
                rc = err;
            }
        }
        ::close(report[0]);
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
        else if (options.stdinFromDevNull) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
        else if (!options.stdoutFile.empty())
            posix_spawn_file_actions_addopen(&actions, 1, options.stdoutFile.c_str(), outFlags, 0600);
        if (!options.stderrFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(), outFlags, 0600);
        if (options.closeOtherFds) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!options.workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (options.ownProcessGroup) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (rc != 0) {
        result.error = "cannot start " + program + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    result.pid = pid;
    if (options.wait) {
        result.exitCode = WaitFor(pid);
    } else if (!options.callerWaits) {
        // Reap the child when it ends so that it never stays a zombie.
        std::thread([pid] { WaitFor(pid); }).detach();
    }
    return result;
}

}  // namespace mm
