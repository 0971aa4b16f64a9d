// PST output through the real OutlookAgent, read back by pypff and readpst: folders as
// the walk maps them, every message once, subjects and attachments; and a split job
// whose stores together hold every message once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "job_fixture.h"
#include "tests/common/command_output.h"
#include "platform/core/utf16.h"
#include "tests/common/outside_readers.h"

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

std::string ListStores(const std::vector<std::string>& stores) {
    TempDir dir("pypff");
    WriteFile(dir.path / "list.py", kList);
    std::string cmd = "/usr/bin/python3 '" + (dir / "list.py") + "'";
    for (const auto& s : stores) cmd += " '" + s + "'";
    return CommandOutput(cmd + " 2>&1");
}

// The agent's exchange folder (and its item file) lies under the private runtime folder;
// each test gets its own, so tests running at the same time never share an item file.
struct PrivateRuntime {
    fs::path run;
    explicit PrivateRuntime(const fs::path& base) : run(base / "run") {
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    ~PrivateRuntime() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

// Skips the test without the agent; the readers it needs are required as every outside reader is.
#define REQUIRE_AGENT_AND_PYPFF()                                          \
    do {                                                                   \
        if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent"; \
        REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "python3:pypff");      \
    } while (0)

TEST(PstRoute, FoldersMessagesAndAttachmentsReadBack) {
    REQUIRE_AGENT_AND_PYPFF();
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
    for (std::string l; std::getline(ss, l);) lines.insert(l);
    const std::multiset<std::string> expected = {
        "src/Inbox.mbox\tQuarterly report\t0",
        "src/Inbox.mbox\tBroken one\t0",
        "src/Inbox.mbox\t\t0",
        "src/Inbox.mbox\tPhoto from the trip\t1",
        "src/Loose\tLoose A\t0",
        "src/Loose\tLoose B\t0",
        "src/Work/Projects.mbox\tProject plan\t0",
        "src/Work/Projects.mbox\tProject budget\t0",
        "src/Work/Deep/Old.mbox\tOld letter\t0",
    };
    for (const auto& l : expected) EXPECT_EQ(lines.count(l), expected.count(l)) << l << "\n" << listing;
    EXPECT_EQ(lines.size(), expected.size()) << listing;

    // readpst reads the same store
    if (mm::test::UseOutsideReader(mm::test::HaveOutsideReader("readpst"), "readpst")) {
        fs::create_directories(dir.path / "readpst");
        std::string out = CommandOutput("/usr/bin/readpst -j 0 -D -o '" + (dir / "readpst") + "' '" + store + "' 2>&1");
        int mboxMessages = 0;
        for (auto& f : fs::recursive_directory_iterator(dir.path / "readpst")) {
            if (!f.is_regular_file()) continue;
            std::string text = ReadFile(f.path());
            for (size_t at = text.find("From "); at != std::string::npos; at = text.find("\nFrom ", at + 1))
                ++mboxMessages;
        }
        EXPECT_GE(mboxMessages, 9) << out;
    }
}

// A "\" inside a folder or mailbox name never becomes a level of the store's folders.
TEST(PstRoute, BackslashInANameStaysOneFolder) {
    REQUIRE_AGENT_AND_PYPFF();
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

TEST(PstRoute, SplitStoresHoldEveryMessageOnce) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("pstsplit");
    PrivateRuntime runtime(dir.path);
    // about 12 MB of messages: three or more stores at a 4 MB limit
    std::string box;
    std::string line(900, 'y');
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        std::string body;
        for (int l = 0; l < 100; ++l) body += line + std::to_string(i * 1000 + l) + "\n";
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
    for (const auto& [l, n] : seen) EXPECT_EQ(n, 1) << l;
}

// A store's destination folder that does not exist is made, as the item-file routes make
// theirs; one that cannot be made is reported with its reason, not as a missing Outlook.
TEST(PstRoute, TheDestinationFolderIsMadeWhenMissing) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("pstdest");
    PrivateRuntime runtime(dir.path);
    MakeTree(dir.path / "src");
    {
        Job job(OUTPUT_PST, dir / "new/deeper");
        job.services.m_strAgentProgram = AGENT_PROGRAM;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 4) << e.Text();
        EXPECT_TRUE(job.messages.empty()) << job.messages[0];
        ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
        EXPECT_EQ(fs::path(e.m_listStorePaths[0]).parent_path(), dir.path / "new/deeper");
        EXPECT_EQ(ListStores(e.m_listStorePaths).size() > 0, true);
    }
    {
        WriteFile(dir.path / "file", "not a folder");
        Job job(OUTPUT_PST, dir / "file/sub");
        job.services.m_strAgentProgram = AGENT_PROGRAM;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 0) << e.Text();
        EXPECT_TRUE(job.messages.empty()) << job.messages[0];  // not "Outlook is not installed"
        EXPECT_NE(e.Text().find("cannot be made (Not a directory)"), std::string::npos) << e.Text();
    }
}

