/*
 * Builds the two pages of the source wizard and runs them in a property sheet. The first page
 * gathers a folder or a list of files and passes them through FinishSourcePage into a
 * SourceChoice; the second stores the scan mode in the same object. Folder and file choosers,
 * messages and help are reached through the caller's hooks. Folder paths accepted by the first
 * page go into a history that lives as long as the process, from which the next wizard fills its
 * combo box.
 */
#include "dialogs/source_wizard.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <initializer_list>

#include "dialogs/history_list.h"
#include "dialogs/wizard_sheet.h"
#include "platform/core/temp_base.h"

namespace mm::dialogs {

namespace {

// Strings outside the controls are UTF-8; W and U convert on the way into and out of wx.
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return s.utf8_string(); }

// The source paths of this session (newest first); nothing is kept across runs.
HistoryList& SessionHistory() {
    // Created at the first call and kept until the program ends, so it outlasts each wizard
    // window.
    static HistoryList history;
    return history;
}

// A combo box that keeps its entries in a history list and completes typing from it.
class CHistoryCombo : public wxComboBox {
public:
    // The history is copied into history_, so changes made in this box do not reach the list
    // passed as start. Without that argument the box begins with an empty history.
    CHistoryCombo(wxWindow* parent, int id, const HistoryList& start = HistoryList())
        : wxComboBox(parent, id, "", wxDefaultPosition, wxSize(340, -1)), history_(start) {
        Refill();
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            // After Backspace or Delete, completion would put back the text just removed, so it is
            // held off until another key is pressed. The key event arrives before the text event
            // that reads this flag.
            complete_ = e.GetKeyCode() != WXK_BACK && e.GetKeyCode() != WXK_DELETE;
            e.Skip();
        });
        Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
            e.Skip();
            // busy_ is set while the class changes the control itself, so a text event raised by
            // that change cannot start another completion.
            if (!complete_ || busy_) return;
            Complete();
        });
    }
    // Completes the text typed so far; the added remainder stays selected, so typing on
    // replaces it.
    void Complete() {
        const std::string typed = U(GetValue());
        const std::string full = history_.Complete(typed);
        if (full.empty() || full == typed) return;
        busy_ = true;
        ChangeValue(W(full));
        // Typing "/ma" with "/mail/a" as the match shows "/mail/a" with positions 3 to 7 selected.
        // The positions come from wxString lengths, because UTF-8 byte counts would be too large
        // for non-ASCII text.
        SetSelection(static_cast<long>(W(typed).length()), static_cast<long>(W(full).length()));
        busy_ = false;
    }
    // Writes the list and the edit text to the settings section the history was loaded from
    // (nothing without one).
    void SaveHistory(bool addCurrentItem) {
        // The edit text must be handed over first: history_ does not see the control, and Refill
        // below overwrites the field with the history's current text.
        history_.SetCurrentText(U(GetValue()));
        history_.SaveHistory(addCurrentItem);
        Refill();
    }
    // Empties the list and the edit field.
    void Empty() {
        history_.ClearHistory(false);
        Refill();
    }
    const HistoryList& History() const { return history_; }

private:
    void Refill() {
        busy_ = true;
        // Clearing a combo box removes its edit text as well as its entries, which is why the text
        // is written back from history_ after the entries are added.
        wxComboBox::Clear();
        for (const std::string& e : history_.Entries()) Append(W(e));
        ChangeValue(W(history_.CurrentText()));
        busy_ = false;
    }

    HistoryList history_;
    bool complete_ = true;
    bool busy_ = false;
};

