#include "ui/property_grid_rules.h"
#include "platform/core/civil_date.h"

#include <cctype>

namespace mm::ui {

namespace {

// A whole decimal number (an optional sign, then digits only); empty for anything else.
std::optional<int> Number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 100000) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<GridDate> ParseDateText(const std::string& text) {
    std::string rest = text;
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) rest = rest.substr(blank);
    std::size_t start = 0;
    while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start]))) ++start;
    rest = rest.substr(start);

    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string month = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string day = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    const std::string year = rest.substr(0, 4);
    rest = rest.size() > 5 ? rest.substr(5) : std::string();
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string hour = rest.substr(0, colon);
    const std::string minute = rest.substr(colon + 1, 2);

    const auto m = Number(month), d = Number(day), y = Number(year), h = Number(hour), mi = Number(minute);
    if (!m || !d || !y || !h || !mi) return std::nullopt;
    // The range of the system's date values: years 100 to 9999.
    if (*y < 100 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > mm::DaysInMonth(*y, *m)) return std::nullopt;
    if (*h < 0 || *h > 23 || *mi < 0 || *mi > 59) return std::nullopt;
    return GridDate{*y, *m, *d, *h, *mi};
}

std::optional<int> CompareDateCells(const std::string& a, const std::string& b, bool descending) {
    const auto da = ParseDateText(a), db = ParseDateText(b);
    if (!da || !db) return std::nullopt;
    const int result = *da < *db ? -1 : (*da == *db ? 0 : 1);
    return descending ? -result : result;
}

bool PropertySelection::Select(std::size_t row) {
    if (has_last_ && last_fill_ == fill_ && last_row_ == row) return false;
    has_last_ = true;
    last_fill_ = fill_;
    last_row_ = row;
    return true;
}

}  // namespace mm::ui
