// Outlook item files written and read by our own code: what goes in comes
// back, the layout details readers depend on, and damaged files.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/cfb/cfb.h"
#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "tests/msg/samples.h"

using namespace msgtest;
using namespace mapi;
using namespace mapi::tags;
using mm::Get32;

namespace {

std::string Write(const Message& m) {
    std::string err;
    auto bytes = msg::WriteMsgToMemory(m, &err);
    EXPECT_TRUE(bytes) << err;
    return bytes ? *bytes : std::string();
}

std::string Stream(const cfb::Reader& r, uint32_t storage, const std::string& name) {
    auto id = r.Find(storage, name);
    EXPECT_TRUE(id) << name;
    std::string data, err;
    if (id) {
        EXPECT_TRUE(r.ReadStream(*id, &data, &err)) << err;
    }
    return data;
}

uint32_t U32(const std::string& s, size_t off) { return Get32(s.data() + off); }

// The 16-byte property stream entry for `tag`, or empty.
std::string EntryFor(const std::string& props, size_t header, uint32_t tag) {
    for (size_t off = header; off + 16 <= props.size(); off += 16)
        if (U32(props, off) == tag) return props.substr(off, 16);
    return {};
}

Message WithString8() {
    Message m;
    m.props.Set(MakeTag(0x0037, PT_STRING8), std::string("Ünïcode given as 8-bit"));
    m.props.Set(MakeTag(0x6620, PT_MV_STRING8), std::vector<std::string>{"α", "β"});
    return m;
}

}  // namespace

TEST(MsgFile, ItemsReadBackWithEveryProperty) {
    struct Case {
        const char* name;
        Message (*make)();
    } cases[] = {{"plain", PlainMessage}, {"full", FullMessage}, {"8-bit strings", WithString8}};
    for (const auto& c : cases) {
        Message m = c.make();
        std::string err;
        auto back = msg::ReadMsgFromMemory(Write(m), &err);
        ASSERT_TRUE(back) << c.name << ": " << err;
        EXPECT_EQ(Diff(ExpectedAfterWrite(m), *back), "") << c.name;
    }
}

