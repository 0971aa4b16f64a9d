// A client of OutlookAgent, as the main program drives it: starts the real agent, opens a
// store (or the default store for file output), selects folders and writes every message of
// an MBOX through the exchange files and the channel. Prints what the agent answered and
// replied, the time taken and the peak memory of both processes.
//
//   agent_client --mbox IN.mbox [--pst OUT_FOLDER] [--store NAME] [--folder PATH[:KIND]]...
//                [--flags N] [--compare]
//   agent_client --mbox IN.mbox --save-as CODE --out DIR
//
// --pst writes a PST store named after the mailbox (or --store) in OUT_FOLDER (default: the
// current folder); every --folder ("Inbox\", "Archive\2020\:4", ...) is selected in turn and
// receives all the messages (default "Inbox\"). --save-as writes each message as its own file
// DIR/<n>.<ext> through the default store. --compare also times bench/mbox_to_pst on the same
// mailbox (into a scratch store that is removed again) and prints the ratio.
#include <gmime/gmime.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/save_records.h"
#include "platform/agent_records/agent_records.h"
#include "platform/channel/channel.h"
#include "platform/core/fd_io.h"
#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/program_folder.h"
#include "platform/core/temp_base.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/email.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace agentrec;

namespace {

// Streams an MBOX message by message (the "From " line dropped, mboxrd quoting undone).
class MboxReader {
public:
    explicit MboxReader(FILE* f) : f_(f) {}
    bool Next(std::string& msg) {
        msg.clear();
        bool any = false;
        ssize_t n;
        while ((n = ::getline(&line_, &cap_, f_)) > 0) {
            const char* line = line_;
            bool sep = n >= 5 && std::memcmp(line, "From ", 5) == 0 && (atStart_ || lastBlank_);
            atStart_ = false;
            if (sep) {
                lastBlank_ = false;
                if (any) return true;
                continue;
            }
            size_t q = 0;
            while (q < size_t(n) && line[q] == '>') ++q;
            const char* from = line;
            size_t len = size_t(n);
            if (q > 0 && size_t(n) - q >= 5 && std::memcmp(line + q, "From ", 5) == 0) {
                ++from;
                --len;
            }
            lastBlank_ = (n == 1 && line[0] == '\n') || (n == 2 && line[0] == '\r');
            msg.append(from, len);
            any = true;
        }
        return any;
    }
    ~MboxReader() { std::free(line_); }

private:
    FILE* f_;
    char* line_ = nullptr;
    size_t cap_ = 0;
    bool atStart_ = true;
    bool lastBlank_ = false;
};

// The unfolded value of the first header field NAME (lower case) in the header block.
std::string HeaderValue(const std::string& msg, const char* name) {
    size_t end = msg.find("\n\n");
    size_t end2 = msg.find("\r\n\r\n");
    if (end2 != std::string::npos && (end == std::string::npos || end2 < end)) end = end2;
    if (end == std::string::npos) end = msg.size();
    size_t nameLen = std::strlen(name);
    size_t at = 0;
    while (at < end) {
        size_t eol = msg.find('\n', at);
        if (eol == std::string::npos || eol > end) eol = end;
        if (eol - at > nameLen && msg[at + nameLen] == ':' && strncasecmp(msg.c_str() + at, name, nameLen) == 0) {
            std::string value = msg.substr(at + nameLen + 1, eol - at - nameLen - 1);
            size_t next = eol + 1;
            while (next < end && (msg[next] == ' ' || msg[next] == '\t')) {
                size_t e = msg.find('\n', next);
                if (e == std::string::npos || e > end) e = end;
                value += msg.substr(next, e - next);
                next = e + 1;
            }
            std::string out;
            for (char c : value)
                if (c != '\r' && c != '\n') out += c;
            size_t s = out.find_first_not_of(" \t");
            return s == std::string::npos ? std::string() : out.substr(s);
        }
        at = eol + 1;
    }
    return {};
}

uint64_t FileTimeOfDate(const std::string& value) {
    if (value.empty()) return 0;
    GDateTime* dt = g_mime_utils_header_decode_date(value.c_str());
    if (!dt) return 0;
    int64_t seconds = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    return mapi::FileTime::FromUnix(seconds).ticks;
}

// An exchange file rewritten for every item. It stays open and is overwritten in place and cut
// to its new length: emptying it first would make the file system write it out at once.
class ExchangeFile {
public:
    explicit ExchangeFile(const fs::path& path) { fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }
    ~ExchangeFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Write(const std::string& bytes) {
        return fd_ >= 0 && mm::WriteAllAt(fd_, bytes.data(), bytes.size(), 0) &&
               ::ftruncate(fd_, off_t(bytes.size())) == 0;
    }

private:
    int fd_ = -1;
};

long PeakKbOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

const char* ExtensionFor(int code) {
    switch (code) {
        case 0: return ".txt";
        case 1: return ".rtf";
        case 3:
        case 9: return ".msg";
        case 4: return ".doc";
        case 5: return ".html";
        case 10: return ".mht";
        case 1024: return ".eml";
        default: return ".out";
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: agent_client --mbox IN.mbox [--pst OUT_FOLDER] [--store NAME] [--folder PATH[:KIND]]... "
                 "[--flags N] [--compare]\n"
                 "       agent_client --mbox IN.mbox --save-as CODE --out DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mbox, pstFolder = ".", storeName, outDir;
    std::vector<std::pair<std::string, int>> folders;
    int saveAs = -1, flags = 0;
    bool compare = false;
    fs::path agentPath = mm::ProgramFolder() / "OutlookAgent";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--mbox") mbox = next();
        else if (a == "--pst") pstFolder = next();
        else if (a == "--store") storeName = next();
        else if (a == "--folder") {
            std::string f = next();
            int kind = 1;
            size_t colon = f.rfind(':');
            if (colon != std::string::npos && colon + 1 < f.size() && f.back() != '\\') {
                kind = std::atoi(f.c_str() + colon + 1);
                f.resize(colon);
            }
            folders.emplace_back(f, kind);
        } else if (a == "--flags") flags = std::atoi(next().c_str());
        else if (a == "--save-as") saveAs = std::atoi(next().c_str());
        else if (a == "--out") outDir = next();
        else if (a == "--agent") agentPath = next();
        else if (a == "--compare") compare = true;
        else return Usage();
    }
    if (mbox.empty() || (saveAs >= 0 && outDir.empty())) return Usage();
    if (folders.empty()) folders.emplace_back("Inbox\\", 1);
    if (storeName.empty()) storeName = fs::path(mbox).filename().string();
    g_mime_init();

    std::string err;
    fs::path base = mm::PrivateTempBase();
    std::string workPattern = (base / "agent-client-XXXXXX").string();
    if (!::mkdtemp(workPattern.data())) return 1;
    const fs::path work = workPattern;
    const fs::path slots[2] = {work / "a", work / "b"};
    for (const auto& slot : slots) fs::create_directory(slot);

    auto started = std::chrono::steady_clock::now();
    const std::string title = "<GUID>" + mm::NewGuidText();
    fs::path exchange;
    if (!AgentExchangeFolder(title, exchange, &err)) {
        std::fprintf(stderr, "exchange folder: %s\n", err.c_str());
        fs::remove_all(work);
        return 1;
    }
    auto agent = channel::PeerProcess::Start(agentPath, {title}, title, 10000, &err);
    if (!agent) {
        std::fprintf(stderr, "agent: %s\n", err.c_str());
        fs::remove_all(work);
        return 1;
    }

    long opened = 0, sizeReplies = 0;
    uint64_t lastSize = 0;
    auto onReply = [&](uint32_t code, const uint8_t* data, uint32_t size) {
        if (code == AGENT_REPLY_STORE_OPENED && size == AGENT_STORE_OPENED_REPLY::kSize) {
            auto r = AGENT_STORE_OPENED_REPLY::Decode(data);
            std::printf("store opened: %s (%s)\n", mm::BackslashToSlash(r.pstPath).c_str(), r.displayName.c_str());
            ++opened;
        } else if (code == AGENT_REPLY_STORE_SIZE && size == AGENT_STORE_SIZE_REPLY::kSize) {
            lastSize = AGENT_STORE_SIZE_REPLY::Decode(data).size;
            ++sizeReplies;
        }
    };
    auto send = [&](uint32_t code, const uint8_t* data, uint32_t size) -> int32_t {
        int32_t answer = 0;
        if (agent->Channel().Send(code, data, size, onReply, &answer, {}, &err) != channel::Status::Ok) {
            std::fprintf(stderr, "channel: %s\n", err.c_str());
            return -1;
        }
        return answer;
    };

    AGENT_OPEN_STORE_REQUEST open;
    if (saveAs < 0) {
        open.targetFolder = mm::SlashToBackslash(fs::absolute(pstFolder).string());  // the "\" form
        open.storeFileName = storeName;
    }
    auto openBytes = open.Encode();
    int32_t answer = send(AGENT_CMD_OPEN_STORE, openBytes.data(), uint32_t(openBytes.size()));
    std::printf("open store: answer %d\n", answer);
    int status = answer == 1 ? 0 : 1;

    long written = 0, refused = 0;
    if (status == 0) {
        if (saveAs >= 0) fs::create_directories(outDir);
        for (const auto& [folderPath, kind] : folders) {
            if (saveAs < 0) {
                AGENT_SELECT_FOLDER_REQUEST sel;
                sel.folderPath = folderPath;
                sel.kind = kind;
                auto selBytes = sel.Encode();
                int32_t a = send(AGENT_CMD_SELECT_FOLDER, selBytes.data(), uint32_t(selBytes.size()));
                std::printf("select folder %s (kind %d): answer %d\n", folderPath.c_str(), kind, a);
                if (a != 1) {
                    status = 1;
                    break;
                }
            }
            FILE* f = std::fopen(mbox.c_str(), "rb");
            if (!f) {
                std::fprintf(stderr, "cannot open %s\n", mbox.c_str());
                status = 1;
                break;
            }
            MboxReader reader(f);
            // Two EML slots: the next message is cut out and written into one while the agent
            // imports the current one from the other. The item file has one fixed name and is
            // written only once the agent has answered for the item before.
            ExchangeFile itemFile(exchange / AGENT_ITEM_FILE);
            ExchangeFile emlFiles[2] = {ExchangeFile(slots[0] / AGENT_EML_FILE),
                                        ExchangeFile(slots[1] / AGENT_EML_FILE)};
            std::string msg;
            long n = 0;
            int slot = 0;
            std::string itemText;
            // Cuts out the next message into SLOT; false at the end of the mailbox or on failure.
            auto prepare = [&](int into) -> bool {
                if (!reader.Next(msg)) return false;
                ITEM_DETAILS details;
                details.subject = mime::DecodeHeaderText(HeaderValue(msg, "subject"));
                details.date = FileTimeOfDate(HeaderValue(msg, "date"));
                details.messageFlags = flags;
                itemText = EncodeItemFileText(details.ToText());
                if (!emlFiles[into].Write(msg)) {
                    std::fprintf(stderr, "cannot write the exchange files\n");
                    status = 1;
                    return false;
                }
                return true;
            };
            bool have = prepare(slot);
            while (have && status == 0) {
                ++n;
                if (!itemFile.Write(itemText)) {
                    std::fprintf(stderr, "cannot write the exchange files\n");
                    status = 1;
                    break;
                }
                AGENT_WRITE_ITEM_REQUEST w;
                w.workingFolder = slots[slot].string() + "/";
                w.saveAsCode = saveAs < 0 ? 3 : saveAs;
                if (saveAs >= 0)
                    w.target = (fs::absolute(outDir) / (std::to_string(n) + ExtensionFor(saveAs))).string();
                auto wBytes = w.Encode();
                if (agent->Channel().SendRequest(AGENT_CMD_WRITE_ITEM, wBytes.data(), uint32_t(wBytes.size()), &err) !=
                    channel::Status::Ok) {
                    std::fprintf(stderr, "channel: %s\n", err.c_str());
                    status = 1;
                    break;
                }
                have = prepare(1 - slot);
                int32_t a = 0;
                if (agent->Channel().AwaitAnswer(AGENT_CMD_WRITE_ITEM, onReply, &a, {}, &err) != channel::Status::Ok) {
                    std::fprintf(stderr, "channel: %s\n", err.c_str());
                    status = 1;
                    break;
                }
                (a == 1 ? written : refused)++;
                slot = 1 - slot;
            }
            std::fclose(f);
            if (status) break;
        }
    }
    long agentPeakKb = PeakKbOf(agent->Pid());
    int agentExit = agent->Close(60000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fs::remove_all(work);
    fs::remove(exchange / AGENT_ITEM_FILE);

    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);  // the agent, reaped by now
    std::printf("items written: %ld, refused: %ld\n", written, refused);
    std::printf("store-opened replies: %ld, store-size replies: %ld, last size: %llu bytes\n", opened, sizeReplies,
                (unsigned long long)lastSize);
    std::printf("agent exit code: %d\n", agentExit);
    std::printf("time: %.2f s\n", seconds);
    std::printf("peak memory: client %.1f MB, agent %.1f MB\n", self.ru_maxrss / 1024.0, agentPeakKb / 1024.0);
    auto cpu = [](const rusage& u, bool system) {
        const timeval& t = system ? u.ru_stime : u.ru_utime;
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    std::printf("cpu: client %.2f s user %.2f s system, agent %.2f s user %.2f s system\n", cpu(self, false),
                cpu(self, true), cpu(children, false), cpu(children, true));
    if (agentExit != 0) status = 1;

    if (compare && status == 0) {
        fs::path scratch = base / ("agent-client-compare-" + std::to_string(::getpid()) + ".pst");
        fs::remove(scratch);
        auto t0 = std::chrono::steady_clock::now();
        std::string program = (mm::ProgramFolder() / "mbox_to_pst").string();
        std::string scratchText = scratch.string();
        char* args[] = {program.data(), mbox.data(), scratchText.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            std::fprintf(stderr, "mbox_to_pst: %s\n", std::strerror(rc));
            return 1;
        }
        int wstatus = 0;
        rusage childUsage{};
        pid_t got = ::wait4(pid, &wstatus, 0, &childUsage);
        double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fs::remove(scratch);
        if (got == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
            std::printf("mbox_to_pst: %.2f s, peak %.1f MB, cpu %.2f s user %.2f s system\n", reference,
                        childUsage.ru_maxrss / 1024.0, cpu(childUsage, false), cpu(childUsage, true));
        else std::printf("mbox_to_pst failed\n");
        std::printf("ratio agent route / mbox_to_pst: %.2f (target at most 1.5)\n", seconds / reference);
    }
    return status;
}
