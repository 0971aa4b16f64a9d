/*
 * Turns the property list of a non-mail store item into labelled text, as blocks or plain lines
 * depending on the form chosen at construction. The Set...Text methods translate LIDs to store
 * ids, read the values and pass them one by one to AppendItemBlock, which takes the text so far
 * and returns it extended, so call order is output order. Multi-valued properties are handled as
 * raw bytes: ValueRanges cuts them into pieces, which GetCategories and the one-off readers
 * decode. After construction these methods change a single field, the appointment start time.
 */
#include "engine/pstreader/item_text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "engine/pstreader/property_values.h"
#include "engine/pstreader/pst_parser.h"
#include "platform/core/utf16.h"

namespace pstreader {

// The class is matched by substring and not by prefix, so "REPORT.IPM.NOTE.NDR" gives 0 and
// "ipm.task.request" gives 9. A class that matches no entry gets the same 0 as mail, so 0 does not
// prove that the item is a mail.
int GetImageIndex123(const std::string& messageClass) {
    std::string c = messageClass;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (auto& ch : c) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    static const struct {
        const char* part;
        int index;
    } kTable[] = {{"IPM.CONTACT", 11},  {"IPM.TASK", 9}, {"IPM.NOTE", 0},     {"IPM.POST", 0},   {"IPM.APPO", 10},
                  {"IPM.SCHEDULE", 10}, {"MEETING", 10}, {"IPM.ACTIVITY", 8}, {"IPM.STICK", 12}, {"IPM.DIST", 13}};
    // The first matching entry wins, so table order decides when a class contains several parts: a
    // class with both "IPM.TASK" and "IPM.DIST" is a task.
    for (const auto& e : kTable)
        if (c.find(e.part) != std::string::npos) return e.index;
    return 0;
}

std::string ReadTextFileLines(const std::string& path) {
    // Binary mode keeps the platform from translating line ends, which would shift the byte pairs
    // read below.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string out, line;
    bool any = false;
    // Bytes are taken two at a time, low byte first, so 0x41 0x00 becomes U+0041. A single byte
    // left at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Both bytes go through uint8_t first; a negative char would otherwise sign-extend and set
        // the high bits of the result.
        char16_t c = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        any = true;
        if (c == u'\n') {
            out += line + u"\r\n";
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // A last line without LF still gets its CR LF, while a file that ends in LF gains no extra
    // empty line: "a LF b" and "a LF b LF" give the same text.
    if (!line.empty()) out += line + u"\r\n";
    if (!any) return {};
    return mm::Utf16ToUtf8(out);
}

// Entries named by a string have no LID to look up and are left out. lids_ and ids_ are parallel:
// the same index in both belongs to one map entry, so they must grow together.
ItemTextRenderer::ItemTextRenderer(const std::vector<NamedProperty>& named, bool plainForm) : plain_(plainForm) {
    for (const auto& n : named) {
        if (n.isString) continue;
        lids_.push_back(n.lid);
        ids_.push_back(n.propertyId);
    }
}

// The fallback means that an ordinary property id can be passed too: 0x3A16 comes back unchanged
// unless the map has an entry with that LID. SetJournalText relies on this.
uint16_t ItemTextRenderer::ResolveNamedPropertyId(uint32_t lid) const {
    for (size_t i = 0; i < lids_.size(); ++i)
        if (lids_[i] == lid) return ids_[i];
    return uint16_t(lid & 0xFFFF);
}

// An empty value returns the body unchanged, so callers can pass every value they read without
// testing it. With label "Location" and value "Room 1" the plain form adds "Location : Room 1" and
// the block form wraps the same words in an ITEM element.
std::string ItemTextRenderer::AppendItemBlock(const std::string& body, const std::string& value,
                                              const std::string& label) const {
    if (value.empty()) return body;
    if (plain_) return body + label + " : " + value + "\r\n";
    return body + "<ITEM>" + label + " : " + value + "</ITEM>\r\n";
}

// Numbers appear in the block form only. Zero is written like any other number, unlike in the flag
// overload, because 0 is a meaningful choice for the values passed here, such as "Free".
std::string ItemTextRenderer::AppendItemBlock(const std::string& body, int32_t value, const std::string& label) const {
    if (plain_) return body;
    return body + "<ITEM>" + label + " : " + std::to_string(value) + "</ITEM>\r\n";
}

// Only set flags leave a block. The uint8_t parameter type is what selects this overload: a bool
// argument would be promoted to int, pick the int32_t overload and write a block for false as
// well.
std::string ItemTextRenderer::AppendItemBlock(const std::string& body, uint8_t flag, const std::string& label) const {
    if (plain_ || flag == 0) return body;
    return body + "<ITEM>" + label + " : " + std::to_string(unsigned(flag)) + "</ITEM>\r\n";
}

namespace {

// Accepted value ranges of a multi-valued variable-size value: (start, end) pairs.
std::vector<std::pair<size_t, size_t>> ValueRanges(const Bytes& v, size_t count, bool oneOffLimit) {
    // The value starts with a 4-byte count, followed by one 4-byte offset per entry, counted from
    // the start of the value. With 40 bytes, count 2 and offsets 12 and 24, the result is (12, 24)
    // and (24, 40).
    std::vector<size_t> offsets;
    size_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t at = 4 + 4 * i;
        // Stops at the end of the buffer whatever the count says, so a count that is too large
        // cannot cause a read past the end.
        if (at + 4 > v.size()) break;
        size_t off = mm::Get32(v.data() + at);
        size_t limit = v.size();
        // For one-off data the limit drops by 4 with each entry: in a 40-byte value the first
        // offset must be below 32 and the second below 28.
        if (oneOffLimit) {
            if (v.size() < 8 + 4 * i) break;
            limit = v.size() - 8 - 4 * i;
        }
        // Accepted offsets are strictly increasing and inside the value, so each range is
        // non-empty and no two overlap. Zero is refused because last starts at 0. A refused offset
        // is just left out: offsets 12, 5, 24 give the same ranges as 12, 24.
        if (off < limit && off > last) {
            offsets.push_back(off);
            last = off;
        }
    }
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // A range runs to the next accepted offset, or to the end of the value for the last one.
        // It can therefore include padding after the real data.
        size_t end = i + 1 < offsets.size() ? offsets[i + 1] : v.size();
        if (end > offsets[i]) ranges.emplace_back(offsets[i], end);
    }
    return ranges;
}

// A zero-terminated UTF-16 string in [p, end); `units` receives its length.
std::string Utf16At(const Bytes& v, size_t p, size_t end, size_t& units) {
    std::u16string s;
    // Testing p + 1 keeps both bytes of a unit inside the range. A string without a terminator
    // ends at the range end, and an odd last byte is not read.
    while (p + 1 < end) {
        char16_t c = char16_t(mm::Get16(v.data() + p));
        if (!c) break;
        s.push_back(c);
        p += 2;
    }
    // The length is counted in UTF-16 units and not in UTF-8 bytes, because ParseOneOff uses it to
    // step to the string that follows in the source data.
    units = s.size();
    return mm::Utf16ToUtf8(s);
}

// Name, type and address of a one-off entry id in [b, e); false when one is missing.
bool ParseOneOff(const Bytes& v, size_t b, size_t e, std::string& name, std::string& type, std::string& address) {
    // The length test must come first: it guarantees that byte b + 4 exists and that at least one
    // byte follows the 24 bytes skipped below. The subtraction is unsigned and relies on e not
    // being below b, which holds for ranges from ValueRanges.
    if (e - b <= 24 || v[b + 4] == 0xC0) return false;
    size_t n = 0;
    name = Utf16At(v, b + 24, e, n);
    type.clear();
    address.clear();
    // The three strings lie back to back, each with a 2-byte terminator. With b = 100 and the name
    // "Ann" the name starts at 124, the type at 124 + 2 * 4 = 132, and after the type "SMTP" the
    // address starts at 132 + 2 * 5 = 142.
    size_t typeAt = b + 24 + 2 * (n + 1);
    // Each string is read only if the one before it was non-empty and ended before the range did.
    // An unterminated name puts typeAt at or beyond e, so type and address stay empty and the
    // entry is refused.
    if (!name.empty() && typeAt < e) {
        type = Utf16At(v, typeAt, e, n);
        size_t addressAt = typeAt + 2 * (n + 1);
        if (!type.empty() && addressAt < e) address = Utf16At(v, addressAt, e, n);
    }
    return !name.empty() && !type.empty() && !address.empty();
}

}  // namespace

