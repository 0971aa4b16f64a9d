// Appointments, tasks, journal entries, notes, contacts and distribution lists written by the
// agent in-process: the labelled blocks of the item file, the members they set, contact
// pictures, list members, the attachment list file and the Exchange dialogs' logic.
#include <gtest/gtest.h>
#include <zlib.h>

#include "agent/exchange_dialogs.h"
#include "agent/item_text.h"
#include "agent/item_writers.h"
#include "agent/outlook_handler.h"
#include "platform/core/utf16.h"
#include "platform/items/text_util.h"
#include "platform/mapi/tags.h"
#include "test_agent.h"

using namespace agent;
using namespace agent_test;
namespace fs = std::filesystem;
using outlook::ItemObject;
using outlook::RDOMail;

namespace {

// Counted in 100 ns ticks since 1601, as FILETIME is. Date blocks carry this number as decimal
// text.
constexpr uint64_t kJan2020 = 132223104000000000ULL;  // 2020-01-01 00:00 UTC
// 3600 seconds times 10,000,000 ticks a second.
constexpr uint64_t kHour = 36000000000ULL;

// Gives null when the message lacks the property, which some tests use as their proof that a block
// was ignored.
const mapi::Property* Named(const mapi::Message& m, const mapi::Guid& set, uint32_t lid) {
    return m.props.GetNamed(mapi::NamedKey::Id(set, lid));
}
// An absent property and one that holds another type both give "<missing>", so a failed comparison
// prints something readable instead of throwing.
std::string NamedText(const mapi::Message& m, const mapi::Guid& set, uint32_t lid) {
    const mapi::Property* p = Named(m, set, lid);
    auto* s = p ? std::get_if<std::string>(&p->value) : nullptr;
    return s ? *s : "<missing>";
}
// 0 stands for an absent property or one that is not a time. The times expected by the tests are
// above zero, so it cannot pass for a match.
uint64_t NamedTime(const mapi::Message& m, const mapi::Guid& set, uint32_t lid) {
    const mapi::Property* p = Named(m, set, lid);
    auto* t = p ? std::get_if<mapi::FileTime>(&p->value) : nullptr;
    return t ? t->ticks : 0;
}
// For properties with a plain 16-bit id; those named by a GUID and a number go through NamedText.
// Both use the same marker for a missing value.
std::string Text(const mapi::Message& m, uint16_t id) { return m.props.GetString(id).value_or("<missing>"); }

// The separator is a blank, a colon and a blank, and the reader needs it exactly so. The line end
// falls outside the closing tag and is not part of the value.
std::string Block(const std::string& label, const std::string& value) {
    return "<ITEM>" + label + " : " + value + "</ITEM>\r\n";
}

// Without parts the message is a single plain text. With parts it is multipart: the body becomes
// the first part, the given parts follow as they are, and "--b--" closes the message. The parts
// must therefore open with "--b" and end with a line break, which Part sees to.
std::string Eml(const std::string& subject, const std::string& body = "", const std::string& parts = "") {
    std::string m = "From: Ann <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: " + subject +
                    "\r\nDate: Wed, 01 Jan 2020 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    if (parts.empty()) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    return m + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + body +
           "\r\n" + parts + "--b--\r\n";
}

// Opens with the boundary "b" that Eml declares, so several parts can simply be joined. Base64
// lets the content hold bytes that would not survive as mail text.
std::string Part(const std::string& name, const std::string& bytes) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + items::detail::Base64Lines(bytes) + "\r\n";
}

// Kind and class are set apart because the kind alone does not decide what is written: "CONTACT"
// serves both for IPM.Contact and for IPM.DistList.
ITEM_DETAILS Details(const std::string& kind, const std::string& cls, const std::string& subject,
                     const std::string& body) {
    ITEM_DETAILS d;
    d.kind = kind;
    d.messageClass = cls;
    d.subject = subject;
    d.body = body;
    d.messageFlags = 1;
    return d;
}

// An in-memory item of that class, with no store behind it.
std::unique_ptr<RDOMail> NewItem(const std::string& cls) { return std::make_unique<RDOMail>(nullptr, 0, cls); }

}  // namespace

// ---- writing each kind ---------------------------------------------------------------------------

