// The MailMigrator program: non-window start-up, the main window, shut-down.
#include "app/prompt.h"
#include "app/startup.h"
#include "app/window_entry.h"

namespace {

// Until the window installs its own, a message (the refusal of a second instance) is a message box
// of the window toolkit; without a display it goes to standard error, and questions get their
// negative answer.
class StartupPrompt : public IPrompt {
public:
    PromptResult Show(const std::string& text, const std::string& caption, PromptButtons buttons,
                      PromptIcon icon) override {
        if (buttons == PromptButtons::Ok && ShowStartupMessage(text.c_str(), caption.c_str())) return PromptResult::Ok;
        return GetStandardErrorPrompt().Show(text, caption, buttons, icon);
    }
};

StartupPrompt g_startupPrompt;

}  // namespace

int main(int argc, char** argv) {
    SetPrompt(&g_startupPrompt);
    int exitCode = 1;  // refused: another instance runs
    if (StartApplication(argc, argv)) exitCode = RunMainWindow(argc, argv);
    ShutdownApplication();
    return exitCode;
}
