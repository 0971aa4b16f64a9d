#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/fd_io.h"
#include "scoped_temp.h"

// The one read at an offset: all that was asked, fewer where the file ends (errno 0), or what
// came before a failure (errno set); the file position never moves.
TEST(ReadAllAt, ReadsWholeRangesAndTellsTheEndFromAFailure) {
    mmtest::ScopedTempFolder folder;
    const std::string path = (folder.Path() / "data").string();
    const std::string content = "0123456789abcdefghij";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(mm::WriteAllAt(fd, content.data(), content.size(), 0));
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    struct Case {
        const char* name;
        int fd;
        size_t size;
        off_t offset;
        std::string expected;
        int error;  // errno after a short read
    } cases[] = {
        {"whole file", fd, content.size(), 0, content, 0},
        {"middle", fd, 5, 10, "abcde", 0},
        {"nothing asked", fd, 0, 4, "", 0},
        {"runs past the end", fd, 8, 16, "ghij", 0},
        {"starts at the end", fd, 4, off_t(content.size()), "", 0},
        {"starts beyond the end", fd, 4, 100, "", 0},
        {"closed descriptor", -1, 4, 0, "", EBADF},
        {"no offset on a pipe", pipeFds[0], 4, 0, "", ESPIPE},
    };
    for (const auto& c : cases) {
        std::string buffer(c.size, '\xAA');
        errno = 12345;
        size_t got = mm::ReadAllAt(c.fd, buffer.data(), c.size, c.offset);
        EXPECT_EQ(buffer.substr(0, got), c.expected) << c.name;
        if (got < c.size) {
            EXPECT_EQ(errno, c.error) << c.name;
        }
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << c.name;
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(fd);
}
