// Whole save jobs on the routes the program writes itself (EML and MBOX files): folder
// layout, numbering, filters, stop, repeated runs, bad destinations and a full disk.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>

#include "engine/oe_store.h"
#include "job_fixture.h"

using namespace enginetest;

namespace {

std::string Crlf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

TEST(DirectSave, EmlJobOverNestedMailboxes) {
    TempDir dir("eml");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_EML, dir / "out");
    job.tree.AddSource(dir / "src");
    SAVE_ENDING ending = job.Run();

    EXPECT_EQ(ending.m_kind, SAVE_ENDING::SavedFiles);
    EXPECT_EQ(ending.Text().rfind(kTextDataSaved, 0), 0u) << ending.Text();
    EXPECT_EQ(ending.m_nFailed, 0);
    EXPECT_EQ(ending.m_nSaved, 9);
    const std::vector<std::string> expected = {
        "src/src/Inbox.mbox/1.eml",
        "src/src/Inbox.mbox/2.eml",
        "src/src/Inbox.mbox/3.eml",
        "src/src/Inbox.mbox/4.eml",
        "src/src/Loose/1.eml",
        "src/src/Loose/2.eml",
        "src/src/Work/Deep/Old.mbox/1.eml",
        "src/src/Work/Projects.mbox/1.eml",
        "src/src/Work/Projects.mbox/2.eml",
    };
    EXPECT_EQ(FilesBelow(dir.path / "out"), expected);

    // Each EML holds the source message byte for byte (line ends made CR LF), the
    // damaged one and the one without a subject dated today included.
    std::string inbox = ReadFile(dir.path / "src" / "Inbox.mbox");
    std::vector<std::string> pieces;
    for (size_t at = 0; at != std::string::npos;) {
        size_t next = inbox.find("\nFrom sender@", at + 1);
        // a message ends before the line break that precedes the next "From " line
        pieces.push_back(inbox.substr(at, next == std::string::npos ? next : next - at));
        at = next == std::string::npos ? next : next + 1;
    }
    ASSERT_EQ(pieces.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadFile(dir.path / "out/src/src/Inbox.mbox" / (std::to_string(i + 1) + ".eml")), Crlf(pieces[i]))
            << i;
    // single-message files are taken as they are
    EXPECT_EQ(ReadFile(dir.path / "out/src/src/Loose/1.eml"), ReadFile(dir.path / "src/Loose/a.eml"));

    // progress texts count per folder, trailing blank included
    EXPECT_NE(std::find(job.pump.texts.begin(), job.pump.texts.end(), "Saving Item(s) 1 "), job.pump.texts.end());
}

