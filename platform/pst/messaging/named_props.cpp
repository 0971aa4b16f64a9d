#include "platform/pst/messaging/named_props.h"

#include "platform/core/utf16.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::messaging {

using namespace mapi;
using namespace ndb;

NameToIdMap::NameToIdMap() {
    // Reminder and common item properties Outlook registers in every new store.
    for (uint32_t lid : {0x8501u, 0x8502u, 0x8503u, 0x8506u, 0x8510u, 0x8514u, 0x8516u, 0x8517u, 0x8560u})
        IdOf(NamedKey::Id(PSETID_Common, lid));
    for (uint32_t lid : {0x8205u, 0x820Du, 0x820Eu, 0x8215u, 0x8223u}) IdOf(NamedKey::Id(PSETID_Appointment, lid));
    for (uint32_t lid : {0x8101u, 0x8104u, 0x8105u, 0x811Cu}) IdOf(NamedKey::Id(PSETID_Task, lid));
    for (uint32_t lid : {0x8005u, 0x8080u, 0x8083u}) IdOf(NamedKey::Id(PSETID_Address, lid));
    IdOf(NamedKey::String(PS_PUBLIC_STRINGS, "Keywords"));
}

uint16_t NameToIdMap::GuidIndex(const Guid& g) {
    if (g == PS_MAPI) return 1;
    if (g == PS_PUBLIC_STRINGS) return 2;
    for (size_t i = 0; i < guids_.size(); ++i)
        if (guids_[i] == g) return uint16_t(3 + i);
    guids_.push_back(g);
    return uint16_t(3 + guids_.size() - 1);
}

PropId NameToIdMap::IdOf(const NamedKey& key) {
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    if (entries_.size() >= 0x7FFF) return 0;  // the named range 0x8000-0xFFFE is full
    uint16_t index = uint16_t(entries_.size());
    Entry e;
    e.key = key;
    uint16_t wGuid = GuidIndex(key.set);
    e.guidField = uint16_t(wGuid << 1 | (key.isString ? 1 : 0));
    if (key.isString) {
        Bytes name;
        mm::AppendUtf16le(key.name, name);
        while (strings_.size() % 4) strings_.push_back(0);
        e.propertyId = uint32_t(strings_.size());
        e.hashValue = ComputeCrc(name.data(), name.size());
        Append32(strings_, uint32_t(name.size()));
        strings_.insert(strings_.end(), name.begin(), name.end());
        while (strings_.size() % 4) strings_.push_back(0);
    } else {
        e.propertyId = key.lid;
        e.hashValue = key.lid;
    }
    entries_.push_back(e);
    PropId id = PropId(0x8000 + index);
    ids_[key] = id;
    dirty_ = true;
    return id;
}

ltp::PropMap NameToIdMap::BuildProperties() const {
    ltp::PropMap props;
    props[0x0001] = Property{PT_LONG, int32_t(bucketCount_)};
    Binary guidStream;
    for (const auto& g : guids_) {
        auto b = g.ToBytes();
        guidStream.insert(guidStream.end(), b.begin(), b.end());
    }
    props[0x0002] = Property{PT_BINARY, guidStream};
    Binary entryStream;
    std::vector<Binary> buckets(bucketCount_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        Append32(entryStream, e.propertyId);
        Append16(entryStream, e.guidField);
        Append16(entryStream, uint16_t(i));
        size_t bucket = (e.hashValue ^ e.guidField) % bucketCount_;
        Append32(buckets[bucket], e.hashValue);
        Append16(buckets[bucket], e.guidField);
        Append16(buckets[bucket], uint16_t(i));
    }
    props[0x0003] = Property{PT_BINARY, entryStream};
    props[0x0004] = Property{PT_BINARY, Binary(strings_.begin(), strings_.end())};
    for (uint32_t b = 0; b < bucketCount_; ++b) props[PropId(0x1000 + b)] = Property{PT_BINARY, buckets[b]};
    return props;
}

bool NameToIdMap::Commit(NodeDatabase& db) {
    if (!dirty_) return true;
    uint64_t data = pc_.Write(db, BuildProperties(), subnodes_);
    if (!data) return false;
    uint64_t sub = subnodes_.Commit(db);
    db.SetNode({NID_NAME_TO_ID_MAP, data, sub, 0});
    db.FreeTree(storedData_);
    db.FreeTree(storedSub_);
    storedData_ = storedSub_ = 0;
    dirty_ = false;
    return !db.Failed();
}

bool NameToIdMap::Load(NodeDatabase& db, uint64_t bidData, uint64_t bidSub) {
    ltp::RawProps props;
    if (!ltp::ReadPropertyContext(db, bidData, bidSub, props)) return false;
    auto stream = [&](PropId id) {
        auto it = props.find(id);
        return it == props.end() ? Bytes() : it->second.bytes;
    };
    Bytes count = stream(0x0001), guids = stream(0x0002), entries = stream(0x0003), strings = stream(0x0004);
    std::vector<Guid> loadedGuids;
    for (size_t i = 0; i + 16 <= guids.size(); i += 16) loadedGuids.push_back(Guid::FromBytes(guids.data() + i));
    size_t n = entries.size() / 8;
    if (n > 0x7FFF) return false;
    std::vector<Entry> loaded(n);
    std::vector<uint8_t> have(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = entries.data() + 8 * i;
        Entry e;
        e.propertyId = Get32(p);
        e.guidField = Get16(p + 4);
        size_t index = Get16(p + 6);
        size_t wGuid = e.guidField >> 1;
        if (index >= n || have[index]) return false;
        if (wGuid == 1) e.key.set = PS_MAPI;
        else if (wGuid == 2) e.key.set = PS_PUBLIC_STRINGS;
        else if (wGuid >= 3 && wGuid - 3 < loadedGuids.size()) e.key.set = loadedGuids[wGuid - 3];
        else return false;
        if (e.guidField & 1) {
            size_t at = e.propertyId;
            if (at + 4 > strings.size() || Get32(strings.data() + at) > strings.size() - at - 4) return false;
            size_t len = Get32(strings.data() + at);
            e.key.isString = true;
            e.key.name = mm::DecodeUtf16Field(strings.data() + at + 4, len);
            e.hashValue = ComputeCrc(strings.data() + at + 4, len);
        } else {
            e.key.lid = e.propertyId;
            e.hashValue = e.propertyId;
        }
        loaded[index] = e;
        have[index] = 1;
    }
    ids_.clear();
    entries_ = std::move(loaded);
    guids_ = std::move(loadedGuids);
    strings_.assign(strings.begin(), strings.end());
    for (size_t i = 0; i < entries_.size(); ++i) ids_.emplace(entries_[i].key, PropId(0x8000 + i));
    if (count.size() >= 4 && Get32(count.data()) > 0 && Get32(count.data()) < 0x10000)
        bucketCount_ = Get32(count.data());
    storedData_ = bidData;
    storedSub_ = bidSub;
    dirty_ = false;
    return true;
}

}  // namespace pst::messaging
