#include "platform/imap/upload_message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/mime/email.h"
#include "platform/core/text_case.h"
#include "platform/core/atomic_file.h"

namespace imap {
namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view in) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool PlainAscii(std::string_view s) {
    if (s.size() > 900 || s.find("=?") != std::string_view::npos) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

// The subject as a header value: plain ASCII as it is, anything else as UTF-8 encoded words
// of at most 45 bytes each (never cutting a character), folded onto lines of their own.
std::string EncodeSubject(const std::string& subject) {
    if (PlainAscii(subject)) return subject;
    std::string out;
    size_t i = 0;
    while (i < subject.size()) {
        size_t end = std::min(subject.size(), i + 45);
        while (end < subject.size() && end > i && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(std::string_view(subject).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && mm::AsciiEqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

std::string Collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string ReplaceSubjectField(const std::string& message, const std::string& subject) {
    // The header block ends at the first empty line.
    size_t headerEnd = std::string::npos;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t nl = message.find('\n', pos);
        size_t lineEnd = nl == std::string::npos ? message.size() : nl;
        size_t len = lineEnd - pos - (lineEnd > pos && message[lineEnd - 1] == '\r' ? 1 : 0);
        if (len == 0) {
            headerEnd = pos;
            break;
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (headerEnd == std::string::npos) headerEnd = message.size();
    std::string field = "Subject: " + EncodeSubject(subject) + "\r\n";
    pos = 0;
    while (pos < headerEnd) {
        size_t nl = message.find('\n', pos);
        size_t next = nl == std::string::npos ? headerEnd : nl + 1;
        if (StartsWithNoCase(std::string_view(message).substr(pos), "Subject:")) {
            size_t end = next;
            while (end < headerEnd && (message[end] == ' ' || message[end] == '\t')) {
                size_t n2 = message.find('\n', end);
                end = n2 == std::string::npos ? headerEnd : n2 + 1;
            }
            return message.substr(0, pos) + field + message.substr(end);
        }
        pos = next;
    }
    return message.substr(0, headerEnd) + field + message.substr(headerEnd);
}

bool PrepareUploadMessage(const std::string& path, const std::string& itemSubject, UploadMessage& out,
                          std::string* error) {
    out = UploadMessage();
    if (!mm::ReadWholeFile(path, out.bytes)) {
        if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Only the header block is read: the date, the Message-ID and the subject are all there,
    // and the body may be large.
    size_t blank = out.bytes.find("\r\n\r\n");
    size_t blankLf = out.bytes.find("\n\n");
    size_t headerEnd = std::min(blank == std::string::npos ? out.bytes.size() : blank + 2,
                                blankLf == std::string::npos ? out.bytes.size() : blankLf + 1);
    mime::Email email;
    if (out.bytes.empty() || !email.LoadFromMemory(std::string_view(out.bytes).substr(0, headerEnd))) {
        if (error) *error = "the file holds no message: " + path;
        return false;
    }
    if (email.HasDate()) out.date = InternalDate{email.UtcTime(), email.UtcOffsetMinutes()};
    std::string id = email.MessageId();
    if (!id.empty()) out.keys.messageId = "<" + id + ">";
    out.keys.dateHeader = Collapse(email.GetRawHeaderField("Date"));
    if (!itemSubject.empty() && Collapse(itemSubject) != Collapse(email.Subject()))
        out.bytes = ReplaceSubjectField(out.bytes, itemSubject);
    return true;
}

}  // namespace imap
