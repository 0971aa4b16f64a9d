// The exact bytes of a store written from a fixed set of messages: every fixture
// message and a few hundred generated ones (attachments in every transfer
// encoding, well-formed and damaged, bodies in several charsets, attached
// messages, long recipient lists, a contents table of many blocks) go through
// the import and the store writer, and the file's SHA-256 must match the one
// recorded here. Work on the import or the writer that is meant to change only
// speed keeps the digest; a change of what is written shows here first (and is
// then checked with the outside readers before the digest is updated).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "platform/items/import_eml.h"
#include "platform/pst/pst_writer.h"
#include "test_util.h"

using namespace items_test;

namespace {

// The digest of the store below as this writer makes it.
const char* const kStoreSha256 = "58631ad38b137138d81e7bc9806c3d4d1bf4115cc9cc7d6befb6f874a998c77b";

class Lcg {
public:
    explicit Lcg(uint32_t seed) : x_(seed) {}
    uint32_t Next() { return x_ = x_ * 1103515245u + 12345u; }
    uint32_t Below(uint32_t n) { return (Next() >> 8) % n; }
    std::string Bytes(size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = char(Next() >> 16);
        return s;
    }

private:
    uint32_t x_;
};

std::string Base64Lines(const std::string& data, size_t lineLength, const char* eol) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]);
        for (int k = 3; k >= 0; --k) flat += kAlphabet[(v >> (6 * k)) & 63];
    }
    if (i < data.size()) {
        uint32_t v = uint8_t(data[i]) << 16 | (i + 1 < data.size() ? uint8_t(data[i + 1]) << 8 : 0);
        flat += kAlphabet[(v >> 18) & 63];
        flat += kAlphabet[(v >> 12) & 63];
        flat += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        flat += '=';
    }
    std::string out;
    for (size_t p = 0; p < flat.size(); p += lineLength) out += flat.substr(p, lineLength) + eol;
    return out;
}

// Base64 content as senders get it wrong: each case is the encoded text of one part.
std::vector<std::string> DamagedBase64() {
    return {
        "",
        "QQ",   // no padding
        "QUI",  // no padding, two bytes
        "QQ==",
        "QUI=",
        "QUJD",
        "QQ=\r\n=\r\n",                       // padding split over lines
        "QUJD\r\nRE\r\n",                     // a short last quantum
        "QU JD\tRE VG\r\n",                   // blanks inside
        "QUJD*RE!VG#\r\n",                    // characters outside the alphabet
        "QUJDREVG==QUJD\r\n",                 // text after the padding
        "QUJD=REVG\r\n",                      // padding in the middle
        "Q===\r\n",                           // too much padding
        "=QUJD\r\n",                          // padding first
        "QUJD\r\n-- \r\nsignature line\r\n",  // mailing-list junk after the data
        "\xc3\xa9QUJD\xff\r\n",               // 8-bit bytes
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n",
    };
}

std::vector<std::string> QuotedPrintable() {
    return {
        "plain line\r\nsecond line\r\n",
        "soft=\r\nbreak and =3D sign =C3=A9t=C3=A9\r\n",
        "lower case =c3=a9 and =\nunix soft break\n",
        "bad escape =ZZ and =4 end\r\n",
        "trailing equals =",
        "trailing =\r",
        "=\r\n=\r\n=41=42=43\r\n",
        "tab\tand spaces   \r\n",
    };
}

std::string Header(int n, const std::string& subject, const std::string& extra) {
    char date[64];
    std::snprintf(date, sizeof date, "Date: Mon, %d Feb 2021 %02d:%02d:17 +0100\r\n", 1 + n % 28, n % 24, n % 60);
    return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.com>\r\n" +
           "To: Receiver <to@example.org>, other@example.net\r\n" + "Subject: " + subject + "\r\n" + date +
           "Message-ID: <gen" + std::to_string(n) + "@example.com>\r\n" + extra + "MIME-Version: 1.0\r\n";
}

std::string Part(const std::string& type, const std::string& encoding, const std::string& body,
                 const std::string& extra = "") {
    return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n" + extra + "\r\n" + body;
}

std::string Mixed(const std::string& header, const std::vector<std::string>& parts) {
    std::string m = header + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n";
    for (const auto& p : parts) m += "--b1\r\n" + p + "\r\n";
    return m + "--b1--\r\n";
}

