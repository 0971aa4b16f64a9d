// The user's own folders, as the XDG base-directory rules name them.
#pragma once

#include <filesystem>

namespace mm {

// $HOME when it is absolute, else the home folder of the password database; empty when neither.
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME when absolute, else HomeFolder()/.config; empty without a home folder.
std::filesystem::path ConfigFolder();
// $XDG_STATE_HOME when absolute, else HomeFolder()/.local/state; empty without a home folder.
std::filesystem::path StateFolder();

}  // namespace mm
