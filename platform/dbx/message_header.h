// The few header fields a message record of the store carries, taken from the message's
// own header block: unfolded; the subject and the names decoded (encoded words and 8-bit
// text) to UTF-8, the message id and the addresses as they stand.
#pragma once

#include <cstdint>
#include <string>

namespace mm::dbx {

struct MessageHeaderFields {
    std::string subject;
    std::string normalizedSubject;  // subject without leading "Re:", "Fw:", "Fwd:"
    std::string from;               // the whole From value
    std::string fromName;
    std::string fromAddress;
    std::string toName;  // of the first recipient
    std::string toAddress;
    std::string messageId;
    uint64_t dateFiletime = 0;   // the Date field as a FILETIME (UTC), 0 when unreadable
    uint32_t priority = 3;       // 1 high, 3 normal, 5 low
    bool hasAttachment = false;  // a multipart/mixed message
};

// Reads the header block at the start of `message` (up to its first empty line).
MessageHeaderFields ParseMessageHeader(const std::string& message);

// RFC 5322 date text -> FILETIME (UTC); 0 when it cannot be read.
uint64_t ParseMailDate(const std::string& text);

// Seconds since 1970 (UTC) -> FILETIME.
uint64_t UnixToFiletime(int64_t seconds);

}  // namespace mm::dbx
