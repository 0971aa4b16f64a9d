#include "ui/eml_page.h"

#include "platform/mime/email.h"
#ifdef MM_HAVE_HTML_SAFETY
#include "platform/items/html_safety.h"
#endif
#include "ui/preview_model.h"

namespace mm::ui {

EmlPage RenderEmlPage(const std::string& emlPath) {
  EmlPage page;
  mime::Email email;
  if (emlPath.empty() || !email.LoadEml(emlPath)) return page;
  page.loaded = true;
  page.to = mime::JoinAddresses(email.To());
  page.cc = mime::JoinAddresses(email.Cc());
  page.bcc = mime::JoinAddresses(email.Bcc());
  for (const mime::Attachment& a : email.Attachments()) page.attachmentNames.push_back(a.filename);
  if (email.HasHtmlBody()) {
    std::vector<InlinePart> parts;
    auto addParts = [&parts](const std::vector<mime::Attachment>& list) {
      for (const mime::Attachment& a : list)
        if (!a.contentId.empty() && a.contentType.rfind("image/", 0) == 0)
          parts.push_back({a.contentId, DataUri(a.contentType, a.data)});
    };
    addParts(email.RelatedItems());
    addParts(email.Attachments());
    page.html = ReplaceContentIds(email.HtmlBody(), parts);
#ifdef MM_HAVE_HTML_SAFETY
    // Scripts, handlers and outside addresses are taken out before the page even reaches the web view.
    page.html = items::SanitizeHtml(page.html);
#endif
  } else {
    page.html = PlainTextPage(email.PlainTextBody());
  }
  return page;
}

}  // namespace mm::ui
