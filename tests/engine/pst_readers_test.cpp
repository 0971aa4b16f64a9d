// A store the agent writes from 3,000 generated messages (plain, multipart/alternative and
// multipart/mixed with an attachment, as the benchmark generator makes them), counted by
// every outside reader: pypff, pffexport and readpst each find every message.
//
// readpst runs with "-j 0": its parallel jobs share one file offset between processes, so
// now and then a job reads a block from the wrong place ("get block offset ... bad range")
// and skips a message that is whole in the file; the skipped messages change from run to
// run on the same store.
#include <gtest/gtest.h>

#include <cstdint>

#include "job_fixture.h"
#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"

using namespace enginetest;

namespace {

using mm::test::CommandOutput;
using mm::test::ShellQuote;

const char* kCount = R"PY(
import sys, pypff
def count(folder):
    n = folder.number_of_sub_messages
    for i in range(folder.number_of_sub_folders):
        n += count(folder.get_sub_folder(i))
    return n
f = pypff.file()
f.open(sys.argv[1])
print(count(f.get_root_folder()))
)PY";

// A small deterministic generator (a 64-bit LCG), so the mailbox is the same on every run.
struct Random {
    uint64_t s;
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    int Between(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
};

std::string GeneratedMailbox(int count) {
    Random r{7};
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        for (int k = r.Between(2, 10); k > 0; --k) w += char('a' + r.Between(0, 25));
        words.push_back(w);
    }
    auto line = [&](int lo, int hi) {
        std::string l;
        for (int k = r.Between(lo, hi); k > 0; --k) l += (l.empty() ? "" : " ") + words[r.Next() % words.size()];
        return l;
    };
    static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string box;
    for (int n = 1; n <= count; ++n) {
        std::string from = "user" + std::to_string(r.Between(1, 500)) + "@example.org";
        std::string body;
        for (int k = r.Between(5, 60); k > 0; --k) body += line(5, 14) + "\n";
        std::string head = "From " + from +
                           " Mon Jan  4 10:00:00 2016\n"
                           "From: User <" +
                           from + ">\nTo: user" + std::to_string(r.Between(1, 500)) +
                           "@example.com\nSubject: " + std::to_string(n) + " " + line(3, 9) +
                           "\nDate: Mon, 04 Jan 2016 10:00:00 +0000\nMessage-ID: <" + std::to_string(n) +
                           "@example.org>\nMIME-Version: 1.0\n";
        int kind = r.Between(0, 9);
        if (kind < 5) {
            box += head + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n";
        } else if (kind < 8) {
            std::string html = "<html><body><p>" + body + "</p></body></html>";
            box += head + "Content-Type: multipart/alternative; boundary=\"b" + std::to_string(n) + "\"\n\n--b" +
                   std::to_string(n) + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n--b" +
                   std::to_string(n) + "\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n--b" +
                   std::to_string(n) + "--\n\n";
        } else {
            std::string att;
            for (int k = r.Between(30, 300); k > 0; --k) {
                for (int c = 0; c < 76; ++c) att += kB64[r.Next() % 64];
                att += "\n";
            }
            box += head + "Content-Type: multipart/mixed; boundary=\"m" + std::to_string(n) + "\"\n\n--m" +
                   std::to_string(n) + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n--m" +
                   std::to_string(n) +
                   "\nContent-Type: application/octet-stream; name=\"file.bin\"\n"
                   "Content-Disposition: attachment; filename=\"file.bin\"\nContent-Transfer-Encoding: base64\n\n" +
                   att + "--m" + std::to_string(n) + "--\n\n";
        }
    }
    return box;
}

// Files below DIR whose name ends with SUFFIX; directories named "Message<n>" when SUFFIX is empty.
int CountBelow(const fs::path& dir, const std::string& suffix) {
    int n = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (suffix.empty()) {
            // pffexport: one "Message00001" folder per item; those below "Attachments" are attached ones
            if (e.is_directory() && name.rfind("Message", 0) == 0 && e.path().parent_path().filename() != "Attachments")
                ++n;
        } else if (e.is_regular_file() && name.size() > suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++n;
        }
    }
    return n;
}

TEST(PstReaders, EveryReaderFindsEveryGeneratedMessageOfAnAgentStore) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    REQUIRE_OUTSIDE_READERS("readpst", "pffexport", "/usr/bin/python3", "python3:pypff");
    const int count = 3000;
    TempDir dir("pstreaders");
    fs::create_directories(dir.path / "run");
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    WriteFile(dir.path / "src" / "Generated.mbox", GeneratedMailbox(count));
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    job.services.m_strAgentProgram = AGENT_PROGRAM;
    job.tree.AddSource(dir / "src/Generated.mbox");
    SAVE_ENDING e = job.Run();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(e.m_nSaved, count) << e.Text();
    EXPECT_EQ(e.m_nFailed, 0) << e.Text();
    ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
    const std::string store = e.m_listStorePaths[0];

    WriteFile(dir.path / "count.py", kCount);
    EXPECT_EQ(CommandOutput("/usr/bin/python3 " + ShellQuote(dir / "count.py") + " " + ShellQuote(store) + " 2>&1"),
              std::to_string(count) + "\n");

    int rc = -1;
    std::string log = CommandOutput(
        "/usr/bin/pffexport -q -t " + ShellQuote(dir / "pff") + " " + ShellQuote(store) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(CountBelow(dir.path / "pff.export", ""), count) << log.substr(0, 2000);

    fs::create_directories(dir.path / "readpst");
    log = CommandOutput(
        "/usr/bin/readpst -j 0 -e -q -o " + ShellQuote(dir / "readpst") + " " + ShellQuote(store) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(CountBelow(dir.path / "readpst", ".eml"), count) << log.substr(0, 2000);
}

}  // namespace
