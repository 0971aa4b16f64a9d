/*
 * Keeps a mail store as a folder list plus one message file per folder. Store::Open loads the list
 * or builds a new store; afterwards the list lives in m_folders, and changes to it are written
 * back through Save. OpenFolder hands out a StoreFolder, which passes reading and writing on to
 * its message file and reports its counts to the Store when flushed or closed. The Store therefore
 * has to outlive the folders it hands out. Failures leave their text in m_error, which Store and
 * StoreFolder each hold for themselves.
 */
#include "platform/dbx/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <system_error>

#include "platform/core/settings.h"
#include "platform/core/user_folders.h"
#include "platform/dbx/message_header.h"

namespace mm::dbx {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFoldersFile = "Folders.dbx";

struct DefaultFolder {
    const char* name;
    const char* file;
    SpecialFolder special;
};
// The order matters: Open numbers these entries upwards from kLocalFoldersId + 1, so moving one
// changes the folder ids of new stores.
constexpr DefaultFolder kDefaultFolders[] = {
    {"Inbox", "Inbox.dbx", SpecialFolder::Inbox},
    {"Outbox", "Outbox.dbx", SpecialFolder::Outbox},
    {"Sent Items", "Sent Items.dbx", SpecialFolder::SentItems},
    {"Deleted Items", "Deleted Items.dbx", SpecialFolder::DeletedItems},
    {"Drafts", "Drafts.dbx", SpecialFolder::Drafts},
};
}  // namespace

// A relative XDG_DATA_HOME is ignored, as if unset. Without a home folder the result is an empty
// path, which Store::Open refuses with a message of its own.
fs::path DefaultStoreFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base = data && data[0] == '/' ? fs::path(data) : fs::path();
    if (base.empty()) {
        fs::path home = HomeFolder();
        if (home.empty()) return fs::path();
        base = home / ".local" / "share";
    }
    return base / "MailMigrator" / "OutlookExpress";
}

StoreSettings StoreSettingsFrom(const CSettingsStore& settings) {
    StoreSettings s;
    std::string folder = settings.GetProfileString(kSettingsSection, kSettingStoreFolder);
    s.folder = folder.empty() ? DefaultStoreFolder() : fs::path(folder);
    std::string cp = settings.GetProfileString(kSettingsSection, kSettingCodePage);
    // An empty setting leaves the default of StoreSettings in place, so Open is not handed an
    // empty code page name from here.
    if (!cp.empty()) s.codePage = cp;
    return s;
}

Store::~Store() = default;

