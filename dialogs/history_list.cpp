/*
 * Keeps a capped list of texts together with the edit field's text and the index of the selected
 * entry, and moves them to and from several stores. Added texts go to the front, while the loaders
 * keep the order of their source. Loading from settings also records the store, section and key
 * names that SaveHistory(bool) and ClearHistory use later, so the store must outlive those calls.
 * The other loaders leave that record alone. Saving with addCurrentItem, and Serialize, first put
 * the current text into the list.
 */
#include "dialogs/history_list.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/little_endian.h"
#include "platform/core/settings.h"

namespace mm::dialogs {

namespace {

// Numbered values are looked at up to this index.
constexpr int kMaxNumberedValues = 1000;

std::string Numbered(const std::string& prefix, int n) { return prefix + std::to_string(n); }

// A string as the class library's archives hold it: its length in one byte, or 0xFF and two
// bytes, or 0xFF 0xFFFF and four bytes, then its bytes.
void PutString(std::string& out, const std::string& s) {
    // The markers decide the limits: 254 is the longest length in one byte, because 0xFF announces
    // a longer form. A length of 300 is written as 0xFF and a 16-bit 300, while 65535 itself needs
    // the four-byte form, as 0xFFFF is the second marker.
    if (s.size() < 0xFF) {
        out += static_cast<char>(s.size());
    } else if (s.size() < 0xFFFF) {
        out += '\xFF';
        mm::Append16(out, static_cast<uint16_t>(s.size()));
    } else {
        out += '\xFF';
        mm::Append16(out, 0xFFFF);
        mm::Append32(out, static_cast<uint32_t>(s.size()));
    }
    out += s;
}

// A number of 1, 2 or 4 bytes at POS, which moves past it.
bool GetNumber(const std::string& in, size_t& pos, int bytes, uint64_t& v) {
    // The position never passes the end, as it moves only after a check like this one, so the
    // subtraction cannot wrap.
    if (in.size() - pos < static_cast<size_t>(bytes)) return false;
    const char* at = in.data() + pos;
    v = bytes == 1 ? static_cast<unsigned char>(*at) : bytes == 2 ? mm::Get16(at) : mm::Get32(at);
    pos += bytes;
    return true;
}

// Reverses PutString. On failure the text is untouched, but the position may already be past the
// length bytes, so the caller has to give up on the archive.
bool GetString(const std::string& in, size_t& pos, std::string& s) {
    uint64_t len = 0;
    if (!GetNumber(in, pos, 1, len)) return false;
    if (len == 0xFF) {
        if (!GetNumber(in, pos, 2, len)) return false;
        if (len == 0xFFFF && !GetNumber(in, pos, 4, len)) return false;
    }
    // Comparing with the bytes left, not adding the length to the position, avoids an overflow for
    // a huge length.
    if (in.size() - pos < len) return false;
    s = in.substr(pos, len);
    pos += len;
    return true;
}

}  // namespace

int HistoryList::AddString(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // This is a copy, which lets StoreValue pass current_ itself although it is overwritten below.
    // Only spaces are stripped; tabs stay.
    const std::string value = first == std::string::npos ? std::string()
                                                         : text.substr(first, text.find_last_not_of(' ') - first + 1);
    entries_.insert(entries_.begin(), value);
    // The older equal entry goes before the limit is applied, so adding a text again to a full
    // list pushes nothing out. With a, b, c, adding b gives b, a, b, c and then b, a, c.
    auto old = std::find(entries_.begin() + 1, entries_.end(), value);
    if (old != entries_.end()) entries_.erase(old);
    if (static_cast<int>(entries_.size()) > max_) entries_.resize(max_);
    selected_ = entries_.empty() ? -1 : 0;
    current_ = entries_.empty() ? std::string() : entries_[0];
    return 0;
}

void HistoryList::SetMaxHistoryItems(int n) {
    max_ = std::max(0, n);
    if (static_cast<int>(entries_.size()) > max_) entries_.resize(max_);
    // The selection is lost when its entry was cut off, but the text in the edit field stays.
    if (selected_ >= static_cast<int>(entries_.size())) selected_ = -1;
}

// The comparison is exact, case included, and the first equal entry is selected.
void HistoryList::SetCurrentText(const std::string& text) {
    current_ = text;
    selected_ = -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i] == text) {
            selected_ = static_cast<int>(i);
            break;
        }
}

std::string HistoryList::Complete(const std::string& typed) const {
    // An empty text would match the first entry, so it is answered before the loop.
    if (typed.empty()) return "";
    for (const std::string& e : entries_)
        if (e.compare(0, typed.size(), typed) == 0) return e;
    return "";
}

std::string HistoryList::CurrentItemKey() const {
    if (!keyCurItem_.empty()) return keyCurItem_;
    return prefix_.empty() ? std::string("Last") : prefix_;
}

void HistoryList::SelectOrEdit(const std::string& text) {
    // A drop-down combo: a text without an equal entry stands in the edit field.
    SetCurrentText(text);
}

