// Saving the fixture archive to every target: EML and MBOX files read by Python, PST stores
// written by the real agent and read by pypff and readpst (also split), IMAP mailboxes of a
// private Dovecot, and an Outlook Express store read by undbx.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "engine/bridge_msg_converter.h"
#include "engine/oe_store.h"
#include "engine/imap_upload.h"
#include "engine/save_job.h"
#include "engine/save_services.h"
#include "olm/archive_converter.h"
#include "olm/item_dump.h"
#include "olm/memory_tree.h"
#include "olm/save_targets.h"
#include "platform/mime/email.h"
#include "olm_test_util.h"
#include "tests/common/address_limit.h"
#ifdef OLM_WITH_DOVECOT
#include "dovecot_harness.h"
#include "tests/common/outside_readers.h"
#endif

using namespace olmtest;

namespace {

// The agent and the tests of this program share one private runtime folder of their own,
// so that no other program's exchange files meet ours.
struct PrivateRuntime {
    // Must run before anything looks up the runtime folder. The mode is replaced rather than added
    // to, which leaves access to the owner alone, as a runtime folder requires. Building this
    // object again is harmless, because it sets the same folder and the same value.
    PrivateRuntime() {
        fs::path dir = TestFolder() / "runtime";
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
};

// The order of the members matters: runtime comes first, so that the environment is set before the
// converter is built. The constructor's body runs after all member initialisers, so the false
// given to ok below does not undo its result. Tests must check ok before they use the tree.
struct Opened {
    PrivateRuntime runtime;
    COlmArchiveConverter converter{"", ""};
    COlmMemoryTree tree;
    explicit Opened(const char* variant = "standard") {
        ok = converter.OpenArchiveFile(Fixture(variant)) && converter.ReadArchive(0, &tree, true);
    }
    bool ok = false;
};

// The extension is compared with its case, so ".MBOX" and ".mbox" differ. A folder that does not
// exist makes the iterator throw, so the callers create theirs first. Sorting is by text, because
// directory order is not fixed, and it puts 10.eml before 2.eml.
std::vector<fs::path> FilesBelow(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A failed import writes only to the error stream, which is thrown away, so the output is then
// empty and differs from "1\n".
bool HavePython(const char* module) {
    return fs::exists("/usr/bin/python3") &&
           CommandOutput(std::string("/usr/bin/python3 -c 'import ") + module + "; print(1)' 2>/dev/null") == "1\n";
}

// The fixture's "Lost attachment" refers to an attachment the archive does not hold: the
// mail is saved without it, counted as saved, and its note names both; nothing failed, but
// the save is not reported as a success.
void ExpectOnlyTheLostAttachment(const OLM_SAVE_ENDING& e) {
    EXPECT_TRUE(e.error.empty()) << e.Text();
    EXPECT_FALSE(e.stopped);
    // The note alone is enough to make this false, although the error text is empty and no item
    // failed.
    EXPECT_FALSE(e.Succeeded());
    EXPECT_EQ(e.failed, 0) << e.Text();
    EXPECT_TRUE(e.failures.empty()) << e.Text();
    EXPECT_TRUE(e.archiveProblems.empty()) << e.Text();
    // A fatal check in a helper returns from the helper only, and the calling test goes on. It is
    // fatal here because the lines below index the first note.
    ASSERT_EQ(e.notes.size(), 1u) << e.Text();
    EXPECT_NE(e.notes[0].find("\"Lost attachment\""), std::string::npos) << e.notes[0];
    EXPECT_NE(e.notes[0].find("\"gone.png\""), std::string::npos) << e.notes[0];
    EXPECT_NE(e.Text().find(e.notes[0]), std::string::npos) << e.Text();
}

}  // namespace

TEST(OlmSaveHelpers, PathsAndLimits) {
    // Each forbidden character becomes one underscore, so the length stays the same. The control
    // character at the end of the next example counts as forbidden too.
    EXPECT_EQ(olm::ReplaceInvalidPathChars("Sent: Old/2024"), "Sent_ Old_2024");
    EXPECT_EQ(olm::ReplaceInvalidPathChars("a*b?c<d>e|f\"g\x01"), "a_b_c_d_e_f_g_");
    // With an underscore in front, ".." is an ordinary name and cannot lead to the parent folder.
    // An empty level would vanish from the path, so it becomes "_".
    EXPECT_EQ(olm::SafeFolderLevel(".."), "_..");
    EXPECT_EQ(olm::SafeFolderLevel(""), "_");
    EXPECT_EQ(olm::SafeFolderLevel("Inbox"), "Inbox");
    std::time_t t = 1765806365;  // 2025-12-15 13:46:05 UTC
    // The timestamp is written in local time, so the zone is fixed for this check. It uses dots
    // between the hours, minutes and seconds, since a colon is one of the characters replaced in
    // folder names.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(olm::GetTimestampText(t), "15.12.2025 13.46.05");
    unsetenv("TZ");
    tzset();
    fs::path dir = TestFolder() / "unique";
    fs::create_directories(dir / "Report.EML");
    std::ofstream(dir / "Mail.Eml") << "x";
    std::ofstream(dir / "Mail(1).Eml") << "x";
    // Both "Mail.Eml" and "Mail(1).Eml" are taken, so the next free number is 2, placed before the
    // extension. "Report.EML" is a folder: it counts as taken as well, but its number goes after
    // the whole name.
    EXPECT_EQ(olm::MakeUniquePath((dir / "Mail.Eml").string()), (dir / "Mail(2).Eml").string());
    EXPECT_EQ(olm::MakeUniquePath((dir / "New.eml").string()), (dir / "New.eml").string());
    EXPECT_EQ(olm::MakeUniquePath((dir / "Report.EML").string()), (dir / "Report.EML(1)").string());
    EXPECT_EQ(olm::SplitLimit(1), 1073741824);
    // The choices are not proportional to the size: 1 stands for 1 GiB but 16 for 45 GiB. That is
    // 48318382080 bytes, which does not fit in 32 bits. Choices outside the range, such as 0 and
    // 17, give 0.
    EXPECT_EQ(olm::SplitLimit(16), 45 * 1073741824LL);
    EXPECT_EQ(olm::SplitLimit(0), 0);
    EXPECT_EQ(olm::SplitLimit(17), 0);
}

// A big attachment goes from the archive into the message file in pieces: the save succeeds
// with far less memory than the attachment's size, the attachment comes back byte for byte
// and the small mails after it are saved too.
TEST(OlmSave, BigAttachmentIsSavedExactlyWithoutBeingHeldWhole) {
    std::string archive = (TestFolder() / "big.olm").string();
    int status = 0;
    CommandOutput("/usr/bin/python3 " + ShellQuote(OLM_FIXTURE) + " " + ShellQuote(archive) + " big 64", &status);
    ASSERT_EQ(status, 0);
    // unzip reads the attachment independently of the converter, which gives the bytes to compare
    // with. This happens before the memory cap, as the text takes 64 << 20 = 67108864 bytes.
    std::string expected = CommandOutput("unzip -p " + ShellQuote(archive) + " '*/big.bin'");
    ASSERT_EQ(expected.size(), 64u << 20);
    PrivateRuntime runtime;
    fs::path dest = TestFolder() / "big-out";
    fs::create_directories(dest);
    // The converter and the tree are made inside the lambda, so opening and reading the archive
    // count against the memory cap as well as the save itself.
    auto save = [&] {
        COlmArchiveConverter converter{"", ""};
        COlmMemoryTree tree;
        if (!converter.OpenArchiveFile(archive) || !converter.ReadArchive(0, &tree, true)) return false;
        SAVE_SERVICES services;
        converter.m_nOutputType = OUTPUT_EML;
        OLM_SAVE_ENDING e = converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
        return e.saved == 4 && e.failed == 0;
    };
    if (mm::test::kAddressLimitWorks) {
        mime::Email warm;  // the mail kit set up before the cap
        ASSERT_TRUE(warm.LoadFromMemory("Subject: x\r\n\r\nx"));
        // The cap of 40 << 20 = 41943040 bytes is smaller than the attachment's 67108864, so a
        // save that held it in one piece could not succeed.
        ASSERT_TRUE(mm::test::SucceedsWithin(40u << 20, save)) << "the save needed the whole attachment in memory";
    } else {
        ASSERT_TRUE(save());
    }
    auto emls = FilesBelow(dest, ".eml");
    ASSERT_EQ(emls.size(), 4u);
    int found = 0;
    for (const fs::path& p : emls) {
        mime::Email email;
        ASSERT_TRUE(email.LoadEml(p.string())) << p;
        for (const mime::Attachment& a : email.Attachments()) {
            EXPECT_EQ(a.filename, "big.bin");
            // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two texts
            // of 64 MiB.
            EXPECT_TRUE(a.data == expected) << "the big attachment changed";
            ++found;
        }
    }
    // Without this count, a save that dropped the attachment would pass, because the loop above
    // would have nothing to compare.
    EXPECT_EQ(found, 1);
}

// Saves started at the same moment into one destination (so in the same second, with the same
// time-stamped names) each get folders of their own, holding only their own items.
TEST(OlmSave, SavesAtOnceIntoOneDestinationGetFoldersOfTheirOwn) {
    constexpr int kJobs = 8;
    std::vector<std::unique_ptr<Opened>> opened;
    for (int j = 0; j < kJobs; ++j) {
        // Opened one after another on this thread, because PrivateRuntime changes the environment
        // and Fixture() fills a static map without a lock. The pointers keep each converter at a
        // fixed address while the vector grows.
        opened.push_back(std::make_unique<Opened>());
        ASSERT_TRUE(opened.back()->ok);
        opened.back()->converter.m_nOutputType = OUTPUT_EML;
    }
    for (int round = 0; round < 3; ++round) {
        fs::path dest = TestFolder() / ("at-once-" + std::to_string(round));
        fs::create_directories(dest);
        // Sized before the threads start, so that each job writes only its own element and no lock
        // is needed. The elements are read after all the threads have been joined.
        std::vector<OLM_SAVE_ENDING> endings(kJobs);
        std::atomic<int> ready{0};
        std::vector<std::thread> jobs;
        for (int j = 0; j < kJobs; ++j)
            jobs.emplace_back([&, j] {
                SAVE_SERVICES services;
                // Each job reports itself and then waits until all eight have done so. The saves
                // therefore start as close together as possible, which makes equal time stamps
                // likely.
                ++ready;
                while (ready < kJobs) std::this_thread::yield();
                endings[j] = opened[j]->converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
            });
        for (std::thread& t : jobs) t.join();
        std::map<std::string, int> owners;
        for (int j = 0; j < kJobs; ++j) {
            EXPECT_EQ(endings[j].saved, 13) << round << "/" << j << ": " << endings[j].Text();
            for (const std::string& f : endings[j].targetFolders) {
                // emplace keeps the first owner of a folder, so on a clash at->second is the job
                // that had it already. A job that lists one folder twice fails here too.
                auto [at, added] = owners.emplace(f, j);
                EXPECT_TRUE(added) << round << ": jobs " << at->second << " and " << j << " share " << f;
            }
        }
        // Every folder holds the items of one save only: 13 per job, in 1.eml, 2.eml ...
        EXPECT_EQ(FilesBelow(dest, ".eml").size(), size_t(13 * kJobs)) << round;
        // A parenthesis would mean that a name such as 1.eml was already taken and had been
        // numbered as MakeUniquePath does. Two saves would then have written into one folder even
        // if the lists of target folders looked distinct.
        for (const auto& e : fs::recursive_directory_iterator(dest))
            if (e.is_regular_file()) EXPECT_EQ(e.path().filename().string().find('('), std::string::npos) << e.path();
    }
}

// EML: one time-stamped folder per archive folder, n.eml per item; a second save in the
// same second gets folders of its own.
TEST(OlmSave, EmlFilesInTimeStampedFolders) {
    Opened o;
    ASSERT_TRUE(o.ok);
    fs::path dest = TestFolder() / "eml-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    o.converter.m_nOutputType = OUTPUT_EML;
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 13);
    // The second save uses the same converter and destination at once, so its time stamps will
    // usually equal the first one's. The 26 files counted below, 2 x 13, show that nothing was
    // overwritten.
    OLM_SAVE_ENDING again = o.converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
    EXPECT_EQ(again.saved, 13);
    auto emls = FilesBelow(dest, ".eml");
    EXPECT_EQ(emls.size(), 26u);
    std::set<std::string> folders(e.targetFolders.begin(), e.targetFolders.end());
    for (const std::string& f : again.targetFolders) EXPECT_EQ(folders.count(f), 0u) << f;
    // Inbox: "Accounts/Alice@example.com/Inbox<dd.mm.yyyy hh.mm.ss>/1.eml ... 3.eml".
    fs::path inbox;
    for (const std::string& f : e.targetFolders)
        if (fs::path(f).filename().string().rfind("Inbox", 0) == 0) inbox = f;
    ASSERT_FALSE(inbox.empty());
    EXPECT_EQ(inbox.parent_path(), dest / "Accounts" / "Alice@example.com");
    // The time of the save is not known here, so only the length is compared: 5 characters for the
    // name and 19 for the stamp, 24 in all. A number added to make the name unique would show up
    // as extra length.
    EXPECT_EQ(inbox.filename().string().size(), std::string("Inbox15.12.2025 13.46.05").size());
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(inbox / (std::to_string(n) + ".eml"))) << n;
    EXPECT_FALSE(fs::exists(inbox / "4.eml"));
    // Items that are not mail are rebuilt into readable messages.
    REQUIRE_OUTSIDE_READERS("python3:email");
    fs::path calendar;
    for (const std::string& f : e.targetFolders)
        if (fs::path(f).filename().string().rfind("Calendar", 0) == 0) calendar = f;
    std::string out = CommandOutput(
        "/usr/bin/python3 -c 'import email,sys; m=email.message_from_binary_file(open(sys.argv[1],\"rb\"));"
        " print(m[\"Subject\"])' " +
        ShellQuote((calendar / "1.eml").string()));
    // The prefix is spelled this way in the converter's messages, and the check of the IMAP
    // mailboxes expects the same spelling. Correcting it in one place breaks both tests.
    EXPECT_EQ(out, "CALENDER:Design review\n");
    // The event keeps its description, then its fields, dates as local times; its organizer
    // is the sender. The first mail keeps both of its bodies.
    const char* dump =
        "import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "print('from=' + str(m['from']))\n"
        "print('plain=' + m.get_body(('plain',)).get_content().replace('\\r\\n', '|').replace('\\n', '|'))\n"
        "h = m.get_body(('html',))\n"
        "print('html=' + (h.get_content().replace('\\r\\n', '|').replace('\\n', '|') if h else '<none>'))\n";
    // The zone set here reaches only the Python process that reads the file. The local times
    // inside the message were written earlier, by this process.
    std::string event = CommandOutput("TZ=UTC /usr/bin/python3 -c " + ShellQuote(dump) + " " +
                                      ShellQuote((calendar / "1.eml").string()));
    EXPECT_NE(event.find("from=Dana Organizer <dana@example.com>"), std::string::npos) << event;
    size_t agenda = event.find("plain=Agenda: the");
    size_t start = event.find("START TIME : ");
    EXPECT_NE(agenda, std::string::npos) << event;
    EXPECT_NE(start, std::string::npos) << event;
    // Finding both texts is not enough: the description has to come before the list of fields that
    // the converter adds.
    EXPECT_LT(agenda, start) << event;
    EXPECT_NE(event.find("Location : Room 4 <east>"), std::string::npos) << event;
    EXPECT_NE(event.find("All Attendees : "), std::string::npos) << event;
    // A FILETIME counts steps of 100 ns since 1601, so an 18-digit value beginning with 1307 falls
    // between March and June 2015. Such a number in the text would mean that a date went in
    // without being converted.
    EXPECT_EQ(event.find("1307"), std::string::npos) << "a raw FILETIME\n" << event;
    std::string mail = CommandOutput("/usr/bin/python3 -c " + ShellQuote(dump) + " " +
                                     ShellQuote((inbox / "1.eml").string()));
    EXPECT_NE(mail.find("plain=See the report."), std::string::npos) << mail;
    EXPECT_NE(mail.find("html=<html><body><p>See the <b>report</b>.</p></body></html>"), std::string::npos) << mail;
}

