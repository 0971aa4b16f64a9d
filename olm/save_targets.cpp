// The converter's save targets: EML and MBOX files written here, per-item files and PST
// stores through OutlookAgent (with the store split and the documents route), Outlook
// Express folders and IMAP mailboxes, over the back ends the save engine shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "engine/agent_client.h"
#include "engine/job_work.h"
#include "engine/mbox_append.h"
#include "engine/save_job.h"
#include "engine/save_services.h"
#include "olm/archive_converter.h"
#include "olm/item_message.h"
#include "olm/save_targets.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/fd_io.h"

namespace fs = std::filesystem;

// Builds one summary line and then one indented line for each failure, note and damage entry. With
// saved 12, failed 1 and stopped set, the text begins "saved 12, refused 1, stopped"; a general
// error follows on that same line after "; ".
std::string OLM_SAVE_ENDING::Text() const {
    std::string t = "saved " + std::to_string(saved) + ", refused " + std::to_string(failed);
    if (stopped) t += ", stopped";
    if (!error.empty()) t += "; " + error;
    for (const std::string& f : failures) t += "\n  " + f;
    for (const std::string& n : notes) t += "\n  " + n;
    if (!archiveProblems.empty()) t += "\n  " + DamageText();
    return t;
}

// Yields an empty string when nothing was passed over, so the heading never stands without entries
// beneath it. Text() tests the same list first, because otherwise it would append a blank indented
// line.
std::string OLM_SAVE_ENDING::DamageText() const {
    if (archiveProblems.empty()) return std::string();
    std::string t = "the archive is damaged; what was passed over:";
    for (const std::string& p : archiveProblems) t += "\n    " + p;
    return t;
}

namespace olm {

// Works byte by byte on unsigned values, so the bytes of multi-byte UTF-8 characters (0x80 and
// above) pass unchanged instead of comparing as negative and falling under 0x20. strchr also
// matches the terminator, so an embedded NUL becomes "_" too. "Re: a/b" turns into "Re_ a_b".
std::string ReplaceInvalidPathChars(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::strchr("/:*?<>|\"", c) || c < 0x20 || c == 0x7f) out += '_';
        else out += char(c);
    }
    return out;
}

// An empty level would vanish from the joined path, and "." or ".." would point at the same or the
// parent folder. A leading underscore makes ordinary names of them: "" gives "_" and ".." gives
// "_..".
std::string SafeFolderLevel(const std::string& level) {
    std::string s = ReplaceInvalidPathChars(level);
    if (s.empty() || s == "." || s == "..") return "_" + s;
    return s;
}

// Local time with dots in place of colons, so that the text can stand in a file name: 14:07:09
// ends it as "14.07.09". It is exact to the second only, so two folders may get the same text; the
// caller has to settle that. Empty when the time cannot be converted.
std::string GetTimestampText(std::time_t now) {
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return std::string();
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H.%M.%S", &tm);
    return std::string(buf, n);
}

// Returns the path itself when nothing lies there, otherwise the first free numbered name: "7.eml"
// becomes "7(1).eml", then "7(2).eml". symlink_status does not follow links, so a dangling link
// also counts as taken. The name is only looked up, not reserved, and the result is empty when
// 999999 numbers are all in use.
std::string MakeUniquePath(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return path;
    fs::path p(path);
    std::string stem = p.stem().string(), ext = p.extension().string();
    // For a folder, or a name without a dot, the number goes behind the whole name. A folder "a.b"
    // becomes "a.b(1)" and not "a(1).b".
    if (fs::is_directory(p, ec) || p.filename().string().find('.') == std::string::npos) {
        stem = p.filename().string();
        ext.clear();
    }
    for (int n = 1; n < 1000000; ++n) {
        fs::path candidate = p.parent_path() / (stem + "(" + std::to_string(n) + ")" + ext);
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
    }
    return std::string();
}

// Turns the split choice into bytes. Index 2 gives 1.5 GiB (1610612736), index 9 gives 10 GiB and
// index 16 gives 45 GiB. Index 0 and anything outside 1 to 16 give 0, which SplitStoreIfFull takes
// as "never split". The range test must follow the table if entries are added.
int64_t SplitLimit(int splitIndex) {
    static const int64_t kGiB = 1073741824LL;
    static const int64_t limits[] = {
        0,         kGiB,      kGiB * 3 / 2, 2 * kGiB,  kGiB * 5 / 2, 3 * kGiB,  kGiB * 7 / 2, 4 * kGiB, 5 * kGiB,
        10 * kGiB, 15 * kGiB, 20 * kGiB,    25 * kGiB, 30 * kGiB,    35 * kGiB, 40 * kGiB,    45 * kGiB};
    return splitIndex >= 1 && splitIndex <= 16 ? limits[splitIndex] : 0;
}

}  // namespace olm

namespace {

// Used to confirm that a file reported as written is really there. stat follows links, and any
// failure of the call counts as "not there".
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// With copy_options::none an existing target is an error and is not overwritten. This matters
// because MakeUniquePath only looks for a free name, and another program could take it before the
// copy starts.
bool CopyInto(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::none, ec)) {
        error = ec.message();
        return false;
    }
    return true;
}

