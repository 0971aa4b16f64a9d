// Email object over GMime 3.
#include "platform/mime/email.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/url.h"
#include "platform/mime/charset.h"
#include "platform/mime/gobject_ref.h"
#include "platform/mime/rich_text.h"
#include "platform/core/text_case.h"
#include "platform/core/atomic_file.h"

namespace mime {

namespace {

// Messages that nest multiparts or attached messages deeper than this are refused:
// GMime parses, writes and frees a message tree recursively.
constexpr int kMaxNesting = kMaxMessageNesting;

struct GMimeRuntime {
    GMimeParserOptions* parser = nullptr;
    GMimeFormatOptions* formatLf = nullptr;
    GMimeFormatOptions* formatCrlf = nullptr;
    GMimeRuntime() {
        EnsureGMime();
        parser = g_mime_parser_options_new();
        static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(parser, fallback);
        g_mime_parser_options_set_allow_addresses_without_domain(parser, TRUE);
        g_mime_parser_options_set_address_compliance_mode(parser, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(parser, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(parser, GMIME_RFC_COMPLIANCE_LOOSE);
        formatLf = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(formatLf, GMIME_NEWLINE_FORMAT_UNIX);
        formatCrlf = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(formatCrlf, GMIME_NEWLINE_FORMAT_DOS);
    }
};

const GMimeRuntime& Runtime() {
    static GMimeRuntime runtime;
    return runtime;
}

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

std::string TakeGChars(char* s) {
    std::string out = Str(s);
    g_free(s);
    return out;
}

// A raw header value unfolded, with the blanks and line ends around it removed.
std::string UnfoldTrim(const char* raw) {
    std::string v = TakeGChars(g_mime_utils_header_unfold(raw ? raw : ""));
    size_t b = 0;
    while (b < v.size() && (v[b] == ' ' || v[b] == '\t' || v[b] == '\r' || v[b] == '\n')) ++b;
    size_t e = v.size();
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r' || v[e - 1] == '\n')) --e;
    return v.substr(b, e - b);
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && mm::AsciiEqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// The decoded content bytes of a leaf part.
std::string PartContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
}

std::string PartMimeType(GMimeObject* obj) { return EffectiveMimeType(obj); }

std::string ObjectToBytes(GMimeObject* obj, bool crlf) {
    const GMimeRuntime& rt = Runtime();
    GMimeStream* mem = g_mime_stream_mem_new();
    GMimeStream* target = mem;
    GMimeStream* filtered = nullptr;
    if (crlf) {
        // Lines the message brought with it keep their ends; added text gets CR LF too.
        filtered = g_mime_stream_filter_new(mem);
        GMimeFilter* filter = g_mime_filter_unix2dos_new(FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
        g_object_unref(filter);
        target = filtered;
    }
    g_mime_object_write_to_stream(obj, crlf ? rt.formatCrlf : rt.formatLf, target);
    if (filtered) {
        g_mime_stream_flush(filtered);
        g_object_unref(filtered);
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
}

void AppendAddresses(InternetAddressList* list, std::vector<Address>& out, int depth = 0) {
    if (!list || depth > 8) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            AppendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            Address a;
            a.name = EnsureUtf8(Str(internet_address_get_name(ia)));
            a.address = EnsureUtf8(Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))));
            out.push_back(std::move(a));
        }
    }
}

// Extracts the value of a boundary parameter found at pos (just after "boundary").
std::string_view BoundaryValue(std::string_view line, size_t pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return {};
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos < line.size() && line[pos] == '"') {
        size_t end = line.find('"', pos + 1);
        if (end == std::string_view::npos) end = line.size();
        return line.substr(pos + 1, end - pos - 1);
    }
    size_t end = pos;
    while (end < line.size() && line[end] != ';' && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    return line.substr(pos, end - pos);
}

// Header lines are cut to this length before parsing: GMime grows its header buffer
// in small steps, which costs time quadratic in the length of one line.
constexpr size_t kMaxHeaderLine = 256 * 1024;

// Whether a header-block line (without its line end) is a header field: a name of
// visible characters, optional blanks, then ":".
bool IsFieldLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && i < 1000 && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
    size_t j = i;
    while (j < line.size() && j < i + 1000 && (line[j] == ' ' || line[j] == '\t')) ++j;
    return i > 0 && j < line.size() && line[j] == ':';
}

}  // namespace

