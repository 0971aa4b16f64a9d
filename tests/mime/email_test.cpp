// The email object over the fixture corpus, its edits, and the charset helpers.
#include "platform/mime/email.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <thread>
#include <sys/stat.h>

#include "platform/mime/charset.h"
#include "tests/mime/temp_dir.h"

namespace {

// Turns each CR LF pair into LF, then cuts newlines and spaces from the end, so a body compares
// the same whatever line ends its message used: "a\r\nb \r\n" becomes "a\nb". A CR that no LF
// follows is kept, and so is a trailing tab.
std::string Normalize(std::string s) {
    std::string out;
    // The bounds test comes before the look at s[i + 1], so a CR that is the last byte is copied
    // and not read past.
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Writes a date in a fixed-width form, so a failed comparison shows two readable strings. A date
// with a four-digit year takes 19 characters and the terminator, well inside the buffer, and
// snprintf would cut anything longer.
std::string Iso(const mime::DateTime& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    // The return type makes a std::string of the array here, before the array goes out of scope.
    return text;
}

// One fixture and what reading it must give. The rows are filled by position and nearly all the
// first fields are plain strings, so two swapped values still compile and show up only as a
// failing comparison.
struct CorpusCase {
    const char* file;
    const char* subject;
    const char* from;
    const char* to;
    const char* cc;
    const char* bcc;
    // Only the text read from the message goes through Normalize, so a row must already be written
    // with LF and without a newline or space at its end.
    const char* plain;                     // compared with CR LF made LF and trailing blanks cut
    const char* htmlContains;              // "" : the message has no HTML body
    const char* utcDate;                   // "" : the message has no usable Date
    std::vector<std::string> attachments;  // file names, "" for an unnamed one
    // Messages attached whole are listed apart from attached files: 05-attached-message.eml has
    // one subject here and an empty attachments list.
    std::vector<std::string> attachedSubjects;
    // How many items RelatedItems() must give. They do not count as attachments:
    // 03-related-cid.eml has two of them and no attachment.
    size_t related;
};

// Builds the table afresh on each call. EmailThreads pairs file contents with rows by index, so
// the order must be the same from call to call.
std::vector<CorpusCase> Corpus() {
    return {
        {"01-plain.eml",
         "Plain hello",
         "Alice Example <alice@example.com>",
         "Bob <bob@example.org>,carol@example.net",
         "Dave <dave@example.com>",
         "",
         "Hello Bob,\nthis is a plain message.",
         "",
         "2020-03-10 08:00:00",
         {},
         {},
         0},
        {"02-alternative-crlf.eml",
         "Alternative bodies",
         "\"Doe, Jane\" <jane@example.com>",
         "Bob <bob@example.org>",
         "",
         "",
         "Grüße aus Köln",
         "<p>Grüße aus <b>Köln</b></p>",
         "2020-01-01 00:00:00",
         {},
         {},
         0},
        {"03-related-cid.eml",
         "Inline pictures",
         "news@example.com",
         "bob@example.org",
         "",
         "",
         "Pictures inline.",
         "<img src=\"cid:logo@x\">",
         "2020-01-02 17:30:00",
         {},
         {},
         2},
        {"04-mixed-attachments.eml",
         "Report attached",
         "Alice <alice@example.com>",
         "bob@example.org",
         "",
         "",
         "See the files.",
         "",
         "2020-01-03 08:15:30",
         {"report.pdf", "notes.txt", "photo.png", ""},
         {},
         0},
        {"05-attached-message.eml",
         "Fwd: Inner subject",
         "Alice <alice@example.com>",
         "bob@example.org",
         "",
         "",
         "Forwarding the message below.",
         "",
         "2020-01-04 08:00:00",
         {},
         {"Inner subject"},
         0},
        {"06-subject-utf8.eml",
         "😀 Grüße und mehr",
         "Jörg Müller <joerg@example.de>",
         "Иван <ivan@example.ru>",
         "",
         "",
         "Ärger über Öl",
         "",
         "2020-01-05 23:59:59",
         {},
         {},
         0},
        {"07-subject-latin1.eml",
         "Café crème",
         "François <francois@example.fr>",
         "bob@example.org",
         "",
         "",
         "Déjà vu",
         "",
         "2020-01-06 07:00:00",
         {},
         {},
         0},
        {"08-subject-koi8r.eml",
         "Отчёт за май",
         "ivan@example.ru",
         "bob@example.org",
         "",
         "",
         "Привет из Москвы",
         "",
         "2020-01-07 12:00:00",
         {},
         {},
         0},
        {"09-subject-shift-jis.eml",
         "会議の件",
         "taro@example.jp",
         "bob@example.org",
         "",
         "",
         "よろしくお願いします",
         "",
         "2020-01-08 00:00:00",
         {},
         {},
         0},
        {"10-subject-gb2312.eml",
         "你好世界",
         "li@example.cn",
         "bob@example.org",
         "王伟 <wang@example.cn>,eve@example.com",
         "secret@example.com",
         "中文正文",
         "",
         "2020-01-09 02:00:00",
         {},
         {},
         0},
        {"11-rfc2231-names.eml",
         "Encoded file names",
         "alice@example.com",
         "bob@example.org",
         "",
         "",
         "Three files.",
         "",
         "2020-01-10 10:00:00",
         {"Ärger €.pdf", "Grüße aus Köln.txt", "日本語.doc"},
         {},
         0},
        {"12-8bit-headers.eml",
         "Grüße ohne Kodierung",
         "Jörg <joerg@example.de>",
         "bob@example.org",
         "",
         "",
         "Raw UTF-8 body: Grüße",
         "",
         "2020-01-11 10:00:00",
         {},
         {},
         0},
        {"13-8bit-latin1-headers.eml",
         "Café € naïve",
         "François <f@example.fr>",
         "bob@example.org",
         "",
         "",
         "Corps en latin1: été",
         "",
         "2020-01-12 10:00:00",
         {},
         {},
         0},
        {"14-no-date.eml",
         "No date here",
         "nodate@example.com",
         "bob@example.org",
         "",
         "",
         "Body without date.",
         "",
         "",
         {},
         {},
         0},
        {"15-mbox-from-line.eml",
         "Cut from an mbox",
         "alice@example.com",
         "bob@example.org",
         "",
         "",
         "Body after the separator line.",
         "",
         "2020-03-10 08:00:00",
         {},
         {},
         0},
        {"16-apple.emlx",
         "Apple Mail message",
         "alice@example.com",
         "bob@example.org",
         "",
         "",
         "EMLX body.",
         "",
         "2020-03-11 08:00:00",
         {},
         {},
         0},
        {"17-html-only.eml",
         "HTML only",
         "shop@example.com",
         "",
         "",
         "",
         "",
         "Only “HTML”",
         "2020-03-12 08:00:00",
         {},
         {},
         0},
    };
}

// Checks each row in turn. An EXPECT failure lets the remaining checks run, while a fixture that
// does not load ends the whole test, leaving the later rows unchecked.
TEST(EmailCorpus, EveryFixtureReadsAsExpected) {
    for (const CorpusCase& c : Corpus()) {
        SCOPED_TRACE(c.file);
        mime::Email e;
        // Taken before the load because a message without a usable date reads as the current time.
        // This is the lower bound for that value further down.
        std::time_t before = std::time(nullptr);
        ASSERT_TRUE(e.LoadEml(Fixture(c.file))) << e.LastError();
        EXPECT_EQ(e.Subject(), c.subject);
        EXPECT_EQ(e.FromText(), c.from);
        EXPECT_EQ(mime::JoinAddresses(e.To()), c.to);
        EXPECT_EQ(mime::JoinAddresses(e.Cc()), c.cc);
        EXPECT_EQ(mime::JoinAddresses(e.Bcc()), c.bcc);
        EXPECT_EQ(Normalize(e.PlainTextBody()), c.plain);
        // Only a piece of the HTML is looked for, so the row need not repeat the whole page.
        if (*c.htmlContains) {
            EXPECT_NE(e.HtmlBody().find(c.htmlContains), std::string::npos) << e.HtmlBody();
        } else {
            EXPECT_FALSE(e.HasHtmlBody());
        }
        // The main body is the plain one when there is one, else the HTML one.
        EXPECT_EQ(e.Body(), *c.plain ? e.PlainTextBody() : e.HtmlBody());
        // The row's "" stands for no usable date, and then the time must lie between the moment
        // before the load and now. The extra second on the upper bound leaves room for the clock
        // to tick.
        if (*c.utcDate) {
            EXPECT_TRUE(e.HasDate());
            EXPECT_EQ(Iso(e.UtcDate()), c.utcDate);
        } else {
            EXPECT_FALSE(e.HasDate());
            EXPECT_GE(e.UtcTime(), before);
            EXPECT_LE(e.UtcTime(), std::time(nullptr) + 1);
        }
        std::vector<std::string> names;
        for (const auto& a : e.Attachments()) names.push_back(a.filename);
        EXPECT_EQ(names, c.attachments);
        // The count and the list come from different calls, so both are held against the row.
        EXPECT_EQ(e.NumAttachments(), c.attachments.size());
        std::vector<std::string> subjects;
        // The subject is copied into the vector within this statement, so nothing refers to the
        // attached message's object once it is gone.
        for (size_t i = 0; i < e.NumAttachedMessages(); ++i) subjects.push_back(e.AttachedMessage(i).Subject());
        EXPECT_EQ(subjects, c.attachedSubjects);
        EXPECT_EQ(e.RelatedItems().size(), c.related);
        // True for an attached file or an attached message, but not for related items alone: true
        // for 05-attached-message.eml, false for 03-related-cid.eml.
        EXPECT_EQ(e.HasAttachments(), !c.attachments.empty() || !c.attachedSubjects.empty());
        // Whatever the charsets of the message, the texts are valid UTF-8.
        for (const auto& f : e.HeaderFields()) {
            EXPECT_TRUE(mime::IsValidUtf8(f.name));
            EXPECT_TRUE(mime::IsValidUtf8(f.value)) << f.name;
        }
        EXPECT_TRUE(mime::IsValidUtf8(e.HeaderText()));
    }
}

// An EMLX file holds a byte count, the message and then an XML property list. Both the decoded
// body and the text to be saved are searched, since the list could leak into either one.
TEST(EmailCorpus, EmlxPropertyListIsNotPartOfTheMessage) {
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("16-apple.emlx")));
    EXPECT_EQ(e.PlainTextBody().find("<?xml"), std::string::npos);
    EXPECT_EQ(e.ToMimeText().find("plist"), std::string::npos);
}

