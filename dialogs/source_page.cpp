/*
 * Keeps the source list free of duplicates and turns the page's entries into a SourceChoice.
 * Finishing checks the entries in order, stops with a message at the first failure and, in folder
 * mode only, creates a scratch folder. It fills the choice before checking, so after a false
 * result the choice can hold partial values. A separate search finds a companion file next to the
 * chosen folder.
 */
#include "dialogs/source_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mm::dialogs {

// The result is the reverse of rows followed by chosen: rows A, B with C chosen give C, B, A. A
// caller that wants to keep the displayed order therefore passes its rows bottom to top.
AddFilesResult AddFilesToList(const std::vector<std::string>& rows, const std::vector<std::string>& chosen) {
    AddFilesResult r;
    std::vector<std::string> working = rows;
    for (const std::string& path : chosen) {
        // Searching the growing list also catches a path that appears twice in chosen. The
        // comparison is by exact text.
        if (std::find(working.begin(), working.end(), path) != working.end()) {
            r.messages.push_back(path + " already exist in the list");
            continue;
        }
        working.push_back(path);
    }
    // Each path goes in at the top, so the list shows the working list reversed.
    r.rows.assign(working.rbegin(), working.rend());
    // The whole list is examined, so an earlier network path brings the warning again on a later
    // call, once per call.
    const bool network = std::any_of(working.begin(), working.end(), [](const std::string& p) {
        return !p.empty() && (p[0] == '\\' || p.rfind("//", 0) == 0);
    });
    if (network) r.messages.push_back(kMsgNetworkFileWarning);
    return r;
}

namespace {

bool Accessible(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link counts as taken; mkdir would fail on that name.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool FinishSourcePage(bool multipleFiles, const std::string& sourcePath, const std::vector<std::string>& rows,
                      const std::string& tempBase, SourceChoice& choice, std::string& message) {
    choice = SourceChoice{};
    choice.multipleFiles = multipleFiles;
    choice.sourcePath = sourcePath;
    choice.tempFolder = tempBase;
    // The temporary folder must exist and be a folder.
    const auto tempFolderUsable = [&] {
        if (!Accessible(tempBase)) {
            message = kMsgValidTempFolder;
            return false;
        }
        if (!IsFolder(tempBase)) {
            message = kMsgValidTempPath;
            return false;
        }
        return true;
    };
    // This mode creates no folder: choice.tempFolder stays the base itself, and sourcePath is not
    // checked.
    if (multipleFiles) {
        if (rows.empty()) {
            message = kMsgAddFileToConvert;
            return false;
        }
        choice.files = rows;
        return tempFolderUsable();
    }
    if (!Accessible(sourcePath)) {
        message = kMsgValidSourcePath;
        return false;
    }
    if (!tempFolderUsable()) return false;
    std::string folder = tempBase;
    // back() needs a non-empty string, which tempFolderUsable has ensured by refusing an empty
    // base.
    if (folder.back() != '/') folder += '/';
    folder += "TempBkp/";
    if (Exists(folder)) {
        // TempBkp exists: make the TempBkp/((0)), ((1)), ... folder inside it that is still free.
        const std::string base = folder;
        for (int n = 0;; ++n) {
            folder = base + "((" + std::to_string(n) + "))/";
            if (!Exists(folder)) break;
        }
    }
    // One level is enough, since the parent exists in both cases. Mode 0700 limits access to the
    // owner, and a name taken since the test above makes mkdir fail and is reported.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        message = "Unable to create the temporary folder " + folder + "\r\n" + std::strerror(errno);
        return false;
    }
    choice.tempFolder = folder;
    return true;
}

// "/mail/box" searches "/mail"; "/box" and a name without a slash give an empty result.
std::string FirstStmFileBeside(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "";
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.substr(0, slash), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test leaves out a file named just ".stm", and strcasecmp also accepts ".STM".
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".stm") == 0 && it->is_regular_file(ec))
            found.push_back(it->path().string());
    }
    if (found.empty()) return "";
    // Directory order is unspecified, so the smallest path is picked to get the same answer each
    // time. The comparison is by bytes: "B.stm" comes before "a.stm".
    return *std::min_element(found.begin(), found.end());
}

}  // namespace mm::dialogs
