// Store names, split limits, folder kinds, safe target names and the agent's replies.
#include <gtest/gtest.h>

#include "engine/pst_parser.h"
#include "engine/save_driver.h"
#include "platform/core/little_endian.h"

namespace {

// Pins down the rules for names, sizes and messages around a store, mostly with tables of inputs
// and exact results. The naming tests set fields on a parser or call free functions, with no job
// running. The reply test plays the agent's part by passing raw byte buffers to OnCopyData, which
// hands a store size to the active parser and collects the paths and names of opened stores. The
// last test checks how a job's counts and kind turn into its closing text.
TEST(StoreNames, FromTheSourceFileName) {
    const struct {
        std::string source;
        bool route;
        std::string prefix;
        std::string expected;
    } cases[] = {
        {"/home/u/mail/Inbox.mbox", true, "", "INBOX.MBOX"},
        {"/home/u/mail/box.mbox", true, "Old", "OldBOX.MBOX"},  // prefix after upper-casing
        {"/data/archive.ost", true, "", "ARCHIVE.PST"},
        {"/data/x/mail.nst", true, "", "MAIL.PST"},
        {"/data/a\\b.mbox", true, "", "A_B.MBOX"},  // a "\" in a file name is no level
        {"Inbox.mbox", false, "P", "INBOX.MBOX"},   // prefix only on the agent route
        {"/home/u/Ünïcode.mbox", true, "", "ÜNÏCODE.MBOX"},
    };
    for (const auto& c : cases) {
        // A new parser for each case keeps the route and prefix of one row from reaching the next.
        CHalcinePstParser parser("", nullptr);
        parser.m_strSourcePath = c.source;
        parser.m_settings.m_bRoute = c.route;
        parser.m_settings.m_strPrefix = c.prefix;
        EXPECT_EQ(parser.GetTargetStoreName(), c.expected) << c.source;
    }
}

// The steps are uneven: 1 is 1 GB, 2 is 1.5 GB, 7 is 4 GB, 8 is 5 GB and 16 is 45 GB. Index 0 and
// the indexes just outside the range, -1 and 17, give 0.
TEST(StoreNames, SplitLimits) {
    EXPECT_EQ(GetSplitLimit(0), 0);
    EXPECT_EQ(GetSplitLimit(1), 1073741824LL);
    EXPECT_EQ(GetSplitLimit(2), 1610612736LL);
    EXPECT_EQ(GetSplitLimit(7), 4294967296LL);
    EXPECT_EQ(GetSplitLimit(8), 5368709120LL);
    EXPECT_EQ(GetSplitLimit(16), 48318382080LL);
    EXPECT_EQ(GetSplitLimit(17), 0);
    EXPECT_EQ(GetSplitLimit(-1), 0);
}

// Case does not matter, a longer class such as IPF.Note.Archive counts as its parent kind, and an
// empty class counts as kind 1.
TEST(StoreNames, FolderKinds) {
    EXPECT_EQ(GetAgentFolderKind("ipf.appointment"), 4);
    EXPECT_EQ(GetAgentFolderKind("IPF.Note.Archive"), 1);
    EXPECT_EQ(GetAgentFolderKind(""), 1);
    EXPECT_EQ(GetAgentFolderKind("IPF.Task"), 2);
    EXPECT_EQ(GetAgentFolderKind("IPF.Contact"), 3);
    EXPECT_EQ(GetAgentFolderKind("IPF.StickyNote"), 5);
    EXPECT_EQ(GetAgentFolderKind("IPF.Journal"), 6);
}

TEST(SafeNames, TargetPathsStayInsideTheDestination) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Inbox\\Sent\\", "Inbox\\Sent\\"},
        {"a:b?c\\d*e\\", "a_b_c\\d_e\\"},
        {"..\\..\\etc\\", "__\\__\\etc\\"},
        {".\\x\\", "_\\x\\"},
        {"a/b\\", "a_b\\"},
        {std::string("tab\there\\"), "tab_here\\"},
        {"<q>|\"\\", "_q___\\"},
    };
    // A "\" separates levels and is kept, while each level is cleaned by itself. A "/" is
    // replaced, so it cannot add a level, and ".." becomes "__", so no level climbs upwards.
    for (const auto& c : cases) EXPECT_EQ(SanitizeFolderPath(c.in), c.out) << c.in;
    // A single name has no levels, so here the "\" is replaced too.
    EXPECT_EQ(SanitizeName("a\\b/c"), "a_b_c");
    EXPECT_EQ(SanitizeName(".."), "__");
    std::string longName(300, 'x');
    EXPECT_EQ(SanitizeName(longName).size(), 255u);
    std::string longUtf8;
    for (int i = 0; i < 200; ++i) longUtf8 += "é";  // 2 bytes each: the cut never splits one
    std::string cut = SanitizeName(longUtf8);
    // 200 letters take 400 bytes. A cut at 255 would fall inside the 128th letter, so 127 whole
    // letters remain, 254 bytes.
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(SourceFileName("/a/b/Inbox.mbox"), "Inbox.mbox");
    EXPECT_EQ(SourceFileName("/a/b/folder/"), "folder");
    EXPECT_EQ(SourceFileName("Inbox"), "Inbox");
}

