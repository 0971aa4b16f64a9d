#include "dialogs/file_search_dialog.h"

#include <unistd.h>

#include <wx/activityindicator.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace mm::dialogs {

namespace {
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
}  // namespace

CDlgSearchFile::CDlgSearchFile(wxWindow* parent, std::function<void(const std::string&)> showMessage,
                               std::function<std::string()> chooseFolder)
    : wxDialog(parent, wxID_ANY, "Search EDB File", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU),
      m_showMessage(std::move(showMessage)),
      m_chooseFolder(std::move(chooseFolder)) {
    SetBackgroundColour(wxColour(213, 228, 242));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_status = new wxStaticText(this, 1053,
                                "Click Browse button to select and list the path for .EDB file. After path selection, "
                                "click Search button to locate the .EDB file(s).",
                                wxDefaultPosition, wxSize(520, 44), wxST_NO_AUTORESIZE);
    m_status->Wrap(520);
    top->Add(m_status, 1, wxRIGHT, 8);
    m_animate = new wxActivityIndicator(this, 1054);
    m_animate->Hide();
    top->Add(m_animate, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(top, 0, wxEXPAND | wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_edit = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxSize(340, -1));
    m_browse = new wxButton(this, 1037, "Browse");
    m_search = new wxButton(this, 1036, "Search");
    m_search->SetToolTip("Start search");
    row->Add(m_edit, 1, wxRIGHT, 6);
    row->Add(m_browse, 0, wxRIGHT, 6);
    row->Add(m_search, 0);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    m_progress = new wxGauge(this, 1055, 100, wxDefaultPosition, wxSize(-1, 10));
    m_progress->Hide();
    sizer->Add(m_progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    m_list = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(700, 240),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
    m_list->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 400);
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_ok = new wxButton(this, 1034, "&OK");
    m_cancel = new wxButton(this, 1035, "&Cancel");
    buttons->Add(m_ok, 0, wxRIGHT, 10);
    buttons->Add(m_cancel, 0);
    sizer->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 10);
    SetSizerAndFit(sizer);
    SetEscapeId(wxID_NONE);
    SetAffirmativeId(wxID_NONE);
    m_timer = new wxTimer(this, 1);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { m_progress->SetValue((m_progress->GetValue() + 10) % 101); }, 1);
    m_search->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSearch(); });
    m_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBrowse(); });
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    // The close box does nothing; Enter does not close the dialog (it still presses a focused
    // button); Escape is Cancel while Cancel can be pressed.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
        if (!e.CanVeto()) e.Skip();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {  // as Cancel, which is off during a search
            if (m_cancel->IsEnabled()) EndModal(wxID_CANCEL);
            return;
        }
        if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) &&
            !dynamic_cast<wxButton*>(wxWindow::FindFocus()))
            return;
        e.Skip();
    });
    m_finder.SetCallback([this](CFileFinder& finder, CFileFinder::Code code) {
        if (code == CFileFinder::FF_FOUND) m_list->InsertItem(0, W(finder.LastFound()));
        m_status->SetLabel(W(finder.GetSearchingFolder()));
        Pump();
    });
    CentreOnParent();
}

CDlgSearchFile::~CDlgSearchFile() {
    m_finder.StopSearch();
    m_timer->Stop();
    delete m_timer;
}

void CDlgSearchFile::Pump() {
    // Painting, the timer and the Stop click run between two entries of the walk.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        for (int i = 0; i < 1000 && loop->Pending(); ++i) loop->Dispatch();
    }
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
}

void CDlgSearchFile::OnBnClickedBrowse() {
    const std::string chosen = m_chooseFolder ? m_chooseFolder() : std::string();
    if (!chosen.empty()) m_edit->SetValue(W(chosen));
}

void CDlgSearchFile::OnBnClickedSearch() {
    if (m_bRunning) {
        m_finder.StopSearch();
        return;
    }
    m_strPath = m_edit->GetValue().utf8_string();
    if (m_strPath.empty()) {
        m_showMessage(kMsgSelectPath);
        return;
    }
    if (::access(m_strPath.c_str(), F_OK) != 0) {
        m_showMessage(kMsgSelectValidPath);
        return;
    }
    m_search->SetLabel("Stop");
    m_animate->Show();
    m_animate->Start();
    m_timer->Start(100);
    m_progress->SetValue(0);
    m_progress->Show();
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_edit, m_browse, m_ok, m_cancel}) w->Disable();
    m_list->DeleteAllItems();
    Layout();
    m_bRunning = true;
    OnRunSearch();
}

void CDlgSearchFile::OnRunSearch() {
    m_finder.Find(m_strPath);
    m_timer->Stop();
    m_animate->Stop();
    m_animate->Hide();
    m_progress->Hide();
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_edit, m_browse, m_ok, m_cancel}) w->Enable();
    m_status->SetLabel(m_list->GetItemCount() == 0 ? kMsgNoFileFound : kMsgSearchDone);
    m_status->Wrap(520);
    m_search->SetLabel("Search");
    m_bRunning = false;
    Layout();
}

void CDlgSearchFile::OnOK() {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) {
        m_showMessage(kMsgSelectFileFromList);
        return;
    }
    m_strPath = m_list->GetItemText(row).utf8_string();
    EndModal(wxID_OK);
}

}  // namespace mm::dialogs
