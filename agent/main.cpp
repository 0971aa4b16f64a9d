// OutlookAgent: started by MailMigrator with "<GUID>{...}"; takes its requests over the
// channel named from that title and writes PST stores and item files.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "agent/command_window.h"
#include "agent/outlook_objects.h"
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
    // Four threads share the requests, which are handled and answered in the order they
    // came. The reading thread takes each request as it comes and reads a write request's
    // exchange files at once: the main program sends the next item as soon as the agent has
    // read the item file of the one before. Two converting threads read and convert the
    // waiting messages, oldest first. This thread stores the items (converting the next one
    // itself when no converting thread has taken it yet) and hands the answers over.
    struct Incoming {
        channel::Status status = channel::Status::Ok;
        channel::Frame frame;
        std::unique_ptr<agent::PREPARED_WRITE> prepared;
        enum { Ready, ToConvert, Converting } state = Ready;
        uint64_t held = 0;  // the message bytes its conversion holds in memory
    };
    constexpr size_t kReadAhead = 128;   // more than the main program keeps on their way
    constexpr int kConverters = 2;
    // Messages converted ahead hold at most about this many bytes of message files (one is
    // always converted, however large): memory stays bounded whatever the messages' sizes.
    constexpr uint64_t kConvertedAhead = 48 << 20;
    uint64_t convertedAhead = 0;
    bool heldBack = false;  // a converting thread waits for converted bytes to be stored
    bool storerWaits = false;  // this thread waits for the front request
    std::mutex lock;
    // Each thread waits on its own condition, woken only when it can go on.
    std::condition_variable roomToRead, somethingToConvert, frontReady;
    std::deque<Incoming> incoming;  // elements stay in place until taken from the front
    bool stopping = false;
    // Written items go to the converting thread to be freed there, between conversions: it
    // made most of their contents, and this thread goes straight on to the next item.
    std::vector<std::unique_ptr<outlook::RDOMail>> spent;
    constexpr size_t kSpentAtMost = 16;  // more are freed here (items that needed no conversion)
    constexpr size_t kSpentWake = 4;     // a waiting converting thread is woken to free this many
    std::thread reading([&] {
        ::pthread_setname_np(::pthread_self(), "AgentReading");
        for (;;) {
            Incoming in;
            std::string readError;
            in.status = connection->ReadFrame(in.frame, -1, {}, &readError);
            const bool last = in.status != channel::Status::Ok || in.frame.kind != channel::FrameKind::Request;
            if (!last)
                in.prepared = window.Prepare(in.frame.code, in.frame.payload.data(), uint32_t(in.frame.payload.size()));
            if (in.prepared && !in.prepared->emlPath.empty()) in.state = Incoming::ToConvert;
            std::unique_lock<std::mutex> hold(lock);
            roomToRead.wait(hold, [&] { return stopping || incoming.size() < kReadAhead; });
            if (stopping) return;
            const bool front = incoming.empty();
            // A message that comes while the storing thread waits for it is converted there:
            // handed to a converting thread too, the storing thread would sleep again until it
            // is converted, and under load each wake-up waits for a core.
            const bool convert = in.state == Incoming::ToConvert && !(front && storerWaits);
            incoming.push_back(std::move(in));
            if (convert) somethingToConvert.notify_one();
            if (front) frontReady.notify_one();
            if (last) return;
        }
    });
    auto converting = [&] {
        ::pthread_setname_np(::pthread_self(), "AgentConverting");
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (!spent.empty()) {
                std::vector<std::unique_ptr<outlook::RDOMail>> freeing;
                freeing.swap(spent);
                hold.unlock();
                freeing.clear();
                hold.lock();
            }
            Incoming* job = nullptr;
            somethingToConvert.wait(hold, [&] {
                if (stopping || spent.size() >= kSpentWake) return true;
                for (Incoming& in : incoming)
                    if (in.state == Incoming::ToConvert) {
                        const uint64_t bytes = in.prepared->emlSize;
                        if (convertedAhead != 0 && convertedAhead + bytes > kConvertedAhead) {
                            heldBack = true;
                            return false;
                        }
                        job = &in;
                        return true;
                    }
                return false;
            });
            if (stopping) return;
            if (!job) continue;  // woken to free the written items
            job->state = Incoming::Converting;
            job->held = job->prepared->emlSize;
            convertedAhead += job->held;
            hold.unlock();
            agent::CTobrinOutlookHandler::ConvertMessage(*job->prepared);
            hold.lock();
            job->state = Incoming::Ready;
            if (&incoming.front() == job) frontReady.notify_one();
        }
    };
    std::vector<std::thread> converters;
    for (int i = 0; i < kConverters; ++i) converters.emplace_back(converting);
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
        Incoming in;
        std::vector<std::unique_ptr<outlook::RDOMail>> freeing;
        {
            std::unique_lock<std::mutex> hold(lock);
            if (spentItem) {
                spent.push_back(std::move(spentItem));
                // A converting thread that waits is woken to free them now and then: freed
                // here, they would cost this thread, the busiest, more than their storing.
                if (spent.size() == kSpentWake) somethingToConvert.notify_one();
                if (spent.size() > kSpentAtMost) freeing.swap(spent);
            }
            storerWaits = true;
            frontReady.wait(hold, [&] { return !incoming.empty() && incoming.front().state != Incoming::Converting; });
            storerWaits = false;
            const bool full = incoming.size() >= kReadAhead;
            in = std::move(incoming.front());
            incoming.pop_front();
            if (full) roomToRead.notify_one();
            if (in.held) {
                convertedAhead -= in.held;
                // Only a converting thread held back by the bound waits for this; one that
                // waits for a message to convert is woken by the reading thread.
                if (heldBack) {
                    heldBack = false;
                    somethingToConvert.notify_all();
                }
            }
        }
        freeing.clear();
        // Not taken by the converting thread: converted here (WriteItem does it).
        if (in.status != channel::Status::Ok || in.frame.kind != channel::FrameKind::Request) break;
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
            for (const Reply& r : sent) connection->QueueReply(r.code, r.bytes.data(), uint32_t(r.bytes.size()), nullptr);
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
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        roomToRead.notify_all();
        somethingToConvert.notify_all();
    }
    ::shutdown(connection->Fd(), SHUT_RD);  // ends a read that still waits
    reading.join();
    for (std::thread& t : converters) t.join();
    incoming.clear();
    spent.clear();
    // Closed, or the main program is gone: the open store is finalised before the end.
    window.OnClose();
    return 0;
}
