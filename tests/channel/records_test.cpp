/*
 * Pins the byte layout of the agent's request and reply records. The request tests fill a record,
 * encode it, compare raw bytes at fixed offsets and then decode the buffer back. The raw
 * comparison matters because a round trip alone would still pass if Encode and Decode moved a
 * field by the same amount. The later tests cover the length limits of text fields, counted in
 * UTF-16 units, and the encoding of item file text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/agent_records/agent_records.h"

using namespace agentrec;

namespace {

// UTF-16LE bytes of an ASCII text.
std::string Wide(const char* ascii) {
    // Adds no terminator, so a caller that wants the terminator checked appends two zero bytes
    // itself. The zero high byte is right only for ASCII input.
    std::string out;
    for (const char* p = ascii; *p; ++p) {
        out += *p;
        out += '\0';
    }
    return out;
}

// Does no bounds check: the callers assert the encoded size first, which stops the test before a
// read past the buffer.
bool BytesAt(const uint8_t* base, size_t offset, const std::string& expected) {
    return std::memcmp(base + offset, expected.data(), expected.size()) == 0;
}

}  // namespace

TEST(AgentRecords, OpenStoreRequestLayout) {
    AGENT_OPEN_STORE_REQUEST r;
    r.targetFolder = "/data/out/";
    r.storeFileName = "box";
    r.reserved1 = "r1";
    r.reserved2 = "r2";
    r.flag = 7;
    auto b = r.Encode();
    // Two 520-byte texts, two 1000-byte texts and a 2-byte flag: 520 + 520 + 1000 + 1000 + 2 =
    // 3042.
    ASSERT_EQ(b.size(), 3042u);
    EXPECT_TRUE(BytesAt(b.data(), 0, Wide("/data/out/") + std::string(2, '\0')));
    EXPECT_TRUE(BytesAt(b.data(), 520, Wide("box") + std::string(2, '\0')));
    EXPECT_TRUE(BytesAt(b.data(), 1040, Wide("r1")));
    EXPECT_TRUE(BytesAt(b.data(), 2040, Wide("r2")));
    EXPECT_EQ(b[3040], 7);
    EXPECT_EQ(b[3041], 0);
    auto back = AGENT_OPEN_STORE_REQUEST::Decode(b.data());
    EXPECT_EQ(back.targetFolder, r.targetFolder);
    EXPECT_EQ(back.storeFileName, r.storeFileName);
    EXPECT_EQ(back.reserved1, "r1");
    EXPECT_EQ(back.reserved2, "r2");
    EXPECT_EQ(back.flag, 7);
}

TEST(AgentRecords, SelectFolderAndWriteItemLayout) {
    AGENT_SELECT_FOLDER_REQUEST s;
    s.folderPath = "Archive\\2020\\";
    s.kind = -2;
    auto sb = s.Encode();
    ASSERT_EQ(sb.size(), 10004u);
    EXPECT_TRUE(BytesAt(sb.data(), 0, Wide("Archive\\2020\\")));
    // -2 is 0xFFFFFFFE in 32 bits, stored low byte first.
    EXPECT_TRUE(BytesAt(sb.data(), 10000, std::string("\xFE\xFF\xFF\xFF", 4)));
    auto sback = AGENT_SELECT_FOLDER_REQUEST::Decode(sb.data());
    EXPECT_EQ(sback.folderPath, s.folderPath);
    EXPECT_EQ(sback.kind, -2);

    AGENT_WRITE_ITEM_REQUEST w;
    w.workingFolder = "/w/";
    w.target = "/o/1.msg";
    w.saveAsCode = 1024;
    auto wb = w.Encode();
    ASSERT_EQ(wb.size(), 1204u);
    EXPECT_TRUE(BytesAt(wb.data(), 0, Wide("/w/")));
    EXPECT_TRUE(BytesAt(wb.data(), 600, Wide("/o/1.msg")));
    // 1024 is 0x00000400. The explicit length 4 is needed because the literal starts with a zero
    // byte.
    EXPECT_TRUE(BytesAt(wb.data(), 1200, std::string("\x00\x04\x00\x00", 4)));
    auto wback = AGENT_WRITE_ITEM_REQUEST::Decode(wb.data());
    EXPECT_EQ(wback.workingFolder, "/w/");
    EXPECT_EQ(wback.target, "/o/1.msg");
    EXPECT_EQ(wback.saveAsCode, 1024);
}

TEST(AgentRecords, RepliesLayoutAndCutting) {
    AGENT_STORE_SIZE_REPLY size;
    size.size = 0x0102030405060708ULL;
    auto zb = size.Encode();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(zb.data()), 8),
              std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(AGENT_STORE_SIZE_REPLY::Decode(zb.data()).size, size.size);

    // Texts longer than their field are cut to 299 units and stay terminated.
    AGENT_STORE_OPENED_REPLY opened;
    opened.pstPath = std::string(400, 'p');
    opened.displayName = "BOX";
    auto ob = opened.Encode();
    // 299 units fill bytes 0 to 597, so the terminator is at 598 and 599.
    EXPECT_EQ(ob[598], 0);
    EXPECT_EQ(ob[599], 0);
    auto oback = AGENT_STORE_OPENED_REPLY::Decode(ob.data());
    EXPECT_EQ(oback.pstPath, std::string(299, 'p'));
    EXPECT_EQ(oback.displayName, "BOX");
}

TEST(AgentRecords, FieldLimitsCountUtf16Units) {
    struct Case {
        std::string text;
        // Size in bytes with the 2-byte terminator included: 259 units need 259 * 2 + 2 = 520.
        size_t fieldBytes;
        bool fits;
    } cases[] = {
        {std::string(259, 'a'), 520, true},
        {std::string(260, 'a'), 520, false},
        {"", 2, true},
        {"a", 2, false},
        // U+00E9 is two UTF-8 bytes but one UTF-16 unit; U+1F600 is two units.
        {std::string(259, 'a').substr(0, 258) + "\xC3\xA9", 520, true},
        {std::string(258, 'a') + "\xF0\x9F\x98\x80", 520, false},
        {std::string(4999, 'f'), 10000, true},
        {std::string(5000, 'f'), 10000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsUtf16Field(c.text, c.fieldBytes), c.fits) << c.text.size() << "/" << c.fieldBytes;

    AGENT_WRITE_ITEM_REQUEST w;
    // 300 units need 602 bytes, but the field has 600; 299 fit exactly.
    w.target = std::string(300, 't');
    EXPECT_FALSE(w.Fits());
    w.target.resize(299);
    EXPECT_TRUE(w.Fits());
}

TEST(AgentRecords, ItemFileTextIsUtf16LittleEndianWithoutBom) {
    std::string bytes = EncodeItemFileText("A\xC3\xA9\r\n\xF0\x9F\x98\x80");
    // Six units make 12 bytes, with no terminator; U+1F600 becomes the surrogates D83D DE00.
    EXPECT_EQ(bytes, std::string("A\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE", 12));
    EXPECT_EQ(DecodeItemFileText(bytes), "A\xC3\xA9\r\n\xF0\x9F\x98\x80");
}
