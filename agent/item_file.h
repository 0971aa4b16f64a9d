// The agent's item file: the header fields of the item being written, which the main program
// puts in the exchange folder before each write request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace agent {

// AGENT_ITEM_KIND
enum AgentItemKind : int32_t {
    kItemNone = -1,
    kItemMail = 0,
    kItemAppointment = 1,
    kItemTask = 2,
    kItemContact = 3,
    kItemJournal = 4,
    kItemNote = 5,
};

struct AGENT_ITEM_RECORD {
    int32_t kind = kItemNone;
    std::string rtfPath;       // line 2, "NO" for none
    std::string date;          // line 3, decimal FILETIME
    std::string messageClass;  // line 4 before "<SUBJECT>"
    int32_t flags = 0;         // line 5; bit 0: read
    std::string body;          // lines 8 to the end
    int32_t iconIndex = 0;     // line 6
    int32_t importance = 0;    // line 7
    std::string subject;       // line 4 after "<SUBJECT>"
};

// The first keyword of "EMAIL", "CALENDER", "TASK", "CONTACT", "JOURNAL", "NOTES" contained in
// the text (letter case counts), as its kind; none: kItemNone.
int32_t ItemKindFromKeyword(const std::string& text);

// Reads an item file (UTF-16LE, CR LF lines). Never fails: a missing or unreadable file gives
// kind kItemNone, empty texts and zero numbers.
AGENT_ITEM_RECORD ReadItemFile(const std::filesystem::path& file);
// The same from the file's bytes, read by the caller.
AGENT_ITEM_RECORD ParseItemFile(const std::string& raw);

}  // namespace agent
