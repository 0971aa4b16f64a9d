// The IMAP layer against a real Dovecot on 127.0.0.1 (and fake servers for what Dovecot
// cannot show): TLS forms and refusals, mailbox names, APPEND fidelity checked with
// Python's imaplib and email modules, and uploads that survive broken connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "dovecot_harness.h"
#include "dovecot_suite.h"
#include "platform/imap/imap_session.h"
#include "platform/imap/login_test.h"
#include "platform/mime/email.h"

using namespace imap;
using mmtest::DovecotServer;
using mmtest::FakePlainServer;
using mmtest::Json;
using mmtest::ScriptedServer;

namespace {

// MM_IMAP_TEST_DIR comes in as a macro from the build, so the message files are found whatever
// directory the tests run from.
std::string DataFile(const std::string& name) { return std::string(MM_IMAP_TEST_DIR) + "/data/" + name; }

// Binary mode keeps the CR and LF bytes of a message as they are in the file. A file that cannot
// be opened gives an empty string and no error, so a caller notices it only through its own
// checks.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a mail user from the running test's name and a tag, so tests that share a server do not
// see each other's mailboxes. The same tag within one test gives the same user again. It must be
// called from inside a running test, because current_test_info() is null outside one.
std::string UserFor(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string u = std::string(info->name()) + "-" + tag;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char& c : u)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    return u;
}

// Options for a login that should work: the server's own CA is trusted and the host is the
// loopback address. Tests change single fields of the returned copy to provoke a failure or to
// shorten a wait.
ImapConnectOptions Options(const DovecotServer& s, int port) {
    ImapConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.tls.extraCaFile = s.CaFile();
    o.connectTimeoutSeconds = 20;
    o.ioTimeoutSeconds = 60;
    return o;
}

// What an upload needs from one message file: the exact bytes, the time to store it under, and the
// keys by which a copy can be looked for after a lost answer.
struct Prepared {
    std::string bytes;
    std::optional<InternalDate> date;
    MessageKeys keys;
};

// Parses the message only to take out its date and keys; the bytes that get uploaded are the
// file's own, not a rewritten form.
Prepared Prepare(const std::string& file) {
    Prepared p;
    p.bytes = ReadAll(DataFile(file));
    mime::Email e;
    EXPECT_TRUE(e.LoadFromMemory(p.bytes));
    // Without a Date header the date stays unset, so the upload passes no INTERNALDATE rather than
    // a made-up one.
    if (e.HasDate()) p.date = InternalDate{e.UtcTime(), e.UtcOffsetMinutes()};
    if (!e.MessageId().empty()) p.keys.messageId = "<" + e.MessageId() + ">";
    p.keys.dateHeader = e.GetRawHeaderField("Date");
    return p;
}

// Runs the outside check: every listed message once, no flags, INTERNALDATE from its Date
// header, same header fields and parts as its source.
int CheckUpload(const DovecotServer& s, const std::string& user, const std::string& expectJson) {
    // The user is part of the file name, so checks for different users leave separate files in the
    // server's directory.
    std::string path = (s.Dir() / ("expect-" + user + ".json")).string();
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the checker reads it.
    std::ofstream(path, std::ios::binary) << expectJson;
    return mmtest::CheckUploadFile(s, user, path);
}

// Takes the shared servers from the suite: s_dot, which separates mailbox levels with '.', and
// s_slash, which uses '/'.
class ImapServerTest : public mmtest::DovecotSuite {};

}  // namespace

// The options carry only a port and name no TLS form, so this also checks that the client ends up
// with the right one for each port.
TEST_F(ImapServerTest, ImplicitTlsPortAndStartTlsPortBothLogIn) {
    struct Case {
        int port;
        TlsMode mode;
    } cases[] = {{s_dot->TlsPort(), TlsMode::Implicit}, {s_dot->PlainPort(), TlsMode::StartTls}};
    for (const Case& c : cases) {
        CImapClient client;
        ImapResult r = client.Connect(Options(*s_dot, c.port));
        ASSERT_TRUE(r.ok()) << r.text;
        EXPECT_EQ(client.UsedTlsMode(), c.mode);
        r = client.Login(UserFor("u"), DovecotServer::Password());
        EXPECT_TRUE(r.ok()) << r.text;
        client.Disconnect();
    }
}

