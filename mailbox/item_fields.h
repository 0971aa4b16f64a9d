// The few fields of a message file that a row, a Find match or a report count needs,
// read cheaply: the header block through the email object, the attachment flag from
// the part structure (a full parse only when the structure is unusual).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ItemFields {
    bool hasHeaderFields = false;  // false: the file holds no header block (no message)
    bool loaded = false;           // the email object read the header block
    std::string subject;
    std::string from;             // the sender in the email object's display form
    std::string to;               // the To recipients joined with ","
    bool dateValid = false;       // the message has a Date header that parses
    int64_t dateUnix = 0;         // seconds since 1970 UTC
    bool hasAttachments = false;  // an attachment or an attached message
};

class CFile641;

// The fields of the message held in bytes [start, end) of an open file.
ItemFields ReadItemFields(CFile641& file, int64_t start, int64_t end);
// The fields of a message held whole in memory, as a file of these bytes gives them.
ItemFields ReadItemFields(std::string_view message);
// The fields of a message file.
ItemFields ReadItemFields(const std::string& emlPath);
