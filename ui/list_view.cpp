/*
 * Shows the item rows of a folder in a virtual list, or contact cards in its place, with an
 * optional planner beside them and a row of tools above. The grid stores no rows: it reads the
 * shared row model while painting, so sorting and filtering change the model first and then call
 * RowsChanged. Selections go to the frame logic, while report and save commands are passed up to
 * the parent windows. One flag for the calendar layout decides the planner, the calendar tools and
 * their enabled state; code that changes it must refit the tool row and then lay out the pane.
 */
#include "ui/list_view.h"

#include "ui/contact_cards.h"

#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "ui/caption.h"
#include "ui/frame_logic.h"
#include "ui/title_tip.h"
#include "widgets/item_images.h"

using namespace mm::ui;

// Maps a display position to a model column. The grid's columns, the initial widths and the filter
// boxes all follow this order, so a change here must be carried through to each of them.
const std::vector<int>& CItemListCtrl::ShownColumns() {
    static const std::vector<int> columns = {COL_ICON, COL_ATTACHMENT, COL_FROM, COL_SUBJECT, COL_DATETIME};
    return columns;
}

// Only a reference to the rows is kept, so the model must outlive the control.
CItemListCtrl::CItemListCtrl(wxWindow* parent, ItemRowModel& rows)
    : wxListCtrl(parent, 400, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES),
      m_rows(rows) {
    // Assigning, unlike setting, hands the image list to the control, which deletes it.
    AssignImageList(MakeRowImages(), wxIMAGE_LIST_SMALL);
    // One width per shown column, in the same order. These are starting values: ShareColumnWidths
    // replaces them once the grid has a size.
    static const int widths[] = {24, 24, 180, 280, 180};
    const auto& shown = ShownColumns();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int column = shown[i];
        const bool iconOnly = column == COL_ICON || column == COL_ATTACHMENT;
        AppendColumn(iconOnly ? wxString() : wxString(ItemColumnCaption(column)), wxLIST_FORMAT_LEFT, widths[i]);
    }
}

// The control calls this for the cells it paints. The range check matters because the model can
// shrink before RowsChanged passes on the new count. The column is a display position, so 3 means
// the subject here, whatever value the model gives that column.
wxString CItemListCtrl::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.VisibleCount()) return {};
    const int model = ShownColumns()[static_cast<std::size_t>(column)];
    if (model == COL_ICON || model == COL_ATTACHMENT) return {};
    return wxString::FromUTF8(CellText(m_rows.Visible(static_cast<std::size_t>(item)), model));
}

int CItemListCtrl::OnGetItemColumnImage(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.VisibleCount()) return -1;
    const mm::ui::ItemRow& row = m_rows.Visible(static_cast<std::size_t>(item));
    const int model = ShownColumns()[static_cast<std::size_t>(column)];
    // Kinds 0 to 13 are used directly as image indexes; anything else, such as -1 or 14, falls
    // back to image 0.
    if (model == COL_ICON) return row.kindImage >= 0 && row.kindImage < 14 ? row.kindImage : 0;
    // A result of -1 leaves the cell without an image.
    if (model == COL_ATTACHMENT) return row.hasAttachments ? 5 : -1;
    return -1;
}

