// Header text as mail readers decode it: RFC 2047 encoded words, RFC 2231
// parameters, RFC 5322 dates. Every caller that reads a header of a parsed message
// goes through here rather than through the MIME library's own decoders, which lose
// text after a padded base64 word, refuse dates before 1969, turn broken words into
// garbage and prefer a plain parameter over its RFC 2231 form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The library's types, named without pulling its headers into every user.
typedef struct _GDateTime GDateTime;
typedef struct _GMimeObject GMimeObject;
typedef struct _InternetAddressList InternetAddressList;

namespace mime {

// Decodes unstructured header text. Encoded words are decoded one by one; the bytes
// of adjacent words (only white space between them) in one charset are joined
// before they are converted, so a character split over two words survives. A word
// that cannot be decoded (bad base64) stays as written; one in a charset we do not
// know is read as undeclared 8-bit text. Text
// outside encoded words is taken as UTF-8 when valid, else windows-1252. Folded
// lines are unfolded. Always valid UTF-8.
std::string DecodeHeaderText(std::string_view raw);

// Rewrites an address-list header value so that each display name made of encoded
// words becomes one quoted string of UTF-8 text, decoded as DecodeHeaderText does.
// Quoted strings, comments, angle addresses and domain literals keep their bounds,
// so an address parser reads the same mailboxes with whole names. What is left of
// "=?" in a name (a word that cannot be decoded, or decoded text) is marked so that
// the parser does not decode it: RestoreKeptWords gives the name as written.
std::string DecodeAddressPhrases(std::string_view raw);
std::string RestoreKeptWords(std::string_view name);

// A parsed date: seconds since 1970 (negative before it) and the zone offset.
struct HeaderDate {
    int64_t unixTime = 0;
    int offsetMinutes = 0;
};

// Parses an RFC 5322 date with the obsolete forms mail carries (no day name, two-
// or three-digit years, zone names in any case, military zones, missing seconds or
// zone, comments, "UT"/"GMT" and asctime order), for the years 1601 to 9999.
std::optional<HeaderDate> ParseHeaderDate(std::string_view text);

// The same as a GDateTime in the date's own zone; null when the text holds no date.
GDateTime* DecodeDate(const char* text);

// The value of a parameter of a structured header value (Content-Type or
// Content-Disposition): the RFC 2231 form ("name*", "name*0*", continuations,
// charset and percent escapes) wins over a plain "name"; a plain value has its
// encoded words decoded. Empty when the parameter is absent.
std::string HeaderParameter(std::string_view headerValue, std::string_view name);

// The unfolded raw value of the first header of that name (case-insensitive); null
// when the object has none.
std::optional<std::string> RawHeader(GMimeObject* obj, const char* name);

// The decoded text of the first header of that name; empty when absent.
std::string DecodedHeader(GMimeObject* obj, const char* name);

// The file name of a part: Content-Disposition's "filename", else Content-Type's
// "name", each as HeaderParameter reads it. Empty when the part names no file.
std::string PartFileName(GMimeObject* part);

// Every mailbox of all the headers of that name, with whole decoded display names.
// Null when there is no such header; the caller owns the list.
InternetAddressList* AddressHeader(GMimeObject* obj, const char* name);

}  // namespace mime
