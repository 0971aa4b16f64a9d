// The one UTF-8 <-> UTF-16 codec of the program: UTF-16LE bytes for the store, the item and
// compound files, and the fixed-size text fields of the requests, replies and exchange files that
// cross to the agent. Inside the program text is UTF-8 std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mm {

// Decodes one code point of UTF-8 TEXT at POS and advances POS; an invalid, overlong or
// surrogate form gives U+FFFD and consumes one byte.
char32_t NextCodePoint(std::string_view text, size_t& pos);
// Appends code point CP to OUT as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 -> UTF-16 code units. Each byte of an invalid, truncated, overlong or surrogate form
// becomes one U+FFFD (as NextCodePoint reads it).
std::u16string Utf8ToUtf16(std::string_view utf8);
// The same as UTF-16LE bytes (no terminator), appended to OUT.
void AppendUtf16le(std::string_view utf8, std::string& out);
void AppendUtf16le(std::string_view utf8, std::vector<uint8_t>& out);
std::string Utf8ToUtf16le(std::string_view utf8);

// UTF-16 code units -> UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(const std::u16string& utf16);
// SIZE bytes of UTF-16LE -> UTF-8, zero units included (an odd last byte is ignored; unpaired
// surrogates become U+FFFD).
std::string Utf16leToUtf8(const uint8_t* data, size_t size);

// Writes TEXT into a field of FIELD_BYTES bytes as UTF-16LE, zero-terminated, the rest zero
// filled. Text that does not fit is cut at a character boundary (a surrogate pair is never
// split) so the terminator always fits. FIELD_BYTES below 2 writes zeros only. Returns the
// number of code units written before the terminator.
size_t EncodeUtf16Field(const std::string& text, uint8_t* field, size_t fieldBytes);

// Reads a UTF-16LE field of FIELD_BYTES bytes up to its first zero code unit (or its end; an
// odd last byte is ignored) and returns it as UTF-8.
std::string DecodeUtf16Field(const uint8_t* field, size_t fieldBytes);

}  // namespace mm
