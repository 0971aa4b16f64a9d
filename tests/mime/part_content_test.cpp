// Our content decoders against GMime's own, the reference for every byte:
// damaged base64 and quoted-printable of many shapes, fed whole and in chunks,
// and whole parts of parsed messages in every transfer encoding.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mime/gobject_ref.h"
#include "platform/mime/part_content.h"

namespace {

class Lcg {
public:
    explicit Lcg(uint32_t seed) : x_(seed) {}
    uint32_t Below(uint32_t n) { return ((x_ = x_ * 1103515245u + 12345u) >> 8) % n; }

private:
    uint32_t x_;
};

using StepFn = size_t (*)(const unsigned char*, size_t, unsigned char*, int*, guint32*);
using OurStepFn = size_t (*)(const unsigned char*, size_t, unsigned char*, int*, uint32_t*);

// Decodes `in` in chunks of the given sizes (cycled), as a stream filter would.
template <class Fn, class Save>
std::string Decode(Fn step, const std::string& in, const std::vector<size_t>& chunks) {
    std::string out;
    int state = 0;
    Save save = 0;
    size_t pos = 0, k = 0;
    while (pos < in.size()) {
        size_t n = std::min(in.size() - pos, chunks[k++ % chunks.size()]);
        std::string buf(n + 8, '\0');
        size_t got = step(reinterpret_cast<const unsigned char*>(in.data() + pos), n,
                          reinterpret_cast<unsigned char*>(&buf[0]), &state, &save);
        EXPECT_LE(got, n + 3);
        out.append(buf.data(), got);
        pos += n;
    }
    return out;
}

// Text drawn mostly from `common`, with a share of any byte.
std::string Noise(Lcg& rng, size_t n, const std::string& common, int anyPercent) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += int(rng.Below(100)) < anyPercent ? char(rng.Below(256)) : common[rng.Below(uint32_t(common.size()))];
    return s;
}

const std::string kBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::string> Base64Cases() {
    std::vector<std::string> cases = {
        "",
        "Q",
        "QQ",
        "QUI",
        "QUJD",
        "QQ==",
        "QUI=",
        "QQ=",
        "Q=",
        "=",
        "==",
        "=QUJD",
        "QUJD=QUJD",
        "QUJDRA==QUJD",
        "QU\r\nJD\r\n",
        "QUJD\nREVG\n",
        "QU JD",
        "QUJD*REVG",
        "Q===",
        "QUJD\r\n-- \r\njunk",
        "\x80QUJD\xff",
        std::string("QU\0JD", 5),
    };
    Lcg rng(1);
    for (int i = 0; i < 400; ++i) {
        std::string s = Noise(rng, rng.Below(200), kBase64Chars, 0);
        // Line breaks, blanks, padding and junk at random places.
        for (int k = rng.Below(6); k > 0; --k) {
            static const char* const inserts[] = {"\r\n", "\n", " ", "\t", "=", "==", "*", "\x85", "-"};
            s.insert(rng.Below(uint32_t(s.size() + 1)), inserts[rng.Below(9)]);
        }
        cases.push_back(s);
    }
    for (int i = 0; i < 100; ++i) cases.push_back(Noise(rng, rng.Below(300), kBase64Chars + "=\r\n ", 5));
    return cases;
}

std::vector<std::string> QuotedPrintableCases() {
    std::vector<std::string> cases = {
        "",
        "=",
        "==",
        "=4",
        "=41",
        "=4g",
        "=g4",
        "=\n",
        "=\r\n",
        "=\r",
        "=\rx",
        "a=\r\nb",
        "=3d=3D=c3=A9",
        "===41",
        "x=",
        "x=\r",
        "line  \r\nnext\r\n",
        "=0A=0D",
        "=\n=\n",
        std::string("a\0=00b", 6),
    };
    Lcg rng(2);
    for (int i = 0; i < 500; ++i) cases.push_back(Noise(rng, rng.Below(200), "=0123456789ABCDEFabcdefgxyz \t\r\n", 8));
    return cases;
}

}  // namespace

