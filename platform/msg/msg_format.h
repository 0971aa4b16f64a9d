// Names and constants of the Outlook item file layout inside the compound file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/cfb/cfb.h"

namespace msg::format {

inline constexpr const char* kPropertiesStream = "__properties_version1.0";
inline constexpr const char* kNameIdStorage = "__nameid_version1.0";
inline constexpr const char* kRecipPrefix = "__recip_version1.0_#";
inline constexpr const char* kAttachPrefix = "__attach_version1.0_#";
inline constexpr const char* kSubstgPrefix = "__substg1.0_";
inline constexpr const char* kEmbeddedStorage = "__substg1.0_3701000D";

// Header sizes of the property stream for each kind of object.
inline constexpr size_t kTopHeader = 32;
inline constexpr size_t kEmbeddedHeader = 24;
inline constexpr size_t kSubObjectHeader = 8;

inline constexpr uint32_t kPropAttrReadable = 0x00000002;
inline constexpr uint32_t kPropAttrWritable = 0x00000004;

inline constexpr int32_t kStoreUnicodeOk = 0x00040000;

// Root storage class of an item file and of an embedded item.
inline constexpr cfb::Clsid kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

inline std::string SubstgName(uint32_t tag) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "__substg1.0_%08X", tag);
    return buf;
}
inline std::string SubstgValueName(uint32_t tag, uint32_t index) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "__substg1.0_%08X-%08X", tag, index);
    return buf;
}
inline std::string IndexedName(const char* prefix, uint32_t index) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", index);
    return std::string(prefix) + buf;
}

}  // namespace msg::format
