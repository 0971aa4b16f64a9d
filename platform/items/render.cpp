/*
 * Turns a mapi::Message into text, RTF, HTML, MHTML or EML bytes, and hands an HTML page to the
 * office converter for DOC, DOCX and PDF. SaveItemAs picks the renderer from a save-as code and
 * writes the result as a new file. The renderers share two sources: HeaderLines for the labelled
 * lines at the top, and PlainBody or HtmlOf for the content, where an empty HtmlOf result switches
 * to the plain text. The page built by HtmlDocument serves HTML, MHTML and the office, while EML
 * is a MIME tree that BuildMessage and AttachmentPart build by calling each other for nested
 * messages. GMime has to be initialised before a MIME tree is built, so RenderMhtml and RenderEml
 * call EnsureGMime first.
 */
#include "platform/items/render.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <unistd.h>

#include "platform/core/atomic_file.h"
#include "platform/core/html_escape.h"
#include "platform/core/url.h"
#include "platform/items/html_safety.h"
#include "platform/items/item_tags.h"
#include "platform/items/office.h"
#include "platform/items/text_util.h"
#include "platform/mapi/tags.h"
#include "platform/mime/gobject_ref.h"

#include "platform/msg/msg_file.h"

namespace items {

using namespace mapi::tags;
using detail::AsciiLower;

using mime::EnsureGMime;
using mime::GRef;

namespace {

// A missing property and an empty one both come back as "", which is what the fallback chains
// below test for.
std::string GetStr(const mapi::PropertyBag& p, mapi::PropTag tag) { return p.GetString(mapi::TagId(tag)).value_or(""); }

std::string Person(const std::string& name, const std::string& addr) {
    if (addr.empty()) return name;
    if (name.empty() || name == addr) return addr;
    return name + " <" + addr + ">";
}

// The SMTP address wins. The general address property is used only when its type is missing or
// "smtp", because for other types it holds something that is not an Internet address; the result
// is then empty and callers are left with the display name.
std::string RecipientAddress(const mapi::PropertyBag& r) {
    std::string smtp = GetStr(r, PR_SMTP_ADDRESS);
    if (!smtp.empty()) return smtp;
    std::string type = AsciiLower(GetStr(r, PR_ADDRTYPE));
    if (type.empty() || type == "smtp") return GetStr(r, PR_EMAIL_ADDRESS);
    return {};
}

// Joins the recipients of one type with "; ". The message's own display property is used only when
// no recipient of that type exists, so the two sources are not mixed.
std::string RecipientLine(const mapi::Message& m, int32_t type, mapi::PropTag displayTag) {
    std::string s;
    bool any = false;
    for (auto& r : m.recipients) {
        // A recipient without a type counts as a To recipient, the same rule SetHeaders applies.
        if (r.props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)).value_or(mapi::MAPI_TO) != type) continue;
        if (any) s += "; ";
        s += Person(GetStr(r.props, PR_DISPLAY_NAME), RecipientAddress(r.props));
        any = true;
    }
    if (!any) s = GetStr(m.props, displayTag);
    return s;
}

// An attachment without the flag counts as visible.
bool IsHidden(const mapi::Attachment& a) { return a.props.GetBool(mapi::TagId(PR_ATTACHMENT_HIDDEN)).value_or(false); }

// Takes the first non-empty name, and for an embedded message also tries its subject. The last
// resort numbers from one: index 0 gives "attachment1". Callers pass the position in
// m.attachments, so an unnamed attachment gets the same name in the header lines and in the EML.
std::string AttachmentName(const mapi::Attachment& a, size_t index) {
    std::string n = GetStr(a.props, PR_ATTACH_LONG_FILENAME);
    if (n.empty()) n = GetStr(a.props, PR_DISPLAY_NAME);
    if (n.empty()) n = GetStr(a.props, PR_ATTACH_FILENAME);
    if (n.empty() && a.embedded) n = GetStr(a.embedded->props, PR_SUBJECT);
    if (n.empty()) n = "attachment" + std::to_string(index + 1);
    return n;
}

// The stored HTML is raw bytes in the code page the message names, so it has to be converted
// before any text work. A missing code page counts as 65001 (UTF-8). An empty result tells callers
// to fall back to the plain text.
std::string HtmlOf(const mapi::Message& m) {
    const mapi::Binary* b = m.props.GetBinary(mapi::TagId(PR_HTML));
    if (!b || b->empty()) return {};
    std::string raw(b->begin(), b->end());
    int cpid = m.props.GetInt(mapi::TagId(PR_INTERNET_CPID)).value_or(65001);
    // Code pages without a special name become "cp" plus the number, so 1250 gives "cp1250". The
    // next two lines overwrite that for 28591 and 20127, which have standard charset names.
    std::string cs = cpid == 65001 ? "utf-8" : cpid == 1252 ? "windows-1252" : "cp" + std::to_string(cpid);
    if (cpid == 28591) cs = "iso-8859-1";
    if (cpid == 20127) cs = "us-ascii";
    return detail::ToUtf8(raw, cs);
}

