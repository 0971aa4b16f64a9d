// The frame's snapshot, help, support, About and settings commands.
#include "ui/window_commands.h"

#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <unistd.h>

#include "dialogs/about_box.h"
#include "dialogs/settings_dialogs.h"
#include "dialogs/text_panels.h"
#include "platform/core/settings.h"
#include "ui/main_frame.h"
#include "ui/progress_window.h"
#include "ui/snapshot_file.h"
#include "ui/toolbar_customize.h"
#include "widgets/shell_open.h"
#include "widgets/small_controls.h"

using namespace mm::ui;

// The task pane must exist before this runs, because OnAppLook uses m_wndTaskPane without a test.
// A frame without a tool bar or status bar is fine; both are tested for null.
void CMainFrame::InitWindowCommands() {
    m_snapshots = std::make_unique<SnapshotCommands>(m_logic, *this);
    m_scanFlags = LoadScanFlags(mm::UserSettings());
    const int look = ApplyLook(mm::UserSettings());
    // The logo strip at the far end of the toolbar.
    if (wxToolBar* bar = GetToolBar()) {
        // The stretchable space takes up the free width and so pushes the logo to the far end.
        // Realize has to come after both additions, as it lays out what was added.
        bar->AddStretchableSpace();
        bar->AddControl(new CDlgLogoTop(bar));
        bar->Realize();
    }
    // Applied after the logo strip is in place. This goes through the same path as a later change
    // of look, so a valid look is also written back to the settings at startup.
    OnAppLook(look);
    // The look commands and their radio check (no menu item or button carries them).
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { OnAppLook(kLookFirst + e.GetId() - ID_APP_LOOK_FIRST); },
        ID_APP_LOOK_FIRST, ID_APP_LOOK_LAST);
    // Ids and looks run in parallel: ID_APP_LOOK_FIRST + 3 stands for look kLookFirst + 3, and its
    // check is set only while m_nAppLook holds that value.
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& e) { e.Check(kLookFirst + e.GetId() - ID_APP_LOOK_FIRST == m_nAppLook); },
        ID_APP_LOOK_FIRST, ID_APP_LOOK_LAST);
    // The dialogs' message boxes are the window's.
    SetAppMessageHandler([this](const std::string& text) { ShowMessage(text); });
    Bind(EVT_SHOW_HELP, [this](wxCommandEvent&) { OnHelpContents(); });
    // The hook sees a key before the focused control does. Plain F1 ends here; every other key, F1
    // with a modifier included, must be skipped on or the controls would get no keyboard input.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE) {
            OnHelpInfo();
            return;
        }
        event.Skip();
    });
}

// True means the id belongs to this group, not that the command succeeded: a cancelled dialog
// still gives true. False leaves the id to the caller.
bool CMainFrame::OnWindowCommand(int id) {
    switch (id) {
        case ID_SAVE_SNAPSHOT: OnSaveSnapshot(); return true;
        case ID_LOAD_SNAPSHOT: OnLoadSnapshot(); return true;
        case ID_HELP_CONTENTS: OnHelpContents(); return true;
        case ID_CONTACT_SUPPORT: OnContactSupport(); return true;
        case ID_APP_ABOUT: OnAppAbout(); return true;
        case ID_SETTINGS: OnSettings(); return true;
        case ID_ADVANCE_SETTINGS: OnAdvanceSettings(); return true;
        case ID_CUSTOMIZE: OnCustomize(); return true;
        default: return false;
    }
}

void CMainFrame::OnSaveSnapshot() {
    // Save gets the path through this callback. A cancelled dialog comes back as an empty string,
    // the same value as an empty path.
    m_snapshots->Save([this](const std::string& source) {
        CDlgSnapShot dialog(this);
        dialog.SetInfo(source);
        return dialog.ShowModal() == wxID_OK ? dialog.m_strSnapshotPath : std::string();
    });
}

