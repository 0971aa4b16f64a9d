/*
 * Builds mail items in memory and supplies what is needed to check them after a round trip through
 * a file. PlainMessage and FullMessage make the input, ExpectedAfterWrite turns an item into what
 * reading it back should give, and Diff compares two items and names the first difference. Because
 * writing changes some properties on purpose, an item that was read back has to be compared with
 * the result of ExpectedAfterWrite and not with the original. The helpers at the end handle
 * temporary folders, shell commands and whole files.
 */
#include "tests/msg/samples.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/mapi/tags.h"
#include "tests/common/command_output.h"

namespace msgtest {

using namespace mapi;
using namespace mapi::tags;

// FullMessage puts this key on the message with the value 42 and on its second recipient with 7,
// so a value that ends up in the wrong bag shows up in DiffBag.
NamedKey LidKey() { return NamedKey::Id(PSETID_Common, 0x8580); }
NamedKey StringKey() { return NamedKey::String(PS_PUBLIC_STRINGS, "Keywords"); }
NamedKey HeaderKey() { return NamedKey::String(PS_INTERNET_HEADERS, "x-mailer"); }

// The same size and seed give the same bytes, and a shorter pattern is the start of a longer one
// with the same seed. The + 1 makes seed 0 start from state 1; a state of zero would stay zero
// through the shifts and yield only zero bytes.
Binary Pattern(size_t size, uint32_t seed) {
    Binary b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of the 32-bit state is used. With seed 0 the state goes from 1 to
        // 0x2001 and then to 0x42021, so the first byte is 0x21.
        c = uint8_t(x);
    }
    return b;
}

namespace {

// The address goes under two tags, and the type set last is what ExpectedAfterWrite reads to
// decide which display list the name belongs to.
Recipient MakeRecipient(const std::string& name, const std::string& email, RecipientType type) {
    Recipient r;
    r.props.SetString(PR_DISPLAY_NAME, name);
    r.props.SetString(PR_EMAIL_ADDRESS, email);
    r.props.SetString(PR_ADDRTYPE, "SMTP");
    r.props.SetString(PR_SMTP_ADDRESS, email);
    r.props.SetInt(PR_RECIPIENT_TYPE, type);
    return r;
}

Attachment MakeFile(const std::string& name, const std::string& mime, Binary data) {
    Attachment a;
    a.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    a.props.SetString(PR_ATTACH_LONG_FILENAME, name);
    // Cuts at eight bytes, not characters, and drops the extension: "small note.txt" becomes
    // "small no", and eight bytes of a Cyrillic name in UTF-8 are four letters.
    a.props.SetString(PR_ATTACH_FILENAME, name.substr(0, 8));
    a.props.SetString(PR_ATTACH_MIME_TAG, mime);
    // Has to come before the move below, after which data can no longer be relied on to hold the
    // bytes.
    a.props.SetInt(PR_ATTACH_SIZE, int32_t(data.size()));
    a.data = std::move(data);
    return a;
}

}  // namespace

// Carries no display lists, so ExpectedAfterWrite adds a To list of "Bob Receiver" to it.
Message PlainMessage() {
    Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
    m.props.SetString(PR_SUBJECT, "Plain hello");
    m.props.SetString(PR_BODY, "Just a plain body.\r\nSecond line.");
    m.props.SetString(PR_SENDER_NAME, "Alice Sender");
    m.props.SetString(PR_SENDER_EMAIL_ADDRESS, "alice@example.com");
    m.props.SetString(PR_SENDER_ADDRTYPE, "SMTP");
    m.props.SetTime(PR_CLIENT_SUBMIT_TIME, FileTime::FromUnix(1700000000));
    m.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    m.recipients.push_back(MakeRecipient("Bob Receiver", "bob@example.com", MAPI_TO));
    return m;
}

