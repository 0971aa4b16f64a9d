// An Outlook Express 5/6 store on disk: a folder holding Folders.dbx (the folder tree)
// and one message file (.dbx) per folder. This is the store interface the save engine
// and the folder picker use: list sub-folders with their ids and counts, find a folder
// by name, create a folder, add messages (unread) and read them back.
//
// Folder 0 is the root ("Outlook Express"); folder 1, "Local Folders", holds the local
// folders. Opening a store folder without Folders.dbx creates an empty store with Inbox,
// Outbox, Sent Items, Deleted Items and Drafts below Local Folders.
//
// Names are kept in the store's code page (windows-1252 unless configured); a name the
// code page cannot hold is stored with "?" in place of what it cannot hold, and every
// comparison converts the name asked for in the same way first, so a folder is always
// found again under the name it was created with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/code_page.h"
#include "platform/dbx/dbx_format.h"
#include "platform/dbx/folders_file.h"
#include "platform/dbx/message_file.h"

namespace mm {
class CSettingsStore;
}

namespace mm::dbx {

// Settings entries (section "OutlookExpress").
inline constexpr const char* kSettingsSection = "OutlookExpress";
inline constexpr const char* kSettingStoreFolder = "StoreFolder";
inline constexpr const char* kSettingCodePage = "CodePage";

struct StoreSettings {
    std::filesystem::path folder;
    std::string codePage = "windows-1252";
    uint64_t sizeLimit = kMaxFileSize;  // largest message file
};

// $XDG_DATA_HOME (or ~/.local/share)/MailMigrator/OutlookExpress.
std::filesystem::path DefaultStoreFolder();
// The store folder and code page from the settings, with their defaults.
StoreSettings StoreSettingsFrom(const CSettingsStore& settings);

struct FolderInfo {
    uint32_t id = 0;
    uint32_t parent = kNoParent;
    std::string name;      // UTF-8
    std::string fileName;  // message file name, empty for folders without messages
    uint32_t messageCount = 0;
    uint32_t unreadCount = 0;
    uint32_t subFolderCount = 0;
    SpecialFolder special = SpecialFolder::None;
};

class StoreFolder;

class Store {
public:
    static constexpr uint32_t kRootId = 0;
    static constexpr uint32_t kLocalFoldersId = 1;

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the store (creating the folder and an empty store when there is none).
    bool Open(const StoreSettings& settings);
    bool IsOpen() const { return m_open; }
    const std::string& LastError() const { return m_error; }
    const CodePage& Codepage() const { return m_codePage; }
    const std::filesystem::path& Folder() const { return m_settings.folder; }

    // Sub-folders of `parent` in id order.
    std::vector<FolderInfo> SubFolders(uint32_t parent) const;
    bool GetFolder(uint32_t id, FolderInfo& info) const;
    // Id of the sub-folder of `parent` named exactly `name` (after conversion to the code
    // page; case matters); 0 when there is none.
    uint32_t FindFolder(uint32_t parent, const std::string& name) const;
    // Creates a sub-folder; false (LastError) when the parent does not exist, the name is
    // empty or taken, or the files cannot be written.
    bool CreateFolder(uint32_t parent, const std::string& name, uint32_t& id);
    // Opens a folder's messages; null (LastError) on failure. A folder without a message
    // file gets one when opened for writing (never the root).
    std::unique_ptr<StoreFolder> OpenFolder(uint32_t id, bool writable);

private:
    friend class StoreFolder;
    bool Load();
    bool Save();
    const FolderRecord* Find(uint32_t id) const;
    std::string MakeFileName(const std::string& name) const;
    void UpdateCounts(uint32_t id, uint32_t messages, uint32_t unread);

    StoreSettings m_settings;
    CodePage m_codePage;
    bool m_open = false;
    mutable std::string m_error;
    std::vector<FolderRecord> m_folders;
    uint32_t m_lastId = 0;
    uint64_t m_created = 0;
};

// One folder's messages, open for reading or writing. Closing (or destroying) it writes
// its index and updates the folder's counts in the folder list.
class StoreFolder {
public:
    ~StoreFolder();
    const FolderInfo& Info() const { return m_info; }
    const std::string& LastError() const { return m_error; }

    // --- writing: Begin, Write..., Commit; the new message is unread.
    bool HasRoomFor(uint64_t bytes) const { return m_file.HasRoomFor(bytes); }
    MessageFile::Status Begin();
    MessageFile::Status Write(const char* data, size_t count);
    MessageFile::Status Commit(uint32_t& id);
    void Abort() { m_file.Abort(); }
    bool SetRead(uint32_t id, bool read);
    // Writes the message index and the folder's counts (also done by Close).
    bool Flush();
    bool Close();

    // --- reading
    // The messages' records; false (LastError) when some could not be read (the readable
    // ones are still listed).
    bool List(std::vector<MessageRecord>& records);
    bool ForEachRecord(const std::function<void(MessageRecord&&)>& each);
    bool ReadText(const MessageRecord& record, const std::function<bool(const char*, size_t)>& sink);
    bool ReadText(const MessageRecord& record, std::string& text);

private:
    friend class Store;
    StoreFolder(Store& store, FolderInfo info) : m_store(store), m_info(std::move(info)) {}
    Store& m_store;
    FolderInfo m_info;
    MessageFile m_file;
    bool m_writable = false;
    bool m_closed = false;
    std::string m_error;
};

}  // namespace mm::dbx