// Creates the child windows first, then the sizers and bindings that use them, and sets the tool
// states last. The logic is held by reference and must outlive the pane.
CHalcineListView::CHalcineListView(wxWindow* parent, FrameLogic& logic) : wxPanel(parent, wxID_ANY), m_logic(logic) {
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_wndToolBar = new wxToolBar(this, 208, wxDefaultPosition, wxDefaultSize,
                                 wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER);
    m_wndToolBar->SetToolBitmapSize(wxSize(16, 16));
    auto art = [](const wxArtID& id) { return wxArtProvider::GetBitmap(id, wxART_TOOLBAR, wxSize(16, 16)); };
    m_wndToolBar->AddTool(ID_ITEM_REPORT, "Report", art(wxART_REPORT_VIEW), "Save list information to HTML file");
    m_wndToolBar->AddTool(ID_STOP, "Stop", art(wxART_CROSS_MARK), "Stop current process ");
    m_wndToolBar->AddTool(ID_VIEW_CALENDAR, "Calendar", art(wxART_LIST_VIEW), "Show/hide Calendar view");
    // Only described here; FitToolRow puts them on the bar when the calendar layout is on. It
    // finds each entry by its distance from ID_CALENDAR_DAY, so this order must match the order of
    // the ids.
    m_calendarTools = {{"Day", GlyphBitmap(wxColour(52, 152, 219), "1"), "Show one day"},
                       {"Work", GlyphBitmap(wxColour(52, 152, 219), "5"), "Show working days"},
                       {"Week", GlyphBitmap(wxColour(52, 152, 219), "7"), "Show week days "},
                       {"Month", GlyphBitmap(wxColour(52, 152, 219), "M"), "Show month days "}};
    m_wndToolBar->Realize();

    // The saves of selected rows: compact text buttons at the right end of the caption row.
    m_wndSaveToolBar = new wxPanel(this, 290);
    auto* saves = new wxBoxSizer(wxHORIZONTAL);
    struct SaveButton {
        int id;
        const char* label;
        const char* tip;
    } const buttons[] = {{ID_SAVE_AS_MSG, "MSG", "Save in MSG"}, {ID_SAVE_AS_EML, "EML", "Save in EML"},
                         {ID_SAVE_AS_TXT, "TXT", "Save in TXT"}, {ID_SAVE_AS_RTF, "RTF", "Save in RTF"},
                         {ID_SAVE_AS_PDF, "PDF", "Save in PDF"}, {ID_SAVE_AS_HTML, "HTML", ""},
                         {ID_SAVE_AS_MHTML, "MHTML", ""}};
    for (const SaveButton& b : buttons) {
        auto* button = new wxButton(m_wndSaveToolBar, b.id, b.label, wxDefaultPosition, wxDefaultSize,
                                    wxBU_EXACTFIT | wxBORDER_NONE);
        // An empty tip string means that the button gets no tooltip.
        if (*b.tip) button->SetToolTip(b.tip);
        // Copied so that the handler holds its own value: the button table is a local array and is
        // gone by the time of a click.
        const int id = b.id;
        // A click is sent again as a menu command from this pane, so buttons, drop-down and
        // context menu all arrive at OnCommand in the same form.
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) {
            wxCommandEvent command(wxEVT_MENU, id);
            command.SetEventObject(this);
            ProcessWindowEvent(command);
        });
        saves->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
        m_saveButtons.push_back(button);
    }
    // In a narrow pane the same commands sit behind one drop-down button, so the caption row never clips.
    m_saveMenuButton = new wxButton(m_wndSaveToolBar, wxID_ANY, wxString::FromUTF8("Save as \u25BE"), wxDefaultPosition,
                                    wxDefaultSize, wxBU_EXACTFIT | wxBORDER_NONE);
    m_saveMenuButton->SetToolTip("Save the selected items");
    m_saveMenuButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxMenu menu;
        mm::ui::AppendSaveAsItems(menu);
        // The offset of one button height opens the menu below the button instead of over it.
        m_wndSaveToolBar->PopupMenu(&menu, 0, m_saveMenuButton->GetSize().y);
    });
    // The drop-down's command arrives at this panel, which opened the menu. The handler does not
    // skip it, so only the copy sent from the pane travels on and the command runs once.
    m_wndSaveToolBar->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        wxCommandEvent command(wxEVT_MENU, e.GetId());
        command.SetEventObject(this);
        ProcessWindowEvent(command);
    });
    saves->Add(m_saveMenuButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    m_saveMenuButton->Hide();
    m_wndSaveToolBar->SetSizer(saves);

    m_wndAnimate = new wxActivityIndicator(this, 500, wxDefaultPosition, wxSize(19, 19));
    m_wndCaption = new CXTCaption(this, 1030, wxColour(254, 254, 254), wxColour(52, 73, 94));
    top->Add(m_wndToolBar, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(m_wndAnimate, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    top->Add(m_wndCaption, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    top->Add(m_wndSaveToolBar, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_wndAnimate->Hide();

    m_filterBar = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 26));
    // Even the icon columns get a box, though a hidden one, so that box i always belongs to grid
    // column i.
    for (int column : CItemListCtrl::ShownColumns()) {
        auto* edit = new wxTextCtrl(m_filterBar, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 24), wxTE_PROCESS_ENTER);
        edit->SetHint("<FILTER>");
        // The pointer value itself carries the model column and is never dereferenced;
        // OnFilterText casts it back.
        edit->SetClientData(reinterpret_cast<void*>(static_cast<intptr_t>(column)));
        if (column == COL_ICON || column == COL_ATTACHMENT) edit->Hide();
        edit->Bind(wxEVT_TEXT, &CHalcineListView::OnFilterText, this);
        m_filters.push_back(edit);
    }

    m_wndReportCtrl = new CItemListCtrl(this, logic.Rows());
    // The contact card grid: three columns of cards, no titles; hidden unless a contacts folder is shown.
    m_wndContactCtrl = new CContactCardGrid(this, 500);
    m_wndContactCtrl->Hide();
    m_wndTip = new CTitleTip(m_wndContactCtrl);
    m_wndContactCtrl->Bind(wxEVT_MOTION, &CHalcineListView::OnContactMouse, this);
    m_wndContactCtrl->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        e.Skip();
        // The tip itself may be under the pointer now: it takes itself down once the pointer leaves it.
        const wxPoint screen = wxGetMousePosition();
        if (!m_wndTip->IsShown() || !m_wndTip->GetScreenRect().Contains(screen)) m_wndTip->HideTip();
    });
    m_wndPlanner = new CPlannerView(this, 600);
    m_wndPlanner->Hide();
    // Equal halves in the calendar layout, whatever the grid's columns would like.
    for (wxWindow* pane : {static_cast<wxWindow*>(m_wndReportCtrl), static_cast<wxWindow*>(m_wndContactCtrl),
                           static_cast<wxWindow*>(m_wndPlanner), static_cast<wxWindow*>(m_filterBar)})
        pane->SetMinSize(wxSize(40, pane == m_filterBar ? 26 : 40));
    // Below the caption row: the grids (with their filter bar) on the left, the planner beside them.
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(m_filterBar, 0, wxEXPAND);
    left->Add(m_wndReportCtrl, 1, wxEXPAND);
    left->Add(m_wndContactCtrl, 1, wxEXPAND);
    auto* grids = new wxBoxSizer(wxHORIZONTAL);
    grids->Add(left, 1, wxEXPAND);
    grids->Add(m_wndPlanner, 1, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 0, wxEXPAND);
    sizer->Add(grids, 1, wxEXPAND);
    SetSizer(sizer);

    m_wndReportCtrl->Bind(wxEVT_LIST_ITEM_SELECTED, &CHalcineListView::OnSelChange, this);
    m_wndReportCtrl->Bind(wxEVT_LIST_COL_CLICK, &CHalcineListView::OnColumnClick, this);
    m_wndReportCtrl->Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
        e.Skip();
        // Run after the event has been dealt with, so that the boxes are placed from the final
        // column width.
        CallAfter([this] { LayoutFilters(); });
    });
    m_wndReportCtrl->Bind(wxEVT_RIGHT_UP, &CHalcineListView::OnRightUp, this);
    m_filterBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        LayoutFilters();
    });
    // The columns share the grid's width; the tool row chooses its compact form when the pane is narrow.
    m_wndReportCtrl->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        // Postponed so that the column widths are not changed while the grid is still handling its
        // own resize.
        CallAfter([this] { ShareColumnWidths(); });
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // Runs before the default size handling lays out the pane, so that layout already uses the
        // new minimum sizes.
        FitToolRow(e.GetSize().x);
        e.Skip();
    });
    // In wxWidgets the tool event is a synonym of the menu event, so OnCommand is bound twice to
    // the same type. A case that acts must therefore return without skipping: a skipped event
    // reaches the handler again, and a toggle would undo itself.
    Bind(wxEVT_TOOL, &CHalcineListView::OnCommand, this);
    Bind(wxEVT_MENU, &CHalcineListView::OnCommand, this);
    UpdateTools();
}

