// Item texts of non-mail items and the rebuild of such an item's EML.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <fstream>
#include <iterator>

#include "mailbox/mime_handler.h"
#include "platform/core/html_escape.h"
#include "platform/core/atomic_file.h"
#include "platform/core/utf16.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/email.h"
#include "platform/mime/rtf_text.h"

namespace {

// Turns the tagged field records of a non-mail item into readable text and puts them into the
// message that stands for the item. BuildItemEml drives the work: it formats the records, loads
// the message, changes subject, date and body in memory, and replaces the file last.
// FormatItemText writes the same tagged form it reads, so the functions that count and fetch
// records work on raw and formatted text alike. No state is kept between calls.
const char kOpen[] = "<ITEM>";
const char kClose[] = "</ITEM>";

// The match is exact and case-sensitive; a label that differs in case or blanks keeps its value as
// raw text.
bool IsDateLabel(const std::string& label) {
    static const char* const kLabels[] = {"START TIME",          "END TIME", "START DATE", "DUE DATE",
                                          "WEDDING_ANNIVERSARY", "BIRTHDAY"};
    for (const char* l : kLabels)
        if (label == l) return true;
    return false;
}

// A FILETIME as local broken-down time; false when it cannot be converted.
bool FileTimeToLocal(int64_t ticks, std::tm& out) {
    if (ticks < 0) return false;
    std::time_t t = std::time_t(mapi::FileTime{uint64_t(ticks)}.ToUnixFloor());
    return localtime_r(&t, &out) != nullptr;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty search text would be found at every position, so it is turned away here.
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text keeps it from being searched again, so the loop ends
        // even when the replacement contains the search text.
        pos += to.size();
    }
    return text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int CTobrinMimeHandler::CountItemRecords(const std::string& text) {
    int n = 0;
    // Counting closing tags leaves out a last record that was cut off before its end.
    for (size_t pos = text.find(kClose); pos != std::string::npos; pos = text.find(kClose, pos + 1)) ++n;
    return n;
}

std::string CTobrinMimeHandler::StripItemTags(const std::string& text) {
    // Only the text up to the first closing tag is kept, which lets GetItemRecord pass everything
    // from its opening tag onwards. Without a closing tag, find gives npos and the whole text
    // stays.
    std::string head = text.substr(0, text.find(kClose));
    head = ReplaceAll(head, kOpen, "");
    return ReplaceAll(head, kClose, "");
}

std::string CTobrinMimeHandler::GetItemRecord(const std::string& text, int n) {
    size_t pos = text.find(kOpen);
    // For "<ITEM>A : 1</ITEM><ITEM>B : 2</ITEM>" and n = 1, pos moves from 0 to 18, and the rest
    // is stripped to "B : 2".
    for (int i = 0; i < n && pos != std::string::npos; ++i) pos = text.find(kOpen, pos + 1);
    if (pos == std::string::npos) return {};
    return StripItemTags(text.substr(pos));
}

void CTobrinMimeHandler::SplitLabelValue(const std::string& record, std::string& label, std::string& value) {
    label.clear();
    value.clear();
    // The first separator decides, so a value may hold " : " itself: "A : b : c" gives "A" and "b
    // : c".
    size_t pos = record.find(" : ");
    if (pos == std::string::npos) return;
    label = record.substr(0, pos);
    value = record.substr(pos + 3);
}

std::string CTobrinMimeHandler::FormatDateText(const std::string& value) {
    errno = 0;
    long long ticks = std::strtoll(value.c_str(), nullptr, 10);
    std::tm tm{};
    // Text without a leading number parses as 0, the start of the FILETIME scale in 1601, and so
    // ends up as "" here too.
    if (!FileTimeToLocal(ticks, tm) || tm.tm_year + 1900 <= 1900) return {};
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a %m/%d/%Y %H:%M %p", &tm);
    return std::string(buf, n);
}

std::string CTobrinMimeHandler::FormatItemText(const std::string& itemText) {
    std::string out;
    int n = CountItemRecords(itemText);
    for (int i = 0; i < n; ++i) {
        std::string label, value;
        SplitLabelValue(GetItemRecord(itemText, i), label, value);
        if (IsDateLabel(label)) value = FormatDateText(value);
        out += kOpen + label + " : " + value + kClose + "\r\n";
    }
    return out;
}

std::string CTobrinMimeHandler::EmptyIfBlank(const std::string& text) {
    // The test looks at every character; in UTF-8 the bytes of a non-ASCII
    // character are never one of these.
    for (unsigned char c : text) {
        // One character off the list returns the whole text unchanged. "&#0;" and "0.00" count as
        // blank, while "10" is kept because of the "1".
        switch (c) {
            case 0x01:
            case '\t':
            case '\n':
            case '\r':
            case ' ':
            case '#':
            case '&':
            case '.':
            case '0':
            case ';': continue;
            default: return text;
        }
    }
    return {};
}

void CTobrinMimeHandler::AppendItemRecords(mime::Email& email, const std::string& formatted) {
    int n = CountItemRecords(formatted);
    if (n == 0) return;
    std::string lines, paragraphs;
    for (int i = 0; i < n; ++i) {
        std::string record = GetItemRecord(formatted, i);
        lines += record + "\r\n";
        // Escaping comes first; the other way round the inserted <br> tags would be escaped as
        // well.
        paragraphs += "<p>" + ReplaceAll(mm::HtmlEscape(record), "\r\n", "<br>") + "</p>\r\n";
    }
    if (email.HasPlainTextBody()) {
        std::string plain = email.PlainTextBody();
        // An unfinished last line is closed first, so that the line break added next makes a blank
        // line: "Notes" becomes "Notes", an empty line, then the records.
        if (!plain.empty() && plain.back() != '\n') plain += "\r\n";
        email.SetTextBody(plain + "\r\n" + lines, "text/plain");
    }
    if (email.HasHtmlBody()) {
        std::string html = email.HtmlBody();
        std::string block = "<hr>\r\n" + paragraphs;
        // The records go in front of the closing body tag when there is one.
        size_t at = std::string::npos;
        for (size_t pos = html.find("</"); pos != std::string::npos; pos = html.find("</", pos + 2)) {
            // Each match overwrites the one before, so the last closing body tag wins, in upper or
            // lower case. The size test makes sure that seven characters are left to compare.
            if (html.size() - pos >= 7 && strncasecmp(html.c_str() + pos, "</body>", 7) == 0) at = pos;
        }
        if (at == std::string::npos) html += block;
        else html.insert(at, block);
        email.SetTextBody(html, "text/html");
    }
}

bool CTobrinMimeHandler::BuildItemEml(const std::string& emlPath, const std::string& itemText,
                                      const std::string& rtfBodyPath, uint64_t itemDate, const std::string& kind) {
    std::string formatted = FormatItemText(itemText);
    mime::Email email;
    if (!email.LoadEml(emlPath)) return false;

    email.SetSubject(kind + ":" + email.Subject());

    // An item without a date of its own keeps the message's Date, or has none.
    std::tm tm{};
    // A value too large for int64_t turns negative in the cast and is rejected by FileTimeToLocal,
    // so the date is then left alone.
    if (itemDate != 0 && FileTimeToLocal(int64_t(itemDate), tm) && tm.tm_year + 1900 > 1900) {
        std::time_t when = std::time_t(mapi::FileTime{itemDate}.ToUnix());
        std::tm local{};
        localtime_r(&when, &local);
        // tm_gmtoff is in seconds and is passed on in minutes: 3600 becomes 60. It is the offset
        // in force at the item's date, not today's.
        email.SetDate(when, int(local.tm_gmtoff / 60));
    }

    if (!rtfBodyPath.empty()) {
        std::string rtf;
        mm::ReadWholeFile(rtfBodyPath, rtf);
        // An RTF file may be stored as UTF-16; its text is then ASCII-compatible after decoding.
        if (rtf.size() >= 2 && rtf.find("{\\rtf") == std::string::npos && rtf[1] == '\0') {
            rtf = mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
        }
        std::string plain = mime::RtfToPlainText(rtf);
        if (EmptyIfBlank(plain).empty()) {
            // An RTF text with nothing to show clears the HTML body, so that an earlier one does
            // not count as content in the test further down and the records can take its place.
            email.SetTextBody("", "text/html");
        } else {
            std::string html = mm::HtmlEscape(plain);
            html = ReplaceAll(html, "\r\n", "<br>");
            email.SetTextBody("<html><body><p>" + html + "</p></body></html>", "text/html");
        }
        email.SetTextBody(plain, "text/plain");
    }

    // Both bodies must be blank before they are replaced; content in either one sends the records
    // through AppendItemRecords instead.
    if (EmptyIfBlank(email.PlainTextBody()).empty() && EmptyIfBlank(email.HtmlBody()).empty()) {
        // One paragraph per record in the HTML part, one line per record in the plain part.
        std::string escaped, lines;
        int n = CountItemRecords(formatted);
        for (int i = 0; i < n; ++i) {
            const std::string record = GetItemRecord(formatted, i);
            escaped += "<p>" + mm::HtmlEscape(record) + "</p>\r\n";
            lines += record + "\r\n";
        }
        email.SetTextBody("<html><body>" + escaped + "</body></html>", "text/html");
        email.SetTextBody(lines, "text/plain");
    } else {
        AppendItemRecords(email, formatted);
    }

    std::string aside = emlPath + "_";
    // The original is moved aside before saving, so a failed save can be undone by renaming it
    // back over whatever was written. It is removed only once the new file is known to exist.
    if (std::rename(emlPath.c_str(), aside.c_str()) != 0) return false;
    if (!email.SaveEml(emlPath) || !Exists(emlPath)) {
        std::rename(aside.c_str(), emlPath.c_str());
        return false;
    }
    std::remove(aside.c_str());
    return true;
}
