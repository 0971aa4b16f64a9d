#include "dialogs/unopened_dialogs.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include <algorithm>

#include "widgets/shell_open.h"
#include "widgets/small_controls.h"
#include "widgets/web_preview.h"
#include "widgets/window_settings.h"

using namespace mm::dialogs;

std::string g_strRebuiltFolder;

namespace {

wxSizer* Buttons(wxWindow* parent, bool cancel) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(new wxButton(parent, wxID_OK, "OK"));
    if (cancel) row->Add(new wxButton(parent, wxID_CANCEL, "Cancel"), 0, wxLEFT, 12);
    row->AddStretchSpacer();
    return row;
}

// A text that wraps at `width` pixels instead of running out of the dialog.
wxStaticText* Wrapped(wxWindow* parent, int id, const std::string& text, int width) {
    auto* label = new wxStaticText(parent, id, wxString::FromUTF8(text));
    label->Wrap(width);
    return label;
}

}  // namespace

CTobrinSelectEDBFileDlgRecoveryFix::CTobrinSelectEDBFileDlgRecoveryFix(wxWindow* parent) : wxPanel(parent, 241) {
    SetBackgroundColour(wxColour(254, 254, 254));
    SetMinSize(wxSize(280, 150));
}

CCUstomMessage::CCUstomMessage(wxWindow* parent)
    : CSmallDialog(parent, 234, "Information", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    SetBackgroundColour(wxColour(213, 228, 242));
    const int width = 440;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, 1067, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0, wxRIGHT,
             10);
    top->Add(Wrapped(this, 1053, "Quick scan process completed. Please check the data in left pane. ", width - 60), 1,
             wxALIGN_CENTER_VERTICAL);
    sizer->Add(top, 0, wxALL, 12);
    sizer->Add(
        Wrapped(this, 1056,
                "If complete data is not in the list than enable the Advance Scan Mode and rescan the file.", width),
        0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    sizer->Add(Wrapped(this, 1057,
                       "Take following steps to enable Advance Scan Mode :-\n\nGo to Tools > Advance Settings> Select "
                       "\"Enable Advance Scan\" and run the repair process again.",
                       width),
               0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* red = Wrapped(this, 1103, "In order to recover deleted emails, it is necessary to enable Advance Scan Mode.",
                        width);
    red->SetForegroundColour(wxColour(255, 0, 0));
    sizer->Add(red, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    sizer->Add(Buttons(this, false), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
}

CDlgAskForVersion::CDlgAskForVersion(wxWindow* parent)
    : CSmallDialog(parent, 204, "Select EDB File Version", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(
        new wxStaticText(this, wxID_ANY, "Please select the Exchange Server version with which EDB file is created"), 0,
        wxALL, 12);
    auto* older = new wxRadioButton(this, 1058, "Exchange Server 2003 or lower version", wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    auto* newer = new wxRadioButton(this, 1059, "Exchange Server 2007 or upper version");
    auto* radios = new wxBoxSizer(wxVERTICAL);
    radios->Add(older);
    radios->Add(newer, 0, wxTOP, 10);
    sizer->Add(radios, 0, wxLEFT | wxRIGHT, 80);
    older->SetValue(true);
    newer->SetValue(false);
    sizer->Add(Buttons(this, true), 0, wxEXPAND | wxALL, 14);
    SetSizerAndFit(sizer);
    Bind(
        wxEVT_BUTTON,
        [this, older](wxCommandEvent&) {
            m_bVersion2007OrLater = !older->GetValue();
            Finish(wxID_OK);
        },
        wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

CDlgChangeTempPath::CDlgChangeTempPath(wxWindow* parent, std::int64_t requiredSpace)
    : CSmallDialog(parent, 195, "Temp path selection", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_nRequiredSpace(requiredSpace) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(
        Wrapped(this, wxID_ANY,
                "The selected temp folder path does not have sufficent space, please provide diffrent path ", 420),
        0, wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(new CMYXTHyperLink(this, 1068, "To know more about the temp path please click here"), 0,
               wxLEFT | wxRIGHT | wxTOP, 12);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_editPath = new wxTextCtrl(this, 1042, "", wxDefaultPosition, wxSize(340, -1));
    row->Add(m_editPath, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(new wxButton(this, 1034, "Browse"), 0, wxLEFT, 8);
    sizer->Add(row, 0, wxEXPAND | wxALL, 12);
    m_browseEdit = new CXTBrowseEdit(this, 1043);
    m_browseEdit->Hide();
    sizer->Add(Buttons(this, true), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, &CDlgChangeTempPath::OnBrowse, this, 1034);
    Bind(wxEVT_BUTTON, &CDlgChangeTempPath::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

void CDlgChangeTempPath::OnBrowse(wxCommandEvent&) {
    m_browseEdit->SetValue(m_editPath->GetValue());
    m_browseEdit->BrowseForFolder();
    if (!m_browseEdit->GetValue().empty()) m_editPath->SetValue(m_browseEdit->GetValue());
}

void CDlgChangeTempPath::OnOK(wxCommandEvent&) {
    std::string temp;
    const std::string refusal = CheckTempPath(m_editPath->GetValue().utf8_string(), m_nRequiredSpace, m_spaceQuery,
                                              temp);
    if (!refusal.empty()) {
        AppMessageBox(this, refusal);
        return;
    }
    m_strTempPath = temp;
    Finish(wxID_OK);
}

CDlgCustomeMessageBox::CDlgCustomeMessageBox(wxWindow* parent, const std::string& path, wxWindow* helpTarget)
    : CSmallDialog(parent, 196, "Database Rebuilt", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_strPath(path),
      m_pHelpTarget(helpTarget) {
    m_strPath = RebuiltFolderLink(path, g_strRebuiltFolder);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                "The new exchange database was successfully rebuild at the following location:"),
               0, wxALL, 12);
    m_linkFolder = new CMYXTHyperLink(this, 1068, wxString::FromUTF8(m_strPath.empty() ? " " : m_strPath));
    sizer->Add(m_linkFolder, 0, wxLEFT | wxRIGHT, 12);
    sizer->Add(new CMYXTHyperLink(this, 1069,
                                  "Click here to read the instructions from help file to mount the file in exchange "
                                  "server."),
               0, wxALL, 12);
    sizer->Add(Buttons(this, false), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { ShellOpen(m_strPath); }, 1068);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (!m_pHelpTarget) return;
            wxCommandEvent help(EVT_SHOW_HELP);
            help.SetInt(565);
            m_pHelpTarget->GetEventHandler()->ProcessEvent(help);
        },
        1069);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
}

CdlgDebugDlg::CdlgDebugDlg(wxWindow* parent)
    : CSmallDialog(parent, 174, "Dialog", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_list = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(860, 380), wxLC_REPORT);
    // At least 100 pixels, and never narrower than the column's title.
    for (int c = 0; c < kDebugColumnCount; ++c)
        m_list->AppendColumn(kDebugColumns[c], wxLIST_FORMAT_LEFT,
                             std::max(100, m_list->GetTextExtent(kDebugColumns[c]).x + 24));
    sizer->Add(m_list, 1, wxEXPAND);
    sizer->Add(Buttons(this, true), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        wxFileDialog dialog(this, "Save the list as text", "", "list.txt", "Text files (*.txt)|*.txt",
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() == wxID_OK && !DumpTo(dialog.GetPath().utf8_string()))
            AppMessageBox(this, "Unable to write " + dialog.GetPath().utf8_string());
    });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

void CdlgDebugDlg::AddRow(const std::vector<std::string>& cells) {
    const long row = m_list->InsertItem(m_list->GetItemCount(), cells.empty() ? "" : wxString::FromUTF8(cells[0]));
    for (std::size_t c = 1; c < cells.size() && c < kDebugColumnCount; ++c)
        m_list->SetItem(row, static_cast<long>(c), wxString::FromUTF8(cells[c]));
}

bool CdlgDebugDlg::DumpTo(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    for (long r = 0; r < m_list->GetItemCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < kDebugColumnCount; ++c) cells.push_back(m_list->GetItemText(r, c).utf8_string());
        rows.push_back(cells);
    }
    return WriteDebugDump(file, rows);
}

CDlgGhostScriptMissing::CDlgGhostScriptMissing(wxWindow* parent, const mm::CSettingsStore& settings)
    : CSmallDialog(parent, 286, "Information", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_address(mm::ui::ReadAddress(settings, mm::ui::Address::GhostscriptDownloadPage)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(Wrapped(this, wxID_ANY,
                       "Ghostscript needs to be installed to convert PST file(s) to PDF. Download the Ghostscript from "
                       "the following url :",
                       380),
               0, wxLEFT | wxRIGHT | wxTOP, 12);
    m_linkDownload = new CMYXTHyperLink(this, 1034, wxString::FromUTF8(m_address));
    sizer->Add(m_linkDownload, 0, wxALL, 12);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Start the conversion again after installing Ghostscript."), 0,
               wxLEFT | wxRIGHT, 12);
    sizer->Add(Buttons(this, false), 0, wxEXPAND | wxALL, 12);
    SetSizerAndFit(sizer);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { ShellOpen(m_address); }, 1034);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_OK); }, wxID_OK);
}

CDlgPageSecond1::CDlgPageSecond1(wxWindow* parent) : wxPanel(parent, 187) { SetMinSize(wxSize(280, 150)); }

CDlgTabView::CDlgTabView(wxWindow* parent) : wxPanel(parent, 293) {
    SetBackgroundColour(*wxWHITE);
    m_tabWnd = new wxNotebook(this, 600);
    m_preview = new CdlgPreview(m_tabWnd);
    m_tabWnd->AddPage(m_preview, "Normal Preview", true);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_tabWnd, 1, wxEXPAND);
    SetSizer(sizer);
}

