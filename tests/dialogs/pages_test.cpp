// The saving wizard's page rules: presets, what Next writes, the order of the checks and
// the tab they bring forward, the routing by output type, and the texts of each page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/saving_pages.h"
#include "platform/core/settings.h"

using namespace mm::dialogs;
namespace fs = std::filesystem;

namespace {

// The process id and the test's name give each test a settings file of its own, so values stored
// by one test cannot reach another.
class SavingPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mm_pages_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        settings_ = std::make_unique<mm::CSettingsStore>(dir_ / "settings.ini");
        state_ = std::make_unique<SavingWizardState>(*settings_);
        // Every path that starts with /net/ counts as a network folder, so the refusal can be
        // tried without a mounted share.
        state_->isNetworkFolder = [](const std::string& p) { return p.rfind("/net/", 0) == 0; };
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Finds a row by its text and passes over caption rows, so that a caption is never taken for a
    // choice. An unknown label is recorded as a failure and gives -1, which OutputTypeNext
    // refuses.
    int LineOf(const std::string& label) {
        const auto& lines = OutputGridLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (!lines[i].caption && lines[i].text == label) return static_cast<int>(i);
        ADD_FAILURE() << label;
        return -1;
    }
    // Output type chosen and the filters page passed with its defaults.
    void ChooseAndPassFilters(const std::string& label) {
        // An ASSERT that fails here leaves only this helper; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(state_->OutputTypeNext(LineOf(label)).ok);
        ASSERT_TRUE(state_->FiltersNext().ok);
    }

    fs::path dir_;
    std::unique_ptr<mm::CSettingsStore> settings_;
    std::unique_ptr<SavingWizardState> state_;
};

TEST(OutputTypeGrid, FourCaptionRowsAndEveryPresetSelectsItsRow) {
    const auto& lines = OutputGridLines();
    // The 23 presets below take one row each, which leaves four of the 27 lines for the captions.
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_TRUE(lines[0].caption);
    EXPECT_EQ(lines[0].text, "Single File");
    EXPECT_EQ(lines[1].text, "PST file ( MS Outlook )");
    EXPECT_EQ(lines.back().text, "Company IMAP Account");
    struct Case {
        int target;
        const char* label;
    };
    // The preset numbers do not follow the order of the rows: 20 is the last row of the grid,
    // while 21 to 23 stand for rows further up.
    const Case cases[] = {{1, "PST file ( MS Outlook )"},
                          {2, "DBX file ( Outlook Express )"},
                          {3, "MBOX file"},
                          {4, "MSG file"},
                          {5, "EML file"},
                          {6, "TXT file"},
                          {7, "RTF file"},
                          {8, "HTML file"},
                          {9, "MHTML file"},
                          {10, "PDF file"},
                          {11, "Office 365"},
                          {12, "GroupWise"},
                          {13, "IBM Domino ( Lotus Domino )"},
                          {14, "Microsoft Exchange Server"},
                          {15, "Gmail"},
                          {16, "Yahoo"},
                          {17, "AOL"},
                          {18, "Hotmail / Live / Outlook.com"},
                          {19, "iCloud"},
                          {20, "Company IMAP Account"},
                          {21, "Google Apps"},
                          {22, "DOC file"},
                          {23, "DOCX file"}};
    for (const Case& c : cases) {
        const int line = PresetGridLine(c.target);
        // Stops before the line is used as an index, because -1 would read in front of the vector.
        ASSERT_GE(line, 0) << c.target;
        EXPECT_FALSE(lines[line].caption);
        EXPECT_EQ(lines[line].text, c.label) << c.target;
    }
    // The presets run from 1 to 23, so zero, a negative number and the first number past the end
    // all give no row.
    for (int none : {0, -1, 24, 500}) EXPECT_EQ(PresetGridLine(none), -1) << none;
}

