#include "bridge/store_manager.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"
#include "platform/dbx/code_page.h"
#include "platform/items/import_eml.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "propnames/property_names.h"
#include "platform/core/text_case.h"
#include "platform/core/atomic_file.h"

namespace bridge {

using namespace mapi;
using namespace mapi::tags;

namespace {

constexpr PropTag PR_SENDER_NAME_W = MakeTag(0x0C1A, PT_UNICODE);
constexpr PropTag PR_START_DATE = MakeTag(0x0060, PT_SYSTIME);
constexpr PropTag PR_END_DATE = MakeTag(0x0061, PT_SYSTIME);
constexpr uint32_t kLidAppointmentStartWhole = 0x820D;
constexpr uint32_t kLidAppointmentEndWhole = 0x820E;
constexpr uint32_t kLidTaskStartDate = 0x8104;
constexpr uint32_t kLidTaskDueDate = 0x8105;
constexpr uint32_t kLidCommonStart = 0x8516;
constexpr uint32_t kLidCommonEnd = 0x8517;
constexpr uint32_t kLidDistributionListOneOffMembers = 0x8054;
constexpr uint32_t kLidDistributionListMembers = 0x8055;
constexpr int32_t MSGFLAG_READ_BIT = 0x1;

// Long ids of the contact's postal addresses: home, work, other.
bool IsPostalAddressId(uint32_t id) { return id == 0x801A || id == 0x801B || id == 0x801C; }

// Days between 1601-01-01 and the OLE epoch 1899-12-30.
constexpr double kOleEpochDays = 109205.0;
constexpr double kTicksPerDay = 864000000000.0;
// 9999-12-31 23:59:59.999 as a FILETIME.
constexpr double kMaxFileTimeTicks = 2650467743999990000.0;

std::string TextOf(const PstBridgeVariant& v) { return v.text ? std::string(v.text) : std::string(); }

mapi::Binary Utf16Bytes(const std::string& utf8) {
    mapi::Binary b;
    mm::AppendUtf16le(utf8, b);
    return b;
}

mapi::Binary Le64(uint64_t v) {
    mapi::Binary b(8);
    mm::Put64(b.data(), v);
    return b;
}

// The number in the first N (at most 8) bytes of B; the bytes B lacks count as zero.
uint64_t ReadLe(const mapi::Binary& b, size_t n) {
    uint8_t padded[8] = {};
    std::copy_n(b.begin(), std::min({n, b.size(), sizeof padded}), padded);
    return mm::Get64(padded);
}

bool ReadWholeFile(const std::string& path, mapi::Binary* out) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    std::string bytes;
    if (!mm::ReadWholeFile(path, bytes)) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// An RTF body made from plain text: paragraphs as \par, non-ASCII as \uN.
std::string PlainTextAsRtf(const std::string& text) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Calibri;}}\\f0\\fs22 ";
    std::u16string u = mm::Utf8ToUtf16(text);
    for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        if (c == u'\r') {
            if (i + 1 < u.size() && u[i + 1] == u'\n') ++i;
            out += "\\par\n";
        } else if (c == u'\n') {
            out += "\\par\n";
        } else if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c >= 0x20 && c < 0x80) {
            out += char(c);
        } else if (c >= 0x80) {
            out += "\\u" + std::to_string(int16_t(c)) + "?";
        }
    }
    out += "}";
    return out;
}

mapi::Attachment CopyAttachment(const mapi::Attachment& a) {
    mapi::Attachment c;
    c.props = a.props;
    c.data = a.data;
    c.source = a.source;
    if (a.embedded) c.embedded = std::make_unique<mapi::Message>(a.embedded->Clone());
    return c;
}

// Moves the properties at ids from 0x8000 to the names `mapping` gives them.
void ApplyMapping(PropertyBag& bag, const NamedMapping& mapping) {
    std::vector<std::pair<PropId, Property>> high;
    for (const auto& [id, p] : bag.Tagged())
        if (id >= 0x8000) high.emplace_back(id, p);
    for (auto& [id, p] : high) {
        bag.Remove(id);
        auto it = mapping.names.find(id);
        if (it != mapping.names.end()) bag.SetNamed(it->second, p.type, std::move(p.value));
    }
}

}  // namespace

const char* DefaultMessageClass(ItemKind kind) {
    switch (kind) {
        case ItemKind::Mail: return "IPM.Note";
        case ItemKind::Appointment: return "IPM.Appointment";
        case ItemKind::Task: return "IPM.Task";
        case ItemKind::Journal: return "IPM.Activity";
        case ItemKind::DistList: return "IPM.DistList";
        case ItemKind::Note: return "IPM.StickyNote";
        case ItemKind::Contact: return "IPM.Contact";
    }
    return "IPM.Note";
}

