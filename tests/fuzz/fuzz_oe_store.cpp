// Fuzz target: an Outlook Express store with one damaged file. The first byte picks the
// file the rest replaces (bit 0 clear: the Inbox's message file; set: Folders.dbx); the
// other files are those of a store our writer made. Every folder is read (records and
// message texts), a message is appended to the Inbox, and the store is read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/temp_base.h"
#include "platform/dbx/store.h"

namespace {

namespace fs = std::filesystem;
using mm::dbx::MessageFile;
using mm::dbx::Store;

struct Pristine {
    fs::path folder;
    std::string folders, inbox;
    bool ok = false;

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    }

    Pristine() {
        folder = mm::PrivateTempBase() / ("fuzz-oe-store-" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(folder, ec);
        mm::dbx::StoreSettings settings;
        settings.folder = folder;
        Store store;
        if (!store.Open(settings)) return;
        auto f = store.OpenFolder(store.FindFolder(Store::kLocalFoldersId, "Inbox"), true);
        if (!f || !f->Close()) return;
        folders = Read(folder / "Folders.dbx");
        inbox = Read(folder / "Inbox.dbx");
        ok = !folders.empty() && !inbox.empty();
    }
    ~Pristine() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void Write(const fs::path& path, const char* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, std::streamsize(size));
}

// Lists and reads every folder's messages; the number of records read.
size_t ReadAll(Store& store) {
    size_t seen = 0;
    for (uint32_t parent : {Store::kRootId, Store::kLocalFoldersId})
        for (const auto& info : store.SubFolders(parent)) {
            auto f = store.OpenFolder(info.id, false);
            if (!f) continue;
            std::vector<mm::dbx::MessageRecord> records;
            f->List(records);
            for (const auto& r : records) {
                size_t total = 0;
                f->ReadText(r, [&](const char*, size_t n) { return (total += n) < (8u << 20); });
                ++seen;
            }
        }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pristine pristine;
    if (!pristine.ok || size < 1) return 0;
    const bool folders = data[0] & 1;
    Write(pristine.folder / "Folders.dbx", pristine.folders.data(), pristine.folders.size());
    Write(pristine.folder / "Inbox.dbx", pristine.inbox.data(), pristine.inbox.size());
    Write(pristine.folder / (folders ? "Folders.dbx" : "Inbox.dbx"), reinterpret_cast<const char*>(data + 1), size - 1);
    mm::dbx::StoreSettings settings;
    settings.folder = pristine.folder;
    {
        Store store;
        if (!store.Open(settings)) return 0;
        ReadAll(store);
        uint32_t inbox = store.FindFolder(Store::kLocalFoldersId, "Inbox");
        if (inbox != 0) {
            auto f = store.OpenFolder(inbox, true);
            if (f && f->Begin() == MessageFile::Status::Ok) {
                static const std::string text =
                    "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: appended\r\n\r\nbody\r\n";
                uint32_t id = 0;
                if (f->Write(text.data(), text.size()) == MessageFile::Status::Ok &&
                    f->Commit(id) == MessageFile::Status::Ok)
                    f->SetRead(id, true);
                else f->Abort();
            }
            if (f) f->Close();
        }
    }
    Store again;
    if (again.Open(settings)) ReadAll(again);
    return 0;
}
