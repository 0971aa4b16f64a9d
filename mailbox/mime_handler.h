// The MIME functions on single messages held as EML files: field extraction,
// attachment names, rewriting, and a few small helpers. All of them are static and
// report no failure: a file that is missing or holds no message leaves the
// out-values as the caller set them (or the file as it was).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/property.h"

namespace mime {
class Email;
}

class CTobrinMimeHandler {
public:
    virtual ~CTobrinMimeHandler() = default;

    // Reads one message. The out-values are set in this order, each on its own:
    // date (UTC; the time of the call when the message has no usable Date), Subject,
    // plain body (the main body when the message has no text/plain body), HTML body,
    // From, To, Bcc, Cc. Recipients are joined with "," and no blank. When the file
    // does not load nothing is changed. `unused` is not read.
    static void ReadEmlFields(const std::string& emlPath, const std::string& unused, std::string& bcc, std::string& cc,
                              std::string& from, std::string& to, std::string& htmlBody, std::string& plainBody,
                              std::string& subject, mapi::FileTime* date);

    // Appends the attachment file names (in attachment order, unnamed ones left out),
    // then the subjects of the attached messages (empty ones left out). The list is
    // not cleared first.
    static void GetAttachmentNames(const std::string& emlPath, std::vector<std::string>* names);

    // Passes the message once through the email object and writes it back to the same
    // path, without its attachments and attached messages when keepAttachments is 0.
    // A file that does not load is left as it was; the file is replaced only once the
    // new text is written in full.
    static void RewriteEml(const std::string& emlPath, uint8_t keepAttachments);

    // The sender of a raw MIME text as the email object renders it; "" when the text is
    // empty, holds no From or cannot be parsed. `folder` is not needed and not used.
    static std::string ParseMimeText(const std::string& folder, const std::string& mimeText);

    // A new random GUID in braced registry form, 38 characters.
    static std::string NewGuidName();

    // The whole file followed by 4 zero bytes; *length receives the file length.
    // std::nullopt (and *length untouched) when the file cannot be read.
    static std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, uint64_t* length);

    // The part of a path after its last separator ("\" or "/"); the whole text when it
    // has none; "" for a path that ends in a separator.
    static std::string FileNameOf(const std::string& path);

    // ---- item texts: "<ITEM>" + label + " : " + value + "</ITEM>" records ----

    // Each record rewritten as "<ITEM>label : value</ITEM>" CR LF, in order; the values
    // of the date labels ("START TIME", "END TIME", "START DATE", "DUE DATE",
    // "WEDDING_ANNIVERSARY", "BIRTHDAY") turned from decimal FILETIMEs into local
    // "%a %m/%d/%Y %H:%M %p" texts. Text outside records is dropped.
    static std::string FormatItemText(const std::string& itemText);
    static int CountItemRecords(const std::string& text);
    // The inner text of record n (from 0); "" when there are fewer "<ITEM>" tags.
    static std::string GetItemRecord(const std::string& text, int n);
    static std::string StripItemTags(const std::string& text);
    static void SplitLabelValue(const std::string& record, std::string& label, std::string& value);
    // A decimal FILETIME as local "%a %m/%d/%Y %H:%M %p"; "" unless it is a date after 1900.
    static std::string FormatDateText(const std::string& value);
    // "" when every character is one of tab, CR, LF, blank, 0x01, "#", "&", ".", "0", ";".
    static std::string EmptyIfBlank(const std::string& text);

    // Rebuilds a non-mail item's EML in place so that it reads as a message: the subject
    // becomes kind + ":" + subject, the item date (FILETIME, UTC; 0 or up to 1900: now)
    // the message date, an RTF body file its body as plain text, and an item without a
    // body worth showing gets its records as body (HTML paragraphs, escaped, and text).
    // When the message has a body (the item's notes), the records follow it
    // (AppendItemRecords), so neither the notes nor the item's fields are lost.
    // The previous file is kept as emlPath + "_" while the new one is written and
    // removed afterwards. False (the EML left as it was) when the build fails.
    static bool BuildItemEml(const std::string& emlPath, const std::string& itemText, const std::string& rtfBodyPath,
                             uint64_t itemDate, const std::string& kind);
    // Appends formatted records (FormatItemText) after the message's bodies: to the plain
    // body one "label : value" line each after a blank line, to the HTML body an escaped
    // paragraph each after a rule, in front of its closing body tag. Bodies the message
    // does not have are not added.
    static void AppendItemRecords(mime::Email& email, const std::string& formatted);

    // ---- messages rebuilt from the pieces a store reader reads ----

    // Rewrites a semicolon-separated recipient text as a comma-separated list of
    // "\"name\"<address>" entries. Empty entries are skipped.
    static std::string NormalizeAddressList(const std::string& text);
    // Puts the normalised lists into the message wherever its own list of that kind
    // holds no usable address (To, Bcc, Cc). False when the file cannot be read or written.
    static bool FixRecipients(const std::string& emlPath, const std::string& to, const std::string& cc,
                              const std::string& bcc);
    // Adds the normalised lists to the message's recipients unconditionally.
    static bool BuildEmlWithRecipients(const std::string& emlPath, const std::string& to, const std::string& cc,
                                       const std::string& bcc);
    // Cleans a message taken over from another store: fresh random multipart
    // boundaries, no spam-filter fields (every field of a name that, or one of whose
    // values, mentions "antispam") and no Authentication-Results; the body put back as HTML
    // (htmlText, else bodyText) or, in plain mode, as UTF-8 text.
    static bool RepairMimeHeaders(const std::string& emlPath, const std::string& bodyText, uint8_t plainMode,
                                  const std::string& htmlText);

    // The recipient texts the repair below puts into the message (FixRecipients).
    std::string m_strTo, m_strCc, m_strBcc;

    // Builds a complete message in folder (ends with "/") from a store item's pieces:
    // the raw header text (may be empty; its Content-* fields are dropped), a body file
    // (HTML, or plain text: UTF-16LE when bodyIsUnicode, else 8-bit in the header's
    // charset), the attachment files with their types, names and content ids (an
    // attachment whose file is an EML written for an attached message is attached as a
    // message), the date text ("%a %m/%d/%Y %H:%M %p", local time), the sender (used when
    // the header gives none) and the subject (used when the header gives none). A Date
    // of the header stays; without one the date is exactDate (FILETIME, UTC) when not 0,
    // else the date text. Returns
    // the path of the new file folder + GUID + ".mht"; "" when it could not be written.
    std::string RepairEmlFile(const std::string& folder, const std::string& bodyFile,
                              const std::vector<std::string>& types, const std::vector<std::string>& names,
                              const std::vector<std::string>& contentIds, const std::vector<std::string>& files,
                              const std::string& dateText, const std::string& fromText, const std::string& subject,
                              const std::string& headerText, uint8_t plainBody, uint8_t bodyIsUnicode,
                              uint8_t stopOnFailure, uint64_t exactDate = 0);
};