std::string HistoryList::LoadHistory(CSettingsStore* store, const std::string& section, const char* keyPrefix,
                                     bool saveRestoreLastCurrent, const char* keyCurItem) {
    // The arguments are checked before anything is cleared, so a refused call keeps the old list
    // and the old section.
    if (store == nullptr || section.empty() || keyPrefix == nullptr) return "";
    entries_.clear();
    selected_ = -1;
    current_.clear();
    store_ = store;
    section_ = section;
    prefix_ = keyPrefix;
    keyCurItem_ = keyCurItem ? keyCurItem : "";
    saveRestoreLastCurrent_ = saveRestoreLastCurrent;
    std::string last;
    for (int n = 0; n < kMaxNumberedValues; ++n) {
        const std::string value = store_->GetProfileString(section_, Numbered(prefix_, n));
        if (value.empty()) break;
        entries_.push_back(value);
        last = value;
        if (n + 1 >= max_) break;
    }
    // On this path the entries are loaded, but nothing is selected and the current text stays
    // empty.
    if (!saveRestoreLastCurrent_) return last;
    const std::string currentText = store_->GetProfileString(section_, CurrentItemKey());
    if (!currentText.empty()) SelectOrEdit(currentText);
    return currentText;
}

std::string HistoryList::LoadHistory(const std::vector<std::string>& recentFiles, bool selectMostRecent) {
    // The remembered section stays as it was, so a later SaveHistory(bool) writes these names
    // there.
    entries_.clear();
    selected_ = -1;
    current_.clear();
    for (const std::string& name : recentFiles)
        if (!name.empty() && static_cast<int>(entries_.size()) < max_) entries_.push_back(name);
    if (selectMostRecent && !entries_.empty()) {
        selected_ = 0;
        current_ = entries_[0];
    }
    return current_;
}

std::string HistoryList::LoadHistory(const std::string& history, const char* lastSelected, const char* delimiters) {
    if (history.empty()) return "";
    const std::string cut = delimiters ? delimiters : "\r\n";
    entries_.clear();
    selected_ = -1;
    current_.clear();
    size_t pos = 0;
    while (pos <= history.size()) {
        size_t end = history.find_first_of(cut, pos);
        if (end == std::string::npos) end = history.size();
        // Empty pieces are skipped, which makes "\r\n" act as one cut. For "a\r\nb" the pieces are
        // "a" at 0, nothing at 2 and "b" at 3.
        if (end > pos && static_cast<int>(entries_.size()) < max_) entries_.push_back(history.substr(pos, end - pos));
        pos = end + 1;
    }
    if (lastSelected) SelectOrEdit(lastSelected);
    return current_;
}

bool HistoryList::SaveHistory(bool addCurrentItem) {
    if (section_.empty() || store_ == nullptr) return true;
    if (addCurrentItem) StoreValue(true);
    bool ok = true;
    const int n = std::min(static_cast<int>(entries_.size()), max_ + 1);
    // The write stands before "&& ok", so one failure does not stop the remaining values from
    // being written.
    for (int i = 0; i < n; ++i) ok = store_->WriteProfileString(section_, Numbered(prefix_, i), entries_[i]) && ok;
    // The values after the list, up to the first that is already empty.
    for (int i = n; i < kMaxNumberedValues; ++i) {
        // Values left from a longer list would be read back by the next load. If five were stored
        // and three remain, 0 to 2 are rewritten, 3 and 4 deleted, and the loop ends at 5.
        if (store_->GetProfileString(section_, Numbered(prefix_, i)).empty()) break;
        ok = store_->DeleteProfileValue(section_, Numbered(prefix_, i)) && ok;
    }
    if (saveRestoreLastCurrent_) ok = store_->WriteProfileString(section_, CurrentItemKey(), current_) && ok;
    return ok;
}

std::string HistoryList::SaveHistory(std::string& history, bool addCurrentItem, const std::string& delimiter) {
    if (addCurrentItem) StoreValue(true);
    history.clear();
    for (size_t i = 0; i < entries_.size(); ++i) history += (i ? delimiter : std::string()) + entries_[i];
    return current_;
}

void HistoryList::ClearHistory(bool deleteSettings) {
    entries_.clear();
    selected_ = -1;
    current_.clear();
    // The section and store are kept, so the list can still be saved after clearing.
    if (!deleteSettings || section_.empty() || store_ == nullptr) return;
    for (int n = 0; n < kMaxNumberedValues; ++n) {
        if (store_->GetProfileString(section_, Numbered(prefix_, n)).empty()) break;
        store_->DeleteProfileValue(section_, Numbered(prefix_, n));
    }
    store_->DeleteProfileValue(section_, CurrentItemKey());
}

void HistoryList::StoreValue(bool ignoreIfEmpty) {
    if (current_.empty() && ignoreIfEmpty) return;
    AddString(current_);
}

std::string HistoryList::Serialize() {
    StoreValue(true);
    std::string out;
    // The count field has 16 bits, so at most 65535 entries are written, and the loop must use the
    // same count.
    const size_t count = std::min<size_t>(entries_.size(), 0xFFFF);
    mm::Append16(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) PutString(out, entries_[i]);
    PutString(out, current_);
    return out;
}

bool HistoryList::Deserialize(const std::string& archive) {
    size_t pos = 0;
    uint64_t count = 0;
    if (!GetNumber(archive, pos, 2, count)) return false;
    // Everything is read into temporaries first, so a failure midway leaves the list as it was.
    std::vector<std::string> read(count);
    for (std::string& s : read)
        if (!GetString(archive, pos, s)) return false;
    std::string currentText;
    if (!GetString(archive, pos, currentText)) return false;
    entries_.clear();
    // Entries over the limit are dropped only here; they had to be read because the current text
    // follows them.
    for (const std::string& s : read)
        if (static_cast<int>(entries_.size()) < max_) entries_.push_back(s);
    SelectOrEdit(currentText);
    return true;
}

}  // namespace mm::dialogs
