// The private per-user temporary base. Every temporary and exchange name the program fixes
// ("QVS_TTMBOX", "tempjj32125", bridge copies, ...) lives below it, never directly in /tmp.
//
// The base is $XDG_RUNTIME_DIR/MailMigrator when XDG_RUNTIME_DIR names an absolute folder,
// else /tmp/mailmigrator-<uid>. It is created with mode 0700; an existing base is accepted only
// when it is a real folder (not a symbolic link), owned by the current user and without any
// group or other access bits. Otherwise it is refused.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace mm {

class TempBaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates (when missing) and checks FOLDER as a private folder of the current user: mode 0700,
// owned by the effective uid, not a symbolic link. Returns false and fills *error when refused.
// The parent must already exist.
bool EnsurePrivateFolder(const std::filesystem::path& folder, std::string* error = nullptr);

// The base folder path as chosen from the environment (no checks, nothing created).
std::filesystem::path TempBaseLocation();

// The checked base (created when missing). Throws TempBaseError when it is refused.
std::filesystem::path PrivateTempBase();

// Same as PrivateTempBase but never throws: returns false and fills *error instead.
bool TryPrivateTempBase(std::filesystem::path& base, std::string* error = nullptr);

// PrivateTempBase() / name. Throws TempBaseError when the base is refused. Nothing is created
// for NAME itself.
std::filesystem::path TempPath(const std::string& name);

}  // namespace mm