// Generated messages: every branch of the content decoding and enough items to
// fill many blocks of the folder's tables.
std::vector<std::string> GeneratedMessages() {
    std::vector<std::string> out;
    Lcg rng(20261217);
    int n = 0;
    for (const auto& b64 : DamagedBase64()) {
        ++n;
        out.push_back(Mixed(Header(n, "damaged base64 " + std::to_string(n), ""),
                            {Part("text/plain; charset=utf-8", "base64", b64),
                             Part("application/octet-stream; name=\"d.bin\"", "base64", b64,
                                  "Content-Disposition: attachment; filename=\"d.bin\"\r\n")}));
    }
    for (const auto& qp : QuotedPrintable()) {
        ++n;
        out.push_back(
            Mixed(Header(n, "=?utf-8?q?quoted_=C3=A9?= " + std::to_string(n), ""),
                  {Part("text/plain; charset=utf-8", "quoted-printable", qp),
                   Part("text/csv; name=\"q.csv\"", "Quoted-Printable", qp, "Content-Disposition: attachment\r\n")}));
    }
    // Attachments of sizes around the block and quantum boundaries, with line
    // breaks of both kinds and lines of several lengths.
    const size_t sizes[] = {0, 1, 2, 3, 4, 57, 58, 8175, 8176, 8177, 16352, 70000, 300000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        ++n;
        std::string data = rng.Bytes(sizes[i]);
        const char* eol = i % 2 ? "\n" : "\r\n";
        size_t line = i % 3 == 0 ? 76 : i % 3 == 1 ? 64 : 72;
        out.push_back(Mixed(Header(n, "attachment of " + std::to_string(sizes[i]) + " bytes", ""),
                            {Part("text/plain; charset=iso-8859-1", "8bit", "caf\xe9 cr\xe8me\r\n"),
                             Part("image/png; name=\"p" + std::to_string(i) + ".png\"", "base64",
                                  Base64Lines(data, line, eol), "Content-Disposition: attachment\r\n")}));
    }
    // HTML with an inline picture, an attached message, a long recipient list.
    ++n;
    out.push_back(Header(n, "related", "") + "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n" +
                  Part("text/html; charset=windows-1252", "quoted-printable",
                       "<html><body><p>Bild: <img src=3D\"cid:pic@x\"> \x93quoted\x94</p></body></html>\r\n") +
                  "--r\r\n" +
                  Part("image/gif", "base64", Base64Lines(rng.Bytes(5000), 76, "\r\n"), "Content-ID: <pic@x>\r\n") +
                  "--r--\r\n");
    // HTML that names its base and charset in any case, with pictures found by location.
    const char* const pages[] = {
        "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; CHARSET=iso-8859-1\">"
        "<BASE HREF=\"http://example.com/dir/\"></HEAD><BODY><IMG SRC=\"pic.gif\"> caf\xe9</BODY></HTML>\r\n",
        "<html><head><meta charset='windows-1252'><meta name=x content=y><base href=\"/root/\"></head>"
        "<body><p>a<br>b<img src=\"http://example.com/root/pic.gif\"></p><table><tr><td>1</td><td>2</td></tr>"
        "</table></body></html>\r\n",
        "<p>no head at all &amp; <b>bold</b><base target=x><meta charset=\"\">\n",
    };
    for (const char* page : pages) {
        ++n;
        out.push_back(Header(n, "page " + std::to_string(n), "") +
                      "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n" +
                      Part("text/html", "8bit", page) + "--r\r\n" +
                      Part("image/gif", "base64", Base64Lines(rng.Bytes(300), 76, "\r\n"),
                           "Content-Location: http://example.com/dir/pic.gif\r\n") +
                      "--r--\r\n");
    }
    ++n;
    std::string inner = Mixed(Header(9999, "inner", ""),
                              {Part("text/plain", "7bit", "inner body\r\n"),
                               Part("application/pdf; name=a.pdf", "base64", Base64Lines(rng.Bytes(900), 76, "\r\n"))});
    out.push_back(Mixed(Header(n, "forward", ""),
                        {Part("text/plain", "7bit", "see below\r\n"), Part("message/rfc822", "7bit", inner)}));
    ++n;
    std::string many = "Cc: ";
    for (int i = 0; i < 120; ++i)
        many += (i ? ",\r\n " : "") + std::string("Person ") + std::to_string(i) + " <p" + std::to_string(i) +
                "@example.com>";
    out.push_back(Header(n, "many", many + "\r\n") +
                  "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\r\n");
    // Plenty of small messages: the contents table grows over many blocks.
    for (int i = 0; i < 260; ++i) {
        ++n;
        std::string body = "message " + std::to_string(i) + " " +
                           Base64Lines(rng.Bytes(40 + rng.Below(400)), 76, "\r\n");
        if (i % 3 == 0)
            out.push_back(Header(n, "small " + std::to_string(i), "") + "Content-Type: text/plain\r\n\r\n" + body);
        else
            out.push_back(
                Mixed(Header(n, "small " + std::to_string(i), ""),
                      {Part("text/plain; format=flowed", "7bit", "flowed \r\ntext\r\n"),
                       Part("application/zip", "base64", Base64Lines(rng.Bytes(rng.Below(3000)), 76, "\r\n"))}));
    }
    return out;
}

