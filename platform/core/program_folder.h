// The program folder: the folder of the running executable (from /proc/self/exe).
#pragma once

#include <filesystem>

namespace mm {

// Absolute path of the running executable.
std::filesystem::path ProgramFile();

// Its folder, without a trailing separator.
std::filesystem::path ProgramFolder();

}  // namespace mm
