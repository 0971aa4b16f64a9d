/*
 * Runs real and fake IMAP servers on loopback as processes or threads owned by C++ objects, so
 * that a server lives as long as its object. DovecotServer fills a configuration template,
 * launches Dovecot through the shell, polls its ports until they accept, and later drives it with
 * doveadm. FakePlainServer answers from a thread of its own, which shares the received bytes with
 * the caller under a mutex. ScriptedServer forks a Python process that reuses the certificate and
 * folder of a DovecotServer, so that object must be constructed first and outlive it.
 */
#include "dovecot_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "tests/common/command_output.h"

namespace mmtest {
namespace fs = std::filesystem;

std::string ShellQuote(const std::string& s) { return mm::test::ShellQuote(s); }

int RunShell(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc == -1) return -1;
    // A shell ended by a signal has no exit status, so it gives -1 too. A command the shell cannot
    // find gives the shell's own 127.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Binds to port 0 so that the kernel picks the number, then reads it back with getsockname. The
// socket is closed before returning, so the port is not reserved and another process may take it
// first. Returns 0 when a call fails.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

namespace {

// Completes a TCP connection and drops it without sending a byte: this shows that something
// listens, not that TLS or IMAP works on the port.
bool PortAccepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A file that is missing or cannot be opened reads as an empty string. Stop() builds on this: no
// pid file becomes pid 0.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Start() replaces the @NAME@ marks. The static passdb accepts whatever user name comes with this
// password, so tests can invent users freely. The password must stay equal to
// DovecotServer::Password(), and the home path must match MailDir().
const char kConfig[] = R"(base_dir = @DIR@/r
state_dir = @DIR@/r
log_path = @DIR@/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <@DIR@/cert.pem
ssl_key = <@DIR@/key.pem
disable_plaintext_auth = yes
auth_mechanisms = plain login
passdb {
  driver = static
  args = password=mm-Pw.7f3Q-zeta
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=@DIR@/mail/%u
}
mail_location = @LOCATION@
mail_fsync = never
namespace inbox {
  inbox = yes
  separator = @SEP@
}
service imap-login {
  inet_listener imap {
    port = @PLAIN@
  }
  inet_listener imaps {
    port = @TLS@
    ssl = yes
  }
}
service anvil {
  chroot =
}
default_login_user = dovenull
default_internal_user = dovecot
default_internal_group = dovecot
first_valid_uid = 0
first_valid_gid = 0
)";

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the mark itself
    // cannot loop forever.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

}  // namespace

DovecotServer::DovecotServer(char delimiter) {
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
    // afterwards.
    std::string pattern = (fs::current_path() / "dovecot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_error = "cannot make the server folder";
        return;
    }
    m_dir = pattern;
    // mkdtemp creates the folder for its owner alone. Dovecot's processes run under other accounts
    // (dovecot, dovenull) and must be able to pass through it to reach the mail below.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    std::string error;
    // A port can be taken between the moment it is picked and the moment Dovecot binds it. Start()
    // picks new ports on each call, so another attempt can get past such a clash.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Start(delimiter, error)) return;
        Stop();
    }
    m_error = error.empty() ? "Dovecot did not start" : error;
}