// A mailbox whose file name is not UTF-8 (Latin-1 bytes from an old disk): every item reaches
// its file on the agent's file routes, in a folder whose name is UTF-8.
TEST(PstRoute, ALatinOneNamedMailboxIsSavedAsFiles) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    TempDir dir("latin1");
    PrivateRuntime runtime(dir.path);
    const std::string name = "bad\xE9\xE8.mbox";
    WriteFile(dir.path / "src" / name, Message("One", "First.", "Tue, 03 Mar 2020 09:15:00 +0000") +
                                           Message("Two", "Second.", "Wed, 04 Mar 2020 09:15:00 +0000") +
                                           Message("Three", "Third.", "Thu, 05 Mar 2020 09:15:00 +0000"));
    const std::pair<int, const char*> types[] = {{OUTPUT_MSG, ".msg"}, {OUTPUT_HTML, ".HTML"}};
    for (const auto& [type, extension] : types) {
        fs::path dest = dir.path / ("out" + std::string(extension));
        Job job(type, dest.string());
        job.services.m_strAgentProgram = AGENT_PROGRAM;
        job.tree.AddSource((dir.path / "src" / name).string());
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 3) << extension << ": " << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << extension << ": " << e.Text();
        int files = 0;
        for (auto& f : fs::recursive_directory_iterator(dest)) {
            const std::string rel = fs::relative(f.path(), dest).string();
            EXPECT_EQ(mm::Utf16ToUtf8(mm::Utf8ToUtf16(rel)), rel) << "not UTF-8";
            files += f.is_regular_file() && f.path().extension() == extension;
        }
        EXPECT_EQ(files, 3) << extension;
    }
}

// A message of LEVELS nested multiparts with "deep text" at the bottom, in an mbox entry.
std::string NestedMessage(const std::string& subject, int levels) {
    std::string body;
    body.reserve(size_t(levels) * 60);
    for (int i = 0; i < levels; ++i)
        body += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
                "\"\n\n";
    body += "--b" + std::to_string(levels) + "\nContent-Type: text/plain\n\ndeep text\n";
    for (int i = levels; i >= 0; --i) body += "--b" + std::to_string(i) + "--\n";
    return Message(subject, body, "Tue, 03 Mar 2020 09:15:00 +0000",
                   "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n");
}

// A message nested far too deeply fails alone (at once, not after the agent's time-out) and
// the messages around it are saved; one nested deeper than the item import follows is saved
// without its deepest text, and the ending says so.
TEST(PstRoute, AMessageNestedTooDeeplyFailsAloneAndADeepOneIsReportedCut) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("pstdeep");
    PrivateRuntime runtime(dir.path);
    WriteFile(dir.path / "src/Inbox.mbox", Message("Before", "1", "Tue, 03 Mar 2020 09:15:00 +0000") +
                                               NestedMessage("Too deep", 50000) + NestedMessage("Deep", 80) +
                                               Message("After", "2", "Tue, 03 Mar 2020 09:16:00 +0000"));
    Job job(OUTPUT_PST, dir / "out");
    fs::create_directories(dir.path / "out");
    job.services.m_strAgentProgram = AGENT_PROGRAM;
    job.services.m_nAgentTimeoutMs = 600000;  // a refusal must not wait for a time-out
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 3) << e.Text();
    EXPECT_EQ(e.m_nFailed, 1) << e.Text();
    ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();  // the agent was never restarted
    EXPECT_EQ(ListStores(e.m_listStorePaths), "Inbox.mbox\tBefore\t0\nInbox.mbox\tDeep\t0\nInbox.mbox\tAfter\t0\n");
    std::string log;
    for (const auto& l : job.log) log += l + "\n";
    EXPECT_NE(log.find("Item 2 of folder \"Inbox.mbox\\\" (" + (dir / "src/Inbox.mbox") +
                       ") could not be saved: the agent could not store the item: the message nests its parts more "
                       "than 100 levels deep"),
              std::string::npos)
        << log;
    EXPECT_NE(e.Text().find("Item 3 of folder \"Inbox.mbox\\\" (" + (dir / "src/Inbox.mbox") +
                            ") was saved, but text or parts nested deeper than 64 levels were left out of the item."),
              std::string::npos)
        << e.Text();
}

