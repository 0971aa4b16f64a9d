// Who uses the private temporary base, and the sweep of what a crash left in it.
//
// Every process that uses the base holds a shared lock (flock) on its use file ".in-use" from
// its first use to its end; TryPrivateTempBase takes it. A process that can take the exclusive
// lock on that file therefore knows that no other process of ours is running on the base, and
// everything temporary in it (message copies, working folders, exchange folders, scratch
// stores, ...) was left by one that ended.
//
// A folder that one process owns alone while others run (an agent's exchange folder) is an
// owned folder: its owner holds an exclusive flock on the folder itself for as long as it uses
// it. An owned folder whose lock is free is left over, whoever else is running.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mm {

// The use file's name inside the base.
inline constexpr const char* kTempBaseUseFile = ".in-use";

// Takes the shared use lock of BASE for this process (once; it is kept until the process ends).
void HoldTempBaseUse(const std::filesystem::path& base);

struct TempBaseSweep {
    bool wholeBase = false;  // no other process used the base: every temporary entry was looked at
    int removed = 0;         // entries removed
};

// Removes from the private base what no running process owns. When no other process holds the
// use lock, every entry goes except the use file, the folder "config" and the names in KEEP.
// Otherwise only owned folders whose name starts with one of OWNED_PREFIXES and whose owner
// lock is free are removed. Entries are removed without following symbolic links.
TempBaseSweep SweepPrivateTempBase(const std::vector<std::string>& keep, const std::vector<std::string>& ownedPrefixes);

// An owned folder held by this object: Create makes it (0700, a fresh name expected), locks it
// and checks that the locked folder is the one at the path; the destructor (or Remove) removes
// it with its files.
class COwnedFolder {
public:
    COwnedFolder() = default;
    ~COwnedFolder();
    COwnedFolder(const COwnedFolder&) = delete;
    COwnedFolder& operator=(const COwnedFolder&) = delete;

    bool Create(const std::filesystem::path& folder, std::string* error = nullptr);
    void Remove();
    const std::filesystem::path& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// Removes an owned folder (with its files) when its owner lock is free; false when it is held
// or the folder is not there.
bool RemoveOwnedFolderIfFree(const std::filesystem::path& folder);

}  // namespace mm
