#include "mailbox/part_scan.h"
#include "platform/core/text_case.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mbox {

namespace {

constexpr size_t kMaxLine = 16 * 1024;   // longer lines are never boundaries
constexpr size_t kMaxField = 16 * 1024;  // longer Content-* fields make the scan unsure
constexpr size_t kMaxDepth = 32;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Next line of `text` from `pos` (without its line end); advances pos past the end.
std::string_view NextLine(std::string_view text, size_t& pos) {
    size_t start = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    std::string_view line = text.substr(start, pos - start);
    if (pos < text.size()) {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') pos += 2;
        else ++pos;
    }
    return line;
}

bool AllDigits(std::string_view s) {
    s = Trim(s);
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The field name of a header line ("" when the line is no header field).
std::string_view FieldName(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] != ':') {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126) break;
        ++i;
    }
    size_t nameEnd = i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (nameEnd == 0 || i >= line.size() || line[i] != ':') return {};
    return line.substr(0, nameEnd);
}

bool IsKnownField(std::string_view name) {
    static const char* const kKnown[] = {
        "from",
        "to",
        "cc",
        "bcc",
        "date",
        "subject",
        "message-id",
        "received",
        "return-path",
        "reply-to",
        "sender",
        "in-reply-to",
        "references",
        "mime-version",
        "delivered-to",
        "status",
        "comments",
        "keywords",
        "organization",
        "user-agent",
        "importance",
        "priority",
        "thread-topic",
        "thread-index",
        "dkim-signature",
        "domainkey-signature",
        "authentication-results",
        "received-spf",
        "envelope-to",
        "apparently-to",
        "errors-to",
        "disposition-notification-to",
        "return-receipt-to",
        "precedence",
        "mail-followup-to",
        "newsgroups",
        "path",
        "lines",
        "xref",
        "followup-to",
        "content-language",
        "accept-language",
    };
    std::string lower = mm::AsciiLower(name);
    for (const char* k : kKnown)
        if (lower == k) return true;
    static const char* const kPrefixes[] = {"x-", "content-", "resent-", "list-", "arc-", "original-"};
    for (const char* p : kPrefixes)
        if (lower.size() > std::strlen(p) && lower.compare(0, std::strlen(p), p) == 0) return true;
    return false;
}

// Splits "a; b=c; d="e;f"" into its parameters after the first token.
template <typename F>
void ForEachParameter(std::string_view value, F&& f) {
    size_t i = 0;
    // skip the main token
    bool quoted = false;
    while (i < value.size()) {
        char c = value[i];
        if (c == '"') quoted = !quoted;
        else if (c == ';' && !quoted) break;
        ++i;
    }
    while (i < value.size()) {
        ++i;  // past ';'
        size_t start = i;
        quoted = false;
        while (i < value.size()) {
            char c = value[i];
            if (c == '\\' && quoted && i + 1 < value.size()) {
                i += 2;
                continue;
            }
            if (c == '"') quoted = !quoted;
            else if (c == ';' && !quoted) break;
            ++i;
        }
        std::string_view param = Trim(value.substr(start, i - start));
        size_t eq = param.find('=');
        if (eq == std::string_view::npos) {
            if (!param.empty()) f(mm::AsciiLower(Trim(param)), std::string_view{});
            continue;
        }
        f(mm::AsciiLower(Trim(param.substr(0, eq))), Trim(param.substr(eq + 1)));
    }
}

// The first position after a CR or an LF in [from, len) whose byte is "-"; len when
// there is none (also when the data ends right after a line break).
size_t NextLineStartingWithDash(const char* data, size_t from, size_t len) {
    size_t p = from;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), dash = _mm_set1_epi8('-');
    while (p + 17 <= len) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
        __m128i brk = _mm_or_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(here, cr));
        int mask = _mm_movemask_epi8(_mm_and_si128(brk, _mm_cmpeq_epi8(next, dash)));
        if (mask) return p + 1 + size_t(__builtin_ctz(unsigned(mask)));
        p += 16;
    }
#endif
    for (; p + 1 < len; ++p)
        if ((data[p] == '\n' || data[p] == '\r') && data[p + 1] == '-') return p + 1;
    return len;
}