TEST(AgentKinds, EachKindIsWrittenAsItsObjectWithTheFieldsItsBlocksSet) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    ASSERT_EQ(a.Select("Items\\"), 1);
    // The two times lie one hour apart, which is where the durations of 60 minutes checked further
    // down come from.
    const std::string start = std::to_string(kJan2020), end = std::to_string(kJan2020 + kHour);
    struct Case {
        const char* kind;
        const char* cls;
        std::string body;
    } cases[] = {
        {"CALENDER", "IPM.Appointment",
         Block("START TIME", start) + Block("END TIME", end) + Block("Location", "Room 1") + Block("Show As", "2") +
             Block("To Attendees", "Cy <cy@example.com>; Dee") + Block("Send As ICAL Boolean", "0")},
        {"TASK", "IPM.Task",
         Block("START DATE", start) + Block("DUE DATE", end) + Block("COMPLETED DATE", end) +
             Block("TASK OWNER", "Ann") + Block("TASK ROLE", "Lead")},
        {"JOURNAL", "IPM.Activity",
         Block("START TIME", start) + Block("END TIME", end) + Block("TYPE DESCRIPTION", "Phone call") +
             Block("COMPANY", "Acme; Beta") + Block("CATAGORIES", "Red;Blue")},
        {"NOTES", "IPM.StickyNote", Block("Location", "not parsed")},
        {"CONTACT", "IPM.Contact",
         Block("GIVEN NAME", "Ann") + Block("SURNAME", "Lee") + Block("EMAIL1 EMAIL ADDRESS", "ann@example.com") +
             Block("EMAIL2 EMAIL ADDRESS", "ann@home.example") + Block("EMAIL3 EMAIL ADDRESS", "a@other.example") +
             Block("HOME ADDRESS CITY", "Springfield") + Block("WORK ADDRESS STREET", "1 Main St") +
             Block("BIRTHDAY", start)},
        {"CONTACT", "IPM.DistList",
         Block("DISTRIBUTION LIST", "Team") + Block("CONTACT DL ITEM", " Cy TYPE : SMTP EMAIL ID : cy@example.com") +
             Block("CONTACT DL ITEM", "Dee TYPE : SMTP EMAIL ID : dee@example.com")},
    };
    for (const auto& c : cases) {
        // Appointments and tasks keep the imported body; the other kinds have none from this message.
        bool keepsBody = std::string(c.kind) == "CALENDER" || std::string(c.kind) == "TASK" ||
                         std::string(c.kind) == "NOTES";
        // The class is also passed as the subject. An empty message body for the journal entry and
        // the contacts leaves room for the labelled text to become the body.
        a.Put(Eml(c.cls, keepsBody ? "imported body" : ""), Details(c.kind, c.cls, c.cls, c.body));
        EXPECT_EQ(a.Write(), 1) << c.cls;
    }
    auto got = a.ScratchItems();
    // The checks below index the items by position, so a missing one must end the test here.
    ASSERT_EQ(got.size(), std::size(cases));
    // Items come back in the order they were written, so got[i] belongs to cases[i].
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Text(got[i], 0x001A), cases[i].cls);

    const auto& appt = got[0];
    EXPECT_EQ(NamedTime(appt, mapi::PSETID_Appointment, 0x820D), kJan2020);
    EXPECT_EQ(NamedTime(appt, mapi::PSETID_Appointment, 0x820E), kJan2020 + kHour);
    EXPECT_EQ(NamedText(appt, mapi::PSETID_Appointment, 0x8208), "Room 1");
    EXPECT_EQ(std::get<int32_t>(Named(appt, mapi::PSETID_Appointment, 0x8205)->value), 2);
    // No block gives a duration: it is worked out from start and end, 36,000,000,000 ticks divided
    // by 600,000,000 ticks a minute, which is 60.
    EXPECT_EQ(std::get<int32_t>(Named(appt, mapi::PSETID_Appointment, 0x8213)->value), 60);
    EXPECT_TRUE(std::get<bool>(Named(appt, mapi::PSETID_Appointment, 0x8200)->value));  // the label alone sets it
    // This property keeps the attendee text whole, address included, while the recipient table
    // checked next holds the names taken from it.
    EXPECT_EQ(NamedText(appt, mapi::PSETID_Appointment, 0x823B), "Cy <cy@example.com>; Dee");
    // The required attendees replace the message's To recipients.
    std::vector<std::string> to;
    // Recipients of other types are passed over. The text is split at the semicolon; "Cy" loses
    // its address in angle brackets, and "Dee" is accepted with no address at all.
    for (auto& r : appt.recipients)
        if (r.props.GetInt(0x0C15) == mapi::MAPI_TO) to.push_back(r.props.GetString(0x3001).value_or(""));
    EXPECT_EQ(to, (std::vector<std::string>{"Cy", "Dee"}));
    // The display text has to follow the replaced recipients. If it were left from the import, it
    // would still name the message's own To recipient.
    EXPECT_EQ(Text(appt, 0x0E04), "Cy; Dee");
    EXPECT_NE(Text(appt, 0x1000).find("imported body"), std::string::npos);

    const auto& task = got[1];
    EXPECT_EQ(NamedTime(task, mapi::PSETID_Task, 0x8104), kJan2020);
    EXPECT_EQ(NamedTime(task, mapi::PSETID_Task, 0x8105), kJan2020 + kHour);
    EXPECT_EQ(NamedTime(task, mapi::PSETID_Task, 0x810F), kJan2020 + kHour);
    // No block sets this flag; the completed date brings it along, so the task has both the date
    // and the mark of being complete.
    EXPECT_TRUE(std::get<bool>(Named(task, mapi::PSETID_Task, 0x811C)->value));
    EXPECT_EQ(NamedText(task, mapi::PSETID_Task, 0x811F), "Ann");
    EXPECT_EQ(NamedText(task, mapi::PSETID_Task, 0x8127), "Lead");

    const auto& journal = got[2];
    EXPECT_EQ(NamedTime(journal, mapi::PSETID_Log, 0x8706), kJan2020);
    EXPECT_EQ(NamedTime(journal, mapi::PSETID_Log, 0x8708), kJan2020 + kHour);
    // The journal entry gets its duration in minutes from the same pair of times, under a property
    // of its own.
    EXPECT_EQ(std::get<int32_t>(Named(journal, mapi::PSETID_Log, 0x8707)->value), 60);
    EXPECT_EQ(NamedText(journal, mapi::PSETID_Log, 0x8700), "Phone call");
    // "Acme; Beta" becomes two strings, and the blank after the semicolon is dropped.
    EXPECT_EQ(std::get<std::vector<std::string>>(Named(journal, mapi::PSETID_Common, 0x8539)->value),
              (std::vector<std::string>{"Acme", "Beta"}));
    // Categories live under a name given as text, not as a number, so the helper Named cannot look
    // them up. The block's label is spelled "CATAGORIES", and it is matched in that spelling.
    auto* keywords = journal.props.GetNamed(mapi::NamedKey::String(mapi::PS_PUBLIC_STRINGS, "Keywords"));
    ASSERT_NE(keywords, nullptr);
    EXPECT_EQ(std::get<std::vector<std::string>>(keywords->value), (std::vector<std::string>{"Red", "Blue"}));
    // Its import gave no body: the labelled text without the tags, line ends whole, is the body.
    EXPECT_EQ(Text(journal, 0x1000).substr(0, 28), "START TIME : " + start.substr(0, 15));
    EXPECT_NE(Text(journal, 0x1000).find("\r\nEND TIME : "), std::string::npos);
    EXPECT_EQ(Text(journal, 0x1000).find("<ITEM>"), std::string::npos);

    const auto& note = got[3];
    EXPECT_EQ(Named(note, mapi::PSETID_Appointment, 0x8208), nullptr);  // a note's blocks are not read
    // With its blocks unread, the note's text can only come from the imported message.
    EXPECT_NE(Text(note, 0x1000).find("imported body"), std::string::npos);

    const auto& contact = got[4];
    EXPECT_EQ(Text(contact, 0x3A06), "Ann");
    EXPECT_EQ(Text(contact, 0x3A11), "Lee");
    EXPECT_EQ(NamedText(contact, mapi::PSETID_Address, 0x8083), "ann@example.com");
    // No block named an address type; setting the address alone fills in SMTP.
    EXPECT_EQ(NamedText(contact, mapi::PSETID_Address, 0x8082), "SMTP");
    EXPECT_EQ(NamedText(contact, mapi::PSETID_Address, 0x8093), "ann@home.example");
    EXPECT_EQ(NamedText(contact, mapi::PSETID_Address, 0x80A3), "a@other.example");
    // The list holds the zero-based positions of the addresses in use. The number checked after it
    // says the same as bits: 1 + 2 + 4 = 7. Both have to change together when an address is added.
    EXPECT_EQ(std::get<std::vector<int32_t>>(Named(contact, mapi::PSETID_Address, 0x8028)->value),
              (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::get<int32_t>(Named(contact, mapi::PSETID_Address, 0x8029)->value), 7);
    EXPECT_EQ(Text(contact, 0x3A59), "Springfield");
    // One block fills two properties, this named one for the work address and the plain one
    // checked next. A change to the street setter has to keep them equal.
    EXPECT_EQ(NamedText(contact, mapi::PSETID_Address, 0x8045), "1 Main St");
    EXPECT_EQ(Text(contact, 0x3A29), "1 Main St");
    EXPECT_EQ(contact.props.GetTime(0x3A42)->ticks, kJan2020);

    const auto& list = got[5];
    EXPECT_EQ(NamedText(list, mapi::PSETID_Address, 0x8053), "Team");
    auto members = std::get<std::vector<mapi::Binary>>(Named(list, mapi::PSETID_Address, 0x8055)->value);
    // Both members are opened by index below, so the count has to be right first.
    ASSERT_EQ(members.size(), 2u);
    // Each member is a one-off entry id: 24 bytes of header, then name, type and address.
    std::string second(members[1].begin() + 24, members[1].end());
    // The strings are UTF-16LE and each ends in two zero bytes. Comparing up to the end of the
    // entry also proves that nothing follows the address.
    EXPECT_EQ(second, mm::Utf8ToUtf16le("Dee") + std::string(2, '\0') + mm::Utf8ToUtf16le("SMTP") +
                          std::string(2, '\0') + mm::Utf8ToUtf16le("dee@example.com") + std::string(2, '\0'));
    // The first member comes as the store reader writes it, a blank before the name: the name has none.
    std::string first(members[0].begin() + 24, members[0].end());
    // Eight bytes are "Cy" in four, its end in two and the first letter of "SMTP" in two. A blank
    // kept before the name would shift them all.
    EXPECT_EQ(first.substr(0, 8), mm::Utf8ToUtf16le("Cy") + std::string(2, '\0') + mm::Utf8ToUtf16le("S")) << first;
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum runs on over the whole entries in stored order, header bytes included, so it
    // changes when a member is altered, added or moved.
    for (auto& m : members) crc = crc32(crc, m.data(), uInt(m.size()));
    // The property is a signed 32-bit number. Both sides are turned into unsigned ones, since a
    // checksum with its top bit set would otherwise compare as negative.
    EXPECT_EQ(uint32_t(std::get<int32_t>(Named(list, mapi::PSETID_Address, 0x804C)->value)), uint32_t(crc));
}

