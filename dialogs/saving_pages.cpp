#include "dialogs/saving_pages.h"

#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <clocale>
#include <ctime>

#include "dialogs/network_folder.h"
#include "platform/core/settings.h"
#include "platform/imap/providers.h"

namespace mm::dialogs {

namespace {

// Section and entry of the save settings carry the same name.
void WriteInt(CSettingsStore& s, const char* name, int value) { s.WriteProfileInt(name, name, value); }
void WriteText(CSettingsStore& s, const char* name, const std::string& value) {
    s.WriteProfileString(name, name, value);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The short-date format of the user's locale, with the year always in four digits (a
// range in 1925 must not read as 2025).
std::string nl_langinfo_date_format() {
    std::string format = nl_langinfo(D_FMT);
    if (format.empty()) format = "%m/%d/%y";
    for (size_t i = 0; (i = format.find("%y", i)) != std::string::npos; i += 2) format[i + 1] = 'Y';
    return format;
}

}  // namespace

// ---------------------------------------------------------------- output type page

const std::vector<OutputRow>& OutputRows() {
    static const std::vector<OutputRow> rows = {
        {"Single File", "PST file ( MS Outlook )", 1, OUTPUT_PST, nullptr},
        {nullptr, "DBX file ( Outlook Express )", 2, OUTPUT_DBX, nullptr},
        {nullptr, "MBOX file", 3, OUTPUT_MBOX, nullptr},
        {"Multiple Files", "MSG file", 4, OUTPUT_MSG, nullptr},
        {nullptr, "EML file", 5, OUTPUT_EML, nullptr},
        {nullptr, "TXT file", 6, OUTPUT_TXT, nullptr},
        {nullptr, "RTF file", 7, OUTPUT_RTF, nullptr},
        {nullptr, "HTML file", 8, OUTPUT_HTML, nullptr},
        {nullptr, "MHTML file", 9, OUTPUT_MHTML, nullptr},
        {nullptr, "PDF file", 10, OUTPUT_PDF, nullptr},
        {nullptr, "DOC file", 22, OUTPUT_DOC, nullptr},
        {nullptr, "DOCX file", 23, OUTPUT_DOCX, nullptr},
        {"Email Servers", "Office 365", 11, OUTPUT_IMAP, "Office 365"},
        {nullptr, "GroupWise", 12, OUTPUT_IMAP, "GroupWise"},
        {nullptr, "IBM Domino ( Lotus Domino )", 13, OUTPUT_IMAP, "IBM Domino ( Lotus Domino )"},
        {nullptr, "Microsoft Exchange Server", 14, OUTPUT_IMAP, "Microsoft Exchange Server"},
        {"Web Based Email Clients", "Gmail", 15, OUTPUT_IMAP, "Gmail"},
        {nullptr, "Google Apps", 21, OUTPUT_IMAP, "Google Apps - Gmail"},
        {nullptr, "Yahoo", 16, OUTPUT_IMAP, "Yahoo"},
        {nullptr, "AOL", 17, OUTPUT_IMAP, "AOL"},
        {nullptr, "Hotmail / Live / Outlook.com", 18, OUTPUT_IMAP, "Hotmail / Live / Outlook.com"},
        {nullptr, "iCloud", 19, OUTPUT_IMAP, "iCloud"},
        {nullptr, "Company IMAP Account", 20, OUTPUT_IMAP, "Company IMAP Account"},
    };
    return rows;
}

const std::vector<GridLine>& OutputGridLines() {
    static const std::vector<GridLine> lines = [] {
        std::vector<GridLine> out;
        const auto& rows = OutputRows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].group) out.push_back({true, rows[i].group, -1});
            out.push_back({false, rows[i].label, static_cast<int>(i)});
        }
        return out;
    }();
    return lines;
}

