// The message file of one archive item: sender, recipients, subject, date, message id, its
// plain and HTML bodies and the attachments, written as an RFC 5322 message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olm {

// "Name <a@x>; b@y" -> "\"Name\" <a@x>,\"b@y\" <b@y>": each ";"-separated entry as a
// quoted name and an address in angle brackets, joined with ","; a name without an address
// gives its first word as the address. An empty entry ends the list.
std::string NormalizeAddressList(const std::string& text);

struct ItemMessage {
    std::string from;         // "Name<addr>" or a bare address, as the parser keeps it
    std::string sender;       // the same form; a Sender field when given (and the From when there is none)
    std::string to, cc, bcc;  // such entries joined with ";"
    std::string subject;
    std::string dateText;   // "YYYY-MM-DD HH:MM:SS", UTC; empty: no Date header
    std::string messageId;  // with or without angle brackets; empty: none
    // The bodies; both given: a multipart/alternative of the two. Neither: a blank plain body.
    std::string plainBody, htmlBody;
    struct Attachment {
        std::string contentType, name, path, contentId;
    };
    std::vector<Attachment> attachments;
};

// Writes the message to FOLDER + a fresh GUID name + ".eml". The path, or empty with the
// reason in *error. An attachment whose file cannot be read is left out and named in
// *skipped.
std::string WriteItemMessage(const std::string& folder, const ItemMessage& message, std::string* error,
                             std::vector<std::string>* skipped);

// Rebuilds the message file of an item that is not mail so that it reads well as a message:
// KIND + ":" before its subject, DATE (FILETIME, UTC; 0 keeps the message's date) as its
// date, and the item's label blocks (dates as local times): as its body when it has no body
// worth showing (HTML paragraphs and the same lines as plain text), else after its notes.
// The file is replaced only when the new one is written in full.
bool RebuildItemMessage(const std::string& emlPath, const std::string& kind, const std::string& itemText,
                        uint64_t date);

}  // namespace olm
