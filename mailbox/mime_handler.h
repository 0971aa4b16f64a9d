// The MIME functions on single messages held as EML files: field extraction,
// attachment names, rewriting, and a few small helpers. All of them are static and
// report no failure: a file that is missing or holds no message leaves the
// out-values as the caller set them (or the file as it was).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/property.h"

class CTobrinMimeHandler {
public:
    virtual ~CTobrinMimeHandler() = default;

    // Reads one message. The out-values are set in this order, each on its own:
    // date (UTC; the time of the call when the message has no usable Date), Subject,
    // plain body (the main body when the message has no text/plain body), HTML body,
    // From, To, Bcc, Cc. Recipients are joined with "," and no blank. When the file
    // does not load nothing is changed. `unused` is not read.
    static void ReadEmlFields(const std::string& emlPath, const std::string& unused, std::string& bcc,
                              std::string& cc, std::string& from, std::string& to, std::string& htmlBody,
                              std::string& plainBody, std::string& subject, mapi::FileTime* date);

    // Appends the attachment file names (in attachment order, unnamed ones left out),
    // then the subjects of the attached messages (empty ones left out). The list is
    // not cleared first.
    static void GetAttachmentNames(const std::string& emlPath, std::vector<std::string>* names);

    // Passes the message once through the email object and writes it back to the same
    // path, without its attachments and attached messages when keepAttachments is 0.
    // A file that does not load is left as it was; the file is replaced only once the
    // new text is written in full.
    static void RewriteEml(const std::string& emlPath, uint8_t keepAttachments);

    // The sender of a raw MIME text as the email object renders it; "" when the text is
    // empty, holds no From or cannot be parsed. `folder` is not needed and not used.
    static std::string ParseMimeText(const std::string& folder, const std::string& mimeText);

    // A new random GUID in braced registry form, 38 characters.
    static std::string NewGuidName();

    // The whole file followed by 4 zero bytes; *length receives the file length.
    // std::nullopt (and *length untouched) when the file cannot be read.
    static std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, uint64_t* length);

    // The part of a path after its last separator ("\" or "/"); the whole text when it
    // has none; "" for a path that ends in a separator.
    static std::string FileNameOf(const std::string& path);
};
