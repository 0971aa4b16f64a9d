// The converter's small operations: the checked-folder test over a tree, the date-range test
// and the byte-text operations on a fixed buffer.
#include <gtest/gtest.h>

#include <array>

#include "olm/archive_converter.h"
#include "olm/byte_text.h"
#include "olm/memory_tree.h"
#include "olm_test_util.h"

using namespace olmtest;

namespace {

// The same text labels the archive node and is set as m_strArchivePath in every case, so the cases
// that check just this node run with node text and path equal.
const char* kArchive = "/archives/mac.olm";

// archive node (text = archive path)
//   Inbox
//     Projects
//       Old
//   Sent
struct Tree {
    COlmMemoryTree tree;
    OlmNode archive, inbox, projects, old, sent;
    // Each insert needs its parent's handle, so parents come before children; parent 0 is the top
    // level. Sent goes in after Inbox, which gives the case of a checked folder behind an
    // unchecked branch.
    Tree() {
        archive = tree.InsertNode(0, kArchive, 0);
        inbox = tree.InsertNode(archive, "Inbox", 1);
        projects = tree.InsertNode(inbox, "Projects", 1);
        old = tree.InsertNode(projects, "Old", 1);
        sent = tree.InsertNode(archive, "Sent", 1);
    }
};

}  // namespace

TEST(OlmUtilities, HasCheckedFolder) {
    struct Case {
        const char* what;
        // Pointers to members let the table name nodes before a tree exists; the loop resolves
        // them against that case's own tree.
        std::vector<OlmNode Tree::*> checked;
        OlmNode Tree::*root;  // the converter's root item; null member: the top level (0)
        bool expected;
    } cases[] = {
        {"nothing checked", {}, &Tree::archive, false},
        {"only the archive's own node", {&Tree::archive}, &Tree::archive, false},
        {"only the archive's own node, from the top level", {&Tree::archive}, nullptr, false},
        {"a grandchild below unchecked folders", {&Tree::old}, &Tree::archive, true},
        {"a folder after an unchecked branch", {&Tree::sent}, &Tree::archive, true},
        {"a checked folder below the checked archive node, from the top",
         {&Tree::archive, &Tree::projects},
         nullptr,
         true},
        {"a checked leaf as the root item itself", {&Tree::old}, &Tree::old, true},
    };
    for (const Case& c : cases) {
        // A new tree per case, so checks set by one case don't carry over into the next.
        Tree t;
        for (auto m : c.checked) t.tree.SetCheck(t.*m, true);
        COlmArchiveConverter conv("", "");
        conv.m_pTree = &t.tree;
        conv.m_strArchivePath = kArchive;
        // A null member pointer must not be applied to t, so it is turned into 0 here.
        conv.m_hTreeRoot = c.root ? t.*(c.root) : 0;
        EXPECT_EQ(conv.HasCheckedFolder(), c.expected) << c.what;
    }
    // m_pTree is not set on this converter; the answer must then be false.
    COlmArchiveConverter noTree("", "");
    EXPECT_FALSE(noTree.HasCheckedFolder());
}

