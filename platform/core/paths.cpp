#include "platform/core/paths.h"

#include <algorithm>

namespace mm {

std::string BackslashToSlash(const std::string& textPath) {
    std::string out = textPath;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string SlashToBackslash(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string WithTrailingSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

std::string WithoutTrailingSlash(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string left = a;
    while (left.size() > 1 && left.back() == '/') left.pop_back();
    size_t skip = 0;
    while (skip < b.size() && b[skip] == '/') ++skip;
    if (left == "/") return left + b.substr(skip);
    return left + "/" + b.substr(skip);
}

}  // namespace mm
