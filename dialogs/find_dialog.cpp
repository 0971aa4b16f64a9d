/*
 * Runs the search window around one session object. The constructor copies the host's folder tree
 * into a checkable tree and builds either the criteria or a chart, and RunUntilEnded then spins an
 * event loop of its own until EndDialog leaves it. OnFindNow turns the controls into a FindInput
 * and calls the session, which returns only when the search is over; found rows reach the virtual
 * grid meanwhile through the onChange callback. Closing during a search is therefore put off until
 * that call has returned. Saving hides the dialog and hands the selected rows to the host, one
 * group for each source.
 */
#include "dialogs/find_dialog.h"

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>

#include "dialogs/analysis_chart.h"
#include "dialogs/found_save_dialogs.h"
#include "engine/save_job.h"
#include "engine/selected_items.h"
#include "widgets/busy_model.h"
#include "widgets/item_images.h"

using namespace mm::dialogs;
using mm::ui::FolderNode;
using mm::ui::NodeId;

namespace {

// Columns of the result grid that a user sees; the offsets and the source path stay in the rows.
enum FindColumn { FCOL_ICON, FCOL_ATTACHMENT, FCOL_FROM, FCOL_SUBJECT, FCOL_RECEIVED, FCOL_FOLDER };

// Ties a tree item to its node in the session's copied tree, so that a click or key press on the
// item can reach the model. The tree control owns the object and deletes it with the item.
struct TreeData : wxTreeItemData {
    explicit TreeData(NodeId n) : node(n) {}
    NodeId node;
};

// Seconds since 1970 of a picker's date at the given time of day (local time).
std::int64_t PickerTime(const wxDatePickerCtrl* picker, long secondsOfDay) {
    // A picker supplies only the day, so its time part is cut to local midnight and the given
    // seconds are added. With 5 March picked and 52205 seconds (14 * 3600 + 30 * 60 + 5) the
    // result is 5 March, 14:30:05.
    wxDateTime d = picker->GetValue();
    d.ResetTime();
    return static_cast<std::int64_t>(d.GetTicks()) + secondsOfDay;
}

}  // namespace

// ---------------------------------------------------------------- result grid

CFindResultGrid::CFindResultGrid(wxWindow* parent, const FindResults& results)
    : wxListCtrl(parent, 500, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxBORDER_THEME),
      m_results(results) {
    // AssignImageList hands the list to the control, which deletes it. The columns below must be
    // appended in the order of FindColumn, because the two OnGetItem callbacks compare the column
    // index with those values.
    AssignImageList(mm::ui::MakeRowImages(), wxIMAGE_LIST_SMALL);
    AppendColumn("", wxLIST_FORMAT_LEFT, 24);
    AppendColumn("", wxLIST_FORMAT_LEFT, 24);
    AppendColumn("From", wxLIST_FORMAT_LEFT, 200);
    AppendColumn("Subject", wxLIST_FORMAT_LEFT, 250);
    AppendColumn("Received", wxLIST_FORMAT_LEFT, 170);
    AppendColumn("Folder", wxLIST_FORMAT_LEFT, 200);
}

// The control stores no rows, only their number, so this must run after each change of the
// results. Going from 40 rows to 0 clears the selection first (item -1 stands for all items);
// going from 10 to 11 leaves it as it is.
void CFindResultGrid::RowsChanged() {
    const long count = static_cast<long>(m_results.RowCount());
    // Rows that went (a new search, New Search) take their selection with them: a select-all of the last search
    // would otherwise select every row of the next one as it arrives.
    if (count < GetItemCount()) SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    SetItemCount(count);
    // The number can be the same while the rows behind it differ, so a repaint is requested in
    // either case.
    Refresh();
}

// Returns row indexes in ascending order, empty when nothing is selected. Each GetNextItem call
// looks after the index it is given, hence the start at -1. Indexes past the end of the results
// are dropped, so callers may pass the returned ones to Row() as long as the rows do not change.
std::vector<std::size_t> CFindResultGrid::SelectedRows() const {
    std::vector<std::size_t> out;
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (static_cast<std::size_t>(i) < m_results.RowCount()) out.push_back(static_cast<std::size_t>(i));
    return out;
}

