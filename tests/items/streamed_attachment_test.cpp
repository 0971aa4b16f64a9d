// Big attachments left in their message file: the import gives them a source in
// place of their bytes, and the PST store, the MSG file and the renderings get
// exactly the bytes the message holds, read back by outside readers (pypff,
// olefile) across the sizes where the formats change their layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "platform/items/import_eml.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "platform/pst/pst_writer.h"
#include "test_util.h"
#include "tests/common/outside_readers.h"

using namespace items_test;
using namespace mapi::tags;

namespace {

// Bytes that do not repeat and compress nowhere.
std::string Payload(size_t n, uint64_t seed) {
    std::string s(n, '\0');
    // The multiplier is odd, so the state is non-zero for any seed except the one where seed + 1
    // wraps to 0. That matters because the shifts and xors below turn a zero state into zero
    // again, and the payload would be all null bytes.
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Keeps the low byte of each 64-bit state. The same n and seed give the same bytes on each
        // run, so a failure can be reproduced.
        c = char(x);
    }
    return s;
}

// Encodes three bytes at a time into one flat string and cuts that into lines afterwards, so
// padding does not depend on the line length. Empty data gives an empty string, without even a
// line end. lineLength must be above zero, or the cutting loop never advances.
std::string Base64Lines(const std::string& data, size_t lineLength, const std::string& eol) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= uint8_t(data[i + 2]);
        flat += a[(v >> 18) & 63];
        flat += a[(v >> 12) & 63];
        // A group short of bytes is padded: 8176 = 3 * 2725 + 1 leaves one byte and ends in "==",
        // 3581 = 3 * 1193 + 2 leaves two and ends in "=", and 3000 divides evenly and has no
        // padding at all.
        flat += i + 1 < data.size() ? a[(v >> 6) & 63] : '=';
        flat += i + 2 < data.size() ? a[v & 63] : '=';
    }
    std::string out;
    // The last line gets its eol too, even when it is shorter than the others, so text appended by
    // a caller starts on a line of its own.
    for (size_t i = 0; i < flat.size(); i += lineLength) out += flat.substr(i, lineLength) + eol;
    return out;
}

// An attachment as the tests expect to get it back: bytes holds the decoded content, which Message
// encodes and the comparisons use as the reference.
struct Part {
    std::string name;
    std::string bytes;
};

// Builds a multipart message with a short text part first and then one base64 attachment for each
// entry, in order, so that attachment i of the import can be compared with parts[i]. The names go
// into quoted header values unescaped and must not contain quotes or line breaks.
std::string Message(const std::vector<Part>& parts, const std::string& eol, size_t lineLength = 76,
                    const std::string& subject = "Big attachments") {
    std::string m = "From: Sender <sender@example.com>" + eol + "To: Receiver <receiver@example.com>" + eol +
                    "Subject: " + subject + eol + "Date: Tue, 01 Dec 2026 10:00:00 +0000" + eol + "MIME-Version: 1.0" +
                    eol + "Content-Type: multipart/mixed; boundary=\"b0\"" + eol + eol + "--b0" + eol +
                    "Content-Type: text/plain" + eol + eol + "Hello" + eol + eol;
    // The encoded lines already end in eol, so the extra one leaves an empty line between the
    // base64 text and the next boundary.
    for (const auto& p : parts)
        m += "--b0" + eol + "Content-Type: application/octet-stream; name=\"" + p.name + "\"" + eol +
             "Content-Disposition: attachment; filename=\"" + p.name + "\"" + eol +
             "Content-Transfer-Encoding: base64" + eol + eol + Base64Lines(p.bytes, lineLength, eol) + eol;
    return m + "--b0--" + eol;
}

// Sizes where the writers change layout: PST heap values up to 3580 bytes, data blocks of 8176
// bytes, XBLOCKs over 1021 blocks and XXBLOCKs above; MSG's mini stream below 4096 bytes and
// its DIFAT past 109 FAT sectors (7 MB of file).
const size_t kBoundarySizes[] = {500, 3000, 3581, 4095, 4096, 8176, 8177, 8176 * 1021, 8176 * 1021 + 1};

// Attachments of at least this many encoded bytes stay in the file.
items::ImportOptions Streamed() {
    items::ImportOptions o;
    // Low enough that of the boundary sizes just the 500-byte one stays below it: 3000 bytes
    // already encode to 4000 characters.
    o.streamThreshold = 1024;
    return o;
}

