// Messages rebuilt from the pieces a store reader reads: header text, body file,
// attachment files and recipient texts; recipient lists and header clean-up.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "mailbox/mime_handler.h"
#include "platform/core/atomic_file.h"
#include "platform/core/utf16.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/charset.h"
#include "platform/mime/email.h"
#include "platform/core/text_case.h"

namespace {

// Gives back an empty string when nothing but characters from `chars` is found, so callers can
// test the result with empty(). Only the ends are cut; blanks inside the text stay.
std::string Trim(const std::string& s, const char* chars = " \t\r\n") {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// The size test comes first, so a text shorter than the prefix never matches. Both sides are
// lowered, so either may be given in any case.
bool StartsWithI(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && mm::AsciiLower(s.substr(0, prefix.size())) == mm::AsciiLower(prefix);
}

bool EndsWithI(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && mm::AsciiLower(s.substr(s.size() - suffix.size())) == mm::AsciiLower(suffix);
}

// The text of a Unicode body file: UTF-16LE after an optional byte-order mark, up to the first zero unit.
std::string TextOfUnicodeBodyFile(const std::string& bytes) {
    // The casts to uint8_t matter: where char is signed, the byte 0xFF reads as -1 and would never
    // equal 0xFF. Files shorter than two bytes start at 0.
    size_t start = bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE ? 2 : 0;
    return mm::DecodeUtf16Field(reinterpret_cast<const uint8_t*>(bytes.data()) + start, bytes.size() - start);
}

// A header field as it stands in a header text: name and unfolded raw value.
struct RawField {
    std::string name;
    std::string value;
};

// Cuts the text at LF and drops one CR before it, so both line-end styles work. Fields keep their
// order and repeats. A folded value keeps its CR LF and leading blank, and the blank after the
// colon stays too, so name, colon and value can be joined again unchanged.
std::vector<RawField> SplitHeaderText(const std::string& text) {
    std::vector<RawField> fields;
    size_t pos = 0;
    bool dropping = false;  // inside a line that was not a field
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            // Blank lines before the first field are skipped; after it, the first blank line ends
            // the header and the rest of the text is ignored.
            if (!fields.empty()) break;  // the blank line that ends the header
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation line belongs to the line before it. When that line was dropped, this
            // one goes as well; otherwise it would be glued to the value of an earlier, unrelated
            // field.
            if (!fields.empty() && !dropping) fields.back().value += "\r\n" + line;
            continue;
        }
        size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? std::string() : Trim(line.substr(0, colon));
        bool valid = !name.empty();
        // Only the characters 33 to 126 may stand in a name. This also drops an mbox separator
        // such as "From x Mon Jan 1 10:00:00 2024": its first colon follows "10", and the text
        // before that holds blanks. Bytes above 127 fail whether char is signed or not.
        for (char c : name)
            if (c <= 32 || c >= 127) valid = false;
        if (!valid) {
            dropping = true;
            continue;
        }
        dropping = false;
        fields.push_back({name, line.substr(colon + 1)});
    }
    return fields;
}

// The names of fields that carry spam-filter verdicts: every name that, or one of
// whose values, mentions "antispam", and Authentication-Results.
std::set<std::string> SpamFieldNames(const std::vector<mime::HeaderField>& fields) {
    // The set holds lower-case names, so a lookup has to lower the name first, as CleanHeaderText
    // does.
    std::set<std::string> names{"authentication-results"};
    for (const auto& f : fields)
        if (mm::AsciiLower(f.value).find("antispam") != std::string::npos ||
            mm::AsciiLower(f.name).find("antispam") != std::string::npos)
            names.insert(mm::AsciiLower(f.name));
    return names;
}

