// The main window on a display (run under Xvfb): loading a folder of mailboxes, listing a mailbox, previewing a
// message, the busy rules during a long read, and the HTML preview's safety. Screenshots of the steps are written
// next to this test's binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/arrstr.h>
#include <wx/scrolwin.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/log.h"
#include "platform/core/temp_base.h"
#include "tests/common/address_limit.h"
#include "tests/common/command_output.h"
#include "tests/ui/display_fixture.h"
#include "ui/folder_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/other_items.h"
#include "ui/preview_view.h"
#include "ui/progress_window.h"
#include "ui/screenshot.h"
#include "widgets/small_controls.h"
#include "widgets/web_preview.h"

using namespace mm::ui;
using mm::test::OnceWhen;
using mm::test::RunFor;
using mm::test::RunUntil;
using mm::test::TempDir;
using mm::test::WxSession;
namespace fs = std::filesystem;

namespace {

// Both paths come from macros that must be defined when the file is compiled. The mailboxes under
// the first one are input: tests that need a changed or generated mailbox write it into a TempDir
// of their own.
const fs::path kFixtures = fs::path(MM_TEST_DATA_DIR) / "ui" / "mailboxes";
const fs::path kShots = fs::path(MM_UI_SHOT_DIR);

// Compares the displayed text, not a path. A root that matches is returned at once, while a match
// below a root is only remembered, so a later root with the same text still wins over it. Among
// descendants the first one visited is kept, because the visit cannot be broken off and later
// equal names must not replace it. The result is kNoNode when nothing matches.
NodeId FindNode(const FolderTreeModel& tree, const std::string& text) {
    NodeId found = kNoNode;
    for (NodeId root : tree.Roots()) {
        if (tree.Get(root)->text == text) return root;
        tree.ForEachDescendant(root, [&](const FolderNode& n) {
            if (found == kNoNode && n.text == text) found = n.id;
        });
    }
    return found;
}

// The index counts visible rows, which is the numbering that the grid and OnRowSelected take in
// these tests. The subject must match exactly and in its decoded form; the first of several equal
// subjects wins, and -1 means that no visible row has it.
long VisibleIndexOfSubject(const ItemRowModel& rows, const std::string& subject) {
    for (std::size_t i = 0; i < rows.VisibleCount(); ++i)
        if (rows.Visible(i).subject == subject) return static_cast<long>(i);
    return -1;
}

// Each test gets a new main frame, while the wx session is shared by the whole suite. Questions
// and messages of the frame go to a handler that records them in prompts_ and answers at once, so
// a test can check what the user would have been told and no box waits for a click. Long reads run
// inside the call that starts them and pump events meanwhile; tests therefore arm a OnceWhen first
// and let it act from within that call.
class WindowTest : public ::testing::Test {
protected:
    // An ASSERT inside a called function only leaves that function, so the wrapper is needed to
    // pass a failed start on to the suite's set-up.
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(WxSession::Start("ui_window_test", kShots)); }
    static void TearDownTestSuite() { WxSession::End(); }

    void SetUp() override {
        // The frame is created with new and never deleted here: a wx top-level window is deleted
        // by wx after it has been destroyed, which TearDown asks for.
        frame_ = new CMainFrame();
        // A yes/no question gets the current value of answerYes_, and a plain message counts as
        // accepted. The text is recorded first in both cases, so prompts_ also holds questions
        // answered No.
        frame_->SetPromptHandler([this](const std::string& text, bool yesNo) {
            prompts_.push_back(text);
            return yesNo ? answerYes_ : true;
        });
        frame_->SetSize(1400, 900);
        frame_->Show();
        // The window has to be mapped and laid out before a test uses row rectangles, sash
        // positions or screenshots, and that happens only while events are pumped.
        RunFor(300);
    }
    void TearDown() override {
        // A test may have closed the window itself, and then the weak reference is already null.
        // The pumping afterwards gives wx the idle time in which it deletes destroyed windows, so
        // that the next test does not start beside an old frame.
        if (frame_) frame_->DestroyWindow();
        RunFor(200);
    }

    // Events are pumped before the capture so that pending changes are painted. A failed capture
    // marks the test as failed but lets it go on. Since this pumps, calling it during a read lets
    // the read's state change.
    void Shot(const std::string& name) {
        RunFor(200);
        EXPECT_TRUE(SaveWindowScreenshot(frame_, (kShots / name).string())) << name;
    }

    // Selects a row as a click would and waits until its body is shown.
    void ClickRow(long index) {
        // Setting the selected state in code does not clear other rows of a multiple-selection
        // list the way a plain click does, so the old selection is removed first.
        wxListCtrl* grid = frame_->ListView()->Grid();
        // The search goes on from the row just cleared, so clearing it does not disturb the walk;
        // it ends when GetNextItem answers -1.
        for (long i = grid->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
             i = grid->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            grid->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        // The first pair of flags is the new state and the second is the mask of bits to change,
        // so the row becomes both selected and focused.
        frame_->ListView()->Grid()->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        RunFor(100);
        // The logic is told directly as well, so showing the row does not depend on the grid's own
        // selection event arriving.
        frame_->Logic().OnRowSelected(static_cast<std::size_t>(index));
        wxWebView* web = frame_->MailPreview()->Body()->WebView();
        // The result is not checked here: after a timeout the caller's own expectations on the
        // header or the HTML fail. IsBusy can also be false before a load has begun, which is why
        // a fixed pause follows.
        RunUntil([&] { return !web->IsBusy(); }, 5000);
        RunFor(800);
    }

    // Becomes null when wx deletes the window, whoever closed it. The tests that close the frame
    // wait for exactly that, and TearDown relies on it too.
    wxWeakRef<CMainFrame> frame_;
    // Texts in the order they were shown. Several tests compare the whole vector, so a prompt too
    // many, or two in the wrong order, fails them as well as a missing one.
    std::vector<std::string> prompts_;
    // Must be set before the action that asks, because the handler reads it at the moment of the
    // question.
    bool answerYes_ = true;
};

}  // namespace

// Walks the normal use from end to end: load, list, pick a row, change the mailbox. Model, tree
// control, caption and grid are checked separately because each could lag behind the others.
TEST_F(WindowTest, LoadsAFolderListsAMailboxAndPreviewsAMessage) {
    frame_->LoadSourceFolder(kFixtures.string());
    RunFor(300);
    FolderTreeModel& tree = frame_->Logic().Tree();
    ASSERT_EQ(tree.Roots().size(), 1u);
    EXPECT_EQ(tree.Get(tree.Roots()[0])->text, kFixtures.string());
    const NodeId inbox = FindNode(tree, "Inbox.mbox");
    const NodeId archive = FindNode(tree, "Archive.mbox");
    ASSERT_NE(inbox, kNoNode);
    ASSERT_NE(archive, kNoNode);
    // A file in the folder that is no mailbox gets no node, although the search came across it.
    EXPECT_EQ(FindNode(tree, "readme.txt"), kNoNode);
    EXPECT_EQ(tree.Get(inbox)->image, FOLDER_IMAGE_MAILBOX_FILE);
    // The wx tree shows the same nodes.
    wxTreeCtrl* wxtree = frame_->FolderView()->Tree();
    ASSERT_TRUE(frame_->FolderView()->ItemOf(inbox).IsOk());
    EXPECT_EQ(wxtree->GetItemText(frame_->FolderView()->ItemOf(inbox)), "Inbox.mbox");
    EXPECT_EQ(wxtree->GetItemState(frame_->FolderView()->ItemOf(inbox)), 1);  // checked
    EXPECT_TRUE(frame_->OtherPaneCollapsed());
    Shot("1-folder-loaded.png");

    // SelectNode moves the selection in the tree control; OnFolderSelected is the call that makes
    // the logic read and list the mailbox.
    frame_->FolderView()->SelectNode(inbox);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 5000));
    EXPECT_EQ(frame_->ListView()->Grid()->GetItemCount(), 3);
    EXPECT_EQ(frame_->ListView()->CaptionText(), "Inbox.mbox ( 3 )");
    RunFor(1000);  // the first row is shown by itself
    Shot("2-mailbox-listed.png");

    // The row is looked up by subject, so the test does not depend on the order in which the list
    // sorts the messages.
    const long row = VisibleIndexOfSubject(frame_->Logic().Rows(), "Quarterly report");
    ASSERT_GE(row, 0);
    ClickRow(row);
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    EXPECT_EQ(preview->Header().subject, "Quarterly report");
    EXPECT_NE(preview->Header().from.find("alice@example.com"), std::string::npos);
    EXPECT_NE(preview->Header().to.find("bob@example.org"), std::string::npos);
    EXPECT_NE(preview->Header().to.find("carol@example.net"), std::string::npos);
    EXPECT_NE(preview->Header().cc.find("dave@example.com"), std::string::npos);
    EXPECT_EQ(preview->AttachmentNames(), (std::vector<std::string>{"notes.txt", "report.pdf"}));
    EXPECT_FALSE(preview->FullPage());
    EXPECT_FALSE(preview->Body()->ShowingText());
    EXPECT_NE(preview->Body()->LastHtml().find("quarterly figures"), std::string::npos);
    Shot("3-message-preview.png");

    // Another mailbox: its first row is shown although it sits where the last row shown was.
    frame_->Logic().OnFolderSelected(archive);
    // The wait is for the preview's subject and not for the row count, because the rows are listed
    // before the first of them is shown.
    ASSERT_TRUE(RunUntil([&] { return preview->Header().subject == "Project kickoff"; }, 5000));
    EXPECT_EQ(frame_->ListView()->CaptionText(), "Archive.mbox ( 2 )");
    RunFor(500);
    Shot("4-second-mailbox.png");
}

