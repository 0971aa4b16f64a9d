// The window's property view, settings, snapshots, help, About and its small dialogs, on a display (Xvfb).
// Screenshots of every dialog are written next to this test's binary.
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/treectrl.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <memory>

#include "dialogs/about_box.h"
#include "dialogs/find_dialog.h"
#include "dialogs/settings_dialogs.h"
#include "dialogs/source_wizard.h"
#include "dialogs/text_panels.h"
#include "dialogs/unopened_dialogs.h"
#include "dialogs/wizard_sheet.h"
#include "tests/common/command_output.h"
#include "tests/ui/display_fixture.h"
#include "ui/contact_cards.h"
#include "ui/folder_view.h"
#include "ui/item_report.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/preview_view.h"
#include "ui/progress_window.h"
#include "ui/screenshot.h"
#include "ui/snapshot_file.h"
#include "ui/title_tip.h"
#include "ui/toolbar_customize.h"
#include "ui/window_commands.h"
#include "widgets/shell_open.h"
#include "widgets/small_controls.h"
#include "widgets/web_preview.h"
#include "widgets/window_settings.h"

using namespace mm::ui;
using mm::test::OnceWhen;
using mm::test::RunFor;
using mm::test::RunUntil;
using mm::test::TempDir;
using mm::test::WhenModalShows;
using mm::test::WxSession;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(MM_TEST_DATA_DIR) / "ui" / "mailboxes";
const fs::path kShots = fs::path(MM_UI_SHOT_DIR);

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(WxSession::Start("ui_window_dialogs_test", kShots)); }
    static void TearDownTestSuite() { WxSession::End(); }

    void SetUp() override {
        // Settings of their own: nothing of a program running beside them is touched.
        ASSERT_EQ(mm::UserSettings().File().string().rfind(mm::test::kPrivateFolders->Root().string(), 0), 0u);
        SetShellOpener([this](const std::string& target) {
            opened_.push_back(target);
            return openWorks_;
        });
        frame_ = new CMainFrame();
        frame_->SetPromptHandler([this](const std::string& text, bool yesNo) {
            prompts_.push_back(text);
            return yesNo;
        });
        frame_->SetSize(1400, 900);
        frame_->Show();
        RunFor(300);
    }
    void TearDown() override {
        if (frame_) frame_->DestroyWindow();
        RunFor(200);
        SetShellOpener(nullptr);
    }

    void Command(int id) {
        wxCommandEvent command(wxEVT_MENU, id);
        frame_->GetEventHandler()->ProcessEvent(command);
    }

    // Shows a dialog without a modal loop, lets it paint and takes its picture.
    void ShotOf(wxWindow* window, const std::string& name) {
        window->Show();
        window->Raise();
        RunUntil([&] { return window->IsShownOnScreen(); }, 5000);
        RunFor(300);
        EXPECT_TRUE(SaveWindowScreenshot(window, (kShots / name).string())) << name;
    }

    // Loads the test mailbox and checks it, so that Save and the reports have a source.
    void LoadCheckedInbox() {
        frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
        for (NodeId root : frame_->Logic().SourceRoots())
            if (!frame_->Logic().Tree().Get(root)->checked) frame_->Logic().OnTreeCheckClick(root);
    }

    // A real Esc key press in `dialog`: raised, the keyboard focus on `focus` (a control of it), then the key.
    static void PressEscapeIn(wxWindow* dialog, wxWindow* focus) {
        dialog->Raise();
        focus->SetFocus();
        RunUntil([&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == dialog; }, 5000);
        wxUIActionSimulator keys;
        keys.Char(WXK_ESCAPE);
    }

    // Space pressed and let go on a control, as the keyboard sends it.
    static void PressSpaceOn(wxWindow* control) {
        for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP}) {
            wxKeyEvent key(type);
            key.m_keyCode = WXK_SPACE;
            key.SetEventObject(control);
            control->GetEventHandler()->ProcessEvent(key);
        }
    }

    // A wizard or Find window still open this long after the key is ended here, and the test fails (never hangs).
    OnceWhen Fallback(bool& timedOut) {
        auto watch = std::make_shared<wxStopWatch>();
        return OnceWhen([watch] { return watch->Time() > 15000; },
                        [this, &timedOut] {
                            timedOut = true;
                            if (CTobrinPropSheet* sheet = CTobrinPropSheet::Current()) sheet->PressCancel();
                            if (frame_ && frame_->FindDialog()) frame_->FindDialog()->RequestClose();
                        },
                        50);
    }

    wxWeakRef<CMainFrame> frame_;
    std::vector<std::string> prompts_;
    std::vector<std::string> opened_;
    bool openWorks_ = true;  // false: the desktop has no program for pages (no web browser)
};

// Records the toolkit's error and warning messages instead of showing them in its own boxes.
class RecordingLog : public wxLog {
public:
    RecordingLog() { previous_ = wxLog::SetActiveTarget(this); }
    ~RecordingLog() override { wxLog::SetActiveTarget(previous_); }
    std::vector<std::string> texts;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
        if (level <= wxLOG_Warning) texts.push_back(text.utf8_string());
    }

private:
    wxLog* previous_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- property view

TEST_F(DialogsTest, PropertyRowSelectionFillsTxtPreviewAlsoAfterTheGridWasRefilled) {
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId inbox = tree.Get(tree.Roots()[0])->children.at(0);
    frame_->FolderView()->SelectNode(inbox);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 20000));
    CAdvancePropertyView* view = frame_->PreviewTabs()->Properties();
    wxListCtrl* grid = view->Grid();
    frame_->Logic().OnRowSelected(0);
    ASSERT_TRUE(RunUntil([&] { return grid->GetItemCount() > 2; }, 20000));
    frame_->PreviewTabs()->SetSelection(1);
    EXPECT_EQ(view->Tabs()->GetPageCount(), 1u);
    EXPECT_EQ(view->Tabs()->GetPageText(0), "Txt Preview");

    // A row's whole value goes to the text tab; the same row again does not rewrite it.
    auto select = [&](long row) {
        grid->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        RunFor(50);
    };
    const long row = 0;  // the header lines: several lines in one value
    select(row);
    const std::string value = view->PreviewText();
    EXPECT_FALSE(value.empty());
    std::string shown = value;
    for (char& c : shown)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    EXPECT_EQ(grid->GetItemText(row, 1).utf8_string(), shown);
    RunFor(300);
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-1-property-view.png").string()));
    view->SetPreviewText("written by the item display");
    grid->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    select(row);
    EXPECT_EQ(view->PreviewText(), "written by the item display");

    // Another item refills the grid: the row in the same place is copied again.
    const std::string firstSubject = frame_->MailPreview()->Header().subject;
    frame_->Logic().OnRowSelected(1);
    ASSERT_TRUE(RunUntil(
        [&] { return frame_->MailPreview()->Header().subject != firstSubject && grid->GetItemCount() > row; }, 20000));
    view->SetPreviewText("stale");
    select(row);
    EXPECT_NE(view->PreviewText(), "stale");
    EXPECT_FALSE(view->PreviewText().empty());
}

TEST_F(DialogsTest, TxtPreviewFollowsTheSelectionAndIsEmptyUntilARowIsChosen) {
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId inbox = tree.Get(tree.Roots()[0])->children.at(0);
    frame_->FolderView()->SelectNode(inbox);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 20000));
    CAdvancePropertyView* view = frame_->PreviewTabs()->Properties();
    wxListCtrl* grid = view->Grid();
    frame_->PreviewTabs()->SetSelection(1);
    frame_->Logic().OnRowSelected(0);
    ASSERT_TRUE(RunUntil([&] { return grid->GetItemCount() > 2; }, 20000));
    EXPECT_EQ(view->PreviewText(), "");
    grid->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RunFor(50);
    const std::string firstValue = view->PreviewText();
    ASSERT_FALSE(firstValue.empty());

    // Another item: the first item's value does not stay; nothing shows until a row of the new item is chosen.
    const std::string firstSubject = frame_->MailPreview()->Header().subject;
    frame_->Logic().OnRowSelected(1);
    ASSERT_TRUE(RunUntil(
        [&] { return frame_->MailPreview()->Header().subject != firstSubject && grid->GetItemCount() > 2; }, 20000));
    RunFor(50);
    EXPECT_EQ(view->PreviewText(), "");
    grid->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RunFor(50);
    EXPECT_FALSE(view->PreviewText().empty());
    EXPECT_NE(view->PreviewText(), firstValue);
}

// Every attachment name shows, in the list's order (the message's order reversed), also with a name far wider than
// the pane among them: one name a line, the column as wide as the longest name, and up to three lines in sight.
// The first message with attachments that a fresh window shows: three names whole, and a scroll bar telling that
// more follow.
TEST_F(DialogsTest, FirstPreviewShowsThreeAttachmentNamesWholeAndASignOfMore) {
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    preview->ShowBody("<p>body</p>", "");
    preview->SetMailHeader("From <a@example.org>", "Subject", 0, "");
    preview->SetAttachments({"first.txt", "second.pdf", "third.doc", "fourth.zip", "fifth.png"});
    RunFor(300);
    wxListCtrl* list = preview->AttachmentList();
    ASSERT_TRUE(list->IsShown());
    const int room = list->GetClientSize().y;
    for (long i = 0; i < kAttachmentLinesShown; ++i) {
        wxRect r;
        ASSERT_TRUE(list->GetItemRect(i, r));
        EXPECT_LE(r.y + r.height, room) << "line " << i << " is cut";
    }
    // The fourth line peeks in at the bottom: more follow.
    wxRect fourth;
    ASSERT_TRUE(list->GetItemRect(kAttachmentLinesShown, fourth));
    EXPECT_LT(fourth.y, room) << "nothing tells that more names follow";
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-first-attachments.png").string()));
}

