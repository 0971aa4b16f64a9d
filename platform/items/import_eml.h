// Turning an internet message (RFC 5322 / MIME) into an Outlook item.
//
// The mapping follows the usual MIME-to-MAPI conversion: subject with its
// prefix and normalized form, sender and sent-representing (names, SMTP
// addresses, one-off entry ids and search keys), recipients with their types,
// the display lists, submit and delivery times, message class, read flag,
// internet headers and ids, plain and HTML bodies (always stored as UTF-8,
// PR_INTERNET_CPID 65001), attachments with names, MIME types, content ids and
// inline flags, and attached messages as embedded items. Every charset is
// converted to Unicode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mapi/property.h"

namespace items {

// Limits that keep hostile input from exhausting the stack.
struct ImportOptions {
    // Attached messages nested deeper than this are kept as plain
    // message/rfc822 attachments instead of embedded items.
    int maxEmbeddingDepth = 16;
    // TryImportEmlFile: a file at least this long has its base64 attachments of at least
    // this many encoded bytes left in the file (read again whenever they are written).
    uint64_t streamThreshold = 1 << 20;
};

// Text and parts nested deeper than this below a message are left out of its item.
constexpr int kMaxWalkedNesting = 64;

// Imports a message held in memory. Never fails: damaged MIME gives whatever
// could be read (at worst an item with no body); a message TryImportEml refuses
// gives an item with no content.
mapi::Message ImportEml(std::string_view bytes, const ImportOptions& options = {});

// Imports a message held in memory, or refuses it: false (and *error filled when
// not null) when it nests its parts deeper than the MIME layer reads
// (mime::NestsTooDeeply); such a message is not parsed at all. *CUT (when not
// null) tells whether text or parts nested deeper than kMaxWalkedNesting levels
// were left out of the item.
bool TryImportEml(std::string_view bytes, mapi::Message& out, std::string* error, bool* cut = nullptr,
                  const ImportOptions& options = {});

// Imports the message in a file. Returns std::nullopt and sets *error (when not
// null) when the file cannot be read or the message is refused (see TryImportEml).
std::optional<mapi::Message> ImportEmlFile(const std::filesystem::path& path, std::string* error = nullptr,
                                           const ImportOptions& options = {});

// Imports the message in a file, as TryImportEml does, but leaves each base64
// attachment of options.streamThreshold encoded bytes or more in the file: its
// mapi::Attachment gets a `source` that decodes it from the file (kept open) when it
// is written, in place of `data`. A message whose runs of base64 text cannot all be
// taken so (a base64 text body, an attached message kept as a file) is imported
// from memory as before. False (and *error) when the file cannot be read or the
// message is refused.
bool TryImportEmlFile(const std::filesystem::path& path, mapi::Message& out, std::string* error, bool* cut = nullptr,
                      const ImportOptions& options = {});

// The PR_SUBJECT_PREFIX of a subject ("RE: ", "Fwd: "...), empty when it has none.
std::string SubjectPrefix(const std::string& subject);

// One-off entry id (Unicode form) and search key of an SMTP address.
mapi::Binary OneOffEntryId(const std::string& displayName, const std::string& address);
mapi::Binary SmtpSearchKey(const std::string& address);

}  // namespace items
