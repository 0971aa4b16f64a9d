#include "engine/imap_upload.h"

#include "platform/core/settings.h"
#include "platform/imap/providers.h"
#include "platform/imap/upload_message.h"

namespace {

// Sets the client's wait callback for the length of one call.
class PollScope {
public:
    PollScope(imap::CImapClient& client, const WaitPoll& poll) : m_client(client) {
        if (poll) m_client.SetWaitCallback(poll);
    }
    ~PollScope() { m_client.SetWaitCallback(nullptr); }

private:
    imap::CImapClient& m_client;
};

}  // namespace

CImapUploadSession::CImapUploadSession(const imap::ImapConnectOptions& options) : m_options(options) {}

std::unique_ptr<IImapSession> CImapUploadSession::FromSettings(const mm::CSettingsStore& settings) {
    return std::make_unique<CImapUploadSession>(imap::ConnectOptionsFromSettings("", 0, settings));
}

bool CImapUploadSession::Connect(const std::string& host, int port, const std::string& login,
                                 const std::string& password, const WaitPoll& poll, std::string& error) {
    imap::ImapAccount account;
    account.connection = m_options;
    account.connection.host = host;
    account.connection.port = port;
    account.user = login;
    account.password = password;
    PollScope scope(m_session.Client(), poll);
    imap::ImapResult r = m_session.Open(account);
    // The copy made here holds the password too; wipe it before it goes.
    std::fill(account.password.begin(), account.password.end(), '\0');
    if (!r.ok()) {
        error = r.text;
        return false;
    }
    return true;
}

bool CImapUploadSession::SelectMailbox(const std::vector<std::string>& components, bool flatten, const WaitPoll& poll,
                                       std::string& error) {
    if (!m_givenUp.empty()) {
        error = m_givenUp;
        return false;
    }
    PollScope scope(m_session.Client(), poll);
    imap::ImapResult last;
    // Every level is made sure of in turn, so the parents exist (or, flattened, the names
    // of the levels above: Archive, Archive_Inbox, Archive_Inbox_Sent).
    std::vector<std::string> levels;
    for (const std::string& c : components) {
        levels.push_back(c);
        std::string path = imap::JoinMailboxPath(levels, m_session.Delimiter(), flatten);
        last = m_session.EnsureMailbox(path);
        m_mailbox = path;
    }
    if (!last.ok()) {
        error = last.text;
        return false;
    }
    return !m_mailbox.empty();
}

bool CImapUploadSession::AppendMessage(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                                       std::string& error) {
    return StartAppend(emlPath, subject, poll, error) && FinishAppend(poll, error);
}

bool CImapUploadSession::StartAppend(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                                     std::string& error) {
    if (!m_givenUp.empty()) {
        error = m_givenUp;
        return false;
    }
    imap::UploadMessage message;
    if (!imap::PrepareUploadMessage(emlPath, subject, message, &error)) return false;
    PollScope scope(m_session.Client(), poll);
    m_session.StartAppend(m_mailbox, std::move(message.bytes), message.date, message.keys);
    return true;
}

bool CImapUploadSession::FinishAppend(const WaitPoll& poll, std::string& error) {
    PollScope scope(m_session.Client(), poll);
    imap::AppendOutcome outcome = m_session.FinishAppend();
    if (outcome == imap::AppendOutcome::Failed) {
        error = m_session.LastError();
        if (m_session.LastFailureRefused()) {
            m_unansweredInRow = 0;
        } else if (++m_unansweredInRow >= kGiveUpAfter) {
            m_givenUp = "the connection was given up after " + std::to_string(m_unansweredInRow) +
                        " messages in a row got no answer from the server (" + error + ")";
            m_session.Close();
        }
        return false;
    }
    m_unansweredInRow = 0;
    if (outcome == imap::AppendOutcome::AlreadyThere) ++m_foundAfterLostAnswer;
    return true;
}

void CImapUploadSession::Disconnect() {
    m_session.Client().SetWaitCallback(nullptr);
    m_session.Close();
}
