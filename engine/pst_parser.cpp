#include "engine/pst_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>

#include "engine/job_work.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/fd_io.h"
#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/temp_base.h"
#include "platform/core/utf16.h"

namespace fs = std::filesystem;

namespace {

// How long an answer that is on its way may still be read after the user asked to stop.
constexpr int kStopGraceMs = 800;
// How often the agent of one source is started again after it died or stopped answering.
constexpr int kMaxAgentRestarts = 3;

}  // namespace

CHalcinePstParser::CHalcinePstParser(const std::string& workFolder, SAVE_SERVICES* services)
    : m_pServices(services), m_strWorkSetting(workFolder) {
    if (services) {
        m_pTree = services->m_pTree;
        m_agent.m_strAgentProgram = services->m_strAgentProgram;
    }
}

CHalcinePstParser::~CHalcinePstParser() {
    CloseMbox();
    if (m_pImap) {
        m_pImap->Disconnect();
        m_pImap.reset();
    }
    m_agent.CloseAgent();
    CloseItemFile();
    m_pScanLists.reset();
    // Only the work folders this parser made itself are removed; a folder it was given is
    // left as it is.
    RemoveOwnFolder(m_strOwnWorkFolder);
    for (std::string& spare : m_strSpareWorkFolders) RemoveOwnFolder(spare);
}

std::string CHalcinePstParser::WorkFolder() {
    if (!m_strWorkSetting.empty()) {
        std::error_code ec;
        fs::create_directories(m_strWorkSetting, ec);
        return mm::WithTrailingSlash(m_strWorkSetting);
    }
    return OwnPrivateFolder(m_strOwnWorkFolder, "tempjj32125");
}

std::string CHalcinePstParser::SpareWorkFolder(size_t index) {
    if (index >= kSpareWorkFolders) return {};
    const std::string prefix = "tempjj" + std::to_string(32126 + index);
    return OwnPrivateFolder(m_strSpareWorkFolders[index], prefix.c_str());
}

void CHalcinePstParser::Log(const std::string& line) {
    if (m_pServices && m_pServices->m_log) m_pServices->m_log(line);
}

void CHalcinePstParser::ItemFailed(const std::string& reason) { ItemFailed(reason, m_nFolderItem, m_strCurrentFolder); }

void CHalcinePstParser::ItemFailed(const std::string& reason, int item, const std::string& folder) {
    ++m_nFailed;
    Log("Item " + std::to_string(item) + " of folder \"" + folder + "\" (" + m_strSourcePath +
        ") could not be saved: " + reason);
}

void CHalcinePstParser::CollectItemInFlight() {
    SendWaitingItems(true);
    CollectSentItems();
}

void CHalcinePstParser::CollectSentItems() {
    while (!m_itemsInFlight.empty()) CollectOldestItem();
}

void CHalcinePstParser::CollectOldestItem() {
    if (m_itemsInFlight.empty()) return;
    ITEM_IN_FLIGHT it = std::move(m_itemsInFlight.front());
    m_itemsInFlight.pop_front();
    bool answered = m_agent.FinishRequest();
    if (!it.uploadFile.empty()) {
        // The agent's EML goes to the server; it is read at once, so it goes right after.
        struct stat st;
        if (answered && ::stat(it.uploadFile.c_str(), &st) == 0)
            StartUpload(it.uploadFile, it.subject, it.item, it.folder);
        else
            ItemFailed("the agent could not prepare the message: " +
                           (answered ? "it answered, but wrote no message file" : m_agent.LastError()),
                       it.item, it.folder);
        ::unlink(it.uploadFile.c_str());
        return;
    }
    if (!it.target.empty()) {
        // A file of its own: written when the agent answered and the file is there. One the
        // agent left without its answer may be cut short: it goes.
        struct stat st;
        if (answered && ::stat(it.target.c_str(), &st) == 0) {
            ++m_nSaved;
            ReportItemNote(it.item, it.folder);
        } else {
            if (!answered) RemoveUnansweredItemFile(it.target);
            ItemFailed("the agent could not write " + it.target + ": " +
                           (answered ? std::string("it answered, but wrote no file") : m_agent.LastError()),
                       it.item, it.folder);
        }
    } else if (answered) {
        ++m_nSaved;
        ReportItemNote(it.item, it.folder);
    } else if (!m_agent.IsRunning() && m_agent.StoredBeforeItEnded(it.request)) {
        ++m_nSaved;  // the agent ended after the item was in its store, before its answer
    } else ItemFailed("the agent could not store the item: " + m_agent.LastError(), it.item, it.folder);
    if (m_settings.m_nSplitIndex != 0) SplitStoreIfFull();
    if (!answered && !m_itemsInFlight.empty() && !m_agent.IsRunning()) ResendItemsInFlight();
}

