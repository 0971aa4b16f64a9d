/*
 * Runs the two modal windows around a save of selected rows and maps the menu's command ids to
 * save codes. A chosen folder passes the network check in TakeBrowsedFolder, then the check in
 * TryAccept when OK is pressed, and ChooseSaveDestination hands it to its caller. ShowSaveResult
 * is a separate step that shows a message and a clickable folder.
 */
#include "dialogs/found_save_dialogs.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <functional>

#include "dialogs/find_model.h"
#include "engine/save_job.h"

// The mapping is spelled out case by case, so it does not depend on the two enums sharing an
// order. An id added to AppendSaveAsItems needs a case here too, or it yields -1.
int SaveAsCodeOfCommand(int commandId) {
    switch (commandId) {
        case ID_SAVE_AS_MSG: return SAVE_AS_MSG;
        case ID_SAVE_AS_EML: return SAVE_AS_EML;
        case ID_SAVE_AS_TXT: return SAVE_AS_TXT;
        case ID_SAVE_AS_RTF: return SAVE_AS_RTF;
        case ID_SAVE_AS_PDF: return SAVE_AS_PDF;
        case ID_SAVE_AS_HTML: return SAVE_AS_HTML;
        case ID_SAVE_AS_MHTML: return SAVE_AS_MHTML;
        case ID_SAVE_AS_DOC: return SAVE_AS_DOC;
        case ID_SAVE_AS_DOCX: return SAVE_AS_DOCX;
        default: return -1;
    }
}

CSavingDlg::CSavingDlg(wxWindow* parent, bool anyFormat)
    : wxDialog(parent, 248, "Saving Path Selection", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    // Refusals from both checks go through this callback. Replacing it after construction keeps a
    // test from blocking on a modal box.
    m_message = [this](const std::string& text) { wxMessageBox(wxString::FromUTF8(text), "Trevalon", wxOK, this); };
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_prompt = new wxStaticText(
        this, 1053,
        anyFormat ? "Please select a location to save file(s)" : "Please select a location to save EML file(s)");
    sizer->Add(m_prompt, 0, wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The field is read-only, so its text changes only through TakeBrowsedFolder.
    m_edPath = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxSize(460, -1), wxTE_READONLY);
    auto* browse = new wxButton(this, 1034, "Browse");
    row->Add(m_edPath, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(browse, 0);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
    // Fitting comes after all controls are added, because the window size is computed from the
    // sizer's contents.
    SetSizerAndFit(sizer);
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Browsing starts at the last accepted folder, which is empty on the first use.
        wxDirDialog dialog(this, "Select the Saving Location", m_strPath, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK) TakeBrowsedFolder(dialog.GetPath().utf8_string());
    });
    // The handler does not call Skip, so the dialog's standard OK handling does not run and a
    // refused folder leaves the window open.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryAccept()) EndModal(wxID_OK);
    });
}

void CSavingDlg::TakeBrowsedFolder(const std::string& folder) {
    if (folder.empty()) return;
    // A refused share also drops an earlier good choice: after "/home/a" and then "//host/share",
    // both the member and the field are empty. An empty argument, by contrast, changes nothing.
    if (mm::dialogs::IsNetworkPath(folder)) {
        m_message(mm::dialogs::kMsgNoNetworkPath);
        m_strPath.clear();
        m_edPath->Clear();
        return;
    }
    m_strPath = folder;
    m_edPath->SetValue(wxString::FromUTF8(folder));
}

bool CSavingDlg::TryAccept() {
    // The folder is checked at the moment of OK, since it may have disappeared after it was
    // browsed.
    const std::string path = m_edPath->GetValue().utf8_string();
    const std::string refusal = mm::dialogs::CheckSaveFolder(path);
    if (!refusal.empty()) {
        m_message(refusal);
        return false;
    }
    m_strPath = path;
    return true;
}

CDlgSavePath::CDlgSavePath(wxWindow* parent, const std::string& message, const std::string& path)
    : wxDialog(parent, 259, "Save Result", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    std::string shown = path;
    // Only leading blanks go: "  /out" has its first other character at 2 and becomes "/out". For
    // a text of blanks alone the search gives npos, and erase empties the string.
    shown.erase(0, shown.find_first_not_of(" \t\r\n"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, 1053, wxString::FromUTF8(message)), 0, wxALL, 10);
    auto* link = new wxGenericHyperlinkCtrl(this, 1056, wxString::FromUTF8(shown), wxString::FromUTF8(shown));
    // The path is captured by value because the local string is gone by the time of a click.
    // Handling the event without Skip keeps the control from opening the text as a web address
    // itself.
    link->Bind(wxEVT_HYPERLINK, [shown](wxHyperlinkEvent&) {
        // The folder opens in the file manager.
        wxLaunchDefaultApplication(wxString::FromUTF8(shown));
    });
    sizer->Add(link, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(sizer);
}

std::string ChooseSaveDestination(wxWindow* parent, bool anyFormat) {
    CSavingDlg dialog(parent, anyFormat);
    // The result code must be tested, because Path() can still hold a browsed folder after a
    // cancel.
    return dialog.ShowModal() == wxID_OK ? dialog.Path() : std::string();
}

void ShowSaveResult(wxWindow* parent, const std::string& message, const std::string& path) {
    CDlgSavePath dialog(parent, message, path);
    dialog.ShowModal();
}

namespace mm::ui {
void AppendSaveAsItems(wxMenu& menu) {
    menu.Append(ID_SAVE_AS_MSG, "Save as MSG");
    menu.Append(ID_SAVE_AS_EML, "Save as EML");
    menu.Append(ID_SAVE_AS_TXT, "Save as TXT");
    menu.Append(ID_SAVE_AS_RTF, "Save as RTF");
    menu.Append(ID_SAVE_AS_PDF, "Save as PDF");
    menu.Append(ID_SAVE_AS_HTML, "Save as HTML");
    menu.Append(ID_SAVE_AS_MHTML, "Save as MHTML");
    menu.Append(ID_SAVE_AS_DOC, "Save as DOC");
    menu.Append(ID_SAVE_AS_DOCX, "Save as DOCX");
}
}  // namespace mm::ui
