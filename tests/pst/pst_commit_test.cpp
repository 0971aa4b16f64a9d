// Every AddMessage commits: the size read after each item grows and matches the
// file on disk, and a writer killed with SIGKILL leaves a store that the outside
// readers open with every item committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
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
        ASSERT_TRUE(s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) << "item " << i << ": " << err;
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
// each one; how it ends is set by the case.
enum class KillPoint { AfterItem100, DuringItem101 };

struct KillCase {
    const char* name;
    KillPoint point;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class PstKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(PstKilled, ReadersOpenTheStoreWithTheCommittedItems) {
    TempDir dir;
    std::string path = dir.file("killed.pst");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const KillPoint point = GetParam().point;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        Store s = Open(path);
        if (!s.writer) _exit(3);
        std::string err;
        for (int i = 0; i < 100; ++i) {
            if (!s.writer->AddMessage(s.folders[i % kFolders], ToMapi(Item(i)), &err)) _exit(4);
        }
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

    std::string ipm;
    {
        // The IPM subtree's name, as a fresh store of this writer has it.
        TempDir other;
        ipm = Open(other.file("name.pst")).ipm;
    }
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
                         ::testing::Values(KillCase{"AfterItem100", KillPoint::AfterItem100},
                                           KillCase{"DuringItem101", KillPoint::DuringItem101}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace psttest
