// OutlookAgent: started by MailMigrator with "<GUID>{...}"; takes its requests over the
// channel named from that title and writes PST stores and item files.
#include <pthread.h>
#include <sys/socket.h>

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

    // A reply goes out together with the answer of the request it belongs to.
    agent::CCorvantisDlg window(exchange, [&](uint32_t code, const uint8_t* data, uint32_t size) {
        connection->QueueReply(code, data, size, nullptr);
    });
    // A reading thread takes the requests as they come and reads a store write's exchange
    // files and message at once, while this thread stores the item before: the main program
    // sends the next item as soon as the agent has read the item file of the one before.
    // Requests are handled and answered here, one after the other, in the order they came.
    struct Incoming {
        channel::Status status = channel::Status::Ok;
        channel::Frame frame;
        std::unique_ptr<agent::PREPARED_WRITE> prepared;
    };
    constexpr size_t kReadAhead = 2;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Incoming> incoming;
    bool stopReading = false;
    // Written items go back to the reading thread to be freed there: it made their contents,
    // and the storing thread goes straight on to the next item.
    std::vector<std::unique_ptr<outlook::RDOMail>> spent;
    std::thread reading([&] {
        ::pthread_setname_np(::pthread_self(), "AgentReading");
        for (;;) {
            Incoming in;
            std::string readError;
            in.status = connection->ReadFrame(in.frame, -1, {}, &readError);
            const bool last = in.status != channel::Status::Ok || in.frame.kind != channel::FrameKind::Request;
            {
                std::vector<std::unique_ptr<outlook::RDOMail>> freeing;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    freeing.swap(spent);
                }
            }
            if (!last)
                in.prepared = window.Prepare(in.frame.code, in.frame.payload.data(), uint32_t(in.frame.payload.size()));
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return stopReading || incoming.size() < kReadAhead; });
            if (stopReading) return;
            incoming.push_back(std::move(in));
            changed.notify_all();
            if (last) return;
        }
    });
    for (;;) {
        Incoming in;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return !incoming.empty(); });
            in = std::move(incoming.front());
            incoming.pop_front();
            changed.notify_all();
        }
        if (in.status != channel::Status::Ok || in.frame.kind != channel::FrameKind::Request) break;
        const channel::Frame& frame = in.frame;
        int32_t answer = window.OnCopyData(frame.code, frame.payload.data(), uint32_t(frame.payload.size()),
                                           in.prepared.get());
        if (connection->SendAnswer(frame.code, answer, &error) != channel::Status::Ok) break;
        if (auto item = window.TakeSpentItem()) {
            std::lock_guard<std::mutex> hold(lock);
            spent.push_back(std::move(item));
        }
        in.prepared.reset();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stopReading = true;
        changed.notify_all();
    }
    ::shutdown(connection->Fd(), SHUT_RD);  // ends a read that still waits
    reading.join();
    incoming.clear();
    spent.clear();
    // Closed, or the main program is gone: the open store is finalised before the end.
    window.OnClose();
    return 0;
}
