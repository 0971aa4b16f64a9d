// The one modeless "Processing..." window. Long jobs write its three lines and its bar, set m_bBusy and show it;
// a one-second timer hides it again once the job has cleared m_bBusy. Cancel (also Esc and the close box) asks,
// then asks the owner to stop.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <string>

class wxActivityIndicator;
class wxGauge;
class wxStaticText;

class CDlgDispProgress : public wxDialog {
public:
    // `stop` is called on a confirmed Cancel; `confirm` asks the question (Yes: true).
    CDlgDispProgress(wxWindow* owner, std::function<void()> stop, std::function<bool(const std::string&)> confirm);

    void SetLine(int line, const std::string& text);  // 1..3
    void ResetProgress();
    void StepIt();
    void BeginBusy();  // busy flag on, window shown
    void EndBusy();    // busy flag off, window hidden

    bool m_bBusy = false;
    bool m_bBlink = false;

private:
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);

    std::function<void()> m_stop;
    std::function<bool(const std::string&)> m_confirm;
    wxActivityIndicator* m_animate = nullptr;
    wxStaticText* m_stLine[3] = {};
    wxGauge* m_progress = nullptr;
    wxTimer m_timer;
    bool m_bBlinkPhase = true;
    wxPoint m_placed;         // where BeginBusy put the window over the main window
    int m_nPlacingTicks = 0;  // >0: shown, the window manager's first move is awaited for that many timer ticks
};
