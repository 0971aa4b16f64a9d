#include "ui/planner_view.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace {

wxDateTime WeekStart(const wxDateTime& date) {
    return wxDateTime(date).SetToWeekDayInSameWeek(wxDateTime::Mon, wxDateTime::Monday_First);
}

std::string DayTitle(const wxDateTime& day) {
    return (wxDateTime::GetWeekDayName(day.GetWeekDay()) + wxString::Format(" %d", day.GetDay())).utf8_string();
}

}  // namespace

std::vector<std::string> PlannerColumnTitles(PlannerMode mode, const wxDateTime& date) {
    std::vector<std::string> titles;
    if (mode == PlannerMode::Day) return {DayTitle(date)};
    if (mode == PlannerMode::Month) {
        for (int i = 0; i < 7; ++i)
            titles.push_back(wxDateTime::GetWeekDayName(static_cast<wxDateTime::WeekDay>((i + 1) % 7)).utf8_string());
        return titles;
    }
    const int days = mode == PlannerMode::WorkWeek ? 5 : 7;
    wxDateTime day = WeekStart(date);
    for (int i = 0; i < days; ++i, day += wxDateSpan::Day()) titles.push_back(DayTitle(day));
    return titles;
}

CPlannerView::CPlannerView(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME | wxFULL_REPAINT_ON_RESIZE),
      m_date(wxDateTime::Today()) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CPlannerView::OnPaint, this);
}

void CPlannerView::SetMode(PlannerMode mode) {
    m_mode = mode;
    Refresh();
}

std::string CPlannerView::Title() const {
    const wxString month = wxDateTime::GetMonthName(m_date.GetMonth());
    switch (m_mode) {
        case PlannerMode::Day:
            return (wxString::Format("%d ", m_date.GetDay()) + month + wxString::Format(" %d", m_date.GetYear()))
                .utf8_string();
        case PlannerMode::Month: return (month + wxString::Format(" %d", m_date.GetYear())).utf8_string();
        default: {
            const wxDateTime start = WeekStart(m_date);
            return ("Week of " + wxString::Format("%d ", start.GetDay()) + wxDateTime::GetMonthName(start.GetMonth()) +
                    wxString::Format(" %d", start.GetYear()))
                .utf8_string();
        }
    }
}

void CPlannerView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font.Bold());
    dc.SetTextForeground(wxColour(52, 73, 94));
    const int line = dc.GetCharHeight() + 8;
    dc.DrawText(wxString::FromUTF8(Title()), 6, 4);
    dc.SetFont(font);
    const std::vector<std::string> titles = PlannerColumnTitles(m_mode, m_date);
    const int columns = static_cast<int>(titles.size());
    const int top = line + 2;
    const int width = std::max(1, size.x / columns);
    dc.SetPen(wxPen(wxColour(200, 208, 216)));
    dc.SetBrush(wxBrush(wxColour(236, 240, 241)));
    dc.DrawRectangle(0, top, size.x, line);
    for (int c = 0; c < columns; ++c) {
        wxString text = wxString::FromUTF8(titles[static_cast<std::size_t>(c)]);
        // A title wider than its column takes the short day name ("Wed 16"), and only then is shortened.
        if (dc.GetTextExtent(text).x > width - 8)
            text = text.Left(3) + (text.Find(' ') > 0 ? text.Mid(text.Find(' ')) : "");
        dc.DrawLabel(wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width - 8), wxRect(c * width, top, width, line),
                     wxALIGN_CENTER);
        dc.DrawLine(c * width, top, c * width, size.y);
    }
    const int rows = m_mode == PlannerMode::Month ? 5 : 12;
    const int cellHeight = std::max(1, (size.y - top - line) / rows);
    for (int r = 1; r <= rows; ++r) dc.DrawLine(0, top + line + r * cellHeight, size.x, top + line + r * cellHeight);
}
