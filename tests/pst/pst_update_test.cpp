// Stores opened again for update: folders and messages added to a store this
// writer made and to one Outlook made, messages deleted, each read back by the
// outside readers (pypff, pffexport, readpst) and the structural check; and a
// writer killed between any two of its writes leaves a store that reads as it
// was before the interrupted call or as it is after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "platform/pst/ltp/heap.h"
#include "platform/pst/ndb/btree.h"
#include "platform/pst/ndb/file_io.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"
#include "tests/common/reference_store.h"

namespace psttest {
namespace {

// The empty store as Outlook itself creates it, kept outside the repository.
const std::string kOutlookEmpty = mm::test::ReferenceStore("outlook-empty.pst");

// The result depends on the arguments alone. The kill test needs that: the child writes
// Item("Added 1", 21, true) and the parent builds its expectation from a separate call with the
// same arguments. Attachment size and category follow from n: 21 gives 20000 + 21 * 777 = 36317
// bytes and, as a multiple of 3, the category "update-21".
ExpectedMessage Item(const std::string& subject, int n, bool attachment = false) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "Body of " + subject + "\r\nsecond line\r\n";
    m.senderName = "Writer " + std::to_string(n);
    m.senderEmail = "writer" + std::to_string(n) + "@example.com";
    m.deliveryUnix = 1600000000 + n * 60;
    m.recipients = {{"Reader", "reader@example.com", 1}};
    if (attachment)
        m.attachments.push_back({"part-" + std::to_string(n) + ".bin", PatternBytes(20000 + n * 777, n), nullptr});
    if (n % 3 == 0) m.keywords = {"update-" + std::to_string(n)};
    return m;
}

// The structural check needs no more than Python itself, pypff has to be importable as a Python
// module, and the remaining names are looked up as programs.
bool ReaderInstalled(const std::string& reader) {
    if (reader == "verify") return access("/usr/bin/python3", X_OK) == 0;
    return reader == "pypff" ? PythonModuleExists("pypff") : ProgramExists(reader);
}

// The reader's report on the store against the folders; empty when it agrees.
std::string Report(const std::string& reader, const std::string& store, const std::string& ipm,
                   const std::vector<ExpectedFolder>& folders, const TempDir& dir) {
    // The structural check takes the store alone; the expected folders and the root name play no
    // part in its answer.
    if (reader == "verify") {
        auto r = Run({"/usr/bin/python3", VerifierScript(), store});
        return r.exitCode == 0 ? std::string() : r.out;
    }
    // Numbers the work folders across calls, as in work-pypff-1 and work-pypff-2, so output of an
    // earlier run is not mistaken for this one's. The folder goes once the run has ended, as its
    // output is already held in r.
    static int serial = 0;
    std::string work = dir.file("work-" + reader + "-" + std::to_string(++serial));
    std::filesystem::create_directories(work);
    std::string manifest = work + "/manifest.json";
    WriteFile(manifest, ManifestJson(ipm, folders));
    auto r = Run({"/usr/bin/python3", CheckerScript(), reader, store, manifest, work});
    std::filesystem::remove_all(work);
    return r.exitCode == 0 ? std::string() : r.out;
}

const std::vector<std::string> kReaders = {"verify", "pypff", "pffexport", "readpst"};

// Runs the readers one after another on the closed store. A mismatch is recorded with EXPECT, so
// the remaining readers still report, and a reader that UseOutsideReader turns down is passed
// over.
void ExpectReadersSee(const std::string& store, const std::string& ipm, const std::vector<ExpectedFolder>& folders,
                      const TempDir& dir, const std::vector<std::string>& readers = kReaders) {
    for (const auto& reader : readers) {
        if (!mm::test::UseOutsideReader(ReaderInstalled(reader), reader)) continue;
        EXPECT_EQ(Report(reader, store, ipm, folders, dir), "") << reader << " on " << store;
    }
}

// Gives a pointer into the vector, valid until the vector grows. Callers dereference it at once,
// so the path has to be in the list: push a new folder's entry before asking for it.
ExpectedFolder* FolderAt(std::vector<ExpectedFolder>& folders, const std::string& path) {
    for (auto& f : folders)
        if (f.path == path) return &f;
    return nullptr;
}

// A store of this writer: folders Alpha and Beta with three and two items.
struct OwnStore {
    std::string path;
    std::string ipm;
    // The expected contents. Tests change this list in step with the store, and the readers are
    // then held to it.
    std::vector<ExpectedFolder> folders;
};

// Creates the store, fills it and closes it, so the caller can open the file again. It returns a
// value, which rules out ASSERT, as that needs a void function; failures are therefore recorded
// with EXPECT.
OwnStore MakeOwnStore(const TempDir& dir, const std::string& name) {
    OwnStore s;
    s.path = dir.file(name);
    std::string err;
    pst::CreateOptions opts;
    opts.standardFolders = false;
    auto w = pst::PstWriter::Create(s.path, "Update check", &err, opts);
    EXPECT_TRUE(w) << err;
    if (!w) return s;
    s.ipm = w->FolderName(w->IpmSubtree()).value_or("");
    auto alpha = w->CreateFolder(w->IpmSubtree(), "Alpha", "IPF.Note", &err);
    auto beta = w->CreateFolder(w->IpmSubtree(), "Beta", "IPF.Note", &err);
    EXPECT_TRUE(alpha && beta) << err;
    s.folders = {{"Alpha", "IPF.Note", {}}, {"Beta", "IPF.Note", {}}, {"Deleted Items", "", {}}};
    // Items 1 to 3 go to Alpha and 4 and 5 to Beta, which are entries 0 and 1 of the list above.
    // Old 2 carries the attachment, and Old 3 gets a category through Item.
    for (int i = 1; i <= 5; ++i) {
        ExpectedMessage m = Item("Old " + std::to_string(i), i, i == 2);
        EXPECT_TRUE(w->AddMessage(i <= 3 ? *alpha : *beta, ToMapi(m), &err)) << err;
        s.folders[i <= 3 ? 0 : 1].messages.push_back(m);
    }
    EXPECT_TRUE(w->Close(&err)) << err;
    return s;
}

// Uses EXPECT for the same reason as MakeOwnStore, so a failed open comes back as null and the
// caller has to stop the test itself.
std::unique_ptr<pst::PstWriter> Reopen(const std::string& path) {
    std::string err;
    auto w = pst::PstWriter::Open(path, &err);
    EXPECT_TRUE(w) << err;
    return w;
}

TEST(PstUpdate, OwnStoreOpenedAgainTakesNewFoldersAndMessages) {
    TempDir dir;
    OwnStore s = MakeOwnStore(dir, "own.pst");
    auto w = Reopen(s.path);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->DisplayName(), "Update check");
    // Lower case on purpose of the check: the folder was created as "Alpha", and the lookup has to
    // find it regardless of case, as it does for "GAMMA" later.
    auto alpha = w->FindSubfolder(w->IpmSubtree(), "alpha");
    auto beta = w->FindSubfolder(w->IpmSubtree(), "Beta");
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(w->MessageCount(*alpha), 3u);
    EXPECT_EQ(w->MessageIds(*alpha).size(), 3u);
    EXPECT_EQ(w->FolderContainerClass(*alpha), "IPF.Note");
    ASSERT_TRUE(w->StandardFolder(pst::StandardFolderId::DeletedItems));