TEST_F(DialogsTest, EveryAttachmentNameShowsAlsoBesideALongOne) {
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    preview->ShowBody("<p>body</p>", "");
    preview->SetMailHeader("From <a@example.org>", "Subject", 0, "");
    const std::string longName = std::string(180, 'x') + " quarterly report with a very long name.pdf";
    for (std::size_t count : {std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
        std::vector<std::string> names = {"first.txt", longName, "third.doc", "fourth", "fifth.zip"};
        names.resize(count);
        preview->SetAttachments(names);
        RunFor(150);
        wxListCtrl* list = preview->AttachmentList();
        ASSERT_TRUE(list->IsShown());
        std::vector<std::string> shown = preview->AttachmentNames();
        std::vector<std::string> expected = AttachmentDisplayNames(names);
        ASSERT_EQ(shown, expected);
        const wxSize room = list->GetClientSize();
        int widest = 0;
        for (long i = 0; i < list->GetItemCount(); ++i) {
            int w = 0, h = 0;
            list->GetTextExtent(list->GetItemText(i), &w, &h);
            widest = std::max(widest, w);
            wxRect r;
            ASSERT_TRUE(list->GetItemRect(i, r));
            // Each name starts at the left edge of the list (none is pushed off the row by another one) ...
            EXPECT_LE(r.x, 4) << count << " names, line " << i;
            // ... and the first three are in sight at once; the others are reached by scrolling down.
            if (i < kAttachmentLinesShown) {
                EXPECT_LE(r.y + r.height, room.y) << count << " names, line " << i;
            }
        }
        // The whole of the longest name can be scrolled to.
        EXPECT_GE(list->GetColumnWidth(0), widest) << count;
        if (count == 3) {
            EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-attachments.png").string()));
        }
    }
}

// The main window at its smallest size, at its default size and on a large screen: the task pane reaches its last
// row, the list's tool row fits, and the item list's columns share the width the window gives them.
TEST_F(DialogsTest, LayoutAtThreeSizesKeepsEveryTextReadable) {
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId inbox = tree.Get(tree.Roots()[0])->children.at(0);
    frame_->FolderView()->SelectNode(inbox);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 20000));
    frame_->Logic().OnRowSelected(0);
    RunFor(300);
    std::vector<int> folderWidths;
    for (const wxSize size : {wxSize(700, 500), wxSize(1280, 860), wxSize(1600, 1000)}) {
        const std::string name = std::to_string(size.x) + "x" + std::to_string(size.y);
        frame_->SetSize(size);
        RunUntil([&] { return frame_->GetSize() == size; }, 3000);
        RunFor(400);
        // On a busy machine the panes can take longer to follow the new size: the columns
        // filling the grid's width tell that the layout has settled.
        RunUntil(
            [&] {
                wxListCtrl* grid = frame_->ListView()->Grid();
                int sum = 0;
                for (int c = 0; c < grid->GetColumnCount(); ++c) sum += grid->GetColumnWidth(c);
                return sum <= grid->GetClientSize().x && sum >= grid->GetClientSize().x - 8;
            },
            10000);
        RunFor(100);
        EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / ("layout-" + name + ".png")).string())) << name;

        // The task pane scrolls to its last row.
        wxScrolledWindow* pane = frame_->TaskPane();
        int lastBottom = 0;
        for (wxWindow* child : pane->GetChildren()) {
            int x = 0, y = 0;
            pane->CalcUnscrolledPosition(child->GetPosition().x, child->GetPosition().y, &x, &y);
            lastBottom = std::max(lastBottom, y + child->GetSize().y);
        }
        EXPECT_LE(lastBottom, pane->GetVirtualSize().y) << name;
        if (lastBottom > pane->GetClientSize().y) {
            EXPECT_TRUE(pane->HasScrollbar(wxVERTICAL)) << name;
        }
        // Every label of the task pane is as wide as its text (none is cut at the pane's edge).
        for (wxWindow* child : pane->GetChildren()) {
            EXPECT_LE(child->GetPosition().x + child->GetSize().x, pane->GetClientSize().x)
                << name << " " << child->GetLabel();
        }

        // The list's tool row (tools, caption, saves) fits in the list pane.
        CHalcineListView* list = frame_->ListView();
        for (wxWindow* child : list->GetChildren()) {
            if (!child->IsShown()) continue;
            EXPECT_LE(child->GetPosition().x + child->GetSize().x, list->GetClientSize().x + 1)
                << name << " " << child->GetName();
        }
        // The columns share the grid's width.
        wxListCtrl* grid = list->Grid();
        int sum = 0;
        for (int c = 0; c < grid->GetColumnCount(); ++c) sum += grid->GetColumnWidth(c);
        EXPECT_LE(sum, grid->GetClientSize().x) << name;
        EXPECT_GE(sum, grid->GetClientSize().x - 8) << name;
        folderWidths.push_back(frame_->FolderView()->GetSize().x);
    }
    // The folder column is as wide as its longest name needs, and at least its share (a sixth) of a wide window.
    EXPECT_GE(folderWidths[2], folderWidths[1]);
    EXPECT_GE(folderWidths[2], (1600 - frame_->TaskPane()->GetSize().x) / 6 - 8);
}

