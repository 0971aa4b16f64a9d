// A small IMAP4rev1 client (RFC 3501) for uploading mail: connect over TLS, LOGIN, LIST,
// CREATE, APPEND with an internal date, EXAMINE and SEARCH.
//
// Security rules kept by the client:
// - A password is only ever sent inside TLS. Implicit TLS is tried first; a server that
//   answers in plain text is reconnected and must accept STARTTLS; a server that offers
//   neither is refused before any LOGIN or AUTHENTICATE line is sent.
// - The certificate chain and the host name are checked before LOGIN (see tls_stream.h).
// - Every argument that comes from data (mailbox names, passwords, search keys) travels as a
//   quoted string or a literal, never spliced into the command text.
// - Nothing here logs; error texts never contain the password or the command sent.
// - Every connect, read and write has a time-out of seconds, and the answer to every command
//   a total time-out of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/imap_syntax.h"
#include "platform/imap/tls_stream.h"

namespace imap {

enum class ImapStatus {
    Ok,
    ConnectFailed,       // unknown host, refused, unreachable, timed out
    NoTls,               // the server offers neither implicit TLS nor STARTTLS
    CertificateInvalid,  // chain or host-name check failed
    TlsFailed,           // handshake failed for another reason
    LoginFailed,         // the server refused the login
    Refused,             // the server answered NO or BAD
    ConnectionLost,      // the connection broke; the command's outcome is unknown
    ProtocolError,       // the server sent something this client cannot read
    NotConnected,
};

struct ImapResult {
    ImapStatus status = ImapStatus::Ok;
    std::string text;  // the server's answer text or what went wrong
    bool ok() const { return status == ImapStatus::Ok; }
};

enum class TlsMode { Implicit, StartTls };

struct ImapConnectOptions {
    std::string host;
    int port = 993;
    int connectTimeoutSeconds = 15;
    int ioTimeoutSeconds = 60;
    // The whole answer to one command (the greeting, LOGIN, LIST, the answer to an APPEND
    // once the message is sent ...) must arrive within this time, however many lines the
    // server keeps sending.
    int commandTimeoutSeconds = 300;
    TlsSettings tls;
    // The TLS form tried first; the other one is tried when it fails for a reason other
    // than the certificate.
    TlsMode firstMode = TlsMode::Implicit;
};

struct MailboxInfo {
    std::string name;      // decoded UTF-8
    std::string wireName;  // as the server sent it (modified UTF-7)
    char delimiter = 0;    // 0 when the server reports NIL
    std::vector<std::string> flags;
};

// The date APPEND stores as the message's internal date.
struct InternalDate {
    std::time_t utc = 0;
    int utcOffsetMinutes = 0;
};

// Points of an APPEND at which a test may break the connection.
enum class AppendStage { BeforeCommand, MiddleOfMessage, BeforeAnswer };
enum class FaultAction { Continue, DropConnection };
class IAppendObserver {
public:
    virtual ~IAppendObserver() = default;
    virtual FaultAction OnAppendStage(AppendStage stage) = 0;
};

class CImapClient {
public:
    CImapClient();
    ~CImapClient();
    CImapClient(const CImapClient&) = delete;
    CImapClient& operator=(const CImapClient&) = delete;

    // Opens the connection with TLS (see the rules above) and reads the greeting.
    ImapResult Connect(const ImapConnectOptions& options);
    bool IsConnected() const { return m_stream.IsOpen(); }
    // The TLS form of the open connection.
    TlsMode UsedTlsMode() const { return m_usedMode; }
    ImapResult Login(const std::string& user, const std::string& password);
    bool IsLoggedIn() const { return m_loggedIn; }
    // Sends LOGOUT when connected and closes the connection.
    void Disconnect();

    bool HasCapability(std::string_view name) const;

