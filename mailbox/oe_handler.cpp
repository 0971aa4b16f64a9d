#include "mailbox/oe_handler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "mailbox/mime_handler.h"
#include "platform/core/settings.h"
#include "platform/core/temp_base.h"
#include "platform/mapi/file_time.h"

namespace fs = std::filesystem;

namespace {

// The folder open for listing and export; one at a time for the whole program, as the
// store interface had it. Its message records are read once, by the listing or the first
// export, and kept until another folder is opened: an export looks its record up by id.
struct OpenFolderState {
    // Where an export finds a message: only what reading its text needs, so a folder of
    // hundreds of thousands of messages costs a few bytes each while it is open.
    struct Located {
        uint32_t id = 0;
        uint32_t firstBlock = 0;
        uint32_t order = 0;  // place in the index: of records with one id the last counts
    };
    std::unique_ptr<mm::dbx::StoreFolder> folder;
    bool listed = false;
    std::vector<Located> byId;  // sorted by id, one element per id
    void Reset() {
        folder.reset();
        listed = false;
        byId = {};
    }
    // Reads the records, each handed to `each` in index order and not kept; false when some
    // could not be read (the readable ones are handed on and located).
    bool List(const std::function<void(const mm::dbx::MessageRecord&)>& each = {}) {
        byId = {};
        uint32_t order = 0;
        bool ok = folder->ForEachRecord([&](mm::dbx::MessageRecord&& r) {
            byId.push_back(Located{r.id, r.firstBlock, order++});
            if (each) each(r);
        });
        std::sort(byId.begin(), byId.end(),
                  [](const Located& a, const Located& b) { return a.id != b.id ? a.id < b.id : a.order < b.order; });
        // Keep the last record of each id.
        size_t kept = 0;
        for (size_t i = 0; i < byId.size(); ++i) {
            if (i + 1 < byId.size() && byId[i + 1].id == byId[i].id) continue;
            byId[kept++] = byId[i];
        }
        byId.resize(kept);
        byId.shrink_to_fit();
        listed = true;
        return ok;
    }
    const Located* Find(uint64_t id) const {
        auto it = std::lower_bound(byId.begin(), byId.end(), id, [](const Located& l, uint64_t v) { return l.id < v; });
        return it != byId.end() && it->id == id ? &*it : nullptr;
    }
};

OpenFolderState& OpenOEState() {
    static OpenFolderState state;
    return state;
}

std::unique_ptr<mm::dbx::StoreFolder>& OpenOEFolder() { return OpenOEState().folder; }

int g_exportNumber = 0;

constexpr int kFolderImage = 3;
constexpr int kMaxTreeDepth = 64;

void FillLevel(COEHandler& h, uint32_t folderId, OETreeNode parent, std::set<uint32_t>& seen, int depth) {
    if (!h.m_pStore || !h.m_pTree || depth > kMaxTreeDepth || !seen.insert(folderId).second) return;
    for (const mm::dbx::FolderInfo& f : h.m_pStore->SubFolders(folderId)) {
        if (seen.count(f.id)) continue;  // a folder list whose parents run in a circle
        OETreeNode node = h.m_pTree->InsertItem(f.name, kFolderImage, kFolderImage, parent);
        h.m_pTree->SetCheck(node, true);
        h.m_pTree->SetItemData(node, f.id);
        FillLevel(h, f.id, node, seen, depth + 1);
    }
}

}  // namespace

COEHandler::COEHandler() = default;

COEHandler::~COEHandler() {
    OpenOEState().Reset();
    m_pStore.reset();
}

bool COEHandler::Initialize(IOEFolderTree* tree) {
    return Initialize(tree, mm::dbx::StoreSettingsFrom(mm::UserSettings()));
}

bool COEHandler::Initialize(IOEFolderTree* tree, const mm::dbx::StoreSettings& settings) {
    auto store = std::make_unique<mm::dbx::Store>();
    if (!store->Open(settings)) {
        m_strLastError = "Fail to create oe instance";
        m_strLastErrorDetail = store->LastError();
        return false;
    }
    m_pStore = std::move(store);
    m_pTree = tree;
    return true;
}

void COEHandler::FillFolderTree(uint32_t folderId, OETreeNode parent) {
    std::set<uint32_t> seen;
    FillLevel(*this, folderId, parent, seen, 0);
}