// A window manager on the test's display for as long as the object lives (none when openbox is not installed).
class WindowManager {
public:
    WindowManager() {
        if (::access("/usr/bin/openbox", X_OK) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Running once it has claimed the screen (its check window on the root).
        RunUntil(
            [] {
                return mm::test::CommandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                       std::string::npos;
            },
            10000);
        RunFor(300);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Folder names with long paths at three sizes, with a window manager and without: every name of the folder tree
// is whole at 1280x860 and 1600x1000 and its tool tip is the whole path; at 700x500 the item list shows more than
// one row; the list caption comes back to its place after the calendar view is toggled off; the saving wizard
// opens at its size over the main window.
TEST_F(DialogsTest, FolderNamesListRowsCaptionAndWizardAtThreeSizesWithAndWithoutAWindowManager) {
    TempDir dir;
    const fs::path folder = dir.path / "Customer correspondence" / "Quarterly archives of the sales team";
    fs::create_directories(folder);
    fs::copy_file(kFixtures / "Inbox.mbox", folder / "Correspondence with suppliers 2024.mbox");
    frame_->LoadSourceFiles({(folder / "Correspondence with suppliers 2024.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId box = tree.Get(tree.Roots()[0])->children.at(0);
    frame_->FolderView()->SelectNode(box);
    frame_->Logic().OnFolderSelected(box);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 20000));
    RunFor(200);

    for (const bool managed : {false, true}) {
        std::unique_ptr<WindowManager> wm;
        if (managed) {
            wm = std::make_unique<WindowManager>();
            if (!wm->Running()) continue;
        }
        const std::string how = managed ? "-wm" : "";
        for (const wxSize size : {wxSize(700, 500), wxSize(1280, 860), wxSize(1600, 1000)}) {
            const std::string name = std::to_string(size.x) + "x" + std::to_string(size.y) + how;
            frame_->SetSize(size);
            RunUntil([&] { return frame_->GetSize() == size; }, 3000);
            RunFor(600);
            wxTreeCtrl* treeCtrl = frame_->FolderView()->Tree();
            // On a busy display the size reaches the window late: wait for the column to follow it.
            if (size.x >= 1280)
                RunUntil(
                    [&] {
                        // What is checked below: the mailbox's name whole, and the source's path whole or the column at
                        // its bound.
                        wxRect r, s;
                        const int panes = frame_->FolderView()->GetParent()->GetParent()->GetClientSize().x;
                        return treeCtrl->GetBoundingRect(frame_->FolderView()->ItemOf(box), r, true) &&
                               r.x + r.width <= treeCtrl->GetClientSize().x &&
                               treeCtrl->GetBoundingRect(frame_->FolderView()->ItemOf(tree.Roots()[0]), s, true) &&
                               (s.x + s.width <= treeCtrl->GetClientSize().x ||
                                frame_->FolderView()->GetSize().x >= panes * 2 / 5 - 8);
                    },
                    15000);
            EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / ("layout-names-" + name + ".png")).string())) << name;
            if (size.x >= 1280) {
                // The mailbox's name is whole; the source's long path is whole unless the column has reached its bound
                // (two fifths of the panes' width), where its tool tip shows it.
                wxRect r;
                ASSERT_TRUE(treeCtrl->GetBoundingRect(frame_->FolderView()->ItemOf(box), r, true)) << name;
                EXPECT_LE(r.x + r.width, treeCtrl->GetClientSize().x) << name << ": the mailbox's name is cut";
                ASSERT_TRUE(treeCtrl->GetBoundingRect(frame_->FolderView()->ItemOf(tree.Roots()[0]), r, true)) << name;
                if (r.x + r.width > treeCtrl->GetClientSize().x) {
                    const int panes = frame_->FolderView()->GetParent()->GetParent()->GetClientSize().x;
                    EXPECT_GE(frame_->FolderView()->GetSize().x, panes * 2 / 5 - 8)
                        << name << ": the source's path is cut early";
                }
            }
            // Each name's tool tip is its whole path.
            wxTreeEvent tip(wxEVT_TREE_ITEM_GETTOOLTIP, treeCtrl, frame_->FolderView()->ItemOf(box));
            treeCtrl->GetEventHandler()->ProcessEvent(tip);
            EXPECT_EQ(tip.GetToolTip().utf8_string(), (folder / "Correspondence with suppliers 2024.mbox").string())
                << name;
            // More than one row of the list is in sight.
            wxListCtrl* grid = frame_->ListView()->Grid();
            wxRect second;
            ASSERT_TRUE(grid->GetItemRect(1, second));
            EXPECT_LE(second.y + second.height, grid->GetClientSize().y) << name << ": the list shows one row";
        }
    }

    // The caption stands where it stood once the calendar's tools are gone again.
    CHalcineListView* list = frame_->ListView();
    wxWindow* caption = list->FindWindow(1030);
    ASSERT_NE(caption, nullptr);
    list->SetFolderCaption("Mail ( 3 )", FOLDER_IMAGE_MAIL, false);
    RunFor(200);
    const int mailX = caption->GetPosition().x;
    list->SetFolderCaption("Calendar ( 3 )", FOLDER_IMAGE_CALENDAR, false);
    RunFor(200);
    wxCommandEvent toggle(wxEVT_TOOL, ID_VIEW_CALENDAR);
    list->GetEventHandler()->ProcessEvent(toggle);
    RunUntil([&] { return caption->GetPosition().x == mailX; }, 3000);
    EXPECT_FALSE(list->CalendarSplit());
    std::string row;
    for (wxWindow* child : list->GetChildren())
        row += wxString(child->GetClassInfo()->GetClassName()).utf8_string() + "@" +
               std::to_string(child->GetPosition().x) + "+" + std::to_string(child->GetSize().x) + "/" +
               std::to_string(child->GetBestSize().x) + " ";
    EXPECT_EQ(caption->GetPosition().x, mailX) << "the caption stays shifted: " << row;
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "layout-calendar-toggled-off.png").string()));

    // The saving wizard over the main window, at its size, with a window manager too.
    LoadCheckedInbox();
    for (const bool managed : {false, true}) {
        std::unique_ptr<WindowManager> wm;
        if (managed) wm = std::make_unique<WindowManager>();
        frame_->SetSize(1280, 860);
        frame_->Move(40, 30);
        RunFor(400);
        wxRect sheetRect, frameRect;
        wxSize best;
        WhenModalShows<CTobrinPropSheet> shown([&](CTobrinPropSheet& sheet) {
            RunFor(800);
            sheetRect = sheet.GetScreenRect();
            frameRect = frame_->GetScreenRect();
            best = sheet.GetBestSize();
            EXPECT_TRUE(SaveWindowScreenshot(
                &sheet, (kShots / (std::string("layout-wizard") + (managed ? "-wm" : "") + ".png")).string()));
            sheet.PressCancel();
        });
        frame_->OnSave(6);
        ASSERT_EQ(shown.seen, 1);
        const wxPoint sheetCentre(sheetRect.x + sheetRect.width / 2, sheetRect.y + sheetRect.height / 2);
        const wxPoint frameCentre(frameRect.x + frameRect.width / 2, frameRect.y + frameRect.height / 2);
        EXPECT_LE(std::abs(sheetCentre.x - frameCentre.x), 40) << managed;
        EXPECT_LE(std::abs(sheetCentre.y - frameCentre.y), 40) << managed;
        EXPECT_GE(sheetRect.width, best.x - 2) << managed;
        EXPECT_GE(sheetRect.height, best.y - 2) << managed;
    }
}

// The progress window of a save opens over the main window wherever that window was put after start (moved, or
// maximised by a window manager), not where the main window stood when both were made.
TEST_F(DialogsTest, ProgressWindowOpensOverTheMainWindowWithAndWithoutAWindowManager) {
    CDlgDispProgress* progress = frame_->Progress();
    ASSERT_NE(progress, nullptr);
    for (const bool managed : {false, true}) {
        std::unique_ptr<WindowManager> wm;
        if (managed) {
            wm = std::make_unique<WindowManager>();
            if (!wm->Running()) continue;
        }
        for (const bool maximised : {false, true}) {
            if (maximised && !managed) continue;  // without a window manager nothing maximises
            const std::string name = std::string(managed ? "wm" : "nowm") + (maximised ? "-maximised" : "-moved");
            if (maximised) {
                frame_->Maximize();
            } else {
                frame_->Maximize(false);
                frame_->SetSize(900, 640);
                frame_->Move(520, 300);
            }
            RunFor(800);
            frame_->ShowProgress(true);
            RunUntil([&] { return progress->IsShownOnScreen(); }, 5000);
            RunFor(600);
            const wxRect shown = progress->GetScreenRect();
            const wxRect main = frame_->GetScreenRect();
            const wxRect screen(0, 0, wxGetDisplaySize().x, wxGetDisplaySize().y);
            EXPECT_TRUE(SaveScreenRectScreenshot(screen.x, screen.y, screen.width, screen.height,
                                                 (kShots / ("layout-progress-" + name + ".png")).string()));
            frame_->ShowProgress(false);
            RunUntil([&] { return !progress->IsShown(); }, 3000);
            const wxPoint centre(shown.x + shown.width / 2, shown.y + shown.height / 2);
            const wxPoint mainCentre(main.x + main.width / 2, main.y + main.height / 2);
            EXPECT_LE(std::abs(centre.x - mainCentre.x), 40)
                << name << ": progress at " << shown.x << "," << shown.y << ", main window at " << main.x << ","
                << main.y << " " << main.width << "x" << main.height;
            EXPECT_LE(std::abs(centre.y - mainCentre.y), 40) << name << ": progress at " << shown.x << "," << shown.y;
        }
    }
    frame_->Maximize(false);
}

// The contact card grid's title tip: the whole card, a line for each ";", over the card under the mouse; a short
// one-line card that the cell shows whole gets none; a single line too long for the cell gets one.
TEST_F(DialogsTest, ContactCardTitleTipShowsTheWholeCardUnderTheMouse) {
    CHalcineListView* list = frame_->ListView();
    list->SetFolderCaption("Contacts", FOLDER_IMAGE_CONTACTS, false);
    frame_->FolderKindChanged(FOLDER_IMAGE_CONTACTS);
    list->AddContactCard("FILE UNDER:  Lee, Ann;Email: ann@example.org;Business phone: +1 555 0100");
    list->AddContactCard("Bo");
    list->AddContactCard(std::string("Mr. Bartholomew Featherstonehaugh-Cholmondeley of the Long Name Company"));
    RunFor(300);
    CContactCardGrid* grid = list->ContactGrid();
    ASSERT_TRUE(grid->IsShownOnScreen());
    ASSERT_EQ(grid->CardCount(), 3);
    EXPECT_EQ(CardFilingName(*grid->CardAt(0)), "Lee, Ann");
    CTitleTip* tip = list->ContactTip();
    wxUIActionSimulator mouse;
    auto moveTo = [&](int column) {
        const wxRect cell = grid->CardRect(column);
        EXPECT_FALSE(cell.IsEmpty());
        frame_->Raise();
        mouse.MouseMove(grid->ClientToScreen(cell.GetTopLeft() + wxPoint(30, cell.height / 2)));
        RunFor(150);
        mouse.MouseMove(grid->ClientToScreen(cell.GetTopLeft() + wxPoint(32, cell.height / 2)));
    };

    moveTo(0);
    ASSERT_TRUE(RunUntil([&] { return tip->IsShown(); }, 5000)) << "no tip over a card of three lines";
    EXPECT_EQ(tip->Lines(), (std::vector<std::string>{" FILE UNDER:  Lee, Ann", "Email: ann@example.org",
                                                      "Business phone: +1 555 0100 "}));
    RunFor(200);
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-contact-title-tip.png").string()));
    // Every line is inside the tip.
    EXPECT_GE(tip->GetClientSize().y, 3 * tip->GetCharHeight());

    moveTo(1);
    RunFor(300);
    EXPECT_FALSE(tip->IsShown()) << "a short card the cell shows whole gets no tip";

    moveTo(2);
    ASSERT_TRUE(RunUntil([&] { return tip->IsShown(); }, 5000)) << "no tip over a line too long for its cell";
    EXPECT_EQ(tip->Lines().size(), 1u);

    // Another folder kind takes the tip down.
    list->SetFolderCaption("Inbox", FOLDER_IMAGE_MAILBOX_FILE, false);
    EXPECT_FALSE(tip->IsShown());
}