const std::string& CHalcineListView::CaptionText() const { return m_wndCaption->Caption(); }

// Walks the grid's column widths from the left and puts each visible box over its column. Hidden
// boxes still advance the position: with widths 24, 24 and 180, the third box starts at 48 and is
// 178 wide. The lower limit of 0 keeps a very narrow column from giving a negative width.
void CHalcineListView::LayoutFilters() {
    int x = 0;
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        const int w = m_wndReportCtrl->GetColumnWidth(static_cast<int>(i));
        if (m_filters[i]->IsShown()) m_filters[i]->SetSize(x, 1, std::max(0, w - 2), 24);
        x += w;
    }
}

void CHalcineListView::AddContactCard(const std::string& text) { m_wndContactCtrl->AddCard(text); }

void CHalcineListView::ClearContactCards() {
    // The tip goes first, because it may be showing the text of a card that is about to be
    // removed.
    m_wndTip->HideTip();
    m_wndContactCtrl->Clear();
}

// Runs on every mouse move over the card grid: it finds the card under the pointer, highlights it
// and shows its tip. Where there is no card, or a card without text, the highlight is still
// updated but the tip is taken down.
void CHalcineListView::OnContactMouse(wxMouseEvent& event) {
    event.Skip();
    const wxPoint point = event.GetPosition();
    const int index = m_wndContactCtrl->HitTest(point);
    m_wndContactCtrl->SetHighlightedCard(index);
    const std::string* card = m_wndContactCtrl->CardAt(index);
    if (!card || card->empty()) {
        m_wndTip->HideTip();
        return;
    }
    // A new card under the mouse: its tip replaces the last one.
    if (m_wndTip->IsShown() && !m_wndTip->GetScreenRect().Contains(m_wndContactCtrl->ClientToScreen(point)))
        m_wndTip->HideTip();
    m_wndTip->ShowTip(m_wndContactCtrl->CardRect(index), *card, 100, m_wndContactCtrl->GetFont());
}