// A damaged archive: the ending says once that it is damaged and names every entry that
// was passed over; the items that could be read are counted as items, one each.
TEST(OlmSave, DamagedArchiveIsNamedOnceInTheEnding) {
    Opened o("hostile-names");
    ASSERT_TRUE(o.ok);
    // Taken before the save, so that the comparison below shows the ending hands on exactly the
    // problems found while reading. Opening and reading succeed in spite of them.
    const std::vector<std::string> problems = o.converter.ArchiveProblems();
    ASSERT_FALSE(problems.empty());
    fs::path dest = TestFolder() / "damaged-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    o.converter.m_nOutputType = OUTPUT_EML;
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
    EXPECT_FALSE(e.Succeeded());
    EXPECT_EQ(e.archiveProblems, problems);
    const std::string text = e.Text();
    const std::string damaged = "the archive is damaged";
    ASSERT_NE(text.find(damaged), std::string::npos) << text;
    // The search resumes one character after the first hit, so any second mention is found. The
    // sentence belongs to the archive and must not be repeated for each entry.
    EXPECT_EQ(text.find(damaged, text.find(damaged) + 1), std::string::npos) << text;
    for (const std::string& p : problems) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    EXPECT_EQ(size_t(e.failed), e.failures.size()) << text;
    // The count is held against the files on disk. The check after it keeps the test from passing
    // when both are zero.
    EXPECT_EQ(size_t(e.saved), FilesBelow(dest, ".eml").size()) << text;
    EXPECT_GT(e.saved, 0) << text;
}

