// The agent routes against a stand-in agent: per-item files and their names, the
// conversion step and its failures, PST splits, waits that keep polling, time-outs and
// an agent that dies in the middle of a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "job_fixture.h"
#include "engine/job_work.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "platform/pst/ndb/header.h"

using namespace enginetest;

namespace {

struct EnvVar {
    std::string name;
    EnvVar(const std::string& n, const std::string& v) : name(n) { ::setenv(n.c_str(), v.c_str(), 1); }
    ~EnvVar() { ::unsetenv(name.c_str()); }
};

void UseFakeAgent(Job& job) { job.services.m_strAgentProgram = FAKE_AGENT; }

// A converter that writes the target file, or fails, after waiting on its poll.
struct FakeConverter : IMsgConverter {
    bool succeed = true;
    int pollsBeforeDone = 0;  // polls to make before finishing (waits like an office program)
    bool waitForTimeout = false;
    int calls = 0;
    bool ConvertMsgToOtherFormat(const std::string& msg, const std::string& target, int format, const WaitPoll& poll,
                                 std::string& error) override {
        ++calls;
        for (int i = 0; i < pollsBeforeDone || waitForTimeout; ++i) {
            if (poll()) {
                error = "timed out";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!succeed) {
            error = "the document could not be made";
            return false;
        }
        WriteFile(target, "converted " + std::to_string(format) + " from " + msg);
        return true;
    }
};

TEST(AgentRoute, PerItemFilesAndNames) {
    TempDir dir("msg");
    MakeTree(dir.path / "src");
    struct {
        int type;
        const char* name;
    } cases[] = {{OUTPUT_MSG, "1.msg"},
                 {OUTPUT_TXT, "1.txt"},
                 {OUTPUT_RTF, "1.rtf"},
                 {OUTPUT_HTML, "1.HTML"},
                 {OUTPUT_MHTML, "1.mht"}};
    for (const auto& c : cases) {
        std::string out = dir / ("out" + std::to_string(c.type));
        Job job(c.type, out);
        UseFakeAgent(job);
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 4) << c.name;
        EXPECT_EQ(e.m_nFailed, 0) << c.name;
        EXPECT_TRUE(fs::exists(fs::path(out) / "Inbox.mbox/Inbox.mbox" / c.name)) << c.name;
        EXPECT_TRUE(e.m_bPstFlag);  // the agent file formats hand the ending a true PST flag
    }
}

TEST(AgentRoute, ConversionKeepsTheMsgWhenItFails) {
    TempDir dir("convert");
    MakeTree(dir.path / "src");
    struct {
        int type;
        const char* final;
        bool wired, succeed;
    } cases[] = {
        {OUTPUT_PDF, "1.pdf", true, true},   {OUTPUT_DOC, "1.DOC", true, true},    {OUTPUT_DOCX, "1.DOCX", true, true},
        {OUTPUT_PDF, "1.pdf", false, false}, {OUTPUT_DOCX, "1.DOCX", true, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string out = dir / ("out" + std::to_string(i++));
        Job job(c.type, out);
        UseFakeAgent(job);
        FakeConverter converter;
        converter.succeed = c.succeed;
        if (c.wired) job.services.m_pConverter = &converter;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        fs::path folder = fs::path(out) / "Inbox.mbox/Inbox.mbox";
        if (c.succeed) {
            EXPECT_EQ(e.m_nSaved, 4);
            EXPECT_TRUE(fs::exists(folder / c.final));
            EXPECT_FALSE(fs::exists(folder / "1.MSG"));
        } else {
            EXPECT_EQ(e.m_nSaved, 0);
            EXPECT_EQ(e.m_nFailed, 4);
            EXPECT_FALSE(fs::exists(folder / c.final));
            EXPECT_TRUE(fs::exists(folder / "1.MSG"));  // the item is kept
            EXPECT_NE(e.Text().find("4 item(s) could not be saved"), std::string::npos);
            ASSERT_FALSE(job.log.empty());
            EXPECT_NE(job.log[0].find("1.MSG"), std::string::npos);
        }
    }
}

TEST(AgentRoute, ConversionWaitPollsAndTimesOut) {
    TempDir dir("convwait");
    MakeTree(dir.path / "src");
    {
        Job job(OUTPUT_PDF, dir / "a");
        UseFakeAgent(job);
        FakeConverter converter;
        converter.pollsBeforeDone = 5;
        job.services.m_pConverter = &converter;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        long before = 0;
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 4);
        EXPECT_GE(job.pump.calls - before, 4 * 5);  // every poll of the converter reached the pump
    }
    {
        Job job(OUTPUT_PDF, dir / "b");
        UseFakeAgent(job);
        FakeConverter converter;
        converter.waitForTimeout = true;
        job.services.m_pConverter = &converter;
        job.services.m_nConvertTimeoutMs = 100;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nFailed, 4);
        EXPECT_TRUE(fs::exists(dir.path / "b/Inbox.mbox/Inbox.mbox/1.MSG"));
    }
}

