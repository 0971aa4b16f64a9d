// Opening an attachment from the preview: the attachment is written to a private copy under a safe base name, and
// only that copy is handed to the desktop opener. A name from the message (which may be an absolute path or
// climb out with "..") never picks the file that is opened. Plain C++.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mm::ui {

// The last component of `name` (after any "/" or "\"), without control characters; "attachment" when nothing
// usable is left ("", ".", "..").
std::string SafeAttachmentFileName(std::string_view name);

// This process's folder for the copies, below the private temporary base (made when missing); empty with `error`
// filled when it cannot be made. RemoveAttachmentOpenFolder removes it with everything in it.
std::filesystem::path AttachmentOpenFolder(std::string* error = nullptr);
void RemoveAttachmentOpenFolder();

struct AttachmentCopy {
    std::filesystem::path path;  // the private copy, when made
    std::string error;           // what failed, for the user, when not
};

// Writes the attachment at `nameIndex` of the message file `emlPath` into a new private folder (mode 0700) below
// `folder`. The index counts as the preview lists the names: the named attachments in message order, then the
// attached messages that have a subject (those are written as "<subject>.eml").
AttachmentCopy CopyAttachmentForOpening(const std::string& emlPath, std::size_t nameIndex,
                                        const std::filesystem::path& folder);

}  // namespace mm::ui
