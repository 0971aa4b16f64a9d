#include "app/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/atomic_file.h"
#include "platform/core/program_folder.h"

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimRight(std::string text) {
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    return text;
}

// Resolves "." and ".." lexically; false when ".." climbs above the start.
bool Canonicalise(const std::string& path, std::string& out) {
    const bool absolute = !path.empty() && path[0] == '/';
    const bool folder = !path.empty() && path.back() == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    if (folder && !parts.empty()) out += '/';
    return true;
}

std::string Quoted(const std::string& text) { return text.find(' ') == std::string::npos ? text : "\"" + text + "\""; }

}  // namespace

void CPath::CArgument::SetName(const std::string& text) {
    name.clear();
    bool slash = false, dash = false;
    for (char c : text) {
        if (c == '/') slash = true;
        else if (c == '-') dash = true;
        else if (c != ' ') name += c;
    }
    if (slash) flag = '/';
    if (dash) flag = '-';
}

CPath::CPath(int mode) {
    if (mode == 0) {
        std::string cmdline;
        mm::ReadWholeFile("/proc/self/cmdline", cmdline);  // none read: no arguments
        std::string text;
        size_t pos = 0;
        bool first = true;
        while (pos < cmdline.size()) {
            size_t end = cmdline.find('\0', pos);
            if (end == std::string::npos) end = cmdline.size();
            text += (first ? "" : " ") + Quoted(cmdline.substr(pos, end - pos));
            first = false;
            pos = end + 1;
        }
        Set(text, false, true);
    } else if (mode == 1) {
        Set(mm::ProgramFile().string());
    }
}

CPath::CPath(const std::string& text, bool isFolder, bool hasArguments) { Set(text, isFolder, hasArguments); }

std::string CPath::AddBackslash(const std::string& text, bool forwardSlash) {
    if (text.empty() || IsSlash(text.back())) return text;
    return text + (forwardSlash ? '/' : '\\');
}

std::string CPath::RemoveBackslash(const std::string& text) {
    if (!text.empty() && IsSlash(text.back())) return text.substr(0, text.size() - 1);
    return text;
}

bool CPath::Set(const std::string& text, bool isFolder, bool hasArguments) {
    m_source = text;
    m_drive.clear();
    m_directory.clear();
    m_fileName.clear();
    m_extension.clear();
    m_argumentText.clear();
    m_arguments.clear();
    m_argumentsParsed = false;
    m_relative = false;

    std::string work = text.substr(0, kMaxText);
    if (hasArguments) {
        // The arguments start after the first blank outside double quotes.
        bool quoted = false;
        for (size_t i = 0; i < work.size(); ++i) {
            if (work[i] == '"') quoted = !quoted;
            else if (work[i] == ' ' && !quoted) {
                size_t start = work.find_first_not_of(' ', i);
                m_argumentText = start == std::string::npos ? std::string() : work.substr(start);
                work = TrimRight(work.substr(0, i));
                break;
            }
        }
    }
    if (work.size() >= 2 && work.front() == '"' && work.back() == '"') work = work.substr(1, work.size() - 2);
    if (work.empty()) return false;

    size_t slash = work.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : work.substr(0, slash + 1);
    std::string rest = slash == std::string::npos ? work : work.substr(slash + 1);
    size_t dot = rest.rfind('.');
    std::string name = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    m_relative = directory.empty() || directory[0] != '/';

    if (isFolder) {
        m_directory = AddBackslash(directory + rest, true);
    } else {
        m_directory = directory;
        m_fileName = name;
        m_extension = extension;
    }
    return true;
}

int CPath::DirectoryPartCount() const {
    int count = 0;
    size_t pos = 0;
    while (pos < m_directory.size()) {
        size_t end = m_directory.find('/', pos);
        if (end == std::string::npos) end = m_directory.size();
        if (end > pos) ++count;
        pos = end + 1;
    }
    return count;
}

std::string CPath::DirectoryPart(int index) const {
    int count = 0;
    size_t pos = 0;
    while (pos < m_directory.size()) {
        size_t end = m_directory.find('/', pos);
        if (end == std::string::npos) end = m_directory.size();
        if (end > pos && count++ == index) return m_directory.substr(pos, end - pos);
        pos = end + 1;
    }
    return std::string();
}

std::string CPath::FileNameWithExtension() const {
    return m_extension.empty() ? m_fileName : m_fileName + "." + m_extension;
}

std::string CPath::DriveAndDirectory() const { return m_drive + m_directory; }

std::string CPath::FullPath(bool withArguments, bool sourceText) const {
    std::string path = sourceText ? m_source : m_drive + m_directory + FileNameWithExtension();
    std::string arguments = ArgumentText();
    if (withArguments && !arguments.empty()) path += (arguments[0] == ' ' ? "" : " ") + arguments;
    return path;
}

std::string CPath::VolumeLabel() const {
    // The label of the block device that holds the path, as udev names it under
    // /dev/disk/by-label; empty when there is none.
    struct stat target {};
    std::string probe = FullPath();
    if (probe.empty() || ::stat(probe.c_str(), &target) != 0) {
        probe = DriveAndDirectory();
        if (probe.empty() || ::stat(probe.c_str(), &target) != 0) return std::string();
    }
    DIR* dir = ::opendir("/dev/disk/by-label");
    if (!dir) return std::string();
    std::string label;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat device {};
        std::string link = std::string("/dev/disk/by-label/") + entry->d_name;
        if (::stat(link.c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == target.st_dev) {
            // udev writes blanks and other special characters as "\xNN".
            std::string raw = entry->d_name;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                    label += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
                    i += 3;
                } else {
                    label += raw[i];
                }
            }
            break;
        }
    }
    ::closedir(dir);
    return label;
}