TEST(MsgFile, FileOnDiskReadsBackAndRewritesByteForByte) {
    // Writing what was read gives the same bytes: the writer depends only on
    // the properties, and reading loses none.
    TempDir dir;
    Message m = FullMessage();
    std::string err;
    std::string first = dir.File("first.msg"), second = dir.File("second.msg");
    ASSERT_TRUE(msg::WriteMsg(m, first, &err)) << err;
    auto back = msg::ReadMsg(first, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(Diff(ExpectedAfterWrite(m), *back), "");
    ASSERT_TRUE(msg::WriteMsg(*back, second, &err)) << err;
    EXPECT_EQ(ReadFile(first), ReadFile(second));
}

TEST(MsgFile, LargeAttachmentSurvives) {
    Message m = PlainMessage();
    Attachment a;
    a.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    a.props.SetString(PR_ATTACH_LONG_FILENAME, "video.bin");
    a.data = Pattern(30 << 20, 77);
    m.attachments.push_back(std::move(a));
    TempDir dir;
    std::string err;
    ASSERT_TRUE(msg::WriteMsg(m, dir.File("big.msg"), &err)) << err;
    auto back = msg::ReadMsg(dir.File("big.msg"), &err);
    ASSERT_TRUE(back) << err;
    ASSERT_EQ(back->attachments.size(), 1u);
    EXPECT_TRUE(back->attachments[0].data == m.attachments[0].data);
}

TEST(MsgFile, LayoutFollowsTheItemFileFormat) {
    Message m = FullMessage();
    std::string err;
    auto r = cfb::Reader::OpenMemory(Write(m), &err);
    ASSERT_TRUE(r) << err;
    EXPECT_EQ(r->Root().clsid, (cfb::Clsid{0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}));

    // Top-level header: next recipient id, next attachment id, recipient count, attachment count.
    std::string top = Stream(*r, 0, "__properties_version1.0");
    ASSERT_GE(top.size(), 32u);
    EXPECT_EQ((top.size() - 32) % 16, 0u);
    EXPECT_EQ(U32(top, 8), 3u);
    EXPECT_EQ(U32(top, 12), 4u);
    EXPECT_EQ(U32(top, 16), 3u);
    EXPECT_EQ(U32(top, 20), 4u);

    // Unicode strings: the stream has no terminator, the entry's size counts one.
    std::string subject = Stream(*r, 0, "__substg1.0_0037001F");
    EXPECT_EQ(mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(subject.data()), subject.size()),
              *m.props.GetString(TagId(PR_SUBJECT)));
    std::string entry = EntryFor(top, 32, PR_SUBJECT);
    ASSERT_EQ(entry.size(), 16u);
    EXPECT_EQ(U32(entry, 8), subject.size() + 2);
    EXPECT_EQ(U32(entry, 4), 6u);  // readable | writable

    // Fixed values sit in the entry itself.
    EXPECT_EQ(U32(EntryFor(top, 32, PR_IMPORTANCE), 8), 2u);
    EXPECT_EQ(U32(EntryFor(top, 32, PR_STORE_SUPPORT_MASK), 8) & 0x00040000, 0x00040000u);

    // Multi-valued strings: a length stream and one terminated stream per value.
    std::string lengths = Stream(*r, 0, "__substg1.0_6617101F");
    ASSERT_EQ(lengths.size(), 12u);
    std::string v2 = Stream(*r, 0, "__substg1.0_6617101F-00000002");
    EXPECT_EQ(U32(lengths, 8), v2.size());
    ASSERT_GE(v2.size(), 2u);
    EXPECT_EQ(v2.substr(v2.size() - 2), std::string(2, '\0'));
    EXPECT_EQ(Stream(*r, 0, "__substg1.0_6617101F-00000001"), std::string(2, '\0'));  // the empty value
    EXPECT_EQ(U32(Stream(*r, 0, "__substg1.0_66181102"), 16), 5000u);                 // binary lengths: 8 bytes each

    // Recipient and attachment storages with their 8-byte headers.
    for (int i = 0; i < 3; ++i) {
        auto rs = r->Find(0, "__recip_version1.0_#0000000" + std::to_string(i));
        ASSERT_TRUE(rs);
        std::string rp = Stream(*r, *rs, "__properties_version1.0");
        EXPECT_EQ((rp.size() - 8) % 16, 0u);
        EXPECT_EQ(U32(EntryFor(rp, 8, PR_RECIPIENT_TYPE), 8), uint32_t(i + 1));
    }
    auto large = r->Find(0, "__attach_version1.0_#00000001");
    ASSERT_TRUE(large);
    EXPECT_EQ(r->Get(*r->Find(*large, "__substg1.0_37010102")).size, 70000u);

    // The embedded item: an object entry sized 0xFFFFFFFF, its own storage with a 24-byte header.
    auto att3 = r->Find(0, "__attach_version1.0_#00000003");
    ASSERT_TRUE(att3);
    std::string ap = Stream(*r, *att3, "__properties_version1.0");
    EXPECT_EQ(U32(EntryFor(ap, 8, PR_ATTACH_DATA_OBJ), 8), 0xFFFFFFFFu);
    EXPECT_EQ(U32(EntryFor(ap, 8, PR_ATTACH_METHOD), 8), uint32_t(ATTACH_EMBEDDED_MSG));
    auto emb = r->Find(*att3, "__substg1.0_3701000D");
    ASSERT_TRUE(emb);
    std::string ep = Stream(*r, *emb, "__properties_version1.0");
    EXPECT_EQ((ep.size() - 24) % 16, 0u);
    EXPECT_EQ(U32(ep, 16), 1u);  // one recipient
    EXPECT_EQ(U32(ep, 20), 1u);  // one attachment
    EXPECT_TRUE(r->Find(*emb, "__attach_version1.0_#00000000"));
    EXPECT_FALSE(r->Find(*emb, "__nameid_version1.0"));  // the mapping lives at the top only
    EXPECT_TRUE(r->Find(0, "__nameid_version1.0"));
}

