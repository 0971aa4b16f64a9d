/*
 * Tells whether a folder lies on a network file system, using Linux's mount table. The path is
 * reduced to its nearest existing folder with links resolved, matched to the mount that covers it,
 * and that mount's type is looked up in fixed lists. A type that is not found or not listed counts
 * as local.
 */
#include "dialogs/network_folder.h"
#include "platform/core/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace mm::dialogs {

namespace {

// mountinfo escapes blanks, tabs, new lines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; otherwise it is copied as it stands.
        // "my\040disk" becomes "my disk", as octal 040 is 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool Covers(const std::string& mountPoint, const std::string& path) {
    // The root needs its own case, because the character after "/" in "/home" is not a slash. For
    // the others the slash test keeps "/mnt/a" from covering "/mnt/ab".
    if (mountPoint == "/") return true;
    return path == mountPoint ||
           (path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
            path[mountPoint.size()] == '/');
}

}  // namespace

bool IsNetworkFileSystemType(const std::string& type) {
    static const char* const kNetwork[] = {"nfs",  "nfs4",      "cifs",  "smb3", "smbfs",  "ncpfs", "afs",  "9p",
                                           "ceph", "glusterfs", "davfs", "coda", "lustre", "gfs2",  "ocfs2"};
    for (const char* t : kNetwork)
        if (type == t) return true;
    // FUSE mounts of remote stores: sshfs, rclone, s3fs, curlftpfs, the desktop's gvfs, ...
    static const char* const kRemoteFuse[] = {"fuse.sshfs",      "fuse.rclone",  "fuse.s3fs",     "fuse.curlftpfs",
                                              "fuse.gvfsd-fuse", "fuse.davfs2",  "fuse.smbnetfs", "fuse.glusterfs",
                                              "fuse.ceph-fuse",  "fuse.gcsfuse", "fuse.goofys",   "fuse.onedriver"};
    for (const char* t : kRemoteFuse)
        if (type == t) return true;
    return false;
}

std::string FileSystemTypeOf(const std::string& path, const std::string& mountinfo) {
    std::istringstream in(mountinfo);
    std::string line, best, bestType;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 7) continue;
        // Six fixed fields come first, then a varying number of optional ones, so the type is
        // found from the dash. In "36 35 98:0 / /mnt rw shared:1 - nfs4 srv:/x rw" the dash is
        // field 7 and the type field 8.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 >= f.size()) continue;
        // Unescaping waits until the line is split, or a blank in the mount point would break it
        // into two fields.
        const std::string mountPoint = Unescape(f[4]);
        // The last mount of the longest covering mount point wins (later mounts hide earlier ones).
        if (Covers(mountPoint, path) && mountPoint.size() >= best.size()) {
            best = mountPoint;
            bestType = f[dash + 1];
        }
    }
    return bestType;
}

bool IsNetworkFolder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // The nearest existing folder, with links resolved, decides.
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    // Mount points are compared as plain text, so a link in a local folder that leads to a share
    // must first become its target's path.
    fs::path real = fs::canonical(p, ec);
    // If resolving fails, the unresolved path is still matched.
    if (ec) real = p;
    std::string mounts;
    mm::ReadWholeFile("/proc/self/mountinfo", mounts);
    return IsNetworkFileSystemType(FileSystemTypeOf(real.string(), mounts));
}

}  // namespace mm::dialogs
