// Making untrusted HTML safe to open in a browser or web view.
#pragma once

#include <string>
#include <string_view>

namespace items {

// Content-Security-Policy given to every HTML page this program writes: no
// script, no fetch; images only from the page itself (data:) or its archive
// (cid:), inline styles allowed.
extern const char kHtmlContentSecurityPolicy[];

// Returns `html` with scripts, event handlers, javascript:/vbscript: URLs,
// frames, objects, forms, meta refreshes, base elements and existing CSP metas
// removed, and remote (http:, https:, ftp:, //...) and local-file (file:)
// resources neutralised in attributes and in CSS (url(), @import). Links (<a
// href>) to http(s) and mailto stay followable; cid: and data:image/ sources
// stay. Text content is kept.
std::string SanitizeHtml(std::string_view html);

// The <body> content of a document (everything when it has no <body> tag) and,
// separately, the content of its <style> elements in <head>.
std::string HtmlBodyContent(std::string_view html);
std::string HtmlHeadStyles(std::string_view html);

// Plain text of an HTML fragment: tags dropped, block ends as line breaks,
// entities decoded, scripts and styles left out.
std::string HtmlToText(std::string_view html);

}  // namespace items

namespace items {

// The charset a document's <meta> declares, lower case; empty when none.
std::string HtmlMetaCharset(std::string_view html);

// The document with every <meta> charset declaration changed to UTF-8 (for
// text that has been converted to UTF-8).
std::string SetHtmlCharsetUtf8(std::string_view html);

}  // namespace items