// The process id of our child running PROGRAM_NAME; 0 when there is none.
pid_t ChildNamed(const std::string& programName) {
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(e.path() / "stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (comm == programName && ppid == ::getpid() && state != 'Z') return pid_t(std::stol(name));
    }
    return 0;
}

// The agent killed in the middle of a job is started again: the store goes on in a new part
// (item files in their folder), and every message after the kill is saved.
TEST(PstRoute, AnAgentKilledMidJobIsStartedAgainAndTheRestIsSaved) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("pstkill");
    PrivateRuntime runtime(dir.path);
    const int count = 12;
    std::string box;
    for (int i = 1; i <= count; ++i)
        box += Message("Kill " + std::to_string(i), "Body " + std::to_string(i), "Tue, 03 Mar 2020 09:15:00 +0000");
    WriteFile(dir.path / "src/Inbox.mbox", box);
    for (int type : {OUTPUT_PST, OUTPUT_MSG}) {
        SCOPED_TRACE(type == OUTPUT_PST ? "pst" : "msg");
        std::string out = dir / ("out" + std::to_string(type));
        fs::create_directories(out);
        Job job(type, out);
        job.services.m_strAgentProgram = AGENT_PROGRAM;
        job.tree.AddSource(dir / "src/Inbox.mbox");
        pid_t killed = 0;
        job.pump.stopWhen = [&] {
            // once the fifth message is being saved
            if (!killed && !job.pump.texts.empty() && job.pump.texts.back() == "Saving Item(s) 5 ") {
                killed = ChildNamed("OutlookAgent");
                if (killed) ::kill(killed, SIGKILL);
            }
            return false;
        };
        SAVE_ENDING e = job.Run();
        ASSERT_NE(killed, 0);
        EXPECT_EQ(e.m_nSaved + e.m_nFailed, count) << e.Text();
        EXPECT_LE(e.m_nFailed, 1) << e.Text();  // at most the item the agent was killed on
        EXPECT_NE(e.Text().find("started again"), std::string::npos) << e.Text();
        std::set<std::string> subjects;
        std::set<int> present;
        if (type == OUTPUT_PST) {
            ASSERT_EQ(e.m_listStorePaths.size(), 2u) << e.Text();
            EXPECT_EQ(fs::path(e.m_listStorePaths[1]).filename(), "INBOX.MBOX(1).PST");
            std::stringstream ss(ListStores(e.m_listStorePaths));
            for (std::string l; std::getline(ss, l);) {
                EXPECT_TRUE(subjects.insert(l).second) << "twice: " << l;
            }
            for (int i = 1; i <= count; ++i)
                if (subjects.count("Inbox.mbox\tKill " + std::to_string(i) + "\t0")) present.insert(i);
        } else {
            for (int i = 1; i <= count; ++i)
                if (fs::exists(fs::path(out) / "Inbox.mbox/Inbox.mbox" / (std::to_string(i) + ".msg")))
                    present.insert(i);
        }
        // Every item counted as saved is there; the one missing (if any) is the oldest one the
        // agent had not answered when it was killed (both routes keep several items on their way
        // through it), no later than the sixth message.
        EXPECT_EQ(int(present.size()), e.m_nSaved);
        for (int i = 7; i <= count; ++i) EXPECT_EQ(present.count(i), 1u) << i;
    }
    // Neither the killed agent's exchange folder nor the others are left.
    for (auto& entry : fs::directory_iterator(runtime.run / "MailMigrator"))
        EXPECT_NE(entry.path().filename().string().rfind("Temp{", 0), 0u) << entry.path();
}

