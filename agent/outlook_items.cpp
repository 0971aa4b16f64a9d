// The members of the appointment, task, journal, contact and distribution-list objects, the
// attachment collection, distribution-list members and the contact picture, as MAPI properties
// ([MS-OXOCAL], [MS-OXOTASK], [MS-OXOJRNL], [MS-OXOCNTC]).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "agent/outlook_objects.h"
#include "platform/core/atomic_file.h"
#include "platform/core/utf16.h"
#include "platform/items/import_eml.h"
#include "platform/items/item_tags.h"
#include "platform/items/text_util.h"
#include "platform/mapi/tags.h"
#include "platform/core/text_case.h"

namespace outlook {

namespace {

using mapi::FileTime;
using mapi::Guid;
using mapi::MakeTag;
using mapi::NamedKey;
using mapi::PropTag;

// What SetMember demands of the value passed in: Text a std::string, Date a FileTime, Number an
// int32_t, Flag a bool. It describes the input, not the storage: a Text member may be stored as a
// list of strings.
enum class ValueKind { Text, Date, Number, Flag };

// Where a member's value goes: a tagged property, or a named one (set and LID).
struct Target {
    // Put looks at the set pointer, not at this field, to tell the two forms apart.
    PropTag tag;      // tagged: the full tag; named: 0
    const Guid* set;  // named: its property set
    uint32_t lid;
    // For a named property this is the type given to SetNamed. PT_MV_UNICODE here also makes
    // SetMember split a text into a list.
    uint16_t type;
};

// The null set marks the target as tagged. The type is kept twice, inside the tag and on its own,
// so that SetMember can test it the same way for both forms.
Target Tagged(uint16_t id, uint16_t type) { return {MakeTag(id, type), nullptr, 0, type}; }
// Keeps the address of SET, not a copy. The tables below live until the program ends, so the Guid
// has to live as long; a temporary must not be passed.
Target Named(const Guid& set, uint32_t lid, uint16_t type) { return {0, &set, lid, type}; }

// One member may have several targets. SetMember writes the same value to each of them, so that a
// reader of one property finds what a reader of another finds.
struct Member {
    ValueKind kind;
    std::vector<Target> targets;
};

using MemberTable = std::map<std::string, Member>;

Member Text(std::vector<Target> t) { return {ValueKind::Text, std::move(t)}; }
Member Date(std::vector<Target> t) { return {ValueKind::Date, std::move(t)}; }
Member Number(std::vector<Target> t) { return {ValueKind::Number, std::move(t)}; }
Member Flag(std::vector<Target> t) { return {ValueKind::Flag, std::move(t)}; }

constexpr uint16_t S = mapi::PT_UNICODE;
constexpr uint16_t T = mapi::PT_SYSTIME;

Target Appt(uint32_t lid, uint16_t type) { return Named(mapi::PSETID_Appointment, lid, type); }
Target Task(uint32_t lid, uint16_t type) { return Named(mapi::PSETID_Task, lid, type); }
Target Log(uint32_t lid, uint16_t type) { return Named(mapi::PSETID_Log, lid, type); }
Target Addr(uint32_t lid, uint16_t type = S) { return Named(mapi::PSETID_Address, lid, type); }
Target Common(uint32_t lid, uint16_t type) { return Named(mapi::PSETID_Common, lid, type); }

// Bare 16-bit ids, to which Tagged adds the type. The PR_ names taken from mapi::tags are full
// tags and go through TagId where an id is wanted.
constexpr uint16_t PR_START_DATE = 0x0060;
constexpr uint16_t PR_END_DATE = 0x0061;

// Built on the first call and shared afterwards. Start and End each go to three properties: the
// appointment's own, a tagged one and one in the common set. SetMember reads 0x820D and 0x820E
// back to work out the duration, so these two targets must stay in the table.
const MemberTable& AppointmentMembers() {
    static const MemberTable t = {
        {"Start", Date({Appt(0x820D, T), Tagged(PR_START_DATE, T), Common(0x8516, T)})},
        {"End", Date({Appt(0x820E, T), Tagged(PR_END_DATE, T), Common(0x8517, T)})},
        {"Location", Text({Appt(0x8208, S)})},
        {"MeetingWorkspaceURL", Text({Appt(0x8209, S)})},
        {"OptionalAttendees", Text({Appt(0x823C, S)})},
        {"RequiredAttendees", Text({Appt(0x823B, S)})},
        {"NetMeetingServer", Text({Appt(0x8242, S)})},
        {"NetMeetingOrganizerAlias", Text({Appt(0x8243, S)})},
        {"NetMeetingDocPathName", Text({Appt(0x8247, S)})},
        {"NetShowURL", Text({Appt(0x8248, S)})},
        {"ConferenceServerPassword", Text({Appt(0x8249, S)})},
        {"BusyStatus", Number({Appt(0x8205, mapi::PT_LONG)})},
        {"SendAsICal", Flag({Appt(0x8200, mapi::PT_BOOLEAN)})},
        {"IsOnlineMeeting", Flag({Appt(0x8240, mapi::PT_BOOLEAN)})},
        {"NetMeetingAutoStart", Flag({Appt(0x8244, mapi::PT_BOOLEAN)})},
        {"ConferenceServerAllowExternal", Flag({Appt(0x8246, mapi::PT_BOOLEAN)})},
    };
    return t;
}

// StartDate and DueDate are kept in the task set and again in the common set. DateCompleted has
// one target here, but SetMember adds the properties that mark the task complete.
const MemberTable& TaskMembers() {
    static const MemberTable t = {
        {"StartDate", Date({Task(0x8104, T), Common(0x8516, T)})},
        {"DueDate", Date({Task(0x8105, T), Common(0x8517, T)})},
        {"DateCompleted", Date({Task(0x810F, T)})},
        {"Owner", Text({Task(0x811F, S)})},
        {"Role", Text({Task(0x8127, S)})},
    };
    return t;
}

// Companies and Categories take one text but are stored as lists, because their target type is
// PT_MV_UNICODE. The LID 0 of Categories is not used: KeyOf gives that property a string name
// instead.
const MemberTable& JournalMembers() {
    static const MemberTable t = {
        {"Start", Date({Log(0x8706, T), Tagged(PR_START_DATE, T), Common(0x8516, T)})},
        {"End", Date({Log(0x8708, T), Tagged(PR_END_DATE, T), Common(0x8517, T)})},
        {"Type", Text({Log(0x8700, S)})},
        {"Companies", Text({Common(0x8539, mapi::PT_MV_UNICODE)})},
        {"Categories", Text({Named(mapi::PS_PUBLIC_STRINGS, 0, mapi::PT_MV_UNICODE)})},  // "Keywords"
    };
    return t;
}

// The business address parts go to a named and a tagged property, the home and other address parts
// to a tagged one alone. The whole addresses (HomeAddress and the like) are members of their own
// and are not put together from the parts. SetMember finds the e-mail slot from the beginning of
// the name, "Email1" to "Email3", so a new e-mail member has to keep that form.
const MemberTable& ContactMembers() {
    static const MemberTable t = {
        {"FirstName", Text({Tagged(0x3A06, S)})},
        {"MiddleName", Text({Tagged(0x3A44, S)})},
        {"LastName", Text({Tagged(0x3A11, S)})},
        {"Initials", Text({Tagged(0x3A0A, S)})},
        {"Title", Text({Tagged(0x3A45, S)})},
        {"NickName", Text({Tagged(0x3A4F, S)})},
        {"FileAs", Text({Addr(0x8005)})},
        {"CompanyName", Text({Tagged(0x3A16, S)})},
        {"JobTitle", Text({Tagged(0x3A17, S)})},
        {"Department", Text({Tagged(0x3A18, S)})},
        {"OfficeLocation", Text({Tagged(0x3A19, S)})},
        {"Profession", Text({Tagged(0x3A46, S)})},
        {"ManagerName", Text({Tagged(0x3A4E, S)})},
        {"AssistantName", Text({Tagged(0x3A30, S)})},
        {"Spouse", Text({Tagged(0x3A48, S)})},
        {"Hobby", Text({Tagged(0x3A43, S)})},
        {"Language", Text({Tagged(0x3A0C, S)})},
        {"CustomerID", Text({Tagged(0x3A4A, S)})},
        {"GovernmentIDNumber", Text({Tagged(0x3A07, S)})},
        {"OrganizationalIDNumber", Text({Tagged(0x3A10, S)})},
        {"Birthday", Date({Tagged(0x3A42, T)})},
        {"Anniversary", Date({Tagged(0x3A41, T)})},
        {"User1", Text({Addr(0x804F)})},
        {"User2", Text({Addr(0x8050)})},
        {"User3", Text({Addr(0x8051)})},
        {"User4", Text({Addr(0x8052)})},
        {"Email1Address", Text({Addr(0x8083)})},
        {"Email1AddressType", Text({Addr(0x8082)})},
        {"Email1DisplayName", Text({Addr(0x8080)})},
        {"Email2Address", Text({Addr(0x8093)})},
        {"Email2AddressType", Text({Addr(0x8092)})},
        {"Email2DisplayName", Text({Addr(0x8090)})},
        {"Email3Address", Text({Addr(0x80A3)})},
        {"Email3AddressType", Text({Addr(0x80A2)})},
        {"Email3DisplayName", Text({Addr(0x80A0)})},
        {"IMAddress", Text({Addr(0x8062)})},
        {"WebPage", Text({Addr(0x802B)})},
        {"PersonalHomePage", Text({Tagged(0x3A50, S)})},
        {"BusinessHomePage", Text({Tagged(0x3A51, S)})},
        {"FTPSite", Text({Tagged(0x3A4C, S)})},
        {"BusinessTelephoneNumber", Text({Tagged(0x3A08, S)})},
        {"Business2TelephoneNumber", Text({Tagged(0x3A1B, S)})},
        {"HomeTelephoneNumber", Text({Tagged(0x3A09, S)})},
        {"Home2TelephoneNumber", Text({Tagged(0x3A2F, S)})},
        {"PrimaryTelephoneNumber", Text({Tagged(0x3A1A, S)})},
        {"MobileTelephoneNumber", Text({Tagged(0x3A1C, S)})},
        {"CarTelephoneNumber", Text({Tagged(0x3A1E, S)})},
        {"RadioTelephoneNumber", Text({Tagged(0x3A1D, S)})},
        {"PagerNumber", Text({Tagged(0x3A21, S)})},
        {"OtherTelephoneNumber", Text({Tagged(0x3A1F, S)})},
        {"CallbackTelephoneNumber", Text({Tagged(0x3A02, S)})},
        {"AssistantTelephoneNumber", Text({Tagged(0x3A2E, S)})},
        {"CompanyMainTelephoneNumber", Text({Tagged(0x3A57, S)})},
        {"ISDNNumber", Text({Tagged(0x3A2D, S)})},
        {"TelexNumber", Text({Tagged(0x3A2C, S)})},
        {"TTYTDDTelephoneNumber", Text({Tagged(0x3A4B, S)})},
        {"BusinessFaxNumber", Text({Tagged(0x3A24, S)})},
        {"HomeFaxNumber", Text({Tagged(0x3A25, S)})},
        {"OtherFaxNumber", Text({Tagged(0x3A23, S)})},
        {"HomeAddress", Text({Addr(0x801A)})},
        {"HomeAddressStreet", Text({Tagged(0x3A5D, S)})},
        {"HomeAddressCity", Text({Tagged(0x3A59, S)})},
        {"HomeAddressState", Text({Tagged(0x3A5C, S)})},
        {"HomeAddressPostalCode", Text({Tagged(0x3A5B, S)})},
        {"HomeAddressCountry", Text({Tagged(0x3A5A, S)})},
        {"HomeAddressPostOfficeBox", Text({Tagged(0x3A5E, S)})},
        {"BusinessAddress", Text({Addr(0x801B)})},
        {"BusinessAddressStreet", Text({Addr(0x8045), Tagged(0x3A29, S)})},
        {"BusinessAddressCity", Text({Addr(0x8046), Tagged(0x3A27, S)})},
        {"BusinessAddressState", Text({Addr(0x8047), Tagged(0x3A28, S)})},
        {"BusinessAddressPostalCode", Text({Addr(0x8048), Tagged(0x3A2A, S)})},
        {"BusinessAddressCountry", Text({Addr(0x8049), Tagged(0x3A26, S)})},
        {"BusinessAddressPostOfficeBox", Text({Addr(0x804A), Tagged(0x3A2B, S)})},
        {"OtherAddress", Text({Addr(0x801C)})},
        {"OtherAddressStreet", Text({Tagged(0x3A63, S)})},
        {"OtherAddressCity", Text({Tagged(0x3A5F, S)})},
        {"OtherAddressState", Text({Tagged(0x3A62, S)})},
        {"OtherAddressPostalCode", Text({Tagged(0x3A61, S)})},
        {"OtherAddressCountry", Text({Tagged(0x3A60, S)})},
        {"OtherAddressPostOfficeBox", Text({Tagged(0x3A64, S)})},
    };
    return t;
}

// Just the list's name. The people in the list are not set as a member; they come in through
// AddMemberEx.
const MemberTable& DistListMembers() {
    static const MemberTable t = {
        {"DLName", Text({Addr(0x8053)})},
    };
    return t;
}

// Null for a kind without a table, such as Mail. HasMember then answers false and SetMember
// throws. The tables are static, so the pointer stays good and nobody frees it.
const MemberTable* MembersOf(ItemObject object) {
    switch (object) {
        case ItemObject::Appointment: return &AppointmentMembers();
        case ItemObject::Task: return &TaskMembers();
        case ItemObject::Journal: return &JournalMembers();
        case ItemObject::Contact: return &ContactMembers();
        case ItemObject::DistList: return &DistListMembers();
        default: return nullptr;
    }
}

// T must be a named target, since its set is dereferenced; Put checks that first. Whatever the
// LID, a target in PS_PUBLIC_STRINGS means "Keywords", so another string-named property would need
// its name carried in Target.
NamedKey KeyOf(const Target& t) {
    if (*t.set == mapi::PS_PUBLIC_STRINGS) return NamedKey::String(mapi::PS_PUBLIC_STRINGS, "Keywords");
    return NamedKey::Id(*t.set, t.lid);
}

// The one place where a table entry turns into a stored property. A non-null set selects the named
// form.
void Put(mapi::PropertyBag& props, const Target& t, mapi::Value v) {
    if (t.set) props.SetNamed(KeyOf(t), t.type, std::move(v));
    else props.Set(t.tag, std::move(v));
}

// "a; b,c" as its non-empty parts, blanks around them removed.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    // Ends the current part: trims it, keeps it unless nothing but blanks is left, and clears it
    // for the next. "a;; b " gives "a" and "b".
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t\r\n");
        size_t e = cur.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char c : text) {
        if (c == ';' || c == ',') flush();
        else cur += c;
    }
    // The last part has no separator after it; without this call "a;b" would lose "b". An empty
    // text gives an empty list.
    flush();
    return out;
}