TEST_F(ImapServerTest, RefusedLoginsGiveThePagesMessages) {
    // Each row spoils one ingredient of a login that would otherwise work, so the status can be
    // traced to that ingredient. The first two rows demand the full two-line message; the
    // certificate rows only ask for the word "certificate", since the rest of that text may vary.
    struct Case {
        const char* what;
        std::string host;
        int port;
        std::string ca;
        std::string password;
        ImapStatus status;
        const char* mustContain;
    } cases[] = {
        {"wrong password", "127.0.0.1", s_dot->TlsPort(), s_dot->CaFile(), "wrong", ImapStatus::LoginFailed,
         "Unable to login destination server\r\nPlease verify login credentials and try again."},
        {"closed port", "127.0.0.1", mmtest::FreeLoopbackPort(), s_dot->CaFile(), DovecotServer::Password(),
         ImapStatus::ConnectFailed,
         "Unable to connect destination server\r\nPlease verify server or internet settings and try again."},
        {"untrusted CA, implicit TLS", "127.0.0.1", s_dot->TlsPort(), s_dot->OtherCaFile(), DovecotServer::Password(),
         ImapStatus::CertificateInvalid, "certificate"},
        {"untrusted CA, STARTTLS", "127.0.0.1", s_dot->PlainPort(), s_dot->OtherCaFile(), DovecotServer::Password(),
         ImapStatus::CertificateInvalid, "certificate"},
        {"no extra CA at all", "127.0.0.1", s_dot->TlsPort(), "", DovecotServer::Password(),
         ImapStatus::CertificateInvalid, "certificate"},
        {"host name not in the certificate", "localhost", s_dot->TlsPort(), s_dot->CaFile(), DovecotServer::Password(),
         ImapStatus::CertificateInvalid, "certificate"},
    };
    for (const Case& c : cases) {
        ImapConnectOptions o = Options(*s_dot, c.port);
        o.host = c.host;
        o.tls.extraCaFile = c.ca;
        LoginTestResult r = TestServerLogin(o, UserFor("u"), c.password);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << ImapStatusName(r.status) << " " << r.message;
        EXPECT_NE(r.message.find(c.mustContain), std::string::npos) << c.what << ": " << r.message;
        // rfind with position 0 can match only at the start, which makes this a "begins with"
        // test.
        EXPECT_EQ(r.message.rfind("Unable to ", 0), 0u) << c.what;
    }
    // The counter-check: the same user with nothing spoiled gets in and leaves the message empty,
    // so the refusals above do not come from the set-up itself.
    LoginTestResult good = TestServerLogin(Options(*s_dot, s_dot->TlsPort()), UserFor("u"), DovecotServer::Password());
    EXPECT_TRUE(good.ok) << good.message;
    EXPECT_TRUE(good.message.empty());
}

// Each fake server fails at a different point of STARTTLS. In every mode the client has to give up
// before it sends credentials in the clear, which is checked on the bytes the server received.
TEST_F(ImapServerTest, AServerWithoutTlsNeverSeesALogin) {
    for (auto mode : {FakePlainServer::Mode::NoStartTls, FakePlainServer::Mode::RefuseStartTls,
                      FakePlainServer::Mode::BogusStartTls}) {
        FakePlainServer fake(mode);
        ImapConnectOptions o = Options(*s_dot, fake.Port());
        // Shorter than the usual 60 seconds, so a mode that leaves the client waiting does not
        // hold up the run.
        o.ioTimeoutSeconds = 10;
        LoginTestResult r = TestServerLogin(o, "anna", DovecotServer::Password());
        EXPECT_FALSE(r.ok);
        // Both statuses are accepted, because the modes fail at different points: TLS may not be
        // on offer, or its start may go wrong.
        EXPECT_TRUE(r.status == ImapStatus::NoTls || r.status == ImapStatus::TlsFailed) << ImapStatusName(r.status);
        EXPECT_EQ(r.message.rfind("Unable to connect destination server\r\n", 0), 0u) << r.message;
        std::string got = fake.Received();
        // IMAP commands may be written in any case, so the received text is upper-cased before the
        // search. The password check below reads the received bytes afresh, because upper-casing
        // would change the password and hide a match.
        for (auto& ch : got) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(got.find("LOGIN"), std::string::npos) << got;
        EXPECT_EQ(got.find("AUTHENTICATE"), std::string::npos) << got;
        EXPECT_EQ(fake.Received().find(DovecotServer::Password()), std::string::npos);
    }
}

