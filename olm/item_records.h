// The records of the items of an Outlook for Mac archive: one structure per kind that is
// not mail (calendar event, contact, task, note). Every field is UTF-8 text as the item
// parser stored it; dates stay texts "YYYY-MM-DD HH:MM:SS".
//
// Each record's fields are listed once, with the XML element that fills them, in the
// OLM_*_FIELDS lists below; the structures, their element tables and their generic
// operations are generated from those lists.
#pragma once

#include <cstddef>
#include <string>

// OLM_ITEM_KIND: the kind of the last file of several items that the parser read.
enum OLM_ITEM_KIND : int {
    OLM_KIND_MAIL = 0,
    OLM_KIND_CONTACTS = 1,
    OLM_KIND_CALENDAR = 2,
    OLM_KIND_TASKS = 3,
    OLM_KIND_NOTES = 4,
};

// How the parser stores an element's value.
enum class OlmValueForm {
    Text,         // the element text, entities decoded
    Date,         // IsoDateToText of the text
    LocalDate,    // IsoDateToText, then UtcTextToLocal
    BareAddress,  // ExtractAddress mode 1
    Special,      // stored by a rule of its own (lists)
    None,         // no element fills the field
};

// X(field, element, form)
#define OLM_CALENDAR_FIELDS(X)                                                   \
    X(strAttendeeList, "OPFCalendarEventCopyAttendeeList", Special)              \
    X(strOrganizer, "OPFCalendarEventCopyOrganizer", Special)                    \
    X(strDescription, "OPFCalendarEventCopyDescription", Text)                   \
    X(strDescriptionPlain, "OPFCalendarEventCopyDescriptionPlain", Text)         \
    X(strEndTime, "OPFCalendarEventCopyEndTime", Date)                           \
    X(strFreeBusyStatus, "OPFCalendarEventCopyFreeBusyStatus", Text)             \
    X(strLocation, "OPFCalendarEventCopyLocation", Text)                         \
    X(strModDate, "OPFCalendarEventCopyModDate", LocalDate)                      \
    X(strOriginalReminderTime, "OPFCalendarEventCopyOriginalReminderTime", Date) \
    X(strReminderDelta, "OPFCalendarEventCopyReminderDelta", Text)               \
    X(strReminderTime, "OPFCalendarEventCopyReminderTime", Date)                 \
    X(strStartTime, "OPFCalendarEventCopyStartTime", Date)                       \
    X(strSummary, "OPFCalendarEventCopySummary", Text)                           \
    X(strTimeZone, "OPFCalendarEventCopyTimeZone", Text)                         \
    X(strUUID, "OPFCalendarEventCopyUUID", Text)                                 \
    X(strHasReminder, "OPFCalendarEventGetHasReminder", Text)                    \
    X(strIsAllDayEvent, "OPFCalendarEventGetIsAllDayEvent", Text)                \
    X(strIsPrivate, "OPFCalendarEventGetIsPrivate", Text)                        \
    X(strIsRecurring, "OPFCalendarEventIsRecurring", Text)                       \
    X(strIsOwner, "OPFCalendarEventSetIsOwner", Text)                            \
    X(strCategoryList, "OPFCalendarEventCopyCategoryList", Special)

#define OLM_TASK_FIELDS(X)                                     \
    X(strDueDateTime, "OPFTaskCopyDueDateTime", LocalDate)     \
    X(strModDate, "OPFTaskCopyModDate", LocalDate)             \
    X(strName, "OPFTaskCopyName", Text)                        \
    X(strNote, "OPFTaskCopyNote", Text)                        \
    X(strNotePlain, "OPFTaskCopyNotePlain", Text)              \
    X(strReminderTime, "OPFTaskCopyReminderTime", LocalDate)   \
    X(strStartDateTime, "OPFTaskCopyStartDateTime", LocalDate) \
    X(strPriority, "OPFTaskGetPriority", Text)

#define OLM_NOTE_FIELDS(X)                            \
    X(strTitle, "OPFNoteCopyTitle", Text)             \
    X(strModDate, "OPFNoteCopyModDate", LocalDate)    \
    X(strNonHTMLText, "OPFNoteCopyNonHTMLText", Text) \
    X(strCategoryName, "", None)                      \
    X(strHTMLText, "", None)

