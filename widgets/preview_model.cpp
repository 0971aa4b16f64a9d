/*
 * Works out in pixels where a mail preview puts its header lines, attachment list and body, and
 * builds the HTML text it shows. ComputePreviewLayout runs ComputeHeaderLayout and hangs the body
 * and text panes from the tops it returns, so header and panes agree only when both are called
 * with the same width, flags and metrics. The page functions turn strings into strings, and a
 * DataUri result can serve as a replacement in ReplaceContentIds. Nothing here keeps state between
 * calls.
 */
#include "widgets/preview_model.h"

#include "platform/core/html_escape.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mm::ui {

namespace {

// A window too small for the fixed margins gives negative sizes; they become 0 here, while x and y
// stay as computed.
PreviewRect Rect(int x, int y, int w, int h) { return PreviewRect{x, y, std::max(0, w), std::max(0, h)}; }

bool SplitsHeader(int kind) { return kind == 8 || kind == 9 || kind == 10 || kind == 11 || kind == 13; }

bool ContainsNoCase(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = std::tolower(static_cast<unsigned char>(hay[i + j])) ==
                   std::tolower(static_cast<unsigned char>(needle[j]));
        if (same) return true;
    }
    return false;
}

}  // namespace

PreviewHeaderLayout ComputeHeaderLayout(bool hasTo, bool hasCc, bool hasBcc, bool attachments, int cx,
                                        const PreviewFontMetrics& m) {
    const int b = kPreviewBorder;
    const int v = (hasCc ? 15 : 0) + (hasBcc ? 15 : 0);
    const int lh = std::max(1, m.lineHeight);
    PreviewHeaderLayout h;
    h.subject = Rect(3 * b, 3 * b, cx - 6 * b, std::max(1, m.subjectHeight));
    // With the defaults the subject ends at 21 + 16 = 37 and From sits at 41; a subject 30 high
    // ends at 51 and moves From to 52.
    const int fromY = std::max(3 * b + 20, h.subject.y + h.subject.h + 1);
    h.from = Rect(3 * b, fromY, cx - 6 * b - 200, lh);
    h.date = Rect(cx - 3 * b - 200, fromY, 200, lh);

    // Recipient lines: label, then the value right of the widest label. Each line starts at its usual place or
    // just below the line before it, whichever is lower.
    const int valueX = 3 * b + std::max(30, m.labelWidth + 6);
    int lastBottom = fromY + lh;
    auto line = [&](bool shown, int usualY, PreviewRect& label, PreviewRect& value, int labelWidth) {
        if (!shown) return;
        // Default metrics put To at 60, Cc at 74 and Bcc at 88; with a lineHeight of 20, To starts
        // at 62 and Cc at 83.
        const int y = std::max(usualY, lastBottom + 1);
        label = Rect(3 * b, y, labelWidth, lh);
        value = Rect(valueX, y, cx - 3 * b - valueX, lh);
        lastBottom = y + lh;
    };
    line(true, 3 * b + 39, h.toLabel, h.to, m.labelWidth);  // the To line keeps its room even when empty
    // Cleared only after line() has advanced lastBottom, so Cc, Bcc and the separator do not move
    // when there is no To.
    if (!hasTo) h.toLabel = h.to = PreviewRect{};
    line(hasCc, 3 * b + 53, h.ccLabel, h.cc, m.labelWidth);
    line(hasBcc, 3 * b + 53 + (hasCc ? 14 : 0), h.bccLabel, h.bcc, m.labelWidth);

    h.separatorX1 = 2 * b;
    h.separatorX2 = cx - 2 * b;
    if (attachments) {
        const int top = std::max(75 + v, lastBottom + 2);
        const int x = std::max(2 * b + 100, 3 * b + m.attachmentsLabelWidth + 6);
        // One name a line, so that a long name never pushes the others out of sight.
        const int lineHeight = m.attachmentLineHeight > 0 ? m.attachmentLineHeight : lh + 4;
        // With the default line height one name needs 17 + 8 = 25 and gets the minimum of 35;
        // three names need 3 * 17 + 8 = 59.
        const int height = std::max(35, std::max(1, m.attachmentLines) * lineHeight + 8);
        h.attachments = Rect(x, top, cx - 2 * b - x, height);
        h.attachmentsLabel = Rect(3 * b, top + 1, m.attachmentsLabelWidth, lh);
        h.separatorY = top + height + 5;
        h.bodyTop = h.separatorY + 16;
        h.textTop = h.bodyTop;
    } else {
        h.separatorY = std::max(95, lastBottom + 4);
        // Without Cc and Bcc the defaults give the separator at 95, the body at 130 and the text
        // at 110; the second argument of each max takes over once large fonts push the separator
        // past those places.
        h.bodyTop = std::max(5 * b + 95 + v, h.separatorY + 4);
        h.textTop = std::max(5 * b + 75 + v, h.separatorY + 4);
    }
    return h;
}

