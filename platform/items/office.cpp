/*
 * Converts documents by driving one long-lived LibreOffice process through a Python client that
 * talks to it over a named pipe. A conversion stages its input in a fresh job folder, starts the
 * office and client if either is down, sends one tab-separated request line, waits for the reply
 * line and moves the result to the output path. Both processes run as guarded children in their
 * own process groups. One mutex covers a whole conversion and the idle thread's checks, so the two
 * cannot overlap. A crash or timeout stops both processes, and the next conversion starts them
 * again in the same work folder.
 */
#include "platform/items/office.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/process.h"
#include "platform/core/temp_base.h"
#include "platform/items/office_worker.h"
#include "platform/items/text_util.h"
#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"

extern char** environ;

namespace items {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kPython = "/usr/bin/python3";

// soffice.bin for a configured or installed soffice. The office is started as
// soffice.bin itself (not through the soffice script and its launcher), so it
// is our own child and carries our parent-death signal.
fs::path OfficeBinary(const fs::path& configured) {
    // A configured path replaces the list of usual places instead of heading it: when it does not
    // lead to an office, the result is empty even if one is installed elsewhere.
    std::vector<fs::path> candidates;
    if (!configured.empty()) {
        candidates.push_back(configured);
    } else {
        for (const char* p : {"/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice",
                              "/usr/local/lib/libreoffice/program/soffice", "/usr/bin/soffice"})
            candidates.emplace_back(p);
    }
    for (const fs::path& c : candidates) {
        std::error_code ec;
        // Symbolic links are resolved first, so a link such as /usr/bin/soffice leads to the
        // program folder where soffice.bin lies beside the script.
        fs::path real = fs::canonical(c, ec);
        if (ec || !fs::is_regular_file(real, ec)) continue;
        if (real.filename() == "soffice.bin" && ::access(real.c_str(), X_OK) == 0) return real;
        fs::path bin = real.parent_path() / "soffice.bin";
        if (::access(bin.c_str(), X_OK) == 0) return bin;
        // A program without soffice.bin beside it is accepted as it is when it was configured by
        // name; for the usual places the search goes on.
        if (!configured.empty() && ::access(real.c_str(), X_OK) == 0) return real;
    }
    return {};
}

std::string FileUrl(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = fs::absolute(p).string(), out = "file://";
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One output format. `ext` has its dot and is in lower case because FormatFor compares it with a
// lower-cased extension; `filter` and `options` go unchanged into the request line.
struct Format {
    DocumentFormat format;
    const char* ext;
    const char* filter;
    const char* options;
};
const Format kFormats[] = {
    {DocumentFormat::Doc, ".doc", "MS Word 97", ""},        {DocumentFormat::Docx, ".docx", "MS Word 2007 XML", ""},
    {DocumentFormat::Pdf, ".pdf", "writer_pdf_Export", ""}, {DocumentFormat::Txt, ".txt", "Text (encoded)", "UTF8"},
    {DocumentFormat::Rtf, ".rtf", "Rich Text Format", ""},  {DocumentFormat::Odt, ".odt", "writer8", ""},
};

// A child process started from a thread of its own, which waits for it. The
// child gets SIGKILL when that thread ends, so it never outlives this program.
// It runs in a process group of its own, which Signal() addresses.
class GuardedChild {
public:
    ~GuardedChild() { Stop(std::chrono::seconds(3)); }

    // Starts `program`; `stdinFd`/`stdoutFd` (or -1 for /dev/null, the log)
    // become the child's standard input and output; stderr goes to `log`.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& log, int stdinFd, int stdoutFd, std::string* error) {
        // A child from an earlier Start is ended first: assigning to a std::thread that is still
        // joinable would terminate the program.
        Stop(std::chrono::seconds(3));
        std::promise<int> started;
        // Start blocks on this future, so it returns with the outcome of the spawn known. The
        // thread may capture the promise by reference because of that wait.
        std::future<int> startedResult = started.get_future();
        thread_ = std::thread([this, program, args, env, log, stdinFd, stdoutFd, &started] {
            // Started from this thread, which lives as long as the child: the child is killed
            // when the thread ends, and with it when this process ends.
            mm::SpawnOptions options;
            options.callerWaits = true;
            options.stdinFd = stdinFd;
            options.stdoutFd = stdoutFd;
            options.stdoutFile = log.string();
            options.stderrFile = log.string();
            options.appendOutput = true;
            options.closeOtherFds = true;
            // Signal() and Stop() send to the negative pid, which reaches the child and its
            // descendants only because the child leads a group of its own.
            options.ownProcessGroup = true;
            options.endWithCaller = true;
            options.environment = &env;
            mm::SpawnResult spawned = mm::SpawnProgram(program, args, options);
            pid_t pid = spawned.started ? spawned.pid : -1;
            {
                // The state is set before the promise is fulfilled, so Running() and Pid() are
                // right as soon as Start returns.
                std::lock_guard<std::mutex> lock(mu_);
                pid_ = pid;
                running_ = pid > 0;
                status_ = 0;
            }
            started.set_value(pid > 0 ? 1 : -1);
            if (pid <= 0) return;
            int status = 0;
            // A signal that interrupts the wait is not the child's end, so the wait is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> lock(mu_);
            // pid_ keeps its value after the end: ExitCode tells an ended child from one that was
            // not started by it, and Stop uses it to reach the rest of the group.
            running_ = false;
            status_ = status;
            cv_.notify_all();
        });
        if (startedResult.get() < 0) {
            // The thread returns at once when the spawn failed, so this join is short and leaves
            // the object ready for another Start.
            thread_.join();
            if (error) *error = "cannot start " + program;
            return false;
        }
        return true;
    }

    pid_t Pid() const {
        std::lock_guard<std::mutex> lock(mu_);
        // Gives -1 once the child has ended, although pid_ still holds the old number, so callers
        // do not look up a process that is gone.
        return running_ ? pid_ : -1;
    }
    bool Running() const {
        std::lock_guard<std::mutex> lock(mu_);
        return running_;
    }
    // The exit code when it ended normally, 128 + signal when killed, -1 while running or never started.
    int ExitCode() const {
        std::lock_guard<std::mutex> lock(mu_);
        if (running_ || pid_ <= 0) return -1;
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        // A child killed by SIGKILL (9) gives 137, which ExitText turns back into "signal 9". The
        // code stays readable after Stop, until the next Start.
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return -1;
    }
    // Waits up to `timeout` for the child to end; true when it has ended.
    bool WaitExit(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mu_);
        // Returns at once when nothing is running, also before the first Start. The condition is
        // tested under the lock, so an end just before the call is not missed.
        return cv_.wait_for(lock, timeout, [this] { return !running_; });
    }
    void Signal(int sig) {
        std::lock_guard<std::mutex> lock(mu_);
        if (running_ && pid_ > 0) ::kill(-pid_, sig);
    }
    // Ends the child's group (SIGTERM, then SIGKILL after `grace`) and its thread.
    void Stop(std::chrono::milliseconds grace) {
        // Nothing was started, or it was stopped already; this makes repeated calls harmless, as
        // from StopServer and then the destructor.
        if (!thread_.joinable()) return;
        Signal(SIGTERM);
        if (!WaitExit(grace)) {
            Signal(SIGKILL);
            WaitExit(std::chrono::seconds(30));
        }
        // The join comes before the lock: the thread needs mu_ to record the child's end, and
        // joining while holding it would deadlock.
        thread_.join();
        std::lock_guard<std::mutex> lock(mu_);
        // Members of the group that outlived the leader.
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }

private:
    // Guards pid_, running_ and status_, which the waiting thread and the callers share; cv_ is
    // notified when running_ becomes false. thread_ is outside it, so Start and Stop must not be
    // called at the same time; the converter's own mutex sees to that.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    pid_t pid_ = -1;
    bool running_ = false;
    int status_ = 0;
};