// The save of one job: the back end the converter hands every item to.
class COlmSaveTargets : public IOlmItemBackEnd, public IAgentReplyHandler {
public:
    COlmSaveTargets(COlmArchiveConverter& c, const SAVE_SERVICES& services, OLM_SAVE_ENDING& ending)
        : m_c(c),
          m_services(services),
          m_ending(ending),
          m_pfnOwnerStop(c.m_pfnStopRequested),
          m_pOwnerStopContext(c.m_pStopContext) {
        // A stop the owner asks for through its callback holds for the rest of the save, which
        // then ends as stopped (the converter's own stop flag is set), whatever the owner answers
        // later.
        if (m_pfnOwnerStop) {
            // The converter now holds a pointer to this object, so the destructor has to put the
            // owner's pair back. Without an owner callback nothing is installed, and the polls
            // then look at m_bStop alone.
            c.m_pfnStopRequested = &COlmSaveTargets::OwnerAsksToStop;
            c.m_pStopContext = this;
        }
        m_agent.m_strAgentProgram = services.m_strAgentProgram;
        m_agent.m_pReplies = this;
        m_agent.m_poll = MakePoll(services.m_nAgentTimeoutMs);
        m_agent.m_nRequestTimeoutMs = services.m_nAgentTimeoutMs;
    }
    ~COlmSaveTargets() override {
        // Closes the MBOX file of the last folder; those of earlier folders were closed when the
        // next one was opened. The agent is closed next, before the working folder it is given its
        // items from is removed.
        if (m_mbox >= 0) ::close(m_mbox);
        m_agent.CloseAgent();
        // Nothing of the job stays behind, whichever way it ended: its working folder goes, and
        // the converter's scratch files of the last item with it.
        RemoveOwnFolder(m_strWork);
        m_c.ClearScratchFolders();
        m_c.m_pfnStopRequested = m_pfnOwnerStop;
        m_c.m_pStopContext = m_pOwnerStopContext;
    }

    static bool OwnerAsksToStop(void* context) {
        auto* self = static_cast<COlmSaveTargets*>(context);
        // This function is installed only when the owner has a callback, so the pointer is not
        // null here. m_bStop is tested first, which means the owner is not asked again once it is
        // set.
        if (!self->m_c.m_bStop && self->m_pfnOwnerStop(self->m_pOwnerStopContext)) self->m_c.m_bStop = true;
        return self->m_c.m_bStop;
    }

    // Settings of the running save.
    int m_nTargetKind = TARGET_KIND_OTHER;
    // This flag and the next one choose the target together: agent and store is a PST store, agent
    // alone is one file per item, store alone is Outlook Express, and neither is EML or MBOX files
    // written here.
    bool m_bThroughAgent = false;
    bool m_bStore = false;
    bool m_bOption = false;
    std::string m_strDestination;  // ends with "/"
    int m_nValue = 0;
    // Index for olm::SplitLimit; 0 keeps everything in one store.
    int m_nSplitIndex = 0;
    bool m_bAol = false;
    // Both pointers are borrowed from the local owners in SaveToImapServer and SaveFolders, and
    // this class neither closes nor deletes them. They are null for the other targets, so each use
    // tests them first.
    IImapSession* m_pImap = nullptr;
    IOutlookExpressStore* m_pOE = nullptr;
    C1TobrinOutlookComunicator m_agent;

    WaitPoll MakePoll(int timeoutMs) {
        // The clock starts when the poll is made, not when it is first asked. Server and
        // conversion calls therefore each get a poll of their own, or a long save would use up one
        // shared limit.
        auto start = std::make_shared<std::time_t>(std::time(nullptr));
        COlmArchiveConverter* c = &m_c;
        return [c, start, timeoutMs]() {
            // True tells the waiting call to give up. The converter's callback is read at each
            // poll, so the redirected one is seen. A limit of 0 or less means no time limit.
            // time() counts whole seconds, so with 30000 ms the poll still answers false after 30
            // seconds and true after 31.
            if (c->m_bStop || (c->m_pfnStopRequested && c->m_pfnStopRequested(c->m_pStopContext))) return true;
            return timeoutMs > 0 && std::difftime(std::time(nullptr), *start) * 1000 > timeoutMs;
        };
    }

    void Failed(const std::string& why) {
        // Adds to the count and to the list together, so each call is one failure with one line of
        // text. Items refused after FailEveryItem go through CountedAsFailed instead, which raises
        // the count without adding a line per item.
        ++m_ending.failed;
        m_ending.failures.push_back(why);
        if (m_c.m_pLog) m_c.m_pLog->Write(why);
    }

    void Show(const std::string& text) {
        if (m_services.m_showMessage) m_services.m_showMessage(text);
    }

    // Ends the whole save: no further folder or item is handed over.
    void EndSave(const std::string& why) {
        // The first reason is kept, since later errors tend to follow from it. Because the error
        // is not empty, the final result reports it and does not also say "stopped", although
        // m_bStop is set.
        if (m_ending.error.empty()) m_ending.error = why;
        m_c.m_bStop = true;
    }