TEST(EmailAttachments, ContentTypeIdAndBytesOfParts) {
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("04-mixed-attachments.eml")));
    auto atts = e.Attachments();
    // An ASSERT, because the lines below index up to atts[3] and a shorter vector would be read
    // out of range.
    ASSERT_EQ(atts.size(), 4u);
    EXPECT_EQ(atts[0].contentType, "application/pdf");
    EXPECT_EQ(atts[0].data, "%PDF-1.4\n%fake pdf for tests\n");
    EXPECT_FALSE(atts[0].isInline);
    EXPECT_EQ(atts[1].data, "first note");
    EXPECT_EQ(atts[1].contentType, "text/plain");
    EXPECT_TRUE(atts[2].isInline);  // Content-Disposition: inline with a file name
    // The length has to be given: made from the literal alone, the string would end at the first
    // zero byte and be empty.
    EXPECT_EQ(atts[3].data, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(e.AttachmentFilename(0), "report.pdf");
    // An index past the end gives an empty name and no error. An unnamed attachment reads as ""
    // too, so callers must use the count to tell them apart.
    EXPECT_EQ(e.AttachmentFilename(9), "");

    mime::Email related;
    ASSERT_TRUE(related.LoadEml(Fixture("03-related-cid.eml")));
    auto items = related.RelatedItems();
    ASSERT_EQ(items.size(), 2u);
    // The id comes without angle brackets, so it matches the reference in the page, "cid:logo@x",
    // once the scheme is cut off.
    EXPECT_EQ(items[0].contentId, "logo@x");
    EXPECT_EQ(items[1].contentId, "pic2@x");
    EXPECT_EQ(items[1].filename, "pic2.png");
    EXPECT_TRUE(items[0].isInline);
    EXPECT_EQ(items[0].contentType, "image/png");
    EXPECT_EQ(items[0].data.substr(0, 4), "\x89PNG");
}