// m_open turns true only at the very end, so after a failed Open both CreateFolder and OpenFolder
// refuse to work.
bool Store::Open(const StoreSettings& settings) {
    m_open = false;
    m_settings = settings;
    m_codePage = CodePage(settings.codePage);
    if (!m_codePage.IsValid()) {
        m_error = "unknown code page for the Outlook Express store: " + settings.codePage;
        return false;
    }
    if (settings.folder.empty()) {
        m_error = "no Outlook Express store folder is set";
        return false;
    }
    std::error_code ec;
    // The error code is not looked at, since the is_directory test that follows decides: a folder
    // that already exists is just as good as a new one.
    fs::create_directories(settings.folder, ec);
    if (!fs::is_directory(settings.folder, ec)) {
        m_error = "cannot create the Outlook Express store folder " + settings.folder.string();
        return false;
    }
    // Another job may be making this store right now: the folder is locked while the store is
    // looked at and, when new, made, so the second one waits and then finds it made.
    struct FolderLock {
        int fd;
        ~FolderLock() {
            if (fd >= 0) ::close(fd);  // closing releases the lock
        }
    } lock{::open(settings.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (lock.fd >= 0) {
        // A signal can interrupt the wait with EINTR, and then it is taken up again. Any other
        // failure ends the loop, and opening goes on without the lock.
        while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    fs::path list = settings.folder / kFoldersFile;
    // symlink_status looks at the link itself, so a link with a missing target counts as an
    // existing list. A list that is there but cannot be loaded fails the Open and is not replaced
    // by a new one.
    if (fs::exists(fs::symlink_status(list, ec))) {
        if (!Load()) return false;
    } else {
        // A new store: the root, Local Folders and the five special folders.
        m_folders.clear();
        m_created = UnixToFiletime(int64_t(std::time(nullptr)));
        FolderRecord root;
        root.id = kRootId;
        root.parent = kNoParent;
        root.name = "Outlook Express";
        m_folders.push_back(root);
        FolderRecord local;
        local.id = kLocalFoldersId;
        local.parent = kRootId;
        local.name = "Local Folders";
        m_folders.push_back(local);
        uint32_t id = kLocalFoldersId;
        for (const DefaultFolder& d : kDefaultFolders) {
            FolderRecord r;
            r.id = ++id;
            r.parent = kLocalFoldersId;
            r.name = d.name;
            r.fileName = d.file;
            r.special = d.special;
            MessageFile file;
            fs::path path = settings.folder / r.fileName;
            if (fs::exists(fs::symlink_status(path, ec))) {
                // A message file without a folder list is kept: it is listed as it is.
                m_folders.push_back(r);
                continue;
            }
            if (!file.Create(path.string(), r.name, &m_error) || !file.Close(&m_error)) return false;
            m_folders.push_back(r);
        }
        m_lastId = id;
        // The list is written after the message files. If making the store stops halfway, there is
        // no list yet, and the next Open comes through here again and takes over the message files
        // already made.
        if (!Save()) return false;
    }
    m_open = true;
    return true;
}

bool Store::Load() {
    std::string error;
    if (!FoldersFile::Load((m_settings.folder / kFoldersFile).string(), m_folders, m_lastId, m_created, &error)) {
        m_error = "the Outlook Express folder list is damaged: " + error;
        return false;
    }
    return true;
}

// Writes the whole list as it stands in memory and undoes nothing on failure. A caller whose
// change must not survive a failed write takes it back itself, as CreateFolder does with the new
// record.
bool Store::Save() {
    std::string error;
    if (!FoldersFile::Save((m_settings.folder / kFoldersFile).string(), m_folders, m_lastId, m_created, &error)) {
        m_error = "cannot write the Outlook Express folder list: " + error;
        return false;
    }
    return true;
}

// The pointer leads into m_folders and is good only until the vector changes; CreateFolder's
// push_back may move all records.
const FolderRecord* Store::Find(uint32_t id) const {
    for (const FolderRecord& r : m_folders)
        if (r.id == id) return &r;
    return nullptr;
}

// Converts the stored code page bytes to UTF-8 and counts direct children by scanning the whole
// list. A record that names itself as parent is not counted as its own child.
static FolderInfo ToInfo(const FolderRecord& r, const CodePage& cp, const std::vector<FolderRecord>& all) {
    FolderInfo i;
    i.id = r.id;
    i.parent = r.parent;
    i.name = cp.ToUtf8(r.name);
    i.fileName = cp.ToUtf8(r.fileName);
    i.messageCount = r.messageCount;
    i.unreadCount = r.unreadCount;
    i.special = r.special;
    for (const FolderRecord& c : all)
        if (c.parent == r.id && c.id != r.id) ++i.subFolderCount;
    return i;
}

std::vector<FolderInfo> Store::SubFolders(uint32_t parent) const {
    std::vector<FolderInfo> out;
    // Leaving out the parent itself keeps a caller that walks down the tree from entering a
    // self-parented folder again and again.
    for (const FolderRecord& r : m_folders)
        if (r.parent == parent && r.id != parent) out.push_back(ToInfo(r, m_codePage, m_folders));
    std::sort(out.begin(), out.end(), [](const FolderInfo& a, const FolderInfo& b) { return a.id < b.id; });
    return out;
}

bool Store::GetFolder(uint32_t id, FolderInfo& info) const {
    const FolderRecord* r = Find(id);
    if (!r) {
        m_error = "no Outlook Express folder " + std::to_string(id);
        return false;
    }
    info = ToInfo(*r, m_codePage, m_folders);
    return true;
}

// Compares in the stored form, byte for byte, so letter case counts. Should several siblings share
// the name, the lowest id is returned whatever the list order; 0 means none.
uint32_t Store::FindFolder(uint32_t parent, const std::string& name) const {
    const std::string stored = m_codePage.FromUtf8(name);
    uint32_t found = 0;
    for (const FolderRecord& r : m_folders)
        if (r.parent == parent && r.id != parent && r.name == stored && (found == 0 || r.id < found)) found = r.id;
    return found;
}

// Builds an unused file name from a folder name: "A/B" gives "A_B.dbx", or "A_B (1).dbx" when that
// is taken. Only ASCII characters are kept, so in a code page that extends ASCII the name has the
// same bytes as in UTF-8. CreateFolder relies on this when it uses the stored name directly as a
// path, while OpenFolder converts it first.
std::string Store::MakeFileName(const std::string& name) const {
    std::string base;
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '_' || c == '(' || c == ')' || c == '.';
        base += keep ? char(c) : '_';
    }
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    while (!base.empty() && (base.front() == ' ' || base.front() == '.')) base.erase(0, 1);
    // Leaves space for the number and the extension within the usual 255-byte limit for a file
    // name.
    if (base.size() > 100) base.resize(100);
    if (base.empty()) base = "Folder";
    // The list is compared without regard to letter case. The disk is asked as well, because files
    // the list does not know may lie in the folder and must not be chosen.
    auto taken = [&](const std::string& file) {
        for (const FolderRecord& r : m_folders)
            if (strcasecmp(r.fileName.c_str(), file.c_str()) == 0) return true;
        std::error_code ec;
        return fs::exists(fs::symlink_status(m_settings.folder / file, ec));
    };
    std::string file = base + ".dbx";
    for (int n = 1; taken(file); ++n) file = base + " (" + std::to_string(n) + ").dbx";
    return file;
}

bool Store::CreateFolder(uint32_t parent, const std::string& name, uint32_t& id) {
    id = 0;
    // The comma operator sets m_error first and then yields false as the value returned; the
    // checks below and in OpenFolder work the same way.
    if (!m_open) return m_error = "the Outlook Express store is not open", false;
    if (!Find(parent)) return m_error = "no Outlook Express folder " + std::to_string(parent), false;
    if (name.empty()) return m_error = "an Outlook Express folder needs a name", false;
    // Names are unique among siblings only. The same name under another parent is allowed, and
    // MakeFileName then gives the second folder a numbered file.
    if (FindFolder(parent, name) != 0) return m_error = "an Outlook Express folder of that name exists: " + name, false;
    FolderRecord r;
    r.id = m_lastId + 1;
    r.parent = parent;
    r.name = m_codePage.FromUtf8(name);
    if (r.name.size() > 255) r.name.resize(255);
    r.fileName = MakeFileName(r.name);
    MessageFile file;
    fs::path path = m_settings.folder / r.fileName;
    if (!file.Create(path.string(), r.name, &m_error) || !file.Close(&m_error)) {
        m_error = "cannot create the Outlook Express folder " + name + ": " + m_error;
        return false;
    }
    m_folders.push_back(r);
    uint32_t previousLast = m_lastId;
    m_lastId = r.id;
    // Without a saved list the new folder would exist in memory alone, so record, last id and file
    // are all taken back. The file can go because it was created just above and holds no messages.
    if (!Save()) {
        m_folders.pop_back();
        m_lastId = previousLast;
        std::error_code ec;
        fs::remove(path, ec);
        return false;
    }
    id = r.id;
    return true;
}

std::unique_ptr<StoreFolder> Store::OpenFolder(uint32_t id, bool writable) {
    if (!m_open) return m_error = "the Outlook Express store is not open", nullptr;
    FolderRecord* record = nullptr;
    for (FolderRecord& r : m_folders)
        if (r.id == id) record = &r;
    if (!record) return m_error = "no Outlook Express folder " + std::to_string(id), nullptr;
    // Folders such as Local Folders start without a message file. The first writable open makes
    // one and saves its name in the list; the root is excluded and never gets one.
    if (record->fileName.empty()) {
        if (!writable || id == kRootId)
            return m_error = "the Outlook Express folder " + m_codePage.ToUtf8(record->name) + " holds no messages",
                   nullptr;
        record->fileName = MakeFileName(record->name);
        MessageFile file;
        if (!file.Create((m_settings.folder / record->fileName).string(), record->name, &m_error) ||
            !file.Close(&m_error) || !Save()) {
            // Clearing the name again lets a later call retry instead of looking for a file the
            // saved list does not name.
            record->fileName.clear();
            return nullptr;
        }
    }
    std::unique_ptr<StoreFolder> folder(new StoreFolder(*this, ToInfo(*record, m_codePage, m_folders)));
    folder->m_writable = writable;
    folder->m_file.SetSizeLimit(m_settings.sizeLimit);
    folder->m_file.SetCodePage(m_codePage);
    // The file name comes from the folder list: it must name a file inside the store folder.
    const std::string fileName = m_codePage.ToUtf8(record->fileName);
    // An absolute name would make the path operator drop the store folder altogether, and ".."
    // would lead out of it. Without a '/' the joined path is an entry directly in that folder.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return m_error = "the folder list names a message file outside the store: " + fileName, nullptr;
    std::string error;
    // Open may succeed and still set error when the index is damaged in part. For writing that
    // counts as a failure.
    if (!folder->m_file.Open((m_settings.folder / fileName).string(), writable, &error) ||
        (writable && !error.empty())) {
        m_error = "cannot open the Outlook Express folder " + folder->m_info.name + ": " + error;
        return nullptr;
    }
    folder->m_error = error;  // a damaged index read-only: what could be read is listed
    return folder;
}

void Store::UpdateCounts(uint32_t id, uint32_t messages, uint32_t unread) {
    for (FolderRecord& r : m_folders)
        if (r.id == id) {
            // Unchanged counts return before Save, so flushing a folder without new or newly read
            // messages does not rewrite the list.
            if (r.messageCount == messages && r.unreadCount == unread) return;
            r.messageCount = messages;
            r.unreadCount = unread;
        }
    Save();
}

// ---------------------------------------------------------------------------------------

StoreFolder::~StoreFolder() { Close(); }

MessageFile::Status StoreFolder::Begin() { return m_file.Begin(&m_error); }

MessageFile::Status StoreFolder::Write(const char* data, size_t count) { return m_file.Write(data, count, &m_error); }

MessageFile::Status StoreFolder::Commit(uint32_t& id) { return m_file.Commit(id, &m_error); }

bool StoreFolder::SetRead(uint32_t id, bool read) { return m_file.SetRead(id, read, &m_error); }

// The message file is flushed before the counts go to the list, so a failed flush leaves the old
// counts standing. Read-only and closed folders have nothing to write and report success.
bool StoreFolder::Flush() {
    if (!m_writable || m_closed) return true;
    if (!m_file.Flush(&m_error)) return false;
    m_info.messageCount = m_file.MessageCount();
    m_info.unreadCount = m_file.UnreadCount();
    m_store.UpdateCounts(m_info.id, m_info.messageCount, m_info.unreadCount);
    return true;
}

// The file is closed even when the flush failed, and a second call does nothing and returns true.
// A failure is thus reported once; the destructor drops the result, so a caller who needs to know
// must call Close itself.
bool StoreFolder::Close() {
    if (m_closed) return true;
    bool ok = Flush();
    if (!m_file.Close(&m_error)) ok = false;
    m_closed = true;
    return ok;
}

bool StoreFolder::List(std::vector<MessageRecord>& records) { return m_file.List(records, &m_error); }

bool StoreFolder::ForEachRecord(const std::function<void(MessageRecord&&)>& each) {
    return m_file.ForEachRecord(each, &m_error);
}

bool StoreFolder::ReadText(const MessageRecord& record, const std::function<bool(const char*, size_t)>& sink) {
    return m_file.ReadText(record, sink, &m_error);
}

// Gathers the whole text in memory; for long messages the sink form above avoids that.
bool StoreFolder::ReadText(const MessageRecord& record, std::string& text) {
    return m_file.ReadText(record, text, &m_error);
}

}  // namespace mm::dbx
