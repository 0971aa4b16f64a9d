// Find, the analysis chart, the HTML item report and "Save as" of selected rows on a display (run under Xvfb). The
// dialog is driven through the main window's Find command; screenshots of the steps are written next to this test's
// binary.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/analysis_chart.h"
#include "dialogs/find_dialog.h"
#include "dialogs/found_save_dialogs.h"
#include "engine/save_job.h"
#include "tests/find/find_test_util.h"
#include "tests/ui/display_fixture.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/preview_view.h"
#include "ui/screenshot.h"
#include "widgets/web_preview.h"

#include <wx/button.h>

using namespace mm::ui;
using namespace mm::dialogs;
using find_test::FilesBelow;
using find_test::ReadFile;
using mm::test::RunFor;
using mm::test::RunUntil;
using mm::test::TempDir;
using mm::test::WxSession;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(MM_TEST_DATA_DIR) / "find";
const fs::path kShots = fs::path(MM_FIND_SHOT_DIR);

NodeId CopyNamed(CDlgFind& d, const std::string& text) {
    for (NodeId c : d.Session().Sources().Copies())
        if (d.Session().Sources().Tree().Get(c)->text == text) return c;
    return 0;
}

NodeId MainNode(const FolderTreeModel& tree, const std::string& text) {
    NodeId found = kNoNode;
    for (NodeId root : tree.Roots())
        tree.ForEachDescendant(root, [&](const FolderNode& n) {
            if (found == kNoNode && n.text == text) found = n.id;
        });
    return found;
}

void SelectOnly(wxListCtrl* grid, const std::vector<long>& rows) {
    for (long i = 0; i < grid->GetItemCount(); ++i) grid->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long i : rows) grid->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

class FindWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(WxSession::Start("find_window_test", kShots)); }
    static void TearDownTestSuite() { WxSession::End(); }

    void SetUp() override {
        frame_ = new CMainFrame();
        frame_->SetPromptHandler([this](const std::string& text, bool) {
            prompts_.push_back(text);
            return true;
        });
        frame_->SetSize(1400, 900);
        frame_->Show();
        RunFor(300);
    }
    void TearDown() override {
        if (frame_) frame_->DestroyWindow();
        RunFor(200);
    }

    void Shot(wxWindow* window, const std::string& name) {
        RunFor(300);
        EXPECT_TRUE(SaveWindowScreenshot(window, (kShots / name).string())) << name;
    }

    void LoadFixtures() {
        frame_->LoadSourceFiles({(kData / "Team.mbox").string(), (kData / "Family.mbox").string()});
        RunFor(200);
        ASSERT_NE(MainNode(frame_->Logic().Tree(), "Team.mbox"), kNoNode);
        ASSERT_NE(MainNode(frame_->Logic().Tree(), "Family.mbox"), kNoNode);
    }

    // Opens the dialog through the command and runs `body` while it is shown.
    void WithFindDialog(int reportMode, const std::function<void(CDlgFind&)>& body) {
        bool ran = false;
        frame_->m_runFindDialog = [&](CDlgFind& d) {
            ran = true;
            EXPECT_EQ(frame_->FindDialog(), &d);
            d.Show();
            RunFor(300);
            body(d);
            if (!d.Ended()) d.RequestClose();
        };
        frame_->OnFindMessage(reportMode);
        frame_->m_runFindDialog = nullptr;
        EXPECT_TRUE(ran);
        EXPECT_EQ(frame_->FindDialog(), nullptr);
    }

    wxWeakRef<CMainFrame> frame_;
    std::vector<std::string> prompts_;
};

}  // namespace