// The source page. Its two radio buttons choose between one folder and a list of files, and only
// the controls of the chosen mode are enabled. Hidden boxes carry the scratch base and the
// companion file until Finish reads them.
class CTobrinSelectEDBFileDlg : public CWizardPage {
public:
    CTobrinSelectEDBFileDlg(CTobrinPropSheet* sheet, const WizardHooks& hooks, SourceChoice& choice)
        : CWizardPage(sheet), hooks_(hooks), choice_(choice) {
        SetBackgroundColour(wxColour(236, 240, 241));
        auto* sizer = new wxFlexGridSizer(3, 8, 8);
        // wxRB_GROUP starts a new group and filesMode_ joins it by lacking that style, so checking
        // one clears the other. That is why Finish needs to read only filesMode_.
        folderMode_ = new wxRadioButton(this, 1060, "Select Folder :", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        path_ = new CHistoryCombo(this, 1079, SessionHistory());
        browse_ = new wxButton(this, 1034, "&Browse");
        browse_->SetToolTip("Select MBOX file to repair");
        sizer->Add(folderMode_, 0, wxALIGN_CENTER_VERTICAL);
        sizer->Add(path_, 1, wxEXPAND);
        sizer->Add(browse_, 0);
        filesMode_ = new wxRadioButton(this, 1067, "Select File(s) :");
        sizer->Add(filesMode_, 0);
        // The grid has three columns: two spacers complete the row of filesMode_, and the third
        // fills the first cell of the next row, which places the file list under the path box.
        sizer->AddSpacer(0);
        sizer->AddSpacer(0);
        sizer->AddSpacer(0);
        files_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(340, 200),
                                wxLC_REPORT | wxLC_HRULES | wxBORDER_THEME);
        files_->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 1000);
        sizer->Add(files_, 1, wxEXPAND);
        auto* fileButtons = new wxBoxSizer(wxVERTICAL);
        add_ = new wxBitmapButton(this, 1115, wxArtProvider::GetBitmap(wxART_PLUS, wxART_BUTTON, wxSize(16, 16)));
        add_->SetToolTip("Add file(s)");
        remove_ = new wxBitmapButton(this, 1116, wxArtProvider::GetBitmap(wxART_MINUS, wxART_BUTTON, wxSize(16, 16)));
        remove_->SetToolTip("Remove the selected file(s)");
        fileButtons->Add(add_, 0, wxBOTTOM, 4);
        fileButtons->Add(remove_, 0);
        sizer->Add(fileButtons, 0);
        sizer->AddGrowableCol(1);
        auto* outer = new wxBoxSizer(wxVERTICAL);
        outer->Add(sizer, 1, wxEXPAND | wxALL, 12);
        SetSizer(outer);
        folderMode_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnSelectMode(); });
        filesMode_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnSelectMode(); });
        browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
        add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddFiles(); });
        remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveFiles(); });
        // The hidden path boxes: 1082 holds the scratch base, 1081 the file found beside the
        // folder chosen with Browse, 1080 nothing in this wizard.
        for (int id : {1082, 1081, 1080}) {
            auto* box = new CHistoryCombo(this, id);
            box->Hide();
            hidden_.push_back(box);
        }
        // This has to come before the scratch base is stored, or it would erase it.
        for (CHistoryCombo* box : {path_, hidden_[0], hidden_[1], hidden_[2]}) box->ChangeValue("");
        std::filesystem::path privateBase;
        // On failure the box stays empty and baseError_ keeps the reason, which is shown only when
        // Finish is refused.
        if (TryPrivateTempBase(privateBase, &baseError_)) hidden_[0]->ChangeValue(W(privateBase.string()));
        // Setting a radio button from code sends no event, so OnSelectMode is called by hand to
        // bring the enabled controls into line.
        folderMode_->SetValue(true);
        OnSelectMode();
    }
    void OnSetActive() override {
        m_pSheet->SetTitle("Select Recovery Mode");
        m_pSheet->SetHeadline("Select corrupted source MBOX file");
        // Only Finish is requested here, so the wizard can end on this page without the scan-mode
        // page having stored a mode.
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kFinish);
    }
    void OnSelectMode() {
        const bool folder = folderMode_->GetValue();
        path_->Enable(folder);
        browse_->Enable(folder);
        files_->Enable(!folder);
        add_->Enable(!folder);
        remove_->Enable(!folder);
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kFinish);
    }
    void OnBrowse() {
        const std::string chosen = hooks_.chooseFolder("Select the Saving Location");
        // Only a folder picked with Browse is remembered, not one typed into the box. Cancelling
        // before the first pick leaves the page untouched.
        if (!chosen.empty()) lastBrowsed_ = chosen;
        // Cancel puts the earlier choice back.
        if (lastBrowsed_.empty()) return;
        path_->SetValue(W(lastBrowsed_));
        // The search starts at index 1 so that the root slash alone does not count as having a
        // parent folder. When nothing is found, the empty result replaces an earlier find.
        if (lastBrowsed_.find('/', 1) != std::string::npos)
            hidden_[1]->ChangeValue(W(FirstStmFileBeside(lastBrowsed_)));
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (long i = 0; i < files_->GetItemCount(); ++i) rows.push_back(U(files_->GetItemText(i)));
        return rows;
    }
    void OnAddFiles() {
        // The working list runs bottom to top.
        std::vector<std::string> rows = Rows();
        // AddFilesToList returns its input reversed, so the rows are turned round first. Rows C,
        // B, A go in as A, B, C, and adding D gives D, C, B, A with the old order kept.
        std::vector<std::string> working(rows.rbegin(), rows.rend());
        const AddFilesResult r = AddFilesToList(working, hooks_.chooseFiles());
        files_->DeleteAllItems();
        for (size_t i = 0; i < r.rows.size(); ++i) files_->InsertItem(static_cast<long>(i), W(r.rows[i]));
        // Messages come after the list has been refilled, so the user reads them with the new rows
        // already in place.
        for (const std::string& m : r.messages) hooks_.showMessage(m);
    }
    void OnRemoveFiles() {
        // Going from the bottom up keeps the remaining indexes valid. Going down, deleting row 1
        // would move row 2 into its place and the loop would step over it.
        for (long i = files_->GetItemCount() - 1; i >= 0; --i)
            if (files_->GetItemState(i, wxLIST_STATE_SELECTED)) files_->DeleteItem(i);
    }
    bool OnWizardFinish() override {
        std::string message;
        const std::string base = U(hidden_[0]->GetValue());
        if (!FinishSourcePage(filesMode_->GetValue(), U(path_->GetValue()), Rows(), base, choice_, message)) {
            // An empty base means the constructor got no private folder, so the reason recorded
            // then is added to the refusal text.
            if (base.empty() && !baseError_.empty()) message += "\r\n" + baseError_;
            hooks_.showMessage(message);
            return false;
        }
        // Must follow FinishSourcePage, which resets the whole choice and would wipe a value
        // stored earlier.
        choice_.secondPath = U(hidden_[1]->GetValue());
        // path_ works on its own copy of the history, so the shared list has to be given the path
        // separately for the next wizard to offer it. In multiple-files mode there is no single
        // path to remember.
        if (!choice_.multipleFiles) SessionHistory().AddString(choice_.sourcePath);
        for (CHistoryCombo* box : {path_, hidden_[0], hidden_[1], hidden_[2]}) box->SaveHistory(true);
        return true;
    }

