// COlmItemParser: reads one XML item file of an Outlook for Mac archive and fills the mail
// fields (a message file holds one message) or one record per item (a calendar, contacts,
// tasks or notes file). Decisions are made by element names only: container and item
// elements set the kind and close records, elements whose names begin with a field prefix
// choose the field that the values below them go to.
#pragma once

#include <string>
#include <vector>

#include "olm/item_records.h"

class COlmArchiveConverter;

class COlmItemParser {
public:
    COlmItemParser() = default;

    // Loads and walks the file. False (and nothing changed) when the file cannot be read or
    // holds no XML element. The four lists are emptied first; the mail fields and the kind
    // keep their values until ResetMailFields / the caller resets them.
    bool ParseItemFile(const std::string& path);
    // The same for XML text in memory.
    bool ParseItemText(const std::string& xml);
    void ResetMailFields();

    void CopyCalendarList(std::vector<CALENDAR_DETAILS>& target) const;
    void CopyTaskList(std::vector<TASK_DETAILS>& target) const;
    void CopyNoteList(std::vector<NOTE_DETAILS>& target) const;
    void CopyContactList(std::vector<CNT_DETAILS>& target) const;

    // ExtractAddress: mode 0 "Name<address>" (or the bare address) of the first
    // "emailAddress" snippet; modes 1 and 2 the address alone. Entities are decoded.
    static std::string ExtractAddress(const std::string& xml, int mode);
    // Category names of the snippets, joined with ",".
    static std::string CollectCategoryNames(const std::string& xml);
    // The digit of the snippet's OPFContactEmailAddressType attribute; 0 when none.
    static int GetEmailAddressType(const std::string& xml);
    // Decodes the predefined and numeric character entities.
    static std::string DecodeEntities(const std::string& text);

    COlmArchiveConverter* m_pConverter = nullptr;
    int m_nItemKind = OLM_KIND_MAIL;
    CNT_DETAILS m_contact;
    CALENDAR_DETAILS m_calendar;
    TASK_DETAILS m_task;
    NOTE_DETAILS m_note;
    std::vector<CNT_DETAILS> m_listContacts;
    std::vector<CALENDAR_DETAILS> m_listCalendar;
    std::vector<TASK_DETAILS> m_listTasks;
    std::vector<NOTE_DETAILS> m_listNotes;

    std::string m_strCurrentElement;
    std::string m_strBody;
    std::string m_strCC;
    std::string m_strBCC;
    std::string m_strFrom;
    std::string m_strFlagStatus;
    std::string m_strHTMLBody;
    std::string m_strModDate;
    std::string m_strReceivedTime;
    std::string m_strSentTime;
    std::string m_strSubject;
    std::string m_strThreadTopic;
    std::string m_strTo;
    std::string m_strHasRichText;
    std::string m_strIsRead;
    std::string m_strPriority;
    std::string m_strAttachmentList;
    std::string m_strHasHTML;
    std::string m_strDueDateTime;
    std::string m_strStartDateTime;
    std::string m_strCompletedDateTime;
    std::string m_strReminderDateTime;
    std::string m_strMessageId;  // the Message-ID, as the archive gives it
    std::string m_strSender;     // "Name<addr>" or a bare address, as m_strFrom

private:
    struct Walker;
    bool ParseDocument(const void* document);
    void DispatchValue(const std::string& value);
    void AddToAddressList(std::string& field, std::vector<std::string>& entries, const std::string& value);

    // The entries of m_strTo, m_strCC and m_strBCC, compared whole to keep out repeats.
    std::vector<std::string> m_toEntries, m_ccEntries, m_bccEntries;
};