TEST_F(ImapServerTest, AStalledServerEndsInItsTimeOut) {
    // Accepts connections (the kernel completes them) but never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind lets the kernel choose a free one, and getsockname then writes
    // the chosen port back into this structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd, 4);
    // The port is valid only after getsockname has filled it in, and it is in network byte order,
    // hence ntohs.
    ImapConnectOptions o = Options(*s_dot, ntohs(a.sin_port));
    // Both limits are cut to two seconds. The TCP connection itself succeeds from the listen
    // backlog, so it is the wait for the server's first answer that has to run out.
    o.connectTimeoutSeconds = 2;
    o.ioTimeoutSeconds = 2;
    CImapClient client;
    ImapResult r = client.Connect(o);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(client.IsConnected());
    ::close(fd);
}

TEST_F(ImapServerTest, MailboxNamesArriveAsTheyWereMeant) {
    // Each name strains a different rule. Non-ASCII letters need an encoding, and in IMAP's
    // modified UTF-7 '&' is itself the escape character and the emoji becomes a surrogate pair.
    // Quotes and backslashes need escaping in quoted strings, and '%' and '*' are wildcards in
    // LIST, so an existence check must not treat them as patterns.
    const std::vector<std::string> names = {
        "Entw\xC3\xBC"
        "rfe",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "Tom & Jerry",
        "Quote \"q\" and back\\slash",
        "50% off *",
        "Sent Items",
        "\xF0\x9F\x93\xA7 Mail"};
    for (DovecotServer* s : {s_dot.get(), s_slash.get()}) {
        char expectDelimiter = s == s_dot.get() ? '.' : '/';
        CImapSession session;
        ImapAccount account{Options(*s, s->TlsPort()), UserFor(std::string(1, expectDelimiter == '.' ? 'd' : 's')),
                            DovecotServer::Password()};
        ImapResult r = session.Open(account);
        ASSERT_TRUE(r.ok()) << r.text;
        EXPECT_EQ(session.Delimiter(), expectDelimiter);
        for (const std::string& n : names) {
            r = session.EnsureMailbox(n);
            EXPECT_TRUE(r.ok()) << n << ": " << r.text;
        }
        // Gives "Parent.Child" on one server and "Parent/Child" on the other; it is compared below
        // with what the server itself lists.
        std::string nested = JoinMailboxPath({"Parent", "Child"}, session.Delimiter(), false);
        session.EnsureMailboxPath({"Parent", "Child"}, false);
        std::vector<MailboxInfo> listed;
        ASSERT_TRUE(session.Client().List("", "*", listed).ok());
        for (const std::string& n : names) {
            // Counting instead of searching also catches a name that is listed twice.
            int found = 0;
            for (auto& b : listed) found += b.name == n;
            EXPECT_EQ(found, 1) << n;
        }
        // Dovecot's own listing of the user's mailboxes, in UTF-8.
        std::string cmd = "doveadm -c " + mmtest::ShellQuote(s->ConfigFile()) + " mailbox list -u " +
                          mmtest::ShellQuote(account.user) + " > " +
                          mmtest::ShellQuote((s->Dir() / "list.txt").string());
        // The names are read back through Dovecot's own tool because a client that encoded and
        // decoded wrongly in the same way would still agree with itself.
        ASSERT_EQ(mmtest::RunShell(cmd), 0);
        std::string doveadm = ReadAll((s->Dir() / "list.txt").string());
        for (const std::string& n : names)
            EXPECT_NE(doveadm.find(n + "\n"), std::string::npos) << n << " in\n" << doveadm;
        EXPECT_NE(doveadm.find(nested + "\n"), std::string::npos) << doveadm;
        // The parent must have a line of its own; the nested mailbox cannot satisfy this, as its
        // line ends in "Child".
        EXPECT_NE(doveadm.find("Parent\n"), std::string::npos) << doveadm;
    }
}