// The first CR or LF in [from, len); len when there is none.
size_t NextLineBreak(const char* data, size_t from, size_t len) {
    const char* lf = static_cast<const char*>(std::memchr(data + from, '\n', len - from));
    size_t limit = lf ? size_t(lf - data) : len;
    const char* cr = static_cast<const char*>(std::memchr(data + from, '\r', limit - from));
    return cr ? size_t(cr - data) : limit;
}

}  // namespace

std::string MediaType(std::string_view contentType) {
    size_t semi = contentType.find(';');
    std::string_view t = Trim(contentType.substr(0, semi));
    size_t slash = t.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= t.size()) return {};
    std::string_view type = Trim(t.substr(0, slash)), sub = Trim(t.substr(slash + 1));
    if (type.empty() || sub.empty()) return {};
    return mm::AsciiLower(type) + "/" + mm::AsciiLower(sub);
}

std::string Parameter(std::string_view value, std::string_view name, bool* found) {
    std::string result;
    bool have = false;
    std::string wanted = mm::AsciiLower(name);
    ForEachParameter(value, [&](const std::string& key, std::string_view v) {
        if (have || key != wanted) return;
        have = true;
        if (v.size() >= 2 && v.front() == '"') {
            v = v.substr(1);
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) {
                    result += v[++i];
                    continue;
                }
                if (v[i] == '"') break;
                result += v[i];
            }
        } else {
            result = std::string(v);
        }
    });
    if (found) *found = have;
    return result;
}

bool HasParameter(std::string_view value, std::string_view name) {
    bool has = false;
    std::string wanted = mm::AsciiLower(name);
    ForEachParameter(value, [&](const std::string& key, std::string_view) {
        if (key == wanted ||
            (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 && key[wanted.size()] == '*'))
            has = true;
    });
    return has;
}

size_t SkipEnvelope(std::string_view text) {
    // blank lines, an mbox "From " line, blank lines, an EMLX byte-count line
    auto skipBlank = [&](size_t pos) {
        while (pos < text.size()) {
            size_t i = pos;
            while (i < text.size() && IsBlank(text[i])) ++i;
            if (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
                pos = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
                continue;
            }
            break;
        }
        return pos;
    };
    // a UTF-8 byte-order mark may stand before the "From " line or before the headers
    auto skipMark = [&](size_t pos) { return text.substr(pos, 3) == kByteOrderMark ? pos + 3 : pos; };
    size_t pos = skipMark(skipBlank(0));
    if (text.substr(pos, 5) == "From ") {
        NextLine(text, pos);
        pos = skipMark(skipBlank(pos));
    }
    size_t lineStart = pos;
    std::string_view line = NextLine(text, pos);
    if (AllDigits(line) && pos > lineStart + line.size()) return pos;  // an EMLX byte count with its line end
    return lineStart;
}

bool HasHeaderFields(std::string_view text) {
    size_t pos = SkipEnvelope(text);
    while (pos < text.size()) {
        std::string_view line = NextLine(text, pos);
        if (line.empty()) return false;
        if (IsBlank(line.front())) continue;  // folded continuation of the field before
        std::string_view name = FieldName(line);
        if (name.empty()) return false;  // no header line: the block has ended
        if (IsKnownField(name)) return true;
    }
    return false;
}

size_t HeaderBlockEnd(std::string_view text) {
    size_t pos = SkipEnvelope(text);
    while (pos < text.size()) {
        size_t before = pos;
        std::string_view line = NextLine(text, pos);
        if (line.empty()) {
            // a blank line only counts when its line end is complete
            if (pos == before) return std::string_view::npos;
            if (text[before] == '\r' && pos == before + 1 && before + 1 == text.size())
                return std::string_view::npos;  // a CR whose LF may follow
            return pos;
        }
        if (pos == text.size()) return std::string_view::npos;
    }
    return std::string_view::npos;
}

// ---------------- AttachmentScanner ----------------

