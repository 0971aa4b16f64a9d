// The bridge's store side: one open PST store, the current folder, the item under
// construction (one slot per item kind), the current attachment, the last built
// property and the open named-property mapping. The exports forward onto the one
// manager (Manager()); every method answers its failure value instead of throwing.
//
// Values reach items the way the exports' callers hand them over: a property is
// built from a tag and a variant, whose type alone decides the bytes (numbers as
// 8 little-endian bytes, texts as UTF-16LE, byte arrays as they are, dates as a
// FILETIME); when the item is added to its folder each property is stored in the
// form its tag's type names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbx/code_page.h"
#include "platform/mapi/property.h"
#include "platform/pst/pst_writer.h"
#include "platform/pstbridge/pst_bridge_api.h"

namespace bridge {

// The item kinds, in the order in which the slots are looked at.
enum class ItemKind { Mail, Appointment, Task, Journal, DistList, Note, Contact };
inline constexpr size_t kItemKindCount = 7;

// The message class a new item of `kind` carries ("IPM.Note", "IPM.Appointment", ...).
const char* DefaultMessageClass(ItemKind kind);
// The kind a message class names (IPM.Appointment..., IPM.Task..., ...; anything else is mail).
ItemKind KindOfMessageClass(const std::string& messageClass);

// A property as the caller built it: its tag and its bytes.
struct BuiltProperty {
    uint32_t tag = 0;
    mapi::Binary bytes;
};

// The named-property mapping of one item: which property id stands for which name.
struct NamedMapping {
    std::map<uint16_t, mapi::NamedKey> names;
};

struct Item {
    ItemKind kind = ItemKind::Mail;
    mapi::Message message;  // its attachments live in `attachments`
    std::vector<std::shared_ptr<mapi::Attachment>> attachments;
    std::shared_ptr<NamedMapping> mapping = std::make_shared<NamedMapping>();
};

// Multi-valued floats (PT_MV_FLOAT), which the store keeps as the bytes of the values.
inline constexpr uint16_t kPtMvFloat = 0x1004;

// The stored value of a property of tag type `type` whose bytes are `bytes`. Single
// values take the leading bytes they need (short input counts as zero-padded); 8-bit
// texts are read in the store's code page; multi-valued types of fixed width read the
// bytes as whole values one after another; multi-valued texts and byte strings take the
// bytes as one value; multi-valued floats keep the bytes as they are. Nullopt for a type
// with no stored form (PT_UNSPECIFIED, PT_NULL and types MAPI does not name).
std::optional<mapi::Value> ValueFromBytes(uint16_t type, const mapi::Binary& bytes);
// The code page of the 8-bit texts the bridge writes (windows-1252).
const mm::dbx::CodePage& StoreCodePage();
// The width of one value of a multi-valued type of fixed width; 0 for any other type.
size_t MultiValueWidth(uint16_t type);

// A 64-bit number from a variant of the number branch (booleans give all bits set or 0,
// reals their IEEE bit pattern, currency its 64-bit value; empty and texts 0).
int64_t ConvertToInt64(const PstBridgeVariant& v);

// OLE day count -> FILETIME, taken as it stands (no time-zone change); nullopt
// outside 1601-01-01 .. 9999-12-31 or for a value that is not a number.
std::optional<mapi::FileTime> OleDateToFileTime(double days);
// The same with `days` read as the machine's local time and converted to UTC.
std::optional<mapi::FileTime> LocalOleDateToUtcFileTime(double days);

// A property-set GUID from its text: 32 hex digits, run together or grouped
// 8-4-4-4-12, the grouped form also in braces or parentheses.
std::optional<mapi::Guid> ParseGuidText(const std::string& text);

// A backslash path split into its segments; an empty segment ends the split.
std::vector<std::string> GetSapratedFolderList(std::string path);

// The message that goes into the store for `item`: properties at ids from 0x8000
// become named properties where the item's mapping names them (others are left
// out), and the attachments are joined on.
mapi::Message MessageForStore(const Item& item);

class CCommonAsposeManager {
public:
    CCommonAsposeManager();
    ~CCommonAsposeManager();
    CCommonAsposeManager(const CCommonAsposeManager&) = delete;
    CCommonAsposeManager& operator=(const CCommonAsposeManager&) = delete;

    // Store and folders.
    int CreatePstFile(const std::string& path, const std::string& storeName);
    std::string GetPSTStoreName() const;
    int GetRootFolder();
    int GetDefaultFolderAndCreateDefaultFolder(const std::string& name);
    int CreateFolder(const std::string& parentPath, const std::string& name, const std::string& type);

    // Item lifecycle.
    bool CreateNewItem(ItemKind kind);
    bool SaveItemInFolder();
    bool ImportEml(const std::string& path);
    int SaveAs(const std::string& path, int32_t flag);

    // Fields and properties.
    int SetFields(const PstBridgeVariant& tag, const PstBridgeVariant& data, int target);
    bool SetSubject(const std::string& subject);
    bool SetSenderName(const std::string& name);
    bool SetSentOn(const PstBridgeDate& date);
    bool SetReceivedTime(const PstBridgeDate& date);
    int SetBody(const std::string& body);
    std::string GetBody() const;
    std::string GetRTFBody() const;
    int SetMessageClass(const std::string& messageClass);
    bool SetFlagStatus(int flags);
    bool SetFlagIcon(int icon);
    bool SetUnRead(bool unread);
    bool SetImportance(int importance);
    bool SetStart(const PstBridgeDate& date);
    bool SetEnd(const PstBridgeDate& date);
    bool SetStartUTC(const PstBridgeDate& date);
    bool SetEndUTC(const PstBridgeDate& date);

    // Attachments.
    int AddAttachment(const std::string& file, int method, const std::string& displayName);
    bool AddAttachment4(const PstBridgeVariant& data, const PstBridgeVariant& method, const PstBridgeVariant& name);
    int SaveAndCloseAttachment();

    // Named properties.
    bool OpenNamedProperty();
    bool CloseNamedProperty();
    int64_t GetNextAvailablePropertyId(int type, unsigned int longId);
    bool AddNamedPropertyMapping(const PstBridgeVariant& nameOrId, const std::string& guidText);

    // The current item (first filled slot), or nullptr.
    Item* GetItemPtr() const;
    // Empties the seven slots.
    void InitlizeItems();
    // Closes the store and drops everything (the library's unload).
    void UnInitlizeClass();

private:
    bool HasCurrentFolder() const;
    void KeepEightBitTextInCodePage();
    bool AttachData(mapi::Binary data, const std::string& name, int32_t method);
    void SetDateOnItem(Item& item, uint32_t tag, mapi::FileTime t);

    std::unique_ptr<pst::PstWriter> m_personalStorage;
    uint64_t m_storeGeneration = 0;
    // The current folder and the store it belongs to.
    std::optional<pst::FolderId> m_objLastFolder;
    uint64_t m_folderGeneration = 0;
    std::array<std::unique_ptr<Item>, kItemKindCount> m_slots;
    std::shared_ptr<mapi::Attachment> m_attachment;
    std::shared_ptr<BuiltProperty> m_stringProperty;
    std::shared_ptr<NamedMapping> m_objMapiNamedPropertyMappingStorage;
};

// The library's one manager.
CCommonAsposeManager& Manager();

}  // namespace bridge