ItemKind KindOfMessageClass(const std::string& messageClass) {
    const std::string c = mm::AsciiLower(messageClass);
    auto is = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return c.compare(0, n, prefix) == 0 && (c.size() == n || c[n] == '.');
    };
    if (is("ipm.appointment")) return ItemKind::Appointment;
    if (is("ipm.task")) return ItemKind::Task;
    if (is("ipm.activity")) return ItemKind::Journal;
    if (is("ipm.distlist")) return ItemKind::DistList;
    if (is("ipm.stickynote")) return ItemKind::Note;
    if (is("ipm.contact")) return ItemKind::Contact;
    return ItemKind::Mail;
}

std::optional<mapi::Value> ValueFromBytes(uint16_t type, const mapi::Binary& bytes) {
    switch (type) {
        case PT_SHORT: return mapi::Value(int32_t(int16_t(ReadLe(bytes, 2))));
        case PT_LONG:
        case PT_ERROR: return mapi::Value(int32_t(uint32_t(ReadLe(bytes, 4))));
        case PT_FLOAT: {
            uint32_t bits = uint32_t(ReadLe(bytes, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            return mapi::Value(double(f));
        }
        case PT_DOUBLE:
        case PT_APPTIME: {
            uint64_t bits = ReadLe(bytes, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return mapi::Value(d);
        }
        case PT_CURRENCY:
        case PT_I8: return mapi::Value(int64_t(ReadLe(bytes, 8)));
        case PT_BOOLEAN: return mapi::Value(ReadLe(bytes, 2) != 0);
        case PT_SYSTIME: return mapi::Value(FileTime{ReadLe(bytes, 8)});
        case PT_CLSID: {
            uint8_t g[16] = {};
            std::memcpy(g, bytes.data(), std::min<size_t>(16, bytes.size()));
            return mapi::Value(Guid::FromBytes(g));
        }
        case PT_UNICODE: {
            return mapi::Value(mm::Utf16leToUtf8(bytes.data(), bytes.size()));
        }
        case PT_STRING8: {
            // 8-bit text up to its first NUL.
            const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
            return mapi::Value(StoreCodePage().ToUtf8(std::string(bytes.begin(), end)));
        }
        case PT_BINARY:
        case PT_OBJECT:
        case PT_SVREID:
        case PT_SRESTRICT:
        case PT_ACTIONS: return mapi::Value(bytes);
        // Multi-valued types of fixed width: the bytes are the values one after another,
        // as the store keeps them; only whole values count.
        case PT_MV_SHORT:
        case PT_MV_LONG: {
            const size_t w = MultiValueWidth(type);
            std::vector<int32_t> values;
            for (size_t at = 0; at + w <= bytes.size(); at += w) {
                const uint32_t v = w == 2 ? mm::Get16(bytes.data() + at) : mm::Get32(bytes.data() + at);
                values.push_back(w == 2 ? int32_t(int16_t(v)) : int32_t(v));
            }
            return mapi::Value(std::move(values));
        }
        case PT_MV_I8:
        case PT_MV_CURRENCY: {
            std::vector<int64_t> values;
            for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
                values.push_back(int64_t(mm::Get64(bytes.data() + at)));
            return mapi::Value(std::move(values));
        }
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME: {
            std::vector<double> values;
            for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
                const uint64_t bits = mm::Get64(bytes.data() + at);
                double d;
                std::memcpy(&d, &bits, 8);
                values.push_back(d);
            }
            return mapi::Value(std::move(values));
        }
        case PT_MV_SYSTIME: {
            std::vector<FileTime> values;
            for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
                values.push_back(FileTime{mm::Get64(bytes.data() + at)});
            return mapi::Value(std::move(values));
        }
        case PT_MV_CLSID: {
            std::vector<mapi::Guid> values;
            for (size_t at = 0; at + 16 <= bytes.size(); at += 16) values.push_back(Guid::FromBytes(bytes.data() + at));
            return mapi::Value(std::move(values));
        }
        // Multi-valued texts and byte strings: the bytes are one value.
        case PT_MV_UNICODE:
        case PT_MV_STRING8: {
            auto text = ValueFromBytes(type == PT_MV_UNICODE ? uint16_t(PT_UNICODE) : uint16_t(PT_STRING8), bytes);
            return mapi::Value(std::vector<std::string>{std::get<std::string>(*text)});
        }
        case PT_MV_BINARY: return mapi::Value(std::vector<mapi::Binary>{bytes});
        // Multi-valued floats: the store keeps the values' bytes one after another.
        case kPtMvFloat: return mapi::Value(bytes);
        // PT_UNSPECIFIED, PT_NULL and types MAPI does not name have no stored form.
        default: return std::nullopt;
    }
}

const mm::dbx::CodePage& StoreCodePage() {
    static const mm::dbx::CodePage page("windows-1252");
    return page;
}

size_t MultiValueWidth(uint16_t type) {
    switch (type) {
        case PT_MV_SHORT: return 2;
        case PT_MV_LONG:
        case kPtMvFloat: return 4;
        case PT_MV_DOUBLE:
        case PT_MV_CURRENCY:
        case PT_MV_APPTIME:
        case PT_MV_I8:
        case PT_MV_SYSTIME: return 8;
        case PT_MV_CLSID: return 16;
        default: return 0;
    }
}

int64_t ConvertToInt64(const PstBridgeVariant& v) {
    switch (v.type) {
        case PSTBRIDGE_VT_INT:
        case PSTBRIDGE_VT_CURRENCY: return v.integer;
        case PSTBRIDGE_VT_BOOL: return v.integer ? -1 : 0;
        case PSTBRIDGE_VT_REAL: {
            int64_t bits;
            std::memcpy(&bits, &v.real, 8);
            return bits;
        }
        default: return 0;
    }
}

std::optional<mapi::FileTime> OleDateToFileTime(double days) {
    if (!std::isfinite(days)) return std::nullopt;
    // Before the OLE epoch the fraction still counts forward from midnight.
    double whole = std::trunc(days);
    double value = whole + std::fabs(days - whole);
    double ticks = std::round((value + kOleEpochDays) * kTicksPerDay / 10000.0) * 10000.0;  // to the millisecond
    if (ticks < 0 || ticks > kMaxFileTimeTicks) return std::nullopt;
    return FileTime{uint64_t(ticks)};
}

std::optional<mapi::FileTime> LocalOleDateToUtcFileTime(double days) {
    auto naive = OleDateToFileTime(days);
    if (!naive) return std::nullopt;
    // Split into whole seconds (cut toward 1601) and the rest, which the local-time step keeps.
    const int64_t secs = naive->ToUnixFloor();
    const int64_t rest = int64_t(naive->ticks) - int64_t(FileTime::FromUnix(secs).ticks);
    time_t t = time_t(secs);
    struct tm fields {};
    if (!gmtime_r(&t, &fields)) return std::nullopt;
    fields.tm_isdst = -1;
    time_t utc = mktime(&fields);
    if (utc == time_t(-1) && !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31))
        return std::nullopt;
    int64_t out = int64_t(FileTime::FromUnix(utc).ticks) + rest;
    if (out < 0 || double(out) > kMaxFileTimeTicks) return std::nullopt;
    return FileTime{uint64_t(out)};
}

std::optional<mapi::Guid> ParseGuidText(const std::string& text) {
    std::string t = text;
    if (t.size() == 38 && ((t.front() == '{' && t.back() == '}') || (t.front() == '(' && t.back() == ')')))
        t = t.substr(1, 36);
    if (t.size() == 32) {
        for (char c : t)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        t = t.substr(0, 8) + "-" + t.substr(8, 4) + "-" + t.substr(12, 4) + "-" + t.substr(16, 4) + "-" + t.substr(20);
    }
    if (t.size() != 36) return std::nullopt;
    return Guid::Parse(t);
}

std::vector<std::string> GetSapratedFolderList(std::string path) {
    std::vector<std::string> list;
    if (path.empty() || path.back() != '\\') path += '\\';
    size_t pos = path.find('\\');
    while (pos != std::string::npos && pos > 0) {
        list.push_back(path.substr(0, pos));
        path = path.substr(pos + 1);
        pos = path.find('\\');
    }
    return list;
}

mapi::Message MessageForStore(const Item& item) {
    mapi::Message m = item.message.Clone();
    m.attachments.clear();
    ApplyMapping(m.props, *item.mapping);
    for (const auto& a : item.attachments) {
        mapi::Attachment c = CopyAttachment(*a);
        ApplyMapping(c.props, *item.mapping);
        m.attachments.push_back(std::move(c));
    }
    return m;
}

// ---------------------------------------------------------------------------

CCommonAsposeManager::CCommonAsposeManager() = default;
CCommonAsposeManager::~CCommonAsposeManager() { UnInitlizeClass(); }

CCommonAsposeManager& Manager() {
    static CCommonAsposeManager manager;
    return manager;
}

Item* CCommonAsposeManager::GetItemPtr() const {
    for (const auto& slot : m_slots)
        if (slot) return slot.get();
    return nullptr;
}

void CCommonAsposeManager::InitlizeItems() {
    for (auto& slot : m_slots) slot.reset();
}

void CCommonAsposeManager::UnInitlizeClass() {
    InitlizeItems();
    m_attachment.reset();
    m_objLastFolder.reset();
    if (m_personalStorage) {
        m_personalStorage->Close(nullptr);
        m_personalStorage.reset();
    }
    m_stringProperty.reset();
    m_objMapiNamedPropertyMappingStorage.reset();
}

bool CCommonAsposeManager::HasCurrentFolder() const {
    // A folder of a store that has since been closed is never used.
    return m_personalStorage && m_objLastFolder && m_folderGeneration == m_storeGeneration;
}

// --- Store and folders -------------------------------------------------------

int CCommonAsposeManager::CreatePstFile(const std::string& path, const std::string& storeName) {
    if (m_personalStorage) {
        if (!m_personalStorage->Close(nullptr)) return 0;
        m_personalStorage.reset();
    }
    ++m_storeGeneration;
    m_objLastFolder.reset();
    std::error_code ec;
    if (path.empty()) return 0;
    std::string err;
    // Something at the path: a store written earlier is opened for adding to it
    // (the name given is not used); anything else answers 0 and stays untouched.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
        m_personalStorage = pst::PstWriter::Open(path, &err);
        KeepEightBitTextInCodePage();
        return m_personalStorage ? 1 : 0;
    }
    pst::CreateOptions options;
    using S = pst::StandardFolderId;
    options.standardFolderList = {{S::Calendar, "Appointments"},
                                  {S::Contacts, "Contacts"},
                                  {S::DeletedItems, "Deleted Items"},
                                  {S::Drafts, "Drafts"},
                                  {S::Inbox, "Inbox"},
                                  {S::Journal, "Journal"},
                                  {S::Notes, "Notes"},
                                  {S::Outbox, "Outbox"},
                                  {S::SentItems, "Sent Items"},
                                  {S::Tasks, "Tasks"}};
    m_personalStorage = pst::PstWriter::Create(path, storeName, &err, options);
    KeepEightBitTextInCodePage();
    return m_personalStorage ? 1 : 0;
}

