#include "platform/items/office.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/temp_base.h"
#include "platform/items/text_util.h"

extern char** environ;

namespace items {

namespace fs = std::filesystem;

namespace {

std::string FindSoffice() {
    for (const char* p : {"/usr/lib/libreoffice/program/soffice", "/opt/libreoffice/program/soffice",
                          "/usr/local/lib/libreoffice/program/soffice", "/usr/bin/soffice", "/usr/bin/libreoffice"}) {
        if (::access(p, X_OK) == 0) return p;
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

// Starts `program` with `args` in a new process group; output to `logFile`.
pid_t SpawnGroup(const std::string& program, const std::vector<std::string>& args, const fs::path& logFile,
                 const fs::path& tmpDir, std::string* error) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The office's own temporary files go to our private folder, not the shared one.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) envStore.emplace_back(*e);
    if (!tmpDir.empty()) envStore.push_back("TMPDIR=" + tmpDir.string());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = "cannot start " + program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

bool GroupAlive(pid_t pgid) { return pgid > 0 && ::kill(-pgid, 0) == 0; }

// Ends the process group led by `pgid` (a group this object started).
void EndGroup(pid_t pgid) {
    if (pgid <= 0) return;
    ::kill(-pgid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        ::waitpid(pgid, nullptr, WNOHANG);
        if (!GroupAlive(pgid)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (GroupAlive(pgid)) ::kill(-pgid, SIGKILL);
    ::waitpid(pgid, nullptr, 0);
}

struct Format {
    const char* ext;
    const char* filter;
};
const Format kFormats[] = {
    {".doc", "doc:MS Word 97"},
    {".docx", "docx:MS Word 2007 XML"},
    {".pdf", "pdf:writer_pdf_Export"},
    {".txt", "txt:Text (encoded):UTF8"},
    {".rtf", "rtf:Rich Text Format"},
    {".odt", "odt:writer8"},
};

// Unix socket paths that processes of group `pgid` hold open whose path
// starts with `prefix` (read from /proc).
std::vector<std::string> GroupSocketPaths(pid_t pgid, const std::string& prefix) {
    std::vector<unsigned long> inodes;
    std::error_code ec;
    for (auto& proc : fs::directory_iterator("/proc", ec)) {
        std::string name = proc.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(proc.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0, group = 0;
        rest >> state >> ppid >> group;
        if (group != pgid) continue;
        std::error_code fec;
        for (auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
            std::error_code lec;
            std::string target = fs::read_symlink(fd.path(), lec).string();
            if (target.rfind("socket:[", 0) == 0) inodes.push_back(std::stoul(target.substr(8)));
        }
    }
    std::vector<std::string> paths;
    std::ifstream sockets("/proc/net/unix");
    std::string line;
    std::getline(sockets, line);  // column titles
    while (std::getline(sockets, line)) {
        std::istringstream in(line);
        std::string num, ref, protocol, flags, type, st, inode, path;
        in >> num >> ref >> protocol >> flags >> type >> st >> inode >> path;
        if (path.rfind(prefix, 0) != 0) continue;
        unsigned long ino = std::strtoul(inode.c_str(), nullptr, 10);
        for (unsigned long i : inodes)
            if (i == ino) paths.push_back(path);
    }
    return paths;
}

}  // namespace

struct OfficeConverter::Impl {
    fs::path requestedBase;
    fs::path work;        // private folder of this converter
    bool ownWork = false;
    std::string soffice;
    std::string pipeName;
    pid_t server = -1;
    std::vector<std::string> serverSockets;  // the office's own connection points, removed when it ends
    int job = 0;
    std::mutex mu;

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
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            if (error) *error = "cannot create a folder in " + base.string();
            return false;
        }
        work = buf.data();
        ::chmod(work.c_str(), 0700);
        ownWork = true;
        pipeName = "mmoffice_" + work.filename().string().substr(7) + "_" + std::to_string(::getpid());
        return true;
    }

    fs::path TmpDir() const {
        fs::path t = work / "tmp";
        std::error_code ec;
        if (fs::create_directory(t, ec)) ::chmod(t.c_str(), 0700);
        return t;
    }

    std::string ProfileArg() const { return "-env:UserInstallation=" + FileUrl(work / "profile"); }

    fs::path SocketPath() const { return fs::path("/tmp") / ("OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName); }

    bool StartServer(std::string* error) {
        if (server > 0 && GroupAlive(server)) return true;
        if (server > 0) EndGroup(server);
        server = -1;
        // An open document keeps the office running between conversion requests.
        fs::path keep = work / "keep.html";
        {
            std::ofstream k(keep);
            k << "<html><body></body></html>\n";
        }
        std::vector<std::string> args = {ProfileArg(), "--headless", "--invisible", "--norestore", "--nologo",
                                         "--nolockcheck", "--accept=pipe,name=" + pipeName + ";urp;",
                                         keep.string()};
        server = SpawnGroup(soffice, args, work / "office.log", TmpDir(), error);
        if (server <= 0) return false;
        // Ready once its connection point exists.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st {};
            if (::stat(SocketPath().c_str(), &st) == 0) {
                serverSockets = GroupSocketPaths(
                    server, "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_SingleOfficeIPC_");
                return true;
            }
            ::waitpid(server, nullptr, WNOHANG);
            if (!GroupAlive(server)) {
                server = -1;
                if (error) *error = "LibreOffice ended during start-up";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;  // no connection point seen; requests may still be served
    }

    void StopServer() {
        if (server > 0) EndGroup(server);
        server = -1;
        std::error_code ec;
        if (!pipeName.empty()) fs::remove(SocketPath(), ec);
        // The office leaves its sockets behind when it is ended by a signal.
        for (auto& p : serverSockets) fs::remove(p, ec);
        serverSockets.clear();
    }

    // One conversion request, forwarded to the running office.
    bool RunRequest(const fs::path& input, const fs::path& outDir, const char* filter, bool html, std::string* error) {
        std::vector<std::string> args = {ProfileArg(), "--headless", "--invisible", "--norestore", "--nologo"};
        if (html) args.push_back("--infilter=HTML (StarWriter)");
        args.push_back("--convert-to");
        args.push_back(filter);
        args.push_back("--outdir");
        args.push_back(outDir.string());
        args.push_back(input.string());
        pid_t pid = SpawnGroup(soffice, args, work / "office.log", TmpDir(), error);
        if (pid <= 0) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (true) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                EndGroup(pid);
                if (error) *error = "LibreOffice did not finish the conversion in time";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

OfficeConverter::OfficeConverter(fs::path workBase) : impl_(std::make_unique<Impl>()) {
    impl_->requestedBase = std::move(workBase);
    impl_->soffice = FindSoffice();
}

OfficeConverter::~OfficeConverter() {
    Stop();
    if (impl_->ownWork && !impl_->work.empty()) {
        std::error_code ec;
        fs::remove_all(impl_->work, ec);
    }
}

int OfficeConverter::ServerProcessId() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->server > 0 && GroupAlive(impl_->server) ? int(impl_->server) : -1;
}

bool OfficeConverter::Available() { return !FindSoffice().empty(); }

void OfficeConverter::Stop() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->StopServer();
}

bool OfficeConverter::ConvertData(std::string_view data, const std::string& inputExtension, const fs::path& output,
                                  std::string* error) {
    std::string err;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (!impl_->EnsureWork(error)) return false;
    }
    std::string ext;
    for (char c : detail::AsciiLower(inputExtension))
        if (std::isalnum(static_cast<unsigned char>(c))) ext += c;
    static std::atomic<unsigned> counter{0};
    fs::path staged = impl_->work / ("data-" + std::to_string(++counter) + "." + (ext.empty() ? "dat" : ext));
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out) {
            if (error) *error = "cannot stage the document for conversion";
            std::error_code ec;
            fs::remove(staged, ec);
            return false;
        }
    }
    bool ok = Convert(staged, output, error);
    std::error_code ec;
    fs::remove(staged, ec);
    return ok;
}

bool OfficeConverter::Convert(const fs::path& input, const fs::path& output, std::string* error) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Impl& d = *impl_;
    if (d.soffice.empty()) {
        if (error) *error = "LibreOffice (soffice) is not installed";
        return false;
    }
    std::string outExt = detail::AsciiLower(output.extension().string());
    const char* filter = nullptr;
    for (auto& f : kFormats)
        if (outExt == f.ext) filter = f.filter;
    if (!filter) {
        if (error) *error = "no conversion to " + (outExt.empty() ? std::string("files without extension") : outExt);
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) {
        if (error) *error = "cannot read " + input.string();
        return false;
    }
    if (!d.EnsureWork(error)) return false;

    // Stage the input under a fixed name, so the result's name is known and no
    // name from outside reaches the office's command line.
    std::string inExt = detail::AsciiLower(input.extension().string());
    bool html = inExt == ".html" || inExt == ".htm";
    fs::path jobDir = d.work / ("job" + std::to_string(++d.job));
    fs::create_directory(jobDir, ec);
    fs::path staged = jobDir / ("item" + (inExt.empty() ? std::string(".dat") : inExt));
    fs::copy_file(input, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        if (error) *error = "cannot stage " + input.string();
        fs::remove_all(jobDir, ec);
        return false;
    }
    fs::path outDir = jobDir / "out";
    fs::path produced = outDir / ("item" + outExt);
    bool ok = false;
    std::string err;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        if (!d.StartServer(&err)) break;
        if (!d.RunRequest(staged, outDir, filter, html, &err)) break;
        ok = fs::is_regular_file(produced, ec) && fs::file_size(produced, ec) > 0;
        if (!ok) {
            if (GroupAlive(d.server)) {
                err = "LibreOffice could not convert " + input.filename().string();
                break;
            }
            err = "LibreOffice stopped";  // restart it once and try again
        }
    }
    if (ok) {
        fs::rename(produced, output, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(produced, output, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                fs::remove(output, ec);
                err = "cannot write " + output.string();
                ok = false;
            }
        }
    }
    fs::remove_all(jobDir, ec);
    if (!ok && error) *error = err;
    return ok;
}

}  // namespace items
