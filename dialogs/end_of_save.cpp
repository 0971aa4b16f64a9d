#include "dialogs/end_of_save.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace mm::dialogs {

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

// The output location as a link; a click opens it and the dialog stays.
wxGenericHyperlinkCtrl* LocationLink(wxWindow* parent, const std::string& destination, const WizardHooks& hooks) {
    auto* link = new wxGenericHyperlinkCtrl(parent, 1094, W(destination.empty() ? " " : destination), "",
                                            wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    link->Bind(wxEVT_HYPERLINK, [destination, &hooks](wxHyperlinkEvent&) {
        if (hooks.openFolder) hooks.openFolder(destination);
    });
    return link;
}

class SavedFilesDialog : public wxDialog {
public:
    SavedFilesDialog(wxWindow* parent, const SAVE_ENDING& ending, const WizardHooks& hooks)
        : wxDialog(parent, wxID_ANY, "Saved Files") {
        SetBackgroundColour(wxColour(213, 228, 242));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const bool stores = ending.m_kind == SAVE_ENDING::PstStores;
        sizer->Add(new wxStaticText(this, 1100,
                                    stores ? "New PST file (s) saved successfully at: "
                                           : "Items have been saved successfully to the following location:"),
                   0, wxLEFT | wxRIGHT | wxTOP, 12);
        sizer->Add(LocationLink(this, ending.m_strDestination, hooks), 0, wxEXPAND | wxALL, 12);
        if (stores) {
            auto* steps = new wxStaticText(
                this, wxID_ANY,
                "To add PST file(s) in MS Outlook, follow these steps: Open MS Outlook  >> Go to "
                "File Menu >> Click Open >> Select Open Data File >>  Browse and select PST file "
                "from drive.");
            steps->Wrap(560);
            sizer->Add(steps, 0, wxLEFT | wxRIGHT, 12);
            list_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(560, 180),
                                   wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
            list_->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 340);
            list_->InsertColumn(1, "Outlook Store Name", wxLIST_FORMAT_LEFT, 215);
            // Each store at the top: the store reported last stands first. The path is shown as
            // the agent reported it.
            for (size_t i = 0; i < ending.m_listStorePaths.size(); ++i) {
                list_->InsertItem(0, W(ending.m_listStorePaths[i]));
                list_->SetItem(0, 1, i < ending.m_listStoreNames.size() ? W(ending.m_listStoreNames[i]) : wxString());
            }
            // Whole paths: the column takes the width of the longest one (the list scrolls sideways).
            if (!ending.m_listStorePaths.empty()) {
                list_->SetColumnWidth(0, wxLIST_AUTOSIZE);
                list_->SetColumnWidth(0, std::max(340, list_->GetColumnWidth(0)));
                const int wanted = list_->GetColumnWidth(0) + list_->GetColumnWidth(1) + 30;
                list_->SetMinSize(wxSize(std::min(1100, std::max(560, wanted)), 180));
            }
            sizer->Add(list_, 1, wxEXPAND | wxALL, 12);
        }
        auto* ok = new wxButton(this, wxID_OK, "OK");
        ok->SetDefault();
        sizer->Add(ok, 0, wxALIGN_CENTER | wxBOTTOM, 12);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(stores ? 600 : 560, -1));
        Fit();
        CentreOnParent();
    }
    wxListCtrl* Stores() { return list_; }

private:
    wxListCtrl* list_ = nullptr;
};

}  // namespace

void ShowSaveEnding(wxWindow* parent, const SAVE_ENDING& ending, const WizardHooks& hooks) {
    const bool problems = ending.m_nFailed > 0 || !ending.m_listProblems.empty();
    const bool nothing = ending.m_kind == SAVE_ENDING::SavedFiles && ending.m_nSaved == 0;
    if (problems || nothing || ending.m_kind == SAVE_ENDING::Aborted || ending.m_kind == SAVE_ENDING::ServerSaved ||
        ending.m_kind == SAVE_ENDING::OutlookExpress) {
        hooks.showMessage(ending.Text());
        return;
    }
    SavedFilesDialog dialog(parent, ending, hooks);
    dialog.ShowModal();
}

}  // namespace mm::dialogs
