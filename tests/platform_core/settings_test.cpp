#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/core/settings.h"
#include "platform/core/user_folders.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

TEST(Settings, ValuesRoundTripThroughTheFile) {
    mmtest::ScopedTempFolder tmp;
    mm::CSettingsStore store(tmp.Path() / "MailMigrator" / "settings.ini");
    EXPECT_EQ(store.GetProfileInt("CHalcineAdvanceSettingDlg1", "Check1", 7), 7);  // no file yet
    EXPECT_EQ(store.GetProfileString("Settings", "ApplicationLook", "none"), "none");

    const std::string tricky = "C:\\path with = sign\nsecond line\r\\n literal";
    ASSERT_TRUE(store.WriteProfileInt("CHalcineAdvanceSettingDlg1", "Check1", 1));
    ASSERT_TRUE(store.WriteProfileInt("CHalcineAdvanceSettingDlg2", "Check2", -42));
    ASSERT_TRUE(store.WriteProfileString("Settings", "folderprefix", tricky));
    ASSERT_TRUE(store.WriteProfileString("Settings", "empty", ""));

    mm::CSettingsStore again(store.File());  // a fresh reader sees what was written
    EXPECT_EQ(again.GetProfileInt("CHalcineAdvanceSettingDlg1", "Check1", 0), 1);
    EXPECT_EQ(again.GetProfileInt("chalcineadvancesettingdlg2", "CHECK2", 0), -42);
    EXPECT_EQ(again.GetProfileString("SETTINGS", "FolderPrefix"), tricky);
    EXPECT_EQ(again.GetProfileString("Settings", "empty", "default"), "");
    EXPECT_EQ(again.GetProfileInt("Settings", "folderprefix", 5), 5);  // not a number

    // Overwriting keeps one entry.
    ASSERT_TRUE(store.WriteProfileInt("chalcineadvancesettingdlg1", "CHECK1", 0));
    EXPECT_EQ(again.GetProfileInt("CHalcineAdvanceSettingDlg1", "Check1", 9), 0);
    std::string text = mmtest::ReadFile(store.File());
    EXPECT_EQ(text.find("Check1="), text.rfind("Check1=")) << text;
}

TEST(Settings, RefusesNamesThatWouldBreakTheFile) {
    mmtest::ScopedTempFolder tmp;
    mm::CSettingsStore store(tmp.Path() / "settings.ini");
    for (const char* bad : {"", "a=b", "[x]", "line\nbreak"}) {
        EXPECT_FALSE(store.WriteProfileString(bad, "entry", "v")) << bad;
        EXPECT_FALSE(store.WriteProfileString("section", bad, "v")) << bad;
    }
    EXPECT_FALSE(fs::exists(store.File()));
}

TEST(Settings, WritesReplaceTheFileWithoutLeftovers) {
    mmtest::ScopedTempFolder tmp;
    mm::CSettingsStore store(tmp.Path() / "settings.ini");
    ASSERT_TRUE(store.WriteProfileString("A", "one", "first"));
    // A reader holding the old file keeps a complete old copy: the file is replaced, not rewritten.
    std::ifstream held(store.File(), std::ios::binary);
    ASSERT_TRUE(store.WriteProfileString("A", "two", "second"));
    std::stringstream old;
    old << held.rdbuf();
    EXPECT_EQ(old.str(), "[A]\none=first\n");
    EXPECT_EQ(mmtest::ReadFile(store.File()), "[A]\none=first\ntwo=second\n");
    for (const auto& entry : fs::directory_iterator(tmp.Path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.ini" || name == "settings.ini.lock") << name;
    }
}

TEST(Settings, TwoProcessesWritingAtOnceLoseNothing) {
    mmtest::ScopedTempFolder tmp;
    const fs::path file = tmp.Path() / "settings.ini";
    const int kWrites = 60;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            mm::CSettingsStore store(file);
            bool ok = true;
            for (int i = 0; i < kWrites; ++i)
                ok &= store.WriteProfileInt("P" + std::to_string(c), "E" + std::to_string(i), i);
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    mm::CSettingsStore store(file);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.GetProfileInt("P" + std::to_string(c), "E" + std::to_string(i), -1), i) << c << "/" << i;
}