DovecotServer::~DovecotServer() {
    // The server has to be down before its folder goes, or it could still be writing there. The
    // error_code form of remove_all reports a failed removal without throwing out of the
    // destructor.
    Stop();
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

bool DovecotServer::Start(char delimiter, std::string& error) {
    const std::string d = m_dir.string();
    if (!fs::exists(m_dir / "ca.pem")) {
        // A CA made for this run, the server certificate it signs (for 127.0.0.1 only), and a
        // second CA that signs nothing the server shows.
        std::string cmd = "(cd " + ShellQuote(d) +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout ca-key.pem -out ca.pem -days 2 -subj /CN=MailMigrator-Test-CA"
                          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout key.pem -out server.csr -subj /CN=127.0.0.1"
                          " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
                          " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial"
                          " -out cert.pem -days 2 -extfile ext.cnf"
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout other-ca-key.pem -out other-ca.pem -days 2 -subj /CN=Other-CA"
                          ") >/dev/null 2>&1";
        // The steps are chained with &&, so one failing openssl call gives a nonzero status here.
        // The parentheses keep the cd inside a subshell.
        if (RunShell(cmd) != 0) {
            error = "openssl could not make the test certificates";
            return false;
        }
    }
    fs::create_directories(m_dir / "r");
    fs::create_directories(m_dir / "mail");
    // The userdb runs mail access as the dovecot user, who must be able to create a home folder
    // for each new user here.
    RunShell("chown dovecot:dovecot " + ShellQuote((m_dir / "mail").string()));
    m_tlsPort = FreeLoopbackPort();
    // The first port is already released again, so the kernel may hand out the same number twice;
    // the two listeners need different ones.
    m_plainPort = FreeLoopbackPort();
    while (m_plainPort == m_tlsPort) m_plainPort = FreeLoopbackPort();
    std::string conf = kConfig;
    ReplaceAll(conf, "@DIR@", d);
    ReplaceAll(conf, "@SEP@", std::string(1, delimiter));
    // With LAYOUT=fs a child mailbox is a nested folder. The default layout keeps the mailboxes
    // side by side with dotted names, so big.Kick_mbox is stored in ".big.Kick_mbox".
    ReplaceAll(conf, "@LOCATION@", delimiter == '/' ? "maildir:~/Maildir:LAYOUT=fs" : "maildir:~/Maildir");
    ReplaceAll(conf, "@PLAIN@", std::to_string(m_plainPort));
    ReplaceAll(conf, "@TLS@", std::to_string(m_tlsPort));
    {
        // The inner block closes the stream, so the whole text is on disk before Dovecot reads it.
        std::ofstream out(m_dir / "dovecot.conf", std::ios::binary | std::ios::trunc);
        out << conf;
    }
    // A "Fatal" left in the log by an earlier attempt would make the wait loop below give up on a
    // healthy server.
    fs::remove(m_dir / "dovecot.log");
    // Dovecot forks into the background itself; setsid and the closed streams keep it away
    // from the caller's terminal and pipes.
    if (RunShell("setsid dovecot -c " + ShellQuote(ConfigFile()) + " </dev/null >/dev/null 2>&1") != 0) {
        error = "dovecot did not start: " + ReadFile(m_dir / "dovecot.log");
        return false;
    }
    // Set as soon as the launch succeeds, not when the ports answer, so that Stop() also ends a
    // server that came up but failed the checks below.
    m_started = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PortAccepts(m_tlsPort) && PortAccepts(m_plainPort)) return true;
        std::string log = ReadFile(m_dir / "dovecot.log");
        // A fatal log entry ends the wait at once instead of using up the 30 seconds.
        if (log.find("Fatal") != std::string::npos) {
            error = "dovecot failed: " + log;
            return false;
        }
        ::usleep(50 * 1000);
    }
    error = "dovecot did not listen in time: " + ReadFile(m_dir / "dovecot.log");
    return false;
}

// Can be called repeatedly: the flag is cleared first, so a second call, such as the destructor's
// after an explicit stop, returns at once.
void DovecotServer::Stop() {
    if (!m_started) return;
    m_started = false;
    // Read before the stop command, because Dovecot removes its pid file when it shuts down.
    std::string pidText = ReadFile(m_dir / "r" / "master.pid");
    RunShell("doveadm -c " + ShellQuote(ConfigFile()) + " stop >/dev/null 2>&1");
    int pid = std::atoi(pidText.c_str());
    // Text that is empty or not a number gives 0, and kill with pid 0 would signal the caller's
    // own process group.
    if (pid > 0) {
        // The server put itself in the background and is no child of this process, so waitpid
        // cannot be used. Signal 0 delivers nothing and just tests whether the process exists;
        // after 20 seconds SIGKILL ends it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) ::usleep(50 * 1000);
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
}

bool DovecotServer::Kick(const std::string& user) const {
    return RunShell("doveadm -c " + ShellQuote(ConfigFile()) + " kick " + ShellQuote(user) + " >/dev/null 2>&1") == 0;
}

// Follows from kConfig: the home is mail/%u and the mail location is ~/Maildir.
fs::path DovecotServer::MailDir(const std::string& user) const { return m_dir / "mail" / user / "Maildir"; }

int DovecotServer::MessageCount(const std::string& user, const std::string& mailbox) const {
    std::string cmd = "doveadm -c " + ShellQuote(ConfigFile()) + " -f flow mailbox status -u " + ShellQuote(user) +
                      " messages " + ShellQuote(mailbox) + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[256] = {0};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) return -1;
    // The flow format prints key=value pairs, so "messages=150" gives 150; the 9 skips the length
    // of "messages=".
    size_t at = out.find("messages=");
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + 9);
}

// ---------------------------------------------------------------------------------------

FakePlainServer::FakePlainServer(Mode mode) : m_mode(mode) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listenFd, 8);
    // Started last, because Serve() uses the listening socket. The port is known by then, so
    // Port() is valid once the constructor returns.
    m_thread = std::thread([this] { Serve(); });
}

FakePlainServer::~FakePlainServer() {
    // Serve() looks at the flag between polls of 50 ms, so the join is short. The listening socket
    // is closed after the join, since the thread may still be polling it.
    m_stop = true;
    m_thread.join();
    ::close(m_listenFd);
}

