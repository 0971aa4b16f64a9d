// The save engine's document route over the bridge: the window keeps being pumped
// while the office converts, and a missing library is a clear failure.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/bridge_msg_converter.h"
#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/msg/msg_file.h"
#include "tests/items/test_util.h"
#include "tests/common/outside_readers.h"

using namespace items_test;

TEST(BridgeRoute, ConvertsWhilePumpingAndFailsClearlyWithoutTheLibrary) {
    ScratchDir scratch;
    std::string error;
    CPstBridgeLoader unbound;
    CBridgeMsgConverter none(unbound);
    EXPECT_FALSE(none.ConvertMsgToOtherFormat(
        "x.MSG", (scratch / "x.pdf").string(), 6, [] { return false; }, error));
    EXPECT_NE(error.find("not loaded"), std::string::npos) << error;

    REQUIRE_OUTSIDE_READER(items::OfficeConverter::Available(), "LibreOffice");
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    CPstBridgeLoader bridge;
    ASSERT_TRUE(bridge.LoadFrom(MM_PSTBRIDGE_LIB, scratch.path())) << bridge.LastError();
    auto m = items::ImportEmlFile(DataDir() / "items" / "simple.eml");
    ASSERT_TRUE(m);
    ASSERT_TRUE(msg::WriteMsg(*m, (scratch / "1.MSG").string(), &error)) << error;
    CBridgeMsgConverter route(bridge);
    std::atomic<int> polls{0};
    ASSERT_TRUE(route.ConvertMsgToOtherFormat((scratch / "1.MSG").string(), (scratch / "1.pdf").string(), 6,
                                              [&] {
                                                  ++polls;
                                                  return false;
                                              },
                                              error))
        << error;
    EXPECT_EQ(ReadFile(scratch / "1.pdf").substr(0, 5), "%PDF-");
    EXPECT_GT(polls.load(), 0) << "the window was not pumped during the conversion";
    // A stop asked during the conversion takes effect when it ends: the result is the real one.
    ASSERT_TRUE(route.ConvertMsgToOtherFormat((scratch / "1.MSG").string(), (scratch / "1.DOCX").string(), 8,
                                              [] { return true; }, error));
    EXPECT_EQ(ReadFile(scratch / "1.DOCX").substr(0, 2), "PK");
    EXPECT_FALSE(route.ConvertMsgToOtherFormat((scratch / "missing.MSG").string(), (scratch / "2.pdf").string(), 6,
                                               [] { return false; }, error));
    EXPECT_FALSE(error.empty());
}
