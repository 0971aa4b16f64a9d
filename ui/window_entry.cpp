// The program's window: the wx application object, the maximised main window and the first Select File.
//
// MM_TEST_SCRIPT, when set, replaces the first Select File by a list of steps separated by ";" (used by the
// window's checks): "folder:<dir>", "files:<path>|<path>", "select:<node text>", "row:<n>", "wait:<ms>",
// "shot:<png path>", "quit".
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "app/window_entry.h"
#include "ui/folder_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/screenshot.h"
#include "widgets/shell_open.h"

#include "app/prompt.h"

namespace {

// Message boxes of the logic layers, shown over the main window.
class WxPrompt : public IPrompt {
public:
    // Builds the style from one button set and at most one icon, then maps the answer back. The
    // call blocks until the box is closed.
    PromptResult Show(const std::string& text, const std::string& caption, PromptButtons buttons,
                      PromptIcon icon) override {
        long style = 0;
        switch (buttons) {
            case PromptButtons::Ok: style = wxOK; break;
            case PromptButtons::OkCancel: style = wxOK | wxCANCEL; break;
            case PromptButtons::YesNo: style = wxYES_NO; break;
            case PromptButtons::YesNoCancel: style = wxYES_NO | wxCANCEL; break;
            // Shown as OK and Cancel, since wxMessageBox has no Retry button; the answer OK is
            // turned back into Retry below.
            case PromptButtons::RetryCancel: style = wxOK | wxCANCEL; break;
        }
        if (icon == PromptIcon::Error) style |= wxICON_ERROR;
        else if (icon == PromptIcon::Question) style |= wxICON_QUESTION;
        else if (icon == PromptIcon::Information) style |= wxICON_INFORMATION;
        else if (icon == PromptIcon::Exclamation) style |= wxICON_EXCLAMATION;
        // The owner is derived from the top window at the time of the call; without an application
        // object InputOwner is given null.
        const int answer = wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style,
                                        InputOwner(wxTheApp ? wxTheApp->GetTopWindow() : nullptr));
        switch (answer) {
            case wxYES: return PromptResult::Yes;
            case wxNO: return PromptResult::No;
            case wxCANCEL: return buttons == PromptButtons::RetryCancel ? PromptResult::Cancel : PromptResult::Cancel;
            // wxOK ends up here. For RetryCancel it means Retry, for the other sets Ok.
            default: return buttons == PromptButtons::RetryCancel ? PromptResult::Retry : PromptResult::Ok;
        }
    }
};

// Empty parts are dropped: "a;;b;" split at ';' gives "a" and "b", and an empty text gives an
// empty list.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Runs the steps of MM_TEST_SCRIPT one after another on the event loop.
class ScriptRunner : public wxEvtHandler {
public:
    // Replaces the frame's prompts so that a script never waits for a user: the text goes to
    // stderr, a yes/no question is answered yes, and a plain message returns false.
    ScriptRunner(CMainFrame* frame, std::vector<std::string> steps) : frame_(frame), steps_(std::move(steps)) {
        frame_->SetPromptHandler([](const std::string& text, bool yesNo) {
            fprintf(stderr, "prompt: %s\n", text.c_str());
            return yesNo;
        });
    }
    // Call once only, to start the script. Each call binds another timer handler, and two handlers
    // would run two steps per tick. Later steps are started by RunOne itself.
    void Next(int delayMs = 300) {
        timer_.SetOwner(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RunOne(); });
        timer_.StartOnce(delayMs);
    }

