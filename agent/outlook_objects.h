// The session, store, folder and item objects the agent writes through.
//
// They offer the calls the agent's handler makes on a mail session (log on,
// add a PST store, walk and add folders, add an item, import a message into
// it, set its fields, save it, save it as a file, delete it) over our own
// layers: the PST writer (platform/pst), the MIME-to-item import and the
// renderings (platform/items) and the MSG writer (platform/msg).
//
// Conventions kept from the automation model: a call on an empty object does
// nothing and gives the empty value of its result; a call the store refuses
// throws AutomationError, which the caller catches where it says so.
//
// Stores: a PST store is a new PST file (the handler's free-name search makes
// sure the name is new), committed after every saved item; it is finalised
// when the session logs off. The default store of a default-profile logon is a
// private scratch store: a 0700 folder under the private temporary base, each
// saved item an MSG file in it; deleting an item removes its file, and logging
// off removes the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapi/property.h"

namespace items {
class OfficeConverter;
}

namespace outlook {

class AutomationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using FolderHandle = uint32_t;

// What a store is made of; one per open PST file or scratch store.
class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    virtual std::string PstPath() const = 0;  // empty for the scratch store
    virtual FolderHandle Top() const = 0;     // top of the information store
    virtual std::vector<std::pair<FolderHandle, std::string>> Subfolders(FolderHandle parent) const = 0;
    virtual std::string FolderName(FolderHandle folder) const = 0;
    virtual std::string FolderClass(FolderHandle folder) const = 0;
    virtual FolderHandle CreateFolder(FolderHandle parent, const std::string& name, const std::string& cls) = 0;
    // Stores the message and returns a handle for DeleteMessage.
    virtual uint64_t SaveMessage(FolderHandle folder, const mapi::Message& message) = 0;
    virtual void DeleteMessage(uint64_t handle) = 0;
    virtual uint32_t MessageCount(FolderHandle folder) const = 0;
    // Whether saved items can be deleted again (the scratch store; a PST store only grows).
    virtual bool CanDelete() const = 0;
    // Finalises the store (flush and close a PST, remove the scratch folder). Safe twice.
    virtual void Close() = 0;
    // Saved items reach the file on a thread of their own (a PST store; others ignore it).
    virtual void WriteBehind() {}
    // DONE(ok, error) runs once every item saved so far is in the file, or could not be
    // written: on the writing thread, in order; at once for a store not written behind.
    virtual void WhenWritten(std::function<void(bool ok, const std::string& error)> done) { done(true, {}); }
    // A PST store's commits so far (see pst::PstWriter::CommitCount); 0 for other stores.
    virtual uint32_t CommitCount() const { return 0; }
    // The size of a PST store's file once every item saved so far is in it; 0 for other stores.
    virtual uint64_t FileSize() const { return 0; }
};

class RDOFolders;
class RDOItems;

class RDOFolder {
public:
    RDOFolder() = default;
    RDOFolder(std::shared_ptr<StoreBackend> store, FolderHandle id) : store_(std::move(store)), id_(id) {}
    explicit operator bool() const { return store_ != nullptr; }
    bool operator==(const RDOFolder& o) const { return store_ == o.store_ && id_ == o.id_; }

    std::string Name() const;
    std::string ContainerClass() const;
    RDOFolders Folders() const;
    RDOItems Items() const;
    uint32_t MessageCount() const;
    void Save() const {}  // every item is committed when it is saved
    FolderHandle Id() const { return id_; }
    const std::shared_ptr<StoreBackend>& Store() const { return store_; }

private:
    std::shared_ptr<StoreBackend> store_;
    FolderHandle id_ = 0;
};

class RDOFolders {
public:
    RDOFolders() = default;
    RDOFolders(std::shared_ptr<StoreBackend> store, FolderHandle parent) : store_(std::move(store)), parent_(parent) {}
    explicit operator bool() const { return store_ != nullptr; }

    // Enumeration; an empty folder ends it.
    RDOFolder GetFirst();
    RDOFolder GetNext();
    // A new sub-folder of that container class.
    RDOFolder Add(const std::string& name, const std::string& containerClass);

private:
    std::shared_ptr<StoreBackend> store_;
    FolderHandle parent_ = 0;
    std::vector<std::pair<FolderHandle, std::string>> snapshot_;
    size_t next_ = 0;
};

class RDOMail;

// What kind of item object RDOItems.Add makes: it follows the class the item is created with
// and stays when the item's MessageClass is changed later.
enum class ItemObject { Mail, Appointment, Task, Journal, Contact, DistList };
ItemObject ItemObjectForClass(const std::string& messageClass);