std::string_view NormalizeHeaderBlocks(std::string_view text, std::string& storage) {
    struct Edit {
        size_t from, to;       // [from, to) left out
        std::string_view put;  // put in at `from`
    };
    std::vector<Edit> edits;
    std::vector<std::string_view> boundaries;  // declared in the header blocks read so far
    bool inHeaders = true;                     // reading a header block
    bool blockStart = true;                    // at the first line of that block
    bool messageBody = false;                  // the block declares an attached message: its body is a header block too
    bool top = true;                           // the message's own header block
    bool ended = false;                        // the message's own header block ended
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.remove_suffix(1);
        size_t lineStart = pos;
        pos = nl == std::string_view::npos ? text.size() : nl + 1;

        if (!boundaries.empty() && line.size() >= 2 && line[0] == '-' && line[1] == '-') {
            std::string_view rest = line.substr(2);
            bool matched = false;
            for (std::string_view b : boundaries)
                if (rest.substr(0, b.size()) == b) {
                    std::string_view tail = rest.substr(b.size());
                    bool closing = tail.substr(0, 2) == "--";
                    if (closing) tail.remove_prefix(2);
                    if (tail.find_first_not_of(" \t") != std::string_view::npos) continue;
                    inHeaders = !closing;
                    blockStart = true;
                    messageBody = false;
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        if (!inHeaders) continue;
        if (line.empty()) {
            if (top) ended = true;
            top = false;
            inHeaders = messageBody;
            blockStart = true;
            messageBody = false;
            continue;
        }
        bool field = (line[0] == ' ' || line[0] == '\t') ? !blockStart : IsFieldLine(line);
        if (!field) {
            // Content where a header line should be: the header block ends here.
            edits.push_back({lineStart, lineStart, crlf ? "\r\n" : "\n"});
            if (top) ended = true;
            top = false;
            inHeaders = false;
            messageBody = false;
            continue;
        }
        blockStart = false;
        if (line.size() > kMaxHeaderLine) edits.push_back({lineStart + kMaxHeaderLine, lineStart + line.size(), {}});
        // A boundary parameter ("boundary", optional blanks, "=") declares a boundary.
        for (size_t eq = line.find('='); eq != std::string_view::npos; eq = line.find('=', eq + 1)) {
            size_t k = eq;
            while (k > 0 && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
            if (k >= 8 && mm::AsciiEqualsIgnoringCase(line.substr(k - 8, 8), "boundary")) {
                std::string_view b = BoundaryValue(line, k);
                if (!b.empty()) boundaries.push_back(b);
                break;
            }
        }
        if (IStartsWith(line, "content-type:")) {
            std::string_view v = line.substr(13);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            messageBody = IStartsWith(v, "message/rfc822") || IStartsWith(v, "message/global") ||
                          IStartsWith(v, "message/news");
        }
    }
    if (edits.empty() && ended) return text;
    storage.clear();
    storage.reserve(text.size() + 2 * edits.size() + 2);
    size_t from = 0;
    for (const Edit& e : edits) {
        storage.append(text.substr(from, e.from - from));
        storage.append(e.put);
        from = e.to;
    }
    storage.append(text.substr(from));
    if (!ended) {
        // The text ends inside the message's own header block.
        if (storage.empty() || storage.back() != '\n') storage += '\n';
        storage += '\n';
    }
    return storage;
}

// Estimates, from the text alone, how deep the part tree that GMime would build
// nests: every boundary declaration opens a level that closes at its closing
// delimiter (or when an enclosing boundary reappears), and every attached-message
// header opens a level that lasts until the enclosing boundary reappears. The
// estimate errs on the high side.
int EstimateNesting(std::string_view text, int stopAt) {
    struct Level {
        std::string_view boundary;
        int messages = 0;
    };
    std::vector<Level> stack;
    int topMessages = 0;
    int deepest = 0;
    bool inHeaders = true;        // reading a header block (of the message or of a part)
    bool messageHeaders = false;  // this header block declares an attached message
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 2 && line[0] == '-' && line[1] == '-' && !stack.empty()) {
            std::string_view rest = line.substr(2);
            bool matched = false;
            for (size_t k = stack.size(); k-- > 0 && !matched;) {
                const auto& b = stack[k].boundary;
                if (!b.empty() && rest.substr(0, b.size()) == b) {
                    bool closing = rest.substr(b.size(), 2) == "--";
                    stack.resize(closing ? k : k + 1);
                    if (!closing) stack.back().messages = 0;
                    inHeaders = !closing;
                    messageHeaders = false;
                    matched = true;
                }
            }
            if (matched) continue;
        }
        if (line.empty()) {
            // The end of a header block; the body of an attached message starts with
            // the header block of that message.
            if (inHeaders) inHeaders = messageHeaders;
            messageHeaders = false;
            continue;
        }
        if (!inHeaders || line.size() < 8) continue;
        // A boundary parameter: "boundary", optional blanks, "=".
        std::string_view found;
        for (size_t eq = line.find('='); eq != std::string_view::npos && found.empty(); eq = line.find('=', eq + 1)) {
            size_t k = eq;
            while (k > 0 && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
            if (k >= 8 && mm::AsciiEqualsIgnoringCase(line.substr(k - 8, 8), "boundary"))
                found = BoundaryValue(line, k);
        }
        if (!found.empty()) {
            stack.push_back({found, 0});
        } else if (IStartsWith(line, "content-type:")) {
            std::string_view v = line.substr(13);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            if (IStartsWith(v, "message/")) {
                messageHeaders = true;
                if (stack.empty()) ++topMessages;
                else ++stack.back().messages;
            }
        }
        int depth = topMessages + int(stack.size());
        for (const auto& l : stack) depth += l.messages;
        deepest = std::max(deepest, depth);
        if (deepest > stopAt) return deepest;
    }
    return deepest;
}

bool NestsTooDeeply(std::string_view bytes) { return EstimateNesting(bytes, kMaxNesting) > kMaxNesting; }

std::string Address::Full() const {
    if (address.empty()) return name;
    if (name.empty()) return address;
    bool quote = name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
    std::string out;
    if (quote) {
        out += '"';
        for (char c : name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    } else {
        out = name;
    }
    out += " <";
    out += address;
    out += '>';
    return out;
}

std::string JoinAddresses(const std::vector<Address>& list, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += separator;
        out += list[i].Full();
    }
    return out;
}

namespace {
// The list of a value DecodeAddressPhrases rewrote, its names as they were written.
InternetAddressList* ParseRewrittenList(const std::string& text) {
    InternetAddressList* list = internet_address_list_parse(Runtime().parser, text.c_str());
    std::function<void(InternetAddressList*, int)> restore = [&](InternetAddressList* l, int depth) {
        if (!l || depth > 8) return;
        for (int i = 0, n = internet_address_list_length(l); i < n; ++i) {
            InternetAddress* ia = internet_address_list_get_address(l, i);
            if (const char* name = internet_address_get_name(ia)) {
                std::string kept = RestoreKeptWords(name);
                if (kept != name) internet_address_set_name(ia, kept.c_str());
            }
            if (INTERNET_ADDRESS_IS_GROUP(ia))
                restore(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), depth + 1);
        }
    };
    restore(list, 0);
    return list;
}
}  // namespace