TEST(AgentRoute, WaitingOnTheAgentKeepsPolling) {
    TempDir dir("slow");
    MakeTree(dir.path / "src");
    EnvVar slow("FAKE_AGENT_DELAY_MS", "300");
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 4);
    // each 300 ms write is waited in slices of 50 ms, each of which pumps
    EXPECT_GE(job.pump.calls, 4 * 3);
}

TEST(AgentRoute, StopDuringAnAgentWaitEndsAtTheNextItem) {
    TempDir dir("stopwait");
    MakeTree(dir.path / "src");
    EnvVar slow("FAKE_AGENT_DELAY_MS", "200");
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    // Stop is pressed while the first item is with the agent.
    job.pump.stopWhen = [&]() {
        return std::find(job.pump.texts.begin(), job.pump.texts.end(), "Saving Item(s) 1 ") != job.pump.texts.end();
    };
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_kind, SAVE_ENDING::Aborted) << e.Text();
    EXPECT_EQ(e.m_nSaved, 1);  // the item in hand is finished, no further one started
    EXPECT_TRUE(fs::exists(dir.path / "out/Inbox.mbox/Inbox.mbox/1.msg"));
    EXPECT_FALSE(fs::exists(dir.path / "out/Inbox.mbox/Inbox.mbox/2.msg"));
}

// Stop pressed while the agent is still starting: the start is given up at once, the
// agent is ended and reaped, and the job ends as aborted (not as an agent that failed).
TEST(AgentRoute, StopWhileTheAgentStarts) {
    TempDir dir("stopstart");
    MakeTree(dir.path / "src");
    std::string pidFile = dir / "agent.pid";
    EnvVar slowStart("FAKE_AGENT_START_DELAY_MS", "3600000");
    EnvVar pid("FAKE_AGENT_PID_FILE", pidFile);
    for (int type : {OUTPUT_MSG, OUTPUT_PST}) {
        fs::remove(pidFile);
        std::string out = dir / ("out" + std::to_string(type));
        fs::create_directories(out);
        Job job(type, out);
        UseFakeAgent(job);
        job.tree.AddSource(dir / "src/Inbox.mbox");
        // the agent is running (it wrote its id) and has not answered: press Stop
        job.pump.stopWhen = [&]() { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; };
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_kind, SAVE_ENDING::Aborted) << e.Text();
        EXPECT_EQ(e.m_nSaved, 0);
        EXPECT_EQ(e.m_nFailed, 0);
        EXPECT_TRUE(e.m_listProblems.empty()) << e.Text();
        EXPECT_TRUE(job.messages.empty()) << job.messages.front();
        long agent = std::atol(ReadFile(pidFile).c_str());
        ASSERT_GT(agent, 0);
        // ended and reaped: no such process any more (not even a zombie)
        EXPECT_NE(::kill(pid_t(agent), 0), 0);
    }
}

// A slow start is waited for while the window is pumped: the stand-in agent listens only
// after the pump has been asked five times during its start; the job then saves as usual.
TEST(AgentRoute, ASlowStartKeepsPolling) {
    TempDir dir("slowstart");
    MakeTree(dir.path / "src");
    std::string pidFile = dir / "agent.pid", gate = dir / "listen";
    EnvVar pid("FAKE_AGENT_PID_FILE", pidFile);
    EnvVar listenWhen("FAKE_AGENT_LISTEN_WHEN", gate);
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    long pollsWhileStarting = 0;
    job.pump.stopWhen = [&]() {
        if (fs::exists(pidFile) && !fs::exists(gate) && ++pollsWhileStarting == 5) WriteFile(gate, "");
        return false;
    };
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(pollsWhileStarting, 5);
    EXPECT_EQ(e.m_nSaved, 4) << e.Text();
    EXPECT_TRUE(e.m_listProblems.empty()) << e.Text();
}

// The agent takes each item's details from the item file; an item whose file cannot be
// written is not sent (the agent would take it without its details) and counts as failed.
TEST(AgentRoute, ItemFileThatCannotBeWrittenFailsTheItem) {
    TempDir dir("itemfile");
    MakeTree(dir.path / "src");
    // an agent whose exchange folder holds a folder by the item file's name
    EnvVar block("FAKE_AGENT_BLOCK_ITEM_FILE", "1");
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 0) << e.Text();
    EXPECT_EQ(e.m_nFailed, 4) << e.Text();
    EXPECT_FALSE(fs::exists(dir.path / "out/Inbox.mbox/Inbox.mbox/1.msg"));
    ASSERT_FALSE(job.log.empty());
    EXPECT_NE(job.log[0].find("item file"), std::string::npos) << job.log[0];
}