void AttachmentScanner::Feed(const char* data, size_t len) {
    size_t i = 0;
    if (m_pendingCR && len > 0) {
        // a CR ended the last input: an LF starting this one belongs to it
        m_pendingCR = false;
        if (data[0] == '\n') i = 1;
    }
    while (i < len && !Decided() && !m_finished) {
        if (m_state == State::Body && m_partial.empty() && !m_partialOverflow && data[i] != '-') {
            // Inside a body only lines that begin with "--" matter: go to the next one.
            size_t next = NextLineStartingWithDash(data, i, len);
            if (next >= len) {
                char last = data[len - 1];
                m_partialOverflow = last != '\n' && last != '\r';  // the rest of an ignored line
                m_pendingCR = last == '\r';
                return;
            }
            i = next;
        }
        size_t end = NextLineBreak(data, i, len);
        bool ended = end < len;
        if (!m_partial.empty() || m_partialOverflow || !ended) {
            size_t take = end - i;
            if (!m_partialOverflow && m_partial.size() + take > kMaxLine) {
                // Too long to be a boundary or a field that matters; remember what it starts with.
                m_partial.append(data + i, std::min(take, kMaxLine - m_partial.size()));
                m_overflowKind = LongLineKind(m_partial);
                m_partialOverflow = true;
                m_partial.clear();
            } else if (!m_partialOverflow) {
                m_partial.append(data + i, take);
            }
            if (!ended) return;
            if (m_partialOverflow) {
                m_partialOverflow = false;
                LongLine();
            } else {
                std::string line;
                line.swap(m_partial);
                Line(line);
            }
        } else {
            Line(std::string_view(data + i, end - i));
        }
        // past the line end: CR LF, a lone CR or an LF
        i = end + 1;
        if (data[end] == '\r') {
            if (i < len && data[i] == '\n') ++i;
            else if (i == len) m_pendingCR = true;
        }
    }
}

AttachmentScanner::LongLineKindValue AttachmentScanner::LongLineKind(std::string_view start) const {
    if (m_state == State::Body) return LongLineKindValue::Ignored;
    if (m_state == State::Envelope && start.substr(0, 3) == kByteOrderMark) start.remove_prefix(3);
    if (!start.empty() && IsBlank(start.front()))
        return m_lastField ? LongLineKindValue::Matters : LongLineKindValue::Ignored;
    std::string_view name = FieldName(start);
    if (name.empty()) return LongLineKindValue::Content;
    std::string lower = mm::AsciiLower(name);
    return lower == "content-type" || lower == "content-disposition" ? LongLineKindValue::Matters
                                                                     : LongLineKindValue::Ignored;
}

void AttachmentScanner::LongLine() {
    switch (m_overflowKind) {
        case LongLineKindValue::Ignored:
            // a long Subject, Received... line: it tells nothing about attachments
            if (m_state != State::Body) {
                if (m_state == State::Envelope) m_state = State::Headers;
                m_lastField = nullptr;
            }
            return;
        case LongLineKindValue::Matters:
            m_verdict = AttachmentVerdict::Unsure;  // an endless Content-* field
            return;
        case LongLineKindValue::Content:
            // content where a header line should be: the header block ended before it
            if (m_state != State::Body) EndOfHeaders();
            return;
    }
}

AttachmentVerdict AttachmentScanner::Finish() {
    if (!Decided() && !m_finished && !m_partial.empty()) {
        std::string line;
        line.swap(m_partial);
        Line(line);
    }
    if (Decided()) return m_verdict;
    if (m_finished) return AttachmentVerdict::None;
    // The input ended inside a header block or inside an unclosed multipart.
    return AttachmentVerdict::Unsure;
}

bool AttachmentScanner::MatchBoundary(std::string_view line) {
    for (size_t k = m_frames.size(); k-- > 0;) {
        const std::string& b = m_frames[k].boundary;
        if (line.size() < 2 + b.size() || line.compare(2, b.size(), b) != 0) continue;
        std::string_view rest = line.substr(2 + b.size());
        bool closing = false;
        if (rest.substr(0, 2) == "--") {
            closing = true;
            rest.remove_prefix(2);
        }
        if (!Trim(rest).empty()) continue;
        if (closing) {
            m_frames.resize(k);
            if (m_frames.empty()) m_finished = true;  // the epilogue of the message holds no parts
            m_state = State::Body;
        } else {
            m_frames.resize(k + 1);
            m_frames[k].childIndex++;
            m_state = State::Headers;
            m_contentType.clear();
            m_disposition.clear();
            m_lastField = nullptr;
        }
        return true;
    }
    return false;
}

