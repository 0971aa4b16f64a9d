#include "agent/outlook_handler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "agent/item_text.h"
#include "agent/item_writers.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/atomic_file.h"
#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"
#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"
#include "platform/core/text_case.h"

namespace agent {

using outlook::AutomationError;
using outlook::RDOAttachments;
using outlook::RDOFolder;
using outlook::RDOFolders;
using outlook::RDOItems;
using outlook::RDOMail;
using outlook::RDOStore;

namespace {

constexpr mapi::PropTag PR_ICON_INDEX = 0x10800003;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a link counts, whatever it points to
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Whether the folder holds an entry of that name, letter case aside: store names are upper-cased,
// and "BOX.pst" and "BOX.PST" must not stand side by side as two stores.
bool ExistsIgnoringCase(const std::string& folder, const std::string& name) {
    if (Exists(folder + name)) return true;
    std::error_code ec;
    std::string wanted = mm::AsciiLower(name);
    for (auto it = std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (mm::AsciiLower(it->path().filename().string()) == wanted) return true;
    return false;
}

}  // namespace

std::string GetStoreDisplayName(const std::string& path) {
    size_t sep = LastSeparator(path);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    return RemoveText(mm::AsciiUpper(name), ".PST");
}

std::string FreeStorePath(const std::string& path) {
    if (path.empty()) return path;
    size_t sep = LastSeparator(path);
    std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    if (!ExistsIgnoringCase(folder, sep == std::string::npos ? path : path.substr(sep + 1))) return path;
    std::string name = mm::AsciiUpper(sep == std::string::npos ? path : path.substr(sep + 1));
    size_t ext = name.rfind(".PST");
    for (int n = 1;; ++n) {
        std::string number = "(" + std::to_string(n) + ")";
        std::string candidate = ext == std::string::npos ? name + number
                                                         : name.substr(0, ext) + number + name.substr(ext);
        if (!ExistsIgnoringCase(folder, candidate)) return folder + candidate;
    }
}

std::string MapLotusFolderName(const std::string& name) {
    static const char* const kMap[][2] = {
        {"($Inbox)", "Inbox"},         {"($All)", "All"},
        {"($Sent)", "Sent"},           {"($Trash)", "Trash"},
        {"($Alarms)", "Alarms"},       {"($JunkMail)", "Junk Mails"},
        {"($Drafts)", "Drafts"},       {"($Meetings)", "Calendar"},
        {"($ToDo)", "To Do"},          {"($Journal)", "Journals"},
        {"($Follow-Up)", "Follow Up"},
    };
    std::string out = name;
    for (const auto& m : kMap)
        if (out == m[0]) out = m[1];
    return out;
}

std::string FolderClassForKind(int32_t kind) {
    switch (kind) {
        case 2: return "IPF.TASK";
        case 3: return "IPF.CONTACT";
        case 4: return "IPF.Appointment";
        case 5: return "IPF.StickyNote";
        case 6: return "IPF.Journal";
        default: return "IPF.NOTE";
    }
}

int CountPathLevels(const std::string& path) {
    if (path.empty()) return 0;
    size_t first = path.find('\\');
    if (first == std::string::npos || first == 0) return 0;
    int n = 0;
    for (size_t at = first; at != std::string::npos; at = path.find('\\', at + 1)) ++n;
    return n;
}

std::string GetPathLevel(const std::string& path, int index) {
    if (index < 0) return {};
    if (index == 0) {
        size_t end = path.find('\\', 1);
        return end == std::string::npos ? std::string() : path.substr(0, end);
    }
    size_t start = std::string::npos;
    size_t at = path.find('\\');
    for (int k = 1; at != std::string::npos; ++k, at = path.find('\\', at + 1)) {
        if (k == index) {
            start = at;
            break;
        }
    }
    if (start == std::string::npos) return {};
    size_t end = path.find('\\', start + 1);
    return end == std::string::npos ? std::string() : path.substr(start + 1, end - start - 1);
}

std::vector<AGENT_PROPERTY_RECORD> ParsePropertyFile(const std::string& bytes) {
    std::vector<AGENT_PROPERTY_RECORD> out;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t len = bytes.size();
    size_t p = 0;
    while (p < len) {
        if (len - p < 6) break;
        AGENT_PROPERTY_RECORD r;
        r.id = mm::Get16(b + p);
        r.type = mm::Get16(b + p + 2);
        size_t n = mm::Get16(b + p + 4);
        if (len - p - 6 < n) break;
        r.name.assign(bytes, p + 6, n);
        if (r.name == "FAKE") r.name.clear();
        size_t m = 0;
        if (len - p - 6 - n >= 4) m = mm::Get32(b + p + 6 + n);
        size_t dataAt = p + 10 + n;
        if (m == 0) {
            p = dataAt;
            continue;
        }
        if (dataAt > len || len - dataAt < m) break;  // data past the end of the file
        r.data.assign(b + dataAt, b + dataAt + m);
        out.push_back(std::move(r));
        p = dataAt + m;
    }
    return out;
}

void SetPropertyByType(mapi::PropTag tag, uint16_t type, const std::vector<uint8_t>& data, RDOMail& item) {
    const uint8_t* d = data.data();
    const size_t m = data.size();
    try {
        switch (type) {
            case mapi::PT_SHORT: {
                int16_t v = Int16FromBytes(d, m);
                if (v != 0) item.SetField(tag, int32_t(v));
                break;
            }
            case mapi::PT_LONG: {
                int32_t v = Int32FromBytes(d, m);
                if (v > 0 && tag != 0x10900003 && tag != 0x10950003) item.SetField(tag, v);
                break;
            }
            case mapi::PT_FLOAT: {
                float f = 0;
                if (m == 4) {
                    const uint32_t bits = mm::Get32(d);
                    std::memcpy(&f, &bits, 4);
                }
                if (f != 0) item.SetField(tag, double(f));
                break;
            }
            case mapi::PT_DOUBLE: {
                double v = 0;
                if (m == 8) {
                    const uint64_t bits = mm::Get64(d);
                    std::memcpy(&v, &bits, 8);
                }
                if (v != 0) item.SetField(tag, v);
                break;
            }
            case mapi::PT_BOOLEAN: {
                int32_t v = Int32FromBytes(d, m);
                if (v == 0 || v == 1) item.SetField(tag, v == 1);
                break;
            }
            case mapi::PT_I8: {
                int64_t v = Int64FromBytes(d, m);
                if (v != 0) item.SetField(tag, v);
                break;
            }
            case mapi::PT_CURRENCY: {
                // A currency value is a 64-bit count of ten-thousandths.
                int64_t v = Int64FromBytes(d, m);
                if (v != 0) item.SetField(tag, v);
                break;
            }
            case mapi::PT_STRING8: {
                std::string text = TextFromAnsiBytes(d, m);
                if (!text.empty()) item.SetField(tag, text);
                break;
            }
            case mapi::PT_UNICODE: {
                std::string text = mm::DecodeUtf16Field(d, m);
                if (!text.empty()) item.SetField(tag, text);
                break;
            }
            case mapi::PT_SYSTIME: {
                uint64_t ft = FileTimeFromBytes(d, m);
                int year = ft ? LocalYearOf(ft) : 0;
                if (year >= 1900 && year <= 2999) item.SetField(tag, mapi::FileTime{ft});
                break;
            }
            case mapi::PT_BINARY:
                if (tag != 0x3FD40102 && tag != 0x10090102) item.SetField(tag, mapi::Binary(data));
                break;
            default: break;
        }
    } catch (const std::exception&) {
        // A refused property is skipped.
    }
}

// ---- session ----------------------------------------------------------------------------------

CTobrinOutlookHandler::CTobrinOutlookHandler(std::filesystem::path exchangeFolder)
    : exchangeFolder_(std::move(exchangeFolder)), session_(std::make_unique<outlook::RDOSession>()) {}

CTobrinOutlookHandler::~CTobrinOutlookHandler() { CloseSession(); }

int CTobrinOutlookHandler::CreateOrOpenStore(const std::string& requested) {
    if (session_->LoggedOn()) CloseSession();
    std::string path = FreeStorePath(requested);
    pstPath_ = path;
    if (OpenStoreWithRedemption(path, true)) return 1;
    if (path.empty()) return 0;
    if (OpenStoreWithRedemption(path, false)) return 1;
    // The remaining routes go through an Outlook installation's object model and its mail
    // profiles, which this system does not have: the store could not be opened.
    return 0;
}

bool CTobrinOutlookHandler::OpenStoreWithRedemption(const std::string& path, bool firstPass) {
    std::string version = session_->OutlookVersion();
    bool old = version.rfind("8.", 0) == 0 || version.rfind("9.", 0) == 0 || version.rfind("10.", 0) == 0;
    utilitiesAvailable = true;
    if (!path.empty()) {
        displayName_ = GetStoreDisplayName(path);
        try {
            if (old) store_ = session_->LogonPstStore(path, 1, displayName_);
            else if (!firstPass) store_ = session_->LogonPstStore(path, 2, displayName_);
        } catch (const AutomationError&) {
            store_ = {};
        }
        if (store_) return true;
    }
    // Profile route.
    try {
        session_->Logon("");
        stores_ = session_->Stores();
        if (!stores_) return false;
        if (!path.empty()) {
            displayName_ = GetStoreDisplayName(path);
            try {
                store_ = stores_.AddPSTStore(path, 1, displayName_);
            } catch (const AutomationError&) {
                store_ = {};
            }
        } else {
            store_ = stores_.DefaultStore();
        }
    } catch (const AutomationError&) {
        return false;
    }
    return bool(store_);
}

void CTobrinOutlookHandler::CloseSession() {
    spent_.reset();
    if (store_) store_.Save();
    store_ = {};
    stores_ = {};
    if (session_->LoggedOn()) session_->Logoff();
}

// ---- folders ----------------------------------------------------------------------------------

int CTobrinOutlookHandler::SelectFolder(const std::string& path, RDOFolder& currentTarget, int32_t kind, uint8_t) {
    try {
        RDOFolder root = store_.IPMRootFolder();
        RDOFolders top = root.Folders();
        if (!path.empty()) {
            OpenFolderPath(path, top, kind);
            currentTarget = currentFolder_;
        } else {
            currentFolder_ = root;
            currentTarget = root;
        }
        return 1;
    } catch (const AutomationError&) {
        // The folder could not be created: nothing may be written until a folder is selected.
        currentFolder_ = {};
        currentTarget = {};
        return 0;
    }
}

RDOFolders CTobrinOutlookHandler::OpenFolderPath(const std::string& path, RDOFolders folders, int32_t kind) {
    int n = CountPathLevels(path);
    for (int i = 0; i < n && folders; ++i) {
        std::string name = GetPathLevel(path, i);
        if (FolderExists(name, folders)) folders = FindFolder(folders, name);
        else folders = CreateFolder(name, folders, i == n - 1 ? FolderClassForKind(kind) : std::string("IPF.Note"));
    }
    return folders;
}

bool CTobrinOutlookHandler::FolderExists(const std::string& name, RDOFolders folders) {
    std::string wanted = mm::AsciiLower(MapLotusFolderName(name));
    try {
        for (RDOFolder f = folders.GetFirst(); f; f = folders.GetNext())
            if (mm::AsciiLower(f.Name()) == wanted) return true;
    } catch (const AutomationError&) {
    }
    return false;
}

RDOFolders CTobrinOutlookHandler::FindFolder(RDOFolders folders, const std::string& name) {
    std::string wanted = mm::AsciiLower(MapLotusFolderName(name));
    try {
        for (RDOFolder f = folders.GetFirst(); f; f = folders.GetNext()) {
            if (mm::AsciiLower(f.Name()) == wanted) {
                currentFolder_ = f;
                return f.Folders();
            }
        }
    } catch (const AutomationError&) {
    }
    currentFolder_ = {};
    return {};
}

RDOFolders CTobrinOutlookHandler::CreateFolder(const std::string& name, RDOFolders folders, const std::string& cls) {
    RDOFolder created = folders.Add(MapLotusFolderName(name), cls);
    currentFolder_ = created;
    return created.Folders();
}

// ---- items ------------------------------------------------------------------------------------

std::unique_ptr<PREPARED_WRITE> CTobrinOutlookHandler::PrepareWrite(const std::filesystem::path& exchangeFolder,
                                                                    const std::string& workingFolder, int exchangeFd) {
    auto prepared = std::make_unique<PREPARED_WRITE>();
    // The extra properties belong to this request only: they are taken out of the exchange
    // folder now, so a file left behind never reaches a later item. Nothing tells whether the
    // main program wrote one for this item but the file itself: it is looked for every time.
    // With the folder open, its files are opened by their names alone.
    const int folder = exchangeFd >= 0 ? exchangeFd : AT_FDCWD;
    auto name = [&](const char* file) {
        return exchangeFd >= 0 ? std::string(file) : (exchangeFolder / file).string();
    };
    const std::string propertyFile = name(agentrec::AGENT_PROPERTY_FILE);
    std::string bytes;
    if (mm::ReadWholeRegularFileAt(folder, propertyFile, bytes)) {
        prepared->properties = ParsePropertyFile(bytes);
        ::unlinkat(folder, propertyFile.c_str(), 0);
    } else if (errno != ENOENT) {  // most items come without one
        ::unlinkat(folder, propertyFile.c_str(), 0);
    }
    if (!mm::ReadWholeRegularFileAt(folder, name(agentrec::AGENT_ITEM_FILE), bytes)) bytes.clear();
    prepared->record = ParseItemFile(bytes);
    if (prepared->record.kind == kItemMail) {
        prepared->emlPath = workingFolder + agentrec::AGENT_EML_FILE;
        std::error_code ec;
        uint64_t size = std::filesystem::file_size(prepared->emlPath, ec);
        prepared->emlSize = ec ? 0 : std::min<uint64_t>(size, outlook::RDOMail::kLargeMessageFile);
    }
    return prepared;
}

void CTobrinOutlookHandler::ConvertMessage(PREPARED_WRITE& prepared) {
    if (prepared.emlPath.empty()) return;
    try {
        prepared.eml = std::make_unique<RDOMail::ImportedEml>(RDOMail::ReadEml(prepared.emlPath, 1024));
    } catch (const std::exception& e) {
        prepared.emlError = e.what();
    }
    prepared.emlPath.clear();
}

int CTobrinOutlookHandler::WriteItem(const RDOFolder& folder, const std::string& workingFolder,
                                     const std::string& target, PREPARED_WRITE* prepared) {
    // A request not read ahead is read now, the same way.
    std::unique_ptr<PREPARED_WRITE> readNow;
    if (!prepared) {
        readNow = PrepareWrite(exchangeFolder_, workingFolder);
        prepared = readNow.get();
    }
    ConvertMessage(*prepared);
    properties_ = std::move(prepared->properties);

    itemNote_.clear();
    prepared_ = prepared;
    struct Forget {
        PREPARED_WRITE*& p;
        ~Forget() { p = nullptr; }
    } forget{prepared_};
    try {
        outlook::RDOItems items = folder.Items();
        AGENT_ITEM_RECORD record = std::move(prepared->record);
        // No item file, or none that names an item: nothing is written, and the main program
        // must not count the item as saved.
        if (record.kind == kItemNone) return Refuse("the item file holds no item");
        if (!items) return Refuse("no target folder is selected");
        switch (record.kind) {
            case kItemMail: return WriteMailItem(items, workingFolder, record, target);
            case kItemAppointment: return WriteAppointmentItem(items, workingFolder, record, target);
            case kItemTask: return WriteTaskItem(items, workingFolder, record, target);
            case kItemContact: return WriteContactItem(items, workingFolder, record, target);
            case kItemJournal: return WriteJournalItem(items, workingFolder, record, target);
            case kItemNote: return WriteNoteItem(items, workingFolder, record, target);
            default: return Refuse("the item file holds no item");
        }
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }
}

int CTobrinOutlookHandler::Done(std::unique_ptr<RDOMail>& item) {
    spent_ = std::move(item);
    return 1;
}

void CTobrinOutlookHandler::WhenStoreWritten(std::function<void(bool ok, const std::string& error)> done) {
    if (store_ && store_.Backend()) store_.Backend()->WhenWritten(std::move(done));
    else done(true, {});
}

int CTobrinOutlookHandler::Refuse(const std::string& reason) {
    itemNote_ = reason;
    return 0;
}

int CTobrinOutlookHandler::WriteMailItem(outlook::RDOItems& items, const std::string& workingFolder,
                                         const AGENT_ITEM_RECORD& record, const std::string& target) {
    std::unique_ptr<RDOMail> item = items.Add("IPM.Post");
    if (!item) return Refuse("the item cannot be created");
    if (!ImportEmlFile(workingFolder, *item, record)) return 0;
    ApplyPropertyFile(*item);
    if (auto date = ParseLabelDate(record.date)) {
        item->SetSentOn(*date);
        item->SetReceivedTime(*date);
    }
    if (!record.messageClass.empty()) item->SetMessageClass(record.messageClass);

    try {
        item->SetSubject(record.subject);
        if (target.empty()) {
            item->Save();
            return Done(item);
        }
        if (saveAsCode != 2001) {
            if (saveAsCode == items::kSaveAsDoc && !office_) office_ = std::make_unique<items::OfficeConverter>();
            item->SaveAs(target, saveAsCode, office_.get());
        }
        // Only the file remains: an item of the scratch store would be saved and deleted again
        // at once, so it is not written there at all (writing it costs a whole MSG file per item).
        return Done(item);
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }
}

void CTobrinOutlookHandler::PlainSave(RDOMail& item, const std::string& target) {
    if (target.empty()) {
        item.Save();
        return;
    }
    // Code 2001 hands the item to Outlook's own window, which this system does not have: no file.
    if (saveAsCode != 2001) {
        if (saveAsCode == items::kSaveAsDoc && !office_) office_ = std::make_unique<items::OfficeConverter>();
        item.SaveAs(target, saveAsCode, office_.get());
    }
    if (item.CanDelete()) {
        item.Save();
        item.Delete();
    }
}

int CTobrinOutlookHandler::WriteKindItem(RDOItems& items, const std::string& workingFolder,
                                         const AGENT_ITEM_RECORD& record, const std::string& target, const char* cls,
                                         int blocks, bool propertiesFirst) {
    try {
        std::unique_ptr<RDOMail> item = items.Add(cls);
        if (!item) return Refuse("the item cannot be created");
        if (!ImportEmlFile(workingFolder, *item, record)) return 0;
        if (propertiesFirst) ApplyPropertyFile(*item);
        if (blocks) ApplyItemBlocks(*item, record, blocks);
        if (!propertiesFirst) ApplyPropertyFile(*item);
        if (!record.messageClass.empty()) item->SetMessageClass(record.messageClass);
        PlainSave(*item, target);
        return Done(item);
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }
}

int CTobrinOutlookHandler::WriteAppointmentItem(RDOItems& items, const std::string& workingFolder,
                                                const AGENT_ITEM_RECORD& record, const std::string& target) {
    return WriteKindItem(items, workingFolder, record, target, "IPM.Appointment", kBlocksAppointment, true);
}

int CTobrinOutlookHandler::WriteTaskItem(RDOItems& items, const std::string& workingFolder,
                                         const AGENT_ITEM_RECORD& record, const std::string& target) {
    return WriteKindItem(items, workingFolder, record, target, "IPM.Task", kBlocksTask, true);
}

int CTobrinOutlookHandler::WriteJournalItem(RDOItems& items, const std::string& workingFolder,
                                            const AGENT_ITEM_RECORD& record, const std::string& target) {
    return WriteKindItem(items, workingFolder, record, target, "IPM.Activity", kBlocksJournal, false);
}

int CTobrinOutlookHandler::WriteNoteItem(RDOItems& items, const std::string& workingFolder,
                                         const AGENT_ITEM_RECORD& record, const std::string& target) {
    return WriteKindItem(items, workingFolder, record, target, "IPM.Post", 0, true);
}

int CTobrinOutlookHandler::WriteContactItem(RDOItems& items, const std::string& workingFolder,
                                            const AGENT_ITEM_RECORD& record, const std::string& target) {
    const bool list = record.messageClass == "IPM.DistList";
    try {
        std::unique_ptr<RDOMail> item = items.Add(list ? "IPM.DistList" : "IPM.Contact");
        if (!item) return Refuse("the item cannot be created");
        if (!ImportEmlFile(workingFolder, *item, record)) return 0;
        ApplyItemBlocks(*item, record, list ? kBlocksDistList : kBlocksContact);
        ApplyPropertyFile(*item);
        if (!record.messageClass.empty()) item->SetMessageClass(record.messageClass);
        MoveContactPictures(*item);
        PlainSave(*item, target);
        return Done(item);
    } catch (const std::exception& e) {
        // The contact was not stored: the main program must know.
        return Refuse(e.what());
    }
}

void CTobrinOutlookHandler::MoveContactPictures(RDOMail& item) {
    RDOAttachments attachments = item.Attachments();
    std::vector<uint32_t> positions;
    try {
        for (uint32_t i = 1; i <= attachments.Count(); ++i)
            if (attachments.Item(i).DisplayName().rfind("CONTACTPICTURE", 0) == 0) positions.push_back(i);
    } catch (const std::exception&) {
        return;
    }
    // From the last position to the first, so that a removal never moves one still to come.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        // The picture is staged under a name of our own: the attachment's name is the sender's.
        std::string staged = (exchangeFolder_ / "picture-XXXXXX").string();
        int fd = ::mkstemp(staged.data());
        if (fd < 0) continue;
        ::close(fd);
        try {
            attachments.Item(*it).SaveAsFile(staged);
            attachments.Remove(*it);
            item.AddPicture(staged);
        } catch (const std::exception&) {
            // This picture stays an ordinary attachment (or is gone when only the picture failed).
        }
        std::error_code ec;
        std::filesystem::remove(staged, ec);
    }
}

void CTobrinOutlookHandler::AddAttachmentsFromList(RDOAttachments attachments, int32_t base) {
    std::filesystem::path list = exchangeFolder_ / agentrec::AGENT_ATTACHMENT_LIST_FILE;
    std::string text;
    if (!Exists(list.string()) || !mm::ReadWholeFile(list.string(), text)) return;
    int32_t n = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        std::string path = StripLineBreaks(line);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        size_t sep = path.find_last_of("\\/");
        std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
        try {
            attachments.Add(path, 1, base + 1 + n, name).Save();
        } catch (const std::exception&) {
            // The position is used all the same.
        }
        ++n;
    }
}

