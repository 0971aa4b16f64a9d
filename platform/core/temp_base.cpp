#include "platform/core/temp_base.h"

#include "platform/core/temp_base_use.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace mm {

namespace {
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}
}  // namespace

bool EnsurePrivateFolder(const std::filesystem::path& folder, std::string* error) {
    if (folder.empty()) return Fail(error, "empty folder name");
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, "cannot create " + folder.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return Fail(error, "cannot inspect " + folder.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return Fail(error, folder.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return Fail(error, folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return Fail(error, folder.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return Fail(error, folder.string() + " is open to other users");
    return true;
}

std::filesystem::path TempBaseLocation() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "MailMigrator";
    return std::filesystem::path("/tmp") / ("mailmigrator-" + std::to_string(::geteuid()));
}

bool TryPrivateTempBase(std::filesystem::path& base, std::string* error) {
    std::filesystem::path location = TempBaseLocation();
    if (!EnsurePrivateFolder(location, error)) return false;
    HoldTempBaseUse(location);  // tells a sweep at start that this process uses the base
    base = location;
    return true;
}

std::filesystem::path PrivateTempBase() {
    std::filesystem::path base;
    std::string error;
    if (!TryPrivateTempBase(base, &error)) throw TempBaseError("private temporary folder refused: " + error);
    return base;
}

std::filesystem::path TempPath(const std::string& name) { return PrivateTempBase() / name; }

}  // namespace mm
