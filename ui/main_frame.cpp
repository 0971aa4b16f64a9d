#include "ui/main_frame.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/textentry.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <filesystem>

#include "dialogs/saving_pages.h"
#include "ui/attachment_open.h"
#include "ui/eml_page.h"
#include "ui/folder_view.h"
#include "ui/list_view.h"
#include "ui/other_items.h"
#include "ui/preview_view.h"
#include "ui/progress_window.h"
#include "widgets/shell_open.h"
#include "widgets/web_preview.h"

#include "mailbox/mbox_reader.h"
#include "app/app.h"
#include "app/log.h"

using namespace mm::ui;

namespace {

// The reader needs a grid to know it previews (not saves) an item; nothing is added to it.
struct NoGrid : IItemGrid {
    std::size_t RowCount() const override { return 0; }
    void RemoveAllRows() override {}
    void AddRow(const ::ItemRow&, bool) override {}
};

void ReadFolder(const std::filesystem::path& file, NodeId node, int image, IItemGrid& grid, IMessagePump& pump) {
    CMboxReader reader;
    reader.m_pPump = &pump;
    reader.ReadSourcePath(file.string(), node, &grid, image, false, nullptr);
}

std::size_t ScanFolder(const std::filesystem::path& folder, ::TreeNode root, IFolderTree& tree, IMessagePump& pump) {
    CMboxReader reader;
    reader.m_pTree = &tree;
    reader.m_hScanRoot = root;
    reader.m_pPump = &pump;
    reader.m_strScanRoot = folder.string();
    reader.ScanFolderForMailboxes(folder.string());
    return reader.m_nScanPassedOver;
}

void ExtractItem(int kind, std::int64_t start, std::int64_t end, std::int64_t, const std::string& source,
                 IPreviewSink& preview) {
    CMboxReader reader;
    NoGrid grid;
    reader.m_pGrid = &grid;
    reader.m_pPreview = &preview;
    reader.ExtractItem(kind, start, end, source, "");
}

struct TaskEntry {
    const char* group;
    const char* label;
};

// The task pane's groups, in order; each entry is one preset save target or report.
const TaskEntry kSaveTargets[] = {
    {"Saving Options (Single File)", "PST file ( MS Outlook )"},
    {nullptr, "DBX file ( Outlook Express )"},
    {nullptr, "MBOX file"},
    {"Saving Options (Multiple Files)", "MSG file"},
    {nullptr, "EML file"},
    {nullptr, "TXT file"},
    {nullptr, "RTF file"},
    {nullptr, "HTML file"},
    {nullptr, "MHTML file"},
    {nullptr, "PDF file"},
    {nullptr, "DOC file"},
    {nullptr, "DOCX file"},
    {"Saving Options (Email Servers)", "Office 365"},
    {nullptr, "GroupWise"},
    {nullptr, "IBM Domino ( Lotus Domino )"},
    {nullptr, "Microsoft Exchange Server"},
    {"Saving Options (Web Based Email Clients)", "Gmail"},
    {nullptr, "Google Apps"},
    {nullptr, "Yahoo"},
    {nullptr, "AOL"},
    {nullptr, "Hotmail / Live / Outlook.com"},
    {nullptr, "iCloud"},
    {nullptr, "Company IMAP Account"},
};
// The task pane lists the save targets in the output-type page's row order.
int SaveTargetOfTask(int index) { return mm::dialogs::OutputRows().at(static_cast<size_t>(index)).saveTarget; }

const char* const kReports[] = {"Total item types", "Mail flow density by date", "Mail flow density by senders",
                                "Interaction between users"};

}  // namespace

CMainFrame* g_pMainFrame = nullptr;

// The preview as the item extraction fills it.
class CMainFrame::PreviewSinkImpl : public IPreviewSink {
public:
    explicit PreviewSinkImpl(CMainFrame& frame) : frame_(frame) {}
    void ClearPreview() override {
        frame_.TargetPreview()->SetMessageFile("");
        frame_.TargetPreview()->SetRecipients("", "", "");
        frame_.PreviewTabs()->Properties()->Clear();
    }
    void SetAttachments(const std::vector<std::string>& names) override {
        frame_.TargetPreview()->SetAttachments(names);
    }
    void SetMessageFile(const std::string& emlPath) override { frame_.TargetPreview()->SetMessageFile(emlPath); }
    void LoadFile(const std::string& emlPath) override {
        if (emlPath.empty()) return;
        EmlPage page = RenderEmlPage(emlPath);
        const std::string folder = std::filesystem::path(emlPath).parent_path().string();
        if (page.loaded) frame_.TargetPreview()->ShowBody(page.html, folder);
    }
    void ClearPropertyRows() override { frame_.PreviewTabs()->Properties()->Clear(); }
    void AddPropertyRow(const std::string& name, const std::string& value) override {
        frame_.PreviewTabs()->Properties()->AddRow(name, value);
    }
    void SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc) override {
        frame_.TargetPreview()->SetRecipients(to, cc, bcc);
    }

