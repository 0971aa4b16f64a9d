// Writes a store of messages for the save tests through our PST writer, and the
// manifest of what it holds (the source messages as JSON).
//
//   make_message_store OUT.pst OUT.json
#include <cstdio>
#include <string>

#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"

using namespace psttest;
using namespace mapi;

namespace {

ExpectedMessage Mail(const std::string& subject, int n) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "Hello,\r\nthis is message " + std::to_string(n) + ".\r\n";
    m.senderName = "Alice Sender";
    m.senderEmail = "alice@example.com";
    m.deliveryUnix = 1700000000 + n * 3600;
    m.submitUnix = m.deliveryUnix - 60;
    m.recipients = {{"Bob Receiver", "bob@example.org", 1}, {"Carol Copy", "carol@example.net", 2}};
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_message_store OUT.pst OUT.json\n");
        return 2;
    }
    std::vector<ExpectedFolder> folders;
    ExpectedFolder inbox{"Inbox", "IPF.Note", {}};

    ExpectedMessage crowd = Mail("Two hundred recipients", 1);
    crowd.recipients.clear();
    for (int i = 0; i < 200; ++i)
        crowd.recipients.push_back(
            {"Recipient " + std::to_string(i), "r" + std::to_string(i) + "@example.com", 1 + i % 2});
    inbox.messages.push_back(crowd);

    ExpectedMessage many = Mail("Four hundred attachments", 2);
    for (int i = 0; i < 400; ++i)
        many.attachments.push_back({"file" + std::to_string(i) + ".txt", PatternBytes(50 + i, uint32_t(i)), nullptr});
    inbox.messages.push_back(many);

    auto level3 = std::make_shared<ExpectedMessage>(Mail("Level three", 3));
    level3->attachments.push_back({"deepest.bin", PatternBytes(777, 33), nullptr});
    auto level2 = std::make_shared<ExpectedMessage>(Mail("Level two", 4));
    level2->attachments.push_back({"middle.bin", PatternBytes(555, 22), nullptr});
    level2->attachments.push_back({"Level three", {}, level3});
    ExpectedMessage deep = Mail("Three deep", 5);
    deep.attachments.push_back({"top.bin", PatternBytes(333, 11), nullptr});
    deep.attachments.push_back({"Level two", {}, level2});
    inbox.messages.push_back(deep);

    ExpectedMessage big = Mail("Megabyte body", 6);
    big.body.clear();
    while (big.body.size() < 1024 * 1024)
        big.body += "A line of the one megabyte body, number " + std::to_string(big.body.size()) + ".\r\n";
    inbox.messages.push_back(big);

    ExpectedMessage names = Mail("Awkward attachment names", 7);
    names.attachments.push_back({"../../escape.txt", PatternBytes(10, 1), nullptr});
    names.attachments.push_back({"same.txt", PatternBytes(11, 2), nullptr});
    names.attachments.push_back({"same.txt", PatternBytes(12, 3), nullptr});
    names.attachments.push_back({"semi;colon \"quoted\".txt", PatternBytes(13, 4), nullptr});
    inbox.messages.push_back(names);

    ExpectedMessage html = Mail("HTML and text", 8);
    html.html = "<html><body><p>Rich <b>HTML</b> body</p></body></html>";
    inbox.messages.push_back(html);

    ExpectedMessage rtf = Mail("RTF only", 9);
    rtf.body.clear();
    AddTagged(
        rtf, 0x1009, PT_BINARY,
        MelaRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 "
                "Courier;}}{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator test;}\\pard Body from {\\b RTF}\\par}"),
        "null");
    inbox.messages.push_back(rtf);
    folders.push_back(inbox);

    ExpectedFolder cal{"Calendar", "IPF.Appointment", {}};
    ExpectedMessage appt = Mail("Team meeting", 10);
    appt.messageClass = "IPM.Appointment";
    appt.body.clear();
    AddNamed(appt, PSETID_Appointment, 0x8208, PT_UNICODE, std::string("Room 4"), "\"Room 4\"");
    AddNamed(appt, PSETID_Appointment, 0x8205, PT_LONG, int32_t(2), "2");
    // true flags: recurring, reminder set, and a plain tagged one (read receipt requested)
    AddNamed(appt, PSETID_Appointment, 0x8223, PT_BOOLEAN, true, "true");
    AddNamed(appt, PSETID_Common, 0x8503, PT_BOOLEAN, true, "true");
    AddTagged(appt, 0x0029, PT_BOOLEAN, true, "true");
    cal.messages.push_back(appt);
    folders.push_back(cal);

    ExpectedFolder tasks{"Tasks", "IPF.Task", {}};
    ExpectedMessage task = Mail("Review", 11);
    task.messageClass = "IPM.Task";
    task.body.clear();
    AddNamed(task, PSETID_Task, 0x8105, PT_SYSTIME, FileTime::FromUnix(1704117900), "null");
    AddNamed(task, PSETID_Task, 0x811F, PT_UNICODE, std::string("Ann Owner"), "\"Ann Owner\"");
    tasks.messages.push_back(task);
    folders.push_back(tasks);

    ExpectedFolder contacts{"Contacts", "IPF.Contact", {}};
    ExpectedMessage contact = Mail("Ann Smith", 12);
    contact.messageClass = "IPM.Contact";
    contact.body.clear();
    contact.recipients.clear();
    AddTagged(contact, 0x3A06, PT_UNICODE, std::string("Ann"), "\"Ann\"");
    AddTagged(contact, 0x3A08, PT_UNICODE, std::string("+1 555 0100"), "\"+1 555 0100\"");
    AddNamed(contact, PSETID_Address, 0x8083, PT_UNICODE, std::string("ann@example.com"), "\"ann@example.com\"");
    contacts.messages.push_back(contact);
    folders.push_back(contacts);

    ExpectedFolder journal{"Journal", "IPF.Journal", {}};
    ExpectedMessage entry = Mail("Phone call with Bob", 13);
    entry.messageClass = "IPM.Activity";
    entry.body.clear();
    AddTagged(entry, 0x3A16, PT_UNICODE, std::string("Acme"), "\"Acme\"");
    journal.messages.push_back(entry);
    folders.push_back(journal);

    std::string err;
    auto w = pst::PstWriter::Create(argv[1], "Save test store", &err);
    if (!w) {
        std::fprintf(stderr, "make_message_store: %s\n", err.c_str());
        return 1;
    }
    for (const auto& f : folders) {
        std::optional<pst::FolderId> id = w->FindSubfolder(w->IpmSubtree(), f.path);
        if (!id) id = w->CreateFolder(w->IpmSubtree(), f.path, f.containerClass, &err);
        if (!id) {
            std::fprintf(stderr, "make_message_store: %s\n", err.c_str());
            return 1;
        }
        for (const auto& m : f.messages)
            if (!w->AddMessage(*id, ToMapi(m), &err)) {
                std::fprintf(stderr, "make_message_store: %s\n", err.c_str());
                return 1;
            }
    }
    if (!w->Close(&err)) {
        std::fprintf(stderr, "make_message_store: %s\n", err.c_str());
        return 1;
    }
    WriteFile(argv[2], ManifestJson(w->DisplayName(), folders));
    return 0;
}