std::vector<Part> BoundaryParts(uint64_t seed) {
    std::vector<Part> parts;
    // Adding n to the seed gives each size its own content, so attachments swapped with one
    // another or cut from a larger one would not compare equal. The order of sizes is kept, which
    // puts the largest last.
    for (size_t n : kBoundarySizes) parts.push_back({"att" + std::to_string(n) + ".bin", Payload(n, seed + n)});
    return parts;
}

// Loads the whole content, whether it is held in the attachment or behind a source. The bytes are
// copied into the result before the local storage goes away. A failed load is recorded as a test
// failure and gives an empty string, so the caller can go on comparing.
std::string Content(const mapi::Attachment& a) {
    mapi::Binary storage;
    std::string err;
    const mapi::Binary* b = mapi::LoadContent(a, storage, &err);
    EXPECT_TRUE(b) << err;
    return b ? std::string(b->begin(), b->end()) : std::string();
}

// Equal counts together with a lookup of each wanted id mean that got has nothing missing and
// nothing extra. A missing property leaves this function at the ASSERT, before q is dereferenced,
// but the calling test carries on.
void ExpectSameBag(const mapi::PropertyBag& got, const mapi::PropertyBag& want, const std::string& where) {
    EXPECT_EQ(got.Tagged().size(), want.Tagged().size()) << where;
    for (const auto& [id, p] : want.Tagged()) {
        const mapi::Property* q = got.Get(id);
        ASSERT_TRUE(q) << where << ": property 0x" << std::hex << id << " missing";
        EXPECT_EQ(q->type, p.type) << where << std::hex << " 0x" << id;
        EXPECT_TRUE(q->value == p.value) << where << ": property 0x" << std::hex << id << " differs";
    }
}

// The same item as the import from memory gives, attachment bytes included; returns how
// many attachments (at any depth) have a source.
int ExpectSameItem(const mapi::Message& got, const mapi::Message& want, const std::string& where) {
    ExpectSameBag(got.props, want.props, where);
    EXPECT_EQ(got.attachments.size(), want.attachments.size()) << where;
    int sources = 0;
    // Stops at the shorter list: a count mismatch has already been recorded above, and indexing
    // past the end would crash the test instead of reporting it.
    for (size_t i = 0; i < std::min(got.attachments.size(), want.attachments.size()); ++i) {
        const auto& g = got.attachments[i];
        const auto& w = want.attachments[i];
        std::string at = where + " attachment " + std::to_string(i);
        ExpectSameBag(g.props, w.props, at);
        EXPECT_EQ(mapi::ContentSize(g), mapi::ContentSize(w)) << at;
        // Compared inside EXPECT_TRUE so that a mismatch prints the attachment's place and not
        // megabytes of binary data.
        EXPECT_TRUE(Content(g) == Content(w)) << at << ": bytes differ";
        sources += g.source ? 1 : 0;
        EXPECT_EQ(bool(g.embedded), bool(w.embedded)) << at;
        // Sources inside attached messages are added to the total, which is how the case with an
        // attached message read as an item arrives at 1.
        if (g.embedded && w.embedded) sources += ExpectSameItem(*g.embedded, *w.embedded, at);
    }
    return sources;
}

// Sources in the returned message read from path later, when the content is asked for, so the file
// has to stay in place and unchanged for as long as the message is used.
mapi::Message FromFile(const std::filesystem::path& path, const items::ImportOptions& options = Streamed()) {
    mapi::Message m;
    std::string err;
    EXPECT_TRUE(items::TryImportEmlFile(path, m, &err, nullptr, options)) << err;
    return m;
}

// Takes the same default options as FromFile, so a comparison of the two differs in where the
// bytes come from and not in the settings.
mapi::Message FromMemory(const std::string& bytes, const items::ImportOptions& options = Streamed()) {
    mapi::Message m;
    std::string err;
    EXPECT_TRUE(items::TryImportEml(bytes, m, &err, nullptr, options)) << err;
    return m;
}

// Numbers the files across all messages without restarting: after nine attachments in the first
// message, the first one of the second is att-9.bin. The count file holds the number of messages,
// not of attachments.
void WriteOriginals(const std::filesystem::path& dir, const std::vector<std::vector<Part>>& messages) {
    int n = 0;
    for (const auto& parts : messages)
        for (const auto& p : parts) WriteFile(dir / ("att-" + std::to_string(n++) + ".bin"), p.bytes);
    WriteFile(dir / "count", std::to_string(messages.size()));
}