// The source wizard holds its source page and, after it, the scan-mode page, which Finish on the
// source page never reaches. Shown on its own, the scan-mode page asks for Back and Finish under
// the title "Information", starts at the quick scan, and its hidden radios decide the mode.
TEST_F(DialogsTest, TheSourceWizardHoldsTheScanModePageAfterItsSourcePage) {
    mm::dialogs::WizardHooks hooks;
    std::vector<int> topics;
    hooks.showHelp = [&](int topic) { topics.push_back(topic); };
    mm::dialogs::SourceChoice choice;
    choice.scanMode = mm::dialogs::SCAN_RAW;
    auto* sheet = new CTobrinPropSheet(frame_, "Recovery selection Wizard");
    mm::dialogs::AddSourceWizardPages(*sheet, hooks, choice);
    EXPECT_EQ(choice.scanMode, mm::dialogs::SCAN_QUICK);
    ASSERT_EQ(sheet->PageCount(), 2);
    sheet->Layout();
    sheet->Fit();
    sheet->SetActivePage(0);
    sheet->Show();
    RunFor(200);
    // The source page: the path box 1079 shown, the other three hidden, 1082 holding the scratch base.
    wxWindow* source = sheet->Page(0);
    ASSERT_NE(dynamic_cast<wxComboBox*>(source->FindWindow(1079)), nullptr);
    EXPECT_TRUE(source->FindWindow(1079)->IsShown());
    for (int id : {1080, 1081, 1082}) {
        auto* box = dynamic_cast<wxComboBox*>(source->FindWindow(id));
        ASSERT_NE(box, nullptr) << id;
        EXPECT_FALSE(box->IsShown()) << id;
    }
    EXPECT_FALSE(dynamic_cast<wxComboBox*>(source->FindWindow(1082))->GetValue().empty());
    EXPECT_EQ(sheet->GetTitle(), "Select Recovery Mode");
    EXPECT_FALSE(sheet->FindWindow(wxID_FORWARD)->IsShown()) << "the source page finishes the wizard";

    sheet->SetActivePage(1);
    RunFor(200);
    wxWindow* scan = sheet->Page(1);
    EXPECT_EQ(sheet->GetTitle(), "Information");
    EXPECT_TRUE(sheet->FindWindow(wxID_BACKWARD)->IsEnabled());
    EXPECT_TRUE(sheet->FindWindow(wxID_APPLY)->IsShown());
    auto radio = [&](int id) { return dynamic_cast<wxRadioButton*>(scan->FindWindow(id)); };
    ASSERT_TRUE(radio(1058) && radio(1059) && radio(1060));
    EXPECT_TRUE(radio(1058)->GetValue());
    for (int id : {1058, 1059, 1060, 1083, 1070, 1071, 1072, 1073}) EXPECT_FALSE(scan->FindWindow(id)->IsShown()) << id;
    EXPECT_TRUE(scan->FindWindow(1067)->IsShown());

    struct Case {
        int checked;  // 0: the quick-scan label clicked
        int mode;
    } cases[] = {{1059, mm::dialogs::SCAN_RAW}, {1060, mm::dialogs::SCAN_ADVANCE}, {0, mm::dialogs::SCAN_QUICK}};
    for (const Case& c : cases) {
        if (c.checked) {
            radio(c.checked)->SetValue(true);
        } else {
            wxMouseEvent click(wxEVT_LEFT_DOWN);
            click.SetEventObject(scan->FindWindow(1083));
            scan->FindWindow(1083)->GetEventHandler()->ProcessEvent(click);
            EXPECT_TRUE(radio(1058)->GetValue());
        }
        sheet->PressFinish();
        EXPECT_EQ(choice.scanMode, c.mode) << c.checked;
    }
    for (int id : {1071, 1072, 1073}) {
        wxHyperlinkEvent link(scan->FindWindow(id), id, "");
        scan->FindWindow(id)->GetEventHandler()->ProcessEvent(link);
    }
    EXPECT_EQ(topics, (std::vector<int>{2005, 2005, 2005}));
    sheet->Destroy();
}

// Contact cards are drawn as cards: three to a row of 175 pixels, each with its picture at the
// cell's bottom-right corner, the filing name in bold and the card's fields below it.
TEST_F(DialogsTest, ContactCardsAreDrawnWithTheirPictureNameAndFields) {
    struct Case {
        const char* text;
        const char* filingName;
        std::vector<std::string> lines;
    } cases[] = {
        {"FILE UNDER:  Lee, Ann;Email: ann@example.org;Business phone: +1 555 0100",
         "Lee, Ann",
         {"FILE UNDER:  Lee, Ann", "Email: ann@example.org", "Business phone: +1 555 0100"}},
        {"FULL NAME : Bo Berg;FILE UNDER : Berg, Bo;Mobile: +46 70 000 00 00",
         "Berg, Bo",
         {"FULL NAME : Bo Berg", "FILE UNDER : Berg, Bo", "Mobile: +46 70 000 00 00"}},
        {"Mr. Bartholomew Featherstonehaugh-Cholmondeley of the Long Name Company",
         "",
         {"Mr. Bartholomew Featherstonehaugh-Cholmondeley of the Long Name Company"}},
    };
    CHalcineListView* list = frame_->ListView();
    list->SetFolderCaption("Contacts", FOLDER_IMAGE_CONTACTS, false);
    frame_->FolderKindChanged(FOLDER_IMAGE_CONTACTS);
    list->ClearContactCards();
    for (const Case& c : cases) {
        EXPECT_EQ(CardFilingName(c.text), c.filingName) << c.text;
        EXPECT_EQ(CardLines(c.text), c.lines) << c.text;
        list->AddContactCard(c.text);
    }
    list->AddContactCard("FILE UNDER:  Fourth, Card;Email: fourth@example.org");
    RunFor(300);
    CContactCardGrid* grid = list->ContactGrid();
    ASSERT_TRUE(grid->IsShownOnScreen());
    EXPECT_EQ(grid->CardRect(1).x - grid->CardRect(0).x, CContactCardGrid::kColumnWidth);
    EXPECT_EQ(grid->CardRect(3).y - grid->CardRect(0).y, CContactCardGrid::kRowHeight);
    EXPECT_EQ(grid->CardRect(3).x, grid->CardRect(0).x);
    EXPECT_EQ(grid->HitTest(grid->CardRect(2).GetPosition() + wxPoint(10, 10)), 2);
    EXPECT_EQ(grid->HitTest(grid->CardRect(3).GetPosition() + wxPoint(CContactCardGrid::kColumnWidth + 10, 10)), -1);
    // The grid as drawn: the card picture's border runs just inside the cell's bottom-right corner,
    // and the bold filing name stands 30 pixels below the cell's top, 50 from its left.
    wxBitmap shot(grid->GetClientSize());
    {
        wxClientDC screen(grid);
        wxMemoryDC mem(shot);
        mem.Blit(0, 0, shot.GetWidth(), shot.GetHeight(), &screen, 0, 0);
    }
    const wxImage image = shot.ConvertToImage();
    const wxRect cell = grid->CardRect(0);
    auto dark = [&](int x, int y) {
        return image.GetRed(x, y) < 200 || image.GetGreen(x, y) < 200 || image.GetBlue(x, y) < 200;
    };
    bool border = false, name = false;
    for (int y = cell.GetBottom() - 8; y <= cell.GetBottom(); ++y) border |= dark(cell.GetRight() - 40, y);
    for (int y = cell.y + 30; y < cell.y + 30 + grid->GetCharHeight(); ++y)
        for (int x = cell.x + 50; x < cell.x + 120; ++x) name |= dark(x, y);
    EXPECT_TRUE(border) << "no card picture at the cell's bottom-right corner";
    EXPECT_TRUE(name) << "no filing name";
    bool aboveName = false;
    for (int y = cell.y + 22; y < cell.y + 28; ++y)
        for (int x = cell.x + 50; x < cell.x + 120; ++x) aboveName |= dark(x, y) && !dark(cell.x + 30, y);
    EXPECT_FALSE(aboveName) << "text above the filing name's line";
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-contact-cards.png").string()));
    list->SetFolderCaption("Inbox", FOLDER_IMAGE_MAILBOX_FILE, false);
}

// ---------------------------------------------------------------- settings and small dialogs

TEST_F(DialogsTest, SettingsWritesTheFiveFlagsAndCancelChangesNothing) {
    EXPECT_EQ(frame_->ScanFlagsShown(), ScanFlags{});
    WhenModalShows<CHalcineAdvanceSettingDlg> first([&](CHalcineAdvanceSettingDlg& dialog) {
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(dialog.CheckBox(i)->GetValue()) << i;
        for (int i : {0, 2, 4}) dialog.CheckBox(i)->SetValue(true);
        RunFor(200);
        EXPECT_TRUE(SaveWindowScreenshot(&dialog, (kShots / "dialogs-2-settings.png").string()));
        dialog.Click(wxID_OK);
    });
    Command(ID_SETTINGS);
    ASSERT_EQ(first.seen, 1);
    const ScanFlags expected = ScanFlags::FromArray({true, false, true, false, true});
    EXPECT_EQ(frame_->ScanFlagsShown(), expected);
    mm::CSettingsStore file(mm::UserSettings().File());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(file.GetProfileInt("CHalcineAdvanceSettingDlg" + std::to_string(i + 1),
                                     "Check" + std::to_string(i + 1), -1),
                  i % 2 == 0 ? 1 : 0);

    // Opened again it shows the stored flags; Cancel writes nothing.
    const std::string before = ReadAll(mm::UserSettings().File());
    WhenModalShows<CHalcineAdvanceSettingDlg> second([&](CHalcineAdvanceSettingDlg& dialog) {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(dialog.CheckBox(i)->GetValue(), i % 2 == 0) << i;
        dialog.CheckBox(1)->SetValue(true);
        dialog.Click(wxID_CANCEL);
    });
    Command(ID_SETTINGS);
    ASSERT_EQ(second.seen, 1);
    EXPECT_EQ(frame_->ScanFlagsShown(), expected);
    EXPECT_EQ(ReadAll(mm::UserSettings().File()), before);

    // A new window reads them at start.
    frame_->DestroyWindow();
    RunFor(200);
    frame_ = new CMainFrame();
    EXPECT_EQ(frame_->ScanFlagsShown(), expected);
}

