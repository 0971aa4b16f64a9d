#include "platform/items/html_safety.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/core/html_escape.h"
#include "platform/core/url.h"
#include "platform/items/text_util.h"
#include "platform/mime/charset.h"

namespace items {

const char kHtmlContentSecurityPolicy[] =
    "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src data:; "
    "script-src 'none'; object-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";

namespace {

using detail::AsciiLower;

// Case-insensitive find of an ASCII needle.
size_t IFind(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.empty()) return from;
    const char first = AsciiLower(needle[0]);
    const bool firstIsLetter = first >= 'a' && first <= 'z';
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (!firstIsLetter) {
            // Jump to the next place the first character stands.
            const void* at = std::memchr(hay.data() + i, first, hay.size() - needle.size() + 1 - i);
            if (!at) break;
            i = size_t(static_cast<const char*>(at) - hay.data());
        } else if (AsciiLower(hay[i]) != first) {
            continue;
        }
        size_t j = 1;
        while (j < needle.size() && AsciiLower(hay[i + j]) == AsciiLower(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

struct Attr {
    std::string name;  // lower case
    std::string value;
    bool hasValue = false;
};

struct Tag {
    std::string name;  // lower case, without '/'
    bool closing = false;
    bool selfClosing = false;
    std::vector<Attr> attrs;
};

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Parses the tag starting at html[pos] == '<'. Returns the position after '>'
// (or the end), and whether it was a tag at all.
bool ParseTag(std::string_view html, size_t pos, Tag& tag, size_t& end) {
    size_t i = pos + 1;
    tag = Tag{};
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    size_t nameStart = i;
    while (i < html.size() && IsNameChar(html[i])) ++i;
    if (i == nameStart || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) return false;
    tag.name = AsciiLower(html.substr(nameStart, i - nameStart));
    while (i < html.size()) {
        while (i < html.size() && (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/')) {
            if (html[i] == '/' && i + 1 < html.size() && html[i + 1] == '>') tag.selfClosing = true;
            ++i;
        }
        if (i >= html.size()) break;
        if (html[i] == '>') {
            end = i + 1;
            return true;
        }
        size_t an = i;
        while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '=' &&
               html[i] != '>' && !(html[i] == '/' && i + 1 < html.size() && html[i + 1] == '>'))
            ++i;
        Attr a;
        a.name = AsciiLower(html.substr(an, i - an));
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            a.hasValue = true;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char q = html[i++];
                size_t vs = i;
                while (i < html.size() && html[i] != q) ++i;
                a.value = std::string(html.substr(vs, i - vs));
                if (i < html.size()) ++i;
            } else {
                size_t vs = i;
                while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>') ++i;
                a.value = std::string(html.substr(vs, i - vs));
            }
        }
        bool plainName = !a.name.empty();
        for (char ch : a.name)
            if (!IsNameChar(ch)) plainName = false;
        if (plainName) tag.attrs.push_back(std::move(a));
    }
    end = html.size();
    return true;
}

// Reads a page as a sequence of text runs and tags, the one way the sanitiser and the text
// extraction both read markup. Comments, declarations ("<!...>") and processing
// instructions ("<?...>") are passed over; a '<' that starts no tag comes as a token of its own.
// A caller that skips an element's content moves `pos` past it.
class Tokenizer {
public:
    enum class Kind { End, Text, StrayLt, Tag };

    explicit Tokenizer(std::string_view html) : html_(html) {}

    Kind Next() {
        while (pos < html_.size()) {
            if (html_[pos] != '<') {
                size_t next = html_.find('<', pos);
                if (next == std::string_view::npos) next = html_.size();
                text = html_.substr(pos, next - pos);
                pos = next;
                return Kind::Text;
            }
            if (html_.substr(pos, 4) == "<!--") {
                size_t e = html_.find("-->", pos + 4);
                pos = e == std::string_view::npos ? html_.size() : e + 3;
                continue;
            }
            if (pos + 1 < html_.size() && (html_[pos + 1] == '!' || html_[pos + 1] == '?')) {
                size_t e = html_.find('>', pos);
                pos = e == std::string_view::npos ? html_.size() : e + 1;
                continue;
            }
            size_t end = 0;
            if (!ParseTag(html_, pos, tag, end)) {
                ++pos;
                return Kind::StrayLt;
            }
            pos = end;
            return Kind::Tag;
        }
        return Kind::End;
    }