// Runs the checking script on one written file against the originals in dir, and collects its
// output in out. The tests expect 0 when all bytes match and 1 when some differ.
int Check(const std::string& kind, const std::filesystem::path& file, const std::filesystem::path& dir,
          std::string* out) {
    return RunCommand("/usr/bin/python3 " + Quote(std::string(MM_ITEMS_TEST_DIR) + "/check_streamed.py") + " " + kind +
                          " " + Quote(file.string()) + " " + Quote(dir.string()),
                      out);
}

}  // namespace

TEST(ImportFromFile, BigBase64AttachmentsStayInTheFileAndReadBackWhole) {
    ScratchDir dir;
    struct Form {
        std::string eol;
        size_t lineLength;
    };
    // Both line ends and two line lengths are tried, since the position of a byte in the file
    // depends on them. The line length doubles as the seed, so the two rounds also have different
    // contents.
    for (const Form& form : {Form{"\n", 76}, Form{"\r\n", 64}}) {
        std::vector<Part> parts = BoundaryParts(form.lineLength);
        std::string eml = Message(parts, form.eol, form.lineLength);
        WriteFile(dir / "m.eml", eml);
        // Lives for one round of the loop: its sources refer to m.eml, which the next round
        // overwrites.
        mapi::Message streamed = FromFile(dir / "m.eml");
        std::string where = form.eol == "\n" ? "LF" : "CRLF";
        ASSERT_EQ(streamed.attachments.size(), parts.size()) << where;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto& a = streamed.attachments[i];
            // Only the first (684 encoded bytes) is below the threshold.
            EXPECT_EQ(bool(a.source), i > 0) << where << " " << parts[i].name;
            EXPECT_TRUE(Content(a) == parts[i].bytes) << where << " " << parts[i].name;
            // The size property must give the decoded size, although the bytes in the file are
            // longer by a third plus line ends. The largest size, 8347697, fits in 32 bits.
            EXPECT_EQ(a.props.GetInt(mapi::TagId(PR_ATTACH_SIZE)), int32_t(parts[i].bytes.size())) << parts[i].name;
        }
        ExpectSameItem(streamed, FromMemory(eml), where);
    }
}

// Runs of base64 text that are not (only) an attachment's bytes: the file import falls back to
// reading the message whole and gives what the import from memory gives.
TEST(ImportFromFile, RunsThatAreNotAttachmentBytesGiveTheSameItemAsFromMemory) {
    ScratchDir dir;
    std::string big = Payload(6000, 7);
    // 6000 bytes become 8000 characters, well over the threshold, so the cases below cannot pass
    // merely because the run is short. 6000 divides by 3, so the run has no "=" to mark its end.
    std::string b64 = Base64Lines(big, 76, "\n");
    std::string hex;
    // Gives 75 lines of 40 hex digits. All of them are also letters of the base64 alphabet, so the
    // text looks like an encoded run although its part declares no transfer encoding.
    for (size_t i = 0; i < 3000; ++i)
        hex += "0123456789abcdef"[uint8_t(big[i]) % 16] + std::string(i % 40 == 39 ? "\n" : "");
    // Ends without the empty line, so that each case can add its own content headers.
    std::string head = "From: a@example.com\nSubject: s\nMIME-Version: 1.0\n";
    struct Case {
        const char* name;
        std::string eml;
        int sources;
        items::ImportOptions options = Streamed();
    };
    std::vector<Case> cases = {
        {"base64 text body", head + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" + b64, 0},
        {"7bit attachment of letters only",
         head +
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
             "Content-Type: text/plain; name=hex.txt\nContent-Disposition: attachment; filename=hex.txt\n\n" +
             hex + "\n--b--\n",
         0},
        {"base64 with more text after it in the part",
         head +
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
             "Content-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: base64\n\n" +
             b64 + "not base64!\n" + b64 + "--b--\n",
         0},
        {"attached message kept as a file",
         head +
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
             "Content-Type: message/rfc822\n\n" +
             Message({{"inner.bin", big}}, "\n") + "--b--\n",
         0,
         [] {
             // With depth 0 the attached message is itself the attachment's content, so the inner
             // base64 text has to be kept as written, not decoded.
             auto o = Streamed();
             o.maxEmbeddingDepth = 0;
             return o;
         }()},
        {"attached message read as an item",
         head +
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
             "Content-Type: message/rfc822\n\n" +
             Message({{"inner.bin", big}}, "\n") + "--b--\n",
         1},
        {"mbox separator line first", "From someone Tue Dec  1 10:00:00 2026\n" + Message({{"x.bin", big}}, "\n"), 1},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "m.eml", c.eml);
        mapi::Message streamed = FromFile(dir / "m.eml", c.options);
        int sources = ExpectSameItem(streamed, FromMemory(c.eml, c.options), c.name);
        // Equal items alone would not show which way the import went; the count tells whether the
        // bytes stayed in the file or were read into memory.
        EXPECT_EQ(sources, c.sources) << c.name;
    }
}

