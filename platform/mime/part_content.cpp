#include "platform/mime/part_content.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace mime {

namespace {

constexpr uint32_t kBad = 0x01000000u;  // set in a quantum that the quick path cannot take

struct Base64Tables {
    // The value of each alphabet character ('=' counts as 0, as GMime ranks it), 0xFF for the rest.
    std::array<uint8_t, 256> rank{};
    // The rank already shifted into place for each position of a quantum; kBad
    // for '=' and for characters outside the alphabet.
    std::array<std::array<uint32_t, 256>, 4> shifted{};
    constexpr Base64Tables() {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& r : rank) r = 0xFF;
        for (int i = 0; i < 64; ++i) rank[uint8_t(alphabet[i])] = uint8_t(i);
        rank['='] = 0;
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = rank[c] == 0xFF || c == '=' ? kBad : uint32_t(rank[c]) << (18 - 6 * k);
    }
};
constexpr Base64Tables kB64;

#if defined(__x86_64__) || defined(__i386__)
#define MM_BASE64_AVX2 1
// Thirty-two alphabet characters to 24 bytes at a time. Where a block holds
// something else, the whole quanta before it are decoded and characters
// outside the alphabet (line breaks, blanks, junk) skipped; it stops where
// that would cut a quantum and at '=', which the caller then takes the slow
// way. Returns the characters consumed; *out moves past the bytes written.
__attribute__((target("avx2"))) size_t DecodeBase64Avx2(const unsigned char* in, size_t n, unsigned char** outp) {
    unsigned char* out = *outp;
    size_t done = 0;
    const __m256i upperLo = _mm256_set1_epi8('A' - 1), upperHi = _mm256_set1_epi8('Z' + 1);
    const __m256i lowerLo = _mm256_set1_epi8('a' - 1), lowerHi = _mm256_set1_epi8('z' + 1);
    const __m256i digitLo = _mm256_set1_epi8('0' - 1), digitHi = _mm256_set1_epi8('9' + 1);
    const __m256i plus = _mm256_set1_epi8('+'), slash = _mm256_set1_epi8('/');
    // Added to a character to give its value: 'A' is 0, 'a' 26, '0' 52, '+' 62, '/' 63.
    const __m256i upperAdd = _mm256_set1_epi8(-65), lowerAdd = _mm256_set1_epi8(-71);
    const __m256i digitAdd = _mm256_set1_epi8(4), plusAdd = _mm256_set1_epi8(19), slashAdd = _mm256_set1_epi8(16);
    // Four 6-bit values to one 24-bit value per 32-bit lane, then its three bytes in order.
    const __m256i pairs = _mm256_set1_epi32(0x01400140), quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    while (n - done >= 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, upperLo), _mm256_cmpgt_epi8(upperHi, v));
        __m256i lower = _mm256_and_si256(_mm256_cmpgt_epi8(v, lowerLo), _mm256_cmpgt_epi8(lowerHi, v));
        __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, digitLo), _mm256_cmpgt_epi8(digitHi, v));
        __m256i isPlus = _mm256_cmpeq_epi8(v, plus), isSlash = _mm256_cmpeq_epi8(v, slash);
        __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                        _mm256_or_si256(digit, _mm256_or_si256(isPlus, isSlash)));
        uint32_t good = uint32_t(_mm256_movemask_epi8(valid));
        if (good != 0xFFFFFFFFu) {
            size_t k = size_t(__builtin_ctz(~good));
            for (size_t q = 0; q + 4 <= k; q += 4) {
                const unsigned char* c = in + done + q;
                uint32_t w = kB64.shifted[0][c[0]] | kB64.shifted[1][c[1]] | kB64.shifted[2][c[2]] |
                             kB64.shifted[3][c[3]];
                out[0] = uint8_t(w >> 16);
                out[1] = uint8_t(w >> 8);
                out[2] = uint8_t(w);
                out += 3;
            }
            done += k & ~size_t(3);
            if (k % 4) break;
            while (done < n && kB64.rank[in[done]] == 0xFF) ++done;
            if (done < n && in[done] == '=') break;
            continue;
        }
        __m256i add = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(upper, upperAdd), _mm256_and_si256(lower, lowerAdd)),
            _mm256_or_si256(_mm256_and_si256(digit, digitAdd),
                            _mm256_or_si256(_mm256_and_si256(isPlus, plusAdd), _mm256_and_si256(isSlash, slashAdd))));
        __m256i values = _mm256_add_epi8(v, add);
        __m256i joined = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, order), lanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
        out += 24;
        done += 32;
    }
    *outp = out;
    return done;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

