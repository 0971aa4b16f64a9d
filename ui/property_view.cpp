#include "ui/property_view.h"

#include <wx/sizer.h>

#include "dialogs/text_panels.h"

#include "app/app.h"

CAdvancePropertyView::CAdvancePropertyView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    m_wndPropList = new wxListCtrl(this, 500, wxDefaultPosition, wxDefaultSize,
                                   wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxBORDER_THEME);
    m_wndPropList->AppendColumn("Property Name", wxLIST_FORMAT_LEFT, 240);
    m_wndPropList->AppendColumn("Property Tag", wxLIST_FORMAT_LEFT, 600);
    m_wndTabs = new wxNotebook(this, 600);
    m_dlgHexEdit = new CDlgHexEdit(m_wndTabs);
    m_dlgTxtPreview = new CEditDlg(m_wndTabs);
    m_dlgEdit = new CEditDlg(m_wndTabs);
    m_wndTabs->AddPage(m_dlgTxtPreview, "Txt Preview", true);
    m_dlgHexEdit->Hide();
    m_dlgEdit->Hide();
    // Grid over the upper half, tab window over the lower half.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_wndPropList, 1, wxEXPAND);
    sizer->Add(m_wndTabs, 1, wxEXPAND);
    SetSizer(sizer);
    m_wndPropList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        OnSelChange(e.GetIndex());
        m_wndPropList->SetFocus();
    });
    theApp.m_pAdvancePropertyView = this;
}

void CAdvancePropertyView::Clear() {
    m_wndPropList->DeleteAllItems();
    m_values.clear();
    m_selection.GridRefilled();
    // The text tab follows the selection: no row of the new item is chosen yet.
    m_dlgTxtPreview->SetText("");
}

void CAdvancePropertyView::AddRow(const std::string& name, const std::string& value) {
    const long row = m_wndPropList->InsertItem(m_wndPropList->GetItemCount(), wxString::FromUTF8(name));
    std::string shown = value;
    for (char& c : shown)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    m_wndPropList->SetItem(row, 1, wxString::FromUTF8(shown));
    m_values.push_back(value);
}

void CAdvancePropertyView::AddPropertyRow(const pstreader::PropertyGridRow& row) {
    AddRow(row.name, row.tag + " " + row.typeName + " " + row.value);
}

void CAdvancePropertyView::SetPreviewText(const std::string& text) { m_dlgTxtPreview->SetText(text); }

std::string CAdvancePropertyView::PreviewText() const { return m_dlgTxtPreview->Text(); }

void CAdvancePropertyView::OnSelChange(long row) {
    if (row < 0 || row >= static_cast<long>(m_values.size())) return;
    if (!m_selection.Select(static_cast<std::size_t>(row))) return;
    m_dlgTxtPreview->SetText(m_values[static_cast<std::size_t>(row)]);
}