    std::string err;
    std::vector<ExpectedMessage> added;
    for (int i = 6; i <= 8; ++i) {
        ExpectedMessage m = Item("New " + std::to_string(i), i, i == 7);
        ASSERT_TRUE(w->AddMessage(*alpha, ToMapi(m), &err)) << err;
        FolderAt(s.folders, "Alpha")->messages.push_back(m);
    }
    auto gamma = w->CreateFolder(*beta, "Gamma", "IPF.Note", &err);
    ASSERT_TRUE(gamma) << err;
    // The entry has to be in the list before FolderAt is asked for "Beta/Gamma" below.
    s.folders.push_back({"Beta/Gamma", "IPF.Note", {}});
    ExpectedMessage inGamma = Item("In Gamma", 9, true);
    ASSERT_TRUE(w->AddMessage(*gamma, ToMapi(inGamma), &err)) << err;
    FolderAt(s.folders, "Beta/Gamma")->messages.push_back(inGamma);
    // Three old and three new messages: the count has to include additions of this session before
    // the store is closed.
    EXPECT_EQ(w->MessageCount(*alpha), 6u);
    ASSERT_TRUE(w->Close(&err)) << err;
    ExpectReadersSee(s.path, s.ipm, s.folders, dir);

    // A second session finds what the first one added.
    auto again = Reopen(s.path);
    ASSERT_TRUE(again);
    // Ids are looked up afresh in the new session instead of being carried over from the first
    // one.
    auto gamma2 = again->FindSubfolder(*again->FindSubfolder(again->IpmSubtree(), "Beta"), "GAMMA");
    ASSERT_TRUE(gamma2);
    EXPECT_EQ(again->MessageCount(*gamma2), 1u);
    ExpectedMessage later = Item("Later", 12);
    ASSERT_TRUE(again->AddMessage(*gamma2, ToMapi(later), &err)) << err;
    FolderAt(s.folders, "Beta/Gamma")->messages.push_back(later);
    ASSERT_TRUE(again->Close(&err)) << err;
    ExpectReadersSee(s.path, s.ipm, s.folders, dir);
}

