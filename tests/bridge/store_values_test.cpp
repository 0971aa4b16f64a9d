// The value rules of the bridge's store side: how a variant becomes bytes, how bytes
// become the stored value of a tag's type, dates, GUID texts, folder paths and the
// message that goes into the store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "bridge/store_manager.h"

using namespace bridge;

namespace {
// Both pointers stay null and the last field 0, so the variant owns nothing and suits only
// conversions that read its integer or double.
PstBridgeVariant V(int32_t type, int64_t i = 0, double r = 0.0) { return {type, i, r, nullptr, nullptr, 0}; }
}  // namespace

// The type decides which field is read: the empty and text rows carry 7 in the integer field and
// must still give 0.
TEST(BridgeStoreValues, NumbersBecomeTheirSixtyFourBitForm) {
    struct Case {
        PstBridgeVariant v;
        int64_t want;
    } cases[] = {
        {V(PSTBRIDGE_VT_INT, -56), -56},
        {V(PSTBRIDGE_VT_INT, 200), 200},
        {V(PSTBRIDGE_VT_BOOL, 1), -1},  // all bits set
        {V(PSTBRIDGE_VT_BOOL, 0), 0},
        {V(PSTBRIDGE_VT_CURRENCY, 123456789012345), 123456789012345},
        {V(PSTBRIDGE_VT_REAL, 0, 1.0), 0x3FF0000000000000},  // the double's bit pattern
        {V(PSTBRIDGE_VT_EMPTY, 7), 0},
        {V(PSTBRIDGE_VT_TEXT, 7), 0},
    };
    // The printed type narrows a failure only to a pair of rows where two share a type, as the INT
    // and BOOL rows do; the values shown tell them apart.
    for (const auto& c : cases) EXPECT_EQ(ConvertToInt64(c.v), c.want) << c.v.type;
}