    // From here on nothing can be saved (no agent): the walk goes on, so that every item it
    // still reaches counts as failed with its folder. WHY is told once.
    void FailEveryItem(const std::string& why) {
        // Unlike EndSave this leaves m_bStop alone. m_strFailEveryItem is the switch that
        // BeginFolder and both item methods test, so WHY must not be empty.
        if (m_ending.error.empty()) m_ending.error = why;
        m_strFailEveryItem = why;
    }

    // In that case counts the item as failed and answers true.
    bool CountedAsFailed() {
        if (m_strFailEveryItem.empty()) return false;
        ++m_ending.failed;
        // Counted per folder beside the total. The log gets a line for each item, while the ending
        // gets one per folder: 5000 lost items of one folder raise the total by 5000 but add a
        // single line to the failures.
        ++m_nFolderItemsFailed;
        if (m_c.m_pLog)
            m_c.m_pLog->Write("item " + std::to_string(m_c.m_nItemNumber) + " of " + m_strCurrentFolder +
                              " was not saved: " + m_strFailEveryItem);
        return true;
    }

    // One line for the items of the current folder that were counted failed that way.
    void TellFolderFailures() {
        // Uses m_strCurrentFolder, so it has to run before the next folder's name is stored there,
        // and once more after the walk for the last folder. Resetting the counter makes a repeated
        // call harmless.
        if (m_nFolderItemsFailed > 0)
            m_ending.failures.push_back(m_strCurrentFolder + ": " + std::to_string(m_nFolderItemsFailed) +
                                        (m_nFolderItemsFailed == 1 ? " item was" : " items were") + " not saved");
        m_nFolderItemsFailed = 0;
    }

    void OnStoreOpened(const std::string& path, const std::string& name) override {
        m_ending.storePaths.push_back(path);
    }
    // Remembers the latest size reported for the store; SplitStoreIfFull compares it with the
    // limit after each item.
    void OnStoreSize(uint64_t size) override { m_llStoreSize = size; }

    // The engine's start of a save's agent (the store's destination folder made first).
    SaveAgentStart StartAgent(bool openStore, std::string& why) {
        // Closes an agent that may still be running, so the same call serves for the first start
        // and for moving on to the next part of a split store.
        m_agent.CloseAgent();
        return StartSaveAgent(m_agent, openStore, m_strDestination, m_c.GetTargetStoreName(), why);
    }

    // The job's own working folder ("/"-terminated), made on first use and removed with the job.
    std::string WorkFolder() { return OwnPrivateFolder(m_strWork, "tempjj32125"); }

    // A sub-folder of the destination for one archive folder: its levels made safe, the last
    // one followed by the time, never one that exists already.
    bool CreateTargetFolderPath(const std::vector<std::string>& components, const std::string& mboxName) {
        // Only the last level carries the time, so the folders above it are shared between archive
        // folders: "Inbox", "Projects" gives "Inbox/Projects" with the time directly behind it. An
        // empty list of levels gives a folder named by the time alone.
        std::string sub;
        for (size_t i = 0; i < components.size(); ++i) {
            std::string level = olm::SafeFolderLevel(components[i]);
            if (i + 1 == components.size()) level += olm::GetTimestampText(std::time(nullptr));
            sub += level + "/";
        }
        if (sub.empty()) sub = olm::SafeFolderLevel(olm::GetTimestampText(std::time(nullptr))) + "/";
        std::string full = m_strDestination + sub;
        // The length is counted in bytes and includes the closing slash. Each round asks for
        // another destination and builds the path again, until it fits or no folder is chosen. The
        // new destination replaces m_strDestination, so the folders that follow go there as well.
        while (full.size() > 245) {
            Show("The provided path is too long to create\nPlease provide different destination path\n" +
                 m_strDestination);
            std::string chosen = m_services.m_browseForFolder ? m_services.m_browseForFolder() : std::string();
            if (chosen.empty()) {
                // No other folder chosen: the save stops here (it is not a success).
                m_c.m_bStop = true;
                return false;
            }
            m_strDestination = chosen.back() == '/' ? chosen : chosen + "/";
            full = m_strDestination + sub;
        }
        // Saves in the same second get folders of their own: the last level is claimed with an
        // exclusive make, "(1)", "(2)" ... when taken.
        const std::string parent = full.substr(0, full.rfind('/', full.size() - 2) + 1);
        const std::string last = full.substr(parent.size(), full.size() - 1 - parent.size());
        std::string why;
        const std::string claimed = ClaimOutputFolder(parent, last, &why);
        if (claimed.empty()) {
            EndSave("the folder " + full + " cannot be created: " + why);
            return false;
        }
        const std::string unique = parent + claimed;
        // Kept relative to the destination, with the claimed name and not the wished one:
        // "/out/Inbox/Projects(1)" under "/out/" is stored as "Inbox/Projects(1)/". TargetFolder
        // joins the two again, so m_strDestination must not change before the folder's items are
        // written.
        m_c.m_strTargetSubFolder = unique.substr(m_strDestination.size()) + "/";
        m_ending.targetFolders.push_back(unique);
        // One MBOX file for each folder. Its descriptor stays open while the folder's items are
        // appended, so the previous folder's file is closed first.
        if (m_c.m_nOutputType == OUTPUT_MBOX && !m_bThroughAgent) {
            if (m_mbox >= 0) ::close(m_mbox);
            std::string path = unique + "/" + olm::SafeFolderLevel(mboxName) + ".MBOX";
            // O_NOFOLLOW makes the open fail if the file name is a symbolic link, instead of
            // truncating whatever the link points to.
            m_mbox = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (m_mbox < 0) {
                EndSave("the MBOX file " + path + " cannot be created: " + std::strerror(errno));
                return false;
            }
        }
        return true;
    }

