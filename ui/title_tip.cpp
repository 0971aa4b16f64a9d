#include "ui/title_tip.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "ui/title_tip_rules.h"

CTitleTip::CTitleTip(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE), m_pParentWnd(parent) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    Bind(wxEVT_PAINT, &CTitleTip::OnPaint, this);
    Bind(wxEVT_MOTION, &CTitleTip::OnMouse, this);
    Bind(wxEVT_LEFT_DOWN, &CTitleTip::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &CTitleTip::OnMouse, this);
    Bind(wxEVT_MIDDLE_DOWN, &CTitleTip::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &CTitleTip::OnMouse, this);
}

bool CTitleTip::ShowTip(const wxRect& cellRect, const std::string& text, int xoffset, const wxFont& font) {
    if (cellRect.IsEmpty() || IsShown()) return IsShown();
    SetFont(font.IsOk() ? font : m_pParentWnd->GetFont());
    m_lines = mm::ui::TitleTipLines(text);
    int widest = 0;
    m_lineHeight = GetCharHeight();
    for (const std::string& line : m_lines) {
        int w = 0, h = 0;
        GetTextExtent(wxString::FromUTF8(line), &w, &h);
        widest = std::max(widest, w);
        m_lineHeight = std::max(m_lineHeight, h);
    }
    const mm::ui::TitleTipPlace place = mm::ui::PlaceTitleTip(m_lines.size(), cellRect.GetLeft(), cellRect.GetTop(),
                                                              cellRect.GetRight() + 1, xoffset, widest, m_lineHeight);
    if (!place.show) return false;
    const wxPoint screen = m_pParentWnd->ClientToScreen(wxPoint(place.left, place.top));
    SetSize(screen.x, screen.y, place.width, place.height);
    // The cell (one pixel wider to the right and down) and the tip itself keep it up.
    const wxPoint cellOnTip = ScreenToClient(m_pParentWnd->ClientToScreen(cellRect.GetTopLeft()));
    m_rectHover = wxRect(cellOnTip, wxSize(cellRect.width + 1, cellRect.height + 1)).Union(wxRect(GetClientSize()));
    Show();
    Refresh();
    return true;
}

void CTitleTip::HideTip() {
    if (HasCapture()) ReleaseMouse();
    if (IsShown()) Hide();
}

void CTitleTip::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    int y = 4;
    for (const std::string& line : m_lines) {
        dc.DrawText(wxString::FromUTF8(line), 4, y);
        y += m_lineHeight;
    }
}

void CTitleTip::OnMouse(wxMouseEvent& event) {
    // Any press goes through to the grid below: the tip goes, and the grid gets the click where it was.
    if (event.GetEventType() != wxEVT_MOTION || !m_rectHover.Contains(event.GetPosition())) {
        const wxPoint screen = ClientToScreen(event.GetPosition());
        HideTip();
        if (event.ButtonDown()) {
            wxMouseEvent press(event);
            press.SetPosition(m_pParentWnd->ScreenToClient(screen));
            press.SetEventObject(m_pParentWnd);
            m_pParentWnd->GetEventHandler()->AddPendingEvent(press);
        }
        return;
    }
    event.Skip();
}
