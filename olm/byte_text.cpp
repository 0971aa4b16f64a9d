/*
 * Cleans text held as raw bytes. A file is read into the caller's buffer, and the removals rebuild
 * the content in separate storage, zero the buffer and copy the result back to its start. Neither
 * removal makes content longer, so the result fits where it came from.
 */
#include "olm/byte_text.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace olm {

namespace {

std::string WithoutCdataEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Near the end, compare sees fewer than three characters and cannot match, so a trailing
        // "]]" is kept.
        if (text.compare(i, 3, "]]>") == 0) {
            i += 3;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

long ReadFileInto(const std::string& path, std::span<char> buffer) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    in.read(buffer.data(), std::streamsize(buffer.size()));
    return long(in.gcount());
}

bool RemoveDoubledBrackets(std::span<char> buffer, size_t length) {
    length = std::min(length, buffer.size());
    std::string kept;
    kept.reserve(length);
    bool removed = false;
    size_t i = 0;
    while (i < length) {
        if (buffer[i] != ']') {
            kept += buffer[i++];
            continue;
        }
        // The run is measured whole so that it loses just one pair: five brackets leave three.
        size_t run = 0;
        while (i + run < length && buffer[i + run] == ']') ++run;
        if (run >= 2) {
            kept.append(run - 2, ']');
            removed = true;
        } else {
            kept += ']';
        }
        i += run;
    }
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::memcpy(buffer.data(), kept.data(), kept.size());
    return removed;
}

bool RemoveCdataEnds(std::span<char> buffer, size_t length) {
    length = std::min(length, buffer.size());
    std::vector<char> work(buffer.size(), '\0');
    size_t position = 0, start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] != '\0') continue;
        // Position never passes start, because each string only shrinks or keeps its length. For
        // "a]]>" NUL "b" NUL it goes 0, 2, 4 while start goes 0, 5, 7.
        position = CopyWithoutCdataEnds(std::string_view(buffer.data() + start, i - start), work, position);
        start = i + 1;
    }
    // An unfinished string: kept, cleaned, without a NUL of its own.
    std::string rest = WithoutCdataEnds(std::string_view(buffer.data() + start, length - start));
    size_t n = std::min(rest.size(), work.size() - position);
    std::memcpy(work.data() + position, rest.data(), n);
    position += n;
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::memcpy(buffer.data(), work.data(), position);
    return true;
}

size_t CopyWithoutCdataEnds(std::string_view text, std::span<char> output, size_t position) {
    if (position >= output.size()) return position;
    std::string clean = WithoutCdataEnds(text);
    // The check above keeps this subtraction from wrapping. With 8 bytes and position 5, two text
    // bytes and the NUL fit.
    size_t room = output.size() - position - 1;  // one byte stays for the NUL
    size_t n = std::min(clean.size(), room);
    std::memcpy(output.data() + position, clean.data(), n);
    position += n;
    output[position++] = '\0';
    return position;
}

}  // namespace olm
