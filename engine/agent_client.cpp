#include "engine/agent_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <thread>

#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"
#include "platform/pst/ndb/header.h"

#include "platform/agent_records/agent_records.h"
#include "platform/channel/channel.h"
#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/program_folder.h"
#include "platform/core/temp_base_use.h"
#include "platform/core/text_case.h"

namespace {

// How long a started agent may take to answer on its channel.
constexpr int kStartBudgetMs = 10000;
// How long a closing agent may take to end before it is ended.
constexpr int kCloseWaitMs = 120000;
// The time-out of one request when the owner set no poll.
constexpr int kDefaultRequestMs = 10 * 60 * 1000;

}  // namespace

struct C1TobrinOutlookComunicator::Impl {
    std::unique_ptr<channel::PeerProcess> peer;
    bool broken = false;  // a request ended without its answer: the conversation is lost
};

C1TobrinOutlookComunicator::C1TobrinOutlookComunicator() : m_pImpl(new Impl) {}

C1TobrinOutlookComunicator::~C1TobrinOutlookComunicator() {
    CloseAgent();
    delete m_pImpl;
}

bool C1TobrinOutlookComunicator::IsRunning() const {
    return m_pImpl->peer && !m_pImpl->broken && m_pImpl->peer->Running();
}

bool C1TobrinOutlookComunicator::StartAgent(const std::string& targetFolder, const std::string& storeName,
                                            const std::string& text3, const std::string& text4, const std::string&,
                                            const std::string&, uint8_t flag) {
    std::string program = m_strAgentProgram.empty() ? (mm::ProgramFolder() / "OutlookAgent").string()
                                                    : m_strAgentProgram;
    m_bLaunched = false;
    m_strTitle = "<GUID>" + mm::NewGuidText();
    std::filesystem::path exchange;
    m_strExchangeFolder.clear();
    if (agentrec::AgentExchangeFolder(m_strTitle, exchange, &m_strLastError))
        m_strExchangeFolder = mm::WithTrailingSlash(exchange.string());

    agentrec::AGENT_OPEN_STORE_REQUEST request;
    request.targetFolder = targetFolder;
    request.storeFileName = storeName;
    request.reserved1 = text3;
    request.reserved2 = text4;
    request.flag = flag;
    if (!request.Fits()) {
        m_strLastError = "The target folder or the store name is too long";
        return false;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        m_strLastError = "Unable to open outlook engne";
        return false;
    }
    std::string error;
    m_pImpl->broken = false;
    m_codesInFlight.clear();
    m_nWriteRequests = 0;
    m_strStorePath.clear();
    m_storedWhenEnded.clear();
    m_strRequestedFolder = mm::BackslashToSlash(targetFolder);
    m_strRequestedStore = storeName;
    m_started = std::filesystem::file_time_type::clock::now();
    // The window is pumped while the agent starts, and Stop ends the start.
    auto keepWaiting = [this]() { return !(m_poll && m_poll()); };
    m_bLaunched = true;
    m_pImpl->peer = channel::PeerProcess::Start(program, {m_strTitle}, m_strTitle, kStartBudgetMs, &error, keepWaiting);
    if (!m_pImpl->peer) {
        m_strLastError = "Can not comunicate with service (" + error + ")";
        return false;
    }
    auto bytes = request.Encode();
    return Send(agentrec::AGENT_CMD_OPEN_STORE, bytes.data(), uint32_t(bytes.size()));
}

bool C1TobrinOutlookComunicator::SelectFolder(const std::string& folderPath, int kind) {
    agentrec::AGENT_SELECT_FOLDER_REQUEST request;
    static const std::string kContacts = "All AddressBook Contacts";
    request.folderPath = folderPath.rfind(kContacts, 0) == 0 ? kContacts + "\\" : folderPath;
    request.kind = kind;
    if (!request.Fits()) {
        m_strLastError = "The folder path is too long";
        return false;
    }
    auto bytes = request.Encode();
    return Send(agentrec::AGENT_CMD_SELECT_FOLDER, bytes.data(), uint32_t(bytes.size()));
}

bool C1TobrinOutlookComunicator::WriteItem(const std::string& workFolder, const std::string& targetText, int code) {
    return SendWriteItem(workFolder, targetText, code) && FinishRequest();
}

bool C1TobrinOutlookComunicator::SendWriteItem(const std::string& workFolder, const std::string& targetText, int code) {
    while (!m_codesInFlight.empty()) FinishRequest();  // one request at a time; their results were not asked for
    return SendWriteItemAhead(workFolder, targetText, code);
}

