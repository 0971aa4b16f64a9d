#include "dialogs/saving_wizard.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/editlbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/valtext.h>

#include <chrono>
#include <future>
#include <thread>

#include "dialogs/wizard_sheet.h"
#include "mailbox/oe_handler.h"
#include "platform/core/settings.h"
#include "platform/dbx/store.h"
#include "widgets/item_images.h"

namespace mm::dialogs {

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return s.utf8_string(); }

wxStaticText* Label(wxWindow* parent, const std::string& text, int wrap = -1) {
    auto* label = new wxStaticText(parent, wxID_ANY, W(text));
    if (wrap > 0) label->Wrap(wrap);
    return label;
}

// ---------------------------------------------------------------- page 0: output type

class CDlgSaving1 : public CWizardPage {
public:
    CDlgSaving1(CTobrinPropSheet* sheet, SavingWizardState& state, int preset, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), preset_(preset), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        grid_ = new wxListCtrl(this, 400, wxDefaultPosition, wxSize(700, 420),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
        grid_->InsertColumn(0, "Save To", wxLIST_FORMAT_LEFT, 300);
        const auto& lines = OutputGridLines();
        for (size_t i = 0; i < lines.size(); ++i) {
            const long item = grid_->InsertItem(static_cast<long>(i),
                                                W(lines[i].caption ? lines[i].text : "    " + lines[i].text));
            if (lines[i].caption) {
                grid_->SetItemFont(item, grid_->GetFont().Bold());
                grid_->SetItemBackgroundColour(item, wxColour(222, 222, 222));
            }
        }
        sizer->Add(grid_, 1, wxEXPAND);
        SetSizer(sizer);
    }
    void OnSetActive() override {
        m_pSheet->SetTitle("Select Output Type");
        m_pSheet->SetHeadline("Select the output type to save the recovered data.");
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kNext);
        m_pSheet->CancelButton()->Enable();
        if (!presetApplied_) {
            presetApplied_ = true;
            // After the sheet has finished showing the page.
            CallAfter([this] { SelectPresetRow(); });
        }
    }
    void SelectPresetRow() {
        const int line = PresetGridLine(preset_);
        if (line >= 0) {
            grid_->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            grid_->EnsureVisible(line);
        }
        grid_->SetFocus();
    }
    int OnWizardNext() override {
        const long line = grid_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        const PageResult r = state_.OutputTypeNext(static_cast<int>(line));
        if (!r.ok) {
            hooks_.showMessage(r.message);
            return -1;
        }
        return r.nextPage;
    }
    wxListCtrl* Grid() { return grid_; }

private:
    SavingWizardState& state_;
    int preset_;
    const WizardHooks& hooks_;
    wxListCtrl* grid_ = nullptr;
    bool presetApplied_ = false;
};

// ---------------------------------------------------------------- page 1: filters

