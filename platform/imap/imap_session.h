// An upload session on one IMAP account: the connection with its login kept for
// reconnecting, the server's hierarchy delimiter, mailbox paths made sure of, and messages
// appended so that none arrives twice when a connection breaks during an APPEND.
//
// The password lives in this object's memory only and is wiped when the object goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/imap/imap_client.h"

namespace imap {

struct ImapAccount {
    ImapConnectOptions connection;
    std::string user;
    std::string password;
};

// What an upload attempt came to.
enum class AppendOutcome {
    Appended,      // the server confirmed the APPEND
    AlreadyThere,  // an APPEND's answer was lost, and the message was found in the mailbox
    Failed,        // the message is not on the server
};

// What identifies a message when an APPEND's answer was lost.
struct MessageKeys {
    std::string messageId;   // the Message-ID header value with its angle brackets, "" when none
    std::string dateHeader;  // the raw Date header value, "" when none
};

// Joins folder names into one mailbox path with the server's DELIMITER. A delimiter inside
// a name becomes "_"; with FLATTEN the names are joined with "_" into one flat name. A zero
// delimiter (a flat server) also joins with "_".
std::string JoinMailboxPath(const std::vector<std::string>& names, char delimiter, bool flatten);

// Whether a listed mailbox name is the mailbox PATH: the whole name must match, except that
// INBOX (as the first level) matches in any case.
bool SameMailbox(const std::string& listed, const std::string& path, char delimiter);

class CImapSession {
public:
    CImapSession();
    ~CImapSession();
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    // Connects, logs in and learns the hierarchy delimiter.
    ImapResult Open(const ImapAccount& account);
    // Drops the connection and connects and logs in again with the kept account, trying first
    // the TLS form that worked before. Ok when logged in again.
    ImapResult Reconnect();
    void Close();
    bool IsOpen() const { return m_client.IsLoggedIn(); }

    char Delimiter() const { return m_delimiter; }

    // Makes sure the mailbox exists: an exact LIST match, else CREATE; a CREATE that fails is
    // tried once more after a reconnect.
    ImapResult EnsureMailbox(const std::string& path);

    // Creates every level of NAMES (joined as JoinMailboxPath does, each prefix in turn) and
    // returns the full path. Failures of single levels are not fatal: the result holds the
    // last error, the path is returned all the same.
    std::string EnsureMailboxPath(const std::vector<std::string>& names, bool flatten, ImapResult* lastError = nullptr);

    // Appends MESSAGE with no flags. When the first attempt fails, the session reconnects;
    // when the attempt's outcome is unknown (the connection broke), the mailbox is searched
    // for the message (Message-ID, else size and Date) before it is sent again. Only this
    // upload's own copy counts: the search covers the UIDs from the mailbox's UIDNEXT as
    // it was before the first attempt (STATUS, or the APPENDUID of the message before);
    // when that is not known, or the mailbox's UID validity changed, the message is sent
    // again, as a copy twice is better than none. A refused
    // message gets one more attempt; a connection that keeps breaking gets up to
    // kRecoveryRounds reconnects.
    static constexpr int kRecoveryRounds = 3;
    AppendOutcome AppendMessage(const std::string& mailbox, const std::string& message,
                                const std::optional<InternalDate>& date, const MessageKeys& keys);

    // The same upload in two steps, so the server stores a message while the caller gets
    // the next one ready. StartAppend sends the message and keeps it; FinishAppend reads the
    // server's answer and recovers as AppendMessage does. An answer that is not read yet
    // when the connection drops counts as a lost answer: the mailbox is searched for the
    // message before it is sent again. A failed send is recovered in FinishAppend too, so
    // StartAppend itself never fails. EnsureMailbox finishes a pending upload first (its
    // outcome is kept for FinishAppend); Close gives it up (Failed).
    void StartAppend(const std::string& mailbox, std::string message, const std::optional<InternalDate>& date,
                     const MessageKeys& keys);
    AppendOutcome FinishAppend();
    bool AppendPending() const { return m_pending.active; }

    CImapClient& Client() { return m_client; }
    const std::string& LastError() const { return m_lastError; }
    // Whether the last failed upload was refused by the server (NO or BAD), rather than
    // left without an answer (time-out, lost connection, a server that keeps talking).
    bool LastFailureRefused() const { return m_lastRefused; }

private:
    // The lowest UID a message appended now can get in MAILBOX, while VALIDITY holds.
    struct UidFloor {
        std::string mailbox;
        uint32_t validity = 0;
        uint32_t next = 0;  // 0: not known
    };
    struct PendingUpload {
        bool active = false;
        UidFloor floor;  // taken before the first attempt
        std::string mailbox;
        std::string message;
        std::optional<InternalDate> date;
        MessageKeys keys;
        ImapResult sent;       // what SendAppend returned
        bool decided = false;  // finished early; OUTCOME holds the result
        AppendOutcome outcome = AppendOutcome::Failed;
    };
    AppendOutcome Recover(const PendingUpload& upload, ImapResult attempt);
    // Finishes a pending upload and keeps its outcome for FinishAppend.
    void SettlePending();

    // The floor for the next upload to MAILBOX: read with STATUS unless the last APPENDUID
    // there told it.
    UidFloor FloorFor(const std::string& mailbox);
    // What an answered APPEND tells about the next UID.
    void NoteAppended(const std::string& mailbox, uint32_t uid, uint32_t validity);

    PendingUpload m_pending;
    UidFloor m_floor;
    bool FindMessage(const PendingUpload& upload, bool& found);

    CImapClient m_client;
    ImapAccount m_account;
    char m_delimiter = '/';
    std::string m_lastError;
    bool m_lastRefused = false;
};

}  // namespace imap
