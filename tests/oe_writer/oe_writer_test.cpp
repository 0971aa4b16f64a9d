// The save engine's Outlook Express writer: target folder paths, messages stored unread
// and byte for byte, and the faults it reports instead of dropping.
#include <gtest/gtest.h>

#include "engine/oe_writer.h"
#include "tests/dbx/dbx_test_util.h"

using mm::dbx::Store;
namespace fs = std::filesystem;

namespace {

// Returns the message texts in the order the folder lists them, one entry per record. A folder
// that cannot be opened gives an empty result, just like a folder without messages, so callers
// check the folder id first where the difference matters.
std::vector<std::string> Texts(Store& store, uint32_t folder) {
    std::vector<std::string> out;
    auto f = store.OpenFolder(folder, false);
    if (!f) return out;
    std::vector<mm::dbx::MessageRecord> records;
    f->List(records);
    for (const auto& r : records) {
        std::string t;
        f->ReadText(r, t);
        out.push_back(t);
    }
    return out;
}

// Returns the path because SaveItemToOEFolder takes a file, not a text.
std::string WriteEml(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::path p = folder / name;
    dbxtest::WriteFile(p, text);
    return p.string();
}

}  // namespace

TEST(OEPath, PartsAreTheNamesBeforeEachBackslash) {
    // A part counts only when a backslash ends it: three backslashes make three parts, while the
    // bare "Inbox" further down makes none.
    EXPECT_EQ(CountPathParts("mail.mbox\\Inbox\\Sent\\"), 3);
    EXPECT_EQ(GetPathPart("mail.mbox\\Inbox\\Sent\\", 0), "mail.mbox");
    EXPECT_EQ(GetPathPart("mail.mbox\\Inbox\\Sent\\", 2), "Sent");
    EXPECT_EQ(GetPathPart("mail.mbox\\Inbox\\Sent\\", 3), "");
    EXPECT_EQ(CountPathParts("Inbox"), 0);
    // An empty part in the middle gives the same "" as an index past the end, so only
    // CountPathParts can tell the two apart.
    EXPECT_EQ(GetPathPart("A\\\\B\\", 1), "");
}

// The store is prepared with "mail.mbox" and, inside it, "inbox" in lower case. The writer must
// reuse the first and create "Inbox" beside the second, because names are matched with case.
TEST(OEWriter, APathOfThreePartsReusesWhatExistsWithTheSameName) {
    dbxtest::TempFolder tmp;
    const auto settings = dbxtest::Settings(tmp.Path() / "store");
    uint32_t existing = 0, lower = 0;
    {
        // Closed at the end of this scope, so the writer opens the store from disk and finds the
        // folders there.
        Store store;
        ASSERT_TRUE(store.Open(settings));
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "mail.mbox", existing));
        ASSERT_TRUE(store.CreateFolder(existing, "inbox", lower));
    }
    COEWriter writer(settings);
    ASSERT_TRUE(writer.OpenOEStore());
    ASSERT_TRUE(writer.OpenOEFolderPath("mail.mbox\\Inbox\\Sent\\", Store::kLocalFoldersId));
    ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "a.eml", dbxtest::Message("a", 100))),
              COEWriter::ItemResult::Saved);
    writer.Finish();
    Store* store = writer.StoreForTests();
    // The same id as before shows that the folder was reused and not created a second time.
    EXPECT_EQ(store->FindFolder(Store::kLocalFoldersId, "mail.mbox"), existing);
    uint32_t inbox = store->FindFolder(existing, "Inbox");
    ASSERT_NE(inbox, 0u);
    EXPECT_NE(inbox, lower);  // "inbox" is not "Inbox"
    uint32_t sent = store->FindFolder(inbox, "Sent");
    ASSERT_NE(sent, 0u);
    EXPECT_EQ(Texts(*store, sent), std::vector<std::string>{dbxtest::Message("a", 100)});
    EXPECT_TRUE(writer.Errors().empty());
    // The plain success text is expected in full only because there were no errors; the failure
    // tests below look for other wording.
    EXPECT_EQ(OutlookExpressEndText(writer),
              "Data has been saved in Outlook Express. Open the destination Outlook Express folder to see the "
              "recovered items.");
}