TEST(DirectSave, SecondRunGoesIntoNumberedFolderAndSingleFileSource) {
    TempDir dir("again");
    MakeTree(dir.path / "src");
    for (int run = 0; run < 3; ++run) {
        Job job(OUTPUT_EML, dir / "out");
        job.tree.AddSource(dir / "src/Inbox.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 4);
    }
    // a file named like the source also pushes it on
    WriteFile(dir.path / "out2" / "Inbox.mbox", "x");
    Job other(OUTPUT_EML, dir / "out2");
    other.tree.AddSource(dir / "src/Inbox.mbox");
    other.Run();
    EXPECT_TRUE(fs::exists(dir.path / "out/Inbox.mbox/Inbox.mbox/4.eml"));
    EXPECT_TRUE(fs::exists(dir.path / "out/Inbox.mbox(1)/Inbox.mbox/4.eml"));
    EXPECT_TRUE(fs::exists(dir.path / "out/Inbox.mbox(2)/Inbox.mbox/4.eml"));
    EXPECT_TRUE(fs::exists(dir.path / "out2/Inbox.mbox(1)/Inbox.mbox/1.eml"));
    EXPECT_EQ(ReadFile(dir.path / "out2" / "Inbox.mbox"), "x");
}

TEST(DirectSave, FiltersPickMessagesAndFolders) {
    TempDir dir("filters");
    MakeTree(dir.path / "src");
    struct Case {
        std::function<void(CDlgSaving2Data&)> set;
        int saved;
    } cases[] = {
        {[](CDlgSaving2Data&) {}, 9},
        {[](CDlgSaving2Data& p) {
             p.m_filterSubject.m_nMode = TEXT_FILTER::Contains;
             p.m_filterSubject.m_listWords = {"project", "LOOSE"};
         },
         4},
        {[](CDlgSaving2Data& p) {
             p.m_filterSubject.m_nMode = TEXT_FILTER::DoesNotContain;
             p.m_filterSubject.m_listWords = {"project"};
         },
         7},
        {[](CDlgSaving2Data& p) {
             p.m_filterDateRange.m_nMode = DATE_RANGE_FILTER::Between;
             p.m_filterDateRange.m_listStarts = {COleDateTimeValue::FromLocal(2020, 1, 1, 0, 0, 0)};
             p.m_filterDateRange.m_listEnds = {COleDateTimeValue::FromLocal(2020, 12, 31, 23, 59, 59)};
         },
         5},
        {[](CDlgSaving2Data& p) {
             p.m_filterItemType.m_nMode = ITEM_TYPE_FILTER::SelectedOnly;
             p.m_filterItemType.m_listKinds = {"Calendar"};
         },
         0},
        // a folder the name filter refuses is skipped, its checked sub-folders are not
        {[](CDlgSaving2Data& p) {
             p.m_filterFolderName.m_nMode = TEXT_FILTER::DoesNotContain;
             p.m_filterFolderName.m_listWords = {"projects", "Inbox"};
         },
         3},
        {[](CDlgSaving2Data& p) {
             p.m_filterFrom.m_nMode = TEXT_FILTER::Contains;
             p.m_filterFrom.m_listWords = {"nobody"};
         },
         0},
    };
    int i = 0;
    for (const Case& c : cases) {
        Job job(OUTPUT_EML, dir / ("out" + std::to_string(i++)));
        c.set(job.p2);
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, c.saved) << "case " << i - 1;
        EXPECT_EQ(e.m_nFailed, 0);
    }
}

// A filtered MBOX save makes a file only for a folder that contributes a message; a job that saves nothing says so
// and claims no success.
TEST(DirectSave, FilteredMboxMakesNoEmptyFileAndNothingSavedIsNoSuccess) {
    TempDir dir("mbox_filtered");
    MakeTree(dir.path / "src");
    {
        Job job(OUTPUT_MBOX, dir / "some");
        job.p2.m_filterSubject.m_nMode = TEXT_FILTER::Contains;
        job.p2.m_filterSubject.m_listWords = {"project", "LOOSE"};
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 4);
        EXPECT_EQ(e.Text().rfind(kTextDataSaved, 0), 0u) << e.Text();
        size_t messages = 0;
        const std::vector<std::string> files = FilesBelow(dir.path / "some");
        for (const std::string& f : files) {
            const std::string box = ReadFile(dir.path / "some" / f);
            EXPECT_FALSE(box.empty()) << f;
            for (size_t at = 0; (at = box.find("From ", at)) != std::string::npos; at += 5)
                messages += at == 0 || box[at - 1] == '\n';
        }
        EXPECT_EQ(messages, 4u);
        EXPECT_LT(files.size(), 5u) << "a file for every folder";
    }
    {
        Job job(OUTPUT_MBOX, dir / "none");
        job.p2.m_filterFrom.m_nMode = TEXT_FILTER::Contains;
        job.p2.m_filterFrom.m_listWords = {"nobody"};
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 0);
        EXPECT_EQ(e.Text(), kTextNothingSaved);
        EXPECT_TRUE(FilesBelow(dir.path / "none").empty()) << FilesBelow(dir.path / "none").front();
    }
}