#define OLM_CONTACT_FIELDS(X)                                                   \
    X(strCanDelete, "OPFContactCanDelete", Text)                                \
    X(strCanEdit, "OPFContactCanEdit", Text)                                    \
    X(strCellPhone, "OPFContactCopyCellPhone", Text)                            \
    X(strMainPhone, "OPFContactMainPhone", Text)                                \
    X(strAssistantPhone, "OPFContactCopyAssistantPhone", Text)                  \
    X(strCustomPhone1, "OPFContactCopyCustomPhone1", Text)                      \
    X(strCustomPhone2, "OPFContactCopyCustomPhone2", Text)                      \
    X(strCustomPhone3, "OPFContactCopyCustomPhone3", Text)                      \
    X(strCustomPhone4, "OPFContactCopyCustomPhone4", Text)                      \
    X(strPager, "OPFContactCopyPager", Text)                                    \
    X(strFirstName, "OPFContactCopyFirstName", Text)                            \
    X(strLastName, "OPFContactCopyLastName", Text)                              \
    X(strMiddleName, "OPFContactCopyMiddleName", Text)                          \
    X(strNickName, "OPFContactCopyNickName", Text)                              \
    X(strAge, "OPFContactCopyAge", Text)                                        \
    X(strNameSuffix, "OPFContactCopySetNameSuffix", Text)                       \
    X(strSpousesName, "OPFContactCopySpousesName", Text)                        \
    X(strTitle, "OPFContactCopyTitle", Text)                                    \
    X(strAnniversary, "OPFContactCopyAnniversary", Date)                        \
    X(strAstrologySign, "OPFContactCopyAstrologySign", Text)                    \
    X(strBirthday, "OPFContactCopyBirthday", Date)                              \
    X(strBloodType, "OPFContactCopyBloodType", Text)                            \
    X(strChildren, "OPFContactCopyChildren", Text)                              \
    X(strInterests, "OPFContactCopyInterests", Text)                            \
    X(strEmailAddress1, "", Special)                                            \
    X(strEmailAddress2, "", Special)                                            \
    X(strEmailAddress3, "", Special)                                            \
    X(strIMAddress, "", Special)                                                \
    X(strBusinessStreetAddress, "OPFContactCopyBusinessStreetAddress", Text)    \
    X(strBusinessCity, "OPFContactCopyBusinessCity", Text)                      \
    X(strBusinessState, "OPFContactCopyBusinessState", Text)                    \
    X(strBusinessZip, "OPFContactCopyBusinessZip", Text)                        \
    X(strBusinessCountry, "OPFContactCopyBusinessCountry", Text)                \
    X(strBusinessCompany, "OPFContactCopyBusinessCompany", Text)                \
    X(strBusinessDepartment, "OPFContactCopyBusinessDepartment", Text)          \
    X(strBusinessOffice, "OPFContactCopyBusinessOffice", Text)                  \
    X(strBusinessTitle, "OPFContactCopyBusinessTitle", Text)                    \
    X(strBusinessFax, "OPFContactCopyBusinessFax", Text)                        \
    X(strBusinessPhone, "OPFContactCopyBusinessPhone", Text)                    \
    X(strBusinessPhone2, "OPFContactCopyBusinessPhone2", Text)                  \
    X(strBusinessHomePage, "OPFContactCopyBusinessHomePage", Text)              \
    X(strCustomDate1, "OPFContactCopyCustomDate1", Text)                        \
    X(strCustomDate2, "OPFContactCopyCustomDate2", Text)                        \
    X(strCustom1Data, "OPFContactCopyCustom1Data", Text)                        \
    X(strCustom2Data, "OPFContactCopyCustom2Data", Text)                        \
    X(strCustom3Data, "OPFContactCopyCustom3Data", Text)                        \
    X(strCustom4Data, "OPFContactCopyCustom4Data", Text)                        \
    X(strCustomData5, "OPFContactCustomData5", Text)                            \
    X(strCustomData6, "OPFContactCustomData6", Text)                            \
    X(strCustomData7, "OPFContactCustomData7", Text)                            \
    X(strCustomData8, "OPFContactCustomData8", Text)                            \
    X(strDefaultEmailAddress, "OPFContactCopyDefaultEmailAddress", BareAddress) \
    X(strDefaultIMAddress, "OPFContactCopyDefaultIMAddress", BareAddress)       \
    X(strDisplayName, "OPFContactCopyDisplayName", Text)                        \
    X(strContactImage, "OPFContactCopyContactImage", Text)                      \
    X(strFuriganaChildrensNames, "OPFContactCopyFuriganaChildrensNames", Text)  \
    X(strHomeStreetAddress, "OPFContactCopyHomeStreetAddress", Text)            \
    X(strHomeCity, "OPFContactCopyHomeCity", Text)                              \
    X(strHomeState, "OPFContactCopyHomeState", Text)                            \
    X(strHomeCountry, "OPFContactCopyHomeCountry", Text)                        \
    X(strHomeZip, "OPFContactCopyHomeZip", Text)                                \
    X(strHomeFax, "OPFContactCopyHomeFax", Text)                                \
    X(strHomePhone, "OPFContactCopyHomePhone", Text)                            \
    X(strHomePhone2, "OPFContactCopyHomePhone2", Text)                          \
    X(strHomeWebPage, "OPFContactCopyHomeWebPage", Text)                        \
    X(strModDate, "OPFContactCopyModDate", Date)                                \
    X(strFlagStatus, "OPFContactGetFlagStatus", Text)                           \
    X(strIsJapaneseContact, "OPFContactIsJapaneseContact", Text)                \
    X(strNotes, "OPFContactCopyNotes", Text)                                    \
    X(strNotesPlain, "OPFContactCopyNotesPlain", Text)                          \
    X(strContactType, "OPFContactType", Text)