int PresetGridLine(int saveTarget) {
    if (saveTarget < 1 || saveTarget > 23) return -1;
    const auto& rows = OutputRows();
    std::string label;
    for (const OutputRow& r : rows)
        if (r.saveTarget == saveTarget) label = r.label;
    // The first ordinary line with that label (Gmail and Google Apps differ by label only).
    const auto& lines = OutputGridLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].caption && lines[i].text == label) return static_cast<int>(i);
    return -1;
}

void SavingWizardState::OnOpen() {
    WriteInt(settings_, "saveDeleteditems", 1);
    WriteText(settings_, "folderprefix", "");
    WriteText(settings_, "strFolderRoot", "");
}

PageResult SavingWizardState::OutputTypeNext(int gridLine) {
    const auto& lines = OutputGridLines();
    if (gridLine < 0 || gridLine >= static_cast<int>(lines.size()) || lines[gridLine].caption)
        return PageResult::Refuse(kMsgSelectSaveType);
    const OutputRow& row = OutputRows()[lines[gridLine].row];
    selection.outputType = row.outputType;
    selection.accountName = row.account ? row.account : "";
    const imap::ServerDefault server = imap::ProviderServerDefault(row.saveTarget, settings_);
    selection.serverAddress = row.outputType == OUTPUT_IMAP ? server.host : "";
    selection.serverPort = row.outputType == OUTPUT_IMAP ? server.port : 0;
    selection.pstOutput = row.outputType == OUTPUT_PST;
    saveTargetRow = row.saveTarget;
    page1.m_nOutputType = row.outputType;
    page1.m_bPst = selection.pstOutput;
    sheet.outlookOutput = selection.pstOutput;
    PageResult r;
    r.nextPage = kPageFilters;
    return r;
}

// ---------------------------------------------------------------- filter tabs

bool TextFilterTab::UpdateCriterion(TEXT_FILTER& record, std::string& message) const {
    record = TEXT_FILTER{};
    record.m_nMode = mode;
    if (mode == 0) return true;
    if (words.empty()) {
        message = kMsgAddItemInList;
        return false;
    }
    record.m_listWords = words;
    return true;
}

const std::vector<std::string>& ItemKindNames() {
    static const std::vector<std::string> names = {"Email",    "Calendar",         "Task", "Journal", "Notes",
                                                   "Contacts", "Distribution List"};
    return names;
}

bool ItemTypeTab::UpdateCriterion(ITEM_TYPE_FILTER& record, std::string& message) const {
    record = ITEM_TYPE_FILTER{};
    record.m_nMode = mode;
    if (mode == 0) return true;
    const auto& names = ItemKindNames();
    for (size_t i = 0; i < names.size() && i < selected.size(); ++i)
        if (selected[i]) record.m_listKinds.push_back(names[i]);
    if (record.m_listKinds.empty()) {
        message = kMsgSelectItemFromList;
        return false;
    }
    return true;
}

std::string FormatRangeDate(const CalendarDay& day, bool endOfDay) {
    std::tm tm{};
    tm.tm_year = day.year - 1900;
    tm.tm_mon = day.month - 1;
    tm.tm_mday = day.day;
    tm.tm_hour = endOfDay ? 23 : 0;
    tm.tm_min = endOfDay ? 59 : 0;
    tm.tm_sec = endOfDay ? 59 : 0;
    tm.tm_isdst = -1;
    char buffer[128];
    // The short date of the user's locale, with a four-digit year where the locale gives two.
    std::string format = nl_langinfo_date_format();
    std::string text = std::strftime(buffer, sizeof buffer, format.c_str(), &tm) ? buffer : "";
    if (endOfDay && std::strftime(buffer, sizeof buffer, "%X", &tm)) text += std::string(" ") + buffer;
    return text;
}