private:
    CMainFrame& frame_;
};

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "Trevalon", wxDefaultPosition, wxSize(1280, 860)),
      m_logic(*this, ReadFolder, ExtractItem, ScanFolder) {
    theApp.AddPropertyNameStage(3);
    SetMinSize(wxSize(700, 500));
    g_pMainFrame = this;
    m_previewSink = std::make_unique<PreviewSinkImpl>(*this);
    m_rightClickFilter = std::make_unique<RightClickFilter>(*this);
    m_prompt = [this](const std::string& text, bool yesNo) {
        return wxMessageBox(wxString::FromUTF8(text), "Trevalon", yesNo ? (wxYES_NO | wxICON_QUESTION) : wxOK,
                            MessageOwner()) == wxYES;
    };
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    BuildPanes();
    MailPreview()->SetMessageHandler([this](const std::string& text) { ShowMessage(text); });
    m_pProgressDlg = new CDlgDispProgress(
        this, [this] { m_logic.OnStop(); }, [this](const std::string& q) { return Confirm(q); });
    m_pProgressDlg->Hide();
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnCloseWindow, this);
    Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
    Bind(wxEVT_TOOL, &CMainFrame::OnCommand, this);
    Bind(wxEVT_BUTTON, &CMainFrame::OnCommand, this, ID_CONTACT_SUPPORT);
    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    MailPreview()->LoadFile(ProgramFolder() + "/SelFolder.html");
    InitWindowCommands();
}

CMainFrame::~CMainFrame() {
    // The panes refer to the logic's models: they go first.
    m_bDestroying = true;
    DestroyChildren();
    RemoveAttachmentOpenFolder();        // the copies of opened attachments
    CMboxReader::RemovePreviewFolder();  // the pages shown and the whole messages beside them
    if (g_pMainFrame == this) SetAppMessageHandler(nullptr);
    if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

std::string CMainFrame::ProgramFolder() {
    return std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path().string();
}

CHalcineMailPreviewView* CMainFrame::MailPreview() { return m_pPreviewEx->MailPreview(); }

wxWindow* CMainFrame::MessageOwner() { return InputOwner(this); }

void CMainFrame::SetPreviewTarget(bool popup, CHalcineMailPreviewView* view) {
    m_bPopupPreview = popup;
    m_pPopupPreview = popup ? view : nullptr;
}

CHalcineMailPreviewView* CMainFrame::TargetPreview() {
    return m_bPopupPreview && m_pPopupPreview ? m_pPopupPreview : MailPreview();
}

void CMainFrame::BuildMenus() {
    auto* bar = new wxMenuBar;
    auto* file = new wxMenu;
    file->Append(ID_SELECT_FILE, "&Select File...\tCtrl+R");
    file->Append(ID_SAVE, "&Save\tCtrl+S");
    file->AppendSeparator();
    file->Append(ID_EXIT, "E&xit");
    bar->Append(file, "&File");
    auto* view = new wxMenu;
    view->AppendCheckItem(ID_VIEW_STATUSBAR, "&Status Bar")->Check(true);
    view->AppendCheckItem(ID_VIEW_TASKBAR, "Task Bar")->Check(true);
    bar->Append(view, "&View");
    auto* find = new wxMenu;
    find->Append(ID_FIND_MESSAGE, "&Find Message\tCtrl+F");
    bar->Append(find, "F&ind");
    auto* help = new wxMenu;
    help->Append(ID_APP_ABOUT, "About");
    help->Append(ID_HELP_CONTENTS, "Software &Help\tCtrl+H");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    // Ctrl+X is no accelerator: an accelerator would take the key from the text boxes too. OnCharHook decides.
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    if (event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'X' || event.GetKeyCode() == 'x')) {
        // In an editable text (filters, search and path boxes) the key cuts; in the views it asks to close.
        auto* entry = dynamic_cast<wxTextEntry*>(wxWindow::FindFocus());
        if (!entry || !entry->IsEditable()) {
            wxCommandEvent command(wxEVT_MENU, ID_CLOSE_KEY);
            OnCommand(command);
            return;
        }
    }
    event.Skip();
}