CSaveSelectionDlg::CSaveSelectionDlg(wxWindow* parent)
    : CSmallDialog(parent, 177, "Dialog", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* pst = new wxRadioButton(this, 1020, "Save in PST", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    sizer->Add(pst, 0, wxLEFT | wxTOP, 16);
    auto* pstBox = new wxStaticBoxSizer(wxVERTICAL, this, "");
    auto* pstGrid = new wxFlexGridSizer(3, 8, 8);
    pstGrid->AddGrowableCol(1);
    wxWindow* pbox = pstBox->GetStaticBox();
    pstGrid->Add(new wxStaticText(pbox, 1022, "PST File Path"), 0, wxALIGN_CENTER_VERTICAL);
    pstGrid->Add(new wxTextCtrl(pbox, 1023, "", wxDefaultPosition, wxSize(300, -1)), 1, wxEXPAND);
    auto* dots = new wxButton(pbox, 1028, "...", wxDefaultPosition, wxSize(36, -1));
    pstGrid->Add(dots);
    pstGrid->Add(new wxStaticText(pbox, 1024, "PST File Name"), 0, wxALIGN_CENTER_VERTICAL);
    pstGrid->Add(new wxTextCtrl(pbox, 1025, "", wxDefaultPosition, wxSize(300, -1)), 1, wxEXPAND);
    pstGrid->AddSpacer(0);
    pstBox->Add(pstGrid, 0, wxEXPAND | wxALL, 8);
    sizer->Add(pstBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 40);

    auto* server = new wxRadioButton(this, 1021, "Save in Exchange Server");
    sizer->Add(server, 0, wxLEFT | wxTOP, 16);
    auto* serverBox = new wxStaticBoxSizer(wxVERTICAL, this, "");
    wxWindow* sbox = serverBox->GetStaticBox();
    auto* serverGrid = new wxFlexGridSizer(2, 8, 8);
    serverGrid->AddGrowableCol(1);
    auto field = [&](const char* label, int id, long style) {
        serverGrid->Add(new wxStaticText(sbox, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        serverGrid->Add(new wxTextCtrl(sbox, id, "", wxDefaultPosition, wxSize(300, -1), style), 1, wxEXPAND);
    };
    field("Exchange Server Name*", 1029, 0);
    field("Exchange Mailbox*", 1030, 0);
    field("Password*", 1004, wxTE_PASSWORD);
    field("Domain*", 1035, 0);
    serverBox->Add(serverGrid, 0, wxEXPAND | wxALL, 8);
    sizer->Add(serverBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 40);

    m_separate = new wxCheckBox(this, 1052, "Make Seprate folder for save items");
    sizer->Add(m_separate, 0, wxLEFT | wxTOP, 16);
    sizer->Add(Buttons(this, true), 0, wxEXPAND | wxALL, 14);
    SetSizerAndFit(sizer);
    FindWindow(wxID_OK)->SetFocus();
    dynamic_cast<wxButton*>(FindWindow(wxID_OK))->SetDefault();

    m_separate->SetValue(true);
    pst->SetValue(true);
    SelectTarget(0);
    pst->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectTarget(0); });
    server->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectTarget(1); });
    dots->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxDirDialog dialog(this, "Select the Saving Location", "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK) Edit(1023)->SetValue(dialog.GetPath());
    });
    Bind(wxEVT_BUTTON, &CSaveSelectionDlg::OnOK, this, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); }, wxID_CANCEL);
}

void CSaveSelectionDlg::SelectTarget(int target) {
    m_nTarget = target;
    dynamic_cast<wxRadioButton*>(FindWindow(target == 0 ? 1020 : 1021))->SetValue(true);
    for (int id : {1028, 1023, 1025}) FindWindow(id)->Enable(target == 0);
    for (int id : {1029, 1030, 1004, 1035}) FindWindow(id)->Enable(target == 1);
}

void CSaveSelectionDlg::OnOK(wxCommandEvent&) {
    SAVE_SELECTION_DATA typed;
    typed.target = m_nTarget;
    typed.pstFolder = Edit(1023)->GetValue().utf8_string();
    typed.pstFileName = Edit(1025)->GetValue().utf8_string();
    typed.serverName = Edit(1029)->GetValue().utf8_string();
    typed.mailbox = Edit(1030)->GetValue().utf8_string();
    typed.password = Edit(1004)->GetValue().utf8_string();
    typed.domain = Edit(1035)->GetValue().utf8_string();
    const std::string refusal = CheckSaveSelection(typed, m_selection);
    if (!refusal.empty()) {
        AppMessageBox(this, refusal);
        return;
    }
    m_bSeparateFolder = m_separate->GetValue();
    Finish(wxID_OK);
}