TEST(AgentKinds, AContactThatCannotBeStoredIsAnsweredZero) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    ASSERT_EQ(a.Select("Contacts\\", 3), 1);
    // The same record serves all the attempts below, so the answers differ only through the
    // message file and the output path.
    ITEM_DETAILS d = Details("CONTACT", "IPM.Contact", "Ann", Block("GIVEN NAME", "Ann"));
    // No message file: nothing can be imported, and nothing is stored.
    WriteFile(a.exchange / AGENT_ITEM_FILE, agentrec::EncodeItemFileText(d.ToText()));
    // Removing a file that does not exist is no error here; remove then just returns false.
    fs::remove(a.work / AGENT_EML_FILE);
    EXPECT_EQ(a.Write(), 0);
    // A file output that cannot be written.
    a.Put(Eml("Ann"), d);
    // The parent folder is absent and is not created for the caller, so the write has to fail and
    // be reported as 0.
    EXPECT_EQ(a.Write((a.dir / "no-such-folder" / "ann.msg").string(), 3), 0);
    // Neither failure may leave an item in the store. Checking after both covers the case where
    // the contact is saved before the output turns out to be unwritable.
    EXPECT_TRUE(a.ScratchItems().empty());
    // The same contact with a folder to write to is answered 1 and leaves its file.
    EXPECT_EQ(a.Write((a.out / "ann.msg").string(), 3), 1);
    EXPECT_TRUE(fs::exists(a.out / "ann.msg"));
}

TEST(AgentKinds, OnlyTheExactListClassMakesADistributionList) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    ASSERT_EQ(a.Select("Contacts\\", 3), 1);
    // The exact class, the same in lower case, and one that merely begins with it. Only the first
    // counts as a list, so neither a comparison without case nor one by prefix would do.
    const char* classes[] = {"IPM.DistList", "ipm.distlist", "IPM.DistList.Team"};
    for (const char* cls : classes) {
        // The body holds a list label and a contact label. Whichever way the item is handled, one
        // of the two leaves its mark and the other must not.
        a.Put(Eml("Team"),
              Details("CONTACT", cls, "Team", Block("DISTRIBUTION LIST", "Team") + Block("GIVEN NAME", "Ann")));
        ASSERT_EQ(a.Write(), 1) << cls;
    }
    auto got = a.ScratchItems();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        bool list = i == 0;
        // The class is stored as it was given, also for the two that are handled as plain
        // contacts.
        EXPECT_EQ(Text(got[i], 0x001A), classes[i]);
        EXPECT_EQ(NamedText(got[i], mapi::PSETID_Address, 0x8053), list ? "Team" : "<missing>") << classes[i];
        EXPECT_EQ(Text(got[i], 0x3A06), list ? "<missing>" : "Ann") << classes[i];
    }
}

// ---- labelled blocks ---------------------------------------------------------------------------

TEST(AgentKinds, BlocksAreSplitAtTheFirstSeparatorAndComparedExactly) {
    const std::string start = std::to_string(kJan2020);
    struct Case {
        // Chooses which labels are known: "START DATE" means something for a task and nothing for
        // an appointment.
        int kind;
        const char* cls;
        std::string body;
        uint32_t lid;          // PSETID_Appointment / Task property looked at
        const char* expected;  // its text, or "<missing>"
    } cases[] = {
        {kBlocksAppointment, "IPM.Appointment", "<ITEM>Location: Room 1</ITEM>", 0x8208, "<missing>"},
        {kBlocksAppointment, "IPM.Appointment", Block("location", "Room 1"), 0x8208, "<missing>"},
        {kBlocksAppointment, "IPM.Appointment", Block("Location", "A : B : C"), 0x8208, "A : B : C"},
        {kBlocksAppointment, "IPM.Appointment", Block("Location", "one") + "free text" + Block("Location", "two"),
         0x8208, "two"},
        // Two closing tags, one opening tag: the second block is empty and sets nothing.
        {kBlocksAppointment, "IPM.Appointment", Block("Location", "one") + "Location : two</ITEM>", 0x8208, "one"},
        {kBlocksAppointment, "IPM.Appointment", Block("START DATE", start), 0x8104, "<missing>"},
        {kBlocksTask, "IPM.Task", Block("START TIME", start), 0x820D, "<missing>"},
        {kBlocksTask, "IPM.Task", Block("TASK OWNER", "Ann"), 0x811F, "Ann"},
    };
    for (const auto& c : cases) {
        auto item = NewItem(c.cls);
        AGENT_ITEM_RECORD r;
        // The record is built by hand with just its body, which keeps the file format out of this
        // test.
        r.body = c.body;
        ApplyItemBlocks(*item, r, c.kind);
        // The set follows from the number: 0x8104 lies in the range 0x8100 to 0x81FF and is looked
        // up as a task property, 0x820D as an appointment property. Labels of the wrong kind are
        // thus sought where they would have landed.
        const mapi::Guid& set = c.lid >= 0x8100 && c.lid < 0x8200 ? mapi::PSETID_Task : mapi::PSETID_Appointment;
        const mapi::Property* p = Named(item->Message(), set, c.lid);
        // A property that is there but is no text shows as "<set>". Were "START DATE" wrongly
        // applied to an appointment, its time would show up so and not pass as missing.
        std::string got = !p                                              ? "<missing>"
                          : std::holds_alternative<std::string>(p->value) ? std::get<std::string>(p->value)
                                                                          : "<set>";
        EXPECT_EQ(got, c.expected) << c.body;
    }
}

