#include "olm/item_parser.h"

#include <strings.h>

#include <pugixml.hpp>
#include <sstream>

#include "olm/item_dates.h"
#include "platform/mime/charset.h"

namespace {

// Element trees deeper than this are not walked further (archive items are a few levels deep).
constexpr int kMaxDepth = 256;

const char* const kFieldPrefixes[] = {"OPFM", "OPFContact", "OPFCalendar", "OPFTask", "OPFNote"};

bool SameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool HasFieldPrefix(const std::string& tag) {
    for (const char* p : kFieldPrefixes) {
        if (tag.rfind(p, 0) == 0) return true;
    }
    return false;
}

// The element's own text: its text and CDATA children joined.
std::string OwnText(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    return text;
}

std::string XmlText(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// The text between the attribute's opening quote (SKIP characters after the name's start)
// and the next double quote; empty when either is missing.
std::string AttributeAfter(const std::string& text, const char* name, size_t skip) {
    size_t p = text.find(name);
    if (p == std::string::npos || p + skip > text.size()) return std::string();
    size_t start = p + skip;
    size_t end = text.find('"', start);
    if (end == std::string::npos) return std::string();
    return text.substr(start, end - start);
}

}  // namespace

struct COlmItemParser::Walker {
    COlmItemParser& parser;

    // INFIELD: this node lies below the element that set the current field.
    void Walk(const pugi::xml_node& node, bool inField, int depth) {
        if (depth > kMaxDepth) return;
        bool startsField = Visit(node, inField);
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element)
                Walk(c, startsField || (inField && !parser.m_strCurrentElement.empty()), depth + 1);
        }
    }

    // Answers whether the node's children carry values of a field it opened or is in.
    bool Visit(const pugi::xml_node& node, bool inField) {
        std::string tag = node.name();
        std::string text = OwnText(node);
        bool textEmpty = text.empty();
        COlmItemParser& p = parser;

        if (SameNoCase(tag, "CONTACTS")) p.m_nItemKind = OLM_KIND_CONTACTS;
        else if (SameNoCase(tag, "appointments")) p.m_nItemKind = OLM_KIND_CALENDAR;
        else if (SameNoCase(tag, "tasks")) p.m_nItemKind = OLM_KIND_TASKS;
        else if (SameNoCase(tag, "notes")) p.m_nItemKind = OLM_KIND_NOTES;
        else if (SameNoCase(tag, "CONTACT")) Close(p.m_contact, p.m_listContacts);
        else if (SameNoCase(tag, "appointment")) Close(p.m_calendar, p.m_listCalendar);
        else if (SameNoCase(tag, "task")) Close(p.m_task, p.m_listTasks);
        else if (SameNoCase(tag, "note")) Close(p.m_note, p.m_listNotes);

        if (HasFieldPrefix(tag)) {
            p.m_strCurrentElement = tag;
            if (textEmpty) return true;
            p.DispatchValue(text);
            return true;
        }
        // A value of an element without a prefix belongs to the field it lies in (an address,
        // attachment, attendee or category snippet); outside a field it is nobody's value.
        if (inField) p.DispatchValue(textEmpty ? XmlText(node) : text);
        return inField;
    }

    template <typename R>
    void Close(R& pending, std::vector<R>& list) {
        if (!pending.IsEmpty()) {
            list.push_back(pending);
            pending.Reset();
        }
        // A new item starts: no value of the item before may run into it.
        parser.m_strCurrentElement.clear();
    }
};

bool COlmItemParser::ParseItemFile(const std::string& path) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto)) return false;
    return ParseDocument(&doc);
}

bool COlmItemParser::ParseItemText(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return false;
    return ParseDocument(&doc);
}

bool COlmItemParser::ParseDocument(const void* document) {
    const auto& doc = *static_cast<const pugi::xml_document*>(document);
    pugi::xml_node root = doc.document_element();
    if (!root) return false;
    m_listContacts.clear();
    m_listCalendar.clear();
    m_listTasks.clear();
    m_listNotes.clear();
    m_contact.Reset();
    m_calendar.Reset();
    m_task.Reset();
    m_note.Reset();
    // A file starts with no field open.
    m_strCurrentElement.clear();

    Walker w{*this};
    w.Walk(root, false, 0);

    // The last item of a file of several items is closed by the file's end.
    switch (m_nItemKind) {
        case OLM_KIND_CONTACTS: m_listContacts.push_back(m_contact); break;
        case OLM_KIND_CALENDAR: m_listCalendar.push_back(m_calendar); break;
        case OLM_KIND_TASKS: m_listTasks.push_back(m_task); break;
        case OLM_KIND_NOTES: m_listNotes.push_back(m_note); break;
        default: break;
    }
    if (m_strReceivedTime.empty()) m_strReceivedTime = !m_strSentTime.empty() ? m_strSentTime : m_strModDate;
    return true;
}

