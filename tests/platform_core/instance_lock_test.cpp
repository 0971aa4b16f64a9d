#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/instance_lock.h"
#include "platform/core/process.h"
#include "tests/platform_core/scoped_temp.h"

namespace {
// Tries the lock from a separate process; returns its result as an exit code.
int TryFromChild(const std::filesystem::path& file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        mm::CInstanceLock lock;
        ::_exit(static_cast<int>(lock.Acquire(file)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
constexpr int kAcquired = static_cast<int>(mm::CInstanceLock::Result::Acquired);
constexpr int kHeld = static_cast<int>(mm::CInstanceLock::Result::HeldElsewhere);
}  // namespace

TEST(InstanceLock, OneHolderAtATime) {
    mmtest::ScopedTempFolder tmp;
    const auto file = tmp.Path() / "instance.lock";
    mm::CInstanceLock lock;
    ASSERT_EQ(lock.Acquire(file), mm::CInstanceLock::Result::Acquired);
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(TryFromChild(file), kHeld);
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(TryFromChild(file), kAcquired);
}

TEST(InstanceLock, ProgramsStartedByTheHolderDoNotKeepIt) {
    mmtest::ScopedTempFolder tmp;
    const auto file = tmp.Path() / "instance.lock";
    mm::CInstanceLock lock;
    ASSERT_EQ(lock.Acquire(file), mm::CInstanceLock::Result::Acquired);
    mm::SpawnResult child = mm::SpawnProgram("/bin/sleep", {"3"});
    ASSERT_TRUE(child.started) << child.error;
    lock.Release();
    // Had the child inherited the descriptor, the lock would stay held until it ends.
    EXPECT_EQ(TryFromChild(file), kAcquired);
    ::kill(child.pid, SIGTERM);
}

TEST(InstanceLock, UnopenableFileIsAFailureNotAHolder) {
    mmtest::ScopedTempFolder tmp;
    mm::CInstanceLock lock;
    std::string error;
    EXPECT_EQ(lock.Acquire(tmp.Path() / "missing-folder" / "instance.lock", &error), mm::CInstanceLock::Result::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(lock.IsHeld());
}
