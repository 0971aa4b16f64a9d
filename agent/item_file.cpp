#include "agent/item_file.h"

#include "agent/item_text.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/atomic_file.h"

namespace agent {

int32_t ItemKindFromKeyword(const std::string& text) {
    static const char* const kKeywords[] = {"EMAIL", "CALENDER", "TASK", "CONTACT", "JOURNAL", "NOTES"};
    for (int i = 0; i < 6; ++i)
        if (text.find(kKeywords[i]) != std::string::npos) return i;
    return kItemNone;
}

AGENT_ITEM_RECORD ReadItemFile(const std::filesystem::path& file) {
    std::string raw;
    if (file.empty() || !mm::ReadWholeFile(file.string(), raw)) raw.clear();
    return ParseItemFile(raw);
}

AGENT_ITEM_RECORD ParseItemFile(const std::string& raw) {
    AGENT_ITEM_RECORD record;
    std::string lines[8];
    if (!raw.empty()) {
        std::string text = agentrec::DecodeItemFileText(raw);
        // Lines 1 to 7 one by one; line 8 and everything after it joined, each line keeping its
        // carriage return and losing its line feed.
        size_t at = 0;
        for (int i = 0; i < 7 && at < text.size(); ++i) {
            size_t lf = text.find('\n', at);
            if (lf == std::string::npos) {
                lines[i] = text.substr(at);
                at = text.size();
            } else {
                lines[i] = text.substr(at, lf - at);
                at = lf + 1;
            }
        }
        if (at < text.size()) lines[7] = RemoveText(text.substr(at), "\n");
    }

    const std::string& line4 = lines[3];
    size_t tag = line4.find("<SUBJECT>");
    if (tag != std::string::npos && tag > 0) {
        std::string subject = StripLineBreaks(line4.substr(tag));
        record.subject = RemoveText(RemoveText(subject, "<SUBJECT>"), "SUBJECT>");
        record.messageClass = RemoveText(line4.substr(0, tag), "<");
    } else {
        record.messageClass = line4;
    }
    for (int i = 0; i < 7; ++i) lines[i] = StripLineBreaks(lines[i]);
    record.messageClass = StripLineBreaks(record.messageClass);

    record.kind = ItemKindFromKeyword(lines[0]);
    record.rtfPath = lines[1];
    record.date = lines[2];
    record.flags = TextToInt(lines[4]);
    record.iconIndex = TextToInt(lines[5]);
    record.importance = TextToInt(lines[6]);
    record.body = RemoveText(lines[7], "Body : ");
    return record;
}

}  // namespace agent
