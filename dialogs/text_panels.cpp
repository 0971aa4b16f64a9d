#include "dialogs/text_panels.h"

#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <cstdio>

CEditDlg::CEditDlg(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
    SetBackgroundColour(*wxWHITE);
    m_edit = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_edit, 1, wxEXPAND);
    SetSizer(sizer);
}

void CEditDlg::SetText(const std::string& text) { m_edit->ChangeValue(wxString::FromUTF8(text)); }

std::string CEditDlg::Text() const { return m_edit->GetValue().utf8_string(); }

std::string HexDumpText(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char cell[32];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(cell, sizeof cell, "%08zX ", line);
        out += cell;
        std::string chars;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
                out += cell;
                chars += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  " + chars + "\n";
    }
    return out;
}

CDlgHexEdit::CDlgHexEdit(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
    m_hexEdit = new wxTextCtrl(this, 1124, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    m_hexEdit->SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_hexEdit, 1, wxEXPAND);
    SetSizer(sizer);
}

void CDlgHexEdit::SetData(const std::vector<std::uint8_t>& bytes) {
    m_hexEdit->ChangeValue(wxString::FromUTF8(HexDumpText(bytes)));
}

namespace {
// The product's name on white, as the toolbar's logo.
wxBitmap LogoBitmap(wxWindow* window) {
    wxFont font = window->GetFont().Bold().Larger().Larger();
    wxBitmap measure(1, 1);
    wxMemoryDC dc(measure);
    dc.SetFont(font);
    const wxSize text = dc.GetTextExtent("Trevalon");
    dc.SelectObject(wxNullBitmap);
    wxBitmap bitmap(text.x + 16, text.y + 10);
    dc.SelectObject(bitmap);
    dc.SetBackground(wxBrush(wxColour(254, 254, 254)));
    dc.Clear();
    dc.SetFont(font);
    dc.SetTextForeground(wxColour(52, 73, 94));
    dc.DrawText("Trevalon", 8, 5);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
}  // namespace

CDlgLogoTop::CDlgLogoTop(wxWindow* parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
    SetBackgroundColour(wxColour(254, 254, 254));
    m_btnLogo = new wxBitmapButton(this, 400, LogoBitmap(this), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_btnLogo->SetBackgroundColour(wxColour(254, 254, 254));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_btnLogo, 0, wxALL, 2);
    SetSizerAndFit(sizer);
}
