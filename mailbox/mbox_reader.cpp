#include "mailbox/mbox_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "mailbox/part_scan.h"
#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/temp_base.h"
#include "platform/mime/email.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kOverlap = 13;
constexpr int64_t kMinStartDistance = 100;
const char kXmlMark[] = "<?xml version=";

// Writes bytes with every CR LF, lone CR and lone LF made into CR LF. A CR that ends
// one block and an LF that begins the next make one line end.
class CrlfWriter {
public:
    // The buffer is kept for the thread: a save cuts one message after another, and a fresh
    // 128 KB buffer per message costs more than the copy itself.
    // With `kept`, the bytes written are kept there too, up to `keepAtMost` in all: past
    // that it is emptied and stays so.
    explicit CrlfWriter(CFile641& out, std::string* kept = nullptr, size_t keepAtMost = 0)
        : m_out(out), m_buf(SharedBuffer()), m_kept(kept), m_keepAtMost(keepAtMost) {
        m_buf.reserve(2 * kChunk);
        if (m_kept) m_kept->clear();
    }
    bool Write(const char* data, size_t len) {
        m_buf.clear();
        size_t i = 0;
        if (m_pendingCR && len > 0 && data[0] == '\n') i = 1;
        m_pendingCR = false;
        // The next CR is looked for once and again only when passed: most text has none.
        const char* cr = len > i ? static_cast<const char*>(std::memchr(data + i, '\r', len - i)) : nullptr;
        size_t nextCR = cr ? size_t(cr - data) : len;
        while (i < len) {
            if (nextCR < i) {
                cr = static_cast<const char*>(std::memchr(data + i, '\r', len - i));
                nextCR = cr ? size_t(cr - data) : len;
            }
            const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', nextCR - i));
            size_t j = lf ? size_t(lf - data) : nextCR;
            m_buf.append(data + i, j - i);
            if (j >= len) break;
            m_buf.append("\r\n", 2);
            if (data[j] == '\r') {
                if (j + 1 < len && data[j + 1] == '\n') ++j;
                else if (j + 1 == len) m_pendingCR = true;
            }
            i = j + 1;
        }
        m_written += m_buf.size();
        if (m_kept) {
            if (m_written <= m_keepAtMost) m_kept->append(m_buf);
            else {
                m_kept->clear();
                m_kept = nullptr;  // too long: nothing more is kept
            }
        }
        return m_buf.empty() || m_out.Write(m_buf.data(), uint32_t(m_buf.size()));
    }
    uint64_t Written() const { return m_written; }

private:
    static std::string& SharedBuffer() {
        thread_local std::string buffer;
        return buffer;
    }
    CFile641& m_out;
    std::string& m_buf;
    bool m_pendingCR = false;
    uint64_t m_written = 0;
    std::string* m_kept;
    size_t m_keepAtMost;
};

// Copies [start, end) of FILE through WRITE (bool(const char*, size_t)); false when a write
// failed. A source that ends inside the range hands on what is there.
// The thread's buffer for copying a message, one chunk long.
std::vector<char>& CopyBuffer() {
    thread_local std::vector<char> buf(kChunk);
    return buf;
}