// Called by the control for the cells it draws. The control may still hold an old item count while
// the results have already shrunk, so an index out of range gives an empty text. The two picture
// columns fall to the default branch.
wxString CFindResultGrid::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_results.RowCount()) return "";
    const ItemRow& r = m_results.Row(static_cast<std::size_t>(item));
    switch (column) {
        case FCOL_FROM: return wxString::FromUTF8(r.from);
        case FCOL_SUBJECT: return wxString::FromUTF8(r.subject);
        case FCOL_RECEIVED: return wxString::FromUTF8(r.dateText);
        case FCOL_FOLDER: return wxString::FromUTF8(r.sourceLabel);
        default: return "";
    }
}

// -1 tells the control to draw no image; it serves for text columns, for rows without an
// attachment and for indexes out of range.
int CFindResultGrid::OnGetItemColumnImage(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_results.RowCount()) return -1;
    const ItemRow& r = m_results.Row(static_cast<std::size_t>(item));
    if (column == FCOL_ICON) return r.kindImage;
    if (column == FCOL_ATTACHMENT) return r.hasAttachment ? ITEM_IMAGE_ATTACHMENT : -1;
    return -1;
}

// ---------------------------------------------------------------- dialog

CDlgFind::CDlgFind(IFindHost& host, int reportMode)
    : wxDialog(host.FindOwner(), 245, "Find Message(s)", wxDefaultPosition, wxSize(1060, 640),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_host(host),
      m_session(host.FindSourceTree()) {
    m_session.SetReportMode(reportMode);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Taken once in local time, so each search made in this dialog applies the same time of day to
    // the picked dates, however long the window stays open.
    m_openedAt = tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* lookIn = new wxStaticBoxSizer(wxVERTICAL, this, "Look in");
    m_tree = new wxTreeCtrl(
        lookIn->GetStaticBox(), 1088, wxDefaultPosition, wxSize(230, -1),
        wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_FULL_ROW_HIGHLIGHT | wxTR_SINGLE);
    lookIn->Add(m_tree, 1, wxEXPAND | wxALL, 4);
    top->Add(lookIn, 0, wxEXPAND | wxALL, 8);

    auto* right = new wxBoxSizer(wxVERTICAL);
    // Only this branch creates the criteria and the buttons. In report mode their pointers stay
    // null, and other methods test m_edFrom or m_btnFindNow to tell the two layouts apart.
    if (reportMode == REPORT_FIND) {
        auto* criteria = new wxStaticBoxSizer(wxVERTICAL, this, "");
        // Controls laid out by a static box sizer are made children of its box, not of the dialog.
        wxWindow* box = criteria->GetStaticBox();
        auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
        grid->AddGrowableCol(1);
        // Fills one row of the two-column grid and stores the new edit control in the member
        // passed by reference. The order of the calls is the order of the rows.
        auto addText = [&](const char* label, int id, wxTextCtrl*& edit) {
            grid->Add(new wxStaticText(box, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
            edit = new wxTextCtrl(box, id, "", wxDefaultPosition, wxSize(320, -1));
            grid->Add(edit, 1, wxEXPAND);
        };
        addText("From :", 1042, m_edFrom);
        addText("To :", 1043, m_edTo);
        addText("Subject :", 1049, m_edSubject);
        criteria->Add(grid, 0, wxEXPAND | wxALL, 6);
        auto* dates = new wxBoxSizer(wxHORIZONTAL);
        m_chkBefore = new wxCheckBox(box, 1085, "Received before :");
        m_dtBefore = new wxDatePickerCtrl(box, 1104, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                          wxDP_DROPDOWN);
        m_chkAfter = new wxCheckBox(box, 1086, "Received after :");
        m_dtAfter = new wxDatePickerCtrl(box, 1106, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
        dates->Add(m_chkBefore, 0, wxALIGN_CENTER_VERTICAL);
        dates->Add(m_dtBefore, 0, wxLEFT | wxRIGHT, 6);
        dates->AddSpacer(16);
        dates->Add(m_chkAfter, 0, wxALIGN_CENTER_VERTICAL);
        dates->Add(m_dtAfter, 0, wxLEFT, 6);
        criteria->Add(dates, 0, wxALL, 6);
        m_chkAttachments = new wxCheckBox(box, 1052, "Message has attachments");
        criteria->Add(m_chkAttachments, 0, wxALL, 6);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        m_btnFindNow = new wxButton(box, 1034, "Find Now");
        m_btnStop = new wxButton(box, 1035, "Stop");
        m_btnNewSearch = new wxButton(box, 1036, "New Search");
        m_animate = new wxActivityIndicator(box, 1054);
        buttons->Add(m_btnFindNow, 0, wxRIGHT, 6);
        buttons->Add(m_btnStop, 0, wxRIGHT, 6);
        buttons->Add(m_btnNewSearch, 0, wxRIGHT, 12);
        buttons->Add(m_animate, 0, wxALIGN_CENTER_VERTICAL);
        criteria->Add(buttons, 0, wxALL, 6);
        right->Add(criteria, 0, wxEXPAND | wxTOP | wxRIGHT, 8);
        // Stop starts disabled; OnFindNow enables it for the length of a search.
        m_btnStop->Disable();
        m_animate->Hide();
        m_btnFindNow->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFindNow(); });
        m_btnStop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); });
        m_btnNewSearch->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNewSearch(); });
    } else {
        m_chart = new CDlgPlotChart(this, *this);
        right->Add(m_chart, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 8);
    }
    m_grid = new CFindResultGrid(this, m_session.Results());
    right->Add(m_grid, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 8);
    // The grid exists in report mode too, only hidden, so that code such as OnFindNow can use
    // m_grid without a null test.
    if (m_chart) m_grid->Hide();
    top->Add(right, 1, wxEXPAND);
    SetSizer(top);
    SetMinSize(wxSize(900, 560));

    // Called for each row added and when the rows are removed. The search runs inside a button
    // handler, so Update paints right away instead of waiting for the event loop to come round.
    m_session.Results().onChange = [this] {
        if (m_grid) {
            m_grid->RowsChanged();
            m_grid->Update();  // each found row shows at once
        }
    };
    BuildTree();
    m_tree->Bind(wxEVT_LEFT_DOWN, &CDlgFind::OnTreeLeftDown, this);
    // Space ticks the focused box, as in the main tree (on release; the press is kept from the tree).
    m_tree->Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_SPACE) e.Skip();
    });
    m_tree->Bind(wxEVT_KEY_UP, &CDlgFind::OnTreeKeyUp, this);
    m_grid->Bind(wxEVT_RIGHT_UP, &CDlgFind::OnGridRightUp, this);
    m_grid->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenPreviewPopup(); });
    Bind(wxEVT_CHAR_HOOK, &CDlgFind::OnCharHook, this);
    // A close that cannot be vetoed goes on to the default handling. Any other is vetoed and left
    // to RequestClose, since a search may still be running further down the call stack.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        e.Veto();
        RequestClose();
    });
    // Binds the whole id range from ID_SAVE_AS_MSG to ID_SAVE_AS_DOCX to one handler, which
    // derives the format from the command id. A save command with an id outside the range would
    // not arrive here.
    Bind(wxEVT_MENU, &CDlgFind::OnSaveCommand, this, ID_SAVE_AS_MSG, ID_SAVE_AS_DOCX);
    CentreOnParent();
}

