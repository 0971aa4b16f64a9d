/*
 * Implements a small object model of mail stores, folders and items over a common storage
 * interface with two backends: one appends to a PST file, the other keeps each item as an MSG file
 * in a temporary folder. The session creates the backends and shares them by pointer with the
 * stores, folders and items it hands out, and those address folders by handle. An item collects
 * its properties in memory, from setters or an imported EML, and reaches the backend through Save
 * or a standalone file through SaveAs. Logoff closes the backends, after which objects still held
 * by callers get an AutomationError when they try to save.
 */
#include "agent/outlook_objects.h"

#include <cstdlib>
#include <map>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/atomic_file.h"
#include "platform/core/little_endian.h"
#include "platform/core/temp_base.h"
#include "platform/items/import_eml.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "platform/mime/email.h"
#include "platform/msg/msg_file.h"
#include "platform/pst/pst_writer.h"
#include "platform/core/fd_io.h"

namespace outlook {

namespace {

// Adapts a PST writer to the store interface. The writer object is kept after Close and not freed,
// because several methods reach it without looking at closed_ and would otherwise meet a null
// pointer.
class PstBackend : public StoreBackend {
public:
    explicit PstBackend(std::unique_ptr<pst::PstWriter> writer) : writer_(std::move(writer)) {}
    ~PstBackend() override { Close(); }

    std::string PstPath() const override { return writer_->Path(); }
    FolderHandle Top() const override { return writer_->IpmSubtree(); }
    std::vector<std::pair<FolderHandle, std::string>> Subfolders(FolderHandle parent) const override {
        return writer_->Subfolders(parent);
    }
    // An unknown folder gives an empty name here, and an empty class below, instead of an error.
    std::string FolderName(FolderHandle folder) const override { return writer_->FolderName(folder).value_or(""); }
    std::string FolderClass(FolderHandle folder) const override {
        return writer_->FolderContainerClass(folder).value_or("");
    }
    FolderHandle CreateFolder(FolderHandle parent, const std::string& name, const std::string& cls) override {
        Check();
        std::string err;
        auto id = writer_->CreateFolder(parent, name, cls, &err);
        if (!id) throw AutomationError("cannot create the folder " + name + ": " + err);
        return *id;
    }
    uint64_t SaveMessage(FolderHandle folder, const mapi::Message& message) override {
        Check();
        std::string err;
        if (!writer_->AddMessage(folder, message, &err)) throw AutomationError("cannot save the item: " + err);
        // The handle is a running number starting at 1, counted only after the writer took the
        // message. It is not an id inside the PST, and nothing looks it up, since DeleteMessage
        // refuses every handle.
        return ++saved_;
    }
    void DeleteMessage(uint64_t) override { throw AutomationError("items cannot be removed from a PST store"); }
    bool CanDelete() const override { return false; }
    uint32_t MessageCount(FolderHandle folder) const override { return writer_->MessageCount(folder); }
    void WriteBehind() override { writer_->WriteBehind(); }
    // Once closed, this and FileSize answer 0 without asking the writer.
    uint32_t CommitCount() const override { return closed_ ? 0 : writer_->CommitCount(); }
    uint64_t FileSize() const override { return closed_ ? 0 : writer_->FileSize(); }
    void WhenWritten(std::function<void(bool ok, const std::string& error)> done) override {
        writer_->WhenWritten(std::move(done));
    }
    void Close() override {
        if (closed_) return;
        // Set before the writer is closed, so a second call, such as the one from the destructor
        // after an explicit Close, returns at once.
        closed_ = true;
        std::string err;
        writer_->Close(&err);
    }

private:
    // Runs before each change to the store, so a folder or item still held after Logoff gets an
    // error and the closed writer is not touched.
    void Check() const {
        if (closed_) throw AutomationError("the store is closed");
    }
    std::unique_ptr<pst::PstWriter> writer_;
    uint64_t saved_ = 0;
    bool closed_ = false;
};

// The default store of a default-profile logon: a private folder holding each saved item as an
// MSG file until it is deleted; the folder goes when the store is closed.
class ScratchBackend : public StoreBackend {
public:
    explicit ScratchBackend(std::filesystem::path folder) : folder_(std::move(folder)) {
        // Folder handles are indexes into nodes_. The root takes index 0, which is what Top
        // returns, so it has to be pushed before any other folder.
        nodes_.push_back({0, "Top of Personal Folders", "IPF.Note"});
    }
    ~ScratchBackend() override { Close(); }

