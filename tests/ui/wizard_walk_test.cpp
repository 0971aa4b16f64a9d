// The whole program under Xvfb: Select File through the source wizard, the folders
// checked, Save through the saving wizard page by page, the progress window and the end
// of the save, for one output type after the other; the outputs are then read by outside
// readers. Every page is photographed (next to this test's binary, "wizard-shots").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/editlbox.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "dialogs/file_search_dialog.h"
#include "dialogs/saving_pages.h"
#include "dialogs/wizard_sheet.h"
#include "platform/core/settings.h"
#include "platform/imap/login_test.h"
#include "tests/common/command_output.h"
#include "tests/ui/display_fixture.h"
#include "ui/main_frame.h"
#include "ui/progress_window.h"
#include "ui/screenshot.h"

#include "dovecot_harness.h"

using namespace mm::ui;
using mm::test::RunFor;
using mm::test::RunUntil;
using mm::test::WxSession;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(MM_TEST_DATA_DIR) / "ui" / "mailboxes";
const fs::path kShots = fs::path(MM_UI_SHOT_DIR);

std::string RunText(const std::string& cmd) { return mm::test::CommandOutput(cmd); }

std::string Quote(const std::string& s) { return mm::test::ShellQuote(s); }

// Steps run from a timer inside whatever loop runs (the wizard's, the save's pump, the
// end dialog's): each waits for its condition, then acts. A step that is not reached in
// time ends the wizard or dialog on screen so that the test never hangs.
class Script {
public:
    using Cond = std::function<bool()>;
    using Act = std::function<void()>;
    void When(const std::string& name, Cond ready, Act act, bool optional = false) {
        steps_.push_back({name, std::move(ready), std::move(act), optional});
    }
    void Start(int limitMs = 120000) {
        limit_ = limitMs;
        watch_.Start();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        timer_.Start(20);
    }
    void Stop() { timer_.Stop(); }
    // Done once every step left is optional: a progress window that a quick failing save never
    // showed (or that the timer missed on a busy machine) is not waited for.
    bool Done() const {
        return std::all_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.optional; });
    }
    std::string Pending() const { return steps_.empty() ? "" : steps_.front().name; }
    std::vector<std::string> failures;

private:
    struct Step {
        std::string name;
        Cond ready;
        Act act;
        bool optional;
    };
    void Tick() {
        if (busy_ || steps_.empty()) return;
        busy_ = true;
        // An optional step is dropped once the step after it is ready.
        while (steps_.size() > 1 && steps_.front().optional && !steps_.front().ready() && steps_[1].ready())
            steps_.pop_front();
        if (steps_.front().ready()) {
            Step step = steps_.front();
            steps_.pop_front();
            watch_.Start();
            step.act();
        } else if (watch_.Time() > limit_) {
            failures.push_back("step not reached: " + steps_.front().name);
            steps_.clear();
            if (CTobrinPropSheet* sheet = CTobrinPropSheet::Current()) sheet->PressCancel();
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) d->EndModal(wxID_CANCEL);
        }
        busy_ = false;
    }
    std::deque<Step> steps_;
    wxTimer timer_;
    wxStopWatch watch_;
    int limit_ = 120000;
    bool busy_ = false;
};

wxDialog* ModalDialogTitled(const std::string& title) {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->GetTitle().utf8_string() == title) return d;
    return nullptr;
}

template <class T>
T* Find(wxWindow* page, int id) {
    return dynamic_cast<T*>(page->FindWindow(id));
}

// Python's email and mailbox modules: one sorted line per message, its subject.
const char* kSubjects = R"PY(
import sys, os, mailbox, email
mode = sys.argv[1]
subjects = []
if mode == "mbox":
    for path in sys.argv[2:]:
        for m in mailbox.mbox(path):
            subjects.append(str(m["Subject"]))
elif mode == "eml":
    for top in sys.argv[2:]:
        for d, _, files in os.walk(top):
            for f in files:
                if f.lower().endswith(".eml"):
                    with open(os.path.join(d, f), "rb") as fh:
                        subjects.append(str(email.message_from_binary_file(fh)["Subject"]))
