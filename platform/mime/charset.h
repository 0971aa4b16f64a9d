// Charset conversion to UTF-8 for message text.
#pragma once

#include <string>
#include <string_view>

namespace mime {

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Returns the bytes unchanged when they are valid UTF-8, else reads them as
// windows-1252 (latin1 for the five bytes that windows-1252 leaves undefined).
std::string EnsureUtf8(std::string_view bytes);

// The charset an HTML document names in a <meta> tag within its first 4 KB; "" when none.
std::string HtmlMetaCharset(std::string_view html);

}  // namespace mime
