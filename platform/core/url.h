// Addresses as web pages and web archives write them.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// `s` without the blanks and control characters (bytes up to 0x20) around it, as
// browsers read an address.
std::string TrimUrl(std::string_view s);

// `reference` resolved against `base` (RFC 3986 section 5.2), blanks around
// either left out: `reference` itself when it is absolute or `base` is empty.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace mm