bool MakeDateRange(const CalendarDay& first, const CalendarDay& second, DateRangeRow& row, std::string& message) {
    COleDateTimeValue start = COleDateTimeValue::FromLocal(first.year, first.month, first.day, 0, 0, 0);
    COleDateTimeValue end = COleDateTimeValue::FromLocal(second.year, second.month, second.day, 23, 59, 59);
    if (!start.IsValid() || !end.IsValid() || !end.LaterThan(start)) {
        message = kMsgFirstDateBeforeSecond;
        return false;
    }
    row.start = start;
    row.end = end;
    row.firstText = FormatRangeDate(first, false);
    row.secondText = FormatRangeDate(second, true);
    return true;
}

bool DateRangeTab::AddRange(const DateRangeRow& row, std::string& message) {
    for (const DateRangeRow& r : rows) {
        if (!StartsWith(r.firstText, row.firstText)) continue;
        // Only the first row found is compared.
        if (strcasecmp(r.secondText.c_str(), row.secondText.c_str()) == 0) {
            message = kMsgRangePresent;
            return false;
        }
        break;
    }
    rows.push_back(row);
    return true;
}

void DateRangeTab::RemoveRows(const std::vector<int>& indexes) {
    std::vector<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (*it >= 0 && *it < static_cast<int>(rows.size())) rows.erase(rows.begin() + *it);
}

bool DateRangeTab::UpdateCriterion(DATE_RANGE_FILTER& record, std::string& message) const {
    record = DATE_RANGE_FILTER{};
    record.m_nMode = mode;
    if (mode == 0) return true;
    if (rows.empty()) {
        message = kMsgAddItemInList;
        return false;
    }
    for (const DateRangeRow& r : rows) {
        record.m_listStarts.push_back(r.start);
        record.m_listEnds.push_back(r.end);
    }
    return true;
}

int PageAfterFilters(int outputType) {
    switch (outputType) {
        case OUTPUT_PST: return kPagePstSplit;
        case OUTPUT_IMAP: return kPageLogin;
        case OUTPUT_MBOX: return kPageMbox;
        case OUTPUT_MSG:
        case OUTPUT_DBX:
        case OUTPUT_EML:
        case OUTPUT_TXT:
        case OUTPUT_RTF:
        case OUTPUT_DOC:
        case OUTPUT_HTML:
        case OUTPUT_MHTML:
        case OUTPUT_PDF:
        case OUTPUT_DOCX: return kPageDestination;
        default: return kPagePstSplit;
    }
}

PageResult SavingWizardState::FiltersNext() {
    std::string message;
    TextFilterTab* texts[] = {&from, &to, &subject, &folderName};
    TEXT_FILTER* records[] = {&page2.m_filterFrom, &page2.m_filterTo, &page2.m_filterSubject,
                              &page2.m_filterFolderName};
    for (int i = 0; i < 4; ++i)
        if (!texts[i]->UpdateCriterion(*records[i], message)) return PageResult::Refuse(message, i);
    if (!itemType.UpdateCriterion(page2.m_filterItemType, message)) return PageResult::Refuse(message, 4);
    if (!dateRange.UpdateCriterion(page2.m_filterDateRange, message)) return PageResult::Refuse(message, 5);
    const bool store = selection.outputType == OUTPUT_PST || selection.outputType == OUTPUT_DBX;
    selection.storeOutput = sheet.storeOutput = page2.m_bStore = store;
    if (selection.outputType == OUTPUT_MSG) sheet.outlookOutput = true;
    PageResult r;
    r.nextPage = PageAfterFilters(selection.outputType);
    return r;
}

// ---------------------------------------------------------------- PST split page

const std::vector<std::string>& SplitEntries() {
    static const std::vector<std::string> entries = {
        "Do not split file",      "Split file after 1gb",  "Split file after 1.5 gb", "Split file after 2gb",
        "Split file after 2.5gb", "Split file after 3gb",  "Split file after 3.5gb",  "Split file after 4gb",
        "Split file after 5gb",   "Split file after 10gb", "Split file after 15gb",   "Split file after 20gb",
        "Split file after 25gb",  "Split file after 30gb", "Split file after 35gb",   "Split file after 40gb",
        "Split file after 45gb"};
    return entries;
}

