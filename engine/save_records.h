// Records the save engine carries through a save.
#pragma once

#include <cstdint>
#include <string>

// The fields of the one item handed to the agent; its text form (ToText) is the agent's item
// file (agentrec::AGENT_ITEM_FILE, written UTF-16LE with agentrec::EncodeItemFileText).
struct ITEM_DETAILS {
    std::string kind;          // "EMAIL", "CALENDER", "TASK", "CONTACT", "JOURNAL", "NOTES"
    std::string rtfBodyPath;   // file holding the item's RTF body, or empty
    uint64_t date = 0;         // FILETIME, UTC
    std::string messageClass;  // "IPM.Note", ...
    int32_t messageFlags = 0;  // as PidTagMessageFlags (bit 0: read)
    std::string subject;
    std::string body;         // item text; "<ITEM>label : value</ITEM>" blocks for items that are not mail
    std::string furtherText;  // filled by the store reader only; not part of the item file
    int32_t iconIndex = 0;    // PidTagIconIndex
    int32_t importance = 0;   // PidTagImportance
    std::string category;

    ITEM_DETAILS() { Reset(); }

    // Every field back to its value after construction: kind "EMAIL", numbers 0, texts empty.
    void Reset();

    // The item file text: seven lines ended by CR LF (kind; RTF path or "NO"; date; class
    // "<SUBJECT>" subject; flags; icon index; importance ["<CATEGORY>" category]) and the body
    // with no line break after it. Normalises the record in place first: line breaks in the
    // subject become blanks, and a "REPORT.IPM.Note..." class becomes "IPM.Note".
    std::string ToText();
};