// Unix socket paths held open by process `pid` (read from /proc, in the process's own network namespace).
std::vector<std::string> SocketPathsOf(pid_t pid) {
    std::vector<unsigned long> inodes;
    std::error_code ec;
    for (auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
        std::error_code lec;
        std::string target = fs::read_symlink(fd.path(), lec).string();
        // The link of a socket descriptor reads like "socket:[12345]"; the number starts after the
        // 8 characters of "socket:[" and strtoul stops at the bracket.
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(std::strtoul(target.c_str() + 8, nullptr, 10));
    }
    std::vector<std::string> paths;
    std::ifstream sockets(fs::path("/proc") / std::to_string(pid) / "net" / "unix");
    std::string line;
    std::getline(sockets, line);  // column titles
    while (std::getline(sockets, line)) {
        std::istringstream in(line);
        std::string num, ref, protocol, flags, type, st, inode, path;
        in >> num >> ref >> protocol >> flags >> type >> st >> inode >> path;
        // Unnamed sockets have no path column and abstract ones start with '@'; neither has a file
        // that could be removed later.
        if (path.empty() || path[0] != '/') continue;
        unsigned long ino = std::strtoul(inode.c_str(), nullptr, 10);
        for (unsigned long i : inodes)
            if (i == ino) paths.push_back(path);
    }
    return paths;
}