TEST_F(FindWindowTest, FindNothingLoadedOpensNothing) {
    bool ran = false;
    frame_->m_runFindDialog = [&](CDlgFind&) { ran = true; };
    frame_->OnFindMessage(0);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(FindWindowTest, FromAliceOverOneCheckedMailboxListsItsRowsAndADoubleClickPreviewsOne) {
    LoadFixtures();
    WithFindDialog(0, [&](CDlgFind& d) {
        d.ToggleCheck(CopyNamed(d, "Team.mbox"));
        EXPECT_EQ(d.Tree()->GetItemState(d.Tree()->GetFirstVisibleItem()), 0);  // the folder above stays unchecked
        d.FromBox()->SetValue("alice");
        d.OnFindNow();
        ASSERT_FALSE(prompts_.empty());
        EXPECT_EQ(prompts_.back(), kMsgSearchFinished);
        ASSERT_EQ(d.Grid()->GetItemCount(), 2);
        const auto& rows = d.Session().Results().Rows();
        EXPECT_EQ(rows[0].subject, "Budget review");
        EXPECT_EQ(rows[0].start, 0);
        EXPECT_EQ(rows[0].end, 262);  // the line break before the next "From " line
        EXPECT_EQ(rows[1].subject, "Holiday photos");
        EXPECT_EQ(rows[1].start, 520);
        EXPECT_EQ(rows[1].end, 1005);
        EXPECT_EQ(d.Grid()->GetItemText(1, 3), "Holiday photos");
        EXPECT_EQ(d.Grid()->GetItemText(1, 4), "03/05/2020 11:00:00");
        EXPECT_EQ(d.Grid()->GetItemText(1, 5), "Team.mbox");
        Shot(&d, "find-1-results.png");

        // A double click on a row opens a pop-up preview of that message.
        SelectOnly(d.Grid(), {1});
        wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, d.Grid()->GetId());
        activate.SetEventObject(d.Grid());
        activate.m_itemIndex = 1;
        d.Grid()->GetEventHandler()->ProcessEvent(activate);
        ASSERT_EQ(d.Popups().size(), 1u);
        auto* popup = static_cast<CDlgMailPreview*>(d.Popups().front());
        EXPECT_EQ(popup->GetTitle(), "Holiday photos");
        EXPECT_EQ(popup->View()->Header().subject, "Holiday photos");
        EXPECT_NE(popup->View()->Header().from.find("alice@example.com"), std::string::npos);
        EXPECT_EQ(popup->View()->AttachmentNames(), std::vector<std::string>{"beach.bin"});
        EXPECT_NE(popup->View()->Body()->LastHtml().find("Two pictures."), std::string::npos);
        EXPECT_NE(frame_->MailPreview()->Header().subject, "Holiday photos");  // the main preview is left alone
        ASSERT_TRUE(RunUntil([&] { return !popup->View()->Body()->WebView()->IsBusy(); }, 10000));
        RunFor(500);
        Shot(popup, "find-2-popup-preview.png");

        // A miss says so.
        d.FromBox()->SetValue("nobody-at-all");
        d.OnFindNow();
        EXPECT_EQ(prompts_.back(), kMsgNothingFound);
        EXPECT_EQ(d.Grid()->GetItemCount(), 0);
        d.RequestClose();
        EXPECT_TRUE(d.Ended());
        EXPECT_TRUE(d.Popups().empty());
    });
}

TEST_F(FindWindowTest, StopEndsALongSearchWithinASecondAndTheDialogEndsOnlyOnceTheSearchHasReturned) {
    // The benchmark mailbox when the machine has one, else a long mailbox made here.
    TempDir dir;
    fs::path big = "/work/bench-data/big.mbox";
    if (!fs::exists(big)) {
        big = dir.path / "big.mbox";
        std::ofstream out(big, std::ios::binary);
        const std::string body(2000, 'x');
        for (int i = 0; i < 60000; ++i)
            out << "From user" << i % 500 << "@example.org Mon Jan  1 00:00:00 2024\nFrom: User <user" << i % 500
                << "@example.org>\nTo: someone@example.com\nSubject: message " << i
                << "\nDate: Mon, 01 Jan 2024 10:00:00 +0000\n\n"
                << body << "\n\n";
    }
    frame_->LoadSourceFiles({big.string()});
    RunFor(200);
    WithFindDialog(0, [&](CDlgFind& d) {
        d.ToggleCheck(CopyNamed(d, big.filename().string()));
        d.FromBox()->SetValue("user1");
        bool refused = false, endedAfterStop = true, shot = false;
        std::chrono::steady_clock::time_point stopAt{};
        int step = 0;
        wxTimer timer;
        wxStopWatch watch;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!d.Session().Running()) return;
            if (step == 0 && d.Grid()->GetItemCount() > 0 && watch.Time() > 500) {
                if (!shot) {
                    shot = true;
                    EXPECT_TRUE(SaveWindowScreenshot(&d, (kShots / "find-3-searching.png").string()));
                }
                const size_t before = prompts_.size();
                d.Close();  // the close box during the search
                refused = prompts_.size() == before + 1 && prompts_.back() == kMsgCannotClose && !d.Ended();
                step = 1;
            } else if (step == 1) {
                stopAt = std::chrono::steady_clock::now();
                d.OnStop();
                d.Close();  // the reader has not returned yet: the dialog waits for it
                endedAfterStop = d.Ended();
                step = 2;
            }
        });
        timer.Start(50);
        d.OnFindNow();
        timer.Stop();
        const auto returned = std::chrono::steady_clock::now();
        ASSERT_EQ(step, 2) << "the search ended before Stop was pressed";
        EXPECT_TRUE(refused);
        EXPECT_FALSE(endedAfterStop);
        EXPECT_LT(std::chrono::duration<double>(returned - stopAt).count(), 1.0);
        // The dialog ended after the search returned, with its grid still there and no message left behind.
        EXPECT_TRUE(d.Ended());
        EXPECT_FALSE(d.IsShown());
        EXPECT_EQ(static_cast<size_t>(d.Grid()->GetItemCount()), d.Session().Results().RowCount());
        EXPECT_NE(prompts_.back(), kMsgSearchFinished);
    });
}

