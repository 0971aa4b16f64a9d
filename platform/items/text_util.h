// Small text helpers shared by the item import and the renderings.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi/property.h"
#include "platform/core/text_case.h"

namespace items::detail {

// Bytes in `charset` as UTF-8. An unknown or empty charset, or bytes that do
// not convert, fall back to UTF-8 when the bytes are valid UTF-8 and to
// Windows-1252 otherwise. The result is always valid UTF-8.
std::string ToUtf8(std::string_view bytes, const std::string& charset);

// `text` made valid UTF-8 (invalid sequences read as Windows-1252).
std::string ValidUtf8(std::string_view text);

// Lower-cased ASCII copy.
using mm::AsciiLower;

bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// Line ends normalised to CRLF.
std::string ToCrlf(std::string_view text);

// Standard base64 of `data`, lines of 76 characters ended with CRLF.
std::string Base64Lines(std::string_view data);

// Outlook's long date: "Wednesday, March 4, 2020 10:15 AM", in local time.
std::string OutlookDate(mapi::FileTime t);

// RFC 5322 date: "Wed, 04 Mar 2020 10:15:00 +0000", in local time with its offset.
std::string Rfc5322Date(mapi::FileTime t);

}  // namespace items::detail
