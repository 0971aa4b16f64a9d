// Internet messages imported as items: the properties a store or an MSG file
// receives.
#include <gtest/gtest.h>

#include <functional>

#include "platform/items/import_eml.h"
#include "platform/items/item_tags.h"
#include "platform/mapi/tags.h"
#include "test_util.h"

using namespace mapi::tags;
using items_test::DataDir;
using items_test::ReadFile;

namespace {

// Runs the importer on sample files and on message text built in the code, then compares single
// properties, recipients and attachments of the resulting item with exact values. Small readers
// turn a property into a string or number and give a marker value when it is absent, so a missing
// property shows up in the failure text instead of stopping the test. Fixture loaders report a
// failed import and still return an empty item; later checks then run on that. The last tests wrap
// one message in a delivery report and check the item embedded in the report's item, so they
// depend on the order of the report's attachments.
std::string Str(const mapi::PropertyBag& p, mapi::PropTag tag) {
    return p.GetString(mapi::TagId(tag)).value_or("<unset>");
}
// The fallback is an unlikely number because 0 is a real expected value: the "priority and
// keywords" case wants importance 0, and an absent property must not pass for it.
int32_t Int(const mapi::PropertyBag& p, mapi::PropTag tag) { return p.GetInt(mapi::TagId(tag)).value_or(-12345); }
// Gives seconds since 1970 in UTC, or -1 when the property is absent.
int64_t Unix(const mapi::PropertyBag& p, mapi::PropTag tag) {
    auto t = p.GetTime(mapi::TagId(tag));
    return t ? t->ToUnix() : -1;
}
// Copies the whole binary value by its iterators, so zero bytes inside it survive and the result
// can be searched with find.
std::string Bin(const mapi::PropertyBag& p, mapi::PropTag tag) {
    const mapi::Binary* b = p.GetBinary(mapi::TagId(tag));
    return b ? std::string(b->begin(), b->end()) : std::string("<unset>");
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void.
// After a failed import the caller goes on with an empty message, so tests still need their own
// size checks before indexing.
mapi::Message Load(const std::string& name) {
    std::string err;
    auto m = items::ImportEmlFile(DataDir() / "items" / name, &err);
    EXPECT_TRUE(m.has_value()) << err;
    return m ? std::move(*m) : mapi::Message{};
}

// Adds a zero byte after each character, which is UTF-16 little-endian for ASCII input only: "ab"
// becomes 61 00 62 00. No terminator is added; callers that want one append two zero bytes.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Returns the first attachment whose long name matches exactly, or null. The pointer refers into
// the message's own list, so it holds only while that message lives and its attachments are not
// changed.
const mapi::Attachment* FindAttachment(const mapi::Message& m, const std::string& longName) {
    for (auto& a : m.attachments)
        if (a.props.GetString(mapi::TagId(PR_ATTACH_LONG_FILENAME)).value_or("") == longName) return &a;
    return nullptr;
}

}  // namespace

TEST(ImportEml, PlainMessageHeadersSenderAndRecipients) {
    mapi::Message m = Load("simple.eml");
    const auto& p = m.props;
    EXPECT_EQ(Str(p, PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_EQ(Str(p, PR_SUBJECT), "RE: Quarterly report");
    // Prefix and normalized subject are the two halves of the subject: "RE: " keeps its trailing
    // space, so joining them gives back "RE: Quarterly report".
    EXPECT_EQ(Str(p, PR_SUBJECT_PREFIX), "RE: ");
    EXPECT_EQ(Str(p, PR_NORMALIZED_SUBJECT), "Quarterly report");
    EXPECT_EQ(Str(p, PR_CONVERSATION_TOPIC), "Quarterly report");

    EXPECT_EQ(Str(p, PR_SENT_REPRESENTING_NAME), "Alice Example");
    EXPECT_EQ(Str(p, PR_SENT_REPRESENTING_EMAIL_ADDRESS), "alice@example.com");
    EXPECT_EQ(Str(p, PR_SENT_REPRESENTING_ADDRTYPE), "SMTP");
    EXPECT_EQ(Str(p, PR_SENDER_NAME), "Alice Example");
    EXPECT_EQ(Str(p, PR_SENDER_EMAIL_ADDRESS), "alice@example.com");
    EXPECT_EQ(Str(p, PR_SENDER_ADDRTYPE), "SMTP");
    // The length is given because the key ends in a zero byte that a plain literal would lose: 5
    // characters for "SMTP:", 17 for the upper-cased address and 1 for the terminator make 23.
    EXPECT_EQ(Bin(p, PR_SENDER_SEARCH_KEY), std::string("SMTP:ALICE@EXAMPLE.COM\0", 23));
    std::string eid = Bin(p, PR_SENDER_ENTRYID);
    // Skips the first four bytes of the entry ID and compares the next sixteen. The explicit 16 is
    // needed because the expected bytes contain a zero.
    EXPECT_EQ(eid.substr(4, 16), std::string("\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02", 16));
    // The address is stored as UTF-16 with a two-byte terminator. It is searched for rather than
    // read at an offset, so the test doesn't depend on the length of the fields before it.
    EXPECT_NE(eid.find(Utf16("alice@example.com") + std::string(2, '\0')), std::string::npos);
    EXPECT_EQ(Str(p, PR_REPLY_RECIPIENT_NAMES), "Alice Replies");

    // Fatal, because the loop below indexes four recipients without further checks.
    ASSERT_EQ(m.recipients.size(), 4u);
    // Recipients are expected in the order To, Cc, Bcc. Where the name equals the address, as for
    // carol and eve, the address stands in as the display name.
    struct Want {
        const char* name;
        const char* addr;
        int32_t type;
    } want[] = {{"Bob Builder", "bob@example.org", mapi::MAPI_TO},
                {"carol@example.org", "carol@example.org", mapi::MAPI_TO},
                {"Dave, the Reviewer", "dave@example.net", mapi::MAPI_CC},
                {"eve@example.com", "eve@example.com", mapi::MAPI_BCC}};
    for (size_t i = 0; i < 4; ++i) {
        const auto& r = m.recipients[i].props;
        EXPECT_EQ(Str(r, PR_DISPLAY_NAME), want[i].name);
        EXPECT_EQ(Str(r, PR_EMAIL_ADDRESS), want[i].addr);
        EXPECT_EQ(Str(r, PR_SMTP_ADDRESS), want[i].addr);
        EXPECT_EQ(Str(r, PR_ADDRTYPE), "SMTP");
        EXPECT_EQ(Int(r, PR_RECIPIENT_TYPE), want[i].type);
        EXPECT_EQ(Int(r, PR_OBJECT_TYPE), 6);
        EXPECT_TRUE(r.GetBinary(mapi::TagId(PR_ENTRYID)));
    }
    // The names are joined with "; ", so a name with a comma of its own, such as "Dave, the
    // Reviewer", remains one readable entry.
    EXPECT_EQ(Str(p, PR_DISPLAY_TO), "Bob Builder; carol@example.org");
    EXPECT_EQ(Str(p, PR_DISPLAY_CC), "Dave, the Reviewer");
    EXPECT_EQ(Str(p, PR_DISPLAY_BCC), "eve@example.com");

    // Date: 10:15 +0100; the topmost Received line: 09:16:05 UTC.
    EXPECT_EQ(Unix(p, PR_CLIENT_SUBMIT_TIME), 1583226900);
    // Delivery time comes from the Received line and not from Date, which is why it is 65 seconds
    // later than the submit time: 09:15:00 against 09:16:05 UTC.
    EXPECT_EQ(Unix(p, PR_MESSAGE_DELIVERY_TIME), 1583226965);

    int32_t flags = Int(p, PR_MESSAGE_FLAGS);
    EXPECT_TRUE(flags & MSGFLAG_READ);
    EXPECT_FALSE(flags & MSGFLAG_UNSENT);
    EXPECT_FALSE(flags & MSGFLAG_HASATTACH);
    EXPECT_EQ(Int(p, PR_IMPORTANCE), 2);
    EXPECT_EQ(Str(p, PR_INTERNET_MESSAGE_ID), "<simple-1@example.com>");
    EXPECT_EQ(Str(p, PR_IN_REPLY_TO_ID), "<orig-1@example.org>");
    std::string headers = Str(p, PR_TRANSPORT_MESSAGE_HEADERS);
    // A rfind limited to position 0 is a "starts with" test. Together with the next two checks it
    // shows that the stored headers begin at the first line, include the message ID and stop
    // before the body.
    EXPECT_EQ(headers.rfind("Received: from mx.example.net", 0), 0u);
    EXPECT_NE(headers.find("Message-ID: <simple-1@example.com>"), std::string::npos);
    EXPECT_EQ(headers.find("Hello Bob"), std::string::npos);

    std::string body = Str(p, PR_BODY);
    EXPECT_NE(body.find("Hello Bob,\r\n\r\nthe quarterly figures are in. Grüße!"), std::string::npos);
    // A plain message must not gain an HTML body. The reverse doesn't hold: HTML-only mail does
    // get a plain body, as a case further down checks.
    EXPECT_FALSE(p.Has(mapi::TagId(PR_HTML)));
    EXPECT_TRUE(m.attachments.empty());
}

TEST(ImportEml, HtmlBodyInlineImageAndNamedAttachment) {
    mapi::Message m = Load("html_inline.eml");
    const auto& p = m.props;
    EXPECT_EQ(Str(p, PR_SUBJECT), "Bericht für März ✓");
    EXPECT_EQ(Str(p, PR_SENT_REPRESENTING_NAME), "Jürgen Müller");
    // Latin-1 text converted; the HTML now UTF-8 and saying so.
    EXPECT_NE(Str(p, PR_BODY).find("Hallo Bob, hier ist der Bericht für März."), std::string::npos);
    // The HTML is kept as a binary property, so it is read with Bin; Str would look for a string
    // value.
    std::string html = Bin(p, PR_HTML);
    EXPECT_NE(html.find("Bericht für März."), std::string::npos);
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_EQ(html.find("iso-8859-1"), std::string::npos);
    // 65001 is the Windows code page number of UTF-8. It has to agree with the charset written
    // inside the HTML, or a reader would decode the bytes wrongly.
    EXPECT_EQ(Int(p, PR_INTERNET_CPID), 65001);

    ASSERT_EQ(m.attachments.size(), 2u);
    const mapi::Attachment* logo = FindAttachment(m, "logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(Str(logo->props, PR_ATTACH_CONTENT_ID), "logo@example.de");
    EXPECT_EQ(Str(logo->props, PR_ATTACH_MIME_TAG), "image/png");
    // The default for an absent flag is the value that fails: false here, true for the PDF below.
    // Both attachments must therefore carry the property explicitly.
    EXPECT_TRUE(logo->props.GetBool(mapi::TagId(PR_ATTACHMENT_HIDDEN)).value_or(false));
    // Masked, so other attachment flags may be set beside this one.
    EXPECT_EQ(Int(logo->props, PR_ATTACH_FLAGS) & items::tags::ATT_MHTML_REF, items::tags::ATT_MHTML_REF);
    EXPECT_EQ(logo->data.size(), 70u);  // the decoded PNG

    const mapi::Attachment* pdf = FindAttachment(m, "Bericht März 2020.pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(Int(pdf->props, PR_ATTACH_METHOD), mapi::ATTACH_BY_VALUE);
    EXPECT_EQ(Str(pdf->props, PR_ATTACH_EXTENSION), ".pdf");
    // The short name follows the 8.3 pattern: the first six letters of "Bericht" in upper case,
    // "~1", then the extension, giving "BERICH~1.PDF".
    EXPECT_EQ(Str(pdf->props, PR_ATTACH_FILENAME), "BERICH~1.PDF");
    EXPECT_EQ(Str(pdf->props, PR_ATTACH_MIME_TAG), "application/pdf");
    EXPECT_FALSE(pdf->props.GetBool(mapi::TagId(PR_ATTACHMENT_HIDDEN)).value_or(true));
    EXPECT_EQ(std::string(pdf->data.begin(), pdf->data.end()), "%PDF-1.4\n% fake pdf body for tests\n%%EOF\n");
    EXPECT_EQ(Int(pdf->props, PR_ATTACH_SIZE), int32_t(pdf->data.size()));

    // The PDF is what makes this true. A message whose only attachment is a picture shown inside
    // its page reports false, as the related-page test checks.
    EXPECT_TRUE(p.GetBool(mapi::TagId(PR_HASATTACH)).value_or(false));
    EXPECT_TRUE(Int(p, PR_MESSAGE_FLAGS) & MSGFLAG_HASATTACH);
}

TEST(ImportEml, AttachedMessageBecomesEmbeddedItem) {
    mapi::Message m = Load("embedded.eml");
    ASSERT_EQ(m.attachments.size(), 1u);
    const auto& a = m.attachments[0];
    EXPECT_EQ(Int(a.props, PR_ATTACH_METHOD), mapi::ATTACH_EMBEDDED_MSG);
    // The attachment is labelled with the subject of the message inside it.
    EXPECT_EQ(Str(a.props, PR_DISPLAY_NAME), "Original request");
    // Fatal, since the next line dereferences the embedded item.
    ASSERT_TRUE(a.embedded);
    const auto& inner = *a.embedded;
    EXPECT_EQ(Str(inner.props, PR_SUBJECT), "Original request");
    EXPECT_EQ(Str(inner.props, PR_SENDER_EMAIL_ADDRESS), "carol@example.org");
    EXPECT_EQ(Str(inner.props, PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_NE(Str(inner.props, PR_BODY).find("Please send the figures."), std::string::npos);
    // 12:00:00 UTC on 2 March 2020, taken from the inner message's own date and not from the outer
    // one.
    EXPECT_EQ(Unix(inner.props, PR_CLIENT_SUBMIT_TIME), 1583150400);
    ASSERT_EQ(inner.recipients.size(), 1u);
    EXPECT_EQ(Str(inner.recipients[0].props, PR_EMAIL_ADDRESS), "alice@example.com");
    // The embedded item is a full import in its own right, with its own recipients and
    // attachments; the search runs on it and not on the outer message.
    const mapi::Attachment* csv = FindAttachment(inner, "figures.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(std::string(csv->data.begin(), csv->data.end()), "q1,q2\r\n10,20");
    EXPECT_NE(Str(m.props, PR_BODY).find("See the forwarded message."), std::string::npos);
}

TEST(ImportEml, EveryCharsetBecomesUnicode) {
    mapi::Message m = Load("charsets.eml");
    // The expected strings are UTF-8 literals, so subject, sender name and body must each have
    // been converted from the message's encoding, not just passed through.
    EXPECT_EQ(Str(m.props, PR_SUBJECT), "Тест");
    EXPECT_EQ(Str(m.props, PR_SENDER_NAME), "Иван");
    EXPECT_NE(Str(m.props, PR_BODY).find("Привет, это тест."), std::string::npos);
}

TEST(ImportEml, MailKitFixturesImportWithoutLoss) {
    // Each fixture of the MIME layer gives an item with a class, read flag and
    // a non-empty subject or body; none crashes the import.
    auto dir = DataDir() / "eml";
    // Skipping ends the test here, so a checkout without the fixture folder is reported as
    // skipped, not failed.
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no mail-kit fixtures";
    int seen = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".eml") continue;
        ++seen;
        auto m = items::ImportEmlFile(e.path());
        ASSERT_TRUE(m) << e.path();
        EXPECT_EQ(Str(m->props, PR_MESSAGE_CLASS), "IPM.Note") << e.path();
        EXPECT_TRUE(Int(m->props, PR_MESSAGE_FLAGS) & MSGFLAG_READ) << e.path();
        EXPECT_TRUE(Str(m->props, PR_SUBJECT) != "" || Str(m->props, PR_BODY) != "") << e.path();
    }
    // Without this, a folder that exists but holds no .eml file would let the test pass with
    // nothing checked.
    EXPECT_GT(seen, 0);
}

TEST(ImportEml, SubjectPrefixRule) {
    // Two or three letters, a colon and a space make a prefix, whatever the language ("AW: "). No
    // space after the colon, four letters, a digit, or nothing before the colon gives an empty
    // result. "Re: " with nothing after it is all prefix.
    struct Case {
        const char* subject;
        const char* prefix;
    } cases[] = {{"RE: x", "RE: "}, {"Fwd: x", "Fwd: "}, {"AW: Antwort", "AW: "}, {"Re:x", ""},
                 {"ABCD: x", ""},   {"1: x", ""},        {"R2: x", ""},           {"", ""},
                 {"Re: ", "Re: "},  {": x", ""}};
    for (auto& c : cases) EXPECT_EQ(items::SubjectPrefix(c.subject), c.prefix) << c.subject;
}

namespace {
// Imports with the default options; the depth test calls the importer directly because it sets a
// limit.
mapi::Message FromText(const std::string& eml) { return items::ImportEml(eml); }
}  // namespace

TEST(ImportEml, StructuresAndHeaderVariants) {
    // Each case holds a whole message and its own check. A fatal assertion inside a check leaves
    // only that lambda, so the remaining cases still run.
    struct Case {
        const char* what;
        // A std::string rather than a C string, since the garbage case starts with a zero byte and
        // passes its length, 12.
        std::string eml;
        std::function<void(const mapi::Message&)> check;
    };
    std::vector<Case> cases = {
        {"signed message keeps its content and the signature",
         "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n--b\r\n"
         "Content-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "AAEC\r\n--b--\r\n",
         [](const mapi::Message& m) {
             EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
             EXPECT_NE(Str(m.props, PR_BODY).find("signed text"), std::string::npos);
             // The signed text becomes the body, and the signature is left as the only attachment,
             // so the content is not wrapped or repeated.
             ASSERT_EQ(m.attachments.size(), 1u);
             EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "smime.p7s");
             // The base64 text "AAEC" stands for the three bytes 0, 1, 2; this shows the signature
             // is decoded before it is stored.
             EXPECT_EQ(m.attachments[0].data, (mapi::Binary{0, 1, 2}));
         }},
        {"delivery failure report",
         "From: MAILER-DAEMON@example.com\r\nSubject: Undelivered\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nCould not deliver.\r\n--b\r\n"
         "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n"
         "Final-Recipient: rfc822; x@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n--b--\r\n",
         [](const mapi::Message& m) { EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "REPORT.IPM.Note.NDR"); }},
        {"file names from outside lose their folders",
         "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\n"
         "Content-Type: application/octet-stream; name=\"../../etc/passwd\"\r\n"
         "Content-Disposition: attachment; filename=\"..\\\\..\\\\evil.bat\"\r\n\r\nxyz\r\n--b--\r\n",
         [](const mapi::Message& m) {
             ASSERT_EQ(m.attachments.size(), 1u);
             // The disposition's filename wins over the name in Content-Type. After the header's
             // quoting is undone it reads "..\..\evil.bat", and the backslashes count as folder
             // separators on any platform, so only the last piece remains.
             EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "evil.bat");
         }},
        {"unnamed parts get generated names",
         "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n"
         "--b\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--b--\r\n",
         [](const mapi::Message& m) {
             EXPECT_NE(Str(m.props, PR_BODY).find("first"), std::string::npos);
             // The first text part is the body, so the later HTML part becomes a file. Generated
             // numbers count attachments and not parts: the HTML is the second part yet gets
             // 00001. The extension follows the content type.
             ASSERT_EQ(m.attachments.size(), 2u);
             EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "ATT00001.htm");
             EXPECT_EQ(Str(m.attachments[1].props, PR_ATTACH_LONG_FILENAME), "ATT00002.gif");
         }},
        {"raw 8-bit Latin-1 header and body without a charset",
         "From: J\xfcrgen <j@example.de>\r\nSubject: Gr\xfc\xdf"
         "e\r\n\r\nK\xe4se\r\n",
         [](const mapi::Message& m) {
             // Bytes that are not valid UTF-8 and have no declared charset are read as Latin-1, so
             // FC becomes "ü" and DF "ß". The input literal is split after \xdf because the
             // following "e" is a hex digit and would be taken into the escape.
             EXPECT_EQ(Str(m.props, PR_SUBJECT), "Grüße");
             EXPECT_EQ(Str(m.props, PR_SENDER_NAME), "Jürgen");
             EXPECT_NE(Str(m.props, PR_BODY).find("Käse"), std::string::npos);
         }},
        {"format=flowed text is unwrapped",
         "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8; format=flowed\r\n\r\n"
         "one long line \r\ncontinued here\r\nnext paragraph\r\n",
         [](const mapi::Message& m) {
             // In flowed text a space before the line break marks a soft break, so the first two
             // lines join. "continued here" has no such space, so the break after it stays.
             EXPECT_NE(Str(m.props, PR_BODY).find("one long line continued here\r\nnext paragraph"), std::string::npos);
         }},
        {"HTML-only message gets a plain body too",
         "From: a@example.com\r\nSubject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><head><style>p{}</style></head><body><p>Hello&nbsp;<b>world</b> &amp; more</p></body></html>\r\n",
         [](const mapi::Message& m) {
             // An exact match: the style rules are dropped, tags vanish, "&amp;" is decoded, and
             // "&nbsp;" becomes the two UTF-8 bytes C2 A0 and not an ordinary space.
             EXPECT_EQ(Str(m.props, PR_BODY), "Hello\xc2\xa0world & more");
             EXPECT_NE(Bin(m.props, PR_HTML).find("<b>world</b>"), std::string::npos);
         }},
        {"no From, no Date, no body", "Subject: bare\r\n\r\n",
         [](const mapi::Message& m) {
             EXPECT_EQ(Str(m.props, PR_SUBJECT), "bare");
             // Absent headers leave their properties unset. No sender is invented and no current
             // time is filled in for a missing Date.
             EXPECT_FALSE(m.props.Has(mapi::TagId(PR_SENDER_NAME)));
             EXPECT_FALSE(m.props.Has(mapi::TagId(PR_CLIENT_SUBMIT_TIME)));
             EXPECT_TRUE(Int(m.props, PR_MESSAGE_FLAGS) & MSGFLAG_READ);
         }},
        {"priority and keywords",
         "From: a@example.com\r\nSubject: s\r\nX-Priority: 5 (Lowest)\r\nKeywords: Blue, Work\r\n\r\nx\r\n",
         [](const mapi::Message& m) {
             // X-Priority runs the other way from importance: 5 is the lowest priority and gives
             // importance 0. The trailing "(Lowest)" must not disturb reading the number.
             EXPECT_EQ(Int(m.props, PR_IMPORTANCE), 0);
             // Keywords have no fixed tag; they are looked up by name within a property set. The
             // header is split at commas and the space after each comma is dropped. std::get
             // throws if the value is not a list of strings.
             auto* k = m.props.GetNamed(mapi::NamedKey::String(mapi::PS_PUBLIC_STRINGS, "Keywords"));
             ASSERT_TRUE(k);
             EXPECT_EQ(std::get<std::vector<std::string>>(k->value), (std::vector<std::string>{"Blue", "Work"}));
         }},
        {"not a message at all", std::string("\x00\x01\x02garbage\xff\xfe", 12),
         [](const mapi::Message& m) { EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note"); }},
    };
    for (auto& c : cases) {
        // Adds the case's description to any failure inside its check, which otherwise would show
        // only the lambda's line.
        SCOPED_TRACE(c.what);
        c.check(FromText(c.eml));
    }
}

TEST(ImportEml, DeeplyNestedMessagesStopAtTheLimit) {
    // Built from the inside out: each round puts the text so far into a new message, so level 40
    // ends up outermost and level 0 innermost.
    std::string eml = "From: a@example.com\r\nSubject: level 0\r\n\r\ninnermost\r\n";
    for (int i = 1; i <= 40; ++i)
        eml = "From: a@example.com\r\nSubject: level " + std::to_string(i) +
              "\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n" + eml;
    items::ImportOptions opt;
    opt.maxEmbeddingDepth = 8;
    mapi::Message m = items::ImportEml(eml, opt);
    int depth = 0;
    const mapi::Message* cur = &m;
    // Follows the first attachment down while it is an embedded item. The pointer stays valid
    // because the outer message owns the whole chain.
    while (!cur->attachments.empty() && cur->attachments[0].embedded) {
        cur = cur->attachments[0].embedded.get();
        ++depth;
    }
    // From level 40, eight steps lead to level 32. Its attachment, level 31, is past the limit and
    // is kept as raw message bytes with everything nested in it, which is why "level 31" is looked
    // for below.
    EXPECT_EQ(depth, 8);
    ASSERT_EQ(cur->attachments.size(), 1u);  // the rest kept as a message file
    EXPECT_EQ(Str(cur->attachments[0].props, PR_ATTACH_MIME_TAG), "message/rfc822");
    std::string rest(cur->attachments[0].data.begin(), cur->attachments[0].data.end());
    EXPECT_NE(rest.find("level 31"), std::string::npos);
}

TEST(ImportEml, MissingFileIsAnError) {
    std::string err;
    auto m = items::ImportEmlFile(DataDir() / "items" / "no-such-file.eml", &err);
    // A file that can't be read gives no item at all, unlike unreadable content, which still gives
    // a plain note. The error text has to name the file.
    EXPECT_FALSE(m);
    EXPECT_NE(err.find("no-such-file.eml"), std::string::npos);
}

// ---------------- shapes that once lost a body, an attachment or the date ----------------

namespace {

// Does what Load does, but for a folder chosen by the caller.
mapi::Message LoadFixture(const std::string& folder, const std::string& name) {
    std::string err;
    auto m = items::ImportEmlFile(DataDir() / folder / name, &err);
    EXPECT_TRUE(m.has_value()) << err;
    return m ? std::move(*m) : mapi::Message{};
}

std::string Data(const mapi::Attachment& a) { return std::string(a.data.begin(), a.data.end()); }

// The eight bytes that start a PNG file. None of them is zero, so the array can be passed as a C
// string.
const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

TEST(ImportEml, ByteOrderMarkBeforeTheHeadersIsSkipped) {
    mapi::Message m = LoadFixture("eml", "18-byte-order-mark.eml");
    EXPECT_EQ(Str(m.props, PR_SUBJECT), "Starts with a byte-order mark");
    EXPECT_EQ(Str(m.props, PR_SENDER_EMAIL_ADDRESS), "bom@example.org");
    std::string headers = Str(m.props, PR_TRANSPORT_MESSAGE_HEADERS);
    // The headers must start at "From", so the mark itself may not be left in the stored text.
    EXPECT_EQ(headers.rfind("From: Bom Writer", 0), 0u) << headers;
    // after an mbox "From " line too
    std::string bytes = ReadFile(DataDir() / "eml" / "18-byte-order-mark.eml");
    // Puts the mark after an mbox line instead of at the very start, so the importer has to look
    // for it again once that line is removed.
    mapi::Message cut = items::ImportEml("From bom@example.org Wed Dec  2 09:30:00 2026\n" + bytes);
    EXPECT_EQ(Str(cut.props, PR_SUBJECT), "Starts with a byte-order mark");
}

TEST(ImportEml, Base64RightAfterThePartHeadersKeepsTheFile) {
    mapi::Message m = LoadFixture("eml", "19-base64-without-blank-line.eml");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "scan.png");
    EXPECT_EQ(Data(m.attachments[0]).rfind(kPngSignature, 0), 0u);
    EXPECT_EQ(m.attachments[0].data.size(), 70u);
    EXPECT_EQ(Int(m.props, PR_MESSAGE_FLAGS) & MSGFLAG_HASATTACH, MSGFLAG_HASATTACH);
    EXPECT_NE(Str(m.props, PR_BODY).find("The scan is attached."), std::string::npos);
}

TEST(ImportEml, RelatedPageWithItsPictureFirstKeepsThePageAsBody) {
    mapi::Message m = LoadFixture("eml-shapes", "related-image-first.eml");
    EXPECT_NE(Bin(m.props, PR_HTML).find("The page text."), std::string::npos);
    ASSERT_EQ(m.attachments.size(), 1u);  // the picture, shown in place
    EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_MIME_TAG), "image/png");
    // Compared exactly, not masked: no other attachment flag may be set here.
    EXPECT_EQ(Int(m.attachments[0].props, PR_ATTACH_FLAGS), items::tags::ATT_MHTML_REF);
    // The picture belongs to the page, so the item doesn't count as having attachments. Defaulting
    // to true makes an absent property fail as well.
    EXPECT_FALSE(m.props.GetBool(mapi::TagId(PR_HASATTACH)).value_or(true));
}

TEST(ImportEml, ContentTypeWithoutSubtypeIsPlainText) {
    mapi::Message m = LoadFixture("eml", "20-content-type-without-subtype.eml");
    EXPECT_TRUE(m.attachments.empty());
    // The closing line break is kept, because no boundary follows the body to claim it.
    EXPECT_EQ(Str(m.props, PR_BODY), "A body whose type names no subtype.\r\n");
}

TEST(ImportEml, RichtextAndEnrichedBodiesAreTheirText) {
    // In richtext a raw line break is only a space, while <nl> and <np> give real breaks, <lt> is
    // "<", comments are dropped and tag case is ignored. In enriched text one line break is a
    // space and a run of n gives n-1 breaks, so three become two; "<<" is "<", <param> content is
    // dropped, and <nofill> keeps breaks as they are.
    struct Case {
        const char* type;
        const char* body;
        const char* want;  // PR_BODY
    } cases[] = {
        {"text/richtext", "<bold>Hello</bold> <italic>world</italic>,<nl>a <lt>tag> and\r\nwrapped line.<np>Next page.",
         "Hello world,\r\na <tag> and wrapped line.\r\nNext page."},
        {"text/richtext", "<comment>not shown</comment>Shown <Underline>text</Underline>", "Shown text"},
        {"text/enriched", "<bold>Now</bold> is the time\r\nfor all <<good> men.\r\n\r\nNew line.\r\n\r\n\r\nGap.",
         "Now is the time for all <good> men.\r\nNew line.\r\n\r\nGap."},
        {"text/enriched", "<color><param>red</param>Red text</color>\r\n<nofill>a\r\nb</nofill>", "Red text a\r\nb"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type + std::string(" ") + c.body);
        // Alone, and as the only body of a mixed message with a file beside it.
        std::string single = std::string("From: a@example.com\r\nSubject: R\r\nMIME-Version: 1.0\r\nContent-Type: ") +
                             c.type + "\r\n\r\n" + c.body;
        // The break added before the boundary belongs to the boundary, so both forms hold the same
        // body and can share one expected text.
        std::string mixed = std::string(
                                "From: a@example.com\r\nSubject: R\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: ") +
                            c.type + "; charset=us-ascii\r\n\r\n" + c.body +
                            "\r\n--b\r\nContent-Type: application/octet-stream; name=f.bin\r\n\r\nxyz\r\n--b--\r\n";
        mapi::Message a = items::ImportEml(single);
        EXPECT_EQ(Str(a.props, PR_BODY), c.want);
        EXPECT_TRUE(a.attachments.empty());
        mapi::Message b = items::ImportEml(mixed);
        EXPECT_EQ(Str(b.props, PR_BODY), c.want);
        EXPECT_EQ(b.attachments.size(), 1u);
    }
    // Beside a plain rendering in an alternative, it is that rendering again, not a file.
    mapi::Message alt = items::ImportEml(
        "From: a@example.com\r\nSubject: R\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; "
        "boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nPlain text.\r\n--b\r\nContent-Type: text/enriched\r\n\r\n"
        "<bold>Plain</bold> text.\r\n--b--\r\n");
    // The plain part is used although the enriched one comes later, and its final line break is
    // taken by the boundary.
    EXPECT_EQ(Str(alt.props, PR_BODY), "Plain text.");
    EXPECT_TRUE(alt.attachments.empty());
}

TEST(ImportEml, ReportReasonInThePreambleIsTheBody) {
    mapi::Message m = LoadFixture("eml-shapes", "report-reason-in-preamble.eml");
    EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "REPORT.IPM.Note.NDR");
    EXPECT_NE(Str(m.props, PR_BODY).find("could not deliver your message to nobody@example.net"), std::string::npos);
    // a report that has a text part keeps that part as its body
    std::string withText = ReadFile(DataDir() / "eml-shapes" / "report-reason-in-preamble.eml");
    // Finds the first boundary line, which ends the preamble. The insert puts a new part in front
    // of the existing ones, using bare line feeds as the searched boundary does; if the boundary
    // were not found, insert would throw.
    size_t first = withText.find("--DD\n");
    withText.insert(first, "--DD\nContent-Type: text/plain\n\nThe text part.\n");
    mapi::Message t = items::ImportEml(withText);
    // An exact match, so the preamble's reason is not added to the text part.
    EXPECT_EQ(Str(t.props, PR_BODY), "The text part.");
}

TEST(ImportEml, ZoneNamesInAnyCase) {
    mapi::Message m = LoadFixture("eml", "21-lower-case-zone.eml");
    // Thu, 17 Dec 2026 12:24:23 CST = 18:24:23 UTC
    EXPECT_EQ(Unix(m.props, PR_CLIENT_SUBMIT_TIME), 1797531863);
}

namespace {

// A delivery report that returns `original` (a message's header and body) as an attached message.
std::string BounceReturning(const std::string& original) {
    // The argument is appended straight after the inner message's header lines, so it must begin
    // with a header and bring its own blank line before the content.
    return "From: MAILER-DAEMON@example.org\r\nTo: alice@example.com\r\nSubject: Undelivered Mail Returned to "
           "Sender\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\r\n\r\n"
           "--R\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
           "--R\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.org\r\n\r\n"
           "Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n"
           "--R\r\nContent-Type: message/rfc822\r\n\r\n"
           "From: Alice <alice@example.com>\r\nTo: bob@example.org\r\nSubject: Original\r\nMIME-Version: 1.0\r\n" +
           original + "\r\n--R--\r\n";
}

// Starts with its own Content-Type header, so the result can serve as a message's content or as a
// part inside Mixed. The boundary must differ from the enclosing ones, "R" and "M", and from that
// of a sibling.
std::string Alternative(const std::string& boundary, const std::string& text, const std::string& html) {
    return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n--" + boundary +
           "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--" + boundary + "--\r\n";
}

// Every part needs its own headers and blank line. The boundary is fixed, so one result can't be
// nested in another.
std::string Mixed(const std::vector<std::string>& parts) {
    std::string s = "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n";
    for (const auto& p : parts) s += "--M\r\n" + p + "\r\n";
    return s + "--M--\r\n";
}

std::vector<std::string> AttachmentTexts(const mapi::Message& m) {
    std::vector<std::string> out;
    for (const auto& a : m.attachments) out.emplace_back(a.data.begin(), a.data.end());
    return out;
}

}  // namespace

// The message a bounce returns keeps every text part: the first text (or the first
// alternative) is its body, every later text part an attachment with its own bytes; only
// the other rendering of the body itself is left out.
TEST(ImportEml, EveryTextPartOfAReturnedMessageIsKept) {
    // The texts differ between first and second part, so a swapped or doubled part can't pass
    // unnoticed.
    const std::string html1 = "<p>First body</p>", html2 = "<p>Second text</p>";
    struct Case {
        const char* what;
        std::string body;                   // the returned message's Content-Type and content
        // Empty means the plain body is not checked, as for the alternative that puts its HTML
        // first.
        std::string plain;                  // its PR_BODY
        // Empty is a real demand here: the property must be absent. In the second case it is
        // html2, because the first body has no HTML and the later alternative supplies it; only
        // that alternative's plain text becomes a file. With two alternatives the place is taken,
        // so both renderings of the second are attached.
        std::string html;                   // a text its PR_HTML holds ("" for none)
        std::vector<std::string> attached;  // the bytes of its attachments, in order
    } cases[] = {
        {"two plain texts in a mixed message",
         Mixed({"Content-Type: text/plain\r\n\r\nFirst body", "Content-Type: text/plain\r\n\r\nSecond text"}),
         "First body",
         "",
         {"Second text"}},
        {"a plain text, then an alternative (a list's header before the message)",
         Mixed({"Content-Type: text/plain\r\n\r\nFirst body", Alternative("A1", "Second text", html2)}),
         "First body",
         html2,
         {"Second text"}},
        {"two alternatives in a mixed message",
         Mixed({Alternative("A1", "First body", html1), Alternative("A2", "Second text", html2)}),
         "First body",
         html1,
         {"Second text", html2}},
        {"an alternative, then a plain text (a list's footer)",
         Mixed({Alternative("A1", "First body", html1), "Content-Type: text/plain\r\n\r\nSecond text"}),
         "First body",
         html1,
         {"Second text"}},
        {"one alternative: the other rendering of the body is no attachment",
         Alternative("A1", "First body", html1),
         "First body",
         html1,
         {}},
        {"one alternative with the HTML first",
         "Content-Type: multipart/alternative; boundary=\"A1\"\r\n\r\n--A1\r\nContent-Type: text/html\r\n\r\n" + html1 +
             "\r\n--A1\r\nContent-Type: text/plain\r\n\r\nFirst body\r\n--A1--\r\n",
         "",
         html1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mapi::Message m = items::ImportEml(BounceReturning(c.body));
        EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "REPORT.IPM.Note.NDR");
        // The report's own text is its body, leaving the delivery status at index 0 and the
        // returned message at index 1.
        ASSERT_EQ(m.attachments.size(), 2u);
        ASSERT_TRUE(m.attachments[1].embedded);
        const mapi::Message& inner = *m.attachments[1].embedded;
        if (!c.plain.empty()) {
            EXPECT_EQ(Str(inner.props, PR_BODY), c.plain);
        }
        if (c.html.empty()) {
            EXPECT_FALSE(inner.props.Has(mapi::TagId(PR_HTML)));
        } else {
            EXPECT_NE(Bin(inner.props, PR_HTML).find(c.html), std::string::npos);
        }
        // Comparing whole lists checks number, order and bytes at once, so an extra rendering of
        // the body fails too.
        EXPECT_EQ(AttachmentTexts(inner), c.attached);
        // The kept texts must be ordinary files, not embedded items.
        for (const auto& a : inner.attachments) EXPECT_EQ(Int(a.props, PR_ATTACH_METHOD), mapi::ATTACH_BY_VALUE);
    }
}
