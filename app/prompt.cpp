#include "app/prompt.h"

#include <cstdio>

namespace {

class StandardErrorPrompt : public IPrompt {
public:
    PromptResult Show(const std::string& text, const std::string& caption, PromptButtons buttons, PromptIcon) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        switch (buttons) {
            case PromptButtons::Ok: return PromptResult::Ok;
            case PromptButtons::YesNo: return PromptResult::No;
            default: return PromptResult::Cancel;
        }
    }
};

StandardErrorPrompt g_standardErrorPrompt;
IPrompt* g_prompt = nullptr;

}  // namespace

void SetPrompt(IPrompt* prompt) { g_prompt = prompt; }

IPrompt& GetPrompt() { return g_prompt ? *g_prompt : g_standardErrorPrompt; }

IPrompt& GetStandardErrorPrompt() { return g_standardErrorPrompt; }

PromptResult ShowPrompt(const std::string& text, PromptButtons buttons, PromptIcon icon) {
    return GetPrompt().Show(text, kProductTitle, buttons, icon);
}
