// A leaf part's content with its transfer encoding undone, read straight from
// the parsed message's buffer, and the base64 and quoted-printable decoders it
// uses. The decoders read damaged input exactly as GMime's own do (characters
// outside the alphabet skipped, the first '=' ending base64 data, a broken '='
// escape kept as it stands), so a part decodes to the same bytes either way;
// they are only quicker (four base64 characters a step, runs without '=' copied
// whole) and write into the caller's buffer in one pass.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mime {

// Incremental decoding, as GMime's *_decode_step: `state` and `save` start at 0
// and carry what a chunk leaves unfinished. `out` needs room for inlen + 3
// bytes. Returns the bytes written.
size_t DecodeBase64Step(const unsigned char* in, size_t inlen, unsigned char* out, int* state, uint32_t* save);
size_t DecodeQuotedPrintableStep(const unsigned char* in, size_t inlen, unsigned char* out, int* state, uint32_t* save);

// The part's decoded content (empty without content).
void DecodedPartContent(GMimePart* part, std::string& out);
void DecodedPartContent(GMimePart* part, std::vector<uint8_t>& out);

}  // namespace mime