// Text set under an 8-bit text tag stays 8-bit text in the store, in its code page.
void CCommonAsposeManager::KeepEightBitTextInCodePage() {
    if (m_personalStorage)
        m_personalStorage->KeepEightBitText([](const std::string& text) { return StoreCodePage().FromUtf8(text); });
}

std::string CCommonAsposeManager::GetPSTStoreName() const {
    return m_personalStorage ? m_personalStorage->DisplayName() : std::string();
}

int CCommonAsposeManager::GetRootFolder() {
    if (!m_personalStorage) return 0;
    m_objLastFolder = m_personalStorage->IpmSubtree();
    m_folderGeneration = m_storeGeneration;
    return 1;
}

int CCommonAsposeManager::GetDefaultFolderAndCreateDefaultFolder(const std::string& name) {
    if (!m_personalStorage) return 0;
    m_objLastFolder.reset();
    if (name.empty()) return 0;
    const pst::FolderId root = m_personalStorage->IpmSubtree();
    for (const auto& [id, folderName] : m_personalStorage->Subfolders(root)) {
        if (folderName == name) {
            m_objLastFolder = id;
            break;
        }
    }
    if (!m_objLastFolder) m_objLastFolder = m_personalStorage->CreateFolder(root, name, "IPF.Note", nullptr);
    if (!m_objLastFolder) return 0;
    m_folderGeneration = m_storeGeneration;
    // The folder starts empty: every item in its contents goes, in one commit
    // (its subfolders and their items stay).
    const std::vector<uint32_t> items = m_personalStorage->MessageIds(*m_objLastFolder);
    if (!items.empty() && !m_personalStorage->DeleteMessages(*m_objLastFolder, items, nullptr)) return 0;
    return 1;
}

