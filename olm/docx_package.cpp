// The DOCX package normaliser: the fixed parts of an unpacked package are replaced by
// built-in ones, the first image reference values of each line of the main document part are
// emptied and the embedded media are removed.
#include "olm/docx_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "olm/archive_converter.h"
#include "platform/core/fd_io.h"
#include "platform/core/temp_base.h"

namespace fs = std::filesystem;

namespace olm {
namespace {

// Steps 1 to 4 shared by text and byte parts: folders, the old file gone, a new file written.
bool WritePart(const std::string& path, std::string_view bytes) {
    std::string folder = GetFolderOfPath(path);
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    PrepareFileForWrite(path, true);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = mm::WriteAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// A scratch file of the calling pass alone, in the private temporary base.
int OpenScratchFile(std::string& path) {
    fs::path base;
    if (!mm::TryPrivateTempBase(base)) return -1;
    std::string pattern = (base / "DocxPartXXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) path = pattern;
    return fd;
}

// Copies the scratch file over the part: to a new file beside the part first, then renamed
// over it, so the part is never left half written.
bool ReplaceFileWith(const std::string& target, const std::string& scratch) {
    std::string folder = GetFolderOfPath(target);
    std::string sibling = (folder.empty() ? std::string(".") : folder) + "/.docxpartXXXXXX";
    int out = ::mkstemp(sibling.data());
    if (out < 0) return false;
    bool ok = false;
    int in = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ok = true;
        char buf[65536];
        for (;;) {
            ssize_t r = mm::ReadSome(in, buf, sizeof buf);
            if (r < 0) ok = false;
            if (r <= 0) break;
            if (!mm::WriteAll(out, buf, size_t(r))) {
                ok = false;
                break;
            }
        }
        ::close(in);
    }
    ::fchmod(out, 0644);
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(sibling.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(sibling.c_str());
    return ok;
}

}  // namespace

bool WriteTextPart(const std::string& path, std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return WritePart(path, bytes);
}

bool WriteBinaryPart(const std::string& path, const char* bytes, size_t count) {
    return WritePart(path, std::string_view(bytes, count));
}

std::string PrepareFileForWrite(const std::string& path, bool deleteFile) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            ::chmod(path.c_str(), (st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) | S_IRUSR | S_IWUSR);
        if (deleteFile && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    }
    return path;
}

std::string GetFolderOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ClearFirstAttributeValue(std::string& line, std::string_view prefix) {
    size_t at = line.find(prefix);
    if (at == std::string::npos) return false;
    size_t start = at + prefix.size();
    size_t end = line.find('"', start);
    if (end == std::string::npos || end == start) return false;
    line.erase(start, end - start);
    return true;
}

}  // namespace olm

void COlmArchiveConverter::NormaliseDocxPackage(const std::string& packageFolder) {
    std::string folder = packageFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    for (const olm::DocxFixedPart& part : olm::kDocxFixedParts) {
        if (part.binary) olm::WriteBinaryPart(folder + part.name, part.content.data(), part.content.size());
        else olm::WriteTextPart(folder + part.name, part.content);
    }
    const std::string document = folder + "word/document.xml";
    olm::PrepareFileForWrite(document, false);
    ClearImageEmbedIds(document);
    olm::PrepareFileForWrite(document, false);
    ClearImageRelIds(document);
    std::error_code ec;
    fs::remove_all(folder + "word/media", ec);
}

void COlmArchiveConverter::ClearImageEmbedIds(const std::string& documentPath) {
    ClearImageAttributeValues(documentPath, "embed=\"");
}

void COlmArchiveConverter::ClearImageRelIds(const std::string& documentPath) {
    ClearImageAttributeValues(documentPath, "r:id=\"");
}

void COlmArchiveConverter::ClearImageAttributeValues(const std::string& documentPath, std::string_view prefix) {
    struct stat st;
    if (::stat(documentPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::ifstream in(documentPath, std::ios::binary);
    if (!in) return;
    std::string scratch;
    int fd = olm::OpenScratchFile(scratch);
    if (fd < 0) return;
    bool ok = true, changed = false;
    std::string line, out;
    while (std::getline(in, line)) {
        if (m_pProgress) m_pProgress->StepIt();
        changed = olm::ClearFirstAttributeValue(line, prefix) || changed;
        out = line;
        // The line keeps its break; only a last line without one stays without.
        if (!in.eof()) out += '\n';
        if (!mm::WriteAll(fd, out.data(), out.size())) {
            ok = false;
            break;
        }
    }
    if (in.bad()) ok = false;
    in.close();
    ok = ::close(fd) == 0 && ok;
    if (ok && changed) olm::ReplaceFileWith(documentPath, scratch);
    ::unlink(scratch.c_str());
}