PreviewLayout ComputePreviewLayout(bool fullPage, bool attachments, int itemKind, bool hasCc, bool hasBcc, int cx,
                                   int cy, const PreviewFontMetrics& metrics) {
    const int b = kPreviewBorder;
    PreviewLayout layout;
    // A full page has no header: the body takes the client area less 14 on each side, and the
    // other rectangles stay empty even when hasAttachmentRow is set.
    if (fullPage) {
        layout.hasAttachmentRow = attachments;
        layout.body = Rect(2 * b, 2 * b, cx - 4 * b, cy - 4 * b);
        return layout;
    }
    // hasTo changes only the To rectangles, which are not used here, so a constant true still
    // gives the right tops.
    const PreviewHeaderLayout header = ComputeHeaderLayout(true, hasCc, hasBcc, attachments, cx, metrics);
    // At cx = 800 a split kind gets its body from x = 407 and its text from 14 to 407; for other
    // kinds x0 is 14, which leaves the text pane a width of 0.
    const int x0 = SplitsHeader(itemKind) ? cx / 2 + b : 2 * b;
    if (attachments) {
        layout.hasAttachmentRow = true;
        const int y = header.bodyTop;
        layout.body = Rect(x0, y, cx - 2 * b - x0, cy - y - 2 * b);
        layout.attachments = header.attachments;
        layout.text = Rect(2 * b, y, x0 - 2 * b, cy - y - 2 * b);
    } else {
        const int yb = header.bodyTop;
        const int yt = header.textTop;
        layout.body = Rect(x0, yb, cx - 2 * b - x0, cy - yb - 2 * b);
        layout.text = Rect(2 * b, yt, x0 - 2 * b, cy - yt - 2 * b);
    }
    return layout;
}

std::uint32_t PreviewFrameColour(int itemKind) {
    switch (itemKind) {
        case 8: return 0x008000;
        case 9: return 0xFF5555;
        case 10: return 0x5050FF;
        case 11: return 0xFFBF80;
        case 12: return 0xFFFF80;
        default: return 0x858585;
    }
}

int AttachmentLinesShown(std::size_t names) {
    return static_cast<int>(std::clamp<std::size_t>(names, 1, kAttachmentLinesShown));
}

// Entry i of the result belongs to names[size - 1 - i]. A dot anywhere counts, so "v1.2 notes"
// stays as it is while "report" becomes "report.msg".
std::vector<std::string> AttachmentDisplayNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        std::string name = *it;
        if (name.find('.') == std::string::npos) name += ".msg";
        out.push_back(std::move(name));
    }
    return out;
}

bool IsFullPagePath(std::string_view path) {
    for (std::string_view page : {"completed.html", "progress.html", "selfolder.html"})
        if (ContainsNoCase(path, page, 1)) return true;
    return false;
}

std::string WrapWithContentSecurityPolicy(std::string_view html) {
    std::string out = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out += kPreviewContentSecurityPolicy;
    out += "\">\n<meta charset=\"utf-8\">\n";
    out += html;
    return out;
}

std::string PlainTextPage(std::string_view text) {
    return "<html><body><pre style=\"white-space:pre-wrap;font-family:sans-serif;font-size:10pt\">" +
           mm::HtmlEscape(text) + "</pre></body></html>";
}

// Scans once from left to right and jumps past each replaced reference, so inserted text is not
// searched again. "cid:" matches in either case but the id must match exactly. An unknown id is
// copied through unchanged.
std::string ReplaceContentIds(std::string_view html, const std::vector<InlinePart>& parts) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        if (i + 4 <= html.size() && ContainsNoCase(html.substr(i, 4), "cid:", 0)) {
            bool replaced = false;
            for (const InlinePart& part : parts) {
                // An empty id would match any "cid:" directly followed by an end character.
                if (part.contentId.empty()) continue;
                if (html.substr(i + 4, part.contentId.size()) == part.contentId) {
                    // Without the end check "img1" would also take the front of "cid:img10"; the
                    // continue lets a later part with the longer id match. The end character
                    // itself is left for the next round.
                    std::size_t after = i + 4 + part.contentId.size();
                    // The id must end here: a quote, a closing parenthesis, a blank or the end.
                    if (after < html.size() && !std::strchr("\"') >", html[after])) continue;
                    out += part.replacement;
                    i = after;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += html[i++];
    }
    return out;
}

std::string DataUri(std::string_view contentType, std::string_view bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:";
    out += contentType.empty() ? std::string_view("application/octet-stream") : contentType;
    out += ";base64,";
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the
        // neighbouring bits.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over here. "M" (77) gives indexes 19 and 16 and then padding,
    // "TQ=="; "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace mm::ui