// One attendee text: "Name <address>", "address" or a bare name.
void SplitAttendee(const std::string& entry, std::string& name, std::string& address) {
    // From the first '<' to the last '>'. The entry "Ann" <x>, quotes included, gives the address
    // x and the name Ann, the quotes and blanks around the name being removed.
    size_t lt = entry.find('<'), gt = entry.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
        address = entry.substr(lt + 1, gt - lt - 1);
        name = entry.substr(0, lt);
        while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
        while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.erase(0, 1);
        // An entry such as <x> has no name; the address stands in, so that the recipient still has
        // something to show.
        if (name.empty()) name = address;
    } else if (entry.find('@') != std::string::npos) {
        name = address = entry;
    } else {
        // A bare name leaves the address empty, and SetAttendees then writes the recipient without
        // address properties.
        name = entry;
        address.clear();
    }
}

// The attendees of one kind become the item's recipients of that type, and its display list.
void SetAttendees(mapi::Message& m, const std::string& text, int32_t type) {
    using namespace mapi::tags;
    auto& r = m.recipients;
    // The earlier recipients of this type go first, so setting the member again replaces them
    // instead of adding to them. Recipients of other types stay where they are.
    r.erase(std::remove_if(
                r.begin(), r.end(),
                [&](const mapi::Recipient& x) { return x.props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)) == type; }),
            r.end());
    std::string display;
    for (const auto& entry : SplitList(text)) {
        std::string name, address;
        SplitAttendee(entry, name, address);
        mapi::Recipient rec;
        rec.props.SetInt(PR_RECIPIENT_TYPE, type);
        rec.props.SetString(PR_DISPLAY_NAME, name);
        rec.props.SetString(items::tags::PR_TRANSMITABLE_DISPLAY_NAME, name);
        // Without an address there is nothing to build an entry id or a search key from, so the
        // recipient is kept by name alone.
        if (!address.empty()) {
            rec.props.SetString(PR_EMAIL_ADDRESS, address);
            rec.props.SetString(PR_ADDRTYPE, "SMTP");
            rec.props.SetString(PR_SMTP_ADDRESS, address);
            // The one-off entry id carries the name and address in itself, so the recipient does
            // not depend on an address book entry.
            rec.props.SetBinary(PR_ENTRYID, items::OneOffEntryId(name, address));
            rec.props.SetBinary(PR_SEARCH_KEY, items::SmtpSearchKey(address));
        }
        rec.props.SetInt(PR_OBJECT_TYPE, items::tags::MAPI_MAILUSER);
        rec.props.SetInt(PR_DISPLAY_TYPE, items::tags::DT_MAILUSER);
        rec.props.SetInt(PR_RECIPIENT_FLAGS, 1);
        r.push_back(std::move(rec));
    }
    // Row numbers are given afresh to all recipients, since the removal above may have left gaps.
    // With A and B as MAPI_TO and C as MAPI_CC, setting MAPI_TO to D leaves C as row 0 and D as
    // row 1, and the display list becomes "D".
    for (size_t i = 0; i < r.size(); ++i) {
        r[i].props.SetInt(PR_ROWID, int32_t(i));
        if (r[i].props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)) == type) {
            if (!display.empty()) display += "; ";
            display += r[i].props.GetString(mapi::TagId(PR_DISPLAY_NAME)).value_or("");
        }
    }
    // SetMember calls this with MAPI_TO or MAPI_CC; a type other than MAPI_TO ends up in the Cc
    // list. An empty text writes an empty display list.
    m.props.SetString(type == mapi::MAPI_TO ? PR_DISPLAY_TO : PR_DISPLAY_CC, display);
}