// Does nothing while the grid has no width yet. Setting widths from code is not a user's drag, so
// the filter boxes are realigned explicitly at the end.
void CHalcineListView::ShareColumnWidths() {
    const int room = m_wndReportCtrl->GetClientSize().x;
    if (room <= 0) return;
    const std::vector<int> widths = mm::ui::ItemColumnWidths(room);
    for (std::size_t i = 0; i < widths.size(); ++i) m_wndReportCtrl->SetColumnWidth(static_cast<int>(i), widths[i]);
    LayoutFilters();
}

// Adds or removes the calendar tools, measures the bar, then chooses between separate save buttons
// and the drop-down. It sets only sizes and visibility; the caller, or the default size handling,
// must lay out the pane afterwards.
void CHalcineListView::FitToolRow(int width) {
    // The calendar's four view tools only while the calendar layout is on (they do nothing otherwise).
    const bool calendarTools = m_bCalendarSplit;
    bool removed = false;
    for (int id : {ID_CALENDAR_DAY, ID_CALENDAR_WORKWEEK, ID_CALENDAR_WEEK, ID_CALENDAR_MONTH}) {
        const bool present = m_wndToolBar->FindById(id) != nullptr;
        // A tool already in the wanted state is left alone, so the repeated calls during a resize
        // never add it twice.
        if (present == calendarTools) continue;
        removed = removed || present;
        if (calendarTools) {
            // The week tool, for example, is two ids after the day tool and so takes entry 2.
            const auto& tool = m_calendarTools.at(static_cast<std::size_t>(id - ID_CALENDAR_DAY));
            m_wndToolBar->AddTool(id, tool.label, tool.bitmap, tool.tip);
        } else {
            m_wndToolBar->RemoveTool(id);
        }
    }
    // Added and removed tools take effect only once the bar is realized again, so this must come
    // before measuring.
    m_wndToolBar->Realize();
    m_wndToolBar->InvalidateBestSize();
    // The toolkit still asks for the room of tools just removed: the row without the calendar's tools takes the
    // width it had before they came, so that the caption comes back to its place.
    wxSize best = m_wndToolBar->GetBestSize();
    // The plain width is recorded only in a pass that removed nothing, when the measurement can be
    // relied on. If it was 90 and the bar still asks for 200 right after a removal, 90 is used.
    // Zero means that no plain width has been recorded yet.
    if (!calendarTools && !removed) m_plainToolBarWidth = best.x;
    if (!calendarTools && removed && m_plainToolBarWidth > 0) best.x = m_plainToolBarWidth;
    m_wndToolBar->SetMinSize(best);
    m_wndToolBar->SetSize(best.x, m_wndToolBar->GetSize().y);
    // Tools just added start out enabled, so their states are set again.
    UpdateTools();
    // The row: tools, busy indicator, a caption of at least kCaptionRoom, then the saves, as buttons or as one menu.
    constexpr int kCaptionRoom = 90;
    int buttons = 0;
    // The best size is known for hidden buttons too, so the row can switch back from the compact
    // form. The 6 is each button's left margin in the sizer.
    for (wxButton* b : m_saveButtons) buttons += b->GetBestSize().x + 6;
    // A visible indicator takes 23 pixels: its width of 19 and a margin of 4.
    const int fixed = best.x + 8 + (m_wndAnimate->IsShown() ? 23 : 0) + kCaptionRoom;
    // With a bar of 100, buttons of 300 and no indicator, the sum is 100 + 8 + 90 + 300 + 4 = 502:
    // a pane 502 wide shows the buttons, one of 501 the drop-down.
    const bool compact = fixed + buttons + 4 > width;
    for (wxButton* b : m_saveButtons) b->Show(!compact);
    m_saveMenuButton->Show(compact);
    m_wndSaveToolBar->Layout();
    // The sizer leaves hidden children out of its minimum, so this has to follow the switch of
    // visibility above.
    m_wndSaveToolBar->SetMinSize(m_wndSaveToolBar->GetSizer()->CalcMin());
    m_wndSaveToolBar->InvalidateBestSize();
}

