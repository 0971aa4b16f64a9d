/*
 * Builds a PST store with fixed content, so that a reader's results can be compared with known
 * values. A helper supplies an ordinary message, the code changes what a case needs, and a lambda
 * converts it and adds it to a folder through one writer. The first step that fails ends the work
 * with false, and closing the writer comes last. The options choose the block encoding and add
 * folders after the fixed part.
 */
#include "tests/pstreader/sample_store.h"

#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"

namespace pstreadertest {

using psttest::ExpectedMessage;

namespace {
// The number sets the text and the times, so messages with different numbers can be told apart.
// For n = 1 delivery is 1700003600 and submission 60 seconds earlier, 1700003540. Recipient types
// 1 and 2 are MAPI's To and Cc.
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

bool WriteSampleStore(const std::string& path, const SampleOptions& o, std::string* err) {
    using namespace mapi;
    pst::CreateOptions co;
    co.blockEncoding = o.encoding;
    auto w = pst::PstWriter::Create(path, "Reader test store", err, co);
    if (!w) return false;
    auto inbox = *w->StandardFolder(pst::StandardFolderId::Inbox);
    auto add = [&](uint32_t folder, const ExpectedMessage& m) {
        return w->AddMessage(folder, psttest::ToMapi(m), err);
    };

    ExpectedMessage typed = Mail("Typed properties", 1);
    {
        auto tagged = [&](uint16_t id, uint16_t type, Value v) {
            psttest::ExpectedProp p;
            p.tag = MakeTag(id, type);
            p.type = type;
            p.value = std::move(v);
            typed.props.push_back(std::move(p));
        };
        // Named properties have no fixed tag, as each store assigns its own ids to them; the key
        // is what identifies them.
        auto named = [&](NamedKey key, uint16_t type, Value v) {
            psttest::ExpectedProp p;
            p.named = true;
            p.key = std::move(key);
            p.type = type;
            p.value = std::move(v);
            typed.props.push_back(std::move(p));
        };
        // Each round adds 15 bytes of UTF-8, so 600 rounds give exactly 9,000. The check mark
        // takes three bytes, which makes byte and character counts differ.
        std::string longText;
        while (longText.size() < 9000) longText += "long value \xE2\x9C\x93 ";
        tagged(0x6001, PT_SHORT, int32_t(-2));
        tagged(0x6002, PT_LONG, int32_t(-123456));
        tagged(0x6003, PT_I8, int64_t(0x0123456789ABCDEFLL));
        tagged(0x6004, PT_BOOLEAN, true);
        tagged(0x6006, PT_DOUBLE, 3.25);
        tagged(0x6007, PT_SYSTIME, FileTime{133000000000000000ull});
        // The literal is split because a hex escape takes in every hex digit after it: "\xAF"
        // followed directly by "c" would be read as one number.
        tagged(0x6008, PT_UNICODE,
               std::string("\xC3\x9C"
                           "n\xC3\xAF"
                           "c\xC3\xB6"
                           "d\xC3\xA9"));
        tagged(0x6009, PT_UNICODE, longText);
        tagged(0x600B, PT_BINARY, Binary(psttest::PatternBytes(300, 1)));
        // Too large for a single PST data block of at most 8,176 bytes, unlike the 300 bytes
        // above.
        tagged(0x600C, PT_BINARY, Binary(psttest::PatternBytes(20000, 2)));
        tagged(0x600E, PT_MV_LONG, std::vector<int32_t>{1, -2, 3});
        tagged(0x600F, PT_MV_UNICODE, std::vector<std::string>{"one", "two"});
        named(NamedKey::String(PS_PUBLIC_STRINGS, "X-Reader-Number"), PT_LONG, int32_t(42));
        named(NamedKey::Id(PSETID_Common, 0x8514), PT_BOOLEAN, true);
        named(NamedKey::Id(PSETID_Address, 0x8005), PT_UNICODE, std::string("Filed, Under"));
    }
    if (!add(inbox, typed)) return false;
    ExpectedMessage att = Mail("Attachments", 2);
    att.attachments.push_back({"small.bin", psttest::PatternBytes(1000, 3), nullptr});
    att.attachments.push_back({"big.dat", psttest::PatternBytes(300000, 4), nullptr});
    if (!add(inbox, att)) return false;
    ExpectedMessage cat = Mail("Categories", 3);
    cat.keywords = {"Red category", "Blue category"};
    if (!add(inbox, cat)) return false;

    auto sub = w->CreateFolder(inbox, "Sub folder", "IPF.Note", err);
    if (!sub || !add(*sub, Mail("In the sub folder", 4))) return false;
    auto projects = w->CreateFolder(w->IpmSubtree(), "Projects", "IPF.Note", err);
    if (!projects) return false;
    auto year = w->CreateFolder(*projects, "2024", "IPF.Note", err);
    if (!year || !add(*year, Mail("Plan", 5)) || !add(*year, Mail("Review", 6))) return false;
    auto cal = *w->StandardFolder(pst::StandardFolderId::Calendar);
    ExpectedMessage appt = Mail("Meeting", 7);
    // Only the class changes; body, sender and recipients stay those of an ordinary mail.
    appt.messageClass = "IPM.Appointment";
    if (!add(cal, appt)) return false;

    if (o.lostFolder) {
        auto lost = w->CreateFolder(w->IpmSubtree(), "Lost", "IPF.Note", err);
        if (!lost) return false;
        for (int i = 0; i < 3; ++i)
            if (!add(*lost, Mail("Lost message " + std::to_string(i), 20 + i))) return false;
    }
    if (o.bigTables) {
        auto big = w->CreateFolder(w->IpmSubtree(), "Big tables", "IPF.Note", err);
        if (!big) return false;
        ExpectedMessage many = Mail("Four hundred attachments", 8);
        // Size and pattern both follow the index, from 50 bytes in file0.txt to 449 in
        // file399.txt, so mixed-up attachments show.
        for (int i = 0; i < 400; ++i)
            many.attachments.push_back(
                {"file" + std::to_string(i) + ".txt", psttest::PatternBytes(50 + i, uint32_t(i)), nullptr});
        if (!add(*big, many)) return false;
        ExpectedMessage crowd = Mail("Two hundred recipients", 9);
        // Without this the two default recipients would make it 202.
        crowd.recipients.clear();
        // The type runs 1, 2, 3 in turn, giving 67 To, 67 Cc and 66 Bcc.
        for (int i = 0; i < 200; ++i)
            crowd.recipients.push_back(
                {"Recipient number " + std::to_string(i), "r" + std::to_string(i) + "@example.com", 1 + i % 3});
        if (!add(*big, crowd)) return false;
    }
    // An error while closing counts as a failed write too.
    return w->Close(err);
}

}  // namespace pstreadertest