elif mode == "pst":
    import pypff
    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            subjects.append(folder.get_sub_message(i).subject or "")
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))
    for path in sys.argv[2:]:
        f = pypff.file()
        f.open(path)
        walk(f.get_root_folder())
        f.close()
elif mode == "imap":
    import imaplib, ssl, email
    port, ca, user, password = sys.argv[2:6]
    ctx = ssl.create_default_context(cafile=ca)
    c = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ctx)
    c.login(user, password)
    import re
    typ, boxes = c.list()
    for line in boxes:
        m = re.match(rb'\((.*?)\) (NIL|"(?:[^"\\]|\\.)*") (.*)', line)
        if not m or b"\\Noselect" in m.group(1):
            continue
        name = m.group(3).decode()
        if not name.startswith('"'):
            name = '"' + name + '"'
        typ, _ = c.select(name, readonly=True)
        if typ != "OK":
            continue
        typ, data = c.search(None, "ALL")
        for num in data[0].split():
            typ, msg = c.fetch(num, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            subjects.append(str(email.message_from_bytes(msg[0][1])["Subject"]))
    c.logout()
for s in sorted(subjects):
    print(s)
)PY";

class WizardWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(WxSession::Start("ui_wizard_walk_test", kShots)); }
    static void TearDownTestSuite() { WxSession::End(); }

    void SetUp() override {
        work_ = fs::temp_directory_path() / ("mm_wizard_walk_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work_);
        fs::create_directories(work_ / "out");
        std::ofstream(work_ / "script.py") << kSubjects;
        settings_ = std::make_unique<mm::CSettingsStore>(work_ / "settings.ini");
        frame_ = new CMainFrame();
        frame_->SetPromptHandler([this](const std::string& text, bool yesNo) {
            prompts_.push_back(text);
            return true;
        });
        frame_->SetSaveSettings(settings_.get());
        frame_->WizardHooks().chooseFolder = [this](const std::string&) { return nextFolder_; };
        frame_->WizardHooks().openFolder = [this](const std::string& f) { opened_.push_back(f); };
        frame_->SetSize(1400, 900);
        frame_->Show();
        RunFor(300);
    }
    void TearDown() override {
        script_.Stop();
        if (frame_) frame_->DestroyWindow();
        RunFor(200);
        fs::remove_all(work_);
    }

    void Shot(wxWindow* window, const std::string& name) {
        window->Update();
        RunFor(150);
        EXPECT_TRUE(SaveWindowScreenshot(window, (kShots / ("wizard-" + name + ".png")).string())) << name;
    }

    static CTobrinPropSheet* Sheet() { return CTobrinPropSheet::Current(); }
    static bool OnPage(int index) {
        CTobrinPropSheet* s = Sheet();
        return s && s->IsModal() && s->IsShownOnScreen() && s->ActiveIndex() == index;
    }

    // Select File: the source wizard with the fixture folder typed in, Finish, and every
    // folder checked.
    void LoadFixtureFolder(const std::string& shot) {
        script_.When(
            "source page", [] { return OnPage(0); },
            [this, shot] {
                wxWindow* page = Sheet()->Page(0);
                Find<wxComboBox>(page, 1079)->SetValue(wxString::FromUTF8(kFixtures.string()));
                if (!shot.empty()) Shot(Sheet(), shot);
                Sheet()->PressFinish();
            });
        script_.Start();
        frame_->OnSelectFile();
        ASSERT_TRUE(RunUntil([&] { return script_.Done() && !frame_->Logic().Busy().LongProcess(); }, 60000))
            << script_.Pending();
        ASSERT_FALSE(frame_->Logic().SourceRoots().empty());
        for (NodeId root : frame_->Logic().SourceRoots())
            if (!frame_->Logic().Tree().Get(root)->checked) frame_->Logic().OnTreeCheckClick(root);
    }

    int LineOf(const std::string& label) {
        const auto& lines = mm::dialogs::OutputGridLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (!lines[i].caption && lines[i].text == label) return static_cast<int>(i);
        return -1;
    }

    // The first two pages: the output row chosen (or preset), the filters left as they are.
    void ChooseOutput(const std::string& label, const std::string& name, bool preset = false) {
        // A preset row is selected once the page has been shown.
        auto ready = [this, label, preset] {
            if (!OnPage(0)) return false;
            return !preset ||
                   Find<wxListCtrl>(Sheet()->Page(0), 400)->GetItemState(LineOf(label), wxLIST_STATE_SELECTED) != 0;
        };
        script_.When("output type page", ready, [this, label, name, preset] {
            auto* grid = Find<wxListCtrl>(Sheet()->Page(0), 400);
            const int line = LineOf(label);
            if (preset) {
                EXPECT_TRUE(grid->GetItemState(line, wxLIST_STATE_SELECTED)) << label;
            } else {
                grid->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                grid->EnsureVisible(line);
            }
            Shot(Sheet(), name + "-1-output-type");
            Sheet()->PressNext();
        });
        script_.When(
            "filters page", [] { return OnPage(1); },
            [this, name] {
                Shot(Sheet(), name + "-2-filters");
                Sheet()->PressNext();
            });
    }

    // The progress window (photographed when the save runs long enough to see it) and the
    // end of the save.
    void ExpectEnding(const std::string& name, const std::string& dialogTitle) {
        script_.When(
            "progress window", [this] { return frame_->Progress() && frame_->Progress()->IsShown(); },
            [this, name] { Shot(frame_->Progress(), name + "-5-progress"); }, true);
        if (dialogTitle.empty()) return;
        script_.When(
            "end of save", [dialogTitle] { return ModalDialogTitled(dialogTitle) != nullptr; },
            [this, name, dialogTitle] {
                wxDialog* d = ModalDialogTitled(dialogTitle);
                Shot(d, name + "-6-ending");
                d->EndModal(wxID_OK);
            });
    }

    void RunSave(int saveTarget = 0) {
        script_.Start();
        frame_->OnSave(saveTarget);
        ASSERT_TRUE(RunUntil([&] { return script_.Done(); }, 60000)) << script_.Pending();
        script_.Stop();
        EXPECT_TRUE(script_.failures.empty()) << script_.failures.front();
    }

    std::string Subjects(const std::string& mode, const std::vector<std::string>& args) {
        std::string cmd = "/usr/bin/python3 " + Quote((work_ / "script.py").string()) + " " + mode;
        for (const auto& a : args) cmd += " " + Quote(a);
        return RunText(cmd + " 2>&1");
    }
    std::string SourceSubjects() {
        return Subjects("mbox",
                        {(kFixtures / "Inbox.mbox").string(), (kFixtures / "Projects" / "Archive.mbox").string()});
    }
    std::vector<std::string> FilesBelow(const fs::path& top, const std::string& ext = "") {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext)) out.push_back(e.path().string());
        return out;
    }

    wxWeakRef<CMainFrame> frame_;
    std::unique_ptr<mm::CSettingsStore> settings_;
    fs::path work_;
    std::string nextFolder_;
    std::vector<std::string> prompts_;
    std::vector<std::string> opened_;
    Script script_;
    bool askedToStop_ = false;
};