    OlmFolderStart BeginFolder(const std::string& path, const std::vector<std::string>& components,
                               OlmNode node) override {
        if (m_c.m_bStop) return OlmFolderStart::EndSave;
        // Must come before m_strCurrentFolder changes, or the failed items of the previous folder
        // would be reported under the new folder's name.
        TellFolderFailures();
        m_strCurrentFolder = path;
        if (!m_strFailEveryItem.empty()) return OlmFolderStart::Save;  // its items are only counted
        if (m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
            // The optional prefix becomes the topmost mailbox level: with the prefix "Old", the
            // folder Inbox, Projects goes to Old, Inbox, Projects.
            std::vector<std::string> levels = components;
            if (!m_services.m_strFolderPrefix.empty()) levels.insert(levels.begin(), m_services.m_strFolderPrefix);
            std::string error;
            if (!m_pImap || !m_pImap->SelectMailbox(levels, m_bAol, MakePoll(m_services.m_nServerTimeoutMs), error)) {
                Failed("the mailbox of " + path + " was refused: " + error + "; its items were not saved");
                return OlmFolderStart::Skip;
            }
            return OlmFolderStart::Save;
        }
        if (m_bThroughAgent && m_bStore) {
            // Stored before the folder is selected, because SplitStoreIfFull needs both values to
            // select the same folder again in the next part of the store.
            m_strAgentFolderPath = path;
            m_hAgentFolderItem = node;
            if (!m_agent.SelectFolder(path, FolderKindFromClass(m_c.GetFolderClass(node)))) {
                // Two cases are told apart. If the agent has ended, no later item can be saved
                // either, so the answer is Save and each item is counted as failed. If it still
                // runs, it refused just this folder, which is skipped and recorded as one failure.
                if (!m_agent.IsRunning()) {
                    FailEveryItem("the Outlook agent has stopped: " + m_agent.LastError());
                    return OlmFolderStart::Save;
                }
                Failed("the agent refused the folder " + path + " (" + m_agent.LastError() +
                       "); its items were not saved");
                return OlmFolderStart::Skip;
            }
            return OlmFolderStart::Save;
        }
        // Reached only without the agent, so the store meant here is Outlook Express.
        if (m_bStore) {
            std::string error;
            if (!m_pOE || !m_pOE->OpenFolderPath(path, m_nValue, error)) {
                Failed("the Outlook Express folder " + path + " could not be opened: " + error);
                return OlmFolderStart::Skip;
            }
            return OlmFolderStart::Save;
        }
        std::string name = components.empty() ? std::string() : components.back();
        return CreateTargetFolderPath(components, name) ? OlmFolderStart::Save : OlmFolderStart::EndSave;
    }

    // Both parts end with "/", so callers append a file name directly.
    std::string TargetFolder() const { return m_strDestination + m_c.m_strTargetSubFolder; }

