// The message store: creates a new store with the nodes and folders a fresh
// Outlook store has, keeps the folders, and commits after each change.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/property_value.h"
#include "platform/pst/messaging/folder.h"
#include "platform/pst/messaging/named_props.h"
#include "platform/pst/ndb/node_database.h"

namespace pst::messaging {

// A standard folder of a new store: its key ("Inbox", "Outbox", "SentItems",
// "DeletedItems", "Drafts", "Calendar", "Contacts", "Journal", "Notes", "Tasks",
// "JunkEmail"), display name and container class.
struct StandardFolderSpec {
    std::string key;
    std::string name;
    std::string containerClass;
};

class Store {
public:
    // With `folderList`, exactly those standard folders are made below the IPM
    // subtree, in that order (Deleted Items first when the list leaves it out).
    bool Create(const std::string& path, const std::string& displayName, bool standardFolders, std::string* err,
                const std::vector<StandardFolderSpec>* folderList = nullptr);
    // Opens a Unicode store written by this writer or by Outlook for update.
    bool Open(const std::string& path, std::string* err);
    // Encoding of the data blocks (bCryptMethod); set before Create.
    void SetBlockEncoding(uint8_t method) { db_.SetBlockEncoding(method); }
    // The record key a new store gets (else a random one); set before Create.
    void SetRecordKey(const std::array<uint8_t, 16>& key) {
        recordKey_ = key;
        recordKeyGiven_ = true;
    }

    // PT_STRING8 and PT_MV_STRING8 properties of the messages added from here on are
    // kept as 8-bit text, the bytes `encode` gives (empty: stored as Unicode).
    void KeepEightBitText(ltp::EightBitText encode) { eightBitText_ = std::move(encode); }

    uint32_t RootFolder() const;
    uint32_t IpmSubtree() const { return ipmSubtree_; }
    const Folder* GetFolder(uint32_t nid) const;
    std::optional<uint32_t> NamedStandardFolder(const std::string& key) const;

    std::optional<uint32_t> CreateFolder(uint32_t parent, const std::string& name, const std::string& containerClass,
                                         std::string* err);
    bool AddMessage(uint32_t folder, const mapi::Message& m, bool associated, std::string* err);
    // The messages of a folder's contents (not its associated contents).
    std::vector<uint32_t> MessageIds(uint32_t folder);
    // Deletes these messages of the folder in one commit.
    bool DeleteMessages(uint32_t folder, const std::vector<uint32_t>& ids, std::string* err);
    const std::string& DisplayName() const { return displayName_; }

    uint64_t FileSize() const { return db_.FileSize(); }
    uint32_t CommitCount() const { return db_.CommitCount(); }
    void WriteBehind() { db_.WriteBehind(); }
    void WhenWritten(ndb::FileIo::Done done) { db_.WhenWritten(std::move(done)); }
    bool Close(std::string* err);

private:
    Folder& NewFolder(uint32_t nid, uint32_t parent, const std::string& name, const std::string& containerClass);
    bool RefreshParentRow(Folder& f);
    bool Usable(std::string* err) const;
    mapi::Binary EntryId(uint32_t nid) const;
    bool WriteFixedNodes();
    bool WriteMessageStore();
    bool CommitAll(std::string* err);

    ndb::NodeDatabase db_;
    NameToIdMap names_;
    std::map<uint32_t, std::unique_ptr<Folder>> folders_;
    std::map<std::string, uint32_t> standard_;
    std::array<uint8_t, 16> recordKey_{};
    bool recordKeyGiven_ = false;
    ltp::EightBitText eightBitText_;
    std::string displayName_;
    uint32_t ipmSubtree_ = 0;
    uint32_t searchRoot_ = 0;
    uint32_t deletedItems_ = 0;
    uint32_t commonViews_ = 0;
    ltp::PropertyContext storePc_;
    ltp::Subnodes storeSubnodes_;
    bool closed_ = false;
};

}  // namespace pst::messaging
