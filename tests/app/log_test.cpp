#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "app/log.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {
std::tm March5At090705() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 5;
    return tm;
}

std::string TodaysFile(const LogsVodrel& log) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return log.FilePath(-1, local);
}
}  // namespace

TEST(DailyLog, LineFormatsAndLevelDigits) {
    LogsVodrel daily;
    daily.Init("/logs/", "Fennaway", true);
    LogsVodrel single;
    single.Init("/logs/", "Fennaway", false);
    const std::tm tm = March5At090705();
    struct Case {
        const LogsVodrel* log;
        uint32_t type;
        int32_t subId;
        const char* message;
        const char* expected;
    } cases[] = {
        {&daily, 2, -1, "started", "1::09:07:05 :: started :: 120 ::InitInstance\r"},
        {&daily, 1, -1, "m", "0::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 4, -1, "m", "2::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 8, -1, "m", "3::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 16, -1, "m", "4::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 32, -1, "m", "5::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 64, -1, "m", "6::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 128, -1, "m", "7::09:07:05 :: m :: 120 ::InitInstance\r"},
        {&daily, 3, -1, "two bits", "0::09:07:05 :: two bits :: 120 ::InitInstance\r"},
        {&daily, 2, 7, "sub", "1::007::09:07:05 :: sub :: 120 ::InitInstance\r"},
        {&single, 2, -1, "m", "1::05-03 :09:07:05 :: m :: 120 ::InitInstance\r"},
        {&single, 8, 12, "m", "3::012::05:0309:07:05: :: m :: 120 ::InitInstance\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.log->FormatLine(c.type, c.subId, c.message, 120, "InitInstance", tm), c.expected)
            << c.type << " " << c.subId;

    EXPECT_EQ(daily.FilePath(-1, tm), "/logs/Fennaway05032026.log");
    EXPECT_EQ(daily.FilePath(4, tm), "/logs/Fennaway0405032026.log");
    EXPECT_EQ(single.FilePath(-1, tm), "dbglog.log");
    LogsVodrel noSlash;
    noSlash.Init("/logs", "Fennaway", true);
    EXPECT_EQ(noSlash.FilePath(-1, tm), "/logs/Fennaway05032026.log");
}

TEST(DailyLog, OverlongLinesAreCutKeepingTheTerminator) {
    LogsVodrel log;
    log.Init("/logs/", "Fennaway", true);
    std::string line = log.FormatLine(2, -1, std::string(10000, 'x').c_str(), 1, "f", March5At090705());
    EXPECT_EQ(line.size(), 8191u);
    EXPECT_EQ(line.back(), '\r');
    // A folder or name longer than 259 bytes is not taken.
    log.Init(std::string(300, 'd').c_str(), "Fennaway", true);
    EXPECT_STREQ(log.Folder(), "");
}

TEST(DailyLog, AppendsToTodaysFileCreatingTheFolder) {
    mmtest::ScopedTempFolder tmp;
    const std::string folder = tmp / "app/VodrelPanelLogs/";
    LogsVodrel log;
    log.Init(folder.c_str(), "Fennaway", true);
    ASSERT_EQ(log.Write(LOG_TYPE_2, "first\nsecond", 120, "InitInstance"), 0);
    ASSERT_EQ(log.Write(LOG_TYPE_8, "next", 7, "Other"), 0);
    EXPECT_EQ(log.Write(256, "dropped by the mask", 1, "f"), 0);

    const std::string file = TodaysFile(log);
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(tmp / "app/VodrelPanelLogs"));
    std::string text = mmtest::ReadFile(file);
    std::regex expected(
        "1::[0-2][0-9]:[0-5][0-9]:[0-5][0-9] :: first\r\nsecond :: 120 ::InitInstance\r"
        "3::[0-2][0-9]:[0-5][0-9]:[0-5][0-9] :: next :: 7 ::Other\r");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(text.find("dropped"), std::string::npos);

    // The folder removed while running: the next line makes it again.
    fs::remove_all(tmp / "app");
    ASSERT_EQ(log.Write(LOG_TYPE_4, "again", 1, "f"), 0);
    EXPECT_NE(mmtest::ReadFile(file).find(":: again :: 1 ::f\r"), std::string::npos);

    log.SetTypeMask(LOG_TYPE_8);
    fs::remove_all(tmp / "app");
    EXPECT_EQ(log.Write(LOG_TYPE_2, "masked", 1, "f"), 0);
    EXPECT_FALSE(fs::exists(tmp / "app"));  // a dropped line touches nothing
}

TEST(DailyLog, UnwritableFolderLosesTheLineQuietly) {
    mmtest::ScopedTempFolder tmp;
    mmtest::WriteFile(tmp / "file", "not a folder");
    LogsVodrel log;
    log.Init((tmp / "file/VodrelPanelLogs/").c_str(), "Fennaway", true);
    EXPECT_EQ(log.Write(LOG_TYPE_2, "lost", 1, "f"), -1);
}

TEST(DailyLog, TwoProcessesWritingAtOnceNeverInterleaveWithinALine) {
    mmtest::ScopedTempFolder tmp;
    const std::string folder = tmp / "logs/";
    const int kLines = 2000;
    const size_t kPayload = 3000;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            LogsVodrel log;
            log.Init(folder.c_str(), "Fennaway", true);
            std::string message(kPayload, c == 0 ? 'a' : 'b');
            int failures = 0;
            for (int i = 0; i < kLines; ++i) failures += log.Write(LOG_TYPE_2, message.c_str(), i, "Writer") != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    LogsVodrel log;
    log.Init(folder.c_str(), "Fennaway", true);
    std::string text = mmtest::ReadFile(TodaysFile(log));
    // Each line: "1::HH:MM:SS :: " + 3000 times one letter + " :: <line> ::Writer" + CR.
    std::regex head("1::[0-2][0-9]:[0-5][0-9]:[0-5][0-9] :: ");
    std::regex tail(" :: [0-9]+ ::Writer");
    int count[2] = {0, 0};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\r', pos);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        std::string one = text.substr(pos, end - pos);
        ASSERT_GT(one.size(), 15 + kPayload) << "short line at byte " << pos;
        const char letter = one[15];
        ASSERT_TRUE(letter == 'a' || letter == 'b') << "broken line at byte " << pos;
        ASSERT_TRUE(std::regex_match(one.substr(0, 15), head)) << "broken line at byte " << pos;
        ASSERT_EQ(one.substr(15, kPayload), std::string(kPayload, letter)) << "broken line at byte " << pos;
        ASSERT_TRUE(std::regex_match(one.substr(15 + kPayload), tail)) << "broken line at byte " << pos;
        ++count[letter == 'a' ? 0 : 1];
        pos = end + 1;
    }
    EXPECT_EQ(count[0], kLines);
    EXPECT_EQ(count[1], kLines);
}

TEST(LogFolder, ProgramFolderWhenWritableElseTheUsersStateFolder) {
    mmtest::ScopedTempFolder tmp;
    mmtest::ScopedEnv state("XDG_STATE_HOME", tmp / "state");
    fs::create_directory(tmp / "program");
    EXPECT_EQ(CRavelstoneApp::ChooseLogFolder(tmp / "program"), tmp / "program/VodrelPanelLogs/");
    EXPECT_TRUE(fs::is_directory(tmp / "program/VodrelPanelLogs"));

    // A program folder where nothing can be created (here: below a plain file).
    mmtest::WriteFile(tmp / "installed", "");
    EXPECT_EQ(CRavelstoneApp::ChooseLogFolder(tmp / "installed/bin"), tmp / "state/MailMigrator/VodrelPanelLogs/");
    EXPECT_TRUE(fs::is_directory(tmp / "state/MailMigrator/VodrelPanelLogs"));
}
