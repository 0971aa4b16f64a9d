#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mailbox/mbox_reader.h"
#include "mailbox/mime_handler.h"
#include "mailbox/part_scan.h"
#include "platform/core/temp_base.h"
#include "platform/mime/email.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;

namespace {

bool EndsWithEmlx(const std::string& path) {
    return path.size() >= 5 && mm::AsciiLower(path.substr(path.size() - 5)) == ".emlx";
}

// The message range of an EMLX file: the bytes its count line announces, or the whole file.
void EmlxRange(CFile641& file, int64_t size, int64_t& start, int64_t& end) {
    start = 0;
    end = size;
    int64_t length = 0;
    int64_t offset = 0;
    if (CMboxReader::ReadEmlxCount(file, size, length, offset)) {
        start = offset;
        end = offset + length;
    }
}

// Base64 text: a line (or a piece of a long one) made only of the base64 alphabet.
bool IsEncodedPiece(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n')) return false;
    }
    return true;
}

// Copies a message, leaving out what follows the first 16 MiB of every unbroken run of base64
// lines: the bodies of big attachments, of which the preview shows only the names. Every
// other line (headers, boundaries, text) is copied, whatever its length, in pieces.
bool CopyWithoutLongEncodedRuns(const std::string& from, const std::string& to) {
    constexpr uint64_t kKeptRun = uint64_t(16) << 20;
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(to.c_str(), "wbx");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> piece(1 << 16);
    uint64_t run = 0;
    bool lineStart = true, ok = true;
    while (ok && std::fgets(piece.data(), int(piece.size()), in)) {
        size_t n = std::strlen(piece.data());  // a NUL inside a line cuts only what this piece shows
        bool encoded = IsEncodedPiece(piece.data(), n) && !(lineStart && n >= 2 && piece[0] == '-' && piece[1] == '-');
        run = encoded ? run + n : 0;
        if (!encoded || run <= kKeptRun) ok = std::fwrite(piece.data(), 1, n, out) == n;
        lineStart = n > 0 && piece[n - 1] == '\n';
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

void CMboxReader::RemovePreviewFolder() {
    fs::path base;
    std::error_code ec;
    if (mm::TryPrivateTempBase(base)) fs::remove_all(base / "QVS_TTMBOX", ec);
}

void CMboxReader::ExtractItem(int32_t rowKey, int64_t start, int64_t end, const std::string& sourcePath,
                              const std::string& emlPath) {
    m_strTo.clear();
    m_strCc.clear();
    m_strBcc.clear();
    const bool saveMode = m_pGrid == nullptr;

    // A fresh preview folder: the folder of the previous extraction goes first.
    std::string temp = TempFolder();
    std::string path;
    if (!temp.empty()) {
        std::string root = temp + "QVS_TTMBOX/";
        std::error_code ec;
        fs::remove_all(root, ec);
        m_strPreviewFolder.clear();
        if (::mkdir(root.c_str(), 0700) == 0 || errno == EEXIST) {
            std::string folder = root + MakeTempFileName() + "/";
            if (::mkdir(folder.c_str(), 0700) == 0) m_strPreviewFolder = folder;
        }
    }

    struct stat st;
    bool isFile = !sourcePath.empty() && ::stat(sourcePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!m_strPreviewFolder.empty()) {
        if (isFile) {
            int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                CFile641 file(fd);
                bool emlx = false;
                if (start == 0 && end == 0) {
                    // a single message file: the whole file is the message
                    int64_t size = file.GetLength();
                    end = size;
                    if (EndsWithEmlx(sourcePath)) {
                        emlx = true;
                        EmlxRange(file, size, start, end);
                    }
                }
                path = CopyMessageToTempFile(file, start, end, m_strPreviewFolder, true);
                if (!path.empty() && emlx && start == 0 && end == file.GetLength())
                    CutXmlFromBody(path);  // no usable count line: cut the property list
            }
        } else if (saveMode && !emlPath.empty()) {
            // a message file of a folder source: save a copy, never the file itself
            std::string copy = m_strPreviewFolder + MakeTempFileName();
            std::error_code ec;
            int fd = ::open(emlPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                CFile641 file(fd);
                int64_t s = 0, e = file.GetLength();
                if (EndsWithEmlx(emlPath)) EmlxRange(file, e, s, e);
                int out = ::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (out >= 0) {
                    CFile641 dst(out);
                    bool ok = CopyMessageBytes(file, s, e, dst);
                    if (ok) {
                        path = copy;
                        if (EndsWithEmlx(emlPath) && s == 0) CutXmlFromBody(path);
                    }
                }
            }
        }
    }

    if (!saveMode && m_pPreview) m_pPreview->ClearPreview();

    if (saveMode) {
        if (!path.empty()) CTobrinMimeHandler::RewriteEml(path, 1);
        bool kept = true;
        if (m_pSaver) m_pSaver->SaveMessage(*this, path, kept);
        return;
    }

    std::vector<std::string> names;
    std::string whole;
    if (!path.empty()) {
        // The page shown drops the attachments; the whole message stays beside it for opening an
        // attachment. The page and the attachment names are read from a copy without the bodies of
        // big attachments, so that a big message is never held whole.
        whole = path + ".whole";
        if (::rename(path.c_str(), whole.c_str()) != 0) whole.clear();
        else if (!CopyWithoutLongEncodedRuns(whole, path) && ::rename(whole.c_str(), path.c_str()) == 0) whole.clear();
        CTobrinMimeHandler::GetAttachmentNames(path, &names);
        if (names.empty() && !whole.empty()) {
            ::unlink(whole.c_str());
            whole.clear();
        }
        CTobrinMimeHandler::RewriteEml(path, 0);
    }
    if (!m_pPreview) return;
    m_pPreview->SetMessageFile(whole);
    m_pPreview->SetAttachments(names);
    m_pPreview->LoadFile(path);
    m_pPreview->ClearPropertyRows();
    try {
        mime::Email email;
        if (path.empty() || !email.LoadEml(path)) {
            m_pPreview->AddPropertyRow("Header", "");
        } else {
            m_pPreview->AddPropertyRow("Header", email.HeaderText());
            for (const mime::HeaderField& field : email.HeaderFields())
                m_pPreview->AddPropertyRow(field.name, field.value);
            m_strTo = mime::JoinAddresses(email.To(), ",");
            m_strCc = mime::JoinAddresses(email.Cc(), ",");
            m_strBcc = mime::JoinAddresses(email.Bcc(), ",");
        }
    } catch (...) {
    }
    m_pPreview->SetRecipients(m_strTo, m_strCc, m_strBcc);
}