// Outcome of ReadLine. Eof also stands for a failed read or poll, and for an office that ended
// while it was being watched.
enum class ReadResult { Line, Timeout, Eof };

const char* kUnshare = "/usr/bin/unshare";

// The options of `unshare` that start a program in a network namespace of its own, where it has no network at
// all (not even the loopback one): as root directly, otherwise in a user namespace that maps the current user to
// itself (the office names its pipe by the user id). Empty when the system allows neither. Tried once.
const std::vector<std::string>& NoNetworkOptions() {
    // A static local is initialised once even when several threads call, so the probe programs run
    // once per process and the answer holds until it ends.
    static const std::vector<std::string> options = [] {
        std::vector<std::vector<std::string>> tries;
        if (::geteuid() == 0) tries.push_back({"--net"});
        tries.push_back({"--map-current-user", "--net"});
        const char* probe = ::access("/usr/bin/true", X_OK) == 0 ? "/usr/bin/true" : "/bin/true";
        if (::access(kUnshare, X_OK) != 0) return std::vector<std::string>{};
        for (auto& t : tries) {
            std::vector<std::string> args = t;
            // "--" ends the options of unshare; what follows is the program to run and its own
            // arguments.
            args.push_back("--");
            args.push_back(probe);
            mm::SpawnOptions o;
            o.wait = true;
            o.stdoutFile = "/dev/null";
            o.stderrFile = "/dev/null";
            o.closeOtherFds = true;
            mm::SpawnResult r = mm::SpawnProgram(kUnshare, args, o);
            // An installed unshare proves nothing, since the kernel may refuse the namespace. A
            // set of options counts only after a real program ran under it and ended with 0.
            if (r.started && r.exitCode == 0) return t;
        }
        return std::vector<std::string>{};
    }();
    return options;
}

// The fonts the office may use: the system's, less colour bitmap fonts. The office cannot write their glyphs
// into a PDF (it leaves an empty gap, and draws the next character over the place), so emoji are taken from
// an outline font (Symbola) instead.
const char kFontConfig[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
    "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
    "  <selectfont><rejectfont><pattern><patelt name=\"color\"><bool>true</bool></patelt></pattern></rejectfont>"
    "</selectfont>\n"
    "</fontconfig>\n";

// The office's HTML import drops every character past the first 65536 whose code point ends in 0000 to 001F
// (U+20000, the first ideograph of CJK extension B, among them). In an HTML file staged for it, UTF-8 such
// characters are written as private-use characters from U+F0100 on, which the client puts back once the
// document is loaded (office_worker.h).
void StageDroppedCharacters(const fs::path& file) {
    std::string html;
    mm::ReadWholeFile(file.string(), html);
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < html.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(html[i]);
        // Bytes F0 to F4 lead a four-byte sequence, the form of code points past the first 65536;
        // shorter sequences cannot hold an affected character and are copied below.
        if (c >= 0xF0 && c <= 0xF4 && i + 3 < html.size()) {
            uint32_t cp = (uint32_t(c & 0x07) << 18) | (uint32_t(html[i + 1] & 0x3F) << 12) |
                          (uint32_t(html[i + 2] & 0x3F) << 6) | uint32_t(html[i + 3] & 0x3F);
            bool valid = (html[i + 1] & 0xC0) == 0x80 && (html[i + 2] & 0xC0) == 0x80 && (html[i + 3] & 0xC0) == 0x80;
            if (valid && cp >= 0x10000 && cp <= 0x10FFFF && (cp & 0xFFFF) < 0x20) {
                // Packs the plane (1 to 16) and the low five bits into one number: U+20000 gives
                // 0xF0100 + (2 << 5) = U+F0140, and U+10001F gives U+F031F. The results end in
                // 0120 to 031F, outside the range the import drops. The client's reverse mapping
                // must agree with this formula.
                uint32_t p = 0xF0100 + (((cp >> 16) << 5) | (cp & 0x1F));
                out += char(0xF0 | (p >> 18));
                out += char(0x80 | ((p >> 12) & 0x3F));
                out += char(0x80 | ((p >> 6) & 0x3F));
                out += char(0x80 | (p & 0x3F));
                // The three continuation bytes are consumed here and the loop steps over the lead
                // byte. The replacement is four bytes long as well: F0 A0 80 80 becomes F3 B0 85
                // 80.
                i += 3;
                changed = true;
                continue;
            }
        }
        // Everything else passes byte for byte, damaged UTF-8 included.
        out += char(c);
    }
    if (!changed) return;
    std::ofstream rewrite(file, std::ios::binary | std::ios::trunc);
    rewrite << out;
}

