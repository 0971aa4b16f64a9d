/*
 * Builds four modal-style dialogs in code: a single scan switch, the five scan flags, the snapshot
 * target and the choice of unparsed files. The constructors lay out the controls and bind both
 * buttons, and Cancel ends the dialog without touching the result members. OK runs through OnOK,
 * which copies the controls into those members before calling Finish, so a caller should read them
 * after an OK result. The snapshot and unparsed-file dialogs first pass their input to a rule
 * function in mm::dialogs, whose non-empty answer is shown as a message and keeps the dialog open.
 * Only the scan flags are also written to the settings store.
 */
#include "dialogs/settings_dialogs.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "dialogs/small_dialog_rules.h"
#include "widgets/shell_open.h"
#include "widgets/small_controls.h"

namespace {

// The buttons are children of the dialog itself, so their clicks reach the handlers it binds for
// wxID_OK and wxID_CANCEL. The two stretch spacers centre the pair, which works only if the caller
// adds the row with wxEXPAND.
wxSizer* OkCancel(wxWindow* parent) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(new wxButton(parent, wxID_OK, "OK"), 0, wxRIGHT, 12);
    row->Add(new wxButton(parent, wxID_CANCEL, "Cancel"));
    row->AddStretchSpacer();
    return row;
}

}  // namespace

// ---------------------------------------------------------------- Advance Settings