bool COEHandler::OpenFolder(uint32_t folderId) {
    OpenOEState().Reset();
    if (!m_pStore) {
        m_strLastError = "Unable to open folder";
        return false;
    }
    auto folder = m_pStore->OpenFolder(folderId, false);
    if (!folder) {
        m_strLastError = "Unable to open folder";
        m_strLastErrorDetail = m_pStore->LastError();
        return false;
    }
    mm::dbx::FolderInfo info;
    if (!m_pStore->GetFolder(folderId, info)) {
        m_strLastError = "Unable to open folder property";
        m_strLastErrorDetail = m_pStore->LastError();
        return false;
    }
    m_nMessageCount = int32_t(info.messageCount);
    OpenOEFolder() = std::move(folder);
    return true;
}

void COEHandler::CloseFolder() { OpenOEState().Reset(); }

void COEHandler::ListFolderMessages(uint32_t folderId, IOEMessageGrid* grid, IOEListingProgress* progress) {
    if (grid) grid->RemoveAllRows();
    if (progress) progress->SetPos(0);
    if (!OpenFolder(folderId)) return;
    OpenFolderState& state = OpenOEState();
    const mm::dbx::CodePage& cp = m_pStore->Codepage();
    int64_t total = 0;
    bool first = true;
    bool stopped = false;
    bool ok = state.List([&](const mm::dbx::MessageRecord& r) {
        if (stopped || (stopped = m_bStop)) return;
        if (!first && progress && m_nMessageCount > 0) progress->SetPos(int(total / m_nMessageCount));
        first = false;
        total += 100;
        if (m_pfnProgress) m_pfnProgress(m_pProgressContext);
        OEMessageRow row;
        row.image = 0;
        row.from = cp.ToUtf8(r.displayFrom);
        row.subject = cp.ToUtf8(r.normalizedSubject);
        row.received = FormatStoreDate(r.receivedTime);
        row.messageId = r.id;
        if (grid) {
            grid->AddRow(row);
            grid->Redraw();
        }
        if (progress) progress->SetStatus(row.subject);
    });
    if (!ok) {
        // The readable messages are still listed; the fault is kept.
        m_strLastError = "Unable to read folder";
        m_strLastErrorDetail = state.folder->LastError();
    }
}

void COEHandler::ExportMessage(uint64_t messageId) {
    std::error_code ec;
    if (!m_exported.path.empty()) fs::remove(m_exported.path, ec);
    m_exported = Exported();
    OpenFolderState& state = OpenOEState();
    auto& folder = state.folder;
    if (!folder) return;
    if (!state.listed) state.List();
    const OpenFolderState::Located* located = state.Find(messageId);
    if (!located) {
        m_strLastError = "Unable to open message";
        return;
    }
    mm::dbx::MessageRecord record;
    record.id = located->id;
    record.firstBlock = located->firstBlock;
    g_exportNumber = g_exportNumber + 1 > 1000 ? 0 : g_exportNumber + 1;
    fs::path base;
    std::string why;
    if (!mm::TryPrivateTempBase(base, &why)) {
        m_strLastError = "Unable to create file";
        m_strLastErrorDetail = why;
        return;
    }
    const fs::path path = base / ("tempfil" + std::to_string(g_exportNumber) + ".mht");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        m_strLastError = "Unable to create file";
        return;
    }
    bool ok = folder->ReadText(record, [&](const char* data, size_t n) {
        // Copied in blocks of at most 4,095 bytes, as the stream is read.
        while (n > 0) {
            size_t take = n < 4095 ? n : 4095;
            out.write(data, std::streamsize(take));
            data += take;
            n -= take;
        }
        return bool(out);
    });
    out.close();
    if (!ok || !out) {
        m_strLastError = "Unable to read message";
        m_strLastErrorDetail = folder->LastError();
        fs::remove(path, ec);
        return;
    }
    m_exported.path = path.string();
    const fs::path scratch = base / "tempp22e";
    fs::remove_all(scratch, ec);
    fs::create_directory(scratch, ec);
    CTobrinMimeHandler::GetAttachmentNames(m_exported.path, &m_exported.attachmentNames);
}

std::string FormatStoreDate(uint64_t filetime) {
    if (filetime == 0) return std::string();
    time_t t = time_t(mapi::FileTime{filetime}.ToUnixFloor());
    struct tm local {};
    if (!localtime_r(&t, &local)) return std::string();
    // The time must survive the conversion to a date and back unchanged to the second.
    struct tm copy = local;
    if (mktime(&copy) != t) return std::string();
    if (local.tm_year + 1900 < 100 || local.tm_year + 1900 > 9999) return std::string();
    char buffer[64];
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}
