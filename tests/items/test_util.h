// Helpers shared by the item, bridge and agent tests: a private scratch folder, running outside programs, text
// folded to one line, and the processes the system lists.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/command_output.h"

namespace items_test {

inline std::filesystem::path DataDir() { return std::filesystem::path(MM_TEST_DATA_DIR); }

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// A private folder below the system temporary folder, removed on destruction.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mm-items-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a command line (arguments quoted by the caller) and gives its output
// and exit code.
inline int RunCommand(const std::string& command, std::string* output) {
    int code = -1;
    std::string out = mm::test::CommandOutput(command + " 2>&1", &code);
    if (output) output->append(out);
    return code;
}

inline std::string Quote(const std::string& s) { return mm::test::ShellQuote(s); }

inline bool HaveProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The words of a text with every run of white space (line and page breaks too) folded into one space.
inline std::string OneLine(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// One running process as /proc/<pid>/stat gives it.
struct ProcessStat {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

// Calls `each` for every process the system lists now.
inline void ForEachProcess(const std::function<void(const ProcessStat&)>& each) {
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');  // the command name may hold spaces and brackets
        if (close == std::string::npos || line.size() < close + 2) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long parent = 0, group = 0;
        rest >> state >> parent >> group;
        each(ProcessStat{pid_t(std::stol(name)), state.empty() ? '?' : state[0], pid_t(parent), pid_t(group)});
    }
}

}  // namespace items_test
