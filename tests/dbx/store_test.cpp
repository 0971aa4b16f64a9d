// The Outlook Express store layer: folders, names in the store's code page, messages
// written and read back, appending to an existing store, the size limit.
#include <gtest/gtest.h>

#include <thread>

#include "tests/dbx/dbx_test_util.h"

using namespace mm::dbx;
using dbxtest::AddMessage;
using dbxtest::Message;
using dbxtest::Settings;

namespace {

// Keeps the order of the folders, so comparing with a list of names checks their order as well as
// their presence.
std::vector<std::string> Names(const std::vector<FolderInfo>& folders) {
    std::vector<std::string> n;
    for (const auto& f : folders) n.push_back(f.name);
    return n;
}

}  // namespace

// Opening a folder that does not exist yet creates the store: a root, "Local Folders" below it,
// and the five standard folders below that.
TEST(DbxStore, NewStoreHoldsTheFiveLocalFolders) {
    dbxtest::TempFolder tmp;
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path() / "store"))) << store.LastError();
    auto top = store.SubFolders(Store::kRootId);
    ASSERT_EQ(Names(top), std::vector<std::string>{"Local Folders"});
    EXPECT_EQ(top[0].subFolderCount, 5u);
    auto local = store.SubFolders(Store::kLocalFoldersId);
    EXPECT_EQ(Names(local), (std::vector<std::string>{"Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"}));
    const SpecialFolder kinds[] = {SpecialFolder::Inbox, SpecialFolder::Outbox, SpecialFolder::SentItems,
                                   SpecialFolder::DeletedItems, SpecialFolder::Drafts};
    // The special kind has to match by position, and each folder's message file must exist before
    // any message has been added.
    for (size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(local[i].special, kinds[i]);
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp.Path() / "store" / local[i].fileName)) << local[i].fileName;
        EXPECT_EQ(local[i].messageCount, 0u);
    }
    // Opening again neither adds nor changes folders.
    Store again;
    // The first Store is still alive here, so this also shows that two of them can have the same
    // folder open.
    ASSERT_TRUE(again.Open(Settings(tmp.Path() / "store"))) << again.LastError();
    EXPECT_EQ(Names(again.SubFolders(Store::kLocalFoldersId)), Names(local));
}

// The first block creates the folders and closes the store. The lookups then go through a new
// Store, so they see what was written to disk and not what the first one held in memory.
TEST(DbxStore, FoldersAreFoundByExactNameBelowTheirParent) {
    dbxtest::TempFolder tmp;
    uint32_t projects = 0, year = 0, other = 0;
    {
        Store store;
        ASSERT_TRUE(store.Open(Settings(tmp.Path())));
        // FindFolder returns 0 for a name it does not find. That cannot be confused with a result,
        // because folder 0 is the root and lies below no parent.
        uint32_t inbox = store.FindFolder(Store::kLocalFoldersId, "Inbox");
        ASSERT_NE(inbox, 0u);
        ASSERT_TRUE(store.CreateFolder(inbox, "Projects", projects)) << store.LastError();
        ASSERT_TRUE(store.CreateFolder(projects, "2020", year));
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "2020", other));  // same name, other parent
        uint32_t dup = 0;
        // Three reasons to refuse: the name is taken below this parent, the name is empty, or the
        // parent does not exist.
        EXPECT_FALSE(store.CreateFolder(inbox, "Projects", dup));
        EXPECT_FALSE(store.CreateFolder(inbox, "", dup));
        EXPECT_FALSE(store.CreateFolder(999, "Nowhere", dup));
    }
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    uint32_t inbox = store.FindFolder(Store::kLocalFoldersId, "Inbox");
    EXPECT_EQ(store.FindFolder(inbox, "Projects"), projects);
    EXPECT_EQ(store.FindFolder(inbox, "projects"), 0u);  // case matters
    EXPECT_EQ(store.FindFolder(Store::kLocalFoldersId, "inbox"), 0u);
    EXPECT_EQ(store.FindFolder(projects, "2020"), year);
    EXPECT_EQ(store.FindFolder(Store::kLocalFoldersId, "2020"), other);
    // A lookup covers direct children only: "2020" lies below "Projects", one level further down.
    EXPECT_EQ(store.FindFolder(inbox, "2020"), 0u);
    FolderInfo info;
    ASSERT_TRUE(store.GetFolder(year, info));
    EXPECT_EQ(info.parent, projects);
    EXPECT_EQ(info.name, "2020");
    ASSERT_TRUE(store.GetFolder(inbox, info));
    // The count does not include deeper levels either: "Projects" counts, the "2020" inside it
    // does not.
    EXPECT_EQ(info.subFolderCount, 1u);
}

