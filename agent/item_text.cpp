#include "agent/item_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/core/atomic_file.h"
#include "platform/core/little_endian.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/charset.h"

namespace agent {

namespace {
// 10000-01-01 as FILETIME: the end of the OLE date range.
constexpr uint64_t kYear10000Ticks = 2650467744000000000ULL;
}  // namespace

int CountItemBlocks(const std::string& body) {
    int n = 0;
    for (size_t at = body.find("</ITEM>"); at != std::string::npos; at = body.find("</ITEM>", at + 1)) ++n;
    return n;
}

std::string GetItemBlock(const std::string& body, int n) {
    if (n < 0) return {};
    size_t at = body.find("<ITEM>");
    for (int i = 0; i < n && at != std::string::npos; ++i) at = body.find("<ITEM>", at + 1);
    if (at == std::string::npos) return {};
    size_t end = body.find("</ITEM>", at);
    std::string block = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return RemoveText(RemoveText(block, "<ITEM>"), "</ITEM>");
}

std::vector<std::string> ItemBlocks(const std::string& body) {
    // One pass over the body: block n runs from the n-th "<ITEM>" to the first "</ITEM>" after it.
    std::vector<std::string> blocks(size_t(CountItemBlocks(body)));
    size_t open = body.find("<ITEM>");
    size_t close = body.find("</ITEM>");
    for (size_t n = 0; n < blocks.size() && open != std::string::npos; ++n) {
        if (close != std::string::npos && close < open) close = body.find("</ITEM>", open);
        size_t end = close == std::string::npos ? body.size() : close;
        blocks[n] = RemoveText(RemoveText(body.substr(open, end - open), "<ITEM>"), "</ITEM>");
        open = body.find("<ITEM>", open + 1);
    }
    return blocks;
}

std::string RemoveText(const std::string& text, const std::string& part) {
    if (part.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
        out.append(text, from, at - from);
        from = at + part.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string StripLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

int32_t TextToInt(const std::string& text) {
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

std::optional<mapi::FileTime> ParseLabelDate(const std::string& text) {
    std::string number = RemoveText(text, "Creation Date : ");
    long long v = std::strtoll(number.c_str(), nullptr, 10);
    if (v <= 0 || uint64_t(v) >= kYear10000Ticks) return std::nullopt;
    return mapi::FileTime{uint64_t(v)};
}

bool IsUnreadText(const std::string& text) {
    return RemoveText(text, "Read Status : ").find("UNREAD") != std::string::npos;
}

std::string RunRtfThroughRichEdit(const std::string& path) {
    std::string bytes;
    if (!mm::ReadWholeFile(path, bytes)) return {};
    return bytes;
}

int16_t Int16FromBytes(const uint8_t* b, size_t n) { return n == 2 ? int16_t(mm::Get16(b)) : 0; }

int32_t Int32FromBytes(const uint8_t* b, size_t n) { return n == 4 ? int32_t(mm::Get32(b)) : 0; }

int64_t Int64FromBytes(const uint8_t* b, size_t n) { return n == 8 ? int64_t(mm::Get64(b)) : 0; }

std::string TextFromAnsiBytes(const uint8_t* b, size_t n) {
    size_t len = 0;
    while (len < n && b[len] != 0) ++len;
    return mime::FromWindows1252(std::string_view(reinterpret_cast<const char*>(b), len));
}

int LocalYearOf(uint64_t fileTime) {
    std::time_t t = std::time_t(mapi::FileTime{fileTime}.ToUnix());
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return 0;
    return tm.tm_year + 1900;
}

uint64_t FileTimeFromBytes(const uint8_t* b, size_t n) {
    if (n < 1 || n > 8) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(b[i]) << (8 * (8 - n + i));
    if (v >= kYear10000Ticks) return 0;
    return LocalYearOf(v) < 3000 ? v : 0;
}

std::string DateTextFromBytes(const uint8_t* b, size_t n) {
    uint64_t ft = FileTimeFromBytes(b, n);
    if (ft == 0 || LocalYearOf(ft) < 1900) return {};
    std::time_t t = std::time_t(mapi::FileTime{ft}.ToUnix());
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    char text[64];
    std::strftime(text, sizeof text, "%x %X", &tm);
    return text;
}

}  // namespace agent