    size_t pos = 0;         // where the next token starts
    std::string_view text;  // the last Text token
    Tag tag;                // the last Tag token

private:
    std::string_view html_;
};

uint32_t NamedEntity(std::string_view name) {
    static const std::pair<const char*, uint32_t> table[] = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
        {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
        {"rdquo", 0x201D}, {"bull", 0x2022},  {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},
        {"cent", 0xA2},    {"sect", 0xA7},    {"deg", 0xB0},     {"laquo", 0xAB},   {"raquo", 0xBB},
        {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},
        {"Uuml", 0xDC},    {"szlig", 0xDF},   {"eacute", 0xE9},  {"egrave", 0xE8},  {"agrave", 0xE0},
        {"aacute", 0xE1},  {"ccedil", 0xE7},  {"ntilde", 0xF1},  {"times", 0xD7},   {"middot", 0xB7},
        {"zwnj", 0x200C},  {"shy", 0xAD},     {"tab", '\t'},     {"newline", '\n'},
    };
    for (auto& [n, c] : table)
        if (name == n) return c;
    return 0;
}

std::string DecodeEntities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(';', i);
        size_t j = i + 1;
        if (j < s.size() && s[j] == '#') {
            ++j;
            bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            size_t k = j;
            uint32_t cp = 0;
            while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k]))
                                        : std::isdigit(static_cast<unsigned char>(s[k])))) {
                cp = cp * (hex ? 16 : 10) + uint32_t(std::isdigit(static_cast<unsigned char>(s[k]))
                                                         ? s[k] - '0'
                                                         : AsciiLower(s[k]) - 'a' + 10);
                if (cp > 0x10FFFF) cp = 0x110000;
                ++k;
            }
            if (k > j) {
                mime::AppendUtf8OrReplacement(out, cp);
                i = (k < s.size() && s[k] == ';') ? k : k - 1;
                continue;
            }
        } else if (semi != std::string_view::npos && semi - i <= 10) {
            uint32_t cp = NamedEntity(s.substr(i + 1, semi - i - 1));
            if (cp) {
                mime::AppendUtf8OrReplacement(out, cp);
                i = semi;
                continue;
            }
        }
        out += '&';
    }
    return out;
}

// A URL attribute value reduced to what decides its meaning: entities
// decoded, whitespace and control characters removed, lower case.
std::string NormalizedUrl(std::string_view value) {
    std::string d = DecodeEntities(value);
    std::string out;
    for (unsigned char c : d)
        if (c > 0x20 && c != 0x7F) out += AsciiLower(char(c));
    return out;
}

bool SafeImageSource(const std::string& url) {
    if (url.rfind("cid:", 0) == 0) return true;
    for (const char* t :
         {"data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif", "data:image/bmp", "data:image/webp"})
        if (url.rfind(t, 0) == 0) return true;
    return false;
}

bool SafeLink(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("mailto:", 0) == 0 ||
           url.rfind("#", 0) == 0;
}

// Elements dropped together with everything inside them.
bool DropWithContent(const std::string& n) {
    static const char* names[] = {"script",   "iframe",  "frameset", "object", "applet", "svg",  "math",
                                  "template", "noembed", "noframes", "xml",    "audio",  "video"};
    for (auto* x : names)
        if (n == x) return true;
    return false;
}

// Of the elements dropped with their content, those a browser ends with the document when they are left open,
// and shows the text of: left open, only their start tag goes.
bool ShownWhenUnclosed(const std::string& n) { return n == "object" || n == "applet" || n == "svg" || n == "math"; }

// Elements whose tags are dropped but whose text stays. <embed> and <frame>
// are empty elements: nothing after them belongs to them.
bool DropTagOnly(const std::string& n) {
    static const char* names[] = {"base",  "link",  "meta",     "form",   "input",    "button", "select", "option",
                                  "embed", "frame", "textarea", "keygen", "portal",   "source", "track",  "param",
                                  "html",  "head",  "body",     "title",  "noscript", "isindex"};
    for (auto* x : names)
        if (n == x) return true;
    return false;
}