bool C1TobrinOutlookComunicator::SendWriteItemAhead(const std::string& workFolder, const std::string& targetText,
                                                    int code) {
    agentrec::AGENT_WRITE_ITEM_REQUEST request;
    request.workingFolder = workFolder;
    request.target = targetText;
    request.saveAsCode = code;
    if (!request.Fits()) {
        m_strLastError = "The working folder or the target path is too long";
        return false;
    }
    auto bytes = request.Encode();
    if (!SendOnly(agentrec::AGENT_CMD_WRITE_ITEM, bytes.data(), uint32_t(bytes.size()), true)) return false;
    ++m_nWriteRequests;
    return true;
}

bool C1TobrinOutlookComunicator::Send(uint32_t code, const void* payload, uint32_t size) {
    return SendOnly(code, payload, size) && FinishRequest();
}

bool C1TobrinOutlookComunicator::SendOnly(uint32_t code, const void* payload, uint32_t size, bool ahead) {
    while (!ahead && !m_codesInFlight.empty())
        FinishRequest();  // one request at a time; their results were not asked for
    if (!m_pImpl->peer || m_pImpl->broken) {
        m_strLastError = "Can not comunicate with service";
        return false;
    }
    std::string error;
    channel::Status st = m_pImpl->peer->Channel().SendRequest(code, payload, size, &error);
    if (st != channel::Status::Ok) {
        Broke(std::string("Can not comunicate with service (") + channel::StatusText(st) +
              (error.empty() ? "" : ": " + error) + ")");
        return false;
    }
    m_codesInFlight.push_back(code);
    return true;
}

bool C1TobrinOutlookComunicator::FinishRequest() {
    if (m_codesInFlight.empty()) {
        m_strLastError = "No request was sent";
        return false;
    }
    uint32_t code = m_codesInFlight.front();
    m_codesInFlight.pop_front();
    if (!m_pImpl->peer || m_pImpl->broken) {
        m_strLastError = "Can not comunicate with service";
        return false;
    }
    channel::Connection::SendOptions options;
    options.timeoutMs = m_nRequestTimeoutMs > 0 ? m_nRequestTimeoutMs : kDefaultRequestMs;
    options.pumpIntervalMs = 50;
    if (m_poll) options.pump = [this]() { m_poll(); };
    std::string note;
    m_strLastNote.clear();
    auto onReply = [this, &note](uint32_t replyCode, const uint8_t* data, uint32_t bytes) {
        if (replyCode == agentrec::AGENT_REPLY_ITEM_NOTE && bytes == agentrec::AGENT_ITEM_NOTE_REPLY::kSize) {
            note = agentrec::AGENT_ITEM_NOTE_REPLY::Decode(data).text;
            return;
        }
        if (replyCode == agentrec::AGENT_REPLY_STORE_OPENED && bytes == agentrec::AGENT_STORE_OPENED_REPLY::kSize)
            m_strStorePath = mm::BackslashToSlash(agentrec::AGENT_STORE_OPENED_REPLY::Decode(data).pstPath);
        if (!m_pReplies) return;
        if (replyCode == agentrec::AGENT_REPLY_STORE_SIZE && bytes == agentrec::AGENT_STORE_SIZE_REPLY::kSize)
            m_pReplies->OnStoreSize(agentrec::AGENT_STORE_SIZE_REPLY::Decode(data).size);
        else if (replyCode == agentrec::AGENT_REPLY_STORE_OPENED &&
                 bytes == agentrec::AGENT_STORE_OPENED_REPLY::kSize) {
            auto reply = agentrec::AGENT_STORE_OPENED_REPLY::Decode(data);
            m_pReplies->OnStoreOpened(mm::BackslashToSlash(reply.pstPath), reply.displayName);
        }
    };
    int32_t answer = 0;
    std::string error;
    channel::Status st = m_pImpl->peer->Channel().AwaitAnswer(code, onReply, &answer, options, &error);
    if (st != channel::Status::Ok) {
        // no answer: the agent is gone, hangs or broke the protocol; it is not asked again
        Broke(std::string("Can not comunicate with service (") + channel::StatusText(st) +
              (error.empty() ? "" : ": " + error) + ")");
        return false;
    }
    if (answer == 0) {
        m_strLastError = note.empty() ? "The agent refused the request" : note;
        return false;
    }
    m_strLastNote = note;
    return true;
}

bool C1TobrinOutlookComunicator::WaitForFdBeforeAnswer(int fd) {
    if (fd < 0 || !m_pImpl->peer || m_pImpl->broken) return false;
    const int budgetMs = m_nRequestTimeoutMs > 0 ? m_nRequestTimeoutMs : kDefaultRequestMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_pImpl->peer->Channel().Fd(), POLLIN, 0}};
        int n = ::poll(fds, 2, 50);
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) {
            if (fds[1].revents) return false;  // the answer (or the end of the agent) comes first
            if (fds[0].revents) return true;
        }
        if (m_poll) m_poll();
        if (std::chrono::steady_clock::now() >= deadline) {
            // As a request whose answer does not come in time: the agent counts as gone.
            Broke("Can not comunicate with service (timed out)");
            return false;
        }
    }
}

