// The item list pane: a small toolbar, the busy indicator and the caption over a filter bar and a virtual report
// list that shows the ItemRowModel. Selecting a row asks the frame's logic to show the item.
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "dialogs/found_save_dialogs.h"
#include "ui/planner_view.h"
#include "ui/row_model.h"

class CContactCardGrid;
class CTitleTip;
class CXTCaption;
class wxActivityIndicator;
class wxButton;
class wxMenu;
class wxTextCtrl;
class wxToolBar;

namespace mm::ui {
class FrameLogic;
}

// Command ids of the list's toolbars (kept clear of wx's own ids).
enum ListCommandId : int {
    ID_ITEM_REPORT = wxID_HIGHEST + 300,
    ID_STOP,
    ID_VIEW_CALENDAR,
    ID_CALENDAR_DAY,
    ID_CALENDAR_WORKWEEK,
    ID_CALENDAR_WEEK,
    ID_CALENDAR_MONTH,
};
static_assert(int(ID_CALENDAR_MONTH) < int(ID_SAVE_AS_MSG), "the list's ids and the Save as ids do not meet");

class CItemListCtrl : public wxListCtrl {
public:
    CItemListCtrl(wxWindow* parent, mm::ui::ItemRowModel& rows);
    // Model columns shown, in display order.
    static const std::vector<int>& ShownColumns();

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    int OnGetItemImage(long item) const override { return -1; }

private:
    mm::ui::ItemRowModel& m_rows;
};

class CHalcineListView : public wxPanel {
public:
    CHalcineListView(wxWindow* parent, mm::ui::FrameLogic& logic);

    // The rows changed (added, cleared, sorted, filtered).
    void RowsChanged();
    void SetFolderCaption(const std::string& caption, int folderImage, bool loading);
    void SetLoading(bool loading);
    // Makes the first row current and selected, and shows it.
    void SelectFirstRow();
    CItemListCtrl* Grid() { return m_wndReportCtrl; }
    // The calendar pane (shown beside the grid in the calendar layout) and the contact card grid (in place of the
    // item grid for a contacts folder).
    CPlannerView* Planner() { return m_wndPlanner; }
    CContactCardGrid* ContactGrid() { return m_wndContactCtrl; }
    // The contact cards: each card's text (fields separated by ";"), three cards a row, each drawn as a card with
    // its filing name and its fields; the title tip shows the whole card under the mouse.
    void AddContactCard(const std::string& text);
    void ClearContactCards();
    CTitleTip* ContactTip() { return m_wndTip; }
    bool CalendarSplit() const { return m_bCalendarSplit; }
    const std::string& CaptionText() const;
    bool Loading() const { return m_bLoading; }

private:
    void OnSelChange(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnFilterText(wxCommandEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnCommand(wxCommandEvent& event);
    void LayoutFilters();
    void UpdateTools();
    void LayoutKind(int folderImage);
    void ShareColumnWidths();
    void FitToolRow(int width);

    mm::ui::FrameLogic& m_logic;
    wxToolBar* m_wndToolBar = nullptr;
    wxPanel* m_wndSaveToolBar = nullptr;
    std::vector<wxButton*> m_saveButtons;
    wxButton* m_saveMenuButton = nullptr;
    struct CalendarTool {
        const char* label;
        wxBitmap bitmap;
        const char* tip;
    };
    std::vector<CalendarTool> m_calendarTools;
    wxActivityIndicator* m_wndAnimate = nullptr;
    CXTCaption* m_wndCaption = nullptr;
    wxPanel* m_filterBar = nullptr;
    std::vector<wxTextCtrl*> m_filters;
    CItemListCtrl* m_wndReportCtrl = nullptr;
    CPlannerView* m_wndPlanner = nullptr;
    CContactCardGrid* m_wndContactCtrl = nullptr;
    CTitleTip* m_wndTip = nullptr;
    void OnContactMouse(wxMouseEvent& event);
    bool m_bLoading = false;
    bool m_bCalendarSplit = false;
    int m_plainToolBarWidth = 0;  // the tool row's width without the calendar's tools
    bool m_selecting = false;
};
