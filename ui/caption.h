// A self-painted caption strip: bold text on a fill colour, with an optional 16-pixel icon at the left.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/window.h>

#include <string>

class CXTCaption : public wxWindow {
public:
    CXTCaption(wxWindow* parent, wxWindowID id, const wxColour& back, const wxColour& text);
    void SetCaption(const std::string& text, const wxBitmap& icon = wxNullBitmap);
    const std::string& Caption() const { return m_strCaption; }

    wxColour m_clrBack;
    wxColour m_clrText;

private:
    void OnPaint(wxPaintEvent& event);
    std::string m_strCaption;
    wxBitmap m_icon;
};