std::string DataUri(const std::string& mime, const mapi::Binary& data) {
    std::string b64 = detail::Base64Lines(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // The line breaks of the Base64 text are removed because the address has to stand unbroken
    // inside an attribute value.
    b64.erase(std::remove_if(b64.begin(), b64.end(), [](char c) { return c == '\r' || c == '\n'; }), b64.end());
    return "data:" + mime + ";base64," + b64;
}

// The picture types a page may embed. The comparison is exact, so callers lower the case first,
// and a type with parameters such as "image/png; name=a" does not match.
bool InlineImageType(const std::string& mime) {
    return mime == "image/png" || mime == "image/jpeg" || mime == "image/jpg" || mime == "image/gif" ||
           mime == "image/bmp" || mime == "image/webp";
}

// Replaces every "cid:<id>" (any letter case) in `html` with `repl`.
void ReplaceCid(std::string& html, const std::string& cid, const std::string& repl) {
    std::string needle = AsciiLower("cid:" + cid);
    // The search runs on a lowered copy while the text is copied from `html` at the same offsets,
    // which relies on lowering not changing the length.
    std::string lower = AsciiLower(html);
    std::string out;
    size_t p = 0;
    while (true) {
        size_t f = lower.find(needle, p);
        if (f == std::string::npos) break;
        out.append(html, p, f - p);
        out += repl;
        // The search goes on behind the match in the original text, so inserted replacements are
        // not searched again.
        p = f + needle.size();
    }
    // The needle holds at least "cid:", so p is still 0 only when nothing matched, and `html` then
    // stays untouched.
    if (p == 0) return;
    out.append(html, p, std::string::npos);
    html = std::move(out);
}

const char* kFont = "font-family:Calibri,Arial,Helvetica,sans-serif;font-size:11pt";

// Plain text as HTML that keeps its lines for every reader, including word
// processors that ignore white-space styles: paragraphs (split at blank lines)
// become <p>, line breaks <br>, and runs of spaces and tabs non-breaking spaces.
std::string PlainTextHtml(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    // Splits at CRLF, a lone CR or a lone LF: "a\r\nb\rc" gives the lines a, b and c.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Takes the LF of a CRLF together with its CR. Counted separately it would add a blank
            // line after each line and turn every line into a paragraph of its own.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(std::move(cur));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // is collected.
            cur.clear();
        } else if (c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Keeps a last line that has no line break. A text that does end in a break gets no extra
    // empty line here.
    if (!cur.empty()) lines.push_back(std::move(cur));
    // Escapes first and then replaces spaces, so the ampersand of the inserted "&nbsp;" is not
    // escaped itself.
    auto lineHtml = [](const std::string& line) {
        std::string escaped = mm::HtmlEscape(line), out;
        bool prevSpace = true;  // so a leading space is kept too
        for (char c : escaped) {
            if (c == ' ' || c == '\t') {
                for (int k = 0; k < (c == '\t' ? 4 : 1); ++k) {
                    // Only a space that follows another space, or starts the line, becomes
                    // non-breaking; the first space after a word stays ordinary so that lines can
                    // still wrap. "a  b" gives "a", a space, "&nbsp;" and "b". A tab counts as
                    // four spaces, so after a word it gives one space and three "&nbsp;".
                    out += prevSpace ? "&nbsp;" : " ";
                    prevSpace = true;
                }
            } else {
                out += c;
                prevSpace = false;
            }
        }
        return out;
    };
    std::string style = std::string("margin:0 0 1em 0;") + kFont;
    std::string out, para;
    // Ends the current paragraph. It does nothing when none is open, so the final call after the
    // loop is harmless for a text that ends in blank lines.
    auto flush = [&] {
        if (para.empty()) return;
        out += "<p style=\"" + style + "\">" + para + "</p>\n";
        para.clear();
    };
    for (auto& line : lines) {
        bool blank = line.find_first_not_of(" \t") == std::string::npos;
        if (blank) {
            // The first blank line only closes the paragraph, each further one adds an empty
            // paragraph, and blank lines before any text are dropped. The lines a, "", "", b
            // therefore give three paragraphs: a, an empty one and b.
            if (!para.empty()) {
                flush();
            } else if (!out.empty()) {
                out += "<p style=\"" + style + "\">&nbsp;</p>\n";  // an extra empty line
            }
            continue;
        }
        if (!para.empty()) para += "<br>\n";
        para += lineHtml(line);
    }
    flush();
    return "<div class=\"plain-text\">\n" + out + "</div>";
}

// The Content-ID a web archive gives a picture that the HTML names by its
// Content-Location only.
std::string LocationContentId(size_t index) { return "location-" + std::to_string(index + 1) + "@mailmigrator"; }

// The pictures of `m` that its HTML names by their Content-Location, each as a
// data: address, or as a cid: address of the web archive.
InlinePictures PicturesByLocation(const mapi::Message& m, const std::string& html, bool asData) {
    // Relative picture addresses need a base. The page's own base address wins, itself resolved
    // against the location of the body; without one the location of the body is used.
    std::string pageBase = HtmlBaseHref(html);
    std::string partBase = GetStr(m.props, tags::PR_BODY_CONTENT_LOCATION);
    InlinePictures pictures(pageBase.empty() ? partBase : mm::ResolveUrl(partBase, pageBase));
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        std::string location = GetStr(a.props, PR_ATTACH_CONTENT_LOCATION);
        std::string mime = AsciiLower(GetStr(a.props, PR_ATTACH_MIME_TAG));
        // Leaves out attachments without a location, of a type the page may not embed, or without
        // content, so the page gets no address for them.
        if (location.empty() || !InlineImageType(mime) || mapi::ContentSize(a) == 0) continue;
        std::string cid = GetStr(a.props, PR_ATTACH_CONTENT_ID);
        // A Content-ID that is missing or holds characters that would break its header is replaced
        // by one made from the attachment's position. RenderMhtml applies the same rule with the
        // same index, so the page and the archive part agree on the name; change both together.
        if (cid.empty() || cid.find_first_of("\r\n<> ") != std::string::npos) cid = LocationContentId(i);
        mapi::Binary storage;
        // The bytes are loaded only when they go into the address. For a cid: address the pointer
        // is not read, it only has to be non-null to pass the next check. `storage` has to live as
        // long as `data`, which may point into it.
        const mapi::Binary* data = asData ? mapi::LoadContent(a, storage) : &a.data;
        if (!data) continue;
        pictures.Add(location, GetStr(a.props, tags::PR_ATTACH_CONTENT_BASE),
                     asData ? DataUri(mime, *data) : "cid:" + cid);
    }
    return pictures;
}