TEST(PartContent, Base64DecodesAsGMimeDoes) {
    const std::vector<std::vector<size_t>> chunkings = {{1u << 30}, {1}, {3}, {5, 1, 7}, {64, 2}};
    for (const auto& in : Base64Cases()) {
        for (const auto& chunks : chunkings) {
            std::string want = Decode<StepFn, guint32>(g_mime_encoding_base64_decode_step, in, chunks);
            std::string got = Decode<OurStepFn, uint32_t>(mime::DecodeBase64Step, in, chunks);
            ASSERT_EQ(got, want) << "input \"" << in << "\", first chunk " << chunks[0];
        }
    }
}

TEST(PartContent, QuotedPrintableDecodesAsGMimeDoes) {
    const std::vector<std::vector<size_t>> chunkings = {{1u << 30}, {1}, {2}, {5, 1, 3}};
    for (const auto& in : QuotedPrintableCases()) {
        for (const auto& chunks : chunkings) {
            std::string want = Decode<StepFn, guint32>(g_mime_encoding_quoted_decode_step, in, chunks);
            std::string got = Decode<OurStepFn, uint32_t>(mime::DecodeQuotedPrintableStep, in, chunks);
            ASSERT_EQ(got, want) << "input \"" << in << "\", first chunk " << chunks[0];
        }
    }
}

namespace {

std::string GMimeDecoded(GMimePart* part) {
    GMimeDataWrapper* w = g_mime_part_get_content(part);
    if (!w) return {};
    mime::GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(w, mem.get());
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

void CompareParts(GMimeObject*, GMimeObject* obj, gpointer count) {
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    std::string want = GMimeDecoded(part);
    std::string asText;
    std::vector<uint8_t> asBytes;
    mime::DecodedPartContent(part, asText);
    mime::DecodedPartContent(part, asBytes);
    EXPECT_EQ(asText, want) << g_mime_object_get_content_id(obj);
    EXPECT_EQ(std::string(asBytes.begin(), asBytes.end()), want) << g_mime_object_get_content_id(obj);
    ++*static_cast<int*>(count);
}

}  // namespace

TEST(PartContent, WholePartsDecodeAsGMimeDoes) {
    mime::EnsureGMime();
    // One part for each transfer encoding, damaged ones among them, and the
    // same in an attached message (parsed from its own part of the buffer).
    std::string parts;
    const char* const encodings[] = {"base64", "BASE64",     "quoted-printable", "7bit", "8bit",
                                     "binary", "x-uuencode", "nonsense",         ""};
    const char* const bodies[] = {"QUJDREVG\r\nR0hJ\r\n",
                                  "QUJD=\r\nREVG==x\r\n",
                                  "caf=C3=A9 =\r\nsoft =ZZ end=",
                                  "begin 644 f.txt\r\n#86)C\r\n`\r\nend\r\n",
                                  "plain \xe9\r\n",
                                  ""};
    int id = 0;
    for (const char* enc : encodings)
        for (const char* body : bodies) {
            parts += "--b\r\nContent-Type: application/octet-stream\r\nContent-ID: <" + std::to_string(++id) + ">\r\n";
            if (*enc) parts += std::string("Content-Transfer-Encoding: ") + enc + "\r\n";
            parts += std::string("\r\n") + body + "\r\n";
        }
    std::string inner = "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + parts + "--b--\r\n";
    std::string text =
        "Subject: outer\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
        parts + "--b--\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--o--\r\n";
    mime::GRef<GMimeStream> stream(mime::MemoryStreamOf(text.data(), text.size()));
    mime::GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    mime::GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    ASSERT_TRUE(msg.get());
    int count = 0;
    g_mime_message_foreach(msg.get(), CompareParts, &count);
    GMimeObject* attached = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(msg.get())), 1);
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(attached));
    g_mime_message_foreach(g_mime_message_part_get_message(GMIME_MESSAGE_PART(attached)), CompareParts, &count);
    EXPECT_EQ(count, 2 * int(std::size(encodings) * std::size(bodies)));
}
