// The entries of a history combo box: the newest first, at most ten, each text once, and
// completion of typed text from them. The list, the selected entry and the text of the edit
// field load from and save to a section of the settings (numbered values "%s%d" and the
// current-item value), a recent-file list, one delimited string or an archive.
#pragma once

#include <string>
#include <vector>

namespace mm {
class CSettingsStore;
}

namespace mm::dialogs {

class HistoryList {
public:
    // Adds a text at the top (blanks stripped from both ends); an equal older entry goes and
    // entries beyond the limit drop off the end. The new entry is selected. Returns its index (0).
    int AddString(const std::string& text);
    // A new limit; entries beyond it go at once.
    void SetMaxHistoryItems(int n);
    int MaxHistoryItems() const { return max_; }
    const std::vector<std::string>& Entries() const { return entries_; }

    // The text of the edit field and the selected entry (-1 for none).
    const std::string& CurrentText() const { return current_; }
    void SetCurrentText(const std::string& text);
    int Selection() const { return selected_; }

    // Completion of `typed`: the first entry that begins with it, or "" when none does.
    // Completion is off after Delete or Backspace, so that a removed remainder stays removed.
    std::string Complete(const std::string& typed) const;

    // From the settings section SECTION: the values PREFIX0, PREFIX1, ... up to the first empty
    // one or the limit. With saveRestoreLastCurrent, the value KEYCURITEM (or PREFIX alone, or
    // "Last" when PREFIX is empty too) becomes the current text, selecting an equal entry.
    // Returns that text, or without the flag the last numbered value read. A null store, an
    // empty section or a missing prefix changes nothing and returns "".
    std::string LoadHistory(CSettingsStore* store, const std::string& section, const char* keyPrefix,
                            bool saveRestoreLastCurrent = true, const char* keyCurItem = nullptr);
    // From a recent-file list: every non-empty name in order; the first is selected when asked.
    // Returns the current text.
    std::string LoadHistory(const std::vector<std::string>& recentFiles, bool selectMostRecent);
    // From one string cut at any of the DELIMITERS characters; LASTSELECTED (when given) is
    // selected, or, without an equal entry, put into the edit field. Nothing for an empty history.
    std::string LoadHistory(const std::string& history, const char* lastSelected, const char* delimiters = "\r\n");

    // To the settings section of the last LoadHistory: the entries as PREFIX0 .. PREFIXn-1, the
    // numbered values after them deleted, and the current text. Nothing without a section.
    // With addCurrentItem the current text is first added as an entry (StoreValue).
    // False when a value could not be written.
    bool SaveHistory(bool addCurrentItem);
    // The entries joined with DELIMITER between them into HISTORY; returns the current text.
    std::string SaveHistory(std::string& history, bool addCurrentItem, const std::string& delimiter = "\r\n");
    // Empties the list; with deleteSettings and a section, also deletes the values.
    void ClearHistory(bool deleteSettings);
    // Adds the current text as an entry, unless it is empty and ignoreIfEmpty.
    void StoreValue(bool ignoreIfEmpty);

    // The list in an archive: a 16-bit entry count, each entry and the current text as
    // length-prefixed strings. Storing adds the current text first (StoreValue). Loading
    // replaces the list; false (and the list unchanged) for an archive that is cut or damaged.
    std::string Serialize();
    bool Deserialize(const std::string& archive);

    const std::string& Section() const { return section_; }

private:
    std::string CurrentItemKey() const;
    void SelectOrEdit(const std::string& text);

    std::vector<std::string> entries_;
    int max_ = 10;
    int selected_ = -1;
    std::string current_;
    CSettingsStore* store_ = nullptr;
    std::string section_;
    std::string prefix_;
    std::string keyCurItem_;
    bool saveRestoreLastCurrent_ = true;
};

}  // namespace mm::dialogs