// One attachment of an item, by its 1-based position at the time it was taken.
class RDOAttachment {
public:
    RDOAttachment() = default;
    RDOAttachment(RDOMail* item, size_t position) : item_(item), position_(position) {}
    explicit operator bool() const { return item_ != nullptr; }
    // The attachment's name as shown: its display name, else its long or short file name.
    std::string DisplayName() const;
    // Writes the attachment's bytes to PATH; throws when it has none or the file cannot be written.
    void SaveAsFile(const std::filesystem::path& path) const;
    void Save() const {}  // attachments are stored with their item

private:
    const mapi::Attachment& Get() const;
    RDOMail* item_ = nullptr;
    size_t position_ = 0;
};

class RDOAttachments {
public:
    RDOAttachments() = default;
    explicit RDOAttachments(RDOMail* item) : item_(item) {}
    explicit operator bool() const { return item_ != nullptr; }
    uint32_t Count() const;
    // Throws for a position outside 1..Count.
    RDOAttachment Item(uint32_t position) const;
    void Remove(uint32_t position);
    // A by-value attachment (type 1) holding the file's bytes, appended after the others, with
    // that rendering position and display name. Throws when the file cannot be read.
    RDOAttachment Add(const std::filesystem::path& source, int32_t type, int32_t position,
                      const std::string& displayName);

private:
    RDOMail* item_ = nullptr;
};

class RDOItems {
public:
    RDOItems() = default;
    RDOItems(std::shared_ptr<StoreBackend> store, FolderHandle folder) : store_(std::move(store)), folder_(folder) {}
    explicit operator bool() const { return store_ != nullptr; }
    // A new, unsaved item of that class in the folder; empty on an empty collection.
    std::unique_ptr<RDOMail> Add(const std::string& messageClass);

private:
    std::shared_ptr<StoreBackend> store_;
    FolderHandle folder_ = 0;
};

// One item. It lives in memory until Save stores it in its folder.
class RDOMail {
public:
    RDOMail(std::shared_ptr<StoreBackend> store, FolderHandle folder, const std::string& messageClass);

    // Fills the item from an RFC 822 message file (type 1024); throws when the file cannot be
    // read. The message's own bytes are kept for an EML save.
    // Throws AutomationError when the file cannot be read or the message is refused (nested
    // too deeply to be read).
    void Import(const std::filesystem::path& path, int32_t type);
    // Import in two steps: the message file read and converted (on any thread, no item
    // needed; throws as Import), then given to this item.
    struct ImportedEml {
        mapi::Message message;
        std::string bytes;                 // the message's bytes; empty for a large one
        std::filesystem::path sourcePath;  // a large message, whose attachments stay in the file
        bool cut = false;
    };
    static ImportedEml ReadEml(const std::filesystem::path& path, int32_t type);
    // From this size on a message's attachments stay in its file until they are stored.
    static constexpr uint64_t kLargeMessageFile = 8 << 20;
    void TakeImport(ImportedEml&& eml);
    // True when the last import left out text or parts nested too deeply.
    bool ImportCut() const { return importCut_; }

    std::string MessageClass() const;
    void SetMessageClass(const std::string& cls);
    std::string Subject() const;
    void SetSubject(const std::string& subject);
    std::string HTMLBody() const;
    void SetRTFBody(const std::string& rtf);  // empty text: no RTF body
    void SetSentOn(mapi::FileTime t);
    void SetReceivedTime(mapi::FileTime t);
    void SetUnRead(bool unread);
    void SetImportance(int32_t importance);

    // One property by tag. Named-property tags are those GetIDsFromNames gave for this item.
    void SetField(mapi::PropTag tag, mapi::Value value);
    // The tag (id part) of a named property: property set as "{GUID}" text and a numeric id.
    // Throws when the set text is not a GUID.
    mapi::PropTag GetIDsFromNames(const std::string& propertySet, uint32_t lid);

    ItemObject Object() const { return object_; }
    std::string Body() const;
    void SetBody(const std::string& body);

    // The members of the appointment, task, journal, contact and distribution-list objects, by
    // their names ("Location", "StartDate", "Email1Address", "DLName", ...). Texts take a
    // std::string, dates a mapi::FileTime, numbers an int32_t and flags a bool. Throws when the
    // item's object has no such member or the value is of another kind.
    void SetMember(const std::string& member, const mapi::Value& value);
    // Whether the object has that member (for the tests and the label tables).
    static bool HasMember(ItemObject object, const std::string& member);
    // Distribution lists: one member as a one-off address. Throws on other objects.
    void AddMemberEx(const std::string& name, const std::string& address, const std::string& addressType);
    // Contacts: the picture from an image file, as the hidden contact-photo attachment. Throws
    // on other objects and when the file cannot be read.
    void AddPicture(const std::filesystem::path& imagePath);

    RDOAttachments Attachments() { return RDOAttachments(this); }
    mapi::Message& MutableMessage() { return message_; }

