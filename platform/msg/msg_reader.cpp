// Reads a .msg file back into an item. Every structure is checked against
// the bytes that are really there; an item that cannot be read gives an error.
#include <iconv.h>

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
using mm::Get16;
using mm::Get32;
using mm::Get64;

namespace {

constexpr int kMaxNesting = 32;

// Decodes 8-bit text of the given Windows code page to UTF-8.
std::string Decode8(const std::string& bytes, int32_t codepage) {
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii || codepage == 65001) return bytes;
    std::string name = codepage == 20127 ? "ASCII" : codepage > 0 ? "CP" + std::to_string(codepage) : "CP1252";
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == iconv_t(-1)) cd = iconv_open("UTF-8", "CP1252");
    std::string out;
    if (cd != iconv_t(-1)) {
        std::string in = bytes;
        char* ip = in.data();
        size_t il = in.size();
        out.resize(in.size() * 4 + 16);
        char* op = out.data();
        size_t ol = out.size();
        while (il) {
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) {
                if (errno == E2BIG) break;
                // An undefined byte: keep going with a replacement character.
                ++ip, --il;
                if (ol < 3) break;
                std::memcpy(op, "\xEF\xBF\xBD", 3);
                op += 3, ol -= 3;
            }
        }
        out.resize(size_t(op - out.data()));
        iconv_close(cd);
        return out;
    }
    for (unsigned char c : bytes) {  // Latin-1 as a last resort
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string StripNuls16(std::string s) {
    while (s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0) s.resize(s.size() - 2);
    return s;
}

std::string StripNuls8(std::string s) {
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// An attachment's contents left in the item file.
class StreamSource : public mapi::ByteSource {
public:
    StreamSource(std::shared_ptr<const cfb::Reader> reader, uint32_t id) : reader_(std::move(reader)), id_(id) {}
    uint64_t Size() const override { return reader_->Get(id_).size; }
    bool Read(const std::function<bool(const uint8_t*, size_t)>& sink, std::string* error) const override {
        return reader_->ReadStreamPieces(id_, sink, error);
    }

private:
    std::shared_ptr<const cfb::Reader> reader_;
    uint32_t id_;
};

class Loader {
public:
    Loader(const cfb::Reader& r, const NameMap& names) : r_(r), names_(names) {}
    // Set to leave big attachment contents in the file.
    std::shared_ptr<const cfb::Reader> shared;
    uint64_t inFileFrom = UINT64_MAX;
    std::shared_ptr<const mapi::ByteSource> lastSource;  // what the last Bag left in the file
    std::string error;

    bool Message(uint32_t storage, bool top, int32_t codepage, int depth, mapi::Message* m) {
        if (depth > kMaxNesting) return Fail("damaged item file: items nested too deeply");
        if (!Bag(storage, top ? kTopHeader : kEmbeddedHeader, &codepage, &m->props, nullptr)) return false;

        std::vector<std::pair<uint32_t, uint32_t>> recips, attachs;  // (index, entry)
        for (uint32_t child : r_.Children(storage)) {
            const auto& e = r_.Get(child);
            if (e.type != cfb::EntryType::Storage) continue;
            if (auto i = Index(e.name, kRecipPrefix)) recips.emplace_back(*i, child);
            if (auto i = Index(e.name, kAttachPrefix)) attachs.emplace_back(*i, child);
        }
        std::sort(recips.begin(), recips.end());
        std::sort(attachs.begin(), attachs.end());
        for (auto [index, child] : recips) {
            mapi::Recipient rec;
            int32_t cp = codepage;
            if (!Bag(child, kSubObjectHeader, &cp, &rec.props, nullptr)) return false;
            m->recipients.push_back(std::move(rec));
        }
        for (auto [index, child] : attachs) {
            mapi::Attachment a;
            int32_t cp = codepage;
            lastSource.reset();
            if (!Bag(child, kSubObjectHeader, &cp, &a.props, &a.data)) return false;
            a.source = std::move(lastSource);
            auto sub = r_.Find(child, kEmbeddedStorage);
            int32_t method = a.props.GetInt(mapi::TagId(mapi::tags::PR_ATTACH_METHOD)).value_or(0);
            if (sub && r_.Get(*sub).type == cfb::EntryType::Storage && method != mapi::ATTACH_OLE &&
                r_.Find(*sub, kPropertiesStream)) {
                a.embedded = std::make_unique<mapi::Message>();
                if (!Message(*sub, false, cp, depth + 1, a.embedded.get())) return false;
            }
            m->attachments.push_back(std::move(a));
        }
        return true;
    }

private:
    bool Fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }

    static std::optional<uint32_t> Index(const std::string& name, const char* prefix) {
        size_t n = std::strlen(prefix);
        if (name.size() != n + 8 || name.compare(0, n, prefix) != 0) return std::nullopt;
        uint32_t v = 0;
        for (size_t i = n; i < name.size(); ++i) {
            char c = name[i];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                             : -1;
            if (d < 0) return std::nullopt;
            v = v << 4 | uint32_t(d);
        }
        return v;
    }

    // Reads the stream `name` of `storage`; a missing stream gives false
    // without an error, a damaged one sets the error.
    bool Stream(uint32_t storage, const std::string& name, std::string* out, bool* damaged) {
        auto id = r_.Find(storage, name);
        if (!id || r_.Get(*id).type != cfb::EntryType::Stream) return false;
        std::string why;
        if (!r_.ReadStream(*id, out, &why)) {
            *damaged = true;
            Fail(why);
            return false;
        }
        return true;
    }

    bool Bag(uint32_t storage, size_t headerSize, int32_t* codepage, mapi::PropertyBag* bag, mapi::Binary* attachData) {
        std::string ps;
        bool damaged = false;
        if (!Stream(storage, kPropertiesStream, &ps, &damaged)) {
            return Fail(damaged ? error : "damaged item file: an object has no property stream");
        }
        if (ps.size() < headerSize) return Fail("damaged item file: property stream too short");
        auto* p = reinterpret_cast<const uint8_t*>(ps.data());
        size_t count = (ps.size() - headerSize) / 16;

        // Fixed-size values first, so that the code page is known before 8-bit strings are decoded.
        std::vector<const uint8_t*> variable;
        std::set<PropTag> seen;  // a repeated entry is read once: no stream is read twice
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = p + headerSize + 16 * i;
            PropTag tag = Get32(e);
            if (!seen.insert(tag).second) continue;
            uint16_t type = mapi::TagType(tag);
            const uint8_t* v = e + 8;
            mapi::Value value;
            switch (type) {
                case mapi::PT_NULL: break;
                case mapi::PT_SHORT: value = int32_t(int16_t(Get16(v))); break;
                case mapi::PT_LONG:
                case mapi::PT_ERROR: value = int32_t(Get32(v)); break;
                case mapi::PT_FLOAT: {
                    uint32_t u = Get32(v);
                    float f;
                    std::memcpy(&f, &u, 4);
                    value = double(f);
                    break;
                }
                case mapi::PT_DOUBLE:
                case mapi::PT_APPTIME: {
                    uint64_t u = Get64(v);
                    double d;
                    std::memcpy(&d, &u, 8);
                    value = d;
                    break;
                }
                case mapi::PT_CURRENCY:
                case mapi::PT_I8: value = int64_t(Get64(v)); break;
                case mapi::PT_BOOLEAN: value = Get16(v) != 0; break;
                case mapi::PT_SYSTIME: value = mapi::FileTime{Get64(v)}; break;
                default: variable.push_back(e); continue;
            }
            Put(bag, tag, std::move(value));
        }
        if (auto cp = bag->GetInt(mapi::TagId(mapi::tags::PR_MESSAGE_CODEPAGE))) *codepage = *cp;
        else if (auto cp2 = bag->GetInt(mapi::TagId(mapi::tags::PR_INTERNET_CPID))) *codepage = *cp2;

        for (const uint8_t* e : variable) {
            PropTag tag = Get32(e);
            uint16_t type = mapi::TagType(tag);
            if (type == mapi::PT_OBJECT) continue;
            std::string data;
            if (attachData && tag == mapi::tags::PR_ATTACH_DATA_BIN) {
                auto id = r_.Find(storage, SubstgName(tag));
                if (!id || r_.Get(*id).type != cfb::EntryType::Stream) continue;
                if (shared && r_.Get(*id).size >= inFileFrom) {
                    attachData->clear();
                    lastSource = std::make_shared<StreamSource>(shared, *id);
                    continue;
                }
                std::string why;
                if (!r_.ReadStream(*id, attachData, &why)) return Fail(why);
                continue;
            }
            if (!mapi::IsMultiValued(type)) {
                if (!Stream(storage, SubstgName(tag), &data, &damaged)) {
                    if (damaged) return false;
                    continue;
                }
                switch (type) {
                    case mapi::PT_UNICODE: {
                        data = StripNuls16(std::move(data));
                        Put(bag, tag, mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
                        break;
                    }
                    case mapi::PT_STRING8: Put(bag, tag, Decode8(StripNuls8(std::move(data)), *codepage)); break;
                    case mapi::PT_CLSID:
                        if (data.size() >= 16)
                            Put(bag, tag, mapi::Guid::FromBytes(reinterpret_cast<const uint8_t*>(data.data())));
                        break;
                    default: Put(bag, tag, mapi::Binary(data.begin(), data.end())); break;
                }
                continue;
            }
            if (!Stream(storage, SubstgName(tag), &data, &damaged)) {
                if (damaged) return false;
                continue;
            }
            auto* d = reinterpret_cast<const uint8_t*>(data.data());
            switch (type) {
                case mapi::PT_MV_SHORT:
                    Put(bag, tag, Array<int32_t>(data, 2, [](const uint8_t* b) { return int32_t(int16_t(Get16(b))); }));
                    break;
                case mapi::PT_MV_LONG:
                    Put(bag, tag, Array<int32_t>(data, 4, [](const uint8_t* b) { return int32_t(Get32(b)); }));
                    break;
                case mapi::MV_FLAG | mapi::PT_FLOAT:
                    Put(bag, tag, Array<double>(data, 4, [](const uint8_t* b) {
                            uint32_t u = Get32(b);
                            float f;
                            std::memcpy(&f, &u, 4);
                            return double(f);
                        }));
                    break;
                case mapi::PT_MV_DOUBLE:
                case mapi::PT_MV_APPTIME:
                    Put(bag, tag, Array<double>(data, 8, [](const uint8_t* b) {
                            uint64_t u = Get64(b);
                            double x;
                            std::memcpy(&x, &u, 8);
                            return x;
                        }));
                    break;
                case mapi::PT_MV_CURRENCY:
                case mapi::PT_MV_I8:
                    Put(bag, tag, Array<int64_t>(data, 8, [](const uint8_t* b) { return int64_t(Get64(b)); }));
                    break;
                case mapi::PT_MV_SYSTIME:
                    Put(bag, tag,
                        Array<mapi::FileTime>(data, 8, [](const uint8_t* b) { return mapi::FileTime{Get64(b)}; }));
                    break;
                case mapi::PT_MV_CLSID:
                    Put(bag, tag,
                        Array<mapi::Guid>(data, 16, [](const uint8_t* b) { return mapi::Guid::FromBytes(b); }));
                    break;
                case mapi::PT_MV_STRING8:
                case mapi::PT_MV_UNICODE: {
                    std::vector<std::string> values;
                    size_t n = data.size() / 4;
                    for (size_t i = 0; i < n; ++i) {
                        std::string item;
                        if (!Stream(storage, SubstgValueName(tag, uint32_t(i)), &item, &damaged)) {
                            if (damaged) return false;
                        }
                        if (type == mapi::PT_MV_UNICODE) {
                            item = StripNuls16(std::move(item));
                            values.push_back(
                                mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(item.data()), item.size()));
                        } else {
                            values.push_back(Decode8(StripNuls8(std::move(item)), *codepage));
                        }
                    }
                    Put(bag, tag, std::move(values));
                    break;
                }
                case mapi::PT_MV_BINARY: {
                    std::vector<mapi::Binary> values;
                    size_t n = data.size() / 8;
                    for (size_t i = 0; i < n; ++i) {
                        std::string item;
                        if (!Stream(storage, SubstgValueName(tag, uint32_t(i)), &item, &damaged)) {
                            if (damaged) return false;
                        }
                        values.emplace_back(item.begin(), item.end());
                    }
                    Put(bag, tag, std::move(values));
                    break;
                }
                default: break;  // a multi-valued type the property model has no form for
            }
            (void)d;
        }
        return true;
    }

    template <typename T, typename Get>
    static std::vector<T> Array(const std::string& data, size_t width, Get get) {
        std::vector<T> out;
        out.reserve(data.size() / width);
        for (size_t i = 0; i + width <= data.size(); i += width)
            out.push_back(get(reinterpret_cast<const uint8_t*>(data.data() + i)));
        return out;
    }

    void Put(mapi::PropertyBag* bag, PropTag tag, mapi::Value v) {
        mapi::PropId id = mapi::TagId(tag);
        if (id < 0x8000) {
            bag->Set(tag, std::move(v));
        } else if (auto key = names_.KeyOf(id)) {
            bag->SetNamed(*key, mapi::TagType(tag), std::move(v));
        }
        // An id in the named range without a mapping is dropped: it names nothing.
    }

    const cfb::Reader& r_;
    const NameMap& names_;
};

