// Small text and value conversions the item writer shares: item blocks of an item body, the
// item date, numbers in text, the RTF body file, and raw property bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/property.h"

namespace agent {

// Number of "</ITEM>" in the body.
int CountItemBlocks(const std::string& body);
// Block N (from 0): from the N-th "<ITEM>" to the first "</ITEM>" after it (or the end of the
// body), every "<ITEM>" and "</ITEM>" removed; empty when there are fewer blocks.
std::string GetItemBlock(const std::string& body, int n);
// Every block of the body, as GetItemBlock gives them for n = 0 .. CountItemBlocks - 1, found in one
// pass (a list of thousands of members stays fast).
std::vector<std::string> ItemBlocks(const std::string& body);

// TEXT with every occurrence of PART removed.
std::string RemoveText(const std::string& text, const std::string& part);
// TEXT with every carriage return and line feed removed.
std::string StripLineBreaks(const std::string& text);

// A signed decimal number as the C library reads it (leading blanks, optional sign, digits up to
// the first other character; none: 0), held to the 32-bit range.
int32_t TextToInt(const std::string& text);

// The item date: a decimal FILETIME, "Creation Date : " removed. No date (nullopt) when the
// number is not above 0 or lies past the year 9999.
std::optional<mapi::FileTime> ParseLabelDate(const std::string& text);

// "Read Status : " removed, whether the rest contains "UNREAD".
bool IsUnreadText(const std::string& text);

// The RTF body file's text as it is stored in the item; empty when the file is missing or
// empty. (The text is taken as it stands: there is no rich-edit pass to normalise it.)
std::string RunRtfThroughRichEdit(const std::string& path);

// Raw property bytes.
int16_t Int16FromBytes(const uint8_t* bytes, size_t length);  // length 2, else 0
int32_t Int32FromBytes(const uint8_t* bytes, size_t length);  // length 4, else 0
int64_t Int64FromBytes(const uint8_t* bytes, size_t length);  // length 8, else 0
// Bytes up to the first zero byte, in the Windows ANSI code page (1252), as UTF-8.
std::string TextFromAnsiBytes(const uint8_t* bytes, size_t length);
// 8 bytes: the FILETIME; 1 to 7 bytes: its most significant bytes, the low ones 0; otherwise 0.
// A time past the year 2999 gives 0.
uint64_t FileTimeFromBytes(const uint8_t* bytes, size_t length);
// FileTimeFromBytes as local date and time text; empty when it is 0 or before the year 1900.
std::string DateTextFromBytes(const uint8_t* bytes, size_t length);
// The year of a FILETIME in local time.
int LocalYearOf(uint64_t fileTime);

}  // namespace agent
