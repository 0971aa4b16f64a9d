// The "Find Message(s)" dialog: a copy of the folder tree with check boxes, the criteria, Find Now, Stop and New
// Search over a result grid; in report mode the analysis chart takes the criteria's place. Its rules live in
// FindSession (find_model.h); this window shows them. Results open in pop-up previews (double click) and are saved
// through the "Save Options" menu (right click).
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dialogs/find_host.h"
#include "dialogs/find_model.h"

class CDlgPlotChart;
class wxActivityIndicator;
class wxButton;
class wxCheckBox;
class wxDatePickerCtrl;
class wxEventLoopBase;
class wxStaticBoxSizer;
class wxTextCtrl;

// The result grid: a virtual list over the session's rows.
class CFindResultGrid : public wxListCtrl {
public:
    CFindResultGrid(wxWindow* parent, const mm::dialogs::FindResults& results);
    void RowsChanged();
    std::vector<std::size_t> SelectedRows() const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    int OnGetItemImage(long item) const override { return -1; }

private:
    const mm::dialogs::FindResults& m_results;
};

class CDlgFind : public wxDialog {
public:
    CDlgFind(mm::dialogs::IFindHost& host, int reportMode);
    ~CDlgFind() override;

    // Runs the dialog until it ends, the rest of the program's windows disabled meanwhile. Windows shown later (the
    // progress window of a save) stay usable, so a save started here can be stopped.
    void RunUntilEnded();

    // ---- what the buttons and menus do (public so the window tests can press them)
    void OnFindNow();
    void OnStop();
    void OnNewSearch();
    // The close box: refused while a search runs; after Stop the dialog ends once the search has returned.
    void RequestClose();
    void OpenPreviewPopup();
    void SaveFoundMessages(int saveAsCode);

    // ---- state for the tests
    mm::dialogs::FindSession& Session() { return m_session; }
    CFindResultGrid* Grid() { return m_grid; }
    wxTreeCtrl* Tree() { return m_tree; }
    wxTextCtrl* FromBox() { return m_edFrom; }
    wxTextCtrl* ToBox() { return m_edTo; }
    wxTextCtrl* SubjectBox() { return m_edSubject; }
    wxCheckBox* AttachmentsBox() { return m_chkAttachments; }
    wxButton* FindNowButton() { return m_btnFindNow; }
    wxButton* StopButton() { return m_btnStop; }
    CDlgPlotChart* Chart() { return m_chart; }
    const std::vector<wxDialog*>& Popups() const { return m_popups; }
    // Checks or unchecks a copy as a click on its check box does.
    void ToggleCheck(mm::ui::NodeId copy);
    bool Ended() const { return m_bEnded; }
    // The destination folder chooser of a save; replaceable (tests answer without a dialog). "" cancels.
    std::function<std::string(int saveAsCode)> m_chooseDestination;
    // The "Save Result" window at the end of a save (message, folder); replaceable like the chooser.
    std::function<void(const std::string&, const std::string&)> m_showSaveResult;

private:
    void BuildTree();
    void OnTreeKeyUp(wxKeyEvent& event);
    void RefreshChecks();
    mm::dialogs::FindInput ReadInput() const;
    void ShowMessage(const std::string& text);
    void EndDialog();
    void OnCharHook(wxKeyEvent& event);
    void OnTreeLeftDown(wxMouseEvent& event);
    void OnGridRightUp(wxMouseEvent& event);
    void OnSaveCommand(wxCommandEvent& event);

    mm::dialogs::IFindHost& m_host;
    mm::dialogs::FindSession m_session;
    wxTreeCtrl* m_tree = nullptr;
    std::unordered_map<mm::ui::NodeId, wxTreeItemId> m_items;
    wxTextCtrl *m_edFrom = nullptr, *m_edTo = nullptr, *m_edSubject = nullptr;
    wxCheckBox *m_chkBefore = nullptr, *m_chkAfter = nullptr, *m_chkAttachments = nullptr;
    wxDatePickerCtrl *m_dtBefore = nullptr, *m_dtAfter = nullptr;
    wxButton *m_btnFindNow = nullptr, *m_btnStop = nullptr, *m_btnNewSearch = nullptr;
    wxActivityIndicator* m_animate = nullptr;
    CFindResultGrid* m_grid = nullptr;
    CDlgPlotChart* m_chart = nullptr;
    std::vector<wxDialog*> m_popups;
    mm::dialogs::FoundSaveLists m_saveLists;
    bool m_bCloseAfterSearch = false;
    bool m_bEnded = false;
    wxEventLoopBase* m_loop = nullptr;
    long m_openedAt = 0;  // time of day the dialog opened: the pickers' time part
};