// An attached message comes back as a full Email with its own addresses, body and attachments, and
// each level counts only its own parts: the inner one has inner.pdf, the outer one none.
TEST(EmailAttachments, AttachedMessageIsAWholeMessage) {
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("05-attached-message.eml")));
    ASSERT_EQ(e.NumAttachedMessages(), 1u);
    mime::Email inner = e.AttachedMessage(0);
    ASSERT_TRUE(inner.IsLoaded());
    EXPECT_EQ(inner.FromText(), "Carol <carol@example.net>");
    EXPECT_EQ(Normalize(inner.PlainTextBody()), "Inner body.");
    ASSERT_EQ(inner.NumAttachments(), 1u);
    EXPECT_EQ(inner.AttachmentFilename(0), "inner.pdf");
    // An index past the end gives an Email that is not loaded, so IsLoaded() is the test for a bad
    // index.
    EXPECT_FALSE(e.AttachedMessage(1).IsLoaded());
    // The inner message's attachment is not one of the outer message's.
    EXPECT_EQ(e.NumAttachments(), 0u);
}

// Covers three views of one header block: the decoded fields by index, single fields looked up by
// name, and the raw text.
TEST(EmailHeaders, FieldsInMessageOrderWithRepeatsUnfoldedAndDecoded) {
    mime::Email e;
    ASSERT_TRUE(
        e.LoadFromMemory("Received: from a by b\r\n"
                         "Received: from c\r\n by d\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                         "X-Folded: one\r\n\ttwo\r\n"
                         "MIME-Version: 1.0\r\n"
                         "\r\n"
                         "body\r\n"));
    std::vector<std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < e.NumHeaderFields(); ++i)
        got.emplace_back(e.GetHeaderFieldName(i), e.GetHeaderFieldValue(i));
    // Unfolding removes the CR LF and keeps the blank after it: "one", line end, tab, "two"
    // becomes "one\ttwo", and "from c", line end, " by d" becomes "from c by d". Both Received
    // fields stay, in their order.
    std::vector<std::pair<std::string, std::string>> want = {
        {"Received", "from a by b"}, {"Received", "from c by d"}, {"Content-Type", "text/plain; charset=utf-8"},
        {"Subject", "Grüße"},        {"X-Folded", "one\ttwo"},    {"MIME-Version", "1.0"},
    };
    EXPECT_EQ(got, want);
    // Past the last field the name is empty, so a loop has to stop at NumHeaderFields().
    EXPECT_EQ(e.GetHeaderFieldName(99), "");
    // Names are matched whatever their case: the message has X-Folded.
    EXPECT_EQ(e.GetHeaderField("x-folded"), "one\ttwo");
    EXPECT_EQ(e.GetHeaderField("Subject"), "Grüße");
    // The raw value keeps the encoded word that GetHeaderField() decodes to "Grüße".
    EXPECT_EQ(e.GetRawHeaderField("SUBJECT"), "=?utf-8?Q?Gr=C3=BC=C3=9Fe?=");
    EXPECT_TRUE(e.HasHeaderField("received"));
    EXPECT_FALSE(e.HasHeaderField("Date"));
    // A missing field reads as "", so HasHeaderField() is needed to tell it from one that is
    // present and empty.
    EXPECT_EQ(e.GetHeaderField("Date"), "");
    // The header text is the raw block, in order, folding kept.
    EXPECT_EQ(e.HeaderText(),
              "Received: from a by b\r\nReceived: from c\r\n by d\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\nX-Folded: one\r\n\ttwo\r\nMIME-Version: 1.0\r\n");
}