void CHalcineListView::UpdateTools() {
    m_wndToolBar->EnableTool(ID_ITEM_REPORT, m_logic.ListItemCount() != 0);
    m_wndToolBar->EnableTool(ID_STOP, m_bLoading);
    for (int id : {ID_CALENDAR_DAY, ID_CALENDAR_WORKWEEK, ID_CALENDAR_WEEK, ID_CALENDAR_MONTH})
        m_wndToolBar->EnableTool(id, m_bCalendarSplit);
}

// To be called after any change to the model. Sorting can reorder the rows without changing their
// number, so the repaint is done even when the count stays the same.
void CHalcineListView::RowsChanged() {
    const long count = static_cast<long>(m_logic.Rows().VisibleCount());
    if (m_wndReportCtrl->GetItemCount() != count) m_wndReportCtrl->SetItemCount(count);
    m_wndReportCtrl->Refresh();
    UpdateTools();
}

// The calendar flag is set before LayoutKind, which reads it. Each call derives it from the folder
// again, so a planner the user switched on or off by hand does not carry over.
void CHalcineListView::SetFolderCaption(const std::string& caption, int folderImage, bool loading) {
    m_wndCaption->SetCaption(caption, caption.empty() ? wxNullBitmap : FolderImageBitmap(folderImage));
    m_bCalendarSplit = folderImage == FOLDER_IMAGE_CALENDAR;
    LayoutKind(folderImage);
    SetLoading(loading);
}

// Swaps the card grid with the item grid and its filter bar; exactly one of the two is shown.
void CHalcineListView::LayoutKind(int folderImage) {
    const bool contacts = folderImage == FOLDER_IMAGE_CONTACTS;
    if (!contacts) m_wndTip->HideTip();
    m_wndReportCtrl->Show(!contacts);
    m_wndContactCtrl->Show(contacts);
    m_filterBar->Show(!contacts);
    // The calendar layout gives the planner the right half.
    m_wndPlanner->Show(m_bCalendarSplit);
    // No size event comes with a change of kind, so the current width is passed in, and the layout
    // follows once the tool row has its new sizes.
    FitToolRow(GetClientSize().x);
    Layout();
}