    void SaveItemThroughAgent(const std::string& emlPath) override {
        const int n = m_c.m_nItemNumber;
        // This test comes before CountedAsFailed, so the first item that finds the agent gone is
        // counted the same way as those after it.
        if (m_strFailEveryItem.empty() && !m_agent.IsRunning())
            FailEveryItem("the Outlook agent has stopped: " + m_agent.LastError());
        if (CountedAsFailed()) return;
        const std::string work = WorkFolder();
        if (work.empty()) {
            Failed("item " + std::to_string(n) + " was not saved: no working folder");
            return;
        }
        // The agent is handed the working folder and finds the message in it under this fixed
        // name. Each item replaces the one before, so WriteItem has to be finished before the next
        // item is copied.
        std::string agentEml = work + agentrec::AGENT_EML_FILE;
        std::error_code ec;
        fs::remove(agentEml, ec);
        if (!fs::copy_file(emlPath, agentEml, fs::copy_options::overwrite_existing, ec)) {
            Failed("item " + std::to_string(n) + " could not be handed to the agent: " + ec.message());
            return;
        }
        // Writes the item's details beside the message. It has to come before WriteItem, so that
        // the agent does not find the details of the previous item.
        WriteItemFile();

        if (m_bStore) {
            // The empty target path means that the item goes into the open store, not into a file.
            // The split is looked at after every item, refused ones included, so a new part starts
            // between two items and never within one.
            if (m_agent.WriteItem(work, {}, SAVE_AS_MSG)) ++m_ending.saved;
            else Failed("the agent refused item " + std::to_string(n) + ": " + m_agent.LastError());
            if (m_nSplitIndex != 0) SplitStoreIfFull();
            return;
        }
        if (m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
            // Whatever file format an earlier save left: an IMAP target uploads an EML.
            std::string upload = work + "QVS0089433" + std::to_string(n) + ".eml";
            // The agent's answer alone is not enough: the upload file must also exist. The agent
            // prepares the EML, then SaveItemDirect sends it to the mailbox and does the counting,
            // which is why this branch does not raise the saved count. The file is removed whether
            // the server took it or not.
            if (!m_agent.WriteItem(work, upload, SAVE_AS_EML) || !Exists(upload)) {
                Failed("the agent could not prepare item " + std::to_string(n) + ": " + m_agent.LastError());
                ::unlink(upload.c_str());
                return;
            }
            SaveItemDirect(upload);
            ::unlink(upload.c_str());
            return;
        }
        const std::string folder = TargetFolder();
        int format = 0;
        std::string finalName;
        // Document formats take two steps: the agent writes a .msg file, then the converter turns
        // it into the document. These codes set a format other than 0; all others fall through to
        // the single-step formats below.
        switch (m_c.m_nSaveAsCode) {
            case SAVE_AS_PDF:
                finalName = std::to_string(n) + ".pdf";
                format = 6;
                break;
            case SAVE_AS_DOC:
                finalName = std::to_string(n) + ".DOC";
                format = 7;
                break;
            case SAVE_AS_DOCX:
                finalName = std::to_string(n) + ".DOCX";
                format = 8;
                break;
            default: break;
        }
        if (format != 0) {
            std::string msg = folder + std::to_string(n) + ".msg";
            if (!m_agent.WriteItem(work, msg, SAVE_AS_MSG_UNICODE) || !Exists(msg)) {
                Failed("the agent could not write " + msg + ": " + m_agent.LastError());
                RemoveCutShort(msg);
                return;
            }
            std::string target = folder + finalName;
            std::string error = "conversion is not available in this version";
            // Tested from left to right: without a converter the preset error text stands, and a
            // reported success counts only if the document really exists. Item 7 saved as PDF
            // needs both 7.msg and 7.pdf in the target folder.
            bool ok = m_services.m_pConverter &&
                      m_services.m_pConverter->ConvertMsgToOtherFormat(
                          msg, target, format, MakePoll(m_services.m_nConvertTimeoutMs), error) &&
                      Exists(target);
            if (ok) {
                ::unlink(msg.c_str());
                // The intermediate .msg is removed only after the document is known to exist. When
                // the conversion fails it stays, so the item's content is still in the target
                // folder although the item counts as failed.
                ++m_ending.saved;
            } else {
                Failed("conversion to " + finalName + " failed (" + error + "); the item was kept as " + msg);
            }
            return;
        }
        std::string name;
        int code = m_c.m_nSaveAsCode;
        switch (code) {
            // A plain MSG choice is written with the Unicode code as well. For files the two
            // choices therefore give the same result, while the store branch above passes
            // SAVE_AS_MSG itself.
            case SAVE_AS_MSG:
                name = ".msg";
                code = SAVE_AS_MSG_UNICODE;
                break;
            case SAVE_AS_MSG_UNICODE: name = ".msg"; break;
            case SAVE_AS_TXT: name = ".txt"; break;
            case SAVE_AS_RTF: name = ".rtf"; break;
            case SAVE_AS_DOC_OUTLOOK: name = ".doc"; break;
            case SAVE_AS_HTML: name = ".HTML"; break;
            case SAVE_AS_MHTML: name = ".mht"; break;
            case SAVE_AS_EML: name = ".eml"; break;
            // A code with no case here counts as a failure of the item, and nothing is sent to the
            // agent.
            default:
                Failed("item " + std::to_string(n) + ": no file format chosen (" + std::to_string(code) + ")");
                return;
        }
        std::string target = folder + std::to_string(n) + name;
        if (m_agent.WriteItem(work, target, code) && Exists(target)) {
            ++m_ending.saved;
        } else {
            Failed("the agent could not write " + target + ": " + m_agent.LastError());
            RemoveCutShort(target);
        }
    }

    // An agent that ended while it wrote an item's file may have left it cut short; the file
    // lies in this job's own folder, so nobody else's file is removed.
    void RemoveCutShort(const std::string& target) {
        // An agent that is still running has answered for the item, so its file is left as it is.
        if (!m_agent.IsRunning()) RemoveUnansweredItemFile(target);
    }

    // The item went without the part: a note on the item, not a failure of its own.
    void ItemPartLost(const std::string& why) override {
        if (!m_strFailEveryItem.empty()) return;  // the whole item was counted failed
        m_ending.notes.push_back(why);
        if (m_c.m_pLog) m_c.m_pLog->Write(why);
    }

