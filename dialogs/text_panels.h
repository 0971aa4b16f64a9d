// Child panels the property view and the toolbar embed: a read-only text view (CEditDlg), a hex view of bytes
// (CDlgHexEdit) and the logo strip on the toolbar (CDlgLogoTop). Each keeps its one control filling its area.
#pragma once

#include <wx/control.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <string>
#include <vector>

class wxBitmapButton;

class CEditDlg : public wxPanel {
public:
    explicit CEditDlg(wxWindow* parent, wxWindowID id = 296);
    void SetText(const std::string& text);
    std::string Text() const;
    wxTextCtrl* Edit() { return m_edit; }

private:
    wxTextCtrl* m_edit = nullptr;
};

// Offset, sixteen bytes in hex and their printable characters per line.
std::string HexDumpText(const std::vector<std::uint8_t>& bytes);

class CDlgHexEdit : public wxPanel {
public:
    explicit CDlgHexEdit(wxWindow* parent, wxWindowID id = 295);
    void SetData(const std::vector<std::uint8_t>& bytes);
    wxTextCtrl* HexEdit() { return m_hexEdit; }

private:
    wxTextCtrl* m_hexEdit = nullptr;
};

// A control, so that a toolbar can hold it.
class CDlgLogoTop : public wxControl {
public:
    explicit CDlgLogoTop(wxWindow* parent, wxWindowID id = 190);
    wxBitmapButton* LogoButton() { return m_btnLogo; }

private:
    wxBitmapButton* m_btnLogo = nullptr;
};