template <class Write>
bool CopyRange(CFile641& file, int64_t start, int64_t end, Write&& write) {
    std::vector<char>& buf = CopyBuffer();
    int64_t copied = 0;
    while (end > start && copied < end - start) {
        uint32_t want = uint32_t(std::min<int64_t>(kChunk, end - start - copied));
        uint32_t n = file.ReadAt(start + copied, buf.data(), want);
        if (n == 0) break;
        if (!write(buf.data(), size_t(n))) return false;
        copied += n;
    }
    return true;
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Copies the message of [start, end) through WRITE without a UTF-8 byte-order mark in front
// of it: one at the very start, or one right after a leading "From " line (a message file
// that was put into a mailbox as it was). Left in place, the mark would stand before the
// header block and readers would see no header field at all.
template <class Write>
bool CopyMessageRange(CFile641& file, int64_t start, int64_t end, Write&& write) {
    // The first chunk is read once: its first 1 KB tells what to leave out, and it is
    // written from the buffer.
    std::vector<char>& first = CopyBuffer();  // written out before CopyRange uses it again
    const uint32_t got = end > start
                             ? file.ReadAt(start, first.data(), uint32_t(std::min<int64_t>(kChunk, end - start)))
                             : 0;
    const char* head = first.data();
    const uint32_t n = std::min<uint32_t>(got, 1024);
    uint32_t at = 0;
    if (n >= 3 && std::memcmp(head, kByteOrderMark, 3) == 0) at = 3;
    uint32_t skipFrom = got, skipTo = got;  // a mark after the "From " line
    if (n >= at + 5 && std::memcmp(head + at, "From ", 5) == 0) {
        const void* nl = std::memchr(head + at, '\n', n - at);
        uint32_t after = nl ? uint32_t(static_cast<const char*>(nl) - head) + 1 : n;
        if (nl && n >= after + 3 && std::memcmp(head + after, kByteOrderMark, 3) == 0) {
            skipFrom = after;
            skipTo = after + 3;
        }
    }
    if (skipFrom > at && !write(head + at, size_t(skipFrom - at))) return false;
    if (got > skipTo && !write(head + skipTo, size_t(got - skipTo))) return false;
    // A source that ends inside the first chunk hands on what is there.
    if (got == 0 || start + int64_t(got) >= end) return true;
    return CopyRange(file, start + got, end, write);
}

// The first position p in [from, limit) where buf[p] is a CR or an LF and buf[p + 1]
// is "F" or the first byte of a UTF-8 byte-order mark; limit when there is none. buf
// holds at least limit + 1 bytes.
uint32_t NextLineBreakBeforeF(const char* buf, uint32_t from, uint32_t limit) {
    uint32_t p = from;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), f = _mm_set1_epi8('F'),
                  bom = _mm_set1_epi8(kByteOrderMark[0]);
    while (p + 16 <= limit) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p + 1));
        __m128i brk = _mm_or_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(here, cr));
        __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(next, f), _mm_cmpeq_epi8(next, bom));
        int mask = _mm_movemask_epi8(_mm_and_si128(brk, lead));
        if (mask) return p + uint32_t(__builtin_ctz(unsigned(mask)));
        p += 16;
    }
#endif
    for (; p < limit; ++p)
        if ((buf[p] == '\n' || buf[p] == '\r') && (buf[p + 1] == 'F' || buf[p + 1] == kByteOrderMark[0])) return p;
    return limit;
}

// Whether text holds "From " at its start, after an optional byte-order mark.
bool StartsWithFromLine(const char* text, size_t size) {
    if (size >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0) {
        text += 3;
        size -= 3;
    }
    return size >= 5 && std::memcmp(text, "From ", 5) == 0;
}

bool MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);  // never follows a symbolic link out of the tree
}

// Opens a regular file for reading; -1 for anything else (missing, folder, FIFO ...).
int OpenRegularFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && mm::AsciiLower(text.substr(text.size() - tail.size())) == tail;
}

}  // namespace

// ---------------------------------------------------------------------------

CMboxReader::CMboxReader() = default;
CMboxReader::~CMboxReader() = default;

bool CMboxReader::ReadEmlxCount(CFile641& file, int64_t fileSize, int64_t& length, int64_t& offset) {
    char head[32];
    if (file.Seek64(0, FILE_BEGIN) != 0) return false;
    uint32_t n = file.Read(head, sizeof head);
    uint32_t i = 0;
    while (i < n && head[i] == ' ') ++i;
    int64_t value = 0;
    uint32_t digits = 0;
    while (i < n && head[i] >= '0' && head[i] <= '9' && digits < 15) {
        value = value * 10 + (head[i] - '0');
        ++i;
        ++digits;
    }
    while (i < n && head[i] == ' ') ++i;
    if (digits == 0 || i >= n) return false;
    if (head[i] == '\r') ++i;
    if (i >= n || head[i] != '\n') return false;
    ++i;
    if (value <= 0 || int64_t(i) + value > fileSize) return false;
    length = value;
    offset = i;
    return true;
}