    void SaveItemDirect(const std::string& emlPath) override {
        // Also reached from SaveItemThroughAgent for IMAP uploads, which has made this test
        // already; then it answers false and nothing is counted twice.
        if (CountedAsFailed()) return;
        const int n = m_c.m_nItemNumber;
        const OLM_ITEM_DETAILS& d = m_c.m_itemDetails;
        // The kinds are compared as exact strings, "CALENDER" spelled as it stands here, so a
        // changed spelling would silently skip the rebuilding. It runs before any of the targets
        // below reads the file; other kinds keep the message as they got it.
        if (d.kind == "JOURNAL" || d.kind == "TASK" || d.kind == "CALENDER" || d.kind == "CONTACT")
            olm::RebuildItemMessage(emlPath, d.kind, d.body, d.date);
        std::string error;
        if (m_nTargetKind == TARGET_KIND_IMAP_SERVER) {
            // An item without a subject of its own (an event, a contact, a task) keeps the
            // message's subject.
            if (m_pImap && m_pImap->AppendMessage(emlPath, d.subject, MakePoll(m_services.m_nServerTimeoutMs), error))
                ++m_ending.saved;
            else Failed("the server refused item " + std::to_string(n) + ": " + error);
            return;
        }
        if (m_bStore) {
            if (m_pOE && m_pOE->SaveMessage(emlPath, MakePoll(m_services.m_nServerTimeoutMs), error)) ++m_ending.saved;
            else Failed("Outlook Express refused item " + std::to_string(n) + ": " + error);
            return;
        }
        if (m_c.m_nOutputType == OUTPUT_MBOX) {
            int err = 0;
            // A missing MBOX file (-1) is treated like a failed write, so the item is counted and
            // the append is not attempted on a bad descriptor.
            MboxAppendResult r = m_mbox >= 0 ? AppendEmlToMbox(m_mbox, emlPath, &err) : MboxAppendResult::CannotWrite;
            if (r == MboxAppendResult::Ok) ++m_ending.saved;
            else
                Failed("item " + std::to_string(n) + " could not be added to the MBOX file: " +
                       (r == MboxAppendResult::CannotRead ? "the message cannot be read" : std::strerror(err)));
            return;
        }
        // Item 7 goes to "7.eml" in the folder claimed for it, or to "7(1).eml" if that name is
        // taken. An empty path means that no free name was found, and the item then counts as
        // failed.
        std::string target = olm::MakeUniquePath(TargetFolder() + std::to_string(n) + ".eml");
        if (!target.empty() && CopyInto(emlPath, target, error)) ++m_ending.saved;
        else Failed("item " + std::to_string(n) + " could not be written: " + error);
    }

private:
    void WriteItemFile() {
        std::string folder = m_agent.ExchangeFolder();
        // Without an exchange folder no details file is written, and the item is still handed to
        // the agent with its message alone.
        if (folder.empty()) return;
        if (folder.back() != '/') folder += '/';
        std::string path = folder + agentrec::AGENT_ITEM_FILE;
        ::unlink(path.c_str());
        // The old file was unlinked just above, and O_EXCL makes sure that this one is newly
        // created and not a file or link that someone put in its place. Mode 0600 keeps the item's
        // details readable by the owner alone.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        OLM_ITEM_DETAILS d = m_c.m_itemDetails;
        std::string bytes = agentrec::EncodeItemFileText(d.ToText());
        mm::WriteAll(fd, bytes.data(), bytes.size());
        ::close(fd);
    }

    void SplitStoreIfFull() {
        int64_t limit = olm::SplitLimit(m_nSplitIndex);
        if (limit == 0) return;
        // The test limit replaces only the size, not the decision to split: with index 0 the
        // method has returned already.
        if (m_services.m_nTestSplitLimit > 0) limit = m_services.m_nTestSplitLimit;
        if (int64_t(m_llStoreSize) < limit) return;
        std::string why;
        // Closes the full store's agent and opens a new store. For index 3 this happens after the
        // first item with which the reported size reaches 2147483648 bytes, so a part can end up
        // somewhat larger than its limit.
        if (StartAgent(true, why) != SaveAgentStart::Started) {
            Show("Some problem occurs while saving");
            FailEveryItem("the next part of the PST store could not be started (" + m_agent.LastError() + ")");
            m_agent.CloseAgent();
            return;
        }
        // The old size belongs to the closed store; if it stayed, the next item could start yet
        // another part at once.
        m_llStoreSize = 0;
        // The new store has no folder selected yet, and the walk will not call BeginFolder again
        // for the folder it is in. Without this the folder's remaining items would have no target.
        if (!m_strAgentFolderPath.empty())
            m_agent.SelectFolder(m_strAgentFolderPath, FolderKindFromClass(m_c.GetFolderClass(m_hAgentFolderItem)));
    }