CDlgAdwanceSettings::CDlgAdwanceSettings(wxWindow* parent)
    : CSmallDialog(parent, 229, "Advance Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_check = new wxCheckBox(this, 1052, "Enable Advance Scan");
    sizer->Add(m_check, 0, wxLEFT | wxRIGHT | wxTOP, 24);
    sizer->Add(OkCancel(this), 0, wxEXPAND | wxALL, 16);
    SetSizerAndFit(sizer);
    // Must follow SetSizerAndFit, which sets a minimum size of its own from the sizer and would
    // replace this one.
    SetMinSize(wxSize(360, -1));
    Fit();
    Bind(wxEVT_BUTTON, &CDlgAdwanceSettings::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

// The member changes only here, so after Cancel it still has the value it had before.
void CDlgAdwanceSettings::OnOK(wxCommandEvent&) {
    m_bEnableAdvanceScan = m_check->GetValue();
    Finish(wxID_OK);
}

// ---------------------------------------------------------------- Settings

CHalcineAdvanceSettingDlg::CHalcineAdvanceSettingDlg(wxWindow* parent, mm::CSettingsStore& store)
    : CSmallDialog(parent, 206, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE), m_store(store) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The index ties everything together: ids[i], texts[i], m_checks[i] and element i of the
    // ScanFlags array are the same flag. Index 2, for example, is control 1084, although it
    // appears last on screen. Reordering these arrays alone would store a tick under another flag.
    const int ids[5] = {1052, 1085, 1084, 1086, 1087};
    const char* texts[5] = {"Ask for EDB database version", "Show all type of items in folder",
                            "Show all messages in folder without checking the content existence",
                            "Consider all Pages of database as badly corrupted",
                            "Get \"From\" field from message table"};
    for (int i = 0; i < 5; ++i) m_checks[i] = new wxCheckBox(this, ids[i], texts[i]);
    // The order on screen: 1052, 1085, 1086, 1087, then 1084 inside the group box.
    for (int i : {0, 1, 3, 4}) sizer->Add(m_checks[i], 0, wxLEFT | wxRIGHT | wxTOP, 12);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Advance Scan  mode setting");
    // The loop above created this box as a child of the dialog; a control laid out by a static box
    // sizer belongs under the static box, so it moves there before being added.
    m_checks[2]->Reparent(group->GetStaticBox());
    group->Add(m_checks[2], 0, wxALL, 8);
    sizer->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(OkCancel(this), 0, wxEXPAND | wxALL, 14);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CHalcineAdvanceSettingDlg::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

// wxWidgets calls this while the dialog is being initialised, so the boxes show m_flags as it
// stands then; a later change to m_flags does not reach them.
bool CHalcineAdvanceSettingDlg::TransferDataToWindow() {
    const auto values = m_flags.AsArray();
    for (int i = 0; i < 5; ++i) m_checks[i]->SetValue(values[i]);
    return true;
}

void CHalcineAdvanceSettingDlg::OnOK(wxCommandEvent&) {
    std::array<bool, 5> values{};
    for (int i = 0; i < 5; ++i) values[i] = m_checks[i]->GetValue();
    m_flags = mm::ui::ScanFlags::FromArray(values);
    // A failed save is reported but does not stop the dialog: m_flags already holds the new
    // choice, and the result is still wxID_OK.
    if (!mm::ui::SaveScanFlags(m_store, m_flags))
        AppMessageBox(this, "The settings could not be saved to " + m_store.File().string());
    Finish(wxID_OK);
}

// ---------------------------------------------------------------- Save Snapshot

CDlgSnapShot::CDlgSnapShot(wxWindow* parent)
    : CSmallDialog(parent, 264, "Save Snapshot", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // A path has no blanks to wrap at: the text wraps anywhere, so a long one is shown whole.
    m_info = new wxTextCtrl(this, 1069, "Static", wxDefaultPosition, wxSize(460, -1),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxTE_CHARWRAP | wxBORDER_NONE);
    m_info->SetBackgroundColour(GetBackgroundColour());
    // Reserves about three text lines, and has to be set before SetSizerAndFit measures the
    // layout.
    m_info->SetMinSize(wxSize(460, 3 * GetCharHeight() + 8));
    sizer->Add(m_info, 0, wxEXPAND | wxALL, 12);
    auto* grid = new wxFlexGridSizer(2, 3, 8, 8);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, "Saving Location :"), 0, wxALIGN_CENTER_VERTICAL);
    m_editLocation = new CXTBrowseEdit(this, 1042, "", wxDefaultPosition, wxSize(300, -1));
    grid->Add(m_editLocation, 1, wxEXPAND);
    auto* browse = new wxButton(this, 1034, "...", wxDefaultPosition, wxSize(36, -1));
    grid->Add(browse);
    grid->Add(new wxStaticText(this, wxID_ANY, "Snapshot Name:"), 0, wxALIGN_CENTER_VERTICAL);
    m_editName = new wxTextCtrl(this, 1043, "", wxDefaultPosition, wxSize(300, -1));
    grid->Add(m_editName, 1, wxEXPAND);
    // Fills the third cell of the second row, which has no browse button, so the grid's two rows
    // of three stay complete.
    grid->AddSpacer(0);
    sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(OkCancel(this), 0, wxEXPAND | wxALL, 14);
    SetSizerAndFit(sizer);
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_editLocation->BrowseForFolder(); });
    Bind(wxEVT_BUTTON, &CDlgSnapShot::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

// Expects UTF-8. ChangeValue sets the text without sending a text event.
void CDlgSnapShot::SetInfo(const std::string& info) {
    m_strInfo = info;
    m_info->ChangeValue(wxString::FromUTF8(info));
}

void CDlgSnapShot::OnOK(wxCommandEvent&) {
    std::string path;
    // An empty refusal means the location and name were accepted and path is filled in. Otherwise
    // the handler returns before Finish, so the entries stay for correction and m_strSnapshotPath
    // keeps its old value.
    const std::string refusal = mm::dialogs::CheckSnapshotTarget(m_editLocation->GetValue().utf8_string(),
                                                                 m_editName->GetValue().utf8_string(), path);
    if (!refusal.empty()) {
        AppMessageBox(this, refusal);
        return;
    }
    m_strSnapshotPath = path;
    Finish(wxID_OK);
}

// ---------------------------------------------------------------- Un parsed files

CDlgSearchUnparsedFiles::CDlgSearchUnparsedFiles(wxWindow* parent, const std::vector<std::string>& offered)
    : CSmallDialog(parent, 289, "Un parsed files", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_listPaths(offered) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                "Some of the files are not parsed , please select files from following to include in "
                                "find."),
               0, wxALL, 12);
    m_listCtrlFiles = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(620, 300),
                                     wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    m_listCtrlFiles->EnableCheckBoxes(true);
    m_listCtrlFiles->AppendColumn("File Path", wxLIST_FORMAT_LEFT, 500);
    // Row i of the list is m_shown[i], and OnOK relies on that match, so the rows must not be
    // sorted or removed on their own.
    m_shown = mm::dialogs::UnparsedRowsShown(m_listPaths);
    for (std::size_t i = 0; i < m_shown.size(); ++i)
        m_listCtrlFiles->InsertItem(static_cast<long>(i), wxString::FromUTF8(m_shown[i]));
    sizer->Add(m_listCtrlFiles, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(OkCancel(this), 0, wxEXPAND | wxALL, 14);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CDlgSearchUnparsedFiles::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

void CDlgSearchUnparsedFiles::OnOK(wxCommandEvent&) {
    // Gathers one tick per row, parallel to m_shown: three rows with the first and last ticked
    // give {true, false, true}.
    std::vector<bool> checked;
    for (long i = 0; i < m_listCtrlFiles->GetItemCount(); ++i) checked.push_back(m_listCtrlFiles->IsItemChecked(i));
    std::vector<std::string> chosen;
    const std::string refusal = mm::dialogs::CheckUnparsedChoice(m_shown, checked, chosen);
    if (!refusal.empty()) {
        AppMessageBox(this, refusal);
        return;
    }
    // The same member carries the offered paths in and the chosen ones out. After Cancel it still
    // holds the full offered list, so the dialog result must be checked before using it.
    m_listPaths = chosen;
    Finish(wxID_OK);
}
