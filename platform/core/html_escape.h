// Text put into HTML: the characters that would be read as markup, as character references.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// &, <, > and " as character references (so the text is safe in element content and in quoted attribute values);
// everything else as it stands.
std::string HtmlEscape(std::string_view text);

}  // namespace mm