std::vector<Address> ParseAddressList(std::string_view value) {
    std::vector<Address> out;
    std::string text = DecodeAddressPhrases(value);
    InternetAddressList* list = ParseRewrittenList(text);
    if (list) {
        AppendAddresses(list, out);
        g_object_unref(list);
    }
    return out;
}

InternetAddressList* AddressHeader(GMimeObject* obj, const char* name) {
    GMimeHeaderList* headers = obj ? g_mime_object_get_header_list(obj) : nullptr;
    if (!headers) return nullptr;
    std::string joined;
    bool found = false;
    int n = g_mime_header_list_get_count(headers);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        if (!mm::AsciiEqualsIgnoringCase(Str(g_mime_header_get_name(h)), name)) continue;
        std::string value = DecodeAddressPhrases(UnfoldTrim(g_mime_header_get_raw_value(h)));
        if (value.empty()) continue;
        if (found) joined += ", ";
        joined += value;
        found = true;
    }
    if (!found) return nullptr;
    return ParseRewrittenList(joined);
}

std::string_view SkipLeadIn(std::string_view bytes) {
    // Blank lines, a UTF-8 byte-order mark, an mbox "From " line, again blank lines
    // and a mark, and the byte count that opens an EMLX file (which also bounds the
    // message).
    auto skipBlankLines = [&] {
        for (;;) {
            size_t i = 0;
            while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
            if (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n')) bytes.remove_prefix(i + 1);
            else break;
        }
    };
    auto skipMark = [&] {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    };
    // The first line with its line end (LF, CR LF or a lone CR).
    auto firstLine = [&] {
        size_t end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) return bytes;
        if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        return bytes.substr(0, end + 1);
    };
    skipBlankLines();
    skipMark();
    if (bytes.substr(0, 5) == "From ") {
        bytes.remove_prefix(firstLine().size());
        skipBlankLines();
        skipMark();
    }
    {
        std::string_view line = firstLine();
        size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        size_t rest = digits;
        while (rest < line.size() &&
               (line[rest] == ' ' || line[rest] == '\t' || line[rest] == '\r' || line[rest] == '\n'))
            ++rest;
        bool ended = !line.empty() && (line.back() == '\n' || line.back() == '\r');
        if (digits > 0 && digits <= 18 && rest == line.size() && ended) {
            unsigned long long count = std::stoull(std::string(line.substr(0, digits)));
            bytes.remove_prefix(line.size());
            if (count > 0 && count < bytes.size()) bytes = bytes.substr(0, count);
        }
    }
    return bytes;
}

// The root part of a multipart/related: the part its "start" parameter names, else
// the first part of the type its "type" parameter names, else the first text/html
// part, else the first part.
int RelatedRoot(GMimeMultipart* mp) {
    GMimeObject* obj = GMIME_OBJECT(mp);
    int n = g_mime_multipart_get_count(mp);
    auto stripAngles = [](std::string id) {
        size_t b = id.find_first_not_of(" \t"), e = id.find_last_not_of(" \t");
        id = b == std::string::npos ? std::string() : id.substr(b, e - b + 1);
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
        return id;
    };
    if (const char* start = g_mime_object_get_content_type_parameter(obj, "start")) {
        std::string id = stripAngles(start);
        for (int i = 0; i < n; ++i) {
            const char* cid = g_mime_object_get_content_id(g_mime_multipart_get_part(mp, i));
            if (cid && stripAngles(cid) == id) return i;
        }
    }
    std::string wanted;
    if (const char* type = g_mime_object_get_content_type_parameter(obj, "type")) wanted = mm::AsciiLower(type);
    for (const std::string& t : {wanted, std::string("text/html")}) {
        if (t.empty()) continue;
        for (int i = 0; i < n; ++i)
            if (PartMimeType(g_mime_multipart_get_part(mp, i)) == t) return i;
    }
    return 0;
}

struct Email::Impl {
    GMimeMessage* message = nullptr;
    bool crlf = false;
    std::string error;

    // Classification of the part tree, rebuilt after every change.
    struct Slot {
        GMimeObject* object = nullptr;
        GMimeMultipart* parent = nullptr;  // null: the message's own part
        std::string base;                  // the Content-Base the part inherits
    };
    Slot plain, html;
    std::string preamble;  // the body of a report that has no text part
    std::vector<Slot> attachments, related, messages;
    std::vector<void*> headers;  // merged header fields in message order
    bool headersValid = false;

    ~Impl() { Reset(); }
    void Reset() {
        if (message) g_object_unref(message);
        message = nullptr;
        headers.clear();
        headersValid = false;
        plain = html = Slot{};
        attachments.clear();
        related.clear();
        messages.clear();
    }

    GMimeHeaderList* Headers() const {
        return message ? g_mime_object_get_header_list(GMIME_OBJECT(message)) : nullptr;
    }

    // Adds an attachment part whose content is `stream` (the caller keeps its own reference).
    void AddAttachmentPart(const Attachment& attachment, GMimeStream* stream);

    // Adds `part` (the caller keeps its own reference) at the end of the message's top multipart/mixed; a top
    // part of another kind first goes into a new multipart/mixed as its first part.
    void AddToMixed(GMimeObject* part) {
        GMimeObject* top = g_mime_message_get_mime_part(message);
        if (top && GMIME_IS_MULTIPART(top) && PartMimeType(top) == "multipart/mixed") {
            g_mime_multipart_add(GMIME_MULTIPART(top), part);
            return;
        }
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        if (top) {
            g_object_ref(top);
            g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
            g_mime_multipart_add(mixed, top);
            g_object_unref(top);
        } else {
            g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
        }
        g_mime_multipart_add(mixed, part);
        g_object_unref(mixed);
    }