// Base64 in lines of 76, as mail carries it.
std::string Base64(const std::string& bytes) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 57 * 78 + 80);
    for (size_t at = 0; at < bytes.size(); at += 57) {
        size_t end = std::min(bytes.size(), at + 57);
        for (size_t i = at; i < end; i += 3) {
            uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
            if (i + 1 < end) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
            if (i + 2 < end) v |= uint8_t(bytes[i + 2]);
            out += kDigits[(v >> 18) & 63];
            out += kDigits[(v >> 12) & 63];
            out += i + 1 < end ? kDigits[(v >> 6) & 63] : '=';
            out += i + 2 < end ? kDigits[v & 63] : '=';
        }
        out += '\n';
    }
    return out;
}

// SIZE bytes that differ with SEED and compress badly.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return out;
}

std::string Attachment(const std::string& boundary, const std::string& name, const std::string& type,
                       const std::string& bytes, const std::string& extra = "") {
    return "--" + boundary + "\nContent-Type: " + type + "; name=\"" + name +
           "\"\nContent-Disposition: attachment; filename=\"" + name + "\"\nContent-Transfer-Encoding: base64\n" +
           extra + "\n" + Base64(bytes);
}

// Message I of a mailbox of many shapes; the one at BIG is about 9 MB (a base64 attachment), long
// enough that the agent leaves its attachment in the message file and reads it from there as it
// stores the item.
std::string ShapedMessage(int i, int big) {
    const std::string n = std::to_string(i);
    char date[64];
    std::snprintf(date, sizeof date, "Tue, %02d Mar 2020 %02d:%02d:00 +0100", 1 + i % 28, 8 + i % 10, i % 60);
    const std::string mime = "MIME-Version: 1.0\n";
    if (i == big) {
        std::string b = "big" + n;
        return Message("Large " + n,
                       "--" + b + "\nContent-Type: text/plain\n\nThe recording is attached.\n" +
                           Attachment(b, "recording.bin", "application/octet-stream", Noise(6800 * 1000, 99)) + "--" +
                           b + "--",
                       date, mime + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
    }
    switch (i % 8) {
        case 0:  // plain text, longer each time
        {
            std::string body;
            for (int l = 0; l <= i * 3; ++l)
                body += "Line " + std::to_string(l) + " of message " + n + ", plain text.\n";
            return Message("Plain " + n, body, date);
        }
        case 1:  // HTML with an inline picture
        {
            std::string b = "rel" + n;
            return Message(
                "Picture " + n,
                "--" + b + "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>Look at <b>this</b> " + n +
                    ":</p><img src=\"cid:pic" + n + "@example.com\"></body></html>\n--" + b +
                    "\nContent-Type: image/png; name=\"pic.png\"\nContent-ID: <pic" + n +
                    "@example.com>\nContent-Disposition: inline; filename=\"pic.png\"\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    Base64("\x89PNG\r\n\x1a\n" + Noise(3000 + size_t(i) * 50, uint32_t(i))) + "--" + b + "--",
                date, mime + "Content-Type: multipart/related; boundary=\"" + b + "\"; type=\"text/html\"\n");
        }
        case 2:  // several attachments
        {
            std::string b = "mix" + n;
            std::string body = "--" + b + "\nContent-Type: text/plain; charset=utf-8\n\nThree files for " + n + ".\n";
            body += Attachment(b, "report-" + n + ".pdf", "application/pdf", "%PDF-1.4\n" + Noise(20000, uint32_t(i)));
            body += Attachment(b, "data.csv", "text/csv", "a,b,c\n1,2," + n + "\n");
            body += Attachment(b, "archive.zip", "application/zip", Noise(70000 + size_t(i) * 100, uint32_t(i + 1000)));
            return Message("Files " + n, body + "--" + b + "--", date,
                           mime + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
        }
        case 3:  // a message attached to this one
        {
            std::string b = "fwd" + n, inner = "inner" + n;
            std::string attached = "From: Carol <carol@example.net>\nTo: Alice <alice@example.com>\nSubject: Inner " +
                                   n +
                                   "\nDate: Mon, 02 Mar 2020 07:00:00 +0000\nMIME-Version: 1.0\n"
                                   "Content-Type: multipart/mixed; boundary=\"" +
                                   inner + "\"\n\n--" + inner + "\nContent-Type: text/plain\n\nThe inner text " + n +
                                   ".\n" +
                                   Attachment(inner, "inner.bin", "application/octet-stream",
                                              Noise(5000, uint32_t(i))) +
                                   "--" + inner + "--\n";
            return Message("Forwarded " + n,
                           "--" + b + "\nContent-Type: text/plain\n\nForwarding " + n + ".\n--" + b +
                               "\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n" + attached + "--" +
                               b + "--",
                           date, mime + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
        }
        case 4:  // headers only
            return Message("Headers only " + n, "", date);
        case 5:  // a multipart that never ends
        {
            std::string b = "cut" + n;
            return Message("Broken " + n,
                           "--" + b + "\nContent-Type: text/plain\n\nthe multipart never ends " + n + "\n--" + b +
                               "\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
                               Base64(Noise(900, uint32_t(i))).substr(0, 500),
                           date, mime + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
        }
        case 6:  // text and HTML, an encoded subject, quoted-printable
        {
            std::string b = "alt" + n;
            return Message("=?utf-8?Q?Gr=C3=BC=C3=9Fe_?= " + n,
                           "--" + b +
                               "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                               "quoted-printable\n\nGr=C3=BC=C3=9Fe aus M=C3=BCnchen " +
                               n + "\n--" + b +
                               "\nContent-Type: text/html; charset=utf-8\n\n<p>Grüße aus <i>München</i> " + n +
                               "</p>\n--" + b + "--",
                           date,
                           mime + "Content-Type: multipart/alternative; boundary=\"" + b +
                               "\"\nCc: Dave <dave@example.org>, "
                               "Erin <erin@example.org>\nImportance: high\n");
        }
        default:  // an attachment only
        {
            std::string b = "only" + n;
            return Message(
                "Attachment only " + n,
                Attachment(b, "scan " + n + ".jpg", "image/jpeg", "\xff\xd8\xff" + Noise(40000, uint32_t(i))) + "--" +
                    b + "--",
                date, mime + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n");
        }
    }
}

// Every folder, message, property and attachment of a store as pypff reads it.
std::string DumpItems(const std::string& store) {
    int code = -1;
    std::string out = CommandOutput(
        "/usr/bin/python3 " + mm::test::ShellQuote(DUMP_ITEMS_SCRIPT) + " " + mm::test::ShellQuote(store) + " 2>&1",
        &code);
    EXPECT_EQ(code, 0) << out.substr(0, 2000);
    return out;
}

// The first line where two dumps differ, with its number.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::stringstream sa(a), sb(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool ha = bool(std::getline(sa, la)), hb = bool(std::getline(sb, lb));
        if (!ha && !hb) return "";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) + ":\n  one at a time: " + (ha ? la : "(end)") +
                   "\n  sent ahead:    " + (hb ? lb : "(end)");
    }
}

// The store written while the next items are sent ahead to the agent holds the same items, in
// the same order, with the same properties and attachments, as the one written one item at a
// time: no item takes another's message, item file or attachment.
TEST(PstRoute, ItemsSentAheadGiveTheSameStoreAsOneAtATime) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("pstahead");
    PrivateRuntime runtime(dir.path);
    const int count = 40, big = 21;
    std::string inbox, archive;
    for (int i = 0; i < count; ++i) inbox += ShapedMessage(i, big);
    for (int i = 0; i < 5; ++i) archive += ShapedMessage(100 + i, -1);
    WriteFile(dir.path / "src/Inbox.mbox", inbox);
    WriteFile(dir.path / "src/Archive/Old.mbox", archive);

    std::string dumps[2];
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "sent ahead" : "one at a time");
        std::string out = dir / (ahead ? "ahead" : "single");
        fs::create_directories(out);
        Job job(OUTPUT_PST, out);
        job.services.m_strAgentProgram = AGENT_PROGRAM;
        job.services.m_bAgentSendsAhead = ahead;
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, count + 5) << e.Text();
        EXPECT_EQ(e.m_nFailed, 0) << e.Text();
        ASSERT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
        dumps[ahead] = DumpItems(e.m_listStorePaths[0]);
    }
    // The dump is of the whole mailbox: every message once, the large attachment whole.
    std::stringstream lines(dumps[0]);
    int messages = 0;
    for (std::string l; std::getline(lines, l);)
        if (l.find(" subject ") != std::string::npos && l.find(".item subject ") == std::string::npos) ++messages;
    EXPECT_EQ(messages, count + 5) << dumps[0].substr(0, 2000);
    EXPECT_NE(dumps[0].find(" data 6800000 sha1 "), std::string::npos);
    EXPECT_EQ(dumps[0].find("unreadable"), std::string::npos);
    EXPECT_TRUE(dumps[0] == dumps[1]) << FirstDifference(dumps[0], dumps[1]);
}

}  // namespace