// Settings the office starts with: links a document makes to outside pictures are not followed (a second wall
// behind the sanitiser and the network namespace, for systems that allow no namespace).
const char kProfileSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"BlockUntrustedRefererLinks\" "
    "oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "</oor:items>\n";

// Reverses the 128 + signal form of GuardedChild::ExitCode: 139 gives "signal 11", 81 gives "exit
// code 81".
std::string ExitText(int code) {
    if (code > 128) return "signal " + std::to_string(code - 128);
    return "exit code " + std::to_string(code);
}

}  // namespace

// State and steps of one converter. The methods here do not lock: the public methods and IdleLoop
// hold `mu` while they call them, and as it is not recursive, locking again inside would deadlock.
struct OfficeConverter::Impl {
    fs::path requestedBase;
    OfficeOptions opt;
    fs::path work;  // private folder of this converter
    // Set once mkdtemp has made the folder; the destructor deletes `work` only then.
    bool ownWork = false;
    fs::path binary;
    // Fixed for the converter's lifetime and given to both sides: the office listens on it and the
    // client connects to it.
    std::string pipeName;
    GuardedChild office;
    GuardedChild worker;
    int toWorker = -1;
    int fromWorker = -1;
    // Bytes received from the client but not yet returned as a line. Cleared with the processes,
    // so a new client does not inherit the remains of an old one.
    std::string readBuffer;
    std::vector<std::string> officeSockets;  // removed when the office ends (a killed office leaves them)
    // Counts start-ups that reached READY; an office that restarted itself on the way there is not
    // counted twice.
    int starts = 0;
    unsigned requestId = 0;
    unsigned job = 0;
    mutable std::mutex mu;  // one conversion at a time; guards everything here
    Clock::time_point lastUse = Clock::now();
    std::condition_variable idleCv;
    std::thread idleThread;
    bool quitting = false;

    // Makes the work folder on first use and keeps it across office restarts, so the profile in it
    // is set up once.
    bool EnsureWork(std::string* error) {
        if (!work.empty()) return true;
        fs::path base = requestedBase;
        if (base.empty()) {
            std::string err;
            if (!mm::TryPrivateTempBase(base, &err)) {
                if (error) *error = "no private temporary folder: " + err;
                return false;
            }
        }
        std::string tmpl = (base / "office-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer
        // ending in a zero byte.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            if (error) *error = "cannot create a folder in " + base.string();
            return false;
        }
        work = buf.data();
        ::chmod(work.c_str(), 0700);
        ownWork = true;
        // substr(7) drops "office-": folder office-Ab12Cd in process 4711 gives
        // mmoffice_Ab12Cd_4711. The random part keeps converters of one process apart.
        pipeName = "mmoffice_" + work.filename().string().substr(7) + "_" + std::to_string(::getpid());
        return true;
    }

