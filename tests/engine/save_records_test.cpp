/*
 * Pins down the text that ITEM_DETAILS::ToText builds from a record, line by line, and what the
 * call does to the record. The tests start from a default record, set some fields and compare the
 * whole string, so a change in field order, line ends or default values shows up at once. ToText
 * also writes its cleaned values back into the record, and Reset returns it to the defaults.
 */
#include <gtest/gtest.h>

#include "engine/save_records.h"

// The message class and the subject share the fourth line, split by the <SUBJECT> mark, so one
// subject gives seven lines and not eight.
TEST(ItemDetails, ResetRecordGivesTheSevenLinesOfAPlainMailItem) {
    ITEM_DETAILS d;
    d.subject = "Hello";
    EXPECT_EQ(d.ToText(), "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>Hello\r\n0\r\n0\r\n0\r\n");
}

TEST(ItemDetails, FieldsAndNormalisation) {
    struct Case {
        const char* name;
        void (*fill)(ITEM_DETAILS&);
        const char* text;
    } cases[] = {
        {"line breaks in the subject become blanks", [](ITEM_DETAILS& d) { d.subject = "a\r\nb\nc\rd"; },
         "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>a  b c d\r\n0\r\n0\r\n0\r\n"},
        {"report class becomes IPM.Note", [](ITEM_DETAILS& d) { d.messageClass = "REPORT.IPM.Note.NDR"; },
         "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>\r\n0\r\n0\r\n0\r\n"},
        {"a category follows the importance", [](ITEM_DETAILS& d) { d.category = "Red"; },
         "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>\r\n0\r\n0\r\n0<CATEGORY>Red\r\n"},
        {"every field",
         [](ITEM_DETAILS& d) {
             d.kind = "CALENDER";
             d.rtfBodyPath = "/w/body.rtf";
             d.date = 132223104000000000ULL;
             d.messageClass = "IPM.Appointment";
             d.messageFlags = 1;
             // Numbers are written in decimal: 0x105 comes out as 261.
             d.iconIndex = 0x105;
             d.importance = -3;
             d.subject = "S";
             // The body follows the importance line as it stands: its own line break is kept and
             // none is added at its end.
             d.body = "<ITEM>Location : Room</ITEM>\r\nlast line";
             d.furtherText = "not written";
         },
         "CALENDER\r\n/w/body.rtf\r\n132223104000000000\r\nIPM.Appointment<SUBJECT>S\r\n1\r\n261\r\n-3\r\n"
         "<ITEM>Location : Room</ITEM>\r\nlast line"},
    };
    for (const auto& c : cases) {
        ITEM_DETAILS d;
        c.fill(d);
        EXPECT_EQ(d.ToText(), c.text) << c.name;
    }
}

TEST(ItemDetails, ToTextNormalisesTheRecordItselfAndResetRestoresIt) {
    ITEM_DETAILS d;
    // CR and LF are replaced one by one, so a CRLF pair leaves two blanks.
    d.subject = "x\r\ny";
    d.messageClass = "REPORT.IPM.Note.DR";
    d.ToText();
    EXPECT_EQ(d.subject, "x  y");
    EXPECT_EQ(d.messageClass, "IPM.Note");
    // A class that only contains the report prefix later is left alone.
    d.messageClass = "IPM.REPORT.IPM.Note";
    d.ToText();
    EXPECT_EQ(d.messageClass, "IPM.REPORT.IPM.Note");

    d.kind = "TASK";
    d.date = 5;
    d.body = "b";
    d.Reset();
    EXPECT_EQ(d.kind, "EMAIL");
    EXPECT_EQ(d.date, 0u);
    EXPECT_TRUE(d.body.empty());
    EXPECT_TRUE(d.subject.empty());
}