// Searches a lowered copy but cuts from the original, so the charset keeps its spelling. For
// text/plain; charset="UTF-8"; format=flowed the text after "=" has its closing quote at index 6,
// and the 5 characters from index 1 give UTF-8. Without a closing quote the rest of the value is
// taken; an unquoted value ends at a semicolon or white space.
std::string CharsetParameter(const std::string& contentType) {
    std::string lower = mm::AsciiLower(contentType);
    size_t p = lower.find("charset");
    if (p == std::string::npos) return {};
    p = lower.find('=', p);
    if (p == std::string::npos) return {};
    std::string v = Trim(contentType.substr(p + 1));
    if (!v.empty() && v[0] == '"') {
        size_t q = v.find('"', 1);
        return v.substr(1, q == std::string::npos ? std::string::npos : q - 1);
    }
    size_t stop = v.find_first_of("; \t\r\n");
    return v.substr(0, stop);
}

// The header text as a message header without its MIME structure fields and
// spam-filter verdicts; `charset` receives the charset its Content-Type named.
std::string CleanHeaderText(const std::string& headerText, std::string& charset) {
    std::vector<RawField> fields = SplitHeaderText(headerText);
    std::vector<mime::HeaderField> decoded;
    // The values are passed on raw, folds included; the copy only gives SpamFieldNames the field
    // type it takes.
    for (const auto& f : fields) decoded.push_back({f.name, f.value});
    std::set<std::string> spam = SpamFieldNames(decoded);
    std::string out;
    for (const auto& f : fields) {
        std::string lower = mm::AsciiLower(f.name);
        // The charset has to be read before the next line drops the field. Without a Content-Type
        // field the caller's `charset` stays as it was; with several, the last one counts.
        if (lower == "content-type") charset = CharsetParameter(f.value);
        if (StartsWithI(lower, "content-") || lower == "mime-version" || spam.count(lower)) continue;
        out += f.name + ":" + f.value + "\r\n";
    }
    return out;
}

// Header fields whose raw text holds 8-bit bytes are set again from their decoded
// value, so that they are written encoded.
void EncodeEightBitFields(mime::Email& email) {
    // Works in two passes: the changes are collected first and applied after the loop, so the
    // header is not altered while it is being walked by index.
    std::vector<std::pair<std::string, std::string>> redo;
    std::set<std::string> seen;
    for (size_t i = 0; i < email.NumHeaderFields(); ++i) {
        std::string name = email.GetHeaderFieldName(i);
        if (seen.count(mm::AsciiLower(name))) continue;
        std::string raw = email.GetRawHeaderField(name);
        bool eight = false;
        // The unsigned type is needed for the comparison: as a signed char, a byte from 0x80 up
        // would be negative and never be found.
        for (unsigned char c : raw)
            if (c >= 0x80) eight = true;
        if (!eight) continue;
        seen.insert(mm::AsciiLower(name));
        redo.emplace_back(name, email.GetHeaderField(name));
    }
    for (const auto& [name, value] : redo) {
        if (mm::AsciiLower(name) == "subject") email.SetSubject(value);
        else email.SetHeaderField(name, value);
    }
}

// A name for a header parameter: control characters (CR, LF, tabs) become blanks.
std::string CleanName(const std::string& name) {
    std::string out;
    // Without the cast, the bytes of a UTF-8 name could be negative, count as below 32 and turn
    // into blanks.
    for (char c : name) out += (static_cast<unsigned char>(c) < 32 || c == 127) ? ' ' : c;
    return Trim(out, " ");
}

// A content id made of the characters a message id may hold.
std::string CleanContentId(const std::string& id) {
    // Characters that do not fit are left out, not replaced: "my image (1).png" becomes
    // "myimage1.png". The result is empty when no character fits.
    std::string out;
    for (char c : id) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u > 32 && u < 127 && c != '<' && c != '>' && c != '"' && c != '(' && c != ')' && c != ',' && c != ';' &&
            c != ':' && c != '\\' && c != '[' && c != ']')
            out += c;
    }
    return out;
}

