// IMAP wire syntax (RFC 3501): argument quoting, dates, and reading server responses.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// Whether a string argument must travel as a literal: it holds a CR, LF or NUL, a byte
// outside 7-bit ASCII, or is too long for a quoted string.
bool NeedsLiteral(std::string_view value);

// The value as a quoted string ("..." with \ and " escaped). Only for values where
// NeedsLiteral is false.
std::string QuoteString(std::string_view value);

// The INTERNALDATE argument for APPEND: "dd-Mon-yyyy hh:mm:ss +zzzz", quoted, the UTC time
// written at the given offset from UTC (minutes).
std::string FormatInternalDate(std::time_t utc, int utcOffsetMinutes);

// One server response: the lines it came in, with the literals it carried in between.
// parts[0] is the first line; when a line ends with {n}, the next part is the n bytes of the
// literal, and the part after it continues the line.
struct Response {
    std::vector<std::string> parts;

    std::string_view FirstLine() const { return parts.empty() ? std::string_view() : parts.front(); }
};

enum class TokenKind { Atom, String, Nil, ListOpen, ListClose, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // the atom, or the string's (quoted or literal) content
};

// Walks the tokens of a response. Atoms stop at space, parentheses and (outside a response
// code) brackets; "[" and "]" inside an atom such as BODY[TEXT] are kept.
class TokenReader {
public:
    explicit TokenReader(const Response& response);
    Token Next();
    // The rest of the current line, as text (for human-readable trailers).
    std::string RestOfLine();

private:
    const Response& m_response;
    size_t m_part = 0;
    size_t m_pos = 0;
};

// A parsed status response: "tag OK|NO|BAD|BYE|PREAUTH [code] text".
struct StatusLine {
    std::string tag;     // "*" for untagged, "+" for a continuation
    std::string status;  // upper case: OK, NO, BAD, BYE, PREAUTH, or the untagged keyword
    std::string code;    // the bracketed response code without brackets, "" when none
    std::string text;    // the human-readable rest
};

StatusLine ParseStatusLine(std::string_view line);

// Splits "A B C" at spaces.
std::vector<std::string> SplitWords(std::string_view s);

// Line ends of a message made uniform CR LF (IMAP requires them).
std::string ToCrlf(std::string_view message);

}  // namespace imap
