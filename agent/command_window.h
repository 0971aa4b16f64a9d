// The agent's command side: takes each request of the channel, hands it to the PST writer and
// sends the replies the main program waits for.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "agent/outlook_handler.h"
#include "platform/agent_records/agent_records.h"

namespace agent {

// The store-size reply for the store at PST_PATH, with the file's size now.
std::array<uint8_t, agentrec::AGENT_STORE_SIZE_REPLY::kSize> StoreSizeReply(const std::string& pstPath);

class CCorvantisDlg {
public:
    // SEND_REPLY sends one reply (code, bytes, size) to the program whose request is being handled.
    using ReplySender = std::function<void(uint32_t code, const uint8_t* data, uint32_t size)>;

    CCorvantisDlg(std::filesystem::path exchangeFolder, ReplySender sendReply);
    ~CCorvantisDlg();
    CCorvantisDlg(const CCorvantisDlg&) = delete;
    CCorvantisDlg& operator=(const CCorvantisDlg&) = delete;

    // One request; the result is its answer (1 or 0). A size that is not the code's fixed size,
    // or an unknown code, answers 0 and changes nothing.
    // PREPARED (may be null): what Prepare read for this request.
    int32_t OnCopyData(uint32_t code, const uint8_t* data, uint32_t size, PREPARED_WRITE* prepared = nullptr);
    // For a write request (into the store or a file of its own): its exchange files read and its
    // message converted ahead of its turn (the main program writes them before it sends the
    // request and keeps them until the agent has read them). Null for every other request. Runs
    // on any thread.
    std::unique_ptr<PREPARED_WRITE> Prepare(uint32_t code, const uint8_t* data, uint32_t size) const;
    // The store request, once copied.
    int32_t OnCreateStore();
    // Answers wait for the store's writes: PST stores are written behind, and the store-size
    // reply of a write request is left to TakeStoreSizeDue (sent once the item is in the file).
    void AnswerAfterWrites() {
        handler_.SetWriteBehind(true);
        deferStoreSize_ = true;
    }
    // The size the last write request must still report: the store's size with that request's
    // item in it, whatever the items stored after it add before the answer goes; none when none.
    std::optional<uint64_t> TakeStoreSizeDue() { return std::exchange(storeSizeDue_, std::nullopt); }
    // See CTobrinOutlookHandler::WhenStoreWritten.
    void WhenWritten(std::function<void(bool ok, const std::string& error)> done) {
        handler_.WhenStoreWritten(std::move(done));
    }
    // The item the request wrote, kept until the answer has left; null when none.
    std::unique_ptr<outlook::RDOMail> TakeSpentItem() { return handler_.TakeSpentItem(); }
    // The end: the session is closed and an open PST finalised.
    void OnClose();

    CTobrinOutlookHandler& Handler() { return handler_; }
    const outlook::RDOFolder& CurrentTarget() const { return currentTarget_; }

private:
    void SendAgentReply(uint32_t code, const uint8_t* data, uint32_t size);

    agentrec::AGENT_OPEN_STORE_REQUEST request_;
    const std::filesystem::path exchangeFolder_;  // read by Prepare on the reading thread
    // The exchange folder opened once (-1: it could not be): Prepare opens its files by name
    // alone, without looking up the whole path for every item.
    int exchangeFd_ = -1;
    CTobrinOutlookHandler handler_;
    outlook::RDOFolder currentTarget_;
    ReplySender sendReply_;
    bool deferStoreSize_ = false;
    std::optional<uint64_t> storeSizeDue_;
};

}  // namespace agent