TEST_F(WizardWalk, EmlFromSelectFileToSavedFiles) {
    LoadFixtureFolder("source-page");
    nextFolder_ = (work_ / "out").string();
    ChooseOutput("EML file", "eml");
    script_.When(
        "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
        [this] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageDestination);
            // Finish without a folder is refused; Browse fills the box.
            Sheet()->PressFinish();
            EXPECT_EQ(prompts_.back(), mm::dialogs::kMsgProvideDestination);
            wxCommandEvent click(wxEVT_BUTTON, 1034);
            Find<wxButton>(page, 1034)->ProcessWindowEvent(click);
            EXPECT_EQ(Find<wxTextCtrl>(page, 1042)->GetValue().utf8_string(), nextFolder_);
            Shot(Sheet(), "eml-4-destination");
            Sheet()->PressFinish();
        });
    ExpectEnding("eml", "Saved Files");
    RunSave();
    EXPECT_EQ(Subjects("eml", {(work_ / "out").string()}), SourceSubjects());
}

TEST_F(WizardWalk, MboxThroughTheClientPage) {
    LoadFixtureFolder("");
    nextFolder_ = (work_ / "out").string();
    ChooseOutput("MBOX file", "mbox");
    script_.When(
        "MBOX client page", [] { return OnPage(mm::dialogs::kPageMbox); },
        [this] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageMbox);
            Sheet()->PressFinish();
            EXPECT_EQ(prompts_.back(), mm::dialogs::kMsgSelectClient);
            Find<wxListCtrl>(page, 400)->SetItemState(6, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            wxCommandEvent click(wxEVT_BUTTON, 1035);
            Find<wxButton>(page, 1035)->ProcessWindowEvent(click);
            Shot(Sheet(), "mbox-4-client");
            Sheet()->PressFinish();
        });
    ExpectEnding("mbox", "Saved Files");
    RunSave();
    EXPECT_EQ(Subjects("mbox", FilesBelow(work_ / "out")), SourceSubjects());
}