// A request that times out fails its item alone: the agent is ended and started again, and the
// items after it are saved (the stand-in hangs at the second write of every agent).
TEST(AgentRoute, AgentThatHangsTimesOut) {
    TempDir dir("hang");
    MakeTree(dir.path / "src");
    EnvVar hang("FAKE_AGENT_HANG_AT", "2");
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.services.m_nAgentTimeoutMs = 500;
    job.tree.AddSource(dir / "src/Inbox.mbox");
    auto t0 = std::chrono::steady_clock::now();
    SAVE_ENDING e = job.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // items 1 and 3 (the first write of each agent) saved; 2 and 4 timed out
    EXPECT_EQ(e.m_nSaved, 2) << e.Text();
    EXPECT_EQ(e.m_nFailed, 2) << e.Text();
    EXPECT_TRUE(fs::exists(dir.path / "out/Inbox.mbox/Inbox.mbox/3.msg"));
    EXPECT_NE(e.Text().find("2 item(s) could not be saved"), std::string::npos);
    EXPECT_NE(e.Text().find("started again"), std::string::npos) << e.Text();
}

// After the agent dies, it is started again: only the item it died on fails, and a PST goes
// on in a new part (the stand-in dies at the third write of every agent).
TEST(AgentRoute, AgentThatDiesMidJob) {
    TempDir dir("dies");
    MakeTree(dir.path / "src");
    EnvVar die("FAKE_AGENT_DIE_AFTER", "3");
    for (int type : {OUTPUT_MSG, OUTPUT_PST}) {
        std::string out = dir / ("out" + std::to_string(type));
        fs::create_directories(out);
        Job job(type, out);
        UseFakeAgent(job);
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 3) << e.Text();
        EXPECT_EQ(e.m_nFailed, 1) << e.Text();
        std::string text = e.Text();
        EXPECT_NE(text.find("3 item(s) saved"), std::string::npos) << text;
        EXPECT_NE(text.find("1 item(s) could not be saved"), std::string::npos) << text;
        if (type == OUTPUT_MSG) {
            EXPECT_TRUE(fs::exists(fs::path(out) / "Inbox.mbox/Inbox.mbox/2.msg"));
            EXPECT_FALSE(fs::exists(fs::path(out) / "Inbox.mbox/Inbox.mbox/3.msg"));
            EXPECT_TRUE(fs::exists(fs::path(out) / "Inbox.mbox/Inbox.mbox/4.msg"));
        } else {
            ASSERT_EQ(e.m_listStorePaths.size(), 2u) << text;
            EXPECT_EQ(fs::path(e.m_listStorePaths[1]).filename(), "INBOX.MBOX(1).PST");
        }
        ASSERT_FALSE(job.log.empty());
        EXPECT_NE(job.log[0].find("Item 3"), std::string::npos) << job.log[0];
    }
}

// An agent killed while it wrote an item's file leaves nothing of it behind: neither the
// claimed file nor the writer's temporary beside it.
TEST(AgentRoute, AnAgentThatDiesWhileWritingAFileLeavesNothingOfIt) {
    TempDir dir("dieswriting");
    MakeTree(dir.path / "src");
    EnvVar die("FAKE_AGENT_DIE_AFTER", "3");
    EnvVar writing("FAKE_AGENT_DIE_WRITING", "1");
    const fs::path out = dir.path / "out";
    Job job(OUTPUT_MSG, out);
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 3) << e.Text();
    EXPECT_EQ(e.m_nFailed, 1) << e.Text();
    std::set<std::string> files;
    for (auto& f : fs::recursive_directory_iterator(out))
        if (f.is_regular_file()) files.insert(f.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"1.msg", "2.msg", "4.msg"}));
}

