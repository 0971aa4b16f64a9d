/*
 * Turns the bytes of one mail message into a MAPI item: properties, recipients, bodies and
 * attachments. TryImportEml checks the text and has GMime parse it, then Walker::ImportMessage
 * fills the properties from the headers and walks the MIME tree, calling itself again for messages
 * inside the message. The walk collects bodies and attachments first; the message class, the body
 * properties and the hidden state of attachments are derived from that result, so they have to
 * come after it. TryImportEmlFile adds a route for big files, in which long base64 runs stay on
 * disk and a thread-local context links the markers left in the text to the attachments that claim
 * them. If a run goes unclaimed, the file is imported again from memory.
 */
#include "platform/items/import_eml.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/core/little_endian.h"
#include "platform/core/url.h"
#include "platform/core/utf16.h"
#include "platform/items/eml_spool.h"
#include "platform/items/html_safety.h"
#include "platform/items/item_tags.h"
#include "platform/items/text_util.h"
#include "platform/mapi/tags.h"
#include "platform/mime/email.h"
#include "platform/mime/gobject_ref.h"
#include "platform/mime/part_content.h"
#include "platform/mime/rich_text.h"
#include "platform/core/text_case.h"
#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"

namespace items {

using namespace mapi::tags;
using namespace items::tags;
using detail::AsciiLower;
using detail::ToUtf8;
using detail::ValidUtf8;
using mime::RichTextToPlain;

using mime::EnsureGMime;
using mime::GRef;

namespace {

// The runs of base64 text left in the message file being imported (TryImportEmlFile),
// each taken by the attachment whose content is its marker.
struct SpoolContext {
    // Handed on to the source of an attachment that takes a run, because that content is read from
    // the file after the import.
    std::shared_ptr<spool::FileHandle> file;
    const spool::SpooledText* spooled = nullptr;
    // One flag per entry of spooled->runs. A run can be claimed once, and a flag still false after
    // the parse makes TryImportEmlFile start over in memory.
    std::vector<bool> taken;
};
// Set by TryImportEmlFile for the length of one parse and null otherwise. AddPartAttachment reads
// it here, so the walk and its recursion into embedded messages need no extra parameter.
thread_local SpoolContext* tSpool = nullptr;

// GMime getters return null for a missing value, which becomes an empty string here.
std::string Str(const char* s) { return s ? ValidUtf8(s) : std::string(); }

std::string Trim(std::string s) {
    // The unsigned char parameter matters: isspace on a negative char, as bytes above 0x7F can be,
    // is undefined.
    auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

std::string StripAngles(std::string s) {
    s = Trim(std::move(s));
    // Needs both brackets: "<a@b>" gives "a@b", while a lone "<" or an unclosed "<a@b" is returned
    // as it is.
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    return s;
}

mapi::FileTime FromGDateTime(GDateTime* dt) { return mapi::FileTime::FromUnix(g_date_time_to_unix(dt)); }

// One mailbox, with either field possibly empty but not both, since CollectAddresses drops such
// entries.
struct Address {
    std::string name;
    std::string addr;
    std::string Display() const { return name.empty() ? addr : name; }
};

// Declared ahead because the overload below calls it before its definition.
void CollectAddresses(InternetAddressList* list, std::vector<Address>& out, int depth);

// Every mailbox of the headers of that name, display names whole.
void CollectAddresses(GMimeObject* obj, const char* header, std::vector<Address>& out) {
    InternetAddressList* list = mime::AddressHeader(obj, header);
    CollectAddresses(list, out, 0);
    // The list belongs to this function once AddressHeader returns it, and it may be null when
    // there is nothing to list.
    if (list) g_object_unref(list);
}

void CollectAddresses(InternetAddressList* list, std::vector<Address>& out, int depth) {
    // A group's members are collected by recursion. The depth bound stops endless nesting: the top
    // list is depth 0, and groups nested past depth 4 contribute nothing.
    if (!list || depth > 4) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            Address a;
            a.name = Trim(Str(internet_address_get_name(ia)));
            a.addr = Trim(Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))));
            // A name that only repeats the address carries nothing; Display falls back to the
            // address anyway.
            if (a.name == a.addr) a.name.clear();
            if (!a.addr.empty() || !a.name.empty()) out.push_back(std::move(a));
        }
    }
}

std::string DecodedContent(GMimePart* part) {
    std::string out;
    mime::DecodedPartContent(part, out);
    return out;
}

std::string MimeType(GMimeObject* obj) { return mime::EffectiveMimeType(obj); }

std::string ContentTypeParam(GMimeObject* obj, const char* name) {
    const char* v = g_mime_object_get_content_type_parameter(obj, name);
    return v ? std::string(v) : std::string();
}

// Undoes format=flowed soft line breaks (RFC 3676).
std::string Unflow(const std::string& text, bool delsp) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    bool joining = false;
    while (std::getline(in, line)) {
        // getline splits at LF, so the CR of a CRLF is still there and would hide the trailing
        // blank that marks a soft break.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("-- ", 0) != 0 && !line.empty() && line[0] == ' ') line.erase(0, 1);  // space-stuffing
        // The signature separator "-- " ends in a blank but is a line of its own; without the
        // exception it would be joined to the signature.
        bool soft = !line.empty() && line.back() == ' ' && line != "-- ";
        if (soft && delsp) line.pop_back();
        out += line;
        if (!soft) out += "\r\n";
        joining = soft;
    }
    (void)joining;
    return out;
}

// Gives the part's text as UTF-8. A charset in the Content-Type wins over one in the HTML's own
// meta, which is looked up in the undecoded bytes because it is needed for the conversion itself.
// Unflowing comes last, on the converted text, and applies to plain text alone.
std::string TextOf(GMimePart* part, bool isHtml) {
    std::string raw = DecodedContent(part);
    std::string cs = ContentTypeParam(GMIME_OBJECT(part), "charset");
    if (cs.empty() && isHtml) cs = HtmlMetaCharset(raw);
    std::string text = ToUtf8(raw, cs);
    if (!isHtml && AsciiLower(ContentTypeParam(GMIME_OBJECT(part), "format")) == "flowed") {
        text = Unflow(text, AsciiLower(ContentTypeParam(GMIME_OBJECT(part), "delsp")) == "yes");
    }
    return text;
}

// Consulted when a part has no usable file name, to give the generated one an ending. The match is
// exact, and a type not in the table gets ".dat".
std::string ExtensionFor(const std::string& mime) {
    static const std::pair<const char*, const char*> map[] = {
        {"text/plain", ".txt"},
        {"text/html", ".htm"},
        {"text/calendar", ".ics"},
        {"text/csv", ".csv"},
        {"text/xml", ".xml"},
        {"text/rtf", ".rtf"},
        {"application/rtf", ".rtf"},
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/jpg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/bmp", ".bmp"},
        {"image/tiff", ".tif"},
        {"image/svg+xml", ".svg"},
        {"image/webp", ".webp"},
        {"application/pdf", ".pdf"},
        {"application/zip", ".zip"},
        {"message/rfc822", ".eml"},
        {"application/ms-tnef", ".dat"},
        {"application/vnd.ms-tnef", ".dat"},
        {"application/pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-signature", ".p7s"},
        {"application/pkcs7-mime", ".p7m"},
        {"application/x-pkcs7-mime", ".p7m"},
        {"message/delivery-status", ".txt"},
        {"message/disposition-notification", ".txt"},
        {"text/rfc822-headers", ".txt"},
        {"audio/mpeg", ".mp3"},
        {"video/mp4", ".mp4"},
    };
    for (auto& [m, e] : map)
        if (mime == m) return e;
    return ".dat";
}