void CMainFrame::BuildToolBar() {
    wxToolBar* bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT);
    auto art = [](const wxArtID& id) { return wxArtProvider::GetBitmap(id, wxART_TOOLBAR, wxSize(24, 24)); };
    bar->AddTool(ID_SELECT_FILE, "Select File", art(wxART_FILE_OPEN), "Select File");
    bar->AddTool(ID_SAVE, "Save", art(wxART_FILE_SAVE), "Save");
    bar->AddSeparator();
    bar->AddTool(ID_FIND_MESSAGE, "Find", art(wxART_FIND), "Find");
    bar->AddTool(ID_HELP_CONTENTS, "Help", art(wxART_HELP), "Help");
    bar->AddSeparator();
    bar->Realize();
}

void CMainFrame::BuildStatusBar() {
    wxStatusBar* status = CreateStatusBar();
    m_wndSupportButton = new wxButton(status, ID_CONTACT_SUPPORT, "Contact Support", wxDefaultPosition, wxSize(130, -1),
                                      wxBORDER_NONE);
    m_wndSupportButton->SetToolTip("Get Software Support");
    m_wndSupportButton->SetBackgroundColour(wxColour(34, 176, 77));
    m_wndSupportButton->SetForegroundColour(*wxWHITE);
    m_wndSupportButton->SetFont(m_wndSupportButton->GetFont().Bold());
    // Centred on the status bar whatever its width (placed from the bar's own size, never a stale one).
    status->Bind(wxEVT_SIZE, [this, status](wxSizeEvent& e) {
        e.Skip();
        const wxSize s = status->GetClientSize();
        m_wndSupportButton->SetSize(s.x / 2 - 65, 1, 130, std::max(18, s.y - 2));
    });
}

void CMainFrame::BuildTaskPane() {
    // 200 pixels wide; the scroll bar always shows, so that rows below the pane's bottom are seen to be there.
    m_wndTaskPane = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxSize(200, -1),
                                         wxVSCROLL | wxALWAYS_SHOW_SB | wxBORDER_THEME);
    m_wndTaskPane->SetBackgroundColour(wxColour(254, 254, 254));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(m_wndTaskPane, wxID_ANY, "Task Pane");
    title->SetFont(title->GetFont().Bold().Larger());
    sizer->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, 6);
    // A heading wider than the pane is wrapped, never cut: the room left of the scroll bar and the margins.
    const int headingWidth = m_wndTaskPane->GetSize().x - 12 - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) - 4;
    auto group = [&](const char* text) {
        auto* heading = new wxStaticText(m_wndTaskPane, wxID_ANY, text);
        heading->SetFont(heading->GetFont().Bold());
        heading->SetForegroundColour(wxColour(52, 73, 94));
        heading->Wrap(headingWidth);
        m_taskHeadings.push_back(heading);
        sizer->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, 4);
    };
    auto task = [&](const char* text, int id) {
        auto* link = new wxGenericHyperlinkCtrl(m_wndTaskPane, id, text, "", wxDefaultPosition, wxDefaultSize,
                                                wxHL_ALIGN_LEFT | wxBORDER_NONE);
        link->SetNormalColour(wxColour(52, 152, 219));
        link->SetVisitedColour(wxColour(52, 152, 219));
        m_taskLinks.push_back(link);
        link->Bind(wxEVT_HYPERLINK, [this, id](wxHyperlinkEvent&) {
            wxCommandEvent command(wxEVT_MENU, id);
            OnCommand(command);
        });
        sizer->Add(link, 0, wxLEFT, 6);
    };
    int id = ID_SAVE_TARGET_FIRST;
    for (const TaskEntry& entry : kSaveTargets) {
        if (entry.group) group(entry.group);
        task(entry.label, id++);
    }
    group("File Analysis Reports");
    for (int i = 0; i < 4; ++i) task(kReports[i], ID_REPORT_FIRST + i);
    m_wndTaskPane->SetSizer(sizer);
    m_wndTaskPane->SetScrollRate(0, 10);
}