// Each case puts something different before the same small message, and the subject, sender and
// body must come out unchanged.
TEST(EmailLoad, LeadingEnvelopeLinesAreSkipped) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string msg = "Subject: S\nFrom: a@b\n\nbody\n";
    // The EMLX count is worked out from the message, which is 27 bytes, so the file starts with
    // "27". If the count did not end the message, the property list would join the body and the
    // comparison with "body" would fail.
    std::vector<Case> cases = {
        {"blank lines", "\n\r\n  \n" + msg},
        {"mbox From line", "From a@b Mon Jan  1 00:00:00 2020\n" + msg},
        {"lone CR From line", "\rFrom a@b Mon Jan  1 00:00:00 2020\r\n" + msg},
        {"EMLX count", std::to_string(msg.size()) + "\n" + msg + "<?xml version=\"1.0\"?><plist/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(c.text)) << e.LastError();
        EXPECT_EQ(e.Subject(), "S");
        EXPECT_EQ(e.FromText(), "a@b");
        EXPECT_EQ(Normalize(e.PlainTextBody()), "body");
    }
}

// The time zone belongs to the whole process, so the test sets it, checks three readings of one
// date, and puts the former value back for the tests that follow.
TEST(EmailDate, LocalDateFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied now because setenv may invalidate the pointer getenv gave. Afterwards that pointer is
    // used only to tell whether TZ was set.
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ before any local time is worked out.
    tzset();
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("01-plain.eml")));  // 10:00 +0200 = 08:00 UTC = 09:00 in Berlin (CET)
    EXPECT_EQ(Iso(e.LocalDate()), "2020-03-10 09:00:00");
    // This is the offset written in the message, +0200 or 120 minutes, and not the 60 minutes of
    // the zone set above.
    EXPECT_EQ(e.UtcOffsetMinutes(), 120);
    // Days count from Sunday as 0, and 10 March 2020 was a Tuesday.
    EXPECT_EQ(e.UtcDate().dayOfWeek, 2);
    // An unset TZ means the system's default zone while an empty one does not, so a variable that
    // was missing is removed again and not set to "".
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// A Date field that cannot be parsed does not fail the load: HasDate() is false and the time falls
// back to the clock.
TEST(EmailDate, UnparsableDateReadsAsNow) {
    mime::Email e;
    ASSERT_TRUE(e.LoadFromMemory("Subject: x\nDate: not a date at all\n\nb\n"));
    EXPECT_FALSE(e.HasDate());
    // The difference is taken without its sign, with two seconds allowed for the time between the
    // load and this line.
    EXPECT_LE(std::llabs(static_cast<long long>(e.UtcTime() - std::time(nullptr))), 2);
}

// The fixtures cover attached files, an attached message, and related pictures that must outlive
// the edit.
TEST(EmailEdit, DropAttachmentsKeepsBodiesAndInlineParts) {
    for (const char* file : {"04-mixed-attachments.eml", "05-attached-message.eml", "03-related-cid.eml"}) {
        SCOPED_TRACE(file);
        mime::Email e;
        ASSERT_TRUE(e.LoadEml(Fixture(file)));
        // Read before the edit, since these values are what the edited message must still give.
        std::string plain = e.PlainTextBody(), html = e.HtmlBody(), subject = e.Subject();
        size_t related = e.RelatedItems().size();
        e.DropAttachments();
        EXPECT_FALSE(e.HasAttachments());
        // The saved text is parsed again, so the checks see what a reader of the file would get
        // and not just the state of the edited object.
        mime::Email again;
        ASSERT_TRUE(again.LoadFromMemory(e.ToMimeText()));
        EXPECT_EQ(again.Subject(), subject);
        EXPECT_EQ(again.PlainTextBody(), plain);
        EXPECT_EQ(again.HtmlBody(), html);
        EXPECT_EQ(again.NumAttachments(), 0u);
        EXPECT_EQ(again.NumAttachedMessages(), 0u);
        EXPECT_EQ(again.RelatedItems().size(), related);
    }
}

// Here the whole message is the attachment, with no multipart around it to take a part from. The
// content has to go while the message's own header, such as the subject, stays.
TEST(EmailEdit, DropAttachmentsOfASinglePartAttachment) {
    mime::Email e;
    ASSERT_TRUE(
        e.LoadFromMemory("Subject: only a file\nContent-Type: application/pdf; name=a.pdf\n"
                         "Content-Transfer-Encoding: base64\n\nJVBERg==\n"));
    ASSERT_EQ(e.NumAttachments(), 1u);
    e.DropAttachments();
    mime::Email again;
    ASSERT_TRUE(again.LoadFromMemory(e.ToMimeText()));
    EXPECT_EQ(again.Subject(), "only a file");
    EXPECT_EQ(again.NumAttachments(), 0u);
    // Checks that the encoded bytes themselves are gone, not merely that the part is no longer
    // counted as an attachment.
    EXPECT_EQ(again.ToMimeText().find("JVBERg"), std::string::npos);
}

// Setting a plain body replaces the one that is there, or adds one beside the HTML when the
// message has only HTML. The HTML and the attachments must survive both ways.
TEST(EmailEdit, SetTextBodyReplacesOrAddsTheBody) {
    struct Case {
        const char* file;
        // Whether the message has an HTML body, before the edit and therefore after it.
        bool keepsHtml;
    };
    for (Case c : {Case{"01-plain.eml", false}, Case{"02-alternative-crlf.eml", true}, Case{"17-html-only.eml", true},
                   Case{"04-mixed-attachments.eml", false}}) {
        SCOPED_TRACE(c.file);
        mime::Email e;
        ASSERT_TRUE(e.LoadEml(Fixture(c.file)));
        std::string html = e.HtmlBody();
        size_t attachments = e.NumAttachments();
        // The text has characters outside ASCII, so the new part must also carry a charset and
        // encoding that read back correctly.
        e.SetTextBody("Neuer Text — ß\n", "text/plain");
        mime::Email again;
        ASSERT_TRUE(again.LoadFromMemory(e.ToMimeText()));
        EXPECT_EQ(Normalize(again.PlainTextBody()), "Neuer Text — ß");
        // Also holds for the messages without HTML: both strings are then empty, and the next
        // check makes sure that no empty HTML part was added.
        EXPECT_EQ(again.HtmlBody(), html);
        EXPECT_EQ(again.HasHtmlBody(), c.keepsHtml);
        EXPECT_EQ(again.NumAttachments(), attachments);
    }
}

