// Mail preview rules: header panel layout, frame colours, attachment names and the safety wrapper of every HTML
// page the preview shows. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mm::ui {

inline constexpr const char* kPreviewContentSecurityPolicy =
    "default-src 'none'; img-src data: file:; style-src 'unsafe-inline'";

struct PreviewRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PreviewRect&) const = default;
};

struct PreviewLayout {
    bool hasAttachmentRow = false;
    PreviewRect body;         // the page or the message body
    PreviewRect attachments;  // the attachment list
    PreviewRect text;         // the text pane of non-mail items
};

struct PreviewHeader {
    std::string from = "From";
    std::string to = "To";
    std::string cc, bcc, subject;
    std::string date = "Date";
    int itemKind = 0;
};

inline constexpr int kPreviewBorder = 7;

// Sizes of the header panel's texts in the fonts the window draws them with. The defaults are the small fonts the
// panel's fixed positions were made for; larger fonts push the lines, the separator and the body down.
struct PreviewFontMetrics {
    int lineHeight = 13;             // a line of the regular and of the bold font
    int subjectHeight = 16;          // a line of the subject's larger font
    int labelWidth = 24;             // the widest of "To:", "Cc:" and "Bcc:" in the bold font
    int attachmentsLabelWidth = 80;  // "Attachments:" in the bold font
    int attachmentLines = 1;         // names the attachment list shows at once (one name a line)
    int attachmentLineHeight = 0;    // a line of the attachment list (0: a text line)
};

// How many attachment names the list shows at once: every name up to three; more scroll.
inline constexpr int kAttachmentLinesShown = 3;
int AttachmentLinesShown(std::size_t names);

// Where the header panel draws each line. Rectangles of lines that are not shown are empty.
struct PreviewHeaderLayout {
    PreviewRect subject, from, date;
    PreviewRect toLabel, to, ccLabel, cc, bccLabel, bcc;
    PreviewRect attachmentsLabel;
    int separatorY = 0, separatorX1 = 0, separatorX2 = 0;  // the grey line between the header and the body
    PreviewRect attachments;                               // the attachment list (with the attachment row)
    int bodyTop = 0;                                       // the body's top
    int textTop = 0;                                       // the text pane's top (no attachment row)
};

// Lays the header panel out, each line below the one before it and the separator below every line.
PreviewHeaderLayout ComputeHeaderLayout(bool hasTo, bool hasCc, bool hasBcc, bool attachments, int cx,
                                        const PreviewFontMetrics& metrics = {});

// Places the body, the attachment list and the text pane in a client area of cx by cy, below the header.
PreviewLayout ComputePreviewLayout(bool fullPage, bool attachments, int itemKind, bool hasCc, bool hasBcc, int cx,
                                   int cy, const PreviewFontMetrics& metrics = {});

// Frame colour of an item kind as 0xRRGGBB.
std::uint32_t PreviewFrameColour(int itemKind);

// Attachment names as the list shows them: a name without "." gets ".msg", the list order is reversed.
std::vector<std::string> AttachmentDisplayNames(const std::vector<std::string>& names);

// The local pages that fill the whole preview ("completed.html", "progress.html", "selfolder.html"), found anywhere
// after the first character, case-insensitively. The path itself is never changed.
bool IsFullPagePath(std::string_view path);

// A page made safe to show: a Content-Security-Policy meta placed before anything else, so that no script runs and
// nothing outside the message's own parts (data: and file: images, inline styles) is loaded.
std::string WrapWithContentSecurityPolicy(std::string_view html);

// Plain text as a page (escaped, in a <pre> block).
std::string PlainTextPage(std::string_view text);

// Replaces "cid:" references whose Content-ID is known with the given replacement (a data: URI).
struct InlinePart {
    std::string contentId;
    std::string replacement;
};
std::string ReplaceContentIds(std::string_view html, const std::vector<InlinePart>& parts);

// Base64 data: URI.
std::string DataUri(std::string_view contentType, std::string_view bytes);

}  // namespace mm::ui
