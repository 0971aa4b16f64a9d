// big_attachment: the peak memory of the main program and of the agent for a message with
// one big attachment. For each size it makes the source: a message file (a short text body
// and one attachment of that many MiB of random bytes, base64), a PST store (that message
// followed by three small ones, written by save_job --type pst) or an Outlook for Mac archive
// (one message with that attachment, then three small ones: tests/olm/olm_fixture.py big).
// It saves the source with save_job on each route (the main program's real route, through
// OutlookAgent where the route uses it) and prints the agent's peak resident memory (VmHWM
// of the OutlookAgent processes, read every 20 ms while it runs) beside the job's own peak
// (save_job itself), its time and the size of the largest file written. Every message of the
// source must be saved.
//
// Then, for each size, the preview row: the real window (MailMigrator, on a private Xvfb when
// there is no display, with runtime, settings, state and cache folders of its own) opens an MBOX
// of that message and three small ones, shows the big message in the preview, takes a screenshot
// and closes normally. The row gives the window process's peak resident memory and the files
// left in its runtime folder after the close (not counted: the desktop settings library's "dconf"
// folder, not the program's, and the program's single-instance lock file, which stays by design:
// it is only ever locked, never removed); any other file left fails the row.
//
//   big_attachment [--sizes 100,500] [--types pst,msg,pdf] [--sources eml,pst,olm]
//                  [--work DIR] [--save-job PATH] [--agent PATH] [--window PATH] [--no-preview] [--keep]
//
//   --sizes     attachment sizes in MiB (default 100,500)
//   --types     routes (default pst,msg,pdf; "all": eml,mbox,pst,msg,txt,rtf,html,mhtml,pdf,doc,docx)
//   --sources   kinds of source (default eml: the message file alone)
//   --work      folder for the message files and the outputs (default ./big_attachment.work);
//               what the run made there is removed at the end unless --keep is given
//   --save-job  the save_job program (default: save_job beside this program)
//   --agent     the OutlookAgent program handed to save_job (default: save_job's own choice)
//   --window    the MailMigrator program of the preview rows (default: MailMigrator beside this program)
//   --no-preview  no preview rows
//   --keep      keep what the run made, with the preview screenshots (work/preview-SIZE.png)
// Exit status 1 when a job fails or writes nothing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "platform/core/atomic_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// A message with a text body and one attachment of `mib` MiB of random bytes, written in pieces.
bool WriteMessage(const fs::path& path, uint64_t mib) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "From: Big Sender <big.sender@example.com>\n"
           "To: Receiver <receiver@example.com>\n"
           "Subject: Attachment of "
        << mib
        << " MiB\n"
           "Date: Tue, 01 Dec 2026 10:00:00 +0000\n"
           "Message-ID: <big-"
        << mib
        << "@example.com>\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"=-bound-=\"\n\n"
           "--=-bound-=\n"
           "Content-Type: text/plain; charset=utf-8\n\n"
           "The attachment is large.\n\n"
           "--=-bound-=\n"
           "Content-Type: application/octet-stream; name=\"big.bin\"\n"
           "Content-Disposition: attachment; filename=\"big.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n";
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint64_t left = mib << 20;
    uint64_t x = 0x9E3779B97F4A7C15ull ^ mib;
    std::string lines;
    while (left > 0) {
        uint8_t raw[57];
        size_t n = size_t(std::min<uint64_t>(57, left));
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            raw[i] = uint8_t(x);
        }
        left -= n;
        for (size_t i = 0; i < n; i += 3) {
            uint32_t v = uint32_t(raw[i]) << 16;
            if (i + 1 < n) v |= uint32_t(raw[i + 1]) << 8;
            if (i + 2 < n) v |= raw[i + 2];
            lines += a[(v >> 18) & 63];
            lines += a[(v >> 12) & 63];
            lines += i + 1 < n ? a[(v >> 6) & 63] : '=';
            lines += i + 2 < n ? a[v & 63] : '=';
        }
        lines += '\n';
        if (lines.size() >= (1 << 20)) {
            out << lines;
            lines.clear();
        }
    }
    out << lines << "\n--=-bound-=--\n";
    return bool(out);
}

// The parent of every process, and each one's name.
void ProcessTable(std::map<pid_t, pid_t>& parent, std::map<pid_t, std::string>& name) {
    DIR* d = opendir("/proc");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        name[pid] = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    closedir(d);
}

long HighWaterKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct JobResult {
    int status = -1;
    long agentPeakKb = -1;
    double seconds = 0;
    std::string output;
};