private:
    // Both references belong to the caller of AddSourceWizardPages, so the two objects must
    // outlive the page.
    const WizardHooks& hooks_;
    SourceChoice& choice_;
    wxRadioButton* folderMode_ = nullptr;
    wxRadioButton* filesMode_ = nullptr;
    CHistoryCombo* path_ = nullptr;
    std::vector<CHistoryCombo*> hidden_;  // 1082, 1081, 1080
    std::string baseError_;
    wxButton* browse_ = nullptr;
    wxListCtrl* files_ = nullptr;
    wxBitmapButton* add_ = nullptr;
    wxBitmapButton* remove_ = nullptr;
    std::string lastBrowsed_;
};

// The scan-mode page: how to read the sources. Its radios, their label and descriptions and the
// help links are hidden; the page shows its banner and its one line of text.
class CDlgFirstPageSelection : public CWizardPage {
public:
    CDlgFirstPageSelection(CTobrinPropSheet* sheet, const WizardHooks& hooks, SourceChoice& choice)
        : CWizardPage(sheet), hooks_(hooks), choice_(choice) {
        SetBackgroundColour(wxColour(236, 240, 241));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        banner_ = new wxStaticBitmap(this, 1069,
                                     wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER, wxSize(20, 20)));
        sizer->Add(banner_, 0, wxALL, 4);
        sizer->Add(new wxStaticText(this, 1067,
                                    "Select a recovery mode to recover user mailbox from corrupted .EDB database."),
                   0, wxALL, 8);
        sizer->Add(new wxStaticText(this, 1113, "Static"), 0, wxALL, 8);
        quick_ = new wxRadioButton(this, 1058, "", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        advance_ = new wxRadioButton(this, 1060, "2. Advance Scan (This mode is slow)  ");
        raw_ = new wxRadioButton(this, 1059, "Raw Scan Mode");
        quickLabel_ = new wxStaticText(this, 1083, "1. Quick Scan Mode ");
        // Hidden radios still keep their values, and OnWizardFinish reads them.
        for (wxWindow* w : std::initializer_list<wxWindow*>{quick_, advance_, raw_, quickLabel_}) {
            sizer->Add(w, 0, wxALL, 4);
            w->Hide();
        }
        quickLabel_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { OnStnClickedQuickScanLabel(); });
        for (int id : {1073, 1072, 1071, 1070}) {
            auto* link = new wxGenericHyperlinkCtrl(this, id, "To know more about this step, please click here.", "");
            // id is captured by value because the handler runs long after the loop variable is
            // gone. Link 1070 does nothing; the others open topic 2005, provided a help hook was
            // set.
            link->Bind(wxEVT_HYPERLINK, [this, id](wxHyperlinkEvent&) {
                if (id != 1070 && hooks_.showHelp) hooks_.showHelp(2005);
            });
            sizer->Add(link, 0, wxALL, 4);
            link->Hide();
        }
        SetSizer(sizer);
        advance_->SetValue(false);
        raw_->SetValue(false);
        // Quick starts out checked, so finishing this page without any change stores SCAN_QUICK.
        quick_->SetValue(true);
    }
    void OnSetActive() override {
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kFinish);
        m_pSheet->SetTitle("Information");
        m_pSheet->SetHeadline("Information");
    }
    // quick_ has an empty caption and its text sits in quickLabel_, a separate control, so a click
    // on that text has to check the radio from here.
    void OnStnClickedQuickScanLabel() {
        quick_->SetValue(true);
        raw_->SetValue(false);
        advance_->SetValue(false);
    }
    bool OnWizardFinish() override {
        // The last checked radio in this order wins; none checked leaves the mode.
        if (quick_->GetValue()) choice_.scanMode = SCAN_QUICK;
        if (raw_->GetValue()) choice_.scanMode = SCAN_RAW;
        if (advance_->GetValue()) choice_.scanMode = SCAN_ADVANCE;
        return true;
    }

