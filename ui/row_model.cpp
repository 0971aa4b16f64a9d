#include "ui/row_model.h"
#include "platform/core/text_case.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace mm::ui {

namespace {

int CompareText(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(mm::AsciiLower(a[i]));
        int cb = static_cast<unsigned char>(mm::AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

template <typename T>
int Compare3(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

const char* ItemColumnCaption(int column) {
    static const char* const captions[COL_COUNT] = {"Importance",
                                                    "Icon",
                                                    "Attachment",
                                                    "From",
                                                    "Subject",
                                                    "Message Id",
                                                    "row position in msg table",
                                                    "Date/Time",
                                                    "Lost/Deleted",
                                                    "row position in msg ofset table",
                                                    "row position in msg table",
                                                    "Folder name"};
    return column >= 0 && column < COL_COUNT ? captions[column] : "";
}

std::string CellText(const ItemRow& row, int column) {
    switch (column) {
        case COL_IMPORTANCE: return row.importance ? std::to_string(row.importance) : std::string();
        case COL_ICON: return std::to_string(row.kindImage);
        case COL_ATTACHMENT: return row.hasAttachments ? "5" : "";
        case COL_FROM: return row.from;
        case COL_SUBJECT: return row.subject;
        case COL_MESSAGE_ID: return row.messageId;
        case COL_START: return std::to_string(row.start);
        case COL_DATETIME: return row.dateTime;
        case COL_LOST_DELETED: return row.lostDeleted;
        case COL_END: return std::to_string(row.end);
        case COL_EXTRA: return std::to_string(row.extra);
        case COL_FOLDER: return row.sourcePath;
        default: return {};
    }
}

std::optional<std::int64_t> ParseListDate(const std::string& text) {
    std::size_t blank = text.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char tail = 0;
    int got = std::sscanf(text.c_str() + blank + 1, "%2d/%2d/%4d %2d:%2d%c", &month, &day, &year, &hour, &minute,
                          &tail);
    if (got != 5 && !(got == 6 && (tail == ' ' || tail == ':'))) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || year < 0) return std::nullopt;
    return ((((static_cast<std::int64_t>(year) * 12 + (month - 1)) * 31 + (day - 1)) * 24 + hour) * 60) + minute;
}

int CompareRows(const ItemRow& a, const ItemRow& b, int column) {
    switch (column) {
        case COL_IMPORTANCE: return Compare3(a.importance, b.importance);
        case COL_ICON: return Compare3(a.kindImage, b.kindImage);
        case COL_ATTACHMENT: return Compare3(a.hasAttachments, b.hasAttachments);
        case COL_START: return Compare3(a.start, b.start);
        case COL_END: return Compare3(a.end, b.end);
        case COL_EXTRA: return Compare3(a.extra, b.extra);
        case COL_DATETIME: {
            if (a.dateKey && b.dateKey) return Compare3(*a.dateKey, *b.dateKey);
            auto da = ParseListDate(a.dateTime), db = ParseListDate(b.dateTime);
            if (da && db) return Compare3(*da, *db);
            if (da) return -1;  // readable dates before unreadable ones
            if (db) return 1;
            return CompareText(a.dateTime, b.dateTime);
        }
        default: return CompareText(CellText(a, column), CellText(b, column));
    }
}

void ItemRowModel::Clear() {
    rows_.clear();
    visible_.clear();
    ++generation_;
    last_selected_.reset();
}

bool ItemRowModel::Passes(const ItemRow& row) const {
    for (int c = 0; c < COL_COUNT; ++c) {
        if (filters_[c].empty()) continue;
        if (mm::AsciiLower(CellText(row, c)).find(mm::AsciiLower(filters_[c])) == std::string::npos) return false;
    }
    return true;
}

bool ItemRowModel::Less(std::size_t a, std::size_t b) const {
    int c = CompareRows(rows_[a], rows_[b], sort_column_);
    if (c != 0) return sort_ascending_ ? c < 0 : c > 0;
    return a < b;  // reading order among equals, whatever the direction
}

std::optional<std::size_t> ItemRowModel::Add(ItemRow row) {
    rows_.push_back(std::move(row));
    std::size_t index = rows_.size() - 1;
    if (!Passes(rows_[index])) return std::nullopt;
    std::size_t pos = visible_.size();
    if (sort_column_ >= 0) {
        auto it = std::upper_bound(visible_.begin(), visible_.end(), index,
                                   [this](std::size_t a, std::size_t b) { return Less(a, b); });
        pos = static_cast<std::size_t>(it - visible_.begin());
    }
    visible_.insert(visible_.begin() + static_cast<std::ptrdiff_t>(pos), index);
    return pos;
}

void ItemRowModel::Rebuild() {
    visible_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (Passes(rows_[i])) visible_.push_back(i);
    if (sort_column_ >= 0)
        std::stable_sort(visible_.begin(), visible_.end(), [this](std::size_t a, std::size_t b) { return Less(a, b); });
}

void ItemRowModel::SetFilter(int column, const std::string& text) {
    if (column < 0 || column >= COL_COUNT) return;
    filters_[column] = text;
    Rebuild();
}

void ItemRowModel::SortBy(int column, bool ascending) {
    if (column < 0 || column >= COL_COUNT) return;
    sort_column_ = column;
    sort_ascending_ = ascending;
    Rebuild();
}

std::optional<std::size_t> ItemRowModel::VisibleIndexOf(const RowKey& key) const {
    if (key.generation != generation_) return std::nullopt;
    for (std::size_t i = 0; i < visible_.size(); ++i)
        if (visible_[i] == key.index) return i;
    return std::nullopt;
}

bool ItemRowModel::TakeSelection(const RowKey& key) {
    if (last_selected_ && *last_selected_ == key) return false;
    last_selected_ = key;
    return true;
}

std::string ListCaption(const std::string& folderName, std::size_t count) {
    if (count == 0) return folderName;
    return folderName + " ( " + std::to_string(count) + " )";
}

std::vector<int> ItemColumnWidths(int room) {
    constexpr int kImage = 24;
    constexpr int kShares[] = {180, 280, 180};
    constexpr int kShareSum = 180 + 280 + 180;
    const int rest = std::max(0, room - 2 * kImage);
    std::vector<int> widths = {std::min(kImage, std::max(0, room)), std::min(kImage, std::max(0, room - kImage))};
    int given = 0;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 2 ? rest - given : rest * kShares[i] / kShareSum;
        widths.push_back(w);
        given += w;
    }
    return widths;
}

}  // namespace mm::ui