TEST(Settings, DefaultFileFollowsTheUsersConfigFolder) {
    mmtest::ScopedEnv env("XDG_CONFIG_HOME", "/home/someone/.cfg");
    EXPECT_EQ(mm::CSettingsStore::DefaultFile(), fs::path("/home/someone/.cfg/MailMigrator/settings.ini"));
    mmtest::ScopedEnv unset("XDG_CONFIG_HOME", "");
    mmtest::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(mm::CSettingsStore::DefaultFile(), fs::path("/home/someone/.config/MailMigrator/settings.ini"));
    mmtest::ScopedEnv state("XDG_STATE_HOME", "not/absolute");
    EXPECT_EQ(mm::StateFolder(), fs::path("/home/someone/.local/state"));
    // Without HOME the password database names the home folder.
    mmtest::ScopedEnv noHome("HOME", "");
    EXPECT_FALSE(mm::HomeFolder().empty());
    EXPECT_EQ(mm::HomeFolder().string()[0], '/');
}

// A settings file edited on another system: CR LF line ends (and a byte-order mark) are read,
// and the lines this program does not understand (comments, entries of no section, lines
// without "=") are still there after it writes its own value back.
TEST(Settings, ACrLfFileIsReadAndWhatIsNotUnderstoodSurvivesAWrite) {
    mmtest::ScopedTempFolder tmp;
    mm::CSettingsStore store(tmp.Path() / "settings.ini");
    const std::vector<std::string> foreign = {"; written by hand", "orphan=before any section", "# a note",
                                              "no equals sign here", "=starts with equals"};
    for (const char* head : {"", "\xEF\xBB\xBF"}) {
        std::string text = std::string(head) + foreign[0] + "\r\n" + foreign[1] +
                           "\r\n[Imap]\r\nTrustedCaFile=/etc/ca.pem\r\n" + foreign[2] +
                           "\r\nIoTimeoutSeconds=30\r\n\r\n[Settings]\r\n" + foreign[3] + "\r\n" + foreign[4] +
                           "\r\nfolderprefix=Archive\r\n";
        std::ofstream(store.File(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(store.GetProfileString("Imap", "TrustedCaFile"), "/etc/ca.pem");
        EXPECT_EQ(store.GetProfileInt("Imap", "IoTimeoutSeconds", 0), 30);
        EXPECT_EQ(store.GetProfileString("Settings", "folderprefix"), "Archive");
        EXPECT_EQ(store.GetProfileString("Imap", "orphan", "none"), "none");

        ASSERT_TRUE(store.WriteProfileInt("Imap", "ConnectTimeoutSeconds", 20));
        EXPECT_EQ(store.GetProfileString("Imap", "TrustedCaFile"), "/etc/ca.pem");
        EXPECT_EQ(store.GetProfileInt("Imap", "IoTimeoutSeconds", 0), 30);
        EXPECT_EQ(store.GetProfileInt("Imap", "ConnectTimeoutSeconds", 0), 20);
        EXPECT_EQ(store.GetProfileString("Settings", "folderprefix"), "Archive");
        std::string written = mmtest::ReadFile(store.File());
        for (const std::string& line : foreign)
            EXPECT_NE(written.find(line + "\n"), std::string::npos) << line << "\n" << written;
        // Kept lines stay in their section: the comment of [Imap] comes before [Settings].
        EXPECT_LT(written.find(foreign[2]), written.find("[Settings]")) << written;
        EXPECT_LT(written.find(foreign[1]), written.find("[Imap]")) << written;
        // A second write keeps them once.
        ASSERT_TRUE(store.WriteProfileString("Settings", "folderprefix", "Old"));
        written = mmtest::ReadFile(store.File());
        for (const std::string& line : foreign)
            EXPECT_EQ(written.find(line + "\n"), written.rfind(line + "\n")) << line << "\n" << written;
        EXPECT_EQ(store.GetProfileString("Settings", "folderprefix"), "Old");
    }
}