int CCommonAsposeManager::CreateFolder(const std::string& parentPath, const std::string& name,
                                       const std::string& type) {
    m_objLastFolder.reset();
    const std::string folderClass = ReplaceAll(type, "IPM.", "IPF.");
    std::string path = ReplaceAll(parentPath + name + "\\", "<<LFPTag>>", "\\");
    size_t first = path.find('\\');
    if (first != std::string::npos && first != 0) path = path.substr(first + 1);
    if (!m_personalStorage) return 0;
    const std::vector<std::string> segments = GetSapratedFolderList(path);
    pst::FolderId at = m_personalStorage->IpmSubtree();
    for (size_t i = 0; i < segments.size(); ++i) {
        if (auto found = m_personalStorage->FindSubfolder(at, segments[i])) {
            at = *found;
            continue;
        }
        const bool last = i + 1 == segments.size();
        auto made = m_personalStorage->CreateFolder(at, segments[i],
                                                    last && !folderClass.empty() ? folderClass : "IPF.Note", nullptr);
        if (!made) return 0;
        at = *made;
    }
    m_objLastFolder = at;
    m_folderGeneration = m_storeGeneration;
    return 1;
}

// --- Item lifecycle ----------------------------------------------------------

bool CCommonAsposeManager::CreateNewItem(ItemKind kind) {
    if (!m_personalStorage || !HasCurrentFolder()) return false;
    InitlizeItems();
    auto item = std::make_unique<Item>();
    item->kind = kind;
    item->message.props.SetString(PR_MESSAGE_CLASS, DefaultMessageClass(kind));
    item->message.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ_BIT);
    if (kind == ItemKind::DistList) {
        // A new list has no members: both member lists are there and empty.
        item->message.props.SetNamed(NamedKey::Id(PSETID_Address, kLidDistributionListOneOffMembers), PT_MV_BINARY,
                                     std::vector<mapi::Binary>{});
        item->message.props.SetNamed(NamedKey::Id(PSETID_Address, kLidDistributionListMembers), PT_MV_BINARY,
                                     std::vector<mapi::Binary>{});
    }
    m_slots[size_t(kind)] = std::move(item);
    return true;
}

