// The About box of the main window (CAboutDlg1): the product's title, version and contact lines, and four links
// that open the installation's pages and mail addresses. CAboutDlg and testdlg are the application's own About
// box and an empty dialog, which nothing shows.
#pragma once

#include <wx/stattext.h>

#include "dialogs/dialog_base.h"
#include "platform/core/settings.h"

class CMYXTHyperLink;

class CAboutDlg1 : public CSmallDialog {
public:
    CAboutDlg1(wxWindow* parent, const mm::CSettingsStore& settings);
    CMYXTHyperLink* Link(int id);  // 1093 sales, 1094 product list, 1095 homepage, 1096 support
    wxStaticText* Text() { return m_text; }

private:
    void OnLink(wxCommandEvent& event);
    const mm::CSettingsStore& m_settings;
    wxStaticText* m_text = nullptr;
};

class CAboutDlg : public CSmallDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

class testdlg : public CSmallDialog {
public:
    explicit testdlg(wxWindow* parent);
};