std::string ExtensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    // A leading dot is no extension (".profile" gives none), and neither is a tail of more than 16
    // characters with its dot, which is more likely a sentence than a file type.
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return {};
    if (name.find_first_of("/\\", dot) != std::string::npos) return {};
    return name.substr(dot);
}

// Names arrive from the sender: keep only a base name, without path parts or
// control characters, so no later save can be steered outside its folder.
std::string SafeFileName(std::string name) {
    for (char& c : name) {
        // The cast keeps UTF-8 bytes above 0x7F, which are negative where char is signed and would
        // otherwise be turned into blanks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = Trim(name);
    // Tested after the path is cut and the blanks trimmed, so that "a/ .. " is caught as well. An
    // empty result makes the caller generate a name.
    if (name == "." || name == "..") name.clear();
    return name;
}

// The 8.3 form of a long file name, as PR_ATTACH_FILENAME carries it.
std::string ShortFileName(const std::string& longName) {
    std::string ext = ExtensionOf(longName);
    std::string base = longName.substr(0, longName.size() - ext.size());
    auto plain = [](const std::string& s) {
        for (unsigned char c : s)
            if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
        return true;
    };
    std::string e = ext.empty() ? "" : ext.substr(1);
    if (base.size() <= 8 && e.size() <= 3 && plain(base) && plain(e) && !base.empty()) return longName;
    std::string b;
    for (unsigned char c : base) {
        if (std::isalnum(c) || c == '_' || c == '-') b += char(std::toupper(c));
        if (b.size() == 6) break;
    }
    // Reached when no character of the base survives, for example a name written wholly in a
    // non-Latin script.
    if (b.empty()) b = "ATTACH";
    std::string se;
    for (unsigned char c : e) {
        if (std::isalnum(c)) se += char(std::toupper(c));
        if (se.size() == 3) break;
    }
    return b + "~1" + (se.empty() ? "" : "." + se);
}

// Goes through the headers from the top and takes the first Received line whose date can be read.
// One without a semicolon or with an unreadable date is passed over, so the next hop down stands
// in for it.
std::optional<int64_t> ReceivedTime(GMimeObject* obj) {
    GMimeHeaderList* hl = g_mime_object_get_header_list(obj);
    if (!hl) return std::nullopt;
    int n = g_mime_header_list_get_count(hl);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(h), "Received") != 0) continue;
        const char* raw = g_mime_header_get_raw_value(h);
        if (!raw) continue;
        std::string v(raw);
        // The date follows the last semicolon; earlier ones may belong to comments or clauses of
        // the header.
        auto semi = v.rfind(';');
        if (semi == std::string::npos) continue;
        std::string date = Trim(v.substr(semi + 1));
        GDateTime* dt = mime::DecodeDate(date.c_str());
        if (!dt) continue;
        int64_t t = g_date_time_to_unix(dt);
        g_date_time_unref(dt);
        return t;  // the topmost Received header: the last hop, the delivery
    }
    return std::nullopt;
}

// Returns null when the header is missing. Callers test for that or pass the result through Str.
const char* Header(GMimeObject* obj, const char* name) { return g_mime_object_get_header(obj, name); }

// One moment serves as delivery, creation and modification time, since the message text gives no
// other source for the latter two.
void SetDeliveryTimes(mapi::PropertyBag& p, int64_t unixTime) {
    auto t = mapi::FileTime::FromUnix(unixTime);
    p.SetTime(PR_MESSAGE_DELIVERY_TIME, t);
    p.SetTime(PR_CREATION_TIME, t);
    p.SetTime(PR_LAST_MODIFICATION_TIME, t);
}

// The date of a leading mbox "From " line ("From sender Mon Jan  2 15:04:05 2006"),
// after an optional byte-order mark.
std::optional<int64_t> EnvelopeTime(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (bytes.substr(0, 5) != "From ") return std::nullopt;
    std::string_view line = bytes.substr(
        5, bytes.find('\n') == std::string_view::npos ? bytes.size() : bytes.find('\n') - 5);
    size_t sender = line.find_first_not_of(' ');
    size_t gap = sender == std::string_view::npos ? std::string_view::npos : line.find(' ', sender);
    if (gap == std::string_view::npos) return std::nullopt;
    std::string when = Trim(std::string(line.substr(gap)));
    GDateTime* dt = mime::DecodeDate(when.c_str());
    if (!dt) return std::nullopt;
    int64_t t = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    return t;
}

// A Content-Base or Content-Location value: folding, blanks and quotes taken out.
std::string UrlHeader(GMimeObject* obj, const char* name) {
    std::string out;
    for (char c : Str(Header(obj, name)))
        if (static_cast<unsigned char>(c) > 0x20 && c != '"') out += c;
    return out;
}

// The length written is that of the entry without its padding: a 5-byte entry stores 5, fills 9
// bytes and is padded to 12. Padding is counted from the start of `list`, so the list must hold
// nothing but entries.
void AppendFlatEntry(mapi::Binary& list, const mapi::Binary& entry) {
    mm::Append32(list, uint32_t(entry.size()));
    list.insert(list.end(), entry.begin(), entry.end());
    while (list.size() % 4) list.push_back(0);
}