PageResult SavingWizardState::PstSplitNext(bool prefixChecked, const std::string& prefix, int splitIndex) {
    if (!prefixChecked) {
        page21.m_strPrefix.clear();
        page21.m_nSplitIndex = splitIndex;
    } else {
        page21.m_strPrefix = prefix;
        if (prefix.empty()) return PageResult::Refuse(kMsgProvidePrefix);
        if (prefix.find_first_of("\\/:*?\"<>|") != std::string::npos) return PageResult::Refuse(kMsgPrefixCharacters);
        // Characters, not bytes: a prefix of ten accented letters is ten characters long.
        size_t characters = 0;
        for (unsigned char c : prefix) characters += (c & 0xC0) != 0x80;
        if (characters > 10) return PageResult::Refuse(kMsgPrefixTooLong);
        page21.m_nSplitIndex = splitIndex;
    }
    PageResult r;
    r.nextPage = kPageDestination;
    return r;
}

// ---------------------------------------------------------------- destination page

DestinationTexts DestinationPageTexts(const SheetFlags& sheet, int outputType) {
    DestinationTexts t;
    auto files = [&](const std::string& kind) {
        t.hint = "Click Browse and select a location to save " + kind + " file(s)";
        t.headline = "Select the desired location to save " + kind + " file(s).";
    };
    if (sheet.outlookOutput && sheet.storeOutput) {
        t.hint = "Click Browse and select a location to save PST file";
        t.headline = "Select the desired location to save PST file.";
    } else if (sheet.outlookOutput) {
        files("MSG");
    } else if (sheet.storeOutput) {
        t.hint = "Click Browse and select Outlook Express folder to save items";
        t.headline = "Select the Outlook Express folder to save items.";
    } else {
        files("EML");
    }
    switch (outputType) {
        case OUTPUT_TXT: files("TXT"); break;
        case OUTPUT_RTF: files("RTF"); break;
        case OUTPUT_DOC: files("DOC"); break;
        case OUTPUT_HTML: files("HTML"); break;
        case OUTPUT_MHTML: files("MHTML"); break;
        case OUTPUT_PDF: files("PDF"); break;
        case OUTPUT_DOCX: files("DOCX"); break;
        default: break;
    }
    return t;
}

std::string SavingWizardState::CheckChosenFolder(const std::string& path, std::string& message) const {
    message.clear();
    if (path.empty()) return path;
    const bool network = isNetworkFolder ? isNetworkFolder(path) : IsNetworkFolder(path);
    if (network) {
        message = kMsgNetworkPath;
        return "";
    }
    return path;
}

PageResult SavingWizardState::DestinationFinish(const std::string& pathText, int oeFolderId) {
    page3.m_bWithoutTopFolder = true;
    if (pathText.empty()) return PageResult::Refuse(kMsgProvideDestination);
    page3.m_strDestination = pathText;
    page3.m_nOEFolderId = oeFolderId;
    WriteText(settings_, "strFolderRoot", "");
    WriteInt(settings_, "saveDeleteditems", 1);
    return PageResult{};
}

int SavingWizardState::DestinationBack() const {
    return sheet.outlookOutput && sheet.storeOutput ? kPagePstSplit : kPageFilters;
}

// ---------------------------------------------------------------- login page

LoginPageView SavingWizardState::LoginActivate() const {
    LoginPageView v;
    v.headline = "Please put login details in the following fields to export to " + selection.accountName + ".";
    v.serverText = selection.serverAddress;
    v.portText = selection.serverPort == 0 ? "" : std::to_string(selection.serverPort);
    v.showServerFields = selection.serverAddress.empty();
    return v;
}