TEST(PstUpdate, DeletedMessagesLeaveEveryReader) {
    TempDir dir;
    OwnStore s = MakeOwnStore(dir, "delete.pst");
    auto w = Reopen(s.path);
    ASSERT_TRUE(w);
    auto alpha = *w->FindSubfolder(w->IpmSubtree(), "Alpha");
    auto beta = *w->FindSubfolder(w->IpmSubtree(), "Beta");
    // The test relies on the ids coming in the order the messages were added: ids[0] and ids[1]
    // are Old 1 and Old 2, the first two entries erased from the expectation below.
    std::vector<uint32_t> ids = w->MessageIds(alpha);
    ASSERT_EQ(ids.size(), 3u);
    std::string err;
    // The first and the second item (the one with the attachment) go.
    ASSERT_TRUE(w->DeleteMessages(alpha, {ids[0], ids[1]}, &err)) << err;
    auto& alphaItems = FolderAt(s.folders, "Alpha")->messages;
    alphaItems.erase(alphaItems.begin(), alphaItems.begin() + 2);
    EXPECT_EQ(w->MessageCount(alpha), 1u);
    EXPECT_EQ(w->MessageIds(alpha), std::vector<uint32_t>{ids[2]});

    // An id of another folder's message is refused and nothing changes.
    std::vector<uint32_t> betaIds = w->MessageIds(beta);
    ASSERT_EQ(betaIds.size(), 2u);
    // Emptied first, so that the text checked afterwards must come from the refused call.
    err.clear();
    // One id is valid for Alpha and one is not. The call must refuse the pair as a whole: deleting
    // ids[2] before noticing the other would leave Alpha empty instead of with one message.
    EXPECT_FALSE(w->DeleteMessages(alpha, {ids[2], betaIds[0]}, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(w->MessageIds(alpha).size(), 1u);
    ASSERT_TRUE(w->Close(&err)) << err;
    ExpectReadersSee(s.path, s.ipm, s.folders, dir);

    // Emptying a folder in a later session, then adding to it again.
    auto again = Reopen(s.path);
    ASSERT_TRUE(again);
    // Assigned again, as the new session looks up its own folder id.
    beta = *again->FindSubfolder(again->IpmSubtree(), "Beta");
    ASSERT_TRUE(again->DeleteMessages(beta, again->MessageIds(beta), &err)) << err;
    // The list of ids and the message count are asked for separately and both have to show the
    // folder as empty.
    EXPECT_TRUE(again->MessageIds(beta).empty());
    EXPECT_EQ(again->MessageCount(beta), 0u);
    FolderAt(s.folders, "Beta")->messages.clear();
    ExpectedMessage fresh = Item("Fresh", 15, true);
    ASSERT_TRUE(again->AddMessage(beta, ToMapi(fresh), &err)) << err;
    FolderAt(s.folders, "Beta")->messages.push_back(fresh);
    ASSERT_TRUE(again->Close(&err)) << err;
    ExpectReadersSee(s.path, s.ipm, s.folders, dir);
}

// The store Outlook wrote is looked for in the shared folder beside the source tree. A
// missing store fails the test where that folder is there and the outside checks are
// required; a checkout without the folder skips it, saying so.
TEST(ReferenceStores, AMissingStoreFailsOnlyBesideASharedFolderWhenChecksAreRequired) {
    TempDir dir;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directories(shared + "/reference");
    // The file's content plays no part here: a single letter is enough for the store to count as
    // present.
    psttest::WriteFile(shared + "/reference/here.pst", "x");
    // This path is deliberately not created; it stands for a checkout without the shared folder.
    const std::string elsewhere = dir.file("no-shared");
    struct Case {
        std::string shared, store;
        bool required, fail;
        const char* why;  // what the reason holds; "" when the test goes on
    } cases[] = {
        {shared, shared + "/reference/here.pst", true, false, ""},
        {shared, shared + "/reference/gone.pst", true, true, "MM_REQUIRE_OUTSIDE_READERS=1 requires it"},
        {shared, shared + "/reference/gone.pst", false, false, "is missing from the shared folder"},
        {elsewhere, elsewhere + "/reference/here.pst", true, false, "no shared folder"},
        {elsewhere, elsewhere + "/reference/here.pst", false, false, "no shared folder"},
    };
    // With an expected text, the reason has to contain it; with "", the reason has to be exactly
    // empty. The rows for the absent folder expect no failure even when the checks are required,
    // but still a reason.
    for (const auto& c : cases) {
        const auto got = mm::test::CheckReferenceStore(c.shared, c.store, c.required);
        EXPECT_EQ(got.fail, c.fail) << c.store << " " << c.required;
        if (*c.why) EXPECT_NE(got.why.find(c.why), std::string::npos) << got.why;
        else EXPECT_EQ(got.why, "");
    }
}

TEST(PstUpdate, OutlookStoreTakesFoldersMessagesAndDeletes) {
    REQUIRE_REFERENCE_STORE(kOutlookEmpty);
    TempDir dir;
    std::string path = dir.file("outlook.pst");
    // Work is done on a copy, so the reference store stays as it is for other runs.
    std::filesystem::copy_file(kOutlookEmpty, path);
    // copy_file carries the permissions over, so a read-only reference gives a read-only copy that
    // could not be opened for update.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    const std::string ipm = "Top of Outlook data file";
    // What Outlook's empty store holds below its IPM subtree.
    std::vector<ExpectedFolder> folders = {{"Deleted Items", "", {}}};
    // The readers see the untouched copy first; a mismatch found later then comes from the updates
    // and not from the starting store.
    ExpectReadersSee(path, ipm, folders, dir);

    auto w = Reopen(path);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->FolderName(w->IpmSubtree()), ipm);
    auto deleted = w->StandardFolder(pst::StandardFolderId::DeletedItems);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(w->FolderName(*deleted), "Deleted Items");
    std::string err;
    auto imported = w->CreateFolder(w->IpmSubtree(), "Imported", "IPF.Note", &err);
    ASSERT_TRUE(imported) << err;
    auto sub = w->CreateFolder(*imported, "Sub", "IPF.Note", &err);
    ASSERT_TRUE(sub) << err;
    folders.push_back({"Imported", "IPF.Note", {}});
    folders.push_back({"Imported/Sub", "IPF.Note", {}});
    // Items 1 to 3 go to Imported and item 4 to Sub; the even ones, 2 and 4, carry an attachment.
    for (int i = 1; i <= 4; ++i) {
        ExpectedMessage m = Item("Outlook item " + std::to_string(i), i, i % 2 == 0);
        ASSERT_TRUE(w->AddMessage(i == 4 ? *sub : *imported, ToMapi(m), &err)) << err;
        FolderAt(folders, i == 4 ? "Imported/Sub" : "Imported")->messages.push_back(m);
    }
    ExpectedMessage binned = Item("Binned", 5);
    ASSERT_TRUE(w->AddMessage(*deleted, ToMapi(binned), &err)) << err;
    FolderAt(folders, "Deleted Items")->messages.push_back(binned);
    ASSERT_TRUE(w->Close(&err)) << err;
    ExpectReadersSee(path, ipm, folders, dir);

    auto again = Reopen(path);
    ASSERT_TRUE(again);
    deleted = again->StandardFolder(pst::StandardFolderId::DeletedItems);
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(again->DeleteMessages(*deleted, again->MessageIds(*deleted), &err)) << err;
    FolderAt(folders, "Deleted Items")->messages.clear();
    auto importedAgain = again->FindSubfolder(again->IpmSubtree(), "Imported");
    ASSERT_TRUE(importedAgain);
    std::vector<uint32_t> ids = again->MessageIds(*importedAgain);
    ASSERT_EQ(ids.size(), 3u);
    // The middle one of three goes, "Outlook item 2" with its attachment, so its neighbours on
    // both sides have to survive. The expectation drops the same position below.
    ASSERT_TRUE(again->DeleteMessages(*importedAgain, {ids[1]}, &err)) << err;
    auto& items = FolderAt(folders, "Imported")->messages;
    items.erase(items.begin() + 1);
    ASSERT_TRUE(again->Close(&err)) << err;
    ExpectReadersSee(path, ipm, folders, dir);
}

TEST(PstUpdate, FileThatIsNoStoreIsRefusedAndLeftAlone) {
    TempDir dir;
    OwnStore s = MakeOwnStore(dir, "base.pst");
    std::string good;
    {
        std::ifstream in(s.path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badCrc = good;
    // Flipping a bit changes the byte whatever it held, which writing a fixed value would not
    // ensure.
    badCrc[40] ^= 1;  // dwUnique, covered by both header checksums
    std::string noMagic = good;
    noMagic[0] = 'X';
    // The start of the file stays as it was, magic included, so the refusal has to come from what
    // is cut off.
    std::string truncated = good.substr(0, good.size() / 2);
    const Case cases[] = {{"text", std::string(100000, 'x')},
                          {"empty", std::string()},
                          {"bad header checksum", badCrc},
                          {"no magic", noMagic},
                          {"truncated", truncated}};
    for (const auto& c : cases) {
        std::string path = dir.file("bad.pst");
        WriteFile(path, c.bytes);
        std::string err;
        // The pointer returned by Open is a temporary and gone at the end of this statement, so
        // the bytes read back below also include anything its destruction might have written.
        EXPECT_FALSE(pst::PstWriter::Open(path, &err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
        std::ifstream in(path, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, c.bytes) << c.name << ": the file was changed";
    }
    std::string err;
    EXPECT_FALSE(pst::PstWriter::Open(dir.file("missing.pst"), &err));
    EXPECT_FALSE(pst::PstWriter::Open(dir.path(), &err)) << "a folder";
}

// ---- killed while updating

// The updates the child makes, one commit each; State(k) is the store after k of them.
struct KillScript {
    OwnStore base;
    std::vector<std::vector<ExpectedFolder>> states;
};

// Has to match the cases in RunStep and the list from KillStates, which holds one state more: the
// store before the first step.
constexpr int kSteps = 4;

// Runs step `k` (0-based) on the open store; false on failure.
bool RunStep(pst::PstWriter& w, int k) {
    std::string err;
    auto alpha = w.FindSubfolder(w.IpmSubtree(), "Alpha");
    auto beta = w.FindSubfolder(w.IpmSubtree(), "Beta");
    if (!alpha || !beta) return false;
    switch (k) {
        case 0: return w.AddMessage(*alpha, ToMapi(Item("Added 1", 21, true)), &err);
        case 1: {
            // The first id is Old 1, the same message KillStates erases from the front of Alpha.
            auto ids = w.MessageIds(*alpha);
            return !ids.empty() && w.DeleteMessages(*alpha, {ids[0]}, &err);
        }
        case 2: return w.CreateFolder(*beta, "Made", "IPF.Note", &err).has_value();
        case 3: {
            auto made = w.FindSubfolder(*beta, "Made");
            return made && w.AddMessage(*made, ToMapi(Item("Added 2", 22)), &err);
        }
    }
    return false;
}

// Mirrors RunStep on the expected side: s is changed step by step and a copy is kept after each,
// so index k is the store after k steps. A change to a step has to be made in both functions.
std::vector<std::vector<ExpectedFolder>> KillStates(const OwnStore& base) {
    std::vector<std::vector<ExpectedFolder>> states{base.folders};
    auto s = base.folders;
    FolderAt(s, "Alpha")->messages.push_back(Item("Added 1", 21, true));
    states.push_back(s);
    // The reference is used up before the push_back of "Beta/Made", which may move the folders and
    // leave it dangling.
    auto& alpha = FolderAt(s, "Alpha")->messages;
    alpha.erase(alpha.begin());
    states.push_back(s);
    s.push_back({"Beta/Made", "IPF.Note", {}});
    states.push_back(s);
    FolderAt(s, "Beta/Made")->messages.push_back(Item("Added 2", 22));
    states.push_back(s);
    return states;
}

// Globals, because the hook is a plain function without an argument to carry state. The child sets
// them in its own memory after the fork, so the parent's copies stay at 0.
int g_killAt = 0;
int g_syscalls = 0;
void CountOrKill() {
    // Counts first, so the first call is number 1 and a g_killAt of 0 matches none. SIGKILL cannot
    // be caught: no destructor or cleanup runs, while writes already handed to the kernel stay in
    // the file.
    if (++g_syscalls == g_killAt) raise(SIGKILL);
}

// Forks a child that opens `path` and runs the steps, killed before its
// `killAt`-th write or sync (0: never). Gives the steps the child reported as
// done and, through `syscalls`, how many writes and syncs it made.
int RunChild(const std::string& path, int killAt, int* syscalls, bool* killed) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    // The child leaves through _exit on each path. Returning would run the rest of the test a
    // second time and destroy the parent's temporary folder from here.
    if (pid == 0) {
        close(fds[0]);
        std::string err;
        // One B-tree page of each tree in memory and table blocks dropped after
        // each commit: every commit drops pages and blocks and the next reads
        // them back, so a kill can also land between those.
        pst::ndb::BTree::SetDefaultCacheLimit(1);
        pst::ltp::Heap::SetDefaultDropAfter(1);
        auto w = pst::PstWriter::Open(path, &err);
        if (!w) _exit(3);
        // Set after Open, so the count starts with the first step and what Open itself does is not
        // a kill point.
        g_killAt = killAt;
        g_syscalls = 0;
        pst::ndb::FileIo::SetSyscallHookForTesting(&CountOrKill);
        for (int k = 0; k < kSteps; ++k) {
            if (!RunStep(*w, k)) _exit(4);
            // Sent once the step has returned, so a step the parent hears of is complete. The
            // report goes straight to the pipe and not through FileIo, so it is not counted.
            int32_t report[2] = {k + 1, g_syscalls};
            if (write(fds[1], report, sizeof report) != sizeof report) _exit(5);
        }
        // Close may write too, so a kill can land here with all steps reported. The report after
        // it brings the count up to date, so the total includes these calls.
        if (!w->Close(&err)) _exit(6);
        int32_t report[2] = {kSteps, g_syscalls};
        (void)!write(fds[1], report, sizeof report);
        _exit(0);
    }
    // The parent has to give up its write end, or read would not see the end of the pipe after the
    // child is gone and the loop below would hang.
    close(fds[1]);
    int done = 0;
    int32_t report[2];
    // The last report wins. A child killed within its first step sends none, which leaves done at
    // 0 and the caller's count untouched.
    while (read(fds[0], report, sizeof report) == ssize_t(sizeof report)) {
        done = report[0];
        *syscalls = report[1];
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // An end other than SIGKILL or exit code 0 is a failure of the test's own steps, given as -1
    // so that it is not taken for a kill.
    if (!*killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return -1;
    return done;
}

TEST(PstUpdateKilled, EveryKillPointLeavesTheStoreBeforeOrAfterTheInterruptedCall) {
    REQUIRE_OUTSIDE_READERS("python3:pypff");  // to tell the states apart
    TempDir dir;
    OwnStore base = MakeOwnStore(dir, "base.pst");
    auto states = KillStates(base);

    // A full run counts the writes and syncs, and ends in the last state.
    std::string full = dir.file("full.pst");
    std::filesystem::copy_file(base.path, full);
    int total = 0;
    bool killed = false;
    // The number of calls found here sets the range of kill points for the loop. That works
    // because later runs start from the same bytes and take the same steps.
    ASSERT_EQ(RunChild(full, 0, &total, &killed), kSteps);
    ASSERT_FALSE(killed);
    ASSERT_GT(total, kSteps * 2);
    std::cout << "the steps make " << total << " writes and syncs; the child is killed before each\n";
    ExpectReadersSee(full, base.ipm, states[kSteps], dir);

    // Collects the states met, 0 to 4; the loop must have met all five by its end.
    std::set<int> statesSeen;
    for (int killAt = 1; killAt <= total; ++killAt) {
        SCOPED_TRACE("killed before write or sync " + std::to_string(killAt) + " of " + std::to_string(total));
        std::string path = dir.file("killed.pst");
        // copy_file refuses an existing target, and each pass has to start from the base store,
        // not from what the last kill left.
        std::filesystem::remove(path);
        std::filesystem::copy_file(base.path, path);
        int calls = 0;
        int done = RunChild(path, killAt, &calls, &killed);
        ASSERT_GE(done, 0);
        // Fails if this run made fewer calls than the counted one and so ended before its kill
        // point.
        ASSERT_TRUE(killed);
        ASSERT_LT(done, kSteps + 1);
        // The interrupted step either left no trace or is complete.
        int state = -1;
        // Tries the state after the reported steps first. With done = 2 that is the store without
        // "Made"; if it does not match, the store with it is accepted, as the commit may have
        // landed before the report. After the last step there is no next state to try.
        std::string before = Report("pypff", path, base.ipm, states[done], dir);
        if (before.empty()) {
            state = done;
        } else if (done < kSteps && Report("pypff", path, base.ipm, states[done + 1], dir).empty()) {
            state = done + 1;
        }
        ASSERT_GE(state, 0) << "pypff sees neither the state before nor after step " << done + 1 << ":\n" << before;
        statesSeen.insert(state);
        // pypff has just agreed with this state, so the other two are asked.
        ExpectReadersSee(path, base.ipm, states[state], dir, {"pffexport", "readpst"});
        // The store stays open to updates.
        std::string err;
        // Opened in the parent, where the hook was not set, so this session runs without a kill
        // point. The killed store has to open as it is, with no repair step before.
        auto w = pst::PstWriter::Open(path, &err);
        ASSERT_TRUE(w) << err;
        auto beta = w->FindSubfolder(w->IpmSubtree(), "Beta");
        ASSERT_TRUE(beta);
        ExpectedMessage after = Item("After the kill", 30);
        ASSERT_TRUE(w->AddMessage(*beta, ToMapi(after), &err)) << err;
        ASSERT_TRUE(w->Close(&err)) << err;
        // A copy, as the same state serves later kill points and must not gain this extra message.
        auto expected = states[state];
        FolderAt(expected, "Beta")->messages.push_back(after);
        ExpectReadersSee(path, base.ipm, expected, dir, {"pypff"});
    }
    // The kill points cover every step.
    EXPECT_EQ(statesSeen.size(), size_t(kSteps) + 1);
}

}  // namespace
}  // namespace psttest
