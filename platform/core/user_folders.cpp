#include "platform/core/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace mm {

namespace {
std::filesystem::path AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}
}  // namespace

std::filesystem::path HomeFolder() {
    std::filesystem::path home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::filesystem::path();
}

std::filesystem::path ConfigFolder() {
    std::filesystem::path folder = AbsoluteEnv("XDG_CONFIG_HOME");
    if (!folder.empty()) return folder;
    std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / ".config";
}

std::filesystem::path StateFolder() {
    std::filesystem::path folder = AbsoluteEnv("XDG_STATE_HOME");
    if (!folder.empty()) return folder;
    std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / ".local" / "state";
}

}  // namespace mm