TEST(MsgFile, NamedPropertiesGetMappedIds) {
    // x-mailer in PS_INTERNET_HEADERS: string name, first GUID of the GUID
    // stream (index 3), hash 0xFF504E89 → hash stream 0x100F.
    Message m;
    m.props.SetNamed(HeaderKey(), PT_UNICODE, std::string("Mailer"));
    m.props.SetNamed(NamedKey::Id(PS_MAPI, 0x1234), PT_LONG, int32_t(5));
    std::string err;
    auto r = cfb::Reader::OpenMemory(Write(m), &err);
    ASSERT_TRUE(r) << err;
    auto ns = r->Find(0, "__nameid_version1.0");
    ASSERT_TRUE(ns);
    std::string guids = Stream(*r, *ns, "__substg1.0_00020102");
    ASSERT_EQ(guids.size(), 16u);  // PS_MAPI has a fixed index and no GUID stream entry
    auto headers = PS_INTERNET_HEADERS.ToBytes();
    EXPECT_EQ(guids, std::string(headers.begin(), headers.end()));

    std::string entries = Stream(*r, *ns, "__substg1.0_00030102");
    ASSERT_EQ(entries.size(), 16u);
    // Key order puts PS_MAPI (0x00020328) first: id 0x8000, numeric, GUID index 1.
    EXPECT_EQ(U32(entries, 0), 0x1234u);
    EXPECT_EQ(U32(entries, 4), (0u << 16) | (1u << 1));
    // Then x-mailer: id 0x8001, string at offset 0, GUID index 3.
    EXPECT_EQ(U32(entries, 8), 0u);
    EXPECT_EQ(U32(entries, 12), (1u << 16) | (3u << 1) | 1u);
    std::string strings = Stream(*r, *ns, "__substg1.0_00040102");
    ASSERT_EQ(strings.size(), 4u + 16u);
    EXPECT_EQ(U32(strings, 0), 16u);

    std::string bucket = Stream(*r, *ns, "__substg1.0_100F0102");
    ASSERT_EQ(bucket.size(), 8u);
    EXPECT_EQ(U32(bucket, 0), 0xFF504E89u);

    std::string top = Stream(*r, 0, "__properties_version1.0");
    EXPECT_EQ(U32(EntryFor(top, 32, MakeTag(0x8000, PT_LONG)), 8), 5u);
    EXPECT_TRUE(r->Find(0, "__substg1.0_8001001F"));
}

