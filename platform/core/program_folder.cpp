#include "platform/core/program_folder.h"

#include <system_error>

namespace mm {

std::filesystem::path ProgramFile() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::filesystem::path ProgramFolder() { return ProgramFile().parent_path(); }

}  // namespace mm
