// MAPI property model shared by the PST store writer, the MSG writer and reader,
// and the MIME-to-item mapping. Values are held in memory in their natural C++
// form; each writer encodes them as its format requires.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mapi/file_time.h"

namespace mapi {

// Property types (the low 16 bits of a property tag).
enum PropType : uint16_t {
    PT_UNSPECIFIED = 0x0000,
    PT_NULL = 0x0001,
    PT_SHORT = 0x0002,
    PT_LONG = 0x0003,
    PT_FLOAT = 0x0004,
    PT_DOUBLE = 0x0005,
    PT_CURRENCY = 0x0006,
    PT_APPTIME = 0x0007,
    PT_ERROR = 0x000A,
    PT_BOOLEAN = 0x000B,
    PT_OBJECT = 0x000D,
    PT_I8 = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_CLSID = 0x0048,
    PT_SVREID = 0x00FB,
    PT_SRESTRICT = 0x00FD,
    PT_ACTIONS = 0x00FE,
    PT_BINARY = 0x0102,
    MV_FLAG = 0x1000,
    PT_MV_SHORT = 0x1002,
    PT_MV_LONG = 0x1003,
    PT_MV_DOUBLE = 0x1005,
    PT_MV_CURRENCY = 0x1006,
    PT_MV_APPTIME = 0x1007,
    PT_MV_I8 = 0x1014,
    PT_MV_STRING8 = 0x101E,
    PT_MV_UNICODE = 0x101F,
    PT_MV_SYSTIME = 0x1040,
    PT_MV_CLSID = 0x1048,
    PT_MV_BINARY = 0x1102,
};

using PropTag = uint32_t;  // (id << 16) | type
using PropId = uint16_t;

constexpr PropTag MakeTag(PropId id, uint16_t type) { return (PropTag(id) << 16) | type; }
constexpr PropId TagId(PropTag tag) { return PropId(tag >> 16); }
constexpr uint16_t TagType(PropTag tag) { return uint16_t(tag & 0xFFFF); }
constexpr bool IsMultiValued(uint16_t type) { return (type & MV_FLAG) != 0; }

// A GUID in its in-memory form; ToBytes/FromBytes give the on-disk form used by
// MAPI (Data1, Data2, Data3 little-endian, then the 8 bytes of Data4).
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    std::array<uint8_t, 16> ToBytes() const;
    static Guid FromBytes(const uint8_t* p16);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case.
    std::string ToString() const;
    // The same digits in lower case, with the braces or without them.
    std::string ToLowerString(bool braces = true) const;
    static std::optional<Guid> Parse(const std::string& text);
    auto operator<=>(const Guid&) const = default;
    bool operator==(const Guid&) const = default;
};

// Well-known property sets.
extern const Guid PS_MAPI;
extern const Guid PS_PUBLIC_STRINGS;
extern const Guid PS_INTERNET_HEADERS;
extern const Guid PSETID_Common;
extern const Guid PSETID_Address;
extern const Guid PSETID_Appointment;
extern const Guid PSETID_Task;
extern const Guid PSETID_Log;
extern const Guid PSETID_Note;
extern const Guid PSETID_Meeting;

using Binary = std::vector<uint8_t>;

// One property value. Integer-like types (PT_SHORT, PT_LONG, PT_ERROR) use int32_t,
// PT_I8 and PT_CURRENCY use int64_t, PT_FLOAT/PT_DOUBLE/PT_APPTIME use double,
// PT_STRING8 and PT_UNICODE hold UTF-8 text, PT_SYSTIME holds FileTime.
using Value = std::variant<std::monostate, int32_t, int64_t, double, bool, std::string, FileTime, Guid, Binary,
                           std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, std::vector<std::string>,
                           std::vector<FileTime>, std::vector<Guid>, std::vector<Binary>>;

struct Property {
    uint16_t type = PT_UNSPECIFIED;
    Value value;
};