TEST_F(DialogsTest, AdvanceSettingsAlwaysOpensUnchecked) {
    for (int round = 0; round < 2; ++round) {
        CDlgAdwanceSettings dialog(frame_);
        EXPECT_FALSE(dialog.CheckBox()->GetValue());
        if (round == 0) ShotOf(&dialog, "dialogs-3-advance-settings.png");
        dialog.CheckBox()->SetValue(true);
        dialog.Click(wxID_OK);
        EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
        EXPECT_TRUE(dialog.m_bEnableAdvanceScan);
    }
}

TEST_F(DialogsTest, UnparsedFilesAreShownLastFirstAndOkNeedsOneChecked) {
    CDlgSearchUnparsedFiles dialog(frame_, {"/mail/a.mbox", "/mail/b.mbox", "/mail/c.mbox"});
    wxListCtrl* list = dialog.List();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(0), "/mail/c.mbox");
    EXPECT_EQ(list->GetItemText(2), "/mail/a.mbox");
    ShotOf(&dialog, "dialogs-4-unparsed-files.png");
    dialog.Click(wxID_OK);
    EXPECT_EQ(prompts_, std::vector<std::string>{"PLease select file from list."});
    EXPECT_TRUE(dialog.IsShown());
    list->CheckItem(0, true);
    list->CheckItem(2, true);
    dialog.Click(wxID_OK);
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_EQ(dialog.m_listPaths, (std::vector<std::string>{"/mail/c.mbox", "/mail/a.mbox"}));
}

// ---------------------------------------------------------------- snapshots

TEST_F(DialogsTest, SnapshotSaveRefusesInOrderThenSaveAndLoadRoundTrip) {
    TempDir top;
    // A source path longer than the dialog is wide is shown whole.
    struct {
        fs::path path;
    } dir{top.path / "Mail exported from the old office computer" / "Archive_of_the_project_correspondence_2019-2024"};
    fs::create_directories(dir.path);
    fs::copy_file(kFixtures / "Inbox.mbox", dir.path / "Inbox.mbox");
    std::ofstream(dir.path / "taken.qvsonp") << "x";
    // Without sources: the save's error.
    Command(ID_SAVE_SNAPSHOT);
    EXPECT_EQ(prompts_, std::vector<std::string>{kMsgSnapshotSaveError});
    prompts_.clear();

    frame_->LoadSourceFiles({(dir.path / "Inbox.mbox").string()});
    const fs::path snap = dir.path / "first.qvsonp";
    WhenModalShows<CDlgSnapShot> ask([&](CDlgSnapShot& dialog) {
        EXPECT_EQ(dialog.m_strInfo, dir.path.string());
        RunFor(200);
        EXPECT_TRUE(SaveWindowScreenshot(&dialog, (kShots / "dialogs-5-save-snapshot.png").string()));
        dialog.Click(wxID_OK);
        dialog.LocationEdit()->SetValue((dir.path / "missing").string());
        dialog.Click(wxID_OK);
        dialog.LocationEdit()->SetValue(dir.path.string());
        dialog.Click(wxID_OK);
        dialog.NameEdit()->SetValue("taken");
        dialog.Click(wxID_OK);
        dialog.NameEdit()->SetValue(std::string(300, 'n'));
        dialog.Click(wxID_OK);
        EXPECT_TRUE(dialog.IsModal());
        dialog.NameEdit()->SetValue("first");
        dialog.Click(wxID_OK);
    });
    Command(ID_SAVE_SNAPSHOT);
    ASSERT_EQ(ask.seen, 1);
    EXPECT_EQ(prompts_,
              (std::vector<std::string>{"Please select path", "Invalid path", "Please provide file name",
                                        "please provide diffrent file name, as the provided file name already exist",
                                        "please provide diffrent file name, as the provided file name is to long"}));
    ASSERT_TRUE(fs::exists(snap));
    const std::string bytes = ReadAll(snap);
    ASSERT_GE(bytes.size(), 1084u);
    EXPECT_EQ(bytes.substr(0, 4), "QVSP");
    std::string utf16;
    for (char c : dir.path.string()) utf16 += std::string{c, '\0'};
    EXPECT_EQ(bytes.substr(4, utf16.size() + 2), utf16 + std::string(2, '\0'));

    // Loading it replaces the sources by the snapshot's one checked root.
    prompts_.clear();
    frame_->LoadSourceFolder(kFixtures.string());
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Tree().Roots().size() == 2; }, 20000));
    // The fixture folder's readme.txt is the one file the search passed over.
    EXPECT_EQ(prompts_, std::vector<std::string>{"The folder search passed over 1 file(s) that are neither MBOX "
                                                 "mailboxes nor EML or EMLX messages."});
    prompts_.clear();
    frame_->ExpandOtherItemsPane();
    frame_->LoadSnapshotFile(snap.string());
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId root = tree.Roots()[0];
    EXPECT_EQ(tree.Get(root)->text, dir.path.string());
    EXPECT_TRUE(tree.Get(root)->children.empty());
    EXPECT_EQ(frame_->Logic().SourceRoots(), std::vector<NodeId>{root});
    wxTreeCtrl* wxtree = frame_->FolderView()->Tree();
    EXPECT_EQ(wxtree->GetItemText(frame_->FolderView()->ItemOf(root)).utf8_string(), dir.path.string());
    EXPECT_EQ(wxtree->GetItemState(frame_->FolderView()->ItemOf(root)), 1);  // checked
    EXPECT_TRUE(frame_->OtherPaneCollapsed());
    EXPECT_TRUE(prompts_.empty());
    RunFor(300);
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-6-snapshot-loaded.png").string()));

    // A refused snapshot leaves an empty tree.
    std::ofstream(dir.path / "bad.qvsonp", std::ios::binary) << std::string("NOPE") + std::string(2000, '\0');
    frame_->LoadSnapshotFile((dir.path / "bad.qvsonp").string());
    EXPECT_EQ(prompts_, std::vector<std::string>{"File  not found"});
    EXPECT_TRUE(tree.Roots().empty());
}

// ---------------------------------------------------------------- keys and owners of the dialogs

// Esc leaves Find, the report window, the source wizard and the saving wizard (on its first and second page),
// and hides the pop-up preview, pressed as a user presses it.
TEST_F(DialogsTest, EscapeLeavesFindTheReportWindowBothWizardsAndThePopupPreview) {
    LoadCheckedInbox();
    for (int reportMode : {0, 1}) {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        OnceWhen press([&] { return frame_->FindDialog() && frame_->FindDialog()->IsShownOnScreen(); },
                       [&] { PressEscapeIn(frame_->FindDialog(), frame_->FindDialog()->Tree()); });
        frame_->OnFindMessage(reportMode);
        EXPECT_TRUE(press.Acted()) << reportMode;
        EXPECT_FALSE(timedOut) << "Esc did not end the Find window, report mode " << reportMode;
        EXPECT_EQ(frame_->FindDialog(), nullptr);
    }

    {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        WhenModalShows<CTobrinPropSheet> press([&](CTobrinPropSheet& sheet) {
            RunFor(200);
            PressEscapeIn(&sheet, sheet.Page(0));
        });
        const std::size_t roots = frame_->Logic().SourceRoots().size();
        frame_->OnSelectFile();
        EXPECT_EQ(press.seen, 1);
        EXPECT_FALSE(timedOut) << "Esc did not end the source wizard";
        EXPECT_EQ(frame_->Logic().SourceRoots().size(), roots);
    }

    for (int page : {0, 1}) {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        WhenModalShows<CTobrinPropSheet> press([&](CTobrinPropSheet& sheet) {
            RunFor(200);
            if (page == 1) {
                sheet.PressNext();
                RunUntil([&] { return sheet.ActiveIndex() == 1; }, 5000);
            }
            // The focus where a user leaves it: in the page (the output type grid, the filters).
            wxWindow* focus = sheet.Page(sheet.ActiveIndex());
            for (wxWindow* child : focus->GetChildren())
                if (child->AcceptsFocus()) {
                    focus = child;
                    break;
                }
            PressEscapeIn(&sheet, focus);
        });
        frame_->OnSave(6);
        EXPECT_EQ(press.seen, 1) << page;
        EXPECT_FALSE(timedOut) << "Esc did not end the saving wizard on page " << page;
        EXPECT_EQ(CTobrinPropSheet::Current(), nullptr);
    }

    auto* popup = new CDlgMailPreview(frame_);
    popup->Show();
    RunUntil([&] { return popup->IsShownOnScreen(); }, 5000);
    PressEscapeIn(popup, popup->View());
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 5000)) << "Esc did not close the pop-up preview";
    popup->Destroy();
}

