#include "olm/item_renderings.h"

#include "olm/item_dates.h"
#include "olm/item_records.h"
#include "platform/core/text_case.h"

namespace olm {

namespace {

std::string RemoveAll(std::string text, const std::string& what) {
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p)) text.erase(p, what.size());
    return text;
}

}  // namespace

std::string AppendItemBlock(const std::string& text, const std::string& value, const std::string& label) {
    if (value.empty()) return text;
    // Removing one marker can join the pieces of another ("<IT<ITEM>EM>"): repeat until none is left.
    std::string clean = value;
    for (;;) {
        std::string next = RemoveAll(RemoveAll(clean, "<ITEM>"), "</ITEM>");
        if (next == clean) break;
        clean = next;
    }
    return text + "<ITEM>" + label + " : " + clean + "</ITEM>\r\n";
}

std::string AppendLabelLine(const std::string& text, const std::string& value, const std::string& label) {
    if (value.empty()) return text;
    return text + label + " : " + value + "\r\n";
}

std::string YesNoText(const std::string& value) { return value == "0" ? "No" : "Yes"; }

}  // namespace olm

using olm::AppendItemBlock;
using olm::AppendLabelLine;
using olm::DateTextToFileTimeText;
using olm::YesNoText;

std::string CALENDAR_DETAILS::ToItemFileText() const {
    std::string t;
    t = AppendItemBlock(t, DateTextToFileTimeText(strStartTime), "START TIME");
    t = AppendItemBlock(t, DateTextToFileTimeText(strEndTime), "END TIME");
    t = AppendItemBlock(t, strLocation, "Location");
    t = AppendItemBlock(t, strCategoryList, "Categories");
    t = AppendItemBlock(t, strIsAllDayEvent, "AllDayEvent");
    t = AppendItemBlock(t, strTimeZone, "Time Zone");
    t = AppendItemBlock(t, strAttendeeList, "All Attendees");
    return t;
}

std::string CALENDAR_DETAILS::ToText() const {
    std::string t;
    t = AppendLabelLine(t, ToEventLocalTimeText(strStartTime), "START TIME");
    t = AppendLabelLine(t, ToEventLocalTimeText(strEndTime), "END TIME");
    t = AppendLabelLine(t, strLocation, "LOCATION");
    t = AppendLabelLine(t, strTimeZone, "TIME ZONE");
    t = AppendLabelLine(t, strAttendeeList, "ALL ATTENDIES");
    t = AppendLabelLine(t, ToEventLocalTimeText(strOriginalReminderTime), "ORIGINAL REMINDER TIME");
    t = AppendLabelLine(t, YesNoText(strIsAllDayEvent), "ALL DAY EVENT");
    t = AppendLabelLine(t, YesNoText(strIsPrivate), "PRIVATE EVENT");
    t = AppendLabelLine(t, YesNoText(strIsRecurring), "RECURRING EVENT");
    return t;
}

std::string TASK_DETAILS::ToItemFileText() const {
    std::string t;
    t = AppendItemBlock(t, DateTextToFileTimeText(strStartDateTime), "START DATE");
    t = AppendItemBlock(t, DateTextToFileTimeText(strDueDateTime), "DUE DATE");
    return t;
}

std::string TASK_DETAILS::ToText() const {
    std::string t;
    t = AppendLabelLine(t, strStartDateTime, "START DATE");
    t = AppendLabelLine(t, strDueDateTime, "DUE DATE");
    t = AppendLabelLine(t, strReminderTime, "REMINDER TIME");
    return t;
}

std::string CNT_DETAILS::ToItemFileText() const {
    const std::pair<const char*, const std::string*> rows[] = {
        {"YOMI COMPANY NAME", &strBusinessCompany},
        {"FILE UNDER", &strDisplayName},
        {"DEPARTMENT", &strBusinessDepartment},
        {"POSTAL ADDRESS ID", &strHomeZip},
        {"HTML WEBPAGE", &strBusinessHomePage},
        {"YOMI FIRST NAME", &strFirstName},
        {"YOMI LAST NAME", &strLastName},
        {"WORK ADDRESS STREET", &strBusinessStreetAddress},
        {"WORK ADDRESS CITY", &strBusinessCity},
        {"WORK ADDRESS STATE", &strBusinessState},
        {"WORK ADDRESS POSTAL CODE", &strBusinessZip},
        {"WORK ADDRESS COUNTRY", &strBusinessCountry},
        {"INSTANT MESSAGING ADDRESS", &strIMAddress},
        {"EMAIL1 EMAIL ADDRESS", &strEmailAddress1},
        {"EMAIL2 EMAIL ADDRESS", &strEmailAddress2},
        {"EMAIL3 EMAIL ADDRESS", &strEmailAddress3},
        {"BUSINESS TELEPHONE NUMBER", &strBusinessPhone},
        {"HOME TELEPHONE NUMBER", &strHomePhone},
        {"SURNAME", &strLastName},
        {"ORIGINAL DISPLAY NAME", &strDisplayName},
        {"COMPANY NAME", &strBusinessCompany},
        {"TITLE", &strTitle},
        {"DEPARTMENT NAME", &strBusinessDepartment},
        {"PRIMARY TELEPHONE NUMBER", &strMainPhone},
        {"BUSINESS2 TELEPHONE NUMBER", &strBusinessPhone2},
        {"MOBILE TELEPHONE NUMBER", &strCellPhone},
        {"PAGER TELEPHONE NUMBER", &strPager},
        {"BUSINESS FAX NUMBER", &strBusinessFax},
        {"HOME FAX NUMBER", &strHomeFax},
        {"COUNTRY", &strHomeCountry},
        {"BUSINESS ADDRESS COUNTRY", &strBusinessCountry},
        {"BUSINESS ADDRESS CITY", &strBusinessCity},
        {"STATE OR PROVINCE", &strHomeState},
        {"BUSINESS ADDRESS  STATE OR PROVINCE", &strBusinessState},
        {"STREET ADDRESS", &strHomeStreetAddress},
        {"BUSINESS ADDRESS STREET", &strBusinessStreetAddress},
        {"POSTAL CODE", &strHomeZip},
        {"BUSINESS ADDRESS POSTAL CODE", &strBusinessZip},
        {"ASSISTANT TELEPHONE NUMBER", &strAssistantPhone},
        {"HOME2 TELEPHONE NUMBER", &strHomePhone2},
        {"HOBBIES", &strInterests},
        {"MIDDLE NAME", &strMiddleName},
        {"PROFESSION", &strBusinessTitle},
        {"SPOUSE NAME", &strSpousesName},
        {"NICKNAME", &strNickName},
        {"PERSONAL HOME PAGE", &strHomeWebPage},
        {"BUSINESS HOME PAGE", &strBusinessHomePage},
        {"HOME ADDRESS CITY", &strHomeCity},
        {"HOME ADDRESS COUNTRY", &strHomeCountry},
        {"HOME ADDRESS POSTAL CODE", &strHomeZip},
        {"HOME ADDRESS STATE OR PROVINCE", &strHomeState},
        {"HOME ADDRESS STREET", &strHomeStreetAddress},
    };
    std::string t;
    for (const auto& r : rows) t = AppendItemBlock(t, *r.second, r.first);
    t = AppendItemBlock(t, DateTextToFileTimeText(strAnniversary), "WEDDING_ANNIVERSARY");
    t = AppendItemBlock(t, DateTextToFileTimeText(strBirthday), "BIRTHDAY");
    return t;
}