class CDlgDateSelector : public wxDialog {
public:
    CDlgDateSelector(wxWindow* parent, const WizardHooks& hooks)
        : wxDialog(parent, wxID_ANY, "Select Date Range"), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxFlexGridSizer(2, 2, 4, 24);
        row->Add(Label(this, "First Date"));
        row->Add(Label(this, "Second Date"));
        first_ = new wxDatePickerCtrl(this, 1104, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
        second_ = new wxDatePickerCtrl(this, 1106, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
        row->Add(first_);
        row->Add(second_);
        sizer->Add(row, 0, wxALL, 12);
        auto* ok = new wxButton(this, wxID_OK, "OK");
        ok->SetDefault();
        sizer->Add(ok, 0, wxALIGN_CENTER | wxBOTTOM, 12);
        SetSizerAndFit(sizer);
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    }
    static CalendarDay DayOf(const wxDateTime& d) {
        return {d.GetYear(), static_cast<int>(d.GetMonth()) + 1, d.GetDay()};
    }
    void OnOK() {
        std::string message;
        if (!MakeDateRange(DayOf(first_->GetValue()), DayOf(second_->GetValue()), range_, message)) {
            hooks_.showMessage(message);
            return;
        }
        EndModal(wxID_OK);
    }
    wxDatePickerCtrl* First() { return first_; }
    wxDatePickerCtrl* Second() { return second_; }
    const DateRangeRow& Range() const { return range_; }

private:
    const WizardHooks& hooks_;
    wxDatePickerCtrl* first_ = nullptr;
    wxDatePickerCtrl* second_ = nullptr;
    DateRangeRow range_;
};

wxChoice* ModeChoice(wxWindow* parent, std::initializer_list<const char*> items) {
    auto* choice = new wxChoice(parent, 1090);
    for (const char* i : items) choice->Append(i);
    choice->SetSelection(0);
    return choice;
}

class TextTabWindow : public wxPanel {
public:
    TextTabWindow(wxWindow* parent, TextFilterTab& tab) : wxPanel(parent), tab_(tab) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        top->Add(Label(this, "Include :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        mode_ = ModeChoice(this, {"All", "Contains", "Does not Contain"});
        top->Add(mode_, 0);
        sizer->Add(top, 0, wxALL, 8);
        words_ = new wxEditableListBox(this, 1046, "Words", wxDefaultPosition, wxSize(-1, 220),
                                       wxEL_ALLOW_NEW | wxEL_ALLOW_EDIT | wxEL_ALLOW_DELETE);
        sizer->Add(words_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
        SetSizer(sizer);
        mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeMode(); });
        OnSelchangeMode();
    }
    void OnSelchangeMode() { words_->Enable(mode_->GetSelection() != 0); }
    // Controls -> the tab's plain object.
    void Read() {
        tab_.mode = mode_->GetSelection();
        wxArrayString strings;
        words_->GetStrings(strings);
        tab_.words.clear();
        for (const wxString& s : strings) tab_.words.push_back(U(s));
    }
    wxChoice* Mode() { return mode_; }
    wxEditableListBox* Words() { return words_; }

private:
    TextFilterTab& tab_;
    wxChoice* mode_ = nullptr;
    wxEditableListBox* words_ = nullptr;
};

class ItemTypeTabWindow : public wxPanel {
public:
    ItemTypeTabWindow(wxWindow* parent, ItemTypeTab& tab) : wxPanel(parent), tab_(tab) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        top->Add(Label(this, "Include :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        mode_ = ModeChoice(this, {"All", "Selected Only", "Exclude Selected"});
        top->Add(mode_, 0);
        sizer->Add(top, 0, wxALL, 8);
        list_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(-1, 220), wxLC_REPORT | wxBORDER_THEME);
        list_->InsertColumn(0, "Item Type", wxLIST_FORMAT_LEFT, 500);
        const auto& names = ItemKindNames();
        for (size_t i = 0; i < names.size(); ++i) list_->InsertItem(static_cast<long>(i), W(names[i]));
        sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
        SetSizer(sizer);
        mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeMode(); });
        OnSelchangeMode();
    }
    void OnSelchangeMode() { list_->Enable(mode_->GetSelection() != 0); }
    void Read() {
        tab_.mode = mode_->GetSelection();
        for (long i = 0; i < list_->GetItemCount(); ++i)
            tab_.selected[i] = list_->GetItemState(i, wxLIST_STATE_SELECTED) != 0;
    }
    wxChoice* Mode() { return mode_; }
    wxListCtrl* List() { return list_; }

private:
    ItemTypeTab& tab_;
    wxChoice* mode_ = nullptr;
    wxListCtrl* list_ = nullptr;
};

