// Writing a whole file atomically: a temporary file in the same folder, flushed, then renamed
// over the target. Readers see the old file or the new one, never a mix.
#pragma once

#include <string>
#include <sys/types.h>

namespace mm {

// False (the target untouched) when any step fails; *error tells which.
bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode = 0600,
                         std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

}  // namespace mm