void CMainFrame::BuildPanes() {
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    m_wndSplitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxSP_LIVE_UPDATE | wxSP_3DSASH);
    m_wndSplitterLeft = new wxSplitterWindow(m_wndSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_NO_XP_THEME);
    m_wndSplitterRight = new wxSplitterWindow(m_wndSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                              wxSP_LIVE_UPDATE | wxSP_3DSASH);
    m_pFolderView = new CHalcineFolderView(m_wndSplitterLeft, m_logic);
    m_pDlgOther = new CDlgOther(
        m_wndSplitterLeft, m_logic.Tree(),
        [this](NodeId node) {
            m_pFolderView->SelectNode(node);
            PostFolderSelected(node);
        },
        [this](bool expand) { expand ? ExpandOtherItemsPane() : CollapseOtherItemsPane(); });
    m_pListView = new CHalcineListView(m_wndSplitterRight, m_logic);
    m_pPreviewEx = new CHalcineMailPreviewViewEX(m_wndSplitterRight);
    m_wndSplitterLeft->SplitHorizontally(m_pFolderView, m_pDlgOther, 400);
    m_wndSplitterLeft->SetMinimumPaneSize(40);
    m_wndSplitterRight->SplitHorizontally(m_pListView, m_pPreviewEx, 300);
    // Not 0: a splitter whose panes may shrink to nothing unsplits on a double click on its divider or on a drag to
    // its edge, and the preview would be gone for good. The contacts layout leaves the preview a one-pixel row.
    m_wndSplitterRight->SetMinimumPaneSize(1);
    m_wndSplitter->SplitVertically(m_wndSplitterLeft, m_wndSplitterRight, 215);
    m_wndSplitter->SetMinimumPaneSize(100);
    // The left column's row divider is the frame's to move.
    m_wndSplitterLeft->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [](wxSplitterEvent& e) { e.Veto(); });
    // Only a drag sends "changing": the window's own placements leave these flags alone.
    m_wndSplitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& e) {
        e.Skip();
        m_bFolderColumnMoved = true;
    });
    m_wndSplitterRight->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& e) {
        if (m_bContactsLayout) e.Veto();
        else m_bRightRowMoved = true;
    });
    for (wxSplitterWindow* splitter : {m_wndSplitter, m_wndSplitterLeft, m_wndSplitterRight})
        splitter->Bind(wxEVT_SPLITTER_DOUBLECLICKED, [](wxSplitterEvent& e) { e.Veto(); });
    BuildTaskPane();
    body->Add(m_wndSplitter, 1, wxEXPAND);
    body->Add(m_wndTaskPane, 0, wxEXPAND);
    SetSizer(body);
}

void CMainFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] {
        if (m_bDestroying) return;
        if (wxStatusBar* status = GetStatusBar()) {
            const wxSize s = status->GetClientSize();
            m_wndSupportButton->SetSize(s.x / 2 - 65, 1, 130, std::max(18, s.y - 2));
        }
        FitFolderColumn();
        const int h = GetClientSize().y;
        m_wndSplitterLeft->SetSashPosition(std::max(60, m_bOtherPaneCollapsed ? h - 120 : h - 300));
        // The item list's height follows the window (half of it, less 60) until the user moves the divider; in a low
        // window it still shows a few rows, as long as the preview keeps 150 pixels.
        if (!m_bRightRowMoved && !m_bContactsLayout && h > 200) {
            wxListCtrl* grid = m_pListView->Grid();
            const int fewRows = m_pListView->GetSize().y - grid->GetClientSize().y + 5 * (grid->GetCharHeight() + 10);
            m_wndSplitterRight->SetSashPosition(std::max(120, std::max(h / 2 - 60, std::min(fewRows, h - 150))));
        }
    });
}

