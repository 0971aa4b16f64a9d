// The items the main program writes itself: EML files, MBOX files, the Outlook
// Express store and the IMAP upload of the message the agent normalised.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/mbox_append.h"
#include "engine/pst_parser.h"
#include "mailbox/mime_handler.h"
#include "platform/core/fd_io.h"

namespace {

constexpr size_t kPiece = 65536;

// Copies a file to a new path that must not exist yet; false (nothing left) on failure.
bool CopyNew(const std::string& from, const std::string& to, std::string& error, bool& exists) {
    exists = false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::strerror(errno);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        exists = errno == EEXIST;
        error = std::strerror(errno);
        ::close(in);
        return false;
    }
    std::vector<char> buf(kPiece * 4);
    bool ok = true;
    for (;;) {
        ssize_t r = mm::ReadSome(in, buf.data(), buf.size());
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!mm::WriteAll(out, buf.data(), size_t(r))) {
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0 && errno != EINVAL) ok = false;
    if (!ok) error = std::strerror(errno);
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

bool CHalcinePstParser::AppendToMbox(const std::string& emlPath) {
    int err = 0;
    if (!MboxReady(err)) {
        ItemFailed(m_strMboxPath.empty() ? std::string("no MBOX file is open for this folder")
                                         : "the file " + m_strMboxPath + " cannot be created: " + std::strerror(err));
        return false;
    }
    switch (AppendEmlToMbox(m_hMbox, emlPath, &err)) {
        case MboxAppendResult::Ok: return true;
        case MboxAppendResult::CannotRead:
            ItemFailed(std::string("the message file cannot be read: ") + std::strerror(err));
            return false;
        default: ItemFailed(std::string("writing ") + m_strMboxPath + " failed: " + std::strerror(err)); return false;
    }
}

bool CHalcinePstParser::SaveItemDirect(const std::string& emlPath) {
    if (!m_strFolderFailure.empty()) {
        ItemFailed(m_strFolderFailure);
        return false;
    }
    // Items that are not mail (read from a store) are rebuilt into a readable message:
    // the kind in front of the subject, the item date, the item text as body.
    const std::string& kind = m_itemDetails.kind;
    if (kind == "JOURNAL" || kind == "TASK" || kind == "CALENDER" || kind == "CONTACT") {
        CTobrinMimeHandler::BuildItemEml(emlPath, m_itemDetails.body, m_itemDetails.rtfBodyPath, m_itemDetails.date,
                                         kind);
    }

    if (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
        return StartUpload(emlPath, m_itemDetails.subject, m_nFolderItem, m_strCurrentFolder);
    }
    if (m_settings.m_bStore) {
        std::string error;
        if (!m_pOEStore) {
            ItemFailed("no Outlook Express store is open");
            return false;
        }
        if (m_pOEStore->SaveMessage(emlPath, MakePoll(m_pServices->m_nServerTimeoutMs), error)) return true;
        ItemFailed("Outlook Express refused the message: " + error);
        return false;
    }
    if (m_nOutputType == OUTPUT_MBOX) return AppendToMbox(emlPath);

    // EML: the reader's copy becomes the target file (a link, no second copy, when both
    // lie on one file system). An existing file is never overwritten: the item takes
    // the next free number.
    std::string folder = m_settings.m_strDestination + m_strTargetSubFolder;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string target = folder + std::to_string(m_nFolderItem) + ".eml";
        if (::link(emlPath.c_str(), target.c_str()) == 0) {
            mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(target.c_str(), 0666 & ~mask);
            return true;
        }
        int err = errno;
        if (err == EEXIST) {
            ++m_nFolderItem;
            continue;
        }
        if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP) {
            ItemFailed(target + ": " + std::strerror(err));
            return false;
        }
        std::string error;
        bool exists = false;
        if (CopyNew(emlPath, target, error, exists)) return true;
        if (exists) {
            ++m_nFolderItem;
            continue;
        }
        ItemFailed(target + ": " + error);
        return false;
    }
    ItemFailed("no free file name in " + folder);
    return false;
}
