// Creating every level of a "/"-separated folder path (shared by the log and CDirectoryManager).
#pragma once

#include <string>

namespace mm_app_detail {

// False (nothing created) for an empty path or one without "/"; otherwise tries to create every
// level from the left, ignoring failures, and returns true.
bool CreateEveryLevel(const std::string& path);

}  // namespace mm_app_detail
