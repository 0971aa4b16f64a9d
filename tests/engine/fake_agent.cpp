// A stand-in for OutlookAgent that the save engine tests start: it speaks the channel
// and answers as the environment tells it, so waits, time-outs, a dying agent and PST
// splits can be shown without the real agent.
//
//   FAKE_AGENT_DELAY_MS   wait this long before answering each write request
//   FAKE_AGENT_DIE_AFTER  end (without answering) at this write request
//   FAKE_AGENT_DIE_WRITING  with DIE_AFTER, a request with a target first leaves what a writer
//                         killed on its way leaves: the claimed target (empty) and the
//                         writer's temporary ".NAME.XXXXXX" beside it, holding a part
//   FAKE_AGENT_HANG_AT    never answer this write request
//   FAKE_AGENT_ITEM_BYTES store size added per item written to the store (default 1000)
//   FAKE_AGENT_START_DELAY_MS  wait this long before listening (a slow start)
//   FAKE_AGENT_PID_FILE   write the process id to this file first
//   FAKE_AGENT_START_LOG  append the process id to this file first (one line per agent started)
//   FAKE_AGENT_LISTEN_WHEN  listen only once this file exists (a start the test ends)
//   FAKE_AGENT_BLOCK_ITEM_FILE  put a folder by the item file's name in the exchange folder
//   FAKE_AGENT_STORE_LOG  for each item stored, append to this file (after the delay) the
//                         message's Subject line and the item file's text, one line each
//   FAKE_AGENT_WRITE_NOTHING  answer write requests with a target as done, writing nothing
//   FAKE_AGENT_NEXT_LOG   for each item stored, once it has read the item file and the message,
//                         wait up to FAKE_AGENT_NEXT_WAIT_MS (default 1000) for the next request
//                         to arrive (without reading it), and append "1" (it came before this
//                         answer) or "0" to this file, one line each
//   FAKE_AGENT_FOLDERS_LOG  for each item stored (after the delay), append the number of
//                         working folders ("tempjj..." beside the request's own) that hold a
//                         message, one line each
//   FAKE_AGENT_DIE_AFTER_READ  at this write into the store: read the item file and the message,
//                         wait (up to 10 s) until the next request has arrived, then end without
//                         answering
//   FAKE_AGENT_DIE_ONCE   with DIE_AFTER_READ: a marker file; only an agent that finds it
//                         missing dies (it makes it first), so the agent started again lives;
//                         before it dies it writes "next" (the next request had arrived) or
//                         "alone" into it
//   FAKE_AGENT_PART_LOG   for each item stored, append the store file's name and the message's
//                         Subject line, one line each
//   FAKE_AGENT_DIE_AT_COMMIT  at this write into the store, with FAKE_AGENT_DIE_ONCE: "after"
//                         stores it and, without answering, waits (up to 10 s) for the next
//                         request and stores that one too if it is a store write, then ends;
//                         "before" records it as the agent does before it stores an item and
//                         ends there (FAKE_AGENT_DIE_COMMIT_AT names the write, default 2)
//   FAKE_AGENT_DIE_AT_STEP  "start" (before it listens), "open" (on the open-store request) or
//                         "select" (on the first folder selection): the agent ends there without
//                         answering; only the first FAKE_AGENT_DIE_STARTS agents (default 1) do,
//                         counted by the lines of FAKE_AGENT_START_LOG
// Write requests with a target copy the working folder's "EmlFile.Eml" there; requests
// without one count as items stored in the store ("<target folder>/<name>.pst"). The store
// file holds a PST header whose commit count goes up with every item stored, and items are
// recorded in the exchange folder's commit file first, as the agent does; an item is stored
// once its store-log lines are written and the header shows its commit.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/agent_records/agent_records.h"
#include "platform/channel/channel.h"
#include "platform/core/paths.h"
#include "platform/core/temp_base_use.h"
#include "platform/pst/ndb/header.h"

namespace fs = std::filesystem;

static long Env(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}

// Waits up to MS for the next request to arrive on FD, leaving it unread.
static bool NextRequestArrives(int fd, long ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        long left = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, int(std::max(left, 0L)));
        if (n > 0) return true;
        if ((n == 0 && left <= 0) || (n < 0 && errno != EINTR)) return false;
    }
}

