/*
 * Checks what the user typed into the small dialogs and builds the values handed back. Each check
 * tests its input in a fixed order and returns the text of the first failure, while an empty
 * string means acceptance. The snapshot, temp path and save selection checks write their output
 * only on acceptance, whereas the file choice clears its list first. The remaining functions read
 * disk sizes, dump rows to a file and remember the last folder shown.
 */
#include "dialogs/small_dialog_rules.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/core/utf16.h"

namespace mm::dialogs {

namespace fs = std::filesystem;

namespace {
bool Accessible(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}
}  // namespace

std::string CheckSnapshotTarget(const std::string& location, const std::string& name, std::string& path) {
    if (location.empty()) return kMsgSelectPath;
    if (!Accessible(location)) return kMsgInvalidPath;
    if (name.empty()) return kMsgProvideFileName;
    // Location "/data" and name "mail" give "/data/mail.qvsonp"; a location that already ends in a
    // slash gets no second one.
    const std::string candidate = WithSlash(location) + name + ".qvsonp";
    std::error_code ec;
    // exists follows links, so a link whose target is gone would look free; is_symlink catches
    // that name as well.
    if (fs::exists(candidate, ec) || fs::is_symlink(candidate, ec)) return kMsgSnapshotExists;
    // The snapshot's own path field holds 260 units; the name keeps well inside it.
    if (mm::Utf8ToUtf16(candidate).size() >= 256) return kMsgSnapshotTooLong;
    path = candidate;
    return {};
}

std::vector<std::string> UnparsedRowsShown(const std::vector<std::string>& offered) {
    return std::vector<std::string>(offered.rbegin(), offered.rend());
}

std::string CheckUnparsedChoice(const std::vector<std::string>& shown, const std::vector<bool>& checked,
                                std::vector<std::string>& chosen) {
    chosen.clear();
    // The shorter list ends the loop, so a row without an entry in checked counts as unchecked.
    for (std::size_t i = 0; i < shown.size() && i < checked.size(); ++i)
        if (checked[i]) chosen.push_back(shown[i]);
    return chosen.empty() ? kMsgSelectFileFromList : std::string();
}

bool GetDiskSpaceInfo(const std::string& path, DiskSpace& space) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    // statvfs counts its blocks in units of f_frsize; f_bsize stands in where that field is zero.
    const auto unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
    space.total = static_cast<std::int64_t>(info.f_blocks) * unit;
    space.free = static_cast<std::int64_t>(info.f_bfree) * unit;
    // With 100 blocks of 4096 bytes and 40 of them free, used is 409600 - 163840 = 245760.
    space.used = space.total - space.free;
    return true;
}

std::string CheckTempPath(const std::string& path, std::int64_t requiredSpace, const DiskSpaceQuery& query,
                          std::string& tempPath) {
    if (path.empty()) return kMsgSelectPathBrowse;
    if (!Accessible(path)) return kMsgSelectValidPath;
    DiskSpace space;
    // A file system that cannot be asked has no known free space: it is refused like a full one.
    if (!query(path, space) || space.free < requiredSpace) return kMsgNoSpace;
    std::error_code ec;
    std::string candidate = WithSlash(path) + "TempBkp/";
    if (fs::exists(candidate, ec)) {
        const std::string base = candidate;
        // With "TempBkp/" and "TempBkp/((0))/" both present, n stops at 1 and the candidate is
        // "TempBkp/((1))/".
        for (int n = 0;; ++n) {
            candidate = base + "((" + std::to_string(n) + "))/";
            if (!fs::exists(candidate, ec)) break;
        }
    }
    fs::create_directories(candidate, ec);
    tempPath = candidate;
    return {};
}

std::string CheckSaveSelection(const SAVE_SELECTION_DATA& typed, SAVE_SELECTION_DATA& out) {
    // Filled apart from out, so a refusal leaves out as it was and the fields of the target not
    // chosen stay empty.
    SAVE_SELECTION_DATA result;
    result.target = typed.target;
    if (typed.target == 1) {
        if (typed.serverName.empty() || typed.mailbox.empty() || typed.password.empty()) return kMsgServerFieldsBlank;
        result.serverName = typed.serverName;
        result.mailbox = typed.mailbox;
        result.password = typed.password;
        result.domain = typed.domain;
    } else {
        if (typed.pstFolder.empty()) return kMsgEnterFolderPath;
        if (typed.pstFileName.empty()) return kMsgEnterFileName;
        result.pstFolder = typed.pstFolder;
        result.pstFileName = typed.pstFileName;
    }
    out = result;
    return {};
}

const char* const kDebugColumns[kDebugColumnCount] = {"columname", "colu type",         "Size",       "int data",
                                                      "anci data", "Unicode data data", "bynary data"};

bool WriteDebugDump(const fs::path& file, const std::vector<std::vector<std::string>>& rows) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& row : rows) {
        // Short rows are padded and cells past the seventh are dropped: a row of two cells ends
        // with five empty ones, which is twenty spaces.
        for (int c = 0; c < kDebugColumnCount; ++c) out << (c < static_cast<int>(row.size()) ? row[c] : "") << "    ";
        out << "\r\n";
    }
    // Closing flushes the buffer, so a write that fails only at that point still turns the result
    // false.
    out.close();
    return static_cast<bool>(out);
}

std::string RebuiltFolderLink(const std::string& path, std::string& lastFolder) {
    // "/x/y.db" sets lastFolder to "/x", while "/y.db" or "y.db" leaves it alone.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) lastFolder = path.substr(0, slash);
    return lastFolder;
}

}  // namespace mm::dialogs
