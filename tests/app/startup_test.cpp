// Start-up and shut-down of the program, run through a probe program that does the real
// start-up and then pauses in place of the window. Each test gives the probe its own program
// folder, runtime folder (temporary base), config and state folders.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/startup.h"
#include "platform/core/process.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        program = tmp.Path() / "program";
        runtime = tmp.Path() / "runtime";
        fs::create_directory(program);
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(MM_STARTUP_PROBE, program / "MailMigrator");
        fs::permissions(program / "MailMigrator", fs::perms::owner_all, fs::perm_options::replace);
        envRuntime = std::make_unique<mmtest::ScopedEnv>("XDG_RUNTIME_DIR", runtime.string());
        envConfig = std::make_unique<mmtest::ScopedEnv>("XDG_CONFIG_HOME", (tmp.Path() / "config").string());
        envState = std::make_unique<mmtest::ScopedEnv>("XDG_STATE_HOME", (tmp.Path() / "state").string());
    }

    // Starts the probe without waiting; its output goes to out<N>.txt / err<N>.txt.
    mm::SpawnResult Start(int n, int holdMs) {
        mm::SpawnOptions options;
        options.stdoutFile = tmp / ("out" + std::to_string(n) + ".txt");
        options.stderrFile = tmp / ("err" + std::to_string(n) + ".txt");
        options.wait = true;
        return mm::SpawnProgram((program / "MailMigrator").string(), {std::to_string(holdMs), "--ignored"}, options);
    }

    std::string Out(int n) { return mmtest::ReadFile(tmp / ("out" + std::to_string(n) + ".txt")); }
    std::string Err(int n) { return mmtest::ReadFile(tmp / ("err" + std::to_string(n) + ".txt")); }

    std::string LogText() {
        std::string all;
        if (!fs::exists(program / "VodrelPanelLogs")) return all;
        for (const auto& e : fs::directory_iterator(program / "VodrelPanelLogs")) all += mmtest::ReadFile(e.path());
        return all;
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
        return n;
    }

    mmtest::ScopedTempFolder tmp;
    fs::path program, runtime;
    std::unique_ptr<mmtest::ScopedEnv> envRuntime, envConfig, envState;
};

}  // namespace

TEST_F(StartupTest, OfTwoStartedTogetherExactlyOneRunsOn) {
    mm::SpawnResult results[2];
    std::thread first([&] { results[0] = Start(0, 3000); });
    std::thread second([&] { results[1] = Start(1, 3000); });
    first.join();
    second.join();
    ASSERT_TRUE(results[0].started && results[1].started);
    int runner = results[0].exitCode == 0 ? 0 : 1;
    int refused = 1 - runner;
    EXPECT_EQ(results[runner].exitCode, 0);
    EXPECT_EQ(results[refused].exitCode, 1);
    EXPECT_NE(Out(runner).find("RUNNING"), std::string::npos);
    EXPECT_EQ(Out(refused).find("RUNNING"), std::string::npos);
    EXPECT_EQ(Err(refused), "Trevalon: Another instance of program is running\n");

    // Both wrote the launch line into the same day's file; the refused one logged its refusal.
    std::string log = LogText();
    EXPECT_EQ(Count(log, "1::"), 2) << log;
    EXPECT_EQ(Count(log, ":: ************* Successfully launched application ******************* :: "), 2) << log;
    EXPECT_EQ(Count(log, ":: Another instance of program is running :: "), 1) << log;
    EXPECT_EQ(Count(log, "::InitInstance\r"), 3) << log;

    // The lock is gone with the runner: an immediate restart is not refused.
    EXPECT_EQ(Start(2, 0).exitCode, 0);
}