class DateRangeTabWindow : public wxPanel {
public:
    DateRangeTabWindow(wxWindow* parent, DateRangeTab& tab, const WizardHooks& hooks)
        : wxPanel(parent), tab_(tab), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        top->Add(Label(this, "Include :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        mode_ = ModeChoice(this, {"Save all time", "Save between selected date range(s)",
                                  "Do not save between selected date range(s)"});
        top->Add(mode_, 0);
        top->AddStretchSpacer();
        add_ = new wxButton(this, 1034, "Add Date Range ");
        remove_ = new wxButton(this, 1035, "Remove Date Range");
        top->Add(add_, 0, wxLEFT, 6);
        top->Add(remove_, 0, wxLEFT, 6);
        sizer->Add(top, 0, wxEXPAND | wxALL, 8);
        list_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(-1, 220),
                               wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
        list_->InsertColumn(0, "First Date", wxLIST_FORMAT_LEFT, 200);
        list_->InsertColumn(1, "Second Date", wxLIST_FORMAT_LEFT, 200);
        sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
        SetSizer(sizer);
        mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeMode(); });
        add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddDateRange(); });
        remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveDateRange(); });
        OnSelchangeMode();
    }
    void OnSelchangeMode() {
        const bool on = mode_->GetSelection() != 0;
        for (wxWindow* w : std::initializer_list<wxWindow*>{list_, add_, remove_}) w->Enable(on);
    }
    void OnAddDateRange() {
        CDlgDateSelector selector(this, hooks_);
        if (selector.ShowModal() != wxID_OK) return;
        AddRange(selector.Range());
    }
    void AddRange(const DateRangeRow& row) {
        std::string message;
        if (!tab_.AddRange(row, message)) {
            hooks_.showMessage(message);
            return;
        }
        const long item = list_->InsertItem(list_->GetItemCount(), W(row.firstText));
        list_->SetItem(item, 1, W(row.secondText));
    }
    void OnRemoveDateRange() {
        std::vector<int> selected;
        for (long i = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
             i = list_->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            selected.push_back(static_cast<int>(i));
        tab_.RemoveRows(selected);
        for (auto it = selected.rbegin(); it != selected.rend(); ++it) list_->DeleteItem(*it);
    }
    void Read() { tab_.mode = mode_->GetSelection(); }
    wxChoice* Mode() { return mode_; }

private:
    DateRangeTab& tab_;
    const WizardHooks& hooks_;
    wxChoice* mode_ = nullptr;
    wxButton* add_ = nullptr;
    wxButton* remove_ = nullptr;
    wxListCtrl* list_ = nullptr;
};

class CDlgSaving2 : public CWizardPage {
public:
    CDlgSaving2(CTobrinPropSheet* sheet, SavingWizardState& state, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        tabs_ = new wxNotebook(this, 600);
        from_ = new TextTabWindow(tabs_, state.from);
        to_ = new TextTabWindow(tabs_, state.to);
        subject_ = new TextTabWindow(tabs_, state.subject);
        folder_ = new TextTabWindow(tabs_, state.folderName);
        kinds_ = new ItemTypeTabWindow(tabs_, state.itemType);
        dates_ = new DateRangeTabWindow(tabs_, state.dateRange, hooks);
        tabs_->AddPage(from_, "From", true);
        tabs_->AddPage(to_, "To");
        tabs_->AddPage(subject_, "Subject");
        tabs_->AddPage(folder_, "Folder Name");
        tabs_->AddPage(kinds_, "Item Type");
        tabs_->AddPage(dates_, "Date Range");
        sizer->Add(tabs_, 1, wxEXPAND);
        SetSizer(sizer);
    }
    void OnSetActive() override {
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kNext);
        m_pSheet->SetTitle("Select Filter(s)");
        m_pSheet->SetHeadline("Select the desired filters to save specific data (Optional).");
    }
    int OnWizardNext() override {
        from_->Read();
        to_->Read();
        subject_->Read();
        folder_->Read();
        kinds_->Read();
        dates_->Read();
        const PageResult r = state_.FiltersNext();
        if (!r.ok) {
            hooks_.showMessage(r.message);
            if (r.tab >= 0) tabs_->SetSelection(r.tab);
            return -1;
        }
        return r.nextPage;
    }
    wxNotebook* Tabs() { return tabs_; }

private:
    SavingWizardState& state_;
    const WizardHooks& hooks_;
    wxNotebook* tabs_ = nullptr;
    TextTabWindow *from_, *to_, *subject_, *folder_;
    ItemTypeTabWindow* kinds_;
    DateRangeTabWindow* dates_;
};

// ---------------------------------------------------------------- page 2: PST split

