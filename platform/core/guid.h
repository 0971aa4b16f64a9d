// GUID text in the braced, upper-case form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include <string>

namespace mm {

// A freshly created random GUID as 38 characters of braced upper-case text.
std::string NewGuidText();

// True when the text has exactly the braced 38-character form (hex digits in either case).
bool IsGuidText(const std::string& text);

}  // namespace mm