// A date text "%a %m/%d/%Y %H:%M %p" in local time; false when it does not convert.
bool ParseLocalDateText(const std::string& text, std::time_t& utc, int& offsetMinutes) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char weekday[16] = {0};
    // Six values must be read; the AM/PM text after the minutes is not looked at, so the hour
    // counts as 0 to 23. "Tue 03/05/2024 14:07 PM" gives 14:07 on 5 March. The weekday is read
    // only to get past it, and the width 15 leaves room for the closing zero.
    if (std::sscanf(text.c_str(), "%15s %d/%d/%d %d:%d", weekday, &month, &day, &year, &hour, &minute) != 6)
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1601 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime find out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime moves an impossible date forward instead of failing: 02/30/2024 becomes 1 March, so
    // tm_mday changes from 30 to 1 and the text is refused.
    if (t == std::time_t(-1) || tm.tm_mday != day) return false;
    utc = t;
    // mktime has filled tm_gmtoff with seconds east of UTC; 7200 becomes 120 minutes.
    offsetMinutes = int(tm.tm_gmtoff / 60);
    return true;
}

// Handles each recipient kind by itself and replaces its list only when no address in it has an
// "@" after its first character and a replacement text exists. One usable address keeps the whole
// list as it is.
void FixRecipientsIn(mime::Email& email, const std::string& to, const std::string& cc, const std::string& bcc) {
    struct Kind {
        mime::Email::RecipientKind kind;
        std::string text;
    };
    const Kind kinds[] = {{mime::Email::RecipientKind::To, CTobrinMimeHandler::NormalizeAddressList(to)},
                          {mime::Email::RecipientKind::Bcc, CTobrinMimeHandler::NormalizeAddressList(bcc)},
                          {mime::Email::RecipientKind::Cc, CTobrinMimeHandler::NormalizeAddressList(cc)}};
    for (const auto& k : kinds) {
        std::vector<mime::Address> have = k.kind == mime::Email::RecipientKind::To   ? email.To()
                                          : k.kind == mime::Email::RecipientKind::Cc ? email.Cc()
                                                                                     : email.Bcc();
        bool usable = false;
        for (const auto& a : have)
            if (a.address.find('@', 1) != std::string::npos) usable = true;
        if (usable || k.text.empty()) continue;
        // The unusable entries have to go first, since AddRecipients would otherwise put the new
        // ones beside them.
        email.ClearRecipients(k.kind);
        email.AddRecipients(k.kind, k.text);
    }
}

}  // namespace

// Turns a semicolon-separated list into a comma-separated one in which each entry is a quoted name
// followed by its address in angle brackets. Entries holding only blanks or commas are left out,
// and a list without any other entry gives an empty string.
std::string CTobrinMimeHandler::NormalizeAddressList(const std::string& text) {
    if (text.empty()) return text;
    std::string out;
    size_t pos = 0;
    // The last entry sets `pos` to size + 1, which ends the loop. A text ending in ";" makes one
    // more round with an empty entry, which is skipped below.
    while (pos <= text.size()) {
        size_t semi = text.find(';', pos);
        std::string entry = text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        pos = semi == std::string::npos ? text.size() + 1 : semi + 1;
        std::string x;
        for (char c : entry)
            if (c != ',') x += c;
        x = Trim(x, " ");
        if (Trim(entry).empty() || x.empty()) continue;
        size_t lt = x.find('<'), at = x.find('@'), gt = x.find('>');
        std::string name, address;
        // This form needs text before the "<" and an "@" between the brackets. In the other branch
        // the address is the text up to the first blank, and the whole entry, commas included,
        // becomes the name.
        if (lt != std::string::npos && at != std::string::npos && gt != std::string::npos && lt >= 1 && at >= 1 &&
            gt >= 1 && lt < at && at < gt) {
            name = x.substr(0, lt);
            for (char c : x.substr(lt))
                if (c != '<' && c != '>') address += c;
        } else {
            size_t blank = x.find(' ', 1);
            address = blank == std::string::npos ? x : x.substr(0, blank);
            name = entry;
        }
        std::string quoted;
        for (char c : name) {
            // Quotes and backslashes are escaped so that the name stays one quoted string; line
            // breaks are dropped because they would break up the header line.
            if (c == '"' || c == '\\') quoted += '\\';
            if (c != '\r' && c != '\n') quoted += c;
        }
        std::string cleanAddress;
        for (char c : address)
            if (c != '"' && c != '\r' && c != '\n' && c != ',') cleanAddress += c;
        out += "\"" + quoted + "\"<" + cleanAddress + ">,";
    }
    size_t b = out.find_first_not_of(',');
    if (b == std::string::npos) return {};
    size_t e = out.find_last_not_of(',');
    return out.substr(b, e - b + 1);
}

