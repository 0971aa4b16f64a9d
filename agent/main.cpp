// OutlookAgent: started by MailMigrator with "<GUID>{...}"; takes its requests over the
// channel named from that title and writes PST stores and item files.
#include <csignal>
#include <malloc.h>
#include <string>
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
    for (;;) {
        channel::Frame frame;
        channel::Status st = connection->ReadFrame(frame, -1, {}, &error);
        if (st != channel::Status::Ok || frame.kind == channel::FrameKind::Close) break;
        if (frame.kind != channel::FrameKind::Request) break;
        int32_t answer = window.OnCopyData(frame.code, frame.payload.data(), uint32_t(frame.payload.size()));
        if (connection->SendAnswer(frame.code, answer, &error) != channel::Status::Ok) break;
        window.AfterAnswer();
    }
    // Closed, or the main program is gone: the open store is finalised before the end.
    window.OnClose();
    return 0;
}