void CHalcinePstParser::ResendItemsInFlight() {
    // The agent that ended stored some of the items sent after the one it never answered (it
    // stores ahead and answers once they are in the file): those count as saved. The others go
    // again, one at a time, to the agent started anew; their messages still lie in their
    // working folders, which no agent reads any more (the old one is ended and reaped).
    std::deque<ITEM_IN_FLIGHT> rest;
    for (ITEM_IN_FLIGHT& it : m_itemsInFlight) {
        if (it.target.empty() && m_agent.StoredBeforeItEnded(it.request)) ++m_nSaved;
        else rest.push_back(std::move(it));
    }
    m_itemsInFlight.clear();
    const std::string why = m_agent.LastError();
    for (ITEM_IN_FLIGHT& it : rest) {
        CollectSentItems();
        if (!RestartAgentIfGone()) {
            ItemFailed("the Outlook agent is not running (" + why + ")", it.item, it.folder);
            continue;
        }
        if (!WriteItemFileBytes(it.itemFile)) {
            ItemFailed("the item file for the agent cannot be written (" + std::string(std::strerror(errno)) + ")",
                       it.item, it.folder);
            continue;
        }
        if (!m_agent.SendWriteItem(it.workFolder, it.target, it.saveAsCode)) {
            ItemFailed("the agent could not store the item: " + m_agent.LastError(), it.item, it.folder);
            continue;
        }
        it.request = m_agent.LastWriteRequest();
        m_itemsInFlight.push_back(std::move(it));
    }
}

bool CHalcinePstParser::SendAheadAllowed() const { return !m_pServices || m_pServices->m_bAgentSendsAhead; }

int CHalcinePstParser::ItemFileTakenNow() {
    if (m_itemsInFlight.empty() || !m_itemFileWatch.Active() || m_hItemFile < 0 ||
        m_strExchangeFolder != m_agent.ExchangeFolder())
        return -1;
    int reads = m_itemFileWatch.TakeReads();
    if (reads < 0) {
        m_itemFileWatch.Stop();  // reads were lost: one item at a time from here on
        return -1;
    }
    return reads > 0 ? 1 : 0;
}

bool CHalcinePstParser::ItemFileTaken() {
    // An agent that is gone shows on its channel, which the wait below watches.
    for (;;) {
        int taken = ItemFileTakenNow();
        if (taken != 0) return taken > 0;
        if (m_agent.WaitForFdBeforeAnswer(m_itemFileWatch.Fd())) continue;
        // The agent spoke first: the answer of an older item is collected and the wait goes
        // on; the newest item's own answer ends it.
        if (m_itemsInFlight.size() < 2 || !m_agent.IsRunning()) return false;
        CollectOldestItem();
        if (m_itemsInFlight.empty() || !m_agent.IsRunning()) return false;
    }
}

void CHalcinePstParser::ReportItemNote(int item, const std::string& folder) {
    if (!m_agent.LastNote().empty())
        Problem("Item " + std::to_string(item) + " of folder \"" + folder + "\" (" + m_strSourcePath +
                ") was saved, but " + m_agent.LastNote() + ".");
}

void CHalcinePstParser::CollectUploadInFlight() {
    if (!m_uploadInFlight.active) return;
    m_uploadInFlight.active = false;
    std::string error;
    if (m_pImap && m_pImap->FinishAppend(MakeGracePoll(m_pServices->m_nServerTimeoutMs), error)) ++m_nSaved;
    else
        ItemFailed("the message was not uploaded: " + (m_pImap ? error : std::string("no server session")),
                   m_uploadInFlight.item, m_uploadInFlight.folder);
}

