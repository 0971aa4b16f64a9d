// Item list state: the rows of the folder shown, their sort order, the filter bar and the selection rule.
// Plain C++; the wx list shows it as a virtual list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mm::ui {

// Kind image of a row (its Icon column), also what the item display is told.
enum ItemKindImage : int {
    ITEM_KIND_MAIL = 0,
    ITEM_KIND_JOURNAL = 8,
    ITEM_KIND_TASK = 9,
    ITEM_KIND_CALENDAR = 10,
    ITEM_KIND_CONTACT = 11,
    ITEM_KIND_NOTE = 12,
    ITEM_KIND_DISTLIST = 13,
};

// The twelve columns of the item grid, in order.
enum ItemColumn : int {
    COL_IMPORTANCE = 0,
    COL_ICON = 1,
    COL_ATTACHMENT = 2,
    COL_FROM = 3,
    COL_SUBJECT = 4,
    COL_MESSAGE_ID = 5,
    COL_START = 6,
    COL_DATETIME = 7,
    COL_LOST_DELETED = 8,
    COL_END = 9,
    COL_EXTRA = 10,
    COL_FOLDER = 11,
    COL_COUNT = 12,
};

const char* ItemColumnCaption(int column);

struct ItemRow {
    int importance = 0;
    int kindImage = ITEM_KIND_MAIL;
    bool hasAttachments = false;
    std::string from;
    std::string subject;
    std::string messageId;
    std::int64_t start = 0;               // offset of the message in its source file
    std::string dateTime;                 // "Word MM/DD/YYYY HH:MM" sorts as a date, other forms as text
    std::optional<std::int64_t> dateKey;  // the instant, when the reader knows it: sorts before the text rule
    std::string lostDeleted;
    std::int64_t end = 0;  // end offset
    std::int64_t extra = 0;
    std::string sourcePath;  // file that holds the message
};

// Widths of the item grid's shown columns (Icon, Attachment, From, Subject, Date/Time) for a grid `room` pixels
// wide: the two image columns keep 24 pixels, the three text columns share the rest as 180 : 280 : 180. The sum is
// never more than the room (nor less, when the room holds the image columns and 3 pixels).
std::vector<int> ItemColumnWidths(int room);

// Text of a cell as the grid shows it (offsets as decimal numbers).
std::string CellText(const ItemRow& row, int column);

// Sort key of a date cell: minutes since year 0, or nullopt when the text is not "Word MM/DD/YYYY HH:MM".
std::optional<std::int64_t> ParseListDate(const std::string& text);

// Three-way comparison of two rows on one column: dates as dates (date-less texts after dates, by text),
// offsets as numbers, images as numbers, texts case-insensitively.
int CompareRows(const ItemRow& a, const ItemRow& b, int column);

class ItemRowModel {
public:
    // Empties the rows. Starts a new generation: keys of earlier rows never match later ones.
    void Clear();
    // Adds one row (the reader calls this while it reads); returns its position among the visible rows,
    // or nullopt when the filter hides it.
    std::optional<std::size_t> Add(ItemRow row);

    std::size_t TotalCount() const { return rows_.size(); }
    std::size_t VisibleCount() const { return visible_.size(); }
    const ItemRow& Visible(std::size_t index) const { return rows_[visible_[index]]; }
    const ItemRow& Row(std::size_t rowIndex) const { return rows_[rowIndex]; }
    // Index into all rows of a visible row.
    std::size_t RowIndexOfVisible(std::size_t index) const { return visible_[index]; }

    // Filter bar: one text per column, matched case-insensitively as a substring; empty clears it.
    void SetFilter(int column, const std::string& text);
    const std::string& Filter(int column) const { return filters_[column]; }
    // Header sort; a stable sort, so equal rows keep reading order.
    void SortBy(int column, bool ascending);
    int SortColumn() const { return sort_column_; }
    bool SortAscending() const { return sort_ascending_; }

    // Identity of a row across sorting and filtering, unique across Clear().
    struct RowKey {
        std::uint64_t generation = 0;
        std::size_t index = 0;
        bool operator==(const RowKey&) const = default;
    };
    RowKey KeyOfVisible(std::size_t index) const { return RowKey{generation_, visible_[index]}; }
    std::optional<std::size_t> VisibleIndexOf(const RowKey& key) const;

    // Selection rule of the list: a row is shown in the preview when it differs from the row handled last.
    // Returns true when the row must be displayed (and remembers it); false for the row handled last.
    bool TakeSelection(const RowKey& key);
    // Forgets the row handled last (also done by Clear()).
    void ForgetSelection() { last_selected_.reset(); }

private:
    bool Passes(const ItemRow& row) const;
    void Rebuild();
    bool Less(std::size_t a, std::size_t b) const;

    std::vector<ItemRow> rows_;
    std::vector<std::size_t> visible_;
    std::string filters_[COL_COUNT];
    int sort_column_ = -1;
    bool sort_ascending_ = true;
    std::uint64_t generation_ = 1;
    std::optional<RowKey> last_selected_;
};

// Caption of the item list: the folder name, after a load followed by " ( n )" when it has items.
std::string ListCaption(const std::string& folderName, std::size_t count);

}  // namespace mm::ui