TEST(DirectSave, UncheckedFoldersAreNotSaved) {
    TempDir dir("unchecked");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_EML, dir / "out");
    TreeNode root = job.tree.AddSource(dir / "src");
    job.tree.SetChecked(root, false);
    job.tree.SetChecked(job.tree.Find(root, "Work\\Projects.mbox"), false);
    job.tree.SetChecked(job.tree.Find(root, "Loose"), false);
    job.tree.SetChecked(job.tree.Find(root, "Work"), false);
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 5);
    // no row for the unchecked parents: their names are not in the target paths
    EXPECT_EQ(FilesBelow(dir.path / "out"),
              (std::vector<std::string>{"src/Deep/Old.mbox/1.eml", "src/Inbox.mbox/1.eml", "src/Inbox.mbox/2.eml",
                                        "src/Inbox.mbox/3.eml", "src/Inbox.mbox/4.eml"}));
}

// A source that is not there, or a mailbox that went away after the scan, is reported;
// it never ends as a plain success with nothing saved.
TEST(DirectSave, SourcesThatCannotBeReadAreReported) {
    TempDir dir("missing");
    MakeTree(dir.path / "src");
    struct {
        const char* name;
        std::vector<std::string> sources;
        int saved;
    } cases[] = {
        {"missing file alone", {"nowhere.mbox"}, 0},
        {"missing folder alone", {"no-such-folder"}, 0},
        {"missing file beside a good one", {"nowhere.mbox", "src/Inbox.mbox"}, 4},
    };
    for (const auto& c : cases) {
        for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
            std::string out = dir / (std::string("out-") + std::to_string(type) + "-" + std::to_string(&c - cases));
            Job job(type, out);
            for (const std::string& s : c.sources) job.tree.AddSource(dir / s);
            SAVE_ENDING e = job.Run();
            std::string text = e.Text();
            EXPECT_EQ(e.m_nSaved, c.saved) << c.name;
            EXPECT_EQ(text.find(kTextDataSaved), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(dir / c.sources[0]), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find("No such file or directory"), std::string::npos) << c.name << ": " << text;
            ASSERT_FALSE(job.log.empty()) << c.name;
            // nothing is made for the missing source
            EXPECT_FALSE(fs::exists(fs::path(out) / c.sources[0])) << c.name;
        }
    }

    // a mailbox removed between the scan and the save: that folder is reported, the
    // others are saved
    Job job(OUTPUT_EML, dir / "out-gone");
    job.tree.AddSource(dir / "src");
    fs::remove(dir.path / "src/Work/Projects.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 7);
    ASSERT_EQ(e.m_listProblems.size(), 1u) << e.Text();
    EXPECT_NE(e.m_listProblems[0].find("Projects.mbox"), std::string::npos) << e.m_listProblems[0];
    EXPECT_EQ(e.Text().find(kTextDataSaved), std::string::npos) << e.Text();
}

// A "\" in a folder or mailbox name is part of the name: the scan keeps it as one tree
// level, the save reads the mailbox and its target level gets the name with "_".
TEST(DirectSave, BackslashInANameIsNoLevel) {
    TempDir dir("backslash");
    WriteFile(dir.path / "src" / "Back\\slash" / "In\\box.mbox",
              Message("One", "1", "Tue, 03 Mar 2020 09:15:00 +0000") +
                  Message("Two", "2", "Tue, 03 Mar 2020 09:16:00 +0000"));
    Job job(OUTPUT_EML, dir / "out");
    TreeNode root = job.tree.AddSource(dir / "src");
    TreeNode folder = job.tree.GetFirstChild(root);
    ASSERT_NE(folder, 0u);
    EXPECT_EQ(job.tree.GetItemText(folder), "Back\\slash");
    EXPECT_EQ(job.tree.GetNextSibling(folder), 0u);
    TreeNode box = job.tree.GetFirstChild(folder);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(job.tree.GetItemText(box), "In\\box.mbox");
    EXPECT_EQ(job.tree.GetFirstChild(box), 0u);

    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 2) << e.Text();
    EXPECT_TRUE(e.m_listProblems.empty()) << e.Text();
    EXPECT_EQ(FilesBelow(dir.path / "out"), (std::vector<std::string>{"src/src/Back_slash/In_box.mbox/1.eml",
                                                                      "src/src/Back_slash/In_box.mbox/2.eml"}));
}

