// Fuzz target: the HTML sanitiser. Whatever the input, the page it writes must not make a browser or the office
// reach out: no element that loads or runs something, no event handler, no address attribute other than the
// page's own pictures (cid:, data:image/) and followable links, and no CSS that fetches (url() and src() to
// anything but the page's own pictures, @import, image-set()), in any spelling a reader decodes (entities, CSS
// escapes, comments, line breaks and other white space inside the words). A violation aborts with the input
// and the output.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/items/html_safety.h"

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Numeric references and the named ones that can spell CSS or an address (a reader may know many more; those
// that matter here are the ASCII ones).
std::string DecodeEntities(std::string_view s) {
    static const std::pair<const char*, char> named[] = {
        {"amp", '&'},  {"lt", '<'},       {"gt", '>'},     {"quot", '"'}, {"apos", '\''},
        {"tab", '\t'}, {"newline", '\n'}, {"colon", ':'},  {"lpar", '('}, {"rpar", ')'},
        {"sol", '/'},  {"bsol", '\\'},    {"commat", '@'}, {"num", '#'},  {"semi", ';'},
        {"ast", '*'},  {"period", '.'},   {"comma", ','},  {"excl", '!'}, {"equals", '='}};
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t j = i + 1;
        if (j < s.size() && s[j] == '#') {
            ++j;
            bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            size_t k = j;
            uint64_t cp = 0;
            while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k]))
                                        : std::isdigit(static_cast<unsigned char>(s[k])))) {
                int d = std::isdigit(static_cast<unsigned char>(s[k]))
                            ? s[k] - '0'
                            : std::tolower(static_cast<unsigned char>(s[k])) - 'a' + 10;
                cp = std::min<uint64_t>(cp * (hex ? 16 : 10) + uint64_t(d), 0x110000);
                ++k;
            }
            if (k > j) {
                AppendUtf8(out, uint32_t(cp));
                i = (k < s.size() && s[k] == ';') ? k : k - 1;
                continue;
            }
        } else {
            bool done = false;
            for (auto& [name, c] : named) {
                std::string_view n(name);
                if (s.substr(j, n.size()) == n) {
                    out += c;
                    i = j + n.size() - 1;
                    if (i + 1 < s.size() && s[i + 1] == ';') ++i;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += '&';
    }
    return out;
}

[[noreturn]] void Fail(const char* what, std::string_view detail, std::string_view input, std::string_view output) {
    std::fprintf(stderr, "fetch survives: %s: ", what);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::fputs("\n--- input\n", stderr);
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputs("\n--- output\n", stderr);
    std::fwrite(output.data(), 1, output.size(), stderr);
    std::fputs("\n", stderr);
    std::abort();
}

struct Checker {
    std::string_view input, output;

    static bool OwnPicture(const std::string& url) {
        if (url.rfind("cid:", 0) == 0) return true;
        for (const char* t : {"data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif", "data:image/bmp",
                              "data:image/webp"})
            if (url.rfind(t, 0) == 0) return true;
        return false;
    }
    // An address as a reader takes it: white space and controls anywhere are dropped, case does not count.
    static std::string Squeezed(std::string_view v) {
        std::string out;
        for (unsigned char c : v)
            if (c > 0x20 && c != 0x7F && c != '"' && c != '\'') out += char(std::tolower(c));
        return out;
    }

    // CSS as a lenient reader sees it: escapes decoded, comments out, every white space and control out.
    static std::string CssSqueezed(std::string_view in) {
        std::string dec;
        for (size_t k = 0; k < in.size(); ++k) {
            if (in[k] != '\\') {
                dec += in[k];
                continue;
            }
            size_t h = k + 1;
            uint32_t cp = 0;
            while (h < in.size() && h < k + 7 && std::isxdigit(static_cast<unsigned char>(in[h]))) {
                char d = char(std::tolower(static_cast<unsigned char>(in[h])));
                cp = cp * 16 + uint32_t(d <= '9' ? d - '0' : d - 'a' + 10);
                ++h;
            }
            if (h > k + 1) {
                AppendUtf8(dec, cp);
                k = h - 1;
            } else if (h < in.size()) {
                dec += in[h];
                k = h;
            }
        }
        std::string out;
        for (size_t k = 0; k < dec.size(); ++k) {
            if (dec[k] == '/' && k + 1 < dec.size() && dec[k + 1] == '*') {
                size_t e = dec.find("*/", k + 2);
                if (e == std::string::npos) break;
                k = e + 1;
                continue;
            }
            unsigned char c = static_cast<unsigned char>(dec[k]);
            if (c > 0x20 && c != 0x7F) out += char(std::tolower(c));
        }
        return out;
    }

    void CheckCss(std::string_view css) const {
        std::string s = CssSqueezed(css);
        // Every url() and src() names one of the page's own pictures; what is left does not import or fetch.
        for (const char* fn : {"url(", "src("}) {
            for (size_t p; (p = s.find(fn)) != std::string::npos;) {
                size_t close = s.find(')', p + 4);
                std::string url = Squeezed(
                    s.substr(p + 4, close == std::string::npos ? std::string::npos : close - p - 4));
                if (!OwnPicture(url)) Fail(fn, css, input, output);
                s.erase(p, close == std::string::npos ? std::string::npos : close + 1 - p);
            }
        }
        if (s.find("@import") != std::string::npos) Fail("@import", css, input, output);
        if (s.find("image-set(") != std::string::npos) Fail("image-set()", css, input, output);
    }

    void CheckAttribute(const std::string& tag, const std::string& name, const std::string& value) const {
        if (name.rfind("on", 0) == 0) Fail("event handler", name, input, output);
        if (name == "style") return CheckCss(value);
        static const char* addresses[] = {"src",      "href",       "background", "lowsrc",     "dynsrc",
                                          "poster",   "cite",       "longdesc",   "data",       "codebase",
                                          "action",   "formaction", "srcset",     "usemap",     "profile",
                                          "manifest", "ping",       "icon",       "xlink:href", "srcdoc"};
        for (const char* a : addresses) {
            if (name != a) continue;
            std::string url = Squeezed(value);
            bool link = name == "href" && (tag == "a" || tag == "area");
            bool followable = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ||
                              url.rfind("mailto:", 0) == 0 || url.rfind("#", 0) == 0;
            if (!(link ? followable : OwnPicture(url))) Fail("address attribute", name + "=" + value, input, output);
        }
    }

    void Run() const {
        static const char* forbidden[] = {"script", "iframe", "frame",    "frameset", "object", "embed", "applet",
                                          "link",   "meta",   "base",     "form",     "input",  "svg",   "math",
                                          "audio",  "video",  "source",   "track",    "portal", "param", "template",
                                          "button", "select", "textarea", "isindex",  "xml"};
        std::string_view h = output;
        for (size_t i = 0; i < h.size(); ++i) {
            if (h[i] != '<') continue;
            size_t n = i + 1;
            if (n < h.size() && h[n] == '/') ++n;
            if (n >= h.size() || !std::isalpha(static_cast<unsigned char>(h[n]))) {
                if (n < h.size() && (h[n] == '!' || h[n] == '?'))
                    Fail("markup declaration", h.substr(i, 20), input, output);
                continue;
            }
            size_t e = n;
            while (e < h.size() && !std::isspace(static_cast<unsigned char>(h[e])) && h[e] != '/' && h[e] != '>') ++e;
            std::string tag = Lower(h.substr(n, e - n));
            for (const char* f : forbidden)
                if (tag == f) Fail("element", tag, input, output);
            // Attributes, as a browser splits them.
            size_t k = e;
            while (k < h.size() && h[k] != '>') {
                while (k < h.size() && (std::isspace(static_cast<unsigned char>(h[k])) || h[k] == '/')) ++k;
                if (k >= h.size() || h[k] == '>') break;
                size_t an = k;
                while (k < h.size() && !std::isspace(static_cast<unsigned char>(h[k])) && h[k] != '=' && h[k] != '>' &&
                       h[k] != '/')
                    ++k;
                if (k == an) ++k;
                std::string name = Lower(h.substr(an, k - an));
                std::string value;
                while (k < h.size() && std::isspace(static_cast<unsigned char>(h[k]))) ++k;
                if (k < h.size() && h[k] == '=') {
                    ++k;
                    while (k < h.size() && std::isspace(static_cast<unsigned char>(h[k]))) ++k;
                    if (k < h.size() && (h[k] == '"' || h[k] == '\'')) {
                        char q = h[k++];
                        size_t vs = k;
                        while (k < h.size() && h[k] != q) ++k;
                        value = std::string(h.substr(vs, k - vs));
                        if (k < h.size()) ++k;
                    } else {
                        size_t vs = k;
                        while (k < h.size() && !std::isspace(static_cast<unsigned char>(h[k])) && h[k] != '>') ++k;
                        value = std::string(h.substr(vs, k - vs));
                    }
                }
                CheckAttribute(tag, name, DecodeEntities(value));
            }
            if (tag == "style" && h[i + 1] != '/') {
                size_t start = k < h.size() ? k + 1 : h.size();
                size_t end = std::string_view::npos;
                for (size_t c = h.find("</", start); c != std::string_view::npos; c = h.find("</", c + 2))
                    if (Lower(h.substr(c, 7)) == "</style") {
                        end = c - start;
                        break;
                    }
                std::string_view css = h.substr(start, end);
                // Read as written, and as a reader that decodes entities even here reads it.
                CheckCss(css);
                CheckCss(DecodeEntities(css));
                i = end == std::string_view::npos ? h.size() : start + end;
            } else {
                i = k;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string plain = items::SanitizeHtml(input);
    Checker{input, plain}.Run();
    // With the message's own pictures named by location, one of them a remote address that must not be used.
    items::InlinePictures pictures("http://example.com/mail/page.html");
    pictures.Add("image1", "", "data:image/png;base64,AAAA");
    pictures.Add("pics/a.png", "http://example.com/mail/", "cid:a@x");
    pictures.Add("evil", "", "http://127.0.0.1:9/evil.png");
    std::string withPictures = items::SanitizeHtml(input, &pictures);
    Checker{input, withPictures}.Run();
    return 0;
}
