/*
 * These tests fix the format of the agent's item record file and the behaviour of the text helpers
 * applied to its fields. The record tests encode text with EncodeItemFileText, mostly built by
 * ITEM_DETAILS::ToText, write it to a scratch folder and read it back with ReadItemFile, so writer
 * and reader are held to one format. The lines come in a fixed order, and a short or absent file
 * leaves the remaining fields at their defaults. The last test calls the block, number and date
 * helpers directly, with no file involved.
 */
#include <gtest/gtest.h>

#include "agent/item_file.h"
#include "agent/item_text.h"
#include "agent_test_util.h"
#include "engine/save_records.h"
#include "platform/agent_records/agent_records.h"

using namespace agent;
using namespace agent_test;

namespace {

// The file name is the same on every call, so a second call in one folder replaces the record of
// the first.
AGENT_ITEM_RECORD ReadText(const ScratchDir& dir, const std::string& utf8) {
    WriteFile(dir / "item.t", agentrec::EncodeItemFileText(utf8));
    return ReadItemFile(dir / "item.t");
}

}  // namespace

TEST(ItemFile, TheExampleRecordIsWrittenByteForByte) {
    ScratchDir dir;
    ITEM_DETAILS d;
    d.subject = "Hello";
    WriteFile(dir / "item.t", agentrec::EncodeItemFileText(d.ToText()));
    std::string expected;
    // Each ASCII character is written as its byte and a zero byte, which is UTF-16LE, and no byte
    // order mark goes first: "E" is 45 00.
    for (char c : std::string("EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>Hello\r\n0\r\n0\r\n0\r\n")) {
        expected += c;
        expected += '\0';
    }
    EXPECT_EQ(ReadFile(dir / "item.t"), expected);
    AGENT_ITEM_RECORD r = ReadItemFile(dir / "item.t");
    EXPECT_EQ(r.kind, kItemMail);
    EXPECT_EQ(r.rtfPath, "NO");
    EXPECT_EQ(r.date, "0");
    EXPECT_EQ(r.messageClass, "IPM.Note");
    EXPECT_EQ(r.subject, "Hello");
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.iconIndex, 0);
    EXPECT_EQ(r.importance, 0);
    EXPECT_EQ(r.body, "");
}

TEST(ItemFile, RecordsWrittenByTheEngineReadBackAsTheAgentDefinesThem) {
    ScratchDir dir;
    const std::string bigLine(1000, 'x');
    std::string bigBody, bigExpected;
    for (int i = 0; i < 100; ++i) {
        bigBody += bigLine + "\r\n";
        bigExpected += bigLine + "\r";  // each line keeps its CR and loses its LF
    }
    struct Case {
        const char* name;
        void (*fill)(ITEM_DETAILS&);
        // Filled by position: kind, RTF path, date, class, flags, body, icon index, importance,
        // subject. That is not the order of the lines in the file.
        AGENT_ITEM_RECORD want;
    };
    std::vector<Case> cases = {
        {"non-ASCII subject and class",
         [](ITEM_DETAILS& d) {
             // The literal is split before "e" because a hex escape takes in every hex digit that
             // follows it. The text covers UTF-8 sequences of two, three and four bytes.
             d.subject =
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8";
             d.messageClass = "IPM.Note.SMIME";
             d.date = 132223104000000000ULL;
             d.messageFlags = 1;
         },
         {kItemMail, "NO", "132223104000000000", "IPM.Note.SMIME", 1, "", 0, 0,
          "Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8"}},
        {"subject line breaks, report class, category",
         [](ITEM_DETAILS& d) {
             // CR and LF each turn into a blank, so two blanks stand between the words.
             d.subject = "two\r\nlines";
             d.messageClass = "REPORT.IPM.Note.NDR";
             d.importance = 2;
             // The category shares a line with the importance, as in "2<CATEGORY>Red", and the
             // number must still read as 2.
             d.category = "Red";
             d.iconIndex = 0x106;
         },
         {kItemMail, "NO", "0", "IPM.Note", 0, "", 0x106, 2, "two  lines"}},
        {"a subject holding the tag text loses it",
         [](ITEM_DETAILS& d) { d.subject = "a SUBJECT> b <SUBJECT>c"; },
         {kItemMail, "NO", "0", "IPM.Note", 0, "", 0, 0, "a  b c"}},
        {"other kind, RTF path and body lines",
         [](ITEM_DETAILS& d) {
             d.kind = "CALENDER";
             d.rtfBodyPath = "/w/b\xC3\xA9.rtf";
             d.messageClass = "IPM.Appointment";
             // The reader takes out the "Body : " label as well as each LF, which leaves
             // "A\rB\rC".
             d.body = "A\r\nBody : B\r\nC";
         },
         {kItemAppointment, "/w/b\xC3\xA9.rtf", "0", "IPM.Appointment", 0, "A\rB\rC", 0, 0, ""}},
    };
    for (auto& c : cases) {
        ITEM_DETAILS d;
        c.fill(d);
        AGENT_ITEM_RECORD r = ReadText(dir, d.ToText());
        EXPECT_EQ(r.kind, c.want.kind) << c.name;
        EXPECT_EQ(r.rtfPath, c.want.rtfPath) << c.name;
        EXPECT_EQ(r.date, c.want.date) << c.name;
        EXPECT_EQ(r.messageClass, c.want.messageClass) << c.name;
        EXPECT_EQ(r.flags, c.want.flags) << c.name;
        EXPECT_EQ(r.body, c.want.body) << c.name;
        EXPECT_EQ(r.iconIndex, c.want.iconIndex) << c.name;
        EXPECT_EQ(r.importance, c.want.importance) << c.name;
        EXPECT_EQ(r.subject, c.want.subject) << c.name;
    }

    ITEM_DETAILS big;
    big.subject = "big";
    big.body = bigBody + "\xC3\xA9nd";
    AGENT_ITEM_RECORD r = ReadText(dir, big.ToText());
    EXPECT_EQ(r.subject, "big");
    EXPECT_EQ(r.body.size(), bigExpected.size() + 4);
    EXPECT_EQ(r.body, bigExpected + "\xC3\xA9nd");
}

