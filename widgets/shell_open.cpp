/*
 * Opens targets with the desktop's programs and shows the application's message box, unless a
 * replacement function has been set. The two replacements live in function-local statics, which
 * exist from their first use, so a setter works however early it is called.
 */
#include "widgets/shell_open.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace {
ShellOpener& Opener() {
    static ShellOpener opener;
    return opener;
}
AppMessageHandler& MessageHandler() {
    static AppMessageHandler handler;
    return handler;
}
}  // namespace

bool ShellOpen(const std::string& target) {
    // The replacement comes before the empty check, so it also receives empty targets.
    if (Opener()) return Opener()(target);
    if (target.empty()) return false;
    // A failure is the caller's to report in its own words: no toolkit error box.
    wxLogNull quiet;
    const wxString text = wxString::FromUTF8(target);
    if (text.StartsWith("http://") || text.StartsWith("https://") || text.StartsWith("mailto:"))
        return wxLaunchDefaultBrowser(text);
    return wxLaunchDefaultApplication(text);
}

void SetShellOpener(ShellOpener opener) { Opener() = std::move(opener); }

wxWindow* InputOwner(wxWindow* fallback) {
    // New top-level windows are appended to this list, so walking it backwards meets a dialog
    // before the window it was opened over.
    for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
        wxWindow* window = *it;
        if (window->IsShown() && window->IsEnabled() && !window->IsBeingDeleted()) return window;
    }
    return fallback;
}

void AppMessageBox(wxWindow* parent, const std::string& text) {
    if (MessageHandler()) {
        MessageHandler()(text);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), "Trevalon", wxOK, InputOwner(parent));
}

void SetAppMessageHandler(AppMessageHandler handler) { MessageHandler() = std::move(handler); }

wxDEFINE_EVENT(EVT_SHOW_HELP, wxCommandEvent);
