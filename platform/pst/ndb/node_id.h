// Node ids (NID): a 5-bit type and a 27-bit index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst::ndb {

enum NidType : uint8_t {
    NID_TYPE_HID = 0x00,
    NID_TYPE_INTERNAL = 0x01,
    NID_TYPE_NORMAL_FOLDER = 0x02,
    NID_TYPE_SEARCH_FOLDER = 0x03,
    NID_TYPE_NORMAL_MESSAGE = 0x04,
    NID_TYPE_ATTACHMENT = 0x05,
    NID_TYPE_SEARCH_UPDATE_QUEUE = 0x06,
    NID_TYPE_SEARCH_CRITERIA_OBJECT = 0x07,
    NID_TYPE_ASSOC_MESSAGE = 0x08,
    NID_TYPE_CONTENTS_TABLE_INDEX = 0x0A,
    NID_TYPE_RECEIVE_FOLDER_TABLE = 0x0B,
    NID_TYPE_OUTGOING_QUEUE_TABLE = 0x0C,
    NID_TYPE_HIERARCHY_TABLE = 0x0D,
    NID_TYPE_CONTENTS_TABLE = 0x0E,
    NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F,
    NID_TYPE_SEARCH_CONTENTS_TABLE = 0x10,
    NID_TYPE_ATTACHMENT_TABLE = 0x11,
    NID_TYPE_RECIPIENT_TABLE = 0x12,
    NID_TYPE_SEARCH_TABLE_INDEX = 0x13,
    NID_TYPE_LTP = 0x1F,
};

constexpr uint32_t MakeNid(uint8_t type, uint32_t index) { return (index << 5) | (type & 0x1F); }
constexpr uint8_t NidTypeOf(uint32_t nid) { return uint8_t(nid & 0x1F); }
constexpr uint32_t NidIndexOf(uint32_t nid) { return nid >> 5; }
// The node of the same object with another type (a folder's tables share its index).
constexpr uint32_t WithType(uint32_t nid, uint8_t type) { return MakeNid(type, NidIndexOf(nid)); }

// Fixed nodes of every store.
constexpr uint32_t NID_MESSAGE_STORE = 0x21;
constexpr uint32_t NID_NAME_TO_ID_MAP = 0x61;
constexpr uint32_t NID_NORMAL_FOLDER_TEMPLATE = 0xA1;
constexpr uint32_t NID_SEARCH_FOLDER_TEMPLATE = 0xC1;
constexpr uint32_t NID_ROOT_FOLDER = 0x122;
constexpr uint32_t NID_SEARCH_MANAGEMENT_QUEUE = 0x1E1;
constexpr uint32_t NID_SEARCH_ACTIVITY_LIST = 0x201;
constexpr uint32_t NID_RESERVED1 = 0x241;
constexpr uint32_t NID_SEARCH_DOMAIN_OBJECT = 0x261;
constexpr uint32_t NID_SEARCH_GATHERER_QUEUE = 0x281;
constexpr uint32_t NID_SEARCH_GATHERER_DESCRIPTOR = 0x2A1;
constexpr uint32_t NID_RESERVED2 = 0x2E1;
constexpr uint32_t NID_RESERVED3 = 0x301;
constexpr uint32_t NID_SEARCH_GATHERER_FOLDER_QUEUE = 0x321;
constexpr uint32_t NID_HIERARCHY_TABLE_TEMPLATE = 0x60D;
constexpr uint32_t NID_CONTENTS_TABLE_TEMPLATE = 0x60E;
constexpr uint32_t NID_ASSOC_CONTENTS_TABLE_TEMPLATE = 0x60F;
constexpr uint32_t NID_SEARCH_CONTENTS_TABLE_TEMPLATE = 0x610;
constexpr uint32_t NID_ATTACHMENT_TABLE = 0x671;
constexpr uint32_t NID_RECIPIENT_TABLE = 0x692;

}  // namespace pst::ndb