    std::string PstPath() const override { return {}; }
    FolderHandle Top() const override { return 0; }
    std::vector<std::pair<FolderHandle, std::string>> Subfolders(FolderHandle parent) const override {
        std::vector<std::pair<FolderHandle, std::string>> out;
        // Starts at 1 because the root names itself (0) as its parent and would otherwise be
        // listed as its own subfolder.
        for (FolderHandle i = 1; i < nodes_.size(); ++i)
            if (nodes_[i].parent == parent) out.emplace_back(i, nodes_[i].name);
        return out;
    }
    std::string FolderName(FolderHandle f) const override { return f < nodes_.size() ? nodes_[f].name : ""; }
    std::string FolderClass(FolderHandle f) const override { return f < nodes_.size() ? nodes_[f].cls : ""; }
    FolderHandle CreateFolder(FolderHandle parent, const std::string& name, const std::string& cls) override {
        // The parent must already have a node. Nodes are only ever appended, so a handle once
        // given out stays valid; the first folder created gets 1, the next 2.
        if (closed_ || parent >= nodes_.size() || name.empty())
            throw AutomationError("cannot create the folder " + name);
        nodes_.push_back({parent, name, cls});
        return FolderHandle(nodes_.size() - 1);
    }
    uint64_t SaveMessage(FolderHandle folder, const mapi::Message& message) override {
        if (closed_) throw AutomationError("the store is closed");
        // The number is used up even when the write below fails, and is not given back on
        // deletion. After item-1.msg is deleted the next item is item-2.msg, so a stale handle
        // cannot reach a newer item.
        uint64_t handle = ++counter_;
        std::filesystem::path file = folder_ / ("item-" + std::to_string(handle) + ".msg");
        std::string err;
        if (!msg::WriteMsg(message, file.string(), &err)) throw AutomationError("cannot save the item: " + err);
        // Recorded only after the file was written, so MessageCount never includes an item whose
        // save failed.
        files_[handle] = {folder, file};
        return handle;
    }
    void DeleteMessage(uint64_t handle) override {
        auto it = files_.find(handle);
        if (it == files_.end()) throw AutomationError("no such item");
        std::error_code ec;
        // A file that is already gone is not an error for this overload: ec stays clear and the
        // entry is dropped. On a real failure the throw comes before the erase, so the item stays
        // listed and the deletion can be tried again.
        std::filesystem::remove(it->second.second, ec);
        if (ec) throw AutomationError("cannot delete the item: " + ec.message());
        files_.erase(it);
    }
    bool CanDelete() const override { return true; }
    uint32_t MessageCount(FolderHandle folder) const override {
        uint32_t n = 0;
        // Counts the items filed directly in this folder; those in its subfolders are not added.
        for (const auto& [h, f] : files_)
            if (f.first == folder) ++n;
        return n;
    }
    void Close() override {
        if (closed_) return;
        closed_ = true;
        std::error_code ec;
        // The error_code overload reports a failed removal through ec and does not throw, which
        // matters because the destructor runs this too.
        std::filesystem::remove_all(folder_, ec);
    }

private:
    struct Node {
        FolderHandle parent;
        std::string name;
        std::string cls;
    };
    std::filesystem::path folder_;
    std::vector<Node> nodes_;
    // Maps an item's handle to the folder it was saved in and the path of its MSG file.
    std::map<uint64_t, std::pair<FolderHandle, std::filesystem::path>> files_;
    uint64_t counter_ = 0;
    bool closed_ = false;
};

// Reads a whole file into a string sized once from the file's length. A file of READ_BELOW
// bytes or more is not read: false, and *TOO_LARGE is set.
bool ReadFileAtOnce(const std::filesystem::path& path, std::string& bytes, uint64_t readBelow = UINT64_MAX,
                    bool* tooLarge = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // TOO_LARGE is left untouched on this path, which lets the caller tell an unreadable file from
    // one that was skipped for its size.
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files are accepted, since the buffer is sized from st_size, which says nothing
    // useful about a pipe or a device.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The limit itself counts as too large: with readBelow 1000, a file of 999 bytes is read and
    // one of 1000 is not. The default limit lets any real file through.
    if (ok && uint64_t(st.st_size) >= readBelow) {
        if (tooLarge) *tooLarge = true;
        bytes.clear();
        ::close(fd);
        return false;
    }
    if (ok) {
        bytes.resize(size_t(st.st_size));
        bytes.resize(mm::ReadAllAt(fd, bytes.data(), bytes.size(), 0));  // shorter when the file got shorter
    }
    ::close(fd);
    return ok;
}

// Uncompressed RTF in the compressed-RTF container ("MELA").
mapi::Binary UncompressedRtf(const std::string& rtf) {
    // A 16-byte header of four little-endian words, then the plain text. The first word counts
    // everything after itself, so 100 bytes of RTF give a buffer of 116, a first word of 112 (100
    // + 12) and a second word of 100.
    mapi::Binary out(16 + rtf.size());
    mm::Put32(out.data(), uint32_t(rtf.size() + 12));
    mm::Put32(out.data() + 4, uint32_t(rtf.size()));
    mm::Put32(out.data() + 8, 0x414C454D);
    // The checksum word, which is zero for the uncompressed form.
    mm::Put32(out.data() + 12, 0);
    std::copy(rtf.begin(), rtf.end(), out.begin() + 16);
    return out;
}

}  // namespace

// ---- folders ----------------------------------------------------------------------------------

std::string RDOFolder::Name() const { return store_ ? store_->FolderName(id_) : std::string(); }
// A folder without a store is the "no folder" value returned at the end of a walk; its accessors
// give empty results, so callers can use it without a null check.
std::string RDOFolder::ContainerClass() const { return store_ ? store_->FolderClass(id_) : std::string(); }
RDOFolders RDOFolder::Folders() const { return store_ ? RDOFolders(store_, id_) : RDOFolders(); }
RDOItems RDOFolder::Items() const { return store_ ? RDOItems(store_, id_) : RDOItems(); }
uint32_t RDOFolder::MessageCount() const { return store_ ? store_->MessageCount(id_) : 0; }

// Takes a fresh copy of the subfolder list and rewinds. Folders added during the walk do not
// disturb it and show up only after the next GetFirst.
RDOFolder RDOFolders::GetFirst() {
    if (!store_) return {};
    snapshot_ = store_->Subfolders(parent_);
    next_ = 0;
    return GetNext();
}

RDOFolder RDOFolders::GetNext() {
    // The end of the list is reported as a folder without a store, not as an error.
    if (!store_ || next_ >= snapshot_.size()) return {};
    return RDOFolder(store_, snapshot_[next_++].first);
}

RDOFolder RDOFolders::Add(const std::string& name, const std::string& containerClass) {
    if (!store_) return {};
    return RDOFolder(store_, store_->CreateFolder(parent_, name, containerClass));
}

// The new item exists only in memory; the backend learns of it when Save is called.
std::unique_ptr<RDOMail> RDOItems::Add(const std::string& messageClass) {
    if (!store_) return nullptr;
    return std::make_unique<RDOMail>(store_, folder_, messageClass);
}

// ---- items ------------------------------------------------------------------------------------

RDOMail::RDOMail(std::shared_ptr<StoreBackend> store, FolderHandle folder, const std::string& messageClass)
    : store_(std::move(store)), folder_(folder), object_(ItemObjectForClass(messageClass)) {
    message_.props.SetString(mapi::tags::PR_MESSAGE_CLASS, messageClass);
}

// Reading and taking over are separate steps. ReadEml uses none of the item's members, so a file
// that cannot be read or parsed throws before the item has changed.
void RDOMail::Import(const std::filesystem::path& path, int32_t type) { TakeImport(ReadEml(path, type)); }

RDOMail::ImportedEml RDOMail::ReadEml(const std::filesystem::path& path, int32_t type) {
    if (type != 1024) throw AutomationError("unsupported import type " + std::to_string(type));
    ImportedEml eml;
    std::string error;
    // Read at once when it is not large (opened and sized once); a large one is left where it is.
    bool large = false;
    // A false result with large set is not a failure. It only means the file has to be imported
    // from its path below.
    if (!ReadFileAtOnce(path, eml.bytes, kLargeMessageFile, &large) && !large)
        throw AutomationError("cannot read " + path.string());
    if (large) {
        // Its big attachments stay in the file and are read from it as they are written.
        if (!items::TryImportEmlFile(path, eml.message, &error, &eml.cut)) throw AutomationError(error);
        // Exactly one of sourcePath and bytes is filled after a successful read, and
        // WriteSavedFile relies on that to find the original message.
        eml.sourcePath = path;
    } else {
        if (eml.bytes.empty()) throw AutomationError(path.string() + " is empty");
        if (!items::TryImportEml(eml.bytes, eml.message, &error, &eml.cut)) throw AutomationError(error);
    }
    // An mbox separator line is not part of the message.
    if (eml.bytes.compare(0, 5, "From ") == 0) {
        size_t eol = eml.bytes.find('\n');
        eml.bytes.erase(0, eol == std::string::npos ? eml.bytes.size() : eol + 1);
    }
    return eml;
}

void RDOMail::TakeImport(ImportedEml&& eml) {
    // The import fills the item's content; what the object's members set stays.
    mapi::Message& imported = eml.message;
    // Only properties the import lacks are carried over, matched by id without regard to type.
    // Where both have one, for example the message class set by the constructor, the imported
    // value wins.
    for (const auto& [id, prop] : message_.props.Tagged())
        if (!imported.props.Has(id)) imported.props.Set(mapi::MakeTag(id, prop.type), prop.value);
    for (const auto& [key, prop] : message_.props.Named())
        if (!imported.props.GetNamed(key)) imported.props.SetNamed(key, prop.type, prop.value);
    message_ = std::move(imported);
    importCut_ = eml.cut;
    sourcePath_ = std::move(eml.sourcePath);
    sourceEml_ = std::move(eml.bytes);
    // Has to follow the move into message_, because Subject() reads from there. WriteSavedFile
    // compares against this value to see whether the subject was changed after the import.
    importedSubject_ = Subject();
}

std::string RDOMail::MessageClass() const {
    return message_.props.GetString(mapi::TagId(mapi::tags::PR_MESSAGE_CLASS)).value_or("");
}
void RDOMail::SetMessageClass(const std::string& cls) { message_.props.SetString(mapi::tags::PR_MESSAGE_CLASS, cls); }
std::string RDOMail::Subject() const {
    return message_.props.GetString(mapi::TagId(mapi::tags::PR_SUBJECT)).value_or("");
}

void RDOMail::SetSubject(const std::string& subject) {
    // Setting the same subject again leaves the prefix, normalized subject and conversation topic
    // as the import gave them. The Has test is needed because a missing subject also reads as "",
    // and setting "" must then still store it.
    if (subject == Subject() && message_.props.Has(mapi::TagId(mapi::tags::PR_SUBJECT))) return;
    std::string prefix = items::SubjectPrefix(subject);
    message_.props.SetString(mapi::tags::PR_SUBJECT, subject);
    message_.props.SetString(mapi::tags::PR_SUBJECT_PREFIX, prefix);
    // If the prefix found in "RE: Budget" is "RE: ", the normalized subject and the conversation
    // topic both become "Budget", while the full text stays in PR_SUBJECT.
    message_.props.SetString(mapi::tags::PR_NORMALIZED_SUBJECT, subject.substr(prefix.size()));
    message_.props.SetString(mapi::tags::PR_CONVERSATION_TOPIC, subject.substr(prefix.size()));
}

std::string RDOMail::HTMLBody() const {
    const mapi::Binary* html = message_.props.GetBinary(mapi::TagId(mapi::tags::PR_HTML));
    // The stored bytes are returned as they are, with no character set conversion.
    return html ? std::string(html->begin(), html->end()) : std::string();
}

void RDOMail::SetRTFBody(const std::string& rtf) {
    // Empty text removes the property, so the item has no RTF body at all instead of an empty one.
    if (rtf.empty()) {
        message_.props.Remove(mapi::TagId(mapi::tags::PR_RTF_COMPRESSED));
        return;
    }
    message_.props.SetBinary(mapi::tags::PR_RTF_COMPRESSED, UncompressedRtf(rtf));
}

void RDOMail::SetSentOn(mapi::FileTime t) { message_.props.SetTime(mapi::tags::PR_CLIENT_SUBMIT_TIME, t); }
void RDOMail::SetReceivedTime(mapi::FileTime t) { message_.props.SetTime(mapi::tags::PR_MESSAGE_DELIVERY_TIME, t); }

void RDOMail::SetUnRead(bool unread) {
    int32_t flags = message_.props.GetInt(mapi::TagId(mapi::tags::PR_MESSAGE_FLAGS)).value_or(0);
    // Only the read bit changes, and the other flags are kept. A message without flags starts from
    // 0, which means unread.
    flags = unread ? (flags & ~mapi::tags::MSGFLAG_READ) : (flags | mapi::tags::MSGFLAG_READ);
    message_.props.SetInt(mapi::tags::PR_MESSAGE_FLAGS, flags);
}

void RDOMail::SetImportance(int32_t importance) { message_.props.SetInt(mapi::tags::PR_IMPORTANCE, importance); }

void RDOMail::SetField(mapi::PropTag tag, mapi::Value value) {
    mapi::PropId id = mapi::TagId(tag);
    uint16_t type = mapi::TagType(tag);
    if (id == 0 || type == 0) throw AutomationError("property tag refused");
    if (id >= 0x8000) {
        size_t index = id - 0x8000;
        if (index >= namedKeys_.size()) throw AutomationError("unknown named property");
        message_.props.SetNamed(namedKeys_[index], type, std::move(value));
        return;
    }
    message_.props.Set(tag, std::move(value));
}

// Returns a tag with type 0, which SetField refuses, so the caller must put the value's type into
// the tag first. Asking again for the same set and id gives the same tag.
mapi::PropTag RDOMail::GetIDsFromNames(const std::string& propertySet, uint32_t lid) {
    auto guid = mapi::Guid::Parse(propertySet);
    if (!guid) throw AutomationError("not a property set: " + propertySet);
    mapi::NamedKey key = mapi::NamedKey::Id(*guid, lid);
    for (size_t i = 0; i < namedKeys_.size(); ++i)
        if (namedKeys_[i] == key) return mapi::MakeTag(mapi::PropId(0x8000 + i), 0);
    // With at most 0x7FFF names the last id is 0xFFFE, so the sum below stays within 16 bits and
    // never reaches 0xFFFF.
    if (namedKeys_.size() >= 0x7FFF) throw AutomationError("too many named properties");
    namedKeys_.push_back(key);
    return mapi::MakeTag(mapi::PropId(0x8000 + namedKeys_.size() - 1), 0);
}

void RDOMail::SaveAs(const std::filesystem::path& target, int32_t code, items::OfficeConverter* office) {
    // The file is made here, never one that is there replaced. The writers make it whole under
    // a temporary name and give it the target's name only when nothing has it; the office's DOC
    // is written in place, so an empty file claims the name for it first (exclusively), and goes
    // again when the conversion fails.
    if (code != items::kSaveAsDoc) {
        WriteSavedFile(target, code, office);
        return;
    }
    // O_EXCL makes the check for an existing name and its creation one step, so two writers cannot
    // both claim the same target. The descriptor is not needed afterwards, only the name.
    int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (claim < 0) throw AutomationError("cannot create " + target.string() + ": " + std::strerror(errno));
    ::close(claim);
    // Only a file this call created can be removed here, because a failed claim has already thrown
    // above.
    try {
        WriteSavedFile(target, code, office);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

void RDOMail::WriteSavedFile(const std::filesystem::path& target, int32_t code, items::OfficeConverter* office) {
    std::string err;
    // A large import kept only its path, so its text is loaded at the first EML save and then
    // stays in sourceEml_ for later ones. The source file must therefore still be there at that
    // first save.
    if (code == items::kSaveAsEml && sourceEml_.empty() && !sourcePath_.empty()) {
        if (!ReadFileAtOnce(sourcePath_, sourceEml_)) throw AutomationError("cannot read " + sourcePath_.string());
        if (sourceEml_.compare(0, 5, "From ") == 0) {
            size_t eol = sourceEml_.find('\n');
            sourceEml_.erase(0, eol == std::string::npos ? sourceEml_.size() : eol + 1);
        }
    }
    if (code == items::kSaveAsEml && !sourceEml_.empty()) {
        // The message itself, every header field and part as it came; only a subject the
        // writer changed is put in.
        std::string bytes = sourceEml_;
        // With an unchanged subject the message is not parsed or rebuilt, so the output matches
        // the source byte for byte, apart from a removed mbox line.
        if (Subject() != importedSubject_) {
            mime::Email email;
            if (email.LoadFromMemory(sourceEml_)) {
                email.SetSubject(Subject());
                bytes = email.ToMimeText();
            }
        }
        // Whole or absent, like the other renderings; not forced to the disk item by item.
        if (!mm::WriteNewFile(target.string(), bytes, 0644, &err))
            throw AutomationError("cannot write " + target.string() + ": " + err);
        return;
    }
    // Reached for the other formats, and for EML when the item was not imported; the file is then
    // built from the properties in message_.
    if (!items::SaveItemAs(message_, code, target, office, &err))
        throw AutomationError("cannot save " + target.string() + ": " + err);
}

void RDOMail::Save() {
    if (deleted_) throw AutomationError("the item was deleted");
    if (!store_) return;
    // An item is stored once. Further calls do nothing, so properties have to be set before the
    // first Save to reach the store.
    if (saved_) return;
    saved_ = store_->SaveMessage(folder_, message_);
}

void RDOMail::Delete() {
    if (deleted_) return;
    // An item that was never saved is only marked. When the backend refuses, as the PST one does,
    // the exception leaves deleted_ false and the item still counts as present.
    if (saved_ && store_) store_->DeleteMessage(*saved_);
    deleted_ = true;
}

// ---- stores and session -------------------------------------------------------------------------

RDOFolder RDOStore::IPMRootFolder() const { return backend_ ? RDOFolder(backend_, backend_->Top()) : RDOFolder(); }

RDOStore RDOStores::AddPSTStore(const std::string& path, int32_t, const std::string& displayName) {
    return session_ ? session_->AddPst(path, displayName) : RDOStore();
}
RDOStore RDOStores::DefaultStore() { return session_ ? session_->Default() : RDOStore(); }
uint32_t RDOStores::Count() const { return session_ ? session_->StoreCount() : 0; }
RDOStore RDOStores::Item(uint32_t position) const { return session_ ? session_->StoreAt(position) : RDOStore(); }

RDOSession::~RDOSession() { Logoff(); }

// Accepts an empty name or the default profile's name. No store is opened here; the default one is
// made when first asked for.
void RDOSession::Logon(const std::string& profile) {
    if (!profile.empty() && profile != kDefaultProfile) throw AutomationError("no mail profile named " + profile);
    loggedOn_ = true;
}

const char* RDOSession::ExchangeNotAvailableText() {
    return "Exchange mailboxes are not available on this system: they need a Windows Exchange profile.";
}

void RDOSession::LogonExchangeMailbox(const std::string&, const std::string&) {
    throw AutomationError(ExchangeNotAvailableText());
}

RDOStore RDOSession::StoreAt(uint32_t position) const {
    // Positions count from 1, so position 1 is stores_[0]. Zero is refused before the subtraction
    // could wrap around.
    if (position < 1 || position > stores_.size()) throw AutomationError("no store at that position");
    return RDOStore(stores_[position - 1], storeNames_[position - 1]);
}

RDOStore RDOSession::LogonPstStore(const std::string& path, int32_t, const std::string& displayName) {
    RDOStore store = AddPst(path, displayName);
    // Set after AddPst, so a store that cannot be created does not leave the session logged on.
    loggedOn_ = true;
    return store;
}

RDOStore RDOSession::AddPst(const std::string& path, const std::string& displayName) {
    std::string err;
    auto writer = pst::PstWriter::Create(path, displayName, &err);
    if (!writer) throw AutomationError("cannot create the store " + path + ": " + err);
    auto backend = std::make_shared<PstBackend>(std::move(writer));
    // Switched on before the store is handed out, so it is in effect from the caller's first
    // folder or item.
    if (writeBehind_) backend->WriteBehind();
    // stores_ and storeNames_ run in parallel and are indexed together by StoreAt, so every push
    // or clear must be done on both.
    stores_.push_back(backend);
    storeNames_.push_back(displayName);
    return RDOStore(backend, displayName);
}

RDOStore RDOSession::Default() {
    // Created on first use and then shared by later calls until Logoff. It joins the list like a
    // PST store, so it counts in StoreCount and takes the next position.
    if (!scratch_) {
        std::filesystem::path base;
        std::string err;
        if (!mm::TryPrivateTempBase(base, &err)) throw AutomationError(err);
        std::string pattern = (base / "scratch-store-XXXXXX").string();
        // mkdtemp creates the folder for this user only and replaces the X's in place, so pattern
        // holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) throw AutomationError("cannot create the scratch store");
        scratchFolder_ = pattern;
        scratch_ = std::make_shared<ScratchBackend>(scratchFolder_);
        stores_.push_back(scratch_);
        storeNames_.push_back("Personal Folders");
    }
    return RDOStore(scratch_, "Personal Folders");
}

void RDOSession::Logoff() {
    // Closing comes before dropping the pointers because folders and items held by callers may
    // keep a backend alive. Closing finishes the PST files and deletes the scratch folder now, not
    // when the last such object goes. A repeated call finds empty lists and does nothing.
    for (auto& s : stores_) s->Close();
    stores_.clear();
    storeNames_.clear();
    // Lets a later Default() build a new scratch store and not return the closed one.
    scratch_.reset();
    loggedOn_ = false;
}

uint64_t GetFileSizeByName(const std::string& path) {
    struct stat st {};
    // An empty path or a failed stat gives 0, which the caller cannot tell from an empty file.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

}  // namespace outlook