bool IsUrlAttr(const std::string& n) {
    static const char* names[] = {"src",      "href",    "background", "lowsrc", "dynsrc",     "poster",     "cite",
                                  "longdesc", "data",    "codebase",   "action", "formaction", "xlink:href", "srcset",
                                  "usemap",   "profile", "manifest",   "ping",   "icon"};
    for (auto* x : names)
        if (n == x) return true;
    return false;
}

// CSS reduced to one spelling, which is both what the checks below read and what is written back: escapes
// decoded (a backslash left over is dropped, so nothing decoded can spell a second escape), comments taken out,
// and line breaks, tabs and other control characters turned into spaces. A browser or the office reading the
// written text sees the very characters that were checked.
std::string NormalizeCss(std::string_view in) {
    auto isBreak = [](char c) { return c == '\n' || c == '\r' || c == '\f'; };
    std::string dec;
    dec.reserve(in.size());
    for (size_t k = 0; k < in.size(); ++k) {
        if (in[k] != '\\') {
            dec += in[k];
            continue;
        }
        size_t h = k + 1;
        uint32_t cp = 0;
        while (h < in.size() && h < k + 7 && std::isxdigit(static_cast<unsigned char>(in[h]))) {
            char d = AsciiLower(in[h]);
            cp = cp * 16 + uint32_t(d <= '9' ? d - '0' : d - 'a' + 10);
            ++h;
        }
        if (h > k + 1) {
            // One white space after a hex escape belongs to it (CR LF counts as one).
            if (h + 1 < in.size() && in[h] == '\r' && in[h + 1] == '\n') h += 2;
            else if (h < in.size() && (in[h] == ' ' || in[h] == '\t' || isBreak(in[h]))) ++h;
            mime::AppendUtf8OrReplacement(dec, cp == 0 ? 0xFFFD : cp);
            k = h - 1;
        } else if (h < in.size()) {
            // A backslash before a line break joins the lines; before any other character it stands for it.
            if (in[h] == '\r' && h + 1 < in.size() && in[h + 1] == '\n') ++h;
            if (!isBreak(in[h])) dec += in[h];
            k = h;
        }
    }
    // Comments out, and the backslashes left: a '/' that comes to stand before a '*' once a comment or a
    // backslash is gone starts a comment as well, so no "/*" is written.
    std::string out;
    out.reserve(dec.size());
    for (size_t k = 0; k < dec.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(dec[k]);
        if (c == '\\') continue;
        if (c == '*' && !out.empty() && out.back() == '/') {
            out.pop_back();
            size_t e = dec.find("*/", k + 1);
            if (e == std::string::npos) break;
            k = e + 1;
            continue;
        }
        out += c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
    return out;
}

// Whether the inside of a url() is one address and nothing more (quoted or not): no white space, quote,
// parenthesis, backslash or brace in it that could end it early and start something else.
bool PlainAddress(std::string_view inner) {
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
        inner = inner.substr(1, inner.size() - 2);
    if (inner.empty()) return false;
    for (unsigned char c : inner)
        if (!(std::isalnum(c) || std::strchr("+/=:;,._%@-!~*&#?", c) || c >= 0x80)) return false;
    return true;
}

// Whether `word` (lower case) stands at css[i], spaces allowed between its characters; returns the position after
// it, or npos. Some readers join what a space or a line break parted, so "u rl(" counts as "url(".
size_t LooseMatch(std::string_view css, size_t i, std::string_view word) {
    for (size_t w = 0; w < word.size(); ++w) {
        if (w > 0)
            while (i < css.size() && css[i] == ' ') ++i;
        if (i >= css.size()) return std::string_view::npos;
        char c = css[i];
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
        if (c != word[w]) return std::string_view::npos;
        ++i;
    }
    return i;
}

std::string SanitizeCss(std::string_view cssIn, const InlinePictures* pictures) {
    std::string css = NormalizeCss(cssIn);
    std::string out;
    size_t i = 0;
    while (i < css.size()) {
        size_t m;
        if ((m = LooseMatch(css, i, "@import")) != std::string::npos) {
            size_t semi = css.find(';', m);
            i = semi == std::string::npos ? css.size() : semi + 1;
            continue;
        }
        size_t open = LooseMatch(css, i, "url(");
        if (open == std::string::npos) open = LooseMatch(css, i, "src(");
        if (open != std::string::npos) {
            size_t close = css.find(')', open);
            std::string inner = css.substr(open, (close == std::string::npos ? css.size() : close) - open);
            std::string url = NormalizedUrl(inner);
            url.erase(std::remove_if(url.begin(), url.end(), [](char c) { return c == '"' || c == '\''; }), url.end());
            std::string own;
            if (!SafeImageSource(url) && pictures) {
                std::string ref = inner;
                ref.erase(std::remove_if(ref.begin(), ref.end(), [](char c) { return c == '"' || c == '\''; }),
                          ref.end());
                own = pictures->Find(ref);
                if (!SafeImageSource(NormalizedUrl(own))) own.clear();
            }
            if (SafeImageSource(url) && PlainAddress(inner)) out += "url(" + inner + ")";
            else if (!own.empty()) out += "url(" + NormalizeCss(own) + ")";
            else out += "none";
            i = close == std::string::npos ? css.size() : close + 1;
            continue;
        }
        if ((m = LooseMatch(css, i, "image-set(")) != std::string::npos) {
            // image-set() fetches bare strings as well as url()s: it goes whole, to its closing parenthesis.
            int depth = 1;
            while (m < css.size() && depth > 0) {
                if (css[m] == '(') ++depth;
                if (css[m] == ')') --depth;
                ++m;
            }
            out += "none";
            i = m;
            continue;
        }
        if ((m = LooseMatch(css, i, "expression(")) != std::string::npos ||
            (m = LooseMatch(css, i, "behavior:")) != std::string::npos ||
            (m = LooseMatch(css, i, "-moz-binding")) != std::string::npos) {
            out += "x-removed";
            i = m - 1;
            continue;
        }
        out += css[i++];
    }
    return out;
}

// An attribute value as a browser must read it back: '&' escaped too, so that
// no entity the value spells after decoding is decoded a second time.
std::string EscapeAttr(std::string_view v) { return mm::HtmlEscape(v); }

size_t SkipElement(std::string_view html, size_t from, const std::string& name);

// Where the search for an element's close tag found none: from there on there is none (so that many open
// elements cost one search each, not one pass over the rest of the page each).
using NoCloseFrom = std::vector<std::pair<std::string, size_t>>;

// Position after a dropped element's content: after its close tag, or where it started when it is left open
// and a browser would show what follows.
size_t SkipDropped(std::string_view html, size_t from, const std::string& name, NoCloseFrom& noClose) {
    if (!ShownWhenUnclosed(name)) return SkipElement(html, from, name);
    for (auto& [n, at] : noClose)
        if (n == name && from >= at) return from;
    if (IFind(html, "</" + name, from) == std::string_view::npos) {
        noClose.emplace_back(name, from);
        return from;
    }
    return SkipElement(html, from, name);
}

// Position just after the matching close tag of a raw-text or dropped element.
size_t SkipElement(std::string_view html, size_t from, const std::string& name) {
    size_t p = from;
    while (true) {
        size_t c = IFind(html, "</" + name, p);
        if (c == std::string_view::npos) return html.size();
        size_t after = c + 2 + name.size();
        if (after >= html.size() || !IsNameChar(html[after])) {
            size_t gt = html.find('>', after);
            return gt == std::string_view::npos ? html.size() : gt + 1;
        }
        p = after;
    }
}

}  // namespace