bool CCommonAsposeManager::SaveItemInFolder() {
    if (!HasCurrentFolder()) return false;
    for (const auto& slot : m_slots) {
        if (!slot) continue;
        if (!m_personalStorage->AddMessage(*m_objLastFolder, MessageForStore(*slot), nullptr)) return false;
    }
    InitlizeItems();
    return true;
}

bool CCommonAsposeManager::ImportEml(const std::string& path) {
    if (!GetItemPtr()) return false;
    for (auto& slot : m_slots) {
        if (!slot) continue;
        auto imported = items::ImportEmlFile(path);
        if (!imported) return false;
        ItemKind kind = slot->kind == ItemKind::Mail
                            ? ItemKind::Mail
                            : KindOfMessageClass(imported->props.GetString(TagId(PR_MESSAGE_CLASS)).value_or(""));
        if (kind != slot->kind) return false;
        auto item = std::make_unique<Item>();
        item->kind = kind;
        for (auto& a : imported->attachments)
            item->attachments.push_back(std::make_shared<mapi::Attachment>(std::move(a)));
        imported->attachments.clear();
        item->message = std::move(*imported);
        slot = std::move(item);
    }
    return true;
}

int CCommonAsposeManager::SaveAs(const std::string& path, int32_t flag) {
    if (!GetItemPtr()) return 0;
    const auto& mail = m_slots[size_t(ItemKind::Mail)];
    if (flag != 1028 || !mail) return 1;
    std::string err;
    return items::SaveItemAs(MessageForStore(*mail), items::kSaveAsEml, path, nullptr, &err) ? 1 : 0;
}

// --- Fields and properties -------------------------------------------------------