// The body of the HTML page: sanitized HTML body, or the plain text.
std::string SafeBodyHtml(const mapi::Message& m, std::string* headStyles, bool picturesAsData) {
    // For HTML, the styles of the head and the content of the body are sanitized separately, both
    // with the same picture addresses. For plain text *headStyles is left as the caller set it, so
    // callers start with an empty string.
    std::string html = HtmlOf(m);
    if (!html.empty()) {
        InlinePictures pictures = PicturesByLocation(m, html, picturesAsData);
        // The styles are wrapped in a style element before sanitizing, so a page without styles
        // can yield "<style></style>"; HtmlDocument tests for exactly that text.
        if (headStyles) *headStyles = SanitizeHtml("<style>" + HtmlHeadStyles(html) + "</style>", &pictures);
        return SanitizeHtml(HtmlBodyContent(html), &pictures);
    }
    return PlainTextHtml(PlainBody(m));
}

// Builds the whole page: head, header lines, rule and body. Pictures named by location are
// resolved while the body is sanitized, those named by Content-ID afterwards in the loop below.
// Without inlineImagesAsData the cid: references stay, and the caller has to supply parts with
// matching ids, as RenderMhtml does.
std::string HtmlDocument(const mapi::Message& m, bool inlineImagesAsData, bool forOffice = false) {
    std::string styles;
    std::string body = SafeBodyHtml(m, &styles, inlineImagesAsData);
    if (inlineImagesAsData) {
        for (auto& a : m.attachments) {
            std::string cid = GetStr(a.props, PR_ATTACH_CONTENT_ID);
            std::string mime = AsciiLower(GetStr(a.props, PR_ATTACH_MIME_TAG));
            if (cid.empty() || !InlineImageType(mime) || mapi::ContentSize(a) == 0) continue;
            // Bytes left in the message file are read only for a picture the page shows.
            if (a.source && AsciiLower(body).find(AsciiLower(cid)) == std::string::npos) continue;
            mapi::Binary storage;
            const mapi::Binary* data = mapi::LoadContent(a, storage);
            // When the content cannot be loaded, the cid: reference stays in the page as it was.
            if (!data) continue;
            ReplaceCid(body, cid, DataUri(mime, *data));
        }
    }
    std::string subject = GetStr(m.props, PR_SUBJECT);
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    // The word processor's HTML import fails on an http-equiv policy; it gets the
    // same cleaned page without it (it runs no script and is given no reference).
    if (!forOffice) {
        out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kHtmlContentSecurityPolicy) +
               "\">\n";
        out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    }
    out += "<title>" + mm::HtmlEscape(subject) + "</title>\n";
    // An empty style element is not written.
    if (!styles.empty() && styles != "<style></style>") out += styles + "\n";
    out += "</head>\n<body>\n";
    out += "<div class=\"item-header\" style=\"" + std::string(kFont) + "\">\n<p>";
    bool first = true;
    // Labels and values come from the message as plain text, so both are escaped. Line breaks go
    // between the lines only, not after the last one.
    for (auto& [label, value] : HeaderLines(m)) {
        if (!first) out += "<br>\n";
        first = false;
        out += "<b>" + mm::HtmlEscape(label) + ":</b> " + mm::HtmlEscape(value);
    }
    out += "</p>\n</div>\n<hr>\n<div class=\"item-body\">\n" + body + "\n</div>\n</body>\n</html>\n";
    return out;
}

// Writes text as pure ASCII RTF. The input is first made valid UTF-8, because the GLib functions
// used to step through it do not check for broken sequences.
std::string RtfEscape(std::string_view utf8) {
    std::string valid = detail::ValidUtf8(utf8);
    std::string out;
    const char* p = valid.c_str();
    const char* end = p + valid.size();
    while (p < end) {
        gunichar c = g_utf8_get_char(p);
        p = g_utf8_next_char(p);
        // These three characters are RTF syntax and need a backslash to appear as text.
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c == '\t') {
            // The space ends the control word and is not shown; without it a following letter
            // would be read as part of the word.
            out += "\\tab ";
        } else if (c == '\n') {
            out += "\\par\r\n";
        } else if (c == '\r') {
            // A CR before an LF writes nothing and leaves the paragraph mark to the LF, so CRLF
            // gives one mark and not two.
            if (p < end && *p == '\n') continue;
            out += "\\par\r\n";
        } else if (c < 0x20) {
            // other control characters have no place in text
        } else if (c < 0x80) {
            out += char(c);
        } else if (c < 0x10000) {
            out += "\\u" + std::to_string(int16_t(uint16_t(c))) + "?";
        } else {
            // Characters past U+FFFF are written as a UTF-16 surrogate pair. For U+1F600 v is
            // 0xF600, the halves are 0xD83D and 0xDE00, and the numbers written are -10179 and
            // -8704.
            uint32_t v = c - 0x10000;
            out += "\\u" + std::to_string(int16_t(uint16_t(0xD800 + (v >> 10)))) + "?";
            out += "\\u" + std::to_string(int16_t(uint16_t(0xDC00 + (v & 0x3FF)))) + "?";
        }
    }
    return out;
}

// ---- RFC 822 building (EML and MHTML) ----

void SplitMime(const std::string& mime, std::string& type, std::string& sub) {
    // Splits a MIME type into its lowered halves and drops parameters: "Text/Plain; charset=x"
    // gives "text" and "plain". A value without a usable slash becomes application/octet-stream,
    // so GMime gets a usable type even from a damaged property.
    std::string m = AsciiLower(mime);
    auto slash = m.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= m.size()) {
        type = "application";
        sub = "octet-stream";
        return;
    }
    type = m.substr(0, slash);
    sub = m.substr(slash + 1);
    auto semi = sub.find(';');
    if (semi != std::string::npos) sub = sub.substr(0, semi);
    // Any other character in either half, a blank for instance, makes the whole type
    // application/octet-stream, since it could not stand in a Content-Type header.
    for (const std::string* s : {&type, &sub})
        for (char c : *s)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '+' || c == '_')) {
                type = "application";
                sub = "octet-stream";
                return;
            }
}