// `name` and `shownAs` differ when the code page lacks a character, because the store then keeps a
// question mark in its place.
struct NameCase {
    const char* codePage;
    const char* name;     // UTF-8
    const char* shownAs;  // UTF-8 after the round trip through the code page
};

class DbxFolderNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DbxFolderNames, AreStoredInTheCodePageAndFoundAgain) {
    const NameCase c = GetParam();
    dbxtest::TempFolder tmp;
    uint32_t id = 0;
    {
        Store store;
        ASSERT_TRUE(store.Open(Settings(tmp.Path(), c.codePage))) << store.LastError();
        ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, c.name, id)) << store.LastError();
    }
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path(), c.codePage)));
    // The search uses the original name although the store may hold another: the name kept as
    // "?mega ?" must still be found by its UTF-8 form. Without that, each save would fail to find
    // the folder and try to make it again.
    EXPECT_EQ(store.FindFolder(Store::kLocalFoldersId, c.name), id);  // a second save finds it
    FolderInfo info;
    ASSERT_TRUE(store.GetFolder(id, info));
    EXPECT_EQ(info.name, c.shownAs);
    uint32_t again = 0;
    // The check for a taken name must likewise see the stored form, or a second folder would
    // appear under the same shown name.
    EXPECT_FALSE(store.CreateFolder(Store::kLocalFoldersId, c.name, again));
    // The message file name is plain ASCII inside the store folder.
    for (unsigned char ch : info.fileName) EXPECT_LT(ch, 0x80);
    // This also covers the name with slashes and a colon: it is shown unchanged, yet its file lies
    // directly in the store folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.Path() / info.fileName));
}

// In the second case two characters are missing from windows-1252. Each becomes one question mark,
// though they take two and three bytes in UTF-8, so replacement goes by character and not by byte.
// The third case spells its code page in the short "CP" form.
INSTANTIATE_TEST_SUITE_P(CodePages, DbxFolderNames,
                         ::testing::Values(NameCase{"windows-1252", "Caf\xC3\xA9 \xE2\x82\xAC",
                                                    "Caf\xC3\xA9 \xE2\x82\xAC"},
                                           NameCase{"windows-1252", "\xCE\xA9mega \xE2\x9C\x93", "?mega ?"},
                                           NameCase{"CP1251", "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0",
                                                    "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0"},
                                           NameCase{"windows-1252", "a/b\\c:d", "a/b\\c:d"}));

TEST(DbxStore, UnknownCodePageOrUnusableFolderIsRefused) {
    dbxtest::TempFolder tmp;
    Store store;
    EXPECT_FALSE(store.Open(Settings(tmp.Path(), "NO-SUCH-CODEPAGE")));
    EXPECT_NE(store.LastError().find("code page"), std::string::npos);
    // A plain file stands where the store folder should be, so the folder can be neither used nor
    // created. The same Store object is tried again after its first refusal.
    dbxtest::WriteFile(tmp.Path() / "plain-file", "x");
    EXPECT_FALSE(store.Open(Settings(tmp.Path() / "plain-file")));
    EXPECT_FALSE(store.LastError().empty());
}