private:
    // Runs one step, then starts the one-shot timer again. As the timer is idle during a step, a
    // step that pumps messages is not overtaken by the next one. After the last step the timer
    // stays stopped and the window stays open, unless the script said "quit".
    void RunOne() {
        if (index_ >= steps_.size()) return;
        const std::string step = steps_[index_++];
        // Split at the first colon only, so an argument may hold colons: "shot:/tmp/a:b.png" gives
        // the verb "shot" and the argument "/tmp/a:b.png". Without a colon the whole step is the
        // verb.
        const std::string::size_type colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        int delay = 300;
        if (verb == "folder") {
            frame_->LoadSourceFolder(arg);
        } else if (verb == "files") {
            frame_->LoadSourceFiles(Split(arg, '|'));
        } else if (verb == "select") {
            mm::ui::NodeId found = mm::ui::kNoNode;
            const auto& tree = frame_->Logic().Tree();
            for (mm::ui::NodeId root : tree.Roots())
                tree.ForEachDescendant(root, [&](const mm::ui::FolderNode& n) {
                    // The first node with this text wins. The walk goes on after it, but found no
                    // longer changes.
                    if (found == mm::ui::kNoNode && n.text == arg) found = n.id;
                });
            if (found != mm::ui::kNoNode) {
                frame_->FolderView()->SelectNode(found);
                frame_->Logic().OnFolderSelected(found);
            } else {
                fprintf(stderr, "script: no node \"%s\"\n", arg.c_str());
            }
        } else if (verb == "row") {
            // Rows count from 0. The last argument is the mask of the states to change, so the row
            // becomes both selected and focused.
            frame_->ListView()->Grid()->SetItemState(std::atol(arg.c_str()),
                                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            frame_->Logic().OnRowSelected(static_cast<std::size_t>(std::atol(arg.c_str())));
            delay = 1500;  // the web view renders
        } else if (verb == "wait") {
            // Sets the pause before the next step in place of the usual 300 ms.
            delay = std::atoi(arg.c_str());
        } else if (verb == "shot") {
            fprintf(stderr, "script: screenshot %s: %s\n", arg.c_str(),
                    SaveWindowScreenshot(frame_, arg) ? "ok" : "failed");
        } else if (verb == "quit") {
            frame_->DestroyWindow();
            // Leaves without starting the timer, so no further step touches the destroyed frame.
            return;
        }
        // An unknown verb also gets here: it does nothing and the script goes on.
        timer_.StartOnce(delay);
    }

    CMainFrame* frame_;
    std::vector<std::string> steps_;
    std::size_t index_ = 0;
    wxTimer timer_;
};

class MailMigratorApp : public wxApp {
public:
    bool OnInit() override {
        // Installed before the frame is made, so that messages raised while it is being built
        // already have a way to be shown.
        SetPrompt(&prompt_);
        auto* frame = new CMainFrame();
        frame->Maximize();
        frame->Show();
        SetTopWindow(frame);
        // An empty variable counts as not set and leads to the normal start.
        if (const char* script = std::getenv("MM_TEST_SCRIPT"); script && *script) {
            runner_ = std::make_unique<ScriptRunner>(frame, Split(script, ';'));
            runner_->Next(800);
        } else {
            // Deferred to the event loop, so that OnInit can return before Select File opens.
            frame->CallAfter([frame] { frame->OnSelectFile(); });
        }
        return true;
    }
    // The prompt is a member of this object, so the pointer is withdrawn before the object goes.
    // The runner and its timer are destroyed while the toolkit is still up.
    int OnExit() override {
        SetPrompt(nullptr);
        runner_.reset();
        return wxApp::OnExit();
    }

private:
    WxPrompt prompt_;
    std::unique_ptr<ScriptRunner> runner_;
};

}  // namespace

// Defines no main function; the program enters the toolkit through RunMainWindow.
wxIMPLEMENT_APP_NO_MAIN(MailMigratorApp);

int RunMainWindow(int argc, char** argv) { return wxEntry(argc, argv); }

// Works with or without a running application object. False means that the toolkit could not start
// and nothing was shown, so the caller has to report the text some other way.
bool ShowStartupMessage(const char* text, const char* caption) {
    if (wxTheApp) {
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_EXCLAMATION);
        return true;
    }
    // A plain application object (not the main window's) for the one message box; the program ends after it.
    wxApp::SetInstance(new wxApp);
    // The toolkit takes argc by reference and argv as writable strings, so it gets an array of its
    // own, ended by a null pointer as main's is.
    static char name[] = "MailMigrator";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv)) return false;  // no display
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_EXCLAMATION);
    wxEntryCleanup();
    return true;
}