private:
    const WizardHooks& hooks_;
    SourceChoice& choice_;
    wxStaticBitmap* banner_ = nullptr;
    wxRadioButton* quick_ = nullptr;
    wxRadioButton* advance_ = nullptr;
    wxRadioButton* raw_ = nullptr;
    wxStaticText* quickLabel_ = nullptr;
};

}  // namespace

void AddSourceWizardPages(CTobrinPropSheet& sheet, const WizardHooks& hooks, SourceChoice& choice) {
    // Gives a choice object reused from an earlier run a defined mode, even when the scan-mode
    // page is never finished.
    choice.scanMode = SCAN_QUICK;
    sheet.AddPage(new CTobrinSelectEDBFileDlg(&sheet, hooks, choice));
    sheet.AddPage(new CDlgFirstPageSelection(&sheet, hooks, choice));
}

// The sheet lives only for this call, so results survive in choice and in the session history
// alone. After false, choice may still hold values from a refused Finish, because FinishSourcePage
// writes to it before its checks.
bool RunSourceWizard(wxWindow* parent, const WizardHooks& hooks, SourceChoice& choice) {
    CTobrinPropSheet sheet(parent, "Recovery selection Wizard");
    sheet.SetKeysInert(true);
    AddSourceWizardPages(sheet, hooks, choice);
    return sheet.RunWizard();
}

}  // namespace mm::dialogs
