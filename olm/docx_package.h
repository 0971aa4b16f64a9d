// Helpers of the converter's DOCX package normaliser (COlmArchiveConverter::NormaliseDocxPackage):
// writing the package's fixed parts and preparing a part file for writing. Paths use "/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olm {

// Writes TEXT into the part file at PATH as text: every line feed becomes CR LF. Missing
// folders of the path are created and an existing file of that name is replaced. False when
// the part cannot be written (nothing is reported; the part is skipped).
bool WriteTextPart(const std::string& path, std::string_view text);
// Writes COUNT bytes into the part file at PATH as they are (folders and replacing as above).
bool WriteBinaryPart(const std::string& path, const char* bytes, size_t count);
// Gives the file at PATH normal attributes (its owner may read and write it) and, with
// DELETEFILE, removes it. Answers PATH.
std::string PrepareFileForWrite(const std::string& path, bool deleteFile);
// PATH up to, not including, its last "/"; empty when it holds none.
std::string GetFolderOfPath(const std::string& path);

// Empties the value of the first attribute beginning with PREFIX (`embed="`, `r:id="`) in
// LINE; an empty value or one without its closing quote leaves the line as it is. True when
// the line was changed.
bool ClearFirstAttributeValue(std::string& line, std::string_view prefix);

// The built-in fixed parts of a normalised package, in the order they are written.
struct DocxFixedPart {
    const char* name;  // relative to the package folder
    std::string_view content;
    bool binary;  // written as stored (CR LF already in place); else as text
};
extern const DocxFixedPart kDocxFixedParts[6];

}  // namespace olm
