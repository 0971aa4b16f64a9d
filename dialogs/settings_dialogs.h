// The small settings and utility dialogs the main window opens: Advance Settings, Settings (the five scan
// flags), Save Snapshot (location and name of a snapshot file) and Un parsed files (which sources a search
// includes). Each shows its controls and hands the user's entries back in members; the opener acts on them.
#pragma once

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "dialogs/dialog_base.h"
#include "platform/core/settings.h"
#include "widgets/window_settings.h"

class CXTBrowseEdit;

// "Advance Settings": one flag, unchecked at every opening.
class CDlgAdwanceSettings : public CSmallDialog {
public:
    explicit CDlgAdwanceSettings(wxWindow* parent);
    wxCheckBox* CheckBox() { return m_check; }
    bool m_bEnableAdvanceScan = false;

private:
    void OnOK(wxCommandEvent& event);
    wxCheckBox* m_check = nullptr;
};

// "Settings": the five scan flags, written to the settings file on OK.
class CHalcineAdvanceSettingDlg : public CSmallDialog {
public:
    CHalcineAdvanceSettingDlg(wxWindow* parent, mm::CSettingsStore& store);
    // Set by the opener before the dialog is shown.
    mm::ui::ScanFlags m_flags;
    wxCheckBox* CheckBox(int index) { return m_checks[index]; }  // 0..4 as Check1..Check5
    bool TransferDataToWindow() override;

private:
    void OnOK(wxCommandEvent& event);
    mm::CSettingsStore& m_store;
    wxCheckBox* m_checks[5] = {};
};

// "Save Snapshot": where and under which name one source's snapshot is written.
class CDlgSnapShot : public CSmallDialog {
public:
    explicit CDlgSnapShot(wxWindow* parent);
    void SetInfo(const std::string& info);  // the source path shown at the top
    wxTextCtrl* NameEdit() { return m_editName; }
    CXTBrowseEdit* LocationEdit() { return m_editLocation; }
    std::string m_strInfo;
    std::string m_strSnapshotPath;  // the result after OK

private:
    void OnOK(wxCommandEvent& event);
    wxTextCtrl* m_info = nullptr;
    wxTextCtrl* m_editName = nullptr;
    CXTBrowseEdit* m_editLocation = nullptr;
};

// "Un parsed files": the offered paths (shown last first) with check boxes; OK leaves the checked ones.
class CDlgSearchUnparsedFiles : public CSmallDialog {
public:
    CDlgSearchUnparsedFiles(wxWindow* parent, const std::vector<std::string>& offered);
    wxListCtrl* List() { return m_listCtrlFiles; }
    std::vector<std::string> m_listPaths;  // in: offered; out after OK: checked, top to bottom

private:
    void OnOK(wxCommandEvent& event);
    wxListCtrl* m_listCtrlFiles = nullptr;
    std::vector<std::string> m_shown;
};
