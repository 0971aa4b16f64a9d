// Renderings of an item as the files Outlook's "Save As" writes: text, RTF,
// HTML, MHTML and RFC 822 (EML); DOC through LibreOffice (office.h); MSG
// through the MSG writer.
//
// Text, RTF, HTML and MHTML begin with the header lines "From", "Sent", "To",
// "Cc", "Subject" and "Attachments" (lines without a value are left out),
// followed by the body. HTML and MHTML renderings are made safe to open: no
// script, no event handler, no javascript: link, no remote or local-file
// resource, and a restrictive Content-Security-Policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/items/office.h"
#include "platform/mapi/property.h"

namespace items {

// Save-as codes as the agent receives them.
enum SaveAsCode : int32_t {
    kSaveAsTxt = 0,
    kSaveAsRtf = 1,
    kSaveAsMsg = 3,
    kSaveAsDoc = 4,
    kSaveAsHtml = 5,
    kSaveAsMsgUnicode = 9,
    kSaveAsMhtml = 10,
    kSaveAsEml = 1024,
};

// The save-as code a file extension names (".txt", ".rtf", ".msg", ".doc",
// ".html"/".htm", ".mht"/".mhtml", ".eml"), compared without regard to case;
// -1 for any other.
int32_t SaveAsCodeForExtension(const std::filesystem::path& path);

// The header lines shared by the renderings, in order, each (label, value).
// "Sent" is the submit time (else the delivery time) in local time, written as
// Outlook writes it: "Wednesday, March 4, 2020 10:15 AM".
std::vector<std::pair<std::string, std::string>> HeaderLines(const mapi::Message& m);

// The plain text of an item: PR_BODY, else the text of PR_HTML.
std::string PlainBody(const mapi::Message& m);

std::string RenderTxt(const mapi::Message& m);   // UTF-8, CRLF line ends
std::string RenderRtf(const mapi::Message& m);   // RTF 1.x, non-ASCII as \uN
std::string RenderHtml(const mapi::Message& m);  // one self-contained UTF-8 page; inline images as data: URIs
// The HTML page that documents (DOC, DOCX, PDF) are made from: RenderHtml's page,
// cleaned the same way, without the browser-only policy header.
std::string RenderDocumentHtml(const mapi::Message& m);
// Calendar items, tasks and contacts: the lines they show besides the mail
// header (location, start and end; start, due date, status and completion;
// name, company, e-mail addresses and phones).
std::vector<std::pair<std::string, std::string>> ItemKindLines(const mapi::Message& m);
std::string RenderMhtml(const mapi::Message& m);  // multipart/related web archive
std::string RenderEml(const mapi::Message& m);    // RFC 822 message with MIME parts

// Writes `m` to `target` in the format of `code`. DOC needs `office` (a running
// converter, shared across many saves); without one, DOC fails. MSG codes (3
// and 9) write a Unicode MSG file. Returns false and sets *error on failure and
// leaves no partial file at `target`. Every format but DOC makes a new file: a file
// already at `target` is never replaced (false), and a write cut short leaves at most
// the temporary ".NAME.XXXXXX" beside it (see mm::WriteNewFile).
bool SaveItemAs(const mapi::Message& m, int32_t code, const std::filesystem::path& target, OfficeConverter* office,
                std::string* error);

// Writes `m` as a word-processing or print document through `office`, in the
// format of the target's extension: ".pdf", ".doc" or ".docx" (the HTML
// rendering converted). Returns false and sets *error on failure.
bool SaveItemAsDocument(const mapi::Message& m, const std::filesystem::path& target, OfficeConverter& office,
                        std::string* error);
// The same in the given format (Pdf, Doc or Docx) whatever the target's name.
bool SaveItemAsDocument(const mapi::Message& m, const std::filesystem::path& target, DocumentFormat format,
                        OfficeConverter& office, std::string* error);

}  // namespace items
