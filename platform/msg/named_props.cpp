#include "platform/msg/named_props.h"

#include <cstdio>
#include <vector>

#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"

namespace msg {

using mm::Get32;
using mm::Put32;

namespace {

constexpr uint32_t kFirstNamedId = 0x8000;
constexpr const char* kGuidStream = "__substg1.0_00020102";
constexpr const char* kEntryStream = "__substg1.0_00030102";
constexpr const char* kStringStream = "__substg1.0_00040102";
constexpr uint32_t kBuckets = 0x1F;

void Append32(std::string* s, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    s->append(reinterpret_cast<char*>(b), 4);
}

}  // namespace

uint32_t NameCrc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool NameMap::Assign(const std::set<mapi::NamedKey>& keys, std::string* error) {
    ids_.clear();
    keys_.clear();
    if (keys.size() > 0x7FFF) {
        if (error) *error = "too many named properties for one item";
        return false;
    }
    uint32_t next = kFirstNamedId;
    for (const auto& k : keys) {
        auto id = mapi::PropId(next++);
        ids_[k] = id;
        keys_[id] = k;
    }
    return true;
}

std::optional<mapi::PropId> NameMap::IdOf(const mapi::NamedKey& key) const {
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<mapi::NamedKey> NameMap::KeyOf(mapi::PropId id) const {
    auto it = keys_.find(id);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

void NameMap::Write(cfb::Writer& w, cfb::Writer::NodeId parent) const {
    std::vector<mapi::Guid> guids;
    std::string guidStream, entryStream, stringStream;
    std::map<uint32_t, std::string> buckets;
    for (const auto& [id, key] : keys_) {
        uint32_t guidIndex;
        if (key.set == mapi::PS_MAPI) {
            guidIndex = 1;
        } else if (key.set == mapi::PS_PUBLIC_STRINGS) {
            guidIndex = 2;
        } else {
            size_t g = 0;
            while (g < guids.size() && !(guids[g] == key.set)) ++g;
            if (g == guids.size()) {
                guids.push_back(key.set);
                auto b = key.set.ToBytes();
                guidStream.append(reinterpret_cast<const char*>(b.data()), b.size());
            }
            guidIndex = uint32_t(3 + g);
        }
        uint32_t kind = key.isString ? 1 : 0;
        uint32_t indexKind = (uint32_t(id - kFirstNamedId) << 16) | (guidIndex << 1) | kind;
        uint32_t hashId;
        if (key.isString) {
            std::string name16;
            mm::AppendUtf16le(key.name, name16);
            uint32_t offset = uint32_t(stringStream.size());
            Append32(&stringStream, uint32_t(name16.size()));
            stringStream += name16;
            while (stringStream.size() % 4) stringStream.push_back('\0');
            Append32(&entryStream, offset);
            hashId = NameCrc32(reinterpret_cast<const uint8_t*>(name16.data()), name16.size());
        } else {
            Append32(&entryStream, key.lid);
            hashId = key.lid;
        }
        Append32(&entryStream, indexKind);
        uint32_t bucket = 0x1000 + ((hashId ^ ((guidIndex << 1) | kind)) % kBuckets);
        Append32(&buckets[bucket], hashId);
        Append32(&buckets[bucket], indexKind);
    }
    auto storage = w.AddStorage(parent, "__nameid_version1.0");
    w.AddStream(storage, kGuidStream, std::move(guidStream));
    w.AddStream(storage, kEntryStream, std::move(entryStream));
    w.AddStream(storage, kStringStream, std::move(stringStream));
    for (auto& [bucket, data] : buckets) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X0102", bucket);
        w.AddStream(storage, name, std::move(data));
    }
}

bool NameMap::Read(const cfb::Reader& r, uint32_t storage, std::string* error) {
    ids_.clear();
    keys_.clear();
    auto load = [&](const char* name, std::string* out) {
        out->clear();
        auto id = r.Find(storage, name);
        if (!id || r.Get(*id).type != cfb::EntryType::Stream) return true;
        return r.ReadStream(*id, out, error);
    };
    std::string guidStream, entryStream, stringStream;
    if (!load(kGuidStream, &guidStream) || !load(kEntryStream, &entryStream) || !load(kStringStream, &stringStream))
        return false;
    auto* g = reinterpret_cast<const uint8_t*>(guidStream.data());
    auto* e = reinterpret_cast<const uint8_t*>(entryStream.data());
    auto* s = reinterpret_cast<const uint8_t*>(stringStream.data());
    size_t guidCount = guidStream.size() / 16;
    // Names in a sound file do not overlap, so decoding never needs more than
    // the string stream's size; overlapping names in a crafted one stop there.
    size_t nameBudget = stringStream.size();
    for (size_t i = 0; i + 8 <= entryStream.size(); i += 8) {
        uint32_t first = Get32(e + i);
        uint32_t indexKind = Get32(e + i + 4);
        bool isString = indexKind & 1;
        uint32_t guidIndex = (indexKind >> 1) & 0x7FFF;
        auto id = mapi::PropId(kFirstNamedId + (indexKind >> 16));
        if ((indexKind >> 16) > 0x7FFE || keys_.count(id)) continue;
        mapi::NamedKey key;
        if (guidIndex == 1) {
            key.set = mapi::PS_MAPI;
        } else if (guidIndex == 2) {
            key.set = mapi::PS_PUBLIC_STRINGS;
        } else if (guidIndex >= 3 && guidIndex - 3 < guidCount) {
            key.set = mapi::Guid::FromBytes(g + 16 * (guidIndex - 3));
        } else {
            continue;
        }
        key.isString = isString;
        if (isString) {
            if (first > stringStream.size() || stringStream.size() - first < 4) continue;
            uint32_t len = Get32(s + first);
            if (len > stringStream.size() - first - 4 || len > nameBudget) continue;
            nameBudget -= len;
            key.name = mm::Utf16leToUtf8(s + first + 4, len);
        } else {
            key.lid = first;
        }
        if (keys_.count(id) || ids_.count(key)) continue;
        ids_[key] = id;
        keys_[id] = key;
    }
    return true;
}

}  // namespace msg
