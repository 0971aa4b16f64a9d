// OutlookAgent: started by MailMigrator with "<GUID>{...}"; takes its requests over the
// channel named from that title and writes PST stores and item files.
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "agent/command_window.h"
#include "agent/outlook_objects.h"
#include "agent/request_pipeline.h"
#include "platform/agent_records/agent_records.h"
#include "platform/channel/channel.h"
#include "platform/core/temp_base_use.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        if (i) commandLine += ' ';
        commandLine += argv[i];
    }
    size_t tag = commandLine.find("<GUID>");
    if (tag == std::string::npos) return 0;
    const std::string title = commandLine.substr(tag);
    std::signal(SIGPIPE, SIG_IGN);
    // Items come one after the other in much the same sizes: memory freed after one is kept for
    // the next instead of being handed back to the system and faulted in again.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);

    std::string error;
    // The exchange folder is this agent's own, held for its life and removed at its end.
    std::filesystem::path exchange;
    if (!agentrec::AgentExchangeFolder(title, exchange, &error)) return 1;
    mm::COwnedFolder exchangeHold;
    if (!exchangeHold.Create(exchange, &error)) return 1;
    auto listener = channel::Listener::ListenForTitle(title, &error);
    if (!listener) return 1;
    // Our starter connects at once; when it is gone, or a minute passes, there is no one to serve.
    const pid_t starter = ::getppid();
    std::unique_ptr<channel::Connection> connection;
    if (listener->Accept(connection, 60000, &error, [&] { return ::getppid() == starter; }) != channel::Status::Ok)
        return 1;
    listener.reset();  // one client only; the socket name is free again
    // Only the reading thread reads the channel, and nothing polls its socket: a request and
    // its neighbours are taken in one call, and a wait for the next sleeps in the read itself.
    connection->ReadThroughBuffer();

    // A reply goes out together with the answer of the request it belongs to.
    struct Reply {
        uint32_t code;
        std::vector<uint8_t> bytes;
    };
    std::vector<Reply> replies;
    agent::CCorvantisDlg window(exchange, [&](uint32_t code, const uint8_t* data, uint32_t size) {
        replies.push_back(Reply{code, std::vector<uint8_t>(data, data + size)});
    });
    // A request is answered once what it wrote is in the store's file: the PST store is
    // written on a thread of its own, which sends the answers in order, while this thread
    // goes on with the next request.
    window.AnswerAfterWrites();
    std::atomic<bool> answerFailed{false};
    // The reading thread, two converting threads and this one, which stores the items (see
    // agent::RequestPipeline) and hands the answers over.
    agent::RequestPipeline pipeline(
        [&connection](channel::Frame& frame) {
            std::string readError;
            return connection->ReadFrame(frame, -1, {}, &readError);
        },
        [&window](const channel::Frame& frame) {
            return window.Prepare(frame.code, frame.payload.data(), uint32_t(frame.payload.size()));
        },
        agent::CTobrinOutlookHandler::ConvertMessage);
    pipeline.Start();
    std::unique_ptr<outlook::RDOMail> spentItem;  // the last request's, handed over with the next take
    // Each store write is recorded before its item goes into the store: the main program reads
    // the records back when this agent ends without its answers (see agentrec::AGENT_COMMIT_FILE).
    const int commitFile = ::open((exchange / agentrec::AGENT_COMMIT_FILE).c_str(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto recordCommit = [commitFile](uint64_t request, uint32_t commit) {
        const auto bytes = agentrec::AGENT_COMMIT_RECORD{request, commit}.Encode();
        return commitFile >= 0 && ::write(commitFile, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    };
    auto storeCommits = [&window] {
        const auto& backend = window.Handler().Store().Backend();
        return backend ? backend->CommitCount() : 0u;
    };
    uint64_t writeRequests = 0;
    for (;;) {
        // A message no converting thread took is converted here (WriteItem does it).
        agent::RequestPipeline::Incoming in = pipeline.Take(std::move(spentItem));
        if (in.Last()) break;
        if (answerFailed) break;
        const channel::Frame& frame = in.frame;
        replies.clear();
        if (frame.code == agentrec::AGENT_CMD_WRITE_ITEM) ++writeRequests;
        // The commit that is to hold this request's item; 0 when it goes into no PST store.
        const uint32_t commit = in.prepared && storeCommits() != 0 ? storeCommits() + 1 : 0;
        int32_t answer = 0;
        if (commit && !recordCommit(writeRequests, commit)) {
            agentrec::AGENT_ITEM_NOTE_REPLY note;
            note.text = "cannot save the item: its record cannot be written";
            auto bytes = note.Encode();
            replies.push_back(Reply{agentrec::AGENT_REPLY_ITEM_NOTE, std::vector<uint8_t>(bytes.begin(), bytes.end())});
        } else {
            answer = window.OnCopyData(frame.code, frame.payload.data(), uint32_t(frame.payload.size()),
                                       in.prepared.get());
        }
        // Not stored: the commit it was to make is still to come, and holds another item.
        if (commit && storeCommits() != commit) recordCommit(0, commit);
        window.WhenWritten([&connection, &answerFailed, code = frame.code, answer, sent = std::move(replies),
                            sizeOf = window.TakeStoreSizeDue()](bool written, const std::string& why) {
            for (const Reply& r : sent)
                connection->QueueReply(r.code, r.bytes.data(), uint32_t(r.bytes.size()), nullptr);
            if (sizeOf) {
                agentrec::AGENT_STORE_SIZE_REPLY size;
                size.size = *sizeOf;
                auto bytes = size.Encode();
                connection->QueueReply(agentrec::AGENT_REPLY_STORE_SIZE, bytes.data(), uint32_t(bytes.size()), nullptr);
            }
            if (!written && answer && code == agentrec::AGENT_CMD_WRITE_ITEM) {
                // The item did not reach the file: the request failed, and the note says why.
                agentrec::AGENT_ITEM_NOTE_REPLY note;
                note.text = "cannot save the item: " + why;
                auto bytes = note.Encode();
                connection->QueueReply(agentrec::AGENT_REPLY_ITEM_NOTE, bytes.data(), uint32_t(bytes.size()), nullptr);
            }
            std::string sendError;
            if (connection->SendAnswer(code, written ? answer : 0, &sendError) != channel::Status::Ok)
                answerFailed = true;
        });
        spentItem = window.TakeSpentItem();
    }
    spentItem.reset();
    if (commitFile >= 0) ::close(commitFile);
    pipeline.Stop([&connection] { ::shutdown(connection->Fd(), SHUT_RD); });  // ends a read that still waits
    // Closed, or the main program is gone: the open store is finalised before the end.
    window.OnClose();
    return 0;
}
