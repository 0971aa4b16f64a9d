// The calendar pane beside the item list of a calendar folder: a day, working-week, week or month frame of the
// current date. No mailbox source has appointments, so the frame holds none.
#pragma once

#include <wx/datetime.h>
#include <wx/panel.h>

#include <string>
#include <vector>

enum class PlannerMode { Day, WorkWeek, Week, Month };

// The column titles of a mode for the week (or day) of `date`: "Monday 2", ... ; the month mode gives the seven
// weekday names.
std::vector<std::string> PlannerColumnTitles(PlannerMode mode, const wxDateTime& date);

class CPlannerView : public wxPanel {
public:
    CPlannerView(wxWindow* parent, wxWindowID id);
    void SetMode(PlannerMode mode);
    PlannerMode Mode() const { return m_mode; }
    // The title line above the frame ("Week of 14 December 2026", ...).
    std::string Title() const;

private:
    void OnPaint(wxPaintEvent& event);
    PlannerMode m_mode = PlannerMode::Week;
    wxDateTime m_date;
};
