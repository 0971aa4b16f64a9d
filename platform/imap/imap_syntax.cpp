#include "platform/imap/imap_syntax.h"
#include "platform/core/text_case.h"

#include <cstdio>

namespace imap {

bool NeedsLiteral(std::string_view value) {
    if (value.size() > 1000) return true;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) return true;
    }
    return false;
}

std::string QuoteString(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string FormatInternalDate(std::time_t utc, int utcOffsetMinutes) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (utcOffsetMinutes < -24 * 60 || utcOffsetMinutes > 24 * 60) utcOffsetMinutes = 0;
    std::time_t shifted = utc + static_cast<std::time_t>(utcOffsetMinutes) * 60;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%02d-%s-%04d %02d:%02d:%02d %c%02d%02d\"", tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, utcOffsetMinutes < 0 ? '-' : '+', off / 60,
                  off % 60);
    return buf;
}

TokenReader::TokenReader(const Response& response) : m_response(response) {}

Token TokenReader::Next() {
    while (m_part < m_response.parts.size()) {
        const std::string& line = m_response.parts[m_part];
        while (m_pos < line.size() && line[m_pos] == ' ') ++m_pos;
        if (m_pos >= line.size()) {
            // The rest of a line part; the next part is a literal only after "{n}", which is
            // consumed below, so move on to the following line part.
            m_part += 1;
            m_pos = 0;
            continue;
        }
        char c = line[m_pos];
        if (c == '(') {
            ++m_pos;
            return {TokenKind::ListOpen, "("};
        }
        if (c == ')') {
            ++m_pos;
            return {TokenKind::ListClose, ")"};
        }
        if (c == '"') {
            std::string text;
            ++m_pos;
            while (m_pos < line.size() && line[m_pos] != '"') {
                if (line[m_pos] == '\\' && m_pos + 1 < line.size()) ++m_pos;
                text += line[m_pos++];
            }
            if (m_pos < line.size()) ++m_pos;  // closing quote
            return {TokenKind::String, text};
        }
        if (c == '{') {
            size_t close = line.find('}', m_pos);
            if (close != std::string::npos && close + 1 == line.size() && m_part + 1 < m_response.parts.size()) {
                Token t{TokenKind::String, m_response.parts[m_part + 1]};
                m_part += 2;
                m_pos = 0;
                return t;
            }
        }
        size_t start = m_pos;
        int depth = 0;
        while (m_pos < line.size()) {
            char d = line[m_pos];
            if (d == '[') ++depth;
            else if (d == ']' && depth > 0) --depth;
            else if (depth == 0 && (d == ' ' || d == '(' || d == ')')) break;
            ++m_pos;
        }
        std::string atom = line.substr(start, m_pos - start);
        if (mm::AsciiUpper(atom) == "NIL") return {TokenKind::Nil, atom};
        return {TokenKind::Atom, atom};
    }
    return {TokenKind::End, ""};
}

std::string TokenReader::RestOfLine() {
    if (m_part >= m_response.parts.size()) return {};
    const std::string& line = m_response.parts[m_part];
    std::string rest = m_pos < line.size() ? line.substr(m_pos) : std::string();
    m_pos = line.size();
    size_t b = rest.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : rest.substr(b);
}

std::vector<std::string> SplitWords(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

StatusLine ParseStatusLine(std::string_view line) {
    StatusLine st;
    size_t sp = line.find(' ');
    st.tag = std::string(line.substr(0, sp));
    if (sp == std::string_view::npos) return st;
    std::string_view rest = line.substr(sp + 1);
    if (st.tag == "+") {
        st.text = std::string(rest);
        return st;
    }
    sp = rest.find(' ');
    st.status = mm::AsciiUpper(rest.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            st.code = std::string(rest.substr(1, close - 1));
            rest = rest.substr(close + 1);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        }
    }
    st.text = std::string(rest);
    return st;
}

std::string ToCrlf(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 40);
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace imap
