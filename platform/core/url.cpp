#include "platform/core/url.h"

#include <cctype>
#include <vector>

namespace mm {

std::string TrimUrl(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

namespace {

// The length of a reference's scheme including its ':', 0 when it has none.
size_t SchemeLength(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return i + 1;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> segments;
    bool trailingSlash = false;
    size_t p = absolute ? 1 : 0;
    while (p <= path.size()) {
        size_t slash = path.find('/', p);
        std::string seg(path.substr(p, slash == std::string_view::npos ? std::string_view::npos : slash - p));
        bool last = slash == std::string_view::npos;
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
            trailingSlash = last;
        } else {
            segments.push_back(seg);
            trailingSlash = false;
        }
        if (last) break;
        p = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    if (trailingSlash && !segments.empty()) out += '/';
    return out;
}

}  // namespace

std::string ResolveUrl(std::string_view baseIn, std::string_view referenceIn) {
    std::string ref = TrimUrl(referenceIn), base = TrimUrl(baseIn);
    if (SchemeLength(ref) > 0 || base.empty()) return ref;
    base = base.substr(0, base.find('#'));
    size_t scheme = SchemeLength(base);
    size_t authorityEnd = scheme;
    if (base.compare(scheme, 2, "//") == 0) {
        authorityEnd = base.find_first_of("/?", scheme + 2);
        if (authorityEnd == std::string::npos) authorityEnd = base.size();
    }
    std::string prefix = base.substr(0, authorityEnd);  // scheme and authority
    std::string rest = base.substr(authorityEnd);
    std::string path = rest.substr(0, rest.find('?'));
    if (ref.empty()) return base;
    if (ref.rfind("//", 0) == 0) return base.substr(0, scheme) + ref;
    if (ref[0] == '#') return base + ref;
    if (ref[0] == '?') return prefix + path + ref;
    size_t tail = ref.find_first_of("?#");
    std::string refPath = ref.substr(0, tail);
    std::string refTail = tail == std::string::npos ? std::string() : ref.substr(tail);
    std::string merged;
    if (ref[0] == '/') {
        merged = refPath;
    } else if (authorityEnd > scheme && path.empty()) {
        merged = "/" + refPath;
    } else {
        size_t slash = path.rfind('/');
        merged = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + refPath;
    }
    return prefix + RemoveDotSegments(merged) + refTail;
}

}  // namespace mm
