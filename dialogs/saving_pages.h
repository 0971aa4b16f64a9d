// The saving wizard's six pages without their windows: what each page shows, what it
// accepts, what it writes and where Next or Back lead. The wx pages (saving_wizard.h)
// only show these objects; tests drive them directly. When the wizard ends with Finish,
// SavingWizardState holds the page data the save engine runs (SAVE_JOB).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/save_job.h"
#include "platform/imap/login_test.h"

namespace mm {
class CSettingsStore;
}

namespace mm::dialogs {

// Page indexes of the saving wizard, in the sheet's order.
enum SavingPage : int {
    kPageOutputType = 0,
    kPageFilters = 1,
    kPagePstSplit = 2,
    kPageDestination = 3,
    kPageLogin = 4,
    kPageMbox = 5,
};

// The wizard's choice kept for the later pages (output type, PST and store flags, the
// server row's account name, default server and port).
struct SaveSelection {
    int outputType = 0;
    bool pstOutput = false;
    bool storeOutput = false;
    std::string accountName;
    std::string serverAddress;
    int serverPort = 0;
};

// The two flags of the wizard sheet: an Outlook format (PST, MSG) and a store (PST, DBX).
struct SheetFlags {
    bool outlookOutput = false;
    bool storeOutput = false;
};

// What a Next or Finish did: ok, or the message to show (OK button) and stay.
struct PageResult {
    bool ok = true;
    std::string message;
    int tab = -1;       // filters page: the tab to bring forward
    int nextPage = -1;  // Next: the page to show
    static PageResult Refuse(const std::string& text, int tab = -1) {
        PageResult r;
        r.ok = false;
        r.message = text;
        r.tab = tab;
        return r;
    }
};

// ---------------------------------------------------------------- output type page

struct OutputRow {
    const char* group;  // caption row above this row, or null
    const char* label;
    int saveTarget;
    int outputType;
    const char* account;  // account name of a server row; null for file rows
};

// The 23 rows in display order.
const std::vector<OutputRow>& OutputRows();
// One line of the grid: a caption row (not selectable) or an output row.
struct GridLine {
    bool caption = false;
    std::string text;
    int row = -1;  // index into OutputRows() for an output row
};
const std::vector<GridLine>& OutputGridLines();
// The grid line that a SAVE_TARGET code preselects; -1 for 0 or an unknown code.
int PresetGridLine(int saveTarget);

inline constexpr const char* kMsgSelectSaveType = "Please select save type.";

// ---------------------------------------------------------------- filter tabs

inline constexpr const char* kMsgAddItemInList = "Please add item in list";
inline constexpr const char* kMsgSelectItemFromList = "Please select item from list";
inline constexpr const char* kMsgRangePresent = "This range of date is already present in list.";
inline constexpr const char* kMsgFirstDateBeforeSecond = "First date should come before second date.";

// From, To, Subject, Folder Name: the "Include :" choice and the word list.
struct TextFilterTab {
    int mode = 0;  // 0 All, 1 Contains, 2 Does not Contain
    std::vector<std::string> words;
    bool UpdateCriterion(TEXT_FILTER& record, std::string& message) const;
};

// The seven kinds of the Item Type tab, in list order.
const std::vector<std::string>& ItemKindNames();

struct ItemTypeTab {
    int mode = 0;  // 0 All, 1 Selected Only, 2 Exclude Selected
    std::vector<bool> selected = std::vector<bool>(7, false);
    bool UpdateCriterion(ITEM_TYPE_FILTER& record, std::string& message) const;
};

// One row of the Date Range tab. The dates are kept as the user picked them; the texts
// are only what the list shows, so nothing depends on reading a text back.
struct DateRangeRow {
    std::string firstText, secondText;
    COleDateTimeValue start;  // first day at 00:00:00
    COleDateTimeValue end;    // second day at 23:59:59
};

// A calendar day as the date pickers give it.
struct CalendarDay {
    int year = 0, month = 0, day = 0;
};

// The date selector's OK: a range from the first day 00:00:00 to the second day
// 23:59:59, or the refusal message when the second is not after the first.
bool MakeDateRange(const CalendarDay& first, const CalendarDay& second, DateRangeRow& row, std::string& message);
// The list's text of a day in the user's locale: the short date, followed for the end of
// a range by the time 23:59:59 in the user's time format.
std::string FormatRangeDate(const CalendarDay& day, bool endOfDay);

struct DateRangeTab {
    int mode = 0;  // 0 Save all time, 1 between, 2 not between
    std::vector<DateRangeRow> rows;
    // Adds a range at the end; refused (message) when the first row whose first text
    // begins with the new first text has the same second text (case ignored).
    bool AddRange(const DateRangeRow& row, std::string& message);
    // Removes the rows whose indexes are given.
    void RemoveRows(const std::vector<int>& indexes);
    bool UpdateCriterion(DATE_RANGE_FILTER& record, std::string& message) const;
};

// ---------------------------------------------------------------- PST split page

const std::vector<std::string>& SplitEntries();  // the 17 entries of the split list
inline constexpr const char* kMsgProvidePrefix = "Please provide prefix";
inline constexpr const char* kMsgPrefixCharacters =
    "Prefix can't contain any of the following characters:\r\n\\/:*?\"<>|";
inline constexpr const char* kMsgPrefixTooLong = "Prefix cannot be greater than 10 characters";

// ---------------------------------------------------------------- destination page

inline constexpr const char* kMsgNetworkPath = "Network path are not allowed.";
inline constexpr const char* kMsgProvideDestination = "Please provide destination folder path";

struct DestinationTexts {
    std::string hint;      // under the path box
    std::string headline;  // top of the page
};
DestinationTexts DestinationPageTexts(const SheetFlags& sheet, int outputType);

// ---------------------------------------------------------------- server login page

inline constexpr const char* kMsgProvideLogin = "Please provide Login Id";
inline constexpr const char* kMsgProvidePassword = "Please provide password";
inline constexpr const char* kMsgProvideFolderName = "Please provide folder name.";
inline constexpr const char* kMsgProvideServer = "Please provide server name";
inline constexpr const char* kMsgProvidePort = "Please provide port";

// What the login page shows when it becomes current.
struct LoginPageView {
    std::string headline;
    bool showServerFields = false;
    std::string serverText;
    std::string portText;
};

// The fields of the login page at Finish.
struct LoginFields {
    std::string login;
    std::string password;
    bool useFolder = false;
    std::string folderName;
    std::string server;
    std::string portText;
};

// The login test: host, port, login, password -> result (runs on a worker; see
// saving_wizard.cpp for how the page keeps painting meanwhile).
using LoginTester = std::function<imap::LoginTestResult(const std::string& host, int port, const std::string& login,
                                                        const std::string& password)>;

// The login test the page runs: TLS only, the certificate and the host name checked
// (with the extra authority of the settings), connect and read time-outs of a few
// seconds at most.
LoginTester SettingsLoginTester(const CSettingsStore& settings);
inline constexpr int kLoginTestTimeoutSeconds = 10;

// ---------------------------------------------------------------- MBOX client page

struct MboxClient {
    const char* name;
    const char* versions;
};
const std::vector<MboxClient>& MboxClients();
inline constexpr const char* kMsgSelectClient = "Please select E-mail client.";

// ---------------------------------------------------------------- the wizard

// The whole saving wizard's state: the shared choice, the sheet's flags and the page
// data that the save engine reads after Finish.
class SavingWizardState {
public:
    explicit SavingWizardState(CSettingsStore& settings) : settings_(settings) {}

