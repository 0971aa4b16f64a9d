/*
 * Copies one attachment out of a message file into a fresh private directory, so that the copy can
 * be opened in its place. AttachmentOpenFolder makes the parent folder whose path is meant for
 * CopyAttachmentForOpening, which finds the attachment by index, cleans its name and writes its
 * bytes. The folder path is worked out from the process id each time, so creation and removal
 * agree on it without shared state. Failures come back as text, with an empty path.
 */
#include "ui/attachment_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/temp_base.h"
#include "platform/mime/email.h"
#include "platform/core/fd_io.h"

namespace mm::ui {

// Trailing dots and spaces go before the empty test, so "docs/.." is cut to "..", then trimmed to
// nothing, and becomes "attachment".
std::string SafeAttachmentFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string out;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    if (out.empty() || out == "." || out == "..") return "attachment";
    // Sizes are in bytes. A 250-byte name ending in ".pdf" keeps its first 196 bytes plus ".pdf";
    // an ending longer than 16 bytes, dot included, is not taken as an extension and is cut with
    // the rest.
    if (out.size() > 200) {  // keep the extension, which decides the program that opens it
        const std::size_t dot = out.rfind('.');
        const std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : std::string();
        out = out.substr(0, 200 - ext.size()) + ext;
    }
    return out;
}

namespace {

std::filesystem::path OpenFolderLocation(std::string* error) {
    std::filesystem::path base;
    if (!mm::TryPrivateTempBase(base, error)) return {};
    return base / ("Attachments-" + std::to_string(::getpid()));
}

}  // namespace

std::filesystem::path AttachmentOpenFolder(std::string* error) {
    const std::filesystem::path folder = OpenFolderLocation(error);
    if (folder.empty() || !mm::EnsurePrivateFolder(folder, error)) return {};
    return folder;
}

void RemoveAttachmentOpenFolder() {
    const std::filesystem::path folder = OpenFolderLocation(nullptr);
    // The error_code form keeps remove_all from throwing on a file system error; a failed removal
    // is ignored.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

namespace {

bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    // O_EXCL makes the call fail if the name already exists, so nothing is overwritten or followed
    // through a link; 0600 limits the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!mm::WriteAll(fd, bytes.data(), bytes.size())) {
        // The text is taken before close and unlink, since either may change errno.
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // A delayed write error can first show up at close, so the copy counts as written after close
    // succeeds and is removed otherwise.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

AttachmentCopy CopyAttachmentForOpening(const std::string& emlPath, std::size_t nameIndex,
                                        const std::filesystem::path& folder) {
    AttachmentCopy result;
    mime::Email email;
    if (emlPath.empty() || !email.LoadEml(emlPath)) {
        result.error = "The attachment could not be opened: its message could not be read.";
        return result;
    }
    // The same list as the preview's: named attachments, then attached messages with a subject.
    std::string name, bytes;
    bool found = false;
    std::size_t index = 0;
    for (std::size_t i = 0, n = email.NumAttachments(); i < n && !found; ++i) {
        if (email.AttachmentFilename(i).empty()) continue;
        // The count moves on for named attachments alone and runs on into the second loop. With
        // "a.pdf", an unnamed part and "b.png", index 1 is "b.png" and index 2 is the first
        // attached message with a subject.
        if (index++ == nameIndex) {
            const mime::Attachment a = email.Attachments()[i];
            name = SafeAttachmentFileName(a.filename);
            bytes = a.data;
            found = true;
        }
    }
    for (std::size_t i = 0, n = email.NumAttachedMessages(); i < n && !found; ++i) {
        const mime::Email inner = email.AttachedMessage(i);
        if (!inner.IsLoaded() || inner.Subject().empty()) continue;
        if (index++ == nameIndex) {
            // Slashes are replaced first because SafeAttachmentFileName would cut at them: "Q1/Q2
            // plan" becomes "Q1_Q2 plan.eml", not "Q2 plan.eml".
            std::string subject = inner.Subject();
            for (char& c : subject)
                if (c == '/' || c == '\\') c = '_';
            name = SafeAttachmentFileName(subject) + ".eml";
            bytes = email.AttachedMessageBytes(i);
            found = true;
        }
    }
    if (!found) {
        result.error = "The attachment could not be opened: it is not in its message.";
        return result;
    }

    std::string error;
    std::string pattern = (folder / "openXXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
    // character. A new directory for each call also lets two attachments share a file name.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {  // made with mode 0700
        result.error = std::string("The attachment could not be saved for opening: ") + std::strerror(errno);
        return result;
    }
    const std::filesystem::path copy = std::filesystem::path(buffer.data()) / name;
    if (!WriteNewFile(copy, bytes, error)) {
        result.error = "The attachment could not be saved for opening: " + error;
        return result;
    }
    result.path = copy;
    return result;
}

}  // namespace mm::ui