    std::vector<std::string> Environment() const {
        // The office's own temporary files go to our private folder, not the shared one.
        fs::path tmp = work / "tmp";
        std::error_code ec;
        // create_directory returns true only when it made the folder, so the mode is set once.
        if (fs::create_directory(tmp, ec)) ::chmod(tmp.c_str(), 0700);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
        env.push_back("TMPDIR=" + tmp.string());
        fs::path fonts = work / "fonts.conf";
        if (!fs::exists(fonts, ec)) {
            std::ofstream out(fonts, std::ios::trunc);
            out << kFontConfig;
        }
        // An inherited FONTCONFIG_FILE is replaced only when our file exists; otherwise the office
        // keeps the font setup of its surroundings.
        if (fs::exists(fonts, ec)) {
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [](const std::string& e) { return e.rfind("FONTCONFIG_FILE=", 0) == 0; }),
                      env.end());
            env.push_back("FONTCONFIG_FILE=" + fonts.string());
        }
        return env;
    }

    // The profile of its own keeps this office apart from one the user has open: LibreOffice hands
    // a second start with the same profile over to the running instance.
    std::vector<std::string> OfficeArgs() const {
        return {"-env:UserInstallation=" + FileUrl(work / "profile"),
                "--headless",
                "--invisible",
                "--norestore",
                "--nologo",
                "--nolockcheck",
                "--nodefault"};
    }

    fs::path Log() const { return work / "office.log"; }

    ReadResult ReadLine(std::string& line, Clock::time_point deadline, bool watchOffice) {
        for (;;) {
            // The buffer is looked at before the clock, so a line that has already arrived is
            // returned even when the deadline has passed.
            auto nl = readBuffer.find('\n');
            if (nl != std::string::npos) {
                line = readBuffer.substr(0, nl);
                readBuffer.erase(0, nl + 1);
                return ReadResult::Line;
            }
            auto now = Clock::now();
            if (now >= deadline) return ReadResult::Timeout;
            // Exit code 81 does not count as the end here: the client's answer is still awaited,
            // and ConvertStaged then repeats the request. Start-up passes false because
            // StartServer checks the office itself.
            if (watchOffice && !office.Running() && office.ExitCode() != 81) return ReadResult::Eof;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd p{fromWorker, POLLIN, 0};
            // Waits at most 100 ms at a time, so the death of a watched office is noticed soon and
            // not only at the deadline.
            int r = ::poll(&p, 1, int(std::min<long long>(left, 100)));
            if (r < 0 && errno != EINTR) return ReadResult::Eof;
            if (r <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fromWorker, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero bytes mean the client has closed its output, which happens when it ends.
            if (n <= 0) return ReadResult::Eof;
            readBuffer.append(buf, size_t(n));
        }
    }

    bool StartOffice(std::string* error) {
        fs::path user = work / "profile" / "user";
        std::error_code ec;
        // Written only when absent: LibreOffice keeps its own changed settings in this file, and
        // they must survive a restart.
        if (!fs::exists(user / "registrymodifications.xcu", ec)) {
            fs::create_directories(user, ec);
            std::ofstream settings(user / "registrymodifications.xcu", std::ios::trunc);
            settings << kProfileSettings;
        }
        std::vector<std::string> args = OfficeArgs();
        args.push_back("--accept=pipe,name=" + pipeName + ";urp;");
        // Without a network: nothing a document names can be fetched, whatever it is.
        const std::vector<std::string>& isolation = NoNetworkOptions();
        if (isolation.empty()) return office.Start(binary.string(), args, Environment(), Log(), -1, -1, error);
        std::vector<std::string> wrapped = isolation;
        wrapped.push_back("--");
        wrapped.push_back(binary.string());
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        // unshare replaces itself with the office without forking, so the pid and the exit code
        // seen by `office` are those of soffice.bin. SocketPathsOf and the test for code 81 depend
        // on it.
        return office.Start(kUnshare, wrapped, Environment(), Log(), -1, -1, error);
    }

    bool StartServer(std::string* error) {
        // Both processes are needed. If one has died, the other is stopped too and the pair starts
        // afresh.
        if (office.Running() && worker.Running()) return true;
        StopServer();
        if (!EnsureWork(error)) return false;
        fs::path script = work / "office_worker.py";
        {
            std::ofstream out(script, std::ios::trunc);
            out << detail::kOfficeWorkerScript;
            if (!out) {
                if (error) *error = "cannot write " + script.string();
                return false;
            }
        }
        if (!StartOffice(error)) return false;
        // `in` carries requests to the client and `out` its replies. O_CLOEXEC keeps the ends from
        // leaking into programs started elsewhere, where an open copy would hide the end of input.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            if (error) *error = "cannot create a pipe";
            StopServer();
            return false;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            if (error) *error = "cannot create a pipe";
            StopServer();
            return false;
        }
        // The cast drops fractions of a second; the one added keeps the client's limit above ours,
        // so 60 s gives 61.
        long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(opt.startTimeout).count()) + 1;
        bool started = worker.Start(kPython, {script.string(), pipeName, std::to_string(seconds)}, Environment(), Log(),
                                    in[0], out[1], error);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed by now, or a dead client would not show as Eof. Our ends are
        // stored before the check for failure, so that StopServer closes them on that path too.
        toWorker = in[1];
        fromWorker = out[0];
        readBuffer.clear();
        if (!started) {
            StopServer();
            return false;
        }
        auto deadline = Clock::now() + opt.startTimeout;
        int restarts = 0;
        for (;;) {
            std::string line;
            // Reads in slices of 200 ms, so that between them the loop can see whether the office
            // ended or restarts.
            ReadResult r = ReadLine(line, std::min(deadline, Clock::now() + std::chrono::milliseconds(200)), false);
            if (r == ReadResult::Line) {
                // The client's first line is READY or the reason it could not connect; any other
                // text becomes the error message.
                if (line == "READY") break;
                if (error) *error = "LibreOffice could not be reached: " + line;
                StopServer();
                return false;
            }
            if (r == ReadResult::Eof) {
                if (error) *error = "the LibreOffice client ended during start-up";
                StopServer();
                return false;
            }
            if (!office.Running()) {
                // An office that restarts itself (exit code 81, as on a first start) is started again.
                int code = office.ExitCode();
                // At most three restarts, and they share the original deadline. The client keeps
                // running meanwhile, so only the office is started again.
                if (code == 81 && restarts < 3 && StartOffice(error)) {
                    ++restarts;
                    continue;
                }
                if (error) *error = "LibreOffice ended during start-up (exit code " + std::to_string(code) + ")";
                StopServer();
                return false;
            }
            if (Clock::now() >= deadline) {
                if (error) *error = "LibreOffice did not start in time";
                StopServer();
                return false;
            }
        }
        // Read after READY, when the office has its pipe open; earlier the list could miss it.
        officeSockets = SocketPathsOf(office.Pid());
        ++starts;
        return true;
    }

    // Usable in any state, half-started included: descriptors go back to -1 and Stop ignores
    // children that were not started. The client goes first, while the office it talks to is still
    // there, and its output is closed after it has ended. The work folder and profile stay for the
    // next start.
    void StopServer() {
        if (toWorker >= 0) ::close(toWorker);  // the client ends at the end of its input
        toWorker = -1;
        worker.Stop(std::chrono::seconds(2));
        office.Stop(std::chrono::seconds(5));
        if (fromWorker >= 0) ::close(fromWorker);
        fromWorker = -1;
        readBuffer.clear();
        std::error_code ec;
        // The next start uses the same pipe name, so a socket file left by a killed office is
        // cleared away. A file that is not there only sets `ec`, which is ignored.
        if (!pipeName.empty()) fs::remove("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName, ec);
        for (auto& p : officeSockets) fs::remove(p, ec);
        officeSockets.clear();
    }

    // One conversion request to the running office.
    bool Request(const fs::path& input, const fs::path& output, const char* importFilter, const Format& f,
                 std::string* error) {
        unsigned id = ++requestId;
        // Six fields separated by tabs: number, import filter, export filter, its options, input
        // and output. An empty filter still takes its place between two tabs.
        std::string line = std::to_string(id) + "\t" + importFilter + "\t" + f.filter + "\t" + f.options + "\t" +
                           FileUrl(input) + "\t" + FileUrl(output) + "\n";
        if (!mm::WriteAll(toWorker, line.data(), line.size())) {
            if (error) *error = "LibreOffice stopped; it is started again for the next item";
            StopServer();
            return false;
        }
        std::string reply;
        ReadResult r = ReadLine(reply, Clock::now() + opt.requestTimeout, true);
        if (r == ReadResult::Timeout) {
            if (error)
                *error = "LibreOffice did not finish the conversion in time; it is started again for the next item";
            // The office may still be busy with this document. Stopping both sides also keeps a
            // late reply from being read as the answer to the next request.
            StopServer();
            return false;
        }
        if (r == ReadResult::Eof) {
            if (error) *error = "LibreOffice stopped during the conversion; it is started again for the next item";
            StopServer();
            return false;
        }
        std::string prefix = std::to_string(id) + " ";
        // The number must match as well: request 7 succeeds on "7 OK" and on nothing else.
        if (reply == prefix + "OK") return true;
        // A dead office needs a restart, while a living one that refused the document keeps
        // running for the next item.
        bool officeGone = !office.Running();
        if (officeGone) {
            if (error)
                *error = "LibreOffice stopped during the conversion (" + ExitText(office.ExitCode()) +
                         "); it is started again for the next item";
            StopServer();
            return false;
        }
        if (error) {
            // Drops the number and "ERR" but keeps the space after them: "7 ERR bad file" leaves "
            // bad file", which fits behind the colon of the message.
            std::string reason = reply.rfind(prefix + "ERR", 0) == 0 ? reply.substr(prefix.size() + 3) : reply;
            *error = "LibreOffice could not convert " + input.filename().string() + ":" + reason;
        }
        return false;
    }

    bool ConvertStaged(const fs::path& jobDir, const fs::path& staged, const fs::path& output, const Format& f,
                       std::string* error) {
        std::error_code ec;
        if (!StartServer(error)) return false;
        std::string inExt = detail::AsciiLower(staged.extension().string());
        // This may rewrite the file in place, which is why it works on the staged copy and not on
        // the caller's input.
        if (inExt == ".html" || inExt == ".htm") StageDroppedCharacters(staged);
        // HTML would otherwise open in LibreOffice's Writer/Web; naming this filter loads it as a
        // normal Writer document. An empty name asks for no particular filter.
        const char* importFilter = inExt == ".html" || inExt == ".htm" ? "HTML (StarWriter)" : "";
        // The office writes into the job folder, so a failed conversion leaves nothing
        // half-written at the output path.
        fs::path produced = jobDir / (std::string("result") + f.ext);
        bool ok = Request(staged, produced, importFilter, f, error);
        // ExitCode still answers after StopServer and is -1 while the office runs, so an ordinary
        // refusal is not repeated. The second attempt is the last.
        if (!ok && office.ExitCode() == 81 && StartServer(error)) {
            // The office restarted itself as it does on its first start with a new
            // profile: that is no failure of the item, which is asked for again.
            ok = Request(staged, produced, importFilter, f, error);
        }
        // Taken after the request and on failure too, so a long conversion does not count as idle
        // time.
        lastUse = Clock::now();
        // An OK from the client is not enough: a missing or empty file counts as failure.
        if (ok && !(fs::is_regular_file(produced, ec) && fs::file_size(produced, ec) > 0)) {
            if (error) *error = "LibreOffice wrote no document";
            ok = false;
        }
        if (ok) {
            fs::rename(produced, output, ec);
            // A rename cannot cross file systems, so a copy is tried next. If that fails as well,
            // the partly written output is removed.
            if (ec) {
                ec.clear();
                fs::copy_file(produced, output, fs::copy_options::overwrite_existing, ec);
                if (ec) {
                    fs::remove(output, ec);
                    if (error) *error = "cannot write " + output.string();
                    ok = false;
                }
            }
        }
        return ok;
    }

    const Format* FormatFor(DocumentFormat format, const fs::path& output, std::string* error) const {
        std::string outExt = detail::AsciiLower(output.extension().string());
        // A named format wins over the extension of the output; with ByExtension "Report.PDF"
        // matches ".pdf" because the extension was lower-cased above.
        for (auto& f : kFormats)
            if (format == DocumentFormat::ByExtension ? outExt == f.ext : format == f.format) return &f;
        if (error) *error = "no conversion to " + (outExt.empty() ? std::string("files without extension") : outExt);
        return nullptr;
    }

    bool Ready(std::string* error) const {
        // `binary` was looked up once in the constructor, so an office installed later is found
        // only by a new converter.
        if (binary.empty()) {
            if (error)
                *error = opt.program.empty() ? "LibreOffice (soffice) is not installed"
                                             : "LibreOffice was not found at " + opt.program.string();
            return false;
        }
        if (::access(kPython, X_OK) != 0) {
            if (error) *error = std::string("LibreOffice needs ") + kPython + " with its UNO module (python3-uno)";
            return false;
        }
        return true;
    }

    fs::path NewJobDir(std::string* error) {
        // The number rises with each job, so a folder that could not be removed does not mix its
        // files into a later one.
        fs::path jobDir = work / ("job" + std::to_string(++job));
        std::error_code ec;
        fs::create_directory(jobDir, ec);
        if (ec) {
            if (error) *error = "cannot create " + jobDir.string();
            return {};
        }
        return jobDir;
    }

    void IdleLoop() {
        // The lock is held except during the wait, so the office cannot be stopped in the middle
        // of a conversion.
        std::unique_lock<std::mutex> lock(mu);
        while (!quitting) {
            // Wakes at least once a second. With an idleStop of 60 s the office therefore ends
            // about 60 to 61 s after its last use, or later if a conversion holds the lock.
            idleCv.wait_for(lock, std::min<std::chrono::milliseconds>(opt.idleStop, std::chrono::seconds(1)));
            if (quitting) break;
            if ((office.Running() || worker.Running()) && Clock::now() - lastUse >= opt.idleStop) StopServer();
        }
    }
};