    void Classify() {
        headersValid = false;
        headers.clear();
        plain = html = Slot{};
        preamble.clear();
        attachments.clear();
        related.clear();
        messages.clear();
        if (!message) return;
        GMimeObject* top = g_mime_message_get_mime_part(message);
        if (!top) return;
        struct Item {
            GMimeObject* object;
            GMimeMultipart* parent;
            bool relatedChild;
            int depth;
            std::string base;
        };
        std::vector<Item> stack{{top, nullptr, false, 0, {}}};
        GMimeMultipart* report = nullptr;
        Slot rich;
        while (!stack.empty()) {
            Item it = stack.back();
            stack.pop_back();
            if (GMIME_IS_MESSAGE_PART(it.object)) {
                messages.push_back({it.object, it.parent, {}});
                continue;
            }
            if (GMIME_IS_MULTIPART(it.object)) {
                if (it.depth >= kMaxNesting) continue;
                GMimeMultipart* mp = GMIME_MULTIPART(it.object);
                int n = g_mime_multipart_get_count(mp);
                std::string kind = PartMimeType(it.object);
                bool isRelated = kind == "multipart/related";
                if (kind == "multipart/report" && !report) report = mp;
                int root = isRelated ? RelatedRoot(mp) : 0;
                std::string childBase = AddressOf(it.object, it.base);
                for (int i = n; i-- > 0;)
                    stack.push_back(
                        {g_mime_multipart_get_part(mp, i), mp, isRelated && i != root, it.depth + 1, childBase});
                continue;
            }
            if (!GMIME_IS_PART(it.object)) continue;
            GMimeContentDisposition* disp = g_mime_object_get_content_disposition(it.object);
            bool attachDisp = disp && g_mime_content_disposition_is_attachment(disp);
            bool named = !PartFileName(it.object).empty();
            std::string type = PartMimeType(it.object);
            if (!attachDisp && !named && type == "text/plain" && !plain.object) {
                plain = {it.object, it.parent, it.base};
            } else if (!attachDisp && !named && IsRichTextType(type) && !rich.object) {
                rich = {it.object, it.parent, it.base};
            } else if (!attachDisp && !named && type == "text/html" && !html.object) {
                html = {it.object, it.parent, it.base};
            } else if (it.relatedChild && !attachDisp) {
                related.push_back({it.object, it.parent, it.base});
            } else if (attachDisp || named || type.rfind("text/", 0) != 0) {
                attachments.push_back({it.object, it.parent, it.base});
            }
        }
        // Without a text/plain part, a text/richtext or text/enriched one is the plain body.
        if (!plain.object) plain = rich;
        // A report (a bounce) without a text part may carry its human-readable
        // reason in the preamble: that text is the body.
        if (report && !plain.object && !html.object) {
            const char* prologue = g_mime_multipart_get_prologue(report);
            std::string text = prologue ? prologue : "";
            size_t b = text.find_first_not_of(" \t\r\n");
            size_t e = text.find_last_not_of(" \t\r\n");
            if (b != std::string::npos) preamble = ToUtf8(text.substr(b, e - b + 1), "");
        }
    }

    std::string BodyText(const Slot& slot) const {
        if (!slot.object) return {};
        GMimePart* part = GMIME_PART(slot.object);
        std::string bytes = PartContent(part);
        const char* charset = g_mime_object_get_content_type_parameter(slot.object, "charset");
        std::string cs = charset ? charset : "";
        const std::string type = PartMimeType(slot.object);
        if (cs.empty() && type == "text/html") cs = HtmlMetaCharset(bytes);
        if (IsRichTextType(type)) return RichTextToPlain(ToUtf8(bytes, cs), type == "text/enriched");
        return ToUtf8(bytes, cs);
    }

    // A Content-Base or Content-Location value: folding, blanks and quotes taken out.
    static std::string UrlHeader(GMimeObject* obj, const char* name) {
        std::string out;
        for (char c : Str(g_mime_object_get_header(obj, name)))
            if (static_cast<unsigned char>(c) > 0x20 && c != '"') out += c;
        return out;
    }
    // The base `obj`'s relative Content-Location is resolved against: its own Content-Base, else `inherited`.
    static std::string BaseOf(GMimeObject* obj, const std::string& inherited) {
        std::string own = UrlHeader(obj, "Content-Base");
        return own.empty() ? inherited : mm::ResolveUrl(inherited, own);
    }
    // The address `obj` stands at: its Content-Location resolved, else its base.
    static std::string AddressOf(GMimeObject* obj, const std::string& inherited) {
        std::string location = UrlHeader(obj, "Content-Location");
        std::string base = BaseOf(obj, inherited);
        return location.empty() ? base : mm::ResolveUrl(base, location);
    }

