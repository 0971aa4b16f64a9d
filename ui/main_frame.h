// The main window: menu bar, toolbar, task pane, status bar and the four panes (folder tree, other items, item
// list, preview). Every handler's rules live in FrameLogic; this class only shows them and forwards events.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/find_host.h"
#include "dialogs/wizard_hooks.h"
#include "ui/frame_logic.h"
#include "ui/save_command.h"

namespace mm {
class CSettingsStore;
}
#include "ui/snapshot_commands.h"
#include "widgets/window_settings.h"

class CDlgDispProgress;
class CToolbarCustomize;
class wxGenericHyperlinkCtrl;
class wxStaticText;
class CDlgFind;
struct SELECTED_ITEMS;
class CDlgOther;
class CHalcineFolderView;
class CHalcineListView;
class CHalcineMailPreviewView;
class CHalcineMailPreviewViewEX;
class wxButton;
class wxScrolledWindow;
class wxSplitterWindow;

// Command ids of the frame (kept clear of wx's own ids).
enum FrameCommandId : int {
    ID_SELECT_FILE = wxID_HIGHEST + 100,
    ID_SAVE,
    ID_EXIT,
    ID_VIEW_STATUSBAR,
    ID_VIEW_TASKBAR,
    ID_FIND_MESSAGE,
    ID_APP_ABOUT,
    ID_HELP_CONTENTS,
    ID_CONTACT_SUPPORT,
    ID_CLOSE_KEY,
    ID_SAVE_SNAPSHOT,
    ID_LOAD_SNAPSHOT,
    ID_REPORT_FIRST = wxID_HIGHEST + 150,       // four analysis reports
    ID_SAVE_TARGET_FIRST = wxID_HIGHEST + 160,  // 24 preset save targets of the task pane
};

class CMainFrame;
// The one main window while it exists (null before and after), for the layers that reach the window.
extern CMainFrame* g_pMainFrame;

class CMainFrame : public wxFrame, public mm::ui::FrameHost, public mm::dialogs::IFindHost {
public:
    CMainFrame();
    ~CMainFrame() override;

    // The answer of a message box: `yesNo` false shows OK only (the result is then ignored).
    using PromptHandler = std::function<bool(const std::string& text, bool yesNo)>;
    void SetPromptHandler(PromptHandler handler) { m_prompt = std::move(handler); }
    // The owner of the window's message boxes and choosers: the dialog or wizard that takes input, else the window.
    wxWindow* MessageOwner();

    // Select File: the source-selection wizard, then the sources are loaded.
    void OnSelectFile();
    // Save: the saving wizard (a SAVE_TARGET code preselects its row; 0 none), then the save with the progress
    // window, then the end-of-save dialog.
    void OnSave(int saveTarget);
    // The wizards' message boxes, choosers and login test; a hook left unset gets the real dialog.
    mm::dialogs::WizardHooks& WizardHooks() { return m_wizardHooks; }
    // The settings the saving wizard writes and the save reads (default: the user's settings).
    void SetSaveSettings(mm::CSettingsStore* settings) { m_pSaveSettings = settings; }
    mm::ui::SelectedItemsRequest& SelectedItems() { return m_selectedItems; }
    // What Select File does with the chooser's answer.
    void LoadSourceFolder(const std::string& folder);
    void LoadSourceFiles(const std::vector<std::string>& files);

    mm::ui::FrameLogic& Logic() { return m_logic; }
    CHalcineFolderView* FolderView() { return m_pFolderView; }
    CHalcineListView* ListView() { return m_pListView; }
    CHalcineMailPreviewView* MailPreview();
    CHalcineMailPreviewViewEX* PreviewTabs() { return m_pPreviewEx; }
    CDlgDispProgress* Progress() { return m_pProgressDlg; }
    CDlgOther* OtherItems() { return m_pDlgOther; }
    wxScrolledWindow* TaskPane() { return m_wndTaskPane; }
    bool OtherPaneCollapsed() const { return m_bOtherPaneCollapsed; }
    // Item display and headers go to `view` (a pop-up preview) while `popup` is set, else to the main preview.
    void SetPreviewTarget(bool popup, CHalcineMailPreviewView* view);
    CHalcineMailPreviewView* TargetPreview();
    void CollapseOtherItemsPane() override;
    void ExpandOtherItemsPane();
    // Gives the folder column the width of its longest name, within its bounds (not once the user moved it).
    void FitFolderColumn();

    // ---- Find, reports and saving selected rows (find_commands.cpp)
    // Find (report mode 0) and the four analysis reports (1 to 4): the Find dialog over the loaded sources.
    void OnFindMessage(int reportMode);
    // The item list's HTML report: a table of its rows in a folder the user picks, then opened.
    void OnItemReport();
    // The item list's "Save as" commands (ID_SAVE_AS_...): its selected rows in that command's format.
    void OnSaveSelectedRows(int commandId);
    // Saves `count` selected rows of `source` (1 the item list, 2 the Find results) through the save engine in the
    // format of `saveAsCode` (the whole code) into `destination`. Nothing happens for a count of 0.
    void SaveSelectedItems(int saveAsCode, int source, int count, const std::string& destination, int mode,
                           const SELECTED_ITEMS& items);
    // The Find dialog while it runs (null otherwise).
    // mm::dialogs::IFindHost (ShowMessage below serves both hosts)
    wxWindow* FindOwner() override { return this; }
    const mm::ui::FolderTreeModel& FindSourceTree() override { return m_logic.Tree(); }
    mm::ui::BusyModel& FindBusy() override { return m_logic.Busy(); }
    IMessagePump& FindPump() override { return m_logic.Pump(); }
    void FindStop() override { m_logic.OnStop(); }
    wxDialog* NewPreviewPopup(wxWindow* parent) override;
    void ShowFoundItem(wxDialog* popup, const ItemRow& row) override;
    void SaveFoundItems(int saveAsCode, int count, const std::string& destination,
                        const SELECTED_ITEMS& items) override;
    CDlgFind* FindDialog() { return m_pFindDlg; }
    // Replaceable choosers and viewers (the tests answer them without windows): the destination of a "Save as"
    // ("" cancels), the folder of the HTML report, the program that opens the report, the Find dialog's run.
    std::function<std::string(int saveAsCode)> m_chooseSaveDestination;
    std::function<std::string()> m_chooseReportFolder;
    std::function<void(const std::string& path)> m_openReport;
    std::function<void(CDlgFind& dialog)> m_runFindDialog;