std::string SanitizeHtml(std::string_view html, const InlinePictures* pictures) {
    NoCloseFrom noClose;
    std::string out;
    out.reserve(html.size());
    Tokenizer tokens(html);
    size_t& i = tokens.pos;
    const Tag& tag = tokens.tag;
    for (Tokenizer::Kind kind; (kind = tokens.Next()) != Tokenizer::Kind::End;) {
        if (kind == Tokenizer::Kind::Text) {
            out.append(tokens.text);
            continue;
        }
        if (kind == Tokenizer::Kind::StrayLt) {
            out += "&lt;";
            continue;
        }
        if (DropWithContent(tag.name)) {
            if (!tag.closing && !tag.selfClosing) i = SkipDropped(html, i, tag.name, noClose);
            continue;
        }
        if (tag.name == "style") {
            if (tag.closing) continue;
            size_t close = SkipElement(html, i, "style");
            size_t contentEnd = IFind(html, "</style", i);
            if (contentEnd == std::string_view::npos || contentEnd > close) contentEnd = close;
            // Read with entities decoded, as some readers do even here. CSS escapes decoded may spell
            // "</style>", and an entity left may be decoded by such a reader: no '<' and no '&' go back out raw.
            std::string css = SanitizeCss(DecodeEntities(html.substr(i, contentEnd - i)), pictures);
            std::string escaped;
            for (char ch : css) {
                if (ch == '<') escaped += "\\3c ";
                else if (ch == '&') escaped += "\\26 ";
                else escaped += ch;
            }
            out += "<style>" + escaped + "</style>";
            i = close;
            continue;
        }
        if (DropTagOnly(tag.name)) continue;
        if (tag.closing) {
            out += "</" + tag.name + ">";
            continue;
        }
        out += "<" + tag.name;
        for (auto& a : tag.attrs) {
            if (a.name.rfind("on", 0) == 0) continue;  // event handlers
            if (a.name == "srcdoc" || a.name == "srcset" || a.name == "formaction" || a.name == "action" ||
                a.name == "http-equiv" || a.name == "xmlns:xlink" || a.name.find(':') != std::string::npos)
                continue;
            // Checked and written back decoded: the browser reads exactly the value checked.
            std::string value = DecodeEntities(a.value);
            if (a.name == "style") {
                value = SanitizeCss(value, pictures);
            } else if (IsUrlAttr(a.name)) {
                std::string url = NormalizedUrl(a.value);
                bool link = a.name == "href" && (tag.name == "a" || tag.name == "area");
                bool keep = link ? SafeLink(url) : SafeImageSource(url);
                if (!keep && !link && pictures) {
                    std::string own = pictures->Find(value);
                    if (!own.empty() && SafeImageSource(NormalizedUrl(own))) {
                        value = own;
                        keep = true;
                    }
                }
                if (!keep) continue;
            }
            out += " " + a.name;
            if (a.hasValue) out += "=\"" + EscapeAttr(value) + "\"";
            if (a.name == "href" && (tag.name == "a" || tag.name == "area")) out += " rel=\"noreferrer noopener\"";
        }
        if (tag.selfClosing) out += " /";
        out += ">";
    }
    return out;
}

