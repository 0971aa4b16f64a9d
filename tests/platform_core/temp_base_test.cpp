/*
 * Each test sets XDG_RUNTIME_DIR first and only then asks for the private temp folder, because the
 * location is derived from that variable. The first two tests cover where the folder goes and
 * which mode and owner it gets. The other two put something unsuitable in its place beforehand and
 * expect a refusal with a reason.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/temp_base.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

TEST(TempBase, CreatedPrivateUnderTheRuntimeFolder) {
    mmtest::ScopedTempFolder tmp;
    mmtest::ScopedEnv env("XDG_RUNTIME_DIR", tmp.Path().string());
    fs::path base = mm::PrivateTempBase();
    EXPECT_EQ(base, tmp.Path() / "MailMigrator");
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a proper folder would fail the S_ISDIR
    // check below.
    ASSERT_EQ(::lstat(base.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits; what is left must be owner access alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(mm::TempPath("QVS_TTMBOX"), base / "QVS_TTMBOX");
    // A second call accepts the folder it made.
    EXPECT_EQ(mm::PrivateTempBase(), base);
}

TEST(TempBase, WithoutRuntimeFolderItIsPerUserUnderTmp) {
    // A relative value counts as no runtime folder. For user id 1000 the result is
    // /tmp/mailmigrator-1000.
    mmtest::ScopedEnv env("XDG_RUNTIME_DIR", "relative/not/used");
    EXPECT_EQ(mm::TempBaseLocation(), fs::path("/tmp") / ("mailmigrator-" + std::to_string(::geteuid())));
}

TEST(TempBase, RefusesFoldersOthersCouldReachOrSwap) {
    mmtest::ScopedTempFolder tmp;
    mmtest::ScopedTempFolder elsewhere;
    struct Case {
        const char* name;
        // Gets a path where nothing exists yet. The folder cases call chmod after mkdir because
        // the umask cuts the mode given to mkdir: 0720 under umask 022 would come out as 0700 and
        // test nothing.
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"group and other access",
         [](const fs::path& p) {
             ::mkdir(p.c_str(), 0755);
             ::chmod(p.c_str(), 0755);
         }},
        {"group write only",
         [](const fs::path& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0720);
         }},
        {"symbolic link to a private folder",
         [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.Path(), p); }},
        {"a plain file", [](const fs::path& p) { mmtest::WriteFile(p, "x"); }},
    };
    for (const auto& c : cases) {
        // A runtime folder per case keeps what one case leaves behind out of the next.
        fs::path runtime = tmp.Path() / c.name;
        fs::create_directory(runtime);
        c.prepare(runtime / "MailMigrator");
        mmtest::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
        fs::path base;
        std::string error;
        EXPECT_FALSE(mm::TryPrivateTempBase(base, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // The throwing form must refuse the same folder as the form that returns false.
        EXPECT_THROW(mm::PrivateTempBase(), mm::TempBaseError) << c.name;
    }
}

TEST(TempBase, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    mmtest::ScopedTempFolder tmp;
    fs::path base = tmp.Path() / "MailMigrator";
    // Mode 0700 is acceptable, so the owner is the only reason left to refuse.
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    mmtest::ScopedEnv env("XDG_RUNTIME_DIR", tmp.Path().string());
    std::string error;
    EXPECT_FALSE(mm::EnsurePrivateFolder(base, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}
