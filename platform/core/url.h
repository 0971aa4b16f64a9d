// Addresses as web pages and web archives write them.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// `reference` resolved against `base` (RFC 3986 section 5.2), blanks around
// either left out: `reference` itself when it is absolute or `base` is empty.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace mm