CDlgFind::~CDlgFind() {
    // The callback captures this dialog, so it is unhooked before the windows go. Clearing
    // m_popups drops the pointers only; it destroys no window.
    m_session.Results().onChange = nullptr;
    m_popups.clear();
    // The grid shows the session's rows: it goes before the session does.
    DestroyChildren();
}

// Works like a modal call without ShowModal: the disabler blocks the other windows existing at
// this moment and enables them again when the method returns.
void CDlgFind::RunUntilEnded() {
    wxWindowDisabler disabler(this);
    Show();
    Raise();
    // The keyboard goes to the dialog at once: the first criterion, or the tree of a report.
    if (m_edFrom) m_edFrom->SetFocus();
    else m_tree->SetFocus();
    wxGUIEventLoop loop;
    // Lets EndDialog reach the loop. The loop is a local object, so the pointer is reset before
    // the method returns.
    m_loop = &loop;
    // If the dialog has already ended, nothing would be left to exit the loop, so it is not
    // entered.
    if (!m_bEnded) loop.Run();
    m_loop = nullptr;
}

// Refills the session's copy and the control together. The old ids and items are void afterwards,
// which is why m_items is emptied first.
void CDlgFind::BuildTree() {
    m_tree->DeleteAllItems();
    m_items.clear();
    m_tree->SetImageList(nullptr);
    m_tree->AssignImageList(mm::ui::MakeFolderImageList());
    m_tree->AssignStateImageList(mm::ui::MakeCheckStateImageList(m_tree));
    const wxTreeItemId hidden = m_tree->AddRoot("sources");
    m_session.Sources().CopyFrom(m_host.FindSourceTree());
    const auto& tree = m_session.Sources().Tree();
    for (NodeId copy : m_session.Sources().Copies()) {
        const FolderNode* n = tree.Get(copy);
        // Copies() lists a parent before its children, so the parent's item is already in m_items
        // here. Top-level sources hang under the hidden root, which allows more than one of them.
        const wxTreeItemId parent = n->parent == mm::ui::kNoNode ? hidden : m_items[n->parent];
        const wxTreeItemId item = m_tree->AppendItem(parent, wxString::FromUTF8(n->text), n->image, n->image,
                                                     new TreeData(copy));
        // State 0 is the unticked box and state 1 the ticked one, as in RefreshChecks.
        m_tree->SetItemState(item, 0);
        if (n->bold) m_tree->SetItemBold(item, true);
        m_items[copy] = item;
    }
    // Expanding waits for a second pass because an item can only open once its children have been
    // appended.
    for (NodeId copy : m_session.Sources().Copies())
        if (tree.Get(copy)->expanded && m_tree->ItemHasChildren(m_items[copy])) m_tree->Expand(m_items[copy]);
    // Wide enough for the longest label (up to a limit), so that source paths are not cut.
    int widest = 0;
    wxClientDC dc(m_tree);
    // Measured in bold, since source labels may be drawn that way.
    dc.SetFont(m_tree->GetFont().Bold());
    for (NodeId copy : m_session.Sources().Copies()) {
        int depth = 0;
        for (NodeId p = tree.Get(copy)->parent; p != mm::ui::kNoNode; p = tree.Get(p)->parent) ++depth;
        // Label width plus one indent for each level and 60 pixels extra. A 150 pixel label at
        // depth 1 with an indent of 20 needs 150 + 40 + 60 = 250, which becomes the minimum width;
        // a need of 500 is held to 380.
        widest = std::max(widest, dc.GetTextExtent(wxString::FromUTF8(tree.Get(copy)->text)).x +
                                      static_cast<int>(m_tree->GetIndent()) * (depth + 1) + 60);
    }
    m_tree->SetMinSize(wxSize(std::clamp(widest, 230, 380), -1));
}