class CDlgSaving2_1 : public CWizardPage {
public:
    CDlgSaving2_1(CTobrinPropSheet* sheet, SavingWizardState& state, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(Label(this, "Split option : "), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        split_ = new wxChoice(this, 1090);
        for (const std::string& e : SplitEntries()) split_->Append(W(e));
        split_->SetSelection(0);
        row->Add(split_, 0);
        sizer->Add(row, 0, wxALL, 12);
        sizer->Add(
            Label(this,
                  "Select \"Do not split file\" option if you want to create single PST file.\n"
                  "Select other PST size split options, if you want to split the PST file after a particular size.",
                  660),
            0, wxLEFT | wxRIGHT, 24);
        prefixOn_ = new wxCheckBox(this, 1052, "Attach prefix to store name ");
        sizer->Add(prefixOn_, 0, wxLEFT | wxTOP, 12);
        auto* prefixRow = new wxBoxSizer(wxHORIZONTAL);
        prefixRow->Add(Label(this, "Store name prefix : "), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        prefix_ = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxSize(180, -1));
        prefixRow->Add(prefix_, 0);
        sizer->Add(prefixRow, 0, wxLEFT | wxTOP, 24);
        sizer->Add(
            Label(this,
                  "Select \"Attach prefix to store name\" option to add prefix to store name that will be visible "
                  "in Ms Outlook.",
                  660),
            0, wxLEFT | wxRIGHT | wxTOP, 24);
        SetSizer(sizer);
        prefix_->Disable();
        prefixOn_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { prefix_->Enable(prefixOn_->IsChecked()); });
    }
    void OnSetActive() override {
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kNext);
        m_pSheet->SetTitle("Manage Recovered PST");
        m_pSheet->SetHeadline("Manage recovered PST data using Split option and Attach prefix to store name.");
    }
    int OnWizardNext() override {
        const PageResult r = state_.PstSplitNext(prefixOn_->IsChecked(), U(prefix_->GetValue()),
                                                 split_->GetSelection());
        if (!r.ok) {
            hooks_.showMessage(r.message);
            return -1;
        }
        return r.nextPage;
    }
    int OnWizardBack() override { return kPageFilters; }

private:
    SavingWizardState& state_;
    const WizardHooks& hooks_;
    wxChoice* split_ = nullptr;
    wxCheckBox* prefixOn_ = nullptr;
    wxTextCtrl* prefix_ = nullptr;
};

// A read-only path box with its Browse button, for the destination and MBOX pages.
struct PathRow {
    wxTextCtrl* box = nullptr;
    wxButton* browse = nullptr;
    wxBoxSizer* sizer = nullptr;
    PathRow(wxWindow* parent, int buttonId) {
        sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(Label(parent, "Saving Path"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        box = new wxTextCtrl(parent, 1042, "", wxDefaultPosition, wxSize(380, -1), wxTE_READONLY);
        box->SetBackgroundColour(*wxWHITE);
        sizer->Add(box, 1, wxRIGHT, 6);
        browse = new wxButton(parent, buttonId, "&Browse");
        sizer->Add(browse, 0);
    }
};

// ---------------------------------------------------------------- page 3: destination

class CDlgSaving3 : public CWizardPage {
public:
    CDlgSaving3(CTobrinPropSheet* sheet, SavingWizardState& state, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), hooks_(hooks), path_(this, 1034) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(path_.sizer, 0, wxEXPAND | wxALL, 12);
        hint_ = new wxStaticText(this, 1074, "", wxDefaultPosition, wxSize(600, -1));
        sizer->Add(hint_, 0, wxLEFT, 84);
        SetSizer(sizer);
        path_.browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
    }
    void OnSetActive() override {
        const DestinationTexts t = DestinationPageTexts(state_.sheet, state_.selection.outputType);
        hint_->SetLabel(W(t.hint));
        m_pSheet->SetHeadline(t.headline);
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kFinish);
        m_pSheet->SetTitle("Select Destination Path");
    }
    void OnBrowse() {
        if (state_.selection.pstOutput || !state_.selection.storeOutput) {
            const std::string chosen = hooks_.chooseFolder("Select the Saving Location");
            if (chosen.empty()) return;
            std::string message;
            path_.box->SetValue(W(state_.CheckChosenFolder(chosen, message)));
            if (!message.empty()) hooks_.showMessage(message);
            return;
        }
        int id = 0;
        std::string name;
        if (hooks_.chooseOutlookExpressFolder(id, name)) oeFolderId_ = id;
        else name.clear();
        path_.box->SetValue(W(name));
    }
    int OnWizardBack() override {
        path_.box->SetValue("");
        return state_.DestinationBack();
    }
    bool OnWizardFinish() override {
        const PageResult r = state_.DestinationFinish(U(path_.box->GetValue()), oeFolderId_);
        if (!r.ok) hooks_.showMessage(r.message);
        return r.ok;
    }

private:
    SavingWizardState& state_;
    const WizardHooks& hooks_;
    PathRow path_;
    wxStaticText* hint_ = nullptr;
    int oeFolderId_ = 0;
};

