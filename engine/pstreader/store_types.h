// Shared pieces of the store reader: node ids, the format
// variants and their page and block geometry, and the property and subnode
// records that the heap layer hands to its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/little_endian.h"
#include "platform/pst/ndb/page.h"
#include "platform/pst/ndb/store_view.h"

namespace pstreader {

using Bytes = std::vector<uint8_t>;

// The node type of a node id (its low five bits).
inline uint32_t GetNidType(uint64_t nid) { return uint32_t(nid & 0x1F); }

constexpr uint32_t NID_TYPE_NORMAL_FOLDER = 0x02;
constexpr uint32_t NID_TYPE_NORMAL_MESSAGE = 0x04;
constexpr uint32_t NID_MESSAGE_STORE = 0x21;
constexpr uint32_t NID_NAME_TO_ID_MAP = 0x61;
constexpr uint32_t NID_ROOT_FOLDER = 0x122;
constexpr uint32_t NID_IPM_SUBTREE = 0x8022;
constexpr uint32_t NID_DELETED_ITEMS = 0x8062;

// The largest block the reader accepts, stored or inflated.
constexpr size_t kMaxBlockBytes = pst::ndb::StoreView::kMaxBlockBytes;

// The format of a store and where its page and block fields sit.
using Variant = pst::ndb::Format;
using pst::ndb::BtEntryOf;
using pst::ndb::LayoutOf;
using pst::ndb::NbtEntryOf;
using pst::ndb::PageLayout;

// A BID or IB at `p`: 4 bytes in ANSI stores, 8 otherwise.
inline uint64_t ReadBid(const uint8_t* p, Variant v) { return v == Variant::Ansi ? mm::Get32(p) : mm::Get64(p); }

// One property read from a property or table context. Values that lived in a
// subnode are kept in a file (valueFile) instead of memory.
struct PROPERTY_NODE {
    uint16_t id = 0;
    uint16_t type = 0;
    Bytes data;             // the value bytes (empty for a value kept in a file)
    std::string valueFile;  // path of the file holding a subnode value, else empty
};

// The properties of one object, in the order they were found. Value files are
// deleted with the list.
class PROPERTY_LIST {
public:
    PROPERTY_LIST() = default;
    PROPERTY_LIST(const PROPERTY_LIST&) = delete;
    PROPERTY_LIST& operator=(const PROPERTY_LIST&) = delete;
    PROPERTY_LIST(PROPERTY_LIST&& o) noexcept : items(std::move(o.items)) { o.items.clear(); }
    PROPERTY_LIST& operator=(PROPERTY_LIST&& o) noexcept;
    ~PROPERTY_LIST();

    void AddProperty(uint16_t id, uint16_t type, const uint8_t* value, size_t size);
    void AddPropertyFile(uint16_t id, uint16_t type, const std::string& path);
    const PROPERTY_NODE* Find(uint16_t id) const;
    // The value bytes, read from the value file when there is one.
    Bytes ValueBytes(const PROPERTY_NODE& p) const;
    void Clear();

    std::vector<PROPERTY_NODE> items;
};

// A node's subnodes: three parallel lists in block order.
struct LOCAL_DESCRIPTORS {
    std::vector<uint64_t> nids;
    std::vector<uint64_t> dataBids;
    std::vector<uint64_t> subnodeBids;
    size_t size() const { return nids.size(); }
};

// Text of a string property: PT_UNICODE as UTF-16LE, PT_STRING8 as 8-bit text
// (Windows-1252 code page), up to the first zero character.
std::string PropertyText(uint16_t type, const uint8_t* data, size_t size);

}  // namespace pstreader
