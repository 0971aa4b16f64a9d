// CIniFile: a configuration file in the classic INI layout kept in memory as ordered sections
// with ordered keys. Names are trimmed and compared without regard to case; values are kept
// unchanged. Saving replaces the file atomically (temporary file in the same folder, then rename).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CIniFile {
public:
    class CIniSection {
    public:
        class CIniKey {
        public:
            CIniKey(CIniSection* section, std::string name) : m_section(section), m_name(std::move(name)) {}
            CIniSection* Section() const { return m_section; }
            const std::string& Name() const { return m_name; }
            const std::string& Value() const { return m_value; }
            // Refused (false, the value unchanged) when the value holds a CR or an LF: written
            // raw it would start a new line, and so a new key or section, on the next load.
            bool SetValue(const std::string& value);

        private:
            friend class CIniSection;
            CIniSection* m_section;
            std::string m_name;
            std::string m_value;
        };

        CIniSection(CIniFile* file, std::string name) : m_file(file), m_name(std::move(name)) {}
        CIniFile* File() const { return m_file; }
        const std::string& Name() const { return m_name; }

        CIniKey* GetKey(const std::string& name) const;  // nullptr when absent
        // The existing key or a new empty one; null when the name is empty or holds a CR or an LF.
        CIniKey* AddKey(const std::string& name);
        bool RemoveKey(const std::string& name);
        // False on a clash, or when the new name is empty or holds a CR or an LF.
        bool RenameKey(const std::string& oldName, const std::string& newName);
        std::vector<std::string> KeyNames() const;
        const std::list<std::unique_ptr<CIniKey>>& Keys() const { return m_keys; }

    private:
        friend class CIniFile;
        CIniFile* m_file;
        std::string m_name;
        std::list<std::unique_ptr<CIniKey>> m_keys;
    };

    static constexpr const char* kMissingFileMessage =
        "Missing configuration setting file please re-install the software.";

    CIniFile() = default;

    // Each opening loads the file. OpenReadOnly and OpenReadWrite show kMissingFileMessage (error
    // icon, through the prompt) and return false when the file cannot be read. Create starts an
    // empty file (an existing one is emptied) and returns false when it cannot be written.
    bool OpenReadOnly(const std::string& path);
    bool OpenReadWrite(const std::string& path);
    bool Create(const std::string& path);
    // Loads from text (the file contents); sections and keys in memory are dropped first.
    void LoadText(const std::string& text);
    std::string ToText() const;

    // Writes to PATH, or over the open file when PATH is empty. False when opened read-only, when
    // there is no file, or when writing fails (the old file then stays as it was).
    bool Save(const std::string& path = std::string());

    CIniSection* GetSection(const std::string& name) const;
    // The existing section or a new one; null when the name holds a CR or an LF.
    CIniSection* AddSection(const std::string& name);
    bool RemoveSection(const std::string& name);
    // False on a clash, or when the new name holds a CR or an LF.
    bool RenameSection(const std::string& oldName, const std::string& newName);
    // Renames every section whose name starts with OLD_PREFIX (any case); returns how many.
    int RenameSectionsWithPrefix(const std::string& oldPrefix, const std::string& newPrefix);
    std::vector<std::string> SectionNames() const;
    const std::list<std::unique_ptr<CIniSection>>& Sections() const { return m_sections; }

    std::string GetValue(const std::string& section, const std::string& key) const;
    // Creates the section and key when absent. Refused (false, nothing changed) when a name or
    // the value holds a CR or an LF.
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Bytes as three decimal digits each, joined by ":" ("001:255:000").
    bool SetBinary(const std::string& section, const std::string& key, const std::vector<uint8_t>& bytes);
    // False when the value is not in that form.
    bool GetBinary(const std::string& section, const std::string& key, std::vector<uint8_t>& bytes) const;
    static std::string FormatBinary(const std::vector<uint8_t>& bytes);

    bool IsReadOnly() const { return m_readOnly; }
    const std::string& Path() const { return m_path; }

private:
    bool OpenExisting(const std::string& path, bool readOnly);

    bool m_readOnly = false;
    std::string m_path;
    std::list<std::unique_ptr<CIniSection>> m_sections;
};
