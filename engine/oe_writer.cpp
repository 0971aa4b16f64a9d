#include "engine/oe_writer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/fd_io.h"

namespace {
constexpr size_t kBlock = 512;
constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kMaxErrors = 100;  // a long save keeps its first faults, then counts
}  // namespace

int CountPathParts(const std::string& path) {
    int n = 0;
    for (char c : path)
        if (c == '\\') ++n;
    return n;
}

std::string GetPathPart(const std::string& path, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t slash = path.find('\\', start);
        if (slash == std::string::npos) return std::string();
        start = slash + 1;
    }
    size_t end = path.find('\\', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

COEWriter::COEWriter(mm::dbx::StoreSettings settings) : m_settings(std::move(settings)) {}

COEWriter::~COEWriter() { Finish(); }

void COEWriter::AddError(const std::string& text) {
    if (m_errors.size() < kMaxErrors) m_errors.push_back(text);
}

bool COEWriter::OpenOEStore() {
    m_folder.reset();
    m_madeFolders.clear();
    auto store = std::make_unique<mm::dbx::Store>();
    if (!store->Open(m_settings)) {
        AddError("The Outlook Express store could not be opened: " + store->LastError());
        m_store.reset();
        return false;
    }
    m_store = std::move(store);
    return true;
}

bool COEWriter::FitsCodePage(const std::string& name) const {
    if (!m_store) return true;
    const mm::dbx::CodePage& cp = m_store->Codepage();
    return cp.ToUtf8(cp.FromUtf8(name)) == name;
}

uint32_t COEWriter::FindOEFolder(const std::string& name, uint32_t parent) {
    return m_store ? m_store->FindFolder(parent, name) : 0;
}

uint32_t COEWriter::CreateOEFolder(const std::string& name, uint32_t parent) {
    if (!m_store) return 0;
    uint32_t id = 0;
    if (!m_store->CreateFolder(parent, name, id)) {
        AddError("The Outlook Express folder \"" + name + "\" could not be created: " + m_store->LastError());
        return 0;
    }
    return id;
}

bool COEWriter::SetCurrentOEFolder(uint32_t id) {
    Finish();
    m_folder.reset();
    m_folderFull = false;
    if (!m_store) return false;
    m_folder = m_store->OpenFolder(id, true);
    if (!m_folder) {
        AddError("The Outlook Express folder could not be opened: " + m_store->LastError());
        return false;
    }
    return true;
}

bool COEWriter::OpenOEFolderPath(const std::string& path, uint32_t parent) {
    Finish();
    m_folder.reset();
    m_folderFull = false;
    if (!m_store) return false;
    const int n = CountPathParts(path);
    for (int i = 0; i < n; ++i) {
        const std::string part = GetPathPart(path, i);
        uint32_t id = 0;
        auto made = m_madeFolders.find({parent, part});
        if (made != m_madeFolders.end()) {
            id = made->second;
        } else if (FitsCodePage(part)) {
            id = FindOEFolder(part, parent);
            if (id == 0) id = CreateOEFolder(part, parent);
        } else {
            // The code page cannot carry the whole name: the folder shows what it can, and
            // two such names that come out alike ("日本" and "中国" both "??") stay apart,
            // the later one with a number as for any other clash.
            std::string name = part;
            for (int k = 2; FindOEFolder(name, parent) != 0; ++k) name = part + " (" + std::to_string(k) + ")";
            id = CreateOEFolder(name, parent);
        }
        if (id == 0) return false;  // its messages must not land in the parent
        m_madeFolders[{parent, part}] = id;
        parent = id;
    }
    if (n == 0) {
        AddError("No Outlook Express target folder in \"" + path + "\"");
        return false;
    }
    return SetCurrentOEFolder(parent);
}

COEWriter::ItemResult COEWriter::SaveItemToOEFolder(const std::string& emlPath) {
    using Status = mm::dbx::MessageFile::Status;
    if (!m_folder) {
        ++m_failed;
        return ItemResult::Failed;
    }
    if (m_folderFull) {
        ++m_notSavedFull;
        return ItemResult::NotSavedFolderFull;
    }
    int fd = ::open(emlPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        ++m_failed;
        AddError("A message file could not be read: " + emlPath);
        return ItemResult::Failed;
    }
    auto full = [&]() {
        ::close(fd);
        m_folderFull = true;
        m_fullFolders.push_back(m_folder->Info().name);
        AddError("The Outlook Express folder \"" + m_folder->Info().name +
                 "\" reached the 2 GB limit of its file; it takes no further message");
        ++m_notSavedFull;
        return ItemResult::NotSavedFolderFull;
    };
    if (!m_folder->HasRoomFor(uint64_t(st.st_size))) return full();
    Status status = m_folder->Begin();
    // The file is read through one buffer and handed over in blocks of 512 bytes.
    if (m_buffer.empty()) m_buffer.resize(kReadBuffer);
    bool readError = false;
    while (status == Status::Ok) {
        ssize_t got = mm::ReadSome(fd, m_buffer.data(), m_buffer.size());
        if (got < 0) readError = true;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got && status == Status::Ok; at += kBlock)
            status = m_folder->Write(m_buffer.data() + at, size_t(std::min<ssize_t>(kBlock, got - at)));
    }
    uint32_t id = 0;
    if (status == Status::Ok && !readError) status = m_folder->Commit(id);
    else if (status == Status::Ok) m_folder->Abort();
    if (status == Status::Full) return full();
    ::close(fd);
    if (status != Status::Ok || readError) {
        ++m_failed;
        AddError("A message could not be stored in Outlook Express: " +
                 (readError ? "cannot read " + emlPath : m_folder->LastError()));
        return ItemResult::Failed;
    }
    if (!m_folder->SetRead(id, false)) AddError(m_folder->LastError());
    ++m_saved;
    return ItemResult::Saved;
}

bool COEWriter::Finish() {
    if (!m_folder) return true;
    if (!m_folder->Flush()) {
        AddError("The Outlook Express folder \"" + m_folder->Info().name +
                 "\" could not be written: " + m_folder->LastError());
        return false;
    }
    return true;
}

std::string OutlookExpressEndText(const COEWriter& writer) {
    const std::string success =
        "Data has been saved in Outlook Express. Open the destination Outlook Express folder to see the recovered "
        "items.";
    if (writer.Errors().empty() && writer.FailedCount() == 0 && writer.NotSavedFullCount() == 0) return success;
    std::string text = "Saving to Outlook Express did not complete.\n";
    if (writer.SavedCount() > 0) text += std::to_string(writer.SavedCount()) + " item(s) were saved.\n";
    if (writer.FailedCount() > 0) text += std::to_string(writer.FailedCount()) + " item(s) failed.\n";
    if (writer.NotSavedFullCount() > 0)
        text += std::to_string(writer.NotSavedFullCount()) +
                " item(s) were not saved because their Outlook Express folder reached the 2 GB limit.\n";
    for (const std::string& e : writer.Errors()) text += e + "\n";
    return text;
}
