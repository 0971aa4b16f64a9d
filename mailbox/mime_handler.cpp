// MIME field extraction, attachment names, EML rewriting and small helpers.
#include "mailbox/mime_handler.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/core/guid.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/email.h"
#include "platform/core/atomic_file.h"

namespace {

// Reads and rewrites single messages held as EML files, with a few small path, file and GUID
// helpers beside them. The message functions each load their input into a local mime::Email, take
// what they need from it and return early when loading fails. Nothing is kept between calls, so
// they can be called in any order.
std::string JoinRecipients(const std::vector<mime::Address>& list) { return mime::JoinAddresses(list, ","); }

}  // namespace

void CTobrinMimeHandler::ReadEmlFields(const std::string& emlPath, const std::string& /*unused*/, std::string& bcc,
                                       std::string& cc, std::string& from, std::string& to, std::string& htmlBody,
                                       std::string& plainBody, std::string& subject, mapi::FileTime* date) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return;
    if (date) {
        // Dates before 1601 (the start of the FILETIME scale) read as its start.
        *date = mapi::FileTime::FromUnix(std::max<int64_t>(int64_t(email.UtcTime()), -mapi::kFileTimeUnixEpochSeconds));
    }
    subject = email.Subject();
    plainBody = email.PlainTextBody();
    if (plainBody.empty()) plainBody = email.Body();
    htmlBody = email.HtmlBody();
    from = email.FromText();
    to = JoinRecipients(email.To());
    bcc = JoinRecipients(email.Bcc());
    cc = JoinRecipients(email.Cc());
}

void CTobrinMimeHandler::GetAttachmentNames(const std::string& emlPath, std::vector<std::string>* names) {
    if (!names) return;
    mime::Email email;
    if (!email.LoadEml(emlPath)) return;
    for (std::size_t i = 0, n = email.NumAttachments(); i < n; ++i) {
        std::string name = email.AttachmentFilename(i);
        if (!name.empty()) names->push_back(std::move(name));
    }
    for (std::size_t i = 0, n = email.NumAttachedMessages(); i < n; ++i) {
        mime::Email inner = email.AttachedMessage(i);
        // An attached message that did not load is skipped on its own, so the names gathered so
        // far and the later messages are kept.
        if (!inner.IsLoaded()) continue;
        std::string subject = inner.Subject();
        if (!subject.empty()) names->push_back(std::move(subject));
    }
}

void CTobrinMimeHandler::RewriteEml(const std::string& emlPath, uint8_t keepAttachments) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return;
    if (keepAttachments == 0) email.DropAttachments();
    email.SaveEml(emlPath);
}

std::string CTobrinMimeHandler::ParseMimeText(const std::string& /*folder*/, const std::string& mimeText) {
    if (mimeText.empty()) return {};
    mime::Email email;
    if (!email.LoadFromMemory(mimeText)) return {};
    return email.FromText();
}

std::string CTobrinMimeHandler::NewGuidName() { return mm::NewGuidText(); }

std::optional<std::vector<uint8_t>> CTobrinMimeHandler::ReadFileBytes(const std::string& path, uint64_t* length) {
    std::string text;
    if (!mm::ReadWholeFile(path, text)) return std::nullopt;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The length is taken before the padding: a 10-byte file gives *length 10 and a vector of 14
    // bytes, so size() is not the file length.
    if (length) *length = bytes.size();
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

std::string CTobrinMimeHandler::FileNameOf(const std::string& path) {
    // Whichever separator comes last counts: "a/b\c.eml" is cut at index 3 and gives "c.eml". With
    // a trailing separator cut + 1 equals the size, which substr accepts and answers with an empty
    // text.
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
