// Fuzz target: what the IMAP client makes of a server's answer: the answer cut into lines and
// the literals they announce ({n}), the status line, every token of the answer, and the mailbox
// names in it. A name must come back from its own encoding as the encoder reads it (invalid
// UTF-8 bytes as U+FFFD); anything else is a fault of the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/utf16.h"
#include "platform/imap/imap_syntax.h"
#include "platform/imap/mailbox_name.h"
#include "platform/core/text_case.h"

namespace {

// The announced size when LINE ends in {n} or {n+}; false otherwise.
bool Literal(std::string_view line, size_t& size) {
    if (line.empty() || line.back() != '}') return false;
    size_t open = line.rfind('{');
    if (open == std::string_view::npos) return false;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 9) return false;
    size = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + size_t(c - '0');
    }
    return true;
}

// TEXT with every byte of an invalid UTF-8 form as U+FFFD, as the encoder takes it.
std::string AsTheEncoderReadsIt(std::string_view text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) mm::AppendUtf8(out, mm::NextCodePoint(text, pos));
    return out;
}

void CheckName(const std::string& name) {
    const std::string decoded = imap::DecodeMailboxName(name);
    if (imap::DecodeMailboxName(imap::EncodeMailboxName(decoded)) != AsTheEncoderReadsIt(decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        imap::Response response;
        for (;;) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            response.parts.emplace_back(line);
            size_t n = 0;
            if (!Literal(line, n) || rest.empty()) break;
            n = std::min(n, rest.size());
            response.parts.emplace_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        imap::StatusLine status = imap::ParseStatusLine(response.FirstLine());
        (void)mm::AsciiUpper(status.code);
        imap::TokenReader tokens(response);
        for (size_t i = 0; i <= size + 2; ++i) {
            imap::Token t = tokens.Next();
            if (t.kind == imap::TokenKind::End) break;
            if (i == size + 2) std::abort();  // more tokens than bytes: the reader does not move on
            if (t.kind == imap::TokenKind::String || t.kind == imap::TokenKind::Atom) CheckName(t.text);
        }
        (void)tokens.RestOfLine();
    }
    return 0;
}