// Selecting a row and loading pages into the preview write their steps to the program's daily
// log: the row's values, the header, the display and the focus; the page loads and their failure.
TEST_F(WindowTest, SelectionAndPreviewLinesReachTheDailyLog) {
    // The process id keeps runs that share the temporary directory apart, and the removal clears
    // what an earlier process with the same id may have left.
    const fs::path logs = fs::temp_directory_path() / ("mm_window_log_" + std::to_string(::getpid()));
    fs::remove_all(logs);
    theLog.Init(logs.c_str(), "Fennaway", true);
    // Joins every file found below the directory, so the test need not know how the log names its
    // files. With the error code, a missing directory gives an empty text instead of an exception
    // when the walk begins.
    auto logText = [&] {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(logs, ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    };
    frame_->LoadSourceFolder(kFixtures.string());
    RunFor(300);
    const NodeId inbox = FindNode(frame_->Logic().Tree(), "Inbox.mbox");
    ASSERT_NE(inbox, kNoNode);
    frame_->Logic().OnFolderSelected(inbox);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 5000));
    RunFor(1000);
    const long row = VisibleIndexOfSubject(frame_->Logic().Rows(), "Quarterly report");
    ASSERT_GE(row, 0);
    // Taken from the row because the first expected log line must carry this very value.
    const std::string messageId = frame_->Logic().Rows().Visible(static_cast<std::size_t>(row)).messageId;
    ClickRow(row);
    frame_->MailPreview()->LoadFile((fs::path(MM_PROGRAM_DIR) / "SelFolder.html").string());
    // Nothing creates this file, so the second load fails. The two loads together give the
    // successful sequence and the one with the exception line.
    frame_->MailPreview()->LoadFile((logs / "missing.html").string());
    RunFor(200);
    // The text is read before the directory is removed, and the removal comes before the checks,
    // so a failing ASSERT leaves no files behind.
    const std::string log = logText();
    fs::remove_all(logs);
    size_t at = 0;
    // These are literal pieces of the program's log, spelling included: correcting a word such as
    // "Lebel" here alone would make the search miss it. The order is part of the expectation.
    const std::vector<std::string> lines = {"Item Lebel value is : " + messageId + " :: ",
                                            "::OnSelChange",
                                            "Item From Label value is : ",
                                            "Item Subject Label value is : Quarterly report :: ",
                                            "Start SetFromSubject in main panel......",
                                            "End WM_DISPLAY_EMAIL preview for main panel......",
                                            "Start m_wndReportCtrl.SetFocus() for main panel......",
                                            "End m_wndReportCtrl.SetFocus() for main panel......",
                                            "Start Load File ......... :: ",
                                            "::LoadFile",
                                            "Start DlgPreview::LoadFile.....",
                                            "End DlgPreview::LoadFile.....",
                                            "::DlgPreview::LoadFile",
                                            "End Load File .........",
                                            "Start Load File .........",
                                            "Exception ColeException....",
                                            "End Load File ........."};
    // Each search starts one character after the start of the previous match, so other lines may
    // stand in between but the order must hold. That is how "End Load File ........." can be
    // listed twice: the second one has to be found after the exception line.
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
        at = found + 1;
    }
}

namespace {
// A point of `item`'s row where the tree's hit test answers `flag`.
bool PointOf(wxTreeCtrl* tree, const wxTreeItemId& item, int flag, wxPoint& out) {
    wxRect rect;
    // The last argument asks for the label's rectangle only. The call answers false when the item
    // is not visible, for example below a collapsed parent, and then there is no point to click.
    if (!tree->GetBoundingRect(item, rect, true)) return false;
    const int y = rect.y + rect.height / 2;
    // The scan starts at the left edge of the window and not at rect.x, because the check box and
    // the icon lie to the left of the label. The row is probed at half its height: top 40 and
    // height 20 give y = 50. The first x whose hit test names this item and has the wanted flag is
    // taken.
    for (int x = 0; x < rect.GetRight(); ++x) {
        int flags = 0;
        if (tree->HitTest(wxPoint(x, y), flags) == item && (flags & flag)) {
            out = wxPoint(x, y);
            return true;
        }
    }
    return false;
}

// Sends both the press and the release, straight to the tree's handlers. They have run when this
// returns, and neither the real pointer nor the focus is involved. The position is in the tree's
// client coordinates, as PointOf gives it.
void LeftDown(wxTreeCtrl* tree, const wxPoint& at) {
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(at);
    down.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(down);
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(at);
    up.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(up);
}
}  // namespace

TEST_F(WindowTest, TreeClicksCheckSubtreesAndShowFolders) {
    frame_->LoadSourceFolder(kFixtures.string());
    RunFor(300);
    // The search passed over the fixture's readme.txt, and said so.
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_NE(prompts_[0].find("passed over 1 file(s)"), std::string::npos) << prompts_[0];
    // Cleared so that the last check of the test covers the clicks alone and not the message from
    // loading.
    prompts_.clear();
    FolderTreeModel& model = frame_->Logic().Tree();
    CHalcineFolderView* view = frame_->FolderView();
    wxTreeCtrl* tree = view->Tree();
    const NodeId projects = FindNode(model, "Projects"), archive = FindNode(model, "Archive.mbox");
    wxPoint box, label;
    // The state icon is the check box of the row; a click on it changes the check marks, while a
    // click on the label shows the folder.
    ASSERT_TRUE(PointOf(tree, view->ItemOf(projects), wxTREE_HITTEST_ONITEMSTATEICON, box));
    LeftDown(tree, box);  // clears the folder and everything below it
    EXPECT_FALSE(model.Get(projects)->checked);
    EXPECT_FALSE(model.Get(archive)->checked);
    EXPECT_EQ(tree->GetItemState(view->ItemOf(archive)), 0);
    // Inbox.mbox lies outside Projects, so clearing that folder must leave it checked.
    EXPECT_TRUE(model.Get(FindNode(model, "Inbox.mbox"))->checked);
    // The same point can be used again because a click on the box neither moves nor collapses the
    // row. The folder and what is below it become checked again.
    LeftDown(tree, box);
    EXPECT_TRUE(model.Get(archive)->checked);

    ASSERT_TRUE(PointOf(tree, view->ItemOf(archive), wxTREE_HITTEST_ONITEMLABEL, label));
    LeftDown(tree, label);
    // A click on the tree posts the selection instead of reading the mailbox inside the mouse
    // handler, so events have to run before the rows appear.
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 2; }, 5000));
    EXPECT_EQ(frame_->Logic().ShownFolder(), archive);
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(WindowTest, TreeKeysShowTheFolderAndSpaceTogglesOneNode) {
    frame_->LoadSourceFolder(kFixtures.string());
    RunFor(300);
    FolderTreeModel& model = frame_->Logic().Tree();
    CHalcineFolderView* view = frame_->FolderView();
    wxTreeCtrl* tree = view->Tree();
    const NodeId archive = FindNode(model, "Archive.mbox"), projects = FindNode(model, "Projects");
    // The key events below are made by hand and do not move the tree's caret, so the node they act
    // on is chosen here.
    view->SelectNode(archive);
    // Only the key release is sent, since that is what the tests expect the tree to act on. The
    // handler has finished when the lambda returns, and the checks follow without pumping.
    auto keyUp = [&](int code) {
        wxKeyEvent key(wxEVT_KEY_UP);
        key.m_keyCode = code;
        key.SetEventObject(tree);
        tree->GetEventHandler()->ProcessEvent(key);
    };
    keyUp(WXK_DOWN);  // the folder the caret moved to is shown at once
    EXPECT_EQ(frame_->Logic().ShownFolder(), archive);
    // The rows are there although no events ran after the key, so the mailbox was read inside the
    // key handler.
    EXPECT_EQ(frame_->Logic().Rows().TotalCount(), 2u);
    keyUp(WXK_SPACE);
    EXPECT_FALSE(model.Get(archive)->checked);
    EXPECT_TRUE(model.Get(projects)->checked);  // a leaf toggles alone
    keyUp(WXK_SPACE);
    EXPECT_TRUE(model.Get(archive)->checked);
}