bool CHalcinePstParser::StartUpload(const std::string& emlPath, const std::string& subject, int item,
                                    const std::string& folder) {
    // The answer for the message before is read only now that this one is ready, so the
    // server stored that one while this one was read and converted.
    CollectUploadInFlight();
    if (!m_pImap) {
        ItemFailed("no server session", item, folder);
        return false;
    }
    std::string error;
    if (!m_pImap->StartAppend(emlPath, subject, MakePoll(m_pServices->m_nServerTimeoutMs), error)) {
        ItemFailed("the message was not uploaded: " + error, item, folder);
        return false;
    }
    m_uploadInFlight.active = true;
    m_uploadInFlight.item = item;
    m_uploadInFlight.folder = folder;
    return true;
}

void CHalcinePstParser::Problem(const std::string& text) {
    m_listProblems.push_back(text);
    Log(text);
}

bool CHalcinePstParser::StopRequested() {
    if (!m_bStopped && m_pServices && m_pServices->m_pPump && m_pServices->m_pPump->PumpMessages()) m_bStopped = true;
    return m_bStopped;
}

WaitPoll CHalcinePstParser::MakePoll(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return [this, deadline]() {
        if (StopRequested()) return true;
        return std::chrono::steady_clock::now() >= deadline;
    };
}

WaitPoll CHalcinePstParser::MakeGracePoll(int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(timeoutMs);
    return [this, start, deadline]() {
        auto now = std::chrono::steady_clock::now();
        if (StopRequested() && now - start >= std::chrono::milliseconds(kStopGraceMs)) return true;
        return now >= deadline;
    };
}

void CHalcinePstParser::CloseMbox() {
    if (m_hMbox >= 0) {
        ::close(m_hMbox);
        m_hMbox = -1;
    }
    m_strMboxPath.clear();
}

bool CHalcinePstParser::OpenMbox(const std::string& path, bool append) {
    CloseMbox();
    // The file is made with its first message: a folder the filters leave empty leaves no file. Here only
    // whether it could be made is asked; a new file is made, never one that is there emptied.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 ? !append || !S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0
                                        : ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        return false;
    m_strMboxPath = path;
    m_bMboxAppend = append;
    return true;
}