    // Writes the item as a file of that save-as code (0 TXT, 1 RTF, 3/9 MSG, 4 DOC, 5 HTML,
    // 10 MHTML, 1024 EML). Throws when the file cannot be written (no partial file remains) or
    // something is at TARGET already (it is left as it is).
    void SaveAs(const std::filesystem::path& target, int32_t code, items::OfficeConverter* office);
    void Save();
    void Delete();
    // Whether Save followed by Delete leaves nothing behind in the item's store.
    bool CanDelete() const { return store_ && store_->CanDelete(); }

    const mapi::Message& Message() const { return message_; }
    bool Saved() const { return saved_.has_value(); }

private:
    void WriteSavedFile(const std::filesystem::path& target, int32_t code, items::OfficeConverter* office);
    std::shared_ptr<StoreBackend> store_;
    FolderHandle folder_ = 0;
    mapi::Message message_;
    std::string sourceEml_;             // bytes of the imported message
    std::filesystem::path sourcePath_;  // a large imported message, read again when it is saved as EML
    std::string importedSubject_;       // its subject as imported
    bool importCut_ = false;
    std::vector<mapi::NamedKey> namedKeys_;
    ItemObject object_ = ItemObject::Mail;
    std::optional<uint64_t> saved_;
    bool deleted_ = false;
};

class RDOStore {
public:
    RDOStore() = default;
    explicit RDOStore(std::shared_ptr<StoreBackend> backend, std::string name = {})
        : backend_(std::move(backend)), name_(std::move(name)) {}
    explicit operator bool() const { return backend_ != nullptr; }

    std::string PstPath() const { return backend_ ? backend_->PstPath() : std::string(); }
    std::string Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    RDOFolder IPMRootFolder() const;
    void Save() const {}  // the store's own properties are written when it is created
    const std::shared_ptr<StoreBackend>& Backend() const { return backend_; }

private:
    std::shared_ptr<StoreBackend> backend_;
    std::string name_;
};

class RDOSession;

class RDOStores {
public:
    RDOStores() = default;
    explicit RDOStores(RDOSession* session) : session_(session) {}
    explicit operator bool() const { return session_ != nullptr; }
    // Creates the PST file and adds it to the session; throws when it cannot be created.
    RDOStore AddPSTStore(const std::string& path, int32_t format, const std::string& displayName);
    RDOStore DefaultStore();
    uint32_t Count() const;
    // The store at a 1-based position; throws outside 1..Count.
    RDOStore Item(uint32_t position) const;

private:
    RDOSession* session_ = nullptr;
};

class RDOSession {
public:
    RDOSession() = default;
    ~RDOSession();
    RDOSession(const RDOSession&) = delete;
    RDOSession& operator=(const RDOSession&) = delete;

    std::string OutlookVersion() const { return "16.0"; }
    bool LoggedOn() const { return loggedOn_; }
    // Logs on to a mail profile: the default one (an empty name or kDefaultProfile) is the only
    // one there is; another name throws.
    void Logon(const std::string& profile);
    static constexpr const char* kDefaultProfile = "Outlook";
    // The names of the mail profiles.
    std::vector<std::string> Profiles() const { return {kDefaultProfile}; }
    // A mailbox on an Exchange server needs a Windows Exchange profile, which this system does
    // not have: always throws, with a text that says so.
    void LogonExchangeMailbox(const std::string& user, const std::string& server);
    static const char* ExchangeNotAvailableText();
    // Creates the PST file and logs on to it; throws when it cannot be created.
    RDOStore LogonPstStore(const std::string& path, int32_t format, const std::string& displayName);
    // Finalises every store of the session (the scratch store disappears) and logs off.
    void Logoff();
    RDOStores Stores() { return loggedOn_ ? RDOStores(this) : RDOStores(); }

    // Used by RDOStores.
    RDOStore AddPst(const std::string& path, const std::string& displayName);
    RDOStore Default();
    uint32_t StoreCount() const { return uint32_t(stores_.size()); }
    RDOStore StoreAt(uint32_t position) const;
    // Where the scratch store of this session lives (empty until it is made).
    const std::filesystem::path& ScratchFolder() const { return scratchFolder_; }

    // PST stores added from here on are written behind (see StoreBackend::WriteBehind).
    void SetWriteBehind(bool on) { writeBehind_ = on; }

private:
    bool loggedOn_ = false;
    bool writeBehind_ = false;
    std::vector<std::shared_ptr<StoreBackend>> stores_;
    std::vector<std::string> storeNames_;
    std::shared_ptr<StoreBackend> scratch_;
    std::filesystem::path scratchFolder_;
};

// The size of a file by its name; 0 when it does not exist.
uint64_t GetFileSizeByName(const std::string& path);

}  // namespace outlook