TEST(AgentKinds, TheOnePassSplitterGivesTheBlocksOneByOneAsTheBlockReaderDoes) {
    // Most of these have tags that do not pair up, where two ways of splitting are likeliest to
    // differ: closing tags with no opening one, openings inside a block, and blocks left open at
    // the end.
    const std::vector<std::string> bodies = {"",
                                             "no blocks",
                                             "<ITEM>a : 1</ITEM>",
                                             "x<ITEM>a : 1</ITEM>y<ITEM>b : 2</ITEM>z",
                                             "<ITEM>a : 1",
                                             "</ITEM></ITEM><ITEM>a : 1</ITEM>",
                                             "<ITEM>a<ITEM>b</ITEM>c</ITEM>",
                                             "<ITEM>a : 1</ITEM></ITEM><ITEM>b : 2",
                                             "<ITEM><ITEM></ITEM>",
                                             "</ITEM><ITEM>a</ITEM><ITEM>b"};
    for (const auto& body : bodies) {
        std::vector<std::string> one;
        // The count sets the limit. For "<ITEM>a : 1" it is 0, so ItemBlocks must return nothing,
        // although GetItemBlock would give the open text for index 0.
        for (int n = 0; n < CountItemBlocks(body); ++n) one.push_back(GetItemBlock(body, n));
        EXPECT_EQ(ItemBlocks(body), one) << body;
    }
    // A list of many members is read in full.
    AGENT_ITEM_RECORD r;
    // The size guards against a limit on the number of members, and against a splitter that starts
    // again from the top for each block, whose work would grow with the square of the list.
    for (int i = 0; i < 20000; ++i)
        r.body += Block("CONTACT DL ITEM",
                        "M" + std::to_string(i) + " TYPE : SMTP EMAIL ID : m" + std::to_string(i) + "@example.com");
    auto item = NewItem("IPM.DistList");
    ApplyItemBlocks(*item, r, kBlocksDistList);
    const mapi::Property* members = Named(item->Message(), mapi::PSETID_Address, 0x8055);
    // Checked before the pointer is followed in the next line.
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(std::get<std::vector<mapi::Binary>>(members->value).size(), 20000u);
}

TEST(AgentKinds, TheLabelledTextBecomesTheBodyOnlyWhenTheItemHasNone) {
    AGENT_ITEM_RECORD r;
    r.body = Block("COMPANY", "Acme");
    r.body.pop_back();  // the item file reader keeps the CR of each line, not the LF
    auto empty = NewItem("IPM.Activity");
    ApplyItemBlocks(*empty, r, kBlocksJournal);
    // The lone CR comes out as a whole line end and another line end follows it, so the text
    // closes with an empty line.
    EXPECT_EQ(empty->Body(), "COMPANY : Acme\r\n\r\n");
    auto imported = NewItem("IPM.Activity");
    // A body that came with the message is worth more than the labelled text, so it must stay
    // untouched.
    imported->SetBody("from the message");
    ApplyItemBlocks(*imported, r, kBlocksJournal);
    EXPECT_EQ(imported->Body(), "from the message");
    auto html = NewItem("IPM.Activity");
    // Only the HTML form is set here. It counts as a body too: the plain text stays empty, and the
    // labelled text is not put beside it.
    html->MutableMessage().props.SetBinary(mapi::tags::PR_HTML, mapi::Binary{'<', 'p', '>'});
    ApplyItemBlocks(*html, r, kBlocksJournal);
    EXPECT_EQ(html->Body(), "");
    EXPECT_EQ(html->HTMLBody(), "<p>");
    auto appointment = NewItem("IPM.Appointment");
    // An appointment without any body stays without one; turning the labels into text depends on
    // the kind of item and not just on the empty body.
    ApplyItemBlocks(*appointment, r, kBlocksAppointment);
    EXPECT_EQ(appointment->Body(), "");
}

TEST(AgentKinds, ListMemberTextsNeedANameATypeAndAnAddress) {
    struct Case {
        const char* text;
        bool added;
    } cases[] = {
        {"Cy TYPE : SMTP EMAIL ID : cy@example.com", true},
        {" Cy TYPE : SMTP EMAIL ID : cy@example.com", true},  // as the store reader writes it
        {" TYPE : SMTP EMAIL ID : cy@example.com", false},    // the name would be empty
        {"   TYPE : SMTP EMAIL ID : cy@example.com", false},  // blanks alone are no name
        {"Cy EMAIL ID : cy@example.com", false},
        {"Cy TYPE :  EMAIL ID : cy@example.com", false},
        {"Cy TYPE : SMTP EMAIL ID : ", false},
        {"Cy TYPE : SMTP", false},
    };
    for (const auto& c : cases) {
        auto item = NewItem("IPM.DistList");
        // Calls the setter directly with label and value already apart, so only the reading of the
        // member text is under test.
        SetDistListField("CONTACT DL ITEM", c.text, *item);
        // The member property does not exist on a new list. It appears with the first member, so
        // its presence alone tells whether the text was accepted.
        EXPECT_EQ(Named(item->Message(), mapi::PSETID_Address, 0x8055) != nullptr, c.added) << c.text;
    }
    // Added to a contact, a member is refused.
    auto contact = NewItem("IPM.Contact");
    // The arguments run name, address, type, while the member text has the type before the
    // address. Swapping them would compile, as all three are strings.
    EXPECT_THROW(contact->AddMemberEx("Cy", "cy@example.com", "SMTP"), outlook::AutomationError);
}

TEST(AgentKinds, LaterBlocksOfOneMemberWin) {
    auto item = NewItem("IPM.Contact");
    AGENT_ITEM_RECORD r;
    // Two pairs of labels, each pair leading to one member. The two blanks in "BUSINESS ADDRESS
    // STATE OR PROVINCE" belong to the label, since labels are compared exactly.
    r.body = Block("BUSINESS ADDRESS  STATE OR PROVINCE", "Ohio") + Block("WORK ADDRESS STATE", "Iowa") +
             Block("EMAIL1 DISPLAY NAME", "Ann") + Block("EMAIL1 ORIGINAL DISPLAY NAME", "Ann Lee");
    ApplyItemBlocks(*item, r, kBlocksContact);
    // "Iowa" stands because its block comes second. The order of the blocks decides, not which of
    // the two labels is used.
    EXPECT_EQ(NamedText(item->Message(), mapi::PSETID_Address, 0x8047), "Iowa");
    EXPECT_EQ(NamedText(item->Message(), mapi::PSETID_Address, 0x8080), "Ann Lee");
}