OfficeConverter::OfficeConverter(fs::path workBase, OfficeOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->requestedBase = std::move(workBase);
    impl_->opt = std::move(options);
    impl_->binary = OfficeBinary(impl_->opt.program);
    // Started last, since the thread reads the options set above. With an idleStop of zero there
    // is no thread, and the office runs until Stop or the destructor.
    if (impl_->opt.idleStop.count() > 0) impl_->idleThread = std::thread([this] { impl_->IdleLoop(); });
}

OfficeConverter::~OfficeConverter() {
    {
        // The lock is released before the join, because IdleLoop needs it to leave its wait and
        // see `quitting`.
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->quitting = true;
        impl_->idleCv.notify_all();
    }
    if (impl_->idleThread.joinable()) impl_->idleThread.join();
    // The processes end before the folder goes: the office's profile, log and temporary files are
    // in it.
    Stop();
    if (impl_->ownWork && !impl_->work.empty()) {
        std::error_code ec;
        fs::remove_all(impl_->work, ec);
    }
}

// The first call in a process may start probe programs; later ones return the stored answer.
bool OfficeConverter::WithoutNetwork() { return !NoNetworkOptions().empty(); }

// A quick look at the two programs; whether Python can load the UNO module is tested by
// StartProblem.
bool OfficeConverter::Available() { return !OfficeBinary({}).empty() && ::access(kPython, X_OK) == 0; }