void CTobrinOutlookHandler::RemoveAtt0Attachment(RDOMail& item) {
    try {
        RDOAttachments attachments = item.Attachments();
        if (attachments.Count() == 0) return;
        if (attachments.Item(1).DisplayName().rfind("ATT0", 0) == 0) attachments.Remove(1);
    } catch (const std::exception&) {
    }
}

bool CTobrinOutlookHandler::WriteResourceToFile(const std::string&, int32_t) { return false; }

bool CTobrinOutlookHandler::LogonProfile(const std::string& profile) {
    if (profile.empty()) return false;
    CloseSession();
    try {
        session_->Logon(profile);
        stores_ = session_->Stores();
        // A fresh logon holds the profile's default store.
        stores_.DefaultStore();
    } catch (const std::exception& e) {
        lastLogonError_ = e.what();
        return false;
    }
    return true;
}

int CTobrinOutlookHandler::ListProfileStores(const std::string& profile, std::vector<std::string>& paths,
                                             std::vector<std::string>& names) {
    if (!LogonProfile(profile)) return 0;
    for (uint32_t i = 1; i <= stores_.Count(); ++i) {
        try {
            RDOStore s = stores_.Item(i);
            paths.push_back(s.PstPath());
            names.push_back(s.Name());
        } catch (const std::exception&) {
        }
    }
    return 1;
}

