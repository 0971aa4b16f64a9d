// Small controls the panes and dialogs share: a hyperlink that only tells its parent it was clicked, and an edit
// box that fills itself from a folder or file chooser.
#pragma once

#include <wx/colour.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>

#include <string>

// A link drawn as text; a click sends wxEVT_BUTTON with the link's id to the parent, which decides what to open.
// The link never opens its URL itself.
class CMYXTHyperLink : public wxGenericHyperlinkCtrl {
public:
    CMYXTHyperLink(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& url = "",
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    // Stored only; the link is drawn on its parent's background.
    virtual void SetBackgroundColor(const wxColour& colour) { m_clrBackground = colour; }

    wxColour m_clrBackground;
};

// An edit box whose text a folder or file chooser fills.
class CXTBrowseEdit : public wxTextCtrl {
public:
    CXTBrowseEdit(wxWindow* parent, wxWindowID id, const wxString& value = "", const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0);
    void BrowseForFolder();  // "Select the Location"; a cancelled chooser leaves the text
    void BrowseForFile();    // "Open"; a name typed without an extension gets ".ost"
    // Filter in the "Description|pattern|...||" form.
    void SetFilter(const std::string& filter) { m_strFilter = filter; }
    const std::string& Filter() const { return m_strFilter; }

private:
    std::string m_strFilter;
};

// "Snp File(*.qvsonp)|*.QVSONP||" as a chooser's wildcard ("Snp File(*.qvsonp)|*.QVSONP"); empty: all files.
std::string BrowseFilterToWildcard(const std::string& filter);
// The chosen path with `extension` appended when its file name has none.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);