TEST_F(WindowTest, InlineImagesShowAndThePathKeepsItsCase) {
    TempDir dir;
    fs::create_directories(dir.path / "Mixed Case");
    // The copy has capitals both in its directory and in its extension. On a file system that
    // tells case apart, a path changed to lower case anywhere on the way would no longer open.
    fs::copy_file(kFixtures / "Inbox.mbox", dir.path / "Mixed Case" / "Inbox.MBOX");
    frame_->LoadSourceFiles({(dir.path / "Mixed Case" / "Inbox.MBOX").string()});
    const NodeId node = FindNode(frame_->Logic().Tree(), "Inbox.MBOX");
    ASSERT_NE(node, kNoNode);
    frame_->Logic().OnFolderSelected(node);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 5000));
    const long row = VisibleIndexOfSubject(frame_->Logic().Rows(), "Photo from the trip");
    ClickRow(row);
    const std::string& html = frame_->MailPreview()->Body()->LastHtml();
    EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos);
    // The page must hold the picture itself as a data URI; a cid reference left over would mean
    // that the image part was not put in its place.
    EXPECT_EQ(html.find("cid:dot@example.net"), std::string::npos);
    Shot("5-inline-image.png");
}

// Mail in many scripts, and a web archive whose picture the page names by its Content-Location: the preview shows
// the text in the installed fonts (see 6-many-scripts.png) and the picture in place.
TEST_F(WindowTest, MailInManyScriptsAndPicturesByLocationShowInThePreview) {
    TempDir dir;
    {
        // The inner block closes the stream, so the mailbox is completely written before the
        // program opens it. The other tests that generate a mailbox use a block for the same
        // reason.
        std::ofstream out(dir.path / "World.mbox", std::ios::binary);
        // The first message has encoded words in From and Subject, so it is found below only if
        // the subject was decoded. In the second, the page's location ends in Saved/page.htm and
        // the picture is named page_files/image001.png; resolved against the page this gives
        // Saved/page_files/image001.png, which is the location of the image part.
        out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: =?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>\n"
               "Subject: =?UTF-8?B?5aSa6KiA6Kqe44Gu44Oh44O844Or?=\nDate: Mon, 06 Jan 2020 08:00:00 +0000\n"
               "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
               "<p>日本語のメールです。</p><p>这是一封中文邮件。</p><p>한국어 메일입니다.</p>"
               "<p>هذه رسالة باللغة العربية</p><p>זוהי הודעה בעברית</p><p>นี่คือจดหมายภาษาไทย</p>"
               "<p>यह हिंदी में एक संदेश है</p>\n\n"
               "From a@x Mon Jan  6 09:00:00 2020\nFrom: a@x\nSubject: Saved page\n"
               "Date: Mon, 06 Jan 2020 09:00:00 +0000\nMIME-Version: 1.0\n"
               "Content-Type: multipart/related; boundary=\"r\"; type=\"text/html\"\n\n"
               "--r\nContent-Type: text/html; charset=utf-8\nContent-Location: file:///C:/Saved/page.htm\n\n"
               "<p>The picture:</p><img src=\"page_files/image001.png\" width=\"96\" height=\"64\">\n"
               "--r\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n"
               "Content-Location: file:///C:/Saved/page_files/image001.png\n\n"
               "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR4nGM4ISdHFcQwatCoQaMGjRpEGQIA57aGEFL42dEAAAAASUV"
               "ORK5CYII=\n"
               "--r--\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "World.mbox").string()});
    const NodeId node = FindNode(frame_->Logic().Tree(), "World.mbox");
    ASSERT_NE(node, kNoNode);
    frame_->Logic().OnFolderSelected(node);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 2; }, 5000));
    ClickRow(VisibleIndexOfSubject(frame_->Logic().Rows(), "多言語のメール"));
    EXPECT_NE(frame_->MailPreview()->Body()->LastHtml().find("นี่คือจดหมายภาษาไทย"), std::string::npos);
    RunFor(3000);
    Shot("6-many-scripts.png");
    ClickRow(VisibleIndexOfSubject(frame_->Logic().Rows(), "Saved page"));
    const std::string& html = frame_->MailPreview()->Body()->LastHtml();
    EXPECT_NE(html.find("<img src=\"data:image/png;base64,"), std::string::npos) << html;
    // The relative name must be gone altogether: the reference was replaced by the data, not just
    // supplemented.
    EXPECT_EQ(html.find("page_files"), std::string::npos) << html;
    Shot("7-picture-by-location.png");
}

// The list selects its first row a little after the read; a row the user picked in between stays shown.
TEST_F(WindowTest, ARowPickedBeforeTheFirstRowIsSelectedStaysShown) {
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    // Returns after the mailbox has been read, so the rows can be searched in the next line
    // without waiting.
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Inbox.mbox"));
    const long row = VisibleIndexOfSubject(frame_->Logic().Rows(), "Photo from the trip");
    // The row must not be row 0, because that is the one the list selects by itself, and the test
    // could then not tell the two selections apart.
    ASSERT_GT(row, 0);
    frame_->ListView()->Grid()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    // Long enough for the delayed selection of the first row to have come if it were still going
    // to.
    RunFor(1000);
    EXPECT_EQ(frame_->MailPreview()->Header().subject, "Photo from the trip");
    EXPECT_NE(frame_->MailPreview()->Body()->LastHtml().find("data:image/png;base64,"), std::string::npos);
}

TEST_F(WindowTest, StopDuringAReadKeepsTheRowsAndRefusedCommandsSaySo) {
    TempDir dir;
    {
        std::ofstream out(dir.path / "Big.mbox");
        // So many messages that the read is still running when the action below fires at 50 rows;
        // with a small mailbox there would be nothing left to stop.
        for (int i = 0; i < 20000; ++i)
            out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: A <a@x>\nSubject: message " << i
                << "\nDate: Mon, 06 Jan 2020 08:00:00 +0000\n\nbody " << i << "\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Big.mbox").string()});
    const NodeId big = FindNode(frame_->Logic().Tree(), "Big.mbox");
    ASSERT_NE(big, kNoNode);

    std::size_t rowsAtStop = 0;
    // The watcher has to be armed before the folder is selected, because OnFolderSelected does not
    // return until the read has ended. The condition is tested while that read pumps events, and
    // the action runs in the middle of it.
    OnceWhen once([&] { return frame_->Logic().Rows().TotalCount() >= 50; },
                  [&] {
                      wxCommandEvent select(wxEVT_MENU, ID_SELECT_FILE), save(wxEVT_MENU, ID_SAVE),
                          find(wxEVT_MENU, ID_FIND_MESSAGE);
                      // The order of the three commands fixes the order of the expected prompts:
                      // Select File gets the message about stopping the process, Save and Find
                      // each get the one about waiting.
                      frame_->GetEventHandler()->ProcessEvent(select);
                      frame_->GetEventHandler()->ProcessEvent(save);
                      frame_->GetEventHandler()->ProcessEvent(find);
                      EXPECT_TRUE(frame_->ListView()->Loading());
                      Shot("6-reading.png");
                      // Read after the screenshot and not before, because taking it pumps events
                      // and the number of rows may grow meanwhile.
                      rowsAtStop = frame_->Logic().Rows().TotalCount();
                      wxCommandEvent stop(wxEVT_TOOL, ID_STOP);
                      frame_->ListView()->GetEventHandler()->ProcessEvent(stop);
                  });
    frame_->Logic().OnFolderSelected(big);
    // Ends the watching before the locals it refers to go out of scope. Acted is then checked,
    // since a read that finished without the action would leave nothing tested.
    once.Stop();
    ASSERT_TRUE(once.Acted());
    const std::size_t kept = frame_->Logic().Rows().TotalCount();
    // Rows may still arrive between the Stop event and the end of the read, so at least as many as
    // then must be kept. Fewer than 20000 shows that the read really ended early.
    EXPECT_GE(kept, rowsAtStop);
    EXPECT_LT(kept, 20000u);
    EXPECT_EQ(frame_->Logic().ListItemCount(), kept);
    EXPECT_EQ(frame_->ListView()->CaptionText(), "Big.mbox ( " + std::to_string(kept) + " )");
    EXPECT_EQ(prompts_,
              (std::vector<std::string>{kMsgStopCurrentProcess, kMsgWaitCurrentProcess, kMsgWaitCurrentProcess}));
    EXPECT_FALSE(frame_->ListView()->Loading());
    RunFor(300);
    Shot("7-stopped.png");
}

