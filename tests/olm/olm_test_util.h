// Shared helpers of the archive converter's tests: fixture archives built by olm_fixture.py
// into a private folder of the test program.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/core/guid.h"
#include "platform/core/temp_base.h"
#include "tests/common/command_output.h"

namespace olmtest {

namespace fs = std::filesystem;

// A private folder for the whole test program, removed at exit.
inline const fs::path& TestFolder() {
    static struct Holder {
        fs::path path;
        Holder() : path(mm::PrivateTempBase() / ("olmtest" + mm::NewGuidText())) { fs::create_directories(path); }
        ~Holder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } holder;
    return holder.path;
}

using mm::test::CommandOutput;
using mm::test::ShellQuote;

// The fixture archive of VARIANT (built once per test program).
inline std::string Fixture(const std::string& variant) {
    static std::map<std::string, std::string> built;
    auto it = built.find(variant);
    if (it != built.end()) return it->second;
    std::string path = (TestFolder() / (variant + ".olm")).string();
    int status = 0;
    CommandOutput("/usr/bin/python3 " + ShellQuote(OLM_FIXTURE) + " " + ShellQuote(path) + " " + variant, &status);
    if (status != 0 || !fs::exists(path)) return std::string();
    built[variant] = path;
    return path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace olmtest
