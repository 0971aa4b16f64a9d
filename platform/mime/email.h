// The mail kit's email object: one RFC 5322 message parsed leniently, with its
// header fields, recipients, bodies and attachments as UTF-8 text. Built on GMime;
// no GMime type appears here. An Email is not shared between threads, but any
// number of Email objects may be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mime/header_decode.h"

namespace mime {

// One mailbox address. Both parts are decoded UTF-8.
struct Address {
    std::string name;     // display name, may be empty
    std::string address;  // addr-spec "local@domain", may be empty for a bare name

    // The one fixed display form used everywhere: "Name <addr>", the name quoted
    // ("\"Doe, John\" <j@x>") when it holds characters that RFC 5322 reserves;
    // just "addr" without a name; just "Name" without an address.
    std::string Full() const;
};

// Joins Full() of each address with the separator (no blanks added).
std::string JoinAddresses(const std::vector<Address>& list, std::string_view separator = ",");

// Parses an address-list header value ("A <a@x>, b@y", encoded words allowed).
std::vector<Address> ParseAddressList(std::string_view value);

// A calendar date-time broken into fields.
struct DateTime {
    int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 0 = Sunday
};

// One non-body leaf part of a message (see Email::Attachments for what counts).
struct Attachment {
    std::string filename;     // decoded (RFC 2231 / RFC 2047); "name" parameter when no filename; may be empty
    std::string contentType;  // lower case "type/subtype", e.g. "image/png"
    std::string contentId;    // without the angle brackets; empty when none
    std::string contentLocation;
    std::string contentBase;  // what a relative contentLocation is resolved against (Content-Base, own or inherited)
    bool isInline = false;    // Content-Disposition: inline, or a related part of multipart/related
    std::string charset;      // charset parameter of a text part, lower case; empty when none
    std::string data;         // content bytes, transfer encoding removed
    bool keepBytes = false;   // AddAttachment: base64, so that the bytes come back exactly
};

// One header field in message order. The value is unfolded and decoded to UTF-8.
struct HeaderField {
    std::string name;
    std::string value;
};

class Email {
public:
    Email();
    ~Email();
    Email(Email&&) noexcept;
    Email& operator=(Email&&) noexcept;
    Email(const Email&) = delete;
    Email& operator=(const Email&) = delete;

    // Loading. Parsing is lenient: a leading mbox "From " line, leading blank lines
    // and an EMLX byte-count line are skipped; a damaged structure keeps what could be
    // read. Returns false (and leaves the object empty, LastError() set) when the
    // file cannot be read, holds no message at all, or nests parts too deeply.
    bool LoadEml(const std::string& path);
    bool LoadFromMemory(std::string_view bytes);  // same as LoadEml for bytes in memory
    bool IsLoaded() const;
    const std::string& LastError() const;

    // Saving. SaveEml writes to a temporary file next to the target, in pieces, and
    // renames it over the target only when the write succeeded.
    bool SaveEml(const std::string& path) const;
    std::string ToMimeText() const;  // the message as EML bytes; empty when not loaded

    // Header fields of the top-level message, in message order, repeats included.
    std::size_t NumHeaderFields() const;
    std::string GetHeaderFieldName(std::size_t index) const;   // "" when out of range
    std::string GetHeaderFieldValue(std::size_t index) const;  // decoded; "" when out of range
    std::vector<HeaderField> HeaderFields() const;
    bool HasHeaderField(std::string_view name) const;            // case-insensitive
    std::string GetHeaderField(std::string_view name) const;     // first field of that name, decoded; "" when absent
    std::string GetRawHeaderField(std::string_view name) const;  // first field, unfolded, not decoded
    std::string HeaderText() const;  // the whole header block as raw text (without the blank line)

    // Decoded message fields.
    std::string Subject() const;
    Address From() const;
    std::string FromText() const { return From().Full(); }
    std::vector<Address> To() const;
    std::vector<Address> Cc() const;
    std::vector<Address> Bcc() const;
    std::vector<Address> ReplyTo() const;
    std::string MessageId() const;  // without angle brackets

    // Bodies decoded to UTF-8. The plain body is the first text/plain part that is not
    // an attachment, else the first such text/richtext or text/enriched part as its text
    // (commands dropped; SetTextBody replaces it with a text/plain part); the HTML body is
    // the first such text/html part (outside attached messages). Body() is the plain body
    // when there is one, else the HTML body.
    bool HasPlainTextBody() const;
    bool HasHtmlBody() const;
    std::string PlainTextBody() const;
    std::string HtmlBody() const;
    // The address the HTML body's relative references are resolved against: its Content-Location resolved, else
    // the Content-Base it has or inherits; empty when none is given.
    std::string HtmlBodyAddress() const;
    std::string Body() const;