TEST_F(FindWindowTest, SenderReportShowsTenBarsAtMostAndTheSortedTable) {
    LoadFixtures();
    WithFindDialog(3, [&](CDlgFind& d) {
        ASSERT_NE(d.Chart(), nullptr);
        EXPECT_FALSE(d.Grid()->IsShown());
        EXPECT_EQ(d.Chart()->Texts().title, "Mail flow density by senders");
        d.Chart()->OnAnalyse();
        EXPECT_EQ(prompts_.back(), kMsgCheckToAnalyse);
        d.ToggleCheck(CopyNamed(d, "Team.mbox"));
        d.ToggleCheck(CopyNamed(d, "Family.mbox"));
        d.Chart()->OnAnalyse();
        EXPECT_EQ(prompts_.back(), kMsgSearchFinished);
        EXPECT_EQ(d.Chart()->AnalyseButton()->GetLabel(), "Analyse");
        wxListCtrl* table = d.Chart()->Table();
        const std::vector<std::pair<std::string, std::string>> expected = {{"alice smith <alice@example.com>", "2"},
                                                                           {"dave <dave@example.com>", "2"},
                                                                           {"bob jones <bob@example.org>", "1"},
                                                                           {"alice <alice@example.com>", "1"},
                                                                           {"carol <carol@example.net>", "1"}};
        ASSERT_EQ(table->GetItemCount(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(table->GetItemText(i, 0).utf8_string(), expected[i].first);
            EXPECT_EQ(table->GetItemText(i, 1).utf8_string(), expected[i].second);
        }
        EXPECT_EQ(table->GetColumnCount(), 2);
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        table->GetColumn(0, column);
        EXPECT_EQ(column.GetText(), "Sender");
        ASSERT_EQ(d.Chart()->Canvas()->Bars().size(), 5u);
        EXPECT_EQ(d.Chart()->Canvas()->Bars()[1].name, "dave <dave@example.com>");
        Shot(&d, "find-4-sender-chart.png");
    });
}

TEST_F(FindWindowTest, HtmlItemReportOpensInABrowserEngineEscapedAndInUtf8) {
    TempDir dir;
    std::ofstream(dir.path / "Odd.mbox")
        << "From x@example.com Mon Jan  1 00:00:00 2024\nFrom: Mallory <m@example.com>\nTo: a@example.com\n"
        << "Subject: <script>document.title='pwned'</script> & \"q\"\nDate: Mon, 01 Jan 2024 10:00:00 +0000\n\nbody\n\n"
        << "From y@example.com Mon Jan  1 00:00:00 2024\nFrom: =?UTF-8?Q?J=C3=BCrgen?= <j@example.com>\nTo: "
           "a@example.com\n"
        << "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\nDate: Tue, 02 Jan 2024 10:00:00 +0000\n\nbody\n";
    frame_->LoadSourceFiles({(dir.path / "Odd.mbox").string()});
    RunFor(200);
    const NodeId odd = MainNode(frame_->Logic().Tree(), "Odd.mbox");
    frame_->Logic().OnFolderSelected(odd);
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 2; }, 5000));
    const fs::path out = dir.path / "reports";
    fs::create_directories(out);
    std::string opened;
    frame_->m_chooseReportFolder = [&] { return out.string(); };
    frame_->m_openReport = [&](const std::string& p) { opened = p; };
    frame_->OnItemReport();
    ASSERT_EQ(opened, (out / "HalcineVodrelReport.html").string());

    // A browser engine with scripts on reads the file: no script element, the texts as they were.
    auto* window = new wxFrame(nullptr, wxID_ANY, "report", wxDefaultPosition, wxSize(900, 300));
    wxWebView* web = wxWebView::New(window, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web, 1, wxEXPAND);
    window->SetSizer(sizer);
    window->Show();
    bool loaded = false;
    web->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { loaded = true; });
    web->LoadURL("file://" + wxString::FromUTF8(opened));
    ASSERT_TRUE(RunUntil([&] { return loaded && !web->IsBusy(); }, 90000));
    // On a busy machine the engine may answer before the page's text is laid out: ask until it is there.
    wxString scripts, text, title;
    ASSERT_TRUE(
        RunUntil([&] { return web->RunScript("document.body.innerText", &text) && text.Contains("Email"); }, 60000))
        << text.utf8_string();
    ASSERT_TRUE(web->RunScript("document.querySelectorAll('script').length", &scripts));
    ASSERT_TRUE(web->RunScript("document.title", &title));
    EXPECT_EQ(scripts, "0") << web->GetCurrentURL() << " " << web->GetPageSource();
    EXPECT_NE(title, "pwned");
    EXPECT_NE(text.utf8_string().find("<script>document.title='pwned'</script> & \"q\""), std::string::npos)
        << text.utf8_string();
    EXPECT_NE(text.utf8_string().find("Grüße aus Köln"), std::string::npos) << text.utf8_string();
    EXPECT_NE(text.utf8_string().find("Jürgen <j@example.com>"), std::string::npos) << text.utf8_string();
    Shot(window, "find-5-html-report.png");
    window->Destroy();

    // A second report in the same folder takes the next name.
    frame_->OnItemReport();
    EXPECT_EQ(opened, (out / "HalcineVodrelReport(0).html").string());
}

