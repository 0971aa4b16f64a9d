#include "platform/mime/rtf_text.h"

#include <iconv.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mime/charset.h"

namespace mime {

namespace {

// Destinations whose content is not text of the document.
bool IsSkippedDestination(const std::string& word) {
    static const char* const kSkip[] = {"fonttbl",      "colortbl",
                                        "stylesheet",   "info",
                                        "pict",         "object",
                                        "header",       "footer",
                                        "headerl",      "headerr",
                                        "headerf",      "footerl",
                                        "footerr",      "footerf",
                                        "listtable",    "listoverridetable",
                                        "revtbl",       "rsidtbl",
                                        "generator",    "xmlnstbl",
                                        "themedata",    "colorschememapping",
                                        "latentstyles", "datastore",
                                        "fldinst",      "filetbl",
                                        "pgdsctbl",     "private",
                                        "nonshppict",   "bkmkstart",
                                        "bkmkend",      "field",
                                        "xe",           "tc",
                                        "txe",          "mmathPr",
                                        "userprops",    "docvar",
                                        "template",     "operator",
                                        "author",       "title",
                                        "subject",      "keywords",
                                        "comment",      "doccomm",
                                        "company",      "category",
                                        "manager",      "hlinkbase"};
    for (const char* s : kSkip)
        if (word == s) return true;
    return false;
}

// 8-bit bytes of a code page to UTF-8.
std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    if (bytes.empty()) return {};
    if (codePage == 1252 || codePage <= 0) return FromWindows1252(bytes);
    if (codePage == 65001) return EnsureUtf8(bytes);
    std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == iconv_t(-1)) return FromWindows1252(bytes);
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t oLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &oLeft) == size_t(-1)) {
            if (oLeft < 4) break;
            // a byte the code page does not know: one replacement character
            *o++ = '?';
            --oLeft;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - oLeft);
    return out;
}

struct State {
    bool skip = false;  // inside a destination that is not text
    int uc = 1;         // characters to skip after \uN
};

}  // namespace

std::string RtfToPlainText(std::string_view rtf) {
    size_t start = rtf.find("{\\rtf");
    if (start == std::string_view::npos) return {};
    std::string out;
    std::string pending;  // 8-bit bytes waiting for the code page
    int codePage = 1252;
    std::vector<State> stack;
    State st;
    int skipChars = 0;  // fallback characters still to skip after \uN
    bool newDestination = false;
    auto flush = [&]() {
        if (!pending.empty()) {
            out += CodePageToUtf8(pending, codePage);
            pending.clear();
        }
    };
    auto emit = [&](const std::string& utf8) {
        flush();
        if (!st.skip) out += utf8;
    };
    size_t i = start;
    const size_t n = rtf.size();
    while (i < n) {
        char c = rtf[i];
        if (c == '{') {
            stack.push_back(st);
            newDestination = true;
            ++i;
            continue;
        }
        if (c == '}') {
            flush();
            if (stack.empty()) break;
            st = stack.back();
            stack.pop_back();
            newDestination = false;
            skipChars = 0;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            newDestination = false;
            if (skipChars > 0) {
                --skipChars;
            } else if (!st.skip) {
                pending += c;
            }
            ++i;
            continue;
        }
        // control symbol or word
        if (i + 1 >= n) break;
        char d = rtf[i + 1];
        if (!std::isalpha(static_cast<unsigned char>(d))) {
            i += 2;
            bool first = newDestination;
            newDestination = false;
            if (d == '*') {
                if (first) st.skip = true;
                continue;
            }
            if (d == '\'') {
                if (i + 1 < n && std::isxdigit(static_cast<unsigned char>(rtf[i])) &&
                    std::isxdigit(static_cast<unsigned char>(rtf[i + 1]))) {
                    int v = int(std::strtol(std::string(rtf.substr(i, 2)).c_str(), nullptr, 16));
                    i += 2;
                    if (skipChars > 0) --skipChars;
                    else if (!st.skip) pending += char(v);
                }
                continue;
            }
            if (skipChars > 0) {
                --skipChars;
                continue;
            }
            if (d == '\\' || d == '{' || d == '}') {
                if (!st.skip) pending += d;
            } else if (d == '~') {
                emit("\xC2\xA0");
            } else if (d == '_') {
                emit("-");
            } else if (d == '\r' || d == '\n') {
                emit("\r\n");
            }
            continue;
        }
        size_t w = i + 1;
        while (w < n && std::isalpha(static_cast<unsigned char>(rtf[w]))) ++w;
        std::string word(rtf.substr(i + 1, w - i - 1));
        bool hasParam = false;
        long param = 0;
        size_t p = w;
        if (p < n && (rtf[p] == '-' || std::isdigit(static_cast<unsigned char>(rtf[p])))) {
            size_t q = p + 1;
            while (q < n && q - p < 12 && std::isdigit(static_cast<unsigned char>(rtf[q]))) ++q;
            param = std::strtol(std::string(rtf.substr(p, q - p)).c_str(), nullptr, 10);
            hasParam = true;
            p = q;
        }
        if (p < n && rtf[p] == ' ') ++p;
        i = p;
        bool first = newDestination;
        newDestination = false;
        if (first && IsSkippedDestination(word)) {
            st.skip = true;
            continue;
        }
        if (word == "ansicpg" && hasParam) {
            flush();
            codePage = int(param);
            continue;
        }
        if (word == "uc" && hasParam) {
            st.uc = param < 0 ? 0 : int(param);
            continue;
        }
        if (word == "u" && hasParam) {
            long cp = param < 0 ? param + 65536 : param;
            std::string u;
            AppendUtf8OrReplacement(u, char32_t(cp));
            emit(u);
            skipChars = st.uc;
            continue;
        }
        if (word == "bin" && hasParam) {
            i += size_t(param < 0 ? 0 : param);
            continue;
        }
        if (skipChars > 0) skipChars = 0;
        if (word == "par" || word == "line" || word == "sect" || word == "row") {
            emit("\r\n");
        } else if (word == "tab" || word == "cell") {
            emit("\t");
        } else if (word == "emdash") {
            emit("\xE2\x80\x94");
        } else if (word == "endash") {
            emit("\xE2\x80\x93");
        } else if (word == "bullet") {
            emit("\xE2\x80\xA2");
        } else if (word == "lquote") {
            emit("\xE2\x80\x98");
        } else if (word == "rquote") {
            emit("\xE2\x80\x99");
        } else if (word == "ldblquote") {
            emit("\xE2\x80\x9C");
        } else if (word == "rdblquote") {
            emit("\xE2\x80\x9D");
        }
    }
    flush();
    return out;
}

}  // namespace mime