    // The wizard opens: the save settings go back to their defaults ("saveDeleteditems" 1,
    // empty "folderprefix" and "strFolderRoot"), even if the user then cancels.
    void OnOpen();

    // Output type page: Next with the given grid line selected (-1: none).
    PageResult OutputTypeNext(int gridLine);

    // Filters page: checks the tabs in order; on success sets the store flags and names the
    // next page by the output type.
    PageResult FiltersNext();
    TextFilterTab from, to, subject, folderName;
    ItemTypeTab itemType;
    DateRangeTab dateRange;

    // PST split page.
    PageResult PstSplitNext(bool prefixChecked, const std::string& prefix, int splitIndex);

    // Destination page. A folder chosen in the folder browser: the text to put in the path
    // box (empty after the network refusal, with `message` set).
    std::string CheckChosenFolder(const std::string& path, std::string& message) const;
    PageResult DestinationFinish(const std::string& pathText, int oeFolderId);
    int DestinationBack() const;  // the page Back leads to

    // Login page.
    LoginPageView LoginActivate() const;
    PageResult LoginFinish(const LoginFields& fields, const LoginTester& tester);

    // MBOX client page: Finish with the given client row (-1: none) and folder text.
    PageResult MboxFinish(int clientRow, const std::string& pathText);

    // Network-folder rule of the two folder choosers; replaced by tests.
    std::function<bool(const std::string& path)> isNetworkFolder;

    SaveSelection selection;
    SheetFlags sheet;
    // The page data of the finished wizard, as SAVE_JOB points to them.
    CDlgSaving1Data page1;
    CDlgSaving2Data page2;
    CDlgSaving3Data page3;
    CDlgSaving2_1Data page21;
    CDlgImapSettingsData imap;
    CDlgSavingInMBOXData mbox;
    bool mboxExcludeDeleted = false;
    int saveTargetRow = 0;  // SAVE_TARGET code of the row chosen on the first page

    SAVE_JOB Job();
    CSettingsStore& Settings() { return settings_; }

private:
    CSettingsStore& settings_;
};

// The page that Next from the filters page leads to for an output type.
int PageAfterFilters(int outputType);

}  // namespace mm::dialogs