// A named property: a property set plus either a numeric id (LID) or a string name.
struct NamedKey {
    Guid set;
    bool isString = false;
    uint32_t lid = 0;
    std::string name;
    auto operator<=>(const NamedKey&) const = default;
    bool operator==(const NamedKey&) const = default;
    static NamedKey Id(const Guid& set, uint32_t lid) { return NamedKey{set, false, lid, {}}; }
    static NamedKey String(const Guid& set, std::string name) { return NamedKey{set, true, 0, std::move(name)}; }
};

// Properties of one object (message, recipient, attachment, folder). Tagged
// properties are keyed by their 16-bit id; named properties by their key and get
// an id from the writer's name-to-id map.
class PropertyBag {
public:
    void Set(PropTag tag, Value v);
    void SetNamed(const NamedKey& key, uint16_t type, Value v);

    void SetString(PropTag tag, const std::string& utf8) { Set(tag, utf8); }
    void SetInt(PropTag tag, int32_t v) { Set(tag, v); }
    void SetBool(PropTag tag, bool v) { Set(tag, v); }
    void SetTime(PropTag tag, FileTime t) { Set(tag, t); }
    void SetBinary(PropTag tag, Binary b) { Set(tag, std::move(b)); }

    void Remove(PropId id) { tagged_.erase(id); }
    bool Has(PropId id) const { return tagged_.count(id) != 0; }
    const Property* Get(PropId id) const;
    const Property* GetNamed(const NamedKey& key) const;

    std::optional<std::string> GetString(PropId id) const;
    std::optional<int32_t> GetInt(PropId id) const;
    std::optional<int64_t> GetI8(PropId id) const;
    std::optional<bool> GetBool(PropId id) const;
    std::optional<FileTime> GetTime(PropId id) const;
    const Binary* GetBinary(PropId id) const;

    const std::map<PropId, Property>& Tagged() const { return tagged_; }
    const std::map<NamedKey, Property>& Named() const { return named_; }
    bool Empty() const { return tagged_.empty() && named_.empty(); }

private:
    std::map<PropId, Property> tagged_;
    std::map<NamedKey, Property> named_;
};

struct Message;

// Recipient types (PR_RECIPIENT_TYPE).
enum RecipientType : int32_t { MAPI_ORIG = 0, MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3 };

struct Recipient {
    PropertyBag props;  // PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_RECIPIENT_TYPE, ...
};

// Attach methods (PR_ATTACH_METHOD).
enum AttachMethod : int32_t {
    NO_ATTACHMENT = 0,
    ATTACH_BY_VALUE = 1,
    ATTACH_BY_REFERENCE = 2,
    ATTACH_EMBEDDED_MSG = 5,
    ATTACH_OLE = 6,
};

// Bytes kept outside memory (a large attachment's contents left in its message file),
// read piece by piece each time they are written. A source never changes once made,
// so copies of an item share it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The number of bytes Read gives.
    virtual uint64_t Size() const = 0;
    // Hands every byte to `sink` in order, in pieces of at most 1 MiB. False when they
    // cannot be read whole or the sink returned false; *error (when not null) says why.
    virtual bool Read(const std::function<bool(const uint8_t*, size_t)>& sink, std::string* error) const = 0;
};

struct Attachment {
    PropertyBag props;                         // PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME, PR_ATTACH_MIME_TAG, ...
    Binary data;                               // PR_ATTACH_DATA_BIN for ATTACH_BY_VALUE
    std::shared_ptr<const ByteSource> source;  // when set, the PR_ATTACH_DATA_BIN bytes (and data is empty)
    std::unique_ptr<Message> embedded;         // for ATTACH_EMBEDDED_MSG
};

// The size of an attachment's contents, from `data` or its source.
uint64_t ContentSize(const Attachment& a);
// The attachment's contents in memory: `data` itself, or its source read whole into
// *storage. Null when the source cannot be read (*error says why).
const Binary* LoadContent(const Attachment& a, Binary& storage, std::string* error = nullptr);

// One item: a message of any class with its recipients and attachments.
struct Message {
    PropertyBag props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;

    Message() = default;
    Message(Message&&) = default;
    Message& operator=(Message&&) = default;
    Message Clone() const;
};

}  // namespace mapi