// Values are appended to out, and the result tells whether this call added one. When search is
// set, pass an empty vector: the search clears out after every candidate that does not qualify,
// along with anything the caller had in it.
bool ItemTextRenderer::GetCategories(const PROPERTY_LIST& list, uint16_t id, std::vector<std::string>& out,
                                     bool search) const {
    bool result = false;
    const PROPERTY_NODE* p = list.Find(id);
    if (p && (p->type == 0x101F || p->type == 0x101E)) {
        Bytes v;
        if (GetRawValue(list, id, v) && !v.empty()) {
            // Eight bytes are the least that can hold the count and one offset, and the count read
            // below needs the first four of them.
            if (v.size() < 8) return false;
            size_t count = mm::Get32(v.data());
            // A count as large as the byte size cannot be real, since each entry needs at least a
            // 4-byte offset.
            if (count < v.size()) {
                for (auto [b, e] : ValueRanges(v, count, false)) {
                    // Each piece is decoded with the single-valued type that matches the list:
                    // 0x001F (Unicode) for 0x101F and 0x001E (8-bit) for 0x101E. Pieces that
                    // decode to nothing are dropped.
                    std::string s = PropertyText(p->type == 0x101F ? 0x001F : 0x001E, v.data() + b, e - b);
                    if (!s.empty()) {
                        out.push_back(s);
                        result = true;
                    }
                }
            }
        }
    }
    if (result || !search) return result;
    // Tries the other string lists in the order of the property list. The property already read
    // under id is passed over.
    for (const PROPERTY_NODE& other : list.items) {
        if ((other.type != 0x101F && other.type != 0x101E) || other.id == id) continue;
        // The inner call has search off, so the recursion goes one level deep.
        if (GetCategories(list, other.id, out, false)) {
            // One matching value is enough to accept the whole list: for "Red Category" and "Work"
            // both stay in out. The match ignores case and needs the singular word, so
            // "Categories" does not count.
            for (const auto& s : out) {
                std::string lower = s;
                for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (lower.find("category") != std::string::npos) return true;
            }
        }
        // Removes the values of a candidate that did not match, so that they do not mix with those
        // of the next one.
        out.clear();
    }
    return false;
}

