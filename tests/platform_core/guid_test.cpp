#include <gtest/gtest.h>

#include <set>

#include "platform/core/guid.h"

TEST(GuidText, FreshGuidsAreBracedUpperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string g = mm::NewGuidText();
        ASSERT_EQ(g.size(), 38u);
        ASSERT_TRUE(mm::IsGuidText(g)) << g;
        for (char c : g) ASSERT_FALSE(c >= 'a' && c <= 'z') << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(GuidText, RecognisesOnlyTheBracedForm) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"{71993500-DCC6-49B5-9C61-DE9452108D5A}", true},  {"{71993500-dcc6-49b5-9c61-de9452108d5a}", true},
        {"71993500-DCC6-49B5-9C61-DE9452108D5A", false},    // no braces
        {"{71993500-DCC6-49b5-9C61-DE9452108DSA}", false},  // "S" is not a hex digit
        {"{71993500DDCC6-49B5-9C61-DE9452108D5A}", false},  // dash missing
        {"{71993500-DCC6-49B5-9C61-DE9452108D5A", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mm::IsGuidText(c.text), c.valid) << c.text;
}