TEST(DbxStore, MessagesOfEverySizeReadBackByteForByte) {
    dbxtest::TempFolder tmp;
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    auto inbox = store.OpenFolder(store.FindFolder(Store::kLocalFoldersId, "Inbox"), true);
    ASSERT_TRUE(inbox) << store.LastError();
    // Sizes around the 512-byte text blocks, and one larger than a block segment.
    const size_t sizes[] = {0, 1, 511, 512, 513, 1024, 1025, 70000, 300001};
    std::vector<std::string> texts;
    std::vector<uint32_t> ids;
    // Each message has its own fill letter, so a block read from the wrong message shows up as a
    // difference.
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string text = sizes[i] == 0 ? std::string() : Message("size" + std::to_string(i), sizes[i], char('a' + i));
        // Message adds headers on top of the body, so the text is cut to make the whole message
        // the wanted size. For 1 that leaves a single letter of the first header, and the store
        // must accept it.
        if (sizes[i] != 0 && sizes[i] < text.size()) text.resize(sizes[i]);
        texts.push_back(text);
        // Pieces of 333 bytes do not line up with blocks of 512: the second piece covers bytes 333
        // to 665 and crosses the first block's end. Write must therefore split a piece between two
        // blocks.
        ids.push_back(AddMessage(*inbox, text, 333));
        ASSERT_NE(ids.back(), 0u) << inbox->LastError();
    }
    // Close is called by hand because it returns whether the session was finished; a destructor
    // could not report that.
    ASSERT_TRUE(inbox->Close()) << inbox->LastError();

    auto reader = store.OpenFolder(store.FindFolder(Store::kLocalFoldersId, "Inbox"), false);
    ASSERT_TRUE(reader);
    std::vector<MessageRecord> records;
    ASSERT_TRUE(reader->List(records)) << reader->LastError();
    ASSERT_EQ(records.size(), texts.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, ids[i]);
        EXPECT_FALSE(records[i].read);
        std::string back;
        ASSERT_TRUE(reader->ReadText(records[i], back)) << reader->LastError();
        EXPECT_EQ(back, texts[i]) << "size " << sizes[i];
        EXPECT_EQ(records[i].size, texts[i].size());
    }
    // Message 3 is cut to 512 bytes, but its headers take less than 150, so the subject is
    // complete.
    EXPECT_EQ(records[3].subject.substr(0, 5), "size3");
    FolderInfo info;
    ASSERT_TRUE(store.GetFolder(store.FindFolder(Store::kLocalFoldersId, "Inbox"), info));
    // The folder list must have the new counts once the writer is closed, without opening the
    // store again.
    EXPECT_EQ(info.messageCount, texts.size());
    EXPECT_EQ(info.unreadCount, texts.size());
}

// The fields are worked out from the message's own headers when it is added, and List returns them
// while the folder is still open for writing.
TEST(DbxStore, MessageRecordCarriesTheHeaderFields) {
    dbxtest::TempFolder tmp;
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    auto f = store.OpenFolder(2, true);
    ASSERT_TRUE(f);
    ASSERT_NE(AddMessage(*f,
                         "Subject: Re: Fw: Lunch\r\nFrom: \"Doe, Jane\" <jane@example.org>\r\n"
                         "To: Bob <bob@example.org>, Carl <carl@example.org>\r\n"
                         "Date: Tue, 3 Mar 2020 10:00:00 +0100\r\n\r\nbody\r\n"),
              0u);
    std::vector<MessageRecord> r;
    ASSERT_TRUE(f->List(r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].subject, "Re: Fw: Lunch");
    // Reply and forward prefixes are removed repeatedly, not just the first one.
    EXPECT_EQ(r[0].normalizedSubject, "Lunch");
    // The comma is inside quotes and belongs to the name; it must not be taken as the end of an
    // address.
    EXPECT_EQ(r[0].displayFrom, "Doe, Jane");
    // Of two recipients, the display name of the first is kept.
    EXPECT_EQ(r[0].displayTo, "Bob");
    // 2020-03-03 09:00:00 UTC as a FILETIME.
    EXPECT_EQ(r[0].receivedTime, (1583226000ull + 11644473600ull) * 10000000ull);
}