void CMboxReader::CutXmlFromBody(const std::string& path) {
    try {
        mime::Email email;
        if (!email.LoadEml(path)) return;
        std::string body = email.PlainTextBody();
        size_t at = body.find(kXmlMark);
        if (at == std::string::npos) return;
        email.SetTextBody(body.substr(0, at), "text/plain");
        email.SaveEml(path);
    } catch (...) {
    }
}

std::string CMboxReader::MakeTempFileName() { return mm::NewGuidText(); }

bool CMboxReader::MakeSaveWorkFolder(const char* prefix, std::string& work) const {
    work.clear();
    if (!m_bSaveMode) return true;
    std::string temp = TempFolder();
    if (temp.empty()) return false;
    work = temp + prefix + MakeTempFileName() + "/";
    if (MakePrivateFolder(work)) return true;
    m_strWorkFolderError = work + ": " +
                           (errno == EEXIST ? std::string("it exists and is no private folder of this user")
                                            : std::strerror(errno));
    return false;
}

std::string CMboxReader::TempFolder() const {
    std::string base = m_strTempFolder;
    if (base.empty()) {
        fs::path p;
        if (!mm::TryPrivateTempBase(p, &m_strWorkFolderError)) return {};
        base = p.string();
    }
    return mm::WithTrailingSlash(base);
}

bool CMboxReader::Stop() { return m_pPump && m_pPump->PumpMessages(); }

bool CMboxReader::ReadSource(TreeNode node, IItemGrid* grid, int32_t folderKind, bool append, REPORT_COUNTS* report) {
    std::string path;
    if (report) {
        path = report->m_strSourcePath;
    } else if (m_pTree && node) {
        // the node texts from the root down, one file-system level each (a "\" in a
        // name is part of the name)
        std::vector<std::string> parts;
        for (TreeNode n = node; n; n = m_pTree->GetParent(n)) parts.push_back(m_pTree->GetItemText(n));
        for (size_t i = parts.size(); i-- > 0;) {
            if (!path.empty() && path.back() != '/') path += '/';
            path += parts[i];
        }
    }
    return ReadSourcePath(path, node, grid, folderKind, append, report);
}

bool CMboxReader::ReadSourcePath(const std::string& path, TreeNode node, IItemGrid* grid, int32_t folderKind,
                                 bool append, REPORT_COUNTS* report) {
    m_bSaveMode = grid == nullptr;
    m_nFolderKind = folderKind;
    m_bAppend = append;
    m_pReport = report;
    m_nSavedCount = 0;
    if (!report) m_pGrid = grid;
    if (grid) {
        if (!append) grid->RemoveAllRows();
        grid->Invalidate();
    }
    if (path.empty()) return true;

    // A folder (or anything that is no regular file) takes the folder branch.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ReadFolder(path, node);
    int fd = OpenRegularFile(path);
    if (fd < 0) return ReadFolder(path, node);
    CFile641 file(fd);
    // A single message file (EML, EMLX, numbered ".mbs") that is no mbox is read as
    // its one message, the way a folder source reads it.
    std::string name = fs::path(path).filename().string();
    if (IsMessageFileName(name) && !IsMboxFile(path)) {
        file.Close();
        return ReadSingleMessage(path);
    }
    return ReadMbox(file, path);
}

void CMboxReader::HandOff(const std::string& emlPath, const std::string& source, int64_t start, int64_t end,
                          bool& kept) {
    kept = true;
    if (m_bSaveMode) {
        if (m_pSaver) m_pSaver->SaveMessage(*this, emlPath, kept);
        return;
    }
    AddMessageRow(emlPath, source, start, end, m_pReport, kept);
}

void CMboxReader::HandOffRange(CFile641& file, int64_t start, int64_t end, const std::string& workFolder,
                               const std::string& source, bool& kept) {
    kept = true;
    if (m_bSaveMode) {
        // A saver that has a file of its own for the message gets it there, with no file
        // made and deleted for each message.
        std::string target = m_pSaver ? m_pSaver->NextMessageCopyTarget() : std::string();
        if (!target.empty()) {
            // A message of usual size is kept as written, so that the saver reads its fields
            // without reading the file again.
            constexpr size_t kKeepAtMost = 1 << 20;
            const bool copied = CopyMessageOverFile(file, start, end, target, &m_strHanded, kKeepAtMost);
            if (copied && !(m_strHanded.empty() && start < end)) m_strHandedPath = target;
            HandOff(copied ? target : std::string(), source, start, end, kept);
            m_strHandedPath.clear();
            if (m_strHanded.capacity() > kKeepAtMost) std::string().swap(m_strHanded);
            return;
        }
        // the saver gets the message as a temporary EML file with uniform line ends
        std::string eml = CopyMessageToTempFile(file, start, end, workFolder, false);
        HandOff(eml, source, start, end, kept);
        if (!eml.empty()) ::unlink(eml.c_str());
        return;
    }
    // rows, Find and reports read the few fields they need in place
    AddMessageRange(file, start, end, source, start, end, m_pReport, kept);
}