// ---------------------------------------------------------------- page 4: server login

class CDlgImapSettings : public CWizardPage {
public:
    CDlgImapSettings(CTobrinPropSheet* sheet, SavingWizardState& state, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), hooks_(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* grid = new wxFlexGridSizer(3, 8, 8);
        auto add = [&](wxStaticText* label, wxTextCtrl* edit, wxStaticText* hint) {
            grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(edit, 0);
            if (hint) grid->Add(hint, 0, wxALIGN_CENTER_VERTICAL);
            else grid->AddSpacer(0);
        };
        login_ = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxSize(260, -1));
        password_ = new wxTextCtrl(this, 1043, "", wxDefaultPosition, wxSize(260, -1), wxTE_PASSWORD);
        serverLabel_ = Label(this, "Server Address:");
        server_ = new wxTextCtrl(this, 1049, "", wxDefaultPosition, wxSize(260, -1));
        serverHint_ = Label(this, "e.g. Server IP or Server Name");
        portLabel_ = Label(this, "Port:");
        port_ = new wxTextCtrl(this, 1050, "", wxDefaultPosition, wxSize(80, -1), 0, wxTextValidator(wxFILTER_DIGITS));
        add(Label(this, "Login ID:"), login_, nullptr);
        add(Label(this, "Password:"), password_, nullptr);
        add(serverLabel_, server_, serverHint_);
        add(portLabel_, port_, nullptr);
        sizer->Add(grid, 0, wxALL, 12);
        sizer->AddStretchSpacer();
        useFolder_ = new wxCheckBox(this, 1085,
                                    "Save all data to following folder (folder name should not contain any special "
                                    "character(s))");
        sizer->Add(useFolder_, 0, wxLEFT | wxRIGHT, 12);
        folder_ = new wxTextCtrl(this, 1063, "", wxDefaultPosition, wxSize(220, -1));
        sizer->Add(folder_, 0, wxLEFT | wxTOP | wxBOTTOM, 12);
        folder_->MoveAfterInTabOrder(useFolder_);
        SetSizer(sizer);
        useFolder_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { folder_->Enable(useFolder_->IsChecked()); });
    }
    void OnSetActive() override {
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kFinish);
        m_pSheet->SetTitle("Login details");
        const LoginPageView v = state_.LoginActivate();
        m_pSheet->SetHeadline(v.headline);
        login_->SetValue("");
        password_->SetValue("");
        server_->SetValue(W(v.serverText));
        port_->SetValue(W(v.portText));
        for (wxWindow* w : std::initializer_list<wxWindow*>{serverLabel_, server_, serverHint_, portLabel_, port_})
            w->Show(v.showServerFields);
        if (first_) {
            folder_->Disable();
            first_ = false;
        }
        Layout();
    }
    int OnWizardBack() override { return kPageFilters; }
    bool OnWizardFinish() override {
        LoginFields f{U(login_->GetValue()),  U(password_->GetValue()), useFolder_->IsChecked(),
                      U(folder_->GetValue()), U(server_->GetValue()),   U(port_->GetValue())};
        // The test runs on a worker while the wizard keeps painting; the wizard takes no input
        // meanwhile.
        LoginTester pumped = [this](const std::string& host, int port, const std::string& login,
                                    const std::string& password) {
            wxWindowDisabler disabler;
            wxBusyCursor busy;
            auto future = std::async(std::launch::async, hooks_.loginTester, host, port, login, password);
            while (future.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready) wxYield();
            return future.get();
        };
        const PageResult r = state_.LoginFinish(f, pumped);
        if (!r.ok) hooks_.showMessage(r.message);
        return r.ok;
    }