// Nothing when the property is missing or does not hold a FileTime, so the caller needs one test
// for both.
std::optional<FileTime> NamedTime(const mapi::PropertyBag& p, const Guid& set, uint32_t lid) {
    const mapi::Property* prop = p.GetNamed(NamedKey::Id(set, lid));
    if (!prop) return std::nullopt;
    if (auto* t = std::get_if<FileTime>(&prop->value)) return *t;
    return std::nullopt;
}

// Minutes from START to END, when END is not before START.
void SetDuration(mapi::PropertyBag& p, const Guid& set, uint32_t startLid, uint32_t endLid, uint32_t durationLid) {
    // SetMember calls this after Start and again after End, in whichever order they come. The
    // first call finds one time missing and writes nothing; the second has both.
    auto start = NamedTime(p, set, startLid), end = NamedTime(p, set, endLid);
    if (!start || !end || end->ticks < start->ticks) return;
    // A FileTime tick is 100 nanoseconds, which makes 600,000,000 ticks a minute. Parts of a
    // minute are dropped: 90 seconds are 900,000,000 ticks and give 1.
    uint64_t minutes = (end->ticks - start->ticks) / 600000000ULL;
    // The property is a signed 32-bit number, so a longer span is not written at all rather than
    // wrapped to a wrong value.
    if (minutes > 0x7FFFFFFF) return;
    p.SetNamed(NamedKey::Id(set, durationLid), mapi::PT_LONG, int32_t(minutes));
}