TEST_F(WindowTest, NewerFolderSelectionDuringAReadWins) {
    TempDir dir;
    // The subject carries the file's name and a counter, for example "C.mbox 3", so a row tells
    // which mailbox it came from.
    auto writeMbox = [&](const std::string& name, int count) {
        std::ofstream out(dir.path / name);
        for (int i = 0; i < count; ++i)
            out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: A <a@x>\nSubject: " << name << " " << i
                << "\nDate: Mon, 06 Jan 2020 08:00:00 +0000\n\nA body long enough to be a message of its own.\n\n";
    };
    // A and B are both large enough to be still reading when the next selection comes. C has 4
    // messages, so the final count alone shows whose rows are listed.
    writeMbox("A.mbox", 20000);
    writeMbox("B.mbox", 20000);
    writeMbox("C.mbox", 4);
    frame_->LoadSourceFiles(
        {(dir.path / "A.mbox").string(), (dir.path / "B.mbox").string(), (dir.path / "C.mbox").string()});
    FolderTreeModel& tree = frame_->Logic().Tree();
    const NodeId a = FindNode(tree, "A.mbox"), b = FindNode(tree, "B.mbox"), c = FindNode(tree, "C.mbox");
    // Both selections are posted while A is being read. B is overtaken by C before it matters, and
    // the list must end up with C alone.
    OnceWhen once([&] { return frame_->Logic().Rows().TotalCount() >= 20; },
                  [&] {
                      frame_->PostFolderSelected(b);  // as clicks on the tree post them
                      frame_->PostFolderSelected(c);
                  });
    frame_->Logic().OnFolderSelected(a);
    once.Stop();
    ASSERT_TRUE(once.Acted());
    // Both conditions are needed: the shown folder may already be C while its rows are still being
    // read.
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().ShownFolder() == c && !frame_->Logic().ListLoading(); }, 10000));
    RunFor(300);
    EXPECT_EQ(frame_->Logic().Rows().TotalCount(), 4u);
    EXPECT_EQ(frame_->ListView()->CaptionText(), "C.mbox ( 4 )");
    EXPECT_EQ(frame_->Logic().ShownFolder(), c);
}

// Up and Down while Select File searches a folder: refused as a click is, no folder is read inside the search, and
// the progress window's Cancel, pressed just before, still ends the search.
TEST_F(WindowTest, UpAndDownDuringAFolderScanAreRefusedAndCancelStillActs) {
    TempDir dir;
    // Enough folders for the search to be still under way when three mailboxes have been found.
    // The names run from d000 to d399, each with one mailbox called m.mbox.
    const int kFolders = 400;
    for (int i = 0; i < kFolders; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d", i);
        fs::create_directories(dir.path / name);
        std::ofstream(dir.path / name / "m.mbox")
            << "From a@x Mon Jan  6 08:00:00 2020\nSubject: " << name << "\n\nbody\n";
    }
    // Counts the mailboxes found so far. The comparison adds 1 or 0 for each node, and the tree is
    // read afresh at each call because the running search keeps adding to it.
    auto mailboxes = [&] {
        int n = 0;
        const FolderTreeModel& tree = frame_->Logic().Tree();
        for (NodeId root : tree.Roots())
            tree.ForEachDescendant(root, [&](const FolderNode& node) { n += node.text == "m.mbox"; });
        return n;
    };
    OnceWhen once([&] { return mailboxes() >= 3; },
                  [&] {
                      CHalcineFolderView* view = frame_->FolderView();
                      // All mailboxes have the same text, so FindNode gives the first. With it
                      // selected, Up and Down have a folder that they would show if they were not
                      // refused.
                      view->SelectNode(FindNode(frame_->Logic().Tree(), "m.mbox"));
                      wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);  // asks, and the answer is Yes
                      frame_->Progress()->GetEventHandler()->ProcessEvent(cancel);
                      // The keys come after Cancel on purpose: their refusals must not undo the
                      // stop already asked for. The expected prompts are therefore the question
                      // first and then one waiting message for each key.
                      for (int code : {WXK_DOWN, WXK_UP}) {
                          wxKeyEvent key(wxEVT_KEY_UP);
                          key.m_keyCode = code;
                          key.SetEventObject(view->Tree());
                          view->Tree()->GetEventHandler()->ProcessEvent(key);
                      }
                  });
    frame_->LoadSourceFolder(dir.path.string());
    once.Stop();
    ASSERT_TRUE(once.Acted());
    EXPECT_EQ(prompts_, (std::vector<std::string>{"Do you really want to stop current process?", kMsgWaitCurrentProcess,
                                                  kMsgWaitCurrentProcess}));
    EXPECT_EQ(frame_->Logic().ShownFolder(), kNoNode);
    EXPECT_EQ(frame_->Logic().Rows().TotalCount(), 0u);
    // All 400 mailboxes in the tree would mean that the search ran to its end in spite of Cancel.
    EXPECT_LT(mailboxes(), kFolders);  // the search ended at Cancel
    EXPECT_FALSE(frame_->Logic().Busy().LongProcess());
    Shot("11-scan-cancelled.png");
}

// A pump run by a handler that an outer pump dispatched still dispatches what waits.
TEST_F(WindowTest, APumpInsideAPumpStillDispatches) {
    TempDir dir;
    {
        std::ofstream out(dir.path / "Big.mbox");
        for (int i = 0; i < 20000; ++i) out << "From a@x Mon Jan  6 08:00:00 2020\nSubject: m " << i << "\n\nbody\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Big.mbox").string()});
    bool ranInside = false, queuedRan = false;
    OnceWhen once([&] { return frame_->Logic().Rows().TotalCount() >= 20; },
                  [&] {
                      // Queues a call that can only run when events are dispatched, which makes it
                      // a probe for the nested pump.
                      frame_->CallAfter([&] { queuedRan = true; });
                      frame_->DispatchPending();  // nested in the read's pump
                      // Copied at once, while still inside the nested call. Looking at queuedRan
                      // after the read would prove nothing, since the outer pump would have run
                      // the queued call by then.
                      ranInside = queuedRan;
                      // Ends the read, so the test does not have to go through all 20000 messages.
                      frame_->Logic().OnStop();
                  });
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Big.mbox"));
    once.Stop();
    ASSERT_TRUE(once.Acted());
    EXPECT_TRUE(ranInside);
    EXPECT_LT(frame_->Logic().Rows().TotalCount(), 20000u);
}

TEST_F(WindowTest, CloseDuringAReadWaitsForTheReadThenCloses) {
    TempDir dir;
    {
        std::ofstream out(dir.path / "Big.mbox");
        for (int i = 0; i < 20000; ++i) out << "From a@x Mon Jan  6 08:00:00 2020\nSubject: m " << i << "\n\nbody\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Big.mbox").string()});
    const NodeId big = FindNode(frame_->Logic().Tree(), "Big.mbox");
    bool aliveAfterClose = false;
    OnceWhen once([&] { return frame_->Logic().Rows().TotalCount() >= 20; },
                  [&] {
                      // The frame may not go away here: its own read is still on the call stack
                      // above this action and uses it when the action returns.
                      frame_->Close();  // asks; the answer is Yes
                      // The weak reference is tested first, so a frame that had already been
                      // deleted gives false instead of a call through a null pointer.
                      aliveAfterClose = frame_ && frame_->Logic().Busy().CloseRequested();
                  });
    frame_->Logic().OnFolderSelected(big);  // returns once the read has stopped
    once.Stop();
    ASSERT_TRUE(once.Acted());
    EXPECT_TRUE(aliveAfterClose);
    EXPECT_EQ(prompts_, (std::vector<std::string>{kMsgConfirmClose}));
    // Closed once the read was over (the close waits for the pump, however busy the machine is).
    EXPECT_TRUE(RunUntil([&] { return !frame_; }, 20000));
}

TEST_F(WindowTest, PopupPreviewTakesItemDisplayWhileItIsTheTarget) {
    frame_->LoadSourceFiles({(kFixtures / "Inbox.mbox").string()});
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Inbox.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 3; }, 5000));
    // Lets the main preview show its first row, so that mainSubject below is that row's subject
    // and not an empty header.
    RunFor(500);
    CHalcineMailPreviewView* main = frame_->MailPreview();
    const std::string mainSubject = main->Header().subject;
    auto* popup = new CDlgMailPreview(frame_);
    popup->Show();
    // From here on the header and item calls of the logic go to the popup's view, until the target
    // is set back.
    frame_->SetPreviewTarget(true, popup->View());
    const mm::ui::ItemRow row = frame_->Logic().Rows().Visible(
        static_cast<std::size_t>(VisibleIndexOfSubject(frame_->Logic().Rows(), "Quarterly report")));
    frame_->Logic().SetPreviewHeader(row.from, row.subject, row.kindImage, row.dateTime);
    // SetPreviewHeader above passes sender, subject, kind and date. The Cc line and the attachment
    // names checked below are not among its arguments, so they must come from this call, which
    // reads the item from its source.
    frame_->Logic().ShowItem(row.kindImage, row.start, row.end, row.extra, row.sourcePath);
    RunFor(800);
    EXPECT_EQ(popup->View()->Header().subject, "Quarterly report");
    EXPECT_NE(popup->View()->Header().cc.find("dave@example.com"), std::string::npos);
    EXPECT_EQ(popup->View()->AttachmentNames(), (std::vector<std::string>{"notes.txt", "report.pdf"}));
    EXPECT_EQ(main->Header().subject, mainSubject);  // the main preview kept its item
    // The target is set back before the popup is destroyed, so that the frame does not keep
    // pointing at a view that is gone.
    frame_->SetPreviewTarget(false, nullptr);
    // The same item again, now without SetPreviewHeader. The recipients are checked in the main
    // preview because ShowItem fills them by itself.
    frame_->Logic().ShowItem(row.kindImage, row.start, row.end, row.extra, row.sourcePath);
    EXPECT_EQ(main->Header().to.find("bob@example.org") != std::string::npos, true);
    popup->Destroy();
}

