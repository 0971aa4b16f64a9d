// Writes an item as a Unicode .msg file: one property stream per object with
// the fixed-size values inline, every other value in its own stream, recipient
// and attachment storages, embedded items as nested storages, and the
// named-property mapping at the top.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/cfb/cfb.h"
#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "platform/msg/msg_format.h"
#include "platform/msg/named_props.h"

namespace msg {

using namespace format;
using mapi::PropTag;
using mm::Put16;
using mm::Put32;
using mm::Put64;
using NodeId = cfb::Writer::NodeId;

namespace {

struct Entry {
    PropTag tag;
    uint8_t bytes[16];
};

void CollectNames(const mapi::Message& m, std::set<mapi::NamedKey>* keys) {
    auto bag = [&](const mapi::PropertyBag& b) {
        for (const auto& [k, p] : b.Named())
            if (!std::holds_alternative<std::monostate>(p.value) || p.type == mapi::PT_NULL) keys->insert(k);
    };
    bag(m.props);
    for (const auto& r : m.recipients) bag(r.props);
    for (const auto& a : m.attachments) {
        bag(a.props);
        if (a.embedded) CollectNames(*a.embedded, keys);
    }
}

std::string Utf16Stream(const std::string& utf8, bool terminate) {
    std::string s;
    mm::AppendUtf16le(utf8, s);
    if (terminate) s.append(2, '\0');
    return s;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

std::string TagText(PropTag tag) {
    std::string s = "0x";
    for (int i = 7; i >= 0; --i) s.push_back(HexDigit(tag >> (4 * i)));
    return s;
}

class Builder {
public:
    cfb::Writer w;
    NameMap names;
    std::string error;

    bool Message(const mapi::Message& m, NodeId storage, bool top) {
        // Header of the property stream.
        std::string header(top ? kTopHeader : kEmbeddedHeader, '\0');
        auto* h = reinterpret_cast<uint8_t*>(header.data());
        Put32(h + 8, uint32_t(m.recipients.size()));
        Put32(h + 12, uint32_t(m.attachments.size()));
        Put32(h + 16, uint32_t(m.recipients.size()));
        Put32(h + 20, uint32_t(m.attachments.size()));

        std::vector<Entry> entries;
        std::vector<std::pair<PropTag, mapi::Property>> extra;
        if (top) {
            int32_t v = m.props.GetInt(mapi::TagId(mapi::tags::PR_STORE_SUPPORT_MASK)).value_or(0);
            extra.push_back({mapi::tags::PR_STORE_SUPPORT_MASK, {mapi::PT_LONG, int32_t(v | kStoreUnicodeOk)}});
        }
        AddDisplayLists(m, extra);
        if (!Bag(m.props, storage, &entries, {}, &extra)) return false;
        if (!PropertyStream(storage, header, entries)) return false;

        for (size_t i = 0; i < m.recipients.size(); ++i) {
            NodeId r = w.AddStorage(storage, IndexedName(kRecipPrefix, uint32_t(i)));
            std::vector<Entry> re;
            if (!Bag(m.recipients[i].props, r, &re, {}, nullptr)) return false;
            if (!PropertyStream(r, std::string(kSubObjectHeader, '\0'), re)) return false;
        }
        for (size_t i = 0; i < m.attachments.size(); ++i) {
            NodeId s = w.AddStorage(storage, IndexedName(kAttachPrefix, uint32_t(i)));
            if (!Attachment(m.attachments[i], s)) return false;
        }
        return true;
    }

private:
    // The To, Cc and Bcc display lists are derived from the recipients, as a
    // store does when an item is saved, unless the item carries its own.
    static void AddDisplayLists(const mapi::Message& m, std::vector<std::pair<PropTag, mapi::Property>>& extra) {
        const std::pair<PropTag, int32_t> lists[] = {{mapi::tags::PR_DISPLAY_TO, mapi::MAPI_TO},
                                                     {mapi::tags::PR_DISPLAY_CC, mapi::MAPI_CC},
                                                     {mapi::tags::PR_DISPLAY_BCC, mapi::MAPI_BCC}};
        for (auto [tag, type] : lists) {
            if (m.props.Has(mapi::TagId(tag))) continue;
            std::string names;
            for (const auto& r : m.recipients) {
                if (r.props.GetInt(mapi::TagId(mapi::tags::PR_RECIPIENT_TYPE)).value_or(-1) != type) continue;
                auto name = r.props.GetString(mapi::TagId(mapi::tags::PR_DISPLAY_NAME));
                if (!name) name = r.props.GetString(mapi::TagId(mapi::tags::PR_EMAIL_ADDRESS));
                if (!name || name->empty()) continue;
                if (!names.empty()) names += "; ";
                names += *name;
            }
            if (!names.empty()) extra.push_back({tag, {mapi::PT_UNICODE, names}});
        }
    }

    // One attachment storage: its contents (an embedded item, a file read while the item
    // is written, or bytes), then its other properties.
    bool Attachment(const mapi::Attachment& a, NodeId s) {
        std::vector<Entry> ae;
        const auto dataId = mapi::TagId(mapi::tags::PR_ATTACH_DATA_BIN);
        int32_t method = a.props.GetInt(mapi::TagId(mapi::tags::PR_ATTACH_METHOD)).value_or(mapi::ATTACH_BY_VALUE);
        std::set<mapi::PropId> skip;
        if (a.embedded) {
            skip.insert(dataId);
            NodeId e = w.AddStorage(s, kEmbeddedStorage);
            w.SetClsid(e, kMessageClsid);
            Entry obj{};
            obj.tag = mapi::tags::PR_ATTACH_DATA_OBJ;
            Put32(obj.bytes, obj.tag);
            Put32(obj.bytes + 4, kPropAttrReadable | kPropAttrWritable);
            Put32(obj.bytes + 8, 0xFFFFFFFF);
            ae.push_back(obj);
            if (!Message(*a.embedded, e, false)) return false;
        } else if (a.source) {
            // Read from the message file while the file is written; never held whole.
            skip.insert(dataId);
            PropTag tag = mapi::tags::PR_ATTACH_DATA_BIN;
            std::shared_ptr<const mapi::ByteSource> src = a.source;
            w.AddStreamSource(s, SubstgName(tag), src->Size(), [src](const auto& sink) {
                return src->Read([&](const uint8_t* p, size_t n) { return sink(p, n); }, nullptr);
            });
            ae.push_back(Variable(tag, src->Size()));
        } else if (!a.data.empty() || method == mapi::ATTACH_BY_VALUE) {
            // The contents normally travel in `data`; a caller may have put them among the properties.
            const mapi::Binary* data = &a.data;
            if (data->empty())
                if (const auto* b = a.props.GetBinary(dataId)) data = b;
            skip.insert(dataId);
            PropTag tag = mapi::tags::PR_ATTACH_DATA_BIN;
            w.AddStreamView(s, SubstgName(tag), data->data(), data->size());
            ae.push_back(Variable(tag, data->size()));
        }
        if (!Bag(a.props, s, &ae, skip, nullptr)) return false;
        if (!PropertyStream(s, std::string(kSubObjectHeader, '\0'), ae)) return false;
        return true;
    }

    static Entry Fixed(PropTag tag) {
        Entry e{};
        e.tag = tag;
        Put32(e.bytes, tag);
        Put32(e.bytes + 4, kPropAttrReadable | kPropAttrWritable);
        return e;
    }
    static Entry Variable(PropTag tag, uint64_t size) {
        Entry e = Fixed(tag);
        Put32(e.bytes + 8, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
        return e;
    }

    bool PropertyStream(NodeId storage, std::string header, std::vector<Entry>& entries) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        for (const auto& e : entries) header.append(reinterpret_cast<const char*>(e.bytes), 16);
        w.AddStream(storage, kPropertiesStream, std::move(header));
        return true;
    }

    // Writes the values of `bag`; `extra` adds or replaces properties.
    bool Bag(const mapi::PropertyBag& bag, NodeId storage, std::vector<Entry>* out, const std::set<mapi::PropId>& skip,
             const std::vector<std::pair<PropTag, mapi::Property>>* extra) {
        auto replaced = [&](mapi::PropId id) {
            if (extra)
                for (const auto& [tag, p] : *extra)
                    if (mapi::TagId(tag) == id) return true;
            return false;
        };
        // In id order whatever their origin, so that the layout depends on the properties alone.
        std::vector<std::pair<PropTag, const mapi::Property*>> all;
        for (const auto& [id, p] : bag.Tagged()) {
            if (id >= 0x8000 || skip.count(id)) continue;  // ids in the named range mean nothing without a name
            if (replaced(id)) continue;
            all.push_back({mapi::MakeTag(id, p.type), &p});
        }
        if (extra)
            for (const auto& [tag, p] : *extra) all.push_back({tag, &p});
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [tag, p] : all)
            if (!Value(tag, *p, storage, out)) return false;
        for (const auto& [key, p] : bag.Named()) {
            auto id = names.IdOf(key);
            if (!id) continue;  // a key with no value
            if (!Value(mapi::MakeTag(*id, p.type), p, storage, out)) return false;
        }
        return true;
    }

    bool Mismatch(PropTag tag) {
        error = "property " + TagText(tag) + " holds a value that does not fit its type";
        return false;
    }

    template <typename T>
    const T* As(const mapi::Property& p) {
        return std::get_if<T>(&p.value);
    }

    // Writes one value: fixed-size ones inline in the property stream, the others in streams of their own.
    bool Value(PropTag tag, const mapi::Property& p, NodeId storage, std::vector<Entry>* out) {
        uint16_t type = mapi::TagType(tag);
        if (std::holds_alternative<std::monostate>(p.value) && type != mapi::PT_NULL) return true;
        switch (type) {
            case mapi::PT_NULL:
            case mapi::PT_SHORT:
            case mapi::PT_LONG:
            case mapi::PT_ERROR:
            case mapi::PT_FLOAT:
            case mapi::PT_DOUBLE:
            case mapi::PT_APPTIME:
            case mapi::PT_CURRENCY:
            case mapi::PT_I8:
            case mapi::PT_BOOLEAN:
            case mapi::PT_SYSTIME: return FixedValue(tag, p, out);
            case mapi::PT_OBJECT: return true;  // objects are written as storages by their owners
            default:
                if (mapi::IsMultiValued(type)) return MultiValue(tag, p, storage, out);
                return StreamValue(tag, p, storage, out);
        }
    }

    // A value of fixed size, inline in its entry.
    bool FixedValue(PropTag tag, const mapi::Property& p, std::vector<Entry>* out) {
        auto fixed = [&](auto fill) {
            Entry e = Fixed(tag);
            fill(e.bytes + 8);
            out->push_back(e);
            return true;
        };
        switch (mapi::TagType(tag)) {
            case mapi::PT_NULL: return fixed([](uint8_t*) {});
            case mapi::PT_SHORT:
                if (auto* v = As<int32_t>(p)) return fixed([&](uint8_t* b) { Put16(b, uint16_t(int16_t(*v))); });
                return Mismatch(tag);
            case mapi::PT_LONG:
            case mapi::PT_ERROR:
                if (auto* v = As<int32_t>(p)) return fixed([&](uint8_t* b) { Put32(b, uint32_t(*v)); });
                return Mismatch(tag);
            case mapi::PT_FLOAT:
                if (auto* v = As<double>(p))
                    return fixed([&](uint8_t* b) {
                        float f = float(*v);
                        uint32_t u;
                        std::memcpy(&u, &f, 4);
                        Put32(b, u);
                    });
                return Mismatch(tag);
            case mapi::PT_DOUBLE:
            case mapi::PT_APPTIME:
                if (auto* v = As<double>(p))
                    return fixed([&](uint8_t* b) {
                        uint64_t u;
                        std::memcpy(&u, v, 8);
                        Put64(b, u);
                    });
                return Mismatch(tag);
            case mapi::PT_CURRENCY:
            case mapi::PT_I8:
                if (auto* v = As<int64_t>(p)) return fixed([&](uint8_t* b) { Put64(b, uint64_t(*v)); });
                return Mismatch(tag);
            case mapi::PT_BOOLEAN:
                if (auto* v = As<bool>(p)) return fixed([&](uint8_t* b) { b[0] = *v ? 1 : 0; });
                return Mismatch(tag);
            case mapi::PT_SYSTIME:
                if (auto* v = As<mapi::FileTime>(p)) return fixed([&](uint8_t* b) { Put64(b, v->ticks); });
                return Mismatch(tag);
            default: return Mismatch(tag);
        }
    }

    // Adds the stream of a variable-size value and its entry.
    bool Stream(PropTag tag, std::string data, uint64_t size, NodeId storage, std::vector<Entry>* out) {
        w.AddStream(storage, SubstgName(tag), std::move(data));
        out->push_back(Variable(tag, size));
        return true;
    }

    // A single value of variable size: a string, a GUID or counted bytes.
    bool StreamValue(PropTag tag, const mapi::Property& p, NodeId storage, std::vector<Entry>* out) {
        auto stream = [&](PropTag t, std::string data, uint64_t size) {
            return Stream(t, std::move(data), size, storage, out);
        };
        switch (mapi::TagType(tag)) {
            case mapi::PT_STRING8:
            case mapi::PT_UNICODE:
                if (auto* v = As<std::string>(p)) {
                    PropTag t = mapi::MakeTag(mapi::TagId(tag), mapi::PT_UNICODE);
                    std::string data = Utf16Stream(*v, false);
                    uint64_t size = data.size() + 2;
                    return stream(t, std::move(data), size);
                }
                return Mismatch(tag);
            case mapi::PT_CLSID:
                if (auto* v = As<mapi::Guid>(p)) {
                    auto b = v->ToBytes();
                    return stream(tag, std::string(reinterpret_cast<const char*>(b.data()), 16), 16);
                }
                return Mismatch(tag);
            default:
                // PT_BINARY and the other counted types (entry ids, restrictions, rule actions).
                if (auto* v = As<mapi::Binary>(p)) {
                    w.AddStreamView(storage, SubstgName(tag), v->data(), v->size());
                    out->push_back(Variable(tag, v->size()));
                    return true;
                }
                return Mismatch(tag);
        }
    }

    // A multi-valued property: fixed-size values in one stream, strings and bytes one stream each
    // beside a stream of their lengths.
    bool MultiValue(PropTag tag, const mapi::Property& p, NodeId storage, std::vector<Entry>* out) {
        auto stream = [&](PropTag t, std::string data, uint64_t size) {
            return Stream(t, std::move(data), size, storage, out);
        };
        switch (mapi::TagType(tag)) {
            case mapi::PT_MV_SHORT:
                return FixedArray<int32_t>(tag, p, storage, out, 2,
                                           [](uint8_t* b, int32_t v) { Put16(b, uint16_t(int16_t(v))); });
            case mapi::PT_MV_LONG:
                return FixedArray<int32_t>(tag, p, storage, out, 4,
                                           [](uint8_t* b, int32_t v) { Put32(b, uint32_t(v)); });
            case mapi::MV_FLAG | mapi::PT_FLOAT:
                return FixedArray<double>(tag, p, storage, out, 4, [](uint8_t* b, double v) {
                    float f = float(v);
                    uint32_t u;
                    std::memcpy(&u, &f, 4);
                    Put32(b, u);
                });
            case mapi::PT_MV_DOUBLE:
            case mapi::PT_MV_APPTIME:
                return FixedArray<double>(tag, p, storage, out, 8, [](uint8_t* b, double v) {
                    uint64_t u;
                    std::memcpy(&u, &v, 8);
                    Put64(b, u);
                });
            case mapi::PT_MV_CURRENCY:
            case mapi::PT_MV_I8:
                return FixedArray<int64_t>(tag, p, storage, out, 8,
                                           [](uint8_t* b, int64_t v) { Put64(b, uint64_t(v)); });
            case mapi::PT_MV_SYSTIME:
                return FixedArray<mapi::FileTime>(tag, p, storage, out, 8,
                                                  [](uint8_t* b, mapi::FileTime v) { Put64(b, v.ticks); });
            case mapi::PT_MV_CLSID:
                return FixedArray<mapi::Guid>(tag, p, storage, out, 16, [](uint8_t* b, const mapi::Guid& v) {
                    auto g = v.ToBytes();
                    std::memcpy(b, g.data(), 16);
                });
            case mapi::PT_MV_STRING8:
            case mapi::PT_MV_UNICODE:
                if (auto* v = As<std::vector<std::string>>(p)) {
                    PropTag t = mapi::MakeTag(mapi::TagId(tag), mapi::PT_MV_UNICODE);
                    std::string lengths;
                    for (size_t i = 0; i < v->size(); ++i) {
                        std::string data = Utf16Stream((*v)[i], true);
                        uint8_t b[4];
                        Put32(b, uint32_t(data.size()));
                        lengths.append(reinterpret_cast<char*>(b), 4);
                        w.AddStream(storage, SubstgValueName(t, uint32_t(i)), std::move(data));
                    }
                    uint64_t size = lengths.size();
                    return stream(t, std::move(lengths), size);
                }
                return Mismatch(tag);
            case mapi::PT_MV_BINARY:
                if (auto* v = As<std::vector<mapi::Binary>>(p)) {
                    std::string lengths;
                    for (size_t i = 0; i < v->size(); ++i) {
                        uint8_t b[8] = {};
                        Put32(b, uint32_t((*v)[i].size()));
                        lengths.append(reinterpret_cast<char*>(b), 8);
                        w.AddStreamView(storage, SubstgValueName(tag, uint32_t(i)), (*v)[i].data(), (*v)[i].size());
                    }
                    uint64_t size = lengths.size();
                    return stream(tag, std::move(lengths), size);
                }
                return Mismatch(tag);
            default:
                error = "property " + TagText(tag) + " has a multi-valued type that item files cannot hold";
                return false;
        }
    }

    template <typename T, typename Put>
    bool FixedArray(PropTag tag, const mapi::Property& p, NodeId storage, std::vector<Entry>* out, size_t width,
                    Put put) {
        auto* v = As<std::vector<T>>(p);
        if (!v) return Mismatch(tag);
        std::string data(v->size() * width, '\0');
        for (size_t i = 0; i < v->size(); ++i) put(reinterpret_cast<uint8_t*>(&data[i * width]), (*v)[i]);
        uint64_t size = data.size();
        w.AddStream(storage, SubstgName(tag), std::move(data));
        out->push_back(Variable(tag, size));
        return true;
    }
};

bool Build(const mapi::Message& m, Builder& b, std::string* error) {
    std::set<mapi::NamedKey> keys;
    CollectNames(m, &keys);
    if (!b.names.Assign(keys, error)) return false;
    b.w.SetClsid(cfb::Writer::kRoot, kMessageClsid);
    if (!b.Message(m, cfb::Writer::kRoot, true)) {
        if (error) *error = b.error;
        return false;
    }
    b.names.Write(b.w, cfb::Writer::kRoot);
    return true;
}

}  // namespace

bool WriteMsg(const mapi::Message& m, const std::string& path, std::string* error) {
    Builder b;
    if (!Build(m, b, error)) return false;
    return b.w.WriteFile(path, error);
}

bool WriteNewMsg(const mapi::Message& m, const std::string& path, std::string* error) {
    Builder b;
    if (!Build(m, b, error)) return false;
    return b.w.WriteNewFile(path, error);
}

std::optional<std::string> WriteMsgToMemory(const mapi::Message& m, std::string* error) {
    Builder b;
    if (!Build(m, b, error)) return std::nullopt;
    std::string out;
    if (!b.w.Write(
            [&](const void* p, size_t n) {
                out.append(static_cast<const char*>(p), n);
                return true;
            },
            error))
        return std::nullopt;
    return out;
}

}  // namespace msg