// MBOX: one file per folder that Python's mailbox reads with the right count, a body line
// beginning "From " included.
TEST(OlmSave, MboxFilesReadByPython) {
    REQUIRE_OUTSIDE_READERS("python3:mailbox");
    Opened o;
    ASSERT_TRUE(o.ok);
    fs::path dest = TestFolder() / "mbox-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    o.converter.m_nOutputType = OUTPUT_MBOX;
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
    ExpectOnlyTheLostAttachment(e);
    // The extension is upper case here, and the box files carry the plain folder name without a
    // time stamp, so the exact names below can be expected.
    auto boxes = FilesBelow(dest, ".MBOX");
    std::string args;
    for (const fs::path& b : boxes) args += " " + ShellQuote(b.string());
    std::string script =
        "import mailbox, sys\n"
        "for p in sys.argv[1:]:\n"
        "    box = mailbox.mbox(p)\n"
        "    subjects = [m['Subject'] for m in box]\n"
        "    print(p.split('/')[-1], len(box), subjects)\n";
    fs::path py = TestFolder() / "read_mbox.py";
    std::ofstream(py) << script;
    std::string out = CommandOutput("/usr/bin/python3 " + ShellQuote(py.string()) + args);
    EXPECT_NE(out.find("Inbox.MBOX 3 ['Quarterly report', 'Plain note', 'Lost attachment']"), std::string::npos) << out;
    EXPECT_NE(out.find("Address Book.MBOX 2 "), std::string::npos) << out;
    EXPECT_NE(out.find("Calendar.MBOX 3 "), std::string::npos) << out;
    EXPECT_NE(out.find("Deleted Items_olm.MBOX 1 "), std::string::npos) << out;
    std::string inbox;
    for (const fs::path& b : boxes)
        if (b.filename() == "Inbox.MBOX") inbox = ReadFile(b.string());
    // A body line that starts with "From " would be read as the beginning of another message, so
    // it gets a ">" in front. Unquoted, it would make Python count more than three mails in this
    // box.
    EXPECT_NE(inbox.find("\n>From the start"), std::string::npos);
    // Searching backwards from position 0 is a test for a prefix. The separator line is a fixed
    // text that does not depend on the mail, with the day padded to two columns, hence the two
    // spaces before the 8.
    EXPECT_EQ(inbox.rfind("From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n", 0), 0u);
}