private:
    SavingWizardState& state_;
    const WizardHooks& hooks_;
    wxTextCtrl *login_, *password_, *server_, *port_, *folder_;
    wxStaticText *serverLabel_, *serverHint_, *portLabel_;
    wxCheckBox* useFolder_;
    bool first_ = true;
};

// ---------------------------------------------------------------- page 5: MBOX client

class CDlgSavingInMBOX : public CWizardPage {
public:
    CDlgSavingInMBOX(CTobrinPropSheet* sheet, SavingWizardState& state, const WizardHooks& hooks)
        : CWizardPage(sheet), state_(state), hooks_(hooks), path_(this, 1035) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        clients_ = new wxListCtrl(this, 400, wxDefaultPosition, wxSize(700, 300),
                                  wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
        clients_->InsertColumn(0, "E-mail client", wxLIST_FORMAT_LEFT, 200);
        clients_->InsertColumn(1, "Versions", wxLIST_FORMAT_LEFT, 500);
        for (const MboxClient& c : MboxClients()) {
            const long item = clients_->InsertItem(clients_->GetItemCount(), c.name);
            clients_->SetItem(item, 1, c.versions);
        }
        sizer->Add(clients_, 1, wxEXPAND);
        sizer->Add(path_.sizer, 0, wxEXPAND | wxTOP, 12);
        sizer->AddSpacer(6);
        sizer->Add(Label(this, "Click Browse and select a location to save MBOX files"), 0, wxLEFT, 84);
        exclude_ = new wxCheckBox(this, 1084,
                                  "  Exclude deleted items while saving  (Check this option if you do not want to save "
                                  "deleted item(s))");
        sizer->Add(exclude_, 0, wxTOP | wxBOTTOM, 12);
        SetSizer(sizer);
        path_.browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            const std::string chosen = hooks_.chooseFolder("Select the Saving Location");
            if (chosen.empty()) return;
            std::string message;
            path_.box->SetValue(W(state_.CheckChosenFolder(chosen, message)));
            if (!message.empty()) hooks_.showMessage(message);
        });
    }
    void OnSetActive() override {
        m_pSheet->SetWizardButtons(CTobrinPropSheet::kBack | CTobrinPropSheet::kFinish);
        m_pSheet->SetTitle("Select Email Client");
        m_pSheet->SetHeadline("Select the Email client and specify the location to save MBOX files.");
    }
    int OnWizardBack() override { return kPageFilters; }
    bool OnWizardFinish() override {
        const long row = clients_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        const PageResult r = state_.MboxFinish(static_cast<int>(row), U(path_.box->GetValue()));
        if (!r.ok) {
            hooks_.showMessage(r.message);
            return false;
        }
        state_.mboxExcludeDeleted = exclude_->IsChecked();
        return true;
    }

private:
    SavingWizardState& state_;
    const WizardHooks& hooks_;
    PathRow path_;
    wxListCtrl* clients_ = nullptr;
    wxCheckBox* exclude_ = nullptr;
};

}  // namespace

bool RunSavingWizard(wxWindow* parent, SavingWizardState& state, int presetTarget, const WizardHooks& hooks) {
    state.OnOpen();
    CTobrinPropSheet sheet(parent, "Recovery selection Wizard");
    sheet.AddPage(new CDlgSaving1(&sheet, state, presetTarget, hooks));
    sheet.AddPage(new CDlgSaving2(&sheet, state, hooks));
    sheet.AddPage(new CDlgSaving2_1(&sheet, state, hooks));
    sheet.AddPage(new CDlgSaving3(&sheet, state, hooks));
    sheet.AddPage(new CDlgImapSettings(&sheet, state, hooks));
    sheet.AddPage(new CDlgSavingInMBOX(&sheet, state, hooks));
    return sheet.RunWizard();
}