TEST_F(ImapServerTest, MailboxPathsArePrefixedFlattenedAndMatchedExactly) {
    CImapSession session;
    ImapAccount account{Options(*s_dot, s_dot->TlsPort()), UserFor("u"), DovecotServer::Password()};
    ASSERT_TRUE(session.Open(account).ok());
    EXPECT_EQ(session.EnsureMailboxPath({"Archive", "Inbox", "Sent"}, false), "Archive.Inbox.Sent");
    // With true, the levels are joined by '_' into one flat name instead of a hierarchy.
    EXPECT_EQ(session.EnsureMailboxPath({"Archive", "Inbox", "Sent"}, true), "Archive_Inbox_Sent");
    // A delimiter inside a single level becomes '_', so on this server "mail.mbox" stays one level
    // and does not turn into "mail" with a child "mbox".
    EXPECT_EQ(session.EnsureMailboxPath({"mail.mbox", "Old"}, false), "mail_mbox.Old");
    ASSERT_TRUE(session.EnsureMailbox("Projects2").ok());
    ASSERT_TRUE(session.EnsureMailbox("Projects").ok());  // "Projects2" does not make it exist
    ASSERT_TRUE(session.EnsureMailbox("inbox").ok());     // INBOX in any case: nothing created
    std::vector<MailboxInfo> listed;
    ASSERT_TRUE(session.Client().List("", "*", listed).ok());
    std::set<std::string> got;
    for (auto& b : listed) got.insert(b.name);
    // Intermediate levels are created too, also for flattened paths: {"Archive", "Inbox", "Sent"}
    // leaves Archive, Archive_Inbox and Archive_Inbox_Sent. Comparing the whole set means that one
    // extra mailbox, such as a separate "inbox", fails the test.
    std::set<std::string> want = {"INBOX",         "Archive",
                                  "Archive.Inbox", "Archive.Inbox.Sent",
                                  "Archive_Inbox", "Archive_Inbox_Sent",
                                  "mail_mbox",     "mail_mbox.Old",
                                  "Projects2",     "Projects"};
    EXPECT_EQ(got, want);
}