namespace {
// The dark pixels (text, not the grey separator) on row `y` of a PNG between x1 and x2.
int DarkPixelsOnRow(const fs::path& png, int y, int x1, int x2) {
    // The row `y` must lie inside the image, as only x is limited here. An image that cannot be
    // loaded gives -1, so a caller that expects 0 fails for a missing file too.
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(png.string()), wxBITMAP_TYPE_PNG)) return -1;
    int dark = 0;
    // A pixel counts as dark when its three channels add up to less than 450. A grey of 160 gives
    // 480 and does not count, while a grey of 100 gives 300 and does.
    for (int x = std::max(0, x1); x <= x2 && x < image.GetWidth(); ++x)
        if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 150) ++dark;
    return dark;
}
}  // namespace

// The preview's header lines and the task pane's headings as laid out on the screen: nothing overlaps, nothing is
// cut, and the separator runs below every header line.
TEST_F(WindowTest, HeaderLinesAndTaskPaneHeadingsAreLaidOutWhole) {
    TempDir dir;
    {
        std::ofstream out(dir.path / "Headers.mbox");
        // Both messages share these lines and differ in the attachment, so each is laid out once
        // without and once with the attachment list.
        const char* people =
            "To: Bob Example <bob@example.org>, Carol Example <carol@example.net>\n"
            "Cc: Dave Example <dave@example.com>\nBcc: Erin Hidden <erin@example.com>, Frank Hidden "
            "<frank@example.com>\n";
        out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: Alice Example <alice@example.com>\n"
            << people << "Subject: Every header line\nDate: Mon, 06 Jan 2020 08:00:00 +0000\n\nPlain body.\n\n";
        out << "From a@x Mon Jan  6 09:00:00 2020\nFrom: Alice Example <alice@example.com>\n"
            << people
            << "Subject: Every header line and a file\nDate: Mon, 06 Jan 2020 09:00:00 +0000\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nBody.\n--b\n"
               "Content-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment; "
               "filename=\"notes.txt\"\n\n"
               "notes\n--b--\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Headers.mbox").string()});
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Headers.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 2; }, 5000));
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    // The heights are measured in the window with the system's fonts instead of being fixed
    // numbers, so the check holds for whatever fonts and resolution the display has.
    wxClientDC measure(preview);
    wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    measure.SetFont(regular);
    const int regularHeight = measure.GetTextExtent("Ag").y;
    measure.SetFont(regular.Bold());
    const int boldHeight = measure.GetTextExtent("Ag").y;

    for (const char* subject : {"Every header line", "Every header line and a file"}) {
        ClickRow(VisibleIndexOfSubject(frame_->Logic().Rows(), subject));
        ASSERT_EQ(preview->Header().subject, subject);
        // Without a Bcc line the layout would have one line fewer, and the comparison of all five
        // rectangles would not mean anything.
        ASSERT_FALSE(preview->Header().bcc.empty()) << subject;
        const PreviewHeaderLayout h = preview->HeaderLayout();
        const std::vector<PreviewRect> lines = {h.subject, h.from, h.to, h.cc, h.bcc};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Each line must be at least as high as the taller of the two fonts, start no higher
            // than the line above it ends, and end above the separator. A line at y = 10 with a
            // height of 20 needs the next one at 30 or below.
            EXPECT_GE(lines[i].h, std::max(regularHeight, boldHeight)) << subject << " line " << i;
            if (i > 0) EXPECT_GE(lines[i].y, lines[i - 1].y + lines[i - 1].h) << subject << " line " << i;
            EXPECT_LT(lines[i].y + lines[i].h, h.separatorY) << subject << " line " << i;
        }
        const wxRect body = preview->Body()->GetRect();
        EXPECT_GT(body.y, h.separatorY) << subject;
        wxListCtrl* list = preview->AttachmentList();
        // The list is visible only for the message with a file; its visibility also decides
        // whether the screenshot is number 12 or 13.
        if (list->IsShown()) {
            const wxRect r = list->GetRect();
            EXPECT_GE(r.y, h.bcc.y + h.bcc.h) << subject;
            EXPECT_LT(r.GetBottom(), h.separatorY) << subject;
            EXPECT_GE(r.x, h.attachmentsLabel.x + h.attachmentsLabel.w) << subject;
        }
        const fs::path shot = kShots / (std::string(list->IsShown() ? "13" : "12") + "-header-lines.png");
        RunFor(200);
        // Only the preview is captured, not the whole frame, so the layout's separatorY is
        // directly the row in the picture.
        ASSERT_TRUE(SaveWindowScreenshot(preview, shot.string()));
        EXPECT_EQ(DarkPixelsOnRow(shot, h.separatorY, h.separatorX1, h.separatorX2), 0)
            << subject;  // nothing struck through
    }

    // The task pane: every heading and task fits the pane's width (long headings wrap), none overlaps the next.
    wxScrolledWindow* pane = frame_->TaskPane();
    const int width = pane->GetClientSize().x;
    // Starts empty, which marks the first child as having nothing above it. The comparison expects
    // the children in their order from top to bottom.
    wxRect previous;
    int headings = 0;
    for (wxWindow* child : pane->GetChildren()) {
        const wxRect r = child->GetRect();
        // GetRight and GetBottom name the last pixel inside a rectangle, not the first beyond it.
        // In a pane 200 wide the last allowed column is 199, and the next child may start at the
        // bottom plus one.
        EXPECT_LE(r.GetRight(), width - 1) << child->GetLabel();
        if (!previous.IsEmpty()) EXPECT_GE(r.y, previous.GetBottom() + 1) << child->GetLabel();
        previous = r;
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            wxClientDC dc(text);
            dc.SetFont(text->GetFont());
            // A long heading is wrapped by line breaks in its label, so each line is measured on
            // its own; the label as a whole would not tell which line is too wide.
            for (const wxString& line : wxSplit(text->GetLabel(), '\n')) {
                const wxSize extent = dc.GetTextExtent(line);
                EXPECT_LE(extent.x, r.width) << line;
            }
            // The control must be high enough for all its lines: two lines of 17 pixels need at
            // least 34, or the second would be cut.
            EXPECT_GE(r.height, dc.GetTextExtent("Ag").y * static_cast<int>(wxSplit(text->GetLabel(), '\n').size()))
                << text->GetLabel();
            ++headings;
        }
    }
    EXPECT_EQ(headings, 6);  // the title and five group headings
    Shot("14-task-pane.png");
}

