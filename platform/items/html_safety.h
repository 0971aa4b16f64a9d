// Making untrusted HTML safe to open in a browser or web view.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// stay. Text content is kept. Every attribute value is written back escaped,
// exactly as it was checked. With `pictures`, a picture reference that names
// one of the message's own parts (its Content-Location) becomes that part's
// source.
class InlinePictures;
std::string SanitizeHtml(std::string_view html, const InlinePictures* pictures = nullptr);

// The pictures a message carries in its own parts, found by the addresses its
// HTML gives them the web-archive way: a part's Content-Location, absolute or
// relative to the part's Content-Base. ("cid:" references are the caller's.)
class InlinePictures {
public:
    // `pageBase`: the address the page's relative references are resolved
    // against (a <base href> of the page, else its part's Content-Location or
    // Content-Base); may be empty.
    explicit InlinePictures(std::string pageBase = {}) : pageBase_(std::move(pageBase)) {}
    // A picture at `location` (relative to `base` when it is not absolute),
    // shown as `source`, a data: or cid: address.
    void Add(std::string_view location, std::string_view base, std::string source);
    // The source of the picture a reference of the page names (entities
    // already decoded); empty when it names none of them.
    std::string Find(std::string_view reference) const;
    bool Empty() const { return pictures_.empty(); }

private:
    struct Picture {
        std::string address;  // resolved, lower case
        std::string written;  // the location as written, lower case
        std::string source;
    };
    std::string pageBase_;
    std::vector<Picture> pictures_;
};

// The href of the first <base> element of a document, entities decoded;
// empty when it has none.
std::string HtmlBaseHref(std::string_view html);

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