int CTobrinOutlookHandler::LogonProfileAndFindStore(const std::string& profile, const std::string& storeName,
                                                    const std::string& storePath) {
    if (!LogonProfile(profile)) return 0;
    for (uint32_t i = 1; i <= stores_.Count(); ++i) {
        try {
            RDOStore s = stores_.Item(i);
            if (s.Name() == storeName && s.PstPath() == storePath) {
                store_ = s;
                return 1;
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}

int CTobrinOutlookHandler::LogonExchangeMailbox(const std::string& mailbox, const std::string& server) {
    try {
        session_->LogonExchangeMailbox(mailbox, server);
        stores_ = session_->Stores();
        store_ = stores_.DefaultStore();
        return 1;
    } catch (const std::exception& e) {
        lastLogonError_ = e.what();
        return 0;
    }
}

bool CTobrinOutlookHandler::ImportEmlFile(const std::string& workingFolder, RDOMail& item,
                                          const AGENT_ITEM_RECORD& record) {
    std::string emlPath = workingFolder + agentrec::AGENT_EML_FILE;
    try {  // a missing, unreadable or too deeply nested message fails the import
        if (prepared_ && prepared_->eml) {
            auto eml = std::move(prepared_->eml);
            item.TakeImport(std::move(*eml));
        } else if (prepared_ && !prepared_->emlError.empty()) {
            std::string error;
            error.swap(prepared_->emlError);
            throw outlook::AutomationError(error);
        } else {
            item.Import(emlPath, 1024);
        }
    } catch (const std::exception& e) {
        itemNote_ = e.what();
        return false;
    }
    if (item.ImportCut())
        itemNote_ = "text or parts nested deeper than " + std::to_string(items::kMaxWalkedNesting) +
                    " levels were left out of the item";
    try {
        if (record.rtfPath != "NO") item.SetRTFBody(RunRtfThroughRichEdit(record.rtfPath));
        if (auto date = ParseLabelDate(record.date)) {
            item.SetSentOn(*date);
            item.SetReceivedTime(*date);
        }
        item.SetUnRead(!(record.flags != 0 && (record.flags & 1)));
        if (record.importance & 1) item.SetImportance(1);
        else if (record.importance & 2) item.SetImportance(2);
        if (utilitiesAvailable) {
            if ((record.iconIndex & 0x105) == 0x105) item.SetField(PR_ICON_INDEX, int32_t(261));
            else if ((record.iconIndex & 0x106) == 0x106) item.SetField(PR_ICON_INDEX, int32_t(262));
        }
    } catch (const std::exception&) {
        // The later steps are skipped; the imported item stays.
    }
    return true;
}

void CTobrinOutlookHandler::ApplyPropertyFile(RDOMail& item) {
    for (const auto& r : properties_) {
        mapi::PropTag tag;
        if (!r.name.empty()) {
            // A named property: the id is its numeric name within the property set.
            try {
                tag = item.GetIDsFromNames(r.name, r.id) | r.type;
            } catch (const std::exception&) {
                continue;
            }
        } else {
            tag = (mapi::PropTag(r.id) << 16) | r.type;
        }
        SetPropertyByType(tag, r.type, r.data, item);
    }
}

}  // namespace agent
