#include <gtest/gtest.h>

#include "app/app.h"
#include "app/prompt.h"

TEST(PropertyNames, LookupByIdWithHexFallback) {
    CRavelstoneApp app;
    app.AddPropertyName(0x0037001F, 0, "PR_SUBJECT_W");
    app.AddPropertyName(0x0037001E, 1, "PR_SUBJECT_A");   // same id: the first row wins
    app.AddNamedPropertyName(0x8501, nullptr, "PidLidReminderDelta", 3, "Reminders");
    app.AddPropertyName(0x85010003, 0, "tag row with the same id as the LID");
    ASSERT_EQ(app.m_listPropIds.size(), app.m_listPropNames.size());
    EXPECT_EQ(app.m_listPropIds[0], 0x0037u);
    EXPECT_EQ(app.m_listPropIds[2], 0x8501u);

    EXPECT_EQ(app.GetPropertyName(0x0037), "PR_SUBJECT_W");
    EXPECT_EQ(app.GetPropertyName(0x8501), "PidLidReminderDelta");
    EXPECT_EQ(app.GetPropertyName(0x1234), "0x00001234");
    EXPECT_EQ(app.GetPropertyName(0x0037001F), "0x0037001F");   // a whole tag is not an id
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