inline bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline int HexValue(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

template <class Buffer>
void DecodeInto(GMimePart* part, Buffer& out) {
    out.clear();
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
    GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    bool quick = stream && GMIME_IS_STREAM_MEM(stream) && encoding != GMIME_CONTENT_ENCODING_UUENCODE;
    GByteArray* array = quick ? g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream)) : nullptr;
    if (!array) {
        // Content the parser did not leave in memory, or uuencoded: GMime decodes it.
        GMimeStream* mem = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(wrapper, mem);
        GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        if (arr && arr->len) out.assign(arr->data, arr->data + arr->len);
        g_object_unref(mem);
        return;
    }
    // The part's bytes lie in the message's buffer between the stream's bounds.
    gint64 start = stream->bound_start, end = stream->bound_end;
    if (end < 0 || end > gint64(array->len)) end = gint64(array->len);
    if (start < 0) start = 0;
    if (start >= end) return;
    const unsigned char* in = array->data + start;
    size_t n = size_t(end - start);
    int state = 0;
    uint32_t save = 0;
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
            out.resize(n / 4 * 3 + 6);
            out.resize(DecodeBase64Step(in, n, reinterpret_cast<unsigned char*>(&out[0]), &state, &save));
            break;
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
            out.resize(n + 3);
            out.resize(DecodeQuotedPrintableStep(in, n, reinterpret_cast<unsigned char*>(&out[0]), &state, &save));
            break;
        default: out.assign(in, in + n); break;
    }
}

}  // namespace

size_t DecodeBase64Step(const unsigned char* in, size_t inlen, unsigned char* out, int* state, uint32_t* save) {
    const unsigned char* p = in;
    const unsigned char* const end = in + inlen;
    unsigned char* o = out;
    uint32_t saved = *save;
    int n = *state;
    if (n == -1) return 0;  // the data ended at a '=' already
    const auto& s = kB64.shifted;
    for (;;) {
        // Whole quanta of alphabet characters, while no bits are pending.
        if (n == 0) {
#ifdef MM_BASE64_AVX2
            if (end - p >= 32 && HaveAvx2()) {
                p += DecodeBase64Avx2(p, size_t(end - p), &o);
            }
#endif
            while (end - p >= 4) {
                uint32_t v = s[0][p[0]] | s[1][p[1]] | s[2][p[2]] | s[3][p[3]];
                if (v & kBad) break;
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                o += 3;
                p += 4;
            }
        }
        if (p == end) break;
        // One character the slow way: skip it, take it, or end the data at '='.
        unsigned char c = *p++;
        uint8_t rank = kB64.rank[c];
        if (rank == 0xFF) continue;
        saved = saved << 6 | rank;
        ++n;
        if (c == '=') {
            // Only more '=' (and list junk) may follow; a quantum cut short
            // still gives its whole bytes.
            if (n > 2) {
                int eq = 5 - n;
                if (n < 4) {
                    saved <<= 6;
                    ++n;
                }
                *o++ = uint8_t(saved >> 16);
                if (eq < 2) *o++ = uint8_t(saved >> 8);
            }
            n = -1;
            break;
        }
        if (n == 4) {
            o[0] = uint8_t(saved >> 16);
            o[1] = uint8_t(saved >> 8);
            o[2] = uint8_t(saved);
            o += 3;
            saved = 0;
            n = 0;
        }
    }
    *save = saved;
    *state = n;
    return size_t(o - out);
}

size_t DecodeQuotedPrintableStep(const unsigned char* in, size_t inlen, unsigned char* out, int* state,
                                 uint32_t* save) {
    const unsigned char* p = in;
    const unsigned char* const end = in + inlen;
    unsigned char* o = out;
    uint32_t isave = *save;
    int istate = *state;
    while (p < end) {
        switch (istate) {
            case 0: {
                // Everything up to the next '=' as it stands.
                const void* eq = std::memchr(p, '=', size_t(end - p));
                const unsigned char* stop = eq ? static_cast<const unsigned char*>(eq) : end;
                std::memcpy(o, p, size_t(stop - p));
                o += stop - p;
                p = stop;
                if (eq) {
                    ++p;
                    istate = 1;
                }
                break;
            }
            case 1: {
                unsigned char c = *p++;
                if (c == '\n') {
                    istate = 0;  // soft line break
                } else {
                    isave = c;
                    istate = 2;
                }
                break;
            }
            default: {
                unsigned char c = *p++;
                unsigned char first = uint8_t(isave);
                if (IsHex(c) && IsHex(first)) {
                    *o++ = uint8_t(HexValue(first) << 4 | HexValue(c));
                } else if (c == '\n' && first == '\r') {
                    // soft line break
                } else {
                    *o++ = '=';
                    *o++ = first;
                    *o++ = c;
                }
                istate = 0;
                break;
            }
        }
    }
    *state = istate;
    *save = isave;
    return size_t(o - out);
}

void DecodedPartContent(GMimePart* part, std::string& out) { DecodeInto(part, out); }
void DecodedPartContent(GMimePart* part, std::vector<uint8_t>& out) { DecodeInto(part, out); }

}  // namespace mime
