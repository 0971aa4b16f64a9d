// Charset conversion to UTF-8 for message text.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/utf16.h"

namespace mime {

// Appends the UTF-8 encoding of one code point (up to U+10FFFF); no checks.
using mm::AppendUtf8;

// As AppendUtf8, but NUL, surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8OrReplacement(std::string& out, char32_t cp);

// What a windows-1252 byte that the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) becomes.
enum class Cp1252Undefined { Latin1, Replacement };

// Reads the bytes as windows-1252; every byte becomes one character.
std::string FromWindows1252(std::string_view bytes, Cp1252Undefined undefined = Cp1252Undefined::Latin1);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Returns the bytes unchanged when they are valid UTF-8, else reads them as
// windows-1252 (latin1 for the five bytes that windows-1252 leaves undefined).
std::string EnsureUtf8(std::string_view bytes);

// The charset an HTML document names in a <meta> tag within its first 4 KB; "" when none.
std::string HtmlMetaCharset(std::string_view html);

}  // namespace mime
