// Item texts of appointments, contacts, distribution lists, journal entries and
// tasks built from property lists, the property file for the agent, value
// renderings, and compressed RTF as MS-OXRTFCP's examples give it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/pstreader/item_text.h"
#include "engine/pstreader/property_values.h"
#include "engine/pstreader/pst_parser.h"
#include "mailbox/mime_handler.h"
#include "platform/core/guid.h"
#include "platform/core/little_endian.h"

namespace fs = std::filesystem;
using namespace pstreader;

namespace {

constexpr uint64_t kStart = 133485915000000000ULL;  // 2024-01-01 14:05 UTC
constexpr uint64_t kEnd = 133485951000000000ULL;    // 2024-01-01 15:05 UTC

void Utf16(PROPERTY_LIST& l, uint16_t id, const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) mm::Append16(b, c);
    l.AddProperty(id, 0x001F, b.data(), b.size());
}
void Long(PROPERTY_LIST& l, uint16_t id, int32_t v) {
    uint8_t b[4];
    mm::Put32(b, uint32_t(v));
    l.AddProperty(id, 0x0003, b, 4);
}
void Time(PROPERTY_LIST& l, uint16_t id, uint64_t v) {
    uint8_t b[8];
    mm::Put64(b, v);
    l.AddProperty(id, 0x0040, b, 8);
}
void Bool(PROPERTY_LIST& l, uint16_t id, uint8_t v) { l.AddProperty(id, 0x000B, &v, 1); }
// A multi-valued value: count, offsets, values.
Bytes MultiValue(const std::vector<Bytes>& values) {
    Bytes out(4 + 4 * values.size());
    out[0] = uint8_t(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        size_t off = out.size();
        mm::Put32(out.data() + 4 + 4 * i, uint32_t(off));
        out.insert(out.end(), values[i].begin(), values[i].end());
    }
    return out;
}
Bytes W(const std::u16string& s, bool terminator = false) {
    Bytes b;
    for (char16_t c : s) mm::Append16(b, c);
    if (terminator) b.insert(b.end(), {0, 0});
    return b;
}
Bytes OneOff(const std::u16string& name, const std::u16string& type, const std::u16string& address,
             uint8_t provider = 0x81) {
    Bytes b(24, 0);
    b[4] = provider;
    for (const auto& s : {name, type, address}) {
        Bytes w = W(s, true);
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

// The store's map: LID -> store id 0x8000 + n.
std::vector<NamedProperty> Map(const std::vector<uint32_t>& lids, uint16_t base = 0x8000) {
    std::vector<NamedProperty> out;
    for (size_t i = 0; i < lids.size(); ++i) {
        NamedProperty n;
        n.propertyId = uint16_t(base + i);
        n.lid = lids[i];
        n.guid = "{00062002-0000-0000-c000-000000000046}";
        out.push_back(n);
    }
    return out;
}

class ItemTexts : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(ItemTexts, AppointmentMatchesGoldenTextAndFormatsAsLabelledLines) {
    auto named = Map({0x820D, 0x820E, 0x8208, 0x8205, 0x8214, 0x823A, 0x8240, 0x8013});
    PROPERTY_LIST l;
    Time(l, 0x8000, kStart);
    Time(l, 0x8001, kEnd);
    Utf16(l, 0x8002, u"Room 4\r\nWest");
    Long(l, 0x8003, 2);
    Long(l, 0x8004, 3);
    Bool(l, 0x8005, 1);
    Bool(l, 0x8006, 0);
    l.AddProperty(0x8007, 0x101F, MultiValue({W(u"Work"), W(u"Travel")}).data(),
                  MultiValue({W(u"Work"), W(u"Travel")}).size());
    ItemTextRenderer r(named, false);
    std::string text = r.SetAppointmentText(l);
    EXPECT_EQ(text,
              "<ITEM>START TIME : 133485915000000000</ITEM>\r\n"
              "<ITEM>END TIME : 133485951000000000</ITEM>\r\n"
              "<ITEM>Location : Room 4\r\nWest</ITEM>\r\n"
              "<ITEM>Show As : 2</ITEM>\r\n"
              "<ITEM>LABEL : 3</ITEM>\r\n"
              "<ITEM>Auto Fill Location : 1</ITEM>\r\n"
              "<ITEM>CATAGORIES : Work;Travel</ITEM>\r\n"
              "Show As: Busy\r\n"
              "LABEL: Personal\r\n");
    EXPECT_EQ(r.m_ftAppointmentStart, kStart);
    EXPECT_EQ(CTobrinMimeHandler::FormatItemText(text),
              "<ITEM>START TIME : Mon 01/01/2024 14:05 PM</ITEM>\r\n"
              "<ITEM>END TIME : Mon 01/01/2024 15:05 PM</ITEM>\r\n"
              "<ITEM>Location : Room 4\r\nWest</ITEM>\r\n"
              "<ITEM>Show As : 2</ITEM>\r\n"
              "<ITEM>LABEL : 3</ITEM>\r\n"
              "<ITEM>Auto Fill Location : 1</ITEM>\r\n"
              "<ITEM>CATAGORIES : Work;Travel</ITEM>\r\n");

    PROPERTY_LIST empty;
    ItemTextRenderer blank(named, false);
    EXPECT_EQ(blank.SetAppointmentText(empty),
              "<ITEM>Show As : 0</ITEM>\r\n<ITEM>LABEL : 0</ITEM>\r\nShow As: Free\r\nLABEL: None\r\n");
    EXPECT_EQ(blank.m_ftAppointmentStart, 0u);
    ItemTextRenderer plain(named, true);
    EXPECT_EQ(plain.SetAppointmentText(empty), "");
    EXPECT_EQ(plain.SetAppointmentText(l),
              "START TIME : Mon 01/01/2024 14:05 PM\r\nEND TIME : Mon 01/01/2024 15:05 PM\r\n"
              "Location : Room 4\r\nWest\r\nCATAGORIES : Work;Travel\r\n");
}

TEST_F(ItemTexts, ContactAndDistributionListMatchGoldenTexts) {
    auto named = Map({0x8005, 0x80A9, 0x8080, 0x8083, 0x8054}, 0x8400);
    PROPERTY_LIST c;
    Utf16(c, 0x8400, u"Smith, Ann");
    Utf16(c, 0x8401, u"");  // 0x80A9 empty: PidLidEmail1DisplayName is used
    Utf16(c, 0x8402, u"Ann Smith (ann@example.com)");
    Utf16(c, 0x8403, u"ann@example.com");
    Utf16(c, 0x3A08, u"+1 555 0100");
    Utf16(c, 0x3A06, u"Ann");
    Time(c, 0x3A42, kStart);
    Time(c, 0x3A41, 0);
    Utf16(c, 0x001A, u"IPM.Contact");
    ItemTextRenderer r(named, false);
    EXPECT_EQ(r.SetContactText(c, nullptr),
              "<ITEM>FILE UNDER : Smith, Ann</ITEM>\r\n"
              "<ITEM>EMAIL1 DISPLAY NAME : Ann Smith (ann@example.com)</ITEM>\r\n"
              "<ITEM>EMAIL1 EMAIL ADDRESS : ann@example.com</ITEM>\r\n"
              "<ITEM>GIVEN NAME : Ann</ITEM>\r\n"
              "<ITEM>BUSINESS TELEPHONE NUMBER : +1 555 0100</ITEM>\r\n"
              "<ITEM>OFFICE TELEPHONE NUMBER : +1 555 0100</ITEM>\r\n"
              "<ITEM>BIRTHDAY : 133485915000000000</ITEM>\r\n");

    // Members under the resolved PidLidDistributionListOneOffMembers: a wrapped entry
    // and one without an address type are skipped; a repeated address stays.
    PROPERTY_LIST dl;
    Utf16(dl, 0x001A, u"IPM.DistList");
    Utf16(dl, 0x8400, u"Team");
    Bytes members = MultiValue({OneOff(u"Bob", u"SMTP", u"bob@example.org"), OneOff(u"Wrapped", u"SMTP", u"w@x", 0xC0),
                                OneOff(u"NoType", u"", u"n@x"), OneOff(u"Bob again", u"SMTP", u"bob@example.org")});
    dl.AddProperty(0x8404, 0x1102, members.data(), members.size());
    EXPECT_EQ(r.SetContactText(dl, nullptr),
              "<ITEM>FILE UNDER : Team</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : bob@example.org</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  Bob again TYPE : SMTP EMAIL ID : bob@example.org</ITEM>\r\n");

    // No member property: the subnode data is searched, repeated addresses once.
    PROPERTY_LIST bare;
    Utf16(bare, 0x001A, u"IPM.DistList");
    Bytes sub = MultiValue({OneOff(u"C", u"SMTP", u"c@x.org"), OneOff(u"D", u"SMTP", u"d@x.org"),
                            OneOff(u"C2", u"SMTP", u"c@x.org"), OneOff(u"E", u"SMTP", u"e@x.org"),
                            OneOff(u"F", u"SMTP", u"f@x.org")});
    int asked = 0;
    EXPECT_EQ(r.SetContactText(bare,
                               [&] {
                                   ++asked;
                                   return std::vector<Bytes>{sub};
                               }),
              "<ITEM>CONTACT DL ITEM :  C TYPE : SMTP EMAIL ID : c@x.org</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  D TYPE : SMTP EMAIL ID : d@x.org</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  E TYPE : SMTP EMAIL ID : e@x.org</ITEM>\r\n"
              "<ITEM>CONTACT DL ITEM :  F TYPE : SMTP EMAIL ID : f@x.org</ITEM>\r\n");
    EXPECT_EQ(asked, 1);
}

TEST_F(ItemTexts, JournalAndTaskMatchGoldenTexts) {
    auto named = Map({0x8706, 0x8708, 0x8712, 0x8104, 0x8105, 0x811F});
    PROPERTY_LIST j;
    Time(j, 0x8000, kStart);
    Utf16(j, 0x8002, u"Phone call");
    Utf16(j, 0x3A16, u"Acme");
    Utf16(j, 0x3303, u"Bob");
    // categories found by the search: a multi-valued string mentioning "Category"
    Bytes cats = MultiValue({W(u"Blue Category"), W(u"plain")});
    j.AddProperty(0x9001, 0x101F, cats.data(), cats.size());
    ItemTextRenderer r(named, false);
    std::string journal = r.SetJournalText(j);
    EXPECT_EQ(journal,
              "<ITEM>START TIME : 133485915000000000</ITEM>\r\n"
              "<ITEM>TYPE DESCRIPTION : Phone call</ITEM>\r\n"
              "<ITEM>COMPANY : Acme</ITEM>\r\n"
              "<ITEM>Contact Name : Bob</ITEM>\r\n"
              "<ITEM>CATAGORIES : Blue Category;plain</ITEM>\r\n");

    PROPERTY_LIST t;
    Time(t, 0x8104, kStart);  // under the store id 0x8104; the map resolves 0x8104 to 0x8003
    Time(t, 0x8004, kEnd);
    Utf16(t, 0x8005, u"Ann");
    std::string task = r.SetTaskText(t);
    EXPECT_EQ(task,
              "<ITEM>START DATE : 133485915000000000</ITEM>\r\n"
              "<ITEM>DUE DATE : 133485951000000000</ITEM>\r\n"
              "<ITEM>TASK OWNER : Ann</ITEM>\r\n");
    EXPECT_EQ(CTobrinMimeHandler::FormatItemText(task),
              "<ITEM>START DATE : Mon 01/01/2024 14:05 PM</ITEM>\r\n"
              "<ITEM>DUE DATE : Mon 01/01/2024 15:05 PM</ITEM>\r\n"
              "<ITEM>TASK OWNER : Ann</ITEM>\r\n");
}

TEST_F(ItemTexts, CategoriesAndClassification) {
    ItemTextRenderer r({}, false);
    PROPERTY_LIST l;
    uint8_t four[4] = {1, 0, 0, 0};
    l.AddProperty(0x8013, 0x101F, four, 4);
    Bytes cats = MultiValue({W(u"my CATEGORY")});
    l.AddProperty(0x9000, 0x101F, cats.data(), cats.size());
    std::vector<std::string> out;
    EXPECT_FALSE(r.GetCategories(l, 0x8013, out, true));  // too short: no search
    PROPERTY_LIST l2;
    Bytes other = MultiValue({W(u"nothing")});
    l2.AddProperty(0x9000, 0x101F, other.data(), other.size());
    l2.AddProperty(0x9001, 0x101F, cats.data(), cats.size());
    EXPECT_TRUE(r.GetCategories(l2, 0x8013, out, true));
    EXPECT_EQ(out, std::vector<std::string>{"my CATEGORY"});

    struct {
        const char* cls;
        int image;
    } classes[] = {{"IPM.Note.Rules.OofTemplate.Microsoft", 0},
                   {"IPM.Schedule.Meeting.Request", 10},
                   {"IPM.Contact", 11},
                   {"IPM.DistList", 13},
                   {"IPM.Activity", 8},
                   {"IPM.Task", 9},
                   {"IPM.StickyNote", 12},
                   {"", 0},
                   {"X.Meeting", 10}};
    for (const auto& c : classes) EXPECT_EQ(GetImageIndex123(c.cls), c.image) << c.cls;
}

TEST(CompressedRtf, DecompressesTheFormatExamples) {
    const uint8_t simple[] = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1,
                              0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32,
                              0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62,
                              0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};
    const uint8_t crossRun[] = {0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                                0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51, 0x41, 0x00, 0x04, 0x20,
                                0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0};
    std::string out;
    ASSERT_TRUE(DecompressRtfBytes(simple, sizeof simple, out));
    EXPECT_EQ(out, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
    ASSERT_TRUE(DecompressRtfBytes(crossRun, sizeof crossRun, out));
    EXPECT_EQ(out, "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}");

    Bytes mela = {20, 0, 0, 0, 8, 0, 0, 0, 'M', 'E', 'L', 'A', 0, 0, 0, 0, '{', '\\', 'r', 't', 'f', '1', ' ', '}'};
    ASSERT_TRUE(DecompressRtfBytes(mela.data(), mela.size(), out));
    EXPECT_EQ(out, "{\\rtf1 }");
    Bytes other = mela;
    other[8] = 'X';
    EXPECT_FALSE(DecompressRtfBytes(other.data(), other.size(), out));
    EXPECT_FALSE(DecompressRtfBytes(simple, 15, out));
    // a truncated stream ends where the data ends
    ASSERT_TRUE(DecompressRtfBytes(simple, 30, out));
    EXPECT_EQ(out.rfind("{\\rtf1", 0), 0u);
}

TEST(PropertyFile, RecordsAsTheAgentReadsThem) {
    auto dir = fs::temp_directory_path() / ("propfile_" + mm::NewGuidText());
    fs::create_directories(dir);
    std::vector<NamedProperty> named = Map({0x8233, 0x8102});
    named[1].propertyId = 0x8012;  // LID 0x8233 at store id 0x8000, LID 0x8102 at 0x8012
    named[0].propertyId = 0x8010;
    NAMED_PROPERTY_MAP map = NAMED_PROPERTY_MAP::FromNamedProperties(named);
    PROPERTY_LIST l;
    Long(l, 0x0E07, 1);
    Time(l, 0x0E06, kStart);  // never written
    Long(l, 0x8010, 7);       // named: LID 0x8233 with its set
    Time(l, 0x8012, kStart);  // LID 0x8102, 8 bytes: zeros
    Long(l, 0x8005, 9);       // named, not in the map: left out
    Long(l, 0x0E07, 2);       // a repeat is written again
    std::string path = (dir / "11comtextjj.tProp").string();
    ASSERT_TRUE(SavePropertyToFIle(l, path, map));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string set = "{00062002-0000-0000-c000-000000000046}";
    auto rec = [](uint16_t id, uint16_t type, const std::string& name, const std::string& data) {
        std::string r;
        mm::Append16(r, id);
        mm::Append16(r, type);
        mm::Append16(r, uint16_t(name.size()));
        r += name;
        mm::Append32(r, uint32_t(data.size()));
        return r + data;
    };
    std::string expected = rec(0x0E07, 3, "FAKE", std::string("\1\0\0\0", 4)) +
                           rec(0x8233, 3, set, std::string("\7\0\0\0", 4)) +
                           rec(0x8102, 0x40, set, std::string(8, '\0')) +
                           rec(0x0E07, 3, "FAKE", std::string("\2\0\0\0", 4));
    EXPECT_EQ(bytes, expected);
    PROPERTY_LIST empty;
    ASSERT_TRUE(SavePropertyToFIle(empty, path, map));
    EXPECT_EQ(fs::file_size(path), 0u);
    fs::remove_all(dir);
}

TEST(ValueRendering, TypesAndValuesAsThePropertyGridShowsThem) {
    PROPERTY_LIST l;
    uint8_t s16[2] = {0xFF, 0xFF};
    l.AddProperty(1, 0x0002, s16, 2);
    uint8_t f32[4] = {0, 0, 0x80, 0x3F};
    l.AddProperty(2, 0x0004, f32, 4);
    uint8_t cur[8] = {12, 0, 0, 0, 0, 0, 0, 0};
    l.AddProperty(3, 0x0006, cur, 8);
    uint8_t b4[4] = {1, 0, 0, 0};
    l.AddProperty(4, 0x000B, b4, 4);
    uint8_t b1[1] = {1};
    l.AddProperty(5, 0x000B, b1, 1);
    Bytes seventeen;
    for (int i = 0; i <= 16; ++i) seventeen.push_back(uint8_t(i));
    l.AddProperty(6, 0x0102, seventeen.data(), seventeen.size());
    l.AddProperty(7, 0x0103, b1, 1);
    const char* expected[] = {
        "-1", "1.000000", "00012", "TRUE", "TRUE", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n10 ", ""};
    for (size_t i = 0; i < l.items.size(); ++i) EXPECT_EQ(GetValueText(l, l.items[i]), expected[i]) << i;
    EXPECT_EQ(GetTypeName(0x0103), "Unknown");
    EXPECT_EQ(GetTypeName(0x101F), "Array of UTF-16 Unicode string values");
    EXPECT_TRUE(IsAddressText("Jo.Smith"));
    EXPECT_FALSE(IsAddressText("Jo Smith"));
    EXPECT_FALSE(IsAddressText("J\xC3\xA4"));
}
