#include "dialogs/wizard_sheet.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statline.h>

namespace {
CTobrinPropSheet* g_current = nullptr;
}

CWizardPage::CWizardPage(CTobrinPropSheet* sheet) : wxPanel(sheet->PageArea()), m_pSheet(sheet) {
    SetBackgroundColour(wxColour(213, 228, 242));
}

CTobrinPropSheet::CTobrinPropSheet(wxWindow* parent, const std::string& caption)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    SetBackgroundColour(wxColour(213, 228, 242));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    headline_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(720, -1));
    headline_->SetFont(headline_->GetFont().Bold().Larger());
    sizer->Add(headline_, 0, wxEXPAND | wxALL, 12);
    book_ = new wxSimplebook(this, wxID_ANY);
    book_->SetBackgroundColour(wxColour(213, 228, 242));
    sizer->Add(book_, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxTOP, 8);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    auto* help = new wxGenericHyperlinkCtrl(this, wxID_ANY, "To know more about this step, please click here.", "",
                                            wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    help->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
        if (help_) help_(active_);
    });
    bottom->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    bottom->AddStretchSpacer();
    back_ = new wxButton(this, wxID_BACKWARD, "< &Back");
    next_ = new wxButton(this, wxID_FORWARD, "&Next >");
    finish_ = new wxButton(this, wxID_APPLY, "&Finish");
    cancel_ = new wxButton(this, wxID_CANCEL, "Cancel");
    for (wxButton* b : {back_, next_, finish_}) bottom->Add(b, 0, wxLEFT, 6);
    bottom->Add(cancel_, 0, wxLEFT | wxRIGHT, 12);
    sizer->Add(bottom, 0, wxEXPAND | wxTOP | wxBOTTOM, 8);
    SetSizer(sizer);
    back_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressBack(); });
    next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressNext(); });
    finish_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressFinish(); });
    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressCancel(); });
    Bind(wxEVT_CHAR_HOOK, &CTobrinPropSheet::OnCharHook, this);
    SetEscapeId(wxID_NONE);
    previous_ = g_current;
    g_current = this;
}

CTobrinPropSheet::~CTobrinPropSheet() {
    if (g_current == this) g_current = previous_;
}

CTobrinPropSheet* CTobrinPropSheet::Current() { return g_current; }

wxWindow* CTobrinPropSheet::PageArea() { return book_; }

void CTobrinPropSheet::AddPage(CWizardPage* page) {
    pages_.push_back(page);
    book_->AddPage(page, "");
}

bool CTobrinPropSheet::RunWizard() {
    Layout();
    Fit();
    SetActivePage(0);
    CentreOnParent();
    // A window manager may place the sheet (or size it) on its own once it is mapped: the fitted size and the place
    // over the main window are given again then.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown()) return;
        CallAfter([this] {
            const wxSize best = GetBestSize();
            if (GetSize().x < best.x || GetSize().y < best.y)
                SetSize(std::max(GetSize().x, best.x), std::max(GetSize().y, best.y));
            CentreOnParent();
        });
    });
    return ShowModal() == wxID_OK;
}

void CTobrinPropSheet::SetWizardButtons(int flags) {
    back_->Enable((flags & kBack) != 0);
    // Finish stands in place of Next when a page asks for it.
    const bool finish = (flags & kFinish) != 0;
    next_->Show(!finish);
    next_->Enable((flags & kNext) != 0);
    finish_->Show(finish);
    (finish ? finish_ : next_)->SetDefault();
    Layout();
}

void CTobrinPropSheet::SetHeadline(const std::string& text) {
    // Wrapped to the sheet's width, so that a long account name is never cut.
    headline_->SetLabel(wxString::FromUTF8(text));
    const int width = std::max(300, GetClientSize().x - 24);
    headline_->SetMinSize(wxSize(width, -1));
    headline_->Wrap(width);
    Layout();
}

void CTobrinPropSheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount()) return;
    active_ = index;
    book_->SetSelection(index);
    pages_[index]->OnSetActive();
}

void CTobrinPropSheet::PressBack() {
    if (active_ < 0 || !back_->IsEnabled()) return;
    const int target = pages_[active_]->OnWizardBack();
    SetActivePage(target >= 0 ? target : active_ - 1);
}

void CTobrinPropSheet::PressNext() {
    if (active_ < 0 || !next_->IsShown() || !next_->IsEnabled()) return;
    const int target = pages_[active_]->OnWizardNext();
    if (target >= 0) SetActivePage(target);
}

void CTobrinPropSheet::PressFinish() {
    if (active_ < 0 || !finish_->IsShown()) return;
    if (pages_[active_]->OnWizardFinish() && IsModal()) EndModal(wxID_OK);
}

void CTobrinPropSheet::PressCancel() {
    if (IsModal()) EndModal(wxID_CANCEL);
}

void CTobrinPropSheet::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool onButton = dynamic_cast<wxButton*>(wxWindow::FindFocus()) != nullptr;
    if (key == WXK_ESCAPE) {  // on every page, as the Cancel button
        PressCancel();
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        // Enter on a focused button presses that button; elsewhere the default button (the
        // source wizard: nothing).
        if (onButton) {
            event.Skip();
            return;
        }
        if (keysInert_) return;
        if (finish_->IsShown()) PressFinish();
        else PressNext();
        return;
    }
    event.Skip();
}
