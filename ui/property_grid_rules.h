// Rules of the report grids (the property view, the item list, the analysis chart): the date texts of the date
// column and the row that the property view last copied into its "Txt Preview" tab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mm::ui {

struct GridDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const GridDate&) const = default;
    auto operator<=>(const GridDate&) const = default;
};

// A grid date text: a leading word (a weekday) and a blank, then "M/D/YYYY H:MM". Text from the first blank on,
// leading white space dropped; month and day end at "/", the year is the next four characters, one character is
// skipped, the hour ends at ":", the minute is the next two characters. Empty when the fields are no real
// calendar date and time (so a text without a leading word does not parse).
std::optional<GridDate> ParseDateText(const std::string& text);

// The comparison of the date column (column 7): -1, 0 or 1 (negated when sorted descending) when both texts
// parse; empty when either does not (the grid's text comparison decides then).
std::optional<int> CompareDateCells(const std::string& a, const std::string& b, bool descending);
inline constexpr int kDateColumn = 7;

// The property view copies a row's value into "Txt Preview" when the selected row is not the one copied last.
// A row is known by the grid's fill (every refill is a new one) and its index, so a row in the same place after
// a refill is always copied.
class PropertySelection {
public:
    void GridRefilled() { ++fill_; }
    // True when the row must be copied now (and remembers it).
    bool Select(std::size_t row);
    void Reset() { has_last_ = false; }

private:
    std::uint64_t fill_ = 0;
    bool has_last_ = false;
    std::uint64_t last_fill_ = 0;
    std::size_t last_row_ = 0;
};

}  // namespace mm::ui
