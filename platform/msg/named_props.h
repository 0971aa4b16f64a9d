// The named-property mapping of an item file ("__nameid_version1.0"): property
// set GUIDs, one entry per named property and the names of string-named ones,
// plus the hash streams Outlook uses to look ids up by name.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/cfb/cfb.h"
#include "platform/mapi/property.h"

namespace msg {

// Checksum used for string names in the hash streams (CRC-32 as the
// compressed-RTF format defines it: initial value 0, no final inversion).
uint32_t NameCrc32(const uint8_t* p, size_t n);

class NameMap {
public:
    // Gives every key an id from 0x8000 on, in key order.
    bool Assign(const std::set<mapi::NamedKey>& keys, std::string* error);
    std::optional<mapi::PropId> IdOf(const mapi::NamedKey& key) const;
    std::optional<mapi::NamedKey> KeyOf(mapi::PropId id) const;

    // Adds the mapping storage under `parent`.
    void Write(cfb::Writer& w, cfb::Writer::NodeId parent) const;
    // Reads the mapping storage `storage`; entries that point outside their
    // streams are skipped.
    bool Read(const cfb::Reader& r, uint32_t storage, std::string* error);

private:
    std::map<mapi::NamedKey, mapi::PropId> ids_;
    std::map<mapi::PropId, mapi::NamedKey> keys_;
};

}  // namespace msg