    // The three references must outlive this object, because its destructor still uses the
    // converter.
    COlmArchiveConverter& m_c;
    const SAVE_SERVICES& m_services;
    OLM_SAVE_ENDING& m_ending;
    OlmStopCallback m_pfnOwnerStop;  // the owner's stop callback, given back when the save ends
    void* m_pOwnerStopContext;
    int m_mbox = -1;
    std::string m_strWork;
    std::string m_strFailEveryItem;  // set when nothing more can be saved
    std::string m_strCurrentFolder;  // the folder whose items are handed over
    long m_nFolderItemsFailed = 0;
    uint64_t m_llStoreSize = 0;
    std::string m_strAgentFolderPath;
    OlmNode m_hAgentFolderItem = 0;
};

// Saves the selected rows: each source path's items into that path's own folder, numbered
// from 1 per path.
void SaveSelectedItems(COlmArchiveConverter& c, COlmSaveTargets& targets) {
    // Collects the distinct source paths in the order in which they first appear, so rows of one
    // path are saved together even when others lie between them in the selection.
    std::vector<std::string> paths;
    for (const OlmSelectedRow& r : c.m_selectedRows)
        if (std::find(paths.begin(), paths.end(), r.sourcePath) == paths.end()) paths.push_back(r.sourcePath);
    for (const std::string& path : paths) {
        if (c.m_bStop || (c.m_pfnStopRequested && c.m_pfnStopRequested(c.m_pStopContext))) return;
        std::string label = fs::path(path).filename().string();
        // There is no tree node for a selected row, hence 0. Any answer but Save ends the whole
        // run, not just this path.
        if (targets.BeginFolder(label + "\\", {label}, 0) != OlmFolderStart::Save) return;
        c.m_nItemNumber = 0;
        for (const OlmSelectedRow& r : c.m_selectedRows) {
            if (r.sourcePath != path) continue;
            if (c.m_bStop || (c.m_pfnStopRequested && c.m_pfnStopRequested(c.m_pStopContext))) return;
            c.m_strSelectedKey1 = r.dateText;
            c.m_strSelectedKey2 = r.column5;
            // The negative test comes before the cast, since -1 as size_t would be a huge index.
            // Outside the list the item is saved with no folder information.
            GetFolderItemInfo* info = r.folderEntry >= 0 && size_t(r.folderEntry) < c.m_listFolderInfo.size()
                                          ? c.m_listFolderInfo[size_t(r.folderEntry)].get()
                                          : nullptr;
            std::string xml = c.ExtractEntryAtHeader(c.ItemFolder(), r.entryReference);
            if (!xml.empty()) {
                // The parser is shared by all rows, so the previous row's fields are cleared
                // first, or values that this item lacks would carry over. The extracted XML file
                // is needed only for parsing and is deleted right after it, whatever the result.
                c.m_parser.ResetMailFields();
                c.m_parser.m_nItemKind = OLM_KIND_MAIL;
                bool parsed = c.m_parser.ParseItemFile(xml);
                ::unlink(xml.c_str());
                if (parsed) {
                    c.m_itemDetails.ResetAll();
                    c.SaveOrListItem(c.m_parser, nullptr, r.entryReference, info, "", "", "", "", 1);
                }
            }
            c.m_strSelectedKey1.clear();
            c.m_strSelectedKey2.clear();
        }
    }
}

}  // namespace