int CCommonAsposeManager::SetFields(const PstBridgeVariant& tagVariant, const PstBridgeVariant& data, int target) {
    const uint32_t tag = uint32_t(uint64_t(tagVariant.integer) & 0xFFFFFFFFu);
    Item* item = GetItemPtr();
    if (target == 1 && !item) return 0;
    if (target == 2 && !m_attachment) return 0;
    PropertyBag* bag = target == 1 ? &item->message.props : target == 2 ? &m_attachment->props : nullptr;

    const uint16_t type = uint16_t(tag & 0xFFFF);
    // A type with no stored form is refused before anything is built.
    const bool empty = type == PT_UNSPECIFIED || type == PT_NULL;
    if (!empty && !ValueFromBytes(type, {})) return 0;

    auto built = std::make_shared<BuiltProperty>();
    built->tag = tag;
    switch (data.type) {
        case PSTBRIDGE_VT_DATE: {
            auto t = OleDateToFileTime(data.real);
            if (!t) return 0;
            if (!bag) return 1;
            built->bytes = Le64(t->ticks);
            break;
        }
        case PSTBRIDGE_VT_BYTES:
            if (data.size && data.bytes) built->bytes.assign(data.bytes, data.bytes + data.size);
            break;
        case PSTBRIDGE_VT_TEXT: {
            const std::string text = TextOf(data);
            if (IsPostalAddressId(tag >> 16)) {
                if (auto& contact = m_slots[size_t(ItemKind::Contact)])
                    contact->message.props.SetNamed(NamedKey::Id(PSETID_Address, tag >> 16), PT_UNICODE, text);
                m_stringProperty.reset();
                return 1;
            }
            // Text under an 8-bit text tag is 8-bit text in the store's code page.
            if (type == PT_STRING8 || type == PT_MV_STRING8) {
                const std::string bytes = StoreCodePage().FromUtf8(text);
                built->bytes.assign(bytes.begin(), bytes.end());
            } else {
                built->bytes = Utf16Bytes(text);
            }
            break;
        }
        default: built->bytes = Le64(uint64_t(ConvertToInt64(data))); break;
    }
    // A number or a date under a multi-valued type of fixed width is its one value: the
    // number's low bytes (zero-filled for a wider element).
    mapi::Binary stored = built->bytes;
    if (data.type != PSTBRIDGE_VT_BYTES && data.type != PSTBRIDGE_VT_TEXT && MultiValueWidth(type))
        stored.resize(MultiValueWidth(type), 0);
    // The two empty types carry no value: the property is built (and can be named) but
    // nothing is stored.
    if (empty) {
        m_stringProperty = built;
        return 1;
    }
    auto value = ValueFromBytes(type, stored);
    if (!value) return 0;
    m_stringProperty = built;
    if (!bag) return 1;
    if (target == 2 && tag == PR_ATTACH_DATA_BIN) {
        m_attachment->data = built->bytes;
        return 1;
    }
    bag->Set(tag, std::move(*value));
    return 1;
}

bool CCommonAsposeManager::SetSubject(const std::string& subject) {
    Item* item = GetItemPtr();
    if (!item) return false;
    if (subject.empty()) return true;
    auto& p = item->message.props;
    p.SetString(PR_SUBJECT, subject);
    const std::string prefix = items::SubjectPrefix(subject);
    if (prefix.empty()) p.Remove(TagId(PR_SUBJECT_PREFIX));
    else p.SetString(PR_SUBJECT_PREFIX, prefix);
    p.SetString(PR_NORMALIZED_SUBJECT, subject.substr(prefix.size()));
    return true;
}

bool CCommonAsposeManager::SetSenderName(const std::string& name) {
    if (!GetItemPtr()) return false;
    if (name.empty()) return true;
    PstBridgeVariant tag{PSTBRIDGE_VT_INT, int64_t(PR_SENDER_NAME_W), 0.0, nullptr, nullptr, 0};
    PstBridgeVariant text{PSTBRIDGE_VT_TEXT, 0, 0.0, name.c_str(), nullptr, 0};
    SetFields(tag, text, 1);
    return true;
}

bool CCommonAsposeManager::SetSentOn(const PstBridgeDate& date) {
    Item* item = GetItemPtr();
    if (!item) return false;
    if (date.status != PSTBRIDGE_DATE_VALID) return true;
    auto t = LocalOleDateToUtcFileTime(date.days);
    if (!t) return false;
    item->message.props.SetTime(PR_CLIENT_SUBMIT_TIME, *t);
    return true;
}

bool CCommonAsposeManager::SetReceivedTime(const PstBridgeDate& date) {
    Item* item = GetItemPtr();
    if (!item) return false;
    if (date.status != PSTBRIDGE_DATE_VALID) return true;
    auto t = LocalOleDateToUtcFileTime(date.days);
    if (!t) return false;
    item->message.props.SetTime(PR_MESSAGE_DELIVERY_TIME, *t);
    return true;
}

int CCommonAsposeManager::SetBody(const std::string& body) {
    Item* item = GetItemPtr();
    if (!item) return 0;
    item->message.props.SetString(PR_BODY, body);
    return 1;
}

std::string CCommonAsposeManager::GetBody() const {
    Item* item = GetItemPtr();
    return item ? items::PlainBody(item->message) : std::string();
}

std::string CCommonAsposeManager::GetRTFBody() const {
    Item* item = GetItemPtr();
    if (!item) return {};
    const std::string body = items::PlainBody(item->message);
    return body.empty() ? std::string() : PlainTextAsRtf(body);
}

int CCommonAsposeManager::SetMessageClass(const std::string& messageClass) {
    Item* item = GetItemPtr();
    if (!item) return 0;
    item->message.props.SetString(PR_MESSAGE_CLASS, messageClass);
    return 1;
}

