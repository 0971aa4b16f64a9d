/*
 * Provides a link that reports clicks to its parent as button events, and an edit box filled from
 * the system's choosers. BrowseForFile sends its stored filter through BrowseFilterToWildcard and
 * the chosen path through WithDefaultExtension before setting the text.
 */
#include "widgets/small_controls.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <filesystem>

CMYXTHyperLink::CMYXTHyperLink(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& url,
                               const wxPoint& pos, const wxSize& size)
    : wxGenericHyperlinkCtrl(parent, id, label, url.empty() ? label : url, pos, size, wxHL_ALIGN_LEFT | wxBORDER_NONE) {
    // The event is sent straight to the parent's handler with the link's id, so the parent handles
    // it like a button press.
    Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
        // Not skipped: the default handling would open the URL.
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        if (wxWindow* parent = GetParent()) parent->GetEventHandler()->ProcessEvent(click);
    });
}

CXTBrowseEdit::CXTBrowseEdit(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style) {}

void CXTBrowseEdit::BrowseForFolder() {
    wxDirDialog dialog(this, "Select the Location", GetValue(), wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() == wxID_OK && !dialog.GetPath().empty()) SetValue(dialog.GetPath());
}

void CXTBrowseEdit::BrowseForFile() {
    wxFileDialog dialog(this, "Open", "", "", wxString::FromUTF8(BrowseFilterToWildcard(m_strFilter)), wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK) return;
    SetValue(wxString::FromUTF8(WithDefaultExtension(dialog.GetPath().utf8_string(), ".ost")));
}

// Trailing bars would read as extra empty fields in a wxWidgets wildcard. A filter of bars only
// ends up empty and also means all files.
std::string BrowseFilterToWildcard(const std::string& filter) {
    std::string out = filter;
    while (!out.empty() && out.back() == '|') out.pop_back();
    return out.empty() ? std::string("All files (*)|*") : out;
}

// Any suffix counts: "mail.2024" stays as it is, while "mail" becomes "mail.ost".
std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || std::filesystem::path(path).has_extension()) return path;
    return path + extension;
}
