// Dialogs about Exchange database files, scanning and PST output that no command of the program opens. They are
// complete as dialogs; their Windows-only actions are replaced: the debug list's dump goes to a file the user
// picks, free space is measured on the chosen folder itself, and the Ghostscript download page is a setting.
#pragma once

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/dialog_base.h"
#include "dialogs/small_dialog_rules.h"
#include "platform/core/settings.h"

class CdlgPreview;
class CMYXTHyperLink;
class CXTBrowseEdit;

// A banner panel on white.
class CTobrinSelectEDBFileDlgRecoveryFix : public wxPanel {
public:
    explicit CTobrinSelectEDBFileDlgRecoveryFix(wxWindow* parent);
};

// "Information": the notice after a quick scan.
class CCUstomMessage : public CSmallDialog {
public:
    explicit CCUstomMessage(wxWindow* parent);
};

// "Select EDB File Version".
class CDlgAskForVersion : public CSmallDialog {
public:
    explicit CDlgAskForVersion(wxWindow* parent);
    bool m_bVersion2007OrLater = false;
    wxRadioButton* Radio(int id) { return dynamic_cast<wxRadioButton*>(FindWindow(id)); }
};

// "Temp path selection": a scratch folder on a file system with at least m_nRequiredSpace free bytes.
class CDlgChangeTempPath : public CSmallDialog {
public:
    CDlgChangeTempPath(wxWindow* parent, std::int64_t requiredSpace);
    wxTextCtrl* PathEdit() { return m_editPath; }
    // How free space is measured (the file system of the chosen folder); replaceable.
    mm::dialogs::DiskSpaceQuery m_spaceQuery = mm::dialogs::GetDiskSpaceInfo;
    std::int64_t m_nRequiredSpace = 0;
    std::string m_strTempPath;  // the result after OK

private:
    void OnBrowse(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    wxTextCtrl* m_editPath = nullptr;
    CXTBrowseEdit* m_browseEdit = nullptr;
};

// The notice of a rebuilt database with a link to its folder and one to the help.
extern std::string g_strRebuiltFolder;
class CDlgCustomeMessageBox : public CSmallDialog {
public:
    // `path`: the rebuilt file; `helpTarget` receives EVT_SHOW_HELP with topic 565 (not owned).
    CDlgCustomeMessageBox(wxWindow* parent, const std::string& path, wxWindow* helpTarget);
    CMYXTHyperLink* FolderLink() { return m_linkFolder; }
    std::string m_strPath;

private:
    CMYXTHyperLink* m_linkFolder = nullptr;
    wxWindow* m_pHelpTarget = nullptr;
};

// A raw property list; a double click writes its rows to a text file the user picks.
class CdlgDebugDlg : public CSmallDialog {
public:
    explicit CdlgDebugDlg(wxWindow* parent);
    wxListCtrl* List() { return m_list; }
    void AddRow(const std::vector<std::string>& cells);
    // Writes the rows, top to bottom, to `file`; false when it could not be written.
    bool DumpTo(const std::string& file);

private:
    wxListCtrl* m_list = nullptr;
};

// "Information": Ghostscript is missing; the link shows and opens the configured download page.
class CDlgGhostScriptMissing : public CSmallDialog {
public:
    CDlgGhostScriptMissing(wxWindow* parent, const mm::CSettingsStore& settings);
    CMYXTHyperLink* DownloadLink() { return m_linkDownload; }

private:
    CMYXTHyperLink* m_linkDownload = nullptr;
    std::string m_address;
};

// An empty wizard page.
class CDlgPageSecond1 : public wxPanel {
public:
    explicit CDlgPageSecond1(wxWindow* parent);
};

// A tab window holding a preview as its tab "Normal Preview".
class CDlgTabView : public wxPanel {
public:
    explicit CDlgTabView(wxWindow* parent);
    wxNotebook* Tabs() { return m_tabWnd; }
    CdlgPreview* Preview() { return m_preview; }

private:
    wxNotebook* m_tabWnd = nullptr;
    CdlgPreview* m_preview = nullptr;
};

// A PST file or an Exchange Server mailbox as target.
class CSaveSelectionDlg : public CSmallDialog {
public:
    explicit CSaveSelectionDlg(wxWindow* parent);
    void SelectTarget(int target);  // as a click on "Save in PST" (0) or "Save in Exchange Server" (1)
    wxTextCtrl* Edit(int id) { return dynamic_cast<wxTextCtrl*>(FindWindow(id)); }
    int m_nTarget = 0;
    mm::dialogs::SAVE_SELECTION_DATA m_selection;
    bool m_bSeparateFolder = false;

private:
    void OnOK(wxCommandEvent& event);
    wxCheckBox* m_separate = nullptr;
};
