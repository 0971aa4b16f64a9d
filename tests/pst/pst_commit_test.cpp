// Every AddMessage commits: the size read after each item grows and matches the
// file on disk, and a writer killed with SIGKILL leaves a store that the outside
// readers open with every item committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"

namespace psttest {
namespace {

constexpr int kFolders = 3;
const char* const kFolderNames[kFolders] = {"Alpha", "Beta", "Gamma"};
constexpr size_t kBigAttachment = 5 * 1024 * 1024;

// Item i (0-based) goes to folder i % 3; item 50 carries the 5 MB attachment.
ExpectedMessage Item(int i) {
    ExpectedMessage m;
    m.subject = "Item " + std::to_string(i + 1);
    m.body = "Body of item " + std::to_string(i + 1) + "\r\n";
    m.senderName = "Writer";
    m.senderEmail = "writer@example.com";
    m.deliveryUnix = 1600000000 + i * 60;
    m.recipients = {{"Reader", "reader@example.com", 1}};
    if (i == 50) m.attachments.push_back({"five-megabytes.bin", PatternBytes(kBigAttachment, 50), nullptr});
    return m;
}

// The item the writer is killed in: large, so the kill lands while it is written.
ExpectedMessage BigItem101() {
    ExpectedMessage m = Item(100);
    m.attachments.push_back({"large.bin", PatternBytes(64 * 1024 * 1024, 7), nullptr});
    return m;
}

std::vector<ExpectedFolder> ExpectedFirst(int count) {
    std::vector<ExpectedFolder> folders;
    for (int f = 0; f < kFolders; ++f) folders.push_back({kFolderNames[f], "IPF.Note", {}});
    for (int i = 0; i < count; ++i) folders[i % kFolders].messages.push_back(Item(i));
    folders.push_back({"Deleted Items", "", {}});
    return folders;
}

struct Store {
    std::unique_ptr<pst::PstWriter> writer;
    pst::FolderId folders[kFolders] = {};
    std::string ipm;
};

Store Open(const std::string& path) {
    Store s;
    std::string err;
    pst::CreateOptions opts;
    opts.standardFolders = false;
    s.writer = pst::PstWriter::Create(path, "Commit check", &err, opts);
    if (!s.writer) return s;
    for (int f = 0; f < kFolders; ++f) {
        auto id = s.writer->CreateFolder(s.writer->IpmSubtree(), kFolderNames[f], "IPF.Note", &err);
        if (!id) {
            s.writer.reset();
            return s;
        }
        s.folders[f] = *id;
    }
    s.ipm = s.writer->FolderName(s.writer->IpmSubtree()).value_or("");
    return s;
}

// Waits until everything written so far is in the file; returns the error, empty when written.
std::string WaitWritten(pst::PstWriter& writer) {
    std::promise<std::string> written;
    auto result = written.get_future();
    writer.WhenWritten(
        [&written](bool ok, const std::string& error) { written.set_value(ok ? std::string() : "failed: " + error); });
    return result.get();
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The IPM subtree's name, as a fresh store of this writer has it.
std::string IpmName() {
    TempDir other;
    return Open(other.file("name.pst")).ipm;
}

bool ReaderInstalled(const std::string& reader) {
    if (reader == "verify" || reader == "verify-tail") return access("/usr/bin/python3", X_OK) == 0;
    return reader == "pypff" ? PythonModuleExists("pypff") : ProgramExists(reader);
}

// Runs one reader against the manifest; returns its report, empty when it agrees.
std::string ReaderReport(const std::string& reader, const std::string& store, const std::string& manifest,
                         const TempDir& dir) {
    if (reader == "verify" || reader == "verify-tail") {
        std::vector<std::string> argv = {"/usr/bin/python3", VerifierScript()};
        if (reader == "verify-tail") argv.push_back("--allow-tail");
        argv.push_back(store);
        auto r = psttest::Run(argv);
        return r.exitCode == 0 ? std::string() : r.out + "(exit " + std::to_string(r.exitCode) + ")";
    }
    auto work = dir.file("work-" + reader);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    auto r = psttest::Run({"/usr/bin/python3", CheckerScript(), reader, store, manifest, work});
    return r.exitCode == 0 ? std::string() : r.out + "(exit " + std::to_string(r.exitCode) + ")";
}

// Readers that must all accept the store.
void ExpectReadersSee(const std::string& store, const std::string& ipm, const std::vector<ExpectedFolder>& folders,
                      const TempDir& dir, const std::vector<std::string>& readers) {
    std::string manifest = dir.file("manifest.json");
    WriteFile(manifest, ManifestJson(ipm, folders));
    for (const auto& reader : readers) {
        if (!mm::test::UseOutsideReader(ReaderInstalled(reader), reader)) continue;
        EXPECT_EQ(ReaderReport(reader, store, manifest, dir), "") << reader;
    }
}

TEST(PstCommit, SizeGrowsWithEveryItemAndMatchesTheFile) {
    TempDir dir;
    std::string path = dir.file("grow.pst");
    Store s = Open(path);
    ASSERT_TRUE(s.writer);
    uint64_t last = s.writer->FileSize();
    EXPECT_EQ(last, std::filesystem::file_size(path));
    std::string err;
    for (int i = 0; i < kFolders * 200; ++i) {
        ASSERT_TRUE(s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err))
            << "item " << i << ": " << err;
        uint64_t size = s.writer->FileSize();
        ASSERT_GT(size, last) << "after item " << i + 1;
        ASSERT_EQ(size, std::filesystem::file_size(path)) << "after item " << i + 1;
        if (i == 50) {
            EXPECT_GT(size, last + kBigAttachment) << "the 5 MB attachment is in the file";
        }
        last = size;
    }
    for (int f = 0; f < kFolders; ++f) EXPECT_EQ(s.writer->MessageCount(s.folders[f]), 200u);
    ASSERT_TRUE(s.writer->Close(&err)) << err;
    EXPECT_EQ(std::filesystem::file_size(path), last);
    ExpectReadersSee(path, s.ipm, ExpectedFirst(kFolders * 200), dir, {"verify", "pypff", "pffinfo", "readpst"});
}

TEST(PstCommit, RefusedItemLeavesTheStoreAsItWas) {
    TempDir dir;
    std::string path = dir.file("refuse.pst");
    Store s = Open(path);
    ASSERT_TRUE(s.writer);
    std::string err;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.writer->AddMessage(s.folders[i], ToMapi(Item(i)), &err)) << err;
    uint64_t size = s.writer->FileSize();

