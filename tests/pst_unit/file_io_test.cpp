#include "platform/pst/ndb/file_io.h"
#include "tests/common/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using pst::ndb::FileIo;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "mm_file_io_XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

// Gathered writes reach the file as if each had been written at once, in the order made:
// scattered pieces, adjoining pieces and overlapping ones (the later write wins).
TEST(FileIo, GatheredWritesLandAsIfWrittenInOrder) {
    TempFolder dir;
    FileIo io;
    ASSERT_TRUE(io.Create((dir.path / "f").string(), nullptr));
    ASSERT_TRUE(io.Write(20, "KLMNO", 5));
    ASSERT_TRUE(io.Write(0, "abcde", 5));
    ASSERT_TRUE(io.Write(5, "fghij", 5));   // adjoins the previous piece
    ASSERT_TRUE(io.Write(3, "XY", 2));      // overlaps: must win over "de"
    ASSERT_TRUE(io.Write2(10, "0123", 4, "4567", 4));
    ASSERT_TRUE(io.Flush());
    ASSERT_TRUE(io.Write(21, "z", 1));      // a later flush overwrites too
    ASSERT_TRUE(io.Close());
    std::string want = "abcXYfghij01234567";
    want += std::string(2, '\0');
    want += "KzMNO";
    EXPECT_EQ(mm::test::ReadWholeFile(dir.path / "f"), want);
}

// A write larger than the gathering buffer goes out directly, after what was gathered before it.
TEST(FileIo, LargeWriteAfterGatheredOnesKeepsTheirOrder) {
    TempFolder dir;
    FileIo io;
    ASSERT_TRUE(io.Create((dir.path / "f").string(), nullptr));
    std::vector<char> big(5 << 20, 'B');
    ASSERT_TRUE(io.Write(0, "small", 5));
    ASSERT_TRUE(io.Write(0, big.data(), big.size()));  // must overwrite "small"
    ASSERT_TRUE(io.Write(big.size() - 3, "end", 3));
    ASSERT_TRUE(io.Close());
    std::string got = mm::test::ReadWholeFile(dir.path / "f");
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(got.substr(0, 5), "BBBBB");
    EXPECT_EQ(got.substr(got.size() - 3), "end");
}

TEST(FileIo, CreateRefusesAnExistingFile) {
    TempFolder dir;
    { std::ofstream(dir.path / "f") << "keep"; }
    FileIo io;
    std::string err;
    EXPECT_FALSE(io.Create((dir.path / "f").string(), &err));
    EXPECT_NE(err.find("cannot create"), std::string::npos);
    EXPECT_EQ(mm::test::ReadWholeFile(dir.path / "f"), "keep");
}