// Every label the store reader and the archive converter write, with the member the agent sets
// for it, or none when the agent ignores it.
TEST(AgentKinds, EveryLabelTheReadersWriteSetsItsMemberOrIsIgnored) {
    struct Row {
        // The number given to FindLabelRule and SetItemField: 1 appointment, 2 task, 3 contact, 4
        // journal entry, 6 distribution list. Kind 5, the notes, has no rows, as their blocks are
        // not read.
        int kind;
        const char* label;
        const char* member;  // nullptr: ignored
    };
    // The same label can differ by kind: "CATAGORIES" sets the categories of a journal entry and
    // is ignored for the others. Several labels may also share one member, as "YOMI FIRST NAME"
    // and "GIVEN NAME" share FirstName. When a reader starts to write a new label, it needs a row
    // here, with nullptr if the agent is to ignore it.
    const std::vector<Row> rows = {
        // Store reader, appointments.
        {1, "START TIME", "Start"},
        {1, "END TIME", "End"},
        {1, "Location", "Location"},
        {1, "Meeting Url", "MeetingWorkspaceURL"},
        {1, "Time Zone", nullptr},
        {1, "All Attendees", "OptionalAttendees"},
        {1, "To Attendees", "RequiredAttendees"},
        {1, "CC Attendees", nullptr},
        {1, "Net Meeting Server", "NetMeetingServer"},
        {1, "Net Meeting Organizer Alias", "NetMeetingOrganizerAlias"},
        {1, "Net Meeting Document Path Name", "NetMeetingDocPathName"},
        {1, "Net Show URL", "NetShowURL"},
        {1, "Conference Server Password", "ConferenceServerPassword"},
        {1, "Appointment Reply Name", nullptr},
        {1, "Recurrence Pattern", nullptr},
        {1, "Show As", "BusyStatus"},
        {1, "LABEL", nullptr},
        {1, "Send As ICAL Boolean", "SendAsICal"},
        {1, "Exceptional Body", nullptr},
        {1, "Forward Instance", nullptr},
        {1, "Exceptional Attendees", nullptr},
        {1, "Auto Fill Location", nullptr},
        {1, "Is an online meeting", "IsOnlineMeeting"},
        {1, "Net meeting auto start", "NetMeetingAutoStart"},
        {1, "Conference server allow", "ConferenceServerAllowExternal"},
        {1, "Appointment counter proposal", nullptr},
        {1, "Appointment Not Allow Propose", nullptr},
        {1, "CATAGORIES", nullptr},
        // Archive converter, calendar events.
        {1, "Categories", nullptr},
        {1, "AllDayEvent", nullptr},
        // Store reader, journal entries and tasks; the archive converter's tasks.
        {4, "START TIME", "Start"},
        {4, "END TIME", "End"},
        {4, "TYPE DESCRIPTION", "Type"},
        {4, "COMPANY", "Companies"},
        {4, "Contact Name", nullptr},
        {4, "CATAGORIES", "Categories"},
        {2, "START DATE", "StartDate"},
        {2, "DUE DATE", "DueDate"},
        {2, "COMPLETED DATE", "DateCompleted"},
        {2, "LAST UPDATED", nullptr},
        {2, "TASK OWNER", "Owner"},
        {2, "TASK ASSIGNER", nullptr},
        {2, "TASK LAST USER", nullptr},
        {2, "TASK LAST DELEGATE", nullptr},
        {2, "TASK ROLE", "Role"},
        {2, "CATAGORIES", nullptr},
        // Distribution lists.
        {6, "DISTRIBUTION LIST", "DLName"},
        {6, "CONTACT DL ITEM", "AddMemberEx"},
        {6, "FILE UNDER", nullptr},
        // Store reader, contacts.
        {3, "YOMI COMPANY NAME", "CompanyName"},
        {3, "FILE UNDER", "FileAs"},
        {3, "DEPARTMENT", "Department"},
        {3, "WORK ADDRESS", "BusinessAddress"},
        {3, "OTHER ADDRESS", "OtherAddress"},
        {3, "POSTAL ADDRESS ID", "HomeAddressPostalCode"},
        {3, "HTML WEBPAGE", "WebPage"},
        {3, "YOMI FIRST NAME", "FirstName"},
        {3, "YOMI LAST NAME", "LastName"},
        {3, "WORK ADDRESS STREET", "BusinessAddressStreet"},
        {3, "WORK ADDRESS CITY", "BusinessAddressCity"},
        {3, "WORK ADDRESS STATE", "BusinessAddressState"},
        {3, "WORK ADDRESS POSTAL CODE", "BusinessAddressPostalCode"},
        {3, "WORK ADDRESS COUNTRY", "BusinessAddressCountry"},
        {3, "WORK ADDRESS POST OFFICE BOX", "BusinessAddressPostOfficeBox"},
        {3, "CONTACT USER FIELD1", "User1"},
        {3, "CONTACT USER FIELD2", "User2"},
        {3, "CONTACT USER FIELD3", "User3"},
        {3, "CONTACT USER FIELD4", "User4"},
        {3, "DISTRIBUTION LIST", nullptr},
        {3, "INSTANT MESSAGING ADDRESS", "IMAddress"},
        {3, "EMAIL1 DISPLAY NAME", "Email1DisplayName"},
        {3, "EMAIL1 ADDRESS TYPE", "Email1AddressType"},
        {3, "EMAIL1 EMAIL ADDRESS", "Email1Address"},
        {3, "EMAIL1 ORIGINAL DISPLAY NAME", "Email1DisplayName"},
        {3, "EMAIL1 EMAIL TYPE", "Email1AddressType"},
        {3, "EMAIL2 DISPLAY NAME", "Email2DisplayName"},
        {3, "EMAIL2 ADDRESS TYPE", "Email2AddressType"},
        {3, "EMAIL2 EMAIL ADDRESS", "Email2Address"},
        {3, "EMAIL2 ORIGINAL DISPLAY NAME", "Email2DisplayName"},
        {3, "EMAIL3 DISPLAY NAME", "Email3DisplayName"},
        {3, "EMAIL3 ADDRESS TYPE", "Email3AddressType"},
        {3, "EMAIL3 EMAIL ADDRESS", "Email3Address"},
        {3, "EMAIL3 ORIGINAL DISPLAY NAME", "Email3DisplayName"},
        {3, "FAX1 ADDRESS TYPE", nullptr},
        {3, "FAX1 EMAIL ADDRESS", "HomeFaxNumber"},
        {3, "FAX1 ORIGINAL DISPLAY NAME", nullptr},
        {3, "FAX2 ADDRESS TYPE FAX2", nullptr},
        {3, "FAX2 EMAIL ADDRESS FAX2", "BusinessFaxNumber"},
        {3, "FAX2 ORIGINAL DISPLAY NAME FAX2", nullptr},
        {3, "FAX3 ADDRESS TYPE FAX3 ADDRESS", nullptr},
        {3, "FAX3 EMAIL ADDRESS FAX3", "OtherFaxNumber"},
        {3, "FAX3 ORIGINAL DISPLAY NAME", nullptr},
        {3, "FREE BUSY LOCATION", nullptr},
        {3, "HOME ADDRESS COUNTRY CODE", "HomeAddressPostalCode"},
        {3, "WORK ADDRESS COUNTRY CODE", "BusinessAddressPostalCode"},
        {3, "OTHER ADDRESS COUNTRY CODE", "OtherAddressPostalCode"},
        {3, "ADDRESS COUNTRY CODE", nullptr},
        {3, "CATAGORIES", nullptr},
        {3, "ACCOUNT", nullptr},
        {3, "CALLBACK TELEPHONE NUMBER", "CallbackTelephoneNumber"},
        {3, "GENERATION", nullptr},
        {3, "GIVEN NAME", "FirstName"},
        {3, "GOVERNMENT ID NUMBER", "GovernmentIDNumber"},
        {3, "BUSINESS TELEPHONE NUMBER", "BusinessTelephoneNumber"},
        {3, "OFFICE TELEPHONE NUMBER", nullptr},
        {3, "HOME TELEPHONE NUMBER", "HomeTelephoneNumber"},
        {3, "INITIALS", "Initials"},
        {3, "KEYWORD", nullptr},
        {3, "LANGUAGE", "Language"},
        {3, "LOCATION", "OfficeLocation"},
        {3, "MHS COMMON NAME", nullptr},
        {3, "ORGANIZATIONAL ID NUMBER", "OrganizationalIDNumber"},
        {3, "SURNAME", "LastName"},
        {3, "ORIGINAL DISPLAY NAME", nullptr},
        {3, "POSTAL ADDRESS", nullptr},
        {3, "COMPANY NAME", "CompanyName"},
        {3, "TITLE", "JobTitle"},
        {3, "DEPARTMENT NAME", "Department"},
        {3, "OFFICE LOCATION", "OfficeLocation"},
        {3, "PRIMARY TELEPHONE NUMBER", "PrimaryTelephoneNumber"},
        {3, "BUSINESS2 TELEPHONE NUMBER", "Business2TelephoneNumber"},
        {3, "OFFICE2 TELEPHONE NUMBER", "Home2TelephoneNumber"},
        {3, "MOBILE TELEPHONE NUMBER", "MobileTelephoneNumber"},
        {3, "CELLULAR TELEPHONE NUMBER", "MobileTelephoneNumber"},
        {3, "RADIO TELEPHONE NUMBER", "RadioTelephoneNumber"},
        {3, "CAR TELEPHONE NUMBER", "CarTelephoneNumber"},
        {3, "OTHER TELEPHONE NUMBER", "OtherTelephoneNumber"},
        {3, "TRANSMITABLE DISPLAY NAME", nullptr},
        {3, "PAGER TELEPHONE NUMBER", "PagerNumber"},
        {3, "BEEPER TELEPHONE NUMBER", nullptr},
        {3, "PRIMARY FAX NUMBER", "PrimaryTelephoneNumber"},
        {3, "BUSINESS FAX NUMBER", "BusinessFaxNumber"},
        {3, "HOME FAX NUMBER", "HomeFaxNumber"},
        {3, "COUNTRY", "HomeAddressCountry"},
        {3, "BUSINESS ADDRESS COUNTRY", "BusinessAddressCountry"},
        {3, "LOCALITY", nullptr},
        {3, "BUSINESS ADDRESS CITY", "BusinessAddressCity"},
        {3, "STATE OR PROVINCE", "HomeAddressState"},
        {3, "BUSINESS ADDRESS  STATE OR PROVINCE", "BusinessAddressState"},
        {3, "STREET ADDRESS", "HomeAddressStreet"},
        {3, "BUSINESS ADDRESS STREET", "BusinessAddressStreet"},
        {3, "POSTAL CODE", "HomeAddressPostalCode"},
        {3, "BUSINESS ADDRESS POSTAL CODE", "BusinessAddressPostalCode"},
        {3, "POST OFFICE BOX", "BusinessAddressPostOfficeBox"},
        {3, "BUSINESS ADDRESS POST OFFICE BOX", "BusinessAddressPostOfficeBox"},
        {3, "TELEX NUMBER", "TelexNumber"},
        {3, "ISDN NUMBER", "ISDNNumber"},
        {3, "ASSISTANT TELEPHONE NUMBER", "AssistantTelephoneNumber"},
        {3, "HOME2 TELEPHONE NUMBER", "Home2TelephoneNumber"},
        {3, "ASSISTANT", "AssistantName"},
        {3, "HOBBIES", "Hobby"},
        {3, "MIDDLE NAME", "MiddleName"},
        {3, "DISPLAY NAME PREFIX", "Title"},
        {3, "PROFESSION", "Profession"},
        {3, "PREFERRED BY NAME", nullptr},
        {3, "SPOUSE NAME", "Spouse"},
        {3, "COMPUTER NETWORK NAME", nullptr},
        {3, "CUSTOMER ID", "CustomerID"},
        {3, "TTYTDD PHONE NUMBER", "TTYTDDTelephoneNumber"},
        {3, "FTP SITE", "FTPSite"},
        {3, "MANAGER NAME", "ManagerName"},
        {3, "NICKNAME", "NickName"},
        {3, "PERSONAL HOME PAGE", "PersonalHomePage"},
        {3, "BUSINESS HOME PAGE", "BusinessHomePage"},
        {3, "COMPANY MAIN PHONE NUMBER", "CompanyMainTelephoneNumber"},
        {3, "HOME ADDRESS CITY", "HomeAddressCity"},
        {3, "HOME ADDRESS COUNTRY", "HomeAddressCountry"},
        {3, "HOME ADDRESS POSTAL CODE", "HomeAddressPostalCode"},
        {3, "HOME ADDRESS STATE OR PROVINCE", "HomeAddressState"},
        {3, "HOME ADDRESS STREET", "HomeAddressStreet"},
        {3, "HOME ADDRESS POST OFFICE BOX", "HomeAddressPostOfficeBox"},
        {3, "OTHER ADDRESS CITY", "OtherAddressCity"},
        {3, "OTHER ADDRESS COUNTRY", "OtherAddressCountry"},
        {3, "OTHER ADDRESS POSTAL CODE", "OtherAddressPostalCode"},
        {3, "OTHER ADDRESS STATE OR PROVINCE", "OtherAddressState"},
        {3, "OTHER ADDRESS STREET", "OtherAddressStreet"},
        {3, "OTHER ADDRESS POST OFFICE BOX", "OtherAddressPostOfficeBox"},
        {3, "WEDDING_ANNIVERSARY", "Anniversary"},
        {3, "BIRTHDAY", "Birthday"},
        // The archive converter's contact labels are all among the store reader's.
    };
    // Looked up with at(), which throws for a kind that is not listed, so a row of a new kind
    // needs its class here as well.
    const std::map<int, const char*> classes = {
        {1, "IPM.Appointment"}, {2, "IPM.Task"}, {3, "IPM.Contact"}, {4, "IPM.Activity"}, {6, "IPM.DistList"}};
    for (const auto& row : rows) {
        const LabelRule* rule = FindLabelRule(row.kind, row.label);
        // Compares two yes-or-no answers: a rule must exist exactly when the row names a member.
        // This has to stop the test, because the rule is followed further down.
        ASSERT_EQ(rule != nullptr, row.member != nullptr) << row.kind << " " << row.label;
        // A new item for each row. On a shared one, a member already set by an earlier label would
        // not raise the count, and the row would fail.
        auto item = NewItem(classes.at(row.kind));
        // The value has to suit the rule: ticks for a date and a full member text for a list
        // member. "7" will do for the rest, since it reads both as text and as a number. An
        // ignored label gets any text.
        std::string value = !rule                               ? "x"
                            : rule->value == LabelValue::Date   ? std::to_string(kJan2020)
                            : rule->value == LabelValue::Member ? "Cy TYPE : SMTP EMAIL ID : cy@example.com"
                                                                : "7";
        // Both kinds of property are counted, since some members are stored under a plain id, some
        // under a named one, and some under both.
        size_t before = item->Message().props.Tagged().size() + item->Message().props.Named().size();
        // The member exists on the object and takes the value: the block sets something.
        ASSERT_NO_THROW(SetItemField(row.kind, row.label, value, *item)) << row.label;
        size_t after = item->Message().props.Tagged().size() + item->Message().props.Named().size();
        if (!rule) {
            // An ignored label must add nothing, and the call above has shown that it does not
            // throw either.
            EXPECT_EQ(after, before) << row.label;
            continue;
        }
        // The names are C strings, so their characters are compared and not their addresses.
        EXPECT_STREQ(rule->member, row.member) << row.label;
        // More, not exactly one more: a single member can set several properties, as an e-mail
        // address also fills in its type.
        EXPECT_GT(after, before) << row.label;
    }
}

