// The folder list of a store: Folders.dbx. One folder info record per folder (id, parent
// id, name, the name of the folder's message file, counts, special kind), listed by a
// tree in order of the ids. The file is small; it is always written whole, to a
// temporary file that then replaces it, so it is never left half-written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mm::dbx {

enum class SpecialFolder : uint32_t { None = 0, Inbox = 1, Outbox = 2, SentItems = 3, DeletedItems = 4, Drafts = 5 };

struct FolderRecord {
    uint32_t id = 0;
    uint32_t parent = 0;
    std::string name;      // code page bytes
    std::string fileName;  // message file name (code page bytes; ASCII for the folders we make)
    uint32_t flags = 0;
    uint32_t messageCount = 0;
    uint32_t unreadCount = 0;
    SpecialFolder special = SpecialFolder::None;
    uint32_t sourceType = 3;  // local folders
};

class FoldersFile {
public:
    // Reads Folders.dbx. A damaged file ends with false and *error; records that could be
    // read stay in `records`.
    static bool Load(const std::string& path, std::vector<FolderRecord>& records, uint32_t& lastId,
                     uint64_t& createdTime, std::string* error);
    // Writes the whole file (records in any order).
    static bool Save(const std::string& path, const std::vector<FolderRecord>& records, uint32_t lastId,
                     uint64_t createdTime, std::string* error);
};

}  // namespace mm::dbx
