#include <gtest/gtest.h>

#include "app/app.h"
#include "app/prompt.h"

TEST(PropertyNames, LookupByIdWithHexFallback) {
    CRavelstoneApp app;  // holds the first stage of the dictionary
    const size_t base = app.m_listPropIds.size();
    app.AddPropertyName(0xF0F1001F, 0, "PR_TEST_W");
    app.AddPropertyName(0xF0F1001E, 1, "PR_TEST_A");  // same id: the first row wins
    app.AddNamedPropertyName(0xF0F2, nullptr, "PidLidTest", 3, "Reminders");
    app.AddPropertyName(0xF0F20003, 0, "tag row with the same id as the LID");
    app.AddNamedPropertyName(0x12345, nullptr, "PidLidAboveSixteenBits", 3, "General");
    ASSERT_EQ(app.m_listPropIds.size(), app.m_listPropNames.size());
    EXPECT_EQ(app.m_listPropIds[base + 0], 0xF0F1u);
    EXPECT_EQ(app.m_listPropIds[base + 2], 0xF0F2u);
    EXPECT_EQ(app.m_listPropIds[base + 4], 0x12345u);  // a LID is stored unshifted

    EXPECT_EQ(app.GetPropertyName(0xF0F1), "PR_TEST_W");
    EXPECT_EQ(app.GetPropertyName(0xF0F2), "PidLidTest");
    EXPECT_EQ(app.GetPropertyName(0x12345), "PidLidAboveSixteenBits");
    EXPECT_EQ(app.GetPropertyName(0x1234), "0x00001234");
    EXPECT_EQ(app.GetPropertyName(0x0037001F), "0x0037001F");  // a whole tag is not an id
    EXPECT_EQ(app.GetPropertyName(0xFFFFFFFFu), "0xFFFFFFFF");
}

TEST(Prompt, InstalledPromptReceivesTheProgramsMessages) {
    struct Recorder : IPrompt {
        std::string text, caption;
        PromptIcon icon = PromptIcon::None;
        PromptResult Show(const std::string& t, const std::string& c, PromptButtons, PromptIcon i) override {
            text = t;
            caption = c;
            icon = i;
            return PromptResult::Yes;
        }
    } recorder;
    SetPrompt(&recorder);
    EXPECT_EQ(ShowPrompt("hello", PromptButtons::YesNo, PromptIcon::Question), PromptResult::Yes);
    SetPrompt(nullptr);
    EXPECT_EQ(recorder.text, "hello");
    EXPECT_EQ(recorder.caption, "Trevalon");
    EXPECT_EQ(recorder.icon, PromptIcon::Question);
    // Without a window a question is answered with its negative choice.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowPrompt("Continue?", PromptButtons::YesNo, PromptIcon::Question), PromptResult::No);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trevalon: Continue?\n");
}