void CHalcineListView::SetLoading(bool loading) {
    m_bLoading = loading;
    if (loading) {
        m_wndAnimate->Show();
        m_wndAnimate->Start();
    } else {
        m_wndAnimate->Stop();
        m_wndAnimate->Hide();
    }
    // Showing or hiding the indicator changes the room left for the caption.
    Layout();
    UpdateTools();
}

// The flag silences OnSelChange while the row is selected from code. The logic is then told
// directly, exactly once, even if row 0 was already selected and no event would come, and the grid
// does not take the focus.
void CHalcineListView::SelectFirstRow() {
    if (m_logic.Rows().VisibleCount() == 0) return;
    m_selecting = true;
    m_wndReportCtrl->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                  wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_wndReportCtrl->EnsureVisible(0);
    m_selecting = false;
    m_logic.OnRowSelected(0);
}

void CHalcineListView::OnSelChange(wxListEvent& event) {
    if (m_selecting) return;
    const long index = event.GetIndex();
    // A negative index means that the event names no row; the cast below would turn it into a huge
    // one.
    if (index < 0) return;
    m_logic.OnRowSelected(static_cast<std::size_t>(index));
    m_wndReportCtrl->SetFocus();
}

void CHalcineListView::OnColumnClick(wxListEvent& event) {
    const int shown = event.GetColumn();
    // A click on the header beyond the last column carries no column.
    if (shown < 0) return;
    const int column = CItemListCtrl::ShownColumns()[static_cast<std::size_t>(shown)];
    ItemRowModel& rows = m_logic.Rows();
    // A click on the column already sorted by reverses its direction; any other column starts
    // ascending.
    const bool ascending = rows.SortColumn() == column ? !rows.SortAscending() : true;
    rows.SortBy(column, ascending);
    // The index -1 addresses all rows. Selection belongs to row positions, so after a sort the old
    // one would mark different items.
    m_wndReportCtrl->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    RowsChanged();
}

// One handler serves all the boxes and runs on each change of text. The box that sent the event
// tells the model column, and the text goes over as UTF-8, the encoding OnGetItemText expects from
// the model.
void CHalcineListView::OnFilterText(wxCommandEvent& event) {
    auto* edit = static_cast<wxTextCtrl*>(event.GetEventObject());
    const int column = static_cast<int>(reinterpret_cast<intptr_t>(edit->GetClientData()));
    m_logic.Rows().SetFilter(column, edit->GetValue().utf8_string());
    RowsChanged();
}

void CHalcineListView::OnRightUp(wxMouseEvent& event) {
    // The menu acts on selected rows, so without a selection it is not opened.
    if (m_wndReportCtrl->GetSelectedItemCount() == 0) return;
    wxMenu menu;
    mm::ui::AppendSaveAsItems(menu);
    // The mouse position is relative to the grid but the menu opens on the pane, so the grid's
    // offset is added: a click at (10, 20) in a grid at (0, 60) opens it at (10, 80).
    PopupMenu(&menu, m_wndReportCtrl->GetPosition() + event.GetPosition());
}

// Handles the commands that concern this pane alone; skipping the others lets them climb to the
// parent windows.
void CHalcineListView::OnCommand(wxCommandEvent& event) {
    switch (event.GetId()) {
        case ID_STOP: m_logic.OnStop(); return;
        case ID_VIEW_CALENDAR:
            // The flag changes first, since the tool row and the tool states below are derived
            // from it.
            m_bCalendarSplit = !m_bCalendarSplit;
            m_wndPlanner->Show(m_bCalendarSplit);
            FitToolRow(GetClientSize().x);
            Layout();
            UpdateTools();
            return;
        case ID_CALENDAR_DAY: m_wndPlanner->SetMode(PlannerMode::Day); return;
        case ID_CALENDAR_WORKWEEK: m_wndPlanner->SetMode(PlannerMode::WorkWeek); return;
        case ID_CALENDAR_WEEK: m_wndPlanner->SetMode(PlannerMode::Week); return;
        case ID_CALENDAR_MONTH: m_wndPlanner->SetMode(PlannerMode::Month); return;
        default:
            // The report and the saves of selected rows belong to the frame.
            event.Skip();
    }
}
