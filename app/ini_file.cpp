#include "app/ini_file.h"

#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/prompt.h"
#include "platform/core/atomic_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A line end inside a name or value would be read back as a line of its own.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// --- keys ---

CIniFile::CIniSection::CIniKey* CIniFile::CIniSection::GetKey(const std::string& name) const {
    std::string wanted = Trim(name);
    for (const auto& key : m_keys)
        if (SameName(key->m_name, wanted)) return key.get();
    return nullptr;
}

bool CIniFile::CIniSection::CIniKey::SetValue(const std::string& value) {
    if (HasLineBreak(value)) return false;
    m_value = value;
    return true;
}

CIniFile::CIniSection::CIniKey* CIniFile::CIniSection::AddKey(const std::string& name) {
    std::string trimmed = Trim(name);
    if (trimmed.empty() || HasLineBreak(trimmed)) return nullptr;
    if (CIniKey* existing = GetKey(trimmed)) return existing;
    m_keys.push_back(std::make_unique<CIniKey>(this, trimmed));
    return m_keys.back().get();
}

bool CIniFile::CIniSection::RemoveKey(const std::string& name) {
    std::string wanted = Trim(name);
    for (auto it = m_keys.begin(); it != m_keys.end(); ++it)
        if (SameName((*it)->m_name, wanted)) {
            m_keys.erase(it);
            return true;
        }
    return false;
}

bool CIniFile::CIniSection::RenameKey(const std::string& oldName, const std::string& newName) {
    CIniKey* key = GetKey(oldName);
    std::string trimmed = Trim(newName);
    if (!key || trimmed.empty() || HasLineBreak(trimmed)) return false;
    CIniKey* other = GetKey(trimmed);
    if (other && other != key) return false;
    key->m_name = trimmed;
    return true;
}

std::vector<std::string> CIniFile::CIniSection::KeyNames() const {
    std::vector<std::string> names;
    for (const auto& key : m_keys) names.push_back(key->m_name);
    return names;
}

// --- opening and loading ---

bool CIniFile::OpenExisting(const std::string& path, bool readOnly) {
    std::string text;
    bool readable = mm::ReadWholeFile(path, text);
    if (readable && !readOnly) readable = ::access(path.c_str(), W_OK) == 0;
    if (!readable) {
        ShowPrompt(kMissingFileMessage, PromptButtons::Ok, PromptIcon::Error);
        return false;
    }
    m_readOnly = readOnly;
    m_path = path;
    LoadText(text);
    return true;
}

bool CIniFile::OpenReadOnly(const std::string& path) { return OpenExisting(path, true); }

bool CIniFile::OpenReadWrite(const std::string& path) { return OpenExisting(path, false); }

bool CIniFile::Create(const std::string& path) {
    if (!mm::WriteFileAtomically(path, std::string(), 0644)) return false;
    m_readOnly = false;
    m_path = path;
    m_sections.clear();
    return true;
}

void CIniFile::LoadText(const std::string& text) {
    m_sections.clear();
    CIniSection* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            current = AddSection(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        if (!current) continue;  // a key before the first section belongs nowhere: ignored
        if (CIniSection::CIniKey* key = current->AddKey(line.substr(0, eq))) key->SetValue(line.substr(eq + 1));
    }
}

std::string CIniFile::ToText() const {
    std::string out;
    for (const auto& section : m_sections) {
        out += "[" + section->m_name + "]\n";
        for (const auto& key : section->m_keys) out += key->Name() + "=" + key->Value() + "\n";
    }
    return out;
}

bool CIniFile::Save(const std::string& path) {
    if (m_readOnly) return false;
    const std::string& target = path.empty() ? m_path : path;
    if (target.empty()) return false;
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return mm::WriteFileAtomically(target, ToText(), mode);
}

// --- sections ---

CIniFile::CIniSection* CIniFile::GetSection(const std::string& name) const {
    std::string wanted = Trim(name);
    for (const auto& section : m_sections)
        if (SameName(section->m_name, wanted)) return section.get();
    return nullptr;
}

CIniFile::CIniSection* CIniFile::AddSection(const std::string& name) {
    std::string trimmed = Trim(name);
    if (HasLineBreak(trimmed)) return nullptr;
    if (CIniSection* existing = GetSection(trimmed)) return existing;
    m_sections.push_back(std::make_unique<CIniSection>(this, trimmed));
    return m_sections.back().get();
}

bool CIniFile::RemoveSection(const std::string& name) {
    std::string wanted = Trim(name);
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (SameName((*it)->m_name, wanted)) {
            m_sections.erase(it);
            return true;
        }
    return false;
}

bool CIniFile::RenameSection(const std::string& oldName, const std::string& newName) {
    CIniSection* section = GetSection(oldName);
    if (!section) return false;
    std::string trimmed = Trim(newName);
    if (HasLineBreak(trimmed)) return false;
    CIniSection* other = GetSection(trimmed);
    if (other && other != section) return false;
    section->m_name = trimmed;
    return true;
}

int CIniFile::RenameSectionsWithPrefix(const std::string& oldPrefix, const std::string& newPrefix) {
    int renamed = 0;
    for (const auto& section : m_sections) {
        const std::string name = section->m_name;
        if (name.size() < oldPrefix.size() || strncasecmp(name.c_str(), oldPrefix.c_str(), oldPrefix.size()) != 0)
            continue;
        std::string newName = newPrefix + name.substr(oldPrefix.size());
        // Names stay unique: a rename that would clash with another section is skipped.
        if (RenameSection(name, newName)) ++renamed;
    }
    return renamed;
}

std::vector<std::string> CIniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& section : m_sections) names.push_back(section->m_name);
    return names;
}

// --- values ---

std::string CIniFile::GetValue(const std::string& section, const std::string& key) const {
    CIniSection* s = GetSection(section);
    CIniSection::CIniKey* k = s ? s->GetKey(key) : nullptr;
    return k ? k->Value() : std::string();
}

bool CIniFile::SetValue(const std::string& section, const std::string& key, const std::string& value) {
    if (HasLineBreak(Trim(section)) || HasLineBreak(Trim(key)) || HasLineBreak(value)) return false;
    CIniSection* s = AddSection(section);
    CIniSection::CIniKey* k = s ? s->AddKey(key) : nullptr;
    return k && k->SetValue(value);
}

std::string CIniFile::FormatBinary(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%03d", bytes[i]);
        if (i) out += ':';
        out += digits;
    }
    return out;
}

bool CIniFile::SetBinary(const std::string& section, const std::string& key, const std::vector<uint8_t>& bytes) {
    return SetValue(section, key, FormatBinary(bytes));
}

bool CIniFile::GetBinary(const std::string& section, const std::string& key, std::vector<uint8_t>& bytes) const {
    std::string text = GetValue(section, key);
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(':', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        if (part.size() != 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        int value = std::stoi(part);
        if (value > 255) return false;
        out.push_back(static_cast<uint8_t>(value));
        pos = end + 1;
        if (end < text.size() && pos == text.size()) return false;  // a trailing ":"
    }
    bytes = out;
    return true;
}