TEST(OEWriter, MessagesAreStoredWholeAndUnreadAndASecondSaveAdds) {
    dbxtest::TempFolder tmp;
    const auto settings = dbxtest::Settings(tmp.Path() / "store");
    // Cut to exactly 1024 and 1025 bytes, one on each side of a 1 KiB boundary. Together with the
    // empty file saved below they check that length is kept exactly.
    std::string m1024 = dbxtest::Message("k", 2000).substr(0, 1024);
    std::string m1025 = dbxtest::Message("l", 2000).substr(0, 1025);
    // Each round uses a new writer on the same store. Finish is not called, so the messages must
    // be on disk once the writer is destroyed at the end of the round.
    for (int round = 0; round < 2; ++round) {
        COEWriter writer(settings);
        ASSERT_TRUE(writer.OpenOEStore());
        // The bytes are UTF-8. The accented letter fits the code page and survives, while the
        // check mark comes back as "?" in the names expected below.
        ASSERT_TRUE(writer.OpenOEFolderPath("Caf\xC3\xA9 \xE2\x9C\x93\\", Store::kLocalFoldersId));
        EXPECT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "1024.eml", m1024)), COEWriter::ItemResult::Saved);
        EXPECT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "1025.eml", m1025)), COEWriter::ItemResult::Saved);
        EXPECT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "0.eml", "")), COEWriter::ItemResult::Saved);
        EXPECT_EQ(writer.SavedCount(), 3u);
    }
    Store store;
    ASSERT_TRUE(store.Open(settings));
    // The name has a character windows-1252 lacks, so the store cannot tell it from another
    // name that reads alike: each save gets a folder of its own, the second one numbered.
    ASSERT_EQ(store.SubFolders(Store::kLocalFoldersId).size(), 7u);
    // The seven folders counted above are these two and five others that the store has without the
    // writer being asked for them.
    for (const char* name : {"Caf\xC3\xA9 ?", "Caf\xC3\xA9 ? (2)"}) {
        uint32_t id = store.FindFolder(Store::kLocalFoldersId, name);
        ASSERT_NE(id, 0u) << name;
        EXPECT_EQ(Texts(store, id), (std::vector<std::string>{m1024, m1025, ""}));
        mm::dbx::FolderInfo info;
        ASSERT_TRUE(store.GetFolder(id, info));
        EXPECT_EQ(info.name, name);
        EXPECT_EQ(info.messageCount, 3u);
        // Equal to the message count, so none of the three was marked as read on the way in.
        EXPECT_EQ(info.unreadCount, 3u);
    }
}

// Two mailboxes whose names the code page cannot carry and which come out alike ("??")
// keep their messages apart; a name is found again within the save; names that fit are
// still found as they stand.
TEST(OEWriter, NamesTheCodePageCannotCarryStayApart) {
    dbxtest::TempFolder tmp;
    const auto settings = dbxtest::Settings(tmp.Path() / "store");
    const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC.mbox", china = "\xE4\xB8\xAD\xE5\x9B\xBD.mbox";
    const std::string a = dbxtest::Message("a", 100), b = dbxtest::Message("b", 100), c = dbxtest::Message("c", 100);
    {
        COEWriter writer(settings);
        ASSERT_TRUE(writer.OpenOEStore());
        ASSERT_TRUE(writer.OpenOEFolderPath(japan + "\\Inbox\\", Store::kLocalFoldersId));
        ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "a.eml", a)), COEWriter::ItemResult::Saved);
        ASSERT_TRUE(writer.OpenOEFolderPath(china + "\\Inbox\\", Store::kLocalFoldersId));
        ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "b.eml", b)), COEWriter::ItemResult::Saved);
        // Goes back to the first mailbox after the second was opened. The stored name could mean
        // either one, so the writer has to remember within the save which folder belongs to which
        // original name.
        ASSERT_TRUE(writer.OpenOEFolderPath(japan + "\\Inbox\\", Store::kLocalFoldersId));
        ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "c.eml", c)), COEWriter::ItemResult::Saved);
        // front() is evaluated only when the check fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(writer.Errors().empty()) << writer.Errors().front();
    }
    Store store;
    ASSERT_TRUE(store.Open(settings));
    // The mailbox that came first gets the plain name and the later one the number.
    uint32_t first = store.FindFolder(Store::kLocalFoldersId, "??.mbox");
    uint32_t second = store.FindFolder(Store::kLocalFoldersId, "??.mbox (2)");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    uint32_t firstInbox = store.FindFolder(first, "Inbox"), secondInbox = store.FindFolder(second, "Inbox");
    // Text c next to a shows that the return to the first mailbox found its old folder and did not
    // make a third.
    EXPECT_EQ(Texts(store, firstInbox), (std::vector<std::string>{a, c}));
    EXPECT_EQ(Texts(store, secondInbox), std::vector<std::string>{b});
}