TEST(DirectSave, TwoFoldersWithOneTargetContinueIt) {
    TempDir dir("merge");
    WriteFile(dir.path / "src/A/Inbox.mbox", Message("A1", "a", "Tue, 03 Mar 2020 09:15:00 +0000") +
                                                 Message("A2", "a", "Tue, 03 Mar 2020 09:16:00 +0000"));
    WriteFile(dir.path / "src/B/Inbox.mbox", Message("B1", "b", "Tue, 03 Mar 2020 09:17:00 +0000"));
    for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
        Job job(type, dir / ("out" + std::to_string(type)));
        TreeNode root = job.tree.AddSource(dir / "src");
        job.tree.SetChecked(root, false);
        job.tree.SetChecked(job.tree.Find(root, "A"), false);
        job.tree.SetChecked(job.tree.Find(root, "B"), false);
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 3);
        fs::path target = dir.path / ("out" + std::to_string(type)) / "src" / "Inbox.mbox";
        if (type == OUTPUT_EML) {
            EXPECT_EQ(FilesBelow(target), (std::vector<std::string>{"1.eml", "2.eml", "3.eml"}));
            EXPECT_NE(ReadFile(target / "3.eml").find("Subject: B1"), std::string::npos);
        } else {
            std::string box = ReadFile(target / "Inbox.mbox.MBOX");
            EXPECT_NE(box.find("Subject: A1"), std::string::npos);
            EXPECT_NE(box.find("Subject: B1"), std::string::npos);
        }
    }
}

TEST(DirectSave, MboxFileLayout) {
    TempDir dir("mbox");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_MBOX, dir / "out");
    job.tree.AddSource(dir / "src/Inbox.mbox");
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_nSaved, 4);
    std::string box = ReadFile(dir.path / "out/Inbox.mbox/Inbox.mbox/Inbox.mbox.MBOX");
    const std::string from = "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n";
    EXPECT_EQ(box.rfind(from + "Received:", 0), 0u);  // the source's envelope line is not kept
    EXPECT_NE(box.find("\r\n>From here on"), std::string::npos);
    EXPECT_NE(box.find("\r\n>>From a quoted line"), std::string::npos);
    EXPECT_NE(box.find("\r\n>>>From two"), std::string::npos);
    size_t count = 0;
    for (size_t at = box.find(from); at != std::string::npos; at = box.find(from, at + 1)) ++count;
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(box.substr(box.size() - 2), "\r\n");
}

TEST(DirectSave, MboxQuotingAcrossReadPieces) {
    // "From " and ">From " lines at every offset, so some straddle the 64 KB pieces
    TempDir dir("quote");
    std::string body;
    int lines = 0;
    for (int i = 0; body.size() < 300000; ++i, ++lines)
        body += std::string(i % 3, '>') + "From line " + std::to_string(i) + std::string(size_t(i % 17), '.') + "\n";
    WriteFile(dir.path / "src/Q.mbox", Message("Quoted", body, "Tue, 03 Mar 2020 09:15:00 +0000"));
    Job job(OUTPUT_MBOX, dir / "out");
    job.tree.AddSource(dir / "src/Q.mbox");
    ASSERT_EQ(job.Run().m_nSaved, 1);
    std::string box = ReadFile(dir.path / "out/Q.mbox/Q.mbox/Q.mbox.MBOX");
    int quoted = 0;
    for (size_t at = box.find("\r\n>"); at != std::string::npos; at = box.find("\r\n>", at + 1)) {
        size_t j = at + 2;
        while (box[j] == '>') ++j;
        quoted += box.compare(j, 5, "From ") == 0;
    }
    EXPECT_EQ(quoted, lines);
    EXPECT_EQ(box.find("\nFrom line"), std::string::npos);  // no body line starts a message
}