std::optional<mapi::Message> Load(std::unique_ptr<cfb::Reader> owned, std::string* error,
                                  uint64_t inFileFrom = UINT64_MAX) {
    std::shared_ptr<cfb::Reader> r(std::move(owned));
    auto fail = [&](const std::string& why) -> std::optional<mapi::Message> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!r) return std::nullopt;
    if (!r->Find(0, kPropertiesStream)) return fail("not an Outlook item file: no property stream");
    NameMap names;
    if (auto ns = r->Find(0, kNameIdStorage); ns && r->Get(*ns).type == cfb::EntryType::Storage) {
        std::string why;
        if (!names.Read(*r, *ns, &why)) return fail(why);
    }
    Loader loader(*r, names);
    if (inFileFrom != UINT64_MAX) {
        loader.shared = r;
        loader.inFileFrom = inFileFrom;
    }
    mapi::Message m;
    if (!loader.Message(0, true, 1252, 0, &m)) return fail(loader.error);
    return m;
}

}  // namespace

std::optional<mapi::Message> ReadMsg(const std::string& path, std::string* error) {
    return Load(cfb::Reader::OpenFile(path, error), error);
}

std::optional<mapi::Message> ReadMsg(const std::string& path, std::string* error, uint64_t inFileFrom) {
    return Load(cfb::Reader::OpenFile(path, error), error, inFileFrom);
}

std::optional<mapi::Message> ReadMsgFromMemory(const std::string& bytes, std::string* error) {
    return Load(cfb::Reader::OpenMemory(bytes, error), error);
}

}  // namespace msg