// Selected rows: each source path's items in a folder of their own, numbered from 1.
TEST(OlmSave, SelectedItemsKeepEachSourceApart) {
    Opened o;
    ASSERT_TRUE(o.ok);
    int64_t inboxIndex = -1, sentIndex = -1;
    GetFolderItemInfo* inbox = o.converter.FindFolderInfo(olm::FindTreePath(o.tree, "Accounts/Alice@example.com/Inbox"),
                                                          &inboxIndex);
    GetFolderItemInfo* sent = o.converter.FindFolderInfo(
        olm::FindTreePath(o.tree, "Accounts/Alice@example.com/Sent Items"), &sentIndex);
    ASSERT_TRUE(inbox && sent);
    // The rows of the two sources are interleaved on purpose: first, second, first. Grouping by
    // source path must bring the third row back to the folder of the first, as its 2.eml. Starting
    // a new folder at each change of source would give three folders and not two.
    o.converter.m_selectedRows = {
        {"/archives/first.olm", inbox->entryReferences[0], inboxIndex, "", ""},
        {"/archives/second.olm", sent->entryReferences[0], sentIndex, "", ""},
        {"/archives/first.olm", inbox->entryReferences[3], inboxIndex, "", ""},
    };
    o.converter.m_bShowSelectedRecord = true;
    o.converter.m_nOutputType = OUTPUT_EML;
    fs::path dest = TestFolder() / "selected-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, false, false, dest.string(), 0, 0, "", services);
    // A full success, unlike the saves of the whole archive, because the mail with the lost
    // attachment is not among the selected rows.
    EXPECT_TRUE(e.Succeeded()) << e.Text();
    ASSERT_EQ(e.targetFolders.size(), 2u);
    EXPECT_EQ(fs::path(e.targetFolders[0]).filename().string().rfind("first.olm", 0), 0u);
    EXPECT_TRUE(fs::exists(fs::path(e.targetFolders[0]) / "1.eml"));
    EXPECT_TRUE(fs::exists(fs::path(e.targetFolders[0]) / "2.eml"));
    EXPECT_TRUE(fs::exists(fs::path(e.targetFolders[1]) / "1.eml"));
    EXPECT_EQ(FilesBelow(dest, ".eml").size(), 3u);

    // A server cannot take selected items: refused with a message.
    std::string shown;
    services.m_showMessage = [&](const std::string& t) { shown = t; };
    // The factory hands out no session, so nothing could be uploaded even if the call got as far
    // as asking for one.
    services.m_makeImapSession = []() -> std::unique_ptr<IImapSession> { return nullptr; };
    OLM_SAVE_ENDING imap = o.converter.SaveToImapServer("u", "secret-pw", "127.0.0.1", 993, false, services);
    EXPECT_FALSE(imap.Succeeded());
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(imap.saved, 0);
}

// A destination too long for the target folder: the message is shown and the folder browser
// asked again until a usable folder is chosen; cancelling it stops the save.
TEST(OlmSave, TooLongDestinationAsksForAnotherFolder) {
    Opened o;
    ASSERT_TRUE(o.ok);
    // Only the Inbox stays checked, which is why three items are expected below and why the note
    // about the lost attachment still appears.
    o.tree.CheckAll(false);
    OlmNode inbox = olm::FindTreePath(o.tree, "Accounts/Alice@example.com/Inbox");
    ASSERT_NE(inbox, 0u);
    o.tree.SetCheck(inbox, true);
    o.converter.m_nOutputType = OUTPUT_EML;
    // Two levels of 100 characters make the path long while each single name stays within the 255
    // bytes that Linux file systems commonly allow. The folder can really be created, so the
    // refusal comes from the converter's own limit and not from the system.
    fs::path tooLong = TestFolder() / std::string(100, 'L') / std::string(100, 'o');
    fs::create_directories(tooLong);
    fs::path stillTooLong = TestFolder() / std::string(100, 'S') / std::string(100, 't');
    fs::path usable = TestFolder() / "short";
    fs::create_directories(usable);

    std::vector<std::string> shown;
    std::vector<std::string> answers = {stillTooLong.string(), usable.string()};
    size_t asked = 0;
    SAVE_SERVICES services;
    services.m_showMessage = [&](const std::string& t) { shown.push_back(t); };
    // The answers are given in order, and once they run out an empty text stands for a cancelled
    // dialog. A converter that kept asking would therefore end rather than loop for ever.
    services.m_browseForFolder = [&]() { return asked < answers.size() ? answers[asked++] : std::string(); };
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, false, false, tooLong.string(), 0, 0, "", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 3);
    // The given destination and the first answer are both refused, so there are two messages and
    // two questions. The second answer is accepted without a further message.
    EXPECT_EQ(asked, 2u);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "The provided path is too long to create\nPlease provide different destination path\n" +
                            tooLong.string() + "/");
    EXPECT_NE(shown[1].find(stillTooLong.string()), std::string::npos);
    EXPECT_EQ(FilesBelow(usable, ".eml").size(), 3u);
    EXPECT_TRUE(FilesBelow(tooLong, ".eml").empty());

    // Cancelled: nothing saved, and the save does not end as a success.
    shown.clear();
    services.m_browseForFolder = []() { return std::string(); };
    OLM_SAVE_ENDING cancelled = o.converter.SaveFolders(0, false, false, tooLong.string(), 0, 0, "", services);
    EXPECT_FALSE(cancelled.Succeeded()) << cancelled.Text();
    EXPECT_EQ(cancelled.saved, 0);
    // One message for the refused destination and no other: after the dialog is cancelled the
    // check is not repeated.
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(FilesBelow(tooLong, ".eml").empty());
}

#ifdef AGENT_PROGRAM
namespace {

// Prints one line per message, the folder path, a tab and the subject. The walk starts below each
// top folder with an empty path, so the top folder's own name does not appear. Equal folders in
// different stores therefore give equal paths, which lets the lines of a split save be compared
// together.
const char* kListStores = R"PY(
import sys, pypff
def walk(folder, path):
    for i in range(folder.number_of_sub_messages):
        m = folder.get_sub_message(i)
        print("%s\t%s" % (path, m.subject or ""))
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        walk(sub, (path + "/" if path else "") + (sub.name or ""))
for p in sys.argv[1:]:
    f = pypff.file()
    f.open(p)
    root = f.get_root_folder()
    for i in range(root.number_of_sub_folders):
        walk(root.get_sub_folder(i), "")
    f.close()
)PY";