// Layout: the number of entries, the byte size of the entries with their padding, then the
// entries. They are built in a buffer of their own because the size stands before them; the 8
// bytes in front keep the 4-byte alignment.
mapi::Binary FlatEntryList(const std::vector<Address>& addrs) {
    mapi::Binary entries;
    for (auto& a : addrs) AppendFlatEntry(entries, OneOffEntryId(a.Display(), a.addr));
    mapi::Binary out;
    mm::Append32(out, uint32_t(addrs.size()));
    mm::Append32(out, uint32_t(entries.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

std::string JoinDisplay(const std::vector<Address>& addrs) {
    std::string s;
    for (auto& a : addrs) {
        if (!s.empty()) s += "; ";
        s += a.Display();
    }
    return s;
}

mapi::Binary Base64Decode(const std::string& s) {
    gsize len = 0;
    guchar* d = g_base64_decode(s.c_str(), &len);
    // Copied, as the buffer belongs to GLib and has to go back through g_free.
    mapi::Binary out(d, d + len);
    g_free(d);
    return out;
}

// Collects bodies and attachments while walking the MIME tree.
class Walker {
public:
    // `options` is kept by reference and `cut` is written through without a null test, so both
    // must outlive the walker and `cut` must point to something.
    Walker(const ImportOptions& options, int depth, bool* cut) : options_(options), depth_(depth), cut_(cut) {}

    // Both bodies are UTF-8, already converted by TextOf.
    std::string plain;
    std::string html;
    std::string htmlBase;  // what the HTML body's relative references are resolved against
    // The two flags are kept apart from the strings because an empty text part still counts as the
    // body; a later text part must not take its place.
    bool havePlain = false;
    bool haveHtml = false;
    // Grows in step with relatedFlags_: whatever adds to one must add to the other, since
    // MarkShownAttachments uses one index for both.
    std::vector<mapi::Attachment> attachments;
    // Says that an S/MIME part was met somewhere. MessageClass also demands that it is the top
    // part before it changes the class.
    bool smimeOpaque = false;

    // Sends a node to the method for its kind. `level` counts the nesting of parts within this
    // message; the nesting of messages in messages is counted apart, in depth_.
    void Walk(GMimeObject* obj, int level) {
        if (!obj) return;
        if (level > kMaxWalkedNesting) {  // nesting no real mail reaches: left out, and said so
            *cut_ = true;
            return;
        }
        if (GMIME_IS_MULTIPART(obj)) {
            WalkMultipart(GMIME_MULTIPART(obj), level);
        } else if (GMIME_IS_MESSAGE_PART(obj)) {
            AddEmbedded(GMIME_MESSAGE_PART(obj));
        } else if (GMIME_IS_PART(obj)) {
            WalkLeaf(GMIME_PART(obj), /*relatedRoot=*/false);
        }
    }

private:
    const ImportOptions& options_;
    // 0 for the message itself, one more for each message inside a message.
    int depth_;
    // Set to true and never back to false here. Embedded messages get the same pointer, so a part
    // left out at any depth is reported for the whole import.
    bool* cut_;
    // Changes while a multipart is being walked and is put back when it is left, so it does not
    // leak to the parts that follow.
    std::string base_;  // the Content-Base the part being walked inherits
    int generated_ = 0;
    // A counter and not a flag, since alternatives can nest and leaving the inner one must not end
    // the outer one.
    int alternative_ = 0;  // inside multipart/alternative: the other rendering of the body is still wanted

    bool IsAttachmentDisposition(GMimeObject* obj) {
        const char* d = g_mime_object_get_disposition(obj);
        return d && g_ascii_strcasecmp(d, "attachment") == 0;
    }

    // The base `obj`'s own relative Content-Location is resolved against: its
    // Content-Base, else the one it inherits.
    std::string BaseOf(GMimeObject* obj) const {
        std::string own = UrlHeader(obj, "Content-Base");
        // A Content-Base may itself be relative, hence the resolving against the inherited one.
        return own.empty() ? base_ : mm::ResolveUrl(base_, own);
    }

    // The address `obj` stands at: its Content-Location resolved, else its base.
    std::string AddressOf(GMimeObject* obj) const {
        std::string location = UrlHeader(obj, "Content-Location");
        return location.empty() ? BaseOf(obj) : mm::ResolveUrl(BaseOf(obj), location);
    }

    // The address is worked out now, while base_ is still that of the enclosing multipart; after
    // the walk it can no longer be known.
    void TakeHtml(GMimePart* part) {
        html = TextOf(part, true);
        htmlBase = AddressOf(GMIME_OBJECT(part));
        haveHtml = true;
    }

    void WalkMultipart(GMimeMultipart* mp, int level) {
        // Checked here too, because a multipart inside an alternative comes straight to this
        // method without passing through Walk.
        if (level > kMaxWalkedNesting) {
            *cut_ = true;
            return;
        }
        GMimeObject* obj = GMIME_OBJECT(mp);
        // The parts inside inherit the multipart's address as their base.
        struct BaseScope {
            std::string& base;
            std::string saved;
            // A destructor, so that the base is restored on every one of the returns below.
            ~BaseScope() { base = std::move(saved); }
        } scope{base_, base_};
        // The scope above has saved the old value, and AddressOf still reads that old value as the
        // inherited base while the new one is computed.
        base_ = AddressOf(obj);
        std::string type = MimeType(obj);
        int n = g_mime_multipart_get_count(mp);
        if (type == "multipart/alternative") {
            ++alternative_;
            // The richest rendering we understand wins for HTML; the first plain text for PR_BODY.
            // A text rendering is left out only when this alternative gave a body: one
            // that comes after the body was taken (a second alternative in a mixed
            // message, text added by a list or a forward) is content of its own and
            // is kept as an attachment.
            const bool hadPlain = havePlain, hadHtml = haveHtml;
            auto gaveBody = [&] { return (havePlain && !hadPlain) || (haveHtml && !hadHtml); };
            for (int i = 0; i < n; ++i) {
                GMimeObject* child = g_mime_multipart_get_part(mp, i);
                std::string ct = MimeType(child);
                // Within an alternative a text part is taken as the body even if it has a file
                // name; WalkLeaf is stricter about that.
                if (ct == "text/plain" && !IsAttachmentDisposition(child) && !havePlain) {
                    plain = TextOf(GMIME_PART(child), false);
                    havePlain = true;
                } else if (ct == "text/html" && !IsAttachmentDisposition(child) && !haveHtml) {
                    TakeHtml(GMIME_PART(child));
                } else if (GMIME_IS_MULTIPART(child)) {
                    // Typically a multipart/related holding the HTML and its pictures, next to the
                    // plain text.
                    WalkMultipart(GMIME_MULTIPART(child), level + 1);
                } else if ((ct == "text/plain" || ct == "text/html" || mime::IsRichTextType(ct)) && gaveBody()) {
                    // another rendering of the body this alternative gave
                } else {
                    // For instance a calendar part, which becomes an attachment, or rich text that
                    // comes before any body and is made the plain one by WalkLeaf.
                    Walk(child, level + 1);
                }
            }
            --alternative_;
            return;
        }
        if (type == "multipart/related") {
            // The root: the part "start" names, else the first of the type "type"
            // names, else the first text/html part (an MHTML page may put its
            // pictures first), else the first part.
            int root = -1;
            std::string start = StripAngles(ContentTypeParam(obj, "start"));
            if (!start.empty()) {
                for (int i = 0; i < n && root < 0; ++i) {
                    // Null for a part without a Content-ID, which then cannot be the start part.
                    // Brackets are stripped on both sides, so "<page@x>" and "page@x" match.
                    const char* cid = g_mime_object_get_content_id(g_mime_multipart_get_part(mp, i));
                    if (cid && StripAngles(cid) == start) root = i;
                }
            }
            // Two passes in order of preference. `root < 0` in the inner loop keeps the first hit
            // and makes both passes do nothing when "start" already found the root; an absent
            // "type" is skipped as empty.
            for (const std::string& wanted : {AsciiLower(ContentTypeParam(obj, "type")), std::string("text/html")}) {
                for (int i = 0; i < n && root < 0 && !wanted.empty(); ++i)
                    if (MimeType(g_mime_multipart_get_part(mp, i)) == wanted) root = i;
            }
            if (root < 0) root = 0;
            for (int i = 0; i < n; ++i) {
                GMimeObject* child = g_mime_multipart_get_part(mp, i);
                if (i == root) {
                    Walk(child, level + 1);
                } else if (GMIME_IS_PART(child)) {
                    // Goes straight to the attachments, not through Walk, so that a second HTML or
                    // text page of the set cannot become the body. The related flag lets a match
                    // on its Content-Location hide it later.
                    AddPartAttachment(GMIME_PART(child), /*related=*/true);
                } else {
                    Walk(child, level + 1);
                }
            }
            return;
        }
        if (type == "multipart/signed") {
            // The signed content is the message; the signature stays as an attachment.
            for (int i = 0; i < n; ++i) {
                // The first child is the content that was signed; what follows it is kept as a
                // file.
                GMimeObject* child = g_mime_multipart_get_part(mp, i);
                if (i == 0) Walk(child, level + 1);
                else if (GMIME_IS_PART(child)) AddPartAttachment(GMIME_PART(child), false);
                else Walk(child, level + 1);
            }
            return;
        }
        // multipart/mixed, multipart/report and every other kind.
        for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(mp, i), level + 1);
        // Looked at after the children, because only then is it known that none of them gave a
        // body.
        if (type == "multipart/report" && !havePlain && !haveHtml) {
            // A report without a text part may carry its human-readable reason (the
            // cause of a bounce) in the preamble: that text is the body.
            const char* prologue = g_mime_multipart_get_prologue(mp);
            std::string text = Trim(prologue ? prologue : "");
            if (!text.empty()) {
                plain = ToUtf8(text, "");
                havePlain = true;
            }
        }
    }

    // Decides whether a single part is a body or a file. It becomes a body if it is text, not
    // marked as an attachment, not a named file, and the place is still free; everything else is
    // attached.
    void WalkLeaf(GMimePart* part, bool) {
        GMimeObject* obj = GMIME_OBJECT(part);
        const std::string type = MimeType(obj);
        // Richtext and enriched text are plain text with a few formatting commands: a plain body once those go.
        const bool rich = mime::IsRichTextType(type);
        const std::string ct = rich ? "text/plain" : type;
        // Outside an alternative the first text part of either kind takes the body, so in a mixed
        // message with plain text and then HTML the HTML is attached. Inside an alternative the
        // two kinds do not block each other, because both render the same body.
        bool free = ct == "text/plain" ? !havePlain && (!haveHtml || alternative_ > 0)
                                       : !haveHtml && (!havePlain || alternative_ > 0);
        // The disposition outranks the type: text sent as an attachment stays one even when the
        // message has no other text.
        bool bodyCandidate = !IsAttachmentDisposition(obj) && free;
        if (bodyCandidate && (ct == "text/plain" || ct == "text/html")) {
            bool named = !mime::PartFileName(obj).empty();
            const char* disp = g_mime_object_get_disposition(obj);
            // A named text part that is not explicitly inline is a file, not the body.
            if (!named || (disp && g_ascii_strcasecmp(disp, "inline") == 0)) {
                if (ct == "text/plain") {
                    // The last argument tells the two rich dialects apart, text/enriched from the
                    // older text/richtext.
                    plain = rich ? RichTextToPlain(TextOf(part, false), type == "text/enriched") : TextOf(part, false);
                    havePlain = true;
                } else {
                    TakeHtml(part);
                }
                return;
            }
        }
        if (ct == "application/pkcs7-mime" || ct == "application/x-pkcs7-mime") smimeOpaque = true;
        AddPartAttachment(part, false);
    }

    std::string NextGeneratedName(const std::string& ext) {
        char buf[32];
        // Counts per message, giving ATT00001, ATT00002 and so on. The number goes up before it is
        // used, so names do not repeat within one message.
        std::snprintf(buf, sizeof buf, "ATT%05d", ++generated_);
        return buf + ext;
    }

    void SetNames(mapi::Attachment& a, std::string name) {
        a.props.SetString(PR_ATTACH_LONG_FILENAME, name);
        a.props.SetString(PR_ATTACH_FILENAME, ShortFileName(name));
        a.props.SetString(PR_DISPLAY_NAME, name);
        std::string ext = ExtensionOf(name);
        // Left unset when the name has no extension, not stored as an empty string.
        if (!ext.empty()) a.props.SetString(PR_ATTACH_EXTENSION, ext);
    }

    void AddPartAttachment(GMimePart* part, bool related) {
        GMimeObject* obj = GMIME_OBJECT(part);
        std::string ct = MimeType(obj);
        mapi::Attachment a;
        // In a spooled import this yields the short marker for a part whose base64 was left on
        // disk, and the real content for the others.
        mime::DecodedPartContent(part, a.data);
        // A delivery status keeps its bytes in memory because MessageClass searches them. Should
        // it hold a marker, its run stays unclaimed and the whole file is read again in memory.
        if (tSpool && ct != "message/delivery-status") {
            auto index = spool::RunOfMarker(tSpool->spooled->nonce, a.data.data(), a.data.size());
            // A marker seen a second time is not honoured, so that one run never serves two
            // attachments.
            if (index && *index < tSpool->taken.size() && !tSpool->taken[*index]) {
                tSpool->taken[*index] = true;
                a.source = std::make_shared<spool::FileBase64Source>(tSpool->file, tSpool->spooled->runs[*index]);
                // The marker is not content. With it gone, the size taken further down is that of
                // the source on disk.
                a.data.clear();
            }
        }
        std::string name = SafeFileName(mime::PartFileName(obj));
        if (name.empty()) name = NextGeneratedName(ExtensionFor(ct));
        a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
        SetNames(a, name);
        a.props.SetString(PR_ATTACH_MIME_TAG, ct);
        // The property is a signed 32-bit number; content above 2147483647 bytes is recorded as
        // that maximum instead of wrapping to a negative size.
        a.props.SetInt(PR_ATTACH_SIZE, int32_t(std::min<uint64_t>(mapi::ContentSize(a), INT32_MAX)));
        a.props.SetInt(PR_RENDERING_POSITION, -1);
        if (const char* cid = g_mime_object_get_content_id(obj)) {
            // Stored without brackets, the form in which HTML refers to it after "cid:" and in
            // which MarkShownAttachments looks for it.
            std::string c = StripAngles(Str(cid));
            if (!c.empty()) a.props.SetString(PR_ATTACH_CONTENT_ID, c);
        }
        if (const char* loc = g_mime_part_get_content_location(part)) {
            std::string l = Trim(Str(loc));
            if (!l.empty()) a.props.SetString(PR_ATTACH_CONTENT_LOCATION, l);
            std::string base = BaseOf(obj);
            // Needed to resolve a relative location later, when the tree and its inherited bases
            // are gone.
            if (!l.empty() && !base.empty()) a.props.SetString(PR_ATTACH_CONTENT_BASE, base);
        }
        relatedFlags_.push_back(related);
        attachments.push_back(std::move(a));
    }

    void AddEmbedded(GMimeMessagePart* mp) {
        GMimeMessage* inner = g_mime_message_part_get_message(mp);
        mapi::Attachment a;
        // depth_ + 1 is the depth the inner message would have. With a maximum of 2, messages at
        // depths 1 and 2 become items, and one at depth 3 is stored as an .eml file with whatever
        // it contains.
        if (!inner || depth_ + 1 > options_.maxEmbeddingDepth) {
            // Too deep (or unreadable): keep the message as a file attachment.
            GRef<GMimeStream> mem(g_mime_stream_mem_new());
            // An unreadable inner message writes nothing, so its attachment exists but is empty.
            if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
            GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
            if (arr) a.data.assign(arr->data, arr->data + arr->len);
            a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
            SetNames(a, NextGeneratedName(".eml"));
            a.props.SetString(PR_ATTACH_MIME_TAG, "message/rfc822");
            a.props.SetInt(PR_ATTACH_SIZE, int32_t(a.data.size()));
        } else {
            // Imported by the same path as the outer message, one level deeper, with its own
            // Walker and therefore its own bodies, bases and name counter.
            auto m = std::make_unique<mapi::Message>();
            *m = ImportMessage(inner, nullptr, options_, depth_ + 1, cut_);
            std::string subject = m->props.GetString(mapi::TagId(PR_SUBJECT)).value_or("");
            a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_EMBEDDED_MSG);
            a.props.SetString(PR_DISPLAY_NAME, subject.empty() ? "Untitled" : subject);
            a.props.SetString(PR_ATTACH_MIME_TAG, "message/rfc822");
            a.props.SetInt(PR_RENDERING_POSITION, -1);
            a.embedded = std::move(m);
        }
        relatedFlags_.push_back(false);
        attachments.push_back(std::move(a));
    }

public:
    // True for the parts of a multipart/related other than its root; index i belongs to
    // attachments[i].
    std::vector<bool> relatedFlags_;

    static mapi::Message ImportMessage(GMimeMessage* msg, std::string_view rawHeaders, const ImportOptions& options,
                                       int depth, bool* cut);
    // Chosen by passing nullptr. An embedded message has no source text at hand, so its header
    // block is written out again from the parsed headers.
    static mapi::Message ImportMessage(GMimeMessage* msg, std::nullptr_t, const ImportOptions& options, int depth,
                                       bool* cut) {
        char* h = g_mime_object_get_headers(GMIME_OBJECT(msg), nullptr);
        // Copied so that GLib's buffer can be freed at once; the string lives until the nested
        // import returns, which is as long as the view is needed.
        std::string headers = h ? h : "";
        g_free(h);
        return ImportMessage(msg, std::string_view(headers), options, depth, cut);
    }
};

// Fills one sender role, the caller choosing the tags. Without an address only the name is set: an
// entry ID or search key made from nothing would identify nobody.
void SetAddressee(mapi::PropertyBag& p, const Address& a, mapi::PropTag nameTag, mapi::PropTag addrTag,
                  mapi::PropTag typeTag, mapi::PropTag smtpTag, mapi::PropTag entryTag, mapi::PropTag keyTag) {
    p.SetString(nameTag, a.Display());
    if (a.addr.empty()) return;
    p.SetString(addrTag, a.addr);
    p.SetString(typeTag, "SMTP");
    p.SetString(smtpTag, a.addr);
    p.SetBinary(entryTag, OneOffEntryId(a.Display(), a.addr));
    p.SetBinary(keyTag, SmtpSearchKey(a.addr));
}

void SetSubject(GMimeObject* obj, mapi::PropertyBag& p) {
    std::string subject = Trim(mime::DecodedHeader(obj, "Subject"));
    // Done before the prefix is split off, so that line breaks and tabs left from folding or
    // encoded words reach none of the subject properties.
    for (char& c : subject)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    p.SetString(PR_SUBJECT, subject);
    std::string prefix = SubjectPrefix(subject);
    p.SetString(PR_SUBJECT_PREFIX, prefix);
    // Together prefix and normalized subject give back the full subject: "RE: Budget" splits into
    // "RE: " and "Budget". One prefix is taken, so "RE: FW: Budget" keeps "FW: Budget".
    p.SetString(PR_NORMALIZED_SUBJECT, subject.substr(prefix.size()));
    std::string topic = Trim(mime::DecodedHeader(obj, "Thread-Topic"));
    p.SetString(PR_CONVERSATION_TOPIC, topic.empty() ? subject.substr(prefix.size()) : topic);
    if (const char* ti = Header(obj, "Thread-Index")) {
        mapi::Binary idx = Base64Decode(Trim(ti));
        // Undecodable or empty data leaves the property out.
        if (!idx.empty()) p.SetBinary(PR_CONVERSATION_INDEX, std::move(idx));
    }
}

// The author (From), the one who sent (Sender; each stands in for the other) and where replies go.
void SetOriginators(GMimeObject* obj, mapi::PropertyBag& p) {
    std::vector<Address> from, sender, replyTo;
    CollectAddresses(obj, "From", from);
    CollectAddresses(obj, "Sender", sender);
    CollectAddresses(obj, "Reply-To", replyTo);
    // These two lines fill whichever list is empty from the other. With neither header both stay
    // empty and no originator property is set.
    if (sender.empty()) sender = from;
    if (from.empty()) from = sender;
    if (!from.empty())
        SetAddressee(p, from[0], PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                     PR_SENT_REPRESENTING_ADDRTYPE, PR_SENT_REPRESENTING_SMTP_ADDRESS, PR_SENT_REPRESENTING_ENTRYID,
                     PR_SENT_REPRESENTING_SEARCH_KEY);
    if (!sender.empty())
        SetAddressee(p, sender[0], PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE, PR_SENDER_SMTP_ADDRESS,
                     PR_SENDER_ENTRYID, PR_SENDER_SEARCH_KEY);
    if (!replyTo.empty()) {
        p.SetString(PR_REPLY_RECIPIENT_NAMES, JoinDisplay(replyTo));
        p.SetBinary(PR_REPLY_RECIPIENT_ENTRIES, FlatEntryList(replyTo));
    }
}

// One recipient row per address of To, Cc and Bcc, and the three display lists.
void AddRecipients(GMimeObject* obj, mapi::Message& m) {
    auto& p = m.props;
    struct Kind {
        const char* header;
        mapi::RecipientType rt;
        mapi::PropTag display;
    } kinds[] = {{"To", mapi::MAPI_TO, PR_DISPLAY_TO},
                 {"Cc", mapi::MAPI_CC, PR_DISPLAY_CC},
                 {"Bcc", mapi::MAPI_BCC, PR_DISPLAY_BCC}};
    // Runs on across the three lists: two To and one Cc addresses get rows 0, 1 and 2.
    int row = 0;
    for (auto& k : kinds) {
        std::vector<Address> list;
        CollectAddresses(obj, k.header, list);
        // Written even for an empty list, as an empty string.
        p.SetString(k.display, JoinDisplay(list));
        for (auto& a : list) {
            mapi::Recipient r;
            r.props.SetInt(PR_RECIPIENT_TYPE, k.rt);
            r.props.SetString(PR_DISPLAY_NAME, a.Display());
            r.props.SetString(PR_TRANSMITABLE_DISPLAY_NAME, a.Display());
            // An entry with just a name still gets its row, without address, entry ID or search
            // key.
            if (!a.addr.empty()) {
                r.props.SetString(PR_EMAIL_ADDRESS, a.addr);
                r.props.SetString(PR_ADDRTYPE, "SMTP");
                r.props.SetString(PR_SMTP_ADDRESS, a.addr);
                r.props.SetBinary(PR_ENTRYID, OneOffEntryId(a.Display(), a.addr));
                r.props.SetBinary(PR_SEARCH_KEY, SmtpSearchKey(a.addr));
            }
            r.props.SetInt(PR_OBJECT_TYPE, MAPI_MAILUSER);
            r.props.SetInt(PR_DISPLAY_TYPE, DT_MAILUSER);
            r.props.SetInt(PR_ROWID, row++);
            r.props.SetInt(PR_RECIPIENT_FLAGS, 1);  // sendable
            r.props.SetBool(PR_RESPONSIBILITY, false);
            r.props.SetBool(PR_SEND_RICH_INFO, false);
            m.recipients.push_back(std::move(r));
        }
    }
}

void SetTimes(GMimeObject* obj, mapi::PropertyBag& p) {
    // Order of preference for the delivery time: a Received header, then Date, then the mbox
    // envelope, which TryImportEml fills in afterwards if neither gave one.
    std::optional<int64_t> delivered = ReceivedTime(obj);
    std::unique_ptr<GDateTime, void (*)(GDateTime*)> dateHolder(mime::DecodeDate(Header(obj, "Date")),
                                                                g_date_time_unref);
    GDateTime* date = dateHolder.get();
    if (date) {
        p.SetTime(PR_CLIENT_SUBMIT_TIME, FromGDateTime(date));
        if (!delivered) delivered = g_date_time_to_unix(date);
    }
    // Without a Date the item has no sent time; the delivery time alone says when it came.
    if (delivered) SetDeliveryTimes(p, *delivered);
}

void SetIdsAndHeaders(GMimeMessage* msg, GMimeObject* obj, std::string_view rawHeaders, mapi::PropertyBag& p) {
    // GMime hands out the ID without its angle brackets, so they are put back.
    if (const char* id = g_mime_message_get_message_id(msg)) p.SetString(PR_INTERNET_MESSAGE_ID, "<" + Str(id) + ">");
    if (const char* v = Header(obj, "In-Reply-To")) p.SetString(PR_IN_REPLY_TO_ID, Trim(Str(v)));
    if (const char* v = Header(obj, "References")) p.SetString(PR_INTERNET_REFERENCES, Trim(Str(v)));
    p.SetString(PR_TRANSPORT_MESSAGE_HEADERS, ValidUtf8(rawHeaders));
    // The presence of the header is the request; the address it names is not looked at.
    if (Header(obj, "Disposition-Notification-To")) p.SetBool(PR_READ_RECEIPT_REQUESTED, true);
    if (Header(obj, "Return-Receipt-To")) p.SetBool(PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED, true);
}

// Importance, priority, sensitivity and the Keywords header as categories.
void SetImportanceAndCategories(GMimeObject* obj, mapi::PropertyBag& p) {
    // Normal, kept when no header says otherwise. An Importance header shuts out X-Priority even
    // if its value is not recognised.
    int importance = 1;
    if (const char* v = Header(obj, "Importance")) {
        std::string s = AsciiLower(Trim(v));
        if (s == "high") importance = 2;
        if (s == "low") importance = 0;
    } else if (const char* v = Header(obj, "X-Priority")) {
        // atoi stops at the first non-digit, so "1 (Highest)" reads as 1. A value without a number
        // gives 0, which like 3 stays normal.
        int n = std::atoi(Trim(v).c_str());
        if (n == 1 || n == 2) importance = 2;
        if (n == 4 || n == 5) importance = 0;
    }
    p.SetInt(PR_IMPORTANCE, importance);
    if (const char* v = Header(obj, "Priority")) {
        std::string s = AsciiLower(Trim(v));
        p.SetInt(PR_PRIORITY, s == "urgent" ? 1 : s == "non-urgent" ? -1 : 0);
    }
    if (const char* v = Header(obj, "Sensitivity")) {
        std::string s = AsciiLower(Trim(v));
        int sens = s == "personal" ? 1 : s == "private" ? 2 : s == "company-confidential" ? 3 : 0;
        p.SetInt(PR_SENSITIVITY, sens);
    }
    if (const char* v = Header(obj, "Keywords")) {
        std::vector<std::string> cats;
        std::string all = Str(v);
        size_t start = 0;
        // `<=` covers a trailing comma: for "a," the second round starts at 2, the size of the
        // string, finds an empty piece, skips it and ends.
        while (start <= all.size()) {
            size_t comma = all.find(',', start);
            std::string c = Trim(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!c.empty()) cats.push_back(c);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!cats.empty())
            p.SetNamed(mapi::NamedKey::String(mapi::PS_PUBLIC_STRINGS, "Keywords"), mapi::PT_MV_UNICODE, cats);
    }
}

// The message class the top part gives: S/MIME, a delivery or read report, or a plain note.
std::string MessageClass(GMimeObject* body, const Walker& w) {
    std::string cls = "IPM.Note";
    if (body) {
        std::string top = MimeType(body);
        std::string reportType = AsciiLower(ContentTypeParam(body, "report-type"));
        // The flag alone is not enough, as a mixed message may carry an S/MIME file as an ordinary
        // attachment.
        if (w.smimeOpaque && (top == "application/pkcs7-mime" || top == "application/x-pkcs7-mime")) {
            cls = "IPM.Note.SMIME";
        } else if (top == "multipart/report" && reportType == "delivery-status") {
            cls = "REPORT.IPM.Note.NDR";
            for (auto& a : w.attachments) {
                if (a.props.GetString(mapi::TagId(PR_ATTACH_MIME_TAG)).value_or("") != "message/delivery-status")
                    continue;
                // Lower-cased to find the field in any spelling. One recipient reported as
                // delivered is enough to make the whole report a delivery receipt instead of a
                // failure notice.
                std::string s = AsciiLower(std::string(a.data.begin(), a.data.end()));
                if (s.find("action: delivered") != std::string::npos) cls = "REPORT.IPM.Note.DR";
            }
        } else if (top == "multipart/report" && reportType == "disposition-notification") {
            cls = "REPORT.IPM.Note.IPNRN";
        }
    }
    return cls;
}

// The plain body comes from the message if it has one, else from the HTML stripped of its tags. A
// message with no text at all gets an empty plain body.
void SetBody(const Walker& w, mapi::PropertyBag& p) {
    if (w.haveHtml) {
        // The text was converted when it was read, so a meta still naming the old charset would
        // make a viewer decode it wrongly.
        std::string html = SetHtmlCharsetUtf8(w.html);
        p.SetBinary(PR_HTML, mapi::Binary(html.begin(), html.end()));
        p.SetInt(PR_INTERNET_CPID, 65001);
        p.SetInt(PR_NATIVE_BODY_INFO, kNativeBodyHtml);
        // Saved for the viewer of the item, since relative references in the HTML mean nothing
        // without it.
        if (!w.htmlBase.empty()) p.SetString(PR_BODY_CONTENT_LOCATION, w.htmlBase);
        p.SetString(PR_BODY, w.havePlain ? detail::ToCrlf(w.plain) : detail::ToCrlf(HtmlToText(w.html)));
    } else {
        p.SetString(PR_BODY, detail::ToCrlf(w.plain));
        p.SetInt(PR_NATIVE_BODY_INFO, kNativeBodyPlain);
        p.SetInt(PR_INTERNET_CPID, 65001);
    }
    p.SetInt(PR_MESSAGE_CODEPAGE, 65001);
}

// Numbers the attachments and hides those the HTML shows in place; whether any stays visible.
// A related part's Content-Location counts when the page names that address.
bool MarkShownAttachments(Walker& w) {
    std::string htmlLower = w.haveHtml ? AsciiLower(w.html) : std::string();
    std::string shownByLocation;
    if (w.haveHtml) {
        std::string pageBase = HtmlBaseHref(w.html);
        // A <base href> may be relative itself and is then resolved against the address of the
        // HTML part.
        InlinePictures byLocation(pageBase.empty() ? w.htmlBase : mm::ResolveUrl(w.htmlBase, pageBase));
        // Each related part with a location is registered under a made-up address holding its
        // index, for example "cid:shown-3@location". Finding that address in the rewritten page
        // proves that the page names part 3, whatever relative or absolute form it used.
        for (size_t i = 0; i < w.attachments.size(); ++i) {
            const auto& props = w.attachments[i].props;
            if (auto loc = props.GetString(mapi::TagId(PR_ATTACH_CONTENT_LOCATION)); loc && w.relatedFlags_[i])
                byLocation.Add(*loc, props.GetString(mapi::TagId(PR_ATTACH_CONTENT_BASE)).value_or(""),
                               "cid:shown-" + std::to_string(i) + "@location");
        }
        // The rewritten page serves only for this search and is not stored.
        if (!byLocation.Empty()) shownByLocation = SanitizeHtml(w.html, &byLocation);
    }
    bool visible = false;
    // Equals the index in the vector, so the numbers have no gaps and include hidden attachments.
    int num = 0;
    for (size_t i = 0; i < w.attachments.size(); ++i) {
        auto& a = w.attachments[i];
        a.props.SetInt(PR_ATTACH_NUM, num++);
        bool referenced = false;
        // A match by Content-ID holds for any attachment, related or not. Both sides are
        // lower-cased, because mailers differ in case between header and HTML.
        if (auto cid = a.props.GetString(mapi::TagId(PR_ATTACH_CONTENT_ID)); cid && !cid->empty() && w.haveHtml)
            referenced = htmlLower.find("cid:" + AsciiLower(*cid)) != std::string::npos;
        // The location is tried when the ID gave no match: first as written, then by the made-up
        // address, which also catches references that need resolving.
        if (auto loc = a.props.GetString(mapi::TagId(PR_ATTACH_CONTENT_LOCATION));
            !referenced && loc && !loc->empty() && w.haveHtml && w.relatedFlags_[i])
            referenced = htmlLower.find(AsciiLower(*loc)) != std::string::npos ||
                         shownByLocation.find("cid:shown-" + std::to_string(i) + "@location") != std::string::npos;
        if (referenced) {
            a.props.SetInt(PR_ATTACH_FLAGS, ATT_MHTML_REF);
            a.props.SetBool(PR_ATTACHMENT_HIDDEN, true);
        } else {
            a.props.SetInt(PR_ATTACH_FLAGS, 0);
            a.props.SetBool(PR_ATTACHMENT_HIDDEN, false);
            // Reached for every attachment of a message without HTML, since nothing can be shown
            // in place there.
            visible = true;
        }
    }
    return visible;
}

mapi::Message Walker::ImportMessage(GMimeMessage* msg, std::string_view rawHeaders, const ImportOptions& options,
                                    int depth, bool* cut) {
    mapi::Message m;
    auto& p = m.props;
    GMimeObject* obj = GMIME_OBJECT(msg);
    SetSubject(obj, p);
    SetOriginators(obj, p);
    AddRecipients(obj, m);
    SetTimes(obj, p);
    SetIdsAndHeaders(msg, obj, rawHeaders, p);
    SetImportanceAndCategories(obj, p);

    // Content.
    Walker w(options, depth, cut);
    // Null for a message without content; Walk and MessageClass both accept that.
    GMimeObject* body = g_mime_message_get_mime_part(msg);
    w.Walk(body, 0);
    p.SetString(PR_MESSAGE_CLASS, MessageClass(body, w));
    SetBody(w, p);
    // Must run before the attachments are moved out on the next line, as it writes to those in the
    // walker.
    bool visible = MarkShownAttachments(w);
    m.attachments = std::move(w.attachments);
    p.SetBool(PR_HASATTACH, visible);

    // Imported mail always counts as read.
    int32_t flags = MSGFLAG_READ;
    if (visible) flags |= MSGFLAG_HASATTACH;
    p.SetInt(PR_MESSAGE_FLAGS, flags);
    return m;
}

std::string_view RawHeaderBlock(std::string_view bytes) {
    // Both line-end styles are sought and the earlier blank line ends the block. The end includes
    // the last header's own line break: "A: 1" with CRLF and a blank line has its match at 4 and
    // ends at 6. Without a blank line the whole text is headers.
    size_t a = bytes.find("\r\n\r\n");
    size_t b = bytes.find("\n\n");
    size_t end = std::min(a == std::string_view::npos ? bytes.size() : a + 2,
                          b == std::string_view::npos ? bytes.size() : b + 1);
    // A leading mbox "From " line is not part of the message.
    std::string_view h = bytes.substr(0, end);
    if (h.substr(0, 5) == "From ") {
        size_t nl = h.find('\n');
        h = nl == std::string_view::npos ? std::string_view() : h.substr(nl + 1);
    }
    return h;
}

}  // namespace