// ---- contact pictures ----------------------------------------------------------------------------

TEST(AgentKinds, PictureAttachmentsBecomeTheContactPictureUnderANameOfOurOwn) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    ASSERT_EQ(a.Select("Contacts\\", 3), 1);
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + "picture bytes";
    // The names come from the message: a file of the picture's name in the exchange folder (here
    // a link to a file of the user's) is never written or removed.
    WriteFile(a.dir / "users-file.jpg", "the user's own file");
    // Staging the attachment under its own name would write through this link into the user's
    // file, and cleaning up afterwards would remove the link. Both are checked at the end.
    fs::create_symlink(a.dir / "users-file.jpg", a.exchange / "CONTACTPICTURE.jpg");
    // Three attachments: a plain file, one with the picture name further inside its own name, and
    // the real picture. The second must stay an ordinary attachment, so the name has to match from
    // its start.
    a.Put(Eml("Ann", "",
              Part("notes.txt", "plain") + Part("xCONTACTPICTURE.jpg", "not a picture") +
                  Part("CONTACTPICTURE.jpg", picture)),
          Details("CONTACT", "IPM.Contact", "Ann", Block("GIVEN NAME", "Ann")));
    ASSERT_EQ(a.Write(), 1);
    auto got = a.ScratchItems();
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> names;
    const mapi::Attachment* photo = nullptr;
    for (auto& at : got[0].attachments) {
        names.push_back(at.props.GetString(0x3707).value_or(""));
        // This flag marks the attachment as the contact's photo. The pointer stays good because
        // the list of items is not changed afterwards.
        if (at.props.GetBool(0x7FFF).value_or(false)) photo = &at;
    }
    // The picture is taken out and added again under a fixed name, so it stands at the end and
    // nothing of the name in the message is kept.
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "xCONTACTPICTURE.jpg", "ContactPicture.jpg"}));
    ASSERT_NE(photo, nullptr);
    // The bytes have to come through staging unchanged, including those that are not valid text.
    EXPECT_EQ(std::string(photo->data.begin(), photo->data.end()), picture);
    // The contact itself also carries a mark that it has a picture; the flag on the attachment is
    // not the only thing to set.
    EXPECT_TRUE(std::get<bool>(Named(got[0], mapi::PSETID_Address, 0x8015)->value));
    EXPECT_TRUE(fs::is_symlink(a.exchange / "CONTACTPICTURE.jpg"));
    EXPECT_EQ(ReadFile(a.dir / "users-file.jpg"), "the user's own file");
    // No staged file stays behind.
    for (auto& e : fs::directory_iterator(a.exchange))
        EXPECT_EQ(e.path().filename().string().rfind("picture-", 0), std::string::npos) << e.path();
}