TEST(OlmUtilities, IsDateInRanges) {
    // Dates count in days, so half a second is 0.5 / 86400. The cases scale it: 0.8 gives 0.4 s,
    // which is still accepted, and 1.2 gives 0.6 s, which is not.
    const double halfSecond = 0.5 / 86400.0;
    COlmArchiveConverter conv("", "");
    EXPECT_FALSE(conv.IsDateInRanges({45292.5, COleDateTimeValue::valid})) << "no ranges";

    using V = COleDateTimeValue;
    const V start = V::FromLocal(2024, 1, 1, 0, 0, 0), end = V::FromLocal(2024, 1, 31, 23, 59, 59);
    ASSERT_TRUE(start.IsValid() && end.IsValid());
    // Before 30 Dec 1899 the fraction still runs forward through the day, so this range starts at
    // -1.5 and ends at the smaller number -1.75. A plain start <= date <= end on the raw values
    // would reject 15:00, since -1.625 is below -1.5.
    conv.m_listRangeStarts = {start, V(-1.5, V::valid)};  // the second: 29 Dec 1899 12:00 ...
    conv.m_listRangeEnds = {end, V(-1.75, V::valid)};     // ... to 18:00 (the time counts away from zero)
    struct Case {
        const char* what;
        V date;
        bool expected;
    } cases[] = {
        {"exactly the end", end, true},
        {"0.4 s past the end", V(end.m_dt + 0.8 * halfSecond, V::valid), true},
        {"0.6 s past the end", V(end.m_dt + 1.2 * halfSecond, V::valid), false},
        {"0.4 s before the start", V(start.m_dt - 0.8 * halfSecond, V::valid), true},
        {"a day before the start", V(start.m_dt - 1, V::valid), false},
        {"inside", V::FromLocal(2024, 1, 15, 12, 0, 0), true},
        {"29 Dec 1899 15:00, inside the second range", V(-1.625, V::valid), true},
        {"29 Dec 1899 20:00", V(-1.0 - 20.0 / 24.0, V::valid), false},
        {"an invalid date", V(start.m_dt + 1, V::invalid), false},
        {"a null date", V(0, V::null), false},
    };
    for (const Case& c : cases) EXPECT_EQ(conv.IsDateInRanges(c.date), c.expected) << c.what;
    // The lists pair by position; an end without its start makes no range.
    conv.m_listRangeStarts.clear();
    // This date was accepted above as "inside"; the end dates are still in their list, so the
    // cleared starts alone turn the answer to false.
    EXPECT_FALSE(conv.IsDateInRanges(V::FromLocal(2024, 1, 15, 12, 0, 0)));
}

TEST(OlmUtilities, StopFlag) {
    COlmArchiveConverter conv("", "");
    EXPECT_TRUE(conv.IsNotStopped("", "anything"));
    conv.m_bStop = true;
    EXPECT_FALSE(conv.IsNotStopped("", ""));
}

// A pair directly after a removed pair stays: four brackets in a row leave two, and three leave
// one. The return value tells whether a pair was removed.
TEST(OlmUtilities, RemoveDoubledBrackets) {
    struct Case {
        std::string in;
        size_t length;  // npos: the whole input
        std::string out;
        bool removed;
    } cases[] = {
        {"ab]]cd", std::string::npos, "abcd", true},
        {"ab]cd", std::string::npos, "ab]cd", false},
        {"ab]]", std::string::npos, "ab", true},
        {"a]]b]]c", std::string::npos, "abc", true},
        {"x]]]]y", std::string::npos, "x]]y", true},
        {"x]]]y", std::string::npos, "x]y", true},
        {"ab]]cd", 3, "ab]", false},  // only the first LENGTH bytes count; the rest is cleared
        {"", std::string::npos, "", false},
    };
    auto buffer = std::make_unique<std::array<char, olm::kByteTextBufferSize>>();
    for (const Case& c : cases) {
        // The non-zero filler makes the check of the tail meaningful: bytes the call failed to
        // clear would still read '#'.
        buffer->fill('#');
        std::copy(c.in.begin(), c.in.end(), buffer->begin());
        size_t length = c.length == std::string::npos ? c.in.size() : c.length;
        EXPECT_EQ(olm::RemoveDoubledBrackets(*buffer, length), c.removed) << c.in;
        EXPECT_EQ(std::string(buffer->data(), c.out.size()), c.out) << c.in;
        EXPECT_TRUE(std::all_of(buffer->begin() + c.out.size(), buffer->end(), [](char b) { return b == 0; })) << c.in;
    }
}

