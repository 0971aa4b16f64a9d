// Upper and lower case of text: of UTF-8 text, every letter included, as the Find and report
// criteria and the folder and store names compare it; and of ASCII letters alone, as keywords,
// header and parameter names, charset names, file extensions and message classes are compared.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// Bytes that do not form UTF-8 stay as they are.
std::string Utf8Upper(const std::string& text);
std::string Utf8Lower(const std::string& text);

// A to Z and a to z only; every other byte, UTF-8 ones included, stays as it is (whatever the
// locale).
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// The same letters in either case, every other byte the same.
bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace mm
