// The main window's Find and report commands, the HTML item report of the item list and the save of selected rows
// (the item list's and the Find dialog's "Save as").
#include <wx/dirdlg.h>
#include <wx/utils.h>

#include "dialogs/find_dialog.h"
#include "dialogs/found_save_dialogs.h"
#include "engine/bridge_msg_converter.h"
#include "engine/save_job.h"
#include "ui/item_report.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/preview_view.h"
#include "ui/progress_window.h"
#include "ui/selected_items_save.h"
#include "widgets/shell_open.h"

#include "app/log.h"

using namespace mm::ui;

// A stop left over from an earlier job is cleared first, so that it can't end the new search. The
// dialog lives on the stack, so m_pFindDlg is set just for its run and must be null again before
// the function returns.
void CMainFrame::OnFindMessage(int reportMode) {
    if (!m_logic.CheckCommand(Command::Find)) return;
    m_logic.Busy().ClearStop();
    const auto& roots = m_logic.Tree().Roots();
    if (roots.empty() || m_logic.Tree().Get(roots.front())->text.empty()) return;  // nothing loaded: nothing opens
    CDlgFind dialog(*this, reportMode);
    m_pFindDlg = &dialog;
    if (m_runFindDialog) m_runFindDialog(dialog);
    else dialog.RunUntilEnded();
    m_pFindDlg = nullptr;
}

// ShowFoundItem casts its popup to CDlgMailPreview without a check, so the two must keep to the
// same class.
wxDialog* CMainFrame::NewPreviewPopup(wxWindow* parent) { return new CDlgMailPreview(parent); }

// Reuses the main preview's code for a popup: the preview target is switched to the popup's view,
// the header and item are shown, and the target is switched back. Whatever is meant for the popup
// has to happen between the two SetPreviewTarget calls.
void CMainFrame::ShowFoundItem(wxDialog* popup, const ::ItemRow& row) {
    auto noTabs = [](std::string s) {
        for (char& c : s)
            if (c == '\t') c = ' ';
        return s;
    };
    popup->SetTitle(wxString::FromUTF8(noTabs(row.subject)));
    SetPreviewTarget(true, static_cast<CDlgMailPreview*>(popup)->View());
    m_logic.SetPreviewHeader(noTabs(row.from), noTabs(row.subject), row.kindImage, row.dateText);
    m_logic.ShowItem(row.kindImage, row.start, row.end, row.extra, row.source);
    SetPreviewTarget(false, nullptr);
}

// Hands the rows on with the Find selection as their source. The destination must be chosen
// beforehand, and an earlier stop is not cleared here.
void CMainFrame::SaveFoundItems(int saveAsCode, int count, const std::string& destination,
                                const SELECTED_ITEMS& items) {
    SaveSelectedItems(saveAsCode, mm::ui::SELECTION_FIND, count, destination, 3, items);
}

void CMainFrame::OnItemReport() {
    std::string folder;
    if (m_chooseReportFolder) {
        folder = m_chooseReportFolder();
    } else {
        wxDirDialog dialog(this, kMsgReportFolderTitle, "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK) folder = dialog.GetPath().utf8_string();
    }
    // An empty folder means the choice was cancelled, so the command ends without a message.
    if (folder.empty()) return;
    std::vector<const mm::ui::ItemRow*> rows;
    const ItemRowModel& model = m_logic.Rows();
    // The report covers the visible rows, in the model's order. The list holds addresses, not
    // copies, so the model must stay unchanged until WriteItemReport returns.
    for (std::size_t i = 0; i < model.VisibleCount(); ++i) rows.push_back(&model.Visible(i));
    std::string error;
    const std::string path = WriteItemReport(folder, rows, error);
    if (path.empty()) {
        ShowMessage("The HTML report could not be written: " + error);
        return;
    }
    // When this hook is set it takes the place of the desktop opener, and the message about a
    // report that did not open is skipped too.
    if (m_openReport) {
        m_openReport(path);
        return;
    }
    // Without a browser the report still stays where it was written: the user is told where.
    if (!ShellOpen(path)) ShowMessage(ReportNotOpenedMessage(path));
}

// The checks run from cheap to intrusive: the command code, whether saving is allowed, the
// selection, and then the question for a destination. Leaving at any of them starts no save.
void CMainFrame::OnSaveSelectedRows(int commandId) {
    const int code = SaveAsCodeOfCommand(commandId);
    if (code < 0 || !m_logic.CheckCommand(Command::Save)) return;
    wxListCtrl* grid = m_pListView->Grid();
    std::vector<std::size_t> selected;
    // Starting from -1 searches from the top of the list; the same value as a result means no
    // further selected row. With rows 2 and 5 selected, the calls give 2, 5 and -1.
    for (long i = grid->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = grid->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selected.push_back(static_cast<std::size_t>(i));
    SELECTED_ITEMS items;
    std::vector<std::string> dates;
    const int count = CollectSelectedRows(m_logic.Rows(), selected, items, dates);
    if (count == 0) {
        ShowMessage("Please select mails to save from list.");
        return;
    }
    const std::string destination = m_chooseSaveDestination ? m_chooseSaveDestination(code)
                                                            : ChooseSaveDestination(this, code != SAVE_AS_EML);
    if (destination.empty()) return;
    // Cleared before the save so that an old stop can't end it, and again afterwards so that a
    // stop pressed during this save doesn't reach the next job.
    m_logic.Busy().ClearStop();
    SaveSelectedItems(code, SELECTION_ITEM_LIST, count, destination, 3, items);
    m_logic.Busy().ClearStop();
    ShowMessage("File(s) have been saved at following location:\n" + destination);
}

// Runs one save for both the item list and the Find dialog, with the busy flags and the progress
// window on for its duration. The flags go up before the progress window shows and are taken back
// in reverse order after it is hidden.
void CMainFrame::SaveSelectedItems(int saveAsCode, int source, int count, const std::string& destination, int mode,
                                   const SELECTED_ITEMS& items) {
    if (count <= 0) return;
    // Built on the first save that gets past the count check, with the bridge pointer of that
    // moment, and shared by later saves.
    static CBridgeMsgConverter converter(g_pstBridge);
    // The services are lent, not given: the pump belongs to the frame's logic and the converter is
    // static, so both outlast this local saver.
    SelectedItemsSave saver([this](SAVE_SERVICES& services) {
        services.m_pPump = &m_logic.Pump();
        services.m_showMessage = [this](const std::string& text) { ShowMessage(text); };
        services.m_log = [this](const std::string& line) { Log(8, line, __LINE__, "SaveSelectedItems"); };
        services.m_pConverter = &converter;
    });
    BusyModel& busy = m_logic.Busy();
    busy.SetSaving(true);
    busy.SetSaveJobRunning(true);
    ShowProgress(true);
    // Filled in by the saver; its kind, failure count and list of problems decide below whether
    // the user is told anything.
    SAVE_ENDING ending;
    saver.SaveSelectedItems(saveAsCode, source, count, destination, mode, items, ending);
    ShowProgress(false);
    busy.SetSaveJobRunning(false);
    busy.SetSaving(false);
    // A save that failed or was stopped says so; a plain success is told by the caller's "Save Result".
    if (ending.m_kind == SAVE_ENDING::Aborted || ending.m_nFailed > 0 || !ending.m_listProblems.empty())
        ShowMessage(ending.Text());
}
