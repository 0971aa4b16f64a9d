// The IMAP session of a save: the parser's connection to the user's server, the mailbox
// of the folder being saved, and the upload of each message the agent has normalised.
//
// Connecting tries implicit TLS and then STARTTLS; there is no plain-text login. A failed
// APPEND reconnects with the kept login (the reconnect of a failed server call) and sends
// the message once more, after looking in the mailbox for it when the first answer was
// lost (or not read yet when the connection dropped), so no message arrives twice. Waits
// call the save's poll about every 100 ms.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/save_services.h"
#include "platform/imap/imap_session.h"

namespace mm {
class CSettingsStore;
}

class CImapUploadSession : public IImapSession {
public:
    // Trusted CA and time-outs come from OPTIONS (host and port are replaced at Connect).
    explicit CImapUploadSession(const imap::ImapConnectOptions& options);
    // The same, read from the settings file (see platform/imap/providers.h).
    static std::unique_ptr<IImapSession> FromSettings(const mm::CSettingsStore& settings);

    bool Connect(const std::string& host, int port, const std::string& login, const std::string& password,
                 const WaitPoll& poll, std::string& error) override;
    bool SelectMailbox(const std::vector<std::string>& components, bool flatten, const WaitPoll& poll,
                       std::string& error) override;
    bool AppendMessage(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                       std::string& error) override;
    bool StartAppend(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                     std::string& error) override;
    bool FinishAppend(const WaitPoll& poll, std::string& error) override;
    void Disconnect() override;

    const std::string& CurrentMailbox() const { return m_mailbox; }
    // Messages found already stored after a lost answer (counted as saved).
    int FoundAfterLostAnswer() const { return m_foundAfterLostAnswer; }
    imap::CImapSession& Session() { return m_session; }
    // A server that leaves this many messages in a row without an answer (each after its
    // time-out and the reconnects of a lost answer) is given up: the messages after them
    // fail at once with the reason instead of each waiting out the time-out again.
    static constexpr int kGiveUpAfter = 3;

private:
    imap::ImapConnectOptions m_options;
    imap::CImapSession m_session;
    std::string m_mailbox;
    int m_foundAfterLostAnswer = 0;
    int m_unansweredInRow = 0;
    std::string m_givenUp;  // why the connection was given up; empty while it is used
};
