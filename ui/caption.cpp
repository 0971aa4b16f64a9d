/*
 * Paints a caption strip from a stored text and icon. SetCaption stores both and asks for a
 * repaint; the layout, the shortening and the tool tip are worked out in OnPaint, so they follow
 * the current width.
 */
#include "ui/caption.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>

#include <algorithm>
#include <wx/settings.h>

CXTCaption::CXTCaption(wxWindow* parent, wxWindowID id, const wxColour& back, const wxColour& text)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(-1, 21), wxFULL_REPAINT_ON_RESIZE),
      m_clrBack(back),
      m_clrText(text) {
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(-1, 21));
    Bind(wxEVT_PAINT, &CXTCaption::OnPaint, this);
}

void CXTCaption::SetCaption(const std::string& text, const wxBitmap& icon) {
    m_strCaption = text;
    m_icon = icon;
    Refresh();
}

void CXTCaption::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect rect = GetClientRect();
    dc.SetBrush(wxBrush(m_clrBack));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    int x = 0;
    if (m_icon.IsOk()) {
        dc.DrawBitmap(m_icon, 2, (rect.height - m_icon.GetHeight()) / 2, true);
        x = 20;
    }
    // The bold font must be set on the dc before Ellipsize, which measures the text with it.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(font);
    dc.SetTextForeground(m_clrText);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // A caption wider than the strip keeps its start and its end (the item count) around an ellipsis; the whole
    // text is then the strip's tool tip.
    const wxString full = wxString::FromUTF8(m_strCaption);
    // A 200-pixel strip with an icon leaves 200 - 20 - 4 = 176 pixels for text; a very narrow one
    // gives 0, not a negative width.
    const int room = std::max(0, rect.width - x - 4);
    const wxString shown = wxControl::Ellipsize(full, dc, wxELLIPSIZE_MIDDLE, room);
    dc.DrawText(shown, x + 2, 3);
    if (shown != full) SetToolTip(full);
    else UnsetToolTip();
}
