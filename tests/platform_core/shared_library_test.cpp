#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/shared_library.h"

TEST(SharedLibrary, ResolvesExportsAndReportsFailures) {
    mm::CSharedLibrary lib;
    ASSERT_TRUE(lib.Open("libc.so.6")) << lib.LastError();
    auto length = reinterpret_cast<size_t (*)(const char*)>(lib.Symbol("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(lib.Symbol("no_such_export_anywhere"), nullptr);
    lib.Close();
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_EQ(lib.Symbol("strlen"), nullptr);

    mm::CSharedLibrary missing;
    EXPECT_FALSE(missing.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.LastError().empty());
    EXPECT_EQ(missing.Symbol("strlen"), nullptr);
}