std::string OfficeConverter::StartProblem(const fs::path& program) {
    if (OfficeBinary(program).empty())
        return program.empty() ? "LibreOffice (soffice) is not installed"
                               : "LibreOffice was not found at " + program.string();
    const std::string missingBridge = std::string(kPython) + " with its UNO module (python3-uno) is not installed";
    if (::access(kPython, X_OK) != 0) return missingBridge;
    mm::SpawnOptions spawn;
    spawn.wait = true;
    spawn.stdoutFile = "/dev/null";
    spawn.stderrFile = "/dev/null";
    // Runs Python to import the module, since no file test tells whether this interpreter finds
    // it. Each call starts a process; an empty result means no problem was found.
    mm::SpawnResult run = mm::SpawnProgram(kPython, {"-c", "import uno"}, spawn);
    return run.started && run.exitCode == 0 ? std::string() : missingBridge;
}

int OfficeConverter::ServerProcessId() const {
    // Waits for a running conversion to finish, as Convert holds this lock throughout. The same
    // goes for the other queries and for Stop.
    std::lock_guard<std::mutex> lock(impl_->mu);
    pid_t pid = impl_->office.Pid();
    return pid > 0 ? int(pid) : -1;
}

int OfficeConverter::StartCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->starts;
}

fs::path OfficeConverter::WorkFolder() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Empty until the first conversion has created the folder.
    return impl_->work;
}