bool CCommonAsposeManager::SetFlagStatus(int flags) {
    Item* item = GetItemPtr();
    if (!item) return false;
    item->message.props.SetInt(PR_MESSAGE_FLAGS, flags);
    return true;
}

bool CCommonAsposeManager::SetFlagIcon(int icon) {
    auto& mail = m_slots[size_t(ItemKind::Mail)];
    if (!mail) return false;
    static const char* const names[] = {"Purple", "Orange", "Green", "Yellow", "Blue", "Red"};
    if (icon < 1 || icon > 6) return true;
    const NamedKey keywords = NamedKey::String(PS_PUBLIC_STRINGS, "Keywords");
    std::vector<std::string> list;
    if (const Property* p = mail->message.props.GetNamed(keywords))
        if (auto v = std::get_if<std::vector<std::string>>(&p->value)) list = *v;
    const std::string name = names[icon - 1];
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    mail->message.props.SetNamed(keywords, PT_MV_UNICODE, list);
    return true;
}

bool CCommonAsposeManager::SetUnRead(bool unread) {
    auto& mail = m_slots[size_t(ItemKind::Mail)];
    if (!mail) return false;
    int32_t flags = mail->message.props.GetInt(TagId(PR_MESSAGE_FLAGS)).value_or(0);
    flags = unread ? (flags & ~MSGFLAG_READ_BIT) : (flags | MSGFLAG_READ_BIT);
    mail->message.props.SetInt(PR_MESSAGE_FLAGS, flags);
    return true;
}

bool CCommonAsposeManager::SetImportance(int importance) {
    Item* item = GetItemPtr();
    if (!item) return false;
    item->message.props.SetInt(PR_IMPORTANCE, importance);
    return true;
}

void CCommonAsposeManager::SetDateOnItem(Item& item, uint32_t which, FileTime t) {
    auto& p = item.message.props;
    switch (which) {
        case 0:  // appointment start
            p.SetNamed(NamedKey::Id(PSETID_Appointment, kLidAppointmentStartWhole), PT_SYSTIME, t);
            p.SetNamed(NamedKey::Id(PSETID_Common, kLidCommonStart), PT_SYSTIME, t);
            p.SetTime(PR_START_DATE, t);
            break;
        case 1:  // appointment end
            p.SetNamed(NamedKey::Id(PSETID_Appointment, kLidAppointmentEndWhole), PT_SYSTIME, t);
            p.SetNamed(NamedKey::Id(PSETID_Common, kLidCommonEnd), PT_SYSTIME, t);
            p.SetTime(PR_END_DATE, t);
            break;
        case 2:  // task start
            p.SetNamed(NamedKey::Id(PSETID_Task, kLidTaskStartDate), PT_SYSTIME, t);
            p.SetNamed(NamedKey::Id(PSETID_Common, kLidCommonStart), PT_SYSTIME, t);
            break;
        case 3:  // task due date
            p.SetNamed(NamedKey::Id(PSETID_Task, kLidTaskDueDate), PT_SYSTIME, t);
            p.SetNamed(NamedKey::Id(PSETID_Common, kLidCommonEnd), PT_SYSTIME, t);
            break;
    }
}

bool CCommonAsposeManager::SetStart(const PstBridgeDate& date) {
    auto& appointment = m_slots[size_t(ItemKind::Appointment)];
    if (!appointment) return false;
    auto t = OleDateToFileTime(date.days);
    if (!t) return false;
    SetDateOnItem(*appointment, 0, *t);
    return true;
}

bool CCommonAsposeManager::SetEnd(const PstBridgeDate& date) {
    auto& appointment = m_slots[size_t(ItemKind::Appointment)];
    if (!appointment) return false;
    auto t = OleDateToFileTime(date.days);
    if (!t) return false;
    SetDateOnItem(*appointment, 1, *t);
    return true;
}

bool CCommonAsposeManager::SetStartUTC(const PstBridgeDate& date) {
    auto& appointment = m_slots[size_t(ItemKind::Appointment)];
    auto& task = m_slots[size_t(ItemKind::Task)];
    if (!appointment && !task) return true;
    auto t = OleDateToFileTime(date.days);
    if (!t) return false;
    if (appointment) SetDateOnItem(*appointment, 0, *t);
    if (task) SetDateOnItem(*task, 2, *t);
    return true;
}

bool CCommonAsposeManager::SetEndUTC(const PstBridgeDate& date) {
    auto& appointment = m_slots[size_t(ItemKind::Appointment)];
    auto& task = m_slots[size_t(ItemKind::Task)];
    if (!appointment && !task) return true;
    auto t = OleDateToFileTime(date.days);
    if (!t) return false;
    if (appointment) SetDateOnItem(*appointment, 1, *t);
    if (task) SetDateOnItem(*task, 3, *t);
    return true;
}