void C1TobrinOutlookComunicator::Broke(std::string error) {
    m_pImpl->broken = true;
    m_strLastError = std::move(error);
    // An agent that counts as gone may still run (it hangs, or its answer was lost): it is ended
    // and reaped before anything it was sent is handed on, so that no thread of it reads a
    // working folder or an item file any more, and its store on disk stays as it is now.
    if (m_pImpl->peer && m_pImpl->peer->Running()) {
        ::kill(m_pImpl->peer->Pid(), SIGKILL);
        m_pImpl->peer->WaitForEnd(kCloseWaitMs);
    }
    RemoveUncommittedStores();
    // Which of its write requests are in its store: its record of the commits that were to hold
    // them, against the commits the store's header on disk shows.
    m_storedWhenEnded.clear();
    std::string records, header;
    if (m_strExchangeFolder.empty() || m_strStorePath.empty() ||
        !mm::ReadWholeFile(m_strExchangeFolder + agentrec::AGENT_COMMIT_FILE, records) || records.empty())
        return;
    int fd = ::open(m_strStorePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    header.resize(pst::ndb::Header::kSize);
    bool read = mm::ReadAllAt(fd, header.data(), header.size(), 0) == header.size();
    ::close(fd);
    pst::ndb::Header parsed;
    std::string why;
    if (read && parsed.Parse(reinterpret_cast<const uint8_t*>(header.data()), &why))
        m_storedWhenEnded = agentrec::StoredWriteRequests(records, parsed.dwUnique);
}

void C1TobrinOutlookComunicator::RemoveUncommittedStores() const {
    // A new store's header is written with its first commit: an agent ended before it leaves a
    // file of zeros where the header goes, which no reader can open and which holds nothing. Only
    // files of this store's name (or one of its "(n)" names), made since the agent started, with
    // nothing but zeros in the header and locked by no other writer, are removed.
    if (m_strRequestedStore.empty() || m_strRequestedFolder.empty()) return;
    auto stem = [](std::string name) {
        name = mm::AsciiUpper(name);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".PST") == 0) name.resize(name.size() - 4);
        return name;
    };
    const std::string base = stem(m_strRequestedStore);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(m_strRequestedFolder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (mm::AsciiUpper(name).size() <= 4 || stem(name) == mm::AsciiUpper(name)) continue;  // not a .pst file
        const std::string s = stem(name);
        bool ours = s == base;
        if (!ours && s.size() > base.size() + 2 && s.compare(0, base.size(), base) == 0 && s[base.size()] == '(' &&
            s.back() == ')')
            ours = std::all_of(s.begin() + long(base.size()) + 1, s.end() - 1,
                               [](char c) { return c >= '0' && c <= '9'; });
        std::error_code e2;
        if (!ours || !it->is_regular_file(e2) || it->last_write_time(e2) < m_started - std::chrono::seconds(1))
            continue;
        const std::string path = it->path().string();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Killed at once after making it, the file may be shorter than a header, even empty.
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        std::string header(known ? size_t(std::min<off_t>(st.st_size, off_t(pst::ndb::Header::kSize))) : 0, '\1');
        const bool zeros = known && mm::ReadAllAt(fd, header.data(), header.size(), 0) == header.size() &&
                           header.find_first_not_of('\0') == std::string::npos;
        if (zeros && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

bool C1TobrinOutlookComunicator::StoredBeforeItEnded(uint64_t request) const {
    return request != 0 && std::binary_search(m_storedWhenEnded.begin(), m_storedWhenEnded.end(), request);
}

void C1TobrinOutlookComunicator::CloseAgent() {
    if (!m_pImpl->peer) return;
    while (!m_codesInFlight.empty()) FinishRequest();
    // The agent finishes its store before it ends: wait for it while the window is pumped,
    // and end it when it takes too long.
    if (!m_pImpl->broken && m_pImpl->peer->Channel().SendClose(nullptr) == channel::Status::Ok) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        // Woken by the agent's end; the window is pumped every 50 ms meanwhile.
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_pImpl->peer->WaitForEnd(m_poll ? 50 : 1000)) break;
            if (m_poll) m_poll();
        }
    }
    m_pImpl->peer->Close(0);
    m_pImpl->peer.reset();
    // An agent that was ended or died could not remove its exchange folder.
    if (!m_strExchangeFolder.empty())
        mm::RemoveOwnedFolderIfFree(m_strExchangeFolder.substr(0, m_strExchangeFolder.size() - 1));
}