TEST_F(WizardWalk, PstThroughTheSplitPageToTheStoreList) {
    LoadFixtureFolder("");
    nextFolder_ = (work_ / "out").string();
    ChooseOutput("PST file ( MS Outlook )", "pst");
    script_.When(
        "split page", [] { return OnPage(mm::dialogs::kPagePstSplit); },
        [this] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPagePstSplit);
            auto* prefixOn = Find<wxCheckBox>(page, 1052);
            prefixOn->SetValue(true);
            wxCommandEvent toggled(wxEVT_CHECKBOX, 1052);
            toggled.SetInt(1);
            prefixOn->ProcessWindowEvent(toggled);
            Find<wxTextCtrl>(page, 1042)->SetValue("a/b");
            Sheet()->PressNext();
            EXPECT_EQ(prompts_.back(), mm::dialogs::kMsgPrefixCharacters);
            EXPECT_EQ(Sheet()->ActiveIndex(), mm::dialogs::kPagePstSplit);
            Find<wxTextCtrl>(page, 1042)->SetValue("Walk");
            Shot(Sheet(), "pst-3-split");
            Sheet()->PressNext();
        });
    script_.When(
        "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
        [this] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageDestination);
            wxCommandEvent click(wxEVT_BUTTON, 1034);
            Find<wxButton>(page, 1034)->ProcessWindowEvent(click);
            Shot(Sheet(), "pst-4-destination");
            Sheet()->PressFinish();
        });
    ExpectEnding("pst", "Saved Files");
    RunSave();
    const std::vector<std::string> stores = FilesBelow(work_ / "out", ".pst");
    ASSERT_FALSE(stores.empty()) << (prompts_.empty() ? "" : prompts_.back());
    EXPECT_EQ(Subjects("pst", stores), SourceSubjects());
}

TEST_F(WizardWalk, OutlookExpressToTheChosenStoreFolder) {
    LoadFixtureFolder("");
    const fs::path store = work_ / "oe-store";
    settings_->WriteProfileString("OutlookExpress", "StoreFolder", store.string());
    frame_->WizardHooks().chooseOutlookExpressFolder = [](int& id, std::string& name) {
        id = 1;
        name = "Local Folders";
        return true;
    };
    ChooseOutput("DBX file ( Outlook Express )", "dbx");
    script_.When(
        "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
        [this] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageDestination);
            wxCommandEvent click(wxEVT_BUTTON, 1034);
            Find<wxButton>(page, 1034)->ProcessWindowEvent(click);
            EXPECT_EQ(Find<wxTextCtrl>(page, 1042)->GetValue(), "Local Folders");
            Shot(Sheet(), "dbx-4-destination");
            Sheet()->PressFinish();
        });
    ExpectEnding("dbx", "");
    RunSave();
    ASSERT_FALSE(prompts_.empty());
    EXPECT_EQ(prompts_.back(), kTextOutlookExpressSaved);
    const fs::path out = work_ / "undbx";
    ASSERT_EQ(
        std::system(("undbx -v 1 " + Quote(store.string()) + " " + Quote(out.string()) + " > /dev/null 2>&1").c_str()),
        0);
    EXPECT_EQ(Subjects("eml", {out.string()}), SourceSubjects());
}

