// Whole files read and written by tests in one call.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mm::test {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` as the whole file at `path`, creating the folders above it.
inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace mm::test
