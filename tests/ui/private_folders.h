// Each test program gets its own runtime, settings, state and data folders, removed at the end: the preview folder,
// the temporary copies of messages, the agent's socket and the settings file of one program must not be touched by
// another running beside it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace mm::test {

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "mm-test-program-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
        for (const char* sub : {"runtime", "config", "state", "data"}) std::filesystem::create_directories(root_ / sub);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Included once per test program: the folders are set up before the first test and removed after the last.
inline PrivateFolders* const kPrivateFolders = static_cast<PrivateFolders*>(
    ::testing::AddGlobalTestEnvironment(new PrivateFolders));

}  // namespace mm::test
