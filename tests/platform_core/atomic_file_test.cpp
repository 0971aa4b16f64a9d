#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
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
        ASSERT_TRUE(mm::WriteFileAtomically(path, std::string("old")));
        std::string error;
        bool ok = mm::WriteFileAtomically(
            path,
            [&](int fd) {
                if (!mm::WriteAll(fd, "first piece|", 12)) return false;
                if (c.failAfterFirstPiece) {
                    errno = ENOSPC;
                    return false;
                }
                return mm::WriteAll(fd, "second piece", 12);
            },
            0600, &error, false);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("No space left"), std::string::npos) << error;
        }
        std::string contents;
        ASSERT_TRUE(mm::ReadWholeFile(path, contents)) << c.name;
        EXPECT_EQ(contents, c.expected) << c.name;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << c.name << ": a temporary file was left";
    }
}

}  // namespace