TEST_F(SavingPagesTest, NextWritesTheRowsChoice) {
    struct Case {
        const char* label;
        int type;
        const char* account;
        const char* server;
        int port;
    };
    // The account name is not always the row's label: "Google Apps" is stored as "Google Apps -
    // Gmail" and shares Gmail's server. GroupWise and the company account have no server of their
    // own and get an empty address with port 0, just like the file outputs.
    const Case cases[] = {
        {"PST file ( MS Outlook )", OUTPUT_PST, "", "", 0},
        {"DBX file ( Outlook Express )", OUTPUT_DBX, "", "", 0},
        {"MBOX file", OUTPUT_MBOX, "", "", 0},
        {"MSG file", OUTPUT_MSG, "", "", 0},
        {"EML file", OUTPUT_EML, "", "", 0},
        {"TXT file", OUTPUT_TXT, "", "", 0},
        {"RTF file", OUTPUT_RTF, "", "", 0},
        {"HTML file", OUTPUT_HTML, "", "", 0},
        {"MHTML file", OUTPUT_MHTML, "", "", 0},
        {"PDF file", OUTPUT_PDF, "", "", 0},
        {"DOC file", OUTPUT_DOC, "", "", 0},
        {"DOCX file", OUTPUT_DOCX, "", "", 0},
        {"Office 365", OUTPUT_IMAP, "Office 365", "outlook.office365.com", 993},
        {"GroupWise", OUTPUT_IMAP, "GroupWise", "", 0},
        {"Gmail", OUTPUT_IMAP, "Gmail", "imap.gmail.com", 993},
        {"Google Apps", OUTPUT_IMAP, "Google Apps - Gmail", "imap.gmail.com", 993},
        {"AOL", OUTPUT_IMAP, "AOL", "imap.aol.com", 143},
        {"Company IMAP Account", OUTPUT_IMAP, "Company IMAP Account", "", 0},
    };
    // Server rows and file rows one after the other: every Next writes all five values.
    for (const Case& c : cases) {
        // PST comes first in the table, so the rows after it also show that the PST flags are
        // cleared again, and the file rows between and around the servers that no old address
        // stays behind.
        const PageResult r = state_->OutputTypeNext(LineOf(c.label));
        ASSERT_TRUE(r.ok) << c.label;
        EXPECT_EQ(r.nextPage, kPageFilters);
        EXPECT_EQ(state_->selection.outputType, c.type) << c.label;
        // The type is kept twice, in the selection and in the first page's record, and the two
        // must agree.
        EXPECT_EQ(state_->page1.m_nOutputType, c.type) << c.label;
        EXPECT_EQ(state_->selection.accountName, c.account) << c.label;
        EXPECT_EQ(state_->selection.serverAddress, c.server) << c.label;
        EXPECT_EQ(state_->selection.serverPort, c.port) << c.label;
        const bool pst = c.type == OUTPUT_PST;
        EXPECT_EQ(state_->selection.pstOutput, pst) << c.label;
        EXPECT_EQ(state_->page1.m_bPst, pst) << c.label;
        // At this point the flag is set for PST alone. For MSG it is still false and is turned on
        // only by FiltersNext, as the routing test below shows.
        EXPECT_EQ(state_->sheet.outlookOutput, pst) << c.label;
    }
}

TEST_F(SavingPagesTest, NoRowOrACaptionRowIsRefusedAndWritesNothing) {
    // A valid choice comes first, so that there is something a refused Next could overwrite.
    ASSERT_TRUE(state_->OutputTypeNext(LineOf("AOL")).ok);
    // -1 means that no row is selected, 0, 4 and 14 are caption rows, and 99 lies past the 27
    // lines of the grid.
    for (int line : {-1, 0, 4, 14, 99}) {
        const PageResult r = state_->OutputTypeNext(line);
        EXPECT_FALSE(r.ok) << line;
        EXPECT_EQ(r.message, kMsgSelectSaveType);
    }
    EXPECT_EQ(state_->selection.accountName, "AOL");
}