// A checked source whose folders are all unchecked gives nothing: a parent's check follows its
// children. No store (and no target folder) is made, and the ending lists no store under the
// heading of saved stores. With one folder checked again, that folder is saved.
TEST(PstRoute, ACheckedParentWithEveryFolderUncheckedMakesNoStore) {
    REQUIRE_AGENT_AND_PYPFF();
    TempDir dir("unchecked-store");
    PrivateRuntime runtime(dir.path);
    WriteFile(dir.path / "one" / "Only.mbox", Message("Only one", "Body.", "Fri, 06 Mar 2020 08:00:00 +0000"));
    WriteFile(dir.path / "nested" / "Work" / "Projects.mbox",
              Message("Project plan", "Plan body.", "Fri, 06 Mar 2020 08:00:00 +0000"));
    struct Case {
        const char* what;
        const char* source;
        std::vector<const char*> unchecked;  // below the source's root
        int saved;
    } cases[] = {
        {"checked root, its only mailbox unchecked", "one", {"Only.mbox"}, 0},
        {"checked root and folder, the mailbox below unchecked", "nested", {"Work\\Projects.mbox"}, 0},
        {"the mailbox checked", "nested", {}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (int type : {OUTPUT_PST, OUTPUT_EML, OUTPUT_MBOX}) {
            SCOPED_TRACE(std::string(c.what) + ", output " + std::to_string(type));
            const fs::path out = dir.path / ("out" + std::to_string(n++));
            fs::create_directories(out);
            Job job(type, out.string());
            job.services.m_strAgentProgram = AGENT_PROGRAM;
            TreeNode root = job.tree.AddSource(dir / c.source);
            for (const char* rel : c.unchecked) job.tree.SetChecked(job.tree.Find(root, rel), false);
            SAVE_ENDING e = job.Run();
            EXPECT_EQ(e.m_nSaved, c.saved) << e.Text();
            EXPECT_EQ(e.m_nFailed, 0) << e.Text();
            if (c.saved == 0) {
                EXPECT_TRUE(FilesBelow(out).empty()) << FilesBelow(out).front();
                EXPECT_TRUE(e.m_listStorePaths.empty()) << e.Text();
                EXPECT_EQ(e.Text().find("Saved PST file(s):"), std::string::npos) << e.Text();
            } else if (type == OUTPUT_PST) {
                EXPECT_EQ(e.m_listStorePaths.size(), 1u) << e.Text();
                EXPECT_NE(e.Text().find("Saved PST file(s):"), std::string::npos) << e.Text();
            }
        }
    }
}

// The ending of a PST job heads its list with "Saved PST file(s):" only when a store was written.
TEST(PstRoute, TheStoreHeadingStandsOnlyAboveStores) {
    SAVE_ENDING e;
    e.m_kind = SAVE_ENDING::PstStores;
    e.m_nFailed = 2;
    EXPECT_EQ(e.Text().find("Saved PST file(s):"), std::string::npos) << e.Text();
    EXPECT_NE(e.Text().find("No PST file was saved."), std::string::npos) << e.Text();
    EXPECT_NE(e.Text().find("2 item(s) could not be saved."), std::string::npos) << e.Text();
    e.m_listStorePaths = {"/out/A.pst"};
    EXPECT_EQ(e.Text().rfind("Saved PST file(s):\n/out/A.pst", 0), 0u) << e.Text();
}