// Every document a reader pulls the text out of: pdftotext for PDF, the Word XML for DOCX, the
// WordDocument stream (8-bit or UTF-16) for DOC.
const char* kDocumentText = R"PY(
import sys, zipfile, olefile, subprocess
for path in sys.argv[1:]:
    if path.lower().endswith(".pdf"):
        print(subprocess.run(["/usr/bin/pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True, text=True).stdout)
    elif path.lower().endswith(".docx"):
        import re
        xml = zipfile.ZipFile(path).read("word/document.xml").decode("utf-8")
        print("".join(re.findall(r"<w:t[^>]*>([^<]*)</w:t>", xml)))
    else:
        data = olefile.OleFileIO(path).openstream("WordDocument").read()
        print(data.decode("latin-1"))
        print(data.decode("utf-16-le", "replace"))
)PY";

struct DocumentCase {
    const char* label;
    const char* ext;
};

// A real message through the window to each document the office writes: five files, each with its subject, and
// nothing else left in the destination. (One test over a table: the window session is started once per suite.)
TEST_F(WizardWalk, DocumentsSavedAndReadBack) {
    std::ofstream(work_ / "text.py") << kDocumentText;
    for (const DocumentCase c :
         {DocumentCase{"PDF file", ".pdf"}, DocumentCase{"DOCX file", ".DOCX"}, DocumentCase{"DOC file", ".DOC"}}) {
        std::string name = std::string(c.ext).substr(1);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        SCOPED_TRACE(name);
        const fs::path out = work_ / ("out-" + name);
        fs::create_directories(out);
        if (frame_->Logic().SourceRoots().empty()) LoadFixtureFolder("");
        nextFolder_ = out.string();
        ChooseOutput(c.label, name);
        script_.When(
            "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
            [this, name] {
                wxWindow* page = Sheet()->Page(mm::dialogs::kPageDestination);
                wxCommandEvent click(wxEVT_BUTTON, 1034);
                Find<wxButton>(page, 1034)->ProcessWindowEvent(click);
                Shot(Sheet(), name + "-4-destination");
                Sheet()->PressFinish();
            });
        ExpectEnding(name, "Saved Files");
        RunSave();
        const std::vector<std::string> documents = FilesBelow(out, c.ext);
        ASSERT_EQ(documents.size(), 5u) << (prompts_.empty() ? "" : prompts_.back());
        EXPECT_EQ(FilesBelow(out).size(), documents.size());
        std::string cmd = "/usr/bin/python3 " + Quote((work_ / "text.py").string());
        for (const std::string& d : documents) cmd += " " + Quote(d);
        const std::string text = RunText(cmd + " 2>&1");
        std::istringstream subjects(SourceSubjects());
        for (std::string subject; std::getline(subjects, subject);)
            EXPECT_NE(text.find(subject), std::string::npos) << subject;
    }
}

// An office that cannot be started: the ending says so once, nothing is saved and nothing (no MSG of an item) is
// left in the destination.
TEST_F(WizardWalk, OfficeThatCannotStartIsNamedOnceAndLeavesNothing) {
    mm::CSettingsStore& user = mm::UserSettings();
    const std::string before = user.GetProfileString("Office", "Program");
    const fs::path missing = work_ / "no-office" / "soffice";
    user.WriteProfileString("Office", "Program", missing.string());
    LoadFixtureFolder("");
    nextFolder_ = (work_ / "out").string();
    ChooseOutput("DOCX file", "no-office");
    script_.When(
        "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
        [this] {
            wxCommandEvent click(wxEVT_BUTTON, 1034);
            Find<wxButton>(Sheet()->Page(mm::dialogs::kPageDestination), 1034)->ProcessWindowEvent(click);
            Sheet()->PressFinish();
        });
    ExpectEnding("no-office", "");
    RunSave();
    user.WriteProfileString("Office", "Program", before);
    ASSERT_FALSE(prompts_.empty());
    const std::string ending = prompts_.back();
    const std::string cause = "could not be started: LibreOffice was not found at " + missing.string();
    const size_t at = ending.find(cause);
    EXPECT_NE(at, std::string::npos) << ending;
    EXPECT_EQ(ending.find(cause, at + 1), std::string::npos) << ending;
    EXPECT_NE(ending.find("0 item(s) saved"), std::string::npos) << ending;
    EXPECT_TRUE(FilesBelow(work_ / "out").empty()) << FilesBelow(work_ / "out").front();
}

TEST_F(WizardWalk, ImapFromTheTaskPanePresetThroughTheLoginPage) {
    mmtest::DovecotServer server;
    ASSERT_TRUE(server.Running()) << server.StartError();
    settings_->WriteProfileString("Imap", "TrustedCaFile", server.CaFile());
    LoadFixtureFolder("");
    ChooseOutput("Company IMAP Account", "imap", true);
    const std::string port = std::to_string(server.TlsPort());
    script_.When(
        "login page", [] { return OnPage(mm::dialogs::kPageLogin); },
        [this, port] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageLogin);
            EXPECT_TRUE(Find<wxTextCtrl>(page, 1049)->IsShown());
            Sheet()->PressFinish();
            EXPECT_EQ(prompts_.back(), mm::dialogs::kMsgProvideLogin);
            Find<wxTextCtrl>(page, 1042)->SetValue("walker");
            Find<wxTextCtrl>(page, 1043)->SetValue("wrong");
            Find<wxTextCtrl>(page, 1049)->SetValue("127.0.0.1");
            Find<wxTextCtrl>(page, 1050)->SetValue(port);
            Sheet()->PressFinish();
            EXPECT_EQ(prompts_.back(), imap::kLoginFailedText);
            EXPECT_EQ(Sheet()->ActiveIndex(), mm::dialogs::kPageLogin);
            Find<wxTextCtrl>(page, 1043)->SetValue(mmtest::DovecotServer::Password());
            Shot(Sheet(), "imap-4-login");
            Sheet()->PressFinish();
        });
    ExpectEnding("imap", "");
    RunSave(20);
    ASSERT_FALSE(prompts_.empty());
    EXPECT_EQ(prompts_.back(), kTextDataSaved);
    EXPECT_EQ(Subjects("imap", {port, server.CaFile(), "walker", mmtest::DovecotServer::Password()}), SourceSubjects());
}