// The message file with three small messages after it, as an MBOX file.
bool WriteMailbox(const fs::path& message, const fs::path& path) {
    std::ifstream in(message, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << "From big.sender@example.com Tue Dec  1 10:00:00 2026\n" << in.rdbuf() << "\n";
    for (int i = 1; i <= 3; ++i)
        out << "From small@example.com Tue Dec  1 11:00:00 2026\n"
               "From: Small <small@example.com>\nTo: Receiver <receiver@example.com>\n"
               "Subject: Small "
            << i << "\nDate: Tue, 01 Dec 2026 11:00:0" << i << " +0000\nMessage-ID: <small-" << i
            << "@example.com>\n\nSmall message " << i << ".\n\n";
    return bool(out);
}

// In a child before exec: standard output and error go to FILE.
void OutputTo(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
}

// Runs save_job, watching the agents below it.
JobResult RunJob(const std::vector<std::string>& args, const fs::path& outputFile) {
    JobResult r;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        OutputTo(outputFile);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return r;
    std::map<pid_t, long> peaks;
    for (;;) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.status = status;
            break;
        }
        std::map<pid_t, pid_t> parent;
        std::map<pid_t, std::string> name;
        ProcessTable(parent, name);
        for (const auto& [p, n] : name) {
            if (n != "OutlookAgent") continue;
            bool below = false;
            for (pid_t q = p; q > 1 && !below; q = parent.count(q) ? parent[q] : 0) below = q == pid;
            if (!below) continue;
            long kb = HighWaterKb(p);
            if (kb > peaks[p]) peaks[p] = kb;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const auto& [p, kb] : peaks) r.agentPeakKb = std::max(r.agentPeakKb, kb);
    mm::ReadWholeFile(outputFile, r.output);
    return r;
}

std::string Field(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "?";
    size_t end = text.find('\n', at);
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The size of the largest file below a folder.
uint64_t LargestOutput(const fs::path& dir) {
    uint64_t best = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        best = std::max<uint64_t>(best, it->file_size(ec));
    }
    return best;
}