void InlinePictures::Add(std::string_view location, std::string_view base, std::string source) {
    std::string written = AsciiLower(mm::TrimUrl(location));
    if (written.empty() || source.empty()) return;
    pictures_.push_back({AsciiLower(mm::ResolveUrl(base, location)), written, std::move(source)});
}

std::string InlinePictures::Find(std::string_view reference) const {
    std::string written = AsciiLower(mm::TrimUrl(reference));
    if (written.empty() || written.rfind("cid:", 0) == 0 || written.rfind("data:", 0) == 0) return {};
    std::string address = AsciiLower(mm::ResolveUrl(pageBase_, reference));
    for (const Picture& p : pictures_)
        if (p.address == address) return p.source;
    // Names written alike on both sides match even where no base makes them absolute.
    for (const Picture& p : pictures_)
        if (p.written == written) return p.source;
    return {};
}

std::string HtmlBaseHref(std::string_view html) {
    size_t p = 0;
    while ((p = IFind(html, "<base", p)) != std::string_view::npos) {
        Tag tag;
        size_t end = 0;
        if (ParseTag(html, p, tag, end) && tag.name == "base" && !tag.closing) {
            for (const Attr& a : tag.attrs)
                if (a.name == "href") return mm::TrimUrl(DecodeEntities(a.value));
        }
        p += 5;
    }
    return {};
}

std::string HtmlBodyContent(std::string_view html) {
    size_t b = IFind(html, "<body");
    if (b != std::string_view::npos) {
        size_t gt = html.find('>', b);
        if (gt == std::string_view::npos) return {};
        size_t e = IFind(html, "</body", gt);
        return std::string(html.substr(gt + 1, (e == std::string_view::npos ? html.size() : e) - gt - 1));
    }
    size_t h = IFind(html, "<head");
    if (h != std::string_view::npos) {
        size_t e = IFind(html, "</head", h);
        if (e != std::string_view::npos) {
            size_t gt = html.find('>', e);
            return std::string(html.substr(gt == std::string_view::npos ? html.size() : gt + 1));
        }
    }
    return std::string(html);
}