void CMainFrame::OnLoadSnapshot() {
    // Asked before the chooser opens, so a refused load does not first make the user pick a file.
    if (!m_snapshots->BeginLoad()) return;
    // The chooser lists both spellings of the extension (the desktop's file chooser matches case).
    wxFileDialog dialog(this, "Open", "", "", "Snp File(*.qvsonp)|*.qvsonp;*.QVSONP", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    LoadSnapshotFile(dialog.GetPath().utf8_string());
}

// Also the way to load a known path without the chooser. The progress window may not exist; when
// it does, its three lines and its bar are cleared first so that nothing from an earlier operation
// stays visible.
void CMainFrame::LoadSnapshotFile(const std::string& path) {
    if (path.empty()) return;
    if (m_pProgressDlg) {
        for (int line = 1; line <= 3; ++line) m_pProgressDlg->SetLine(line, "");
        m_pProgressDlg->ResetProgress();
    }
    m_snapshots->Load(path);
}

// A folder set in m_helpFolder wins over the one beside the program. Both help commands ask here,
// so they look in the same place.
std::string CMainFrame::HelpFolder() const { return m_helpFolder.empty() ? ProgramFolder() + "/help" : m_helpFolder; }

void CMainFrame::OnHelpContents() {
    const std::string path = HelpFilePath(HelpFolder()).string();
    // A missing file and a file that could not be opened get different messages, hence the
    // existence test before ShellOpen.
    if (::access(path.c_str(), F_OK) != 0) {
        ShowMessage(HelpMissingMessage());
        return;
    }
    if (!ShellOpen(path)) ShowMessage(HelpNotOpenedMessage(path));
}

// Unlike OnHelpContents, a missing help file is passed over in silence here; only a failed opening
// of an existing file is reported.
void CMainFrame::OnHelpInfo() {
    const std::string path = HelpFilePath(HelpFolder()).string();
    if (::access(path.c_str(), F_OK) == 0 && !ShellOpen(path)) ShowMessage(HelpNotOpenedMessage(path));
}

void CMainFrame::OnContactSupport() {
    if (!ShellOpen(AddressTarget(mm::UserSettings(), Address::SupportPage)))
        ShowMessage(AddressNotOpenedMessage(mm::UserSettings(), Address::SupportPage));
}

void CMainFrame::OnAppAbout() {
    CAboutDlg1 dialog(this, mm::UserSettings());
    dialog.ShowModal();
}

void CMainFrame::OnSettings() {
    CHalcineAdvanceSettingDlg dialog(this, mm::UserSettings());
    dialog.m_flags = m_scanFlags;
    // After OK the flags are read again from the settings, not copied from the dialog. On cancel
    // m_scanFlags keeps its value.
    if (dialog.ShowModal() == wxID_OK) m_scanFlags = LoadScanFlags(mm::UserSettings());
}

void CMainFrame::OnAdvanceSettings() {
    CDlgAdwanceSettings dialog(this);
    if (dialog.ShowModal() == wxID_OK)
        CallAfter([this] {
            // Runs from the event loop, once the settings dialog on the stack above is gone. The
            // window may have begun to close in between, so the flag is tested at that moment.
            if (!m_bDestroying) OnSelectFile();
        });
}

void CMainFrame::OnCustomize() {
    // The dialog keeps a reference to the tool bar, so both bars must exist before it is made.
    // While m_pCustomize is set, the same modeless window is shown again and raised.
    if (!GetMenuBar() || !GetToolBar()) return;
    if (!m_pCustomize) m_pCustomize = new CToolbarCustomize(this, *GetMenuBar(), *GetToolBar());
    m_pCustomize->Show();
    m_pCustomize->Raise();
}

void CMainFrame::OnAppLook(int lookId) {
    // An unknown id leaves the colours, m_nAppLook and the stored setting as they were.
    const LookPalette* look = LookOf(lookId);
    if (!look) return;
    m_nAppLook = lookId;
    // Palette values are 0xRRGGBB: 0x336699 gives red 51, green 102, blue 153.
    auto colour = [](std::uint32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); };
    // What the toolkit lets the program paint: its own surfaces. Menus, tool buttons, tabs and scroll bars are drawn
    // by the desktop's theme.
    if (wxToolBar* bar = GetToolBar()) bar->SetBackgroundColour(colour(look->face));
    if (wxStatusBar* status = GetStatusBar()) status->SetBackgroundColour(colour(look->face));
    m_wndTaskPane->SetBackgroundColour(colour(look->pane));
    for (wxStaticText* heading : m_taskHeadings) heading->SetForegroundColour(colour(look->heading));
    for (wxGenericHyperlinkCtrl* link : m_taskLinks) {
        link->SetNormalColour(colour(look->link));
        // The same colour as an unvisited link, so a command link does not change its look once it
        // has been clicked.
        link->SetVisitedColour(colour(look->link));
        link->SetBackgroundColour(colour(look->pane));
    }
    Layout();
    Refresh();
    StoreLook(mm::UserSettings(), lookId);
}
