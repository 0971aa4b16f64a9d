// Damaged store files: truncated files, chains and trees that loop, wrong lengths. Each
// ends with a clear error or with the messages that can still be read; never a crash or
// a hang.
#include <gtest/gtest.h>

#include "platform/dbx/dbx_io.h"
#include "tests/dbx/dbx_test_util.h"

using namespace mm::dbx;
using dbxtest::AddMessage;
using dbxtest::Message;
using dbxtest::Settings;

namespace {

// Writes a real store with the store layer's own code, then keeps the inbox records as they were
// before any damage. The tests take block and record offsets from `records`, overwrite bytes in
// the closed file and compare what reads back with `texts`. The folder on disk lives as long as
// this object.
struct Fixture {
    dbxtest::TempFolder tmp;
    std::vector<std::string> texts;
    std::vector<MessageRecord> records;
    std::filesystem::path inbox;

    // The defaults give each message a chain of several text blocks: 143 bytes of headers plus a
    // body of 1500 make 1643, which takes four 512-byte blocks. Failures throw because a
    // constructor cannot use the ASSERT macros, and GoogleTest reports the exception as a failed
    // test.
    explicit Fixture(int count = 4, size_t body = 1500) {
        Store store;
        if (!store.Open(Settings(tmp.Path()))) throw std::runtime_error(store.LastError());
        auto f = store.OpenFolder(2, true);
        for (int i = 0; i < count; ++i) {
            texts.push_back(Message("m" + std::to_string(i), body));
            AddMessage(*f, texts.back());
        }
        // Closing ends the writing session, so the listing below and later patches work on the
        // finished file.
        f->Close();
        auto reader = store.OpenFolder(2, false);
        // With equal counts, records[i] and texts[i] can be used as a pair by the tests.
        if (!reader || !reader->List(records) || records.size() != texts.size())
            throw std::runtime_error("the fixture store cannot be read");
        inbox = tmp.Path() / "Inbox.dbx";
    }
    // Overwrites four bytes and writes the file back at its old length, so only the value is
    // damaged. `at` + 4 must lie within the file, as nothing here checks it.
    void Patch(uint64_t at, uint32_t value) {
        std::string bytes = dbxtest::ReadFile(inbox);
        mm::Put32(bytes.data() + at, value);
        dbxtest::WriteFile(inbox, bytes);
    }
    // Lets a test follow an offset stored in the file instead of fixing it in the test, and see
    // the effect of an earlier Patch, since the file is read anew.
    uint32_t U32(uint64_t at) {
        std::string bytes = dbxtest::ReadFile(inbox);
        return mm::Get32(bytes.data() + at);
    }
};

// Opens the inbox read-only and reads every message it lists; returns how many read back
// intact. `error` gets the first error seen.
size_t ReadAll(const Fixture& fx, std::string& error, bool& opened) {
    MessageFile file;
    opened = file.Open(fx.inbox.string(), false, &error);
    if (!opened) return 0;
    std::vector<MessageRecord> records;
    std::string listError;
    // A failed listing does not end the function: the records it delivered before the failure are
    // still read and counted. An earlier error is kept, so `error` names the first cause.
    if (!file.List(records, &listError) && error.empty()) error = listError;
    size_t intact = 0;
    for (const MessageRecord& r : records) {
        std::string text, why;
        if (file.ReadText(r, text, &why)) {
            // Ids start at 1 in the order of adding, so id 1 belongs to texts[0]. The range check
            // comes first because a damaged id of 0 would wrap around in the subtraction. A text
            // that reads without error but differs is not counted.
            if (r.id >= 1 && r.id <= fx.texts.size() && text == fx.texts[r.id - 1]) ++intact;
        } else if (error.empty()) {
            error = why;
        }
    }
    return intact;
}

}  // namespace

