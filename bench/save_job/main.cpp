// save_job: runs one complete save job headless, as the Save command does, and prints
// the ending the user would see, the counts and its own figures (time, peak memory,
// how often and how regularly the stop callback was asked).
//
//   save_job --type eml|mbox|pst|msg|txt|rtf|html|mhtml|pdf|doc|docx --dest DIR [options] SOURCE...
//
// SOURCE: an MBOX, EML or EMLX file, a folder searched for mailboxes (every node checked),
// a PST or OST store (its folders read by the store reader) or an Outlook for Mac archive
// (".olm": every folder of the archive saved by the archive converter's own routes; the
// --uncheck and filter options do not apply to it). Options:
//   --uncheck REL          uncheck the node REL ("a\b" below a source's root; repeatable)
//   --split N --prefix P   PST split index (0-16) and store-name prefix
//   --subject-contains W   --subject-excludes W   --from-contains W   --to-contains W
//   --folder-excludes W    (filters; repeatable words)
//   --between "Y-M-D h:m:s" "Y-M-D h:m:s"   keep only messages in the range
//   --agent PATH           the OutlookAgent program (default: beside this program)
//   --stop-at-ms MS        press Stop after MS milliseconds
//   --stop-after-polls N   press Stop at the N-th poll of the stop callback
//   --agent-timeout-ms MS  time-out of one agent request
//   --compare-mailsplit    also time `git mailsplit` of each MBOX source (same run)
//   --compare-mbox-to-pst PROGRAM   also time PROGRAM SOURCE OUT.pst (same run)
//   --compare-eml DIR      also save the sources as EML into DIR/run1 and DIR/run2 before the
//                          job and DIR/run3 after it; the job is compared with the mean of
//                          runs 2 and 3 (run 1 takes the first reading of the sources)
// Outlook Express (--type dbx; --dest is then the chosen folder's name as the wizard shows it):
//   --oe-store DIR         the store folder (default: the "StoreFolder" setting)
//   --oe-folder ID         the target folder id (default 1, Local Folders)
//   --oe-code-page CP      the code page of folder names (default: the setting, windows-1252)
//   --oe-size-limit BYTES  largest message file (tests; default 2 GB)
//   --imap-host H --imap-port P --imap-login L [--imap-provider NAME] [--folder-prefix F]
//                          the server of "--type imap" (the password is read from the
//                          environment variable MM_IMAP_PASSWORD; the trusted CA and the
//                          time-outs from the settings file, see platform/imap/providers.h)
// The environment variable MM_TEST_PST_SPLIT_LIMIT (bytes) replaces the split limit
// for tests.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/bridge_msg_converter.h"
#include "engine/oe_store.h"
#include "engine/imap_upload.h"
#include "engine/save_driver.h"
#include "engine/source_tree.h"
#include "olm/archive_converter.h"
#include "olm/memory_tree.h"
#include "platform/core/program_folder.h"
#include "platform/core/settings.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Pump : IMessagePump {
    Clock::time_point start = Clock::now(), last = start, stopAt{};
    long calls = 0;
    long stopAfterPolls = 0;
    double maxGapMs = 0;
    bool stopped = false;
    Clock::time_point stoppedAt{};
    bool PumpMessages() override {
        auto now = Clock::now();
        ++calls;
        maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (!stopped &&
            ((stopAfterPolls > 0 && calls >= stopAfterPolls) || (stopAt != Clock::time_point{} && now >= stopAt))) {
            stopped = true;
            stoppedAt = now;
        }
        return stopped;
    }
};

bool ParseDate(const std::string& text, COleDateTimeValue& out) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return false;
    out = COleDateTimeValue::FromLocal(y, mo, d, h, mi, s);
    return out.IsValid();
}

int OutputTypeOf(const std::string& t) {
    static const std::map<std::string, int> kTypes = {
        {"pst", OUTPUT_PST},   {"msg", OUTPUT_MSG},     {"dbx", OUTPUT_DBX}, {"eml", OUTPUT_EML},
        {"mbox", OUTPUT_MBOX}, {"imap", OUTPUT_IMAP},   {"txt", OUTPUT_TXT}, {"rtf", OUTPUT_RTF},
        {"html", OUTPUT_HTML}, {"mhtml", OUTPUT_MHTML}, {"pdf", OUTPUT_PDF}, {"doc", OUTPUT_DOC},
        {"docx", OUTPUT_DOCX}};
    auto it = kTypes.find(t);
    return it == kTypes.end() ? 0 : it->second;
}

double PeakMb(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_maxrss / 1024.0;
}

// User and system time, in seconds.
double CpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs a program and returns its wall time in seconds (-1 on failure).
double TimeProgram(const std::vector<std::string>& args) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Usage() { std::cerr << "usage: save_job --type TYPE --dest DIR [options] SOURCE...\n"; }