TEST_F(SavingPagesTest, ProviderServersComeFromTheSettings) {
    // The host is written after SetUp has built the wizard state and still takes effect, so it is
    // read when Next is pressed. The Google Apps row uses the Gmail entry.
    settings_->WriteProfileString("ImapServers", "GmailHost", "imap.example.test");
    ASSERT_TRUE(state_->OutputTypeNext(LineOf("Google Apps")).ok);
    EXPECT_EQ(state_->selection.serverAddress, "imap.example.test");
}

TEST_F(SavingPagesTest, OpeningResetsTheSaveSettings) {
    // These are values an earlier save could have left. OnOpen must put all three back, or they
    // would carry over into the new save.
    settings_->WriteProfileInt("saveDeleteditems", "saveDeleteditems", 3);
    settings_->WriteProfileString("folderprefix", "folderprefix", "Old");
    settings_->WriteProfileString("strFolderRoot", "strFolderRoot", "Top");
    state_->OnOpen();
    EXPECT_EQ(settings_->GetProfileInt("saveDeleteditems", "saveDeleteditems", 0), 1);
    // The default "x" tells an entry stored as empty from one that is missing, which would return
    // "x". The default 0 above does the same for the number 1.
    EXPECT_EQ(settings_->GetProfileString("folderprefix", "folderprefix", "x"), "");
    EXPECT_EQ(settings_->GetProfileString("strFolderRoot", "strFolderRoot", "x"), "");
}

TEST_F(SavingPagesTest, EachOutputTypeRoutesToItsPageAndSetsTheFlags) {
    struct Case {
        const char* label;
        int page;
        bool outlook, store;
    };
    // The two flags are independent of each other: PST sets both, DBX only the store flag, MSG
    // only the Outlook flag, and the others neither. PST, MBOX and the IMAP accounts have pages of
    // their own; the rest go straight to the destination page.
    const Case cases[] = {
        {"PST file ( MS Outlook )", kPagePstSplit, true, true},
        {"DBX file ( Outlook Express )", kPageDestination, false, true},
        {"MBOX file", kPageMbox, false, false},
        {"MSG file", kPageDestination, true, false},
        {"EML file", kPageDestination, false, false},
        {"TXT file", kPageDestination, false, false},
        {"RTF file", kPageDestination, false, false},
        {"HTML file", kPageDestination, false, false},
        {"MHTML file", kPageDestination, false, false},
        {"PDF file", kPageDestination, false, false},
        {"DOC file", kPageDestination, false, false},
        {"DOCX file", kPageDestination, false, false},
        {"Gmail", kPageLogin, false, false},
        {"Company IMAP Account", kPageLogin, false, false},
    };
    // In one wizard run, as Back to the first page and a new choice does it.
    for (const Case& c : cases) {
        // The choice has to be made before FiltersNext, which picks the next page from the
        // selected output type.
        ASSERT_TRUE(state_->OutputTypeNext(LineOf(c.label)).ok);
        const PageResult r = state_->FiltersNext();
        ASSERT_TRUE(r.ok) << c.label;
        EXPECT_EQ(r.nextPage, c.page) << c.label;
        EXPECT_EQ(state_->sheet.outlookOutput, c.outlook) << c.label;
        // The store flag is kept in three places, and each must follow the new choice. DBX, for
        // example, sets it and MBOX right after it must clear it in all three.
        EXPECT_EQ(state_->sheet.storeOutput, c.store) << c.label;
        EXPECT_EQ(state_->selection.storeOutput, c.store) << c.label;
        EXPECT_EQ(state_->page2.m_bStore, c.store) << c.label;
    }
}