// Encoded words of the subject and the names are decoded into the store's code page for
// the message records; the message text itself stays byte for byte.
TEST(OEWriter, RecordsHoldDecodedSubjectsAndNamesInTheCodePage) {
    dbxtest::TempFolder tmp;
    // Each case gives header values as they appear in the message and the bytes the record should
    // hold in the case's code page. The second keeps "Re: " in the subject but not in the
    // normalized subject. In the third, two characters that windows-1252 lacks become one "?"
    // each.
    struct Case {
        const char* codePage;
        std::string subject, from, to;
        std::string wantSubject, wantNormalized, wantFrom, wantTo;  // code page bytes
    } cases[] = {
        {"windows-1252", "=?UTF-8?B?Q2Fmw6kgY3LDqG1l?=", "=?ISO-8859-1?Q?Andr=E9?= <andre@example.com>",
         "\"=?UTF-8?Q?J=C3=BCrgen?=\" <j@example.com>", "Caf\xE9 cr\xE8me", "Caf\xE9 cr\xE8me", "Andr\xE9",
         "J\xFCrgen"},
        {"windows-1251", "Re: =?KOI8-R?B?8NLJ18XU?=", "=?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>", "bob@example.com",
         "Re: \xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xC8\xE2\xE0\xED", "bob@example.com"},
        {"windows-1252", "=?UTF-8?B?5pel5pys?= plain", "Ann <ann@example.com>", "", "?? plain", "?? plain", "Ann", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // Every case gets its own store folder, store0 to store2, because the code page is part of
        // the settings the store is opened with.
        const auto settings = dbxtest::Settings(tmp.Path() / ("store" + std::to_string(n++)), c.codePage);
        // An empty recipient leaves out the whole To line, and the check of displayTo further down
        // is skipped for that case.
        std::string text = "From: " + c.from + "\r\n" + (c.to.empty() ? "" : "To: " + c.to + "\r\n") +
                           "Subject: " + c.subject + "\r\n\r\nbody\r\n";
        {
            COEWriter writer(settings);
            ASSERT_TRUE(writer.OpenOEStore());
            ASSERT_TRUE(writer.OpenOEFolderPath("Mail\\", Store::kLocalFoldersId));
            ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "m.eml", text)), COEWriter::ItemResult::Saved);
        }
        Store store;
        ASSERT_TRUE(store.Open(settings));
        auto folder = store.OpenFolder(store.FindFolder(Store::kLocalFoldersId, "Mail"), false);
        ASSERT_TRUE(folder);
        std::vector<mm::dbx::MessageRecord> records;
        ASSERT_TRUE(folder->List(records));
        // Has to hold before records[0] is used.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].subject, c.wantSubject);
        EXPECT_EQ(records[0].normalizedSubject, c.wantNormalized);
        EXPECT_EQ(records[0].displayFrom, c.wantFrom);
        if (!c.to.empty()) EXPECT_EQ(records[0].displayTo, c.wantTo);
        std::string stored;
        ASSERT_TRUE(folder->ReadText(records[0], stored));
        EXPECT_EQ(stored, text);
    }
}

// Later calls may still be made after a failed open: they report failure themselves, so the caller
// gets a count of the lost messages.
TEST(OEWriter, AStoreThatCannotBeOpenedIsReported) {
    dbxtest::TempFolder tmp;
    dbxtest::WriteFile(tmp.Path() / "file", "x");
    COEWriter writer(dbxtest::Settings(tmp.Path() / "file"));
    EXPECT_FALSE(writer.OpenOEStore());
    // An assertion and not an expectation, since the next line reads the first entry.
    ASSERT_EQ(writer.Errors().size(), 1u);
    EXPECT_NE(writer.Errors()[0].find("could not be opened"), std::string::npos);
    EXPECT_FALSE(writer.OpenOEFolderPath("A\\", Store::kLocalFoldersId));
    EXPECT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "m.eml", "x")), COEWriter::ItemResult::Failed);
    // Counts the one message that was refused, not the failed open or the failed folder path.
    EXPECT_EQ(writer.FailedCount(), 1u);
    EXPECT_NE(OutlookExpressEndText(writer).find("did not complete"), std::string::npos);
}

