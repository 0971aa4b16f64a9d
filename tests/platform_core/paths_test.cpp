#include <gtest/gtest.h>

#include "platform/core/paths.h"

TEST(Paths, OneConverterBetweenTextAndFileSystemForms) {
    struct Case {
        const char* text;  // "\"-separated, as it travels in records
        const char* path;  // "/"-separated
    } cases[] = {
        {"Inbox\\2024\\March", "Inbox/2024/March"},
        {"\\Top of Personal Folders\\Inbox\\", "/Top of Personal Folders/Inbox/"},
        {"single", "single"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mm::BackslashToSlash(c.text), c.path);
        EXPECT_EQ(mm::SlashToBackslash(c.path), c.text);
    }
}

TEST(Paths, SeparatorHelpers) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {
        {"/home/u", "x.eml", "/home/u/x.eml"},
        {"/home/u/", "x.eml", "/home/u/x.eml"},
        {"/home/u//", "/x.eml", "/home/u/x.eml"},
        {"/", "etc", "/etc"},
        {"", "rel", "rel"},
        {"base", "", "base"},
    };
    for (const auto& c : joins) EXPECT_EQ(mm::JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(mm::WithTrailingSlash("/a"), "/a/");
    EXPECT_EQ(mm::WithTrailingSlash("/a/"), "/a/");
    EXPECT_EQ(mm::WithTrailingSlash(""), "");
    EXPECT_EQ(mm::WithoutTrailingSlash("/a/"), "/a");
    EXPECT_EQ(mm::WithoutTrailingSlash("/"), "/");
}
