// The source-selection wizard's page without its window: the file list of the
// multiple-files mode, the checks of Finish and the private scratch folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mm::dialogs {

inline constexpr const char* kMsgAddFileToConvert = "Please add file to convert.";
inline constexpr const char* kMsgValidTempFolder = "Please provide a valid path for temporary folder...";
inline constexpr const char* kMsgValidTempPath = "Please provide a valid Temp path...";
inline constexpr const char* kMsgValidSourcePath = "Please provide a valid path for MBOX path...";
inline constexpr const char* kMsgNetworkFileWarning =
    "You are selecting the file from network. \r\nIt's advisable to copy the file to local computer for better saving "
    "results ";

// The file list after the file dialog: `rows` are the list's rows top to bottom, `chosen`
// the files picked (empty after Cancel). The list is rebuilt either way.
struct AddFilesResult {
    std::vector<std::string> rows;      // the new rows, top to bottom
    std::vector<std::string> messages;  // one per duplicate, then the network warning
};
AddFilesResult AddFilesToList(const std::vector<std::string>& rows, const std::vector<std::string>& chosen);

// How the scan-mode page asks to read the sources.
enum SCAN_MODE { SCAN_QUICK = 0, SCAN_ADVANCE = 1, SCAN_RAW = 2 };

// What Finish hands to Select File.
struct SourceChoice {
    bool multipleFiles = false;
    std::string sourcePath;          // folder mode
    std::vector<std::string> files;  // multiple-files mode, the rows top to bottom
    std::string tempFolder;          // the scratch folder
    std::string secondPath;          // the "*.stm" file found beside the folder chosen with Browse
    int scanMode = SCAN_QUICK;       // the scan-mode page's choice (the wizard finishes before it)
};

// The full path of the first file (in name order) matching "*.stm" in the folder that holds
// FOLDER (the part before its last "/"); "" when there is none.
std::string FirstStmFileBeside(const std::string& folder);

// Finish of the source page. `tempBase` is the scratch base (the program's private
// temporary folder). In the folder mode a new private scratch folder is made below it
// ("TempBkp", then "TempBkp/((0))", "((1))", ... when it exists); a folder that cannot be
// made is reported. Returns false with `message` set when the page must stay.
bool FinishSourcePage(bool multipleFiles, const std::string& sourcePath, const std::vector<std::string>& rows,
                      const std::string& tempBase, SourceChoice& choice, std::string& message);

}  // namespace mm::dialogs