TEST(StreamedAttachments, PstReadersGetEveryByte) {
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    ScratchDir dir;
    // The second message has a single attachment, one byte over a data block, and is written with
    // CRLF and 72-character lines, so both line forms pass through the same store.
    std::vector<std::vector<Part>> messages = {BoundaryParts(1), {{"crlf.bin", Payload(8177, 99)}}};
    WriteFile(dir / "a.eml", Message(messages[0], "\n"));
    WriteFile(dir / "b.eml", Message(messages[1], "\r\n", 72));
    std::string err;
    auto store = pst::PstWriter::Create((dir / "s.pst").string(), "Streamed", &err);
    ASSERT_TRUE(store) << err;
    auto folder = store->CreateFolder(store->IpmSubtree(), "Big", "IPF.Note", &err);
    ASSERT_TRUE(folder) << err;
    for (const char* name : {"a.eml", "b.eml"}) {
        mapi::Message m = FromFile(dir / name);
        // Guards the purpose of the test: without a source here, the store would be filled from
        // memory and the streamed path would go untested.
        ASSERT_TRUE(m.attachments.back().source) << name;
        ASSERT_TRUE(store->AddMessage(*folder, m, &err)) << err;
    }
    // The store is closed before the outside reader opens the file, so the reader sees the
    // finished result.
    ASSERT_TRUE(store->Close(&err)) << err;
    WriteOriginals(dir.path(), messages);
    std::string out;
    EXPECT_EQ(Check("pst", dir / "s.pst", dir.path(), &out), 0) << out;
    EXPECT_NE(out.find(std::to_string(messages[0].size() + 1) + " attachments match"), std::string::npos) << out;

    // The check does see a changed byte.
    std::string last = messages[0].back().bytes;
    // Index 8176 * 1021 = 8347696 is the last byte of the largest attachment, the one that falls
    // just past 1021 full blocks. Flipping one bit is certain to change it, and the script must
    // report exactly this offset.
    last[8176 * 1021] ^= 1;
    WriteFile(dir / ("att-" + std::to_string(messages[0].size() - 1) + ".bin"), last);
    std::string bad;
    EXPECT_EQ(Check("pst", dir / "s.pst", dir.path(), &bad), 1) << bad;
    EXPECT_NE(bad.find("differs from byte 8347696"), std::string::npos) << bad;
}

TEST(StreamedAttachments, MsgReadersGetEveryByte) {
    REQUIRE_OUTSIDE_READERS("python3:olefile");
    ScratchDir dir;
    std::vector<std::vector<Part>> messages = {BoundaryParts(2)};
    WriteFile(dir / "a.eml", Message(messages[0], "\n"));
    mapi::Message m = FromFile(dir / "a.eml");
    std::string err;
    ASSERT_TRUE(msg::WriteMsg(m, (dir / "a.msg").string(), &err)) << err;
    WriteOriginals(dir.path(), messages);
    std::string out;
    EXPECT_EQ(Check("msg", dir / "a.msg", dir.path(), &out), 0) << out;
    EXPECT_NE(out.find(std::to_string(messages[0].size()) + " attachments match"), std::string::npos) << out;

    // Our own reader, leaving the contents in the file, gives the same bytes.
    auto back = msg::ReadMsg((dir / "a.msg").string(), &err, 4096);
    ASSERT_TRUE(back) << err;
    ASSERT_EQ(back->attachments.size(), messages[0].size());
    for (size_t i = 0; i < messages[0].size(); ++i) {
        // The limit given to ReadMsg is 4096 bytes of content, so 4095 is expected in memory and
        // 4096 in the file. This differs from the import's threshold, which counts encoded bytes.
        EXPECT_EQ(bool(back->attachments[i].source), messages[0][i].bytes.size() >= 4096) << i;
        EXPECT_TRUE(Content(back->attachments[i]) == messages[0][i].bytes) << i;
    }
}

