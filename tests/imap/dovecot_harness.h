// A throw-away Dovecot IMAP server for tests and benchmarks: started detached on 127.0.0.1
// on free ports, with a certificate authority and server certificate made for the run, in
// its own folder (below the current folder), and stopped with everything removed at the end.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace mmtest {

class DovecotServer {
public:
    // DELIMITER is the hierarchy delimiter of the mail namespace: '.' (Maildir++) or '/'.
    explicit DovecotServer(char delimiter = '.');
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Empty when the server runs; else why not.
    const std::string& StartError() const { return m_error; }
    bool Running() const { return m_error.empty(); }

    int TlsPort() const { return m_tlsPort; }      // implicit TLS
    int PlainPort() const { return m_plainPort; }  // plain text, STARTTLS offered
    std::string CaFile() const { return (m_dir / "ca.pem").string(); }
    // A second authority that signed nothing the server shows.
    std::string OtherCaFile() const { return (m_dir / "other-ca.pem").string(); }
    const std::filesystem::path& Dir() const { return m_dir; }
    std::string ConfigFile() const { return (m_dir / "dovecot.conf").string(); }
    static const char* Password() { return "mm-Pw.7f3Q-zeta"; }

    // Ends every session of USER (doveadm kick); true when the command succeeded.
    bool Kick(const std::string& user) const;
    // Folder of USER's mail (Maildir).
    std::filesystem::path MailDir(const std::string& user) const;
    // Number of messages stored in MAILBOX ("INBOX" or a name with the server's
    // delimiter) of USER, counted through doveadm; -1 on failure.
    int MessageCount(const std::string& user, const std::string& mailbox) const;

    void Stop();

private:
    bool Start(char delimiter, std::string& error);
    std::filesystem::path m_dir;
    int m_tlsPort = 0;
    int m_plainPort = 0;
    bool m_started = false;
    std::string m_error;
};

// A loopback server that greets like IMAP but never offers TLS, and records every byte
// clients send it.
class FakePlainServer {
public:
    enum class Mode {
        NoStartTls,      // does not announce STARTTLS
        RefuseStartTls,  // announces STARTTLS, answers NO to it
        BogusStartTls,   // announces STARTTLS, says OK, then keeps talking plain text
    };
    explicit FakePlainServer(Mode mode);
    ~FakePlainServer();
    int Port() const { return m_port; }
    // Everything received so far, from every connection.
    std::string Received() const;

private:
    void Serve();
    Mode m_mode;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::string m_received;
};

// tests/imap/scripted_server.py on 127.0.0.1 with the Dovecot server's certificate: a server
// that misbehaves on purpose (its options are EXTRA). Every message it stores lands in
// OUT/<mailbox>/<uid>.eml.
class ScriptedServer {
public:
    ScriptedServer(const DovecotServer& s, const std::string& name, const std::vector<std::string>& extra);
    ~ScriptedServer();
    int Port() const { return m_port; }
    // The stored messages of MAILBOX, in UID order.
    std::vector<std::string> Stored(const std::string& mailbox) const;

private:
    std::filesystem::path m_dir;
    int m_pid = -1;
    int m_port = 0;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();
// Runs a shell command; returns its exit status (-1 when it could not run).
int RunShell(const std::string& command);
std::string ShellQuote(const std::string& s);

}  // namespace mmtest