// Makes a leaf part around raw bytes and returns a new reference that the caller has to release.
GMimePart* BinaryPart(const std::string& mime, const mapi::Binary& data) {
    std::string type, sub;
    SplitMime(mime, type, sub);
    // Multipart and message types promise a MIME structure inside, which a leaf with Base64 bytes
    // does not have, so they are labelled as plain binary data.
    if (type == "multipart" || type == "message") {
        type = "application";
        sub = "octet-stream";
    }
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), sub.c_str());
    GRef<GMimeStream> stream(mime::MemoryStreamOf(data.data(), data.size()));
    // The default encoding here says that the bytes in the stream are not encoded yet; the Base64
    // set on the part below is what gets written.
    GRef<GMimeDataWrapper> w(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, w.get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// Returns a new reference; the callers put it into a GRef at once.
GMimeObject* TextPart(const char* subtype, const std::string& utf8) {
    // Always UTF-8, so an HTML part agrees with the charset its own <meta> names.
    std::string text = detail::ValidUtf8(utf8);
    GMimeTextPart* tp = g_mime_text_part_new_with_subtype(subtype);
    GRef<GMimeStream> stream(mime::MemoryStreamOf(text.data(), text.size()));
    GRef<GMimeDataWrapper> w(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(tp), w.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(tp), "charset", "utf-8");
    return GMIME_OBJECT(tp);
}

// Skips an entry with neither name nor address. A name equal to the address is not repeated as a
// display name. The list holds its own reference, so the one from the constructor is dropped.
void AddMailbox(InternetAddressList* list, const std::string& name, const std::string& addr) {
    if (addr.empty() && name.empty()) return;
    InternetAddress* ia = internet_address_mailbox_new(name == addr ? "" : name.c_str(), addr.c_str());
    internet_address_list_add(list, ia);
    g_object_unref(ia);
}

// The address for From, chosen by the same rule as in RecipientAddress.
std::string SentRepresentingAddress(const mapi::PropertyBag& p) {
    std::string smtp = GetStr(p, tags::PR_SENT_REPRESENTING_SMTP_ADDRESS);
    if (!smtp.empty()) return smtp;
    std::string type = AsciiLower(GetStr(p, PR_SENT_REPRESENTING_ADDRTYPE));
    if (type.empty() || type == "smtp") return GetStr(p, PR_SENT_REPRESENTING_EMAIL_ADDRESS);
    return {};
}

// The address of the mailbox that did the sending, which can differ from the one it was sent for.
// SetHeaders uses it for Sender, and for From when the represented identity is empty.
std::string SenderAddress(const mapi::PropertyBag& p) {
    std::string smtp = GetStr(p, tags::PR_SENDER_SMTP_ADDRESS);
    if (!smtp.empty()) return smtp;
    std::string type = AsciiLower(GetStr(p, PR_SENDER_ADDRTYPE));
    if (type.empty() || type == "smtp") return GetStr(p, PR_SENDER_EMAIL_ADDRESS);
    return {};
}

// The submit time wins and the delivery time stands in for it. This feeds the Date header only;
// HeaderLines shows just the submit time.
std::optional<mapi::FileTime> ItemTime(const mapi::PropertyBag& p) {
    if (auto t = p.GetTime(mapi::TagId(PR_CLIENT_SUBMIT_TIME))) return t;
    if (auto t = p.GetTime(mapi::TagId(PR_MESSAGE_DELIVERY_TIME))) return t;
    return std::nullopt;
}

// Fills the mail headers shared by EML and MHTML. With withBcc false, Bcc recipients are left out
// of them.
void SetHeaders(GMimeMessage* msg, const mapi::Message& m, bool withBcc = true) {
    const auto& p = m.props;
    std::string fromName = GetStr(p, PR_SENT_REPRESENTING_NAME);
    std::string fromAddr = SentRepresentingAddress(p);
    // Falls back to the sender only when name and address are both missing, so a From is not put
    // together from two identities. HeaderLines follows the same rule.
    if (fromName.empty() && fromAddr.empty()) {
        fromName = GetStr(p, PR_SENDER_NAME);
        fromAddr = SenderAddress(p);
    }
    AddMailbox(g_mime_message_get_from(msg), fromName, fromAddr);
    std::string senderAddr = SenderAddress(p);
    // A Sender header is written only when the address differs from the one in From, ignoring
    // letter case.
    if (!senderAddr.empty() && AsciiLower(senderAddr) != AsciiLower(fromAddr))
        AddMailbox(g_mime_message_get_sender(msg), GetStr(p, PR_SENDER_NAME), senderAddr);
    // The lists are filled apart and joined to the message once each: every change to
    // a message's own list rewrites its header, which would make many recipients
    // cost the square of their number.
    GRef<InternetAddressList> to(internet_address_list_new()), cc(internet_address_list_new()),
        bcc(internet_address_list_new());
    for (auto& r : m.recipients) {
        int32_t type = r.props.GetInt(mapi::TagId(PR_RECIPIENT_TYPE)).value_or(mapi::MAPI_TO);
        if (type == mapi::MAPI_BCC && !withBcc) continue;
        // Types other than Cc and Bcc go to the To list, so a recipient with an unusual type is
        // not lost.
        InternetAddressList* list = type == mapi::MAPI_CC ? cc.get() : type == mapi::MAPI_BCC ? bcc.get() : to.get();
        AddMailbox(list, GetStr(r.props, PR_DISPLAY_NAME), RecipientAddress(r.props));
    }
    for (auto [type, list] : {std::pair{GMIME_ADDRESS_TYPE_TO, to.get()}, std::pair{GMIME_ADDRESS_TYPE_CC, cc.get()},
                              std::pair{GMIME_ADDRESS_TYPE_BCC, bcc.get()}})
        if (internet_address_list_length(list) > 0)
            internet_address_list_append(g_mime_message_get_addresses(msg, type), list);
    g_mime_message_set_subject(msg, detail::ValidUtf8(GetStr(p, PR_SUBJECT)).c_str(), "utf-8");
    if (auto t = ItemTime(p)) {
        GDateTime* dt = g_date_time_new_from_unix_local(t->ToUnix());
        // GLib returns null for a time it cannot represent; the message then gets no date from
        // here.
        if (dt) {
            g_mime_message_set_date(msg, dt);
            g_date_time_unref(dt);
        }
    }
    std::string id = GetStr(p, PR_INTERNET_MESSAGE_ID);
    // GMime adds the angle brackets itself, so "<a@b>" is passed as "a@b". An id that still holds
    // brackets, blanks or line breaks afterwards is left out, as it would give a broken header.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (!id.empty() && id.find_first_of("\r\n<> ") == std::string::npos) g_mime_message_set_message_id(msg, id.c_str());
    GMimeObject* obj = GMIME_OBJECT(msg);
    // A long References value may be stored folded over several lines. Its line breaks become
    // blanks, because a raw one could end the header early and start another.
    auto oneLine = [](std::string v) {
        for (char& c : v)
            if (c == '\r' || c == '\n') c = ' ';
        return v;
    };
    std::string irt = GetStr(p, PR_IN_REPLY_TO_ID);
    if (!irt.empty()) g_mime_object_set_header(obj, "In-Reply-To", oneLine(irt).c_str(), nullptr);
    std::string refs = GetStr(p, PR_INTERNET_REFERENCES);
    if (!refs.empty()) g_mime_object_set_header(obj, "References", oneLine(refs).c_str(), nullptr);
    // 2 is high and 0 is low. Normal importance, which a missing value also counts as, writes no
    // header.
    int importance = p.GetInt(mapi::TagId(PR_IMPORTANCE)).value_or(1);
    if (importance == 2) {
        g_mime_object_set_header(obj, "Importance", "high", nullptr);
        g_mime_object_set_header(obj, "X-Priority", "1", nullptr);
    } else if (importance == 0) {
        g_mime_object_set_header(obj, "Importance", "low", nullptr);
        g_mime_object_set_header(obj, "X-Priority", "5", nullptr);
    }
}

// Declared ahead because AttachmentPart calls it for embedded messages, while BuildMessage calls
// AttachmentPart for its attachments.
GMimeMessage* BuildMessage(const mapi::Message& m, int depth);

// An address header, left out when the value is empty or would break the header.
void SetUrlHeader(GMimeObject* obj, const char* name, const std::string& value) {
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos) return;
    g_mime_object_set_header(obj, name, detail::ValidUtf8(value).c_str(), nullptr);
}