std::string FileSha256(const std::filesystem::path& path) {
    std::string bytes = ReadFile(path);
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    std::string hex;
    char buf[3];
    for (unsigned char c : md) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

// How the store reaches its file: at once with every commit, or on the writing
// thread; written behind, either waiting after every item until it is in the
// file, or only at Close.
enum class Writing { AtOnce, Behind, BehindWaitingEachItem };

// Waits until everything written so far is in the file; returns the error, empty when written.
std::string WaitWritten(pst::PstWriter& store) {
    std::promise<std::string> written;
    auto result = written.get_future();
    store.WhenWritten(
        [&written](bool ok, const std::string& error) { written.set_value(ok ? std::string() : "failed: " + error); });
    return result.get();
}

void WriteFixedStore(const std::filesystem::path& path, Writing writing) {
    std::string err;
    pst::CreateOptions options;
    options.recordKey = std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto store = pst::PstWriter::Create(path.string(), "Fixed", &err, options);
    ASSERT_TRUE(store) << err;
    if (writing != Writing::AtOnce) store->WriteBehind();
    const bool waitEachItem = writing == Writing::BehindWaitingEachItem;

    std::vector<std::filesystem::path> inputs;
    for (const char* sub : {"eml", "eml-shapes", "items"})
        for (auto& e : std::filesystem::directory_iterator(DataDir() / sub)) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GE(inputs.size(), 20u);
    auto fixtures = store->CreateFolder(store->IpmSubtree(), "Fixtures", "IPF.Note", &err);
    ASSERT_TRUE(fixtures) << err;
    for (const auto& path : inputs) {
        mapi::Message m = items::ImportEml(ReadFile(path));
        ASSERT_TRUE(store->AddMessage(*fixtures, m, &err)) << path << ": " << err;
        if (waitEachItem) ASSERT_EQ(WaitWritten(*store), "") << path;
    }
    auto inbox = store->StandardFolder(pst::StandardFolderId::Inbox);
    ASSERT_TRUE(inbox);
    for (const auto& raw : GeneratedMessages()) {
        mapi::Message m = items::ImportEml(raw);
        ASSERT_TRUE(store->AddMessage(*inbox, m, &err)) << err;
        if (waitEachItem) ASSERT_EQ(WaitWritten(*store), "");
    }
    ASSERT_TRUE(store->Close(&err)) << err;
}

}  // namespace

TEST(StoreBytes, FixedMessagesGiveTheRecordedStore) {
    // Writing behind changes when the bytes reach the file, never which bytes.
    const struct {
        const char* name;
        Writing writing;
    } cases[] = {
        {"at once", Writing::AtOnce},
        {"behind", Writing::Behind},
        {"behind, waiting for each item", Writing::BehindWaitingEachItem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFixedStore(dir / "fixed.pst", c.writing);
        EXPECT_EQ(FileSha256(dir / "fixed.pst"), kStoreSha256)
            << "the store's bytes changed; when the change is meant, check the store with the outside readers and "
               "record the new digest";
    }
}

TEST(StoreBytes, EqualInputWritesEqualBytes) {
    // The digest above only means something when a store does not depend on the run.
    ScratchDir dir;
    std::string err;
    pst::CreateOptions options;
    options.recordKey = std::array<uint8_t, 16>{};
    std::string digests[2];
    for (int run = 0; run < 2; ++run) {
        auto path = dir / ("run" + std::to_string(run) + ".pst");
        auto store = pst::PstWriter::Create(path.string(), "Run", &err, options);
        ASSERT_TRUE(store) << err;
        auto inbox = store->StandardFolder(pst::StandardFolderId::Inbox);
        ASSERT_TRUE(inbox);
        for (const char* name : {"01-plain.eml", "04-mixed-attachments.eml", "14-no-date.eml"}) {
            mapi::Message m = items::ImportEml(ReadFile(DataDir() / "eml" / name));
            ASSERT_TRUE(store->AddMessage(*inbox, m, &err)) << err;
        }
        ASSERT_TRUE(store->Close(&err)) << err;
        digests[run] = FileSha256(path);
    }
    EXPECT_EQ(digests[0], digests[1]);
}