// One row of a record's field table: the field's name, its element, its form.
struct OlmFieldInfo {
    const char* field;
    const char* element;
    OlmValueForm form;
};

#define OLM_DECLARE_MEMBER(f, e, k) std::string f;

#define OLM_DECLARE_RECORD(Type)                                          \
    /* Every field empty. */                                              \
    void Reset();                                                         \
    /* True when every field is empty. */                                 \
    bool IsEmpty() const;                                                 \
    void CopyFrom(const Type& source) { *this = source; }                 \
    static size_t FieldCount();                                           \
    static const OlmFieldInfo& Field(size_t index);                       \
    std::string& Value(size_t index);                                     \
    const std::string& Value(size_t index) const;                         \
    /* The field that ELEMENT fills (exact comparison); null for none. */ \
    std::string* FieldOfElement(const std::string& element, OlmValueForm* form);

struct CALENDAR_DETAILS {
    OLM_CALENDAR_FIELDS(OLM_DECLARE_MEMBER)
    OLM_DECLARE_RECORD(CALENDAR_DETAILS)

    // The label-block and label-line renderings.
    std::string ToItemFileText() const;
    std::string ToText() const;
    // The offset of the event's own time zone ("(UTC+05:30) ..."): hours and minutes, both
    // negative west of UTC.
    void GetTimeZoneOffset(int& hours, int& minutes) const;
    // DATE moved by the event's time-zone offset; the date moves with the hour.
    std::string ToEventLocalTimeText(const std::string& date) const;
};

struct TASK_DETAILS {
    OLM_TASK_FIELDS(OLM_DECLARE_MEMBER)
    OLM_DECLARE_RECORD(TASK_DETAILS)
    std::string ToItemFileText() const;
    std::string ToText() const;
};

struct NOTE_DETAILS {
    OLM_NOTE_FIELDS(OLM_DECLARE_MEMBER)
    OLM_DECLARE_RECORD(NOTE_DETAILS)
};

struct CNT_DETAILS {
    OLM_CONTACT_FIELDS(OLM_DECLARE_MEMBER)
    OLM_DECLARE_RECORD(CNT_DETAILS)
    std::string ToItemFileText() const;
    std::string ToText() const;
};

#undef OLM_DECLARE_MEMBER
#undef OLM_DECLARE_RECORD
