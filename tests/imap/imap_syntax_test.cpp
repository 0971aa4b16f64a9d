// Wire syntax of the IMAP layer: mailbox-name encoding, argument quoting, dates, response
// reading, mailbox paths, the login page's port text and the provider settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/imap/imap_session.h"
#include "platform/imap/imap_syntax.h"
#include "platform/imap/login_test.h"
#include "platform/imap/mailbox_name.h"
#include "platform/imap/providers.h"

using namespace imap;

// Feeds fixed strings and numbers to the IMAP helpers and compares exact results, so a changed
// byte in a name, argument, date or path shows up without a server. Most tests are tables or
// single calls that share nothing. Two depend on order: the list test draws tokens from one reader
// in wire order, and the provider test reads built-in values first, then writes overrides to the
// same settings store and reads again.
TEST(MailboxName, EncodesAndDecodesModifiedUtf7) {
    struct Case {
        const char* utf8;
        const char* wire;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"Entw\xC3\xBC"
         "rfe",
         "Entw&APw-rfe"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr&APwA3w-e"},                             // two shifted characters in one run
        {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail"},  // a character outside the BMP: a surrogate pair
        {"tab\there", "tab&AAk-here"},               // control characters are shifted too
    };
    // Both directions are checked, so each wire form must be exactly what the encoder picks and
    // must decode to the same UTF-8 bytes. For the u umlaut, U+00FC is 00000000 11111100; cut into
    // sixes and padded with zeros it gives 0, 15, 48, which is "APw" in base64.
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeMailboxName(c.utf8), c.wire) << c.utf8;
        EXPECT_EQ(DecodeMailboxName(c.wire), c.utf8) << c.wire;
    }
}

TEST(MailboxName, NamesThatAreNotModifiedUtf7StayAsSent) {
    // Decoding is all or nothing: "a&Jjo" has no closing "-", so the whole name comes back, not
    // just its readable start. The name thus keeps the spelling the server used.
    for (const char* raw : {"&", "a&Jjo", "&AGE-" /* shifted printable ASCII */, "&2D3-" /* lone surrogate */,
                            "caf\xC3\xA9" /* raw UTF-8 from a lax server */})
        EXPECT_EQ(DecodeMailboxName(raw), raw) << raw;
}