TEST(DbxStore, ASecondOpeningAddsWithoutLosingWhatWasThere) {
    dbxtest::TempFolder tmp;
    std::vector<std::string> texts;
    // Each round uses a new Store, and both it and the folder are destroyed at the end of the
    // round. The next round has to continue from the files alone.
    for (int round = 0; round < 3; ++round) {
        Store store;
        ASSERT_TRUE(store.Open(Settings(tmp.Path())));
        uint32_t id = store.FindFolder(Store::kLocalFoldersId, "Archive");
        // True in the first round only; later rounds must find the folder by name.
        if (id == 0) ASSERT_TRUE(store.CreateFolder(Store::kLocalFoldersId, "Archive", id));
        auto f = store.OpenFolder(id, true);
        ASSERT_TRUE(f) << store.LastError();
        for (int i = 0; i < 60; ++i) {
            // Bodies grow from 100 to 2283 bytes, so each session writes texts of one block as
            // well as longer chains.
            texts.push_back(Message("r" + std::to_string(round) + "m" + std::to_string(i), 100 + 37 * i));
            ASSERT_NE(AddMessage(*f, texts.back()), 0u);
        }
    }
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    EXPECT_EQ(store.SubFolders(Store::kLocalFoldersId).size(), 6u);  // the folder was made once
    auto f = store.OpenFolder(store.FindFolder(Store::kLocalFoldersId, "Archive"), false);
    ASSERT_TRUE(f);
    std::vector<MessageRecord> records;
    ASSERT_TRUE(f->List(records)) << f->LastError();
    ASSERT_EQ(records.size(), texts.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Numbering continues across sessions: the second round starts at 61 and the last message
        // has id 180. A session that started again at 1 would fail here.
        EXPECT_EQ(records[i].id, i + 1);
        std::string back;
        ASSERT_TRUE(f->ReadText(records[i], back));
        EXPECT_EQ(back, texts[i]);
    }
    EXPECT_EQ(f->Info().messageCount, texts.size());
}

TEST(DbxStore, ReadStateChangesAndIsCounted) {
    dbxtest::TempFolder tmp;
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    uint32_t a, b;
    {
        // Closing the folder at the end of the block comes before the counts are asked for below.
        auto f = store.OpenFolder(2, true);
        a = AddMessage(*f, Message("a", 10));
        b = AddMessage(*f, Message("b", 10));
        // AddMessage marks both messages unread, so after this one of the two is still unread.
        ASSERT_TRUE(f->SetRead(a, true));
    }
    FolderInfo info;
    ASSERT_TRUE(store.GetFolder(2, info));
    EXPECT_EQ(info.messageCount, 2u);
    EXPECT_EQ(info.unreadCount, 1u);
    {
        auto f = store.OpenFolder(2, true);  // a message of an earlier session
        ASSERT_TRUE(f->SetRead(b, true)) << f->LastError();
        // The two states are swapped, which leaves the unread count at 1. The count alone could
        // not show that anything changed, so the records are checked one by one below.
        ASSERT_TRUE(f->SetRead(a, false));
        // An id that was never given out is refused, and the count stays right.
        EXPECT_FALSE(f->SetRead(77, true));
    }
    auto f = store.OpenFolder(2, false);
    std::vector<MessageRecord> r;
    ASSERT_TRUE(f->List(r));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].read);
    EXPECT_TRUE(r[1].read);
    ASSERT_TRUE(store.GetFolder(2, info));
    EXPECT_EQ(info.unreadCount, 1u);
}

TEST(DbxStore, ManyMessagesKeepTheirOrderAndTheIndexReusesItsSpace) {
    dbxtest::TempFolder tmp;
    Store store;
    ASSERT_TRUE(store.Open(Settings(tmp.Path())));
    const int kFirst = 3000;  // an index of three levels
    {
        auto f = store.OpenFolder(2, true);
        // Messages of a subject and no body keep the file small, so that the index makes up a good
        // part of it.
        for (int i = 0; i < kFirst; ++i) ASSERT_NE(AddMessage(*f, "Subject: " + std::to_string(i) + "\r\n\r\n"), 0u);
    }
    uint64_t sizeAfterSecond = 0;
    for (int round = 0; round < 5; ++round) {
        {
            auto f = store.OpenFolder(2, true);
            ASSERT_NE(AddMessage(*f, "Subject: extra" + std::to_string(round) + "\r\n\r\n"), 0u);
        }
        // The size is taken after the second session, before reuse is expected; the four sessions
        // that follow are measured against it.
        if (round == 0) sizeAfterSecond = std::filesystem::file_size(tmp.Path() / "Inbox.dbx");
    }
    // From the third session on, each new index takes the nodes of the one before the last:
    // the file grows by no more than the new messages' own segments.
    EXPECT_LE(std::filesystem::file_size(tmp.Path() / "Inbox.dbx"), sizeAfterSecond + 0xf780 + 0xc000 + 0x3e1c);
    auto f = store.OpenFolder(2, false);
    std::vector<MessageRecord> r;
    ASSERT_TRUE(f->List(r)) << f->LastError();
    ASSERT_EQ(r.size(), size_t(kFirst + 5));
    // Samples seven messages, from 0 to 2994, across the whole index. The position must equal the
    // number in the subject, so a lost or misplaced entry shifts the ones after it.
    for (int i = 0; i < kFirst; i += 499) EXPECT_EQ(r[i].subject, std::to_string(i));
    EXPECT_EQ(r.back().subject, "extra4");
}