void AttachmentScanner::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (m_state) {
        case State::Envelope:
            // as SkipEnvelope: blank lines, a "From " line, blank lines, a byte-count line;
            // a byte-order mark before the "From " line or the headers
            if (line.substr(0, 3) == kByteOrderMark) line.remove_prefix(3);
            if (Trim(line).empty()) return;
            if (!m_sawFromLine && !m_sawCount && line.substr(0, 5) == "From ") {
                m_sawFromLine = true;
                return;
            }
            if (!m_sawCount && AllDigits(line)) {
                m_sawCount = true;
                return;
            }
            m_state = State::Headers;
            [[fallthrough]];
        case State::Headers: {
            if (line.empty()) {
                EndOfHeaders();
                return;
            }
            if (IsBlank(line.front())) {
                if (m_lastField) {
                    if (m_lastField->size() + line.size() > kMaxField) {
                        m_verdict = AttachmentVerdict::Unsure;
                        return;
                    }
                    m_lastField->append(line);
                }
                return;
            }
            if (!m_frames.empty() && line.substr(0, 2) == "--") {
                // A boundary inside a part's header block: leave such shapes to the full parse.
                for (const Frame& f : m_frames)
                    if (line.size() >= 2 + f.boundary.size() && line.compare(2, f.boundary.size(), f.boundary) == 0) {
                        m_verdict = AttachmentVerdict::Unsure;
                        return;
                    }
            }
            std::string_view name = FieldName(line);
            if (name.empty()) {
                // Content where a header line should be (base64 right after the part
                // headers): the header block ends here and this line is body.
                EndOfHeaders();
                if (m_state == State::Body && !Decided() && !m_finished) Line(line);
                return;
            }
            std::string lower = mm::AsciiLower(name);
            std::string_view value = line.substr(line.find(':') + 1);
            if (lower == "content-type") {
                m_contentType.assign(value);
                m_lastField = &m_contentType;
            } else if (lower == "content-disposition") {
                m_disposition.assign(value);
                m_lastField = &m_disposition;
            } else {
                m_lastField = nullptr;
            }
            if (m_lastField && m_lastField->size() > kMaxField) m_verdict = AttachmentVerdict::Unsure;
            return;
        }
        case State::Body:
            if (line.size() >= 2 && line[0] == '-' && line[1] == '-' && !m_frames.empty()) MatchBoundary(line);
            return;
    }
}

void AttachmentScanner::EndOfHeaders() {
    Frame* parent = m_frames.empty() ? nullptr : &m_frames.back();
    std::string type = MediaType(m_contentType);
    if (type.empty()) {
        if (!Trim(m_contentType).empty()) {
            m_verdict = AttachmentVerdict::Unsure;  // a type we cannot read: let the parser decide
            return;
        }
        if (parent && parent->digest) {
            m_verdict = AttachmentVerdict::Unsure;
            return;
        }
        type = "text/plain";
    }
    m_state = State::Body;
    if (type.compare(0, 10, "multipart/") == 0) {
        bool found = false;
        std::string boundary = Parameter(m_contentType, "boundary", &found);
        if (!found || boundary.empty() || HasParameter(m_contentType, "boundary*") || m_frames.size() >= kMaxDepth ||
            (type == "multipart/related" && HasParameter(m_contentType, "start"))) {
            m_verdict = AttachmentVerdict::Unsure;
            return;
        }
        Frame f;
        f.boundary = boundary;
        f.related = type == "multipart/related";
        if (f.related) {
            f.rootType = mm::AsciiLower(Trim(Parameter(m_contentType, "type")));
            if (f.rootType.empty()) f.rootType = "text/html";
        }
        f.digest = type == "multipart/digest";
        m_frames.push_back(std::move(f));
        return;
    }
    if (!parent) {
        // a single-part message: its one part is the body, or an attachment by the rule below
        m_finished = true;
        if (type.compare(0, 8, "message/") == 0) {
            m_verdict = AttachmentVerdict::Unsure;
            return;
        }
    } else if (type.compare(0, 8, "message/") == 0) {
        m_verdict = AttachmentVerdict::Found;
        return;
    }
    if (parent && parent->related && parent->childIndex == 0 && type != parent->rootType) {
        // The root may come later (an MHTML page with its pictures first): leave the
        // choice of the root to the email object.
        m_verdict = AttachmentVerdict::Unsure;
        return;
    }
    bool relatedPart = parent && parent->related && parent->childIndex > 0;
    if (relatedPart) return;
    std::string disposition = mm::AsciiLower(Trim(std::string_view(m_disposition).substr(0, m_disposition.find(';'))));
    if (disposition == "attachment" || HasParameter(m_disposition, "filename") || HasParameter(m_contentType, "name") ||
        type.compare(0, 5, "text/") != 0) {
        m_verdict = AttachmentVerdict::Found;
        return;
    }
}

}  // namespace mbox
