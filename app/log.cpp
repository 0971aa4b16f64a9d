#include "app/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/folder_levels.h"
#include "platform/core/log_writer.h"
#include "platform/core/fd_io.h"

LogsVodrel theLog;

// Every layer's log lines come here.
namespace {
[[maybe_unused]] const bool g_logWriterSet = (mm::SetLogWriter([](uint32_t type, const char* message, int line,
                                                                  const char* function) {
                                                  return theLog.Write(type, message, line, function);
                                              }),
                                              true);
}  // namespace

namespace {

constexpr size_t kMaxText = 259;
constexpr size_t kMaxLine = 8191;  // a longer formatted line is cut (its CR kept)

void CopyText(char* dest, const char* src) {
    dest[0] = 0;
    if (src && std::strlen(src) <= kMaxText) std::strcpy(dest, src);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return out;
}

}  // namespace

LogsVodrel::LogsVodrel() : m_uTypeMask(255), m_bDaily(false) {
    m_szFolder[0] = 0;
    m_szName[0] = 0;
}

LogsVodrel::LogsVodrel(const char* name, bool daily) : LogsVodrel() { Init("", name, daily); }

LogsVodrel::~LogsVodrel() = default;

void LogsVodrel::Init(const char* folder, const char* name, bool daily, uint32_t) {
    CopyText(m_szFolder, folder);
    CopyText(m_szName, name);
    m_bDaily = daily;
}

void LogsVodrel::SetName(const char* name, bool daily) {
    CopyText(m_szName, name);
    m_bDaily = daily;
}

int LogsVodrel::LevelDigit(uint32_t type) {
    switch (type) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        case 32: return 5;
        case 64: return 6;
        case 128: return 7;
        default: return 0;
    }
}

std::string LogsVodrel::FormatLine(uint32_t type, int32_t subId, const char* message, int sourceLine,
                                   const char* function, const std::tm& tm) const {
    const char* msg = message ? message : "";
    const char* fn = function ? function : "";
    const int level = LevelDigit(type);
    const unsigned day = tm.tm_mday, month = tm.tm_mon + 1, hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
    std::string line;
    if (m_bDaily && subId == -1)
        line = Format("%d::%02u:%02u:%02u :: %s :: %d ::%s\r", level, hour, minute, second, msg, sourceLine, fn);
    else if (m_bDaily)
        line = Format("%d::%03u::%02u:%02u:%02u :: %s :: %d ::%s\r", level, static_cast<unsigned>(subId), hour, minute,
                      second, msg, sourceLine, fn);
    else if (subId == -1)
        line = Format("%d::%02u-%02u :%02u:%02u:%02u :: %s :: %d ::%s\r", level, day, month, hour, minute, second, msg,
                      sourceLine, fn);
    else
        line = Format("%d::%03u::%02u:%02u%02u:%02u:%02u: :: %s :: %d ::%s\r", level, static_cast<unsigned>(subId), day,
                      month, hour, minute, second, msg, sourceLine, fn);
    if (line.size() > kMaxLine) {
        size_t cut = kMaxLine - 1;
        // Do not split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
        line += '\r';
    }
    return line;
}

std::string LogsVodrel::FilePath(int32_t subId, const std::tm& tm) const {
    if (!m_bDaily) return "dbglog.log";
    std::string folder = m_szFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const unsigned day = tm.tm_mday, month = tm.tm_mon + 1, year = tm.tm_year + 1900;
    if (subId == -1) return Format("%s%s%02u%02u%04u.log", folder.c_str(), m_szName, day, month, year);
    return Format("%s%s%02u%02u%02u%04u.log", folder.c_str(), m_szName, static_cast<unsigned>(subId), day, month, year);
}

int LogsVodrel::Write(uint32_t type, const char* message, int sourceLine, const char* function) {
    return WriteEx(type, -1, message, sourceLine, function);
}

int LogsVodrel::WriteEx(uint32_t type, int32_t subId, const char* message, int sourceLine, const char* function) {
    if ((type & m_uTypeMask) == 0) return 0;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::string path = FilePath(subId, local);
    if (path.size() > kMaxText) return -1;
    return AppendToFile(path, FormatLine(type, subId, message, sourceLine, function, local));
}

int LogsVodrel::AppendToFile(const std::string& path, const std::string& line) {
    if (m_bDaily && m_szFolder[0] != 0 && !CreateFolder(m_szFolder)) CreateFolderPath(m_szFolder);
    // The file is written as a text file is on the original platform: LF becomes CR LF.
    std::string bytes;
    bytes.reserve(line.size() + 16);
    for (char c : line) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // One write() under an exclusive lock: writers in other processes never cut into a line.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int result = mm::WriteAll(fd, bytes.data(), bytes.size()) ? 0 : -1;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}

bool LogsVodrel::CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0777) == 0) return false;  // it did not exist before
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LogsVodrel::CreateFolderPath(const std::string& path) { return mm_app_detail::CreateEveryLevel(path); }

void LogsVodrel::Print(const char* text) {
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
}
