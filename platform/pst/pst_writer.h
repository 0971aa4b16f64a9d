// Writer of Unicode (64-bit) PST stores, new or opened for update.
//
// A store is created with its message store object, root folder, the "Top of
// Outlook data file" folder (the IPM subtree) and the other folders and nodes a
// fresh Outlook store carries. Folders of any container class can be added at
// any depth, and messages (with recipients, attachments by value and embedded
// messages, and named properties) are added one at a time. Every AddMessage and
// CreateFolder commits: new blocks and pages are appended, then the B-tree roots
// and the header are rewritten last, so the file on disk is a complete store
// after each call and a crash loses at most the item being written.
//
// A store written earlier, by this writer or by Outlook, is opened with Open:
// folders and messages are added to it and messages deleted from it the same
// way. Each call is one commit: new data goes only to free or appended space,
// the file is synced, and then the header is switched to the new B-tree roots
// and synced again, so a store killed at any moment reads as it was before the
// call or as it is after it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapi/property.h"

namespace pst {

// The node id of a folder.
using FolderId = uint32_t;

enum class FolderKind { Mail, Calendar, Contacts, Tasks, Journal, Notes };

// "IPF.Note", "IPF.Appointment", "IPF.Contact", "IPF.Task", "IPF.Journal", "IPF.StickyNote".
const char* ContainerClassFor(FolderKind kind);

// Standard folders below the IPM subtree.
enum class StandardFolderId {
    Inbox,
    Outbox,
    SentItems,
    DeletedItems,
    Drafts,
    Calendar,
    Contacts,
    Journal,
    Notes,
    Tasks,
    JunkEmail,
};

struct CreateOptions {
    // Add Inbox, Outbox, Sent Items, Drafts, Calendar, Contacts, Journal, Notes,
    // Tasks and Junk E-mail below the IPM subtree (Deleted Items is always there,
    // as in a store Outlook has just created).
    bool standardFolders = true;
    // Encoding of the data blocks: 0 none (the default), 1 permutative, 2 cyclic.
    // Meant for tests of store readers; every reader accepts unencoded blocks.
    uint8_t blockEncoding = 0;
    // When not empty: exactly these standard folders, in this order, with these
    // display names, in place of the set above (Deleted Items is made first when
    // the list leaves it out). Each folder gets its kind's container class
    // (Deleted Items none).
    std::vector<std::pair<StandardFolderId, std::string>> standardFolderList;
    // The store's record key (PR_RECORD_KEY, also inside every entry id); random
    // when not given. Tests give one so that equal input writes equal bytes.
    std::optional<std::array<uint8_t, 16>> recordKey;
};

class PstWriter {
public:
    // Creates a new store at `path` (the file must not exist yet) with the given
    // display name. Returns nullptr and sets *err on failure.
    static std::unique_ptr<PstWriter> Create(const std::string& path, const std::string& displayName, std::string* err,
                                             const CreateOptions& options = CreateOptions{});
    // Opens an existing Unicode store at `path` for update. Returns nullptr and
    // sets *err when the file is not a store this writer can read in full.
    static std::unique_ptr<PstWriter> Open(const std::string& path, std::string* err);
    virtual ~PstWriter();

    PstWriter(const PstWriter&) = delete;
    PstWriter& operator=(const PstWriter&) = delete;

    const std::string& DisplayName() const;
    const std::string& Path() const;

    // The root folder of the store (the folder above the IPM subtree).
    FolderId RootFolder() const;
    // "Top of Outlook data file": the folder Outlook shows as the store.
    FolderId IpmSubtree() const;
    // A standard folder; nullopt when the store was created without it.
    std::optional<FolderId> StandardFolder(StandardFolderId which) const;

    // A direct subfolder by display name, compared without regard to ASCII case.
    std::optional<FolderId> FindSubfolder(FolderId parent, const std::string& name) const;
    // Direct subfolders as (id, display name), in creation order.
    std::vector<std::pair<FolderId, std::string>> Subfolders(FolderId parent) const;
    std::optional<std::string> FolderName(FolderId folder) const;
    std::optional<std::string> FolderContainerClass(FolderId folder) const;
    // Number of messages in a folder's contents table.
    uint32_t MessageCount(FolderId folder) const;

    // Creates a direct subfolder. An empty container class leaves PR_CONTAINER_CLASS
    // unset. Returns nullopt and sets *err on failure.
    std::optional<FolderId> CreateFolder(FolderId parent, const std::string& name, const std::string& containerClass,
                                         std::string* err);

    // 8-bit text: by default a PT_STRING8 or PT_MV_STRING8 property is stored as
    // PT_UNICODE (PT_MV_UNICODE). After this call, the messages and attachments added
    // keep such properties under their own type as the bytes `toCodePage` gives for
    // their text (the store's code page). Table columns stay Unicode either way.
    void KeepEightBitText(std::function<std::string(const std::string& utf8)> toCodePage);

    // Adds one message to a folder's contents and commits. Returns false and sets
    // *err on failure (the store stays as it was before the call).
    bool AddMessage(FolderId folder, const mapi::Message& message, std::string* err);
    // As AddMessage, for the folder's associated (hidden) contents.
    bool AddAssociatedMessage(FolderId folder, const mapi::Message& message, std::string* err);

    // The node ids of the messages in a folder's contents (not its associated
    // contents), ascending.
    std::vector<uint32_t> MessageIds(FolderId folder);
    // Deletes these messages of the folder and commits once. Returns false and
    // sets *err when one of them is not a message of the folder (nothing is
    // deleted then) or the store cannot be written.
    bool DeleteMessages(FolderId folder, const std::vector<uint32_t>& messages, std::string* err);

    // Current size of the store file in bytes.
    uint64_t FileSize() const;
    // The commits made so far, as the header's dwUnique counts them: each call that
    // changes the store (AddMessage, CreateFolder, ...) commits once, and the header on
    // disk carries this count once that commit is in the file.
    uint32_t CommitCount() const;

    // From here on, each commit reaches the file on a thread of their own while
    // the caller goes on with the next item; commits reach the file in order, so
    // the store on disk is always one that was committed. A write that fails
    // makes every later call fail; WhenWritten and Close report it.
    void WriteBehind();
    // DONE(ok, error) runs once every change made so far is in the file (ok) or
    // could not be written: on the writing thread, in the order of the calls; at
    // once when the store is not written behind.
    void WhenWritten(std::function<void(bool ok, const std::string& error)> done);

    // Flushes and closes the file. Further calls fail. Safe to call twice.
    bool Close(std::string* err);

private:
    PstWriter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pst
