#include "engine/mbox_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/fd_io.h"

const char kMboxFromLine[] = "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n";

namespace {

constexpr size_t kPiece = 65536;

// Writes an MBOX message body: the EML's own leading "From " line (the envelope of the
// mailbox it was cut from) is left out, and every line matching ">*From " gets one more
// ">", so the file splits back into the same messages and the quoting can be undone.
class MboxQuoter {
public:
    explicit MboxQuoter(int fd) : m_fd(fd), m_out(Buffer()) {
        m_out.clear();
        m_out.reserve(kPiece * 2);
    }

    bool Feed(const char* data, size_t n, bool last) {
        if (m_carry.empty()) return Process(data, n, last);
        std::string joined;
        joined.swap(m_carry);
        joined.append(data, n);
        return Process(joined.data(), joined.size(), last);
    }

    bool Flush() {
        bool ok = mm::WriteAll(m_fd, m_out.data(), m_out.size());
        m_out.clear();
        return ok;
    }

private:
    static std::string& Buffer() {
        thread_local std::string buffer;
        return buffer;
    }

    bool Process(const char* p, size_t len, bool last) {
        size_t pos = 0;
        while (pos < len) {
            if (m_atLineStart) {
                size_t j = pos;
                while (j < len && p[j] == '>') ++j;
                if (j + 5 > len && !last) {
                    m_carry.assign(p + pos, len - pos);  // decide when more bytes are in
                    return true;
                }
                bool from = j + 5 <= len && std::memcmp(p + j, "From ", 5) == 0;
                if (m_first) {
                    m_first = false;
                    if (from && j == pos) {
                        // the envelope line of the mailbox the message was cut from
                        const void* nl = std::memchr(p + pos, '\n', len - pos);
                        if (!nl) {
                            m_skipping = true;
                            m_atLineStart = false;
                            return true;
                        }
                        pos = size_t(static_cast<const char*>(nl) - p) + 1;
                        continue;
                    }
                }
                if (from) m_out += '>';
                m_atLineStart = false;
            }
            const void* nl = std::memchr(p + pos, '\n', len - pos);
            size_t end = nl ? size_t(static_cast<const char*>(nl) - p) + 1 : len;
            if (!m_skipping) m_out.append(p + pos, end - pos);
            else if (nl) m_skipping = false;
            pos = end;
            if (nl) m_atLineStart = true;
            if (m_out.size() >= kPiece && !Flush()) return false;
        }
        return !last || Flush();
    }

    int m_fd;
    std::string& m_out;
    std::string m_carry;
    bool m_atLineStart = true;
    bool m_first = true;
    bool m_skipping = false;
};

}  // namespace

MboxAppendResult AppendEmlToMbox(int fd, const std::string& emlPath, int* err) {
    int in = ::open(emlPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (err) *err = errno;
        return MboxAppendResult::CannotRead;
    }
    off_t before = ::lseek(fd, 0, SEEK_END);
    MboxQuoter quoter(fd);
    bool ok = mm::WriteAll(fd, kMboxFromLine, std::strlen(kMboxFromLine));
    thread_local std::vector<char> buf;
    buf.resize(kPiece);
    while (ok) {
        ssize_t r = mm::ReadSome(in, buf.data(), buf.size());
        if (r < 0) {
            ok = false;
            break;
        }
        ok = quoter.Feed(buf.data(), size_t(r), r == 0);
        if (r == 0) break;
    }
    int e = errno;
    ::close(in);
    if (ok) ok = mm::WriteAll(fd, "\r\n", 2);
    else e = errno;
    if (!ok) {
        // never leave half a message: the file goes back to where this one began
        if (before >= 0 && ::ftruncate(fd, before) == 0) ::lseek(fd, before, SEEK_SET);
        if (err) *err = e;
        return MboxAppendResult::CannotWrite;
    }
    return MboxAppendResult::Ok;
}