TEST_F(SavingPagesTest, FilterChecksRunInTabOrderAndNameTheTabToShow) {
    struct Case {
        const char* name;
        std::function<void(SavingWizardState&)> setup;
        const char* message;  // null: accepted
        int tab;
    };
    // The tab numbers are From 0, To 1, Subject 2, Folder Name 3, Item Type 4 and Date Range 5.
    // Item Type has a message of its own, because its entries are selected from a fixed list and
    // not added. An accepted case carries -1, which is not compared.
    const Case cases[] = {
        {"all defaults", [](SavingWizardState&) {}, nullptr, -1},
        {"From contains nothing", [](SavingWizardState& s) { s.from.mode = 1; }, kMsgAddItemInList, 0},
        {"To excludes nothing", [](SavingWizardState& s) { s.to.mode = 2; }, kMsgAddItemInList, 1},
        {"Subject empty after a full To",
         [](SavingWizardState& s) {
             // To is given a word so that its check passes and the one for Subject is reached; the
             // reported tab must then be 2 and not 1.
             s.to = {1, {"boss"}};
             s.subject.mode = 2;
         },
         kMsgAddItemInList, 2},
        {"Folder Name empty", [](SavingWizardState& s) { s.folderName.mode = 1; }, kMsgAddItemInList, 3},
        {"Item Type with nothing chosen", [](SavingWizardState& s) { s.itemType.mode = 1; }, kMsgSelectItemFromList, 4},
        {"Date Range without a range", [](SavingWizardState& s) { s.dateRange.mode = 2; }, kMsgAddItemInList, 5},
        {"the first of two faults wins",
         [](SavingWizardState& s) {
             // The later tab is set first on purpose: the result must follow the order of the
             // tabs, not the order in which the faults were made. From is tab 0 and wins over Item
             // Type, tab 4, which would give another text.
             s.itemType.mode = 2;
             s.from.mode = 1;
         },
         kMsgAddItemInList, 0},
        {"words back on All",
         [](SavingWizardState& s) {
             // Mode 0 applies no filter, so the words in the list neither count nor cause a
             // refusal.
             s.subject = {0, {"kept in the list"}};
         },
         nullptr, -1},
    };
    for (const Case& c : cases) {
        mm::CSettingsStore settings(dir_ / "case.ini");
        // A new state for each case, because modes set by one case would otherwise still fail the
        // next.
        SavingWizardState state(settings);
        // Preset 5 is the EML row. Without a chosen type FiltersNext would have nothing to route
        // by.
        ASSERT_TRUE(state.OutputTypeNext(PresetGridLine(5)).ok);
        c.setup(state);
        const PageResult r = state.FiltersNext();
        if (!c.message) {
            EXPECT_TRUE(r.ok) << c.name;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.tab, c.tab) << c.name;
    }
}

TEST_F(SavingPagesTest, NextFillsTheRecordsTheEngineReads) {
    ASSERT_TRUE(state_->OutputTypeNext(PresetGridLine(5)).ok);
    // The empty word is kept: the record gets both entries as they stand in the list, and nothing
    // is trimmed away.
    state_->to = {1, {"boss", ""}};
    // With mode 0 the record must come out as All with no words, although the tab still holds one.
    state_->subject = {0, {"ignored"}};
    state_->itemType.mode = 2;
    // The flags go by position: the second and third are set, and the record then names "Calendar"
    // and "Task". Mode 2 turns the selection into an exclusion.
    state_->itemType.selected = {false, true, true, false, false, false, false};
    ASSERT_TRUE(state_->FiltersNext().ok);
    EXPECT_EQ(state_->page2.m_filterTo.m_nMode, TEXT_FILTER::Contains);
    EXPECT_EQ(state_->page2.m_filterTo.m_listWords, (std::vector<std::string>{"boss", ""}));
    EXPECT_EQ(state_->page2.m_filterSubject.m_nMode, TEXT_FILTER::All);
    EXPECT_TRUE(state_->page2.m_filterSubject.m_listWords.empty());
    EXPECT_EQ(state_->page2.m_filterItemType.m_listKinds, (std::vector<std::string>{"Calendar", "Task"}));
    EXPECT_EQ(state_->page2.m_filterItemType.m_nMode, ITEM_TYPE_FILTER::ExcludeSelected);
    // A failing later tab leaves the earlier records filled.
    state_->dateRange.mode = 1;
    // The date tab is in a mode that needs a range and has none. It is checked last, so the To
    // record has been filled again by then.
    EXPECT_FALSE(state_->FiltersNext().ok);
    EXPECT_EQ(state_->page2.m_filterTo.m_listWords.size(), 2u);
}