// The form also picks the date style, through the last argument of GetDateText: true for blocks,
// false for plain lines.
std::string ItemTextRenderer::Date(const PROPERTY_LIST& list, uint16_t id) const {
    return GetDateText(list, id, !plain_);
}

// Joins the values with ";" and no space, as in "Work;Home". Without categories the result is
// empty, and AppendItemBlock then leaves the line out.
std::string ItemTextRenderer::JoinedCategories(const PROPERTY_LIST& list) const {
    std::vector<std::string> cats;
    GetCategories(list, ResolveNamedPropertyId(0x8013), cats, true);
    std::string joined;
    for (size_t i = 0; i < cats.size(); ++i) joined += (i ? ";" : "") + cats[i];
    return joined;
}

// Reads all values first and writes them afterwards, so output order follows the second half and
// the tables, not the order of reading. It is not const because it stores the start time.
std::string ItemTextRenderer::SetAppointmentText(const PROPERTY_LIST& list) {
    auto R = [this](uint32_t lid) { return ResolveNamedPropertyId(lid); };
    // Returns uint8_t instead of bool so that the flag overload of AppendItemBlock is the natural
    // match for the result.
    auto flag = [&](uint32_t lid) -> uint8_t { return GetBoolValue(list, R(lid)) ? 1 : 0; };
    static const struct {
        const char* label;
        uint32_t lid;
    } kFlags[] = {{"Send As ICAL Boolean", 0x8200},
                  {"Exceptional Body", 0x8206},
                  {"Forward Instance", 0x820A},
                  {"Exceptional Attendees", 0x822B},
                  {"Auto Fill Location", 0x823A},
                  {"Is an online meeting", 0x8240},
                  {"Net meeting auto start", 0x8244},
                  {"Conference server allow", 0x8246},
                  {"Appointment counter proposal", 0x8257},
                  {"Appointment Not Allow Propose", 0x825A}},
      kTexts[] = {{"Location", 0x8208},
                  {"Meeting Url", 0x8209},
                  {"Time Zone", 0x8234},
                  {"All Attendees", 0x8238},
                  {"To Attendees", 0x823B},
                  {"CC Attendees", 0x823C},
                  {"Net Meeting Server", 0x8242},
                  {"Net Meeting Organizer Alias", 0x8243},
                  {"Net Meeting Document Path Name", 0x8247},
                  {"Net Show URL", 0x8248},
                  {"Conference Server Password", 0x8249},
                  {"Appointment Reply Name", 0x8230},
                  {"Recurrence Pattern", 0x8232}};
    // The sizes 10 and 13 here and in the loops are written out by hand and must equal the entry
    // counts of kFlags and kTexts. A row added to a table without changing them is not read.
    uint8_t flags[10];
    for (int i = 0; i < 10; ++i) flags[i] = flag(kFlags[i].lid);
    int32_t busy = GetLongValue(list, R(0x8205));
    int32_t colour = GetLongValue(list, R(0x8214));
    std::string texts[13];
    for (int i = 0; i < 13; ++i) texts[i] = GetCStringValue(list, R(kTexts[i].lid));
    std::string start = Date(list, R(0x820D)), end = Date(list, R(0x820E));
    // The start time is kept as a number next to its text form. Each call overwrites it and the
    // other Set...Text methods leave it alone, so read it before rendering the next appointment.
    m_ftAppointmentStart = GetFileTimeValue(list, R(0x820D));

    std::string t;
    t = AppendItemBlock(t, start, "START TIME");
    t = AppendItemBlock(t, end, "END TIME");
    for (int i = 0; i < 13; ++i) t = AppendItemBlock(t, texts[i], kTexts[i].label);
    t = AppendItemBlock(t, busy, "Show As");
    t = AppendItemBlock(t, colour, "LABEL");
    for (int i = 0; i < 10; ++i) t = AppendItemBlock(t, flags[i], kFlags[i].label);
    t = AppendItemBlock(t, JoinedCategories(list), "CATAGORIES");
    // The block form gives these two values twice, as numbers in the blocks above and here as
    // words on lines outside any block. For busy = 2 the text has "Show As : 2" in a block and
    // later "Show As: Busy".
    if (!plain_) {
        static const char* const kBusy[] = {"Free", "Tentative", "Busy", "Out Of Office"};
        static const char* const kLabel[] = {"None",     "Importent",   "Business",       "Personal",
                                             "Vacation", "Must Attend", "Travel Request", "Need Prep",
                                             "Birthday", "Anniversary", "Phone Call"};
        // The range tests protect the array lookups: kBusy has entries 0 to 3 and kLabel 0 to 10.
        // A value outside them appears as a number only. Names are found by position, so the
        // arrays must not be reordered.
        if (busy >= 0 && busy <= 3) t += std::string("Show As: ") + kBusy[busy] + "\r\n";
        if (colour >= 0 && colour <= 10) t += std::string("LABEL: ") + kLabel[colour] + "\r\n";
    }
    return t;
}

