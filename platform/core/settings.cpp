#include "platform/core/settings.h"

#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/core/atomic_file.h"
#include "platform/core/temp_base.h"
#include "platform/core/user_folders.h"

namespace mm {

namespace {

// One line of a section: an entry, or a line kept as it was read because it is no entry
// (a comment, a line without "=", an entry before the first section). Kept lines are
// written back unchanged, so a value this program does not know survives its writes.
struct Entry {
    std::string name;
    std::string value;
    bool kept = false;  // NAME holds the whole line
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
    bool header = true;  // false for the lines before the first section
};
using Document = std::vector<Section>;

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool ValidName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '[' || c == ']' || c == '=' || c == '\r' || c == '\n') return false;
    return true;
}

std::string Escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

Document Parse(const std::string& text) {
    Document doc;
    Section* current = nullptr;
    size_t pos = 0;
    // A file saved by an editor of another system may begin with a UTF-8 byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    auto keep = [&doc, &current](std::string line) {
        if (!current) {
            if (doc.empty() || doc.front().header) doc.insert(doc.begin(), Section{{}, {}, false});
            current = &doc.front();
        }
        current->entries.push_back({std::move(line), {}, true});
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Lines of a file edited on another system end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            current = nullptr;
            for (auto& s : doc)
                if (s.header && SameName(s.name, name)) current = &s;
            if (!current) {
                doc.push_back({name, {}, true});
                current = &doc.back();
            }
            continue;
        }
        size_t eq = line.find('=');
        if (!current || !current->header || eq == std::string::npos || eq == 0) {
            keep(std::move(line));
            continue;
        }
        std::string name = line.substr(0, eq);
        std::string value = Unescape(line.substr(eq + 1));
        bool found = false;
        for (auto& e : current->entries)
            if (!e.kept && SameName(e.name, name)) {
                e.value = value;
                found = true;
            }
        if (!found) current->entries.push_back({name, value, false});
    }
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string out;
    for (const auto& s : doc) {
        if (s.header) out += "[" + s.name + "]\n";
        for (const auto& e : s.entries) out += e.kept ? e.name + "\n" : e.name + "=" + Escape(e.value) + "\n";
    }
    return out;
}

const std::string* Find(const Document& doc, const std::string& section, const std::string& entry) {
    for (const auto& s : doc)
        if (s.header && SameName(s.name, section))
            for (const auto& e : s.entries)
                if (!e.kept && SameName(e.name, entry)) return &e.value;
    return nullptr;
}

bool MakeFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
    if (!MakeFolders(folder.parent_path())) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, ec);
}

}  // namespace

CSettingsStore::CSettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::filesystem::path CSettingsStore::DefaultFile() {
    std::filesystem::path config = ConfigFolder();
    // Without any home folder, the private temporary base keeps the settings for the session.
    if (config.empty()) {
        std::filesystem::path base;
        if (!TryPrivateTempBase(base)) return std::filesystem::path();
        config = base / "config";
    }
    return config / "MailMigrator" / "settings.ini";
}

int CSettingsStore::GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) const {
    std::string text;
    if (!ReadWholeFile(m_file, text)) return defaultValue;
    Document doc = Parse(text);
    const std::string* value = Find(doc, section, entry);
    if (!value || value->empty()) return defaultValue;
    char* end = nullptr;
    long number = std::strtol(value->c_str(), &end, 10);
    if (end == value->c_str()) return defaultValue;
    return static_cast<int>(number);
}

std::string CSettingsStore::GetProfileString(const std::string& section, const std::string& entry,
                                             const std::string& defaultValue) const {
    std::string text;
    if (!ReadWholeFile(m_file, text)) return defaultValue;
    Document doc = Parse(text);
    const std::string* value = Find(doc, section, entry);
    return value ? *value : defaultValue;
}

bool CSettingsStore::WriteProfileInt(const std::string& section, const std::string& entry, int value) {
    return WriteProfileString(section, entry, std::to_string(value));
}

bool CSettingsStore::WriteProfileString(const std::string& section, const std::string& entry,
                                        const std::string& value) {
    return Change(section, entry, &value);
}

bool CSettingsStore::DeleteProfileValue(const std::string& section, const std::string& entry) {
    return Change(section, entry, nullptr);
}

bool CSettingsStore::Change(const std::string& section, const std::string& entry, const std::string* value) {
    if (!ValidName(section) || !ValidName(entry) || m_file.empty()) return false;
    if (!MakeFolders(m_file.parent_path())) return false;
    // Read-modify-write under a lock on a side file (the settings file itself is replaced by
    // rename, so it cannot carry the lock).
    std::string lockName = m_file.string() + ".lock";
    int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return false;
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lockFd);
            return false;
        }
    }
    std::string text;
    ReadWholeFile(m_file, text);
    Document doc = Parse(text);
    Section* target = nullptr;
    for (auto& s : doc)
        if (s.header && SameName(s.name, section)) target = &s;
    if (!target && !value) {
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
        return true;  // nothing to delete
    }
    if (!target) {
        doc.push_back({section, {}, true});
        target = &doc.back();
    }
    bool found = false;
    for (auto& e : target->entries)
        if (!e.kept && SameName(e.name, entry)) {
            if (value) e.value = *value;
            found = true;
        }
    if (!value) {
        std::erase_if(target->entries, [&](const Entry& e) { return !e.kept && SameName(e.name, entry); });
    } else if (!found) {
        target->entries.push_back({entry, *value, false});
    }
    bool ok = WriteFileAtomically(m_file, Serialize(doc));
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return ok;
}

CSettingsStore& UserSettings() {
    static CSettingsStore store(CSettingsStore::DefaultFile());
    return store;
}

}  // namespace mm