void COlmItemParser::ResetMailFields() {
    m_strCurrentElement.clear();
    for (std::string* f : {&m_strBody,
                           &m_strCC,
                           &m_strBCC,
                           &m_strFrom,
                           &m_strFlagStatus,
                           &m_strHTMLBody,
                           &m_strModDate,
                           &m_strReceivedTime,
                           &m_strSentTime,
                           &m_strSubject,
                           &m_strThreadTopic,
                           &m_strTo,
                           &m_strHasRichText,
                           &m_strIsRead,
                           &m_strPriority,
                           &m_strAttachmentList,
                           &m_strHasHTML,
                           &m_strDueDateTime,
                           &m_strStartDateTime,
                           &m_strCompletedDateTime,
                           &m_strReminderDateTime,
                           &m_strMessageId,
                           &m_strSender})
        f->clear();
    m_toEntries.clear();
    m_ccEntries.clear();
    m_bccEntries.clear();
}

void COlmItemParser::CopyCalendarList(std::vector<CALENDAR_DETAILS>& t) const {
    t.insert(t.end(), m_listCalendar.begin(), m_listCalendar.end());
}
void COlmItemParser::CopyTaskList(std::vector<TASK_DETAILS>& t) const {
    t.insert(t.end(), m_listTasks.begin(), m_listTasks.end());
}
void COlmItemParser::CopyNoteList(std::vector<NOTE_DETAILS>& t) const {
    t.insert(t.end(), m_listNotes.begin(), m_listNotes.end());
}
void COlmItemParser::CopyContactList(std::vector<CNT_DETAILS>& t) const {
    t.insert(t.end(), m_listContacts.begin(), m_listContacts.end());
}

void COlmItemParser::AddToAddressList(std::string& field, std::vector<std::string>& entries, const std::string& value) {
    std::string address = ExtractAddress(value, 0);
    if (address.empty()) return;
    for (const std::string& e : entries) {
        if (e == address) return;
    }
    entries.push_back(address);
    field = field.empty() ? address : field + ";" + address;
}

void COlmItemParser::DispatchValue(const std::string& value) {
    const std::string& el = m_strCurrentElement;
    if (el.empty()) return;
    using olm::IsoDateToText;
    using olm::UtcTextToLocal;
    struct MailRow {
        const char* element;
        std::string COlmItemParser::*field;
        int form;  // 0 text, 1 date
    };
    static const MailRow mailRows[] = {
        {"OPFMessageGetHasHTML", &COlmItemParser::m_strHasHTML, 0},
        {"OPFMessageCopyBody", &COlmItemParser::m_strBody, 0},
        {"OPFMessageCopyGetFlagStatus", &COlmItemParser::m_strFlagStatus, 0},
        {"OPFMessageCopyHTMLBody", &COlmItemParser::m_strHTMLBody, 0},
        {"OPFMessageCopyModDate", &COlmItemParser::m_strModDate, 1},
        {"OPFMessageCopyReceivedTime", &COlmItemParser::m_strReceivedTime, 1},
        {"OPFMessageCopySentTime", &COlmItemParser::m_strSentTime, 1},
        {"OPFMessageCopySubject", &COlmItemParser::m_strSubject, 0},
        {"OPFMessageCopyThreadTopic", &COlmItemParser::m_strThreadTopic, 0},
        {"OPFMessageGetHasRichText", &COlmItemParser::m_strHasRichText, 0},
        {"OPFMessageGetIsRead", &COlmItemParser::m_strIsRead, 0},
        {"OPFMessageGetPriority", &COlmItemParser::m_strPriority, 0},
        {"OPFMessageCopyDueDateTime", &COlmItemParser::m_strDueDateTime, 1},
        {"OPFMessageCopyStartDateTime", &COlmItemParser::m_strStartDateTime, 1},
        {"OPFMessageCopyCompletedDateTime", &COlmItemParser::m_strCompletedDateTime, 1},
        {"OPFMessageCopyReminderDateTime", &COlmItemParser::m_strReminderDateTime, 1},
        {"OPFMessageCopyMessageID", &COlmItemParser::m_strMessageId, 0},
    };
    for (const MailRow& r : mailRows) {
        if (el == r.element) {
            this->*(r.field) = r.form == 1 ? IsoDateToText(value) : value;
            return;
        }
    }
    if (el == "OPFMessageCopyFromAddresses") {
        m_strFrom = ExtractAddress(value, 0);
        return;
    }
    if (el == "OPFMessageCopySenderAddress") {
        m_strSender = ExtractAddress(value, 0);
        return;
    }
    if (el == "OPFMessageCopyToAddresses") return AddToAddressList(m_strTo, m_toEntries, value);
    if (el == "OPFMessageCopyCCAddresses") return AddToAddressList(m_strCC, m_ccEntries, value);
    if (el == "OPFMessageCopyBCCAddresses") return AddToAddressList(m_strBCC, m_bccEntries, value);
    if (el == "OPFMessageCopyAttachmentList") {
        if (m_strAttachmentList.find(value) == std::string::npos) m_strAttachmentList += value;
        return;
    }

    auto store = [&](std::string& field, OlmValueForm form) {
        switch (form) {
            case OlmValueForm::Text: field = value; break;
            case OlmValueForm::Date: field = IsoDateToText(value); break;
            case OlmValueForm::LocalDate: field = UtcTextToLocal(IsoDateToText(value)); break;
            case OlmValueForm::BareAddress: field = ExtractAddress(value, 1); break;
            default: break;
        }
    };
    // Contacts: the two address lists by entry type, the rest by the field table.
    if (el == "OPFContactCopyEmailAddressList" || el == "OPFContactCopyIMAddressList") {
        int type = GetEmailAddressType(value);
        std::string* field = nullptr;
        if (el == "OPFContactCopyIMAddressList") field = type == 5 ? &m_contact.strIMAddress : nullptr;
        else if (type == 0) field = &m_contact.strEmailAddress1;
        else if (type == 1) field = &m_contact.strEmailAddress2;
        else if (type == 2) field = &m_contact.strEmailAddress3;
        if (field) {
            std::string a = ExtractAddress(value, 1);
            *field = field->empty() ? a : *field + "; " + a;
        }
    } else {
        OlmValueForm form{};
        if (std::string* f = m_contact.FieldOfElement(el, &form)) store(*f, form);
    }
    // Calendar: the attendee and category lists, the rest by the table.
    if (el == "OPFCalendarEventCopyOrganizer") {
        // An address element, or the organizer's address as text.
        m_calendar.strOrganizer = value.find("emailAddress") != std::string::npos ? ExtractAddress(value, 0) : value;
    } else if (el == "OPFCalendarEventCopyAttendeeList") {
        std::string a = ExtractAddress(value, 2);
        m_calendar.strAttendeeList = m_calendar.strAttendeeList.empty() ? a : m_calendar.strAttendeeList + ";" + a;
    } else if (el == "OPFCalendarEventCopyCategoryList") {
        std::string names = CollectCategoryNames(value);
        m_calendar.strCategoryList = m_calendar.strCategoryList.empty() ? names
                                                                        : m_calendar.strCategoryList + "," + names;
    } else {
        OlmValueForm form{};
        if (std::string* f = m_calendar.FieldOfElement(el, &form)) store(*f, form);
    }
    OlmValueForm form{};
    if (std::string* f = m_task.FieldOfElement(el, &form)) store(*f, form);
    if (std::string* f = m_note.FieldOfElement(el, &form)) store(*f, form);
}