bool CTobrinMimeHandler::FixRecipients(const std::string& emlPath, const std::string& to, const std::string& cc,
                                       const std::string& bcc) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return false;
    FixRecipientsIn(email, to, cc, bcc);
    return email.SaveEml(emlPath);
}

// Unlike FixRecipients, this adds to the lists without looking at what the message already holds,
// and clears nothing. An empty text leaves its kind alone.
bool CTobrinMimeHandler::BuildEmlWithRecipients(const std::string& emlPath, const std::string& to,
                                                const std::string& cc, const std::string& bcc) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return false;
    if (!to.empty()) email.AddRecipients(mime::Email::RecipientKind::To, NormalizeAddressList(to));
    if (!cc.empty()) email.AddRecipients(mime::Email::RecipientKind::Cc, NormalizeAddressList(cc));
    if (!bcc.empty()) email.AddRecipients(mime::Email::RecipientKind::Bcc, NormalizeAddressList(bcc));
    return email.SaveEml(emlPath);
}

bool CTobrinMimeHandler::RepairMimeHeaders(const std::string& emlPath, const std::string& bodyText, uint8_t plainMode,
                                           const std::string& htmlText) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return false;
    email.RenewBoundaries();
    // The names are gathered into a set of their own before the first removal, so removing fields
    // does not disturb the search.
    for (const auto& name : SpamFieldNames(email.HeaderFields())) email.RemoveHeaderField(name);
    if (!plainMode) {
        // In HTML mode one body is set, with `bodyText` standing in only when there is no HTML
        // text. In plain mode `bodyText` is the plain body and any HTML text is set in addition.
        email.SetTextBody(htmlText.empty() ? bodyText : htmlText, "text/html");
    } else {
        std::string body = bodyText;
        // Only the markers are removed; the text between them stays. Each round shortens the body,
        // so the loop ends.
        for (const char* tag : {"<x-flowed>", "</x-flowed>"}) {
            size_t p;
            while ((p = body.find(tag)) != std::string::npos) body.erase(p, std::string(tag).size());
        }
        email.SetTextBody(body, "text/plain");
        if (!htmlText.empty()) email.SetTextBody(htmlText, "text/html");
    }
    return email.SaveEml(emlPath);
}

