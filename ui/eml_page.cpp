/*
 * Turns a message file into the page and header texts of the preview. RenderEmlPage loads the
 * message, fills in addresses and attachment names, then builds the page from the HTML body if
 * there is one, or else from the plain text. In the HTML case, pictures carried by the message are
 * embedded as data: addresses.
 */
#include "ui/eml_page.h"

#include "platform/mime/email.h"
#include "platform/core/url.h"
#include "platform/items/html_safety.h"
#include "widgets/preview_model.h"

namespace mm::ui {

EmlPage RenderEmlPage(const std::string& emlPath) {
    EmlPage page;
    mime::Email email;
    // On failure the caller gets a page with loaded still false and the texts empty.
    if (emlPath.empty() || !email.LoadEml(emlPath)) return page;
    page.loaded = true;
    page.to = mime::JoinAddresses(email.To());
    page.cc = mime::JoinAddresses(email.Cc());
    page.bcc = mime::JoinAddresses(email.Bcc());
    for (const mime::Attachment& a : email.Attachments()) page.attachmentNames.push_back(a.filename);
    if (email.HasHtmlBody()) {
        std::vector<InlinePart> parts;
        // Parts need both a content id and an image type, so a text/html part with an id is not
        // embedded.
        auto addParts = [&parts](const std::vector<mime::Attachment>& list) {
            for (const mime::Attachment& a : list)
                if (!a.contentId.empty() && a.contentType.rfind("image/", 0) == 0)
                    parts.push_back({a.contentId, DataUri(a.contentType, a.data)});
        };
        addParts(email.RelatedItems());
        addParts(email.Attachments());
        std::string body = email.HtmlBody();
        page.html = ReplaceContentIds(body, parts);
        // Pictures the page names by their Content-Location (a web archive's way) are its own parts too.
        std::string pageBase = items::HtmlBaseHref(body);
        items::InlinePictures pictures(pageBase.empty() ? email.HtmlBodyAddress()
                                                        : mm::ResolveUrl(email.HtmlBodyAddress(), pageBase));
        auto addLocations = [&pictures](const std::vector<mime::Attachment>& list) {
            for (const mime::Attachment& a : list)
                if (!a.contentLocation.empty() && a.contentType.rfind("image/", 0) == 0)
                    pictures.Add(a.contentLocation, a.contentBase, DataUri(a.contentType, a.data));
        };
        addLocations(email.RelatedItems());
        addLocations(email.Attachments());
        // Scripts, handlers and outside addresses are taken out before the page even reaches the web view.
        page.html = items::SanitizeHtml(page.html, &pictures);
    } else {
        page.html = PlainTextPage(email.PlainTextBody());
    }
    return page;
}

}  // namespace mm::ui