PageResult SavingWizardState::LoginFinish(const LoginFields& f, const LoginTester& tester) {
    if (f.login.empty()) return PageResult::Refuse(kMsgProvideLogin);
    if (f.password.empty()) return PageResult::Refuse(kMsgProvidePassword);
    if (f.useFolder && f.folderName.empty()) return PageResult::Refuse(kMsgProvideFolderName);
    if (f.server.empty()) return PageResult::Refuse(kMsgProvideServer);
    if (f.portText.empty()) return PageResult::Refuse(kMsgProvidePort);
    const int port = imap::ParsePortText(f.portText);
    const imap::LoginTestResult test = tester(f.server, port, f.login, f.password);
    if (!test.ok) return PageResult::Refuse(test.message.empty() ? imap::kConnectFailedText : test.message);
    imap.m_strLogin = f.login;
    imap.m_strPassword = f.password;
    imap.m_strHost = f.server;
    imap.m_nPort = port;
    imap.m_strProvider = selection.accountName;
    WriteText(settings_, "folderprefix", f.useFolder ? f.folderName : "");
    WriteText(settings_, "strFolderRoot", "");
    WriteInt(settings_, "saveDeleteditems", 1);
    return PageResult{};
}

LoginTester SettingsLoginTester(const CSettingsStore& settings) {
    return [&settings](const std::string& host, int port, const std::string& login, const std::string& password) {
        imap::ImapConnectOptions options = imap::ConnectOptionsFromSettings(host, port, settings);
        options.connectTimeoutSeconds = std::min(options.connectTimeoutSeconds, kLoginTestTimeoutSeconds);
        options.ioTimeoutSeconds = std::min(options.ioTimeoutSeconds, kLoginTestTimeoutSeconds);
        return imap::TestServerLogin(options, login, password);
    };
}

// ---------------------------------------------------------------- MBOX client page

const std::vector<MboxClient>& MboxClients() {
    static const std::vector<MboxClient> clients = {
        {"AppleMail", "AppleMail 2, 3, 4, 5, 6 , 7 , 8 and 8.1 versions"},
        {"Entourage", "Entourage 2004 and 2008 versions"},
        {"Eudora", "Eudora 6.0.1, 6.2, 7.0 and Eudora OSE"},
        {"Postbox", "All versions"},
        {"Netscape", "Netscape series of suites between versions 4.5 to 9.0"},
        {"PocoMail", "PocoMail 4.8 and all latest versions"},
        {"Thunderbird", "Thunderbird to Thunderbird 31 and other latest versions"},
        {"Spicebird", "Spicebird 0.4, 0.8 and other latest versions"},
        {"Opera", "Opera M2, 9.5, 10, 11, 12.10, 12.11 to opera 15 and other latest versions"},
        {"PowerMail", "All versions"},
        {"Claws Mail", "All versions"},
        {"Evolution", "All versions"},
        {"SeaMonkey", "All versions"},
        {"Sylpheed", "All versions"},
        {"Mulberry", "All versions"},
        {"GyazMail", "All versions"},
        {"Gnu", "All versions"},
        {"Sparrow", "All versions"},
        {"The Bat!", "All versions"},
    };
    return clients;
}

PageResult SavingWizardState::MboxFinish(int clientRow, const std::string& pathText) {
    if (clientRow < 0 || clientRow >= static_cast<int>(MboxClients().size()))
        return PageResult::Refuse(kMsgSelectClient);
    mbox.m_strMailClient = MboxClients()[clientRow].name;
    if (pathText.empty()) return PageResult::Refuse(kMsgProvideDestination);
    mbox.m_strDestination = pathText;
    return PageResult{};
}

SAVE_JOB SavingWizardState::Job() {
    SAVE_JOB job;
    job.m_pPage1 = &page1;
    job.m_pPage2 = &page2;
    job.m_pPage3 = &page3;
    job.m_pPage2_1 = &page21;
    job.m_pImap = &imap;
    job.m_pMbox = &mbox;
    return job;
}

}  // namespace mm::dialogs
