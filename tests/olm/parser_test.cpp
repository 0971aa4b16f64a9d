// The XML item parser on small item texts.
#include <gtest/gtest.h>

#include "olm/item_parser.h"

namespace {

// The values go into the attributes unescaped, so a caller must write entities such as &amp;
// itself. A null name or type leaves that attribute out altogether, which is not the same as an
// empty one.
std::string Addr(const char* tag, const char* address, const char* name = nullptr, const char* type = nullptr) {
    std::string s = std::string("<") + tag + " OPFContactEmailAddressAddress=\"" + address + "\"";
    if (name) s += std::string(" OPFContactEmailAddressName=\"") + name + "\"";
    if (type) s += std::string(" OPFContactEmailAddressType=\"") + type + "\"";
    return s + "/>";
}

std::string Mail(const std::string& inner) { return "<emails><email>" + inner + "</email></emails>"; }

}  // namespace

TEST(OlmItemParser, MailFieldsAndAddressLists) {
    COlmItemParser p;
    std::string xml = Mail(
        "<OPFMessageCopySubject>Fish &amp; chips</OPFMessageCopySubject>"
        "<OPFMessageCopyFromAddresses>" +
        Addr("emailAddress", "o@x.example", "O&apos;Brien &amp; Co") +
        "</OPFMessageCopyFromAddresses>"
        "<OPFMessageCopyToAddresses>" +
        Addr("emailAddress", "jo.ann@x.example", "Jo") + Addr("emailAddress", "ann@x.example") +
        Addr("emailAddress", "jo.ann@x.example", "Jo") +
        "</OPFMessageCopyToAddresses>"
        "<OPFMessageCopyCCAddresses>" +
        Addr("emailAddress", "c@x.example") +
        "</OPFMessageCopyCCAddresses>"
        "<OPFMessageCopySentTime>2019-04-12T10:22:33</OPFMessageCopySentTime>"
        "<OPFMessageCopyHTMLBody><![CDATA[<p>a &amp; b</p>]]></OPFMessageCopyHTMLBody>"
        "<OPFMessageGetIsRead>0</OPFMessageGetIsRead>");
    ASSERT_TRUE(p.ParseItemText(xml));
    EXPECT_EQ(p.m_nItemKind, OLM_KIND_MAIL);
    EXPECT_EQ(p.m_strSubject, "Fish & chips");
    EXPECT_EQ(p.m_strFrom, "O'Brien & Co<o@x.example>");
    // The repeat is dropped; an address that is part of another one is kept.
    EXPECT_EQ(p.m_strTo, "Jo<jo.ann@x.example>;ann@x.example");
    EXPECT_EQ(p.m_strCC, "c@x.example");
    // The T becomes a space and the clock time stays as it is. Mail times get no shift to local
    // time, unlike the dates of tasks and notes.
    EXPECT_EQ(p.m_strSentTime, "2019-04-12 10:22:33");
    EXPECT_EQ(p.m_strReceivedTime, "2019-04-12 10:22:33");  // falls back on the sent time
    EXPECT_EQ(p.m_strHTMLBody, "<p>a &amp; b</p>");         // CDATA as it stands
    EXPECT_EQ(p.m_strIsRead, "0");
}

TEST(OlmItemParser, ReceivedTimeFallsBackOnTheModificationDate) {
    COlmItemParser p;
    ASSERT_TRUE(p.ParseItemText(Mail("<OPFMessageCopyModDate>2019-01-02T03:04:05</OPFMessageCopyModDate>")));
    EXPECT_EQ(p.m_strReceivedTime, "2019-01-02 03:04:05");
}

TEST(OlmItemParser, EmptyElementKeepsTheFieldAndLowerCaseNamesAreNotFields) {
    COlmItemParser p;
    ASSERT_TRUE(p.ParseItemText(Mail("<OPFMessageCopySubject>First</OPFMessageCopySubject>")));
    // The same parser reads a second text without a reset, so mail fields carry over between
    // parses. An empty element that overwrote would leave "" here, and a field match that ignored
    // case would leave "x".
    ASSERT_TRUE(p.ParseItemText(Mail("<OPFMessageCopySubject/><opfmessagecopysubject>x</opfmessagecopysubject>")));
    EXPECT_EQ(p.m_strSubject, "First");
    // Because fields survive a parse, a parser reused for an unrelated mail needs this call first.
    // Otherwise a mail without a subject would show the one before it.
    p.ResetMailFields();
    EXPECT_EQ(p.m_strSubject, "");
}