bool CMboxReader::ReadFolder(const std::string& path, TreeNode node) {
    // The work folder holds the saver's message copies; listing reads in place.
    std::string work;
    if (!MakeSaveWorkFolder("", work)) return false;
    for (const std::string& file : MessageFilesOf(path, node)) {
        if (Stop()) break;
        ReadMessageFile(file, work);
    }
    if (!work.empty()) RemoveTree(work);
    return true;
}

std::vector<std::string> CMboxReader::MessageFilesOf(const std::string& path, TreeNode node) const {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> files;
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        if (name == "." || name == "..") continue;
        std::string lower = mm::AsciiLower(name);
        if (!IsMessageFileName(lower) && lower.find('.') != std::string::npos) continue;
        if (node && m_pTree && FindChildItem(node, lower)) continue;  // shown as a node of its own
        files.push_back(entry.string());
    }
    return files;
}

long CMboxReader::CountMessageFiles(const std::string& path, TreeNode node) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) {
        long count = 0;
        for (const std::string& file : MessageFilesOf(path, node))
            count += ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return count;
    }
    if (!S_ISREG(st.st_mode)) return 0;
    return IsMessageFileName(fs::path(path).filename().string()) && !IsMboxFile(path) ? 1 : -1;
}

void CMboxReader::ReadMessageFile(const std::string& path, const std::string& work) {
    int fd = OpenRegularFile(path);
    if (fd < 0) return;  // folders and special files are skipped
    CFile641 src(fd);
    int64_t size = src.GetLength();
    int64_t from = 0, length = size;
    bool emlx = EndsWithNoCase(path, ".emlx");
    bool counted = emlx && ReadEmlxCount(src, size, length, from);
    if (!m_bSaveMode) {
        bool kept = true;
        AddMessageRange(src, from, from + length, path, 0, 0, m_pReport, kept);
        return;
    }

    // Copy the file (for an EMLX file with a byte count, only the message).
    std::string copy = work + MakeTempFileName();
    int out = ::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        copy.clear();
    } else {
        CFile641 dst(out);
        bool ok = CopyMessageBytes(src, from, from + length, dst);
        if (!ok) {
            dst.Close();
            ::unlink(copy.c_str());
            copy.clear();
        }
    }
    src.Close();
    if (!copy.empty() && emlx && !counted) CutXmlFromBody(copy);
    bool kept = true;
    HandOff(copy, path, 0, 0, kept);
    if (!copy.empty()) ::unlink(copy.c_str());
}

bool CMboxReader::ReadSingleMessage(const std::string& path) {
    std::string work;
    if (!MakeSaveWorkFolder("", work)) return false;
    if (!Stop()) ReadMessageFile(path, work);
    if (!work.empty()) RemoveTree(work);
    return true;
}