TEST_F(FindWindowTest, FoundRowsOfThreeSourcesAndTheItemListsSelectionAreSavedAsEml) {
    TempDir dir;
    fs::copy_file(kData / "Family.mbox", dir.path / "Third.mbox");
    frame_->LoadSourceFiles({(kData / "Team.mbox").string(), (kData / "Family.mbox").string()});
    frame_->LoadSourceFiles({(dir.path / "Third.mbox").string()});
    RunFor(200);
    const fs::path dest = dir.path / "out";  // made after the search, which reads the folder
    WithFindDialog(0, [&](CDlgFind& d) {
        for (NodeId root : d.Session().Sources().Tree().Roots()) d.ToggleCheck(root);
        d.FromBox()->SetValue("alice");
        d.OnFindNow();
        ASSERT_EQ(d.Grid()->GetItemCount(), 4);  // two of Team, one of Family, one of Third
        std::vector<long> all = {0, 1, 2, 3};
        // Nothing selected: refused.
        SelectOnly(d.Grid(), {});
        d.SaveFoundMessages(SAVE_AS_EML);
        EXPECT_EQ(prompts_.back(), kMsgSelectToSave);
        SelectOnly(d.Grid(), all);
        int asked = -1;
        std::string resultMessage, resultPath;
        d.m_chooseDestination = [&](int code) {
            asked = code;
            fs::create_directories(dest);
            return dest.string();
        };
        d.m_showSaveResult = [&](const std::string& m, const std::string& p) {
            resultMessage = m;
            resultPath = p;
            EXPECT_FALSE(d.IsShown());  // hidden while saving
        };
        d.SaveFoundMessages(SAVE_AS_EML);
        EXPECT_EQ(asked, SAVE_AS_EML);
        EXPECT_EQ(resultMessage, "File(s) have been saved at following location:");
        EXPECT_EQ(resultPath, dest.string());
        EXPECT_TRUE(d.IsShown());
    });
    EXPECT_EQ(FilesBelow(dest), (std::vector<std::string>{"Family.mbox/1.eml", "Team.mbox/1.eml", "Team.mbox/2.eml",
                                                          "Third.mbox/1.eml"}));
    EXPECT_NE(ReadFile(dest / fs::path(kData.relative_path()) / "Team.mbox" / "2.eml").find("Subject: Holiday photos"),
              std::string::npos);

    // The item list's "Save as EML" saves its selected rows through the same path.
    const fs::path dest2 = dir.path / "out2";
    fs::create_directories(dest2);
    frame_->Logic().OnFolderSelected(MainNode(frame_->Logic().Tree(), "Team.mbox"));
    ASSERT_TRUE(RunUntil([&] { return frame_->Logic().Rows().VisibleCount() == 4; }, 5000));
    RunFor(300);
    SelectOnly(frame_->ListView()->Grid(), {0, 3});
    int asked = -1;
    frame_->m_chooseSaveDestination = [&](int code) {
        asked = code;
        return dest2.string();
    };
    wxCommandEvent command(wxEVT_MENU, ID_SAVE_AS_EML);
    frame_->ProcessWindowEvent(command);
    EXPECT_EQ(asked, SAVE_AS_EML);
    const std::vector<std::string> saved = FilesBelow(dest2);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], "find/1.eml");  // the folder of the source below the destination
    const std::string first = ReadFile(dest2 / kData.relative_path() / "1.eml");
    EXPECT_NE(first.find("Subject: Budget review"), std::string::npos);

    // The nine commands and their codes.
    const std::pair<int, int> commands[] = {{ID_SAVE_AS_MSG, 3},    {ID_SAVE_AS_EML, 1024}, {ID_SAVE_AS_TXT, 0},
                                            {ID_SAVE_AS_RTF, 1},    {ID_SAVE_AS_PDF, 2001}, {ID_SAVE_AS_HTML, 5},
                                            {ID_SAVE_AS_MHTML, 10}, {ID_SAVE_AS_DOC, 2002}, {ID_SAVE_AS_DOCX, 2003}};
    for (auto [id, code] : commands) EXPECT_EQ(SaveAsCodeOfCommand(id), code) << id;
}