// The address book lists that make a contact's e-mail addresses show ([MS-OXOCNTC] 2.2.1.2.11).
void UpdateEmailLists(mapi::PropertyBag& p) {
    std::vector<int32_t> list;
    int32_t mask = 0;
    const uint32_t lids[] = {0x8083, 0x8093, 0x80A3};
    for (int i = 0; i < 3; ++i) {
        const mapi::Property* a = p.GetNamed(NamedKey::Id(mapi::PSETID_Address, lids[i]));
        auto* s = a ? std::get_if<std::string>(&a->value) : nullptr;
        if (s && !s->empty()) {
            list.push_back(i);
            mask |= 1 << i;
        }
    }
    p.SetNamed(NamedKey::Id(mapi::PSETID_Address, 0x8028), mapi::PT_MV_LONG, list);
    p.SetNamed(NamedKey::Id(mapi::PSETID_Address, 0x8029), mapi::PT_LONG, mask);
}

// For an address just set: the type SMTP and the display name when the item has none, and the
// original display name and entry id the address book uses.
void CompleteEmail(mapi::PropertyBag& p, int n) {
    // The slots lie 0x10 apart, so slot 2 starts at 0x8090. Within a slot the display name is at
    // +0, the type at +2 and the address at +3, matching the contact table.
    const uint32_t base = 0x8080 + 0x10 * uint32_t(n - 1);
    // A missing property and one that is not a text both read as empty, which the tests below take
    // as not set.
    auto get = [&](uint32_t lid) -> std::string {
        const mapi::Property* x = p.GetNamed(NamedKey::Id(mapi::PSETID_Address, lid));
        auto* s = x ? std::get_if<std::string>(&x->value) : nullptr;
        return s ? *s : std::string();
    };
    auto set = [&](uint32_t lid, uint16_t type, mapi::Value v) {
        p.SetNamed(NamedKey::Id(mapi::PSETID_Address, lid), type, std::move(v));
    };
    std::string address = get(base + 3);
    // A name or type set ahead of the address waits here; the call made for the address completes
    // the slot.
    if (address.empty()) return;
    // Defaults fill gaps only: a type or display name already stored is kept. The display name
    // must be settled before the entry id below is built, because that reads it back.
    if (get(base + 2).empty()) set(base + 2, S, std::string("SMTP"));
    if (get(base).empty()) set(base, S, address);
    set(base + 4, S, address);
    set(base + 5, mapi::PT_BINARY, items::OneOffEntryId(get(base), address));
    UpdateEmailLists(p);
}

