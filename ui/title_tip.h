// CTitleTip: a borderless pop-up that shows the whole text of a grid cell under the mouse, one line for each ";"
// of the text. The contact card grid of the item list uses one.
#pragma once

#include <wx/popupwin.h>

#include <string>
#include <vector>

class CTitleTip : public wxPopupWindow {
public:
    explicit CTitleTip(wxWindow* parent);
    // Shows the tip for the cell `cellRect` (the parent's client coordinates) with `text`, whose shown part starts
    // `xoffset` pixels into the cell, in `font` (the parent's when not valid). Nothing happens while the tip is up;
    // a one-line text that fits the cell shows no tip. Returns whether the tip is up.
    bool ShowTip(const wxRect& cellRect, const std::string& text, int xoffset, const wxFont& font = wxNullFont);
    // Takes the tip down (nothing when it is not up).
    void HideTip();
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);

    wxWindow* m_pParentWnd = nullptr;
    wxRect m_rectHover;  // in the tip's client coordinates: mouse moves inside keep the tip up
    std::vector<std::string> m_lines;
    int m_lineHeight = 0;
};