// Sets the box of each item from the model, not just the clicked one, because a tick on a folder
// also changes the folders under it.
void CDlgFind::RefreshChecks() {
    const auto& tree = m_session.Sources().Tree();
    for (auto& [copy, item] : m_items)
        if (const FolderNode* n = tree.Get(copy)) m_tree->SetItemState(item, n->checked ? 1 : 0);
}

void CDlgFind::ToggleCheck(NodeId copy) {
    m_session.Sources().ToggleCheck(copy);
    RefreshChecks();
}

void CDlgFind::OnTreeLeftDown(wxMouseEvent& event) {
    int flags = 0;
    const wxTreeItemId item = m_tree->HitTest(event.GetPosition(), flags);
    // A click on the box only ticks: without Skip the tree does not see it and the selection
    // stays. The tree then does not take the keyboard by itself either, so the focus is set by
    // hand.
    if (item.IsOk() && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) {
        if (auto* data = dynamic_cast<TreeData*>(m_tree->GetItemData(item))) ToggleCheck(data->node);
        m_tree->SetFocus();
        return;
    }
    event.Skip();
}

void CDlgFind::OnTreeKeyUp(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_SPACE) {
        event.Skip();
        return;
    }
    // The item is looked for in three steps: the focused one, the selected one, then the first
    // source. The hidden root is refused in each step, as it has no TreeData and cannot be seen.
    const wxTreeItemId hidden = m_tree->GetRootItem();
    wxTreeItemId item = m_tree->GetFocusedItem();
    if (!item.IsOk() || item == hidden) item = m_tree->GetSelection();
    if (!item.IsOk() || item == hidden) {
        // Nothing focused yet (the tree has just taken the keyboard): the first source.
        wxTreeItemIdValue cookie;
        item = m_tree->GetFirstChild(hidden, cookie);
        if (item.IsOk()) m_tree->SelectItem(item);
    }
    // Still invalid when the tree holds no sources at all.
    if (!item.IsOk()) return;
    if (auto* data = dynamic_cast<TreeData*>(m_tree->GetItemData(item))) ToggleCheck(data->node);
}