// Find by keyboard alone: Space ticks the focused box of "Look in", Space on Find Now searches; after a select-all
// the next search starts with nothing selected, and Esc still ends the window once a search has run (Find Now had
// the keyboard and was disabled meanwhile).
TEST_F(DialogsTest, FindByKeyboardTicksSearchesStartsUnselectedAndEscStillCloses) {
    LoadCheckedInbox();
    bool timedOut = false;
    OnceWhen fallback = Fallback(timedOut);
    std::size_t checkedBySpace = 0, rows = 0;
    long selectedAfterSelectAll = 0, selectedInNewSearch = -1;
    bool searched = false;
    OnceWhen act([&] { return frame_->FindDialog() && frame_->FindDialog()->IsShownOnScreen(); },
                 [&] {
                     CDlgFind* find = frame_->FindDialog();
                     wxUIActionSimulator keys;
                     find->Raise();
                     find->Tree()->SetFocus();
                     PressSpaceOn(find->Tree());
                     checkedBySpace = find->Session().Sources().CheckedItems().size();
                     find->FromBox()->ChangeValue("example");
                     auto searchByKeyboard = [&] {
                         find->FindNowButton()->SetFocus();
                         RunUntil([&] { return wxWindow::FindFocus() == find->FindNowButton(); }, 5000);
                         const std::size_t before = prompts_.size();
                         keys.Char(WXK_SPACE);
                         return RunUntil([&] { return prompts_.size() > before && !find->Session().Running(); }, 30000);
                     };
                     searched = searchByKeyboard();
                     rows = find->Session().Results().RowCount();
                     find->Grid()->SetFocus();
                     RunUntil([&] { return wxWindow::FindFocus() == find->Grid(); }, 5000);
                     find->Grid()->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // select all
                     RunUntil([&] { return find->Grid()->GetSelectedItemCount() == static_cast<int>(rows); }, 5000);
                     selectedAfterSelectAll = find->Grid()->GetSelectedItemCount();
                     searched = searchByKeyboard() && searched;
                     selectedInNewSearch = find->Grid()->GetSelectedItemCount();
                     RunFor(300);
                     EXPECT_TRUE(SaveWindowScreenshot(find, (kShots / "find-keyboard-new-search.png").string()));
                     keys.Char(WXK_ESCAPE);  // wherever the keyboard is now
                 });
    frame_->OnFindMessage(0);
    EXPECT_TRUE(act.Acted());
    EXPECT_FALSE(timedOut) << "Esc did not end Find after a search";
    EXPECT_GT(checkedBySpace, 0u) << "Space did not tick the focused box";
    EXPECT_TRUE(searched);
    ASSERT_GT(rows, 1u) << (prompts_.empty() ? std::string("no message") : prompts_.back());
    EXPECT_EQ(selectedAfterSelectAll, static_cast<long>(rows));
    EXPECT_EQ(selectedInNewSearch, 0) << "the new search came up selected";
}

// The four reports' "Look in" trees take Space as Find's does.
TEST_F(DialogsTest, SpaceTicksTheLookInBoxOfEveryReport) {
    LoadCheckedInbox();
    for (int reportMode : {1, 2, 3, 4}) {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        std::size_t checked = 0;
        OnceWhen act([&] { return frame_->FindDialog() && frame_->FindDialog()->IsShownOnScreen(); },
                     [&] {
                         CDlgFind* find = frame_->FindDialog();
                         find->Raise();
                         find->Tree()->SetFocus();
                         PressSpaceOn(find->Tree());
                         checked = find->Session().Sources().CheckedItems().size();
                         find->RequestClose();
                     });
        frame_->OnFindMessage(reportMode);
        EXPECT_FALSE(timedOut) << reportMode;
        EXPECT_GT(checked, 0u) << "report " << reportMode;
    }
}

// A message box (or chooser) shown while a wizard or the Find window is open belongs to that window, never to
// the main window, so that closing it gives the keyboard back to the dialog and never brings the main window
// up over it. The Find window takes the keyboard when it opens.
TEST_F(DialogsTest, MessageBoxesBelongToTheOpenDialogAndFindTakesTheKeyboard) {
    LoadCheckedInbox();
    EXPECT_EQ(frame_->MessageOwner(), frame_.get());

    {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        bool ownerIsFind = false;
        std::string ownerName;
        bool focused = false;
        OnceWhen inside(
            [&] { return frame_->FindDialog() && frame_->FindDialog()->IsShownOnScreen(); },
            [&] {
                CDlgFind* find = frame_->FindDialog();
                focused = RunUntil(
                    [&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == find; }, 5000);
                wxWindow* owner = frame_->MessageOwner();
                ownerIsFind = owner == find;
                ownerName = owner ? wxString(owner->GetClassInfo()->GetClassName()).utf8_string() + " " +
                                        owner->GetLabel().utf8_string()
                                  : std::string("nothing");
                find->RequestClose();
            });
        frame_->OnFindMessage(0);
        EXPECT_TRUE(inside.Acted());
        EXPECT_FALSE(timedOut);
        EXPECT_TRUE(ownerIsFind) << "the message box would belong to " << ownerName;
        EXPECT_TRUE(focused) << "the Find window did not take the keyboard";
    }

    {
        bool timedOut = false;
        OnceWhen fallback = Fallback(timedOut);
        wxWindow* owner = nullptr;
        CTobrinPropSheet* shown = nullptr;
        WhenModalShows<CTobrinPropSheet> inside([&](CTobrinPropSheet& sheet) {
            shown = &sheet;
            owner = frame_->MessageOwner();
            sheet.PressCancel();
        });
        frame_->OnSave(6);
        EXPECT_EQ(inside.seen, 1);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(owner, shown) << "the message box would belong to the main window";
    }
    EXPECT_EQ(frame_->MessageOwner(), frame_.get());
}

// ---------------------------------------------------------------- customisation and looks (no menu, button or key)

TEST_F(DialogsTest, CustomizeAndTheLooksAreReachedOnlyAsCommands) {
    wxMenuBar* menus = frame_->GetMenuBar();
    wxToolBar* bar = frame_->GetToolBar();
    for (int id = ID_APP_LOOK_FIRST; id <= ID_APP_LOOK_LAST; ++id) {
        EXPECT_EQ(menus->FindItem(id), nullptr);
        EXPECT_EQ(bar->FindById(id), nullptr);
    }
    EXPECT_EQ(menus->FindItem(ID_CUSTOMIZE), nullptr);
    EXPECT_EQ(bar->FindById(ID_CUSTOMIZE), nullptr);
    EXPECT_EQ(frame_->AppLook(), 32839);

    // A look command: the look's colours on the window's surfaces, the radio check on it, stored.
    Command(ID_APP_LOOK_FIRST + 2);  // Office 2003
    EXPECT_EQ(frame_->AppLook(), 32835);
    const LookPalette* look = LookOf(32835);
    const wxColour pane = frame_->TaskPane()->GetBackgroundColour();
    EXPECT_EQ((pane.Red() << 16) | (pane.Green() << 8) | pane.Blue(), static_cast<int>(look->pane));
    mm::CSettingsStore file(mm::UserSettings().File());
    EXPECT_EQ(file.GetProfileInt("Workspace", "ApplicationLook", 0), 32835);
    for (int id = ID_APP_LOOK_FIRST; id <= ID_APP_LOOK_LAST; ++id) {
        wxUpdateUIEvent update(id);
        update.SetEventObject(frame_);
        frame_->GetEventHandler()->ProcessEvent(update);
        EXPECT_EQ(update.GetChecked(), id == ID_APP_LOOK_FIRST + 2) << id;
    }
    RunFor(200);
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-look-office-2003.png").string()));
    Command(ID_APP_LOOK_FIRST + 6);  // back to the program's own

    // The customisation dialog: modeless, over the frame's commands.
    const std::vector<int> given = ToolbarCommands(*bar);
    EXPECT_EQ(given, (std::vector<int>{ID_SELECT_FILE, ID_SAVE, ID_FIND_MESSAGE, ID_HELP_CONTENTS}));
    Command(ID_CUSTOMIZE);
    CToolbarCustomize* dialog = frame_->Customize();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(RunUntil([&] { return dialog->IsShownOnScreen(); }, 5000));
    EXPECT_FALSE(dialog->IsModal());
    std::vector<std::string> categories;
    for (unsigned i = 0; i < dialog->Categories()->GetCount(); ++i)
        categories.push_back(dialog->Categories()->GetString(i).utf8_string());
    EXPECT_EQ(categories, (std::vector<std::string>{"All Commands", "File", "View", "Find", "Help"}));
    const int about = dialog->Commands()->FindString("About", true);
    ASSERT_NE(about, wxNOT_FOUND);
    EXPECT_NE(dialog->Commands()->FindString("Select File...", true), wxNOT_FOUND);
    RunFor(200);
    EXPECT_TRUE(SaveWindowScreenshot(dialog, (kShots / "dialogs-customize.png").string()));

    dialog->Commands()->SetSelection(about);
    dialog->AddSelected();
    EXPECT_EQ(ToolbarCommands(*bar),
              (std::vector<int>{ID_SELECT_FILE, ID_SAVE, ID_FIND_MESSAGE, ID_HELP_CONTENTS, ID_APP_ABOUT}));
    // The logo stays at the far end.
    EXPECT_TRUE(bar->GetToolByPos(static_cast<int>(bar->GetToolsCount()) - 1)->IsControl());
    dialog->Buttons()->SetSelection(dialog->Buttons()->FindString("Find", true));
    dialog->RemoveSelected();
    EXPECT_EQ(ToolbarCommands(*bar), (std::vector<int>{ID_SELECT_FILE, ID_SAVE, ID_HELP_CONTENTS, ID_APP_ABOUT}));
    dialog->Reset();
    EXPECT_EQ(ToolbarCommands(*bar), given);
    EXPECT_EQ(dialog->Buttons()->GetCount(), 4u);

    // Esc hides it; the command shows the same dialog again.
    PressEscapeIn(dialog, dialog->Commands());
    EXPECT_TRUE(RunUntil([&] { return !dialog->IsShown(); }, 5000));
    Command(ID_CUSTOMIZE);
    EXPECT_EQ(frame_->Customize(), dialog);
    EXPECT_TRUE(dialog->IsShown());
}