// The agent's writer killed half way through an item's file, in every format the agent writes
// (the file system's size limit ends it there): what it leaves is what the engine removes for an
// unanswered item, so nothing of the item stays.
TEST(AgentRoute, AFileWriteKilledHalfWayLeavesOnlyWhatTheEngineRemoves) {
    mapi::Message m;
    m.props.SetString(mapi::tags::PR_SUBJECT, "Cut short");
    m.props.SetString(mapi::tags::PR_BODY, std::string(20000, 'x'));
    for (int32_t code : {items::kSaveAsTxt, items::kSaveAsRtf, items::kSaveAsHtml, items::kSaveAsMhtml,
                         items::kSaveAsEml, items::kSaveAsMsgUnicode}) {
        SCOPED_TRACE(code);
        TempDir dir("cutshort");
        const std::string target = dir / "7.file";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit limit {
                4096, 4096
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string err;
            items::SaveItemAs(m, code, target, nullptr, &err);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not stopped half way";
        RemoveUnansweredItemFile(target);
        std::vector<std::string> left;
        for (auto& f : fs::directory_iterator(dir.path)) left.push_back(f.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// An agent that dies on every item is started again a few times only; the items after that
// fail without an agent.
TEST(AgentRoute, AnAgentThatKeepsDyingIsStartedAgainAFewTimesOnly) {
    TempDir dir("dieseach");
    MakeTree(dir.path / "src");
    EnvVar die("FAKE_AGENT_DIE_AFTER", "1");
    std::string starts = dir / "starts.log";
    EnvVar startLog("FAKE_AGENT_START_LOG", starts);
    Job job(OUTPUT_MSG, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    job.tree.AddSource(dir / "src/Work/Projects.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 0) << e.Text();
    EXPECT_EQ(e.m_nFailed, 6) << e.Text();
    // one agent for each source and three restarts of the first one; the second source's
    // agent and its one restart
    std::ifstream in(starts);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 4 + 2);
}

TEST(AgentRoute, PstSplitListsEveryStore) {
    TempDir dir("split");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    UseFakeAgent(job);
    job.p21.m_nSplitIndex = 1;
    job.services.m_nTestSplitLimit = 2500;  // the fake agent reports 1000 bytes per item
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_kind, SAVE_ENDING::PstStores);
    EXPECT_EQ(e.m_nSaved, 4);
    ASSERT_EQ(e.m_listStorePaths.size(), 2u);
    EXPECT_EQ(fs::path(e.m_listStorePaths[0]).filename(), "INBOX.MBOX.pst");
    EXPECT_EQ(fs::path(e.m_listStorePaths[1]).filename(), "INBOX.MBOX(1).PST");
    EXPECT_EQ(e.m_listStoreNames[1], "INBOX.MBOX");
    // no per-source folder for a store
    EXPECT_FALSE(fs::exists(dir.path / "out/Inbox.mbox"));
}

// The next message is handed over while the agent still works on the one before: the agent
// must find each item's own message and item file, also across folders and a store split
// (which restarts the agent with the next message already handed over).
TEST(AgentRoute, StoredItemsEachGetTheirOwnMessageWhileTheNextIsPrepared) {
    TempDir dir("inflight");
    MakeTree(dir.path / "src");
    EnvVar slow("FAKE_AGENT_DELAY_MS", "30");  // the agent reads the files only after this
    for (long splitLimit : {0L, 2500L}) {
        std::string log = dir / ("store" + std::to_string(splitLimit) + ".log");
        EnvVar storeLog("FAKE_AGENT_STORE_LOG", log);
        std::string out = dir / ("out" + std::to_string(splitLimit));
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        UseFakeAgent(job);
        if (splitLimit) {
            job.p21.m_nSplitIndex = 1;
            job.services.m_nTestSplitLimit = uint64_t(splitLimit);
        }
        job.tree.AddSource(dir / "src/Inbox.mbox");
        job.tree.AddSource(dir / "src/Work/Projects.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 6) << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        if (splitLimit) EXPECT_GE(e.m_listStorePaths.size(), 3u);

        const char* expected[] = {"Quarterly report",    "Broken one",   "",
                                  "Photo from the trip", "Project plan", "Project budget"};
        std::ifstream in(log);
        std::string subjectLine, itemText;
        size_t n = 0;
        while (std::getline(in, subjectLine) && std::getline(in, itemText)) {
            ASSERT_LT(n, std::size(expected)) << "more items stored than saved";
            EXPECT_EQ(subjectLine, std::string("Subject: ") + expected[n]) << "item " << n + 1;
            EXPECT_NE(itemText.find(std::string("<SUBJECT>") + expected[n] + "  "), std::string::npos)
                << "item " << n + 1 << ": " << itemText;
            ++n;
        }
        EXPECT_EQ(n, std::size(expected)) << "split limit " << splitLimit;
    }
}

// The items the stand-in agent stored, from its store log: each message's subject and the
// subject its item file gave, in the order stored.
std::vector<std::pair<std::string, std::string>> StoredSubjects(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> items;
    std::ifstream in(log);
    std::string subjectLine, itemText;
    while (std::getline(in, subjectLine) && std::getline(in, itemText)) {
        std::string subject = subjectLine.rfind("Subject: ", 0) == 0 ? subjectLine.substr(9) : "?" + subjectLine;
        size_t at = itemText.find("<SUBJECT>"), end = itemText.find("  ", at);
        items.emplace_back(subject, at == std::string::npos || end == std::string::npos
                                        ? "?" + itemText
                                        : itemText.substr(at + 9, end - at - 9));
    }
    return items;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// On the store route the next item goes to the agent once the agent has read the item file of
// the one before, so that it arrives while that one is stored; each item still pairs its own
// message with its own item file. The last item of a folder is answered before the folder
// changes. A job told not to sends one item at a time, and so does a split store whose part
// could reach its split size with the items sent ahead.
TEST(AgentRoute, TheNextStoreItemArrivesWhileTheAgentStoresTheOneBefore) {
    TempDir dir("ahead");
    MakeTree(dir.path / "src");
    struct Case {
        const char* what;
        bool sendsAhead;
        bool split;
        const char* waitMs;  // how long the agent waits for the next request before each answer
        std::vector<std::string> next;
    } cases[] = {
        // a next request that should come comes at once; the long wait is spent only on the
        // two items that wait alone
        {"sending ahead", true, false, "5000", {"1", "1", "1", "0", "1", "0"}},
        {"one item at a time", false, false, "1000", {"0", "0", "0", "0", "0", "0"}},
        {"a split store", true, true, "1000", {"0", "0", "0", "0", "0", "0"}},
    };
    const std::vector<std::pair<std::string, std::string>> expected = {{"Quarterly report", "Quarterly report"},
                                                                       {"Broken one", "Broken one"},
                                                                       {"", ""},
                                                                       {"Photo from the trip", "Photo from the trip"},
                                                                       {"Project plan", "Project plan"},
                                                                       {"Project budget", "Project budget"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string storeLog = dir / ("store" + std::to_string(n) + ".log"),
                          nextLog = dir / ("next" + std::to_string(n) + ".log");
        EnvVar store("FAKE_AGENT_STORE_LOG", storeLog);
        EnvVar next("FAKE_AGENT_NEXT_LOG", nextLog);
        EnvVar wait("FAKE_AGENT_NEXT_WAIT_MS", c.waitMs);
        std::string out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        UseFakeAgent(job);
        job.services.m_bAgentSendsAhead = c.sendsAhead;
        if (c.split) {
            job.p21.m_nSplitIndex = 1;
            job.services.m_nTestSplitLimit = 2500;  // the fake agent reports 1000 bytes per item
        }
        job.tree.AddSource(dir / "src/Inbox.mbox");
        job.tree.AddSource(dir / "src/Work/Projects.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 6) << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        if (c.split) {
            EXPECT_GE(e.m_listStorePaths.size(), 3u) << e.Text();
        } else {
            EXPECT_EQ(e.m_listStorePaths.size(), 2u) << e.Text();
        }
        EXPECT_EQ(StoredSubjects(storeLog), expected);
        EXPECT_EQ(Lines(nextLog), c.next);
    }
}

// A split store: the next items go to the agent before the answers of the items before while
// the part cannot reach its split size with them, and each part ends at the same item as when
// every item waits for the answer of the one before.
TEST(AgentRoute, ASplitStoreSendingAheadMakesTheSamePartsAsOneItemAtATime) {
    TempDir dir("splitahead");
    fs::create_directories(dir.path / "src");
    std::string mbox;
    for (int i = 1; i <= 40; ++i)
        mbox += "From sender@example.com Mon Jan  1 00:00:00 2024\nFrom: sender@example.com\nSubject: Item " +
                std::to_string(i) + "\n\nThe body of item " + std::to_string(i) + ", a line of its own.\n\n";
    WriteFile(dir / "src/Many.mbox", mbox);
    EnvVar itemBytes("FAKE_AGENT_ITEM_BYTES", "20000");
    EnvVar wait("FAKE_AGENT_NEXT_WAIT_MS", "200");
    std::vector<std::string> parts[2];
    std::vector<std::string> next;
    for (int ahead : {0, 1}) {
        SCOPED_TRACE(ahead ? "sending ahead" : "one item at a time");
        const std::string partLog = dir / ("parts" + std::to_string(ahead) + ".log"),
                          nextLog = dir / ("next" + std::to_string(ahead) + ".log");
        EnvVar part("FAKE_AGENT_PART_LOG", partLog);
        // whether the next request came before each answer (asked only when it can)
        EnvVar nextRequest(ahead ? "FAKE_AGENT_NEXT_LOG" : "FAKE_AGENT_UNUSED", nextLog);
        std::string out = dir / ("out" + std::to_string(ahead));
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        UseFakeAgent(job);
        job.services.m_bAgentSendsAhead = ahead == 1;
        job.p21.m_nSplitIndex = 1;
        job.services.m_nTestSplitLimit = 300000;  // 15 items of 20,000 bytes
        job.tree.AddSource(dir / "src/Many.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 40) << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        EXPECT_EQ(e.m_listStorePaths.size(), 3u) << e.Text();
        parts[ahead] = Lines(partLog);
        if (ahead) next = Lines(nextLog);
    }
    ASSERT_EQ(parts[0].size(), 40u);
    EXPECT_EQ(parts[0][14], "MANY.MBOX.pst Subject: Item 15");
    EXPECT_EQ(parts[0][15], "MANY.MBOX(1).PST Subject: Item 16");
    EXPECT_EQ(parts[1], parts[0]);
    // items did go ahead, and none while a part was about to end
    ASSERT_EQ(next.size(), 40u);
    EXPECT_GT(std::count(next.begin(), next.end(), "1"), 5);
    EXPECT_EQ(next[14], "0");
}

// While the agent has not yet read the item file of the item before, the next messages are
// already cut out into working folders of their own, up to a bound of bytes held that way;
// every item still goes to the agent in order, with its own message and item file.
TEST(AgentRoute, NextMessagesAreCutOutWhileTheAgentHasNotReadTheItemBefore) {
    TempDir dir("cutahead");
    fs::create_directories(dir.path / "src");
    std::string mbox;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 1; i <= 10; ++i) {
        const std::string subject = "Item " + std::to_string(i);
        mbox += "From sender@example.com Mon Jan  1 00:00:00 2024\nFrom: sender@example.com\nSubject: " + subject +
                "\n\n";
        for (int line = 0; line < 500; ++line)
            mbox += "Line " + std::to_string(line) + " of a long body, long enough for a bound of bytes.\n";
        mbox += "\n";
        expected.emplace_back(subject, subject);
    }
    WriteFile(dir / "src/Long.mbox", mbox);
    struct Case {
        const char* what;
        uint64_t aheadBytes;  // 0: the program's own bound
        size_t fewest, most;  // folders holding a message when the agent takes the first item
    } cases[] = {
        {"no bound reached", 0, 10, 10},
        // about 40 KB each: cut out while less than 100 KB are held
        {"a bound of 100 KB", 100000, 2, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string storeLog = dir / ("store" + std::to_string(n) + ".log"),
                          foldersLog = dir / ("folders" + std::to_string(n) + ".log");
        EnvVar store("FAKE_AGENT_STORE_LOG", storeLog);
        EnvVar folders("FAKE_AGENT_FOLDERS_LOG", foldersLog);
        EnvVar slow("FAKE_AGENT_DELAY_MS", "300");
        std::string out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        UseFakeAgent(job);
        job.services.m_nTestAheadMessageBytes = c.aheadBytes;
        job.tree.AddSource(dir / "src/Long.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 10) << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        std::vector<std::pair<std::string, std::string>> stored;
        for (auto& [subjectLine, itemSubject] : StoredSubjects(storeLog))
            stored.emplace_back(subjectLine, itemSubject.substr(0, itemSubject.find_last_not_of(' ') + 1));
        EXPECT_EQ(stored, expected);
        std::vector<std::string> counts = Lines(foldersLog);
        ASSERT_EQ(counts.size(), 10u);
        EXPECT_GE(std::stoul(counts[0]), c.fewest);
        EXPECT_LE(std::stoul(counts[0]), c.most);
    }
}

// An agent that dies after it has read an item and the next one has arrived: the item it
// died on fails (it may or may not have been stored), the one sent after it was never
// stored and goes again to the agent started anew, and the rest follow; nothing is stored
// twice and every stored item has its own message and item file.
TEST(AgentRoute, AnItemSentAheadOfOneTheAgentDiedOnIsSentAgain) {
    TempDir dir("aheaddies");
    MakeTree(dir.path / "src");
    const std::string storeLog = dir / "store.log", starts = dir / "starts.log";
    EnvVar store("FAKE_AGENT_STORE_LOG", storeLog);
    EnvVar startLog("FAKE_AGENT_START_LOG", starts);
    EnvVar die("FAKE_AGENT_DIE_AFTER_READ", "2");
    EnvVar once("FAKE_AGENT_DIE_ONCE", dir / "died");
    fs::create_directories(dir.path / "out");
    Job job(OUTPUT_PST, dir / "out");
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    // the first agent died as told, with the next item sent to it
    EXPECT_EQ(ReadFile(dir.path / "died"), "next\n");
    EXPECT_EQ(e.m_nSaved, 3) << e.Text();
    EXPECT_EQ(e.m_nFailed, 1) << e.Text();
    EXPECT_EQ(Lines(starts).size(), 2u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Quarterly report", "Quarterly report"}, {"", ""}, {"Photo from the trip", "Photo from the trip"}};
    EXPECT_EQ(StoredSubjects(storeLog), expected);
    ASSERT_EQ(e.m_listStorePaths.size(), 2u) << e.Text();
    EXPECT_EQ(fs::path(e.m_listStorePaths[0]).filename(), "INBOX.MBOX.pst");
    EXPECT_EQ(fs::path(e.m_listStorePaths[1]).filename(), "INBOX.MBOX(1).PST");
    std::string failures;
    for (const std::string& line : job.log)
        if (line.rfind("Item ", 0) == 0) failures += line + "\n";
    EXPECT_EQ(failures.rfind("Item 2 of folder", 0), 0u) << failures;
    EXPECT_EQ(std::count(failures.begin(), failures.end(), '\n'), 1) << failures;
}

// An agent that ends between storing items and answering for them: the items it stored count
// as saved and are not sent again, the one it recorded but never stored fails and is nowhere,
// and the rest go to the agent started anew; every item is in the stores once or failed.
TEST(AgentRoute, ItemsStoredByAnAgentThatEndedBeforeItsAnswerAreNotSentAgain) {
    TempDir dir("commitdies");
    MakeTree(dir.path / "src");
    struct Case {
        const char* when;
        int saved, failed;
        std::vector<std::string> stored;  // subjects across both parts, in the order stored
    } cases[] = {
        // items 2 and 3 are in the first part, unanswered
        {"after", 4, 0, {"Quarterly report", "Broken one", "", "Photo from the trip"}},
        // item 2 was about to be stored
        {"before", 3, 1, {"Quarterly report", "", "Photo from the trip"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const std::string storeLog = dir / ("store" + std::to_string(n) + ".log");
        EnvVar store("FAKE_AGENT_STORE_LOG", storeLog);
        EnvVar die("FAKE_AGENT_DIE_AT_COMMIT", c.when);
        EnvVar once("FAKE_AGENT_DIE_ONCE", dir / ("died" + std::to_string(n)));
        std::string out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        UseFakeAgent(job);
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, c.saved) << e.Text();
        EXPECT_EQ(e.m_nFailed, c.failed) << e.Text();
        EXPECT_EQ(e.m_listStorePaths.size(), 2u) << e.Text();
        std::vector<std::string> stored;
        for (auto& [subject, itemSubject] : StoredSubjects(storeLog)) {
            EXPECT_EQ(subject, itemSubject);
            stored.push_back(subject);
        }
        EXPECT_EQ(stored, c.stored);
    }
}

// An agent that dies while it starts, opens the store or selects the first folder is started
// again as one that dies in the middle of a job; when every start within the restart budget
// dies, each message of the source is counted as failed with its folder.
TEST(AgentRoute, AnAgentThatDiesWhileItStartsIsStartedAgainOrEveryMessageFails) {
    TempDir dir("startdies");
    MakeTree(dir.path / "src");
    struct Case {
        int type;
        const char* step;
        int dyingStarts;
        int saved, failed;
        size_t starts;  // agents started
    } cases[] = {
        {OUTPUT_PST, "start", 1, 4, 0, 2},   {OUTPUT_PST, "open", 1, 4, 0, 2},   {OUTPUT_PST, "select", 1, 4, 0, 2},
        {OUTPUT_MSG, "open", 1, 4, 0, 2},    {OUTPUT_PST, "start", 99, 0, 4, 4}, {OUTPUT_PST, "open", 99, 0, 4, 4},
        {OUTPUT_PST, "select", 99, 0, 4, 4}, {OUTPUT_MSG, "open", 99, 0, 4, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type == OUTPUT_PST ? "pst " : "msg ") + c.step + " x" +
                     std::to_string(c.dyingStarts));
        const std::string startLog = dir / ("starts" + std::to_string(n) + ".log");
        EnvVar log("FAKE_AGENT_START_LOG", startLog);
        EnvVar step("FAKE_AGENT_DIE_AT_STEP", c.step);
        EnvVar times("FAKE_AGENT_DIE_STARTS", std::to_string(c.dyingStarts));
        std::string out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        Job job(c.type, out);
        UseFakeAgent(job);
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, c.saved) << e.Text();
        EXPECT_EQ(e.m_nFailed, c.failed) << e.Text();
        EXPECT_EQ(Lines(startLog).size(), c.starts) << e.Text();
        // the ending tells what happened to the agent, and a failure is never told as success
        EXPECT_FALSE(e.m_listProblems.empty()) << e.Text();
        if (c.failed) {
            EXPECT_EQ(e.Text().find(kTextDataSaved), std::string::npos) << e.Text();
        }
        int failedLines = 0;
        for (const std::string& line : job.log)
            if (line.rfind("Item ", 0) == 0 && line.find("could not be saved") != std::string::npos) {
                ++failedLines;
                EXPECT_NE(line.find("of folder \"Inbox.mbox"), std::string::npos) << line;
            }
        EXPECT_EQ(failedLines, c.failed);
    }
}

// An agent that ends after it made its store but before the store's first commit leaves a file with no
// header: it holds nothing and no reader opens it, so it does not stay beside the part the next agent writes.
TEST(AgentRoute, AStoreItsAgentNeverCommittedIsNotLeftBehind) {
    TempDir dir("uncommitted");
    MakeTree(dir.path / "src");
    EnvVar log("FAKE_AGENT_START_LOG", dir / "starts.log");
    EnvVar step("FAKE_AGENT_DIE_AT_STEP", "created");
    EnvVar times("FAKE_AGENT_DIE_STARTS", "1");
    const std::string out = dir / "out";
    fs::create_directories(out);
    Job job(OUTPUT_PST, out);
    UseFakeAgent(job);
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 4) << e.Text();
    EXPECT_EQ(Lines(dir / "starts.log").size(), 2u) << e.Text();
    std::vector<std::string> stores;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) {
            std::string header(pst::ndb::Header::kSize, '\0');
            std::ifstream(entry.path(), std::ios::binary).read(header.data(), std::streamsize(header.size()));
            stores.push_back(entry.path().filename().string() +
                             (header.find_first_not_of('\0') == std::string::npos ? " (no header)" : ""));
        }
    ASSERT_EQ(stores.size(), 1u) << ::testing::PrintToString(stores);
    EXPECT_EQ(stores[0].find("no header"), std::string::npos) << stores[0];
}

TEST(AgentRoute, MissingAgentProgram) {
    TempDir dir("noagent");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_MSG, dir / "out");
    job.services.m_strAgentProgram = dir / "no-such-agent";
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 0);
    ASSERT_EQ(job.messages.size(), 1u);
    EXPECT_EQ(job.messages[0].rfind("A problem occurred while saving", 0), 0u);
    EXPECT_EQ(e.Text().find(kTextDataSaved), std::string::npos);
}

}  // namespace

namespace {

// A server session that connects (or refuses) and takes every message.
struct FakeImap : IImapSession {
    bool refuse = false;
    int* appended = nullptr;
    bool Connect(const std::string&, int, const std::string&, const std::string&, const WaitPoll&,
                 std::string& error) override {
        if (refuse) error = "the connection failed (Connection refused)";
        return !refuse;
    }
    bool SelectMailbox(const std::vector<std::string>&, bool, const WaitPoll&, std::string&) override { return true; }
    bool AppendMessage(const std::string&, const std::string&, const WaitPoll&, std::string&) override {
        ++*appended;
        return true;
    }
    void Disconnect() override {}
};

}  // namespace

// An upload that cannot happen counts every message of the checked folders as failed, each
// with its reason: a server that refuses the connection, and an agent that answers without
// writing the message it was to prepare.
TEST(AgentRoute, AnUploadThatCannotHappenCountsEveryItemWithItsReason) {
    TempDir dir("upload-fails");
    MakeTree(dir.path / "src");
    struct Case {
        const char* what;
        bool refuse;
        bool agentWritesNothing;
        const char* reason;
    } cases[] = {
        {"refused connection", true, false, "Connection refused"},
        {"agent answers without a file", false, true, "wrote no message file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<EnvVar> nothing;
        if (c.agentWritesNothing) nothing = std::make_unique<EnvVar>("FAKE_AGENT_WRITE_NOTHING", "1");
        Job job(OUTPUT_IMAP, dir / "unused");
        UseFakeAgent(job);
        job.imap.m_strHost = "127.0.0.1";
        job.imap.m_nPort = 993;
        int appended = 0;
        job.services.m_makeImapSession = [&]() -> std::unique_ptr<IImapSession> {
            auto s = std::make_unique<FakeImap>();
            s->refuse = c.refuse;
            s->appended = &appended;
            return s;
        };
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(appended, 0);
        EXPECT_EQ(e.m_nSaved, 0) << e.Text();
        EXPECT_EQ(e.m_nFailed, 4) << e.Text();
        EXPECT_EQ(e.Text().find(kTextDataSaved), std::string::npos) << e.Text();
        int itemLines = 0;
        for (const std::string& line : job.log) {
            if (line.rfind("Item ", 0) != 0) continue;
            ++itemLines;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            EXPECT_NE(line.back(), ' ') << line;
        }
        EXPECT_EQ(itemLines, 4);
    }
}

// A private working folder that is refused (open to other users) on the agent's routes: the
// ending tells that reason, not a missing Outlook, and every message counts as failed.
TEST(AgentRoute, ARefusedPrivateBaseIsToldAndItsMessagesFail) {
    TempDir dir("agent-refused-base");
    MakeTree(dir.path / "src");
    const fs::path run = dir.path / "run";
    fs::create_directories(run / "MailMigrator");
    ::chmod(run.c_str(), 0700);
    ::chmod((run / "MailMigrator").c_str(), 0755);
    EnvVar runtime("XDG_RUNTIME_DIR", run.string());
    // A mailbox file's messages, a folder of loose EML files' and a single EML file's.
    const std::pair<const char*, long> sources[] = {{"src/Inbox.mbox", 4}, {"src/Loose", 2}, {"src/Loose/a.eml", 1}};
    int k = 0;
    for (const auto& [source, messages] : sources)
        for (int type : {OUTPUT_MSG, OUTPUT_PST}) {
            SCOPED_TRACE(std::string(source) + " " + std::to_string(type));
            std::string out = dir / ("out" + std::to_string(type) + "-" + std::to_string(k++));
            fs::create_directories(out);
            Job job(type, out);
            UseFakeAgent(job);
            job.tree.AddSource(dir / source);
            SAVE_ENDING e = job.Run();
            EXPECT_EQ(e.m_nSaved, 0);
            EXPECT_EQ(e.m_nFailed, messages) << e.Text();
            const std::string text = e.Text();
            EXPECT_NE(text.find((run / "MailMigrator").string() + " is open to other users"), std::string::npos)
                << text;
            for (const std::string& m : job.messages)
                EXPECT_EQ(m.find("Outlook is not installed"), std::string::npos) << m;
        }
}
