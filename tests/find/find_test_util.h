// What the Find tests share: dates shown in UTC with the C locale, whole files read back and the files a save
// wrote listed. The private runtime, settings and state folders come with it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/private_folders.h"

namespace find_test {

// Dates show in local time with the user's locale: both fixed for the whole program.
inline const bool kFixedEnvironment = [] {
    ::setenv("TZ", "UTC", 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_TIME");
    ::tzset();
    return true;
}();

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file below `root` as "parent/name", sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace find_test