    // FrameHost
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void PostFolderSelected(mm::ui::NodeId node) override;
    void DispatchPending() override;
    void DestroyWindow() override;
    void ListRowsChanged() override;
    void ListCaptionChanged(const std::string& caption, int folderImage, bool loading) override;
    void ListSelectFirstRow() override;
    void ListSetFocus() override;
    void FolderKindChanged(int folderImage) override;
    void SetPanesEnabled(bool enabled) override;
    void ShowProgress(bool busy) override;
    void SetProgressText(const std::string& text) override;
    void ShowNoOtherItems() override;
    void PreviewShowText(const std::string& text) override;
    void PreviewReset() override;
    void PreviewSetHeader(const std::string& from, const std::string& subject, int itemKind) override;
    void PreviewSetDate(const std::string& date) override;
    void PreviewLoadPage(const std::string& pageName) override;
    IPreviewSink& PreviewSink() override;
    void Log(int type, const std::string& text, int line, const char* function) override;

    // The program's folder (local pages live there).
    static std::string ProgramFolder();

    // Snapshots, help, support, About and the settings dialogs (window_commands.cpp).
    void OnSaveSnapshot();
    void OnLoadSnapshot();
    // What Load Snapshot does with the chosen file.
    void LoadSnapshotFile(const std::string& path);
    void OnHelpContents();
    void OnHelpInfo();  // F1: the help file when it is there, else nothing
    void OnContactSupport();
    void OnAppAbout();
    void OnSettings();
    void OnAdvanceSettings();
    // The tool bar's customisation dialog (modeless; shown again when it exists).
    void OnCustomize();
    CToolbarCustomize* Customize() { return m_pCustomize; }
    // A look command (32833 to 32842): the look's colours on the window's own surfaces, stored as the look.
    void OnAppLook(int lookId);
    int AppLook() const { return m_nAppLook; }
    // True when `id` is one of these commands (then it was handled).
    bool OnWindowCommand(int id);
    mm::ui::SnapshotCommands& Snapshots() { return *m_snapshots; }
    const mm::ui::ScanFlags& ScanFlagsShown() const { return m_scanFlags; }
    // The folder of the help file (the program's "help" folder unless set).
    void SetHelpFolder(const std::string& folder) { m_helpFolder = folder; }
    std::string HelpFolder() const;

private:
    class PreviewSinkImpl;
    class RightClickFilter;

    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildTaskPane();
    void BuildPanes();
    void OnCloseWindow(wxCloseEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIdle(wxIdleEvent& event);
    void NotAvailable(const std::string& what);
    void InitWindowCommands();
    void ShowContactsLayout();
    void RestoreListLayout();

    mm::ui::FrameLogic m_logic;
    PromptHandler m_prompt;
    mm::dialogs::WizardHooks m_wizardHooks;
    mm::CSettingsStore* m_pSaveSettings = nullptr;
    mm::ui::SelectedItemsRequest m_selectedItems;
    mm::dialogs::WizardHooks ResolvedHooks();
    std::unique_ptr<PreviewSinkImpl> m_previewSink;
    std::unique_ptr<RightClickFilter> m_rightClickFilter;
    int m_pumping = 0;
    wxSplitterWindow* m_wndSplitter = nullptr;
    wxSplitterWindow* m_wndSplitterLeft = nullptr;
    wxSplitterWindow* m_wndSplitterRight = nullptr;
    CHalcineFolderView* m_pFolderView = nullptr;
    CDlgOther* m_pDlgOther = nullptr;
    CHalcineListView* m_pListView = nullptr;
    CHalcineMailPreviewViewEX* m_pPreviewEx = nullptr;
    wxScrolledWindow* m_wndTaskPane = nullptr;
    wxButton* m_wndSupportButton = nullptr;
    CDlgDispProgress* m_pProgressDlg = nullptr;
    bool m_bOtherPaneCollapsed = true;
    bool m_bPopupPreview = false;
    CHalcineMailPreviewView* m_pPopupPreview = nullptr;
    bool m_bContactsLayout = false;
    bool m_bRightRowMoved = false;      // the user moved the item list's divider
    bool m_bFolderColumnMoved = false;  // the user moved the folder column's divider
    int m_nFolderFitsLeft = 0;          // fits still to make once the tree has laid out names it had only been given
    bool m_bDestroying = false;
    CDlgFind* m_pFindDlg = nullptr;
    std::unique_ptr<mm::ui::SnapshotCommands> m_snapshots;
    mm::ui::ScanFlags m_scanFlags;
    std::string m_helpFolder;
    CToolbarCustomize* m_pCustomize = nullptr;
    int m_nAppLook = 32839;
    std::vector<wxStaticText*> m_taskHeadings;
    std::vector<wxGenericHyperlinkCtrl*> m_taskLinks;
};
