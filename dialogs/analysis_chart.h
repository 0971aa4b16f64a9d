// The analysis pane of the Find dialog in report mode: "Analyse" runs the dialog's folder walk in report mode and
// then shows the counts, sorted, as a bar chart of the ten largest over a two-column table of all of them.
#pragma once

#include <wx/listctrl.h>
#include <wx/panel.h>

#include "dialogs/analysis_chart_model.h"

class CDlgFind;
class wxButton;

// The bars: title, one bar per name with its count, the axis named "Counts".
class CChartCanvas : public wxWindow {
public:
    explicit CChartCanvas(wxWindow* parent);
    void SetData(const std::string& title, const std::vector<mm::dialogs::ChartBar>& bars, std::int32_t largest);
    const std::vector<mm::dialogs::ChartBar>& Bars() const { return m_bars; }

private:
    void OnPaint(wxPaintEvent& event);
    std::string m_title;
    std::vector<mm::dialogs::ChartBar> m_bars;
    std::int32_t m_largest = 0;
};

class CDlgPlotChart : public wxPanel {
public:
    CDlgPlotChart(wxWindow* parent, CDlgFind& find);
    // The "Analyse" / "Stop" button.
    void OnAnalyse();
    wxButton* AnalyseButton() { return m_btnAnalyse; }
    CChartCanvas* Canvas() { return m_canvas; }
    wxListCtrl* Table() { return m_table; }
    const mm::dialogs::ReportTexts& Texts() const { return m_texts; }

private:
    CDlgFind& m_find;
    mm::dialogs::ReportTexts m_texts;
    wxButton* m_btnAnalyse = nullptr;
    CChartCanvas* m_canvas = nullptr;
    wxListCtrl* m_table = nullptr;
};