bool CMboxReader::ReadMbox(CFile641& file, const std::string& path) {
    std::string work;
    if (!MakeSaveWorkFolder("QVS_TTMBOX", work)) return false;

    int64_t size = file.GetLength();
    std::vector<int64_t> starts;
    int64_t readPos = 0;
    int64_t lastCandidate = 0;
    bool firstChunk = true;
    bool stopped = false;
    m_chunk.resize(kChunk);
    char* buf = m_chunk.data();

    while (size > 0) {
        if (Stop()) {
            stopped = true;
            break;
        }
        uint32_t n = file.ReadAt(readPos, buf, kChunk);
        if (n <= kOverlap) break;
        if (firstChunk) {
            // A file that begins with "From " (after any blank lines) starts a message at 0.
            uint32_t lead = 0;
            while (lead < n - 5 && (buf[lead] == '\r' || buf[lead] == '\n')) ++lead;
            if (StartsWithFromLine(buf + lead, n - lead)) {
                starts.push_back(0);
                lastCandidate = 0;
            }
            firstChunk = false;
        }
        // candidates: a CR or LF at i followed by "From ", for i < n - 13
        const uint32_t limit = n - kOverlap;
        uint32_t i = 0;
        while (i < limit) {
            uint32_t at = NextLineBreakBeforeF(buf, i, limit);
            if (at >= limit) break;
            i = at + 1;
            if (!StartsWithFromLine(buf + at + 1, n - at - 1)) continue;
            int64_t c = readPos + at;
            if (c == lastCandidate) continue;
            int64_t p = starts.empty() ? 0 : starts.back();
            if (!(c - p > kMinStartDistance)) continue;
            // the chunk in hand usually holds the whole header block after the candidate
            std::string_view view(buf + at, n - at);
            bool valid;
            if (mbox::HasHeaderFields(view)) valid = true;
            else if (mbox::HeaderBlockEnd(view) != std::string_view::npos) valid = false;
            else valid = IsMessageStartValid(file, c);
            if (!valid) continue;
            starts.push_back(c + 1);
            lastCandidate = c;
            bool kept = true;
            HandOffRange(file, p, c, work, path, kept);
            if (!kept) {
                auto it = std::find(starts.begin(), starts.end(), p);
                if (it != starts.end()) starts.erase(it);
                lastCandidate = starts.empty() ? 0 : starts.back();
            }
        }
        readPos += n - kOverlap;
        if (readPos >= size) break;
    }

    // the last message, up to the file's current size
    if (!stopped && !starts.empty() && !Stop()) {
        int64_t now = file.GetLength();
        int64_t p = starts.back();
        if (now > p) {
            bool kept = true;
            HandOffRange(file, p, now, work, path, kept);
        }
    }
    if (!work.empty()) RemoveTree(work);
    return true;
}

bool CMboxReader::IsMessageStartValid(CFile641& file, int64_t offset) {
    // Most header blocks are short: look at 4 KB first, then at up to 64 KB.
    std::string text;
    for (uint32_t want : {4096u, kChunk}) {
        text.resize(want);
        uint32_t n = file.ReadAt(offset, text.data(), want);
        text.resize(n);
        if (mbox::HasHeaderFields(text)) return true;
        if (n < want || mbox::HeaderBlockEnd(text) != std::string::npos) return false;
    }
    return false;
}

bool CMboxReader::CopyMessageBytes(CFile641& file, int64_t start, int64_t end, CFile641& out) {
    return CopyMessageRange(file, start, end, [&out](const char* p, size_t n) { return out.Write(p, uint32_t(n)); });
}

bool CMboxReader::CopyMessageOverFile(CFile641& file, int64_t start, int64_t end, const std::string& target,
                                      std::string* kept, size_t keepAtMost) {
    if (kept) kept->clear();
    // Written over in place and cut to length afterwards: a file emptied first and written
    // again is forced out to the disk by the file system when it is closed.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    CFile641 out(fd);
    CrlfWriter writer(out, kept, keepAtMost);
    bool ok = CopyMessageRange(file, start, end, [&writer](const char* p, size_t n) { return writer.Write(p, n); });
    const int64_t written = int64_t(writer.Written());
    if (ok) {
        struct stat st;
        ok = ::fstat(fd, &st) == 0 && (st.st_size <= written || ::ftruncate(fd, written) == 0);
    }
    out.Close();
    return ok;
}

std::string CMboxReader::CopyMessageToTempFile(CFile641& file, int64_t start, int64_t end,
                                               const std::string& workFolder, bool mhtName) {
    std::string name = mm::WithTrailingSlash(workFolder) + MakeTempFileName() + (mhtName ? ".mht" : "");
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    CFile641 out(fd);
    CrlfWriter writer(out);
    bool ok = CopyMessageRange(file, start, end, [&writer](const char* p, size_t n) { return writer.Write(p, n); });
    out.Close();
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}
