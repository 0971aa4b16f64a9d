#include "platform/imap/imap_session.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "platform/imap/imap_syntax.h"
#include "platform/core/text_case.h"

namespace imap {
namespace {

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

bool IsInbox(std::string_view s) { return mm::AsciiUpper(s) == "INBOX"; }

}  // namespace

std::string JoinMailboxPath(const std::vector<std::string>& names, char delimiter, bool flatten) {
    char join = (flatten || delimiter == 0) ? '_' : delimiter;
    std::string path;
    for (const std::string& name : names) {
        std::string part = name;
        if (delimiter != 0) std::replace(part.begin(), part.end(), delimiter, '_');
        if (!path.empty()) path += join;
        path += part;
    }
    return path;
}

bool SameMailbox(const std::string& listed, const std::string& path, char delimiter) {
    if (listed == path) return true;
    auto firstLevel = [delimiter](const std::string& s) {
        size_t d = delimiter ? s.find(delimiter) : std::string::npos;
        return d == std::string::npos ? std::make_pair(s, std::string()) : std::make_pair(s.substr(0, d), s.substr(d));
    };
    auto a = firstLevel(listed);
    auto b = firstLevel(path);
    return IsInbox(a.first) && IsInbox(b.first) && a.second == b.second;
}

CImapSession::CImapSession() = default;

CImapSession::~CImapSession() {
    Close();
    Wipe(m_account.password);
}

ImapResult CImapSession::Open(const ImapAccount& account) {
    Wipe(m_account.password);
    m_account = account;
    ImapResult r = m_client.Connect(m_account.connection);
    if (r.ok()) r = m_client.Login(m_account.user, m_account.password);
    if (r.ok()) {
        char d = 0;
        ImapResult dr = m_client.HierarchyDelimiter(d);
        if (dr.ok()) m_delimiter = d;
        else r = dr;
    }
    if (!r.ok()) {
        m_lastError = r.text;
        m_client.Disconnect();
    } else {
        // Reconnects try the TLS form that worked first.
        m_account.connection.firstMode = m_client.UsedTlsMode();
    }
    return r;
}

ImapResult CImapSession::Reconnect() {
    SettlePending();
    m_client.Disconnect();
    ImapResult r = m_client.Connect(m_account.connection);
    if (r.ok()) r = m_client.Login(m_account.user, m_account.password);
    if (r.ok()) m_account.connection.firstMode = m_client.UsedTlsMode();
    else m_lastError = r.text;
    return r;
}

void CImapSession::Close() {
    if (m_pending.active && !m_pending.decided) {
        m_pending.decided = true;
        m_pending.outcome = AppendOutcome::Failed;
        m_lastError = "the connection was closed before the server answered";
    }
    m_client.Disconnect();
}

ImapResult CImapSession::EnsureMailbox(const std::string& path) {
    SettlePending();
    std::vector<MailboxInfo> boxes;
    // The path itself is the LIST pattern: wildcards in a folder name only widen the answer,
    // which is then compared name by name.
    ImapResult r = m_client.List("", path, boxes);
    if (r.ok()) {
        for (const MailboxInfo& b : boxes)
            if (SameMailbox(b.name, path, m_delimiter)) return r;
    }
    r = m_client.Create(path);
    if (!r.ok()) {
        if (Reconnect().ok()) r = m_client.Create(path);
    }
    if (!r.ok()) m_lastError = r.text;
    return r;
}

std::string CImapSession::EnsureMailboxPath(const std::vector<std::string>& names, bool flatten,
                                            ImapResult* lastError) {
    std::vector<std::string> levels;
    std::string path;
    for (const std::string& name : names) {
        levels.push_back(name);
        path = JoinMailboxPath(levels, m_delimiter, flatten);
        ImapResult r = EnsureMailbox(path);
        if (!r.ok() && lastError) *lastError = r;
    }
    return path;
}

CImapSession::UidFloor CImapSession::FloorFor(const std::string& mailbox) {
    if (m_floor.mailbox == mailbox && m_floor.next != 0) return m_floor;
    UidFloor floor;
    floor.mailbox = mailbox;
    // Without an answer here the floor stays unknown: a lost answer then means sending again.
    if (m_client.IsLoggedIn() && !m_client.Status(mailbox, floor.next, floor.validity).ok()) floor.next = 0;
    if (floor.validity == 0) floor.next = 0;
    m_floor = floor;
    return floor;
}

void CImapSession::NoteAppended(const std::string& mailbox, uint32_t uid, uint32_t validity) {
    // Without APPENDUID the next UID is not known: the next upload asks again.
    if (uid == 0 || validity == 0 || m_floor.mailbox != mailbox || m_floor.validity != validity) {
        m_floor = UidFloor();
        return;
    }
    if (uid + 1 > m_floor.next) m_floor.next = uid + 1;
}

bool CImapSession::FindMessage(const PendingUpload& upload, bool& found) {
    found = false;
    const MessageKeys& keys = upload.keys;
    // A message of the mailbox from before this upload may carry the same keys (a list copy
    // and a direct copy of one mail, an earlier upload): only UIDs from the floor count.
    if (upload.floor.next == 0) return true;
    uint32_t validity = 0;
    if (!m_client.Examine(upload.mailbox, &validity).ok()) return false;
    if (validity != upload.floor.validity) {
        m_client.CloseMailbox();
        return true;
    }
    const uint32_t from = upload.floor.next;
    std::vector<uint32_t> uids;
    bool ok = true;
    if (!keys.messageId.empty()) {
        ok = m_client.SearchHeader("Message-ID", keys.messageId, uids, from).ok();
    } else {
        ok = m_client.SearchSize(ToCrlf(upload.message).size(), uids, from).ok();
        if (ok && !uids.empty() && !keys.dateHeader.empty()) {
            std::vector<uint32_t> dated;
            ok = m_client.SearchHeader("Date", keys.dateHeader, dated, from).ok();
            std::vector<uint32_t> both;
            std::sort(uids.begin(), uids.end());
            std::sort(dated.begin(), dated.end());
            std::set_intersection(uids.begin(), uids.end(), dated.begin(), dated.end(), std::back_inserter(both));
            uids.swap(both);
        }
    }
    if (!ok) return false;
    found = !uids.empty();
    if (found) NoteAppended(upload.mailbox, *std::max_element(uids.begin(), uids.end()), validity);
    // Back to the authenticated state, so the next STATUS is not asked of a selected mailbox;
    // a connection that breaks here is met by the next command.
    m_client.CloseMailbox();
    return true;
}

AppendOutcome CImapSession::AppendMessage(const std::string& mailbox, const std::string& message,
                                          const std::optional<InternalDate>& date, const MessageKeys& keys) {
    StartAppend(mailbox, message, date, keys);
    return FinishAppend();
}

void CImapSession::StartAppend(const std::string& mailbox, std::string message, const std::optional<InternalDate>& date,
                               const MessageKeys& keys) {
    // The caller collects each outcome before the next upload; one still pending is
    // finished here so its answer is not mistaken for the new one's.
    SettlePending();
    PendingUpload p;
    p.active = true;
    p.mailbox = mailbox;
    p.message = std::move(message);
    p.date = date;
    p.keys = keys;
    p.floor = FloorFor(p.mailbox);
    p.sent = m_client.SendAppend(p.mailbox, p.message, p.date);
    m_pending = std::move(p);
}

void CImapSession::SettlePending() {
    if (!m_pending.active || m_pending.decided) return;
    m_pending.outcome = FinishAppend();
    m_pending.active = true;
    m_pending.decided = true;
}

AppendOutcome CImapSession::FinishAppend() {
    if (!m_pending.active) {
        m_lastError = "no message is being uploaded";
        return AppendOutcome::Failed;
    }
    PendingUpload upload = std::move(m_pending);
    m_pending = PendingUpload();
    if (upload.decided) return upload.outcome;
    uint32_t uid = 0, validity = 0;
    ImapResult attempt = upload.sent.ok() ? m_client.FinishAppend(&uid, &validity) : upload.sent;
    if (attempt.ok()) {
        NoteAppended(upload.mailbox, uid, validity);
        return AppendOutcome::Appended;
    }
    return Recover(upload, attempt);
}

AppendOutcome CImapSession::Recover(const PendingUpload& upload, ImapResult attempt) {
    const std::string& mailbox = upload.mailbox;
    const std::string& message = upload.message;
    m_lastError = attempt.text;
    m_lastRefused = false;
    // A refusal is answered by one reconnect and one more APPEND. A broken connection may
    // break again while the session recovers (a server restarting, a session kicked twice),
    // so recovery is tried a few rounds, as long as nothing but the connection fails.
    bool unknown = attempt.status != ImapStatus::Refused;
    for (int round = 0; round < kRecoveryRounds; ++round) {
        ImapResult rc = Reconnect();
        if (!rc.ok()) {
            if (rc.status == ImapStatus::ConnectionLost || rc.status == ImapStatus::ConnectFailed) continue;
            return AppendOutcome::Failed;  // refused login, certificate: no point in trying again
        }
        if (unknown) {
            bool found = false;
            if (!FindMessage(upload, found)) {
                m_lastError = m_client.LastError();
                if (!m_client.IsConnected()) continue;  // broken again while looking
                return AppendOutcome::Failed;
            }
            if (found) return AppendOutcome::AlreadyThere;
        }
        uint32_t uid = 0, validity = 0;
        attempt = m_client.Append(mailbox, message, upload.date, &uid, &validity);
        if (attempt.ok()) {
            NoteAppended(mailbox, uid, validity);
            return AppendOutcome::Appended;
        }
        m_lastError = attempt.text;
        if (attempt.status == ImapStatus::Refused) {
            m_lastRefused = true;
            return AppendOutcome::Failed;
        }
        unknown = true;
    }
    return AppendOutcome::Failed;
}

}  // namespace imap
