// The rules of the small dialogs, without windows: what each checks on OK (in order, with its refusal texts) and
// what it hands back. The wx dialogs show these objects and nothing more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mm::dialogs {

// ---- Save Snapshot: location and name of the snapshot file.
inline constexpr const char* kMsgSelectPath = "Please select path";
inline constexpr const char* kMsgInvalidPath = "Invalid path";
inline constexpr const char* kMsgProvideFileName = "Please provide file name";
inline constexpr const char* kMsgSnapshotExists =
    "please provide diffrent file name, as the provided file name already exist";
inline constexpr const char* kMsgSnapshotTooLong =
    "please provide diffrent file name, as the provided file name is to long";
// Empty when accepted (then `path` is location, "/", name and ".qvsonp"), else the refusal text.
std::string CheckSnapshotTarget(const std::string& location, const std::string& name, std::string& path);

// ---- Un parsed files: the paths the opener offers are shown last first; OK returns the checked ones top down.
inline constexpr const char* kMsgSelectFileFromList = "PLease select file from list.";
std::vector<std::string> UnparsedRowsShown(const std::vector<std::string>& offered);
// `checked[i]` is the check of shown row i. Empty message when at least one is checked (`chosen` then holds
// them top to bottom), else the refusal text.
std::string CheckUnparsedChoice(const std::vector<std::string>& shown, const std::vector<bool>& checked,
                                std::vector<std::string>& chosen);

// ---- Temp path selection: a scratch folder on a file system with enough free space.
inline constexpr const char* kMsgSelectPathBrowse = "Please select path using browse button.";
inline constexpr const char* kMsgSelectValidPath = "Please select valid path";
inline constexpr const char* kMsgNoSpace =
    "The selected path doesnot have sufficent space, please select different path.";
struct DiskSpace {
    std::int64_t total = 0, used = 0, free = 0;
};
// Sizes of the file system that holds `path` (statvfs); false, with `space` unchanged, when it cannot be asked.
bool GetDiskSpaceInfo(const std::string& path, DiskSpace& space);
using DiskSpaceQuery = std::function<bool(const std::string& path, DiskSpace& space)>;
// Empty when accepted: `tempPath` is then the new scratch folder below `path` ("TempBkp/", or, when that
// exists, the first free "TempBkp/((n))/"), created. Else the refusal text.
std::string CheckTempPath(const std::string& path, std::int64_t requiredSpace, const DiskSpaceQuery& query,
                          std::string& tempPath);

// ---- Save selection: a PST file or an Exchange Server mailbox as target.
struct SAVE_SELECTION_DATA {
    int target = 0;  // 0 PST, 1 Exchange Server
    std::string pstFolder, pstFileName, serverName, mailbox, password, domain;
};
inline constexpr const char* kMsgServerFieldsBlank =
    "Exchange Server Name, Exchange Mailbox & Password can't be left blank";
inline constexpr const char* kMsgEnterFolderPath = "Please enter folder path";
inline constexpr const char* kMsgEnterFileName = "Please enter file name";
// Empty when accepted (`out` then holds the target's fields, the other target's fields empty), else the text.
std::string CheckSaveSelection(const SAVE_SELECTION_DATA& typed, SAVE_SELECTION_DATA& out);

// ---- Debug list: one line per row, every cell followed by four spaces, CR LF after each row.
bool WriteDebugDump(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows);
inline constexpr int kDebugColumnCount = 7;
extern const char* const kDebugColumns[kDebugColumnCount];

// ---- Rebuilt database notice: the folder link.
// When `path` holds a "/" after its first character, the folder before its last "/" becomes `lastFolder`; the
// link shows `lastFolder` either way (a path without one shows the folder of the previous use).
std::string RebuiltFolderLink(const std::string& path, std::string& lastFolder);

}  // namespace mm::dialogs