// Returns a new reference to the MIME part of one attachment. An embedded message becomes a
// message/rfc822 part with a tree of its own, anything else a Base64 part.
GMimeObject* AttachmentPart(const mapi::Attachment& a, size_t index, int depth) {
    int32_t method = a.props.GetInt(mapi::TagId(PR_ATTACH_METHOD)).value_or(mapi::ATTACH_BY_VALUE);
    // The depth limit bounds the recursion. RenderEml starts at 0, so messages are expanded down
    // to depth 32; an embedded message found there takes the path for ordinary files below.
    if (method == mapi::ATTACH_EMBEDDED_MSG && a.embedded && depth < 32) {
        GRef<GMimeMessage> inner(BuildMessage(*a.embedded, depth + 1));
        GMimeMessagePart* mp = g_mime_message_part_new_with_message("rfc822", inner.get());
        std::string name = AttachmentName(a, index);
        g_mime_object_set_disposition(GMIME_OBJECT(mp), "attachment");
        g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(mp), "filename", (name + ".eml").c_str());
        return GMIME_OBJECT(mp);
    }
    std::string mime = GetStr(a.props, PR_ATTACH_MIME_TAG);
    if (mime.empty()) mime = "application/octet-stream";
    mapi::Binary storage;
    const mapi::Binary* data = mapi::LoadContent(a, storage);
    // If the content cannot be loaded, an empty part is still written, so the attachment keeps its
    // place and name in the message.
    GMimePart* part = BinaryPart(mime, data ? *data : mapi::Binary{});
    std::string name = AttachmentName(a, index);
    g_mime_part_set_filename(part, detail::ValidUtf8(name).c_str());
    std::string cid = GetStr(a.props, PR_ATTACH_CONTENT_ID);
    g_mime_object_set_disposition(GMIME_OBJECT(part), IsHidden(a) ? "inline" : "attachment");
    // An id that would break the header is left out, while the part itself stays.
    if (!cid.empty() && cid.find_first_of("\r\n<> ") == std::string::npos)
        g_mime_object_set_content_id(GMIME_OBJECT(part), cid.c_str());
    SetUrlHeader(GMIME_OBJECT(part), "Content-Location", GetStr(a.props, PR_ATTACH_CONTENT_LOCATION));
    SetUrlHeader(GMIME_OBJECT(part), "Content-Base", GetStr(a.props, tags::PR_ATTACH_CONTENT_BASE));
    return GMIME_OBJECT(part);
}

// A picture the HTML shows in place: found by its Content-ID or its Content-Location.
bool InRelated(const mapi::Attachment& a) {
    // Only hidden attachments qualify. A visible one stays in the file list even when it has a
    // Content-ID.
    return IsHidden(a) &&
           (!GetStr(a.props, PR_ATTACH_CONTENT_ID).empty() || !GetStr(a.props, PR_ATTACH_CONTENT_LOCATION).empty());
}