TEST(OlmUtilities, RemoveCdataEnds) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, at which a plain literal would be cut. The buffer
    // holds NUL-terminated strings back to back: in the first case 8 bytes become 5, and both
    // terminators survive.
    const std::pair<std::string, std::string> cases[] = {
        {"x]]>y\0z\0"s, "xy\0z\0"s},
        {"a]]>b]]>c\0"s, "abc\0"s},
        {"]]>\0\0keep]\0"s, "\0\0keep]\0"s},
        {"p\0q]]>r"s, "p\0qr"s},  // an unfinished last string is kept without a NUL
    };
    auto buffer = std::make_unique<std::array<char, olm::kByteTextBufferSize>>();
    for (const auto& [in, out] : cases) {
        buffer->fill('#');
        std::copy(in.begin(), in.end(), buffer->begin());
        // True doesn't mean that something was removed, unlike RemoveDoubledBrackets: the full
        // buffer below holds no "]]>" and also expects true.
        EXPECT_TRUE(olm::RemoveCdataEnds(*buffer, in.size()));
        EXPECT_EQ(std::string(buffer->data(), out.size()), out);
        EXPECT_TRUE(std::all_of(buffer->begin() + out.size(), buffer->end(), [](char b) { return b == 0; }));
    }
    // A full buffer of one string never runs past the work area.
    buffer->fill('a');
    EXPECT_TRUE(olm::RemoveCdataEnds(*buffer, buffer->size()));
    // With no NUL in the input and no room behind it, the last byte must stay 'a' and not be
    // overwritten by a terminator.
    EXPECT_EQ((*buffer)[buffer->size() - 1], 'a');
}

TEST(OlmUtilities, CopyWithoutCdataEndsStaysInsideItsOutput) {
    std::array<char, 12> area;
    area.fill('#');
    // The output covers the first 8 of 12 bytes; the last four are guard bytes that must still be
    // '#' at the end.
    std::span<char> out(area.data(), 8);
    // The return value is the position after the written NUL: starting at 2, "abc" and its NUL
    // fill 2 to 5, giving 6.
    EXPECT_EQ(olm::CopyWithoutCdataEnds("ab]]>c", out, 2), 6u);
    EXPECT_EQ(std::string(area.data(), 8), std::string("##abc\0##", 8));
    // Too long for the rest of the output: cut, and the NUL still fits.
    EXPECT_EQ(olm::CopyWithoutCdataEnds("0123456789", out, 5), 8u);
    EXPECT_EQ(std::string(area.data() + 5, 3), std::string("01\0", 3));
    // Starting at the very end leaves no room even for a NUL, so the position comes back
    // unchanged.
    EXPECT_EQ(olm::CopyWithoutCdataEnds("x", out, 8), 8u);
    EXPECT_EQ(std::string(area.data() + 8, 4), "####");
}

TEST(OlmUtilities, ReadFileIntoTakesTheBufferSize) {
    fs::path file = TestFolder() / "forty.bin";
    // The temporary stream closes at the end of this statement, so all 40 bytes are in the file
    // before it is read.
    std::ofstream(file, std::ios::binary) << std::string(40, 'F');
    std::array<char, 32> area;
    area.fill('#');
    // The span's 16 bytes set the limit, not the file's 40 or the array's 32; the upper half must
    // keep its filler.
    EXPECT_EQ(olm::ReadFileInto(file.string(), std::span<char>(area.data(), 16)), 16);
    EXPECT_EQ(std::string(area.data(), 32), std::string(16, 'F') + std::string(16, '#'));
    // Refilled because the read above left 16 'F' bytes; a failed open must return -1 and leave
    // the buffer untouched.
    area.fill('#');
    EXPECT_EQ(olm::ReadFileInto((TestFolder() / "missing.bin").string(), area), -1);
    EXPECT_EQ(std::string(area.data(), 32), std::string(32, '#'));
}

TEST(OlmUtilities, NoteSubject) {
    // Each row is subject, body, expected result. A subject of nothing but whitespace counts as
    // empty, and then the first non-blank line of the body is used, without its leading spaces or
    // line end.
    const char* cases[][3] = {
        {"Groceries", "milk, eggs", "Groceries"},
        {"", "milk, eggs\r\nbread", "milk, eggs"},
        {" \r\n", "\r\n  first words\nsecond", "first words"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NoteSubject(c[0], c[1]), c[2]) << c[1];
}
