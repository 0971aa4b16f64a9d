// The mail-kit fixture messages, imported as items and saved as item files:
// every property comes back, a second save gives the same bytes, and
// olecfexport reads each file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/items/import_eml.h"
#include "platform/msg/msg_file.h"
#include "tests/msg/samples.h"

using namespace msgtest;
namespace fs = std::filesystem;

TEST(MsgFixtures, EveryFixtureSurvivesSaveAndRead) {
    TempDir dir;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(MM_TEST_DATA_DIR) / "eml")) {
        if (entry.path().extension() != ".eml" && entry.path().extension() != ".emlx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        std::string err;
        auto item = items::ImportEmlFile(entry.path(), &err);
        ASSERT_TRUE(item) << err;
        std::string first = dir.File("first.msg"), second = dir.File("second.msg");
        ASSERT_TRUE(msg::WriteMsg(*item, first, &err)) << err;
        auto back = msg::ReadMsg(first, &err);
        ASSERT_TRUE(back) << err;
        EXPECT_EQ(Diff(ExpectedAfterWrite(*item), *back), "");
        ASSERT_TRUE(msg::WriteMsg(*back, second, &err)) << err;
        EXPECT_TRUE(ReadFile(first) == ReadFile(second)) << "a second save changed the bytes";

        std::string out;
        EXPECT_EQ(msgtest::Run("/usr/bin/olecfexport -t '" + dir.File("x") + "' '" + first + "'", &out), 0) << out;
        EXPECT_TRUE(fs::exists(dir.path() / "x.export" / "__properties_version1.0"));
        EXPECT_TRUE(fs::exists(dir.path() / "x.export" / "__nameid_version1.0"));
        fs::remove_all(dir.path() / "x.export");
    }
    EXPECT_GT(seen, 0) << "no fixtures found";
}