// A text/richtext or text/enriched part is the plain body, as text, when there is no
// text/plain one; replacing that body leaves a text/plain part in its place.
TEST(EmailBodies, RichtextOrEnrichedIsThePlainBodyWhenNoTextPlainIs) {
    // In the richtext case <lt> gives "<", <nl> a line break and the bare newline a space. In the
    // enriched case "<<" gives "<", two newlines give one line break and a single newline a space.
    // Both end as "Bold <x>\nnext ".
    struct Case {
        const char* name;
        std::string mime;
        const char* plain;  // nullptr: no plain body
        size_t attachments;
    } cases[] = {
        {"richtext", "Content-Type: text/richtext\n\n<bold>Bold</bold> <lt>x><nl>next\n", "Bold <x>\nnext ", 0},
        {"enriched", "Content-Type: text/enriched\n\n<bold>Bold</bold> <<x>\n\nnext\n", "Bold <x>\nnext ", 0},
        {"text/plain comes first",
         "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/enriched\n\n<bold>rich</bold>\n"
         "--b\nContent-Type: text/plain\n\nplain\n--b--\n",
         "plain", 0},
        {"a richtext file is no body",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/richtext\n"
         "Content-Disposition: attachment; filename=r.rtx\n\n<bold>file</bold>\n--b--\n",
         nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory("Subject: r\nMIME-Version: 1.0\n" + c.mime)) << e.LastError();
        EXPECT_EQ(e.HasPlainTextBody(), c.plain != nullptr);
        // The null pointer has to be replaced by "", because comparing a std::string with a null
        // const char* is undefined. HasPlainTextBody() above is what tells a missing body from an
        // empty one.
        EXPECT_EQ(e.PlainTextBody(), c.plain ? c.plain : "");
        EXPECT_EQ(e.NumAttachments(), c.attachments);
    }
    mime::Email e;
    ASSERT_TRUE(e.LoadFromMemory("Subject: r\nMIME-Version: 1.0\nContent-Type: text/richtext\n\n<bold>old</bold>\n"));
    // The angle brackets show whether the new body is still treated as markup: under the old type
    // "<text>" would be taken for a tag.
    e.SetTextBody("new <text>\n", "text/plain");
    const std::string text = e.ToMimeText();
    EXPECT_EQ(text.find("richtext"), std::string::npos) << text;
    mime::Email again;
    ASSERT_TRUE(again.LoadFromMemory(text));
    EXPECT_EQ(again.PlainTextBody(), "new <text>\n");
}

// Adding HTML must leave the plain body in place, and the plain one stays the main body.
TEST(EmailEdit, SetHtmlBodyOnAPlainMessageMakesAnAlternative) {
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("01-plain.eml")));
    e.SetTextBody("<p>hi</p>", "text/html");
    mime::Email again;
    ASSERT_TRUE(again.LoadFromMemory(e.ToMimeText()));
    EXPECT_EQ(Normalize(again.PlainTextBody()), "Hello Bob,\nthis is a plain message.");
    EXPECT_EQ(Normalize(again.HtmlBody()), "<p>hi</p>");
    EXPECT_EQ(again.Body(), again.PlainTextBody());
}

// A message that was loaded and not edited must come out byte for byte as it went in, so its
// folding, encodings and line ends may not be rewritten on the way.
TEST(EmailSave, KeepsLineEndsAndUntouchedBytes) {
    for (const char* file : {"02-alternative-crlf.eml", "01-plain.eml", "04-mixed-attachments.eml"}) {
        SCOPED_TRACE(file);
        std::string original = ReadAll(Fixture(file));
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(original));
        EXPECT_EQ(e.ToMimeText(), original);
    }
}

TEST(EmailSave, SaveEmlWritesAndFailsCleanly) {
    TempDir dir;
    mime::Email e;
    ASSERT_TRUE(e.LoadEml(Fixture("01-plain.eml")));
    std::string target = dir.File("out.eml");
    // Fixes the mask so the permission check below does not depend on the user's setting: a file
    // created with 0666 under mask 022 gets 0644.
    mode_t oldMask = ::umask(022);
    // Kept in a variable so that the mask, which the whole process shares, is restored before the
    // ASSERT can leave the test.
    bool saved = e.SaveEml(target);
    ::umask(oldMask);
    ASSERT_TRUE(saved) << e.LastError();
    EXPECT_EQ(ReadAll(target), ReadAll(Fixture("01-plain.eml")));
    // Made as any new file of the user's is, readable by the user's other programs.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    // The folder does not exist, so the save must report failure and leave a reason in
    // LastError().
    EXPECT_FALSE(e.SaveEml(dir.File("missing-folder/out.eml")));
    EXPECT_NE(e.LastError(), "");
    // No temporary file is left behind.
    size_t files = 0;
    // Each regular file adds one. The single file expected is out.eml from the first save, so a
    // leftover from either save would raise the count.
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    mime::Email empty;
    // An Email that holds no message refuses to save and does not create the target.
    EXPECT_FALSE(empty.SaveEml(dir.File("never.eml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.eml")));
}