std::string ItemTextRenderer::SetJournalText(const PROPERTY_LIST& list) {
    auto R = [this](uint32_t lid) { return ResolveNamedPropertyId(lid); };
    std::string start = Date(list, R(0x8706)), end = Date(list, R(0x8708));
    std::string type = GetCStringValue(list, R(0x8712));
    // 0x3A16 and the 0x3303 below are not in the 0x8000 range of the other ids here; they normally
    // pass through R unchanged, by its fallback.
    std::string company = GetCStringValue(list, R(0x3A16));
    std::string contact = GetCStringValue(list, R(0x3303));
    std::string t;
    t = AppendItemBlock(t, start, "START TIME");
    t = AppendItemBlock(t, end, "END TIME");
    t = AppendItemBlock(t, type, "TYPE DESCRIPTION");
    t = AppendItemBlock(t, company, "COMPANY");
    t = AppendItemBlock(t, contact, "Contact Name");
    return AppendItemBlock(t, JoinedCategories(list), "CATAGORIES");
}

std::string ItemTextRenderer::SetTaskText(const PROPERTY_LIST& list) {
    auto R = [this](uint32_t lid) { return ResolveNamedPropertyId(lid); };
    std::string start = Date(list, R(0x8104));
    // When the mapped id gives no date, the LID itself is tried as a property id. The start date
    // is the only one read with this second attempt; if the map has no entry for 0x8104, both
    // reads use the same id.
    if (start.empty()) start = Date(list, 0x8104);
    std::string due = Date(list, R(0x8105)), done = Date(list, R(0x810F)), updated = Date(list, R(0x8115));
    static const struct {
        const char* label;
        uint32_t lid;
    } kTexts[] = {{"TASK OWNER", 0x811F},
                  {"TASK ASSIGNER", 0x8121},
                  {"TASK LAST USER", 0x8122},
                  {"TASK LAST DELEGATE", 0x8125},
                  {"TASK ROLE", 0x8127}};
    // The size 5 here and in both loops must match the number of rows in kTexts.
    std::string texts[5];
    for (int i = 0; i < 5; ++i) texts[i] = GetCStringValue(list, R(kTexts[i].lid));
    std::string t;
    t = AppendItemBlock(t, start, "START DATE");
    t = AppendItemBlock(t, due, "DUE DATE");
    t = AppendItemBlock(t, done, "COMPLETED DATE");
    t = AppendItemBlock(t, updated, "LAST UPDATED");
    for (int i = 0; i < 5; ++i) t = AppendItemBlock(t, texts[i], kTexts[i].label);
    return AppendItemBlock(t, JoinedCategories(list), "CATAGORIES");
}

