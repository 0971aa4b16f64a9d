// The settings store standing in for the registry profile of the application: integer and text
// values addressed by section and entry (both compared without regard to case), kept in one
// file. Default file: $XDG_CONFIG_HOME/MailMigrator/settings.ini (or ~/.config/MailMigrator/).
// Every write re-reads the file under a lock, applies the change and replaces the file
// atomically (temporary file in the same folder, then rename), so a crash never leaves a
// half-written file and two processes never lose each other's values.
#pragma once

#include <filesystem>
#include <string>

namespace mm {

class CSettingsStore {
public:
    explicit CSettingsStore(std::filesystem::path file);

    const std::filesystem::path& File() const { return m_file; }

    int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) const;
    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& defaultValue = std::string()) const;
    // Both return false when the value could not be stored (bad name, unwritable folder, ...).
    // Names may not hold "[", "]", "=", CR or LF; values may hold anything.
    bool WriteProfileInt(const std::string& section, const std::string& entry, int value);
    bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value);
    // Removes the value; true also when there was none.
    bool DeleteProfileValue(const std::string& section, const std::string& entry);

    // The default settings file of the current user.
    static std::filesystem::path DefaultFile();

private:
    // Writes VALUE, or removes the entry when VALUE is null.
    bool Change(const std::string& section, const std::string& entry, const std::string* value);

    std::filesystem::path m_file;
};

// The process-wide store over CSettingsStore::DefaultFile() (the path is taken on first use).
CSettingsStore& UserSettings();

}  // namespace mm