TEST(MsgFile, ValuesThatDoNotFitTheirTypeAreRefused) {
    struct Case {
        PropTag tag;
        Value value;
    } cases[] = {
        {PR_SUBJECT, int32_t(1)},
        {PR_IMPORTANCE, std::string("high")},
        {PR_HTML, std::string("<p>")},
        {MakeTag(0x6620, PT_MV_LONG), std::vector<int64_t>{1}},
        {MakeTag(0x6621, 0x1001), std::vector<int32_t>{1}},  // no multi-valued form of PT_NULL
    };
    for (const auto& c : cases) {
        Message m = PlainMessage();
        m.props.Set(c.tag, c.value);
        TempDir dir;
        std::string err;
        EXPECT_FALSE(msg::WriteMsg(m, dir.File("x.msg"), &err)) << std::hex << c.tag;
        EXPECT_NE(err.find("property"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.msg")));
    }
}

TEST(MsgFile, WrongPathsGiveErrors) {
    TempDir dir;
    std::string err;
    EXPECT_FALSE(msg::WriteMsg(PlainMessage(), dir.File("no/such/folder/x.msg"), &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    EXPECT_FALSE(msg::ReadMsg(dir.File("missing.msg"), &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    err.clear();
    EXPECT_FALSE(msg::ReadMsg(dir.path().string(), &err));  // a folder
    EXPECT_FALSE(err.empty());
}

TEST(MsgFileDamage, ForeignAndBrokenFilesGiveErrors) {
    std::string err;
    std::string eml = "From: someone\r\nSubject: not an item file\r\n\r\n" + std::string(2000, 'x');
    EXPECT_FALSE(msg::ReadMsgFromMemory(eml, &err));
    EXPECT_NE(err.find("signature"), std::string::npos) << err;

    cfb::Writer other;  // a compound file that is not an item
    other.AddStream(cfb::Writer::kRoot, "WordDocument", "x");
    std::string doc;
    other.Write([&](const void* p, size_t n) { return doc.append(static_cast<const char*>(p), n), true; }, nullptr);
    err.clear();
    EXPECT_FALSE(msg::ReadMsgFromMemory(doc, &err));
    EXPECT_NE(err.find("no property stream"), std::string::npos) << err;

    // Every truncation of a real item either reads or fails with a reason.
    std::string good = Write(FullMessage());
    for (size_t len = 0; len < good.size(); len += 509) {
        err.clear();
        auto m = msg::ReadMsgFromMemory(good.substr(0, len), &err);
        if (!m) {
            EXPECT_FALSE(err.empty()) << len;
        }
    }
}

TEST(MsgFileDamage, AttachmentStreamCutShortIsAnError) {
    // The attachment is the one stream past the mini stream cutoff, so its
    // sectors come first: ending its FAT chain after one sector makes it
    // unreadable, and the reader says so instead of returning less data.
    Message m = PlainMessage();
    Attachment a;
    a.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    a.data = Pattern(20000, 8);
    m.attachments.push_back(std::move(a));
    std::string img = Write(m);
    auto r = cfb::Reader::OpenMemory(img, nullptr);
    ASSERT_TRUE(r);
    size_t fat = (size_t(U32(img, 76)) + 1) * 512;
    mm::Put32(&img[fat], 0xFFFFFFFE);  // sector 0 ends its chain
    std::string err;
    EXPECT_FALSE(msg::ReadMsgFromMemory(img, &err));
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
}

TEST(MsgFileDamage, FlippedBytesNeverCrashTheReader) {
    std::string good = Write(FullMessage());
    for (size_t off = 0; off < good.size(); off += 23) {
        std::string img = good;
        img[off] = char(~uint8_t(img[off]));
        std::string err;
        auto m = msg::ReadMsgFromMemory(img, &err);
        if (!m) {
            EXPECT_FALSE(err.empty()) << off;
        }
    }
}

namespace {

// An item file as older writers make it: 8-bit strings in the item's code
// page, a string stream that carries its own terminator, and a property in the
// named range without a mapping.
std::string AnsiItem(int32_t codepage, const std::string& subject8, const std::string& recipient8) {
    auto entry = [](uint32_t tag, uint32_t value) {
        std::string e(16, '\0');
        mm::Put32(&e[0], tag);
        mm::Put32(&e[4], 6);
        mm::Put32(&e[8], value);
        return e;
    };
    cfb::Writer w;
    std::string top(32, '\0');
    top[16] = 1;  // one recipient
    if (codepage) top += entry(PR_MESSAGE_CODEPAGE, uint32_t(codepage));
    top += entry(MakeTag(0x0037, PT_STRING8), uint32_t(subject8.size() + 1));
    top += entry(MakeTag(0x1000, PT_UNICODE), 8);
    top += entry(MakeTag(0x8005, PT_LONG), 9);
    w.AddStream(cfb::Writer::kRoot, "__properties_version1.0", top);
    w.AddStream(cfb::Writer::kRoot, "__substg1.0_0037001E", subject8);
    w.AddStream(cfb::Writer::kRoot, "__substg1.0_1000001F", std::string("H\0i\0!\0\0\0", 8));
    auto r = w.AddStorage(cfb::Writer::kRoot, "__recip_version1.0_#00000000");
    w.AddStream(r, "__properties_version1.0",
                std::string(8, '\0') + entry(MakeTag(0x3001, PT_STRING8), uint32_t(recipient8.size() + 1)));
    w.AddStream(r, "__substg1.0_3001001E", recipient8 + std::string(1, '\0'));
    std::string out;
    w.Write([&](const void* p, size_t n) { return out.append(static_cast<const char*>(p), n), true; }, nullptr);
    return out;
}

}  // namespace

TEST(MsgFile, EightBitStringsAreDecodedWithTheItemsCodePage) {
    struct Case {
        int32_t codepage;
        std::string subject8, recipient8, subject, recipient;
    } cases[] = {
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\xC8\xE2\xE0\xED", "Привет", "Иван"},
        {0, "caf\xE9", "Ren\xE9", "café", "René"},  // no code page: Windows-1252
        {65001, "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE7\x8E\x8B", "你好", "王"},
    };
    for (const auto& c : cases) {
        std::string err;
        auto m = msg::ReadMsgFromMemory(AnsiItem(c.codepage, c.subject8, c.recipient8), &err);
        ASSERT_TRUE(m) << err;
        EXPECT_EQ(m->props.GetString(TagId(PR_SUBJECT)), c.subject) << c.codepage;
        EXPECT_EQ(m->props.GetString(TagId(PR_BODY)), "Hi!");
        ASSERT_EQ(m->recipients.size(), 1u);
        EXPECT_EQ(m->recipients[0].props.GetString(TagId(PR_DISPLAY_NAME)), c.recipient) << c.codepage;
        EXPECT_FALSE(m->props.Has(0x8005));
        // Written again, the strings are Unicode.
        auto again = msg::ReadMsgFromMemory(Write(*m), &err);
        ASSERT_TRUE(again) << err;
        EXPECT_EQ(again->props.Get(TagId(PR_SUBJECT))->type, PT_UNICODE);
        EXPECT_EQ(again->props.GetString(TagId(PR_SUBJECT)), c.subject);
    }
}

TEST(MsgFile, AttachmentContentsGivenAsAPropertyAreKept) {
    Message m = PlainMessage();
    Attachment a;
    a.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    a.props.SetBinary(PR_ATTACH_DATA_BIN, Pattern(5000, 3));
    m.attachments.push_back(std::move(a));
    std::string err;
    auto back = msg::ReadMsgFromMemory(Write(m), &err);
    ASSERT_TRUE(back) << err;
    ASSERT_EQ(back->attachments.size(), 1u);
    EXPECT_TRUE(back->attachments[0].data == Pattern(5000, 3));
}

TEST(MsgFileDamage, RepeatedEntriesDoNotMultiplyTheWork) {
    // 200,000 entries all naming one 4 MB stream: read once, not 800 GB worth.
    std::string top(32, '\0');
    std::string entry(16, '\0');
    mm::Put32(&entry[0], MakeTag(0x6600, PT_BINARY));
    mm::Put32(&entry[8], 4 << 20);
    top.reserve(32 + 16 * 200000);
    for (int i = 0; i < 200000; ++i) top += entry;
    mapi::Binary big = Pattern(4 << 20, 1);
    cfb::Writer w;
    w.AddStream(cfb::Writer::kRoot, "__properties_version1.0", top);
    w.AddStreamView(cfb::Writer::kRoot, "__substg1.0_66000102", big.data(), big.size());
    std::string img;
    ASSERT_TRUE(
        w.Write([&](const void* p, size_t n) { return img.append(static_cast<const char*>(p), n), true; }, nullptr));
    std::string err;
    auto m = msg::ReadMsgFromMemory(img, &err);
    ASSERT_TRUE(m) << err;
    ASSERT_TRUE(m->props.GetBinary(0x6600));
    EXPECT_TRUE(*m->props.GetBinary(0x6600) == big);
}

TEST(MsgFileDamage, OverlappingNamedPropertyNamesDoNotMultiplyTheWork) {
    // 30,000 string-named entries at successive offsets of a 2 MB string
    // stream whose every word claims a name running to its end.
    std::string strings(2 << 20, '\0');
    for (size_t i = 0; i + 4 <= strings.size(); i += 4) mm::Put32(&strings[i], uint32_t(strings.size() - i - 4));
    std::string entries;
    for (uint32_t i = 0; i < 30000; ++i) {
        uint8_t e[8];
        mm::Put32(e, i * 4);
        mm::Put32(e + 4, (i << 16) | (2u << 1) | 1u);
        entries.append(reinterpret_cast<char*>(e), 8);
    }
    cfb::Writer w;
    w.AddStream(cfb::Writer::kRoot, "__properties_version1.0", std::string(32, '\0'));
    auto ns = w.AddStorage(cfb::Writer::kRoot, "__nameid_version1.0");
    w.AddStream(ns, "__substg1.0_00020102", "");
    w.AddStream(ns, "__substg1.0_00030102", entries);
    w.AddStream(ns, "__substg1.0_00040102", strings);
    std::string img;
    ASSERT_TRUE(
        w.Write([&](const void* p, size_t n) { return img.append(static_cast<const char*>(p), n), true; }, nullptr));
    std::string err;
    EXPECT_TRUE(msg::ReadMsgFromMemory(img, &err)) << err;
}