bool CHalcinePstParser::MboxReady(int& err) {
    if (m_hMbox >= 0) return true;
    if (m_strMboxPath.empty()) {
        err = EBADF;
        return false;
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (m_bMboxAppend ? O_APPEND : O_EXCL);
    int fd = ::open(m_strMboxPath.c_str(), flags, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    if (m_bMboxAppend) ::lseek(fd, 0, SEEK_END);
    m_hMbox = fd;
    return true;
}

// ---- route selectors ----

void CHalcinePstParser::SaveFolders(bool route, bool storeFlag, bool option, const std::string& destination,
                                    int oeFolder, int splitIndex, const std::string& prefix) {
    m_settings.Reset();
    if (destination.empty()) {
        Problem("No destination folder was given; nothing of " + m_strSourcePath + " was saved.");
        return;
    }
    m_settings.m_bRoute = route;
    m_settings.m_bStore = storeFlag;
    m_settings.m_bOption = option;
    m_settings.m_strDestination = mm::WithTrailingSlash(destination);
    m_settings.m_nOEFolderId = oeFolder;
    m_settings.m_nSplitIndex = splitIndex;
    m_settings.m_strPrefix = prefix;
    if (!route) {
        SaveDirect(storeFlag);
        CloseMbox();
    } else {
        SaveThroughAgent(storeFlag, m_settings.m_strDestination);
    }
}

void CHalcinePstParser::SaveToImapServer(const std::string& login, const std::string& password, const std::string& host,
                                         int port) {
    m_settings.Reset();
    m_settings.m_nTargetKind = TARGET_KIND_IMAP_SERVER;
    if (!m_pServices || !m_pServices->m_makeImapSession) {
        Problem("Saving to a mail server is not available in this version; nothing of " + m_strSourcePath +
                " was uploaded.");
        return;
    }
    m_pImap = m_pServices->m_makeImapSession();
    std::string error;
    if (!m_pImap || !m_pImap->Connect(host, port, login, password, MakePoll(m_pServices->m_nServerTimeoutMs), error)) {
        Problem("Could not connect or log in to " + host + ": " + error + "; nothing of " + m_strSourcePath +
                " was uploaded.");
        m_pImap.reset();
        // The messages that were to go up are read all the same, so that each one counts as
        // not saved.
        m_strFailEveryItem = "the server could not be reached or refused the login (" + error + ")";
        SaveCheckedFolders();
        m_strFailEveryItem.clear();
        return;
    }
    SaveThroughAgent(false, WorkFolder());
    CollectUploadInFlight();
    m_pImap->Disconnect();
    m_pImap.reset();
}

static const char* kAgentStartFailed =
    "A problem occurred while saving; it can be due to following reason:\n\n"
    "Either Ms Outlook is not installed or no profile configured. If Ms Outlook is already installed then create "
    "a new profile in Ms Outlook using following steps:\n"
    "Go to Control Panel -> Mail -> Show Profile -> Add Profile\n"
    "Set the new profile as default (Always use this profile option)\n"
    "Once above steps are done, uninstall Vodrel - reinstall and run the recovery again.\r\n\r\n\r\n"
    "If Outlook is installed and profile is configured then close outlook , uninstall Vodrel - reinstall and run "
    "the recovery again.";

void CHalcinePstParser::SaveThroughAgent(bool openStore, const std::string& destination) {
    m_agent.CloseAgent();
    // Without a private working folder neither the agent nor the reader can work: that is
    // the reason told, not Outlook, and the messages count as failed.
    if (std::filesystem::path base; !mm::TryPrivateTempBase(base, &m_strFailEveryItem)) {
        m_strFailEveryItem = "the private working folder cannot be made: " + m_strFailEveryItem;
        SaveCheckedFolders();
        m_strFailEveryItem.clear();
        return;
    }
    m_agent.m_poll = [this]() { return StopRequested(); };
    m_agent.m_nRequestTimeoutMs = m_pServices ? m_pServices->m_nAgentTimeoutMs : 0;
    m_bAgentOpenStore = openStore;
    m_strAgentDestination = destination;
    m_nAgentRestarts = 0;
    std::string why;
    const SaveAgentStart start = StartSaveAgent(m_agent, openStore, destination, GetTargetStoreName(), why);
    if (start == SaveAgentStart::NoDestination) {
        Problem("The destination folder " + destination + " cannot be made (" + why + "); nothing of " +
                m_strSourcePath + " was saved.");
        return;
    }
    bool started = start == SaveAgentStart::Started;
    m_bAgentStarted = started;
    // An agent that ended while it started or opened the store (killed) is started again, as
    // one that ends in the middle of the job is; one that refused or was never there is not.
    const bool ended = !started && !m_bStopped && m_agent.Launched() && !m_agent.IsRunning();
    if (ended) {
        m_bAgentStarted = true;
        while (!started && !m_bStopped && !m_agent.IsRunning() && AgentRestartLeft()) started = RestartAgentIfGone();
    }
    if (!started && m_bStopped) {
        m_agent.CloseAgent();  // stopped while the agent started: nothing to report
        m_bAgentStarted = false;
        return;
    }
    if (!started) {
        const std::string why = m_agent.LastError();
        if (!ended && m_pServices && m_pServices->m_showMessage) m_pServices->m_showMessage(kAgentStartFailed);
        Problem("The Outlook agent could not be started (" + why + "); nothing of " + m_strSourcePath + " was saved.");
        m_agent.CloseAgent();
        m_bAgentStarted = false;
        // Its messages are still read, so that each one counts as not saved.
        m_strFailEveryItem = "the Outlook agent could not be started (" + why + ")";
        SaveCheckedFolders();
        m_strFailEveryItem.clear();
        return;
    }
    SaveCheckedFolders();
    CollectItemInFlight();
    m_agent.CloseAgent();
    m_bAgentStarted = false;
    m_strFailEveryItem.clear();  // set when the agent was gone for good at a folder
}

bool CHalcinePstParser::AgentRestartLeft() const { return m_nAgentRestarts < kMaxAgentRestarts; }

bool CHalcinePstParser::RestartAgentIfGone() {
    if (m_agent.IsRunning()) return true;
    if (!m_bAgentStarted || m_bStopped || m_nAgentRestarts >= kMaxAgentRestarts) return false;
    ++m_nAgentRestarts;
    const std::string why = m_agent.LastError();
    m_agent.CloseAgent();
    // The store's name again: the agent finds the part written so far and opens the next free
    // name, as a split does.
    bool started = m_bAgentOpenStore
                       ? m_agent.StartAgent(m_strAgentDestination, GetTargetStoreName(), {}, {}, {}, {}, 0)
                       : m_agent.StartAgent({}, {}, {}, {}, {}, {}, 0);
    m_nStoreSize = 0;
    if (started && m_bAgentOpenStore && !m_strAgentTargetFolder.empty())
        started = m_agent.SelectFolder(m_strAgentTargetFolder,
                                       GetAgentFolderKind(GetFolderContainerClass(m_hAgentTargetNode)));
    if (m_bStopped) return false;
    Problem("The Outlook agent stopped answering (" + why + ") while " + m_strSourcePath + " was saved; " +
            (started ? std::string(m_bAgentOpenStore ? "it was started again and the store goes on in a new part."
                                                     : "it was started again.")
                     : "it could not be started again (" + m_agent.LastError() + ")."));
    return started && m_agent.IsRunning();
}

// ---- names ----

std::string SourceFileName(const std::string& sourcePath) {
    std::string p = sourcePath;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    return name.empty() ? p : name;
}

namespace {

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string SafeLevel(const std::string& level, bool backslashToo) {
    std::string out;
    out.reserve(level.size());
    for (unsigned char c : level) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || (backslashToo && c == '\\'))
            out += '_';
        else out += char(c);
    }
    if (out == ".") out = "_";
    else if (out == "..") out = "__";
    // Bytes that are not UTF-8 (a Latin-1 file name) are named as the agent reads them through
    // the one codec (each one U+FFFD), so that a folder made here is the folder it reaches.
    return CutUtf8(mm::Utf16ToUtf8(mm::Utf8ToUtf16(out)), 255);
}

}  // namespace

