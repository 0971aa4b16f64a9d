#include "platform/imap/tls_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace imap {

struct NetStream::Tls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

namespace {

std::string OpenSslErrors() {
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

bool IsIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

NetStream::NetStream() = default;
NetStream::~NetStream() { Close(); }

void NetStream::SetTimeouts(int connectSeconds, int ioSeconds) {
    m_connectSeconds = connectSeconds > 0 ? connectSeconds : 15;
    m_ioSeconds = ioSeconds > 0 ? ioSeconds : 60;
}

bool NetStream::IsTls() const { return m_tls && m_tls->ssl; }

void NetStream::Close() {
    if (m_tls && m_tls->ssl && m_fd >= 0) SSL_shutdown(m_tls->ssl);  // best effort, non-blocking
    m_tls.reset();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_bufferPos = 0;
}

namespace {
constexpr auto kAskEvery = std::chrono::milliseconds(100);
const char kLateAnswer[] = "the server did not finish its answer in time";
}  // namespace

NetError NetStream::CheckBetweenReads() {
    auto now = std::chrono::steady_clock::now();
    if (m_deadline && now >= *m_deadline) return {NetStatus::Timeout, kLateAnswer};
    if (m_waitCallback && now - m_lastAsked >= kAskEvery) {
        m_lastAsked = now;
        if (m_waitCallback()) return {NetStatus::Stopped, "the wait was stopped"};
    }
    return {};
}

NetError NetStream::WaitFor(bool forWrite, int seconds) {
    pollfd p{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool total = m_deadline && *m_deadline < deadline;
    if (total) deadline = *m_deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {NetStatus::Timeout, total ? kLateAnswer : "the server did not answer in time"};
        int slice = static_cast<int>(left.count());
        if (m_waitCallback && slice > 100) slice = 100;
        int rc = ::poll(&p, 1, slice);
        if (rc == 0 && m_waitCallback) m_lastAsked = std::chrono::steady_clock::now();
        if (rc == 0 && m_waitCallback && m_waitCallback()) return {NetStatus::Stopped, "the wait was stopped"};
        if (rc == 0 && slice < left.count()) continue;
        if (rc > 0) return {};
        if (rc == 0) return {NetStatus::Timeout, total ? kLateAnswer : "the server did not answer in time"};
        if (errno != EINTR) return {NetStatus::IoError, std::strerror(errno)};
    }
}

NetError NetStream::Connect(const std::string& host, int port) {
    Close();
    if (host.empty() || port <= 0 || port > 65535) return {NetStatus::ResolveFailed, "no server address or port"};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0)
        return {NetStatus::ResolveFailed, std::string("the server name is unknown (") + gai_strerror(gai) + ")"};
    NetError last{NetStatus::ConnectFailed, "no address to connect to"};
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        m_fd = fd;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            NetError w = WaitFor(true, m_connectSeconds);
            if (!w.ok()) {
                last = w.status == NetStatus::Timeout ? NetError{NetStatus::Timeout, "the connection timed out"} : w;
                ::close(fd);
                m_fd = -1;
                continue;
            }
            int soerr = 0;
            socklen_t len = sizeof soerr;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            rc = soerr == 0 ? 0 : -1;
            errno = soerr;
        }
        if (rc == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            freeaddrinfo(list);
            return {};
        }
        last = {NetStatus::ConnectFailed, std::string("the connection failed (") + std::strerror(errno) + ")"};
        ::close(fd);
        m_fd = -1;
    }
    freeaddrinfo(list);
    return last;
}

NetError NetStream::TlsError(const char* step, int rc) {
    int err = SSL_get_error(m_tls->ssl, rc);
    std::string detail = OpenSslErrors();
    if (err == SSL_ERROR_ZERO_RETURN) return {NetStatus::Closed, "the server closed the connection"};
    if (err == SSL_ERROR_SYSCALL) {
        if (errno == 0 || errno == EPIPE || errno == ECONNRESET)
            return {NetStatus::Closed, "the server closed the connection"};
        return {NetStatus::IoError, std::strerror(errno)};
    }
    return {NetStatus::TlsFailed, std::string(step) + (detail.empty() ? "" : ": " + detail)};
}