    Attachment MakeAttachment(const Slot& slot, bool relatedPart) const {
        GMimeObject* obj = slot.object;
        Attachment a;
        GMimePart* part = GMIME_PART(obj);
        a.filename = PartFileName(obj);
        a.contentType = PartMimeType(obj);
        std::string cid = Str(g_mime_object_get_content_id(obj));
        if (cid.size() > 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
        a.contentId = EnsureUtf8(cid);
        a.contentLocation = EnsureUtf8(Str(g_mime_part_get_content_location(part)));
        if (!a.contentLocation.empty()) a.contentBase = EnsureUtf8(BaseOf(obj, slot.base));
        GMimeContentDisposition* disp = g_mime_object_get_content_disposition(obj);
        a.isInline = relatedPart || (disp && !g_mime_content_disposition_is_attachment(disp));
        a.charset = mm::AsciiLower(Str(g_mime_object_get_content_type_parameter(obj, "charset")));
        a.data = PartContent(part);
        return a;
    }

    // Takes one slot's object out of the tree.
    void Remove(const Slot& slot) {
        if (slot.parent) {
            g_mime_multipart_remove(slot.parent, slot.object);
        } else {
            GMimeTextPart* empty = g_mime_text_part_new_with_subtype("plain");
            g_mime_text_part_set_text(empty, "");
            g_mime_message_set_mime_part(message, GMIME_OBJECT(empty));
            g_object_unref(empty);
        }
    }
};

Email::Email() : d_(std::make_unique<Impl>()) { Runtime(); }
Email::~Email() = default;
// A moved-from email is an empty, usable one.
Email::Email(Email&& other) noexcept : d_(std::move(other.d_)) { other.d_ = std::make_unique<Impl>(); }
Email& Email::operator=(Email&& other) noexcept {
    if (this != &other) {
        d_ = std::move(other.d_);
        other.d_ = std::make_unique<Impl>();
    }
    return *this;
}

bool Email::IsLoaded() const { return d_->message != nullptr; }
const std::string& Email::LastError() const { return d_->error; }

bool Email::LoadEml(const std::string& path) {
    d_->Reset();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        d_->error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        d_->error = path + " is not a file";
        return false;
    }
    std::string bytes;
    if (!mm::ReadWholeFile(path, bytes)) {
        d_->error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return LoadFromMemory(bytes);
}

bool Email::LoadFromMemory(std::string_view bytes) {
    const GMimeRuntime& rt = Runtime();
    d_->Reset();
    d_->error.clear();

    bytes = SkipLeadIn(bytes);
    if (bytes.empty()) {
        d_->error = "the message is empty";
        return false;
    }
    if (EstimateNesting(bytes, kMaxNesting) > kMaxNesting) {
        d_->error = "the message nests its parts too deeply";
        return false;
    }
    d_->crlf = bytes.find("\r\n") != std::string_view::npos;

    auto parse = [&](std::string_view text) {
        GMimeStream* stream = MemoryStreamOf(text.data(), text.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
        g_mime_parser_set_respect_content_length(parser, FALSE);
        GMimeMessage* parsed = g_mime_parser_construct_message(parser, rt.parser);
        g_object_unref(parser);
        g_object_unref(stream);
        return parsed;
    };
    std::string prepared;
    GMimeMessage* message = parse(NormalizeHeaderBlocks(bytes, prepared));
    if (!message) {
        d_->error = "no message found";
        return false;
    }
    if (g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(message))) == 0) {
        g_object_unref(message);
        d_->error = "no message header found";
        return false;
    }
    d_->message = message;
    d_->Classify();
    return true;
}

std::string Email::ToMimeText() const {
    if (!d_->message) return {};
    return ObjectToBytes(GMIME_OBJECT(d_->message), d_->crlf);
}

bool Email::SaveEml(const std::string& path) const {
    if (!d_->message) {
        d_->error = "no message to save";
        return false;
    }
    const GMimeRuntime& rt = Runtime();
    // Written straight to the file: an attachment taken from a file goes through in pieces.
    auto write = [&](int fd) {
        int own = ::dup(fd);
        FILE* f = own < 0 ? nullptr : ::fdopen(own, "wb");
        if (!f) {
            if (own >= 0) ::close(own);
            return false;
        }
        GMimeStream* file = g_mime_stream_file_new(f);
        g_mime_stream_file_set_owner(GMIME_STREAM_FILE(file), FALSE);
        GMimeStream* target = file;
        if (d_->crlf) {
            // Lines the message brought with it keep their ends; added text gets CR LF too.
            target = g_mime_stream_filter_new(file);
            GMimeFilter* filter = g_mime_filter_unix2dos_new(FALSE);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), filter);
            g_object_unref(filter);
        }
        bool ok = g_mime_object_write_to_stream(GMIME_OBJECT(d_->message), d_->crlf ? rt.formatCrlf : rt.formatLf,
                                                target) >= 0;
        ok = g_mime_stream_flush(target) == 0 && ok;
        if (target != file) g_object_unref(target);
        g_object_unref(file);
        ok = (std::fflush(f) == 0) && !std::ferror(f) && ok;
        ok = (std::fclose(f) == 0) && ok;
        return ok;
    };
    // Made as any new file is (0666 less the umask), and not forced to the disk: a saved message is
    // read back by the next step or the user, and a whole save is redone after a power cut.
    std::string error;
    if (!mm::WriteFileAtomically(path, write, 0666, &error, false)) {
        d_->error = error;
        return false;
    }
    return true;
}

// The message's header fields in message order: GMime keeps the Content-* fields
// of the top-level part apart from the others, so both lists are merged by offset.
const std::vector<void*>& Email::HeaderHandles() const {
    if (d_->headersValid) return d_->headers;
    std::vector<void*>& out = d_->headers;
    out.clear();
    d_->headersValid = true;
    if (!d_->message) return out;
    std::vector<std::pair<gint64, GMimeHeader*>> all;
    auto add = [&](GMimeHeaderList* list) {
        if (!list) return;
        for (int i = 0, n = g_mime_header_list_get_count(list); i < n; ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            gint64 off = g_mime_header_get_offset(h);
            all.emplace_back(off < 0 ? G_MAXINT64 : off, h);
        }
    };
    add(g_mime_object_get_header_list(GMIME_OBJECT(d_->message)));
    if (GMimeObject* top = g_mime_message_get_mime_part(d_->message)) add(g_mime_object_get_header_list(top));
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [off, h] : all) out.push_back(h);
    return out;
}

std::size_t Email::NumHeaderFields() const { return HeaderHandles().size(); }