// One-off entry id ([MS-OXCDATA] 2.2.5.1) of any address type, Unicode strings.
mapi::Binary OneOffEntry(const std::string& name, const std::string& type, const std::string& address) {
    // The fixed head, the same for each entry; the strings follow it directly.
    mapi::Binary b = {0,    0,    0,    0,    0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                      0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x01, 0x90};
    // The order name, type, address is part of the format. No lengths are stored, so each string
    // ends with a two-byte zero, and an empty one is that zero alone.
    for (const std::string* s : {&name, &type, &address}) {
        mm::AppendUtf16le(items::detail::ValidUtf8(*s), b);
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

bool ReadBytes(const std::filesystem::path& path, std::string& bytes) {
    return mm::ReadWholeFile(path.string(), bytes);
}

}  // namespace

// Decides which member table an item gets. A class that matches none of the bases is treated as
// mail, which has no table.
ItemObject ItemObjectForClass(const std::string& cls) {
    auto is = [&](const char* base) {
        size_t n = std::strlen(base);
        if (cls.size() < n || !mm::AsciiEqualsIgnoringCase(std::string_view(cls).substr(0, n), base)) return false;
        // The base must be the whole class or be followed by a dot. "ipm.task.custom" is a Task,
        // while "IPM.TaskRequest" has 'R' after the base and falls through to Mail.
        return cls.size() == n || cls[n] == '.';
    };
    if (is("IPM.Appointment")) return ItemObject::Appointment;
    if (is("IPM.Task")) return ItemObject::Task;
    if (is("IPM.Activity")) return ItemObject::Journal;
    if (is("IPM.DistList")) return ItemObject::DistList;
    if (is("IPM.Contact")) return ItemObject::Contact;
    return ItemObject::Mail;
}

// An item without a plain body and one whose plain body is empty both give an empty text.
std::string RDOMail::Body() const { return message_.props.GetString(mapi::TagId(mapi::tags::PR_BODY)).value_or(""); }

void RDOMail::SetBody(const std::string& body) {
    message_.props.SetString(mapi::tags::PR_BODY, body);
    // A plain body set on its own is the item's body: no other rendering may contradict it.
    message_.props.Remove(mapi::TagId(mapi::tags::PR_HTML));
    message_.props.Remove(mapi::TagId(mapi::tags::PR_RTF_COMPRESSED));
    message_.props.SetInt(mapi::tags::PR_NATIVE_BODY_INFO, items::tags::kNativeBodyPlain);
}

// Names are compared exactly, letter case included. A caller can ask here first, since SetMember
// throws for a name that is not in the table.
bool RDOMail::HasMember(ItemObject object, const std::string& member) {
    const MemberTable* t = MembersOf(object);
    return t && t->count(member) != 0;
}

// Looks the member up, checks the type of the value, writes it to all of the member's targets and
// then brings the dependent properties up to date. The lookup and the type check come before the
// first write, so an AutomationError thrown here leaves the item as it was.
void RDOMail::SetMember(const std::string& name, const mapi::Value& value) {
    const MemberTable* table = MembersOf(object_);
    // Without a table there is no end() to compare with; the empty iterator just gives the
    // expression a value, and the test below looks at the null table first.
    auto it = table ? table->find(name) : decltype(table->end()){};
    if (!table || it == table->end()) throw AutomationError("the item has no member " + name);
    const Member& member = it->second;
    auto& props = message_.props;
    switch (member.kind) {
        case ValueKind::Text: {
            auto* text = std::get_if<std::string>(&value);
            if (!text) throw AutomationError(name + " takes a text");
            for (const Target& t : member.targets) {
                // A list property takes the separate parts, so "a; b" is stored as two strings.
                // Other text targets get the text unchanged.
                if (t.type == mapi::PT_MV_UNICODE) Put(props, t, SplitList(*text));
                else Put(props, t, *text);
            }
            break;
        }
        case ValueKind::Date: {
            auto* date = std::get_if<FileTime>(&value);
            if (!date) throw AutomationError(name + " takes a date");
            for (const Target& t : member.targets) Put(props, t, *date);
            break;
        }
        case ValueKind::Number: {
            // The variant has to hold an int32_t exactly; another number type is refused, not
            // converted.
            auto* n = std::get_if<int32_t>(&value);
            if (!n) throw AutomationError(name + " takes a number");
            for (const Target& t : member.targets) Put(props, t, *n);
            break;
        }
        case ValueKind::Flag: {
            auto* b = std::get_if<bool>(&value);
            if (!b) throw AutomationError(name + " takes true or false");
            for (const Target& t : member.targets) Put(props, t, *b);
            break;
        }
    }

    // What the object keeps in step with the member.
    if (object_ == ItemObject::Appointment) {
        // This part reads the properties back, so it has to come after the writes above.
        if (name == "Start" || name == "End") SetDuration(props, mapi::PSETID_Appointment, 0x820D, 0x820E, 0x8213);
        // Both attendee members are of the Text kind, so the check above has already shown that
        // the value holds a string and std::get cannot throw.
        if (name == "RequiredAttendees") SetAttendees(message_, std::get<std::string>(value), mapi::MAPI_TO);
        if (name == "OptionalAttendees") SetAttendees(message_, std::get<std::string>(value), mapi::MAPI_CC);
    } else if (object_ == ItemObject::Journal) {
        if (name == "Start" || name == "End") SetDuration(props, mapi::PSETID_Log, 0x8706, 0x8708, 0x8707);
    } else if (object_ == ItemObject::Task && name == "DateCompleted") {
        // A completion date makes the task complete. The flag, the status and the percentage say
        // the same thing in three forms and have to change together.
        props.SetNamed(NamedKey::Id(mapi::PSETID_Task, 0x811C), mapi::PT_BOOLEAN, true);     // complete
        props.SetNamed(NamedKey::Id(mapi::PSETID_Task, 0x8101), mapi::PT_LONG, int32_t(2));  // status: complete
        props.SetNamed(NamedKey::Id(mapi::PSETID_Task, 0x8102), mapi::PT_DOUBLE, 1.0);       // percent complete
    } else if (object_ == ItemObject::Contact) {
        // A match on the beginning of the name: "Email2Address", "Email2AddressType" and
        // "Email2DisplayName" all lead to slot 2.
        for (int n = 1; n <= 3; ++n)
            if (name.rfind("Email" + std::to_string(n), 0) == 0) CompleteEmail(props, n);
    }
}

// Appends one member to two parallel lists, where the same index means the same person, and
// carries the checksum on. Both lists get the same one-off entry here. A name already in the list
// is not looked for, so adding it twice stores it twice.
void RDOMail::AddMemberEx(const std::string& name, const std::string& address, const std::string& addressType) {
    if (object_ != ItemObject::DistList) throw AutomationError("the item is not a distribution list");
    mapi::Binary entry = OneOffEntry(name, addressType, address);
    auto& props = message_.props;
    const NamedKey membersKey = NamedKey::Id(mapi::PSETID_Address, 0x8055);
    const NamedKey oneOffKey = NamedKey::Id(mapi::PSETID_Address, 0x8054);
    const NamedKey checksumKey = NamedKey::Id(mapi::PSETID_Address, 0x804C);
    // The lists grow in place: a list of thousands of members is built in linear time.
    auto list = [&](const NamedKey& key) -> std::vector<mapi::Binary>& {
        // Creates the list when it is missing or when the property holds something else, so
        // std::get below finds the right type.
        const mapi::Property* p = props.GetNamed(key);
        if (!p || !std::holds_alternative<std::vector<mapi::Binary>>(p->value))
            props.SetNamed(key, mapi::PT_MV_BINARY, std::vector<mapi::Binary>{});
        // The bag is ours and not const; only its lookup is.
        return std::get<std::vector<mapi::Binary>>(const_cast<mapi::Property*>(props.GetNamed(key))->value);
    };
    std::vector<mapi::Binary>& members = list(membersKey);
    list(oneOffKey).push_back(entry);
    // The checksum is the CRC-32 of the member entry ids one after the other; it continues from
    // the one kept for the members before.
    const mapi::Property* kept = props.GetNamed(checksumKey);
    // zlib's starting value for a new checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    // A CRC-32 can be continued: the CRC of A carried on over B equals that of A and B together.
    // So the kept value saves reading the old entries again; without one, it is worked out from
    // the members present. The step through uint32_t keeps a negative stored value from being
    // sign-extended: -1 becomes 0xFFFFFFFF also where uLong has 64 bits.
    if (kept && std::holds_alternative<int32_t>(kept->value) && !members.empty())
        crc = uLong(uint32_t(std::get<int32_t>(kept->value)));
    else
        for (const auto& m : members) crc = crc32(crc, m.data(), uInt(m.size()));
    // Has to come before the next line, which moves the entry away. The loop above likewise has to
    // run before the entry joins the list, or it would be counted twice.
    crc = crc32(crc, entry.data(), uInt(entry.size()));
    members.push_back(std::move(entry));
    props.SetNamed(checksumKey, mapi::PT_LONG, int32_t(uint32_t(crc)));
}

// Makes the image the contact's one picture, stored as a hidden attachment marked with the contact
// photo flag.
void RDOMail::AddPicture(const std::filesystem::path& imagePath) {
    if (object_ != ItemObject::Contact) throw AutomationError("the item is not a contact");
    std::string bytes;
    // The file is read before the item is touched, so a missing or empty file leaves an earlier
    // picture in place.
    if (!ReadBytes(imagePath, bytes) || bytes.empty())
        throw AutomationError("cannot read the picture " + imagePath.string());
    using namespace mapi::tags;
    constexpr PropTag PR_ATTACHMENT_CONTACTPHOTO = MakeTag(0x7FFF, mapi::PT_BOOLEAN);
    // A contact has one picture: an earlier one goes.
    auto& atts = message_.attachments;
    // The old picture is known by its flag, not by its name; ordinary attachments stay, even one
    // called ContactPicture.jpg.
    atts.erase(std::remove_if(atts.begin(), atts.end(),
                              [&](const mapi::Attachment& a) {
                                  return a.props.GetBool(mapi::TagId(PR_ATTACHMENT_CONTACTPHOTO)).value_or(false);
                              }),
               atts.end());
    mapi::Attachment a;
    a.data.assign(bytes.begin(), bytes.end());
    a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
    // The names, extension and MIME type are fixed, whatever the source file is called.
    a.props.SetString(PR_ATTACH_LONG_FILENAME, "ContactPicture.jpg");
    a.props.SetString(PR_ATTACH_FILENAME, "ContactPicture.jpg");
    a.props.SetString(PR_DISPLAY_NAME, "ContactPicture.jpg");
    a.props.SetString(PR_ATTACH_EXTENSION, ".jpg");
    a.props.SetString(PR_ATTACH_MIME_TAG, "image/jpeg");
    a.props.SetInt(PR_ATTACH_SIZE, int32_t(std::min<size_t>(bytes.size(), 0x7FFFFFFF)));
    // A position of -1 means that the attachment is not drawn at a place in the body.
    a.props.SetInt(PR_RENDERING_POSITION, -1);
    a.props.SetBool(PR_ATTACHMENT_HIDDEN, true);
    a.props.SetBool(PR_ATTACHMENT_CONTACTPHOTO, true);
    atts.push_back(std::move(a));
    message_.props.SetNamed(NamedKey::Id(mapi::PSETID_Address, 0x8015), mapi::PT_BOOLEAN, true);  // has a picture
    message_.props.SetBool(PR_HASATTACH, true);
}

// ---- attachments ------------------------------------------------------------------------------

const mapi::Attachment& RDOAttachment::Get() const {
    if (!item_) throw AutomationError("no attachment");
    auto& atts = item_->MutableMessage().attachments;
    if (position_ < 1 || position_ > atts.size()) throw AutomationError("the attachment is gone");
    return atts[position_ - 1];
}

// The first non-empty of the three names, in this order. Without an item it gives an empty text,
// while a position that no longer exists throws from Get.
std::string RDOAttachment::DisplayName() const {
    if (!item_) return {};
    const mapi::Attachment& a = Get();
    using namespace mapi::tags;
    for (PropTag tag : {PR_DISPLAY_NAME, PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME})
        if (auto s = a.props.GetString(mapi::TagId(tag)); s && !s->empty()) return *s;
    return {};
}

void RDOAttachment::SaveAsFile(const std::filesystem::path& path) const {
    if (!item_) throw AutomationError("no attachment");
    const mapi::Attachment& a = Get();
    // An embedded message has no plain bytes to write, so it is refused before the content is
    // loaded.
    if (a.embedded) throw AutomationError("an attached item has no file form here");
    std::string err;
    // Declared outside the call because the returned pointer may refer to it; it has to live until
    // the file is written.
    mapi::Binary storage;
    const mapi::Binary* data = mapi::LoadContent(a, storage, &err);
    if (!data) throw AutomationError("cannot read the attachment: " + err);
    // Mode 0600: the file can be read and written by its owner alone.
    if (!mm::WriteFileAtomically(path.string(), std::string(data->begin(), data->end()), 0600, &err))
        throw AutomationError("cannot write " + path.string() + ": " + err);
}

// Zero without an item, so a loop up to the count does nothing.
uint32_t RDOAttachments::Count() const { return item_ ? uint32_t(item_->Message().attachments.size()) : 0; }

// Without an item the answer is an empty object, not an error; with one, a position outside 1 to
// Count() throws.
RDOAttachment RDOAttachments::Item(uint32_t position) const {
    if (!item_) return {};
    if (position < 1 || position > Count()) throw AutomationError("no attachment at that position");
    return RDOAttachment(item_, position);
}

// The attachments after the removed one move down by one, so a caller removing several by position
// should go from the last to the first.
void RDOAttachments::Remove(uint32_t position) {
    if (!item_) return;
    if (position < 1 || position > Count()) throw AutomationError("no attachment at that position");
    auto& m = item_->MutableMessage();
    m.attachments.erase(m.attachments.begin() + (position - 1));
    // The flag goes with the last attachment. Hidden ones count too, so a contact that still has
    // its picture keeps it.
    if (m.attachments.empty()) m.props.SetBool(mapi::tags::PR_HASATTACH, false);
}

// Copies the whole file into the item at once, so the source is no longer needed after the call. A
// failed read throws before the item is changed.
RDOAttachment RDOAttachments::Add(const std::filesystem::path& source, int32_t type, int32_t position,
                                  const std::string& displayName) {
    if (!item_) return {};
    if (type != mapi::ATTACH_BY_VALUE) throw AutomationError("only attachments by value are supported");
    std::string bytes;
    if (!ReadBytes(source, bytes)) throw AutomationError("cannot read " + source.string());
    using namespace mapi::tags;
    std::string name = displayName.empty() ? source.filename().string() : displayName;
    mapi::Attachment a;
    a.data.assign(bytes.begin(), bytes.end());
    a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
    a.props.SetString(PR_ATTACH_LONG_FILENAME, name);
    a.props.SetString(PR_ATTACH_FILENAME, name);
    a.props.SetString(PR_DISPLAY_NAME, name);
    // The extension is taken from the last dot and includes it: "a.tar.gz" gives ".gz". A name
    // without a dot gets no extension property.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) a.props.SetString(PR_ATTACH_EXTENSION, name.substr(dot));
    // The property is a signed 32-bit number, so a size above 0x7FFFFFFF is recorded as that
    // limit; the data itself is not cut.
    a.props.SetInt(PR_ATTACH_SIZE, int32_t(std::min<size_t>(bytes.size(), 0x7FFFFFFF)));
    a.props.SetInt(PR_RENDERING_POSITION, position);
    auto& m = item_->MutableMessage();
    m.attachments.push_back(std::move(a));
    m.props.SetBool(PR_HASATTACH, true);
    // After the append, the size of the list is the 1-based position of the new attachment.
    return RDOAttachment(item_, m.attachments.size());
}

}  // namespace outlook