void CMainFrame::FitFolderColumn() {
    // The folder column: 215 pixels, a sixth of a wide window, or what its longest name needs up to two fifths of
    // the panes, until the user moves its divider.
    if (m_bFolderColumnMoved) return;
    const int width = m_wndSplitter->GetClientSize().x;
    const int share = std::max(215, width / 6);
    bool allPlaced = true;
    const int wanted = m_pFolderView->WidestNameWidth(&allPlaced) + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    m_wndSplitter->SetSashPosition(std::clamp(wanted, share, std::max(share, width * 2 / 5)));
    // Names the tree has not laid out yet were estimated: fit again when the window is next idle (the tree lays them
    // out then), a few times at most.
    m_nFolderFitsLeft = allPlaced ? 0 : 10;
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (m_nFolderFitsLeft <= 0 || m_bDestroying) return;
    const int left = m_nFolderFitsLeft - 1;
    FitFolderColumn();
    if (m_nFolderFitsLeft > 0) m_nFolderFitsLeft = left;
}

void CMainFrame::CollapseOtherItemsPane() {
    m_bOtherPaneCollapsed = true;
    m_wndSplitterLeft->SetSashPosition(std::max(60, GetClientSize().y - 120));
}

void CMainFrame::ExpandOtherItemsPane() {
    m_bOtherPaneCollapsed = false;
    m_wndSplitterLeft->SetSashPosition(std::max(60, GetClientSize().y - 300));
}

void CMainFrame::ShowContactsLayout() {
    m_wndSplitterRight->SetSashPosition(GetClientSize().y);
    m_bContactsLayout = true;
}

void CMainFrame::RestoreListLayout() {
    if (!m_bContactsLayout) return;
    m_wndSplitterRight->SetSashPosition(GetClientSize().y / 2 - 100);
    m_bContactsLayout = false;
}

void CMainFrame::NotAvailable(const std::string& what) { ShowMessage(what + " is not available in this version."); }

void CMainFrame::OnCommand(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id >= ID_SAVE_TARGET_FIRST && id < ID_SAVE_TARGET_FIRST + static_cast<int>(std::size(kSaveTargets))) {
        OnSave(SaveTargetOfTask(id - ID_SAVE_TARGET_FIRST));
        return;
    }
    if (id >= ID_REPORT_FIRST && id < ID_REPORT_FIRST + 4) {
        OnFindMessage(id - ID_REPORT_FIRST + 1);
        return;
    }
    switch (id) {
        case ID_SELECT_FILE: OnSelectFile(); return;
        case ID_SAVE: OnSave(0); return;
        case ID_SAVE_AS_MSG:
        case ID_SAVE_AS_EML:
        case ID_SAVE_AS_TXT:
        case ID_SAVE_AS_RTF:
        case ID_SAVE_AS_PDF:
        case ID_SAVE_AS_HTML:
        case ID_SAVE_AS_MHTML:
        case ID_SAVE_AS_DOC:
        case ID_SAVE_AS_DOCX: OnSaveSelectedRows(id); return;
        case ID_FIND_MESSAGE: OnFindMessage(0); return;
        case ID_ITEM_REPORT: OnItemReport(); return;
        case ID_CALENDAR_DAY:
        case ID_CALENDAR_WORKWEEK:
        case ID_CALENDAR_WEEK:
        case ID_CALENDAR_MONTH: return;  // the item list's planner handles them
        case ID_STOP: m_logic.OnStop(); return;
        case ID_EXIT:
        case ID_CLOSE_KEY: Close(); return;
        case ID_VIEW_STATUSBAR:
            GetStatusBar()->Show(event.IsChecked());
            SendSizeEvent();
            return;
        case ID_VIEW_TASKBAR:
            m_wndTaskPane->Show(event.IsChecked());
            Layout();
            return;
        default:
            if (!OnWindowCommand(id)) event.Skip();
    }
}

void CMainFrame::LoadSourceFolder(const std::string& folder) {
    m_logic.AddSourceFolder(folder);
    // Again once the tree has placed the new names.
    if (!m_bDestroying)
        CallAfter([this] {
            if (!m_bDestroying) FitFolderColumn();
        });
}

void CMainFrame::LoadSourceFiles(const std::vector<std::string>& files) {
    std::vector<std::filesystem::path> paths(files.begin(), files.end());
    m_logic.AddSourceFiles(paths);
    FitFolderColumn();
    CallAfter([this] {
        if (!m_bDestroying) FitFolderColumn();
    });
}

void CMainFrame::OnCloseWindow(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        // The system insists (session end): no question; a running job still ends before the window goes.
        if (m_logic.Busy().ConfirmClose() == BusyModel::CloseAction::CloseNow) DestroyWindow();
        return;
    }
    event.Veto();
    m_logic.OnCloseRequest();
}

// ---------------------------------------------------------------- FrameHost