TEST(OEWriter, AFolderThatCannotBeMadeFailsItsMessagesInsteadOfFillingTheParent) {
    dbxtest::TempFolder tmp;
    const auto settings = dbxtest::Settings(tmp.Path() / "store");
    COEWriter writer(settings);
    ASSERT_TRUE(writer.OpenOEStore());
    ASSERT_TRUE(writer.OpenOEFolderPath("Parent\\", Store::kLocalFoldersId));
    // Makes Parent the current folder with one message in it, so a child message that wrongly
    // lands there would show up at the end.
    ASSERT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "p.eml", "parent\r\n")), COEWriter::ItemResult::Saved);
    // The folder list can no longer be replaced: creating the child fails.
    fs::rename(tmp.Path() / "store" / "Folders.dbx", tmp.Path() / "Folders.keep");
    // The inner folder keeps "Folders.dbx" from being empty, so a file cannot be renamed over it
    // and a plain remove does not clear it.
    fs::create_directories(tmp.Path() / "store" / "Folders.dbx" / "blocker");
    EXPECT_FALSE(writer.OpenOEFolderPath("Parent\\Child\\", Store::kLocalFoldersId));
    // The failed path stays in effect: each further message fails and is counted, instead of going
    // to the folder that was open before.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(writer.SaveItemToOEFolder(WriteEml(tmp.Path(), "c.eml", "child\r\n")), COEWriter::ItemResult::Failed);
    EXPECT_EQ(writer.FailedCount(), 3u);
    EXPECT_NE(OutlookExpressEndText(writer).find("\"Child\" could not be created"), std::string::npos);
    writer.Finish();
    fs::remove_all(tmp.Path() / "store" / "Folders.dbx");
    fs::rename(tmp.Path() / "Folders.keep", tmp.Path() / "store" / "Folders.dbx");
    Store store;
    ASSERT_TRUE(store.Open(settings));
    uint32_t parent = store.FindFolder(Store::kLocalFoldersId, "Parent");
    // Exactly one text: none of the three child messages reached the parent.
    EXPECT_EQ(Texts(store, parent), std::vector<std::string>{"parent\r\n"});
    // An empty part of a path is a folder that cannot be made, too.
    COEWriter again(settings);
    ASSERT_TRUE(again.OpenOEStore());
    // The path has the parts "Parent", "" and "X". Parent exists already, yet the empty second
    // part makes the whole path fail.
    EXPECT_FALSE(again.OpenOEFolderPath("Parent\\\\X\\", Store::kLocalFoldersId));
    EXPECT_EQ(again.SaveItemToOEFolder(WriteEml(tmp.Path(), "x.eml", "x")), COEWriter::ItemResult::Failed);
}

TEST(OEWriter, AFullFolderTakesNoFurtherMessageAndTheRestAreCounted) {
    dbxtest::TempFolder tmp;
    auto settings = dbxtest::Settings(tmp.Path() / "store");
    // 716800 bytes. Eleven bodies of 60000 bytes come to 660000 and a twelfth would make 720000,
    // so the loop below ends after at most eleven saves.
    settings.sizeLimit = 700 * 1024;
    COEWriter writer(settings);
    ASSERT_TRUE(writer.OpenOEStore());
    ASSERT_TRUE(writer.OpenOEFolderPath("Big\\", Store::kLocalFoldersId));
    const std::string big = WriteEml(tmp.Path(), "big.eml", dbxtest::Message("big", 60000));
    const std::string small = WriteEml(tmp.Path(), "small.eml", "tiny\r\n");
    int saved = 0;
    while (writer.SaveItemToOEFolder(big) == COEWriter::ItemResult::Saved) ++saved;
    // The loop also stops on a result of Failed; the count of two further down is what proves that
    // the folder was full.
    ASSERT_GT(saved, 3);
    // Even a message that would fit is not taken once the folder is full.
    EXPECT_EQ(writer.SaveItemToOEFolder(small), COEWriter::ItemResult::NotSavedFolderFull);
    // One is the big message that ended the loop, the other the small one.
    EXPECT_EQ(writer.NotSavedFullCount(), 2u);
    // Listed once, although two messages were refused.
    EXPECT_EQ(writer.FullFolders(), std::vector<std::string>{"Big"});
    // The next folder takes messages again.
    ASSERT_TRUE(writer.OpenOEFolderPath("Next\\", Store::kLocalFoldersId));
    // The same small file was refused a moment ago, so being full belongs to the folder and not to
    // the writer.
    EXPECT_EQ(writer.SaveItemToOEFolder(small), COEWriter::ItemResult::Saved);
    writer.Finish();
    const std::string end = OutlookExpressEndText(writer);
    // The text names 2 GB whatever limit the settings carry.
    EXPECT_NE(end.find("2 item(s) were not saved because their Outlook Express folder reached the 2 GB limit"),
              std::string::npos)
        << end;
    EXPECT_LE(fs::file_size(tmp.Path() / "store" / "Big.dbx"), settings.sizeLimit);
    // The folder holds as many messages as were reported saved, so a refused message leaves no
    // record behind.
    EXPECT_EQ(Texts(*writer.StoreForTests(), writer.StoreForTests()->FindFolder(Store::kLocalFoldersId, "Big")).size(),
              size_t(saved));
}