    err.clear();
    EXPECT_FALSE(s.writer->AddMessage(0x7FFFFFE2u, ToMapi(Item(3)), &err)) << "a folder that does not exist";
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(s.writer->FileSize(), size);
    EXPECT_EQ(std::filesystem::file_size(path), size);

    ASSERT_TRUE(s.writer->Close(&err)) << err;
    err.clear();
    EXPECT_FALSE(s.writer->AddMessage(s.folders[0], ToMapi(Item(3)), &err)) << "after Close";
    EXPECT_FALSE(err.empty());
    ExpectReadersSee(path, s.ipm, ExpectedFirst(3), dir, {"verify", "pypff", "pffinfo"});
}

// The child writes items and reports the committed size through a pipe after
// each one; how it ends is set by the case. Written behind, a commit is known to
// be in the file only once WhenWritten said so: the child waits for it before it
// reports.
enum class KillPoint { AfterItem100, DuringItem101 };

struct KillCase {
    const char* name;
    KillPoint point;
    bool behind;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class PstKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(PstKilled, ReadersOpenTheStoreWithTheCommittedItems) {
    TempDir dir;
    std::string path = dir.file("killed.pst");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const KillPoint point = GetParam().point;
    const bool behind = GetParam().behind;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        Store s = Open(path);
        if (!s.writer) _exit(3);
        if (behind) s.writer->WriteBehind();
        std::string err;
        for (int i = 0; i < 100; ++i) {
            if (!s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) _exit(4);
        }
        if (behind && !WaitWritten(*s.writer).empty()) _exit(6);
        uint64_t committed = s.writer->FileSize();
        if (write(fds[1], &committed, sizeof committed) != sizeof committed) _exit(5);
        if (point == KillPoint::AfterItem100) raise(SIGKILL);
        // Item 101 is large, so the parent's kill lands while it is written.
        ExpectedMessage big = BigItem101();
        s.writer->AddMessage(s.folders[100 % kFolders], ToMapi(big), &err);
        uint64_t done = ~0ull;
        (void)!write(fds[1], &done, sizeof done);
        pause();
        _exit(0);
    }
    close(fds[1]);
    uint64_t committed = 0;
    ASSERT_EQ(read(fds[0], &committed, sizeof committed), ssize_t(sizeof committed)) << "child failed before item 100";
    if (point == KillPoint::DuringItem101) {
        // Wait until the child has started writing item 101, then kill it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline) {
            auto now = std::filesystem::file_size(path, ec);
            if (!ec && now > committed + 256 * 1024) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << status;
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    const std::string ipm = IpmName();
    auto expected = ExpectedFirst(100);
    if (point == KillPoint::DuringItem101 && mm::test::UseOutsideReader(ReaderInstalled("pypff"), "pypff")) {
        // The kill may land after item 101 was committed: then the store must hold
        // all 101 items. Anything else (a partial item, a broken store) fails.
        WriteFile(dir.file("first100.json"), ManifestJson(ipm, expected));
        std::string report100 = ReaderReport("pypff", path, dir.file("first100.json"), dir);
        if (!report100.empty()) {
            auto with101 = ExpectedFirst(100);
            with101[100 % kFolders].messages.push_back(BigItem101());
            WriteFile(dir.file("first101.json"), ManifestJson(ipm, with101));
            if (ReaderReport("pypff", path, dir.file("first101.json"), dir).empty()) {
                std::cout << "note: the kill landed after item 101 was committed\n";
                expected = std::move(with101);
            } else {
                ADD_FAILURE() << "neither the first 100 nor 101 items:\n" << report100;
            }
        }
    }
    // A kill while item 101 was appended may leave its bytes after the committed
    // end of the file; the committed part must be sound.
    ExpectReadersSee(path, ipm, expected, dir, {"verify-tail", "pypff", "pffinfo", "pffexport", "readpst"});
}

INSTANTIATE_TEST_SUITE_P(Cases, PstKilled,
                         ::testing::Values(KillCase{"AfterItem100", KillPoint::AfterItem100, false},
                                           KillCase{"DuringItem101", KillPoint::DuringItem101, false},
                                           KillCase{"AfterItem100WrittenBehind", KillPoint::AfterItem100, true},
                                           KillCase{"DuringItem101WrittenBehind", KillPoint::DuringItem101, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The number of items in the store as pypff finds them, or -1 with the reason in WHY.
int PypffItemCount(const std::string& store, std::string* why) {
    const char* script =
        "import pypff, sys\n"
        "f = pypff.file()\n"
        "f.open(sys.argv[1])\n"
        "def count(folder):\n"
        "    return folder.number_of_sub_messages + sum(count(folder.get_sub_folder(i))\n"
        "                                               for i in range(folder.number_of_sub_folders))\n"
        "print(count(f.get_root_folder()))\n";
    auto r = psttest::Run({"/usr/bin/python3", "-c", script, store});
    if (r.exitCode != 0) {
        *why = r.out;
        return -1;
    }
    return std::atoi(r.out.c_str());
}

// Killed while items are written behind: every item WhenWritten confirmed is in
// the store, and the store holds the first K items for some K at least that
// many; never a partial item, never a broken store.
TEST(PstKilledWrittenBehind, StoreHoldsAtLeastTheConfirmedItems) {
    constexpr int kItems = 300;
    constexpr int32_t kKillAfter = 150;
    TempDir dir;
    std::string path = dir.file("killed.pst");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        Store s = Open(path);
        if (!s.writer) _exit(3);
        s.writer->WriteBehind();
        std::string err;
        for (int i = 0; i < kItems; ++i) {
            if (!s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) _exit(4);
            // Reports, on the writing thread, how many items are in the file.
            s.writer->WhenWritten([fd = fds[1], count = int32_t(i + 1)](bool ok, const std::string&) {
                if (!ok) _exit(5);
                if (write(fd, &count, sizeof count) != sizeof count) _exit(6);
            });
        }
        if (!WaitWritten(*s.writer).empty()) _exit(7);
        pause();
        _exit(0);
    }
    close(fds[1]);
    int32_t confirmed = 0, count = 0;
    bool inOrder = true;
    while (confirmed < kKillAfter && read(fds[0], &count, sizeof count) == ssize_t(sizeof count)) {
        inOrder = inOrder && count > confirmed;
        confirmed = count;
    }
    kill(pid, SIGKILL);
    // What the child confirmed before it died counts too.
    while (read(fds[0], &count, sizeof count) == ssize_t(sizeof count)) {
        inOrder = inOrder && count > confirmed;
        confirmed = count;
    }
    EXPECT_TRUE(inOrder) << "confirmations come in the order of the items";
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << status;
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_GE(confirmed, kKillAfter);

    if (!mm::test::UseOutsideReader(ReaderInstalled("pypff"), "pypff")) return;
    std::string why;
    int held = PypffItemCount(path, &why);
    ASSERT_GE(held, 0) << why;
    std::cout << "note: " << confirmed << " items confirmed, " << held << " in the store\n";
    EXPECT_GE(held, confirmed) << "an item confirmed as written is missing";
    EXPECT_LE(held, kItems);
    // The kill may land between a commit's allocation maps, written in place, and its
    // header: the maps may then count the free space of that commit already.
    ExpectReadersSee(path, IpmName(), ExpectedFirst(held), dir, {"pypff", "pffinfo", "pffexport", "readpst"});
}

// A write that fails on the writing thread (here: the file may grow no further)
// is reported by WhenWritten with its reason; the next item and Close fail, and
// nothing is written after the failure, so the store on disk still opens with
// every item confirmed before it.
TEST(PstWriteFailsBehind, ReportedAndTheStoreKeepsTheConfirmedItems) {
    TempDir dir;
    std::string path = dir.file("full.pst");
    std::string reportPath = dir.file("report.txt");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The file size limit is the process's own: set here, it leaves the test
        // program alone. Ignoring SIGXFSZ turns the limit into EFBIG.
        std::ostringstream report;
        auto finish = [&](int code) {
            report << "end " << code << "\n";
            WriteFile(reportPath, report.str());
            _exit(code);
        };
        Store s = Open(path);
        if (!s.writer) finish(3);
        s.writer->WriteBehind();
        std::string err;
        constexpr int kBefore = 6;
        for (int i = 0; i < kBefore; ++i)
            if (!s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) finish(4);
        if (!WaitWritten(*s.writer).empty()) finish(5);
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(std::filesystem::file_size(path) + 48 * 1024);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) finish(6);

        // Each item's confirmation, in the order they come.
        std::mutex lock;
        std::vector<std::pair<int, std::string>> results;  // item count, error (empty: written)
        bool failureSeen = false;
        int added = kBefore;
        for (int i = kBefore; i < 50; ++i) {  // item 50 is large: the limit is met before
            {
                std::lock_guard<std::mutex> hold(lock);
                if (failureSeen) break;
            }
            err.clear();
            if (!s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) {
                report << "add-failed " << i << " " << err << "\n";
                break;
            }
            added = i + 1;
            s.writer->WhenWritten([&, count = i + 1](bool ok, const std::string& error) {
                std::lock_guard<std::mutex> hold(lock);
                results.emplace_back(count, ok ? std::string() : error.empty() ? "(no reason)" : error);
                if (!ok) failureSeen = true;
            });
        }
        report << "added " << added << "\n";
        std::string last = WaitWritten(*s.writer);
        report << "last " << (last.empty() ? "written" : last) << "\n";
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const auto& r : results)
                report << "item " << r.first << " " << (r.second.empty() ? "written" : r.second) << "\n";
        }
        err.clear();
        bool next = s.writer->AddMessage(s.folders[0], ToMapi(Item(added)), &err);
        report << "next " << (next ? "added" : "failed: " + err) << "\n";
        err.clear();
        bool closed = s.writer->Close(&err);
        report << "close " << (closed ? "closed" : "failed: " + err) << "\n";
        finish(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string report = ReadFileText(reportPath);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << "\n" << report;

    // Items confirmed: the first run of "written"; after the first failure none is.
    const std::string tooLarge = std::strerror(EFBIG);
    int confirmed = 6;
    bool failed = false;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("item ", 0) != 0) continue;
        std::istringstream words(line.substr(5));
        int count = 0;
        std::string rest;
        words >> count;
        std::getline(words, rest);
        if (rest == " written") {
            EXPECT_FALSE(failed) << "item " << count << " confirmed after a failure\n" << report;
            if (!failed) confirmed = count;
        } else {
            failed = true;
            EXPECT_NE(rest.find(tooLarge), std::string::npos) << line;
        }
    }
    // The failure shows at the first call after it: a later item's WhenWritten or
    // AddMessage, or that item's own AddMessage when the writing thread failed on its
    // blocks before the item's header was flushed.
    const size_t addFailed = report.find("add-failed ");
    EXPECT_TRUE(failed || addFailed != std::string::npos) << "no write failed: the limit was never met\n" << report;
    EXPECT_NE(report.find("last failed: " + tooLarge), std::string::npos) << report;
    EXPECT_NE(report.find("next failed: "), std::string::npos) << report;
    const size_t firstAddFailure = addFailed != std::string::npos ? addFailed : report.find("next failed: ");
    if (firstAddFailure != std::string::npos) {
        const size_t lineEnd = report.find('\n', firstAddFailure);
        EXPECT_NE(report.substr(firstAddFailure, lineEnd - firstAddFailure).find(tooLarge), std::string::npos)
            << "the first item refused names the reason\n"
            << report;
    }
    EXPECT_NE(report.find("close failed: "), std::string::npos) << report;

    // The store as the failure left it: the confirmed items, and at most the
    // unconfirmed bytes of the failed write after its end. The allocation maps,
    // written in place before the failed append, may already count the free space
    // of the commit that failed; the readers go by the header and the trees.
    if (mm::test::UseOutsideReader(ReaderInstalled("pypff"), "pypff")) {
        std::string why;
        int held = PypffItemCount(path, &why);
        ASSERT_GE(held, 0) << why;
        std::cout << "note: " << confirmed << " items confirmed, " << held << " in the store\n";
        // A confirmed item is in the store; an item whose writes failed is not.
        EXPECT_EQ(held, confirmed) << report;
        ExpectReadersSee(path, IpmName(), ExpectedFirst(held), dir, {"pypff", "pffinfo", "pffexport", "readpst"});
    }
}

}  // namespace
}  // namespace psttest