// A multiset keeps repeats, so an item stored twice is counted twice. The error output is read
// along with the rest, so a failure of the script turns up as odd lines in the listing.
std::multiset<std::string> ListStores(const std::vector<std::string>& stores) {
    fs::path py = TestFolder() / "list_stores.py";
    std::ofstream(py) << kListStores;
    std::string cmd = "/usr/bin/python3 " + ShellQuote(py.string());
    for (const std::string& s : stores) cmd += " " + ShellQuote(s);
    std::multiset<std::string> lines;
    std::stringstream ss(CommandOutput(cmd + " 2>&1"));
    for (std::string l; std::getline(ss, l);) lines.insert(l);
    return lines;
}

}  // namespace

TEST(OlmSave, PstStoreThroughTheAgent) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    Opened o;
    ASSERT_TRUE(o.ok);
    fs::path dest = TestFolder() / "pst-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    services.m_strAgentProgram = AGENT_PROGRAM;
    // The store's name is the prefix followed by the archive's file name, which Fixture() makes
    // from the variant: "Old_" and "standard" give OLD_STANDARD.PST.
    OLM_SAVE_ENDING e = o.converter.SaveFolders(1, true, false, dest.string(), 0, 0, "Old_", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 13) << e.Text();
    ASSERT_EQ(e.storePaths.size(), 1u) << e.Text();
    // The agent writes the store name in upper case.
    EXPECT_EQ(fs::path(e.storePaths[0]).filename(), "OLD_STANDARD.PST");
    std::multiset<std::string> lines = ListStores(e.storePaths);
    std::string listing;
    for (const std::string& l : lines) listing += l + "\n";
    for (const char* expected :
         {"Accounts/Alice@example.com/Inbox\tQuarterly report", "Accounts/Alice@example.com/Inbox\tPlain note",
          "Accounts/Alice@example.com/Inbox\tLost attachment", "Accounts/Alice@example.com/Sent Items\tSent one",
          "Accounts/Alice@example.com/Deleted Items_olm\tDeleted one", "Local/Calendar\tDesign review",
          "Local/Tasks\tFile taxes", "Local/Notes\tGroceries", "Local/Address Book\tCarol Diaz"})
        EXPECT_EQ(lines.count(expected), 1u) << expected << "\n" << listing;
    size_t local = 0;
    // Each comparison adds 0 or 1. The 8 local items and the 5 under Accounts (three in the Inbox,
    // one sent, one deleted) make up the 13 saved.
    for (const std::string& l : lines) local += l.rfind("Local/", 0) == 0;
    EXPECT_EQ(local, 8u);
    // A second reader, independent of pypff, checks that the folders can be found. Its output is
    // compared by folder name only, and the check is left out where the tool is not available.
    if (mm::test::UseOutsideReader(mm::test::HaveOutsideReader("readpst"), "readpst")) {
        fs::path out = TestFolder() / "readpst";
        fs::create_directories(out);
        std::string log = CommandOutput("/usr/bin/readpst -j 0 -D -S -o " + ShellQuote(out.string()) + " " +
                                        ShellQuote(e.storePaths[0]) + " 2>&1");
        std::set<std::string> folders;
        for (const auto& f : fs::recursive_directory_iterator(out))
            if (f.is_directory()) folders.insert(f.path().filename().string());
        for (const char* name :
             {"Inbox", "Sent Items", "Deleted Items_olm", "Calendar", "Tasks", "Notes", "Address Book"})
            EXPECT_EQ(folders.count(name), 1u) << name << "\n" << log;
    }
}

TEST(OlmSave, SplitStoresHoldEveryItemOnce) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    Opened o;
    ASSERT_TRUE(o.ok);
    fs::path dest = TestFolder() / "split-out";
    fs::create_directories(dest);
    SAVE_SERVICES services;
    services.m_strAgentProgram = AGENT_PROGRAM;
    services.m_nTestSplitLimit = 1;  // every reported size is past it: a new store after each item
    OLM_SAVE_ENDING e = o.converter.SaveFolders(1, true, false, dest.string(), 0, 1, "", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 13) << e.Text();
    ASSERT_GE(e.storePaths.size(), 3u) << e.Text();
    std::multiset<std::string> lines = ListStores(e.storePaths);
    EXPECT_EQ(lines.size(), 13u);
    std::set<std::string> distinct(lines.begin(), lines.end());
    // The total alone would miss an item that was lost while another was stored twice: still 13
    // lines, but only 12 distinct ones. This relies on no two items of the fixture sharing both
    // folder and subject.
    EXPECT_EQ(distinct.size(), lines.size());
}

