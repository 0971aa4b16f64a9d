// UTF-8 <-> UTF-16LE conversion used at the compound file and item file boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cfb {

// Malformed UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& utf16);

// Appends the UTF-16LE bytes of `utf8` to `out`.
void AppendUtf16Le(const std::string& utf8, std::string* out);
// Decodes `size` bytes of UTF-16LE (an odd trailing byte is ignored); unpaired
// surrogates become U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* p, size_t size);

}  // namespace cfb
