// Outlook item files (.msg): a message with its recipients, attachments,
// embedded messages and named properties, kept in a compound file.
//
// Files are always written in the Unicode form: strings as UTF-16LE, the store
// support mask marking Unicode. Reading accepts both the Unicode and the ANSI
// form (ANSI strings are decoded as Windows-1252 unless the item names a code
// page) and gives every string back as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "platform/mapi/property.h"

namespace msg {

// Writes `m` to `path` (created or replaced). On failure returns false, sets
// *error (when not null) to a readable reason and leaves no partial file behind.
bool WriteMsg(const mapi::Message& m, const std::string& path, std::string* error);
// The same for a file that must not be there yet: one that is there is never replaced (false).
bool WriteNewMsg(const mapi::Message& m, const std::string& path, std::string* error);

// Reads the item in `path`. Damaged or foreign files give std::nullopt and a
// reason in *error (when not null); they never crash or hang the reader.
std::optional<mapi::Message> ReadMsg(const std::string& path, std::string* error);
// As ReadMsg, but an attachment's contents of `inFileFrom` bytes or more are left in
// the file: the attachment gets a `source` that reads them from the file (kept open)
// when they are used, in place of `data`.
std::optional<mapi::Message> ReadMsg(const std::string& path, std::string* error, uint64_t inFileFrom);

// The same on memory, for callers that hold the file's bytes already.
std::optional<std::string> WriteMsgToMemory(const mapi::Message& m, std::string* error);
std::optional<mapi::Message> ReadMsgFromMemory(const std::string& bytes, std::string* error);

}  // namespace msg
