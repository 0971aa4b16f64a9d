#include "olm/item_message.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "mailbox/mime_handler.h"
#include "olm/item_dates.h"
#include "platform/core/atomic_file.h"
#include "platform/core/guid.h"
#include "platform/core/html_escape.h"
#include "platform/items/html_safety.h"
#include "platform/items/text_util.h"
#include "platform/mime/email.h"

namespace olm {

namespace {

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string RemoveChars(std::string s, const char* chars) {
    std::string out;
    for (char c : s)
        if (!std::strchr(chars, c)) out += c;
    return out;
}

// A display name as an RFC 5322 quoted string.
std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string NormalizeAddressList(const std::string& input) {
    if (input.empty()) return input;
    std::string text = input + ";";
    std::string out;
    for (;;) {
        size_t semi = text.find(';');
        if (semi == std::string::npos || semi == 0) break;
        std::string entry = text.substr(0, semi);
        text = text.substr(semi + 1);
        std::string x = Trim(RemoveChars(entry, ","));
        size_t lt = x.find('<'), at = x.find('@'), gt = x.find('>');
        if (lt != std::string::npos && at != std::string::npos && gt != std::string::npos && lt >= 1 && lt < at &&
            at < gt) {
            std::string name = Trim(x.substr(0, lt));
            std::string address = RemoveChars(x.substr(lt), "<>");
            out += Quoted(name) + " <" + Trim(address) + ">,";
        } else {
            std::string address = x;
            size_t blank = x.find(' ', 1);
            if (blank != std::string::npos) address = x.substr(0, blank);
            address = RemoveChars(address, "<>");
            out += Quoted(Trim(entry)) + " <" + address + ">,";
        }
    }
    size_t a = out.find_first_not_of(',');
    if (a == std::string::npos) return std::string();
    size_t b = out.find_last_not_of(',');
    return out.substr(a, b - a + 1);
}

std::string WriteItemMessage(const std::string& folder, const ItemMessage& m, std::string* error,
                             std::vector<std::string>* skipped) {
    mime::Email email;
    email.NewMessage();
    const std::string& fromText = m.from.empty() ? m.sender : m.from;
    if (!fromText.empty()) {
        std::vector<mime::Address> from = mime::ParseAddressList(NormalizeAddressList(fromText));
        if (!from.empty()) email.SetFrom(from.front());
    }
    if (!m.sender.empty() && m.sender != fromText) {
        std::vector<mime::Address> sender = mime::ParseAddressList(NormalizeAddressList(m.sender));
        if (!sender.empty()) email.SetHeaderField("Sender", sender.front().Full());
    }
    if (!m.messageId.empty()) {
        std::string id = m.messageId;
        // One line, in angle brackets.
        std::string clean;
        for (char c : id)
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '<' && c != '>') clean += c;
        if (!clean.empty()) email.SetHeaderField("Message-ID", "<" + clean + ">");
    }
    if (!m.to.empty()) email.AddRecipients(mime::Email::RecipientKind::To, NormalizeAddressList(m.to));
    if (!m.cc.empty()) email.AddRecipients(mime::Email::RecipientKind::Cc, NormalizeAddressList(m.cc));
    if (!m.bcc.empty()) email.AddRecipients(mime::Email::RecipientKind::Bcc, NormalizeAddressList(m.bcc));
    email.SetSubject(m.subject);
    if (auto p = ReadDateText(m.dateText)) {
        int64_t utc = FileTimeToUnix(uint64_t(FileTimeTextValue(DateTextToFileTimeText(m.dateText))));
        std::time_t t = std::time_t(utc);
        std::tm local{};
        int offsetMinutes = 0;
        if (localtime_r(&t, &local)) offsetMinutes = int(local.tm_gmtoff / 60);
        email.SetDate(t, offsetMinutes);
    }
    // An HTML body alone gets its text as the plain alternative, as the other routes make it.
    if (!m.plainBody.empty() || m.htmlBody.empty())
        email.SetTextBody(m.plainBody.empty() ? std::string("\t\t\t\t   ") : m.plainBody, "text/plain");
    else email.SetTextBody(items::detail::ToCrlf(items::HtmlToText(m.htmlBody)), "text/plain");
    if (!m.htmlBody.empty()) email.SetTextBody(m.htmlBody, "text/html");
    for (const ItemMessage::Attachment& a : m.attachments) {
        mime::Attachment part;
        part.filename = a.name;
        part.contentType = a.contentType.empty() ? "application/octet-stream" : a.contentType;
        part.contentId = a.contentId;
        // A big file is read in pieces when the message is written, never whole.
        if (a.path.empty() || !email.AddAttachmentFile(part, a.path)) {
            if (skipped) skipped->push_back(a.name);
            continue;
        }
    }
    std::string path = folder + "/" + mm::NewGuidText() + ".eml";
    if (!email.SaveEml(path)) {
        if (error) *error = "cannot write the message file " + path;
        return std::string();
    }
    return path;
}

namespace {

// Blank: every byte one of the filler characters the item texts carry.
bool IsBlankBody(const std::string& text) {
    for (unsigned char c : text) {
        if (!std::strchr("\x01\t\n\r #&.0;", c) || c == 0) return false;
    }
    return true;
}

}  // namespace

bool RebuildItemMessage(const std::string& emlPath, const std::string& kind, const std::string& itemText,
                        uint64_t date) {
    mime::Email email;
    if (!email.LoadEml(emlPath)) return false;
    email.SetSubject(kind + ":" + email.Subject());
    if (date != 0) {
        std::time_t t = std::time_t(FileTimeToUnix(date));
        std::tm local{};
        int offset = localtime_r(&t, &local) ? int(local.tm_gmtoff / 60) : 0;
        email.SetDate(t, offset);
    }
    // Dates of the records as local times, the way the store reader's items show them.
    const std::string formatted = CTobrinMimeHandler::FormatItemText(itemText);
    if (IsBlankBody(email.PlainTextBody()) && IsBlankBody(email.HtmlBody())) {
        if (!formatted.empty()) {
            // One paragraph per label block.
            std::string html = "<html><body>", plain;
            for (int i = 0, n = CTobrinMimeHandler::CountItemRecords(formatted); i < n; ++i) {
                std::string line = CTobrinMimeHandler::GetItemRecord(formatted, i);
                html += "<p>" + mm::HtmlEscape(line) + "</p>";
                plain += line + "\r\n";
            }
            html += "</body></html>";
            email.SetTextBody(plain, "text/plain");
            email.SetTextBody(html, "text/html");
        }
    } else {
        // The item's notes stay, its fields follow them.
        CTobrinMimeHandler::AppendItemRecords(email, formatted);
    }
    return email.SaveEml(emlPath);
}

}  // namespace olm