// The three display lists are set here, so ExpectedAfterWrite leaves them alone instead of
// deriving them. Other tests of this item depend on the order of recipients and attachments, since
// Diff compares both by position.
Message FullMessage() {
    Message m;
    const std::string subject = "Привет 世界 🎉 report";
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
    m.props.SetString(PR_SUBJECT, subject);
    m.props.SetString(PR_NORMALIZED_SUBJECT, subject);
    m.props.SetString(PR_BODY, "Body text: Здравствуйте, 你好, 😀.\r\nSee attachments.");
    std::string html = "<html><body><p>Body text: Здравствуйте, 你好, 😀.</p></body></html>";
    m.props.SetBinary(PR_HTML, Binary(html.begin(), html.end()));
    m.props.SetString(PR_SENDER_NAME, "Алиса Отправитель");
    m.props.SetString(PR_SENDER_EMAIL_ADDRESS, "alice@example.com");
    m.props.SetString(PR_SENDER_ADDRTYPE, "SMTP");
    m.props.SetString(PR_SENT_REPRESENTING_NAME, "Алиса Отправитель");
    m.props.SetString(PR_SENT_REPRESENTING_EMAIL_ADDRESS, "alice@example.com");
    m.props.SetString(PR_INTERNET_MESSAGE_ID, "<full-1@example.com>");
    m.props.SetString(PR_DISPLAY_TO, "Bob Receiver");
    m.props.SetString(PR_DISPLAY_CC, "Carol 山田");
    m.props.SetString(PR_DISPLAY_BCC, "Dave");
    m.props.SetTime(PR_CLIENT_SUBMIT_TIME, FileTime::FromUnix(1700000000));
    // Lies 100 seconds after the submit time, so the two times cannot be swapped unnoticed.
    m.props.SetTime(PR_MESSAGE_DELIVERY_TIME, FileTime::FromUnix(1700000100));
    m.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH);
    m.props.SetInt(PR_IMPORTANCE, 2);
    m.props.SetBool(PR_HASATTACH, true);
    // 65001 is the UTF-8 code page, which is the encoding of the PR_HTML bytes set above.
    m.props.SetInt(PR_INTERNET_CPID, 65001);
    // One value of each remaining fixed type and each multi-valued form.
    m.props.Set(MakeTag(0x6601, PT_SHORT), int32_t(-7));
    // 1.5 has an exact 32-bit float form, so it compares equal even after being narrowed to four
    // bytes.
    m.props.Set(MakeTag(0x6602, PT_FLOAT), 1.5);
    m.props.Set(MakeTag(0x6603, PT_DOUBLE), 3.141592653589793);
    m.props.Set(MakeTag(0x6604, PT_APPTIME), 45000.25);
    // Needs more than 32 bits, as does the PT_I8 value below, so losing the upper half changes the
    // value.
    m.props.Set(MakeTag(0x6605, PT_CURRENCY), int64_t(123456789012));
    m.props.Set(MakeTag(0x6606, PT_I8), int64_t(-9000000000LL));
    // The constant is above the int32_t maximum; the cast keeps its 32 bits and makes the number
    // negative.
    m.props.Set(MakeTag(0x6607, PT_ERROR), int32_t(0x8004010F));
    m.props.Set(MakeTag(0x6608, PT_CLSID), PSETID_Meeting);
    m.props.Set(MakeTag(0x6609, PT_BOOLEAN), false);
    m.props.Set(MakeTag(0x6611, PT_MV_SHORT), std::vector<int32_t>{1, -2, 3});
    m.props.Set(MakeTag(0x6612, PT_MV_LONG), std::vector<int32_t>{100000, -5});
    m.props.Set(MakeTag(0x6613, PT_MV_DOUBLE), std::vector<double>{0.5, -2.25});
    m.props.Set(MakeTag(0x6614, PT_MV_I8), std::vector<int64_t>{1LL << 40, -1});
    m.props.Set(MakeTag(0x6615, PT_MV_SYSTIME),
                std::vector<FileTime>{FileTime::FromUnix(0), FileTime::FromUnix(1600000000)});
    m.props.Set(MakeTag(0x6616, PT_MV_CLSID), std::vector<Guid>{PS_MAPI, PSETID_Address});
    // The empty middle element checks that an entry of length zero keeps its place and does not
    // shift the ones after it. The binary list below does the same.
    m.props.Set(MakeTag(0x6617, PT_MV_UNICODE), std::vector<std::string>{"один", "", "二つ 🎈"});
    m.props.Set(MakeTag(0x6618, PT_MV_BINARY), std::vector<Binary>{Binary{1, 2, 3}, Binary{}, Pattern(5000, 9)});
    // Named properties, numeric and string.
    m.props.SetNamed(LidKey(), PT_LONG, int32_t(42));
    m.props.SetNamed(StringKey(), PT_MV_UNICODE, std::vector<std::string>{"Работа", "項目"});
    m.props.SetNamed(HeaderKey(), PT_UNICODE, std::string("Test Mailer 1.0"));
    m.props.SetNamed(NamedKey::Id(PSETID_Appointment, 0x820D), PT_SYSTIME, FileTime::FromUnix(1700003600));

    m.recipients.push_back(MakeRecipient("Bob Receiver", "bob@example.com", MAPI_TO));
    m.recipients.push_back(MakeRecipient("Carol 山田", "carol@example.jp", MAPI_CC));
    m.recipients.push_back(MakeRecipient("Dave", "dave@example.org", MAPI_BCC));
    m.recipients[1].props.SetNamed(LidKey(), PT_LONG, int32_t(7));

    // The sizes of the three files lie below, above and exactly at 4096 bytes, and each has its
    // own seed, so contents that change places are noticed.
    m.attachments.push_back(MakeFile("small note.txt", "text/plain", Pattern(100, 1)));
    m.attachments.push_back(MakeFile("большой файл.bin", "application/octet-stream", Pattern(70000, 2)));
    m.attachments[1].props.SetString(PR_ATTACH_CONTENT_ID, "part2@example.com");
    m.attachments.push_back(MakeFile("exactly-4096.dat", "application/octet-stream", Pattern(4096, 3)));

    Message inner;
    inner.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
    inner.props.SetString(PR_SUBJECT, "Inner message 内部");
    inner.props.SetString(PR_BODY, "The forwarded message.");
    // The outer message does not use this name, so it can only come from the embedded one.
    inner.props.SetNamed(NamedKey::String(PS_PUBLIC_STRINGS, "InnerOnly"), PT_UNICODE, std::string("yes"));
    inner.recipients.push_back(MakeRecipient("Eve", "eve@example.net", MAPI_TO));
    inner.attachments.push_back(MakeFile("inner.pdf", "application/pdf", Pattern(6000, 4)));
    Attachment emb;
    emb.props.SetInt(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    emb.props.SetString(PR_DISPLAY_NAME, "Inner message 内部");
    // Moves inner away, so its properties, recipients and attachments must be complete before this
    // line.
    emb.embedded = std::make_unique<Message>(std::move(inner));
    m.attachments.push_back(std::move(emb));
    return m;
}