// A double-clicked attachment opens from a private copy under its bare name, whatever path its name gives.
TEST_F(WindowTest, AttachmentsOpenOnlyFromTheirPrivateCopy) {
    TempDir dir;
    // A real file whose full path is used as an attachment's name. A program that took the name as
    // a path would open or overwrite this file, so its contents are checked again later.
    const fs::path local = dir.path / "secret.txt";
    std::ofstream(local) << "LOCAL FILE";
    {
        std::ofstream out(dir.path / "Files.mbox");
        out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: A <a@example.com>\nTo: b@example.com\nSubject: Paths\n"
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
               "text/plain\n\nBody.\n"
               "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\""
            << local.string()
            << "\"\n\nattachment bytes\n"
               "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; "
               "filename=\"../../../up.pdf\"\n\n%PDF-1.4\n"
               "--b--\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Files.mbox").string()});
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Files.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 1; }, 5000));
    ClickRow(0);
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    // The list's order is not the message's: up.pdf is the later part in the mail but has index 0
    // here, so the double click on index 1 opens secret.txt.
    ASSERT_EQ(preview->AttachmentNames(), (std::vector<std::string>{"../../../up.pdf", local.string()}));
    std::vector<std::string> opened;
    // Records the path in place of starting a program. It returns an empty text, and no prompt is
    // expected to follow from that.
    preview->SetFileOpener([&](const std::string& path) {
        opened.push_back(path);
        return std::string();
    });
    auto doubleClick = [&](long index) {
        wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, preview->AttachmentList()->GetId());
        e.m_itemIndex = index;
        e.SetEventObject(preview->AttachmentList());
        preview->AttachmentList()->GetEventHandler()->ProcessEvent(e);
    };
    auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    doubleClick(1);
    doubleClick(0);
    ASSERT_EQ(opened.size(), 2u) << ::testing::PrintToString(prompts_);
    // Only the last component of the name survives: the absolute path becomes secret.txt, and the
    // leading steps up in the second name are dropped.
    EXPECT_EQ(fs::path(opened[0]).filename(), "secret.txt");
    EXPECT_NE(fs::path(opened[0]), local);
    EXPECT_EQ(contents(opened[0]), "attachment bytes");
    EXPECT_EQ(fs::path(opened[1]).filename(), "up.pdf");
    // Searching backwards from position 0 can match only at the very start, so this asks for a
    // prefix and allows a line end after it.
    EXPECT_EQ(contents(opened[1]).rfind("%PDF-1.4", 0), 0u);
    for (const std::string& path : opened) {
        // Each copy lies two levels below a directory whose name begins with "Attachments-". The
        // directory that holds the file must be open to its owner alone, with no bits for group or
        // others.
        EXPECT_EQ(fs::path(path).parent_path().parent_path().filename().string().rfind("Attachments-", 0), 0u) << path;
        EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions(), fs::perms::owner_all) << path;
    }
    EXPECT_EQ(contents(local), "LOCAL FILE");
    EXPECT_TRUE(prompts_.empty());

    // Without its message the attachment cannot be copied: the user is told, nothing is opened.
    preview->SetMessageFile((dir.path / "gone.eml").string());
    doubleClick(0);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(prompts_,
              (std::vector<std::string>{"The attachment could not be opened: its message could not be read."}));
}

// A message with a big attachment: the preview shows its name, the attachment opens whole from
// the copy of the message kept beside the page, and closing the window removes both.
TEST_F(WindowTest, ABigAttachmentOpensWholeAndClosingLeavesNoPreviewFiles) {
    TempDir dir;
    std::string big;
    // Builds at least 24 MiB. The product wraps at 32 bits, giving 0, 2654435761 and 1013904226
    // for the first three lines; as the factor is odd, no two values of i give the same number. A
    // piece that is missing, repeated or moved therefore changes the text.
    for (uint32_t i = 0; big.size() < (24u << 20); ++i) big += "line " + std::to_string(i * 2654435761u) + "\n";
    const fs::path source = dir.path / "Big.mbox";
    {
        std::ofstream out(source, std::ios::binary);
        out << "From a@x Mon Jan  6 08:00:00 2020\nFrom: A <a@example.com>\nTo: b@example.com\nSubject: Big\n"
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
               "Body.\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
               "filename=\"big.log\"\n"
               "Content-Transfer-Encoding: base64\n\n";
        out << mm::test::Base64Lines(big);
        out << "--b--\n\n";
    }
    frame_->LoadSourceFiles({source.string()});
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Big.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 1; }, 5000));
    ClickRow(0);
    CHalcineMailPreviewView* preview = frame_->MailPreview();
    ASSERT_EQ(preview->AttachmentNames(), (std::vector<std::string>{"big.log"}));
    EXPECT_NE(preview->Body()->LastHtml().find("Body."), std::string::npos);
    std::vector<std::string> opened;
    preview->SetFileOpener([&](const std::string& path) {
        opened.push_back(path);
        return std::string();
    });
    wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, preview->AttachmentList()->GetId());
    e.m_itemIndex = 0;
    e.SetEventObject(preview->AttachmentList());
    preview->AttachmentList()->GetEventHandler()->ProcessEvent(e);
    ASSERT_EQ(opened.size(), 1u) << ::testing::PrintToString(prompts_);
    std::ifstream in(opened[0], std::ios::binary);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, many megabytes long,
    // on a mismatch.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == big) << "the opened attachment is not whole";

    const fs::path previews = mm::TempPath("QVS_TTMBOX");
    // The directory must exist before the window closes, or its absence afterwards would not show
    // that closing removed it.
    ASSERT_TRUE(fs::exists(previews));
    frame_->DestroyWindow();
    ASSERT_TRUE(RunUntil([&] { return !frame_; }, 60000));  // the window is deleted when the loop is idle
    EXPECT_FALSE(fs::exists(previews)) << "the preview files stayed after the window closed";
}

// Ctrl+X typed on the keyboard: in a filter box it cuts the selected text; in the views it asks to close.
TEST_F(WindowTest, CtrlXCutsInATextBoxAndAsksToCloseElsewhere) {
    frame_->Raise();
    // With the answer Yes the window would close and the rest of the test would have no frame to
    // look at.
    answerYes_ = false;  // the close question is answered No
    wxTextCtrl* filter = nullptr;
    // The filter boxes sit two levels below the list view, inside a container of their own. The
    // first visible text box is taken; hidden ones could not get the focus.
    for (wxWindow* w : frame_->ListView()->GetChildren())
        for (wxWindow* c : w->GetChildren())
            if (auto* t = dynamic_cast<wxTextCtrl*>(c); t && t->IsShown() && !filter) filter = t;
    ASSERT_NE(filter, nullptr);
    wxUIActionSimulator keys;
    // Types through the display and not through the event handlers, so focus, accelerators and the
    // control's own key handling all take part. The effect arrives later, which is why the caller
    // passes a condition to wait for.
    auto typeCtrlX = [&](wxWindow* target, const std::function<bool()>& done) {
        const wxRect r = target->GetScreenRect();
        keys.MouseMove(r.x + r.width / 2, r.y + r.height / 2);  // the keyboard follows the pointer on a bare display
        RunFor(100);
        target->SetFocus();
        // The key goes to whichever window has the focus when it arrives, so it must not be sent
        // before the target really has it.
        RunUntil([&] { return wxWindow::FindFocus() == target; }, 5000);
        keys.Char('x', wxMOD_CONTROL);
        RunUntil(done, 10000);
        RunFor(300);
    };
    // ChangeValue sets the text without sending a text event, so the list is not filtered by it.
    // Selecting from -1 to -1 means the whole text.
    filter->ChangeValue("cut me");
    filter->SetSelection(-1, -1);
    // A prompt ends the wait too: if the key wrongly asked to close, the test fails soon instead
    // of after the full timeout.
    typeCtrlX(filter, [&] { return filter->GetValue().empty() || !prompts_.empty(); });
    EXPECT_EQ(filter->GetValue(), "");
    EXPECT_TRUE(prompts_.empty());
    ASSERT_TRUE(frame_);

    typeCtrlX(frame_->FolderView()->Tree(), [&] { return !prompts_.empty(); });
    EXPECT_EQ(prompts_, (std::vector<std::string>{kMsgConfirmClose}));
    EXPECT_TRUE(frame_);  // answered No
}

// The divider between the item list and the preview: a double click or a drag to the edge never removes a pane.
TEST_F(WindowTest, TheListAndPreviewDividerNeverRemovesThePreview) {
    auto* splitter = dynamic_cast<wxSplitterWindow*>(frame_->ListView()->GetParent());
    ASSERT_NE(splitter, nullptr);
    ASSERT_TRUE(splitter->IsSplit());
    // The button counts as held for everything but the release, so that the motion event is taken
    // as a drag. The x is always the middle; only y matters, because the panes lie one above the
    // other.
    auto mouse = [&](wxEventType type, int y) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(splitter->GetClientSize().x / 2, y));
        e.m_leftDown = type != wxEVT_LEFT_UP;
        e.SetEventObject(splitter);
        splitter->GetEventHandler()->ProcessEvent(e);
    };
    // The middle of the divider: a position of 500 and a thickness of 6 give 503.
    const int sash = splitter->GetSashPosition() + splitter->GetSashSize() / 2;
    // A double click reaches a window as press, release, double click, release. By default
    // wxSplitterWindow answers it by removing a pane when no minimum pane size is set.
    mouse(wxEVT_LEFT_DOWN, sash);
    mouse(wxEVT_LEFT_UP, sash);
    mouse(wxEVT_LEFT_DCLICK, sash);
    mouse(wxEVT_LEFT_UP, sash);
    RunFor(200);
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_TRUE(frame_->PreviewTabs()->IsShown());
    // Dragged to the bottom edge, the preview gets small but stays.
    const int bottom = splitter->GetClientSize().y;
    // The position is asked for again, since the double click may have moved the divider.
    mouse(wxEVT_LEFT_DOWN, splitter->GetSashPosition() + splitter->GetSashSize() / 2);
    mouse(wxEVT_MOTION, bottom);
    mouse(wxEVT_LEFT_UP, bottom);
    RunFor(200);
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_TRUE(frame_->PreviewTabs()->IsShown());
}

