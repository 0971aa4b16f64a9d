// Running an outside program from a test: a shell command line in, what it writes on standard output back.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace mm::test {

// Runs `command` through the shell (its arguments quoted by the caller, see ShellQuote) and gives what it writes on
// standard output; add " 2>&1" to the command for its errors too. `exitCode`, when given, receives the program's
// exit code, or -1 when it could not be started or did not exit normally.
inline std::string CommandOutput(const std::string& command, int* exitCode = nullptr) {
    std::string out;
    if (exitCode) *exitCode = -1;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (exitCode && status != -1 && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    return out;
}

// `s` as one shell word, whatever it holds.
inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace mm::test