TEST(DirectSave, StopKeepsWhatWasFinished) {
    TempDir dir("stop");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_EML, dir / "out");
    job.tree.AddSource(dir / "src");
    MakeTree(dir.path / "src2");
    job.tree.AddSource(dir / "src2");
    // Stop once two items are written.
    job.pump.stopWhen = [&]() {
        int n = 0;
        if (fs::exists(dir.path / "out"))
            for (auto& e : fs::recursive_directory_iterator(dir.path / "out")) n += e.is_regular_file();
        return n >= 2;
    };
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_kind, SAVE_ENDING::Aborted);
    EXPECT_EQ(e.Text().rfind(kTextAborted, 0), 0u);
    EXPECT_EQ(e.m_nSaved, 2);
    EXPECT_EQ(FilesBelow(dir.path / "out").size(), 2u);
    EXPECT_FALSE(fs::exists(dir.path / "out/src2"));  // no later source was started
}

TEST(DirectSave, StopSeenOnceInsideAFolderReadEndsTheJob) {
    // the window's stop flag may be read once by the reader: the job still ends aborted
    TempDir dir("stoponce");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_EML, dir / "out");
    job.tree.AddSource(dir / "src");
    job.pump.stopWhen = [&]() { return job.pump.calls == 4; };
    SAVE_ENDING e = job.Run();
    EXPECT_EQ(e.m_kind, SAVE_ENDING::Aborted);
    EXPECT_LT(e.m_nSaved, 9);
    EXPECT_EQ(int(FilesBelow(dir.path / "out").size()), e.m_nSaved);
}

TEST(DirectSave, DestinationThatCannotBeMade) {
    TempDir dir("badDest");
    MakeTree(dir.path / "src");
    WriteFile(dir.path / "file", "a file, not a folder");
    for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
        Job job(type, dir / "file/below");
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 0);
        // Every message of every folder counts as failed; the system's reason is told once.
        EXPECT_EQ(e.m_nFailed, 9) << e.Text();
        EXPECT_FALSE(e.m_listProblems.empty());
        std::string text = e.Text();
        EXPECT_EQ(text.find(kTextDataSaved), std::string::npos) << text;
        EXPECT_NE(text.find("cannot be created (Not a directory)"), std::string::npos) << text;
        EXPECT_EQ(text.find("Not a directory"), text.rfind("Not a directory")) << text;
        EXPECT_FALSE(job.log.empty());
    }
}

TEST(DirectSave, FolderWhoseTargetCannotBeMadeIsSkippedAndLaterFoldersSaved) {
    TempDir dir("skipped");
    MakeTree(dir.path / "src");
    // a mailbox whose target path is too long for the destination; the user cancels the
    // folder browser
    std::string longName = std::string(240, 'L') + ".mbox";
    WriteFile(dir.path / "src" / longName, Message("Long", "x", "Tue, 03 Mar 2020 09:15:00 +0000"));
    for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
        Job job(type, dir / ("out" + std::to_string(type)));
        int browsed = 0;
        job.services.m_browseForFolder = [&]() {
            ++browsed;
            return std::string();
        };
        job.tree.AddSource(dir / "src");
        SAVE_ENDING e = job.Run();
        EXPECT_EQ(e.m_nSaved, 9);
        EXPECT_EQ(browsed, 1);
        ASSERT_EQ(e.m_listProblems.size(), 1u);
        EXPECT_NE(e.m_listProblems[0].find("too long"), std::string::npos);
        ASSERT_EQ(job.messages.size(), 1u);
        EXPECT_EQ(job.messages[0].rfind(
                      "The provided path is too long to create\nPlease provide different destination path\n", 0),
                  0u);
        EXPECT_EQ(e.Text().find(kTextDataSaved), std::string::npos);
    }
}

