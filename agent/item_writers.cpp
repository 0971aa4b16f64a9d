#include "agent/item_writers.h"

#include "agent/item_text.h"
#include "platform/mapi/tags.h"

namespace agent {

using outlook::RDOMail;

namespace {

const std::vector<LabelRule> kAppointment = {
    {"START TIME", "Start", LabelValue::Date},
    {"END TIME", "End", LabelValue::Date},
    {"Location", "Location", LabelValue::Text},
    {"Meeting Url", "MeetingWorkspaceURL", LabelValue::Text},
    {"All Attendees", "OptionalAttendees", LabelValue::Text},
    {"To Attendees", "RequiredAttendees", LabelValue::Text},
    {"Net Meeting Server", "NetMeetingServer", LabelValue::Text},
    {"Net Meeting Organizer Alias", "NetMeetingOrganizerAlias", LabelValue::Text},
    {"Net Meeting Document Path Name", "NetMeetingDocPathName", LabelValue::Text},
    {"Net Show URL", "NetShowURL", LabelValue::Text},
    {"Conference Server Password", "ConferenceServerPassword", LabelValue::Text},
    {"Show As", "BusyStatus", LabelValue::Number},
    {"Send As ICAL Boolean", "SendAsICal", LabelValue::True},
    {"Is an online meeting", "IsOnlineMeeting", LabelValue::True},
    {"Net meeting auto start", "NetMeetingAutoStart", LabelValue::True},
    {"Conference server allow", "ConferenceServerAllowExternal", LabelValue::True},
};

const std::vector<LabelRule> kTask = {
    {"START DATE", "StartDate", LabelValue::Date},
    {"DUE DATE", "DueDate", LabelValue::Date},
    {"COMPLETED DATE", "DateCompleted", LabelValue::Date},
    {"TASK OWNER", "Owner", LabelValue::Text},
    {"TASK ROLE", "Role", LabelValue::Text},
};

const std::vector<LabelRule> kJournal = {
    {"START TIME", "Start", LabelValue::Date},      {"END TIME", "End", LabelValue::Date},
    {"TYPE DESCRIPTION", "Type", LabelValue::Text}, {"COMPANY", "Companies", LabelValue::Text},
    {"CATAGORIES", "Categories", LabelValue::Text},
};

const std::vector<LabelRule> kDistList = {
    {"DISTRIBUTION LIST", "DLName", LabelValue::Text},
    {"CONTACT DL ITEM", "AddMemberEx", LabelValue::Member},
};

#define T(label, member) \
    { label, member, LabelValue::Text }
const std::vector<LabelRule> kContact = {
    T("GIVEN NAME", "FirstName"),
    T("YOMI FIRST NAME", "FirstName"),
    T("MIDDLE NAME", "MiddleName"),
    T("SURNAME", "LastName"),
    T("YOMI LAST NAME", "LastName"),
    T("INITIALS", "Initials"),
    T("DISPLAY NAME PREFIX", "Title"),
    T("NICKNAME", "NickName"),
    T("FILE UNDER", "FileAs"),
    T("COMPANY NAME", "CompanyName"),
    T("YOMI COMPANY NAME", "CompanyName"),
    T("TITLE", "JobTitle"),
    T("DEPARTMENT", "Department"),
    T("DEPARTMENT NAME", "Department"),
    T("LOCATION", "OfficeLocation"),
    T("OFFICE LOCATION", "OfficeLocation"),
    T("PROFESSION", "Profession"),
    T("MANAGER NAME", "ManagerName"),
    T("ASSISTANT", "AssistantName"),
    T("SPOUSE NAME", "Spouse"),
    T("HOBBIES", "Hobby"),
    T("LANGUAGE", "Language"),
    T("CUSTOMER ID", "CustomerID"),
    T("GOVERNMENT ID NUMBER", "GovernmentIDNumber"),
    T("ORGANIZATIONAL ID NUMBER", "OrganizationalIDNumber"),
    {"BIRTHDAY", "Birthday", LabelValue::Date},
    {"WEDDING_ANNIVERSARY", "Anniversary", LabelValue::Date},
    T("CONTACT USER FIELD1", "User1"),
    T("CONTACT USER FIELD2", "User2"),
    T("CONTACT USER FIELD3", "User3"),
    T("CONTACT USER FIELD4", "User4"),

    T("EMAIL1 EMAIL ADDRESS", "Email1Address"),
    T("EMAIL1 ADDRESS TYPE", "Email1AddressType"),
    T("EMAIL1 EMAIL TYPE", "Email1AddressType"),
    T("EMAIL1 DISPLAY NAME", "Email1DisplayName"),
    T("EMAIL1 ORIGINAL DISPLAY NAME", "Email1DisplayName"),
    T("EMAIL2 EMAIL ADDRESS", "Email2Address"),
    T("EMAIL2 ADDRESS TYPE", "Email2AddressType"),
    T("EMAIL2 DISPLAY NAME", "Email2DisplayName"),
    T("EMAIL2 ORIGINAL DISPLAY NAME", "Email2DisplayName"),
    T("EMAIL3 EMAIL ADDRESS", "Email3Address"),
    T("EMAIL3 ADDRESS TYPE", "Email3AddressType"),
    T("EMAIL3 DISPLAY NAME", "Email3DisplayName"),
    T("EMAIL3 ORIGINAL DISPLAY NAME", "Email3DisplayName"),
    T("INSTANT MESSAGING ADDRESS", "IMAddress"),
    T("HTML WEBPAGE", "WebPage"),
    T("PERSONAL HOME PAGE", "PersonalHomePage"),
    T("BUSINESS HOME PAGE", "BusinessHomePage"),
    T("FTP SITE", "FTPSite"),

    T("BUSINESS TELEPHONE NUMBER", "BusinessTelephoneNumber"),
    T("BUSINESS2 TELEPHONE NUMBER", "Business2TelephoneNumber"),
    T("OFFICE2 TELEPHONE NUMBER", "Home2TelephoneNumber"),
    T("HOME TELEPHONE NUMBER", "HomeTelephoneNumber"),
    T("HOME2 TELEPHONE NUMBER", "Home2TelephoneNumber"),
    T("PRIMARY TELEPHONE NUMBER", "PrimaryTelephoneNumber"),
    T("PRIMARY FAX NUMBER", "PrimaryTelephoneNumber"),
    T("MOBILE TELEPHONE NUMBER", "MobileTelephoneNumber"),
    T("CELLULAR TELEPHONE NUMBER", "MobileTelephoneNumber"),
    T("CAR TELEPHONE NUMBER", "CarTelephoneNumber"),
    T("RADIO TELEPHONE NUMBER", "RadioTelephoneNumber"),
    T("PAGER TELEPHONE NUMBER", "PagerNumber"),
    T("OTHER TELEPHONE NUMBER", "OtherTelephoneNumber"),
    T("CALLBACK TELEPHONE NUMBER", "CallbackTelephoneNumber"),
    T("ASSISTANT TELEPHONE NUMBER", "AssistantTelephoneNumber"),
    T("COMPANY MAIN PHONE NUMBER", "CompanyMainTelephoneNumber"),
    T("ISDN NUMBER", "ISDNNumber"),
    T("TELEX NUMBER", "TelexNumber"),
    T("TTYTDD PHONE NUMBER", "TTYTDDTelephoneNumber"),
    T("BUSINESS FAX NUMBER", "BusinessFaxNumber"),
    T("HOME FAX NUMBER", "HomeFaxNumber"),
    T("FAX1 EMAIL ADDRESS", "HomeFaxNumber"),
    T("FAX2 EMAIL ADDRESS FAX2", "BusinessFaxNumber"),
    T("FAX3 EMAIL ADDRESS FAX3", "OtherFaxNumber"),

    T("HOME ADDRESS", "HomeAddress"),
    T("HOME ADDRESS STREET", "HomeAddressStreet"),
    T("HOME ADDRESS CITY", "HomeAddressCity"),
    T("HOME ADDRESS STATE OR PROVINCE", "HomeAddressState"),
    T("HOME ADDRESS POSTAL CODE", "HomeAddressPostalCode"),
    T("HOME ADDRESS COUNTRY", "HomeAddressCountry"),
    T("HOME ADDRESS POST OFFICE BOX", "HomeAddressPostOfficeBox"),
    T("HOME ADDRESS COUNTRY CODE", "HomeAddressPostalCode"),
    T("WORK ADDRESS", "BusinessAddress"),
    T("WORK ADDRESS STREET", "BusinessAddressStreet"),
    T("WORK ADDRESS CITY", "BusinessAddressCity"),
    T("WORK ADDRESS STATE", "BusinessAddressState"),
    T("WORK ADDRESS POSTAL CODE", "BusinessAddressPostalCode"),
    T("WORK ADDRESS COUNTRY", "BusinessAddressCountry"),
    T("WORK ADDRESS POST OFFICE BOX", "BusinessAddressPostOfficeBox"),
    T("WORK ADDRESS COUNTRY CODE", "BusinessAddressPostalCode"),
    T("BUSINESS ADDRESS STREET", "BusinessAddressStreet"),
    T("BUSINESS ADDRESS CITY", "BusinessAddressCity"),
    T("BUSINESS ADDRESS  STATE OR PROVINCE", "BusinessAddressState"),
    T("BUSINESS ADDRESS POSTAL CODE", "BusinessAddressPostalCode"),
    T("BUSINESS ADDRESS COUNTRY", "BusinessAddressCountry"),
    T("BUSINESS ADDRESS POST OFFICE BOX", "BusinessAddressPostOfficeBox"),
    T("OTHER ADDRESS", "OtherAddress"),
    T("OTHER ADDRESS STREET", "OtherAddressStreet"),
    T("OTHER ADDRESS CITY", "OtherAddressCity"),
    T("OTHER ADDRESS STATE OR PROVINCE", "OtherAddressState"),
    T("OTHER ADDRESS POSTAL CODE", "OtherAddressPostalCode"),
    T("OTHER ADDRESS COUNTRY", "OtherAddressCountry"),
    T("OTHER ADDRESS POST OFFICE BOX", "OtherAddressPostOfficeBox"),
    T("OTHER ADDRESS COUNTRY CODE", "OtherAddressPostalCode"),
    T("STREET ADDRESS", "HomeAddressStreet"),
    T("STATE OR PROVINCE", "HomeAddressState"),
    T("POSTAL CODE", "HomeAddressPostalCode"),
    T("COUNTRY", "HomeAddressCountry"),
    T("POSTAL ADDRESS ID", "HomeAddressPostalCode"),
    // The store reader takes this value from the business post-office box; it belongs there and
    // not in another address's postal code.
    T("POST OFFICE BOX", "BusinessAddressPostOfficeBox"),
    // "TRANSMITABLE DISPLAY NAME" is a display name, not a telephone number: a contact has no
    // member for it, and it is not stored.
};
#undef T

const std::vector<LabelRule> kNone;

}  // namespace

const std::vector<LabelRule>& LabelRules(int kind) {
    switch (kind) {
        case kBlocksAppointment: return kAppointment;
        case kBlocksTask: return kTask;
        case kBlocksContact: return kContact;
        case kBlocksJournal: return kJournal;
        case kBlocksDistList: return kDistList;
        default: return kNone;
    }
}

const LabelRule* FindLabelRule(int kind, const std::string& label) {
    for (const auto& r : LabelRules(kind))
        if (label == r.label) return &r;
    return nullptr;
}

bool SplitLabelValue(const std::string& block, std::string& label, std::string& value) {
    size_t at = block.find(" : ");
    if (at == std::string::npos) {
        label.clear();
        value.clear();
        return false;
    }
    label = block.substr(0, at);
    value = block.substr(at + 3);
    return true;
}

bool ParseListMember(const std::string& text, std::string& name, std::string& type, std::string& address) {
    name.clear();
    type.clear();
    std::string v = text;
    size_t at = v.find(" TYPE : ");
    if (at != std::string::npos && at > 0) {
        // The store reader writes a blank before the name (" : " then " Name"): it is no part of it.
        size_t start = v.find_first_not_of(' ');
        name = start < at ? v.substr(start, at - start) : std::string();
        v = RemoveText(v.substr(at), " TYPE : ");
    }
    at = v.find(" EMAIL ID : ");
    if (at != std::string::npos && at > 0) {
        type = v.substr(0, at);
        v = RemoveText(v.substr(at), " EMAIL ID : ");
    }
    address = v;
    return !name.empty() && !type.empty() && !address.empty();
}

void SetItemField(int kind, const std::string& label, const std::string& value, RDOMail& item) {
    const LabelRule* rule = FindLabelRule(kind, label);
    if (!rule) return;
    switch (rule->value) {
        case LabelValue::Text: item.SetMember(rule->member, value); break;
        case LabelValue::Date: {
            auto date = ParseLabelDate(value);
            if (!date) throw outlook::AutomationError("not a date: " + value);
            item.SetMember(rule->member, *date);
            break;
        }
        case LabelValue::Number: item.SetMember(rule->member, TextToInt(value)); break;
        case LabelValue::True: item.SetMember(rule->member, true); break;
        case LabelValue::Member: {
            std::string name, type, address;
            if (ParseListMember(value, name, type, address)) item.AddMemberEx(name, address, type);
            break;
        }
    }
}

void SetAppointmentField(const std::string& l, const std::string& v, RDOMail& i) {
    SetItemField(kBlocksAppointment, l, v, i);
}
void SetTaskField(const std::string& l, const std::string& v, RDOMail& i) { SetItemField(kBlocksTask, l, v, i); }
void SetJournalField(const std::string& l, const std::string& v, RDOMail& i) { SetItemField(kBlocksJournal, l, v, i); }
void SetContactField(const std::string& l, const std::string& v, RDOMail& i) { SetItemField(kBlocksContact, l, v, i); }
void SetDistListField(const std::string& l, const std::string& v, RDOMail& i) {
    SetItemField(kBlocksDistList, l, v, i);
}

void ApplyItemBlocks(RDOMail& item, const AGENT_ITEM_RECORD& record, int kind) {
    for (const std::string& block : ItemBlocks(record.body)) {
        std::string label, value;
        if (!SplitLabelValue(block, label, value)) continue;
        try {
            SetItemField(kind, label, value, item);
        } catch (const std::exception&) {
            // A refused value skips its block only.
        }
    }
    if (kind == kBlocksAppointment || kind == kBlocksTask) return;
    // A body of line breaks and blanks only (an empty message part) counts as none; an HTML or
    // RTF body is a body.
    if (item.Body().find_first_not_of(" \t\r\n") != std::string::npos) return;
    if (!item.HTMLBody().empty() || item.Message().props.Has(mapi::TagId(mapi::tags::PR_RTF_COMPRESSED))) return;
    // The item file's lines lost their line feeds on the way; the body gets them back.
    std::string stripped = RemoveText(RemoveText(record.body, "<ITEM>"), "</ITEM>");
    std::string text;
    for (size_t i = 0; i < stripped.size(); ++i) {
        text += stripped[i];
        if (stripped[i] == '\r' && (i + 1 == stripped.size() || stripped[i + 1] != '\n')) text += '\n';
    }
    item.SetBody(text + "\r\n");
}

}  // namespace agent
