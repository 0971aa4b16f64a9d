#include "platform/mime/rich_text.h"

#include <algorithm>

namespace mime {

bool IsRichTextType(std::string_view type) { return type == "text/richtext" || type == "text/enriched"; }

std::string RichTextToPlain(std::string_view text, bool enriched) {
    std::string out;
    int nofill = 0, hidden = 0;
    size_t i = 0;
    auto isBreak = [&](size_t k) { return text[k] == '\n' || text[k] == '\r'; };
    while (i < text.size()) {
        char c = text[i];
        if (c == '<') {
            if (enriched && i + 1 < text.size() && text[i + 1] == '<') {
                if (!hidden) out += '<';
                i += 2;
                continue;
            }
            size_t gt = text.find('>', i);
            if (gt == std::string_view::npos) gt = text.size();
            std::string command(text.substr(i + 1, gt - i - 1));
            for (char& ch : command)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            i = gt + 1;
            bool closing = !command.empty() && command[0] == '/';
            if (closing) command.erase(0, 1);
            if (command == "param" || command == "comment") {
                hidden = closing ? std::max(0, hidden - 1) : hidden + 1;
            } else if (command == "nofill") {
                nofill = closing ? std::max(0, nofill - 1) : nofill + 1;
            } else if (!enriched && !closing && !hidden) {
                if (command == "lt") out += '<';
                if (command == "nl" || command == "np") out += '\n';
            }
            continue;
        }
        if (isBreak(i)) {
            size_t breaks = 0;
            while (i < text.size() && isBreak(i)) {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                ++breaks;
                ++i;
            }
            if (hidden) continue;
            if (enriched && nofill) out.append(breaks, '\n');
            else if (enriched && breaks > 1) out.append(breaks - 1, '\n');
            else out += ' ';
            continue;
        }
        if (!hidden) out += c;
        ++i;
    }
    return out;
}

}  // namespace mime
