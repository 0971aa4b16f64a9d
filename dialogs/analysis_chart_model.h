// The analysis chart without the window: the report texts of each analysis, the counts sorted largest first
// (equal counts keep the order in which their names were first met), the ten bars and the table rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mm::dialogs {

// The texts a report command sets: chart title and the captions of the table's two columns.
struct ReportTexts {
    std::string title, column1, column2;
};
// The texts of report mode 1 to 4; false for any other mode (plain Find changes nothing).
bool ReportTextsOf(int reportMode, ReportTexts& out);

// Sorts the parallel lists in place by count, largest first; equal counts never swap.
void SortCounts(std::vector<std::string>& names, std::vector<std::int32_t>& counts);

struct ChartBar {
    std::string name;
    std::int32_t count = 0;
};

// What the pane shows after an analysis: the ten largest as bars, every pair as a table row.
struct ChartData {
    std::vector<ChartBar> bars;
    std::vector<ChartBar> table;
    std::int32_t largest = 0;
};
// Sorts the lists (as SortCounts) and builds the bars and the table.
ChartData BuildChartData(std::vector<std::string>& names, std::vector<std::int32_t>& counts);

inline constexpr std::size_t kChartBars = 10;

}  // namespace mm::dialogs
