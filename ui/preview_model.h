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

// Places the body, the attachment list and the text pane in a client area of cx by cy.
PreviewLayout ComputePreviewLayout(bool fullPage, bool attachments, int itemKind, bool hasCc, bool hasBcc, int cx,
                                   int cy);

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

// Escapes &, <, >, " for page text.
std::string HtmlEscapeText(std::string_view text);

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
