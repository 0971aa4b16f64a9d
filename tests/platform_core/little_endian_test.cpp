#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/little_endian.h"

namespace {

// Each number with its bytes as stored: least significant first, high bits set so that a
// sign extension or a lost byte shows.
TEST(LittleEndian, ReadsAndWritesTheLowByteFirst) {
    struct Case {
        uint64_t value;
        int width;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x0000, 2, {0x00, 0x00}},
        {0x1234, 2, {0x34, 0x12}},
        {0xFF80, 2, {0x80, 0xFF}},
        {0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
        {0x80FF7F01, 4, {0x01, 0x7F, 0xFF, 0x80}},
        {0xFFFFFFFF, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0123456789ABCDEFull, 8, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {0x8000000000000080ull, 8, {0x80, 0, 0, 0, 0, 0, 0, 0x80}},
        {0x00000000FFFFFFFFull, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " in " << std::dec << c.width << " bytes");
        // Read at an odd offset: the fields of stored structures are not aligned.
        std::vector<uint8_t> stored(1 + c.bytes.size() + 1, 0xAA);
        std::copy(c.bytes.begin(), c.bytes.end(), stored.begin() + 1);
        std::vector<uint8_t> written(stored.size(), 0xAA);
        std::vector<uint8_t> appended = {0xAA};
        std::string appendedText = "x";
        switch (c.width) {
            case 2:
                EXPECT_EQ(mm::Get16(stored.data() + 1), c.value);
                mm::Put16(written.data() + 1, uint16_t(c.value));
                mm::Append16(appended, uint16_t(c.value));
                mm::Append16(appendedText, uint16_t(c.value));
                break;
            case 4:
                EXPECT_EQ(mm::Get32(stored.data() + 1), c.value);
                mm::Put32(written.data() + 1, uint32_t(c.value));
                mm::Append32(appended, uint32_t(c.value));
                mm::Append32(appendedText, uint32_t(c.value));
                break;
            default:
                EXPECT_EQ(mm::Get64(stored.data() + 1), c.value);
                mm::Put64(written.data() + 1, c.value);
                mm::Append64(appended, c.value);
                mm::Append64(appendedText, c.value);
        }
        // Put touches exactly its own bytes.
        EXPECT_EQ(written, stored);
        appended.push_back(0xAA);
        EXPECT_EQ(appended, stored);
        EXPECT_EQ(appendedText, "x" + std::string(stored.begin() + 1, stored.end() - 1));
    }
}

}  // namespace