// Builds the tree from the inside out: the HTML with its pictures in "related", that beside the
// plain text in "alternative", and the result with the files in "mixed". Each layer is added only
// when needed, so a plain message without attachments is a single text part. The caller owns the
// returned message.
GMimeMessage* BuildMessage(const mapi::Message& m, int depth) {
    GMimeMessage* msg = g_mime_message_new(TRUE);
    SetHeaders(msg, m);
    std::string html = HtmlOf(m);
    GRef<GMimeObject> body((TextPart("plain", PlainBody(m))));
    if (!html.empty()) {
        GRef<GMimeObject> htmlPart((TextPart("html", html)));
        SetUrlHeader(htmlPart.get(), "Content-Location", GetStr(m.props, tags::PR_BODY_CONTENT_LOCATION));
        std::vector<size_t> related;
        for (size_t i = 0; i < m.attachments.size(); ++i)
            if (InRelated(m.attachments[i])) related.push_back(i);
        if (!related.empty()) {
            GMimeMultipart* rel = g_mime_multipart_new_with_subtype("related");
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(rel), "type", "text/html");
            g_mime_multipart_add(rel, htmlPart.get());
            for (size_t i : related) {
                GRef<GMimeObject> part(AttachmentPart(m.attachments[i], i, depth));
                g_mime_multipart_add(rel, part.get());
            }
            // The multipart took its own reference when the part was added, so the old one is
            // dropped here. htmlPart then takes over the creation reference of `rel` without
            // adding one; a further unref of `rel` would be one too many. The same exchange is
            // made with `body` twice below.
            g_object_unref(htmlPart.release());
            htmlPart.p = GMIME_OBJECT(rel);
        }
        GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
        // The order matters: in multipart/alternative the last form a reader can show is
        // preferred, so the plain text comes before the HTML.
        g_mime_multipart_add(alt, body.get());
        g_mime_multipart_add(alt, htmlPart.get());
        g_object_unref(body.release());
        body.p = GMIME_OBJECT(alt);
    }
    std::vector<size_t> files;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        // The exact opposite of the choice made for "related", so each attachment is written once.
        // Without an HTML body there is no "related" layer, and hidden pictures are added as files
        // too.
        bool inRelated = !html.empty() && InRelated(a);
        if (!inRelated) files.push_back(i);
    }
    if (!files.empty()) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, body.get());
        for (size_t i : files) {
            GRef<GMimeObject> part(AttachmentPart(m.attachments[i], i, depth));
            g_mime_multipart_add(mixed, part.get());
        }
        g_object_unref(body.release());
        body.p = GMIME_OBJECT(mixed);
    }
    g_mime_message_set_mime_part(msg, body.get());
    return msg;
}

// Writes the object with CRLF line ends. It also changes the object, since the encoding step
// adjusts its parts.
std::string Serialize(GMimeObject* obj) {
    GMimeFormatOptions* fo = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fo, GMIME_NEWLINE_FORMAT_DOS);
    // Has to run before the writing: it picks transfer encodings that keep the content within 7
    // bits.
    g_mime_object_encode(obj, GMIME_ENCODING_CONSTRAINT_7BIT);
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(obj, fo, mem.get());
    g_mime_format_options_free(fo);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    // The byte array belongs to the memory stream, so it is copied into the string before the
    // stream is released.
    return arr ? std::string(reinterpret_cast<const char*>(arr->data), arr->len) : std::string();
}

// The agent's renderings make new files only (see SaveItemAs).
bool WriteNewRendering(const std::filesystem::path& target, const std::string& data, std::string* error) {
    return mm::WriteNewFile(target.string(), data, 0644, error);
}

}  // namespace

// Maps an extension, in any letter case, to the code SaveItemAs takes; unknown or missing
// extensions give -1. That includes .pdf and .docx, which are written through SaveItemAsDocument
// instead.
int32_t SaveAsCodeForExtension(const std::filesystem::path& path) {
    std::string ext = AsciiLower(path.extension().string());
    if (ext == ".txt") return kSaveAsTxt;
    if (ext == ".rtf") return kSaveAsRtf;
    if (ext == ".msg") return kSaveAsMsgUnicode;
    if (ext == ".doc") return kSaveAsDoc;
    if (ext == ".html" || ext == ".htm") return kSaveAsHtml;
    if (ext == ".mht" || ext == ".mhtml") return kSaveAsMhtml;
    if (ext == ".eml") return kSaveAsEml;
    return -1;
}

namespace {

// A property of another type counts as missing, so callers only have to test for an empty string.
std::string NamedStr(const mapi::PropertyBag& p, const mapi::Guid& set, uint32_t lid) {
    const mapi::Property* prop = p.GetNamed(mapi::NamedKey::Id(set, lid));
    if (!prop) return {};
    if (auto* s = std::get_if<std::string>(&prop->value)) return *s;
    return {};
}

std::optional<mapi::FileTime> NamedTime(const mapi::PropertyBag& p, const mapi::Guid& set, uint32_t lid) {
    const mapi::Property* prop = p.GetNamed(mapi::NamedKey::Id(set, lid));
    if (!prop) return std::nullopt;
    if (auto* t = std::get_if<mapi::FileTime>(&prop->value)) return *t;
    return std::nullopt;
}

std::optional<int32_t> NamedInt(const mapi::PropertyBag& p, const mapi::Guid& set, uint32_t lid) {
    const mapi::Property* prop = p.GetNamed(mapi::NamedKey::Id(set, lid));
    if (!prop) return std::nullopt;
    if (auto* i = std::get_if<int32_t>(&prop->value)) return *i;
    // A fraction becomes a whole percentage: 0.25 gives 25. The added 0.5 rounds, since 0.29 * 100
    // comes out just below 29 in binary and would be cut to 28. An integer property is returned
    // unscaled.
    if (auto* d = std::get_if<double>(&prop->value)) return int32_t(*d * 100 + 0.5);  // percent complete
    return std::nullopt;
}

// Matches the class itself and its subclasses, ignoring letter case: "IPM.Task" accepts
// "ipm.task.custom" but not "IPM.TaskRequest", because a dot has to follow.
bool ClassIs(const std::string& cls, const char* prefix) {
    std::string lower = AsciiLower(cls), want = AsciiLower(prefix);
    return lower == want || lower.rfind(want + ".", 0) == 0;
}

}  // namespace

