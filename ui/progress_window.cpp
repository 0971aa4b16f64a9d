#include "ui/progress_window.h"

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

CDlgDispProgress::CDlgDispProgress(wxWindow* owner, std::function<void()> stop,
                                   std::function<bool(const std::string&)> confirm)
    : wxDialog(owner, 179, "Processing...", wxDefaultPosition, wxSize(420, 300),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_stop(std::move(stop)),
      m_confirm(std::move(confirm)),
      m_timer(this, 1) {
    SetBackgroundColour(wxColour(238, 238, 244));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_animate = new wxActivityIndicator(this, 1054, wxDefaultPosition, wxSize(40, 40));
    sizer->Add(m_animate, 0, wxALIGN_CENTER | wxALL, 8);
    const int ids[3] = {1053, 1056, 1057};
    for (int i = 0; i < 3; ++i) {
        m_stLine[i] = new wxStaticText(this, ids[i], "", wxDefaultPosition, wxSize(380, -1), wxST_ELLIPSIZE_MIDDLE);
        sizer->Add(m_stLine[i], 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    }
    m_progress = new wxGauge(this, 1055, 100);
    sizer->Add(m_progress, 0, wxEXPAND | wxALL, 10);
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    sizer->Add(cancel, 0, wxALIGN_CENTER | wxBOTTOM, 10);
    SetSizer(sizer);
    Bind(wxEVT_BUTTON, &CDlgDispProgress::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CDlgDispProgress::OnClose, this);
    Bind(wxEVT_TIMER, &CDlgDispProgress::OnTimer, this);
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        event.Skip();
        if (m_nPlacingTicks == 0) return;
        m_nPlacingTicks = 0;
        if (GetPosition() != m_placed) CallAfter([this] { CentreOnParent(); });
    });
    m_timer.Start(1000);
    CentreOnParent();
}

void CDlgDispProgress::SetLine(int line, const std::string& text) {
    if (line >= 1 && line <= 3) m_stLine[line - 1]->SetLabel(wxString::FromUTF8(text));
}

void CDlgDispProgress::ResetProgress() {
    m_progress->SetValue(0);
    for (auto* line : m_stLine) line->SetLabel("");
}

void CDlgDispProgress::StepIt() { m_progress->SetValue((m_progress->GetValue() + 1) % (m_progress->GetRange() + 1)); }

void CDlgDispProgress::BeginBusy() {
    m_bBusy = true;
    m_animate->Start();
    if (IsShown()) return;
    // Made with the main window, before that window had its place and size (maximised by a window manager): placed
    // over it each time a job starts. A window manager may map it again where it last stood; its first move after
    // showing it is checked (OnMove).
    CentreOnParent();
    m_placed = GetPosition();
    m_nPlacingTicks = 2;  // one to two seconds
    Show();
}

void CDlgDispProgress::EndBusy() {
    m_bBusy = false;
    m_animate->Stop();
    Hide();
}

void CDlgDispProgress::OnCancel(wxCommandEvent&) {
    if (m_confirm && !m_confirm("Do you really want to stop current process?")) return;
    if (m_stop) m_stop();
}

void CDlgDispProgress::OnClose(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    wxCommandEvent cancel;
    OnCancel(cancel);
}

void CDlgDispProgress::OnTimer(wxTimerEvent&) {
    if (m_nPlacingTicks > 0) --m_nPlacingTicks;  // no move came: placed where it was asked to be
    if (!m_bBusy && IsShown()) Hide();
    m_stLine[2]->SetForegroundColour(m_bBlink && !m_bBlinkPhase ? *wxRED : *wxBLACK);
    if (m_bBlink) m_bBlinkPhase = !m_bBlinkPhase;
    m_stLine[2]->Refresh();
}
