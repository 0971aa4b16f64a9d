/*
 * Pins down the value types that the mail property code rests on: GUIDs as bytes and text,
 * FILETIME against Unix time, typed and named properties, and deep copies of messages. The
 * conversions are checked against fixed values and then back again, so that an error made the same
 * way in both directions still shows. The tests share no state and can run in any order.
 */
#include "platform/mapi/property.h"
#include "platform/mapi/tags.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mapi;

TEST(Guid, BytesAreLittleEndianAndTextIsBracedUpperCase) {
    auto b = PS_MAPI.ToBytes();
    // The first field, 00020328, is stored low byte first as 28 03 02 00, while the last eight
    // bytes keep the order they have in the text.
    const uint8_t want[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(0, memcmp(b.data(), want, 16));
    EXPECT_EQ(PS_MAPI.ToString(), "{00020328-0000-0000-C000-000000000046}");
    EXPECT_EQ(Guid::FromBytes(b.data()), PS_MAPI);
    EXPECT_EQ(Guid::Parse(PSETID_Meeting.ToString()), PSETID_Meeting);
    EXPECT_EQ(Guid::Parse("{6ed8da90-450b-101b-98da-00aa003f1305}"), PSETID_Meeting);
    // The last group is two digits short here and has two non-hex digits in the next line; both
    // must give no value instead of a partly filled GUID.
    EXPECT_FALSE(Guid::Parse("{6ed8da90-450b-101b-98da-00aa003f13}").has_value());
    EXPECT_FALSE(Guid::Parse("{6ed8da90-450b-101b-98da-00aa003f13zz}").has_value());
}

// A GUID's 16 stored bytes as text: the first three fields are little-endian numbers, the last
// eight bytes stand in their stored order.
TEST(Guid, TextOfTheStoredBytes) {
    // In the third row all 16 bytes differ, so a swap in the wrong place shows: 01 23 45 67
    // becomes 67452301, but FE DC stays FEDC.
    struct Case {
        uint8_t bytes[16];
        const char* upper;
        const char* lower;
    } cases[] = {
        {{0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
         "{00020328-0000-0000-C000-000000000046}",
         "00020328-0000-0000-c000-000000000046"},
        {{0x90, 0xDA, 0xD8, 0x6E, 0x0B, 0x45, 0x1B, 0x10, 0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05},
         "{6ED8DA90-450B-101B-98DA-00AA003F1305}",
         "6ed8da90-450b-101b-98da-00aa003f1305"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
         "{67452301-AB89-EFCD-FEDC-BA9876543210}",
         "67452301-ab89-efcd-fedc-ba9876543210"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
        {{}, "{00000000-0000-0000-0000-000000000000}", "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upper);
        const Guid g = Guid::FromBytes(c.bytes);
        EXPECT_EQ(g.ToString(), c.upper);
        EXPECT_EQ(g.ToLowerString(false), c.lower);
        EXPECT_EQ(g.ToLowerString(true), "{" + std::string(c.lower) + "}");
        EXPECT_EQ(Guid::Parse(c.lower), g);
        const auto back = g.ToBytes();
        EXPECT_EQ(0, memcmp(back.data(), c.bytes, 16));
    }
}

// The one FILETIME <-> Unix time conversion: whole seconds both ways, and a part of a second cut
// toward 1970 (ToUnix) or toward 1601 (ToUnixFloor), which differ only before 1970.
TEST(FileTime, UnixConversionTable) {
    // Half a second before 1970 is -0.5 s, which ToUnix cuts to 0 and ToUnixFloor to -1. One tick
    // after 1601 likewise gives -11644473599 and -11644473600.
    struct Case {
        const char* name;
        uint64_t ticks;
        int64_t toUnix;
        int64_t toUnixFloor;
    } cases[] = {
        {"1970-01-01", 116444736000000000ULL, 0, 0},
        {"2023-11-14 22:13:20", 133444736000000000ULL, 1700000000, 1700000000},
        {"half a second after 1970", 116444736005000000ULL, 0, 0},
        {"half a second before 1970", 116444735995000000ULL, 0, -1},
        {"1601-01-01", 0, -11644473600LL, -11644473600LL},
        {"one tick after 1601", 1, -11644473599LL, -11644473600LL},
        {"1900-01-01", 94354848000000000ULL, -2208988800LL, -2208988800LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTime{c.ticks}.ToUnix(), c.toUnix) << c.name;
        EXPECT_EQ(FileTime{c.ticks}.ToUnixFloor(), c.toUnixFloor) << c.name;
        // Going back from the floored second gives the ticks rounded down to a multiple of
        // 10000000. The ToUnix value would not do: for half a second before 1970 it would land on
        // 1970, later than the input.
        EXPECT_EQ(FileTime::FromUnix(c.toUnixFloor).ticks, c.ticks - c.ticks % 10000000) << c.name;
    }
    EXPECT_EQ(kFileTimeUnixEpochTicks, 116444736000000000LL);
}

TEST(PropertyBag, TypedGettersOnlyAnswerTheirOwnType) {
    PropertyBag bag;
    bag.SetString(tags::PR_SUBJECT, "Hello");
    bag.SetInt(tags::PR_MESSAGE_FLAGS, tags::MSGFLAG_READ);
    EXPECT_EQ(bag.GetString(TagId(tags::PR_SUBJECT)), "Hello");
    EXPECT_EQ(bag.Get(TagId(tags::PR_SUBJECT))->type, PT_UNICODE);
    // A getter of the wrong type gives no value, so a string is neither converted nor read as a
    // number.
    EXPECT_FALSE(bag.GetInt(TagId(tags::PR_SUBJECT)).has_value());
    EXPECT_EQ(bag.GetInt(TagId(tags::PR_MESSAGE_FLAGS)), 1);
    bag.SetNamed(NamedKey::String(PS_INTERNET_HEADERS, "x-mailer"), PT_UNICODE, std::string("m"));
    EXPECT_NE(bag.GetNamed(NamedKey::String(PS_INTERNET_HEADERS, "x-mailer")), nullptr);
    EXPECT_EQ(bag.GetNamed(NamedKey::String(PS_INTERNET_HEADERS, "X-other")), nullptr);
}

TEST(Message, CloneCopiesEmbeddedMessagesDeeply) {
    Message m;
    m.props.SetString(tags::PR_SUBJECT, "outer");
    Attachment a;
    a.embedded = std::make_unique<Message>();
    a.embedded->props.SetString(tags::PR_SUBJECT, "inner");
    m.attachments.push_back(std::move(a));
    Message c = m.Clone();
    // Changes the original after the copy was taken; if both shared the inner message, the clone
    // would now read "changed".
    m.attachments[0].embedded->props.SetString(tags::PR_SUBJECT, "changed");
    EXPECT_EQ(c.attachments[0].embedded->props.GetString(TagId(tags::PR_SUBJECT)), "inner");
}