// The store file's header with COMMITS as its commit count, written in one piece.
static void WriteStoreHeader(const std::string& path, uint32_t commits) {
    pst::ndb::Header header;
    header.dwUnique = commits;
    std::string bytes(pst::ndb::Header::kSize, '\0');
    header.Serialize(reinterpret_cast<uint8_t*>(bytes.data()));
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (const char* pidFile = std::getenv("FAKE_AGENT_PID_FILE")) std::ofstream(pidFile) << ::getpid() << "\n";
    long startsLogged = 0;
    if (const char* startLog = std::getenv("FAKE_AGENT_START_LOG")) {
        std::ofstream(startLog, std::ios::app) << ::getpid() << "\n";
        std::ifstream in(startLog);
        for (std::string line; std::getline(in, line);) ++startsLogged;
    }
    const std::string dieAtStep = std::getenv("FAKE_AGENT_DIE_AT_STEP") ? std::getenv("FAKE_AGENT_DIE_AT_STEP") : "";
    auto dieAt = [&](const char* step) {
        if (dieAtStep == step && startsLogged <= Env("FAKE_AGENT_DIE_STARTS", 1)) _exit(9);
    };
    dieAt("start");
    if (long startDelay = Env("FAKE_AGENT_START_DELAY_MS", 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(startDelay));
    if (const char* gate = std::getenv("FAKE_AGENT_LISTEN_WHEN"))
        while (!fs::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string err;
    // Its own exchange folder, as the real agent holds it.
    fs::path exchange;
    mm::COwnedFolder exchangeHold;
    if (!agentrec::AgentExchangeFolder(argv[1], exchange, &err) || !exchangeHold.Create(exchange, &err)) return 5;
    if (std::getenv("FAKE_AGENT_BLOCK_ITEM_FILE")) fs::create_directory(exchange / agentrec::AGENT_ITEM_FILE);
    auto listener = channel::Listener::ListenForTitle(argv[1], &err);
    if (!listener) return 3;
    std::unique_ptr<channel::Connection> conn;
    if (listener->Accept(conn, 30000, &err) != channel::Status::Ok) return 4;
    const long delay = Env("FAKE_AGENT_DELAY_MS", 0), dieAfter = Env("FAKE_AGENT_DIE_AFTER", 0),
               hangAt = Env("FAKE_AGENT_HANG_AT", 0), itemBytes = Env("FAKE_AGENT_ITEM_BYTES", 1000),
               dieAfterRead = Env("FAKE_AGENT_DIE_AFTER_READ", 0);
    long writes = 0, storeWrites = 0;
    uint64_t storeSize = 0;
    std::string storePath;
    uint32_t commits = 0;
    const std::string dieAtCommit = std::getenv("FAKE_AGENT_DIE_AT_COMMIT") ? std::getenv("FAKE_AGENT_DIE_AT_COMMIT")
                                                                            : "";
    const long dieCommitAt = Env("FAKE_AGENT_DIE_COMMIT_AT", 2);
    bool dyingAfterCommit = false;  // the next store write is the last one
    std::ofstream commitFile(fs::path(exchange) / agentrec::AGENT_COMMIT_FILE, std::ios::binary | std::ios::app);
    auto recordCommit = [&](uint64_t request, uint32_t commit) {
        auto bytes = agentrec::AGENT_COMMIT_RECORD{request, commit}.Encode();
        commitFile.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        commitFile.flush();
    };
    for (;;) {
        channel::Frame f;
        if (conn->ReadFrame(f, -1, {}, &err) != channel::Status::Ok || f.kind == channel::FrameKind::Close) return 0;
        if (dyingAfterCommit && f.code != agentrec::AGENT_CMD_WRITE_ITEM) _exit(9);
        int32_t answer = 1;
        if (f.code == agentrec::AGENT_CMD_OPEN_STORE) dieAt("open");
        if (f.code == agentrec::AGENT_CMD_SELECT_FOLDER) dieAt("select");
        if (f.code == agentrec::AGENT_CMD_OPEN_STORE && f.payload.size() == agentrec::AGENT_OPEN_STORE_REQUEST::kSize) {
            auto req = agentrec::AGENT_OPEN_STORE_REQUEST::Decode(f.payload.data());
            if (!req.storeFileName.empty()) {
                std::string folder = mm::BackslashToSlash(req.targetFolder);
                std::string base = req.storeFileName;
                std::string path = mm::JoinPath(folder, base + ".pst");
                for (int k = 1; fs::exists(path); ++k)
                    path = mm::JoinPath(folder, base + "(" + std::to_string(k) + ").PST");
                std::ofstream(path, std::ios::binary) << std::string(pst::ndb::Header::kSize, '\0');
                dieAt("created");  // the store made, its header not yet written
                storePath = path;
                commits = 1;
                WriteStoreHeader(storePath, commits);
                agentrec::AGENT_STORE_OPENED_REPLY reply;
                reply.pstPath = mm::SlashToBackslash(path);
                reply.displayName = base;
                auto bytes = reply.Encode();
                conn->SendReply(agentrec::AGENT_REPLY_STORE_OPENED, bytes.data(), uint32_t(bytes.size()), &err);
            }
        } else if (f.code == agentrec::AGENT_CMD_WRITE_ITEM &&
                   f.payload.size() == agentrec::AGENT_WRITE_ITEM_REQUEST::kSize) {
            ++writes;
            if (dieAfter && writes >= dieAfter) {
                auto req = agentrec::AGENT_WRITE_ITEM_REQUEST::Decode(f.payload.data());
                if (std::getenv("FAKE_AGENT_DIE_WRITING") && !req.target.empty()) {
                    const fs::path target = mm::BackslashToSlash(req.target);
                    std::ofstream(target, std::ios::binary);
                    std::ofstream(target.parent_path() / ("." + target.filename().string() + ".k1lLed"),
                                  std::ios::binary)
                        << "a part of the item";
                }
                _exit(9);
            }
            if (hangAt && writes == hangAt) std::this_thread::sleep_for(std::chrono::hours(1));
            if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            auto req = agentrec::AGENT_WRITE_ITEM_REQUEST::Decode(f.payload.data());
            std::string eml = mm::JoinPath(mm::BackslashToSlash(req.workingFolder), agentrec::AGENT_EML_FILE);
            if (req.target.empty()) {
                ++storeWrites;
                const char* logPath = std::getenv("FAKE_AGENT_STORE_LOG");
                const char* nextLog = std::getenv("FAKE_AGENT_NEXT_LOG");
                if (const char* foldersLog = std::getenv("FAKE_AGENT_FOLDERS_LOG")) {
                    std::error_code ec;
                    size_t holding = 0;
                    fs::path own = fs::path(mm::BackslashToSlash(req.workingFolder));
                    if (own.filename().empty()) own = own.parent_path();
                    for (const auto& entry : fs::directory_iterator(own.parent_path(), ec))
                        if (entry.path().filename().string().rfind("tempjj", 0) == 0 &&
                            fs::exists(entry.path() / agentrec::AGENT_EML_FILE, ec))
                            ++holding;
                    std::ofstream(foldersLog, std::ios::app) << holding << "\n";
                }
                bool dieHere = dieAfterRead && storeWrites == dieAfterRead;
                bool commitDie = !dieAtCommit.empty() && storeWrites == dieCommitAt;
                if (const char* once = std::getenv("FAKE_AGENT_DIE_ONCE"); (dieHere || commitDie) && once) {
                    dieHere = dieHere && !fs::exists(once);
                    commitDie = commitDie && !fs::exists(once);
                    if (dieHere || commitDie) std::ofstream(once) << ::getpid() << "\n";
                }
                if (!storePath.empty()) recordCommit(uint64_t(writes), commits + 1);
                if (commitDie && dieAtCommit == "before") _exit(9);
                // The message and the item file are read once each, as the agent does: the
                // main program may write the next item file as soon as this one was read.
                std::string subject = "(no message)", item;
                const char* partLog = std::getenv("FAKE_AGENT_PART_LOG");
                if (logPath || nextLog || dieHere || partLog) {
                    std::ifstream in(eml, std::ios::binary);
                    std::string line;
                    while (std::getline(in, line) && line != "\r" && !line.empty())
                        if (line.rfind("Subject:", 0) == 0) subject = line.substr(0, line.find_last_not_of("\r") + 1);
                    std::ifstream itemIn(fs::path(exchange) / agentrec::AGENT_ITEM_FILE, std::ios::binary);
                    item.assign(std::istreambuf_iterator<char>(itemIn), std::istreambuf_iterator<char>());
                }
                if (dieHere) {
                    bool next = NextRequestArrives(conn->Fd(), 10000);
                    if (const char* once = std::getenv("FAKE_AGENT_DIE_ONCE"))
                        std::ofstream(once) << (next ? "next\n" : "alone\n");
                    _exit(9);
                }
                if (nextLog) {
                    bool next = NextRequestArrives(conn->Fd(), Env("FAKE_AGENT_NEXT_WAIT_MS", 1000));
                    std::ofstream(nextLog, std::ios::app) << (next ? "1" : "0") << "\n";
                }
                if (logPath) {
                    item = agentrec::DecodeItemFileText(item);
                    for (char& c : item)
                        if (c == '\r' || c == '\n') c = ' ';
                    std::ofstream(logPath, std::ios::app) << subject << "\n" << item << "\n";
                }
                if (partLog)
                    std::ofstream(partLog, std::ios::app)
                        << fs::path(storePath).filename().string() << " " << subject << "\n";
                if (!storePath.empty()) WriteStoreHeader(storePath, ++commits);
                if (dyingAfterCommit) _exit(9);
                if (commitDie) {
                    // stored, not answered: the next request, when it comes, is stored as well
                    if (!NextRequestArrives(conn->Fd(), 10000)) _exit(9);
                    dyingAfterCommit = true;
                    continue;
                }
                storeSize += uint64_t(itemBytes);
                agentrec::AGENT_STORE_SIZE_REPLY reply;
                reply.size = storeSize;
                auto bytes = reply.Encode();
                conn->SendReply(agentrec::AGENT_REPLY_STORE_SIZE, bytes.data(), uint32_t(bytes.size()), &err);
            } else if (std::getenv("FAKE_AGENT_WRITE_NOTHING")) {
                answer = 1;
            } else {
                std::error_code ec;
                fs::copy_file(eml, mm::BackslashToSlash(req.target), fs::copy_options::overwrite_existing, ec);
                answer = ec ? 0 : 1;
            }
        }
        conn->SendAnswer(f.code, answer, &err);
    }
}
