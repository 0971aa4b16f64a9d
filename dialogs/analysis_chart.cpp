#include "dialogs/analysis_chart.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "dialogs/find_dialog.h"

using namespace mm::dialogs;

CChartCanvas::CChartCanvas(wxWindow* parent)
    : wxWindow(parent, 500, wxDefaultPosition, wxSize(-1, 300), wxBORDER_THEME) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CChartCanvas::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
}

void CChartCanvas::SetData(const std::string& title, const std::vector<ChartBar>& bars, std::int32_t largest) {
    m_title = title;
    m_bars = bars;
    m_largest = largest;
    Refresh();
}

void CChartCanvas::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize size = GetClientSize();
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font.Bold().Larger());
    dc.SetTextForeground(wxColour(52, 73, 94));
    const wxString title = wxString::FromUTF8(m_title);
    const wxSize titleSize = dc.GetTextExtent(title);
    dc.DrawText(title, (size.x - titleSize.x) / 2, 6);
    dc.SetFont(font);
    dc.SetTextForeground(*wxBLACK);
    const int lineH = dc.GetCharHeight();
    const int top = 12 + titleSize.y;
    const int axisH = lineH + 8;
    const int nameW = size.x * 2 / 5;
    const int countW = dc.GetTextExtent("0000000").x;
    const int left = nameW + 12;
    const int barMax = std::max(10, size.x - left - countW - 16);
    const int rows = static_cast<int>(kChartBars);
    const int rowH = std::max(lineH + 4, (size.y - top - axisH - 4) / rows);
    static const wxColour colours[] = {{52, 152, 219}, {46, 204, 113}, {155, 89, 182}, {241, 196, 15},  {230, 126, 34},
                                       {231, 76, 60},  {26, 188, 156}, {52, 73, 94},   {149, 165, 166}, {192, 57, 43}};
    for (std::size_t i = 0; i < m_bars.size() && i < kChartBars; ++i) {
        const int y = top + static_cast<int>(i) * rowH;
        const wxString name = wxControl::Ellipsize(wxString::FromUTF8(m_bars[i].name), dc, wxELLIPSIZE_END, nameW - 8);
        dc.DrawText(name, 6, y + (rowH - lineH) / 2);
        const int w = m_largest > 0 ? static_cast<int>(static_cast<long long>(barMax) * m_bars[i].count / m_largest)
                                    : 0;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(colours[i % std::size(colours)]));
        dc.DrawRectangle(left, y + 2, std::max(1, w), rowH - 4);
        dc.DrawText(wxString::Format("%d", m_bars[i].count), left + w + 4, y + (rowH - lineH) / 2);
    }
    dc.SetPen(wxPen(wxColour(120, 120, 120)));
    const int axisY = top + rows * rowH + 2;
    dc.DrawLine(left, top, left, axisY);
    dc.DrawLine(left, axisY, left + barMax, axisY);
    const wxString axis = "Counts";
    dc.DrawText(axis, left + (barMax - dc.GetTextExtent(axis).x) / 2, axisY + 3);
}

CDlgPlotChart::CDlgPlotChart(wxWindow* parent, CDlgFind& find) : wxPanel(parent, 292), m_find(find) {
    ReportTextsOf(find.Session().ReportMode(), m_texts);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_btnAnalyse = new wxButton(this, 1034, "Analyse");
    sizer->Add(m_btnAnalyse, 0, wxALIGN_RIGHT | wxALL, 6);
    m_canvas = new CChartCanvas(this);
    sizer->Add(m_canvas, 3, wxEXPAND | wxLEFT | wxRIGHT, 6);
    m_table = new wxListCtrl(this, 500, wxDefaultPosition, wxSize(-1, 160), wxLC_REPORT | wxLC_HRULES | wxBORDER_THEME);
    m_table->AppendColumn(wxString::FromUTF8(m_texts.column1), wxLIST_FORMAT_LEFT, 420);
    m_table->AppendColumn(wxString::FromUTF8(m_texts.column2), wxLIST_FORMAT_LEFT, 100);
    sizer->Add(m_table, 2, wxEXPAND | wxALL, 6);
    SetSizer(sizer);
    m_canvas->SetData(m_texts.title, {}, 0);
    m_btnAnalyse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAnalyse(); });
}

void CDlgPlotChart::OnAnalyse() {
    m_btnAnalyse->Enable();
    if (m_btnAnalyse->GetLabel() == "Stop") {
        m_find.OnStop();
        return;
    }
    m_btnAnalyse->SetLabel("Stop");
    m_find.OnFindNow();
    if (m_find.Ended()) return;
    m_table->DeleteAllItems();
    REPORT_COUNTS& counts = m_find.Session().Criteria();
    const ChartData data = BuildChartData(counts.m_listNames, counts.m_listCounts);
    for (const ChartBar& row : data.table) {
        const long i = m_table->InsertItem(m_table->GetItemCount(), wxString::FromUTF8(row.name));
        m_table->SetItem(i, 1, wxString::Format("%d", row.count));
    }
    m_canvas->SetData(m_texts.title, data.bars, data.largest);
    m_btnAnalyse->SetLabel("Analyse");
}