TEST(AgentKinds, SeveralPictureAttachmentsAreAllTakenOutAndTheFirstIsThePicture) {
    ScratchDir dir;
    // The handler works on a bare folder here, with no window, session or message import around
    // it.
    CTobrinOutlookHandler h(dir.path());
    auto item = NewItem("IPM.Contact");
    for (const char* name : {"CONTACTPICTURE1.jpg", "keep.txt", "CONTACTPICTURE2.jpg"}) {
        // One source file is rewritten before each Add, so Add must take the bytes at once. If it
        // kept just the path, every attachment would end up with the last content.
        WriteFile(dir / "src", std::string("bytes of ") + name);
        item->Attachments().Add(dir / "src", 1, 0, name);
    }
    h.MoveContactPictures(*item);
    const auto& atts = item->Message().attachments;
    // Three went in: both pictures are taken out and one is put back, which leaves two.
    ASSERT_EQ(atts.size(), 2u);
    // The file between the pictures moves to the front, as the picture is added again after what
    // is left.
    EXPECT_EQ(atts[0].props.GetString(0x3001).value_or(""), "keep.txt");
    // The first picture's bytes are used. Those of the second are gone from the item altogether.
    EXPECT_EQ(std::string(atts[1].data.begin(), atts[1].data.end()), "bytes of CONTACTPICTURE1.jpg");
}

// ---- attachment list file and the other item operations ----------------------------------------------

TEST(AgentKinds, TheAttachmentListAttachesTheFilesThatExistInOrder) {
    ScratchDir dir;
    CTobrinOutlookHandler h(dir.path());
    WriteFile(dir / "a.txt", "first file");
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end: one zero, five letters and one more byte make 7.
    WriteFile(dir / "c.bin", std::string("\0third\xFF", 7));
    fs::path list = dir / agentrec::AGENT_ATTACHMENT_LIST_FILE;
    // One full path to a line. The middle one names no file and must be passed over without ending
    // the list.
    WriteFile(list, (dir / "a.txt").string() + "\r\n" + (dir / "missing.txt").string() + "\r\n" +
                        (dir / "c.bin").string() + "\r\n");
    auto item = NewItem("IPM.Note");
    // The second argument is the position that numbering starts after: with 10, the attachments
    // get 11 and 12. The missing file uses up no number.
    h.AddAttachmentsFromList(item->Attachments(), 10);
    const auto& atts = item->Message().attachments;
    ASSERT_EQ(atts.size(), 2u);
    EXPECT_EQ(atts[0].props.GetString(0x3707).value_or(""), "a.txt");
    EXPECT_EQ(atts[0].props.GetInt(0x370B).value_or(0), 11);
    EXPECT_EQ(std::string(atts[0].data.begin(), atts[0].data.end()), "first file");
    EXPECT_EQ(atts[1].props.GetString(0x3707).value_or(""), "c.bin");
    EXPECT_EQ(atts[1].props.GetInt(0x370B).value_or(0), 12);
    EXPECT_EQ(std::string(atts[1].data.begin(), atts[1].data.end()), std::string("\0third\xFF", 7));
    EXPECT_TRUE(fs::exists(list));  // the list is left as it is

    // A list without content and one of blank lines come to the same. An empty line must not be
    // taken for a path.
    for (const std::string& content : {std::string(), std::string("\r\n\r\n")}) {
        WriteFile(list, content);
        auto none = NewItem("IPM.Note");
        h.AddAttachmentsFromList(none->Attachments(), 0);
        EXPECT_TRUE(none->Message().attachments.empty());
    }
    // With no list file at all, the call returns quietly and attaches nothing.
    fs::remove(list);
    auto none = NewItem("IPM.Note");
    h.AddAttachmentsFromList(none->Attachments(), 0);
    EXPECT_TRUE(none->Message().attachments.empty());
}