// The lines that calendar items, tasks and contacts show besides the mail header.
std::vector<std::pair<std::string, std::string>> ItemKindLines(const mapi::Message& m) {
    // The message class decides which lines are tried, and empty values are dropped. Ordinary mail
    // gives an empty list.
    const auto& p = m.props;
    std::vector<std::pair<std::string, std::string>> lines;
    auto add = [&](const char* label, std::string value) {
        if (!value.empty()) lines.emplace_back(label, std::move(value));
    };
    std::string cls = GetStr(p, PR_MESSAGE_CLASS);
    if (ClassIs(cls, "IPM.Appointment") || ClassIs(cls, "IPM.Schedule.Meeting.Request")) {
        add("Location", NamedStr(p, mapi::PSETID_Appointment, 0x8208));
        if (auto t = NamedTime(p, mapi::PSETID_Appointment, 0x820D)) add("Start", detail::OutlookDate(*t));
        if (auto t = NamedTime(p, mapi::PSETID_Appointment, 0x820E)) add("End", detail::OutlookDate(*t));
    } else if (ClassIs(cls, "IPM.Task")) {
        if (auto t = NamedTime(p, mapi::PSETID_Task, 0x8104)) add("Start Date", detail::OutlookDate(*t));
        if (auto t = NamedTime(p, mapi::PSETID_Task, 0x8105)) add("Due Date", detail::OutlookDate(*t));
        static const char* kStatus[] = {"Not Started", "In Progress", "Completed", "Waiting on someone else",
                                        "Deferred"};
        // The range check protects the array access: kStatus has five entries, 0 to 4. Other
        // values give no status line.
        if (auto st = NamedInt(p, mapi::PSETID_Task, 0x8101); st && *st >= 0 && *st <= 4) add("Status", kStatus[*st]);
        if (auto pc = NamedInt(p, mapi::PSETID_Task, 0x8102)) add("% Complete", std::to_string(*pc) + "%");
    } else if (ClassIs(cls, "IPM.Contact")) {
        add("Full Name", GetStr(p, PR_DISPLAY_NAME));
        add("Company", GetStr(p, mapi::MakeTag(0x3A16, mapi::PT_UNICODE)));
        add("Job Title", GetStr(p, mapi::MakeTag(0x3A17, mapi::PT_UNICODE)));
        add("E-mail", NamedStr(p, mapi::PSETID_Address, 0x8083));
        add("E-mail 2", NamedStr(p, mapi::PSETID_Address, 0x8093));
        add("E-mail 3", NamedStr(p, mapi::PSETID_Address, 0x80A3));
        add("Business", GetStr(p, mapi::MakeTag(0x3A08, mapi::PT_UNICODE)));
        add("Home", GetStr(p, mapi::MakeTag(0x3A09, mapi::PT_UNICODE)));
        add("Mobile", GetStr(p, mapi::MakeTag(0x3A1C, mapi::PT_UNICODE)));
    }
    return lines;
}

// The labelled lines on top of the text, RTF and HTML renderings, as unescaped text in display
// order; each renderer escapes them for its own format. Empty values give no line.
std::vector<std::pair<std::string, std::string>> HeaderLines(const mapi::Message& m) {
    const auto& p = m.props;
    std::vector<std::pair<std::string, std::string>> lines;
    auto add = [&](const char* label, std::string value) {
        if (!value.empty()) lines.emplace_back(label, std::move(value));
    };
    std::string fromName = GetStr(p, PR_SENT_REPRESENTING_NAME);
    std::string fromAddr = SentRepresentingAddress(p);
    if (fromName.empty() && fromAddr.empty()) {
        fromName = GetStr(p, PR_SENDER_NAME);
        fromAddr = SenderAddress(p);
    }
    add("From", Person(fromName, fromAddr));
    // Only a sent time is shown as sent; a delivery time is not one.
    if (auto t = p.GetTime(mapi::TagId(PR_CLIENT_SUBMIT_TIME))) add("Sent", detail::OutlookDate(*t));
    add("To", RecipientLine(m, mapi::MAPI_TO, PR_DISPLAY_TO));
    add("Cc", RecipientLine(m, mapi::MAPI_CC, PR_DISPLAY_CC));
    add("Bcc", RecipientLine(m, mapi::MAPI_BCC, PR_DISPLAY_BCC));
    add("Subject", GetStr(p, PR_SUBJECT));
    int importance = p.GetInt(mapi::TagId(PR_IMPORTANCE)).value_or(1);
    if (importance == 2) add("Importance", "High");
    if (importance == 0) add("Importance", "Low");
    std::string names;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        // Hidden attachments are skipped, but i still counts them, so a made-up name such as
        // "attachment3" matches the one AttachmentPart gives.
        if (IsHidden(m.attachments[i])) continue;
        if (!names.empty()) names += "; ";
        names += AttachmentName(m.attachments[i], i);
    }
    // The lines for the item kind are placed after the importance and before the attachments.
    for (auto& line : ItemKindLines(m)) lines.push_back(std::move(line));
    add("Attachments", names);
    return lines;
}

// A stored plain body wins and is returned with its own line breaks. Otherwise the text is drawn
// from the HTML with CRLF line ends. With neither, the result is empty.
std::string PlainBody(const mapi::Message& m) {
    if (auto body = m.props.GetString(mapi::TagId(PR_BODY)); body && !body->empty()) return *body;
    std::string html = HtmlOf(m);
    return html.empty() ? std::string() : detail::ToCrlf(HtmlToText(html));
}