bool IsOlmArchive(const std::string& path) {
    std::string ext = mm::AsciiLower(fs::path(path).extension().string());
    return ext == ".olm" && fs::is_regular_file(path);
}

bool OlmStopRequested(void* pump) { return static_cast<Pump*>(pump)->PumpMessages(); }

// Saves every folder of an Outlook for Mac archive to the job's output type through the
// archive converter's own routes.
OLM_SAVE_ENDING SaveOlmArchive(const std::string& path, const SAVE_JOB& job, const SAVE_SERVICES& services,
                               Pump& pump) {
    OLM_SAVE_ENDING ending;
    COlmArchiveConverter converter("", "");
    COlmMemoryTree tree;
    if (!converter.OpenArchiveFile(path) || !converter.ReadArchive(0, &tree, true)) {
        ending.error = "the archive " + path + " cannot be read: " + converter.LastError();
        return ending;
    }
    converter.m_pfnStopRequested = OlmStopRequested;
    converter.m_pStopContext = &pump;
    const int type = job.m_pPage1->m_nOutputType;
    const std::string& dest = job.m_pPage3->m_strDestination;
    const int split = job.m_pPage2_1->m_nSplitIndex;
    const std::string& prefix = job.m_pPage2_1->m_strPrefix;
    converter.m_nOutputType = type;
    switch (type) {
        case OUTPUT_EML:
        case OUTPUT_MBOX: return converter.SaveFolders(0, false, false, dest, 0, 0, "", services);
        case OUTPUT_DBX: return converter.SaveFolders(0, true, false, "", job.m_pPage3->m_nOEFolderId, 0, "", services);
        case OUTPUT_PST: return converter.SaveFolders(1, true, false, dest, 0, split, prefix, services);
        case OUTPUT_IMAP: {
            const CDlgImapSettingsData& imap = *job.m_pImap;
            return converter.SaveToImapServer(imap.m_strLogin, imap.m_strPassword, imap.m_strHost, imap.m_nPort,
                                              imap.m_strProvider == "AOL", services);
        }
        default: {
            static const std::map<int, int> kSaveAs = {{OUTPUT_MSG, SAVE_AS_MSG},     {OUTPUT_TXT, SAVE_AS_TXT},
                                                       {OUTPUT_RTF, SAVE_AS_RTF},     {OUTPUT_HTML, SAVE_AS_HTML},
                                                       {OUTPUT_MHTML, SAVE_AS_MHTML}, {OUTPUT_PDF, SAVE_AS_PDF},
                                                       {OUTPUT_DOC, SAVE_AS_DOC},     {OUTPUT_DOCX, SAVE_AS_DOCX}};
            auto it = kSaveAs.find(type);
            if (it == kSaveAs.end()) {
                ending.error = "no such output type for an archive";
                return ending;
            }
            converter.m_nSaveAsCode = it->second;
            return converter.SaveFolders(1, false, false, dest, 0, 0, "", services);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    SAVE_PAGES pages;
    auto& [p1, p2, p3, p21, imap, mbox] = pages;
    std::vector<std::string> sources, unchecks;
    Pump pump;
    SAVE_SERVICES services;
    bool compareMailsplit = false;
    std::string mboxToPst;
    long stopAtMs = 0;
    mm::dbx::StoreSettings oeSettings = mm::dbx::StoreSettingsFrom(mm::UserSettings());
    std::string compareEml;
    p3.m_nOEFolderId = 1;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--type") {
            p1.m_nOutputType = OutputTypeOf(next());
        } else if (a == "--dest") {
            p3.m_strDestination = mbox.m_strDestination = next();
        } else if (a == "--split") {
            p21.m_nSplitIndex = std::atoi(next().c_str());
        } else if (a == "--prefix") {
            p21.m_strPrefix = next();
        } else if (a == "--subject-contains") {
            p2.m_filterSubject.m_nMode = TEXT_FILTER::Contains;
            p2.m_filterSubject.m_listWords.push_back(next());
        } else if (a == "--subject-excludes") {
            p2.m_filterSubject.m_nMode = TEXT_FILTER::DoesNotContain;
            p2.m_filterSubject.m_listWords.push_back(next());
        } else if (a == "--from-contains") {
            p2.m_filterFrom.m_nMode = TEXT_FILTER::Contains;
            p2.m_filterFrom.m_listWords.push_back(next());
        } else if (a == "--to-contains") {
            p2.m_filterTo.m_nMode = TEXT_FILTER::Contains;
            p2.m_filterTo.m_listWords.push_back(next());
        } else if (a == "--folder-excludes") {
            p2.m_filterFolderName.m_nMode = TEXT_FILTER::DoesNotContain;
            p2.m_filterFolderName.m_listWords.push_back(next());
        } else if (a == "--between") {
            COleDateTimeValue s, e;
            if (!ParseDate(next(), s) || !ParseDate(next(), e)) {
                std::cerr << "bad date\n";
                return 2;
            }
            p2.m_filterDateRange.m_nMode = DATE_RANGE_FILTER::Between;
            p2.m_filterDateRange.m_listStarts.push_back(s);
            p2.m_filterDateRange.m_listEnds.push_back(e);
        } else if (a == "--uncheck") {
            unchecks.push_back(next());
        } else if (a == "--agent") {
            services.m_strAgentProgram = next();
        } else if (a == "--agent-timeout-ms") {
            services.m_nAgentTimeoutMs = std::atoi(next().c_str());
        } else if (a == "--stop-at-ms") {
            stopAtMs = std::atol(next().c_str());
        } else if (a == "--stop-after-polls") {
            pump.stopAfterPolls = std::atol(next().c_str());
        } else if (a == "--compare-mailsplit") {
            compareMailsplit = true;
        } else if (a == "--compare-mbox-to-pst") {
            mboxToPst = next();
        } else if (a == "--compare-eml") {
            compareEml = next();
        } else if (a == "--oe-store") {
            oeSettings.folder = next();
        } else if (a == "--oe-folder") {
            p3.m_nOEFolderId = std::atoi(next().c_str());
        } else if (a == "--oe-code-page") {
            oeSettings.codePage = next();
        } else if (a == "--oe-size-limit") {
            oeSettings.sizeLimit = std::strtoull(next().c_str(), nullptr, 10);
        } else if (a == "--imap-host") {
            imap.m_strHost = next();
        } else if (a == "--imap-port") {
            imap.m_nPort = std::atoi(next().c_str());
        } else if (a == "--imap-login") {
            imap.m_strLogin = next();
        } else if (a == "--imap-provider") {
            imap.m_strProvider = next();
        } else if (a == "--folder-prefix") {
            services.m_strFolderPrefix = next();
        } else if (!a.empty() && a[0] == '-') {
            Usage();
            return 2;
        } else {
            sources.push_back(a);
        }
    }
    if (p1.m_nOutputType == 0 || sources.empty() || p3.m_strDestination.empty()) {
        Usage();
        return 2;
    }
    pages.SetOutput(p1.m_nOutputType, p3.m_strDestination);
    if (const char* limit = std::getenv("MM_TEST_PST_SPLIT_LIMIT")) services.m_nTestSplitLimit = std::atoll(limit);

    CSourceTree tree;
    std::vector<std::string> archives;
    for (const std::string& s : sources) {
        if (IsOlmArchive(s)) archives.push_back(fs::absolute(s).lexically_normal().string());
        else tree.AddSource(fs::absolute(s).lexically_normal().string());
    }
    for (const std::string& rel : unchecks) {
        for (TreeNode root : tree.Roots())
            if (TreeNode n = tree.Find(root, rel)) tree.SetChecked(n, false);
    }
    services.m_pTree = &tree;
    services.m_listSourceRoots = tree.Roots();
    services.m_pPump = &pump;
    services.m_log = [](const std::string& line) { std::cerr << "log: " << line << "\n"; };
    services.m_showMessage = [](const std::string& text) { std::cerr << "message: " << text << "\n"; };
    // PDF, DOC and DOCX: the agent's MSG converted through the bridge library of the program folder.
    CBridgeMsgConverter converter(g_pstBridge);
    if (p1.m_nOutputType == OUTPUT_PDF || p1.m_nOutputType == OUTPUT_DOC || p1.m_nOutputType == OUTPUT_DOCX) {
        if (!g_pstBridge.Load()) std::cerr << "bridge: " << g_pstBridge.LastError() << "\n";
        services.m_pConverter = &converter;
    }
    services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(oeSettings);

    if (const char* password = std::getenv("MM_IMAP_PASSWORD")) imap.m_strPassword = password;
    services.m_makeImapSession = [] { return CImapUploadSession::FromSettings(mm::UserSettings()); };

    SAVE_JOB job = pages.Job();

    // The same sources saved as EML files in this run: run 1 (not compared: it takes the
    // process's first reading of the sources), run 2 just before the job and run 3 just
    // after it; the job is compared with the mean of runs 2 and 3.
    double emlSeconds[3] = {0, 0, 0};
    auto runEml = [&](int round) {
        SAVE_PAGES eml = pages;
        eml.SetOutput(OUTPUT_EML, (fs::path(compareEml) / ("run" + std::to_string(round + 1))).string());
        fs::remove_all(eml.p3.m_strDestination);
        fs::create_directories(eml.p3.m_strDestination);
        SAVE_JOB emlJob = eml.Job();
        Pump emlPump;
        IMessagePump* jobPump = services.m_pPump;
        services.m_pPump = &emlPump;
        auto e0 = Clock::now();
        SAVE_ENDING emlEnding = RunSaveJob(emlJob, services);
        emlSeconds[round] = std::chrono::duration<double>(Clock::now() - e0).count();
        services.m_pPump = jobPump;
        std::printf("eml run %d: %.3f s (saved %d, failed %d)\n", round + 1, emlSeconds[round], emlEnding.m_nSaved,
                    emlEnding.m_nFailed);
    };
    if (!compareEml.empty()) {
        // Read the sources once first, so that no run pays for bringing them into memory.
        for (const std::string& src : sources) {
            if (fs::is_directory(src)) continue;
            FILE* f = std::fopen(src.c_str(), "rb");
            static char warm[1 << 20];
            while (f && std::fread(warm, 1, sizeof warm, f) > 0) {
            }
            if (f) std::fclose(f);
        }
        runEml(0);
        runEml(1);
    }

    auto t0 = Clock::now();
    pump.start = pump.last = t0;
    if (stopAtMs > 0) pump.stopAt = t0 + std::chrono::milliseconds(stopAtMs);
    SAVE_ENDING ending = RunSaveJob(job, services);
    // Archives go through the archive converter; their counts join the job's.
    for (const std::string& archive : archives) {
        if (pump.stopped) break;
        OLM_SAVE_ENDING olm = SaveOlmArchive(archive, job, services, pump);
        ending.m_nSaved += olm.saved;
        ending.m_nFailed += olm.failed;
        if (!olm.error.empty()) ending.m_listProblems.push_back(olm.error);
        for (const std::string& f : olm.failures) ending.m_listProblems.push_back(f);
        for (const std::string& n : olm.notes) ending.m_listProblems.push_back(n);
        if (!olm.archiveProblems.empty()) ending.m_listProblems.push_back(olm.DamageText());
        for (const std::string& store : olm.storePaths) {
            ending.m_listStorePaths.push_back(store);
            ending.m_listStoreNames.push_back(fs::path(store).stem().string());
        }
        if (olm.stopped) ending.m_kind = SAVE_ENDING::Aborted;
    }
    auto t1 = Clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();

    std::cout << "ending: " << ending.Text() << "\n";
    for (size_t i = 0; i < ending.m_listStorePaths.size(); ++i)
        std::cout << "store: " << ending.m_listStorePaths[i] << " | "
                  << (i < ending.m_listStoreNames.size() ? ending.m_listStoreNames[i] : "") << "\n";
    std::cout << "saved: " << ending.m_nSaved << "\nfailed: " << ending.m_nFailed << "\n";
    std::printf("time: %.3f s\n", seconds);
    std::printf("peak memory: %.1f MB (agent and other children: %.1f MB)\n", PeakMb(RUSAGE_SELF),
                PeakMb(RUSAGE_CHILDREN));
    std::printf("processor time: %.2f s (agent and other children: %.2f s)\n", CpuSeconds(RUSAGE_SELF),
                CpuSeconds(RUSAGE_CHILDREN));
    std::printf("stop polls: %ld, longest gap %.1f ms\n", pump.calls, pump.maxGapMs);
    if (pump.stopped) std::printf("stop to end: %.3f s\n", std::chrono::duration<double>(t1 - pump.stoppedAt).count());

    if (!compareEml.empty()) {
        runEml(2);
        // Run 1 takes the process's first reading of the sources and is not compared; runs 2
        // and 3 come just before and just after the job.
        double mean = (emlSeconds[1] + emlSeconds[2]) / 2;
        std::printf("eml runs 2 and 3 mean: %.3f s; save job / eml = %.2f\n", mean, mean > 0 ? seconds / mean : 0.0);
    }

    for (const std::string& s : sources) {
        if (fs::is_directory(s)) continue;
        if (compareMailsplit) {
            fs::path out = fs::path(p3.m_strDestination) / ".mailsplit-compare";
            fs::remove_all(out);
            fs::create_directories(out);
            double t = TimeProgram({"git", "mailsplit", "-o" + out.string(), s});
            fs::remove_all(out);
            std::printf("git mailsplit: %.3f s; save job / mailsplit = %.2f\n", t, t > 0 ? seconds / t : 0.0);
        }
        if (!mboxToPst.empty()) {
            fs::path out = fs::path(p3.m_strDestination) / ".mbox_to_pst-compare.pst";
            double t = TimeProgram({mboxToPst, s, out.string()});
            fs::remove(out);
            std::printf("mbox_to_pst: %.3f s; save job / mbox_to_pst = %.2f\n", t, t > 0 ? seconds / t : 0.0);
        }
    }
    return ending.m_nFailed == 0 && ending.m_listProblems.empty() && !ending.SavedNothing() ? 0 : 1;
}