std::string Email::GetHeaderFieldName(std::size_t index) const {
    const auto& all = HeaderHandles();
    if (index >= all.size()) return {};
    return EnsureUtf8(Str(g_mime_header_get_name(static_cast<GMimeHeader*>(all[index]))));
}

std::string Email::GetHeaderFieldValue(std::size_t index) const {
    const auto& all = HeaderHandles();
    if (index >= all.size()) return {};
    return DecodeHeaderText(UnfoldTrim(g_mime_header_get_raw_value(static_cast<GMimeHeader*>(all[index]))));
}

std::vector<HeaderField> Email::HeaderFields() const {
    std::vector<HeaderField> out;
    for (void* p : HeaderHandles()) {
        auto* h = static_cast<GMimeHeader*>(p);
        out.push_back(
            {EnsureUtf8(Str(g_mime_header_get_name(h))), DecodeHeaderText(UnfoldTrim(g_mime_header_get_raw_value(h)))});
    }
    return out;
}

namespace {
GMimeHeader* FindHeader(const std::vector<void*>& all, std::string_view name) {
    for (void* p : all) {
        auto* h = static_cast<GMimeHeader*>(p);
        if (mm::AsciiEqualsIgnoringCase(Str(g_mime_header_get_name(h)), name)) return h;
    }
    return nullptr;
}
}  // namespace

bool Email::HasHeaderField(std::string_view name) const { return FindHeader(HeaderHandles(), name) != nullptr; }

std::string Email::GetRawHeaderField(std::string_view name) const {
    GMimeHeader* h = FindHeader(HeaderHandles(), name);
    return h ? UnfoldTrim(g_mime_header_get_raw_value(h)) : std::string();
}

std::string Email::GetHeaderField(std::string_view name) const {
    GMimeHeader* h = FindHeader(HeaderHandles(), name);
    return h ? DecodeHeaderText(UnfoldTrim(g_mime_header_get_raw_value(h))) : std::string();
}

std::string Email::HeaderText() const {
    std::string text;
    const char* nl = d_->crlf ? "\r\n" : "\n";
    for (void* p : HeaderHandles()) {
        auto* h = static_cast<GMimeHeader*>(p);
        std::string raw = Str(g_mime_header_get_raw_value(h));
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.pop_back();
        std::string line = Str(g_mime_header_get_raw_name(h)) + ":";
        if (!raw.empty() && raw.front() != ' ' && raw.front() != '\t') line += ' ';
        line += raw;
        text += EnsureUtf8(line);
        text += nl;
    }
    return text;
}

std::string Email::Subject() const {
    if (!d_->message) return {};
    std::string raw = GetRawHeaderField("Subject");
    return raw.empty() ? std::string() : DecodeHeaderText(raw);
}

namespace {
std::vector<Address> AddressesOf(GMimeMessage* m, const char* header) {
    std::vector<Address> out;
    if (!m) return out;
    InternetAddressList* list = AddressHeader(GMIME_OBJECT(m), header);
    AppendAddresses(list, out);
    if (list) g_object_unref(list);
    return out;
}
}  // namespace

Address Email::From() const {
    auto list = AddressesOf(d_->message, "From");
    if (list.empty()) return {};
    return list.front();
}
std::vector<Address> Email::To() const { return AddressesOf(d_->message, "To"); }
std::vector<Address> Email::Cc() const { return AddressesOf(d_->message, "Cc"); }
std::vector<Address> Email::Bcc() const { return AddressesOf(d_->message, "Bcc"); }
std::vector<Address> Email::ReplyTo() const { return AddressesOf(d_->message, "Reply-To"); }

std::string Email::MessageId() const {
    if (!d_->message) return {};
    return EnsureUtf8(Str(g_mime_message_get_message_id(d_->message)));
}

bool Email::HasPlainTextBody() const { return d_->plain.object != nullptr || !d_->preamble.empty(); }
bool Email::HasHtmlBody() const { return d_->html.object != nullptr; }
std::string Email::PlainTextBody() const { return d_->plain.object ? d_->BodyText(d_->plain) : d_->preamble; }
std::string Email::HtmlBody() const { return d_->BodyText(d_->html); }
std::string Email::HtmlBodyAddress() const {
    return d_->html.object ? EnsureUtf8(Impl::AddressOf(d_->html.object, d_->html.base)) : std::string();
}
std::string Email::Body() const { return HasPlainTextBody() ? PlainTextBody() : HtmlBody(); }

std::size_t Email::NumAttachments() const { return d_->attachments.size(); }

std::vector<Attachment> Email::Attachments() const {
    std::vector<Attachment> out;
    for (const auto& s : d_->attachments) out.push_back(d_->MakeAttachment(s, false));
    return out;
}

std::string Email::AttachmentFilename(std::size_t index) const {
    if (index >= d_->attachments.size()) return {};
    return PartFileName(d_->attachments[index].object);
}

std::vector<Attachment> Email::RelatedItems() const {
    std::vector<Attachment> out;
    for (const auto& s : d_->related) out.push_back(d_->MakeAttachment(s, true));
    return out;
}

std::size_t Email::NumAttachedMessages() const { return d_->messages.size(); }

std::string Email::AttachedMessageBytes(std::size_t index) const {
    if (index >= d_->messages.size()) return {};
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(d_->messages[index].object));
    if (!inner) return {};
    return ObjectToBytes(GMIME_OBJECT(inner), d_->crlf);
}

Email Email::AttachedMessage(std::size_t index) const {
    Email e;
    std::string bytes = AttachedMessageBytes(index);
    if (!bytes.empty()) e.LoadFromMemory(bytes);
    return e;
}