TEST_F(StartupTest, BridgeCopyLivesUnderTheTemporaryBaseForTheRunOnly) {
    fs::copy_file(MM_TEST_BRIDGE, program / "libPstBridge.so");
    mm::SpawnResult r;
    std::thread run([&] { r = Start(0, 1500); });
    // While it runs, the copy exists under the private base.
    std::string out;
    for (int i = 0; i < 100 && out.find("BRIDGE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = Out(0);
    }
    ASSERT_NE(out.find("BRIDGE 1 "), std::string::npos) << out;
    const std::string copyPath = out.substr(out.find("BRIDGE 1 ") + 9,
                                            out.find('\n', out.find("BRIDGE")) - out.find("BRIDGE 1 ") - 9);
    EXPECT_EQ(fs::path(copyPath).parent_path(), runtime / "MailMigrator");
    EXPECT_TRUE(fs::exists(copyPath));
    run.join();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(copyPath));
    struct stat st {};
    ASSERT_EQ(::stat((runtime / "MailMigrator").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StartupTest, RunsWithoutBridgeOrChecker) {
    EXPECT_EQ(Start(0, 0).exitCode, 0);
    EXPECT_NE(Out(0).find("BRIDGE 0 "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(program / "VodrelPanelLogs"));
}

TEST_F(StartupTest, StartsTheCheckerWithoutAShellAndWithoutWaiting) {
    // The checker notes its arguments and folder, then lingers past the program's end.
    const fs::path marker = tmp.Path() / "checker.txt";
    mmtest::WriteFile(program / kDependencyCheckerName, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() +
                                                            "'\npwd >> '" + marker.string() + "'\nsleep 3\n");
    fs::permissions(program / kDependencyCheckerName, fs::perms::owner_all, fs::perm_options::replace);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(0, 0).exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    for (int i = 0; i < 100 && mmtest::ReadFile(marker).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mmtest::ReadFile(marker), "/verysilent|" + fs::canonical(program).string() + "\n");

    // The checker still runs, yet it holds no lock: the next start is not refused.
    EXPECT_EQ(Start(1, 0).exitCode, 0) << Err(1);
}

// What a crash left in the private base is removed at start; what a running process owns stays.
TEST_F(StartupTest, TheStartSweepsWhatNoRunningProcessOwns) {
    const fs::path base = runtime / "MailMigrator";
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
    const std::string staleAgent = "Temp{11111111-2222-3333-4444-555555555555}";
    const std::string liveAgent = "Temp{66666666-7777-8888-9999-AAAAAAAAAAAA}";
    auto plant = [&] {
        fs::create_directories(base / "tempjj32125{0B3E5E3A-0000-4000-8000-000000000001}");
        mmtest::WriteFile(base / "tempjj32125{0B3E5E3A-0000-4000-8000-000000000001}" / "EmlFile.Eml", "x");
        fs::create_directories(base / "QVS_TTMBOX{0B3E5E3A-0000-4000-8000-000000000002}");
        mmtest::WriteFile(base / "{0B3E5E3A-0000-4000-8000-000000000003}", "a message copy");
        for (const auto& agent : {staleAgent, liveAgent}) {
            fs::create_directories(base / agent);
            mmtest::WriteFile(base / agent / "11comtextjj.t", "item");
        }
        fs::create_directories(base / "config" / "MailMigrator");
        mmtest::WriteFile(base / "config" / "MailMigrator" / "settings.ini", "[a]\nb=1\n");
    };
    const std::vector<std::string> general = {"tempjj32125{0B3E5E3A-0000-4000-8000-000000000001}",
                                              "QVS_TTMBOX{0B3E5E3A-0000-4000-8000-000000000002}",
                                              "{0B3E5E3A-0000-4000-8000-000000000003}"};

    // Another process of ours runs on the base (it holds the base's use lock) and one agent
    // holds its exchange folder: only the exchange folder nobody holds goes.
    plant();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        int use = ::open((base / ".in-use").c_str(), O_RDWR | O_CREAT, 0600);
        int agent = ::open((base / liveAgent).c_str(), O_RDONLY | O_DIRECTORY);
        if (use < 0 || agent < 0 || ::flock(use, LOCK_SH) != 0 || ::flock(agent, LOCK_EX) != 0) _exit(1);
        if (::write(ready[1], "r", 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(Start(0, 0).exitCode, 0) << Err(0);
    for (const auto& name : general) EXPECT_TRUE(fs::exists(base / name)) << name;
    EXPECT_TRUE(fs::exists(base / liveAgent / "11comtextjj.t"));
    EXPECT_FALSE(fs::exists(base / staleAgent));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // Nothing runs any more: every temporary entry goes, the settings stay.
    plant();
    EXPECT_EQ(Start(1, 0).exitCode, 0) << Err(1);
    for (const auto& name : general) EXPECT_FALSE(fs::exists(base / name)) << name;
    EXPECT_FALSE(fs::exists(base / liveAgent));
    EXPECT_FALSE(fs::exists(base / staleAgent));
    EXPECT_EQ(mmtest::ReadFile(base / "config" / "MailMigrator" / "settings.ini"), "[a]\nb=1\n");
}