std::string RenderTxt(const mapi::Message& m) {
    std::string out;
    for (auto& [label, value] : HeaderLines(m)) out += label + ":\t" + value + "\r\n";
    out += "\r\n";
    // Needed although PlainBody may have converted already, because a stored body comes back
    // unchanged.
    out += detail::ToCrlf(PlainBody(m));
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out;
}

std::string RenderRtf(const mapi::Message& m) {
    std::string out =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Calibri;}}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs22\r\n";
    for (auto& [label, value] : HeaderLines(m))
        out += "{\\b " + RtfEscape(label) + ":}\\tab " + RtfEscape(value) + "\\par\r\n";
    out += "\\par\r\n";
    out += RtfEscape(PlainBody(m));
    out += "\\par\r\n}\r\n";
    return out;
}

std::string RenderHtml(const mapi::Message& m) { return HtmlDocument(m, /*inlineImagesAsData=*/true); }

std::string RenderDocumentHtml(const mapi::Message& m) {
    return HtmlDocument(m, /*inlineImagesAsData=*/true, /*forOffice=*/true);
}

// Builds a web archive: a "related" multipart with the page first and its pictures after it.
// Attachments that are not embeddable pictures get no part.
std::string RenderMhtml(const mapi::Message& m) {
    EnsureGMime();
    GRef<GMimeMessage> msg(g_mime_message_new(TRUE));
    SetHeaders(msg.get(), m, /*withBcc=*/false);
    // The page keeps its cid: references, which the parts added below answer.
    GRef<GMimeObject> page((TextPart("html", HtmlDocument(m, /*inlineImagesAsData=*/false))));
    GMimeMultipart* rel = g_mime_multipart_new_with_subtype("related");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(rel), "type", "text/html");
    g_mime_multipart_add(rel, page.get());
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        std::string cid = GetStr(a.props, PR_ATTACH_CONTENT_ID);
        std::string mime = AsciiLower(GetStr(a.props, PR_ATTACH_MIME_TAG));
        bool badCid = cid.empty() || cid.find_first_of("\r\n<> ") != std::string::npos;
        if (badCid && !GetStr(a.props, PR_ATTACH_CONTENT_LOCATION).empty()) {
            cid = LocationContentId(i);  // as the page names it
            badCid = false;
        }
        if (badCid || !InlineImageType(mime)) continue;
        mapi::Binary storage;
        const mapi::Binary* data = mapi::LoadContent(a, storage);
        // Content that cannot be loaded gives an empty part under the same id.
        GRef<GMimePart> part(BinaryPart(mime, data ? *data : mapi::Binary{}));
        g_mime_object_set_content_id(GMIME_OBJECT(part.get()), cid.c_str());
        g_mime_multipart_add(rel, GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(rel));
    // The message holds its own reference to the multipart, so the one from its creation is
    // dropped here.
    g_object_unref(rel);
    return Serialize(GMIME_OBJECT(msg.get()));
}

std::string RenderEml(const mapi::Message& m) {
    EnsureGMime();
    // The GRef takes over the new message; 0 marks the outermost level for the nesting limit.
    GRef<GMimeMessage> msg(BuildMessage(m, 0));
    return Serialize(GMIME_OBJECT(msg.get()));
}

bool SaveItemAsDocument(const mapi::Message& m, const std::filesystem::path& target, OfficeConverter& office,
                        std::string* error) {
    std::string ext = AsciiLower(target.extension().string());
    DocumentFormat format = ext == ".pdf"    ? DocumentFormat::Pdf
                            : ext == ".doc"  ? DocumentFormat::Doc
                            : ext == ".docx" ? DocumentFormat::Docx
                                             : DocumentFormat::ByExtension;
    // ByExtension serves here as the mark for "no match", so other extensions fail before anything
    // is rendered.
    if (format == DocumentFormat::ByExtension) {
        if (error) *error = "no document format for " + (ext.empty() ? std::string("files without extension") : ext);
        return false;
    }
    return SaveItemAsDocument(m, target, format, office, error);
}

bool SaveItemAsDocument(const mapi::Message& m, const std::filesystem::path& target, DocumentFormat format,
                        OfficeConverter& office, std::string* error) {
    // Checked before rendering. ByExtension is refused too: callers of this overload have to name
    // the format.
    if (format != DocumentFormat::Pdf && format != DocumentFormat::Doc && format != DocumentFormat::Docx) {
        if (error) *error = "not a document format";
        return false;
    }
    return office.ConvertData(RenderDocumentHtml(m), ".html", target, format, error);
}

// `office` may be null for every code except the DOC one. `error` may be null as well where this
// function sets it.
bool SaveItemAs(const mapi::Message& m, int32_t code, const std::filesystem::path& target, OfficeConverter* office,
                std::string* error) {
    switch (code) {
        case kSaveAsTxt: return WriteNewRendering(target, RenderTxt(m), error);
        case kSaveAsRtf: return WriteNewRendering(target, RenderRtf(m), error);
        case kSaveAsHtml: return WriteNewRendering(target, RenderHtml(m), error);
        case kSaveAsMhtml: return WriteNewRendering(target, RenderMhtml(m), error);
        case kSaveAsEml: return WriteNewRendering(target, RenderEml(m), error);
        // Both MSG codes write the same kind of file.
        case kSaveAsMsg:
        case kSaveAsMsgUnicode: return msg::WriteNewMsg(m, target.string(), error);
        case kSaveAsDoc:
            if (!office) {
                if (error) *error = "DOC output needs LibreOffice";
                return false;
            }
            return office->ConvertData(RenderDocumentHtml(m), ".html", target, DocumentFormat::Doc, error);
        default:
            if (error) *error = "unknown save-as code " + std::to_string(code);
            return false;
    }
}

}  // namespace items