std::string HtmlHeadStyles(std::string_view html) {
    size_t limit = IFind(html, "<body");
    if (limit == std::string_view::npos) limit = html.size();
    std::string out;
    size_t p = 0;
    while (true) {
        size_t s = IFind(html, "<style", p);
        if (s == std::string_view::npos || s >= limit) break;
        size_t gt = html.find('>', s);
        if (gt == std::string_view::npos) break;
        size_t e = IFind(html, "</style", gt);
        if (e == std::string_view::npos) e = html.size();
        out.append(html.substr(gt + 1, e - gt - 1));
        out += "\n";
        p = e;
        if (p >= html.size()) break;
    }
    return out;
}

std::string HtmlToText(std::string_view html) {
    NoCloseFrom noClose;
    std::string out;
    bool space = false;
    auto newline = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        size_t n = 0;
        for (size_t k = out.size(); k > 0 && out[k - 1] == '\n'; --k) ++n;
        if (n < 2 && !out.empty()) out += '\n';
        space = false;
    };
    auto flushText = [&](std::string_view raw) {
        std::string d = DecodeEntities(raw);
        for (char ch : d) {
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
                space = true;
            } else {
                if (space && !out.empty() && out.back() != '\n') out += ' ';
                space = false;
                out += ch;
            }
        }
    };
    Tokenizer tokens(html);
    size_t& i = tokens.pos;
    const Tag& tag = tokens.tag;
    for (Tokenizer::Kind kind; (kind = tokens.Next()) != Tokenizer::Kind::End;) {
        if (kind == Tokenizer::Kind::Text) {
            flushText(tokens.text);
            continue;
        }
        if (kind == Tokenizer::Kind::StrayLt) {
            flushText("<");
            continue;
        }
        const std::string& n = tag.name;
        if (!tag.closing && (n == "script" || n == "style" || n == "head" || n == "title" || DropWithContent(n))) {
            if (!tag.selfClosing) i = SkipDropped(html, i, n, noClose);
            continue;
        }
        if (n == "br" || n == "p" || n == "div" || n == "tr" || n == "li" || n == "table" || n == "blockquote" ||
            n == "pre" || n == "hr" ||
            (n.size() == 2 && n[0] == 'h' && std::isdigit(static_cast<unsigned char>(n[1])))) {
            if (n == "br" || !tag.closing || n != "li") newline();
        } else if (n == "td" || n == "th") {
            if (!tag.closing && !out.empty() && out.back() != '\n') out += '\t';
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    size_t s = 0;
    while (s < out.size() && out[s] == '\n') ++s;
    return out.substr(s);
}

std::string HtmlMetaCharset(std::string_view html) {
    size_t limit = std::min<size_t>(html.size(), 8192);
    std::string_view head = html.substr(0, limit);
    size_t p = 0;
    while (true) {
        size_t m = IFind(head, "<meta", p);
        if (m == std::string_view::npos) return {};
        size_t gt = head.find('>', m);
        if (gt == std::string_view::npos) gt = head.size();
        std::string_view tag = head.substr(m, gt - m);
        size_t c = IFind(tag, "charset=");
        if (c != std::string_view::npos) {
            size_t v = c + 8;
            while (v < tag.size() && (tag[v] == '"' || tag[v] == '\'' || tag[v] == ' ')) ++v;
            size_t e = v;
            while (e < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[e])) || tag[e] == '-' ||
                                      tag[e] == '_' || tag[e] == ':' || tag[e] == '.'))
                ++e;
            if (e > v) return AsciiLower(tag.substr(v, e - v));
        }
        p = gt;
    }
}

std::string SetHtmlCharsetUtf8(std::string_view html) {
    std::string out(html);
    size_t p = 0;
    while (true) {
        size_t m = IFind(out, "<meta", p);
        if (m == std::string::npos) break;
        size_t gt = out.find('>', m);
        if (gt == std::string::npos) break;
        size_t c = IFind(std::string_view(out).substr(m, gt - m), "charset=");
        if (c != std::string::npos) {
            size_t v = m + c + 8;
            while (v < gt && (out[v] == '"' || out[v] == '\'' || out[v] == ' ')) ++v;
            size_t e = v;
            while (e < gt && (std::isalnum(static_cast<unsigned char>(out[e])) || out[e] == '-' || out[e] == '_' ||
                              out[e] == ':' || out[e] == '.'))
                ++e;
            out.replace(v, e - v, "utf-8");
            gt = out.find('>', m);
        }
        p = gt == std::string::npos ? out.size() : gt;
    }
    return out;
}

}  // namespace items