namespace {

// Four digits are the minimum, not the maximum. The longest result, "0x" with eight digits and the
// terminator, takes 11 of the 16 bytes.
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

// Compares in both directions: first what a has is looked up in b with its type and value, then b
// is searched for what a lacks. An empty result means equal, and where tells the reader which bag
// is meant.
std::string DiffBag(const PropertyBag& a, const PropertyBag& b, const std::string& where) {
    for (const auto& [id, p] : a.Tagged()) {
        auto* q = b.Get(id);
        if (!q) return where + ": property " + Hex(id) + " missing";
        // The type is checked before the value, so a change of type is reported as such even if
        // the value differs too.
        if (q->type != p.type)
            return where + ": property " + Hex(id) + " type " + Hex(p.type) + " became " + Hex(q->type);
        if (!(q->value == p.value)) return where + ": property " + Hex(id) + " value differs";
    }
    // Looking for the id is enough here, because properties present in both were compared in the
    // loop above.
    for (const auto& [id, p] : b.Tagged())
        if (!a.Get(id)) return where + ": extra property " + Hex(id);
    for (const auto& [k, p] : a.Named()) {
        auto* q = b.GetNamed(k);
        std::string name = k.isString ? k.name : Hex(k.lid);
        if (!q) return where + ": named property " + name + " missing";
        if (q->type != p.type || !(q->value == p.value)) return where + ": named property " + name + " differs";
    }
    // Each name of a was found in b by now, so a different count can only mean that b has extra
    // names.
    if (a.Named().size() != b.Named().size()) return where + ": named property count differs";
    return {};
}

}  // namespace

// Stops at the first difference and calls itself for embedded messages, adding the position on the
// way out. A changed subject inside the fourth attachment reads "attachment 3 embedded: message:
// property 0x0037 value differs".
std::string Diff(const Message& a, const Message& b) {
    if (auto d = DiffBag(a.props, b.props, "message"); !d.empty()) return d;
    // Must precede the loop, which uses the same index for both lists. The attachment count below
    // has the same role.
    if (a.recipients.size() != b.recipients.size()) return "recipient count differs";
    for (size_t i = 0; i < a.recipients.size(); ++i)
        if (auto d = DiffBag(a.recipients[i].props, b.recipients[i].props, "recipient " + std::to_string(i));
            !d.empty())
            return d;
    if (a.attachments.size() != b.attachments.size()) return "attachment count differs";
    for (size_t i = 0; i < a.attachments.size(); ++i) {
        const auto &x = a.attachments[i], &y = b.attachments[i];
        std::string where = "attachment " + std::to_string(i);
        if (auto d = DiffBag(x.props, y.props, where); !d.empty()) return d;
        if (x.data != y.data) return where + ": data differs";
        // Once presence agrees, testing x.embedded alone is enough to dereference both pointers
        // below.
        if (bool(x.embedded) != bool(y.embedded)) return where + ": embedded message presence differs";
        if (x.embedded)
            if (auto d = Diff(*x.embedded, *y.embedded); !d.empty()) return where + " embedded: " + d;
    }
    return {};
}

