#include <gtest/gtest.h>

#include <unistd.h>

#include "app/directory_manager.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& to) : m_old(fs::current_path()) { fs::current_path(to); }
    ~ScopedCwd() { fs::current_path(m_old); }

private:
    fs::path m_old;
};
}  // namespace

TEST(DirectoryManager, CreatesEveryMissingLevel) {
    mmtest::ScopedTempFolder tmp;
    struct Case {
        std::string path;
        bool result;
        std::vector<std::string> mustExist;  // relative to tmp
    } cases[] = {
        {tmp / "x/y/z/", true, {"x", "x/y", "x/y/z"}},
        {tmp / "p/q", true, {"p/q"}},       // the last component is a folder too
        {tmp / "x/y/z/", true, {"x/y/z"}},  // existing: nothing changes
        {tmp / "a//b", true, {"a/b"}},
        {"rel/one/two", true, {"rel/one/two"}},  // relative to the current folder
        {"bare", false, {}},
        {"", false, {}},
    };
    ScopedCwd cwd(tmp.Path());
    for (const auto& c : cases) {
        EXPECT_EQ(CDirectoryManager::CreateFolderPath(c.path), c.result) << c.path;
        for (const auto& folder : c.mustExist) EXPECT_TRUE(fs::is_directory(tmp.Path() / folder)) << c.path;
    }
    EXPECT_FALSE(fs::exists(tmp.Path() / "bare"));
}

TEST(DirectoryManager, DeletesANestedTree) {
    mmtest::ScopedTempFolder tmp;
    fs::create_directories(tmp.Path() / "tree/a/b/c");
    fs::create_directories(tmp.Path() / "tree/d");
    mmtest::WriteFile(tmp.Path() / "tree/a/b/c/f1", "1");
    mmtest::WriteFile(tmp.Path() / "tree/d/f2", "2");
    mmtest::WriteFile(tmp.Path() / "tree/.hidden", "3");
    EXPECT_TRUE(CDirectoryManager::DeleteFolderTree(tmp / "tree/"));
    EXPECT_FALSE(fs::exists(tmp.Path() / "tree"));
    EXPECT_FALSE(CDirectoryManager::DeleteFolderTree(tmp / "tree"));  // gone already
    EXPECT_FALSE(CDirectoryManager::DeleteFolderTree(""));
}

TEST(DirectoryManager, NeverFollowsASymbolicLinkOutOfTheTree) {
    mmtest::ScopedTempFolder tmp;
    const fs::path outside = tmp.Path() / "outside";
    fs::create_directories(outside / "sub");
    mmtest::WriteFile(outside / "keep.txt", "k");
    mmtest::WriteFile(outside / "sub/keep2.txt", "k");
    fs::create_directories(tmp.Path() / "tree/inner");
    fs::create_directory_symlink(outside, tmp.Path() / "tree/link-to-folder");
    fs::create_directory_symlink(outside, tmp.Path() / "tree/inner/deep-link");
    fs::create_symlink(outside / "keep.txt", tmp.Path() / "tree/link-to-file");
    fs::create_symlink(tmp.Path() / "nowhere", tmp.Path() / "tree/dangling");

    EXPECT_TRUE(CDirectoryManager::DeleteFolderTree(tmp / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Path() / "tree")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub/keep2.txt"));

    // A link given as the tree itself is refused: its target keeps everything.
    fs::create_directory_symlink(outside, tmp.Path() / "tree-link");
    EXPECT_FALSE(CDirectoryManager::DeleteFolderTree(tmp / "tree-link"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(tmp.Path() / "tree-link"));
}

TEST(DirectoryManager, ReportsFalseWhenSomethingInsideStays) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete from a read-only folder";
    mmtest::ScopedTempFolder tmp;
    fs::create_directories(tmp.Path() / "tree/locked");
    mmtest::WriteFile(tmp.Path() / "tree/locked/stays", "s");
    mmtest::WriteFile(tmp.Path() / "tree/goes", "g");
    fs::permissions(tmp.Path() / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(CDirectoryManager::DeleteFolderTree(tmp / "tree"));
    EXPECT_FALSE(fs::exists(tmp.Path() / "tree/goes"));
    EXPECT_TRUE(fs::exists(tmp.Path() / "tree/locked/stays"));
}

TEST(DirectoryManager, ParentFolder) {
    EXPECT_EQ(CDirectoryManager::GetParentFolder("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(CDirectoryManager::GetParentFolder("/a/b/"), "/a/b");
    EXPECT_EQ(CDirectoryManager::GetParentFolder("name"), "name");
}