std::string COlmItemParser::DecodeEntities(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            size_t semi = text.find(';', i);
            if (semi != std::string::npos && semi - i <= 10) {
                std::string ent = text.substr(i + 1, semi - i - 1);
                std::string rep;
                if (ent == "amp") rep = "&";
                else if (ent == "lt") rep = "<";
                else if (ent == "gt") rep = ">";
                else if (ent == "quot") rep = "\"";
                else if (ent == "apos") rep = "'";
                else if (ent.size() > 1 && ent[0] == '#') {
                    char32_t cp = 0;
                    bool hex = ent[1] == 'x' || ent[1] == 'X';
                    bool ok = ent.size() > (hex ? 2u : 1u);
                    for (size_t k = hex ? 2 : 1; k < ent.size() && ok; ++k) {
                        char c = ent[k];
                        int d = c >= '0' && c <= '9'          ? c - '0'
                                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                              : -1;
                        if (d < 0 || cp > 0x10FFFF) ok = false;
                        else cp = cp * (hex ? 16 : 10) + char32_t(d);
                    }
                    if (ok) mime::AppendUtf8OrReplacement(rep, cp);
                }
                if (!rep.empty()) {
                    out += rep;
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

std::string COlmItemParser::ExtractAddress(const std::string& xml, int mode) {
    std::string text = xml;
    if (mode == 0) {
        size_t p = text.find("emailAddress");
        if (p == std::string::npos) return std::string();
        text = text.substr(p);
    }
    std::string name = DecodeEntities(AttributeAfter(text, "OPFContactEmailAddressName", 28));
    std::string address = DecodeEntities(AttributeAfter(text, "OPFContactEmailAddressAddress", 31));
    if (mode != 0 || name.empty()) return address;
    return name + "<" + address + ">";
}

std::string COlmItemParser::CollectCategoryNames(const std::string& xml) {
    std::string result;
    std::string text = xml;
    for (;;) {
        size_t p = text.find("OPFCategoryCopyName");
        if (p == std::string::npos || p == 0) break;
        size_t eq = text.find('=', p);
        if (eq == std::string::npos || eq + 2 > text.size()) break;
        size_t start = eq + 2;
        size_t end = text.find('"', start);
        if (end == std::string::npos) break;
        std::string name = DecodeEntities(text.substr(start, end - start));
        result = result.empty() ? name : result + "," + name;
        text = text.substr(end + 1);
    }
    return result;
}

int COlmItemParser::GetEmailAddressType(const std::string& xml) {
    size_t p = xml.find("OPFContactEmailAddressType");
    size_t at = p == std::string::npos ? 27 : p + 28;
    if (at >= xml.size()) return 0;
    char c = xml[at];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}
