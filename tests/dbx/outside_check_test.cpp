// What the store layer writes, read by programs written elsewhere: undbx (normal mode, not
// recovery) and a reader of the published layout (dbx_layout.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/dbx/dbx_test_util.h"

using namespace mm::dbx;
using dbxtest::AddMessage;
using dbxtest::Message;
using dbxtest::Settings;
namespace fs = std::filesystem;

namespace {

// Runs a command line through the shell and returns its exit status, or -1 if it did not exit
// normally. A program that is not installed gives a nonzero status too, so callers that assert 0
// fail rather than skip.
int Shell(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Inside single quotes the shell treats everything but the quote itself literally. That one is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string Quote(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Contents of every .eml file directly in `folder`, sorted.
std::vector<std::string> EmlContents(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. A check for no messages therefore holds whether or not the tool made the folder.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".eml") out.push_back(dbxtest::ReadFile(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// Takes a copy, so the caller's list keeps the order of adding, which the checks by id still need.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> FixtureMessages() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(MM_TEST_DATA) / "eml"))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    // Directory order is unspecified. Sorting fixes which file gets which message id, so a failure
    // names the same message on each run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(dbxtest::ReadFile(f));
    return texts;
}

}  // namespace

// Fills two folders, one inside the other, and lets each tool read the closed store. undbx is
// compared by content alone, the layout reader also by folder lines, ids and flags.
TEST(DbxOutsideCheck, UndbxAndTheLayoutReaderFindEveryFolderAndMessage) {
    dbxtest::TempFolder tmp;
    const fs::path storeFolder = tmp.Path() / "store";
    std::vector<std::string> top = FixtureMessages();
    ASSERT_GE(top.size(), 10u);
    std::vector<std::string> nested;
    // The bodies are 1, 701, 1401 and so on up to 4201 bytes, from part of one text block to a
    // chain of several.
    for (int i = 0; i < 7; ++i) nested.push_back(Message("nested" + std::to_string(i), 700 * i + 1));
    uint32_t fixtures = 0, inner = 0;
    {
        // The block ends the writing session: folders and store are destroyed, and with them
        // closed, before other programs read the files.
        Store store;
        ASSERT_TRUE(store.Open(Settings(storeFolder)));
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "Fixtures", fixtures));
        ASSERT_TRUE(store.CreateFolder(fixtures, "Nested", inner));
        auto f = store.OpenFolder(fixtures, true);
        for (const auto& t : top) ASSERT_NE(AddMessage(*f, t), 0u);
        auto g = store.OpenFolder(inner, true);
        for (const auto& t : nested) ASSERT_NE(AddMessage(*g, t), 0u);
    }
    const fs::path out = tmp.Path() / "undbx";
    ASSERT_EQ(Shell("undbx -v 1 " + Quote(storeFolder) + " " + Quote(out) + " > " + Quote(tmp.Path() / "undbx.log") +
                    " 2>&1"),
              0)
        << dbxtest::ReadFile(tmp.Path() / "undbx.log");
    // The names undbx gives its files play no part: both sides are sorted by content, so a
    // missing, extra or changed message makes the lists differ.
    EXPECT_EQ(EmlContents(out / "Fixtures"), Sorted(top));
    EXPECT_EQ(EmlContents(out / "Nested"), Sorted(nested));
    EXPECT_TRUE(EmlContents(out / "Inbox").empty());

    const fs::path extracted = tmp.Path() / "layout";
    const fs::path listing = tmp.Path() / "layout.txt";
    ASSERT_EQ(Shell("python3 " + Quote(DBX_LAYOUT_SCRIPT) + " " + Quote(storeFolder) + " --extract " +
                    Quote(extracted) + " > " + Quote(listing)),
              0);
    const std::string text = dbxtest::ReadFile(listing);
    // A line holds id, parent, name and file name. The root's parent is 0xffffffff, printed as
    // 4294967295. The first two folders have no message file, hence the space before the line end.
    for (const char* line : {"folder 0 4294967295 Outlook Express \n", "folder 1 0 Local Folders \n",
                             "folder 2 1 Inbox Inbox.dbx\n", "folder 6 1 Drafts Drafts.dbx\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("folder " + std::to_string(fixtures) + " 1 Fixtures Fixtures.dbx\n"), std::string::npos);
    EXPECT_NE(text.find("folder " + std::to_string(inner) + " " + std::to_string(fixtures) + " Nested Nested.dbx\n"),
              std::string::npos);
    EXPECT_NE(text.find("count Fixtures.dbx " + std::to_string(top.size()) + " " + std::to_string(top.size())),
              std::string::npos);
    // In order of their ids, byte for byte, unread (flag 0x80 clear).
    for (size_t i = 0; i < top.size(); ++i)
        EXPECT_EQ(dbxtest::ReadFile(extracted / "Fixtures.dbx" / (std::to_string(i + 1) + ".eml")), top[i]);
    // The field after the id is the flags in hexadecimal: 81 would be the read flag together with
    // bit 1, so an unread message shows 1.
    EXPECT_EQ(text.find("message Fixtures.dbx 1 81 "), std::string::npos);
    EXPECT_NE(text.find("message Fixtures.dbx 1 1 "), std::string::npos);
}

TEST(DbxOutsideCheck, UndbxReadsALargeIndexAndAFileAtItsSizeLimit) {
    dbxtest::TempFolder tmp;
    StoreSettings s = Settings(tmp.Path() / "store");
    // Small enough to be reached quickly: at about 200 kB each, no more than 15 messages fit into
    // 3 MB, so the loop of 100 below ends at the limit and not at its count.
    s.sizeLimit = 3 * 1024 * 1024;
    std::vector<std::string> many, big;
    {
        Store store;
        ASSERT_TRUE(store.Open(s));
        auto inbox = store.OpenFolder(2, true);
        for (int i = 0; i < 1500; ++i) {  // three index levels
            // Body lengths run from 60 to 359 and repeat every 300 messages; the number in the
            // subject keeps the texts distinct.
            many.push_back(Message("many" + std::to_string(i), 60 + i % 300));
            ASSERT_NE(AddMessage(*inbox, many.back()), 0u);
        }
        inbox->Close();
        // A second session adds to the large index.
        inbox = store.OpenFolder(2, true);
        for (int i = 1500; i < 1600; ++i) {
            many.push_back(Message("many" + std::to_string(i), 90));
            ASSERT_NE(AddMessage(*inbox, many.back()), 0u);
        }
        // The inbox is still open here, so two folders of one store are being written in the same
        // session.
        auto drafts = store.OpenFolder(6, true);
        for (int i = 0; i < 100; ++i) {
            std::string t = Message("big" + std::to_string(i), 200000);
            // The answer is binding: once HasRoomFor says yes, adding the message must succeed.
            if (!drafts->HasRoomFor(t.size())) break;
            ASSERT_NE(AddMessage(*drafts, t), 0u);
            big.push_back(t);
        }
    }
    // Shows that the limit was reached by real messages and not by a refusal at the start.
    ASSERT_GT(big.size(), 5u);
    ASSERT_LE(fs::file_size(s.folder / "Drafts.dbx"), s.sizeLimit);
    const fs::path out = tmp.Path() / "undbx";
    ASSERT_EQ(Shell("undbx -v 1 " + Quote(s.folder) + " " + Quote(out) + " > /dev/null 2>&1"), 0);
    EXPECT_EQ(EmlContents(out / "Inbox"), Sorted(many));
    EXPECT_EQ(EmlContents(out / "Drafts"), Sorted(big));
    // Only the exit status counts here; the contents were compared through undbx above.
    EXPECT_EQ(Shell("python3 " + Quote(DBX_LAYOUT_SCRIPT) + " " + Quote(s.folder) + " > /dev/null"), 0);
}