// Route 1 saves through the agent, into a PST store with storeFlag and into files without it. Any
// other route with storeFlag goes to Outlook Express, and without it to EML or MBOX files. The
// folder walk hands its items to a local COlmSaveTargets, which writes its counts and errors
// straight into the returned ending.
OLM_SAVE_ENDING COlmArchiveConverter::SaveFolders(int route, bool storeFlag, bool option,
                                                  const std::string& destination, int value, int splitIndex,
                                                  const std::string& prefix, const SAVE_SERVICES& services) {
    OLM_SAVE_ENDING ending;
    // Only the Outlook Express store does without a destination folder; it has a place of its own.
    if (destination.empty() && !(route == 0 && storeFlag)) {
        ending.error = "no destination folder was given";
        return ending;
    }
    // Clears a stop left from an earlier run; otherwise BeginFolder would end this save at its
    // first folder.
    m_bStop = false;
    COlmSaveTargets targets(*this, services, ending);
    targets.m_bThroughAgent = route == 1;
    targets.m_bStore = storeFlag;
    targets.m_bOption = option;
    targets.m_strDestination = destination.empty() || destination.back() == '/' ? destination : destination + "/";
    targets.m_nValue = value;
    targets.m_nSplitIndex = splitIndex;
    m_nTargetKind = TARGET_KIND_OTHER;
    m_bThroughAgent = route == 1;
    m_bDestinationOption = option;
    m_strStorePrefix = prefix;
    m_pItemGrid = nullptr;
    // m_pBackEnd points to a local object from here on, so the earlier back end must be put back
    // before the function returns.
    IOlmItemBackEnd* previous = m_pBackEnd;
    m_pBackEnd = &targets;

    std::unique_ptr<IOutlookExpressStore> oe;
    bool run = true;
    std::string why;
    const SaveAgentStart start = route == 1 ? targets.StartAgent(storeFlag, why) : SaveAgentStart::Started;
    // The walk still runs after a failed start, so that the ending gives the real number of items
    // that were not saved instead of an error alone.
    if (start == SaveAgentStart::NoDestination) {
        targets.FailEveryItem("the destination folder " + destination + " cannot be made: " + why);
    } else if (route == 1) {
        if (start != SaveAgentStart::Started) {
            if (storeFlag)
                targets.Show(std::string("A problem occurred while saving; it can be due to following reason:\n\r") +
                             "Either MS Outlook is not installed or no profile configured." +
                             "If MS Outlook is already installed, then create a new profile in MS Outlook using "
                             "following steps:\n\r" +
                             "Go to Control Panel -> Mail  ->  Show Profile -> Add Profile\n\rOnce profile is "
                             "added, click Save to start the saving process");
            else targets.Show("Some problem occurs while saving, please make sure that outlook is installed!");
            targets.FailEveryItem("the Outlook agent could not be started: " + targets.m_agent.LastError());
        }
    } else if (storeFlag) {
        // This text is used when no store can be made; Open can replace it with its own reason. In
        // both cases the walk is left out.
        std::string error = "Outlook Express is not available in this version";
        oe = services.m_makeOutlookExpressStore ? services.m_makeOutlookExpressStore() : nullptr;
        if (!oe || !oe->Open(error)) {
            ending.error = "the Outlook Express store could not be opened: " + error;
            run = false;
        }
        targets.m_pOE = oe.get();
    }
    if (run) {
        // SaveSelectedItems calls BeginFolder itself, once per source path. A store target takes
        // the checked folders even while selected records are shown.
        if (m_bShowSelectedRecord && !storeFlag) SaveSelectedItems(*this, targets);
        else SaveCheckedFolders();
        targets.TellFolderFailures();
        ending.archiveProblems = ArchiveProblems();
    }
    // Finish comes after the walk, and each line it returns is counted as one more failure.
    if (oe)
        for (const std::string& f : oe->Finish()) targets.Failed(f);
    // "Stopped" is reported only for a stop without an error. EndSave sets both m_bStop and an
    // error, and such a save shows the error alone. The flag is cleared after this line has read
    // it.
    ending.stopped = m_bStop && ending.error.empty();
    m_bStop = false;
    m_pBackEnd = previous;
    return ending;
}

// Connects first and starts the agent second, because the agent only prepares the EML of an item
// while the upload goes through the session. A failed connection therefore ends the save before
// any agent is started; a failed agent start still lets the walk count the items.
OLM_SAVE_ENDING COlmArchiveConverter::SaveToImapServer(const std::string& user, const std::string& password,
                                                       const std::string& host, int port, bool aol,
                                                       const SAVE_SERVICES& services) {
    OLM_SAVE_ENDING ending;
    if (m_bShowSelectedRecord) {
        ending.error = "Selected items cannot be saved to a mail server; save whole folders instead.";
        if (services.m_showMessage) services.m_showMessage(ending.error);
        return ending;
    }
    // Declared before the targets, so the session is destroyed after the object that borrows it.
    std::unique_ptr<IImapSession> session = services.m_makeImapSession ? services.m_makeImapSession() : nullptr;
    if (!session) {
        ending.error = "saving to a mail server is not available in this version";
        return ending;
    }
    m_bStop = false;
    COlmSaveTargets targets(*this, services, ending);
    targets.m_nTargetKind = TARGET_KIND_IMAP_SERVER;
    targets.m_bAol = aol;
    m_nTargetKind = TARGET_KIND_IMAP_SERVER;
    m_bThroughAgent = false;
    m_pItemGrid = nullptr;
    std::string error;
    // This poll limits the connection alone; each mailbox and each upload later gets a new one
    // with its own full time.
    if (!session->Connect(host, port, user, password, targets.MakePoll(services.m_nServerTimeoutMs), error)) {
        // The password never appears in the text.
        ending.error = "Could not connect to " + host + ": " + error;
        if (services.m_showMessage) services.m_showMessage(ending.error);
        // The back end has not been exchanged yet at this point, so the target kind is the only
        // one of the two to put back.
        m_nTargetKind = TARGET_KIND_OTHER;
        return ending;
    }
    targets.m_pImap = session.get();
    IOlmItemBackEnd* previous = m_pBackEnd;
    m_pBackEnd = &targets;
    std::string why;
    if (targets.StartAgent(false, why) != SaveAgentStart::Started) {
        targets.Show("Some problem occurs while saving, please make sure that outlook is installed!");
        targets.FailEveryItem("the Outlook agent could not be started: " + targets.m_agent.LastError());
    }
    SaveCheckedFolders();
    targets.TellFolderFailures();
    ending.archiveProblems = ArchiveProblems();
    // Disconnects only after the walk, since every mailbox and upload of it shares this one
    // session.
    session->Disconnect();
    ending.stopped = m_bStop && ending.error.empty();
    m_bStop = false;
    m_nTargetKind = TARGET_KIND_OTHER;
    m_pBackEnd = previous;
    return ending;
}
