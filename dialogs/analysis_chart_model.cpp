#include "dialogs/analysis_chart_model.h"

#include <algorithm>
#include <numeric>

namespace mm::dialogs {

bool ReportTextsOf(int reportMode, ReportTexts& out) {
    switch (reportMode) {
        case 1: out = {"Total item types", "Class", "Count"}; return true;
        case 2: out = {"Mail flow density by date", "Date", "Count"}; return true;
        case 3: out = {"Mail flow density by senders", "Sender", "Count"}; return true;
        case 4: out = {"Interaction between users", "Sender->Receiver", "Count"}; return true;
        default: return false;
    }
}

void SortCounts(std::vector<std::string>& names, std::vector<std::int32_t>& counts) {
    const std::size_t n = std::min(names.size(), counts.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // A stable sort gives what repeated swaps of neighbours with a smaller count give.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    std::vector<std::string> sortedNames;
    std::vector<std::int32_t> sortedCounts;
    sortedNames.reserve(n);
    sortedCounts.reserve(n);
    for (std::size_t i : order) {
        sortedNames.push_back(std::move(names[i]));
        sortedCounts.push_back(counts[i]);
    }
    names = std::move(sortedNames);
    counts = std::move(sortedCounts);
}

ChartData BuildChartData(std::vector<std::string>& names, std::vector<std::int32_t>& counts) {
    SortCounts(names, counts);
    ChartData data;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ChartBar bar{names[i], counts[i]};
        if (i < kChartBars) data.bars.push_back(bar);
        data.table.push_back(bar);
        data.largest = std::max(data.largest, counts[i]);
    }
    return data;
}

}  // namespace mm::dialogs