// PDF: the agent writes n.msg, the bridge's documents route turns it into n.pdf (one office
// kept running for the whole save, with a private profile) and the MSG goes.
TEST(OlmSave, PdfFilesThroughTheDocumentsRoute) {
#ifndef OLM_PSTBRIDGE_LIB
    GTEST_SKIP() << "the bridge library is not built";
#else
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    REQUIRE_OUTSIDE_READERS("/usr/bin/soffice", "/usr/bin/pdftotext");
    Opened o;
    ASSERT_TRUE(o.ok);
    o.tree.CheckAll(false);
    OlmNode inbox = olm::FindTreePath(o.tree, "Accounts/Alice@example.com/Inbox");
    ASSERT_NE(inbox, 0u);
    o.tree.SetCheck(inbox, true);
    fs::path work = TestFolder() / "pdf-route";
    fs::create_directories(work / "config");
    // Gives the office a configuration folder inside the test folder, so the user's own settings
    // stay out of it. The variable remains set for the tests that follow.
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    // Declared before the converter that refers to it, so it is destroyed after it. The explicit
    // unload at the end must likewise come after the save, which is the last use of the converter.
    CPstBridgeLoader bridge;
    ASSERT_TRUE(bridge.LoadFrom(OLM_PSTBRIDGE_LIB, work.string())) << bridge.LastError();
    CBridgeMsgConverter documents(bridge);
    SAVE_SERVICES services;
    services.m_strAgentProgram = AGENT_PROGRAM;
    services.m_pConverter = &documents;
    o.converter.m_nSaveAsCode = SAVE_AS_PDF;
    fs::path dest = work / "out";
    fs::create_directories(dest);
    OLM_SAVE_ENDING e = o.converter.SaveFolders(1, false, false, dest.string(), 0, 0, "", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 3) << e.Text();
    EXPECT_TRUE(FilesBelow(dest, ".msg").empty());
    ASSERT_EQ(e.targetFolders.size(), 1u);
    const char* subjects[] = {"Quarterly report", "Plain note", "Lost attachment"};
    for (int n = 1; n <= 3; ++n) {
        fs::path pdf = fs::path(e.targetFolders[0]) / (std::to_string(n) + ".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << pdf;
        std::string text = CommandOutput("/usr/bin/pdftotext " + ShellQuote(pdf.string()) + " - 2>&1");
        // The files are numbered in the order of the Inbox, so n.pdf must contain subject n. This
        // catches documents that were swapped as well as empty ones.
        EXPECT_NE(text.find(subjects[n - 1]), std::string::npos) << n << ": " << text;
    }
    bridge.Unload();
#endif
}

// The working files of a save through the agent (the messages handed over, the converter's
// scratch files of the last item) are gone when the save ends, whether it saved everything or
// was stopped half-way, while the converter itself lives on.
TEST(OlmSave, NothingOfASaveStaysInTheRuntimeFolder) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    Opened o;
    ASSERT_TRUE(o.ok);
    const fs::path base = TestFolder() / "runtime" / "MailMigrator";
    struct Case {
        const char* what;
        bool store;
        bool stopAfterFirstFile;
    };
    const Case cases[] = {{"msg files", false, false}, {"pst store", true, false}, {"msg files, stopped", false, true}};
    int round = 0;
    for (const Case& c : cases) {
        fs::path dest = TestFolder() / ("leftover-" + std::to_string(++round));
        fs::create_directories(dest);
        SAVE_SERVICES services;
        services.m_strAgentProgram = AGENT_PROGRAM;
        o.converter.m_nSaveAsCode = SAVE_AS_MSG;
        // Holds the folder to watch and whether to stop at all. It reaches the callback as a bare
        // pointer, so it has to live until SaveFolders returns.
        std::pair<fs::path, bool> stop{dest, c.stopAfterFirstFile};
        o.converter.m_pStopContext = &stop;
        o.converter.m_pfnStopRequested = [](void* context) {
            auto* s = static_cast<std::pair<fs::path, bool>*>(context);
            if (!s->second) return false;
            std::error_code ec;
            // The callback looks for a finished file on disk instead of counting calls, so the
            // stop always falls after some output exists and while the working files of the save
            // are still in use.
            for (auto& e : fs::recursive_directory_iterator(s->first, ec))
                if (e.path().extension() == ".msg") return true;
            return false;
        };
        OLM_SAVE_ENDING e = o.converter.SaveFolders(1, c.store, false, dest.string(), 0, 0, "", services);
        // The converter outlives this round but the pair does not, so the callback is taken away
        // before its context goes out of scope.
        o.converter.m_pfnStopRequested = nullptr;
        EXPECT_GT(e.saved, 0) << c.what << ": " << e.Text();
        if (c.stopAfterFirstFile) EXPECT_LT(e.saved, 3) << c.what << ": " << e.Text();
        // Folders may remain, and so may the ".in-use" marker. Any other regular file is a
        // leftover of the save.
        for (const auto& f : fs::recursive_directory_iterator(base))
            EXPECT_FALSE(f.is_regular_file() && f.path().filename() != ".in-use") << c.what << ": " << f.path();
    }
}

// Kills every OutlookAgent below this process; the number killed.
int KillOwnAgents() {
    // Two passes over /proc: the first notes each process's name and parent, the second climbs
    // from every agent towards the root. Only an agent with this process among its ancestors is
    // killed, so agents started by other programs are left alone.
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& d : fs::directory_iterator("/proc")) {
        // Entries such as "self" or "meminfo" give 0 and are skipped. A process may also end
        // before its stat file is read, in which case the line is empty and fails the check for
        // the parentheses.
        const pid_t pid = pid_t(std::atoi(d.path().filename().c_str()));
        if (pid <= 0) continue;
        std::ifstream in(d.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The name may itself contain spaces and parentheses, so its end is the last ")" in the
        // line. After it come a space, the one-letter state and another space, so the parent
        // starts 4 characters on: in "42 (OutlookAgent) S 7" the bracket is at 16 and the 7 at 20.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        name[pid] = stat.substr(open + 1, close - open - 1);
        parent[pid] = pid_t(std::atoi(stat.c_str() + close + 4));
    }
    int killed = 0;
    for (const auto& [pid, comm] : name) {
        if (comm != "OutlookAgent") continue;
        // The climb ends at process 1, or with 0 when a parent is not in the map because it had
        // ended or was never read.
        for (pid_t q = parent[pid]; q > 1; q = parent.count(q) ? parent[q] : 0)
            if (q == ::getpid()) {
                killed += ::kill(pid, SIGKILL) == 0;
                break;
            }
    }
    return killed;
}

