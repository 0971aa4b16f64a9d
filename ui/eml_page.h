// The page the preview shows for a message file: its HTML body (inline parts turned into data: addresses) or its
// plain text body.
#pragma once

#include <string>
#include <vector>

namespace mm::ui {

struct EmlPage {
    bool loaded = false;
    std::string html;  // without the security policy: the body pane adds it
    std::string to, cc, bcc;
    std::vector<std::string> attachmentNames;
};

EmlPage RenderEmlPage(const std::string& emlPath);

}  // namespace mm::ui