// --- Attachments ------------------------------------------------------------

bool CCommonAsposeManager::AttachData(mapi::Binary data, const std::string& name, int32_t method) {
    Item* item = GetItemPtr();
    auto a = std::make_shared<mapi::Attachment>();
    a->data = std::move(data);
    a->props.SetString(PR_ATTACH_LONG_FILENAME, name);
    a->props.SetString(PR_ATTACH_FILENAME, name);
    a->props.SetString(PR_DISPLAY_NAME, name);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) a->props.SetString(PR_ATTACH_EXTENSION, name.substr(dot));
    a->props.SetInt(PR_ATTACH_METHOD, method);
    item->attachments.push_back(a);
    m_attachment = a;
    return true;
}

int CCommonAsposeManager::AddAttachment(const std::string& file, int method, const std::string& displayName) {
    if (!GetItemPtr()) return 0;
    m_attachment.reset();
    mapi::Binary data;
    if (!ReadWholeFile(file, &data)) return 0;
    return AttachData(std::move(data), displayName, method) ? 1 : 0;
}

bool CCommonAsposeManager::AddAttachment4(const PstBridgeVariant& data, const PstBridgeVariant& method,
                                          const PstBridgeVariant& name) {
    if (!GetItemPtr()) return false;
    m_attachment.reset();
    mapi::Binary bytes;
    if (data.type == PSTBRIDGE_VT_BYTES) {
        if (data.size && data.bytes) bytes.assign(data.bytes, data.bytes + data.size);
    } else if (data.type == PSTBRIDGE_VT_TEXT) {
        if (!ReadWholeFile(TextOf(data), &bytes)) return false;
    } else {
        return false;
    }
    if (name.type != PSTBRIDGE_VT_TEXT) return false;
    return AttachData(std::move(bytes), TextOf(name), int32_t(uint32_t(uint64_t(method.integer))));
}

int CCommonAsposeManager::SaveAndCloseAttachment() {
    if (!GetItemPtr() || !m_attachment) return 0;
    m_attachment.reset();
    return 1;
}

// --- Named properties ---------------------------------------------------------

bool CCommonAsposeManager::OpenNamedProperty() {
    Item* item = GetItemPtr();
    if (!item) return false;
    m_objMapiNamedPropertyMappingStorage = item->mapping;
    return true;
}

bool CCommonAsposeManager::CloseNamedProperty() {
    if (!GetItemPtr()) return false;
    m_objMapiNamedPropertyMappingStorage.reset();
    return true;
}

int64_t CCommonAsposeManager::GetNextAvailablePropertyId(int type, unsigned int longId) {
    if (!m_objMapiNamedPropertyMappingStorage) return 0;
    if (IsPostalAddressId(longId)) return int64_t(int32_t((longId << 16) | uint32_t(type)));
    const auto& names = m_objMapiNamedPropertyMappingStorage->names;
    for (uint32_t id = 0x8000; id <= 0xFFFE; ++id)
        if (!names.count(uint16_t(id))) return int64_t((id << 16) | (uint32_t(type) & 0xFFFF));
    return 0;
}

bool CCommonAsposeManager::AddNamedPropertyMapping(const PstBridgeVariant& nameOrId, const std::string& guidText) {
    if (!m_objMapiNamedPropertyMappingStorage || !m_stringProperty) return false;
    auto guid = ParseGuidText(guidText);
    if (!guid) return false;
    const uint16_t id = uint16_t(m_stringProperty->tag >> 16);
    if (id < 0x8000) return false;
    NamedKey key;
    if (nameOrId.type == PSTBRIDGE_VT_TEXT) {
        const std::string name = TextOf(nameOrId);
        if (name.empty()) return false;
        key = NamedKey::String(*guid, name);
    } else {
        // A number that is a known property tag is mapped to that tag's symbolic name as a
        // string name; any other number names the long id in its upper 16 bits.
        const uint32_t v = uint32_t(uint64_t(nameOrId.integer) & 0xFFFFFFFFu);
        const char* symbolic = propnames::TagName(v);
        if (symbolic && *symbolic) key = NamedKey::String(*guid, symbolic);
        else key = NamedKey::Id(*guid, v >> 16);
    }
    m_objMapiNamedPropertyMappingStorage->names[id] = key;
    m_stringProperty.reset();
    return true;
}

}  // namespace bridge