// Contents that cannot be read when the item is written (the message file changed) fail the
// write: the store keeps what it held, no item file is left.
TEST(StreamedAttachments, ContentsThatCannotBeReadFailTheWrite) {
    ScratchDir dir;
    // Several pieces long, so that some are written before the read fails.
    std::string eml = Message({{"big.bin", Payload(3 << 20, 5)}}, "\n");
    WriteFile(dir / "a.eml", eml);
    std::string err;
    auto store = pst::PstWriter::Create((dir / "s.pst").string(), "Streamed", &err);
    ASSERT_TRUE(store) << err;
    auto folder = store->CreateFolder(store->IpmSubtree(), "Big", "IPF.Note", &err);
    ASSERT_TRUE(folder) << err;
    // Stored while the file is still whole. This is the message that must survive the failed write
    // below.
    ASSERT_TRUE(store->AddMessage(*folder, FromFile(dir / "a.eml"), &err)) << err;

    mapi::Message m = FromFile(dir / "a.eml");
    ASSERT_TRUE(m.attachments.at(0).source);
    // Cuts 1 MiB off about 4.2 MB of encoded text after the import has already succeeded. Roughly
    // the first three quarters of the content can still be read, so the failure comes in the
    // middle of the write.
    ASSERT_EQ(::truncate((dir / "a.eml").c_str(), off_t(eml.size() - (1 << 20))), 0);
    EXPECT_FALSE(store->AddMessage(*folder, m, &err));
    EXPECT_EQ(store->MessageCount(*folder), 1u);
    EXPECT_FALSE(msg::WriteMsg(m, (dir / "a.msg").string(), &err));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.msg"));
    // err is shared by both failed writes; at this point WriteMsg was the last to receive it.
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    // Closing must still succeed after the failed AddMessage, as the rejected message may not
    // leave the store unusable.
    ASSERT_TRUE(store->Close(&err)) << err;

    // Counts again from the file on disk, since the count above came from the writer that was
    // still open.
    auto reopened = pst::PstWriter::Open((dir / "s.pst").string(), &err);
    ASSERT_TRUE(reopened) << err;
    auto again = reopened->FindSubfolder(reopened->IpmSubtree(), "Big");
    ASSERT_TRUE(again);
    EXPECT_EQ(reopened->MessageCount(*again), 1u);
}

namespace {

// Contents that count how often they are read.
class CountingSource : public mapi::ByteSource {
public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    // Hands over the whole content in one call and passes on the sink's answer, so a sink that
    // refuses the bytes makes the read fail.
    bool Read(const std::function<bool(const uint8_t*, size_t)>& sink, std::string*) const override {
        ++reads;
        return sink(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
    }
    // Mutable because Read is const, and atomic so that the count stays right even if reads come
    // from several threads.
    mutable std::atomic<int> reads{0};

private:
    std::string bytes_;
};

}  // namespace

// The document rendering shows the body and the attachments' names: contents left in a file are
// read only for a picture the body shows.
TEST(StreamedAttachments, DocumentRenderingReadsOnlyThePicturesTheBodyShows) {
    mapi::Message m;
    m.props.SetString(PR_SUBJECT, "Pictures");
    // The cid matches the content id given to shown.png below, and nothing in the body refers to
    // archive.png.
    std::string html = "<html><body><p>Look</p><img src=\"cid:shown@x\"></body></html>";
    m.props.SetBinary(PR_HTML, mapi::Binary(html.begin(), html.end()));
    auto add = [&](const std::string& name, const std::string& cid, std::shared_ptr<CountingSource> src) {
        mapi::Attachment a;
        a.props.SetInt(PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
        a.props.SetString(PR_ATTACH_LONG_FILENAME, name);
        a.props.SetString(PR_DISPLAY_NAME, name);
        a.props.SetString(PR_ATTACH_MIME_TAG, "image/png");
        a.props.SetString(PR_ATTACH_CONTENT_ID, cid);
        // Just the source is set and no content bytes, so the picture can reach the page only
        // through Read, where it is counted.
        a.source = src;
        m.attachments.push_back(std::move(a));
    };
    auto shown = std::make_shared<CountingSource>("PNGSHOWN");
    // This one is declared as image/png too, so neither its type nor its name is a reason to read
    // it; what sets it apart is that the body does not show it.
    auto other = std::make_shared<CountingSource>(Payload(100000, 3));
    add("shown.png", "shown@x", shown);
    add("archive.png", "other@x", other);
    std::string page = items::RenderDocumentHtml(m);
    EXPECT_EQ(other->reads, 0);
    // Exactly one read: zero would mean the picture was left out, and two that the content was
    // fetched again needlessly.
    EXPECT_EQ(shown->reads, 1);
    EXPECT_NE(page.find("archive.png"), std::string::npos);
    // The base64 form of PNGSHOWN. Its eight bytes encode to twelve characters, the last being
    // "=", which the search text leaves off.
    EXPECT_NE(page.find("data:image/png;base64,UE5HU0hPV04"), std::string::npos) << page;
}