TEST(Replies, StoreSizeAndStoresOpenedReachTheActiveParser) {
    CSaveReplies replies;
    CHalcinePstParser parser("", nullptr);
    uint8_t size[8] = {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};  // 1 GB
    EXPECT_FALSE(replies.OnCopyData(3, size, 8));                        // no parser registered: dropped
    replies.m_pActiveSaver = &parser;
    EXPECT_TRUE(replies.OnCopyData(3, size, 8));
    EXPECT_EQ(parser.StoreSize(), 1073741824u);
    // A size reply must be exactly 8 bytes long.
    EXPECT_FALSE(replies.OnCopyData(3, size, 7));

    // One record holds the path at byte 0 and the name at byte 600, both UTF-16. The zero fill
    // ends each string.
    std::vector<uint8_t> opened(1204, 0);
    auto put = [&](size_t at, const std::u16string& s) {
        for (size_t i = 0; i < s.size(); ++i) mm::Put16(opened.data() + at + 2 * i, s[i]);
    };
    put(0, u"/out/INBOX.MBOX.pst");
    put(600, u"INBOX.MBOX");
    EXPECT_FALSE(replies.OnCopyData(4, opened.data(), 1203));
    EXPECT_FALSE(replies.OnCopyData(4, opened.data(), 1205));
    EXPECT_TRUE(replies.OnCopyData(4, opened.data(), 1204));
    // The new path is longer than the old one and covers it fully; a shorter one would leave the
    // old tail behind. The name at 600 stays in place.
    put(0, u"/out/INBOX.MBOX(1).PST");
    EXPECT_TRUE(replies.OnCopyData(4, opened.data(), 1204));
    // Two entries, not four: the records of 1203 and 1205 bytes added nothing.
    ASSERT_EQ(replies.m_listNewStorePaths.size(), 2u);
    EXPECT_EQ(replies.m_listNewStorePaths[0], "/out/INBOX.MBOX.pst");
    EXPECT_EQ(replies.m_listNewStorePaths[1], "/out/INBOX.MBOX(1).PST");
    EXPECT_EQ(replies.m_listNewStoreNames[1], "INBOX.MBOX");
}

TEST(Ending, FailuresNeverReadAsPlainSuccess) {
    SAVE_ENDING e;
    e.m_kind = SAVE_ENDING::SavedFiles;
    e.m_nSaved = 5;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(e.Text().rfind(kTextDataSaved, 0), 0u);
    e.m_nFailed = 2;
    std::string text = e.Text();
    EXPECT_EQ(text.find(kTextDataSaved), std::string::npos);
    EXPECT_NE(text.find("2 item(s) could not be saved"), std::string::npos);
    EXPECT_NE(text.find("5 item(s) saved"), std::string::npos);
    e.m_kind = SAVE_ENDING::Aborted;
    // The counts are still 5 saved and 2 failed, yet the aborted text has to come first.
    EXPECT_EQ(e.Text().rfind(kTextAborted, 0), 0u);
}

}  // namespace
