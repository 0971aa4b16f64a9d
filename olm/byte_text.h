// Byte-text operations on a caller's fixed buffer (64 KiB in the converter): reading a file
// into it and removing doubled closing brackets and CDATA ends from item texts. No operation
// ever writes past the buffer it is given.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace olm {

inline constexpr size_t kByteTextBufferSize = 65536;

inline bool AlwaysTrue() { return true; }

// Copies the file at PATH into BUFFER: as much of it as fits. The number of bytes copied; -1
// (the buffer untouched) when the file cannot be opened.
long ReadFileInto(const std::string& path, std::span<char> buffer);

// The first LENGTH bytes of BUFFER lose the first two "]" of every run of two or more (a run
// of four keeps two, of three keeps one). The whole buffer is zeroed and the remaining bytes
// written from its start. True when a pair was removed.
bool RemoveDoubledBrackets(std::span<char> buffer, size_t length);

// The first LENGTH bytes of BUFFER are NUL-ended strings one after another; each loses every
// "]]>". The whole buffer is zeroed and the cleaned strings, each with its NUL, written from
// its start. Bytes after the last NUL (an unfinished string) are cleaned and kept, without a
// NUL. Answers true.
bool RemoveCdataEnds(std::span<char> buffer, size_t length);

// Writes TEXT without any "]]>", then a NUL, into OUTPUT at POSITION; answers the position
// after the NUL. What does not fit in OUTPUT is left out (the NUL always fits when POSITION
// lies inside OUTPUT).
size_t CopyWithoutCdataEnds(std::string_view text, std::span<char> output, size_t position);

}  // namespace olm