std::string CTobrinMimeHandler::RepairEmlFile(const std::string& folder, const std::string& bodyFile,
                                              const std::vector<std::string>& types,
                                              const std::vector<std::string>& names,
                                              const std::vector<std::string>& contentIds,
                                              const std::vector<std::string>& files, const std::string& dateText,
                                              const std::string& fromText, const std::string& subject,
                                              const std::string& headerText, uint8_t plainBody, uint8_t bodyIsUnicode,
                                              uint8_t stopOnFailure, uint64_t exactDate) {
    // `folder` is joined to the name as it is, so it must end with a separator. `types`, `names`
    // and `contentIds` are matched to `files` by index. The result is the path of the new file, or
    // an empty string when the header cannot be loaded or the file not saved.
    std::string g = NewGuidName();
    std::string result = folder + g + ".mht";

    // The header without its MIME structure; the body part is made here.
    std::string charset;
    std::string head = headerText.empty() ? std::string() : CleanHeaderText(headerText, charset);
    // CleanHeaderText has removed the old MIME fields, so these two do not stand twice. They name
    // utf-8 because both kinds of body are converted to it below.
    head += "MIME-Version: 1.0\r\n";
    head += plainBody ? "Content-Type: text/plain; charset=utf-8\r\n" : "Content-Type: text/html; charset=utf-8\r\n";
    mime::Email email;
    if (!email.LoadFromMemory(head + "\r\n")) return {};
    EncodeEightBitFields(email);

    // The header text has precedence: the subject and sender arguments only fill what it leaves
    // empty, and the sender only when both address and name are missing.
    if (email.Subject().empty() && !subject.empty()) email.SetSubject(subject);
    if (email.From().address.empty() && email.From().name.empty() && !fromText.empty()) {
        std::vector<mime::Address> parsed = mime::ParseAddressList(fromText);
        mime::Address from = parsed.empty() ? mime::Address{fromText, {}} : parsed.front();
        email.SetFrom(from);
    }

    std::string bytes;
    if (!bodyFile.empty()) mm::ReadWholeFile(bodyFile, bytes);
    if (plainBody) {
        // A Unicode file is decoded as UTF-16; other bytes are cut at the first zero byte and
        // converted from the charset the old Content-Type named, or windows-1252 when it named
        // none.
        std::string text = bodyIsUnicode ? TextOfUnicodeBodyFile(bytes)
                                         : mime::ToUtf8(bytes.substr(0, bytes.find('\0')),
                                                        charset.empty() ? "windows-1252" : charset);
        email.SetTextBody(text, "text/plain");
    } else {
        std::string html = bytes.substr(0, bytes.find('\0'));
        // An HTML body goes by the charset in its own meta tag, not by the one from the header.
        std::string cs = mime::HtmlMetaCharset(html);
        email.SetTextBody(cs.empty() ? mime::EnsureUtf8(html) : mime::ToUtf8(html, cs), "text/html");
    }

    for (size_t i = 0; i < files.size(); ++i) {
        if (i >= names.size() || i >= types.size()) {
            if (stopOnFailure) break;
            continue;
        }
        std::string name = CleanName(names[i]);
        std::string type = mm::AsciiLower(Trim(types[i]));
        // A file counts as a message by its type or by its .mht ending. If it cannot be read it is
        // passed over; if AddAttachedMessage refuses the data, it falls through and is added as an
        // ordinary attachment.
        bool attachedMessage = type.find("rfc822") != std::string::npos || EndsWithI(files[i], ".mht");
        if (attachedMessage) {
            std::string data;
            if (!mm::ReadWholeFile(files[i], data)) continue;
            if (email.AddAttachedMessage(data, name)) continue;
        }
        mime::Attachment a;
        a.filename = name;
        a.contentType = type.find('/') != std::string::npos ? type : "application/octet-stream";
        // The content id list may be shorter than the file list; a missing or empty id is replaced
        // by one made from the attachment's name.
        std::string cid = i < contentIds.size() ? contentIds[i] : std::string();
        a.contentId = CleanContentId(cid.empty() ? name : cid);
        a.keepBytes = true;  // a text attachment keeps its own line ends
        // A big file is read in pieces when the message is written, never whole.
        email.AddAttachmentFile(a, files[i]);
    }

    // Runs after the header is loaded, so the member texts are used only for recipient kinds in
    // which the header gave no usable address.
    FixRecipientsIn(email, m_strTo, m_strCc, m_strBcc);

    std::time_t utc;
    int offset = 0;
    if (email.HasDate()) {
        // the sender's own Date (with its seconds and zone) stays
    } else if (exactDate > uint64_t(mapi::kFileTimeUnixEpochTicks)) {
        utc = std::time_t(mapi::FileTime{exactDate}.ToUnix());
        std::tm local{};
        localtime_r(&utc, &local);
        // The offset is the local zone's at that very moment, so summer and winter dates can get
        // different ones.
        email.SetDate(utc, int(local.tm_gmtoff / 60));
    } else if (!dateText.empty() && ParseLocalDateText(dateText, utc, offset)) {
        email.SetDate(utc, offset);
    }

    if (!email.SaveEml(result)) return {};
    return result;
}