// Every page finished from the keyboard: Enter presses the default button, Tab reaches the
// buttons, Space presses the focused one, the arrows move in the lists. On the source page
// Enter does nothing (Escape cancels there as everywhere: see the window's dialog tests).
TEST_F(WizardWalk, KeyboardOnly) {
    wxUIActionSimulator keys;
    auto focusOn = [](wxWindow* target) { return [target] { return wxWindow::FindFocus() == target; }; };
    // Tab until `target` has the focus (at most 40 presses).
    auto tabTo = [&](wxWindow* target) {
        for (int i = 0; i < 40 && wxWindow::FindFocus() != target; ++i) {
            keys.Char(WXK_TAB);
            RunUntil([] { return false; }, 30);
        }
        return wxWindow::FindFocus() == target;
    };
    script_.When(
        "source page", [] { return OnPage(0); },
        [&] {
            Sheet()->Raise();
            wxWindow* page = Sheet()->Page(0);
            auto* combo = Find<wxComboBox>(page, 1079);
            combo->SetFocus();
            RunUntil(focusOn(combo), 5000);
            keys.Char(WXK_RETURN);
            RunFor(300);
            EXPECT_TRUE(Sheet()->IsModal()) << "Enter leaves the source page open";
            combo->ChangeValue(wxString::FromUTF8(kFixtures.string()));
            EXPECT_TRUE(tabTo(Sheet()->FinishButton()));
            keys.Char(' ');
        });
    script_.Start();
    frame_->OnSelectFile();
    ASSERT_TRUE(RunUntil([&] { return script_.Done() && !frame_->Logic().Busy().LongProcess(); }, 60000));
    ASSERT_FALSE(frame_->Logic().SourceRoots().empty());
    for (NodeId root : frame_->Logic().SourceRoots())
        if (!frame_->Logic().Tree().Get(root)->checked) frame_->Logic().OnTreeCheckClick(root);

    nextFolder_ = (work_ / "out").string();
    script_.When(
        "output type page",
        [&] {
            return OnPage(0) &&
                   Find<wxListCtrl>(Sheet()->Page(0), 400)->GetItemState(LineOf("TXT file"), wxLIST_STATE_SELECTED);
        },
        [&] {
            Sheet()->Raise();
            auto* grid = Find<wxListCtrl>(Sheet()->Page(0), 400);
            RunUntil(focusOn(grid), 5000);
            // The preset row (TXT) is selected; Up moves to EML.
            keys.Char(WXK_UP);
            RunUntil([&] { return grid->GetItemState(LineOf("EML file"), wxLIST_STATE_SELECTED) != 0; }, 5000);
            EXPECT_TRUE(grid->GetItemState(LineOf("EML file"), wxLIST_STATE_SELECTED));
            keys.Char(WXK_RETURN);
        });
    script_.When(
        "filters page", [] { return OnPage(1); }, [&] { keys.Char(WXK_RETURN); });
    script_.When(
        "destination page", [] { return OnPage(mm::dialogs::kPageDestination); },
        [&] {
            wxWindow* page = Sheet()->Page(mm::dialogs::kPageDestination);
            EXPECT_TRUE(tabTo(Find<wxButton>(page, 1034)));
            keys.Char(' ');
            RunUntil([&] { return !Find<wxTextCtrl>(page, 1042)->GetValue().empty(); }, 5000);
            EXPECT_TRUE(tabTo(Sheet()->FinishButton()));
            keys.Char(WXK_RETURN);
        });
    script_.When(
        "end of save", [] { return ModalDialogTitled("Saved Files") != nullptr; },
        [&] {
            wxDialog* d = ModalDialogTitled("Saved Files");
            d->Raise();
            RunFor(200);
            keys.Char(WXK_RETURN);
        });
    script_.Start();
    frame_->OnSave(6);
    ASSERT_TRUE(RunUntil([&] { return script_.Done(); }, 60000)) << script_.Pending();
    script_.Stop();
    EXPECT_TRUE(script_.failures.empty()) << (script_.failures.empty() ? "" : script_.failures.front());
    EXPECT_EQ(Subjects("eml", {(work_ / "out").string()}), SourceSubjects());
}