TEST(EmailAddress, FullFormTable) {
    struct Case {
        // Filled as display name, then address.
        mime::Address in;
        const char* full;
    };
    std::vector<Case> cases = {
        {{"", "a@b.c"}, "a@b.c"},
        {{"Alice", "a@b.c"}, "Alice <a@b.c>"},
        {{"Doe, John", "j@x"}, "\"Doe, John\" <j@x>"},
        {{"A \"Q\" B.", "q@x"}, "\"A \\\"Q\\\" B.\" <q@x>"},
        {{"Jörg", "j@x"}, "Jörg <j@x>"},
        {{"Just a name", ""}, "Just a name"},
    };
    // A comma or a quote puts the name in quotes, with inner quotes escaped by a backslash, while
    // letters outside ASCII alone do not. Without a name the address stands bare, and without an
    // address the name does.
    for (const auto& c : cases) EXPECT_EQ(c.in.Full(), c.full);
    EXPECT_EQ(mime::JoinAddresses({{"A", "a@x"}, {"", "b@y"}}, ";"), "A <a@x>;b@y");
}

// The group "team: ...;" adds its two members and no entry of its own, and the comma inside "B, C"
// does not split that name, so the list has four entries.
TEST(EmailAddress, ParseAddressListFlattensGroupsAndDecodes) {
    auto list = mime::ParseAddressList("=?utf-8?Q?J=C3=B6rg?= <j@x>, team: a@x, \"B, C\" <b@x>;, plain@y");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Full(), "Jörg <j@x>");
    EXPECT_EQ(list[1].address, "a@x");
    EXPECT_EQ(list[2].name, "B, C");
    EXPECT_EQ(list[3].address, "plain@y");
    EXPECT_TRUE(mime::ParseAddressList("").empty());
}

TEST(Charset, DecodeHeaderTextTable) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    // The space in "café crème" comes from the underscore, which means a space in Q encoding,
    // because blanks between adjacent encoded words are dropped. An unknown charset is no error:
    // byte E9 still gives "é".
    std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"=?iso-8859-1?Q?caf=E9?= =?iso-8859-1?Q?_cr=E8me?=", "café crème"},  // adjacent words join
        {"=?windows-1251?B?z/Do4uXy?=", "Привет"},
        {"=?euc-kr?B?x9Gx27mu?=", "한글문"},
        {"=?big5?B?pKSk5Q==?=", "中文"},
        {"=?utf-8?q?a_b?=", "a b"},
        {"caf\xE9", "café"},      // 8-bit without a charset, not UTF-8
        {"caf\xC3\xA9", "café"},  // 8-bit without a charset, UTF-8
        {"=?x-no-such-charset?Q?caf=E9?=", "café"},
    };
    for (const auto& c : cases) {
        std::string got = mime::DecodeHeaderText(c.raw);
        EXPECT_EQ(got, c.decoded) << c.raw;
        // Checked apart from the comparison, so a wrong result that is also malformed is reported
        // as such.
        EXPECT_TRUE(mime::IsValidUtf8(got));
    }
}

TEST(Charset, ToUtf8Table) {
    struct Case {
        std::string bytes;
        std::string charset;
        std::string out;
    };
    // Without a charset, bytes that form valid UTF-8 are taken as UTF-8 and others as single-byte
    // text, so E9 and C3 A9 both give "é". A label of us-ascii or an unknown one does not lose
    // 8-bit bytes either. With a known multi-byte charset, bad input gives U+FFFD.
    std::vector<Case> cases = {
        {"\x93q\x94", "windows-1252", "“q”"},
        {"\xE9t\xE9", "ISO-8859-1", "été"},
        {"\xE9t\xE9", "", "été"},
        {"\xC3\xA9t\xC3\xA9", "", "été"},
        {"\xE9t\xE9", "us-ascii", "été"},
        {"ok\xFF", "utf-8", "ok\xEF\xBF\xBD"},  // ill-formed UTF-8 is marked, not passed on
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "Привет"},
        {"\x82\xA0", "shift_jis", "あ"},
        {"\x82", "shift_jis", "\xEF\xBF\xBD"},  // cut-off sequence
        {"\xE9", "no-such-charset", "é"},
        {"", "utf-8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mime::ToUtf8(c.bytes, c.charset), c.out) << c.charset;
}

TEST(Charset, Windows1252UndefinedBytesAndCodePointEncoding) {
    using mime::Cp1252Undefined;
    // 0x81 and 0x9D are undefined in windows-1252: kept as latin1 or marked, as asked.
    EXPECT_EQ(mime::FromWindows1252("a\x80\x81\x9D\xFF"), "a\u20AC\u0081\u009D\u00FF");
    // Only the two undefined bytes change with the option: 0x80 is still the euro sign and 0xFF
    // still U+00FF.
    EXPECT_EQ(mime::FromWindows1252("a\x80\x81\x9D\xFF", Cp1252Undefined::Replacement), "a\u20AC\uFFFD\uFFFD\u00FF");

    // The expected bytes from AppendUtf8, which encodes any value by its bit pattern, beside those
    // from AppendUtf8OrReplacement, which puts U+FFFD for zero, a surrogate or a value above
    // 0x10FFFF.
    struct Case {
        char32_t cp;
        std::string plain;
        std::string checked;
    };
    // 0xD800 splits into D, 20 and 00 (hex), giving ED A0 80, a form that is not valid UTF-8. The
    // zero row builds its string by length, since "\0" as a literal would make an empty one.
    std::vector<Case> cases = {
        {0x41, "A", "A"},
        {0xE9, "\u00E9", "\u00E9"},
        {0x20AC, "\u20AC", "\u20AC"},
        {0x1F600, "\U0001F600", "\U0001F600"},
        {0, std::string(1, '\0'), "\uFFFD"},
        {0xD800, "\xED\xA0\x80", "\uFFFD"},
        {0x110000, "\xF4\x90\x80\x80", "\uFFFD"},
    };
    for (const auto& c : cases) {
        // Both functions append, so each row needs fresh strings.
        std::string plain, checked;
        mime::AppendUtf8(plain, c.cp);
        mime::AppendUtf8OrReplacement(checked, c.cp);
        // The cast makes the message show the code point as a hexadecimal number.
        EXPECT_EQ(plain, c.plain) << std::hex << uint32_t(c.cp);
        EXPECT_EQ(checked, c.checked) << std::hex << uint32_t(c.cp);
    }
}

// The Content-Type names no charset and the bytes are KOI8-R, so the word reads correctly only if
// the charset in the page's meta tag is used.
TEST(Charset, HtmlBodyWithoutCharsetUsesItsMetaTag) {
    mime::Email e;
    ASSERT_TRUE(
        e.LoadFromMemory("Subject: m\nContent-Type: text/html\n\n"
                         "<html><head><meta charset=\"koi8-r\"></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>\n"));
    EXPECT_NE(e.HtmlBody().find("Привет"), std::string::npos);
}

}  // namespace