void Email::SetTextBody(const std::string& text, const std::string& contentType) {
    if (!d_->message) return;
    bool wantHtml = mm::AsciiLower(contentType) == "text/html";
    Impl::Slot& slot = wantHtml ? d_->html : d_->plain;
    std::string utf8 = EnsureUtf8(text);
    // A richtext body is replaced by a text/plain part below, not given plain text as richtext.
    if (slot.object && GMIME_IS_TEXT_PART(slot.object) && !IsRichTextType(PartMimeType(slot.object))) {
        GMimeTextPart* part = GMIME_TEXT_PART(slot.object);
        g_mime_text_part_set_text(part, utf8.c_str());
        g_mime_part_set_content_encoding(
            GMIME_PART(part), g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
        d_->Classify();
        return;
    }
    GMimeTextPart* fresh = g_mime_text_part_new_with_subtype(wantHtml ? "html" : "plain");
    g_mime_text_part_set_text(fresh, utf8.c_str());
    g_mime_part_set_content_encoding(
        GMIME_PART(fresh), g_mime_part_get_best_content_encoding(GMIME_PART(fresh), GMIME_ENCODING_CONSTRAINT_7BIT));
    GMimeObject* freshObj = GMIME_OBJECT(fresh);
    GMimeObject* top = g_mime_message_get_mime_part(d_->message);
    const Impl::Slot& other = wantHtml ? d_->plain : d_->html;
    if (slot.object) {
        // A body part that is not a text part (or a richtext one): replace it where it stands.
        if (slot.parent)
            g_object_unref(
                g_mime_multipart_replace(slot.parent, g_mime_multipart_index_of(slot.parent, slot.object), freshObj));
        else g_mime_message_set_mime_part(d_->message, freshObj);
    } else if (other.object) {
        // Pair the new body with the other one in a multipart/alternative.
        GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
        GMimeObject* otherObj = other.object;
        g_object_ref(otherObj);
        if (other.parent)
            g_object_unref(g_mime_multipart_replace(other.parent, g_mime_multipart_index_of(other.parent, otherObj),
                                                    GMIME_OBJECT(alt)));
        else g_mime_message_set_mime_part(d_->message, GMIME_OBJECT(alt));
        if (wantHtml) {
            g_mime_multipart_add(alt, otherObj);
            g_mime_multipart_add(alt, freshObj);
        } else {
            g_mime_multipart_add(alt, freshObj);
            g_mime_multipart_add(alt, otherObj);
        }
        g_object_unref(otherObj);
        g_object_unref(alt);
    } else if (!top) {
        g_mime_message_set_mime_part(d_->message, freshObj);
    } else if (GMIME_IS_MULTIPART(top)) {
        g_mime_multipart_insert(GMIME_MULTIPART(top), 0, freshObj);
    } else {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_object_ref(top);
        g_mime_message_set_mime_part(d_->message, GMIME_OBJECT(mixed));
        g_mime_multipart_add(mixed, freshObj);
        g_mime_multipart_add(mixed, top);
        g_object_unref(top);
        g_object_unref(mixed);
    }
    g_object_unref(fresh);
    d_->Classify();
}

void Email::DropAttachments() {
    if (!d_->message) return;
    for (const auto& s : d_->attachments) d_->Remove(s);
    for (const auto& s : d_->messages) d_->Remove(s);
    d_->Classify();
}

void Email::NewMessage() {
    d_->Reset();
    d_->error.clear();
    d_->crlf = true;
    d_->message = g_mime_message_new(FALSE);
    GMimeTextPart* body = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_text(body, "");
    g_mime_message_set_mime_part(d_->message, GMIME_OBJECT(body));
    g_object_unref(body);
    d_->Classify();
}

void Email::SetSubject(const std::string& subject) {
    if (!d_->message) return;
    g_mime_message_set_subject(d_->message, EnsureUtf8(subject).c_str(), "utf-8");
    d_->Classify();
}

namespace {
GMimeAddressType KindType(Email::RecipientKind kind) {
    switch (kind) {
        case Email::RecipientKind::To: return GMIME_ADDRESS_TYPE_TO;
        case Email::RecipientKind::Cc: return GMIME_ADDRESS_TYPE_CC;
        case Email::RecipientKind::Bcc: return GMIME_ADDRESS_TYPE_BCC;
    }
    return GMIME_ADDRESS_TYPE_TO;
}
}  // namespace

void Email::SetFrom(const Address& from) {
    if (!d_->message) return;
    InternetAddressList* list = g_mime_message_get_addresses(d_->message, GMIME_ADDRESS_TYPE_FROM);
    internet_address_list_clear(list);
    InternetAddress* ia = internet_address_mailbox_new(EnsureUtf8(from.name).c_str(), EnsureUtf8(from.address).c_str());
    internet_address_list_add(list, ia);
    g_object_unref(ia);
    d_->Classify();
}

void Email::AddRecipients(RecipientKind kind, const std::string& addressList) {
    if (!d_->message) return;
    std::string text = EnsureUtf8(addressList);
    InternetAddressList* parsed = internet_address_list_parse(Runtime().parser, text.c_str());
    if (!parsed) return;
    internet_address_list_append(g_mime_message_get_addresses(d_->message, KindType(kind)), parsed);
    g_object_unref(parsed);
    d_->Classify();
}

void Email::ClearRecipients(RecipientKind kind) {
    if (!d_->message) return;
    internet_address_list_clear(g_mime_message_get_addresses(d_->message, KindType(kind)));
    d_->Classify();
}

void Email::SetDate(std::time_t utc, int utcOffsetMinutes) {
    if (!d_->message) return;
    GTimeZone* zone = g_time_zone_new_offset(utcOffsetMinutes * 60);
    GDateTime* when = g_date_time_new_from_unix_utc(gint64(utc));
    GDateTime* local = when ? g_date_time_to_timezone(when, zone) : nullptr;
    if (local) g_mime_message_set_date(d_->message, local);
    if (local) g_date_time_unref(local);
    if (when) g_date_time_unref(when);
    g_time_zone_unref(zone);
    d_->Classify();
}

void Email::SetHeaderField(const std::string& name, const std::string& value) {
    if (!d_->message || name.empty()) return;
    g_mime_object_set_header(GMIME_OBJECT(d_->message), name.c_str(), EnsureUtf8(value).c_str(), "utf-8");
    d_->Classify();
}

void Email::RemoveHeaderField(const std::string& name) {
    if (!d_->message || name.empty()) return;
    while (g_mime_object_remove_header(GMIME_OBJECT(d_->message), name.c_str())) {
    }
    if (GMimeObject* top = g_mime_message_get_mime_part(d_->message))
        if (IStartsWith(name, "content-"))
            while (g_mime_object_remove_header(top, name.c_str())) {
            }
    d_->Classify();
}

namespace {
// Files up to this size are read into memory when attached; bigger ones stay open until the
// message is written (which bounds the descriptors a message with many attachments holds).
constexpr gint64 kAttachFromFileAbove = gint64(1) << 20;
}  // namespace

void Email::AddAttachment(const Attachment& attachment) {
    if (!d_->message) return;
    GMimeStream* stream = MemoryStreamOf(attachment.data.data(), attachment.data.size());
    d_->AddAttachmentPart(attachment, stream);
    g_object_unref(stream);
}

bool Email::AddAttachmentFile(const Attachment& attachment, const std::string& path) {
    if (!d_->message) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (gint64(st.st_size) <= kAttachFromFileAbove) {
        Attachment copy = attachment;
        if (!mm::ReadWholeFile(path, copy.data) || copy.data.size() != size_t(st.st_size)) return false;
        AddAttachment(copy);
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    GMimeStream* stream = g_mime_stream_fs_new(fd);  // owns the descriptor
    d_->AddAttachmentPart(attachment, stream);
    g_object_unref(stream);
    return true;
}

void Email::Impl::AddAttachmentPart(const Attachment& attachment, GMimeStream* stream) {
    std::string type = attachment.contentType.empty() ? "application/octet-stream" : attachment.contentType;
    size_t slash = type.find('/');
    std::string major = slash == std::string::npos ? type : type.substr(0, slash);
    std::string minor = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
    GMimePart* part = g_mime_part_new_with_type(major.c_str(), minor.c_str());
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    if (!attachment.filename.empty()) g_mime_part_set_filename(part, EnsureUtf8(attachment.filename).c_str());
    g_mime_object_set_disposition(GMIME_OBJECT(part), attachment.isInline ? "inline" : "attachment");
    if (!attachment.filename.empty())
        g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part), "filename",
                                                        EnsureUtf8(attachment.filename).c_str());
    if (!attachment.contentId.empty()) g_mime_object_set_content_id(GMIME_OBJECT(part), attachment.contentId.c_str());
    g_mime_part_set_content_encoding(
        part, attachment.keepBytes ? GMIME_CONTENT_ENCODING_BASE64
                                   : g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));

    AddToMixed(GMIME_OBJECT(part));
    g_object_unref(part);
    Classify();
}