// ---------------------------------------------------------------- help, support, About

TEST_F(DialogsTest, HelpOpensTheHelpFileOrNamesItWhenItIsMissing) {
    TempDir empty;
    frame_->SetHelpFolder(empty.path.string());
    Command(ID_HELP_CONTENTS);
    wxCommandEvent link(EVT_SHOW_HELP);
    link.SetInt(565);
    frame_->GetEventHandler()->ProcessEvent(link);
    frame_->OnHelpInfo();  // F1: nothing when it is missing
    EXPECT_EQ(prompts_, (std::vector<std::string>{"Trevalon.html file not exist, please reinstall software ",
                                                  "Trevalon.html file not exist, please reinstall software "}));
    EXPECT_TRUE(opened_.empty());

    frame_->SetHelpFolder("");  // the program's own
    const std::string help = std::string(MM_PROGRAM_DIR) + "/help/Trevalon.html";
    ASSERT_TRUE(fs::exists(help));
    EXPECT_EQ(frame_->HelpFolder() + "/Trevalon.html", help);
    Command(ID_HELP_CONTENTS);
    frame_->OnHelpInfo();
    EXPECT_EQ(opened_, (std::vector<std::string>{help, help}));
    EXPECT_EQ(prompts_.size(), 2u);
}

// Without a web browser the HTML report stays where it was written and the user is told where; the help says why
// it does not show. The toolkit's own error boxes never appear.
TEST_F(DialogsTest, WithoutABrowserTheReportSaysWhereItWasWrittenAndHelpSaysWhy) {
    RecordingLog log;
    openWorks_ = false;
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    const NodeId inbox = tree.Get(tree.Roots()[0])->children.at(0);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 20000));
    TempDir out;
    frame_->m_chooseReportFolder = [&] { return out.path.string(); };
    frame_->OnItemReport();
    RunFor(100);
    const std::string report = (out.path / "HalcineVodrelReport.html").string();
    ASSERT_TRUE(fs::exists(report));
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0], ReportNotOpenedMessage(report));
    EXPECT_NE(prompts_[0].find(report), std::string::npos);
    EXPECT_NE(prompts_[0].find("could not be opened"), std::string::npos);

    prompts_.clear();
    frame_->SetHelpFolder("");
    const std::string help = std::string(MM_PROGRAM_DIR) + "/help/Trevalon.html";
    Command(ID_HELP_CONTENTS);
    frame_->OnHelpInfo();
    EXPECT_EQ(prompts_, (std::vector<std::string>{HelpNotOpenedMessage(help), HelpNotOpenedMessage(help)}));
    EXPECT_NE(HelpNotOpenedMessage(help).find("no web browser"), std::string::npos);
    RunFor(100);
    EXPECT_TRUE(log.texts.empty()) << log.texts.front();
}

TEST_F(DialogsTest, AboutShowsTitleVersionAndContactsAndItsLinksOpenTheConfiguredPages) {
    mm::UserSettings().WriteProfileString("Addresses", "ProductPage", "https://trevalon.test/");
    mm::UserSettings().WriteProfileString("Addresses", "ProductListPage", "https://trevalon.test/products");
    mm::UserSettings().WriteProfileString("Addresses", "SalesMail", "sales@trevalon.test");
    mm::UserSettings().WriteProfileString("Addresses", "SupportMail", "help@trevalon.test");
    mm::UserSettings().WriteProfileString("Addresses", "SupportPage", "https://support.trevalon.test/");
    WhenModalShows<CAboutDlg1> about([&](CAboutDlg1& dialog) {
        EXPECT_EQ(dialog.GetTitle(), std::string("About Trevalon - ") + kProductVersion);
        const std::string text = dialog.Text()->GetLabel().utf8_string();
        EXPECT_NE(text.find("Trevalon"), std::string::npos);
        EXPECT_NE(text.find(kProductVersion), std::string::npos);
        EXPECT_EQ(dialog.Link(1095)->GetLabel(), "Software Homepage");
        EXPECT_EQ(dialog.Link(1093)->GetLabel(), "sales@trevalon.test");
        EXPECT_EQ(dialog.Link(1096)->GetLabel(), "help@trevalon.test");
        RunFor(200);
        EXPECT_TRUE(SaveWindowScreenshot(&dialog, (kShots / "dialogs-7-about.png").string()));
        for (int id : {1095, 1094, 1093, 1096}) {
            wxHyperlinkEvent click(dialog.Link(id), id, "");
            dialog.Link(id)->GetEventHandler()->ProcessEvent(click);
        }
        EXPECT_TRUE(dialog.IsModal());  // the links leave it open
        dialog.Click(wxID_OK);
    });
    Command(ID_APP_ABOUT);
    ASSERT_EQ(about.seen, 1);
    Command(ID_CONTACT_SUPPORT);
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://trevalon.test/", "https://trevalon.test/products",
                                                 "mailto:sales@trevalon.test", "mailto:help@trevalon.test",
                                                 "https://support.trevalon.test/"}));
    EXPECT_TRUE(prompts_.empty());

    // Without a browser or mail program every link says so, with its address, as Help does.
    openWorks_ = false;
    WhenModalShows<CAboutDlg1> aboutAgain([&](CAboutDlg1& dialog) {
        for (int id : {1095, 1094, 1093, 1096}) {
            wxHyperlinkEvent click(dialog.Link(id), id, "");
            dialog.Link(id)->GetEventHandler()->ProcessEvent(click);
        }
        dialog.Click(wxID_OK);
    });
    Command(ID_APP_ABOUT);
    Command(ID_CONTACT_SUPPORT);
    ASSERT_EQ(prompts_.size(), 5u);
    const char* addresses[] = {"https://trevalon.test/", "https://trevalon.test/products", "sales@trevalon.test",
                               "help@trevalon.test", "https://support.trevalon.test/"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(prompts_[i].find(addresses[i]), std::string::npos) << prompts_[i];
        EXPECT_NE(prompts_[i].find("could not be opened: no "), std::string::npos) << prompts_[i];
    }
}

// ---------------------------------------------------------------- dialogs no command opens

TEST_F(DialogsTest, TempPathSelectionMeasuresTheChosenFolder) {
    TempDir dir;
    CDlgChangeTempPath dialog(frame_, 5000);
    std::vector<std::string> asked;
    dialog.m_spaceQuery = [&](const std::string& path, mm::dialogs::DiskSpace& space) {
        asked.push_back(path);
        space.free = 4999;
        return true;
    };
    ShotOf(&dialog, "dialogs-8-temp-path.png");
    dialog.Click(wxID_OK);
    dialog.PathEdit()->SetValue((dir.path / "none").string());
    dialog.Click(wxID_OK);
    dialog.PathEdit()->SetValue(dir.path.string());
    dialog.Click(wxID_OK);
    EXPECT_EQ(prompts_, (std::vector<std::string>{
                            "Please select path using browse button.", "Please select valid path",
                            "The selected path doesnot have sufficent space, please select different path."}));
    EXPECT_EQ(asked, std::vector<std::string>{dir.path.string()});
    dialog.m_nRequiredSpace = 4999;
    dialog.Click(wxID_OK);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(dialog.m_strTempPath, dir.path.string() + "/TempBkp/");
    EXPECT_TRUE(fs::is_directory(dialog.m_strTempPath));
}