// A tmpfs of a few MB fills up in the middle of the job.
TEST(DirectSave, FullDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempDir dir("full");
    fs::path mnt = dir.path / "mnt";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs mount refused";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};

    // 40 messages of about 60 KB: more than the 1 MB the disk holds
    std::string box;
    std::string line(1000, 'x');
    for (int i = 0; i < 40; ++i) {
        std::string body;
        for (int l = 0; l < 60; ++l) body += line + "\n";
        box += Message("Big " + std::to_string(i), body, "Tue, 03 Mar 2020 09:15:00 +0000");
    }
    WriteFile(dir.path / "src/Big.mbox", box);
    for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
        for (auto& e : fs::directory_iterator(mnt)) fs::remove_all(e.path());
        Job job(type, mnt.string());
        job.tree.AddSource(dir / "src/Big.mbox");
        SAVE_ENDING e = job.Run();
        EXPECT_GT(e.m_nSaved, 0);
        EXPECT_GT(e.m_nFailed, 0);
        EXPECT_EQ(e.m_nSaved + e.m_nFailed, 40);
        std::string text = e.Text();
        EXPECT_NE(text.find(std::to_string(e.m_nFailed) + " item(s) could not be saved"), std::string::npos);
        EXPECT_EQ(text.find(kTextDataSaved), std::string::npos);
        if (type == OUTPUT_EML) {
            // every file reported saved is complete
            int complete = 0;
            for (auto& f : fs::recursive_directory_iterator(mnt))
                if (f.is_regular_file() && f.file_size() > 60000) ++complete;
            EXPECT_EQ(complete, e.m_nSaved);
        } else {
            // the MBOX holds exactly the messages reported saved, each whole
            std::string out = ReadFile(mnt / "Big.mbox/Big.mbox/Big.mbox.MBOX");
            size_t n = 0;
            for (size_t at = out.find("From MAILER-DAEMON"); at != std::string::npos;
                 at = out.find("From MAILER-DAEMON", at + 1))
                ++n;
            EXPECT_EQ(int(n), e.m_nSaved);
            EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
        }
        ASSERT_FALSE(job.log.empty());
        EXPECT_NE(job.log[0].find("Item "), std::string::npos);  // folder and item number in the log
    }
}

}  // namespace