NetError NetStream::StartTls(const std::string& host, const TlsSettings& settings) {
    if (m_fd < 0) return {NetStatus::IoError, "not connected"};
    // Plain-text bytes already received after the request to start TLS would be read as if
    // they came protected (a known injection); such a server is refused.
    if (m_bufferPos < m_buffer.size())
        return {NetStatus::TlsFailed, "the server sent unprotected data where the TLS handshake should start"};
    ERR_clear_error();
    auto tls = std::make_unique<Tls>();
    tls->ctx = SSL_CTX_new(TLS_client_method());
    if (!tls->ctx) return {NetStatus::TlsFailed, "TLS could not be set up: " + OpenSslErrors()};
    SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(tls->ctx);
    if (!settings.extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(tls->ctx, settings.extraCaFile.c_str(), nullptr) != 1) {
        return {NetStatus::CertificateInvalid,
                "the trusted certificate file could not be read: " + settings.extraCaFile};
    }
    tls->ssl = SSL_new(tls->ctx);
    if (!tls->ssl) return {NetStatus::TlsFailed, "TLS could not be set up: " + OpenSslErrors()};
    X509_VERIFY_PARAM* param = SSL_get0_param(tls->ssl);
    if (IsIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(tls->ssl, host.c_str());
    }
    SSL_set_fd(tls->ssl, m_fd);
    m_tls = std::move(tls);
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(m_tls->ssl);
        if (rc == 1) break;
        int err = SSL_get_error(m_tls->ssl, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            NetError w = WaitFor(err == SSL_ERROR_WANT_WRITE, m_ioSeconds);
            if (!w.ok()) {
                m_tls.reset();
                return w;
            }
            continue;
        }
        long verify = SSL_get_verify_result(m_tls->ssl);
        if (verify != X509_V_OK) {
            NetError e{NetStatus::CertificateInvalid, std::string("the server's certificate could not be verified (") +
                                                          X509_verify_cert_error_string(verify) + ")"};
            m_tls.reset();
            return e;
        }
        NetError e = TlsError("the TLS handshake failed", rc);
        if (e.status == NetStatus::Closed)
            e = {NetStatus::TlsFailed, "the server closed the connection during the TLS handshake"};
        m_tls.reset();
        return e;
    }
    // The handshake only succeeds with a verified chain (SSL_VERIFY_PEER); checked again so a
    // change of the verify mode can never let an unchecked peer through.
    if (SSL_get_verify_result(m_tls->ssl) != X509_V_OK || SSL_get0_peer_certificate(m_tls->ssl) == nullptr) {
        m_tls.reset();
        return {NetStatus::CertificateInvalid, "the server's certificate could not be verified"};
    }
    m_buffer.clear();
    m_bufferPos = 0;
    return {};
}

NetError NetStream::Write(std::string_view data) {
    if (m_fd < 0) return {NetStatus::Closed, "not connected"};
    size_t done = 0;
    while (done < data.size()) {
        if (IsTls()) {
            ERR_clear_error();
            size_t written = 0;
            int rc = SSL_write_ex(m_tls->ssl, data.data() + done, data.size() - done, &written);
            if (rc == 1) {
                done += written;
                continue;
            }
            int err = SSL_get_error(m_tls->ssl, rc);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                NetError w = WaitFor(err == SSL_ERROR_WANT_WRITE, m_ioSeconds);
                if (!w.ok()) return w;
                continue;
            }
            return TlsError("sending failed", rc);
        }
        ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            NetError w = WaitFor(true, m_ioSeconds);
            if (!w.ok()) return w;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return {NetStatus::Closed, "the server closed the connection"};
        return {NetStatus::IoError, std::strerror(errno)};
    }
    return {};
}

NetError NetStream::Fill() {
    if (m_fd < 0) return {NetStatus::Closed, "not connected"};
    if (m_bufferPos > 0 && m_bufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
    } else if (m_bufferPos > (1 << 16)) {
        m_buffer.erase(0, m_bufferPos);
        m_bufferPos = 0;
    }
    // A server that never stops sending is still bound by the deadline and the stop question.
    NetError between = CheckBetweenReads();
    if (!between.ok()) return between;
    char chunk[16384];
    for (;;) {
        if (IsTls()) {
            ERR_clear_error();
            size_t got = 0;
            int rc = SSL_read_ex(m_tls->ssl, chunk, sizeof chunk, &got);
            if (rc == 1) {
                m_buffer.append(chunk, got);
                return {};
            }
            int err = SSL_get_error(m_tls->ssl, rc);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                NetError w = WaitFor(err == SSL_ERROR_WANT_WRITE, m_ioSeconds);
                if (!w.ok()) return w;
                continue;
            }
            return TlsError("receiving failed", rc);
        }
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<size_t>(n));
            return {};
        }
        if (n == 0) return {NetStatus::Closed, "the server closed the connection"};
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            NetError w = WaitFor(false, m_ioSeconds);
            if (!w.ok()) return w;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return {NetStatus::Closed, "the server closed the connection"};
        return {NetStatus::IoError, std::strerror(errno)};
    }
}

NetError NetStream::ReadLine(std::string& line, size_t maxLength) {
    for (;;) {
        size_t nl = m_buffer.find('\n', m_bufferPos);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > m_bufferPos && m_buffer[end - 1] == '\r') --end;
            line.assign(m_buffer, m_bufferPos, end - m_bufferPos);
            m_bufferPos = nl + 1;
            return {};
        }
        if (m_buffer.size() - m_bufferPos > maxLength) return {NetStatus::IoError, "the server sent an over-long line"};
        NetError e = Fill();
        if (!e.ok()) return e;
    }
}

NetError NetStream::ReadExact(size_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
        if (m_bufferPos == m_buffer.size()) {
            NetError e = Fill();
            if (!e.ok()) return e;
        }
        size_t take = std::min(n - out.size(), m_buffer.size() - m_bufferPos);
        out.append(m_buffer, m_bufferPos, take);
        m_bufferPos += take;
    }
    return {};
}

std::string DescribeNetError(const NetError& error) { return error.detail; }

}  // namespace imap