TEST_F(WindowTest, ProgressWindowCancelAsksThenStopsAndHidesWhenIdle) {
    CDlgDispProgress* progress = frame_->Progress();
    progress->BeginBusy();
    RunFor(100);
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    answerYes_ = false;
    progress->GetEventHandler()->ProcessEvent(cancel);
    // Answered No, the question must leave the job running; the same question answered Yes through
    // the close box sets the request.
    EXPECT_FALSE(frame_->Logic().Busy().StopRequested());
    answerYes_ = true;
    wxCloseEvent closeBox(wxEVT_CLOSE_WINDOW);
    // A close event that can be vetoed lets the handler keep the window open, which is needed
    // because the job is still running.
    closeBox.SetCanVeto(true);
    progress->GetEventHandler()->ProcessEvent(closeBox);  // the close box asks the same question
    EXPECT_TRUE(frame_->Logic().Busy().StopRequested());
    EXPECT_EQ(prompts_, (std::vector<std::string>{"Do you really want to stop current process?",
                                                  "Do you really want to stop current process?"}));
    RunFor(1300);
    EXPECT_TRUE(progress->IsShown());  // the job, not the window, decides when it goes
    // Clearing the flag is how the job reports its end. Nothing else is called, so the window must
    // notice it by itself and hide within the time allowed.
    progress->m_bBusy = false;
    EXPECT_TRUE(RunUntil([&] { return !progress->IsShown(); }, 2500));
}

TEST_F(WindowTest, OtherItemsPaneListsTheFoldersOfAKind) {
    frame_->LoadSourceFolder(kFixtures.string());
    FolderTreeModel& tree = frame_->Logic().Tree();
    const NodeId root = tree.Roots().front();
    // The folders are put straight into the model, one below the other, so the pane has both a top
    // folder and a nested one to write as a path.
    const NodeId contacts = tree.InsertChild(root, "Contacts", FOLDER_IMAGE_CONTACTS);
    const NodeId family = tree.InsertChild(contacts, "Family", FOLDER_IMAGE_CONTACTS);
    CDlgOther* pane = frame_->OtherItems();
    wxCommandEvent contactsButton(wxEVT_BUTTON, 1035);
    wxWindow* button = pane->FindWindow(1035);
    ASSERT_NE(button, nullptr);
    contactsButton.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(contactsButton);
    ASSERT_EQ(pane->List()->GetItemCount(), 2);
    EXPECT_EQ(pane->List()->GetItemText(0), "Contacts\\Family\\");  // reverse of the tree order
    EXPECT_EQ(pane->List()->GetItemText(1), "Contacts\\");
    EXPECT_FALSE(frame_->OtherPaneCollapsed());
    RunFor(200);
    Shot("10-other-items.png");

    // No folder of this kind exists, so the list must not only become empty but also disappear.
    wxCommandEvent calendarButton(wxEVT_BUTTON, 1034);
    pane->FindWindow(1034)->GetEventHandler()->ProcessEvent(calendarButton);
    EXPECT_EQ(pane->List()->GetItemCount(), 0);
    EXPECT_FALSE(pane->List()->IsShown());

    // Fills the list again, because the other kind has just emptied it and the selection below
    // needs a row.
    button->GetEventHandler()->ProcessEvent(contactsButton);
    wxListEvent click(wxEVT_LIST_ITEM_SELECTED, pane->List()->GetId());
    click.SetEventObject(pane->List());
    click.m_itemIndex = 0;
    // The handler finds the folder by the node id kept as the item's data. An event made by hand
    // is not filled from the list, so the id is set here.
    click.m_item.SetData(static_cast<long>(family));
    pane->List()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(RunUntil([&] { return frame_->Logic().ShownFolder() == family; }, 3000));
    EXPECT_EQ(frame_->FolderView()->NodeOf(frame_->FolderView()->Tree()->GetSelection()), family);
}

TEST_F(WindowTest, CommandsOfLaterStepsSaySoWhenUsedAndSaveNeedsACheckedFolder) {
    // The conversions give the list elements one common type, which a braced list in a range loop
    // needs. Of these four commands, Save and the first save target bring up the message about
    // folders; the other two stay silent.
    for (int id : {int(ID_SAVE), int(ID_FIND_MESSAGE), int(ID_SAVE_TARGET_FIRST), int(ID_REPORT_FIRST)}) {
        wxCommandEvent command(wxEVT_MENU, id);
        frame_->GetEventHandler()->ProcessEvent(command);
    }
    wxWindow* eml = frame_->ListView()->FindWindow(ID_SAVE_AS_EML);
    ASSERT_NE(eml, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, ID_SAVE_AS_EML);
    click.SetEventObject(eml);
    eml->GetEventHandler()->ProcessEvent(click);
    // Save asks for a checked folder; Find and the reports open nothing while no source is loaded; "Save as" asks for
    // a selection first.
    EXPECT_EQ(prompts_,
              (std::vector<std::string>{"Please select folder(s) to save.", "Please select folder(s) to save.",
                                        "Please select mails to save from list."}));
}

TEST_F(WindowTest, HyperlinkOnlyTellsItsParent) {
    auto* panel = new wxPanel(frame_);
    auto* link = new CMYXTHyperLink(panel, 1056, "Open the folder", "http://127.0.0.1:1/never");
    int clicks = 0;
    panel->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        EXPECT_EQ(e.GetId(), 1056);
        ++clicks;
    });
    // An unhandled hyperlink event makes wx open the address in a browser. The link must instead
    // reach its parent as a button event that carries its own id.
    wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
    link->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(clicks, 1);
    panel->Destroy();

    // The filter's closing double bar is dropped, as wx takes plain pairs of text and pattern; an
    // empty filter becomes one that shows all files.
    EXPECT_EQ(BrowseFilterToWildcard("Snp File(*.qvsonp)|*.QVSONP||"), "Snp File(*.qvsonp)|*.QVSONP");
    EXPECT_EQ(BrowseFilterToWildcard(""), "All files (*)|*");
    EXPECT_EQ(WithDefaultExtension("/data/Outlook", ".ost"), "/data/Outlook.ost");
    EXPECT_EQ(WithDefaultExtension("/data/Outlook.pst", ".ost"), "/data/Outlook.pst");
    // The dot belongs to a directory, so the file name still counts as having no extension and
    // gets the default one.
    EXPECT_EQ(WithDefaultExtension("/da.ta/Outlook", ".ost"), "/da.ta/Outlook.ost");
}

// ---------------------------------------------------------------- HTML safety

namespace {

// A loopback HTTP server that records the request line of every connection.
class LoopbackServer {
public:
    // The server is ready when the constructor returns: the socket already listens, so a
    // connection made before the thread first runs waits in the queue and is not refused.
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The chosen
        // number is read back with getsockname below.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket is set up and all members, including those declared after
        // the thread, have been constructed.
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        // The order matters: the flag ends the loop, the join waits until the thread has left it,
        // and only then is the socket closed that the thread was polling.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout of 50 milliseconds bounds how long the destructor waits, since the stop
            // flag is looked at between polls. A timeout and an error both lead back to that test.
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            char buf[2048];
            ssize_t n = ::recv(client, buf, sizeof buf - 1, 0);
            std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
            // Keeps the text up to the first line end, or all of it if there is none. A client
            // that connects and sends nothing is recorded as an empty string, so even a bare
            // connection shows up.
            line = line.substr(0, line.find("\r\n"));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(line);
            }
            // An empty but valid answer, so the client does not hang. The size minus one leaves
            // out the terminating zero, and MSG_NOSIGNAL keeps a client that has gone away from
            // ending the process with SIGPIPE.
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 0\r\n\r\n";
            ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the server's, hence atomic; the request list is
    // shared in the same way and is guarded by the mutex.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Makes one known request and waits for an answer. It proves that the server would notice traffic,
// so an otherwise empty record later means that nothing was sent. Each step runs only if the one
// before it succeeded.
bool FetchOnce(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const char req[] = "GET /probe HTTP/1.0\r\n\r\n";
    if (ok) ok = ::send(s, req, sizeof req - 1, MSG_NOSIGNAL) > 0;
    char buf[256];
    if (ok) ok = ::recv(s, buf, sizeof buf, 0) > 0;
    ::close(s);
    return ok;
}

}  // namespace

