// The preview's "Advanced Properties View": the upper half lists the shown item's properties ("Property Name",
// "Property Tag"), the lower half is a tab window whose tab "Txt Preview" shows the value of the property row
// selected last in full. Two further panels (a hex view and a text view) sit hidden in the tab window.
#pragma once

#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "engine/pstreader/message_reader.h"
#include "ui/property_grid_rules.h"

class CEditDlg;
class CDlgHexEdit;

class CAdvancePropertyView : public wxPanel {
public:
    explicit CAdvancePropertyView(wxWindow* parent);
    // Empties the grid and the "Txt Preview" text (a refill follows: any row selected next is copied again).
    void Clear();
    void AddRow(const std::string& name, const std::string& value);
    // A row of a store item's property listing: its name under "Property Name"; its tag, type
    // name and value under "Property Tag".
    void AddPropertyRow(const pstreader::PropertyGridRow& row);
    // The item display's own text for the "Txt Preview" tab.
    void SetPreviewText(const std::string& text);
    std::string PreviewText() const;
    wxListCtrl* Grid() { return m_wndPropList; }
    wxNotebook* Tabs() { return m_wndTabs; }
    // What a selection of `row` does (the grid's selection event calls it).
    void OnSelChange(long row);

private:
    wxListCtrl* m_wndPropList = nullptr;
    wxNotebook* m_wndTabs = nullptr;
    CDlgHexEdit* m_dlgHexEdit = nullptr;
    CEditDlg* m_dlgEdit = nullptr;
    CEditDlg* m_dlgTxtPreview = nullptr;
    std::vector<std::string> m_values;  // the full value of each row (the grid shows it on one line)
    mm::ui::PropertySelection m_selection;
};
