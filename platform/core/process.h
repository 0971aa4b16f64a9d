// Starting another program without a shell: posix_spawn with an argument vector.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mm {

struct SpawnOptions {
    std::string workingFolder;     // empty: the caller's current folder
    bool wait = false;             // true: wait for the program to end and report its exit code
    bool callerWaits = false;      // without wait: true leaves the child to the caller, who must wait for it
    bool stdinFromDevNull = true;  // the child reads nothing from our standard input
    std::string stdoutFile;        // non-empty: the child's standard output goes to this file (created 0600, emptied)
    std::string stderrFile;        // likewise for standard error
    bool appendOutput = false;     // the two files above are appended to, not emptied
    int stdinFd = -1;              // >= 0: the child's standard input (in place of stdinFromDevNull)
    int stdoutFd = -1;             // >= 0: the child's standard output (in place of stdoutFile)
    bool closeOtherFds = false;    // the child keeps no descriptor above 2, inheritable or not
    bool ownProcessGroup = false;  // the child leads a process group of its own, so its group can be ended
    bool endWithCaller = false;    // the child is killed when the thread that started it ends
    const std::vector<std::string>* environment = nullptr;  // "NAME=value" entries; null: ours
};

struct SpawnResult {
    bool started = false;  // posix_spawn succeeded
    pid_t pid = -1;
    int exitCode = -1;  // with wait: the exit status (128 + signal when killed); else -1
    std::string error;  // why it did not start
};

// Starts PROGRAM (an explicit path; no PATH search, no shell) with ARGS as argv[1..].
// argv[0] is PROGRAM. Without wait (and without callerWaits), the child is reaped in the background so no
// zombie stays.
SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                         const SpawnOptions& options = SpawnOptions());

}  // namespace mm