bool Email::AddAttachedMessage(std::string_view emlBytes, const std::string& filename) {
    if (!d_->message) return false;
    Email inner;
    if (!inner.LoadFromMemory(emlBytes)) return false;
    GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner.d_->message);
    g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
    if (!filename.empty())
        g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part), "filename", EnsureUtf8(filename).c_str());
    d_->AddToMixed(GMIME_OBJECT(part));
    g_object_unref(part);
    d_->Classify();
    return true;
}

namespace {
void RenewBoundariesOf(GMimeObject* obj, int depth) {
    if (!obj || depth > kMaxNesting) return;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        g_mime_multipart_set_boundary(mp, nullptr);
        for (int i = 0, n = g_mime_multipart_get_count(mp); i < n; ++i)
            RenewBoundariesOf(g_mime_multipart_get_part(mp, i), depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (m) RenewBoundariesOf(g_mime_message_get_mime_part(m), depth + 1);
    }
}
}  // namespace

void Email::RenewBoundaries() {
    if (!d_->message) return;
    RenewBoundariesOf(g_mime_message_get_mime_part(d_->message), 0);
    d_->Classify();
}

namespace {
// The message's Date header, parsed (zone names in any case); null without one.
GDateTime* MessageDate(GMimeMessage* message) {
    if (!message) return nullptr;
    return DecodeDate(g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
}
}  // namespace

bool Email::HasDate() const {
    GDateTime* dt = MessageDate(d_->message);
    if (dt) g_date_time_unref(dt);
    return dt != nullptr;
}

std::time_t Email::UtcTime() const {
    GDateTime* dt = MessageDate(d_->message);
    if (!dt) return std::time(nullptr);
    std::time_t t = std::time_t(g_date_time_to_unix(dt));
    g_date_time_unref(dt);
    return t;
}

namespace {
DateTime FromTm(const std::tm& tm) {
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    d.dayOfWeek = tm.tm_wday;
    return d;
}
}  // namespace

DateTime Email::UtcDate() const {
    std::time_t t = UtcTime();
    std::tm tm{};
    gmtime_r(&t, &tm);
    return FromTm(tm);
}

DateTime Email::LocalDate() const {
    std::time_t t = UtcTime();
    std::tm tm{};
    localtime_r(&t, &tm);
    return FromTm(tm);
}

int Email::UtcOffsetMinutes() const {
    GDateTime* dt = MessageDate(d_->message);
    if (!dt) return 0;
    int minutes = int(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE);
    g_date_time_unref(dt);
    return minutes;
}

}  // namespace mime
