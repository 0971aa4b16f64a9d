/*
 * Turns the header block at the start of a raw message into the few fields a store record needs.
 * ParseMessageHeader unfolds the lines and gathers the raw values, then splits the address lists,
 * and decodes the names last. Dates pass through ParseMailDate and UnixToFiletime, where 0 stands
 * for unreadable. Nothing is kept between calls, and a field the message lacks stays at its
 * default.
 */
#include "platform/dbx/message_header.h"

#include "platform/mapi/file_time.h"
#include "platform/mime/email.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace mm::dbx {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Splits "Name <addr>" (or a bare address) into name and address.
void SplitAddress(const std::string& value, std::string& name, std::string& address) {
    std::string v = Trim(value);
    // First mailbox of a list: cut at a comma outside quotes and angle brackets.
    bool quoted = false;
    int angle = 0;
    // A quoted name such as "Last, First" keeps its comma; the cut falls at the first comma after
    // the closing bracket, where angle is back at 0.
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '<') ++angle;
        else if (!quoted && c == '>' && angle > 0) --angle;
        else if (!quoted && angle == 0 && c == ',') {
            v = Trim(v.substr(0, i));
            break;
        }
    }
    // The last pair of brackets counts, so a '<' inside a quoted name does not start the address.
    size_t lt = v.rfind('<');
    size_t gt = v.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
        address = Trim(v.substr(lt + 1, gt - lt - 1));
        name = Trim(v.substr(0, lt));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    } else {
        address = v;
        name.clear();
    }
    // A bare address serves as its own name, so the name is empty only when the address is too.
    if (name.empty()) name = address;
}

// Strips one prefix per round until none is left: "Re: Fwd: Plan" becomes "Fwd: Plan", then
// "Plan".
std::string Normalize(std::string subject) {
    for (;;) {
        std::string t = Trim(subject);
        size_t colon = t.find(':');
        // The longest prefix, "fwd", has its colon at index 3, so a later colon belongs to the
        // subject itself.
        if (colon == std::string::npos || colon > 3) return t;
        std::string prefix = t.substr(0, colon);
        if (strcasecmp(prefix.c_str(), "re") == 0 || strcasecmp(prefix.c_str(), "fw") == 0 ||
            strcasecmp(prefix.c_str(), "fwd") == 0)
            subject = t.substr(colon + 1);
        else return t;
    }
}

}  // namespace

uint64_t UnixToFiletime(int64_t seconds) { return mapi::FileTime::FromUnix(seconds).ticks; }

uint64_t ParseMailDate(const std::string& text) {
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string s = Trim(text);
    size_t comma = s.find(',');
    if (comma != std::string::npos && comma < 12) s = s.substr(comma + 1);
    char mon[8] = {0};
    char zone[16] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int n = std::sscanf(s.c_str(), " %d %3s %d %d:%d:%d %15s", &day, mon, &year, &hour, &minute, &second, zone);
    // Six items are a date with seconds but no zone, which then counts as UTC. Without seconds, as
    // in "10 Mar 2024 09:15 +0100", the scan stops at 5 and the shorter pattern is tried.
    if (n < 6) {
        second = 0;
        n = std::sscanf(s.c_str(), " %d %3s %d %d:%d %15s", &day, mon, &year, &hour, &minute, zone);
        if (n < 5) return 0;
    }
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(mon, months[i], 3) == 0) month = i;
    if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
    // Two-digit years split at 50: 49 becomes 2049, 50 becomes 1950.
    if (year < 50) year += 2000;
    else if (year < 100) year += 1900;
    if (year < 1601 || year > 30000) return 0;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the machine's own time zone has no influence; the
    // sender's offset is taken out below.
    int64_t t = int64_t(timegm(&tm));
    if ((zone[0] == '+' || zone[0] == '-') && std::isdigit(static_cast<unsigned char>(zone[1]))) {
        int z = std::atoi(zone + 1);
        // "+0530" gives z = 530, so 5 * 3600 + 30 * 60 = 19800 seconds, subtracted because that
        // zone is ahead of UTC.
        int offset = (z / 100) * 3600 + (z % 100) * 60;
        t += zone[0] == '+' ? -offset : offset;
    }
    if (t < -mapi::kFileTimeUnixEpochSeconds) return 0;
    return UnixToFiletime(t);
}

MessageHeaderFields ParseMessageHeader(const std::string& message) {
    MessageHeaderFields f;
    size_t end = message.find("\r\n\r\n");
    if (end == std::string::npos) end = message.find("\n\n");
    if (end == std::string::npos) end = message.size();
    // Bounds the work for a text without an empty line, which would otherwise be parsed whole as a
    // header.
    if (end > 256 * 1024) end = 256 * 1024;
    // Unfold into lines.
    std::string name, value;
    std::string to, contentType;
    // Stores the pending field. The first non-empty subject, sender, recipient, id or content type
    // wins over later repeats, while a later usable X-Priority replaces an earlier one.
    auto take = [&]() {
        if (name.empty()) return;
        std::string v = Trim(value);
        if (strcasecmp(name.c_str(), "subject") == 0 && f.subject.empty()) f.subject = v;
        else if (strcasecmp(name.c_str(), "from") == 0 && f.from.empty()) f.from = v;
        else if (strcasecmp(name.c_str(), "to") == 0 && to.empty()) to = v;
        else if (strcasecmp(name.c_str(), "message-id") == 0 && f.messageId.empty()) f.messageId = v;
        else if (strcasecmp(name.c_str(), "date") == 0 && f.dateFiletime == 0) f.dateFiletime = ParseMailDate(v);
        else if (strcasecmp(name.c_str(), "content-type") == 0 && contentType.empty()) contentType = v;
        else if (strcasecmp(name.c_str(), "x-priority") == 0) {
            // atoi stops at the first non-digit, so "1 (Highest)" reads as 1.
            int p = std::atoi(v.c_str());
            if (p >= 1 && p <= 2) f.priority = 1;
            else if (p >= 4 && p <= 5) f.priority = 5;
        }
        name.clear();
        value.clear();
    };
    size_t pos = 0;
    while (pos < end) {
        size_t eol = message.find('\n', pos);
        if (eol == std::string::npos || eol > end) eol = end;
        std::string line = message.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = eol + 1;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            value += line;
            continue;
        }
        // Only a line that is no continuation shows that the previous field is complete, so it is
        // stored here, and the last one after the loop.
        take();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        name = Trim(line.substr(0, colon));
        value = line.substr(colon + 1);
    }
    take();
    // Encoded words are decoded after the split, so that a name never adds a separator.
    f.subject = mime::DecodeHeaderText(f.subject);
    // Works on the decoded subject, so a "Re:" hidden in an encoded word is removed too.
    f.normalizedSubject = Normalize(f.subject);
    SplitAddress(f.from, f.fromName, f.fromAddress);
    SplitAddress(to, f.toName, f.toAddress);
    f.from = mime::DecodeHeaderText(f.from);
    f.fromName = mime::DecodeHeaderText(f.fromName);
    f.toName = mime::DecodeHeaderText(f.toName);
    f.hasAttachment = strncasecmp(Trim(contentType).c_str(), "multipart/mixed", 15) == 0;
    return f;
}

}  // namespace mm::dbx