// std::get names the expected alternative, so a value stored under another C++ type throws and
// fails the test even when the number is right.
TEST(BridgeStoreValues, BytesAreStoredInTheFormOfTheTagsType) {
    // Little-endian two's complement: the low byte 0xC8 is 200, and 200 - 256 = -56. Narrower
    // types read only the low bytes of the same eight.
    const mapi::Binary minus56 = {0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::get<int32_t>(*ValueFromBytes(mapi::PT_LONG, minus56)), -56);
    // The low two bytes form 0xFFC8, and 65480 - 65536 = -56. The result is held as int32_t, so
    // the sign has to be extended.
    EXPECT_EQ(std::get<int32_t>(*ValueFromBytes(mapi::PT_SHORT, minus56)), -56);
    EXPECT_EQ(std::get<int64_t>(*ValueFromBytes(mapi::PT_I8, minus56)), -56);
    EXPECT_EQ(std::get<int32_t>(*ValueFromBytes(mapi::PT_LONG, {2})), 2);  // short input counts as zero-padded
    EXPECT_TRUE(std::get<bool>(*ValueFromBytes(mapi::PT_BOOLEAN, minus56)));
    EXPECT_FALSE(std::get<bool>(*ValueFromBytes(mapi::PT_BOOLEAN, {})));
    // The bytes form 0x4004000000000000: exponent 1 and fraction 0.25, hence 1.25 * 2 = 2.5.
    EXPECT_EQ(std::get<double>(*ValueFromBytes(mapi::PT_DOUBLE, {0, 0, 0, 0, 0, 0, 0x04, 0x40})), 2.5);
    // Four bytes, 0x40200000, are read as a float and then widened, since the stored form is a
    // double.
    EXPECT_EQ(std::get<double>(*ValueFromBytes(mapi::PT_FLOAT, {0, 0, 0x20, 0x40})), 2.5);
    // UTF-16LE units U+0061, U+00E9 and U+20AC become one, two and three bytes of UTF-8.
    EXPECT_EQ(std::get<std::string>(*ValueFromBytes(mapi::PT_UNICODE, {'a', 0, 0xE9, 0, 0xAC, 0x20})),
              "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(std::get<std::string>(*ValueFromBytes(mapi::PT_UNICODE, {'a', 0, 'b'})), "a");  // odd byte dropped
    // Empty input is still a value, an empty binary, and not the missing result that a type
    // without a stored form gives.
    EXPECT_EQ(std::get<mapi::Binary>(*ValueFromBytes(mapi::PT_BINARY, {})), mapi::Binary{});
    EXPECT_EQ(std::get<mapi::FileTime>(*ValueFromBytes(mapi::PT_SYSTIME, {1, 2})).ticks, 0x0201u);
}

TEST(BridgeStoreValues, MultiValuedAndOtherTypesHaveAStoredForm) {
    // As 16-bit elements these bytes are 1, -2, 3, 0; as 32-bit elements 0xFFFE0001 and 3; as one
    // 64-bit element both halves joined, low half first.
    const mapi::Binary eight = {1, 0, 0xFE, 0xFF, 3, 0, 0, 0};
    EXPECT_EQ(std::get<std::vector<int32_t>>(*ValueFromBytes(mapi::PT_MV_SHORT, eight)),
              (std::vector<int32_t>{1, -2, 3, 0}));
    EXPECT_EQ(std::get<std::vector<int32_t>>(*ValueFromBytes(mapi::PT_MV_LONG, eight)),
              (std::vector<int32_t>{int32_t(0xFFFE0001), 3}));
    // Three bytes do not fill one four-byte element, so the list is empty. Zero-padding applies to
    // single values, not to list elements.
    EXPECT_EQ(std::get<std::vector<int32_t>>(*ValueFromBytes(mapi::PT_MV_LONG, {1, 0, 0})), std::vector<int32_t>{});
    EXPECT_EQ(std::get<std::vector<int64_t>>(*ValueFromBytes(mapi::PT_MV_I8, eight)),
              (std::vector<int64_t>{0x00000003FFFE0001}));
    EXPECT_EQ(std::get<std::vector<mapi::FileTime>>(*ValueFromBytes(mapi::PT_MV_SYSTIME, eight)).size(), 1u);
    EXPECT_EQ(std::get<std::vector<double>>(*ValueFromBytes(mapi::PT_MV_DOUBLE, {0, 0, 0, 0, 0, 0, 0x04, 0x40})),
              std::vector<double>{2.5});
    // The parentheses give 32 bytes of value 7, enough for two 16-byte GUIDs; braces would give a
    // two-byte list.
    EXPECT_EQ(std::get<std::vector<mapi::Guid>>(*ValueFromBytes(mapi::PT_MV_CLSID, mapi::Binary(32, 7))).size(), 2u);
    EXPECT_EQ(std::get<std::vector<std::string>>(*ValueFromBytes(mapi::PT_MV_UNICODE, {'a', 0})),
              std::vector<std::string>{"a"});
    // Unlike the number lists, a text list always takes the whole input as one element, so no
    // bytes give one empty text and not an empty list.
    EXPECT_EQ(std::get<std::vector<std::string>>(*ValueFromBytes(mapi::PT_MV_STRING8, {})),
              std::vector<std::string>{""});
    EXPECT_EQ(std::get<std::vector<mapi::Binary>>(*ValueFromBytes(mapi::PT_MV_BINARY, {5, 6})),
              std::vector<mapi::Binary>{mapi::Binary({5, 6})});
    // This type keeps its raw bytes as a binary and is not split into elements.
    EXPECT_EQ(std::get<mapi::Binary>(*ValueFromBytes(kPtMvFloat, eight)), eight);
    // 8-bit texts in the store's code page, up to the first NUL.
    EXPECT_EQ(std::get<std::string>(*ValueFromBytes(mapi::PT_STRING8, {'c', 'a', 'f', 0xE9, 0x80, 0, 'x'})),
              "caf\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(std::get<std::vector<std::string>>(*ValueFromBytes(mapi::PT_MV_STRING8, {'H', 'i'})),
              std::vector<std::string>{"Hi"});
    // No stored form: the empty types and types MAPI does not name.
    for (uint16_t type : {uint16_t(mapi::PT_UNSPECIFIED), uint16_t(mapi::PT_NULL), uint16_t(0x0049), uint16_t(0x1049)})
        EXPECT_FALSE(ValueFromBytes(type, eight)) << type;
}

TEST(BridgeStoreValues, OleDatesBecomeFileTimes) {
    // FILETIME ticks are 100 ns long: 86400 seconds * 10,000,000 per day.
    constexpr uint64_t kDay = 864000000000ULL;
    constexpr uint64_t kOleEpoch = 109205ULL * kDay;  // 1899-12-30
    EXPECT_EQ(OleDateToFileTime(0.0)->ticks, kOleEpoch);
    // Day 43900 is 2020-03-10, and the .5 adds twelve hours.
    EXPECT_EQ(OleDateToFileTime(43900.5)->ticks, kOleEpoch + 43900 * kDay + kDay / 2);
    // Before the epoch the fraction still counts forward: -1.25 is 1899-12-29 06:00.
    EXPECT_EQ(OleDateToFileTime(-1.25)->ticks, kOleEpoch - kDay + kDay / 4);
    // The lowest accepted date lands on tick 0; a day earlier would be negative, which the
    // unsigned count cannot hold.
    EXPECT_EQ(OleDateToFileTime(-109205.0)->ticks, 0u);  // 1601-01-01
    EXPECT_FALSE(OleDateToFileTime(-109206.0));
    EXPECT_TRUE(OleDateToFileTime(2958465.99));  // 9999-12-31
    // The upper limit is exclusive: this is midnight of 10000-01-01, while any fraction of the day
    // before still converts.
    EXPECT_FALSE(OleDateToFileTime(2958466.0));
    EXPECT_FALSE(OleDateToFileTime(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(OleDateToFileTime(std::numeric_limits<double>::infinity()));

    const char* old = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer serves only to tell whether TZ was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 2020-07-01 12:00 in New York (UTC-4 in summer) and 2020-01-15 12:00 (UTC-5).
    EXPECT_EQ(LocalOleDateToUtcFileTime(44013.5)->ticks, OleDateToFileTime(44013.5)->ticks + 4 * kDay / 24);
    // The offset must come from the date being converted, not from today's: noon becomes 17:00 UTC
    // here but 16:00 UTC for the July date.
    EXPECT_EQ(LocalOleDateToUtcFileTime(43845.5)->ticks, OleDateToFileTime(43845.5)->ticks + 5 * kDay / 24);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // TZ is process-wide, so the C library must reread it or later tests would run in New York
    // time.
    tzset();
}

TEST(BridgeStoreValues, GuidTextsInTheirAcceptedForms) {
    const auto want = mapi::Guid::Parse("{00062008-0000-0000-C000-000000000046}");
    // Without this stop, an empty result here would equal an empty result in the loop below, and
    // the accepted forms would pass unparsed.
    ASSERT_TRUE(want);
    for (const char* t : {"{00062008-0000-0000-C000-000000000046}", "00062008-0000-0000-c000-000000000046",
                          "(00062008-0000-0000-C000-000000000046)", "0006200800000000C000000000000046"})
        EXPECT_EQ(ParseGuidText(t), want) << t;
    // Refused in turn: no text, a missing closing brace, mixed brackets, a G among the hex digits,
    // braces around the undashed form, and one digit too many.
    for (const char* t : {"", "{00062008-0000-0000-C000-000000000046", "(00062008-0000-0000-C000-000000000046}",
                          "0006200800000000C00000000000004G", "{0006200800000000C000000000000046}",
                          "00062008-0000-0000-C000-0000000000460"})
        EXPECT_FALSE(ParseGuidText(t)) << t;
}

TEST(BridgeStoreValues, FolderPathsSplitAtBackslashesUntilAnEmptyLevel) {
    using L = std::vector<std::string>;
    struct Case {
        const char* path;
        L want;
    } cases[] = {
        {"Inbox\\Projects\\", {"Inbox", "Projects"}},
        {"Inbox\\Projects", {"Inbox", "Projects"}},
        {"A\\\\B\\", {"A"}},
        {"\\A\\", {}},
        {"", {}},
        {"One", {"One"}},
    };
    // An empty level ends the list and drops what follows: A, an empty level, then B gives only A,
    // and a leading backslash gives nothing. One trailing backslash changes nothing.
    for (const auto& c : cases) EXPECT_EQ(GetSapratedFolderList(c.path), c.want) << c.path;
}

TEST(BridgeStoreValues, MessageClassesNameTheirKinds) {
    struct Case {
        const char* cls;
        ItemKind kind;
    } cases[] = {{"IPM.Note", ItemKind::Mail},
                 {"IPM.Appointment", ItemKind::Appointment},
                 {"ipm.task.custom", ItemKind::Task},
                 {"IPM.Activity", ItemKind::Journal},
                 {"IPM.DistList", ItemKind::DistList},
                 {"IPM.StickyNote", ItemKind::Note},
                 {"IPM.Contact", ItemKind::Contact},
                 {"IPM.ContactX", ItemKind::Mail},
                 {"", ItemKind::Mail}};
    // Case is ignored and a suffix counts only after a dot: "ipm.task.custom" is a task, but
    // "IPM.ContactX" falls back to mail like the empty class.
    for (const auto& c : cases) EXPECT_EQ(KindOfMessageClass(c.cls), c.kind) << c.cls;
}

TEST(BridgeStoreValues, TheStoredMessageNamesMappedIdsAndDropsTheOthers) {
    Item item;
    const mapi::Guid set = *mapi::Guid::Parse("{A1B2C3D4-0001-0002-0003-000405060708}");
    item.message.props.SetString(mapi::MakeTag(0x8000, mapi::PT_UNICODE), "mapped");
    item.message.props.SetInt(mapi::MakeTag(0x8001, mapi::PT_LONG), 5);  // never mapped
    item.message.props.SetInt(mapi::MakeTag(0x0017, mapi::PT_LONG), 2);
    // Ids from 0x8000 up have meaning only through this mapping. 0x8001 gets no entry, so the
    // store message must leave it out, while 0x0017 keeps its own id.
    item.mapping->names[0x8000] = mapi::NamedKey::String(set, "Name");
    auto a = std::make_shared<mapi::Attachment>();
    a->data = {1, 2, 3};
    item.attachments.push_back(a);
    const mapi::Message m = MessageForStore(item);
    EXPECT_FALSE(m.props.Has(0x8000));
    EXPECT_FALSE(m.props.Has(0x8001));
    EXPECT_EQ(m.props.GetInt(0x0017), 2);
    const mapi::Property* named = m.props.GetNamed(mapi::NamedKey::String(set, "Name"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::get<std::string>(named->value), "mapped");
    // Exactly one named property shows that the unmapped 0x8001 did not slip in under some other
    // name.
    EXPECT_EQ(m.props.Named().size(), 1u);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].data, (mapi::Binary{1, 2, 3}));
    // The item keeps its own properties for a later save.
    EXPECT_TRUE(item.message.props.Has(0x8000));
}