namespace {
// A page that tries every way to reach `base`: stylesheet, meta refresh, CSS background, image, frame, script,
// event handler and a link.
std::string HostilePage(const std::string& base) {
    // Every route has a path of its own, so a recorded request tells which one got through. The
    // script and the error handler also change the title, which reveals that they ran even if no
    // request follows.
    return "<html><head><title>Safe page</title>"
           "<link rel=\"stylesheet\" href=\"" +
           base +
           "/style.css\">"
           "<meta http-equiv=\"refresh\" content=\"1;url=" +
           base +
           "/refresh\">"
           "<style>body{background:url(" +
           base +
           "/background.png)}</style></head>"
           "<body><h1>Newsletter</h1><img src=\"" +
           base +
           "/pixel.gif\" width=\"1\" height=\"1\">"
           "<iframe src=\"" +
           base +
           "/frame\"></iframe>"
           "<script>document.title='script ran'; new Image().src='" +
           base +
           "/script';</script>"
           "<img src=\"x\" onerror=\"document.title='handler ran'\">"
           "<a id=\"l\" href=\"" +
           base + "/link\">link</a></body></html>";
}
}  // namespace

TEST_F(WindowTest, HtmlMessagePreviewLoadsNothingRemote) {
    LoopbackServer server;
    ASSERT_TRUE(FetchOnce(server.Port()));  // the server answers: a request from the preview would be seen
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    TempDir dir;
    {
        std::ofstream out(dir.path / "Remote.mbox");
        out << "From spam@x Mon Jan  6 08:00:00 2020\n"
               "From: Tracker <spam@example.com>\nTo: victim@example.com\nSubject: Remote content\n"
               "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
            << HostilePage(base) << "\n\n";
    }
    frame_->LoadSourceFiles({(dir.path / "Remote.mbox").string()});
    frame_->Logic().OnFolderSelected(FindNode(frame_->Logic().Tree(), "Remote.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 1; }, 5000));
    ClickRow(0);
    CdlgPreview* body = frame_->MailPreview()->Body();
    RunFor(3000);  // room for the refresh, the frame and every resource
    EXPECT_TRUE(body->JavaScriptDisabled());
    EXPECT_NE(body->LastHtml().find("Newsletter"), std::string::npos);
    // Position 0 means that the policy is the very first thing in the page, ahead of all elements
    // that could load something.
    EXPECT_EQ(body->LastHtml().find("<meta http-equiv=\"Content-Security-Policy\""), 0u);
    // The whole record is compared: the probe and nothing else, so any further connection fails
    // the test.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /probe HTTP/1.0"}));
    Shot("8-remote-content-blocked.png");
}

// The web view's own defences, with a page that nothing cleaned first.
TEST_F(WindowTest, BodyPaneRunsNoScriptAndFollowsNothingEvenForARawPage) {
    LoopbackServer server;
    ASSERT_TRUE(FetchOnce(server.Port()));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    TempDir dir;
    CdlgPreview* body = frame_->MailPreview()->Body();
    // Hands the page directly to the preview without a mailbox or a message, so only the pane
    // itself stands between the page and the server.
    frame_->MailPreview()->ShowBody(HostilePage(base), dir.path.string());
    // On a busy machine the page may take a while; then room for the refresh, the frame and every resource.
    RunUntil([&] { return body->WebView()->GetCurrentTitle() == "Safe page"; }, 60000);
    RunFor(3000);
    EXPECT_TRUE(body->JavaScriptDisabled());
    EXPECT_EQ(body->WebView()->GetCurrentTitle(), "Safe page");  // the page loaded, and no script renamed it
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /probe HTTP/1.0"}));
}

namespace {
// Geometry of the shown top-level windows titled `title` that belong to process `pid` (read with xwininfo and
// xprop, as any other client of the display would see them).
std::vector<wxRect> ShownWindowsOf(pid_t pid, const std::string& title) {
    auto run = [](const std::string& command) { return mm::test::CommandOutput(command); };
    std::vector<wxRect> found;
    // Lists the direct children of the root window. On a display without a window manager,
    // top-level windows are found there under their own titles.
    const std::string list = run("xwininfo -root -children 2>/dev/null");
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        // The quotes and the colon belong to the search text, so a window whose title merely
        // contains the wanted one is passed over.
        if (line.find("\"" + title + "\":") == std::string::npos) continue;
        const std::size_t at = line.find("0x");
        if (at == std::string::npos) continue;
        // Cuts the window's id out of the line, from "0x" up to the next space.
        const std::string id = line.substr(at, line.find(' ', at) - at);
        const std::string prop = run("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        if (prop.find("= " + std::to_string(pid)) == std::string::npos) continue;
        const std::string info = run("xwininfo -id " + id + " 2>/dev/null");
        // Windows that exist but are not mapped are left out, so a caller can poll until a box is
        // really on the screen.
        if (info.find("IsViewable") == std::string::npos) continue;
        // Reads the number after a label: "Width: 640" gives 640, as atoi skips the spaces. A
        // label that is not found gives 0.
        auto number = [&](const std::string& key) {
            const std::size_t k = info.find(key);
            return k == std::string::npos ? 0 : std::atoi(info.c_str() + k + key.size());
        };
        found.emplace_back(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                           number("Height:"));
    }
    return found;
}
}  // namespace

// A second instance, started while the first runs, says so in a message box (and not only on standard error).
TEST_F(WindowTest, ASecondInstanceShowsItsRefusalInAMessageBox) {
    const fs::path program = fs::path(MM_PROGRAM_DIR) / "MailMigrator";
    TempDir dir;
    // Both instances get the same private directories, so they find each other but not a copy the
    // user may be running, and they leave the user's settings alone.
    for (const char* sub : {"runtime", "config", "state"}) fs::create_directories(dir.path / sub);
    // The XDG rules ask for a runtime directory that only its owner can access, so the mode is set
    // instead of left to the umask.
    fs::permissions(dir.path / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path firstUp = dir.path / "first.png";
    auto start = [&](int n, const std::string& script) {
        // The environment and the output streams are changed in the child only, so the test's own
        // process keeps its settings. Each child writes its standard error to a numbered file,
        // err1.txt or err2.txt.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", (dir.path / "runtime").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (dir.path / "state").c_str(), 1);
            // The variable is removed for an instance without a script, because the child would
            // otherwise inherit one from the environment of the test.
            if (script.empty()) ::unsetenv("MM_TEST_SCRIPT");
            else ::setenv("MM_TEST_SCRIPT", script.c_str(), 1);
            const std::string err = (dir.path / ("err" + std::to_string(n) + ".txt")).string();
            // _exit leaves at once without running the exit handlers or flushing the buffers that
            // the child copied from the test process.
            if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // With WNOHANG the answer is 0 while the child runs. The first call after its end collects it,
    // and later calls get -1, so both count as not running.
    auto running = [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; };
    const pid_t first = start(1, "shot:" + firstUp.string() + ";wait:300000;quit");
    ASSERT_GT(first, 0);
    // The first instance holds the lock once its window is up.
    EXPECT_TRUE(RunUntil([&] { return fs::exists(firstUp) || !running(first); }, 120000));
    ASSERT_TRUE(fs::exists(firstUp));
    const pid_t second = start(2, "");
    ASSERT_GT(second, 0);
    std::vector<wxRect> boxes;
    bool secondEnded = false;
    RunUntil(
        [&] {
            boxes = ShownWindowsOf(second, "Trevalon");
            // The process is asked about only when no box was found, so a box that is already on
            // the screen counts even if the program ends right afterwards.
            secondEnded = !boxes.empty() ? false : !running(second);
            return !boxes.empty() || secondEnded;
        },
        120000);
    std::ifstream errIn(dir.path / "err2.txt");
    const std::string err((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(secondEnded) << "the second instance ended without a message box; stderr: " << err;
    ASSERT_EQ(boxes.size(), 1u);
    RunFor(500);  // drawn
    const fs::path shot = kShots / "15-second-instance.png";
    EXPECT_TRUE(SaveScreenRectScreenshot(boxes[0].x, boxes[0].y, boxes[0].width, boxes[0].height, shot.string()));
    EXPECT_TRUE(running(second));  // it waits for the OK button
    EXPECT_EQ(err.find("Another instance"), std::string::npos);
    // Ends both programs and waits for each, so that no process stays behind holding the display
    // or the temporary directory.
    for (pid_t pid : {second, first}) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Runs the built program as a process of its own, without the fixture's frame. The script in the
// environment drives it through loading, selecting and a screenshot, and then quits.
TEST(WindowProgram, RunCommandStartsTheProgramOnADesktop) {
    const fs::path program = fs::path(MM_PROGRAM_DIR) / "MailMigrator";
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path shot = kShots / "9-program.png";
    // A picture from an earlier run would satisfy the last check, so it is removed first.
    fs::remove(shot);
    const std::string script = "folder:" + kFixtures.string() + ";select:Inbox.mbox;row:0;shot:" + shot.string() +
                               ";quit";
    // The time limit turns a program that hangs into a failure: timeout then ends it and returns a
    // status other than 0. The single quotes keep the shell from splitting the script at its
    // semicolons.
    const std::string command = "MM_TEST_SCRIPT='" + script + "' timeout 60 '" + program.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(shot));
}
