// A TCP connection to a mail server with optional TLS (OpenSSL), every wait bounded by a
// time-out. TLS always checks the server's certificate chain against the system's trusted
// authorities (plus an optional extra CA file) and the certificate's name against the host
// name or IP address that was dialled; a connection whose check fails is closed before any
// application data is sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace imap {

enum class NetStatus {
    Ok,
    ResolveFailed,       // host name unknown
    ConnectFailed,       // refused or unreachable
    Timeout,             // connect, read or write took longer than its time-out
    Stopped,             // the wait callback asked to stop
    Closed,              // the peer closed the connection
    TlsFailed,           // the handshake failed for a reason other than the certificate
    CertificateInvalid,  // chain or host-name check failed
    IoError,
};

struct NetError {
    NetStatus status = NetStatus::Ok;
    std::string detail;  // for the user: what went wrong, in words
    bool ok() const { return status == NetStatus::Ok; }
};

struct TlsSettings {
    std::string extraCaFile;  // a PEM file of authorities trusted besides the system's ("" = none)
};

class NetStream {
public:
    NetStream();
    ~NetStream();
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    void SetTimeouts(int connectSeconds, int ioSeconds);
    // Called about every 100 ms while a connect, read or write waits (the window pumps its
    // messages there), and between reads at the same pace while data keeps coming; returning
    // true ends the wait as stopped.
    void SetWaitCallback(std::function<bool()> callback) { m_waitCallback = std::move(callback); }
    // A moment after which every wait and read ends as timed out, however busy the server
    // keeps the connection (the whole answer to one command must arrive by then).
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    void ClearDeadline() { m_deadline.reset(); }

    NetError Connect(const std::string& host, int port);
    // Runs the TLS handshake on the open connection and checks the certificate for HOST.
    NetError StartTls(const std::string& host, const TlsSettings& settings);
    bool IsTls() const;
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    NetError Write(std::string_view data);
    // One line without its CR LF (a lone LF also ends it). Lines longer than maxLength fail.
    NetError ReadLine(std::string& line, size_t maxLength = 1 << 20);
    NetError ReadExact(size_t n, std::string& out);

private:
    NetError Fill();  // reads more bytes into the buffer
    NetError WaitFor(bool forWrite, int seconds);
    NetError TlsError(const char* step, int rc);
    // Between two reads: the deadline, and the wait callback when it was last asked 100 ms ago.
    NetError CheckBetweenReads();

    std::function<bool()> m_waitCallback;
    std::chrono::steady_clock::time_point m_lastAsked{};
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    int m_fd = -1;
    int m_connectSeconds = 15;
    int m_ioSeconds = 60;
    struct Tls;
    std::unique_ptr<Tls> m_tls;
    std::string m_buffer;
    size_t m_bufferPos = 0;
};

std::string DescribeNetError(const NetError& error);

}  // namespace imap