TEST(OlmItemParser, ContactsWithAddressTypes) {
    COlmItemParser p;
    // Container and item tags are accepted in mixed case (Contacts, CONTACT), while the field
    // names inside keep their exact case. Types 0 and 2 land in the first and third address
    // fields, and two addresses of one type are joined with "; ". The address of type 3 shows up
    // in none of the three, and the messenger list keeps type 5 but not type 1.
    std::string xml =
        "<Contacts><contact><OPFContactCopyDisplayName>Carol</OPFContactCopyDisplayName>"
        "<OPFContactCopyEmailAddressList>" +
        Addr("contactEmailAddress", "a@w", nullptr, "0") + Addr("contactEmailAddress", "b@w", nullptr, "0") +
        Addr("contactEmailAddress", "c@o", nullptr, "2") + Addr("contactEmailAddress", "d@x", nullptr, "3") +
        "</OPFContactCopyEmailAddressList>"
        "<OPFContactCopyIMAddressList>" +
        Addr("im", "im@x", nullptr, "5") + Addr("im", "no@x", nullptr, "1") +
        "</OPFContactCopyIMAddressList>"
        "<OPFContactCopyBirthday>1980-01-01T00:00:00</OPFContactCopyBirthday>"
        "<OPFContactCopyNotes>Notes of Carol</OPFContactCopyNotes>"
        "</contact><CONTACT><OPFContactCopyDisplayName>Dave</OPFContactCopyDisplayName></CONTACT></Contacts>";
    ASSERT_TRUE(p.ParseItemText(xml));
    EXPECT_EQ(p.m_nItemKind, OLM_KIND_CONTACTS);
    ASSERT_EQ(p.m_listContacts.size(), 2u);
    const CNT_DETAILS& c = p.m_listContacts[0];
    EXPECT_EQ(c.strEmailAddress1, "a@w; b@w");
    EXPECT_EQ(c.strEmailAddress2, "");
    EXPECT_EQ(c.strEmailAddress3, "c@o");
    EXPECT_EQ(c.strIMAddress, "im@x");
    EXPECT_EQ(c.strBirthday, "1980-01-01 00:00:00");
    // The second contact lacks the first one's last field: it stays empty.
    EXPECT_EQ(p.m_listContacts[1].strDisplayName, "Dave");
    EXPECT_EQ(p.m_listContacts[1].strNotes, "");
}

TEST(OlmItemParser, ContainerWithoutItemsGivesOneEmptyRecord) {
    COlmItemParser p;
    ASSERT_TRUE(p.ParseItemText("<contacts/>"));
    // Code that walks the list must expect this blank record and use IsEmpty to tell it from a
    // real contact.
    ASSERT_EQ(p.m_listContacts.size(), 1u);
    EXPECT_TRUE(p.m_listContacts[0].IsEmpty());
}

TEST(OlmItemParser, CalendarAttendeesAndCategories) {
    COlmItemParser p;
    std::string xml =
        "<appointments><appointment><OPFCalendarEventCopySummary>S</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyAttendeeList>" +
        Addr("a", "bob@x", "Bob") + Addr("a", "bob@x", "Bob") +
        "</OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventCopyCategoryList><c OPFCategoryCopyName=\"Work\"/><c OPFCategoryCopyName=\"R &amp; D\"/>"
        "</OPFCalendarEventCopyCategoryList>"
        "<OPFCalendarEventCopyCategoryList><c OPFCategoryCopyName=\"Late\"/></OPFCalendarEventCopyCategoryList>"
        "</appointment><appointment><OPFCalendarEventCopySummary>T</OPFCalendarEventCopySummary></appointment>"
        "<appointment/></appointments>";
    ASSERT_TRUE(p.ParseItemText(xml));
    EXPECT_EQ(p.m_nItemKind, OLM_KIND_CALENDAR);
    ASSERT_EQ(p.m_listCalendar.size(), 3u);  // the last, empty one is closed by the file's end
    // Attendees keep their repeats, unlike the recipients of a mail, and only the address is used,
    // not the name. Categories of several lists in one event run together into a single text.
    EXPECT_EQ(p.m_listCalendar[0].strAttendeeList, "bob@x;bob@x");
    EXPECT_EQ(p.m_listCalendar[0].strCategoryList, "Work,R & D,Late");
    EXPECT_EQ(p.m_listCalendar[1].strSummary, "T");
    EXPECT_EQ(p.m_listCalendar[1].strAttendeeList, "");
}