namespace {

// Builds a message with nothing but the editing calls, saves it and reads it back, so setters,
// writer and parser have to agree with one another.
TEST(EmailBuild, NewMessageWithFieldsAndAttachmentRoundTrips) {
    mime::Email e;
    e.NewMessage();
    ASSERT_TRUE(e.IsLoaded());
    e.SetSubject("Grüße — 你好");
    // The name needs both kinds of care: its comma calls for quotes and its "ö" for encoding.
    // Reading it back must give one sender and not two.
    e.SetFrom({"Jörg, Sr.", "joerg@example.de"});
    e.AddRecipients(mime::Email::RecipientKind::To, "A <a@x>, b@y");
    // Adds to the To list started above, and the encoded name is decoded on the way, so reading
    // back gives three recipients.
    e.AddRecipients(mime::Email::RecipientKind::To, "=?utf-8?Q?C=C3=A9?= <c@z>");
    e.AddRecipients(mime::Email::RecipientKind::Cc, "gone@x");
    e.ClearRecipients(mime::Email::RecipientKind::Cc);
    e.AddRecipients(mime::Email::RecipientKind::Bcc, "hidden@x");
    // 1583827200 is 2020-03-10 08:00:00 UTC. The second argument is the offset in minutes, so the
    // date stands for 10:00 at +0200.
    e.SetDate(1583827200, 120);
    e.SetHeaderField("X-Mailer", "first");
    // Setting a field again replaces its value, as "second" being read back shows.
    e.SetHeaderField("X-Mailer", "second");
    e.SetHeaderField("X-Gone", "x");
    // Removal ignores case too: the field was set as X-Gone.
    e.RemoveHeaderField("x-gone");
    e.SetTextBody("Körper\n");
    mime::Attachment a;
    a.filename = "Ärger.bin";
    a.contentType = "application/octet-stream";
    // Three raw bytes and the six characters of " bytes" make 9. The length is needed because the
    // first byte is zero.
    a.data = std::string("\x00\xFF\x10 bytes", 9);
    e.AddAttachment(a);

    std::string text = e.ToMimeText();
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and pass the test.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the saved message is 7-bit";
    mime::Email back;
    ASSERT_TRUE(back.LoadFromMemory(text)) << back.LastError();
    EXPECT_EQ(back.Subject(), "Grüße — 你好");
    EXPECT_EQ(back.FromText(), "\"Jörg, Sr.\" <joerg@example.de>");
    EXPECT_EQ(mime::JoinAddresses(back.To()), "A <a@x>,b@y,Cé <c@z>");
    EXPECT_EQ(mime::JoinAddresses(back.Cc()), "");
    EXPECT_EQ(mime::JoinAddresses(back.Bcc()), "hidden@x");
    EXPECT_TRUE(back.HasDate());
    EXPECT_EQ(back.UtcTime(), 1583827200);
    EXPECT_EQ(back.UtcOffsetMinutes(), 120);
    EXPECT_EQ(back.GetHeaderField("X-Mailer"), "second");
    EXPECT_FALSE(back.HasHeaderField("X-Gone"));
    EXPECT_EQ(Normalize(back.PlainTextBody()), "Körper");
    ASSERT_EQ(back.NumAttachments(), 1u);
    EXPECT_EQ(back.Attachments()[0].filename, "Ärger.bin");
    EXPECT_EQ(back.Attachments()[0].data, a.data);
}

// Four threads each parse the full corpus 20 times, which brings out state shared between Email
// objects: a race could give a wrong subject, or be caught by a thread checker.
TEST(EmailThreads, ParsesOnSeveralThreadsAtOnce) {
    std::vector<std::string> files;
    // Read before the threads start, which then only read these strings. Each thread makes its own
    // Email objects.
    for (const auto& c : Corpus()) files.push_back(ReadAll(Fixture(c.file)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    mime::Email e;
                    // files[i] and Corpus()[i] belong together because both follow the table's
                    // order. Failures are only counted here, in an atomic, and asserted once by
                    // the main thread.
                    if (!e.LoadFromMemory(files[i]) || e.Subject() != Corpus()[i].subject) ++failures;
                    (void)e.Attachments();
                    (void)e.ToMimeText();
                }
        });
    // The threads hold references to files and failures, so they must end before the count is read
    // and before these variables go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// Covers the move constructor and move assignment. The source must end up empty but still able to
// load another message.
TEST(EmailMove, MovedFromEmailIsEmptyAndUsable) {
    mime::Email a;
    ASSERT_TRUE(a.LoadEml(Fixture("01-plain.eml")));
    mime::Email b(std::move(a));
    EXPECT_EQ(b.Subject(), "Plain hello");
    EXPECT_FALSE(a.IsLoaded());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.Subject(), "");
    ASSERT_TRUE(a.LoadEml(Fixture("02-alternative-crlf.eml")));
    // The target already holds a message here, which the assignment must replace entirely.
    b = std::move(a);
    EXPECT_EQ(b.Subject(), "Alternative bodies");
    EXPECT_EQ(a.NumHeaderFields(), 0u);
}

}  // namespace