FindInput CDlgFind::ReadInput() const {
    FindInput in;
    // Report mode has no criteria controls; the session ignores the input there, so default values
    // will do.
    if (!m_edFrom) return in;
    in.from = m_edFrom->GetValue().utf8_string();
    in.to = m_edTo->GetValue().utf8_string();
    in.subject = m_edSubject->GetValue().utf8_string();
    in.withAttachments = m_chkAttachments->GetValue();
    in.useBefore = m_chkBefore->GetValue();
    in.useAfter = m_chkAfter->GetValue();
    // A date is read only when its box is ticked; otherwise the field keeps its default and the
    // flag tells the session not to use it.
    if (in.useBefore) in.before = PickerTime(m_dtBefore, m_openedAt);
    if (in.useAfter) in.after = PickerTime(m_dtAfter, m_openedAt);
    return in;
}

void CDlgFind::ShowMessage(const std::string& text) { m_host.ShowMessage(text); }

void CDlgFind::OnFindNow() {
    // Events are handled during a search, so this can be called again before the first call has
    // returned.
    if (m_session.Running()) return;
    // A stop asked for in an earlier job must not carry over into this one.
    m_host.FindBusy().ClearStop();
    if (m_btnFindNow) {
        // The keyboard stays in the dialog while Find Now is disabled, so that Esc (and Stop) work during the search.
        const bool hadKeyboard = wxWindow::FindFocus() == m_btnFindNow;
        // Stop has to be enabled before it can take the focus, and the focus has to move before
        // Find Now is disabled.
        m_btnStop->Enable();
        if (hadKeyboard) m_btnStop->SetFocus();
        m_btnFindNow->Disable();
        m_btnNewSearch->Disable();
        m_animate->Show();
        m_animate->Start();
        Layout();
    }
    std::string error, result;
    {
        // The block limits the job to the search itself, so the busy state is over before the
        // buttons come back and before the message is shown.
        mm::ui::JobScope job(m_host.FindBusy());
        result = m_session.FindNow(ReadInput(), m_host.FindPump(), error);
    }
    if (m_btnFindNow && !m_bEnded) {
        m_animate->Stop();
        m_animate->Hide();
        // Stop is about to be disabled. If it has the focus, or the focus is outside this dialog,
        // Find Now takes it; a user who clicked into the Subject box meanwhile stays there.
        const wxWindow* focus = wxWindow::FindFocus();
        const bool keyboardHere = focus && focus != m_btnStop &&
                                  wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == this;
        m_btnFindNow->Enable();
        m_btnNewSearch->Enable();
        if (!keyboardHere) m_btnFindNow->SetFocus();
        m_btnStop->Disable();
    }
    m_grid->RowsChanged();
    // The close was asked for during the search and put off by RequestClose; it happens now,
    // without a result message.
    if (m_bCloseAfterSearch) {
        EndDialog();
        return;
    }
    ShowMessage(error.empty() ? result : error);
}

// Only asks for the stop. The search is still on the call stack, so the buttons are restored in
// OnFindNow once it returns.
void CDlgFind::OnStop() {
    m_session.Stop();
    m_host.FindStop();
}

// Does nothing in report mode. The ticks in the tree and the picked dates stay; with their boxes
// cleared the dates have no effect. Removing the rows also empties the grid, through onChange.
void CDlgFind::OnNewSearch() {
    if (!m_edFrom) return;
    m_edFrom->Clear();
    m_edTo->Clear();
    m_edSubject->Clear();
    m_chkAttachments->SetValue(false);
    m_chkAfter->SetValue(false);
    m_chkBefore->SetValue(false);
    m_session.Results().RemoveAllRows();
}