void OfficeConverter::Stop() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The converter stays usable; the next conversion starts the office again.
    impl_->StopServer();
}

bool OfficeConverter::Convert(const fs::path& input, const fs::path& output, std::string* error) {
    return Convert(input, output, DocumentFormat::ByExtension, error);
}

bool OfficeConverter::ConvertData(std::string_view data, const std::string& inputExtension, const fs::path& output,
                                  std::string* error) {
    return ConvertData(data, inputExtension, output, DocumentFormat::ByExtension, error);
}

bool OfficeConverter::Convert(const fs::path& input, const fs::path& output, DocumentFormat format,
                              std::string* error) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Impl& d = *impl_;
    // The checks that cost little come first, so an unknown format or missing input starts no
    // office and creates no folder.
    if (!d.Ready(error)) return false;
    const Format* f = d.FormatFor(format, output, error);
    if (!f) return false;
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) {
        if (error) *error = "cannot read " + input.string();
        return false;
    }
    if (!d.EnsureWork(error)) return false;
    fs::path jobDir = d.NewJobDir(error);
    if (jobDir.empty()) return false;
    // The input is staged alone in a private folder under a fixed name: nothing
    // beside it can be reached through a relative reference.
    std::string inExt = detail::AsciiLower(input.extension().string());
    // The extension is kept because ConvertStaged picks the import filter by it: "Report.HTML" is
    // staged as item.html, and a name without one as item.dat.
    fs::path staged = jobDir / ("item" + (inExt.empty() ? std::string(".dat") : inExt));
    fs::copy_file(input, staged, fs::copy_options::overwrite_existing, ec);
    bool ok = false;
    if (ec) {
        if (error) *error = "cannot stage " + input.string();
    } else {
        ok = d.ConvertStaged(jobDir, staged, output, *f, error);
    }
    // Runs on success and failure alike; by then the result has been moved or copied out of the
    // folder.
    fs::remove_all(jobDir, ec);
    return ok;
}

bool OfficeConverter::ConvertData(std::string_view data, const std::string& inputExtension, const fs::path& output,
                                  DocumentFormat format, std::string* error) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Impl& d = *impl_;
    if (!d.Ready(error)) return false;
    const Format* f = d.FormatFor(format, output, error);
    if (!f) return false;
    if (!d.EnsureWork(error)) return false;
    std::string ext;
    // Keeps letters and digits only, so ".HTML" gives "html" and "../x" gives "x"; no separator
    // can take the staged file out of the job folder.
    for (char c : detail::AsciiLower(inputExtension))
        if (std::isalnum(static_cast<unsigned char>(c))) ext += c;
    fs::path jobDir = d.NewJobDir(error);
    if (jobDir.empty()) return false;
    fs::path staged = jobDir / ("item." + (ext.empty() ? std::string("dat") : ext));
    bool ok = false;
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out) {
            if (error) *error = "cannot stage the document for conversion";
        } else {
            // Closed before the conversion, so the buffered bytes are in the file when the office
            // opens it.
            out.close();
            ok = d.ConvertStaged(jobDir, staged, output, *f, error);
        }
    }
    std::error_code ec;
    fs::remove_all(jobDir, ec);
    return ok;
}

}  // namespace items