TEST_F(DialogsTest, SaveSelectionChecksTheChosenTarget) {
    CSaveSelectionDlg dialog(frame_);
    EXPECT_FALSE(dialog.Edit(1029)->IsEnabled());
    EXPECT_TRUE(dialog.Edit(1023)->IsEnabled());
    ShotOf(&dialog, "dialogs-9-save-selection.png");
    dialog.Click(wxID_OK);
    dialog.Edit(1023)->SetValue("/out");
    dialog.Click(wxID_OK);
    dialog.SelectTarget(1);
    EXPECT_TRUE(dialog.Edit(1029)->IsEnabled());
    EXPECT_FALSE(dialog.Edit(1023)->IsEnabled());
    dialog.Edit(1029)->SetValue("exchange.test");
    dialog.Edit(1030)->SetValue("box");
    dialog.Click(wxID_OK);
    EXPECT_EQ(prompts_,
              (std::vector<std::string>{"Please enter folder path", "Please enter file name",
                                        "Exchange Server Name, Exchange Mailbox & Password can't be left blank"}));
    dialog.Edit(1004)->SetValue("secret");
    dialog.Click(wxID_OK);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(dialog.m_selection.target, 1);
    EXPECT_EQ(dialog.m_selection.serverName, "exchange.test");
    EXPECT_EQ(dialog.m_selection.pstFolder, "");  // the other target's fields stay empty
    EXPECT_TRUE(dialog.m_bSeparateFolder);
}

TEST_F(DialogsTest, DebugListDumpsItsRowsToTheChosenFile) {
    TempDir dir;
    CdlgDebugDlg dialog(frame_);
    for (int r = 0; r < 3; ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < 7; ++c) cells.push_back(std::string(1, char('a' + c)) + std::to_string(r));
        dialog.AddRow(cells);
    }
    ShotOf(&dialog, "dialogs-10-debug-list.png");
    ASSERT_TRUE(dialog.DumpTo((dir.path / "list.txt").string()));
    const std::string text = ReadAll(dir.path / "list.txt");
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "a0    b0    c0    d0    e0    f0    g0    \r\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(DialogsTest, RebuiltNoticeLinksToItsFolderAndTheHelp) {
    TempDir empty;
    frame_->SetHelpFolder(empty.path.string());
    g_strRebuiltFolder.clear();
    {
        CDlgCustomeMessageBox dialog(frame_, "/srv/rebuilt/priv1.edb", frame_);
        EXPECT_EQ(dialog.FolderLink()->GetLabel(), "/srv/rebuilt");
        ShotOf(&dialog, "dialogs-11-rebuilt-notice.png");
        wxHyperlinkEvent folder(dialog.FolderLink(), 1068, "");
        dialog.FolderLink()->GetEventHandler()->ProcessEvent(folder);
        auto* help = dynamic_cast<CMYXTHyperLink*>(dialog.FindWindow(1069));
        wxHyperlinkEvent helpClick(help, 1069, "");
        help->GetEventHandler()->ProcessEvent(helpClick);
    }
    EXPECT_EQ(opened_, std::vector<std::string>{"/srv/rebuilt"});
    EXPECT_EQ(prompts_, std::vector<std::string>{"Trevalon.html file not exist, please reinstall software "});
    CDlgCustomeMessageBox again(frame_, "priv2.edb", frame_);
    EXPECT_EQ(again.FolderLink()->GetLabel(), "/srv/rebuilt");
}

TEST_F(DialogsTest, TheOtherDialogsShowTheirTexts) {
    mm::UserSettings().WriteProfileString("Addresses", "GhostscriptDownloadPage", "https://gs.trevalon.test/get");
    {
        CDlgGhostScriptMissing dialog(frame_, mm::UserSettings());
        EXPECT_EQ(dialog.DownloadLink()->GetLabel(), "https://gs.trevalon.test/get");
        ShotOf(&dialog, "dialogs-12-ghostscript.png");
        wxHyperlinkEvent click(dialog.DownloadLink(), 1034, "");
        dialog.DownloadLink()->GetEventHandler()->ProcessEvent(click);
        EXPECT_EQ(opened_, std::vector<std::string>{"https://gs.trevalon.test/get"});
    }
    {
        CDlgAskForVersion dialog(frame_);
        EXPECT_TRUE(dialog.Radio(1058)->GetValue());
        ShotOf(&dialog, "dialogs-13-edb-version.png");
        dialog.Click(wxID_OK);
        EXPECT_FALSE(dialog.m_bVersion2007OrLater);
        dialog.Radio(1059)->SetValue(true);
        dialog.Click(wxID_OK);
        EXPECT_TRUE(dialog.m_bVersion2007OrLater);
    }
    {
        CCUstomMessage dialog(frame_);
        EXPECT_EQ(dialog.FindWindow(1103)->GetForegroundColour(), wxColour(255, 0, 0));
        ShotOf(&dialog, "dialogs-14-quick-scan-notice.png");
    }
    {
        CAboutDlg dialog(frame_);
        ShotOf(&dialog, "dialogs-15-about-app.png");
    }
    {
        testdlg dialog(frame_);
        ShotOf(&dialog, "dialogs-16-testdlg.png");
    }
    {
        // The panels that live inside other windows, in one host window.
        wxDialog host(frame_, wxID_ANY, "Panels", wxDefaultPosition, wxSize(900, 560));
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        auto* left = new wxBoxSizer(wxVERTICAL);
        auto* banner = new CTobrinSelectEDBFileDlgRecoveryFix(&host);
        auto* page = new CDlgPageSecond1(&host);
        auto* logo = new CDlgLogoTop(&host);
        auto* hex = new CDlgHexEdit(&host);
        hex->SetData({'Q', 'V', 'S', 'P', 0, 1, 2, 0xff});
        auto* edit = new CEditDlg(&host);
        edit->SetText("line one\nline two");
        left->Add(logo, 0, wxALL, 4);
        left->Add(banner, 0, wxALL, 4);
        left->Add(page, 0, wxALL, 4);
        left->Add(hex, 1, wxEXPAND | wxALL, 4);
        left->Add(edit, 1, wxEXPAND | wxALL, 4);
        auto* tabs = new CDlgTabView(&host);
        tabs->Preview()->ShowText("Normal Preview tab");
        sizer->Add(left, 1, wxEXPAND);
        sizer->Add(tabs, 1, wxEXPAND | wxALL, 4);
        host.SetSizer(sizer);
        host.Layout();
        EXPECT_EQ(tabs->Tabs()->GetPageText(0), "Normal Preview");
        EXPECT_EQ(hex->HexEdit()->GetValue().Left(8), "00000000");
        ShotOf(&host, "dialogs-17-panels.png");
        // The single control fills its panel whatever the size.
        EXPECT_EQ(edit->Edit()->GetSize(), edit->GetClientSize());
        EXPECT_EQ(hex->HexEdit()->GetSize(), hex->GetClientSize());
    }
}

// ---------------------------------------------------------------- calendar and contacts layouts

TEST_F(DialogsTest, CalendarFoldersShowThePlannerAndContactsTheCardGrid) {
    CHalcineListView* list = frame_->ListView();
    list->SetFolderCaption("Calendar", FOLDER_IMAGE_CALENDAR, false);
    RunFor(200);
    ASSERT_TRUE(list->Planner()->IsShown());
    EXPECT_TRUE(list->Grid()->IsShown());
    // Side by side: the planner takes the right half.
    EXPECT_NEAR(list->Planner()->GetSize().x, list->Grid()->GetSize().x, 2);
    EXPECT_GT(list->Planner()->GetPosition().x, list->Grid()->GetPosition().x);
    wxCommandEvent month(wxEVT_TOOL, ID_CALENDAR_MONTH);
    list->GetEventHandler()->ProcessEvent(month);
    EXPECT_EQ(list->Planner()->Mode(), PlannerMode::Month);
    wxCommandEvent work(wxEVT_TOOL, ID_CALENDAR_WORKWEEK);
    list->GetEventHandler()->ProcessEvent(work);
    EXPECT_EQ(list->Planner()->Mode(), PlannerMode::WorkWeek);
    EXPECT_TRUE(prompts_.empty());
    RunFor(300);
    EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / "dialogs-18-calendar-layout.png").string()));
    wxCommandEvent toggle(wxEVT_TOOL, ID_VIEW_CALENDAR);
    list->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(list->Planner()->IsShown());

    list->SetFolderCaption("Contacts", FOLDER_IMAGE_CONTACTS, false);
    RunFor(100);
    EXPECT_TRUE(list->ContactGrid()->IsShown());
    EXPECT_FALSE(list->Grid()->IsShown());
    EXPECT_FALSE(list->Planner()->IsShown());
    list->SetFolderCaption("Inbox", FOLDER_IMAGE_MAIL, false);
    RunFor(100);
    EXPECT_FALSE(list->ContactGrid()->IsShown());
    EXPECT_TRUE(list->Grid()->IsShown());
}

TEST(PlannerTitles, EachModeHasItsColumns) {
    const wxDateTime thursday(17, wxDateTime::Dec, 2026);
    EXPECT_EQ(PlannerColumnTitles(PlannerMode::Day, thursday), std::vector<std::string>{"Thursday 17"});
    const auto work = PlannerColumnTitles(PlannerMode::WorkWeek, thursday);
    EXPECT_EQ(work, (std::vector<std::string>{"Monday 14", "Tuesday 15", "Wednesday 16", "Thursday 17", "Friday 18"}));
    EXPECT_EQ(PlannerColumnTitles(PlannerMode::Week, thursday).back(), "Sunday 20");
    EXPECT_EQ(PlannerColumnTitles(PlannerMode::Month, thursday).front(), "Monday");
}