std::string CNT_DETAILS::ToText() const {
    // nullptr label: a section header, appended as it stands.
    const std::pair<const char*, const std::string*> rows[] = {
        {"First Name", &strFirstName},
        {"Middle Name", &strMiddleName},
        {"Last Name", &strLastName},
        {"Age", &strAge},
        {"BirthDay", &strBirthday},
        {"Job Title", &strBusinessTitle},
        {"Office", &strBusinessOffice},
        {"Department", &strBusinessDepartment},
        {"Company", &strBusinessCompany},
        {"\r\nPHONE DETAILS:\r\n", nullptr},
        {"Mobile", &strCellPhone},
        {"Primary Phone", &strMainPhone},
        {"Work Phone1", &strBusinessPhone},
        {"Work Phone2", &strBusinessPhone2},
        {"Home Phone1", &strHomePhone},
        {"Home Phone2", &strHomePhone2},
        {"Work Fax", &strBusinessFax},
        {"Home Fax", &strHomeFax},
        {"Pager", &strPager},
        {"Assistant", &strAssistantPhone},
        {"Phone1", &strCustomPhone1},
        {"Phone2", &strCustomPhone2},
        {"Phone3", &strCustomPhone3},
        {"Phone4", &strCustomPhone4},
        {"\r\nINTERNET DETAILS:\r\n", nullptr},
        {"Default Email Address", &strDefaultEmailAddress},
        {"Default IM-Address", &strDefaultIMAddress},
        {"Work Email Address(s)", &strEmailAddress1},
        {"Home Email Address(s)", &strEmailAddress2},
        {"Other Email Address(s)", &strEmailAddress3},
        {"IM Address(s)", &strIMAddress},
        {"Work Web Page", &strBusinessHomePage},
        {"Home Web Page", &strHomeWebPage},
        {"\r\nADDRESS(s) DETAILS:\r\nWORK :\r\n", nullptr},
        {"Street", &strBusinessStreetAddress},
        {"City", &strBusinessCity},
        {"State", &strBusinessState},
        {"Country", &strBusinessCountry},
        {"ZipCode", &strBusinessZip},
        {"HOME :\r\n ", nullptr},
        {"Street", &strHomeStreetAddress},
        {"City", &strHomeCity},
        {"State", &strHomeState},
        {"Country", &strHomeCountry},
        {"ZipCode", &strHomeZip},
        {"\r\nPERSONAL DETAILS:\r\n", nullptr},
        {"AstrologySign", &strAstrologySign},
        {"NickName", &strNickName},
        {"Title", &strTitle},
        {"Interests", &strInterests},
        {"BloodType", &strBloodType},
        {"SpousesName", &strSpousesName},
        {"Anniversary", &strAnniversary},
        {"Children", &strChildren},
        {"NameSuffix", &strNameSuffix},
        {"CustomDate1", &strCustomDate1},
        {"CustomDate2", &strCustomDate2},
        {"\r\nCUSTOMDATA DETAILS:\r\n", nullptr},
        {"Custom1Data", &strCustom1Data},
        {"Custom2Data", &strCustom2Data},
        {"Custom3Data", &strCustom3Data},
        {"Custom4Data", &strCustom4Data},
        {"Custom5Data", &strCustomData5},
        {"Custom6Data", &strCustomData6},
        {"Custom7Data", &strCustomData7},
        {"Custom8Data", &strCustomData8},
    };
    std::string t = mm::AsciiUpper(strDisplayName + "\r\n\n");
    for (const auto& r : rows) t = r.second ? AppendLabelLine(t, *r.second, r.first) : t + r.first;
    return t;
}
