// The HTML item report of the item list: the rows as an HTML table written to a free file name in a folder the
// user picks. Every cell is escaped and the file is UTF-8 (it says so in its first line).
#pragma once

#include <string>
#include <vector>

#include "ui/row_model.h"

namespace mm::ui {

inline constexpr const char* kReportFileName = "HalcineVodrelReport";
inline constexpr const char* kMsgReportFolderTitle = "Select location to save HTML file";

// The Item Type cell of a row's kind image.
std::string ItemTypeName(int kindImage);
// The whole report for the rows, in the order given.
std::string BuildItemReport(const std::vector<const ItemRow*>& rows);
// "HalcineVodrelReport.html" in `folder`, or the first free "HalcineVodrelReport(N).html", N from 0.
std::string FreeReportPath(const std::string& folder);
// Writes the report into a free name of `folder`; returns its path, or "" (with `error`) when it cannot be written.
std::string WriteItemReport(const std::string& folder, const std::vector<const ItemRow*>& rows, std::string& error);
// The report was written to `path` but no program could show it (no web browser is set up).
std::string ReportNotOpenedMessage(const std::string& path);

}  // namespace mm::ui
