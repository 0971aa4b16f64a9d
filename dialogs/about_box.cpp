#include "dialogs/about_box.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>

#include "widgets/shell_open.h"
#include "widgets/small_controls.h"
#include "widgets/window_settings.h"

using mm::ui::Address;

namespace {
Address AddressOf(int id) {
    switch (id) {
        case 1093: return Address::SalesMail;
        case 1094: return Address::ProductListPage;
        case 1096: return Address::SupportMail;
        default: return Address::ProductPage;
    }
}
}  // namespace

CAboutDlg1::CAboutDlg1(wxWindow* parent, const mm::CSettingsStore& settings)
    : CSmallDialog(parent, 198, wxString::FromUTF8(mm::ui::AboutCaption()), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE),
      m_settings(settings) {
    SetBackgroundColour(wxColour(254, 254, 254));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, 1101, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    const std::string text = std::string(mm::ui::kProductTitle) + "\nVersion " + mm::ui::kProductVersion +
                             "\nMailbox converter";
    m_text = new wxStaticText(this, 1053, wxString::FromUTF8(text), wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTER_HORIZONTAL);
    m_text->SetFont(m_text->GetFont().Bold());
    top->Add(m_text, 1, wxALIGN_CENTER_VERTICAL);
    sizer->Add(top, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 16);

    auto* grid = new wxFlexGridSizer(2, 6, 10);
    auto row = [&](const char* caption, int id, const std::string& label) {
        grid->Add(new wxStaticText(this, wxID_ANY, caption), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(new CMYXTHyperLink(this, id, wxString::FromUTF8(label)), 0, wxALIGN_CENTER_VERTICAL);
    };
    row("Company Website:", 1095, "Software Homepage");
    row("Sales Email:", 1093, mm::ui::ReadAddress(settings, Address::SalesMail));
    row("Support Email:", 1096, mm::ui::ReadAddress(settings, Address::SupportMail));
    sizer->Add(grid, 0, wxLEFT | wxRIGHT, 24);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 12);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Please visit our website for more products:"), 0,
               wxALIGN_CENTER_HORIZONTAL);
    sizer->Add(
        new CMYXTHyperLink(this, 1094, wxString::FromUTF8(mm::ui::ReadAddress(settings, Address::ProductListPage))), 0,
        wxALIGN_CENTER_HORIZONTAL | wxTOP, 4);
    sizer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 14);
    SetSizerAndFit(sizer);
    for (int id : {1093, 1094, 1095, 1096}) Bind(wxEVT_BUTTON, &CAboutDlg1::OnLink, this, id);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
}

CMYXTHyperLink* CAboutDlg1::Link(int id) { return dynamic_cast<CMYXTHyperLink*>(FindWindow(id)); }

void CAboutDlg1::OnLink(wxCommandEvent& event) {
    // The dialog stays open; what the desktop does with the page or address is its own affair, but a link that
    // nothing could open says so.
    if (!ShellOpen(mm::ui::AddressTarget(m_settings, AddressOf(event.GetId()))))
        AppMessageBox(this, mm::ui::AddressNotOpenedMessage(m_settings, AddressOf(event.GetId())));
}

CAboutDlg::CAboutDlg(wxWindow* parent)
    : CSmallDialog(parent, 100, "About Trevalon", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxRIGHT, 12);
    auto* lines = new wxBoxSizer(wxVERTICAL);
    lines->Add(new wxStaticText(this, wxID_ANY, wxString::Format("Trevalon Version %s", mm::ui::kProductVersion)));
    lines->Add(new wxStaticText(this, wxID_ANY, "Mailbox converter"), 0, wxTOP, 4);
    top->Add(lines);
    sizer->Add(top, 0, wxALL, 14);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, 1041, "Software Homepage"), 0, wxRIGHT, 10);
    buttons->Add(new wxButton(this, wxID_OK, "OK"));
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 14);
    SetSizerAndFit(sizer);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
}

testdlg::testdlg(wxWindow* parent)
    : CSmallDialog(parent, 246, "Dialog", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 10);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 10);
    sizer->AddStretchSpacer();
    sizer->Add(buttons, 0, wxEXPAND);
    SetSizer(sizer);
    SetSize(360, 200);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}