TEST(DbxStore, AFolderFileNeverPassesItsSizeLimit) {
    dbxtest::TempFolder tmp;
    StoreSettings s = Settings(tmp.Path());
    // 614400 bytes hold at most 12 messages of a little over 50000 bytes, so the 40 tries always
    // reach the limit.
    s.sizeLimit = 600 * 1024;
    Store store;
    ASSERT_TRUE(store.Open(s));
    std::vector<std::string> kept;
    bool refused = false;
    {
        auto f = store.OpenFolder(2, true);
        for (int i = 0; i < 40 && !refused; ++i) {
            std::string text = Message("big" + std::to_string(i), 50000);
            // Asked before Begin, because the answer is compared with what really happens to this
            // message.
            bool room = f->HasRoomFor(text.size());
            if (f->Begin() != MessageFile::Status::Ok) {
                refused = true;
                break;
            }
            MessageFile::Status st = f->Write(text.data(), text.size());
            uint32_t id = 0;
            if (st == MessageFile::Status::Ok) st = f->Commit(id);
            // The limit may be met in Write or only in Commit; both count as a refusal, while any
            // other failure ends the test.
            if (st == MessageFile::Status::Full) {
                refused = true;
                // After a refusal the estimate must agree that there is no room.
                EXPECT_FALSE(f->HasRoomFor(text.size()));
                break;
            }
            ASSERT_EQ(st, MessageFile::Status::Ok) << f->LastError();
            // The other direction: a message that was stored must have been announced as fitting,
            // so the estimate may not be too cautious.
            EXPECT_TRUE(room);
            kept.push_back(text);
        }
        EXPECT_TRUE(refused);
        EXPECT_NE(f->LastError().find("size limit"), std::string::npos);
    }
    EXPECT_LE(std::filesystem::file_size(tmp.Path() / "Inbox.dbx"), s.sizeLimit);
    ASSERT_GT(kept.size(), 5u);
    auto f = store.OpenFolder(2, false);
    std::vector<MessageRecord> r;
    ASSERT_TRUE(f->List(r));
    // The refused message must leave no record behind.
    ASSERT_EQ(r.size(), kept.size());
    std::string back;
    // The last stored message is the one written just before the refused attempt, so it is the
    // likeliest to suffer if giving up leaves the file wrong.
    ASSERT_TRUE(f->ReadText(r.back(), back));
    EXPECT_EQ(back, kept.back());
}

// Jobs that open one new store at the same moment: one makes it, the others wait for it and
// find it made; none fails on a message file the other one has just made.
TEST(DbxStore, JobsMakingOneNewStoreAtOnceAllOpenIt) {
    dbxtest::TempFolder tmp;
    // Each round needs a new folder, because the jobs compete only while the store does not exist
    // yet. Twenty rounds give the timing more chances to vary.
    for (int round = 0; round < 20; ++round) {
        const auto folder = tmp.Path() / ("store" + std::to_string(round));
        // Each job writes only its own element, so no lock is needed, and the results are checked
        // on the main thread after the jobs have ended.
        std::vector<std::string> errors(6);
        std::vector<std::thread> jobs;
        for (size_t j = 0; j < errors.size(); ++j)
            jobs.emplace_back([&, j] {
                Store store;
                // The folder count catches a job that opened the store before the one creating it
                // had finished.
                if (!store.Open(Settings(folder))) errors[j] = store.LastError();
                else if (store.SubFolders(Store::kLocalFoldersId).size() != 5) errors[j] = "not five local folders";
            });
        // Joining comes before `errors` is read and before the variables the jobs hold by
        // reference go out of scope.
        for (auto& t : jobs) t.join();
        for (const std::string& e : errors) EXPECT_EQ(e, "") << "round " << round;
    }
}