bool CPath::FileExists() const {
    if (!HasFileName()) return false;
    struct stat st {};
    return ::stat(FullPath().c_str(), &st) == 0;
}

bool CPath::FolderExists() const {
    std::string folder = DriveAndDirectory();
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CPath::AbsoluteUnder(const std::string& baseFolder) const {
    if (!m_relative || baseFolder.empty()) return std::string();
    std::string out;
    if (!Canonicalise(AddBackslash(baseFolder, true) + FullPath(), out)) return std::string();
    return out;
}

std::string CPath::RelativeTo(const std::string& folder) const {
    if (m_relative || folder.empty() || folder[0] != '/') return std::string();
    std::string from, to;
    if (!Canonicalise(AddBackslash(folder, true), from) || !Canonicalise(FullPath(), to)) return std::string();
    std::string relative = std::filesystem::path(to).lexically_relative(from).generic_string();
    if (relative == ".") relative.clear();
    if (relative.rfind("./", 0) == 0) relative = relative.substr(2);
    if (!HasFileName()) relative = AddBackslash(relative, true);
    return relative;
}

std::string CPath::ShortPath() const { return FullPath(); }

std::string CPath::LongPath() const {
    std::string full = FullPath();
    char resolved[PATH_MAX];
    if (!full.empty() && ::realpath(full.c_str(), resolved)) {
        std::string out = resolved;
        if (!HasFileName()) out = AddBackslash(out, true);
        return out;
    }
    return full;
}

std::optional<CPath::FileInfo> CPath::GetFileInfo() const {
    std::string full = FullPath();
    if (full.empty()) return std::nullopt;
    struct statx sx {};
    if (::statx(AT_FDCWD, full.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    FileInfo info;
    info.size = sx.stx_size;
    info.mode = sx.stx_mode;
    info.links = sx.stx_nlink;
    info.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    info.inode = sx.stx_ino;
    info.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    info.accessed = sx.stx_atime.tv_sec;
    info.written = sx.stx_mtime.tv_sec;
    return info;
}

std::optional<uint64_t> CPath::FileSize() const {
    auto info = GetFileInfo();
    if (!info) return std::nullopt;
    return info->size;
}

std::optional<time_t> CPath::FileTime(int which) const {
    if (which < 0 || which > 2) return std::nullopt;
    auto info = GetFileInfo();
    if (!info) return std::nullopt;
    time_t t = which == 0 ? info->created : which == 1 ? info->accessed : info->written;
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::nullopt;
    if (local.tm_year + 1900 < 1900) return time_t(0);
    if (local.tm_year + 1900 < 1970) return std::nullopt;
    return t;
}

void CPath::ParseArguments() const {
    if (m_argumentsParsed) return;
    m_argumentsParsed = true;
    m_arguments.clear();
    std::string text = TrimRight(m_argumentText);
    size_t pos = 0;
    bool lastWasName = false;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        std::string token;
        bool quoted = false;
        if (text[pos] == '"') {
            size_t close = text.find('"', pos + 1);
            if (close == std::string::npos) close = text.size();
            token = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
            quoted = true;
        } else {
            size_t end = text.find(' ', pos);
            if (end == std::string::npos) end = text.size();
            token = text.substr(pos, end - pos);
            pos = end;
        }
        if (!quoted && (token[0] == '/' || token[0] == '-')) {
            CArgument argument;
            argument.SetName(token);
            m_arguments.push_back(argument);
            lastWasName = true;
        } else if (lastWasName) {
            m_arguments.back().value = token;
            lastWasName = false;
        } else {
            CArgument argument;  // a value without a name
            argument.value = token;
            m_arguments.push_back(argument);
        }
    }
}

int CPath::ArgumentCount() const {
    ParseArguments();
    return static_cast<int>(m_arguments.size());
}

std::string CPath::ArgumentName(int index) const {
    ParseArguments();
    return index >= 0 && index < ArgumentCount() ? m_arguments[static_cast<size_t>(index)].name : std::string();
}

std::string CPath::ArgumentValue(int index) const {
    ParseArguments();
    return index >= 0 && index < ArgumentCount() ? m_arguments[static_cast<size_t>(index)].value : std::string();
}

std::string CPath::ArgumentText() const {
    if (!m_argumentText.empty() || !m_argumentsParsed) return m_argumentText;
    std::string text;
    for (const auto& argument : m_arguments) {
        if (!argument.name.empty()) {
            text += ' ';
            text += argument.flag;
            text += argument.name;
        }
        if (!argument.value.empty()) text += " " + Quoted(argument.value);
    }
    return text;
}

int CPath::FindArgument(const std::string& name) const {
    ParseArguments();
    for (size_t i = 0; i < m_arguments.size(); ++i)
        if (strcasecmp(m_arguments[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

void CPath::SetArgument(const std::string& name, const std::string& value) {
    CArgument probe;
    probe.SetName(name);
    int index = FindArgument(probe.name);
    if (index < 0) {
        probe.value = value;
        m_arguments.push_back(probe);
    } else {
        m_arguments[static_cast<size_t>(index)].value = value;
    }
    m_argumentText.clear();  // rebuilt from the list
}

bool CPath::RemoveArgument(int index) {
    ParseArguments();
    if (index < 0 || index >= static_cast<int>(m_arguments.size())) return false;
    m_arguments.erase(m_arguments.begin() + index);
    m_argumentText.clear();
    return true;
}