TEST(Syntax, StringArgumentsAreQuotedOrSentAsLiterals) {
    EXPECT_EQ(QuoteString("Sent Items"), "\"Sent Items\"");
    EXPECT_EQ(QuoteString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // Quotes and backslashes can be escaped and spaces and wildcards stand as they are between
    // quotes, so none of them forces a literal.
    EXPECT_FALSE(NeedsLiteral("pass word \"x\" \\ %*"));
    // A line break inside a quoted string would end the command, and the server would read the
    // rest as a second one.
    EXPECT_TRUE(NeedsLiteral("line\r\nA2 DELETE INBOX"));
    // The length 5 is passed because a plain C string would stop at the NUL and the test would
    // never see it.
    EXPECT_TRUE(NeedsLiteral(std::string("nul\0x", 5)));
    EXPECT_TRUE(NeedsLiteral("p\xC3\xA4ss"));
}

// The second argument is the offset in minutes east of UTC. It moves the clock and is printed as
// hhmm: 330 is 5 hours 30, so 08:14:59 becomes 13:44:59 +0530.
TEST(Syntax, InternalDateKeepsTheHeadersOffset) {
    // 2023-03-14 08:14:59 UTC
    EXPECT_EQ(FormatInternalDate(1678781699, 330), "\"14-Mar-2023 13:44:59 +0530\"");
    EXPECT_EQ(FormatInternalDate(1678781699, -480), "\"14-Mar-2023 00:14:59 -0800\"");
    EXPECT_EQ(FormatInternalDate(1678781699, 0), "\"14-Mar-2023 08:14:59 +0000\"");
    // Zero is a real time, not a sign for "no date", and the day is padded to two digits.
    EXPECT_EQ(FormatInternalDate(0, 0), "\"01-Jan-1970 00:00:00 +0000\"");
}

TEST(Syntax, MessagesGetCrLfLineEnds) {
    // A pair that is already CR LF must not be doubled, while a lone LF or a lone CR becomes a
    // full pair.
    EXPECT_EQ(ToCrlf("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(ToCrlf(""), "");
}

TEST(Syntax, ListResponsesWithQuotedNamesAndLiterals) {
    Response r;
    // A literal cuts the response into parts: the line up to the size mark, the literal's content,
    // then the rest of the line, which is empty here.
    r.parts = {"* LIST (\\HasNoChildren \\Sent) \"/\" {11}", "Sent \"Q\" 1", ""};
    TokenReader tr(r);
    EXPECT_EQ(tr.Next().text, "*");
    EXPECT_EQ(tr.Next().text, "LIST");
    EXPECT_EQ(tr.Next().kind, TokenKind::ListOpen);
    EXPECT_EQ(tr.Next().text, "\\HasNoChildren");
    EXPECT_EQ(tr.Next().text, "\\Sent");
    EXPECT_EQ(tr.Next().kind, TokenKind::ListClose);
    Token d = tr.Next();
    EXPECT_EQ(d.kind, TokenKind::String);
    EXPECT_EQ(d.text, "/");
    Token n = tr.Next();
    EXPECT_EQ(n.kind, TokenKind::String);
    // Quotes inside a literal are ordinary content, so the whole part arrives as one string token.
    EXPECT_EQ(n.text, "Sent \"Q\" 1");
    EXPECT_EQ(tr.Next().kind, TokenKind::End);

    Response q;
    q.parts = {"* LIST () NIL \"a \\\"b\\\\\""};
    TokenReader tq(q);
    // Skips "*", "LIST" and both parentheses; an empty list still gives an open and a close token.
    tq.Next();
    tq.Next();
    tq.Next();
    tq.Next();
    EXPECT_EQ(tq.Next().kind, TokenKind::Nil);
    EXPECT_EQ(tq.Next().text, "a \"b\\");
}

TEST(Syntax, StatusLines) {
    StatusLine a = ParseStatusLine("M7 OK [APPENDUID 1700000000 42] Append completed.");
    EXPECT_EQ(a.tag, "M7");
    EXPECT_EQ(a.status, "OK");
    EXPECT_EQ(a.code, "APPENDUID 1700000000 42");
    EXPECT_EQ(a.text, "Append completed.");
    // The status word is matched in upper case whatever the server sends, and a line without
    // brackets goes straight from status to text.
    StatusLine b = ParseStatusLine("* bye Server shutting down");
    EXPECT_EQ(b.tag, "*");
    EXPECT_EQ(b.status, "BYE");
    EXPECT_EQ(b.text, "Server shutting down");
    EXPECT_EQ(ParseStatusLine("+ Ready").tag, "+");
}

TEST(MailboxPath, JoinedWithTheServersDelimiter) {
    struct Case {
        std::vector<std::string> names;
        char delimiter;
        bool flatten;
        const char* path;
    } cases[] = {
        {{"Archive", "Inbox", "Sent"}, '/', false, "Archive/Inbox/Sent"},
        {{"Archive", "Inbox", "Sent"}, '.', false, "Archive.Inbox.Sent"},
        {{"Archive", "Inbox", "Sent"}, '/', true, "Archive_Inbox_Sent"},
        {{"Archive", "Inbox", "Sent"}, '.', true, "Archive_Inbox_Sent"},
        {{"mail.mbox", "a/b"}, '.', false, "mail_mbox.a/b"},  // the delimiter inside a name
        {{"mail.mbox", "a/b"}, '/', false, "mail.mbox/a_b"},
        {{"x.y", "z"}, '.', true, "x_y_z"},
        {{"a", "b"}, 0, false, "a_b"},  // a flat server
        {{"Only"}, '/', false, "Only"},
    };
    // A delimiter inside a name becomes "_" so that it cannot add a level. Flattening joins with
    // "_" and still replaces it: "x.y" and "z" with '.' give "x_y_z".
    for (const Case& c : cases) EXPECT_EQ(JoinMailboxPath(c.names, c.delimiter, c.flatten), c.path) << c.path;
}

TEST(MailboxPath, ExistenceIsAnExactMatchExceptInboxCase) {
    EXPECT_TRUE(SameMailbox("Archive", "Archive", '/'));
    EXPECT_FALSE(SameMailbox("Archive2", "Archive", '/'));  // not a prefix test
    EXPECT_FALSE(SameMailbox("Archive", "Archive2", '/'));
    EXPECT_FALSE(SameMailbox("archive", "Archive", '/'));
    EXPECT_TRUE(SameMailbox("INBOX", "Inbox", '/'));
    // INBOX ignores case only as the first level, which the delimiter marks off; the levels below
    // it must match exactly.
    EXPECT_TRUE(SameMailbox("INBOX.Sent", "inbox.Sent", '.'));
    EXPECT_FALSE(SameMailbox("INBOX.Sent", "inbox.sent", '.'));
    EXPECT_FALSE(SameMailbox("INBOX2", "Inbox", '/'));
}

TEST(LoginPage, PortTextReadsItsLeadingDigits) {
    EXPECT_EQ(ParsePortText("993"), 993);
    EXPECT_EQ(ParsePortText("143abc"), 143);
    EXPECT_EQ(ParsePortText("abc"), 0);
    EXPECT_EQ(ParsePortText(""), 0);
    // Too many digits stop at the largest 32-bit int instead of wrapping round to a number that
    // might look like a port.
    EXPECT_EQ(ParsePortText("99999999999999"), 2147483647);
}

TEST(Providers, DefaultServersAreSettingsWithBuiltInValues) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/mm-imap-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mm::CSettingsStore settings(std::filesystem::path(dir) / "settings.ini");
    ServerDefault gmail = ProviderServerDefault(15, settings);
    EXPECT_EQ(gmail.host, "imap.gmail.com");
    EXPECT_EQ(gmail.port, 993);
    EXPECT_EQ(ProviderServerDefault(17, settings).port, 143);       // AOL
    EXPECT_TRUE(ProviderServerDefault(20, settings).host.empty());  // company account: typed by the user
    EXPECT_EQ(ProviderServerDefault(20, settings).port, 0);
    EXPECT_TRUE(ProviderServerDefault(1, settings).host.empty());

    ASSERT_TRUE(settings.WriteProfileString("ImapServers", "GmailHost", "imap.example.org"));
    // Host and port are overridden separately.
    ASSERT_TRUE(settings.WriteProfileInt("ImapServers", "AOLPort", 993));
    EXPECT_EQ(ProviderServerDefault(15, settings).host, "imap.example.org");
    EXPECT_EQ(ProviderServerDefault(21, settings).host, "imap.example.org");  // Google Apps shares Gmail's
    EXPECT_EQ(ProviderServerDefault(17, settings).port, 993);

    ASSERT_TRUE(settings.WriteProfileString("Imap", "TrustedCaFile", "/etc/test-ca.pem"));
    ImapConnectOptions o = ConnectOptionsFromSettings("h", 1, settings);
    EXPECT_EQ(o.tls.extraCaFile, "/etc/test-ca.pem");
    // No timeout was written to the store, so the default applies.
    EXPECT_EQ(o.connectTimeoutSeconds, kDefaultConnectTimeoutSeconds);
    std::filesystem::remove_all(dir);
}
