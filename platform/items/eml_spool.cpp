#include "platform/items/eml_spool.h"
#include "platform/core/fd_io.h"
#include "platform/core/little_endian.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace items::spool {

namespace {

constexpr size_t kPiece = 1 << 20;

struct Alphabet {
    uint8_t value[256];
    Alphabet() {
        std::memset(value, 0xFF, sizeof value);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[uint8_t(a[i])] = uint8_t(i);
    }
};
const Alphabet kAlphabet;

const uint8_t kMagic[8] = {0x00, 'M', 'M', 'S', 'P', 'O', 'O', 'L'};

std::string Base64(const uint8_t* p, size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        for (int k = 18; k >= 0; k -= 6) s += a[(v >> k) & 63];
    }
    return s;
}

bool ReadFully(int fd, uint64_t offset, char* buf, size_t n, size_t* got) {
    *got = mm::ReadAllAt(fd, buf, n, off_t(offset));
    return *got == n || errno == 0;
}

// What one line (its end not counted) holds when it is a base64 line: how many
// letters and how many '=' at its end. Any other character, or '=' before a
// letter, makes it no base64 line.
bool Base64Line(const char* p, size_t n, uint64_t* letters, uint64_t* pad) {
    if (n == 0) return false;
    size_t end = n;
    size_t eq = 0;
    while (end > 0 && p[end - 1] == '=' && eq < 2) {
        --end;
        ++eq;
    }
    for (size_t i = 0; i < end; ++i)
        if (kAlphabet.value[uint8_t(p[i])] == 0xFF) return false;
    *letters = end;
    *pad = eq;
    return true;
}

}  // namespace

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Marker MarkerOf(const std::array<uint8_t, 20>& nonce, uint64_t index) {
    Marker m{};
    std::memcpy(m.data(), kMagic, 8);
    std::memcpy(m.data() + 8, nonce.data(), nonce.size());
    mm::Put64(m.data() + 28, index);
    return m;
}

std::optional<uint64_t> RunOfMarker(const std::array<uint8_t, 20>& nonce, const void* data, size_t size) {
    if (size != kMarkerSize) return std::nullopt;
    auto* p = static_cast<const uint8_t*>(data);
    if (std::memcmp(p, kMagic, 8) != 0 || std::memcmp(p + 8, nonce.data(), nonce.size()) != 0) return std::nullopt;
    return mm::Get64(p + 28);
}

bool SpoolEmlFile(int fd, uint64_t threshold, SpooledText& out, std::string* error) {
    out.text.clear();
    out.runs.clear();
    std::random_device rd;
    for (auto& b : out.nonce) b = uint8_t(rd());

    // The run being read: its lines are kept until it is long enough to be left in the file.
    bool inRun = false;
    bool crlf = false;
    Run run;
    uint64_t letters = 0, pad = 0;
    std::string runText;
    bool failed = false;
    auto endRun = [&]() {
        if (!inRun) return;
        inRun = false;
        uint64_t chars = letters + pad;
        if (run.length >= threshold && chars % 4 == 0 && chars > 0) {
            run.decodedSize = chars / 4 * 3 - pad;
            Marker m = MarkerOf(out.nonce, out.runs.size());
            out.text += Base64(m.data(), m.size());
            out.text += crlf ? "\r\n" : "\n";
            out.runs.push_back(run);
        } else if (run.length >= threshold) {
            // Long, but not base64 that decodes on its own: kept as text after all.
            size_t at = out.text.size(), got = 0;
            out.text.resize(at + run.length);
            if (!ReadFully(fd, run.offset, out.text.data() + at, run.length, &got) || got != run.length) failed = true;
        } else {
            out.text += runText;
        }
        runText.clear();
    };

    std::string carry;  // a line not yet ended
    uint64_t carryOffset = 0;
    std::vector<char> buf(kPiece);
    uint64_t offset = 0;
    for (;;) {
        size_t got = 0;
        if (!ReadFully(fd, offset, buf.data(), buf.size(), &got)) {
            if (error) *error = std::string("cannot read the message file: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        const char* p = buf.data();
        const char* end = p + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl) {
                if (carry.empty()) carryOffset = offset + uint64_t(p - buf.data());
                carry.append(p, end);
                break;
            }
            const char* line = p;
            size_t n = size_t(nl + 1 - p);
            uint64_t lineOffset = offset + uint64_t(p - buf.data());
            if (!carry.empty()) {
                carry.append(p, n);
                line = carry.data();
                n = carry.size();
                lineOffset = carryOffset;
            }
            p = nl + 1;
            size_t content = n - 1;
            bool cr = content > 0 && line[content - 1] == '\r';
            if (cr) --content;
            uint64_t l = 0, q = 0;
            if (Base64Line(line, content, &l, &q)) {
                if (!inRun) {
                    inRun = true;
                    crlf = cr;
                    run = Run{lineOffset, 0, 0};
                    letters = pad = 0;
                }
                run.length += n;
                letters += l;
                pad += q;
                if (run.length < threshold) runText.append(line, n);
                else runText.clear();
                if (q > 0) endRun();  // padding ends the encoded data
            } else {
                endRun();
                out.text.append(line, n);
            }
            carry.clear();
        }
        offset += got;
        if (failed) break;
    }
    endRun();
    out.text += carry;
    if (failed) {
        if (error) *error = "cannot read the message file";
        return false;
    }
    return true;
}

bool FileBase64Source::Read(const std::function<bool(const uint8_t*, size_t)>& sink, std::string* error) const {
    std::vector<char> in(kPiece);
    std::vector<uint8_t> outBuf;
    outBuf.reserve(kPiece / 4 * 3 + 3);
    uint32_t quad = 0;
    int have = 0;
    uint64_t produced = 0;
    uint64_t end = run_.offset + run_.length;
    for (uint64_t off = run_.offset; off < end;) {
        size_t want = size_t(std::min<uint64_t>(in.size(), end - off)), got = 0;
        if (!ReadFully(file_->Fd(), off, in.data(), want, &got) || got != want) {
            if (error) *error = "cannot read an attachment from the message file";
            return false;
        }
        off += got;
        outBuf.clear();
        for (size_t i = 0; i < got; ++i) {
            uint8_t v = kAlphabet.value[uint8_t(in[i])];
            if (v == 0xFF) continue;  // line ends and padding
            quad = (quad << 6) | v;
            if (++have == 4) {
                outBuf.push_back(uint8_t(quad >> 16));
                outBuf.push_back(uint8_t(quad >> 8));
                outBuf.push_back(uint8_t(quad));
                quad = 0;
                have = 0;
            }
        }
        if (off >= end) {
            if (have == 2) outBuf.push_back(uint8_t(quad >> 4));
            if (have == 3) {
                outBuf.push_back(uint8_t(quad >> 10));
                outBuf.push_back(uint8_t(quad >> 2));
            }
        }
        produced += outBuf.size();
        if (produced > run_.decodedSize) break;
        if (!outBuf.empty() && !sink(outBuf.data(), outBuf.size())) {
            if (error && error->empty()) *error = "writing an attachment was stopped";
            return false;
        }
    }
    if (produced != run_.decodedSize) {
        if (error) *error = "an attachment changed in the message file";
        return false;
    }
    return true;
}

}  // namespace items::spool