void CMainFrame::ShowMessage(const std::string& text) { m_prompt(text, false); }

bool CMainFrame::Confirm(const std::string& text) { return m_prompt(text, true); }

void CMainFrame::PostFolderSelected(NodeId node) {
    CallAfter([this, node] {
        if (!m_bDestroying) m_logic.OnFolderSelected(node);
    });
}

// Right-button presses and double clicks are dropped while a long job pumps messages and while a save runs.
class CMainFrame::RightClickFilter : public wxEventFilter {
public:
    explicit RightClickFilter(CMainFrame& frame) : frame_(frame) { wxEvtHandler::AddFilter(this); }
    ~RightClickFilter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if ((type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_DCLICK) &&
            (frame_.m_pumping > 0 || frame_.m_logic.Busy().Saving()))
            return Event_Ignore;
        return Event_Skip;
    }

private:
    CMainFrame& frame_;
};

void CMainFrame::DispatchPending() {
    if (!wxTheApp) return;
    ++m_pumping;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && loop->IsYielding()) {
        // A pump inside a pump (a handler run by an outer pump pumps in turn). wxYield does nothing when it is asked
        // again while it runs, and the window would freeze with Cancel unable to act: the waiting events are
        // dispatched here instead. The loop is bounded so that a steady stream of events cannot hold the job.
        for (int i = 0; i < 10000 && loop->Pending(); ++i) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
    } else {
        wxTheApp->Yield(true);
    }
    --m_pumping;
}

void CMainFrame::DestroyWindow() {
    if (m_bDestroying) return;
    m_bDestroying = true;
    if (m_pProgressDlg) m_pProgressDlg->Destroy();
    m_pProgressDlg = nullptr;
    Destroy();
}

void CMainFrame::ListRowsChanged() { m_pListView->RowsChanged(); }

void CMainFrame::ListCaptionChanged(const std::string& caption, int folderImage, bool loading) {
    m_pListView->SetFolderCaption(caption, folderImage, loading);
}

void CMainFrame::ListSelectFirstRow() {
    CallAfter([this] {
        if (!m_bDestroying && m_logic.TakeFirstRowDue()) m_pListView->SelectFirstRow();
    });
}

void CMainFrame::ListSetFocus() {
    if (!m_bDestroying && m_pListView->Grid()) m_pListView->Grid()->SetFocus();
}

void CMainFrame::FolderKindChanged(int folderImage) {
    if (folderImage == FOLDER_IMAGE_CONTACTS) ShowContactsLayout();
    else RestoreListLayout();
}

void CMainFrame::SetPanesEnabled(bool enabled) {
    m_pDlgOther->Enable(enabled);
    m_pListView->Grid()->Enable(enabled);
    MailPreview()->Body()->Enable(enabled);
}

void CMainFrame::ShowProgress(bool busy) {
    if (!m_pProgressDlg) return;
    if (busy) {
        m_pProgressDlg->ResetProgress();
        m_pProgressDlg->BeginBusy();
    } else {
        m_pProgressDlg->EndBusy();
    }
}

void CMainFrame::SetProgressText(const std::string& text) {
    if (m_pProgressDlg) m_pProgressDlg->SetLine(1, text);
}

void CMainFrame::ShowNoOtherItems() { m_pDlgOther->ShowNoItems(); }

void CMainFrame::PreviewShowText(const std::string& text) { MailPreview()->ShowText(text); }

void CMainFrame::PreviewReset() {
    MailPreview()->SetRecipients("", "", "");
    MailPreview()->SetDate("");
    MailPreview()->SetMailHeader("", "", -1, "");
    MailPreview()->SetAttachments({});
}

void CMainFrame::PreviewSetHeader(const std::string& from, const std::string& subject, int itemKind) {
    TargetPreview()->SetMailHeader(from, subject, itemKind, "");
}

void CMainFrame::PreviewSetDate(const std::string& date) { TargetPreview()->SetDate(date); }

void CMainFrame::PreviewLoadPage(const std::string& pageName) {
    MailPreview()->LoadFile(ProgramFolder() + "/" + pageName);
}

IPreviewSink& CMainFrame::PreviewSink() { return *m_previewSink; }

void CMainFrame::Log(int type, const std::string& text, int line, const char* function) {
    theLog.Write(static_cast<uint32_t>(type), text.c_str(), line, function);
}