TEST_F(SavingPagesTest, PstSplitPageChecksThePrefix) {
    struct Case {
        bool checked;
        const char* prefix;
        int index;
        const char* message;
        const char* stored;
    };
    // With the option off, a typed prefix is ignored and stored as empty, and no check is made on
    // it. With it on, ten characters pass and eleven are too long. The forbidden characters are
    // checked before the length: "a|bcdefghijkl" has 13 characters but gets the characters text.
    // The last prefix has nine characters in 15 UTF-8 bytes and passes, so the length is counted
    // in characters and not in bytes.
    const Case cases[] = {
        {false, "", 0, nullptr, ""},
        {false, "typed but off", 2, nullptr, ""},
        {true, "", 0, kMsgProvidePrefix, nullptr},
        {true, "ABCDEFGHIJ", 3, nullptr, "ABCDEFGHIJ"},
        {true, "ABCDEFGHIJK", 3, kMsgPrefixTooLong, nullptr},
        {true, "a/b", 0, kMsgPrefixCharacters, nullptr},
        {true, "a*b", 0, kMsgPrefixCharacters, nullptr},
        {true, "a|bcdefghijkl", 0, kMsgPrefixCharacters, nullptr},
        {true, "\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9", 1, nullptr,
         "\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // The record is emptied first, so that what is compared below was written by this call and
        // is not left from an earlier case.
        state_->page21 = {};
        const PageResult r = state_->PstSplitNext(c.checked, c.prefix, c.index);
        if (c.message) {
            EXPECT_FALSE(r.ok) << c.prefix;
            EXPECT_EQ(r.message, c.message) << c.prefix;
            continue;
        }
        ASSERT_TRUE(r.ok) << c.prefix;
        EXPECT_EQ(r.nextPage, kPageDestination);
        EXPECT_EQ(state_->page21.m_strPrefix, c.stored);
        // The split index is stored whether or not the prefix option is on, as the second case
        // with index 2 shows.
        EXPECT_EQ(state_->page21.m_nSplitIndex, c.index);
    }
    EXPECT_EQ(SplitEntries().size(), 17u);
    EXPECT_EQ(SplitEntries()[2], "Split file after 1.5 gb");
    // The limit belongs to the entry at the same index: 1.5 gb is 1.5 x 1024 x 1024 x 1024 =
    // 1610612736 bytes.
    EXPECT_EQ(GetSplitLimit(2), 1610612736);
}

TEST_F(SavingPagesTest, DestinationPageWordsItsTextsByOutput) {
    struct Case {
        const char* label;
        const char* hint;
        const char* headline;
    };
    // PST is worded as one file and the others as "file(s)", except DBX, which asks for the
    // Outlook Express folder and names no file type.
    const Case cases[] = {
        {"PST file ( MS Outlook )", "Click Browse and select a location to save PST file",
         "Select the desired location to save PST file."},
        {"MSG file", "Click Browse and select a location to save MSG file(s)",
         "Select the desired location to save MSG file(s)."},
        {"DBX file ( Outlook Express )", "Click Browse and select Outlook Express folder to save items",
         "Select the Outlook Express folder to save items."},
        {"EML file", "Click Browse and select a location to save EML file(s)",
         "Select the desired location to save EML file(s)."},
        {"PDF file", "Click Browse and select a location to save PDF file(s)",
         "Select the desired location to save PDF file(s)."},
        {"DOCX file", "Click Browse and select a location to save DOCX file(s)",
         "Select the desired location to save DOCX file(s)."},
        {"MHTML file", "Click Browse and select a location to save MHTML file(s)",
         "Select the desired location to save MHTML file(s)."},
    };
    for (const Case& c : cases) {
        // The filters page has to be passed too, because the texts depend on the sheet's flags and
        // FiltersNext is where those are completed, for MSG for instance.
        ChooseAndPassFilters(c.label);
        const DestinationTexts t = DestinationPageTexts(state_->sheet, state_->selection.outputType);
        EXPECT_EQ(t.hint, c.hint) << c.label;
        EXPECT_EQ(t.headline, c.headline) << c.label;
    }
}

TEST_F(SavingPagesTest, DestinationFinishNeedsAPathAndBackGoesWhereTheSaveCameFrom) {
    ChooseAndPassFilters("EML file");
    // An EML save comes to this page straight from the filters, so Back leads there. A PST save
    // comes through the split page, which is checked at the end of the test.
    EXPECT_EQ(state_->DestinationBack(), kPageFilters);
    PageResult r = state_->DestinationFinish("", 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kMsgProvideDestination);
    // Values of an earlier save are put in after the page was reached, so that only
    // DestinationFinish can reset them.
    settings_->WriteProfileInt("saveDeleteditems", "saveDeleteditems", 3);
    settings_->WriteProfileString("strFolderRoot", "strFolderRoot", "Top");
    ASSERT_TRUE(state_->DestinationFinish("/home/user/out", 0).ok);
    EXPECT_EQ(state_->page3.m_strDestination, "/home/user/out");
    // With 0 as the second argument the save goes without a top folder, and the stored folder name
    // is emptied to match.
    EXPECT_TRUE(state_->page3.m_bWithoutTopFolder);
    EXPECT_EQ(settings_->GetProfileInt("saveDeleteditems", "saveDeleteditems", 0), 1);
    EXPECT_EQ(settings_->GetProfileString("strFolderRoot", "strFolderRoot", "x"), "");
    ChooseAndPassFilters("PST file ( MS Outlook )");
    EXPECT_EQ(state_->DestinationBack(), kPagePstSplit);
}

TEST_F(SavingPagesTest, NetworkFoldersAreRefusedLocalOnesKept) {
    std::string message;
    // The returned path is the answer: the same path when the folder may be used, an empty one
    // when it is refused. The message is filled only on a refusal.
    EXPECT_EQ(state_->CheckChosenFolder("/home/user/out", message), "/home/user/out");
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(state_->CheckChosenFolder("/net/share/out", message), "");
    EXPECT_EQ(message, kMsgNetworkPath);
}

TEST_F(SavingPagesTest, LoginPageShowsTheRowsServerOrAsksForOne) {
    ChooseAndPassFilters("Gmail");
    LoginPageView v = state_->LoginActivate();
    EXPECT_EQ(v.headline, "Please put login details in the following fields to export to Gmail.");
    // The server fields are hidden when the row brings its own server, yet the view still carries
    // the address and port, because LoginFinish takes them from the fields.
    EXPECT_FALSE(v.showServerFields);
    EXPECT_EQ(v.serverText, "imap.gmail.com");
    EXPECT_EQ(v.portText, "993");
    ChooseAndPassFilters("Company IMAP Account");
    v = state_->LoginActivate();
    EXPECT_TRUE(v.showServerFields);
    EXPECT_EQ(v.serverText, "");
    // The port 0 of a row without a server is shown as an empty field, not as "0", so that the
    // check for a missing port can catch it.
    EXPECT_EQ(v.portText, "");
}

TEST_F(SavingPagesTest, LoginChecksRunInOrderBeforeAnyConnection) {
    ChooseAndPassFilters("Company IMAP Account");
    int tests = 0;
    // The tester counts its calls and would report success, so a check that let a case through
    // would show both in the count and in a stored login.
    LoginTester tester = [&](const std::string&, int, const std::string&, const std::string&) {
        ++tests;
        return imap::LoginTestResult{true};
    };
    struct Case {
        LoginFields fields;
        const char* message;
    };
    // The order is login, password, folder name, server, port. In the first case everything is
    // empty and only the login is asked for. The folder name is needed only while its option is
    // on: the third case stops there, the fourth has the option off and goes on to the server.
    const Case cases[] = {
        {{"", "", false, "", "", ""}, kMsgProvideLogin},
        {{"me", "", false, "", "", ""}, kMsgProvidePassword},
        {{"me", "pw", true, "", "", ""}, kMsgProvideFolderName},
        {{"me", "pw", false, "", "", "993"}, kMsgProvideServer},
        {{"me", "pw", true, "Saved", "host", ""}, kMsgProvidePort},
    };
    for (const Case& c : cases) {
        const PageResult r = state_->LoginFinish(c.fields, tester);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(tests, 0);
    // A refused page must not store the login, even when the user has filled it in.
    EXPECT_TRUE(state_->imap.m_strLogin.empty());
}

TEST_F(SavingPagesTest, ASuccessfulLoginIsStoredWithTheFolderSetting) {
    ChooseAndPassFilters("AOL");
    std::string seenHost;
    int seenPort = 0;
    // The tester notes the host and port it is given. The port arrives as a number, turned from
    // the text of the field.
    LoginTester tester = [&](const std::string& host, int port, const std::string&, const std::string&) {
        seenHost = host;
        seenPort = port;
        return imap::LoginTestResult{true};
    };
    const LoginPageView v = state_->LoginActivate();
    // The view's own texts are passed back as the fields, which is how a row with hidden server
    // fields finishes.
    ASSERT_TRUE(state_->LoginFinish({"me", "pw", true, "Archive", v.serverText, v.portText}, tester).ok);
    EXPECT_EQ(seenHost, "imap.aol.com");
    EXPECT_EQ(seenPort, 143);
    EXPECT_EQ(state_->imap.m_strLogin, "me");
    EXPECT_EQ(state_->imap.m_strPassword, "pw");
    // The provider is the account name written by OutputTypeNext, not something the user typed
    // here.
    EXPECT_EQ(state_->imap.m_strProvider, "AOL");
    EXPECT_EQ(settings_->GetProfileString("folderprefix", "folderprefix", ""), "Archive");
    // The password is never written to the settings.
    std::ifstream file(settings_->File());
    std::stringstream text;
    text << file.rdbuf();
    // The line break makes this a search for a value at the end of a line, so the two letters
    // inside a longer word do not count.
    EXPECT_EQ(text.str().find("pw\n"), std::string::npos);
    // A failed test keeps the page and stores nothing new.
    tester = [](const std::string&, int, const std::string&, const std::string&) {
        return imap::LoginTestResult{false, imap::ImapStatus::LoginFailed, imap::kLoginFailedText};
    };
    // Other credentials are used, so that storing them by mistake would be seen in m_strLogin.
    const PageResult r = state_->LoginFinish({"other", "bad", false, "", "imap.aol.com", "143"}, tester);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, imap::kLoginFailedText);
    EXPECT_EQ(state_->imap.m_strLogin, "me");
}

TEST_F(SavingPagesTest, MboxPageNeedsAClientThenAFolder) {
    ASSERT_EQ(MboxClients().size(), 19u);
    EXPECT_STREQ(MboxClients().front().name, "AppleMail");
    EXPECT_STREQ(MboxClients().back().name, "The Bat!");
    // A folder is given here, so the missing client alone causes the message.
    PageResult r = state_->MboxFinish(-1, "/out");
    EXPECT_EQ(r.message, kMsgSelectClient);
    r = state_->MboxFinish(6, "");
    EXPECT_EQ(r.message, kMsgProvideDestination);
    // The client is stored before the folder is checked, so it is already in the record although
    // the page was refused.
    EXPECT_EQ(state_->mbox.m_strMailClient, "Thunderbird");
    ASSERT_TRUE(state_->MboxFinish(2, "/out").ok);
    // A later Finish replaces the client kept from the refused one.
    EXPECT_EQ(state_->mbox.m_strMailClient, "Eudora");
    EXPECT_EQ(state_->mbox.m_strDestination, "/out");
}

}  // namespace
