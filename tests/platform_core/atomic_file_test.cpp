/*
 * Checks two ways of writing a file through a callback that receives a descriptor: one replaces an
 * existing target, the other refuses to. Each test walks a table of cases, each in a fresh folder,
 * with a callback that writes two pieces or fails after the first. Afterwards it compares the
 * result, the error, the target's contents and the number of files in the folder, which would
 * reveal a leftover temporary.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <string>

#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"
#include "scoped_temp.h"

namespace {

// Contents written in pieces by the caller: the target is the whole new file or the old one, and
// no temporary file is left either way.
TEST(WriteFileAtomically, WritesPiecesInPlaceOfTheOldFileOrLeavesItWhole) {
    struct Case {
        const char* name;
        bool failAfterFirstPiece;
        bool ok;
        std::string expected;
    } cases[] = {
        {"every piece written", false, true, "first piece|second piece"},
        {"the writer fails half way", true, false, "old"},
    };
    for (const auto& c : cases) {
        mmtest::ScopedTempFolder folder;
        const std::string path = (folder.Path() / "message.eml").string();
        // The old contents have to be there first, so that a failed write can be told from one
        // that damaged the target.
        ASSERT_TRUE(mm::WriteFileAtomically(path, std::string("old")));
        std::string error;
        bool ok = mm::WriteFileAtomically(
            path,
            [&](int fd) {
                if (!mm::WriteAll(fd, "first piece|", 12)) return false;
                if (c.failAfterFirstPiece) {
                    // The callback reports its failure by returning false with errno set; the
                    // error text checked below has to carry the message for that errno.
                    errno = ENOSPC;
                    return false;
                }
                return mm::WriteAll(fd, "second piece", 12);
            },
            0600, &error, false);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The error text is expected to be empty exactly when the write succeeds.
        EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("No space left"), std::string::npos) << error;
        }
        std::string contents;
        ASSERT_TRUE(mm::ReadWholeFile(path, contents)) << c.name;
        EXPECT_EQ(contents, c.expected) << c.name;
        size_t files = 0;
        // Only the target may remain, so the count is 1 whether the write succeeded or failed.
        for (const auto& e : std::filesystem::directory_iterator(folder.Path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << c.name << ": a temporary file was left";
    }
}

// A new file is made whole or not at all, and a file already there is never replaced: the
// folder ends with the new file, or with what it held before, and no temporary.
TEST(WriteNewFile, MakesTheWholeFileOnlyWhereNoneIs) {
    struct Case {
        const char* name;
        bool fileThere;
        bool writerFails;
        bool ok;
        // Compared only when the call fails; the 0 of the successful case is not checked.
        int errnoAfter;
        const char* expected;  // the target's contents afterwards; null: no target
    } cases[] = {
        {"a new file", false, false, true, 0, "first piece|second piece"},
        {"a file is there", true, false, false, EEXIST, "old"},
        {"the writer fails half way", false, true, false, ENOSPC, nullptr},
        {"the writer fails where a file is", true, true, false, ENOSPC, "old"},
    };
    for (const auto& c : cases) {
        mmtest::ScopedTempFolder folder;
        const std::string path = (folder.Path() / "1.msg").string();
        if (c.fileThere) {
            ASSERT_TRUE(mm::WriteFileAtomically(path, std::string("old")));
        }
        std::string error;
        // Cleared so that an errno seen after a failure was set during this call, not by the setup
        // above.
        errno = 0;
        bool ok = mm::WriteNewFile(
            path,
            [&](int fd) {
                if (!mm::WriteAll(fd, "first piece|", 12)) return false;
                // When a file is there and the writer fails as well, the table expects ENOSPC, not
                // EEXIST: the writer's own failure is the one reported.
                if (c.writerFails) {
                    errno = ENOSPC;
                    return false;
                }
                return mm::WriteAll(fd, "second piece", 12);
            },
            0644, &error);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(errno, c.errnoAfter) << c.name;
            EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        }
        std::string contents;
        // Reading must fail where no target is expected, which shows that a failed write left no
        // partial file under the final name.
        EXPECT_EQ(mm::ReadWholeFile(path, contents), c.expected != nullptr) << c.name;
        if (c.expected) {
            EXPECT_EQ(contents, c.expected) << c.name;
        }
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, c.expected ? 1u : 0u) << c.name << ": a temporary file was left";
        if (ok) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The mask drops the file type bits from st_mode and leaves the permissions to compare
            // with the mode passed in.
            EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
        }
    }
}

}  // namespace