// A private Xvfb for the preview rows when there is no display; ended by Stop.
struct PrivateDisplay {
    pid_t pid = -1;
    bool Start() {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) return true;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

struct PreviewResult {
    int status = -1;
    long peakKb = -1;
    double seconds = 0;
    std::vector<std::string> left;  // files in the runtime folder after the close
    std::string output;
};

// Opens MBOX in the window, shows its first message (the big one) in the preview, takes a
// screenshot to SHOT and closes the window; the window's own folders live below HOME.
PreviewResult RunPreview(const fs::path& window, const fs::path& mbox, const fs::path& shot, const fs::path& home) {
    PreviewResult r;
    std::error_code ec;
    fs::remove_all(home, ec);
    for (const char* sub : {"runtime", "config", "state", "cache"}) {
        fs::create_directories(home / sub, ec);
        ::chmod((home / sub).c_str(), 0700);
    }
    const fs::path output = home / "window.out";
    const std::string script = "files:" + mbox.string() + ";select:" + mbox.filename().string() +
                               ";row:0;wait:3000;shot:" + shot.string() + ";wait:500;quit";
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        OutputTo(output);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("MM_TEST_SCRIPT", script.c_str(), 1);
        execl(window.c_str(), window.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid) {
        r.status = status;
        r.peakKb = usage.ru_maxrss;  // the window process itself, in KiB
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const fs::path runtime = home / "runtime";
    for (auto it = fs::recursive_directory_iterator(runtime, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(runtime);
        if (*rel.begin() == "dconf") continue;  // the desktop settings library's, not the program's
        if (rel.filename() == kInstanceLockName) continue;
        if (!it->is_directory(ec) && rel.filename().string()[0] != '.') r.left.push_back(rel.string());
        if (it->is_directory(ec) && rel.filename().string().find("QVS_TTMBOX") != std::string::npos)
            r.left.push_back(rel.string() + "/");
    }
    std::ifstream in(output);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sizes = {"100", "500"}, types = {"pst", "msg", "pdf"}, sources = {"eml"};
    fs::path work = fs::current_path() / "big_attachment.work";
    fs::path self = fs::canonical("/proc/self/exe");
    fs::path saveJob = self.parent_path() / "save_job";
    fs::path window = self.parent_path() / "MailMigrator";
    std::string agent;
    bool keep = false, preview = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--sizes") sizes = Split(next());
        else if (a == "--types") types = Split(next());
        else if (a == "--sources") sources = Split(next());
        else if (a == "--work") work = next();
        else if (a == "--save-job") saveJob = next();
        else if (a == "--agent") agent = next();
        else if (a == "--window") window = next();
        else if (a == "--no-preview") preview = false;
        else if (a == "--keep") keep = true;
        else {
            std::cerr
                << "usage: big_attachment [--sizes 100,500] [--types pst,msg,pdf] [--sources eml,pst,olm] [--work DIR] "
                   "[--save-job PATH] [--agent PATH] [--window PATH] [--no-preview] [--keep]\n";
            return 2;
        }
    }
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
        std::cerr << "cannot create " << work << ": " << ec.message() << "\n";
        return 2;
    }
    std::vector<fs::path> made;
    int failures = 0;
    if (types.size() == 1 && types[0] == "all")
        types = {"eml", "mbox", "pst", "msg", "txt", "rtf", "html", "mhtml", "pdf", "doc", "docx"};
    std::printf("%-6s %-5s %9s %16s %14s %10s %14s  %s\n", "source", "route", "attached", "agent peak (MB)",
                "job peak (MB)", "time (s)", "output (MB)", "ending");
    auto jobArgs = [&](const std::string& type, const fs::path& dest, const fs::path& input) {
        std::vector<std::string> args = {saveJob.string(), "--type", type, "--dest", dest.string()};
        if (!agent.empty()) {
            args.push_back("--agent");
            args.push_back(agent);
        }
        args.push_back(input.string());
        return args;
    };
    for (const auto& size : sizes) {
        uint64_t mib = std::strtoull(size.c_str(), nullptr, 10);
        fs::path message = work / ("big-" + size + ".eml");
        made.push_back(message);
        if (!WriteMessage(message, mib)) {
            std::cerr << "cannot write " << message << "\n";
            return 2;
        }
        for (const auto& source : sources) {
            // The source and the number of messages it holds.
            fs::path input = message;
            std::string expected = "1";
            if (source == "pst") {
                fs::path mbox = work / ("big-" + size + ".mbox"), storeDir = work / ("store-" + size);
                made.push_back(mbox);
                made.push_back(storeDir);
                fs::remove_all(storeDir, ec);
                fs::create_directories(storeDir, ec);
                if (!WriteMailbox(message, mbox) ||
                    Field(RunJob(jobArgs("pst", storeDir, mbox), work / "job.out").output, "saved: ") != "4") {
                    std::cerr << "cannot write the store in " << storeDir << "\n";
                    return 2;
                }
                fs::remove(mbox, ec);
                input.clear();
                for (const auto& e : fs::recursive_directory_iterator(storeDir, ec))
                    if (e.path().extension() == ".pst") input = e.path();
                expected = "4";
            } else if (source == "olm") {
                input = work / ("big-" + size + ".olm");
                made.push_back(input);
                std::string command = "/usr/bin/python3 '" OLM_FIXTURE "' '" + input.string() + "' big " + size;
                if (std::system(command.c_str()) != 0) {
                    std::cerr << "cannot write the archive " << input << "\n";
                    return 2;
                }
                expected = "4";
            } else if (source != "eml") {
                std::cerr << "unknown source " << source << "\n";
                return 2;
            }
            for (const auto& type : types) {
                fs::path dest = work / ("out-" + source + "-" + type + "-" + size);
                fs::remove_all(dest, ec);
                fs::create_directories(dest, ec);
                made.push_back(dest);
                JobResult r = RunJob(jobArgs(type, dest, input), work / "job.out");
                uint64_t written = LargestOutput(dest);
                bool ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 && written > 0 &&
                          Field(r.output, "saved: ") == expected;
                if (!ok) ++failures;
                char agentPeak[32] = "-";  // no agent on this route
                if (r.agentPeakKb >= 0) std::snprintf(agentPeak, sizeof agentPeak, "%.1f", r.agentPeakKb / 1024.0);
                std::printf("%-6s %-5s %5llu MiB %16s %14s %10.1f %14.1f  %s%s\n", source.c_str(), type.c_str(),
                            (unsigned long long)mib, agentPeak, Field(r.output, "peak memory: ").substr(0, 8).c_str(),
                            r.seconds, written / 1048576.0, Field(r.output, "ending: ").c_str(),
                            ok ? "" : "  [FAILED]");
                std::fflush(stdout);
                if (!ok) std::cerr << r.output << "\n";
                if (!keep) fs::remove_all(dest, ec);
            }
            if (!keep && input != message) fs::remove(input, ec);
        }
        if (preview) {
            static PrivateDisplay display;
            static bool shown = display.Start();
            fs::path mbox = work / ("Big-" + size + ".mbox"), home = work / ("window-" + size);
            fs::path shot = work / ("preview-" + size + ".png");
            made.push_back(mbox);
            made.push_back(home);
            if (!keep) made.push_back(shot);
            PreviewResult r;
            if (shown && WriteMailbox(message, mbox)) r = RunPreview(window, mbox, shot, home);
            const bool ok = shown && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 && r.left.empty() &&
                            fs::exists(shot, ec);
            if (!ok) ++failures;
            std::string ending = !shown ? "no display" : std::to_string(r.left.size()) + " files left after close";
            std::printf("%-6s %-5s %5llu MiB %16s %14.1f %10.1f %14s  %s%s\n", "mbox", "view", (unsigned long long)mib,
                        "-", r.peakKb / 1024.0, r.seconds, "-", ending.c_str(), ok ? "" : "  [FAILED]");
            std::fflush(stdout);
            for (const auto& f : r.left) std::cerr << "left after close: " << f << "\n";
            if (!ok) std::cerr << r.output << "\n";
            if (!keep) fs::remove_all(home, ec);
            fs::remove(mbox, ec);
            if (size == sizes.back()) display.Stop();
        }
        if (!keep) fs::remove(message, ec);
    }
    fs::remove(work / "job.out", ec);
    if (!keep) {
        for (const auto& p : made) fs::remove_all(p, ec);
        fs::remove(work, ec);  // only when empty
    }
    std::printf(
        "(agent peak: VmHWM of OutlookAgent; job peak: save_job itself, or the window process on the "
        "view rows)\n");
    return failures ? 1 : 0;
}