namespace {
// Guards m_received, which Serve() appends to while a test may be calling Received(). It is shared
// by the FakePlainServer objects in the process.
std::mutex g_fakeMutex;
}

std::string FakePlainServer::Received() const {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    return m_received;
}

// Serves one connection at a time; further clients wait in the listen backlog until the current
// one closes, logs out or the server stops.
void FakePlainServer::Serve() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const char* caps = m_mode == Mode::NoStartTls ? "IMAP4rev1 AUTH=PLAIN LOGIN" : "IMAP4rev1 STARTTLS AUTH=PLAIN";
        std::string greet = std::string("* OK [CAPABILITY ") + caps + "] fake server ready\r\n";
        ::send(fd, greet.data(), greet.size(), MSG_NOSIGNAL);
        std::string pending;
        bool open = true;
        while (open && !m_stop) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            {
                // Recorded raw and before parsing, so bytes that never form a complete line also
                // show up in Received().
                std::lock_guard<std::mutex> lock(g_fakeMutex);
                m_received.append(buf, static_cast<size_t>(n));
            }
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            // One recv may bring several commands or part of one. Complete lines are answered in
            // order, and an unfinished rest stays in pending for the next read.
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // "a1 login x" splits into the tag "a1" and the command "login x", which is
                // upper-cased below for comparing. A line without a space is taken as a tag with
                // an empty command.
                std::string tag = line.substr(0, line.find(' '));
                std::string cmd = line.size() > tag.size() ? line.substr(tag.size() + 1) : "";
                for (auto& c : cmd) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                std::string reply;
                if (cmd == "CAPABILITY") {
                    reply = std::string("* CAPABILITY ") + caps + "\r\n" + tag + " OK done\r\n";
                } else if (cmd == "STARTTLS") {
                    // In the bogus mode the OK is followed by another plain line in the same send,
                    // and no TLS handshake is ever made.
                    if (m_mode == Mode::NoStartTls) reply = tag + " BAD unknown command\r\n";
                    else if (m_mode == Mode::RefuseStartTls) reply = tag + " NO not now\r\n";
                    else reply = tag + " OK go ahead\r\n* OK still plain text\r\n";
                } else if (cmd == "LOGOUT") {
                    reply = "* BYE bye\r\n" + tag + " OK done\r\n";
                    open = false;
                } else {
                    // Anything else (a LOGIN would land here) is accepted, so a client that
                    // wrongly went on would be seen to do so.
                    reply = tag + " OK done\r\n";
                }
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }
}

namespace {
std::string WholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

ScriptedServer::ScriptedServer(const DovecotServer& s, const std::string& name, const std::vector<std::string>& extra)
    : m_dir(s.Dir() / ("scripted-" + name)) {
    // A port file left by an earlier server of the same name would end the wait below too soon,
    // with an old port.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "out");
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(MM_IMAP_TEST_DIR) + "/scripted_server.py",
                                     "--cert",
                                     (s.Dir() / "cert.pem").string(),
                                     "--key",
                                     (s.Dir() / "key.pem").string(),
                                     "--port-file",
                                     (m_dir / "port").string(),
                                     "--out",
                                     (m_dir / "out").string()};
    // Appended last, so the test's own options follow the fixed ones.
    args.insert(args.end(), extra.begin(), extra.end());
    m_pid = ::fork();
    if (m_pid == 0) {
        // The pointers refer to the strings in args, which the child has as its own copy, and
        // execv needs the closing null. If execv fails, _exit ends the child without running the
        // parent's exit handlers.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Started once the port file is there (written by rename, so whole).
    for (int i = 0; i < 3000 && !fs::exists(m_dir / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without a port file after about 30 seconds the text is empty and the port stays 0, which the
    // tests check for.
    m_port = std::atoi(WholeFile(m_dir / "port").c_str());
}

ScriptedServer::~ScriptedServer() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process the caller may
    // reach.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::vector<std::string> ScriptedServer::Stored(const std::string& mailbox) const {
    // Keyed by number, so 10.eml comes after 9.eml, where sorting by file name would put it first.
    std::map<int, std::string> byUid;
    std::error_code ec;
    // With the error_code form a mailbox folder that does not exist gives an empty result instead
    // of an exception.
    for (auto& e : fs::directory_iterator(m_dir / "out" / mailbox, ec))
        byUid[std::atoi(e.path().stem().c_str())] = WholeFile(e.path());
    std::vector<std::string> out;
    for (auto& [uid, text] : byUid) out.push_back(text);
    return out;
}

}  // namespace mmtest
