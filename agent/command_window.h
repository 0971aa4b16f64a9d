// The agent's command side: takes each request of the channel, hands it to the PST writer and
// sends the replies the main program waits for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/outlook_handler.h"
#include "platform/agent_records/agent_records.h"

namespace agent {

class CCorvantisDlg {
public:
    // SEND_REPLY sends one reply (code, bytes, size) to the program whose request is being handled.
    using ReplySender = std::function<void(uint32_t code, const uint8_t* data, uint32_t size)>;

    CCorvantisDlg(std::filesystem::path exchangeFolder, ReplySender sendReply);

    // One request; the result is its answer (1 or 0). A size that is not the code's fixed size,
    // or an unknown code, answers 0 and changes nothing.
    int32_t OnCopyData(uint32_t code, const uint8_t* data, uint32_t size);
    // The store request, once copied.
    int32_t OnCreateStore();
    // After the answer of a request has been sent: what the request left to tidy away.
    void AfterAnswer() { handler_.ReleaseSpentItem(); }
    // The end: the session is closed and an open PST finalised.
    void OnClose();

    CTobrinOutlookHandler& Handler() { return handler_; }
    const outlook::RDOFolder& CurrentTarget() const { return currentTarget_; }

private:
    void SendAgentReply(uint32_t code, const uint8_t* data, uint32_t size);

    agentrec::AGENT_OPEN_STORE_REQUEST request_;
    CTobrinOutlookHandler handler_;
    outlook::RDOFolder currentTarget_;
    ReplySender sendReply_;
};

}  // namespace agent
