#include "platform/pst/pst_writer.h"

#include "platform/pst/messaging/store.h"
#include "platform/core/text_case.h"

namespace pst {

const char* ContainerClassFor(FolderKind kind) {
    switch (kind) {
        case FolderKind::Mail: return "IPF.Note";
        case FolderKind::Calendar: return "IPF.Appointment";
        case FolderKind::Contacts: return "IPF.Contact";
        case FolderKind::Tasks: return "IPF.Task";
        case FolderKind::Journal: return "IPF.Journal";
        case FolderKind::Notes: return "IPF.StickyNote";
    }
    return "IPF.Note";
}

namespace {
// The store's keys of the standard folders, in StandardFolderId order.
const char* const kStandardFolderKeys[] = {"Inbox",    "Outbox",  "SentItems", "DeletedItems", "Drafts",   "Calendar",
                                           "Contacts", "Journal", "Notes",     "Tasks",        "JunkEmail"};
}  // namespace

struct PstWriter::Impl {
    messaging::Store store;
    std::string path;
    std::string displayName;
};

PstWriter::PstWriter() : impl_(std::make_unique<Impl>()) {}
PstWriter::~PstWriter() {
    if (impl_) impl_->store.Close(nullptr);
}

std::unique_ptr<PstWriter> PstWriter::Create(const std::string& path, const std::string& displayName, std::string* err,
                                             const CreateOptions& options) {
    std::unique_ptr<PstWriter> w(new PstWriter());
    w->impl_->path = path;
    w->impl_->displayName = displayName;
    std::string e;
    w->impl_->store.SetBlockEncoding(options.blockEncoding);
    if (options.recordKey) w->impl_->store.SetRecordKey(*options.recordKey);
    std::vector<messaging::StandardFolderSpec> list;
    for (const auto& [which, name] : options.standardFolderList) {
        static const char* const classes[] = {"IPF.Note",       "IPF.Note",        "IPF.Note",    "",
                                              "IPF.Note",       "IPF.Appointment", "IPF.Contact", "IPF.Journal",
                                              "IPF.StickyNote", "IPF.Task",        "IPF.Note"};
        list.push_back({kStandardFolderKeys[int(which)], name, classes[int(which)]});
    }
    if (!w->impl_->store.Create(path, displayName, options.standardFolders, &e, list.empty() ? nullptr : &list)) {
        if (err) *err = e;
        return nullptr;
    }
    return w;
}

std::unique_ptr<PstWriter> PstWriter::Open(const std::string& path, std::string* err) {
    std::unique_ptr<PstWriter> w(new PstWriter());
    w->impl_->path = path;
    std::string e;
    if (!w->impl_->store.Open(path, &e)) {
        if (err) *err = e;
        return nullptr;
    }
    w->impl_->displayName = w->impl_->store.DisplayName();
    return w;
}

void PstWriter::KeepEightBitText(std::function<std::string(const std::string& utf8)> toCodePage) {
    impl_->store.KeepEightBitText(std::move(toCodePage));
}

const std::string& PstWriter::DisplayName() const { return impl_->displayName; }
const std::string& PstWriter::Path() const { return impl_->path; }
FolderId PstWriter::RootFolder() const { return impl_->store.RootFolder(); }
FolderId PstWriter::IpmSubtree() const { return impl_->store.IpmSubtree(); }

std::optional<FolderId> PstWriter::StandardFolder(StandardFolderId which) const {
    return impl_->store.NamedStandardFolder(kStandardFolderKeys[int(which)]);
}

std::optional<FolderId> PstWriter::FindSubfolder(FolderId parent, const std::string& name) const {
    const auto* p = impl_->store.GetFolder(parent);
    if (!p) return std::nullopt;
    std::string want = mm::AsciiLower(name);
    for (uint32_t c : p->children)
        if (mm::AsciiLower(impl_->store.GetFolder(c)->name) == want) return c;
    return std::nullopt;
}

std::vector<std::pair<FolderId, std::string>> PstWriter::Subfolders(FolderId parent) const {
    std::vector<std::pair<FolderId, std::string>> out;
    if (const auto* p = impl_->store.GetFolder(parent))
        for (uint32_t c : p->children) out.emplace_back(c, impl_->store.GetFolder(c)->name);
    return out;
}

std::optional<std::string> PstWriter::FolderName(FolderId folder) const {
    const auto* f = impl_->store.GetFolder(folder);
    if (!f) return std::nullopt;
    return f->name;
}

std::optional<std::string> PstWriter::FolderContainerClass(FolderId folder) const {
    const auto* f = impl_->store.GetFolder(folder);
    if (!f) return std::nullopt;
    return f->containerClass;
}

uint32_t PstWriter::MessageCount(FolderId folder) const {
    const auto* f = impl_->store.GetFolder(folder);
    return f ? uint32_t(f->contentCount) : 0;
}

std::optional<FolderId> PstWriter::CreateFolder(FolderId parent, const std::string& name,
                                                const std::string& containerClass, std::string* err) {
    return impl_->store.CreateFolder(parent, name, containerClass, err);
}

bool PstWriter::AddMessage(FolderId folder, const mapi::Message& message, std::string* err) {
    return impl_->store.AddMessage(folder, message, false, err);
}

bool PstWriter::AddAssociatedMessage(FolderId folder, const mapi::Message& message, std::string* err) {
    return impl_->store.AddMessage(folder, message, true, err);
}

std::vector<uint32_t> PstWriter::MessageIds(FolderId folder) { return impl_->store.MessageIds(folder); }

bool PstWriter::DeleteMessages(FolderId folder, const std::vector<uint32_t>& messages, std::string* err) {
    return impl_->store.DeleteMessages(folder, messages, err);
}

uint64_t PstWriter::FileSize() const { return impl_->store.FileSize(); }
uint32_t PstWriter::CommitCount() const { return impl_->store.CommitCount(); }

void PstWriter::WriteBehind() { impl_->store.WriteBehind(); }

void PstWriter::WhenWritten(std::function<void(bool ok, const std::string& error)> done) {
    impl_->store.WhenWritten(std::move(done));
}

bool PstWriter::Close(std::string* err) { return impl_->store.Close(err); }

}  // namespace pst