// Just the first attachment is looked at, and its name must begin with "ATT0" in upper case. The
// same kind of name in second place stays, and so does "att00001.txt". An item with no attachments
// must come through as well.
TEST(AgentKinds, OnlyALeadingAtt0AttachmentIsRemoved) {
    ScratchDir dir;
    // One file stands behind all the attachments, since their names alone decide.
    WriteFile(dir / "f", "x");
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> left;
    } cases[] = {
        {{"ATT00001.txt", "report.pdf"}, {"report.pdf"}},
        {{"report.pdf", "ATT00002.htm"}, {"report.pdf", "ATT00002.htm"}},
        {{"att00001.txt"}, {"att00001.txt"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto item = NewItem("IPM.Note");
        for (const char* n : c.names) item->Attachments().Add(dir / "f", 1, 0, n);
        CTobrinOutlookHandler::RemoveAtt0Attachment(*item);
        std::vector<std::string> left;
        for (auto& at : item->Message().attachments) left.push_back(at.props.GetString(0x3001).value_or(""));
        EXPECT_EQ(left, c.left);
    }
}

TEST(AgentKinds, NoResourceIsEverWrittenOut) {
    ScratchDir dir;
    EXPECT_FALSE(CTobrinOutlookHandler::WriteResourceToFile((dir / "store.pst").string(), 101));
    // The refusal must come before the target is opened, or an empty file would be left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Exchange dialogs and logons -------------------------------------------------------------------

TEST(AgentExchange, TheProfileDialogListsStoresAndRefusesOkUntilBothAreChosen) {
    TestAgent a;
    CTobrinOutlookHandler& h = a.window->Handler();
    std::vector<std::string> shown;
    std::vector<std::string> profiles = {outlook::RDOSession::kDefaultProfile, "Elsewhere"};
    // The last argument receives the messages the dialog would show, so the test can count them
    // and no window has to be answered.
    CExchangeProfiles dlg(profiles, "Choose a profile", h, [&](const std::string& t) { shown.push_back(t); });
    dlg.OnInitDialog();
    // The dialog takes the names over and leaves the caller's list empty, so the list cannot be
    // used again after this call.
    EXPECT_TRUE(profiles.empty());
    EXPECT_EQ(dlg.ProfileRows().size(), 2u);
    EXPECT_EQ(dlg.PromptText(), "Choose a profile");
    // The first profile is marked from the start, but its stores are not listed until a row is
    // clicked.
    EXPECT_EQ(dlg.ProfileAnchor(), 0);

    EXPECT_EQ(dlg.OnProfileClick(-1), 0);  // beside the rows: nothing changes
    EXPECT_EQ(dlg.StatusText(), "");
    // The marked profile is not enough, as no store is chosen yet. The refusal shows one message
    // and leaves the dialog usable.
    EXPECT_FALSE(dlg.OnOK());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Please select Profile Name and folder ");

    // A profile this system does not have lists nothing and says nothing more.
    dlg.OnProfileClick(1);
    // The status stays at the waiting text because the listing never completes for this profile.
    // Only a finished one replaces it.
    EXPECT_EQ(dlg.StatusText(), "Please wait while Exchange Stores are enumerating");
    EXPECT_TRUE(dlg.StoreRows().empty());
    EXPECT_FALSE(dlg.OnOK());

    // Clicking a good profile after the failed one starts the listing afresh. Its single store is
    // marked at once, so OK is accepted with no click on a store.
    dlg.OnProfileClick(0);
    EXPECT_EQ(dlg.StatusText(), "Enumeration Completed, now select exchange store");
    ASSERT_EQ(dlg.StoreRows().size(), 1u);
    EXPECT_EQ(dlg.StoreAnchor(), 0);
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_EQ(dlg.Profile(), "Outlook");
    // A store row is a pair with the name first and the path second. A later logon needs both.
    EXPECT_EQ(dlg.StoreName(), dlg.StoreRows()[0].first);
    EXPECT_EQ(dlg.StorePath(), dlg.StoreRows()[0].second);
    // One message from each of the two refusals; the accepted OK adds none.
    EXPECT_EQ(shown.size(), 2u);
}

TEST(AgentExchange, TheServerDialogNeedsAServerAndAMailbox) {
    struct Case {
        const char* server;
        const char* mailbox;
        bool ok;
    } cases[] = {
        {"mail.example.com", "ann", true}, {"mail.example.com", "", false}, {"", "ann", false}, {"", "", false}};
    // All four combinations of filled and empty fields are tried. One message serves for the three
    // refusals, whichever field is empty.
    for (const auto& c : cases) {
        std::string shown;
        CExchangeServerInfo dlg([&](const std::string& t) { shown = t; });
        dlg.serverName = c.server;
        dlg.mailboxName = c.mailbox;
        // The result must agree with the message: an accepted dialog leaves the text empty, which
        // the next check relies on.
        EXPECT_EQ(dlg.OnOK(), c.ok) << c.server << "/" << c.mailbox;
        EXPECT_EQ(shown, c.ok ? "" : "Please fill Exchange Server name and Mailbox name");
    }
}

TEST(AgentExchange, LogonsFindOnlyAnExactStoreAndExchangeIsNotAvailable) {
    TestAgent a;
    CTobrinOutlookHandler& h = a.window->Handler();
    std::vector<std::string> paths, names;
    // The paths are filled first and the names second, while the logon below takes the name before
    // the path. All are strings, so a mix-up would compile. Entries at one index belong together.
    ASSERT_EQ(h.ListProfileStores("Outlook", paths, names), 1);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(h.LogonProfileAndFindStore("", names[0], paths[0]), 0);
    // Each refused call differs from the good one further down in a single argument, so each
    // answer of 0 can be put down to that argument. Name and path must both match.
    EXPECT_EQ(h.LogonProfileAndFindStore("Outlook", names[0], "/elsewhere/box.pst"), 0);
    EXPECT_EQ(h.LogonProfileAndFindStore("Outlook", "OTHER", paths[0]), 0);
    EXPECT_EQ(h.LogonProfileAndFindStore("No Such Profile", names[0], paths[0]), 0);
    // The error text names the profile that was asked for, so a user can tell which one failed.
    EXPECT_NE(h.LastLogonError().find("No Such Profile"), std::string::npos);
    // The same values as listed, unchanged, are accepted, and the handler then holds the store
    // that was found.
    EXPECT_EQ(h.LogonProfileAndFindStore("Outlook", names[0], paths[0]), 1);
    EXPECT_TRUE(h.Store());

    // The mailbox comes first and the server second, the other way round from the fields of the
    // server dialog.
    EXPECT_EQ(h.LogonExchangeMailbox("ann", "mail.example.com"), 0);
    // The reason is kept as a fixed text from the session class, so callers can show it after the
    // answer 0.
    EXPECT_EQ(h.LastLogonError(), outlook::RDOSession::ExchangeNotAvailableText());
}