// A save whose agent is killed half-way, or whose agent fails every request, ends with its
// working files gone from the runtime folder all the same, and never as a success.
TEST(OlmSave, AKilledOrFailingAgentLeavesNoWorkingFile) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    Opened o;
    ASSERT_TRUE(o.ok);
    const fs::path base = TestFolder() / "runtime" / "MailMigrator";
    // An agent that starts and ends at once, answering nothing.
    const fs::path failing = TestFolder() / "failing-agent";
    { std::ofstream(failing) << "#!/bin/sh\nexit 3\n"; }
    // A new file lacks the right to be executed. The block above has already closed the stream, so
    // the script is complete and no longer open for writing when it is started.
    fs::permissions(failing, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        const char* what;
        bool store;
        bool kill;
    };
    const Case cases[] = {{"msg files, agent killed", false, true},
                          {"pst store, agent killed", true, true},
                          {"msg files, failing agent", false, false},
                          {"pst store, failing agent", true, false}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dest = TestFolder() / ("broken-agent-" + std::to_string(++round));
        fs::create_directories(dest);
        SAVE_SERVICES services;
        services.m_strAgentProgram = c.kill ? std::string(AGENT_PROGRAM) : failing.string();
        services.m_showMessage = [](const std::string&) {};
        o.converter.m_nSaveAsCode = SAVE_AS_MSG;
        // The agent is killed once, when the save reaches a folder's second item; the working
        // files of that moment are counted, to show that there was something to remove.
        struct Kill {
            COlmArchiveConverter* converter;
            fs::path runtime;
            // Also serves as the state of the callback: 0 means the kill is still to come, -1 that
            // this case has none, and a positive number that it is done. If no agent was found the
            // value stays 0 and the next call tries again.
            int killed = 0;
            int workingFiles = 0;
        } kill{&o.converter, base, c.kill ? 0 : -1};
        // The number left by the previous round could already be 2 or more, which would set off
        // the kill before this save had written anything.
        o.converter.m_nItemNumber = 0;
        o.converter.m_pStopContext = &kill;
        o.converter.m_pfnStopRequested = [](void* context) {
            auto* k = static_cast<Kill*>(context);
            if (k->killed == 0 && k->converter->m_nItemNumber >= 2) {
                // Files come and go while the folder is walked, so the iterator reports errors
                // through the code and the loop simply ends on one.
                std::error_code ec;
                for (auto it = fs::recursive_directory_iterator(k->runtime, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                    k->workingFiles += it->is_regular_file() && it->path().filename() != ".in-use";
                // Killed only after the files have been counted, since the converter may start to
                // remove them as soon as it notices the loss.
                k->killed = KillOwnAgents();
            }
            // The save is never asked to stop. It has to find out about the dead agent by itself
            // and still account for the remaining items.
            return false;
        };
        OLM_SAVE_ENDING e = o.converter.SaveFolders(1, c.store, false, dest.string(), 0, 0, "", services);
        o.converter.m_pfnStopRequested = nullptr;
        if (c.kill) {
            EXPECT_GT(kill.killed, 0) << "no agent was running to kill";
            EXPECT_GT(kill.workingFiles, 0);
        }
        EXPECT_FALSE(e.Succeeded()) << e.Text();
        // Items saved before the kill keep their status and all others count as failed, so the sum
        // is the full 13 wherever the kill happened to fall.
        EXPECT_EQ(e.saved + e.failed, 13) << e.Text();
        std::error_code ec;
        // A base folder that does not exist ends the loop at once and passes, since there is then
        // no leftover file.
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            EXPECT_FALSE(it->is_regular_file() && it->path().filename() != ".in-use") << it->path();
    }
}

// A save the owner stops through its stop callback ends as stopped, never as a success, on
// every route: the items it never reached are not saved.
TEST(OlmSave, ASaveStoppedByTheOwnerEndsAsStopped) {
    Opened o;
    ASSERT_TRUE(o.ok);
    struct Case {
        const char* what;
        int route;
        bool store;
    };
    const Case cases[] = {{"eml files", 0, false}, {"msg files", 1, false}, {"pst store", 1, true}};
    int round = 0;
    for (const Case& c : cases) {
        // Skips only the cases that need the agent, so the EML route is tested even where the
        // program is not there.
        if (c.route == 1 && !fs::exists(AGENT_PROGRAM)) continue;
        fs::path dest = TestFolder() / ("stopped-" + std::to_string(++round));
        fs::create_directories(dest);
        SAVE_SERVICES services;
        services.m_strAgentProgram = AGENT_PROGRAM;
        o.converter.m_nOutputType = OUTPUT_EML;
        o.converter.m_nSaveAsCode = SAVE_AS_MSG;
        // The stop is asked for at a folder's second item, once its first one is saved.
        o.converter.m_nItemNumber = 0;
        o.converter.m_pStopContext = &o.converter;
        o.converter.m_pfnStopRequested = [](void* context) {
            // Numbering starts again in each folder, so folders with a single item never trigger
            // this and are saved in full.
            return static_cast<COlmArchiveConverter*>(context)->m_nItemNumber >= 2;
        };
        OLM_SAVE_ENDING e = o.converter.SaveFolders(c.route, c.store, false, dest.string(), 0, 0, "", services);
        o.converter.m_pfnStopRequested = nullptr;
        // Only bounds are checked, because the number saved depends on how many one-item folders
        // come before the first folder with two.
        EXPECT_GE(e.saved, 1) << c.what << ": " << e.Text();
        EXPECT_LT(e.saved, 13) << c.what << ": " << e.Text();
        EXPECT_TRUE(e.stopped) << c.what << ": " << e.Text();
        EXPECT_FALSE(e.Succeeded()) << c.what << ": " << e.Text();
    }
}

// A save whose agent cannot start (no agent, or no destination folder for its store) still
// counts every item it would have saved as failed, with its folder, and tells the reason once.
TEST(OlmSave, MissingAgentIsReportedAndEveryItemCountsAsFailed) {
    Opened o;
    ASSERT_TRUE(o.ok);
    const fs::path file = TestFolder() / "a-file";
    { std::ofstream(file) << "x"; }
    // A null agent means the real program, and a null shown means that the message is not
    // compared. In the last case the destination lies below a regular file, so the system refuses
    // to create the folder and its own words must reach the ending.
    struct Case {
        const char* what;
        bool store;
        const char* agent;
        fs::path dest;
        const char* reason;
        const char* shown;
    };
    const Case cases[] = {
        {"msg files, no agent", false, "no-such-agent", TestFolder() / "x", "the Outlook agent could not be started",
         "Some problem occurs while saving, please make sure that outlook is installed!"},
        {"pst store, no agent", true, "no-such-agent", TestFolder() / "y", "the Outlook agent could not be started",
         nullptr},
        {"pst store below a file", true, nullptr, file / "out", "cannot be made: Not a directory", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SAVE_SERVICES services;
        services.m_strAgentProgram = c.agent ? (TestFolder() / c.agent).string() : std::string(AGENT_PROGRAM);
        std::string shown;
        services.m_showMessage = [&](const std::string& t) { shown = t; };
        o.converter.m_nSaveAsCode = SAVE_AS_MSG;
        OLM_SAVE_ENDING e = o.converter.SaveFolders(1, c.store, false, c.dest.string(), 0, 0, "", services);
        const std::string text = e.Text();
        EXPECT_FALSE(e.Succeeded());
        EXPECT_EQ(e.saved, 0) << text;
        EXPECT_EQ(e.failed, 13) << text;
        size_t told = 0;
        // Counts the mentions by searching on from one character after each hit. Thirteen items
        // fail for one reason, and repeating it for each would bury the folder lines.
        for (size_t at = text.find(c.reason); at != std::string::npos; at = text.find(c.reason, at + 1)) ++told;
        EXPECT_EQ(told, 1u) << text;
        // one line per folder, naming it and its count
        EXPECT_NE(text.find("Accounts\\Alice@example.com\\Inbox\\: 3 items were not saved"), std::string::npos) << text;
        // A count of one takes the singular wording. The folder paths in these lines are written
        // with backslashes, not with the slashes of the target folders.
        EXPECT_NE(text.find("Sent Items\\: 1 item was not saved"), std::string::npos) << text;
        if (c.shown) EXPECT_EQ(shown, c.shown);
    }
}
#endif

#ifdef OLM_WITH_DOVECOT
TEST(OlmSave, ImapMailboxesOfAPrivateDovecot) {
    if (!fs::exists(AGENT_PROGRAM)) GTEST_SKIP() << "no OutlookAgent";
    mmtest::DovecotServer server('/');
    REQUIRE_OUTSIDE_READER(server.Running(), "Dovecot (" + server.StartError() + ")");
    Opened o;
    ASSERT_TRUE(o.ok);
    SAVE_SERVICES services;
    services.m_strAgentProgram = AGENT_PROGRAM;
    services.m_strFolderPrefix = "OLM";
    imap::ImapConnectOptions options;
    // The private server's certificate comes from its own authority, so the client can verify it
    // only with this extra file.
    options.tls.extraCaFile = server.CaFile();
    // Makes a new session for each save. The lambda refers to options, which must therefore
    // outlive every call made with these services.
    services.m_makeImapSession = [&]() -> std::unique_ptr<IImapSession> {
        return std::make_unique<CImapUploadSession>(options);
    };
    o.converter.m_nSaveAsCode = 2001;  // left from an earlier save: an IMAP target uploads EML all the same
    OLM_SAVE_ENDING e = o.converter.SaveToImapServer("olm", mmtest::DovecotServer::Password(), "127.0.0.1",
                                                     server.TlsPort(), false, services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 13) << e.Text();
    EXPECT_EQ(server.MessageCount("olm", "OLM/Accounts/Alice@example.com/Inbox"), 3);
    EXPECT_EQ(server.MessageCount("olm", "OLM/Local/Calendar"), 3);
    EXPECT_EQ(server.MessageCount("olm", "OLM/Accounts/Alice@example.com/Deleted Items_olm"), 1);

    // AOL: the levels joined with "_".
    OLM_SAVE_ENDING aol = o.converter.SaveToImapServer("aol", mmtest::DovecotServer::Password(), "127.0.0.1",
                                                       server.TlsPort(), true, services);
    // The prefix is joined in the same way, so the whole path becomes one flat mailbox name
    // without any hierarchy.
    EXPECT_EQ(aol.saved, 13) << aol.Text();
    EXPECT_EQ(server.MessageCount("aol", "OLM_Accounts_Alice@example.com_Inbox"), 3);

    // A refused login is returned and shown, without the password.
    std::string shown;
    services.m_showMessage = [&](const std::string& t) { shown = t; };
    OLM_SAVE_ENDING bad = o.converter.SaveToImapServer("olm", "wrong-Secret-42", "127.0.0.1", server.TlsPort(), false,
                                                       services);
    EXPECT_FALSE(bad.Succeeded());
    EXPECT_FALSE(bad.error.empty());
    // The error text may be shown and logged, so it must not carry the password that was tried.
    EXPECT_EQ(bad.error.find("wrong-Secret-42"), std::string::npos);
    EXPECT_EQ(shown, bad.error);

    // INTERNALDATE equals each item's Date.
    if (!HavePython("imaplib")) return;
    // Each event keeps its own subject (never its organizer).
    std::string subjects = CommandOutput(
        "/usr/bin/python3 -c " +
        ShellQuote(
            "import imaplib, ssl, sys, email\n"
            "ctx = ssl.create_default_context(cafile=sys.argv[1])\n"
            "c = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[2]), ssl_context=ctx)\n"
            "c.login('olm', sys.argv[3])\n"
            "c.select('\"OLM/Local/Calendar\"')\n"
            "typ, data = c.fetch('1:*', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')\n"
            "print(sorted(str(email.message_from_bytes(p[1])['Subject']) for p in data if isinstance(p, tuple)))\n") +
        " " + ShellQuote(server.CaFile()) + " " + std::to_string(server.TlsPort()) + " " +
        ShellQuote(mmtest::DovecotServer::Password()));
    EXPECT_EQ(subjects, "['CALENDER:Design review', 'CALENDER:Lunch', 'CALENDER:Standup']\n");
    // Both dates are turned into seconds since 1970 before they are compared: the server's through
    // local time, the header's through its own offset. Two spellings of one moment in different
    // zones therefore match. One True is printed for each of the three mails in the Inbox.
    // Fetching with PEEK leaves the messages unread.
    std::string script =
        "import imaplib, ssl, sys, email, email.utils\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[1])\n"
        "c = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[2]), ssl_context=ctx)\n"
        "c.login('olm', sys.argv[3])\n"
        "c.select('\"OLM/Accounts/Alice@example.com/Inbox\"')\n"
        "typ, data = c.fetch('1:*', '(INTERNALDATE BODY.PEEK[HEADER.FIELDS (DATE)])')\n"
        "for part in data:\n"
        "    if isinstance(part, tuple):\n"
        "        internal = imaplib.Internaldate2tuple(part[0])\n"
        "        date = email.utils.parsedate_tz(email.message_from_bytes(part[1])['Date'])\n"
        "        import time, calendar\n"
        "        print(int(time.mktime(internal)) == email.utils.mktime_tz(date))\n";
    fs::path py = TestFolder() / "internaldate.py";
    std::ofstream(py) << script;
    std::string out = CommandOutput("/usr/bin/python3 " + ShellQuote(py.string()) + " " + ShellQuote(server.CaFile()) +
                                    " " + std::to_string(server.TlsPort()) + " " +
                                    ShellQuote(mmtest::DovecotServer::Password()));
    EXPECT_EQ(out, "True\nTrue\nTrue\n");
}
#endif

TEST(OlmSave, OutlookExpressStoreReadByUndbx) {
    REQUIRE_OUTSIDE_READERS("undbx");
    Opened o;
    ASSERT_TRUE(o.ok);
    fs::path store = TestFolder() / "oe-store";
    fs::create_directories(store);
    SAVE_SERVICES services;
    services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(mm::dbx::StoreSettings{store});
    // The destination is empty because the store's place comes from the settings given to the
    // factory above.
    OLM_SAVE_ENDING e = o.converter.SaveFolders(0, true, false, "", 1, 0, "", services);
    ExpectOnlyTheLostAttachment(e);
    EXPECT_EQ(e.saved, 13);
    fs::path out = TestFolder() / "undbx";
    fs::create_directories(out);
    size_t extracted = 0;
    for (const auto& f : fs::directory_iterator(store)) {
        // Folders.dbx is the store's list of folders and holds no messages, so only the other
        // files are unpacked.
        if (f.path().extension() != ".dbx" || f.path().filename() == "Folders.dbx") continue;
        CommandOutput("/usr/bin/undbx " + ShellQuote(f.path().string()) + " " + ShellQuote(out.string()) +
                      " > /dev/null 2>&1");
    }
    // The tool's own output is discarded, so the unpacked files are the only evidence. They are
    // counted at every depth below the output folder.
    for (const auto& f : fs::recursive_directory_iterator(out))
        extracted += f.is_regular_file() && f.path().extension() == ".eml";
    EXPECT_EQ(extracted, 13u);
}