// Takes one to three ASCII-range letters, a colon and a blank, and returns them all: "RE: Budget"
// gives "RE: ". The scan goes up to four letters so that "Note: x" is seen to be too long; "Re:x"
// without the blank has no prefix.
std::string SubjectPrefix(const std::string& subject) {
    size_t n = 0;
    while (n < subject.size() && n < 4 && std::isalpha(static_cast<unsigned char>(subject[n]))) ++n;
    if (n >= 1 && n <= 3 && subject.size() >= n + 2 && subject[n] == ':' && subject[n + 1] == ' ')
        return subject.substr(0, n + 2);
    return {};
}

mapi::Binary OneOffEntryId(const std::string& displayName, const std::string& address) {
    mapi::Binary b = {0,    0,    0,    0,    0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10,
                      0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00};
    // Flags: Unicode strings, no rich (TNEF) content.
    b.push_back(0x01);
    b.push_back(0x90);
    // Name, address type and address follow in this fixed order as UTF-16LE, each closed by a
    // two-byte zero, so "SMTP" takes 10 bytes. An empty string still leaves its terminator, which
    // keeps the later ones in place.
    const std::string smtp = "SMTP";
    for (const std::string* s : {&displayName, &smtp, &address}) {
        mm::AppendUtf16le(detail::ValidUtf8(*s), b);
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

mapi::Binary SmtpSearchKey(const std::string& address) {
    std::string k = "SMTP:" + mm::AsciiUpper(address);
    mapi::Binary b(k.begin(), k.end());
    b.push_back(0);
    return b;
}

// For callers that need an item whatever happens: a refused message gives an empty read note, and
// neither the reason nor a cut is passed on.
mapi::Message ImportEml(std::string_view bytes, const ImportOptions& options) {
    mapi::Message m;
    if (!TryImportEml(bytes, m, nullptr, nullptr, options)) {
        m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
        m.props.SetString(PR_SUBJECT, "");
        m.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ);
    }
    return m;
}

// Returns false in one case, a message nested too deeply, and leaves `out` untouched then. Text
// that cannot be parsed still succeeds as a note. `*cut` starts as false and turns true when parts
// were left out.
bool TryImportEml(std::string_view bytes, mapi::Message& out, std::string* error, bool* cut,
                  const ImportOptions& options) {
    // Stands in when the caller does not ask, so that the walker can write without testing for
    // null.
    bool cutHere = false;
    if (!cut) cut = &cutHere;
    *cut = false;
    // What stands before the message (an mbox "From " line, a byte-order mark...) is
    // no part of it; header blocks end where content starts, as mail readers read them.
    // The "From " line's date is the delivery time of a message whose headers give none.
    const std::optional<int64_t> envelope = EnvelopeTime(bytes);
    bytes = mime::SkipLeadIn(bytes);
    // Checked before any parse: a message nested this deep would take the parser minutes.
    if (mime::NestsTooDeeply(bytes)) {
        if (error)
            *error = "the message nests its parts more than " + std::to_string(mime::kMaxMessageNesting) +
                     " levels deep";
        return false;
    }
    EnsureGMime();
    // Backs the view on the next line when headers had to be rewritten, so it has to live as long
    // as the parser and the header block taken from that view.
    std::string normalized;
    std::string_view text = mime::NormalizeHeaderBlocks(bytes, normalized);
    GRef<GMimeStream> stream(mime::MemoryStreamOf(text.data(), text.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeParserOptions* opts = g_mime_parser_options_new();
    // Tried in this order for raw 8-bit header text that names no charset. UTF-8 goes first
    // because it rejects most text in other encodings, while windows-1252 accepts nearly anything.
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(opts, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(opts, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(opts, GMIME_RFC_COMPLIANCE_LOOSE);
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), opts));
    // Used by the construct call just above, so it can be freed no earlier than this.
    g_mime_parser_options_free(opts);
    if (!msg.get()) {
        // Nothing MIME could make of it: an item holding the text as its body.
        mapi::Message m;
        m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
        m.props.SetString(PR_SUBJECT, "");
        // Built from the bytes as received, not from the text with rewritten header blocks.
        m.props.SetString(PR_BODY, detail::ToCrlf(ValidUtf8(bytes)));
        m.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ);
        out = std::move(m);
        return true;
    }
    out = Walker::ImportMessage(msg.get(), RawHeaderBlock(text), options, 0, cut);
    // The envelope date fills a gap and never replaces a time found in the headers.
    if (envelope && !out.props.GetTime(mapi::TagId(PR_MESSAGE_DELIVERY_TIME))) SetDeliveryTimes(out.props, *envelope);
    return true;
}

// Reads the whole file into memory whatever its size, and does not tell the caller about parts
// left out.
std::optional<mapi::Message> ImportEmlFile(const std::filesystem::path& path, std::string* error,
                                           const ImportOptions& options) {
    std::string bytes;
    if (!mm::ReadWholeFile(path.string(), bytes)) {
        if (error) *error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    mapi::Message m;
    if (!TryImportEml(bytes, m, error, nullptr, options)) return std::nullopt;
    return m;
}

// Small files, and files that start with a byte count, are read whole. Others are spooled: long
// base64 runs stay in the file and the rest is parsed as text with markers.
bool TryImportEmlFile(const std::filesystem::path& path, mapi::Message& out, std::string* error, bool* cut,
                      const ImportOptions& options) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path.string();
        return false;
    }
    auto file = std::make_shared<spool::FileHandle>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = "cannot read " + path.string();
        return false;
    }
    // Reads from offset 0 through the same descriptor, so it also works as the fallback after
    // spooling has read the file. A file that shrank since fstat gives a short read and counts as
    // unreadable.
    auto inMemory = [&]() {
        std::string bytes(size_t(st.st_size), '\0');
        if (mm::ReadAllAt(fd, bytes.data(), bytes.size(), 0) != bytes.size()) {
            if (error) *error = "cannot read " + path.string();
            return false;
        }
        return TryImportEml(bytes, out, error, cut, options);
    };
    if (uint64_t(st.st_size) < options.streamThreshold) return inMemory();
    // An EMLX file's first line counts the bytes of its message; text with runs taken
    // out would no longer match it.
    char head[32];
    // pread leaves the file position alone. If it fails or the file is empty, the test is skipped.
    ssize_t h = ::pread(fd, head, sizeof head, 0);
    if (h > 0) {
        ssize_t i = 0;
        while (i < h && head[i] >= '0' && head[i] <= '9') ++i;
        // Digits followed at once by a line end, as in "48213", mark such a file. Digits followed
        // by other text, or filling all 32 bytes, do not.
        if (i > 0 && i < h && (head[i] == '\n' || head[i] == '\r')) return inMemory();
    }
    spool::SpooledText spooled;
    if (!spool::SpoolEmlFile(fd, options.streamThreshold, spooled, error)) return false;
    // No markers in the text, so it can be parsed as it is, without the thread-local context.
    if (spooled.runs.empty()) {
        std::string text = std::move(spooled.text);
        return TryImportEml(text, out, error, cut, options);
    }
    SpoolContext ctx{file, &spooled, std::vector<bool>(spooled.runs.size(), false)};
    // Parsed into a local message, so `out` keeps its old value until it is known that every run
    // was claimed.
    mapi::Message m;
    bool ok;
    {
        tSpool = &ctx;
        // Clears the pointer on any exit, an exception included; it points at locals of this call,
        // and a later import on this thread must not find it.
        struct Reset {
            ~Reset() { tSpool = nullptr; }
        } reset;
        ok = TryImportEml(spooled.text, m, error, cut, options);
    }
    if (!ok) return false;
    // This happens when base64 text was a body, a rendering left out of an alternative, or part of
    // a message kept as an .eml file. The marker then stands where content should be, so the
    // result is thrown away.
    if (std::find(ctx.taken.begin(), ctx.taken.end(), false) != ctx.taken.end()) {
        // Some run was read as something else than an attachment's bytes.
        m = mapi::Message();
        // Released first, so that the spooled text and the whole file are not held in memory
        // together.
        spooled = spool::SpooledText();
        return inMemory();
    }
    out = std::move(m);
    return true;
}

}  // namespace items