// What a written item reads back as: strings are stored as Unicode, and the
// top level says so in its store support mask.
Message ExpectedAfterWrite(const Message& m) {
    // Works on a clone, so the caller's item keeps its original types and can still be used.
    Message e = m.Clone();
    auto unicode = [](uint16_t t) -> uint16_t {
        if (t == PT_STRING8) return PT_UNICODE;
        if (t == PT_MV_STRING8) return PT_MV_UNICODE;
        return t;
    };
    // Drops object properties and those without a value, except PT_NULL, for which having no value
    // is normal.
    auto kept = [](const Property& p) {
        return p.type != PT_OBJECT && (p.type == PT_NULL || !std::holds_alternative<std::monostate>(p.value));
    };
    std::function<void(PropertyBag&)> fix = [&](PropertyBag& b) {
        PropertyBag out;
        // Ids from 0x8000 up are the range MAPI reserves for named properties. They are dropped
        // here and survive only through the loop over Named() below.
        for (const auto& [id, p] : b.Tagged())
            if (id < 0x8000 && kept(p)) out.Set(MakeTag(id, unicode(p.type)), p.value);
        for (const auto& [k, p] : b.Named())
            if (kept(p)) out.SetNamed(k, unicode(p.type), p.value);
        // Assigned only after both loops, since they iterate over b.
        b = out;
    };
    // Fixes one message with its recipients and attachments, then descends into embedded messages.
    // The message's own bag goes first, so a display list without a value is already gone when the
    // Has test below decides whether to derive one.
    std::function<void(Message&)> walk = [&](Message& x) {
        fix(x.props);
        for (auto [tag, type] :
             {std::pair{PR_DISPLAY_TO, MAPI_TO}, {PR_DISPLAY_CC, MAPI_CC}, {PR_DISPLAY_BCC, MAPI_BCC}}) {
            std::string names;
            for (const auto& r : x.recipients) {
                // A recipient without a type matches none of the three lists and is left out.
                if (r.props.GetInt(TagId(PR_RECIPIENT_TYPE)) != int32_t(type)) continue;
                auto name = r.props.GetString(TagId(PR_DISPLAY_NAME));
                // Only a missing name is replaced by the address. A name that is present but empty
                // is skipped by the next line. Two recipients "Ann" and "Bob" of one type give
                // "Ann; Bob".
                if (!name) name = r.props.GetString(TagId(PR_EMAIL_ADDRESS));
                if (!name || name->empty()) continue;
                if (!names.empty()) names += "; ";
                names += *name;
            }
            // A list the item already has wins, even over recipients that say otherwise, and an
            // empty result adds no property.
            if (!x.props.Has(TagId(tag)) && !names.empty()) x.props.SetString(tag, names);
        }
        for (auto& r : x.recipients) fix(r.props);
        for (auto& a : x.attachments) {
            const PropId dataId = TagId(PR_ATTACH_DATA_BIN);
            // An attachment without a method counts as a file stored by value.
            int32_t method = a.props.GetInt(TagId(PR_ATTACH_METHOD)).value_or(ATTACH_BY_VALUE);
            if (a.embedded) {
                a.props.Remove(dataId);
                walk(*a.embedded);
            } else if (!a.data.empty() || method == ATTACH_BY_VALUE) {
                // Bytes held only in the property move to the data field, where Diff compares
                // them. The copy must come before Remove, because b points into the bag.
                if (a.data.empty())
                    if (const auto* b = a.props.GetBinary(dataId)) a.data = *b;
                a.props.Remove(dataId);
            }
            fix(a.props);
        }
    };
    walk(e);
    // Done outside walk, so embedded messages do not get the bit. Bits already set in the mask are
    // kept.
    int32_t mask = e.props.GetInt(TagId(PR_STORE_SUPPORT_MASK)).value_or(0);
    e.props.SetInt(PR_STORE_SUPPORT_MASK, mask | 0x00040000);
    return e;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mm-msg-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
    // byte. It creates the folder as well as choosing a name not yet in use; if that fails, the
    // test process ends.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which would end the
    // process from inside a destructor.
    std::filesystem::remove_all(path_, ec);
}

// output must not be null. The redirection is appended to the text, so in a pipeline or a list of
// commands it applies only to the last one. The status is -1 unless CommandOutput stores another.
int Run(const std::string& command, std::string* output) {
    int code = -1;
    *output = mm::test::CommandOutput(command + " 2>&1", &code);
    return code;
}

// Binary mode leaves line ends as they are. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace msgtest