TEST(OlmItemParser, TasksAndNotesShiftTheirDatesToLocalTime) {
    // The expected times hold only in this zone, and tzset makes the C library take up the new
    // value. The setting stays in force for the tests that run later in this process.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    COlmItemParser p;
    ASSERT_TRUE(
        p.ParseItemText("<tasks><task><OPFTaskCopyName>A</OPFTaskCopyName>"
                        "<OPFTaskCopyDueDateTime>2015-04-20T23:30:00</OPFTaskCopyDueDateTime></task></tasks>"));
    ASSERT_EQ(p.m_listTasks.size(), 1u);
    // Berlin is two hours ahead of UTC in April, so 23:30 becomes 01:30 of the next day. The
    // January note below moves by one hour only, so the offset must come from the date being
    // converted and not from today's.
    EXPECT_EQ(p.m_listTasks[0].strDueDateTime, "2015-04-21 01:30:00");
    ASSERT_TRUE(
        p.ParseItemText("<notes><note><OPFNoteCopyTitle>N</OPFNoteCopyTitle>"
                        "<OPFNoteCopyModDate>2015-01-10T12:00:00</OPFNoteCopyModDate></note></notes>"));
    EXPECT_EQ(p.m_nItemKind, OLM_KIND_NOTES);
    ASSERT_EQ(p.m_listNotes.size(), 1u);
    EXPECT_EQ(p.m_listNotes[0].strModDate, "2015-01-10 13:00:00");
}

TEST(OlmItemParser, AddressSnippets) {
    // Mode 0 gives "Name<address>", or the bare address when there is no name, while mode 1 gives
    // the address alone whatever the element is called. Entities are decoded, &#233; into the two
    // UTF-8 bytes C3 A9. A snippet cut off inside an attribute gives an empty text.
    struct Case {
        std::string xml;
        int mode;
        const char* expected;
    } cases[] = {
        {Addr("emailAddress", "a@x", "Ann"), 0, "Ann<a@x>"},
        {Addr("emailAddress", "a@x"), 0, "a@x"},
        {Addr("other", "a@x", "Ann"), 0, ""},  // mode 0 needs an emailAddress snippet
        {Addr("other", "a@x", "Ann"), 1, "a@x"},
        {Addr("emailAddress", "a&amp;b@x", "A &lt;B&gt; &#233;"), 0, "A <B> \xC3\xA9<a&b@x>"},
        {"<emailAddress OPFContactEmailAddressName=\"open", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(COlmItemParser::ExtractAddress(c.xml, c.mode), c.expected) << c.xml;
    EXPECT_EQ(COlmItemParser::GetEmailAddressType("<e OPFContactEmailAddressType=\"2\"/>"), 2);
    // A type that is not a number reads as 0, so the result cannot be told from a real type 0.
    EXPECT_EQ(COlmItemParser::GetEmailAddressType("<e OPFContactEmailAddressType=\"x\"/>"), 0);
}

TEST(OlmItemParser, DamagedFilesChangeNothing) {
    COlmItemParser p;
    ASSERT_TRUE(p.ParseItemText(Mail("<OPFMessageCopySubject>Kept</OPFMessageCopySubject>")));
    // The subject "x" is complete enough to be read before the text breaks off. Storing fields
    // while still parsing would replace "Kept", so nothing may be taken over until the whole text
    // has proved well formed.
    EXPECT_FALSE(p.ParseItemText("<emails><email><OPFMessageCopySubject>x"));
    EXPECT_FALSE(p.ParseItemText(""));
    EXPECT_FALSE(p.ParseItemFile("/nonexistent/file.xml"));
    EXPECT_EQ(p.m_strSubject, "Kept");
    // Very deep nesting is walked only to a bounded depth.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    deep += "<OPFMessageCopySubject>Deep</OPFMessageCopySubject>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    // The result is not checked, since the parser may accept or refuse such a text. What counts is
    // that 100000 levels do not exhaust the stack and that the subject at the bottom is not picked
    // up.
    p.ParseItemText(deep);
    EXPECT_EQ(p.m_strSubject, "Kept");
}