TEST(ItemFile, KeywordsLinesAndMissingFiles) {
    ScratchDir dir;
    struct KindCase {
        const char* line;
        int32_t kind;
    } kinds[] = {{"CALENDER", 1}, {"xxTASKxx", 2},       {"CONTACT", 3},   {"JOURNAL", 4},
                 {"NOTES", 5},    {"CALENDER EMAIL", 0}, {"calender", -1}, {"", -1}};
    // The keyword may stand anywhere in the line, in upper case only, and EMAIL wins over CALENDER
    // when both are there.
    for (const auto& k : kinds) EXPECT_EQ(ItemKindFromKeyword(k.line), k.kind) << k.line;

    // A line 4 that begins with the tag: the whole line is the class and the subject is empty.
    AGENT_ITEM_RECORD r = ReadText(dir, "EMAIL\r\nNO\r\n0\r\n<SUBJECT>Hi\r\n2\r\n0\r\n1<CATEGORY>Blue\r\n");
    EXPECT_EQ(r.messageClass, "<SUBJECT>Hi");
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.flags, 2);
    EXPECT_EQ(r.importance, 1);

    // Fewer than eight lines: the rest stay empty and zero.
    r = ReadText(dir, "TASK\r\nNO\r\n");
    EXPECT_EQ(r.kind, kItemTask);
    EXPECT_EQ(r.date, "");
    EXPECT_EQ(r.messageClass, "");
    EXPECT_EQ(r.importance, 0);

    r = ReadItemFile(dir / "missing.t");
    EXPECT_EQ(r.kind, kItemNone);
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.flags, 0);
}

TEST(ItemText, BlocksNumbersAndDates) {
    const std::string body = "pre<ITEM>Location : Room 1</ITEM>mid<ITEM>Start : 5</ITEM>post";
    EXPECT_EQ(CountItemBlocks(body), 2);
    EXPECT_EQ(CountItemBlocks("x<ITEM>open"), 0);
    EXPECT_EQ(GetItemBlock(body, 0), "Location : Room 1");
    EXPECT_EQ(GetItemBlock(body, 1), "Start : 5");
    EXPECT_EQ(GetItemBlock(body, 2), "");
    EXPECT_EQ(GetItemBlock("<ITEM>a : b<ITEM>c : d</ITEM>", 0), "a : bc : d");
    // GetItemBlock reads an unclosed block to the end of the text, though CountItemBlocks does not
    // count such a block.
    EXPECT_EQ(GetItemBlock("<ITEM>open to the end<ITEM>x", 0), "open to the endx");

    struct IntCase {
        const char* text;
        int32_t value;
    } ints[] = {{"  -12abc", -12}, {"abc", 0}, {"+7", 7}, {"2<CATEGORY>Red", 2}, {"99999999999", INT32_MAX}};
    // Parsing skips leading blanks, stops at the first character that is not a digit, gives 0 when
    // there is no number, and clamps at INT32_MAX.
    for (const auto& c : ints) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;

    EXPECT_EQ(StripLineBreaks("a\r\nb\rc\nd"), "abcd");
    EXPECT_EQ(RemoveText("xSUBJECT>ySUBJECT>", "SUBJECT>"), "xy");

    auto d = ParseLabelDate("Creation Date : 132223104000000000");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ticks, 132223104000000000ULL);
    EXPECT_FALSE(ParseLabelDate("0"));
    EXPECT_FALSE(ParseLabelDate("-5"));
    EXPECT_FALSE(ParseLabelDate("abc"));

    // Fewer than eight bytes are the high bytes, in their order.
    const uint8_t four[4] = {0x01, 0x02, 0x03, 0x04};
    // The bytes are little-endian and fill the top of the value, so 01 02 03 04 becomes 0x04030201
    // shifted left by 32 bits.
    EXPECT_EQ(FileTimeFromBytes(four, 4), 0x0403020100000000ULL);
    const uint8_t far[4] = {0x00, 0x00, 0x00, 0x7F};  // past the year 3000
    EXPECT_EQ(FileTimeFromBytes(far, 4), 0u);
    const uint8_t three[3] = {0x20, 0xD5, 0x01};  // high bytes of a 2020 date
    EXPECT_EQ(FileTimeFromBytes(three, 3), 0x01D5200000000000ULL);
    const uint8_t eight[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0xD5, 0x01};
    EXPECT_EQ(FileTimeFromBytes(eight, 8), 0x01D5200000000000ULL);
    // Lengths 9 and 0 both give 0; the array has eight bytes, so a ninth must not be read.
    EXPECT_EQ(FileTimeFromBytes(eight, 9), 0u);
    EXPECT_EQ(FileTimeFromBytes(eight, 0), 0u);
    EXPECT_FALSE(DateTextFromBytes(eight, 8).empty());
    const uint8_t y1850[8] = {0, 192, 25, 106, 228, 40, 23, 1};  // 1 January 1850
    EXPECT_TRUE(DateTextFromBytes(y1850, 8).empty());

    const uint8_t ansi[] = {'a', 0x80, 0, 'b'};
    // Byte 0x80 is the euro sign in Windows-1252, and the zero byte ends the text before "b".
    EXPECT_EQ(TextFromAnsiBytes(ansi, sizeof ansi), "a\xE2\x82\xAC");
}