    // LIST reference pattern (names as UTF-8; encoded for the wire here).
    ImapResult List(const std::string& reference, const std::string& pattern, std::vector<MailboxInfo>& out);
    // The hierarchy delimiter (LIST "" ""); 0 for a flat server.
    ImapResult HierarchyDelimiter(char& delimiter);
    ImapResult Create(const std::string& mailbox);
    // APPEND of MESSAGE (CR LF line ends are made here) with no flags; DATE absent means
    // the server's time. On success *uid holds the new message's UID when the server
    // reports it (UIDPLUS).
    ImapResult Append(const std::string& mailbox, std::string_view message, const std::optional<InternalDate>& date,
                      uint32_t* uid = nullptr, uint32_t* uidValidity = nullptr);
    // The same APPEND in two steps, so the server stores the message while the caller
    // prepares the next one: SendAppend writes the command and the message and returns
    // without waiting for the server's answer; FinishAppend reads that answer. In between
    // no other command may be sent (every other command, and Disconnect, refuse with
    // ProtocolError / skip LOGOUT while an answer is pending). A failed SendAppend leaves
    // nothing pending.
    ImapResult SendAppend(const std::string& mailbox, std::string_view message,
                          const std::optional<InternalDate>& date);
    // *uid and *uidValidity get the APPENDUID answer (UIDPLUS), 0 when there is none.
    ImapResult FinishAppend(uint32_t* uid = nullptr, uint32_t* uidValidity = nullptr);
    bool AppendPending() const { return m_pending.active; }
    // EXAMINE; *uidValidity (when given) gets the mailbox's UIDVALIDITY, 0 when the server
    // did not say.
    ImapResult Examine(const std::string& mailbox, uint32_t* uidValidity = nullptr);
    // STATUS mailbox (UIDNEXT UIDVALIDITY): the UID the next message stored there will get at
    // least, and the UID validity (0 each when the server did not say).
    ImapResult Status(const std::string& mailbox, uint32_t& uidNext, uint32_t& uidValidity);
    // CLOSE: leaves the selected mailbox (one opened with EXAMINE loses nothing).
    ImapResult CloseMailbox();
    // UID SEARCH HEADER <field> <value> in the selected mailbox; with FROM_UID above 0 only
    // messages whose UID is FROM_UID or higher.
    ImapResult SearchHeader(const std::string& field, const std::string& value, std::vector<uint32_t>& uids,
                            uint32_t fromUid = 0);
    // UID SEARCH for messages of exactly SIZE octets (RFC822.SIZE) in the selected mailbox,
    // FROM_UID as above.
    ImapResult SearchSize(uint64_t size, std::vector<uint32_t>& uids, uint32_t fromUid = 0);

    const std::string& LastError() const { return m_lastError; }

    void SetAppendObserver(IAppendObserver* observer) { m_observer = observer; }
    // See NetStream::SetWaitCallback; a stopped wait breaks the connection.
    void SetWaitCallback(std::function<bool()> callback) { m_stream.SetWaitCallback(std::move(callback)); }

private:
    // One argument of a command: raw protocol text (keywords, numbers, dates) or a string
    // value sent quoted or as a literal.
    struct Arg {
        bool raw;
        std::string text;
    };
    static Arg Raw(std::string s) { return {true, std::move(s)}; }
    static Arg Str(std::string s) { return {false, std::move(s)}; }

    ImapResult TryConnect(const ImapConnectOptions& options, TlsMode mode);
    ImapResult ReadGreeting(bool& hasStartTls);
    // UNTAGGED gets the untagged replies KEEP accepts (all when KEEP is null); others are
    // dropped as they come.
    ImapResult Run(const std::vector<Arg>& args, std::vector<Response>* untagged = nullptr,
                   StatusLine* tagged = nullptr, bool (*keep)(const StatusLine&) = nullptr);
    ImapResult SendArgs(const std::string& tag, const std::vector<Arg>& args, std::vector<Response>* untagged,
                        StatusLine* tagged, bool& finished);
    ImapResult WaitContinuation(const std::string& tag, std::vector<Response>* untagged, StatusLine* tagged,
                                bool& finished);
    ImapResult ReadResponse(Response& response);
    ImapResult ReadUntilTagged(const std::string& tag, std::vector<Response>* untagged, StatusLine* tagged);
    void NoteUntagged(const Response& response, const StatusLine& st);
    // One untagged reply of the answer being read: kept in UNTAGGED when the command asked
    // for it, else dropped; fails (and closes the connection) past the answer's limits.
    ImapResult TakeUntagged(Response&& response, const StatusLine& st, std::vector<Response>* untagged);
    // Starts counting a new command's answer against the limits.
    void StartAnswer(bool (*keep)(const StatusLine&));
    void ParseCapabilities(std::string_view words);
    ImapResult Lost(const NetError& error);
    ImapResult Fail(ImapStatus status, std::string text);
    std::string NextTag();
    // Arms the stream's deadline for the answer to one command.
    void ArmDeadline();

    // The APPEND whose answer has not been read yet.
    struct PendingAppend {
        bool active = false;
        std::string tag;
        bool finished = false;  // the server answered before the message was sent
        ImapResult early;
        StatusLine status;
    };
    PendingAppend m_pending;

    // What the answer being read holds so far.
    struct AnswerLimits {
        bool (*keep)(const StatusLine&) = nullptr;
        size_t keptBytes = 0;
        size_t others = 0;
    };
    AnswerLimits m_answer;

    NetStream m_stream;
    TlsMode m_usedMode = TlsMode::Implicit;
    int m_commandSeconds = 300;
    std::vector<std::string> m_capabilities;
    bool m_loggedIn = false;
    unsigned m_tagCounter = 0;
    std::string m_lastError;
    IAppendObserver* m_observer = nullptr;
};

const char* ImapStatusName(ImapStatus status);

}  // namespace imap
