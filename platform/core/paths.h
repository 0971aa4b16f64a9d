// Path helpers. File system paths use "/" (std::filesystem). Folder paths that travel as text
// in the system's own records (target folder paths sent to the agent, tree paths) use "\";
// the one converter between the two forms is here.
#pragma once

#include <string>

namespace mm {

// "\"-separated text path -> "/"-separated path. Every "\" becomes "/".
std::string BackslashToSlash(const std::string& textPath);

// "/"-separated path -> "\"-separated text path. Every "/" becomes "\".
std::string SlashToBackslash(const std::string& path);

// The text with a "/" appended unless it is empty or already ends with "/".
std::string WithTrailingSlash(const std::string& path);

// The text without one trailing "/" (a lone "/" stays as it is).
std::string WithoutTrailingSlash(const std::string& path);

// a + "/" + b with exactly one "/" between them (either side may be empty).
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace mm