// ---------------- shapes mail readers read, once misread here ----------------

namespace {

// Loads a fixture from a folder below the test data. It uses EXPECT because an ASSERT returns
// without a value and cannot stand in a function that returns an Email. After a failure the caller
// gets the unloaded object, and its own checks fail too.
mime::Email LoadShape(const std::string& folder, const std::string& name) {
    mime::Email e;
    EXPECT_TRUE(e.LoadEml(std::string(MM_TEST_DATA) + "/" + folder + "/" + name)) << name << ": " << e.LastError();
    return e;
}

}  // namespace

TEST(EmailShapes, ByteOrderMarkBeforeTheHeaders) {
    mime::Email e = LoadShape("eml", "18-byte-order-mark.eml");
    EXPECT_EQ(e.Subject(), "Starts with a byte-order mark");
    // rfind with position 0 can match only at the start, so this tests that the header text begins
    // with the field and the mark is gone.
    EXPECT_EQ(e.HeaderText().rfind("From: Bom Writer", 0), 0u);
    // after an mbox "From " line, and with blank lines before it
    mime::Email cut;
    // The literal is broken after the mark because a hex escape takes in every hex digit after it,
    // and the F of "From" would be one. Here a mark stands both before the "From " line and after
    // it.
    ASSERT_TRUE(
        cut.LoadFromMemory("\n\xEF\xBB\xBF"
                           "From x@example.org Wed Dec  2 09:30:00 2026\n\xEF\xBB\xBF" +
                           std::string("Subject: cut\n\nbody\n")));
    EXPECT_EQ(cut.Subject(), "cut");
}

TEST(EmailShapes, Base64RightAfterThePartHeaders) {
    mime::Email e = LoadShape("eml", "19-base64-without-blank-line.eml");
    ASSERT_EQ(e.NumAttachments(), 1u);
    std::vector<mime::Attachment> a = e.Attachments();
    EXPECT_EQ(a[0].filename, "scan.png");
    EXPECT_EQ(a[0].data.size(), 70u);
    EXPECT_EQ(a[0].data.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(e.PlainTextBody(), "The scan is attached.");
    // the same right after the message's own headers, and after an attached message's
    mime::Email top;
    // No blank line ends the headers, yet the line of base64 must be taken as the body and not as
    // a header field: "aGVsbG8=" decodes to "hello".
    ASSERT_TRUE(
        top.LoadFromMemory("Subject: s\nContent-Type: application/octet-stream\n"
                           "Content-Transfer-Encoding: base64\naGVsbG8=\n"));
    ASSERT_EQ(top.NumAttachments(), 1u);
    EXPECT_EQ(top.Attachments()[0].data, "hello");
}

// The picture stands before the page in this message. The page must still become the HTML body,
// with the picture as a related item and not an attachment.
TEST(EmailShapes, RelatedRootIsThePageWhereverItStands) {
    mime::Email e = LoadShape("eml-shapes", "related-image-first.eml");
    EXPECT_NE(e.HtmlBody().find("The page text."), std::string::npos);
    EXPECT_EQ(e.NumAttachments(), 0u);
    ASSERT_EQ(e.RelatedItems().size(), 1u);
    EXPECT_EQ(e.RelatedItems()[0].contentId, "dot@page");
}

TEST(EmailShapes, ContentTypeWithoutSubtypeIsPlainText) {
    mime::Email e = LoadShape("eml", "20-content-type-without-subtype.eml");
    EXPECT_EQ(e.NumAttachments(), 0u);
    // Compared without Normalize, so the newline at the end must be kept as well.
    EXPECT_EQ(e.PlainTextBody(), "A body whose type names no subtype.\n");
}

// The reason for the failed delivery must be readable as the plain body and also be the main body.
// Only the telling phrase is looked for, not the full text around it.
TEST(EmailShapes, ReportReasonInThePreambleIsTheBody) {
    mime::Email e = LoadShape("eml-shapes", "report-reason-in-preamble.eml");
    EXPECT_TRUE(e.HasPlainTextBody());
    EXPECT_NE(e.Body().find("could not deliver your message to nobody@example.net"), std::string::npos) << e.Body();
}

TEST(EmailShapes, ZoneNamesInAnyCase) {
    mime::Email e = LoadShape("eml", "21-lower-case-zone.eml");
    ASSERT_TRUE(e.HasDate());
    // The value is 2026-12-17 18:24:23 UTC. With the zone at -360 minutes, six hours behind, the
    // message's own clock read 12:24:23. A zone name that was not recognised would shift one or
    // both results.
    EXPECT_EQ(e.UtcTime(), std::time_t(1797531863));
    EXPECT_EQ(e.UtcOffsetMinutes(), -360);
}