TEST(DbxDamage, TruncatedFilesGiveAnErrorOrTheMessagesBeforeTheCut) {
    Fixture fx;
    const std::string whole = dbxtest::ReadFile(fx.inbox);
    // The cuts run from an empty file to one that lacks only its last byte. Each is made from
    // `whole`, so no cut builds on the one before.
    const uint64_t cuts[] = {0,
                             3,
                             100,
                             0x24bb,
                             0x24bc,
                             0x2ad4,
                             0x2ad4 + 0x210 * 3 + 7,
                             whole.size() / 2,
                             whole.size() - 0x27c,
                             whole.size() - 1};
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        dbxtest::WriteFile(fx.inbox, whole.substr(0, cut));
        std::string error;
        bool opened = false;
        size_t intact = ReadAll(fx, error, opened);
        EXPECT_LE(intact, fx.texts.size());
        // A cut that costs no message may pass without an error, but a lost message must be
        // reported.
        if (intact < fx.texts.size()) {
            EXPECT_FALSE(error.empty());
        }
        // A writer refuses a file it cannot read whole rather than lose what it cannot see.
        MessageFile writer;
        std::string why;
        if (writer.Open(fx.inbox.string(), true, &why)) {
            std::vector<MessageRecord> r;
            // Two outcomes pass: the writer refuses with a reason, or it opens and can list
            // everything without an error. Opening and then failing to list is what must not
            // happen.
            EXPECT_TRUE(writer.List(r, &why)) << why;
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

// Each text block holds the offset of its successor at byte 12. With the second block pointing at
// the first, following the chain would go round for ever unless the reader notices the repeat.
TEST(DbxDamage, ATextChainThatLoopsEndsWithAnError) {
    Fixture fx;
    const MessageRecord& r = fx.records[1];
    // The second block of message 2 points back at its first block.
    uint32_t second = fx.U32(r.firstBlock + 12);
    // Zero would mean that the message has no second block, and the patch would then hit the start
    // of the file instead.
    ASSERT_NE(second, 0u);
    fx.Patch(second + 12, r.firstBlock);
    std::string error;
    bool opened = false;
    size_t intact = ReadAll(fx, error, opened);
    ASSERT_TRUE(opened);
    // The index and the other chains are untouched, so just the looping message is lost.
    EXPECT_EQ(intact, fx.texts.size() - 1);
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
}

// One overwrite of 32 bits. The place is given relative to an object whose offset is looked up at
// run time, so a case does not depend on where the writer put that object.
struct LengthCase {
    const char* what;
    int target;       // 0: text block of message 1, 1: record of message 1, 2: the index's root node
    uint32_t offset;  // inside the object
    uint32_t value;
    size_t intactAtLeast;
};

class DbxWrongLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DbxWrongLengths, AreReportedAndTheRestIsRead) {
    const LengthCase c = GetParam();
    Fixture fx;
    // The file header holds the offset of the index's root node at 0xe4. It is read from the file
    // because the message records do not carry it.
    uint32_t base = c.target == 0   ? fx.records[0].firstBlock
                    : c.target == 1 ? fx.records[0].recordOffset
                                    : fx.U32(0xe4);
    fx.Patch(base + c.offset, c.value);
    std::string error;
    bool opened = false;
    size_t intact = ReadAll(fx, error, opened);
    // The two bounds work together: of four messages, a minimum of 3 means exactly three survive,
    // while a minimum of 0 accepts anything from none to three.
    EXPECT_GE(intact, c.intactAtLeast) << c.what;
    EXPECT_LT(intact, fx.texts.size()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
}

// Two values need arithmetic. Offset 12 + 4 * 3 + 1 = 25 starts one byte into the fourth four-byte
// slot after the first 12 bytes. In 0x0000c800 the entry count is the second lowest byte, 0xc8 =
// 200. That case may lose every message because the damage is in the root itself.
INSTANTIATE_TEST_SUITE_P(Cases, DbxWrongLengths,
                         ::testing::Values(LengthCase{"text length past the block", 0, 8, 0x300, 3},
                                           LengthCase{"block body length past the block", 0, 4, 0x10000, 3},
                                           LengthCase{"next block outside the file", 0, 12, 0x7ffffff0, 3},
                                           LengthCase{"record body huge", 1, 4, 0xfffffff0, 3},
                                           LengthCase{"record value outside its data", 1, 12 + 4 * 3 + 1, 0xffff, 3},
                                           LengthCase{"record marker wrong", 1, 0, 0x1234, 3},
                                           LengthCase{"index node with 200 entries", 2, 0x10, 0x0000c800, 0},
                                           LengthCase{"index entry pointing past the end", 2, 0x18, 0x7ffffff0, 3}));

TEST(DbxDamage, AnIndexThatLoopsEndsWithAnError) {
    Fixture fx(120, 10);  // an index of two levels
    uint32_t root = fx.U32(0xe4);
    // A root without a first child would be an index of one level, which has no child pointer to
    // turn into a loop.
    ASSERT_NE(fx.U32(root + 8), 0u);
    fx.Patch(root + 8, root);  // the first child is the root itself
    std::string error;
    bool opened = false;
    // The number of intact messages is left open, since it depends on how many entries are met
    // before the loop is noticed.
    ReadAll(fx, error, opened);
    EXPECT_FALSE(error.empty());
    // A store folder opened for writing refuses the damaged index instead of dropping messages.
    Store store;
    ASSERT_TRUE(store.Open(Settings(fx.tmp.Path())));
    EXPECT_EQ(store.OpenFolder(2, true), nullptr);
    EXPECT_NE(store.LastError().find("Inbox"), std::string::npos) << store.LastError();
    // Opening read-only still succeeds on the same file; the damage shows when the index is walked
    // in List.
    auto reader = store.OpenFolder(2, false);
    ASSERT_TRUE(reader);
    std::vector<MessageRecord> r;
    EXPECT_FALSE(reader->List(r));
    EXPECT_FALSE(reader->LastError().empty());
}

TEST(DbxDamage, ADamagedFolderListIsReportedAndKept) {
    dbxtest::TempFolder tmp;
    {
        Store store;
        ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    }
    const auto list = tmp.Path() / "Folders.dbx";
    const std::string whole = dbxtest::ReadFile(list);
    // The empty file matters most: a list that exists but holds nothing must not be taken for a
    // store yet to be made. The last one has the right length and wrong content, so a check of the
    // size alone would accept it.
    const std::string damaged[] = {std::string(), whole.substr(0, 100), whole.substr(0, 0x2600),
                                   std::string(whole.size(), 'x')};
    for (const std::string& bytes : damaged) {
        dbxtest::WriteFile(list, bytes);
        Store store;
        EXPECT_FALSE(store.Open(Settings(tmp.Path())));
        EXPECT_NE(store.LastError().find("folder list"), std::string::npos) << store.LastError();
        EXPECT_EQ(dbxtest::ReadFile(list), bytes);  // not replaced by an empty store
    }
}

TEST(DbxDamage, AFolderListCannotNameAFileOutsideTheStore) {
    dbxtest::TempFolder tmp;
    std::vector<FolderRecord> records(2);
    records[0].id = 0;
    records[0].parent = kNoParent;
    records[0].name = "Outlook Express";
    records[1].id = 1;
    records[1].parent = 0;
    records[1].name = "Evil";
    records[1].fileName = "../outside.dbx";
    // The store sits one level down so that "../outside.dbx" leads to a place still inside the
    // private folder, where the test can look for it.
    std::filesystem::create_directories(tmp.Path() / "store");
    // The list is saved directly because CreateFolder takes no file name from its caller.
    ASSERT_TRUE(FoldersFile::Save((tmp.Path() / "store" / "Folders.dbx").string(), records, 1, 0, nullptr));
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path() / "store"))) << store.LastError();
    // The list itself is accepted; the bad name is refused when its folder is opened, and the
    // check below shows that no file was made on the way.
    EXPECT_EQ(store.OpenFolder(1, true), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() / "outside.dbx"));
}