namespace {
struct FolderIdData : wxTreeItemData {
    explicit FolderIdData(uint32_t i) : id(i) {}
    uint32_t id;
};

// The picker's tree as the store reader fills it: node 0 is the tree's (hidden) root, a
// check is the state image, the item data the folder id.
class PickerTree : public IOEFolderTree {
public:
    explicit PickerTree(wxTreeCtrl* tree) : tree_(tree) {}
    OETreeNode InsertItem(const std::string& text, int image, int selectedImage, OETreeNode parent) override {
        const wxTreeItemId under = parent ? Item(parent) : tree_->GetRootItem();
        const wxTreeItemId item = tree_->AppendItem(under, W(text), image, selectedImage);
        items_.push_back(item);
        return items_.size();
    }
    void SetCheck(OETreeNode node, bool checked) override { tree_->SetItemState(Item(node), checked ? 1 : 0); }
    void SetItemData(OETreeNode node, uint32_t data) override {
        tree_->SetItemData(Item(node), new FolderIdData(data));
    }

private:
    wxTreeItemId Item(OETreeNode node) const { return items_.at(node - 1); }
    wxTreeCtrl* tree_;
    std::vector<wxTreeItemId> items_;
};
}  // namespace

bool FillOutlookExpressFolderTree(wxTreeCtrl* tree, const dbx::StoreSettings& settings) {
    if (!tree->GetImageList()) tree->AssignImageList(mm::ui::MakeFolderImageList());
    if (!tree->GetStateImageList()) tree->AssignStateImageList(mm::ui::MakeCheckStateImageList(tree));
    if (!tree->GetRootItem().IsOk()) tree->AddRoot("");
    PickerTree nodes(tree);
    COEHandler handler;
    if (!handler.Initialize(&nodes, settings)) return false;
    // The reader's guarded fill: every folder once, whatever its parent list says.
    handler.FillFolderTree(dbx::Store::kRootId, 0);
    return true;
}

bool OutlookExpressFolderIdOf(wxTreeCtrl* tree, const wxTreeItemId& item, int& folderId) {
    auto* data = item.IsOk() ? dynamic_cast<FolderIdData*>(tree->GetItemData(item)) : nullptr;
    if (!data) return false;
    folderId = static_cast<int>(data->id);
    return true;
}

bool ChooseOutlookExpressFolder(wxWindow* parent, const std::string& storeFolder, int& folderId,
                                std::string& folderName, const WizardHooks& hooks) {
    wxDialog dialog(parent, wxID_ANY, "Select Outlook Express Folder");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* tree = new wxTreeCtrl(&dialog, 1088, wxDefaultPosition, wxSize(360, 300),
                                wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxBORDER_THEME);
    sizer->Add(tree, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(&dialog, wxID_OK, "OK");
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Cancel"));
    sizer->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 10);
    dialog.SetSizerAndFit(sizer);
    ok->SetDefault();
    // The store's folders, each under its parent; a store that cannot be opened leaves the
    // tree empty.
    const wxTreeItemId root = tree->AddRoot("");
    dbx::StoreSettings settings = dbx::StoreSettingsFrom(UserSettings());
    if (!storeFolder.empty()) settings.folder = storeFolder;
    if (FillOutlookExpressFolderTree(tree, settings)) tree->ExpandAll();
    ok->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        const wxTreeItemId item = tree->GetSelection();
        if (!item.IsOk() || item == root) {
            hooks.showMessage("Please select folder");
            return;
        }
        if (!OutlookExpressFolderIdOf(tree, item, folderId)) {
            hooks.showMessage("Please select folder");
            return;
        }
        folderName = U(tree->GetItemText(item));
        dialog.EndModal(wxID_OK);
    });
    return dialog.ShowModal() == wxID_OK;
}

}  // namespace mm::dialogs