// Close box and Esc both come here. A non-empty text from the session keeps the dialog open and is
// shown; otherwise the dialog ends now, or after the search if one is still running.
void CDlgFind::RequestClose() {
    if (m_bEnded) return;
    const std::string refusal = m_session.CloseRefusal();
    if (!refusal.empty()) {
        ShowMessage(refusal);
        return;
    }
    // Stopped, but the reader has not returned yet: the dialog ends when the search does.
    if (m_session.Running()) {
        m_bCloseAfterSearch = true;
        return;
    }
    EndDialog();
}

void CDlgFind::EndDialog() {
    if (m_bEnded) return;
    // Set before anything is torn down, so a second call during the steps below returns at once.
    m_bEnded = true;
    for (wxDialog* popup : m_popups) popup->Destroy();
    m_popups.clear();
    // EndModal is valid only for a dialog shown with ShowModal. In the other case the window is
    // hidden and the loop of RunUntilEnded, if there is one, is told to exit.
    if (IsModal()) EndModal(wxID_CANCEL);
    else Hide();
    if (m_loop && m_loop->IsRunning()) m_loop->Exit();
}

void CDlgFind::OnCharHook(wxKeyEvent& event) {
    // Esc leaves the dialog as its close box does (a running search is stopped first); Enter neither ends the dialog
    // nor starts a search.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        RequestClose();
        return;
    }
    // The hook sees keys before the focused control does, and without Skip they go no further.
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) return;
    event.Skip();
}

// Previews the first selected row only, even if several are selected. Each call opens one more
// window, remembered so that EndDialog can destroy it.
void CDlgFind::OpenPreviewPopup() {
    const std::vector<std::size_t> selected = m_grid->SelectedRows();
    if (selected.empty()) return;
    const ItemRow& row = m_session.Results().Row(selected.front());
    wxDialog* popup = m_host.NewPreviewPopup(this);
    m_popups.push_back(popup);
    m_host.ShowFoundItem(popup, row);
    popup->Show();
}

void CDlgFind::OnGridRightUp(wxMouseEvent& event) {
    // No menu while a search is adding rows, or when there is nothing to save.
    if (m_grid->GetSelectedItemCount() == 0 || m_session.Running()) return;
    wxMenu menu;
    mm::ui::AppendSaveAsItems(menu);
    // The click is relative to the grid but the menu is placed relative to the dialog: a grid at
    // (250, 200) clicked at (30, 40) gives (280, 240).
    PopupMenu(&menu, m_grid->GetPosition() + event.GetPosition());
}

void CDlgFind::OnSaveCommand(wxCommandEvent& event) { SaveFoundMessages(SaveAsCodeOfCommand(event.GetId())); }

// Asks once for a destination, then saves the selection source by source. An empty destination is
// a cancel and returns before the dialog is hidden.
void CDlgFind::SaveFoundMessages(int saveAsCode) {
    const std::vector<std::size_t> selected = m_grid->SelectedRows();
    if (selected.empty()) {
        ShowMessage(kMsgSelectToSave);
        return;
    }
    m_saveLists.Clear();
    const std::string destination = m_chooseDestination ? m_chooseDestination(saveAsCode)
                                                        : ChooseSaveDestination(this, saveAsCode != SAVE_AS_EML);
    if (destination.empty()) {
        m_saveLists.Clear();
        return;
    }
    // Remembered so that a dialog that was not visible before the save is not brought up after it.
    const bool wasShown = IsShown();
    Hide();
    auto& busy = m_host.FindBusy();
    busy.ClearStop();
    // The callback runs once for each source. The lists hold just the current group and are
    // refilled for the next, so the items are built anew in each call. Stop is looked at between
    // groups.
    SaveFoundGroups(
        m_session.Results().Rows(), selected, m_saveLists,
        [&](const FoundSaveLists& lists, const std::string& source, int count) {
            SELECTED_ITEMS items;
            for (std::size_t i = 0; i < lists.Rows(); ++i)
                items.Add(lists.sources[i], lists.folderPaths[i], lists.starts[i], lists.ends[i], lists.extras[i]);
            m_host.SaveFoundItems(saveAsCode, count, destination, items);
        },
        [&] { return busy.StopRequested(); });
    const std::string message = "File(s) have been saved at following location:";
    if (m_showSaveResult) m_showSaveResult(message, destination);
    else ShowSaveResult(this, message, destination);
    if (wasShown) Show();
    // A stop used to end this save must not reach the next job.
    busy.ClearStop();
}