// A private temporary base refused for its mode or its owner is named with the reason, not only
// as a folder that "cannot be made".
TEST(DirectSave, ARefusedPrivateBaseSaysWhy) {
    TempDir dir("refused-base");
    MakeTree(dir.path / "src");
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        const char* reason;
    } cases[] = {
        {"open to others", 0755, false, "is open to other users"},
        {"another user's", 0700, true, "belongs to another user"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path run = dir.path / ("run" + std::to_string(n++));
        fs::create_directories(run / "MailMigrator");
        ::chmod(run.c_str(), 0700);
        ::chmod((run / "MailMigrator").c_str(), c.mode);
        if (c.otherOwner && (::geteuid() != 0 || ::chown((run / "MailMigrator").c_str(), 65534, 65534) != 0))
            continue;  // only root can give a folder away
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        std::string saved = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        // Each source's messages count as failed: a mailbox file's, a folder of loose EML
        // files' and a single EML file's.
        const std::pair<const char*, long> sources[] = {
            {"src/Inbox.mbox", 4}, {"src/Loose", 2}, {"src/Loose/a.eml", 1}};
        int k = 0;
        for (const auto& [source, messages] : sources)
            for (int type : {OUTPUT_EML, OUTPUT_MBOX}) {
                SCOPED_TRACE(source);
                Job job(type,
                        dir / ("out" + std::to_string(n) + "-" + std::to_string(type) + "-" + std::to_string(k++)));
                job.tree.AddSource(dir / source);
                SAVE_ENDING e = job.Run();
                EXPECT_EQ(e.m_nSaved, 0);
                EXPECT_EQ(e.m_nFailed, messages) << e.Text();
                std::string text = e.Text();
                EXPECT_NE(text.find("cannot be made"), std::string::npos) << text;
                EXPECT_NE(text.find((run / "MailMigrator").string() + " " + c.reason), std::string::npos) << text;
            }
        if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
}

namespace {

// A job over SOURCE to a fresh destination of TYPE (the Outlook Express store below the temp
// folder for DBX).
SAVE_ENDING RunOver(int type, const TempDir& dir, const std::string& source, const std::string& name) {
    Job job(type, type == OUTPUT_DBX ? std::string("Local Folders") : dir / name);
    if (type == OUTPUT_DBX) {
        job.p3.m_nOEFolderId = 1;
        job.services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(mm::dbx::StoreSettings{dir.path / name});
    }
    job.tree.AddSource(source);
    return job.Run();
}

}  // namespace

// A job that finds nothing to save (an empty mailbox, a file without a single message) says
// so; it never ends in the success text.
TEST(DirectSave, AJobThatSavedNothingSaysSo) {
    TempDir dir("nothing");
    WriteFile(dir.path / "empty.mbox", "");
    WriteFile(dir.path / "text.mbox", "hello\nthis is no mail at all\n");
    int n = 0;
    for (int type : {OUTPUT_EML, OUTPUT_MBOX, OUTPUT_DBX}) {
        for (const char* source : {"empty.mbox", "text.mbox"}) {
            SCOPED_TRACE(std::to_string(type) + " " + source);
            SAVE_ENDING e = RunOver(type, dir, dir / source, "out" + std::to_string(n++));
            EXPECT_EQ(e.m_nSaved, 0);
            EXPECT_TRUE(e.SavedNothing());
            const std::string text = e.Text();
            EXPECT_EQ(text.find("Data has been saved"), std::string::npos) << text;
            EXPECT_NE(text.find(kTextNothingSaved), std::string::npos) << text;
        }
    }
}

// A mailbox cut to a third of its 3,000 messages while the job is at its 100th: the ending
// says the source changed and how many of its messages were not reached.
TEST(DirectSave, ASourceCutWhileItIsSavedTellsWhatWasNotReached) {
    TempDir dir("cut");
    std::string mbox;
    for (int i = 0; i < 3000; ++i)
        mbox += Message("Message " + std::to_string(i), std::string(1500, char('a' + i % 26)),
                        "Mon, 02 Mar 2020 10:00:00 +0000");
    WriteFile(dir.path / "big.mbox", mbox);
    const std::string keep = mbox.substr(0, mbox.size() / 3);
    Job job(OUTPUT_EML, dir / "out");
    job.tree.AddSource(dir / "big.mbox");
    bool cut = false;
    job.pump.stopWhen = [&] {
        if (!cut && job.pump.calls >= 100) {
            cut = true;
            EXPECT_EQ(::truncate((dir.path / "big.mbox").c_str(), off_t(keep.size())), 0);
        }
        return false;
    };
    SAVE_ENDING e = job.Run();
    ASSERT_TRUE(cut);
    EXPECT_FALSE(e.SavedNothing());
    const std::string text = e.Text();
    EXPECT_EQ(text.find("Data has been saved"), std::string::npos) << text;
    EXPECT_NE(text.find("changed while it was being saved (" + std::to_string(mbox.size()) +
                        " bytes when the save began, " + std::to_string(keep.size()) + " at its end)"),
              std::string::npos)
        << text;
    EXPECT_LT(e.m_nSaved, 3000);
    EXPECT_NE(text.find(": " + std::to_string(3000 - e.m_nSaved) + " of its 3000 messages were not reached."),
              std::string::npos)
        << text;
}