    // Attachments. A leaf part (outside attached messages) is an attachment when it is
    // neither one of the two bodies nor a related part of a multipart/related (an
    // inline image referenced by cid), and it has a Content-Disposition of
    // "attachment", or a file name, or a type other than text/*. Attached messages
    // (message/rfc822 parts) are counted apart. This one definition serves the
    // attachment flag, the attachment names and DropAttachments.
    std::size_t NumAttachments() const;
    std::vector<Attachment> Attachments() const;
    std::string AttachmentFilename(std::size_t index) const;  // "" when none or out of range

    // The related parts of multipart/related (inline images and the like), with
    // isInline set; these are not attachments.
    std::vector<Attachment> RelatedItems() const;

    std::size_t NumAttachedMessages() const;
    // The attached message at index, parsed; an unloaded Email when out of range.
    Email AttachedMessage(std::size_t index) const;
    // The raw bytes of the attached message at index ("" when out of range).
    std::string AttachedMessageBytes(std::size_t index) const;

    // True when the message has an attachment or an attached message.
    bool HasAttachments() const { return NumAttachments() + NumAttachedMessages() > 0; }

    // Editing.
    // Replaces the text body: the plain body part (or the whole single-part body) gets
    // the text with the given content type ("text/plain" or "text/html"), UTF-8.
    // When the message has no such body part one is added.
    void SetTextBody(const std::string& text, const std::string& contentType = "text/plain");
    // Removes every attachment and every attached message; bodies and related parts stay.
    void DropAttachments();

    // Starts an empty message (no header field, an empty text body) to be filled by the
    // setters below.
    void NewMessage();
    void SetSubject(const std::string& subject);  // UTF-8; encoded as needed when saved
    void SetFrom(const Address& from);
    enum class RecipientKind { To, Cc, Bcc };
    // Adds every address of an address-list text ("A <a@x>, b@y") to that kind's list;
    // the recipients already there stay.
    void AddRecipients(RecipientKind kind, const std::string& addressList);
    void ClearRecipients(RecipientKind kind);
    // Sets the Date header from a UTC time written at the given offset from UTC.
    void SetDate(std::time_t utc, int utcOffsetMinutes = 0);
    // Replaces the first field of that name (or adds one), removes all fields of that name.
    void SetHeaderField(const std::string& name, const std::string& value);
    void RemoveHeaderField(const std::string& name);
    // Adds an attachment part (filename, contentType, contentId, isInline and data are
    // used); a single-part message becomes multipart/mixed.
    void AddAttachment(const Attachment& attachment);
    // The same with the content taken from a file instead of `data`. A big file is not
    // read here: it stays open and is read in pieces when the message is written, so it
    // must stay in place until then. False (nothing added) when the file cannot be read.
    bool AddAttachmentFile(const Attachment& attachment, const std::string& path);
    // Adds a whole message (EML bytes) as an attached message/rfc822 part under the
    // given file name. False (nothing added) when the bytes hold no message.
    bool AddAttachedMessage(std::string_view emlBytes, const std::string& filename);
    // Gives every multipart of the message a new random boundary.
    void RenewBoundaries();

    // Date. HasDate() tells whether the message carries a Date header that parses.
    // Without one, the date reads as the time of the call.
    bool HasDate() const;
    std::time_t UtcTime() const;  // seconds since 1970-01-01 UTC
    DateTime UtcDate() const;
    DateTime LocalDate() const;    // in this computer's time zone
    int UtcOffsetMinutes() const;  // the offset written in the Date header; 0 without one

private:
    const std::vector<void*>& HeaderHandles() const;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The deepest nesting of multiparts and attached messages a message may have. A deeper one is
// refused before it is parsed (by Email and by the item import): its parse takes time that grows
// with the square of its depth, and its part tree is walked recursively.
constexpr int kMaxMessageNesting = 100;

// True when the message text nests multiparts or attached messages deeper than
// kMaxMessageNesting levels. Estimated from the text alone (erring on the high side), reading no
// further than needed; no parse.
bool NestsTooDeeply(std::string_view bytes);

// Skips what may stand before a message: blank lines, a UTF-8 byte-order mark, an
// mbox "From " line (and blank lines and a mark after it), and the byte-count line
// that opens an EMLX file (the count then also bounds the message).
std::string_view SkipLeadIn(std::string_view bytes);

// Makes every header block of a message (its own, each part's, each attached
// message's) one that the MIME parser reads as mail readers do: a line that is
// neither a header field nor a continuation line ends the block and starts the
// body (a blank line is put in front of it), header lines longer than 256 KB are
// cut, and a text that ends inside the message's own header block gets its blank
// line. Returns `text` itself when nothing changes, else the changed copy kept in
// `storage`.
std::string_view NormalizeHeaderBlocks(std::string_view text, std::string& storage);

// Converts text in the named charset to UTF-8; an unknown or empty charset is treated
// as undeclared 8-bit text (UTF-8 when valid, else windows-1252). Always valid UTF-8.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace mime