std::string SanitizeName(const std::string& name) { return SafeLevel(name, true); }

std::string SanitizeFolderPath(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t bs = path.find('\\', start);
        std::string level = path.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (!level.empty()) out += SafeLevel(level, false);
        if (bs == std::string::npos) break;
        out += '\\';
        start = bs + 1;
    }
    return out;
}

std::string CHalcinePstParser::ItemFileBytes() { return agentrec::EncodeItemFileText(m_itemDetails.ToText()); }

bool CHalcinePstParser::WriteItemFile() { return WriteItemFileBytes(ItemFileBytes()); }

bool CHalcinePstParser::WriteItemFileBytes(const std::string& bytes) {
    // The item file is written before every request and read by the agent while it handles
    // the request. It stays open and is overwritten in place (the exchange folder is private):
    // a file made or opened anew for every item costs the file system far more than the few
    // bytes it holds.
    // Each agent has its own exchange folder: a restarted agent gets a new one.
    if (m_hItemFile >= 0 && m_strExchangeFolder != m_agent.ExchangeFolder()) CloseItemFile();
    if (m_hItemFile < 0) {
        m_strExchangeFolder = m_agent.ExchangeFolder();
        if (m_strExchangeFolder.empty()) {
            errno = ENOENT;
            return false;
        }
        std::string path = m_strExchangeFolder + agentrec::AGENT_ITEM_FILE;
        m_hItemFile = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_hItemFile < 0) return false;
        struct stat st;
        m_nItemFileSize = ::fstat(m_hItemFile, &st) == 0 ? size_t(st.st_size) : SIZE_MAX;
        // The agent's reads of the file tell when the next one may be written.
        m_itemFileWatch.Watch(path);
    }
    // Reads counted so far were of earlier items.
    if (m_itemFileWatch.Active() && m_itemFileWatch.TakeReads() < 0) m_itemFileWatch.Stop();
    bool ok = mm::WriteAllAt(m_hItemFile, bytes.data(), bytes.size(), 0);
    // Cut to the new length only when the last one was longer.
    if (ok && m_nItemFileSize > bytes.size()) ok = ::ftruncate(m_hItemFile, off_t(bytes.size())) == 0;
    m_nItemFileSize = ok ? bytes.size() : SIZE_MAX;
    if (!ok) {
        ::unlink((m_strExchangeFolder + agentrec::AGENT_ITEM_FILE).c_str());  // never leave the agent a part of one
        CloseItemFile();
    }
    m_strItemFileBytes = ok ? bytes : std::string();
    return ok;
}

void CHalcinePstParser::CloseItemFile() {
    if (m_hItemFile >= 0) ::close(m_hItemFile);
    m_hItemFile = -1;
    m_itemFileWatch.Stop();
}
