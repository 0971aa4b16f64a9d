// Upper and lower case of UTF-8 text, every letter included (not only ASCII ones), as the
// Find and report criteria and the folder and store names compare it.
#pragma once

#include <string>

namespace mm {

// Bytes that do not form UTF-8 stay as they are.
std::string Utf8Upper(const std::string& text);
std::string Utf8Lower(const std::string& text);

}  // namespace mm
