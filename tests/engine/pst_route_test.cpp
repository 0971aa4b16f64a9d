// PST output through the real OutlookAgent, read back by pypff and readpst: folders as
// the walk maps them, every message once, subjects and attachments; and a split job
// whose stores together hold every message once.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "job_fixture.h"
#include "tests/common/command_output.h"

using namespace enginetest;

namespace {

using mm::test::CommandOutput;

// One line per message: folder path (below the store's top), a tab, the subject, a tab,
// the number of attachments.
const char* kList = R"PY(
import sys, pypff
def walk(folder, path):
    for i in range(folder.number_of_sub_messages):
        m = folder.get_sub_message(i)
        print("%s\t%s\t%d" % (path, m.subject or "", m.number_of_attachments))
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        walk(sub, (path + "/" if path else "") + (sub.name or ""))
for p in sys.argv[1:]:
    f = pypff.file()
    f.open(p)
    root = f.get_root_folder()
    for i in range(root.number_of_sub_folders):
        top = root.get_sub_folder(i)
        walk(top, "")
    f.close()
)PY";

std::string ListStores(const std::vector<std::string>& stores)
{
    TempDir dir("pypff");
    WriteFile(dir.path / "list.py", kList);
    std::string cmd = "/usr/bin/python3 '" + (dir / "list.py") + "'";
    for (const auto& s : stores)
        cmd += " '" + s + "'";
    return CommandOutput(cmd + " 2>&1");
}

// The agent's exchange folder (and its item file) lies under the private runtime folder;
// each test gets its own, so tests running at the same time never share an item file.
struct PrivateRuntime {
    fs::path run;
    explicit PrivateRuntime(const fs::path& base) : run(base / "run")
    {
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    ~PrivateRuntime() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

bool HaveAgent()
{
    return fs::exists(AGENT_PROGRAM) && fs::exists("/usr/bin/python3") &&
           CommandOutput("/usr/bin/python3 -c 'import pypff; print(1)' 2>/dev/null") == "1\n";
}

TEST(PstRoute, FoldersMessagesAndAttachmentsReadBack)
{
    if (!HaveAgent())
        GTEST_SKIP() << "no OutlookAgent or pypff";
    TempDir dir("pst");
    PrivateRuntime runtime(dir.path);
    MakeTree(dir.path / "src");
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    job.services.m_strAgentProgram = AGENT_PROGRAM;
    job.tree.AddSource(dir / "src");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_kind, SAVE_ENDING::PstStores) << e.Text();
    EXPECT_EQ(e.m_nSaved, 9) << e.Text();
    EXPECT_EQ(e.m_nFailed, 0) << e.Text();
    ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
    std::string store = e.m_listStorePaths[0];
    EXPECT_EQ(fs::path(store).filename(), "SRC.pst");
    std::string listing = ListStores({store});
    std::multiset<std::string> lines;
    std::stringstream ss(listing);
    for (std::string l; std::getline(ss, l);)
        lines.insert(l);
    const std::multiset<std::string> expected = {
        "src/Inbox.mbox\tQuarterly report\t0",  "src/Inbox.mbox\tBroken one\t0",
        "src/Inbox.mbox\t\t0",                  "src/Inbox.mbox\tPhoto from the trip\t1",
        "src/Loose\tLoose A\t0",                "src/Loose\tLoose B\t0",
        "src/Work/Projects.mbox\tProject plan\t0", "src/Work/Projects.mbox\tProject budget\t0",
        "src/Work/Deep/Old.mbox\tOld letter\t0",
    };
    for (const auto& l : expected)
        EXPECT_EQ(lines.count(l), expected.count(l)) << l << "\n" << listing;
    EXPECT_EQ(lines.size(), expected.size()) << listing;

    // readpst reads the same store
    if (fs::exists("/usr/bin/readpst")) {
        fs::create_directories(dir.path / "readpst");
        std::string out = CommandOutput("/usr/bin/readpst -j 0 -D -o '" + (dir / "readpst") + "' '" + store + "' 2>&1");
        int mboxMessages = 0;
        for (auto& f : fs::recursive_directory_iterator(dir.path / "readpst")) {
            if (!f.is_regular_file())
                continue;
            std::string text = ReadFile(f.path());
            for (size_t at = text.find("From "); at != std::string::npos; at = text.find("\nFrom ", at + 1))
                ++mboxMessages;
        }
        EXPECT_GE(mboxMessages, 9) << out;
    }
}

// A "\" inside a folder or mailbox name never becomes a level of the store's folders.
TEST(PstRoute, BackslashInANameStaysOneFolder)
{
    if (!HaveAgent())
        GTEST_SKIP() << "no OutlookAgent or pypff";
    TempDir dir("pstbs");
    PrivateRuntime runtime(dir.path);
    WriteFile(dir.path / "src" / "Back\\slash" / "In\\box.mbox",
              Message("One", "1", "Tue, 03 Mar 2020 09:15:00 +0000") +
                  Message("Two", "2", "Tue, 03 Mar 2020 09:16:00 +0000"));
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    job.services.m_strAgentProgram = AGENT_PROGRAM;
    job.tree.AddSource(dir / "src");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 2) << e.Text();
    EXPECT_TRUE(e.m_listProblems.empty()) << e.Text();
    ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
    std::string listing = ListStores({e.m_listStorePaths[0]});
    EXPECT_EQ(listing, "src/Back_slash/In_box.mbox\tOne\t0\nsrc/Back_slash/In_box.mbox\tTwo\t0\n");
}

TEST(PstRoute, SplitStoresHoldEveryMessageOnce)
{
    if (!HaveAgent())
        GTEST_SKIP() << "no OutlookAgent or pypff";
    TempDir dir("pstsplit");
    PrivateRuntime runtime(dir.path);
    // about 12 MB of messages: three or more stores at a 4 MB limit
    std::string box;
    std::string line(900, 'y');
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        std::string body;
        for (int l = 0; l < 100; ++l)
            body += line + std::to_string(i * 1000 + l) + "\n";
        box += Message("Split " + std::to_string(i), body, "Tue, 03 Mar 2020 09:15:00 +0000");
    }
    WriteFile(dir.path / "src/Inbox.mbox", box);
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    job.services.m_strAgentProgram = AGENT_PROGRAM;
    job.p21.m_nSplitIndex = 1;
    job.services.m_nTestSplitLimit = 4 << 20;
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, count) << e.Text();
    ASSERT_GE(e.m_listStorePaths.size(), 3u) << e.Text();
    EXPECT_EQ(fs::path(e.m_listStorePaths[0]).filename(), "INBOX.MBOX.pst");
    for (size_t i = 1; i < e.m_listStorePaths.size(); ++i)
        EXPECT_EQ(fs::path(e.m_listStorePaths[i]).filename(), "INBOX.MBOX(" + std::to_string(i) + ").PST");
    std::string listing = ListStores(e.m_listStorePaths);
    std::map<std::string, int> seen;
    std::stringstream ss(listing);
    for (std::string l; std::getline(ss, l);) {
        // every store carries the folder as the walk mapped it
        EXPECT_EQ(l.rfind("Inbox.mbox\t", 0), 0u) << l;
        ++seen[l];
    }
    EXPECT_EQ(int(seen.size()), count) << listing.substr(0, 2000);
    for (const auto& [l, n] : seen)
        EXPECT_EQ(n, 1) << l;
}

}  // namespace