namespace {

// One output line of a contact. In kNamedLabels the id is a LID that must go through
// ResolveNamedPropertyId; in kStandardLabels it is the property id itself.
struct ContactLabel {
    const char* label;
    uint32_t id;
    // Zero means there is no second source. Only SetContactText's loop over kNamedLabels looks at
    // this field, so a value set in kStandardLabels would have no effect.
    uint32_t fallback;  // display names: read when the first source is empty
};

// Named properties (resolved), in output order.
const ContactLabel kNamedLabels[] = {{"YOMI COMPANY NAME", 0x8002, 0},
                                     {"FILE UNDER", 0x8005, 0},
                                     {"DEPARTMENT", 0x8010, 0},
                                     {"WORK ADDRESS", 0x801B, 0},
                                     {"OTHER ADDRESS", 0x801C, 0},
                                     {"POSTAL ADDRESS ID", 0x8022, 0},
                                     {"HTML WEBPAGE", 0x802B, 0},
                                     {"YOMI FIRST NAME", 0x802C, 0},
                                     {"YOMI LAST NAME", 0x802D, 0},
                                     {"WORK ADDRESS STREET", 0x8045, 0},
                                     {"WORK ADDRESS CITY", 0x8046, 0},
                                     {"WORK ADDRESS STATE", 0x8047, 0},
                                     {"WORK ADDRESS POSTAL CODE", 0x8048, 0},
                                     {"WORK ADDRESS COUNTRY", 0x8049, 0},
                                     {"WORK ADDRESS POST OFFICE BOX", 0x804A, 0},
                                     {"CONTACT USER FIELD1", 0x804F, 0},
                                     {"CONTACT USER FIELD2", 0x8050, 0},
                                     {"CONTACT USER FIELD3", 0x8051, 0},
                                     {"CONTACT USER FIELD4", 0x8052, 0},
                                     {"DISTRIBUTION LIST", 0x8053, 0},
                                     {"INSTANT MESSAGING ADDRESS", 0x8062, 0},
                                     {"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080},
                                     {"EMAIL1 ADDRESS TYPE", 0x8082, 0},
                                     {"EMAIL1 EMAIL ADDRESS", 0x8083, 0},
                                     {"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0},
                                     {"EMAIL1 EMAIL TYPE", 0x8087, 0},
                                     {"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090},
                                     {"EMAIL2 ADDRESS TYPE", 0x8092, 0},
                                     {"EMAIL2 EMAIL ADDRESS", 0x8093, 0},
                                     {"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0},
                                     {"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0},
                                     {"EMAIL3 ADDRESS TYPE", 0x80A2, 0},
                                     {"EMAIL3 EMAIL ADDRESS", 0x80A3, 0},
                                     {"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0},
                                     {"FAX1 ADDRESS TYPE", 0x80B2, 0},
                                     {"FAX1 EMAIL ADDRESS", 0x80B3, 0},
                                     {"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0},
                                     {"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0},
                                     {"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0},
                                     {"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0},
                                     {"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0},
                                     {"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0},
                                     {"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0},
                                     {"FREE BUSY LOCATION", 0x80D8, 0},
                                     {"HOME ADDRESS COUNTRY CODE", 0x80DA, 0},
                                     {"WORK ADDRESS COUNTRY CODE", 0x80DB, 0},
                                     {"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0},
                                     {"ADDRESS COUNTRY CODE", 0x80DD, 0}};

// Standard contact properties, in output order (after "CATAGORIES").
const ContactLabel kStandardLabels[] = {{"ACCOUNT", 0x3A00, 0},
                                        {"CALLBACK TELEPHONE NUMBER", 0x3A02, 0},
                                        {"GENERATION", 0x3A05, 0},
                                        {"GIVEN NAME", 0x3A06, 0},
                                        {"GOVERNMENT ID NUMBER", 0x3A07, 0},
                                        {"BUSINESS TELEPHONE NUMBER", 0x3A08, 0},
                                        {"OFFICE TELEPHONE NUMBER", 0x3A08, 0},
                                        {"HOME TELEPHONE NUMBER", 0x3A09, 0},
                                        {"INITIALS", 0x3A0A, 0},
                                        {"KEYWORD", 0x3A0B, 0},
                                        {"LANGUAGE", 0x3A0C, 0},
                                        {"LOCATION", 0x3A0D, 0},
                                        {"MHS COMMON NAME", 0x3A0F, 0},
                                        {"ORGANIZATIONAL ID NUMBER", 0x3A10, 0},
                                        {"SURNAME", 0x3A11, 0},
                                        {"ORIGINAL DISPLAY NAME", 0x3A13, 0},
                                        {"POSTAL ADDRESS", 0x3A15, 0},
                                        {"COMPANY NAME", 0x3A16, 0},
                                        {"TITLE", 0x3A17, 0},
                                        {"DEPARTMENT NAME", 0x3A18, 0},
                                        {"OFFICE LOCATION", 0x3A19, 0},
                                        {"PRIMARY TELEPHONE NUMBER", 0x3A1A, 0},
                                        {"BUSINESS2 TELEPHONE NUMBER", 0x3A1B, 0},
                                        {"OFFICE2 TELEPHONE NUMBER", 0x3A1B, 0},
                                        {"MOBILE TELEPHONE NUMBER", 0x3A1C, 0},
                                        {"CELLULAR TELEPHONE NUMBER", 0x3A1C, 0},
                                        {"RADIO TELEPHONE NUMBER", 0x3A1D, 0},
                                        {"CAR TELEPHONE NUMBER", 0x3A1E, 0},
                                        {"OTHER TELEPHONE NUMBER", 0x3A1F, 0},
                                        {"TRANSMITABLE DISPLAY NAME", 0x3A20, 0},
                                        {"PAGER TELEPHONE NUMBER", 0x3A21, 0},
                                        {"BEEPER TELEPHONE NUMBER", 0x3A21, 0},
                                        {"PRIMARY FAX NUMBER", 0x3A23, 0},
                                        {"BUSINESS FAX NUMBER", 0x3A24, 0},
                                        {"HOME FAX NUMBER", 0x3A25, 0},
                                        {"COUNTRY", 0x3A26, 0},
                                        {"BUSINESS ADDRESS COUNTRY", 0x3A26, 0},
                                        {"LOCALITY", 0x3A27, 0},
                                        {"BUSINESS ADDRESS CITY", 0x3A27, 0},
                                        {"STATE OR PROVINCE", 0x3A28, 0},
                                        {"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28, 0},
                                        {"STREET ADDRESS", 0x3A29, 0},
                                        {"BUSINESS ADDRESS STREET", 0x3A29, 0},
                                        {"POSTAL CODE", 0x3A2A, 0},
                                        {"BUSINESS ADDRESS POSTAL CODE", 0x3A2A, 0},
                                        {"POST OFFICE BOX", 0x3A2B, 0},
                                        {"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B, 0},
                                        {"TELEX NUMBER", 0x3A2C, 0},
                                        {"ISDN NUMBER", 0x3A2D, 0},
                                        {"ASSISTANT TELEPHONE NUMBER", 0x3A2E, 0},
                                        {"HOME2 TELEPHONE NUMBER", 0x3A2F, 0},
                                        {"ASSISTANT", 0x3A30, 0},
                                        {"HOBBIES", 0x3A43, 0},
                                        {"MIDDLE NAME", 0x3A44, 0},
                                        {"DISPLAY NAME PREFIX", 0x3A45, 0},
                                        {"PROFESSION", 0x3A46, 0},
                                        {"PREFERRED BY NAME", 0x3A47, 0},
                                        {"SPOUSE NAME", 0x3A48, 0},
                                        {"COMPUTER NETWORK NAME", 0x3A49, 0},
                                        {"CUSTOMER ID", 0x3A4A, 0},
                                        {"TTYTDD PHONE NUMBER", 0x3A4B, 0},
                                        {"FTP SITE", 0x3A4C, 0},
                                        {"MANAGER NAME", 0x3A4E, 0},
                                        {"NICKNAME", 0x3A4F, 0},
                                        {"PERSONAL HOME PAGE", 0x3A50, 0},
                                        {"BUSINESS HOME PAGE", 0x3A51, 0},
                                        {"COMPANY MAIN PHONE NUMBER", 0x3A57, 0},
                                        {"HOME ADDRESS CITY", 0x3A59, 0},
                                        {"HOME ADDRESS COUNTRY", 0x3A5A, 0},
                                        {"HOME ADDRESS POSTAL CODE", 0x3A5B, 0},
                                        {"HOME ADDRESS STATE OR PROVINCE", 0x3A5C, 0},
                                        {"HOME ADDRESS STREET", 0x3A5D, 0},
                                        {"HOME ADDRESS POST OFFICE BOX", 0x3A5E, 0},
                                        {"OTHER ADDRESS CITY", 0x3A5F, 0},
                                        {"OTHER ADDRESS COUNTRY", 0x3A60, 0},
                                        {"OTHER ADDRESS POSTAL CODE", 0x3A61, 0},
                                        {"OTHER ADDRESS STATE OR PROVINCE", 0x3A62, 0},
                                        {"OTHER ADDRESS STREET", 0x3A63, 0},
                                        {"OTHER ADDRESS POST OFFICE BOX", 0x3A64, 0}};

}  // namespace

// Writes the named properties, the categories, the standard properties and two dates, in that
// order. A distribution list takes the same path and then gets one more line per member.
std::string ItemTextRenderer::SetContactText(const PROPERTY_LIST& list,
                                             const std::function<std::vector<Bytes>()>& subnodeData) {
    std::vector<std::string> named;
    for (const auto& l : kNamedLabels) {
        std::string v = GetCStringValue(list, ResolveNamedPropertyId(l.id));
        // The second source is a LID as well. For "EMAIL1 DISPLAY NAME" 0x80A9 is read first, and
        // 0x8080 only if that gives an empty text.
        if (v.empty() && l.fallback) v = GetCStringValue(list, ResolveNamedPropertyId(l.fallback));
        // Empty values are stored too, because the loop below pairs named[i] with kNamedLabels[i]
        // by position.
        named.push_back(v);
    }
    std::string categories = JoinedCategories(list);
    std::string t;
    for (size_t i = 0; i < named.size(); ++i) t = AppendItemBlock(t, named[i], kNamedLabels[i].label);
    t = AppendItemBlock(t, categories, "CATAGORIES");
    // Some ids stand in the table under two labels, so one value can give two lines: 0x3A08 is
    // written as both the business and the office telephone number.
    for (const auto& l : kStandardLabels) t = AppendItemBlock(t, GetCStringValue(list, uint16_t(l.id)), l.label);
    t = AppendItemBlock(t, Date(list, 0x3A41), "WEDDING_ANNIVERSARY");
    t = AppendItemBlock(t, Date(list, 0x3A42), "BIRTHDAY");

    // 0x001A holds the message class. Only classes that map to 13, such as "IPM.DistList", go on
    // to the member list; for other items the text ends here.
    if (GetImageIndex123(GetCStringValue(list, 0x001A)) != 13) return t;
    std::vector<std::string> names, types, addresses;
    // Places where the member list may be, in order of preference. Only 0x8054 is translated
    // through the map; the others are used directly as property ids.
    const uint16_t candidates[] = {0x8083, 0x8100, ResolveNamedPropertyId(0x8054), 0x803D, 0x8105};
    bool found = false;
    // Stops at the first property that yields at least one member, so members are not gathered
    // from several candidates.
    for (uint16_t id : candidates)
        if ((found = ReadOneOffMembers(list, id, names, types, addresses))) break;
    // The test on subnodeData matters because calling an empty std::function throws. Unlike the
    // candidates above, all subnodes are read, since the members may be spread over several of
    // them.
    if (!found && subnodeData)
        for (const Bytes& data : subnodeData()) ReadOneOffMembersFromData(data, names, types, addresses);
    // The three vectors have equal length, as both readers add to all of them together. The value
    // passed on contains fixed words and so is not empty, which means every member gets its line.
    for (size_t i = 0; i < names.size(); ++i)
        t = AppendItemBlock(t, " " + names[i] + " TYPE : " + types[i] + " EMAIL ID : " + addresses[i],
                            "CONTACT DL ITEM");
    return t;
}

// Appends the members found and returns true if there was at least one. 0x1102 is the multi-valued
// binary type; a property of another type is refused before its bytes are read.
bool ItemTextRenderer::ReadOneOffMembers(const PROPERTY_LIST& list, uint16_t id, std::vector<std::string>& names,
                                         std::vector<std::string>& types, std::vector<std::string>& addresses) const {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || p->type != 0x1102) return false;
    Bytes v;
    if (!GetRawValue(list, id, v) || v.size() < 8) return false;
    size_t count = mm::Get32(v.data());
    if (count >= v.size()) return false;
    bool any = false;
    for (auto [b, e] : ValueRanges(v, count, true)) {
        std::string n, t, a;
        // An entry that lacks a name, type or address is skipped without ending the loop, so the
        // remaining members are still read.
        if (!ParseOneOff(v, b, e, n, t, a)) continue;
        names.push_back(n);
        types.push_back(t);
        addresses.push_back(a);
        any = true;
    }
    return any;
}

// Raw data carries no property type to show that it is a member list, so the tests are stricter
// than in ReadOneOffMembers. Data that fails them adds nothing and returns false.
bool ItemTextRenderer::ReadOneOffMembersFromData(const Bytes& v, std::vector<std::string>& names,
                                                 std::vector<std::string>& types,
                                                 std::vector<std::string>& addresses) const {
    if (v.size() < 8) return false;
    size_t count = mm::Get32(v.data());
    // The offset table must be smaller than the data: 40 bytes allow a count of at most 9, and 42
    // bytes at most 10. The first test bounds count by division, so 4 * count cannot overflow in
    // the second.
    if (count >= v.size() / 4 + (v.size() % 4 ? 1 : 0) || 4 * count >= v.size()) return false;
    bool any = false;
    for (auto [b, e] : ValueRanges(v, count, true)) {
        // Skips a piece that takes up a quarter or more of the data: out of 400 bytes, a piece of
        // 100 is skipped and one of 99 is parsed.
        if (4 * (e - b) >= v.size()) continue;
        std::string n, t, a;
        if (!ParseOneOff(v, b, e, n, t, a)) continue;
        // Set before the duplicate test, so the result is true even when every member found was
        // already in the lists.
        any = true;
        // The vectors are shared by the calls for all subnodes, so this drops repeats across
        // subnodes as well as within one. Addresses are compared exactly, including case, and the
        // first name and type found for an address are kept.
        if (std::find(addresses.begin(), addresses.end(), a) != addresses.end()) continue;
        names.push_back(n);
        types.push_back(t);
        addresses.push_back(a);
    }
    return any;
}

}  // namespace pstreader