// Escape in the progress window asks before it stops the save.
TEST_F(WizardWalk, EscapeInTheProgressWindowAsksBeforeItStops) {
    wxUIActionSimulator keys;
    frame_->Progress()->BeginBusy();
    frame_->Progress()->Raise();
    RunFor(300);
    askedToStop_ = false;
    frame_->SetPromptHandler([this](const std::string& text, bool yesNo) {
        prompts_.push_back(text);
        return false;  // No: keep going
    });
    keys.Char(WXK_ESCAPE);
    RunUntil([&] { return !prompts_.empty(); }, 5000);
    ASSERT_FALSE(prompts_.empty());
    EXPECT_FALSE(frame_->Logic().Busy().StopRequested());
    frame_->SetPromptHandler([this](const std::string& text, bool yesNo) {
        prompts_.push_back(text);
        return true;
    });
    keys.Char(WXK_ESCAPE);
    RunUntil([&] { return frame_->Logic().Busy().StopRequested(); }, 5000);
    EXPECT_TRUE(frame_->Logic().Busy().StopRequested());
    frame_->Progress()->EndBusy();
}

TEST_F(WizardWalk, FileSearchListsBreadthFirstStopsAndPicksAFile) {
    const fs::path tree = work_ / "tree";
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "From x\n";
    };
    touch(tree / "a.mbox");
    touch(tree / "S" / "b.mbox");
    fs::create_directory_symlink(tree, tree / "S" / "loop");
    std::string chosen;
    std::vector<std::string> messages;
    auto* dialog = new mm::dialogs::CDlgSearchFile(
        frame_, [&](const std::string& m) { messages.push_back(m); }, [&] { return chosen; });
    dialog->Show();
    RunFor(200);
    dialog->OnBnClickedSearch();
    EXPECT_EQ(messages.back(), mm::dialogs::kMsgSelectPath);
    dialog->PathEdit()->SetValue(wxString::FromUTF8((work_ / "missing").string()));
    dialog->OnBnClickedSearch();
    EXPECT_EQ(messages.back(), mm::dialogs::kMsgSelectValidPath);
    chosen = tree.string();
    dialog->OnBnClickedBrowse();
    dialog->OnBnClickedSearch();
    // Each folder once (the link back to the top is not followed again); the newest row on top.
    ASSERT_EQ(dialog->Found()->GetItemCount(), 2);
    EXPECT_EQ(dialog->Found()->GetItemText(0).utf8_string(), (tree / "S" / "b.mbox").string());
    EXPECT_EQ(dialog->Found()->GetItemText(1).utf8_string(), (tree / "a.mbox").string());
    wxString status = dialog->Status()->GetLabel();
    status.Replace("\n", " ");
    EXPECT_EQ(status.utf8_string(), mm::dialogs::kMsgSearchDone);
    Shot(dialog, "search-1-found");
    dialog->OnOK();
    EXPECT_EQ(messages.back(), mm::dialogs::kMsgSelectFileFromList);

    // Stop: a click during the walk (here a timer, as a click arrives between two entries).
    const fs::path big = work_ / "big";
    for (int d = 0; d < 80; ++d)
        for (int f = 0; f < 50; ++f) touch(big / ("d" + std::to_string(d)) / ("m" + std::to_string(f)));
    dialog->PathEdit()->SetValue(wxString::FromUTF8(big.string()));
    wxTimer stop;
    bool sawStop = false;
    // The click comes once the walk has listed files (the timer looks every 10 ms).
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (sawStop || dialog->Found()->GetItemCount() == 0) return;
        sawStop = dialog->SearchButton()->GetLabel() == "Stop";
        SaveWindowScreenshot(dialog, (kShots / "wizard-search-2-running.png").string());
        dialog->OnBnClickedSearch();
    });
    stop.Start(10);
    dialog->OnBnClickedSearch();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(dialog->Searching());
    EXPECT_EQ(dialog->SearchButton()->GetLabel(), "Search");
    EXPECT_GT(dialog->Found()->GetItemCount(), 0);
    EXPECT_LT(dialog->Found()->GetItemCount(), 4000);
    stop.Stop();
    dialog->Destroy();
    RunFor(100);

    // OK with a picked row ends the dialog with that file.
    mm::dialogs::CDlgSearchFile modal(
        frame_, [&](const std::string& m) { messages.push_back(m); }, [&] { return tree.string(); });
    script_.When(
        "search dialog", [&] { return modal.IsModal(); },
        [&] {
            modal.OnBnClickedBrowse();
            modal.OnBnClickedSearch();
            modal.Found()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            modal.OnOK();
        });
    script_.Start();
    EXPECT_EQ(modal.ShowModal(), wxID_OK);
    EXPECT_EQ(modal.Path(), (tree / "a.mbox").string());
}

}  // namespace
