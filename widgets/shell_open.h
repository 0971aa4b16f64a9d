// Opening pages, mail addresses and files with the desktop's programs (the shell's "open"), and the program's
// message box for the dialogs. Both can be replaced (the window's checks record instead of opening).
#pragma once

#include <functional>
#include <string>

class wxWindow;

// Opens a web page ("http://", "https://"), a mail window ("mailto:") or a local file or folder with the
// desktop's program for it. Returns false when nothing could be started.
bool ShellOpen(const std::string& target);
using ShellOpener = std::function<bool(const std::string& target)>;
// Replaces what ShellOpen does; an empty function restores the desktop's.
void SetShellOpener(ShellOpener opener);

// The window that takes the user's input now: the newest shown and enabled top-level window (a modal dialog or
// wizard, the Find window while it runs, the progress window during a job), else `fallback`. Message boxes and
// choosers belong to it, so that closing them gives the focus back to it and never raises the main window over
// an open dialog.
wxWindow* InputOwner(wxWindow* fallback);

// The application's message box with an OK button (owned by the window that takes input).
void AppMessageBox(wxWindow* parent, const std::string& text);
using AppMessageHandler = std::function<void(const std::string& text)>;
void SetAppMessageHandler(AppMessageHandler handler);

#include <wx/event.h>
// Asks the main window for its help file (the help links of the dialogs); the event's integer is the topic.
wxDECLARE_EVENT(EVT_SHOW_HELP, wxCommandEvent);