TEST_F(ImapServerTest, AppendedMessagesKeepEveryHeaderPartAndDate) {
    for (DovecotServer* s : {s_dot.get(), s_slash.get()}) {
        CImapSession session;
        std::string user = UserFor(s == s_dot.get() ? "d" : "s");
        ImapAccount account{Options(*s, s->PlainPort()), user, DovecotServer::Password()};
        ASSERT_TRUE(session.Open(account).ok());
        // The literal is split before the last "e" because e is a hex digit and would otherwise be
        // read as part of the \x9F escape.
        std::string box = session.EnsureMailboxPath({"Import",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e"},
                                                    false);
        // The JSON is pieced together while uploading: the mailbox once, then one entry per
        // message that names the source file to compare the stored copy with.
        std::string expect = "{\"mailboxes\": [" + Json(box) + "], \"messages\": [";
        const char* files[] = {"full-headers.eml", "non-ascii.eml", "no-date.eml", "no-message-id.eml"};
        for (size_t i = 0; i < std::size(files); ++i) {
            Prepared p = Prepare(files[i]);
            // Zero is never a valid UID in IMAP, so a larger value afterwards shows that the
            // server's answer to APPEND carried the UID and the client read it.
            uint32_t uid = 0;
            ImapResult r = session.Client().Append(box, p.bytes, p.date, &uid);
            EXPECT_TRUE(r.ok()) << files[i] << ": " << r.text;
            EXPECT_GT(uid, 0u) << "UIDPLUS answer";
            expect += std::string(i ? ", " : "") + "{\"mailbox\": " + Json(box) +
                      ", \"eml\": " + Json(DataFile(files[i])) + "}";
        }
        expect += "]}";
        session.Close();
        EXPECT_EQ(CheckUpload(*s, user, expect), 0);
    }
}

namespace {

// Breaks the connection at one stage of one APPEND, the way a test case asks.
class Fault : public IAppendObserver {
public:
    // None does nothing. The Kick kinds have the server end the user's session, before the command
    // or with the message half sent; the Twice form hits the repeated upload as well.
    // DropBeforeAnswerAfterStored lets the server store the message and then loses its answer.
    enum class Kind { None, KickBeforeCommand, KickMidMessage, KickMidMessageTwice, DropBeforeAnswerAfterStored };
    // Keeps a reference to the server, which must therefore outlive this object.
    Fault(const DovecotServer& s, std::string user) : m_s(s), m_user(std::move(user)) {}
    // Must be called before each upload, as a fault disarms itself once used. storedBefore is the
    // number of messages in the box before this upload; the drop fault needs it to see the new one
    // arrive.
    void Arm(const std::string& box, Kind k, int storedBefore) {
        m_box = box;
        m_kind = k;
        m_storedBefore = storedBefore;
    }
    FaultAction OnAppendStage(AppendStage stage) override {
        Kind k = m_kind;
        if (k == Kind::KickBeforeCommand && stage == AppendStage::BeforeCommand) {
            // Disarmed on first use, so the retry passes this same stage undisturbed and can
            // succeed.
            m_kind = Kind::None;
            EXPECT_TRUE(m_s.Kick(m_user));
        } else if ((k == Kind::KickMidMessage || k == Kind::KickMidMessageTwice) &&
                   stage == AppendStage::MiddleOfMessage) {
            // Steps down by one: KickMidMessageTwice becomes KickMidMessage, which breaks the next
            // attempt too and becomes None, so the third attempt goes through.
            m_kind = k == Kind::KickMidMessageTwice ? Kind::KickMidMessage : Kind::None;
            EXPECT_TRUE(m_s.Kick(m_user));
        } else if (k == Kind::DropBeforeAnswerAfterStored && stage == AppendStage::BeforeAnswer) {
            m_kind = Kind::None;
            // Wait until the server has stored the message, then lose its answer.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // With 3 messages there before, this waits until the count reaches 4. If that never
            // happens the loop ends after 60 seconds and the connection is dropped anyway, leaving
            // the test's own checks to report it.
            while (m_s.MessageCount(m_user, m_box) <= m_storedBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Here the client is told to drop its side. The kicks return Continue instead, so the
            // client has to discover the broken connection by itself.
            return FaultAction::DropConnection;
        }
        return FaultAction::Continue;
    }

private:
    const DovecotServer& m_s;
    std::string m_user, m_box;
    Kind m_kind = Kind::None;
    int m_storedBefore = 0;
};

}  // namespace

// Breaks uploads at several stages within one session and demands after each that the mailbox grew
// by exactly one message. At the end the outside check compares all of them with their source
// files.
TEST_F(ImapServerTest, BrokenConnectionsLoseNoMessageAndDoubleNone) {
    CImapSession session;
    std::string user = UserFor("u");
    ImapAccount account{Options(*s_dot, s_dot->TlsPort()), user, DovecotServer::Password()};
    ASSERT_TRUE(session.Open(account).ok());
    std::string box1 = session.EnsureMailboxPath({"Faults"}, false);
    std::string box2 = session.EnsureMailboxPath({"FaultsPending"}, false);
    Fault fault(*s_dot, user);
    session.Client().SetAppendObserver(&fault);
    // In two steps, the session is kicked while the answer waits unread: once the server
    // has stored the message, or before the whole message arrived.
    enum class Pending { OneStep, KickAfterStored, KickMidMessage };
    // The expected outcome follows from what the server holds when the connection breaks. If it
    // never got the whole message, the retry uploads it: Appended. If it stored the message and
    // only the answer was lost, the session should find the copy and not send another:
    // AlreadyThere.
    struct Case {
        const char* file;
        Fault::Kind kind;
        AppendOutcome outcome;
        Pending pending;
    } cases[] = {
        {"full-headers.eml", Fault::Kind::KickBeforeCommand, AppendOutcome::Appended, Pending::OneStep},
        {"non-ascii.eml", Fault::Kind::KickMidMessage, AppendOutcome::Appended, Pending::OneStep},
        {"second-quarter.eml", Fault::Kind::KickMidMessageTwice, AppendOutcome::Appended, Pending::OneStep},
        {"no-date.eml", Fault::Kind::DropBeforeAnswerAfterStored, AppendOutcome::AlreadyThere, Pending::OneStep},
        {"no-message-id.eml", Fault::Kind::DropBeforeAnswerAfterStored, AppendOutcome::AlreadyThere, Pending::OneStep},
        {"full-headers.eml", Fault::Kind::None, AppendOutcome::Appended, Pending::KickAfterStored},
        {"non-ascii.eml", Fault::Kind::KickMidMessage, AppendOutcome::Appended, Pending::KickMidMessage},
    };
    std::string expect = "{\"messages\": [";
    // The number of messages each mailbox should hold so far; by the end that is 5 in the first
    // and 2 in the second.
    int stored1 = 0, stored2 = 0;
    bool firstMessage = true;
    for (const Case& c : cases) {
        Prepared p = Prepare(c.file);
        // The two-step cases go to a mailbox of their own, so a copy uploaded by an earlier
        // case cannot pass for the message looked for.
        bool second = c.pending != Pending::OneStep;
        const std::string& box = second ? box2 : box1;
        // A reference, so that the increment at the end of the loop reaches the counter of the
        // mailbox in use.
        int& stored = second ? stored2 : stored1;
        fault.Arm(box, c.kind, stored);
        AppendOutcome out;
        if (c.pending == Pending::OneStep) {
            out = session.AppendMessage(box, p.bytes, p.date, p.keys);
        } else {
            // A connection kicked after its answer came looks open until it is used: each
            // case starts on a fresh one, so the kick below meets a live session.
            if (c.pending == Pending::KickAfterStored) {
                ASSERT_TRUE(session.Reconnect().ok()) << session.LastError();
            }
            // The first of two steps: the upload is started here and its answer is collected by
            // FinishAppend, which leaves room for the kick in between.
            session.StartAppend(box, p.bytes, p.date, p.keys);
            // Holds even when the connection was broken half-way through the message: the upload
            // still counts as pending, and FinishAppend does the recovery and reports the outcome.
            EXPECT_TRUE(session.AppendPending());
            if (c.pending == Pending::KickAfterStored) {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // The kick has to come after the message is stored, or this would be the same case
                // as a break in the middle of the message.
                while (s_dot->MessageCount(user, box) <= stored && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(s_dot->Kick(user));
            }
            out = session.FinishAppend();
            EXPECT_FALSE(session.AppendPending());
        }
        // A kick after the message was stored may still let its answer through first:
        // then it is Appended, else AlreadyThere; either way it is stored once.
        if (c.pending == Pending::KickAfterStored)
            EXPECT_NE(out, AppendOutcome::Failed) << c.file << ": " << session.LastError();
        else EXPECT_EQ(out, c.outcome) << c.file << ": " << session.LastError();
        ++stored;
        // An exact count shows both failures: too low means a lost message, too high a doubled
        // one.
        EXPECT_EQ(s_dot->MessageCount(user, box), stored) << c.file;
        expect += std::string(firstMessage ? "" : ", ") + "{\"mailbox\": " + Json(box) +
                  ", \"eml\": " + Json(DataFile(c.file)) + "}";
        firstMessage = false;
    }
    expect += "]}";
    // The observer is a local declared after the session, so it is destroyed first; taking it out
    // here keeps the client from holding a dangling pointer.
    session.Client().SetAppendObserver(nullptr);
    session.Close();
    EXPECT_EQ(CheckUpload(*s_dot, user, expect), 0);
}

namespace {

// Puts a CR before each LF that lacks one and leaves existing CRLF pairs alone: "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string WithCrlf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

// The connection drops half-way through the second of two messages whose keys are equal (the
// same Message-ID; or no Message-ID, the same size and the same Date). The first one is no proof
// that the second arrived: the second is sent again, and both are on the server afterwards. The
// same when the mailbox held such a message before the upload began.
TEST_F(ImapServerTest, ALostAnswerCountsOnlyThisUploadsOwnCopy) {
    const std::string idA =
        "From: a@example.com\nTo: b@example.net\nSubject: list copy\n"
        "Date: Mon, 02 Jan 2006 15:04:05 +0000\nMessage-ID: <same@example.com>\n\nVia the list.\n";
    const std::string idB =
        "From: a@example.com\nTo: b@example.net\nSubject: direct copy\n"
        "Date: Mon, 02 Jan 2006 15:04:05 +0000\nMessage-ID: <same@example.com>\n\nSent directly.\n";
    const std::string noIdA =
        "From: a@example.com\nTo: b@example.net\nSubject: first\n"
        "Date: Mon, 02 Jan 2006 15:04:05 +0000\n\nBody number one.\n";
    const std::string noIdB =
        "From: a@example.com\nTo: b@example.net\nSubject: other\n"
        "Date: Mon, 02 Jan 2006 15:04:05 +0000\n\nBody number two.\n";
    // The sizes have to match, or size alone would tell the two messages apart and the case would
    // prove nothing.
    ASSERT_EQ(noIdA.size(), noIdB.size());
    struct Case {
        const char* what;
        std::string first, second;
        // When false, the server runs with --no-uidplus, so the client has to manage without UIDs
        // in the answers to APPEND.
        bool uidplus;
        bool seeded;  // FIRST was on the server before; only SECOND is uploaded
    } cases[] = {
        {"shared Message-ID", idA, idB, true, false},
        {"shared Message-ID, no UIDPLUS", idA, idB, false, false},
        {"no Message-ID, equal size and Date", noIdA, noIdB, true, false},
        {"no Message-ID, equal size and Date, no UIDPLUS", noIdA, noIdB, false, false},
        {"Message-ID held by an earlier upload", idA, idB, true, true},
        {"size and Date held by an earlier upload, no UIDPLUS", noIdA, noIdB, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seedFile = (s_dot->Dir() / ("seed-" + std::to_string(n) + ".eml")).string();
        // Written with CRLF so that a seeded copy equals what the final comparison expects.
        std::ofstream(seedFile, std::ios::binary) << WithCrlf(c.first);
        // Picks which APPEND loses its connection, and it has to be the one carrying SECOND. That
        // is number 2 when both messages are uploaded, but number 1 when FIRST was seeded and only
        // SECOND is sent.
        std::vector<std::string> extra = {"--drop-append", c.seeded ? "1" : "2"};
        if (!c.uidplus) extra.push_back("--no-uidplus");
        if (c.seeded) {
            extra.push_back("--seed");
            extra.push_back("Box:" + seedFile);
        }
        ScriptedServer server(*s_dot, std::to_string(n++), extra);
        ASSERT_GT(server.Port(), 0);
        CImapSession session;
        ImapAccount account{Options(*s_dot, server.Port()), "anna", "secret"};
        ImapResult r = session.Open(account);
        ASSERT_TRUE(r.ok()) << r.text;
        ASSERT_TRUE(session.EnsureMailbox("Box").ok()) << session.LastError();
        std::vector<std::string> uploads = c.seeded ? std::vector<std::string>{c.second}
                                                    : std::vector<std::string>{c.first, c.second};
        for (const std::string& m : uploads) {
            mime::Email e;
            ASSERT_TRUE(e.LoadFromMemory(m));
            MessageKeys keys;
            if (!e.MessageId().empty()) keys.messageId = "<" + e.MessageId() + ">";
            keys.dateHeader = e.GetRawHeaderField("Date");
            // Set without asking HasDate, because all four messages above have a Date header.
            std::optional<InternalDate> date = InternalDate{e.UtcTime(), e.UtcOffsetMinutes()};
            // Appended is required for the interrupted message too. AlreadyThere would mean that
            // the other message, with its equal keys, had been taken for this one.
            EXPECT_EQ(session.AppendMessage("Box", m, date, keys), AppendOutcome::Appended) << session.LastError();
        }
        session.Close();
        // Exactly these two, in this order: no half message from the broken attempt and no second
        // copy from the retry. The uploads use bare LF, while the stored text is expected with
        // CRLF.
        EXPECT_EQ(server.Stored("Box"), (std::vector<std::string>{WithCrlf(c.first), WithCrlf(c.second)}));
    }
}

// A server that answers LOGIN with an endless stream of untagged lines: the command ends at its
// total time-out, and a Stop pressed meanwhile is seen, though no single read ever waits.
TEST_F(ImapServerTest, AServerThatNeverStopsSendingIsCutOffAndStopIsAsked) {
    {
        ScriptedServer server(*s_dot, "flood-deadline", {"--flood", "LOGIN"});
        ImapConnectOptions o = Options(*s_dot, server.Port());
        // Only this limit can end the command. Data keeps arriving, so the time-out for a single
        // read never runs out.
        o.commandTimeoutSeconds = 2;
        CImapClient client;
        ASSERT_TRUE(client.Connect(o).ok());
        ImapResult r = client.Login("anna", "secret");
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.text.find("did not finish its answer in time"), std::string::npos) << r.text;
        EXPECT_FALSE(client.IsConnected());
    }
    {
        ScriptedServer server(*s_dot, "flood-stop", {"--flood", "LOGIN"});
        CImapClient client;
        ASSERT_TRUE(client.Connect(Options(*s_dot, server.Port())).ok());
        int asked = 0;
        // Returning true asks the client to stop, here on the third call. The callback is set
        // after Connect, so every call that is counted comes from the login.
        client.SetWaitCallback([&asked] { return ++asked >= 3; });
        ImapResult r = client.Login("anna", "secret");
        EXPECT_FALSE(r.ok());
        EXPECT_GE(asked, 3);
        EXPECT_NE(r.text.find("stopped"), std::string::npos) << r.text;
    }
}

// A server that answers a command with more untagged lines than any answer needs (here
// 400,000 lines of 100 bytes, then it hangs up): the client keeps only the lines the command
// asked for, gives up past its limit and closes the connection, instead of holding all of
// them until the server stops.
TEST_F(ImapServerTest, AnAnswerFloodedWithUntaggedLinesFailsAtTheLimit) {
    // The APPEND case captures this by reference, so it must stay alive as long as the table
    // below.
    const std::string message = "From: a@example.com\r\nSubject: s\r\n\r\nbody\r\n";
    struct Case {
        // The flood starts at the command's first word, which is why the search is listed as UID:
        // it goes out as a UID command.
        const char* command;  // as the server sees it
        std::function<ImapResult(CImapClient&)> run;
    } cases[] = {
        {"LIST",
         [](CImapClient& c) {
             // The result is thrown away, here and in the other cases; only the status of the
             // command matters.
             std::vector<MailboxInfo> b;
             return c.List("", "*", b);
         }},
        {"STATUS",
         [](CImapClient& c) {
             uint32_t n = 0, v = 0;
             return c.Status("INBOX", n, v);
         }},
        {"EXAMINE", [](CImapClient& c) { return c.Examine("INBOX"); }},
        {"UID",
         [](CImapClient& c) {
             std::vector<uint32_t> u;
             return c.SearchHeader("Subject", "s", u);
         }},
        {"APPEND", [&message](CImapClient& c) { return c.Append("INBOX", message, std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Together the lines come to about 40 MB, sent without a pause, so a client that read them
        // all would reach the hang-up and not its own limit.
        ScriptedServer server(
            *s_dot, std::string("flood-") + c.command,
            {"--flood", c.command, "--flood-lines", "400000", "--flood-line-bytes", "100", "--flood-pause", "0"});
        CImapClient client;
        ASSERT_TRUE(client.Connect(Options(*s_dot, server.Port())).ok());
        // Login still succeeds, because the flood waits for the command under test.
        ASSERT_TRUE(client.Login("anna", "secret").ok());
        ImapResult r = c.run(client);
        // The status and the text together show that the client gave up by itself, and did not
        // merely notice the server hanging up or a time-out.
        EXPECT_EQ(r.status, ImapStatus::ProtocolError) << r.text;
        EXPECT_NE(r.text.find("kept sending lines"), std::string::npos) << r.text;
        EXPECT_FALSE(client.IsConnected());
    }
}
