// The agent's request handling in-process: store opening and free names, folder selection,
// item writing from the exchange files, the extra-property file and the file outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/command_window.h"
#include "agent/outlook_handler.h"
#include "agent_test_util.h"
#include "platform/core/little_endian.h"
#include "test_agent.h"
#include "engine/save_records.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/paths.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"

using namespace agent;
using namespace agent_test;
using namespace agentrec;
namespace fs = std::filesystem;

namespace {

std::string Simple() { return ReadFile(DataDir() / "items" / "simple.eml"); }

std::string ListMessage() {
    // The last message of the agent fixture: transport, list and signature headers.
    std::string mbox = ReadFile(DataDir() / "agent" / "fixture.mbox");
    size_t at = mbox.rfind("\nFrom ");
    std::string msg = mbox.substr(mbox.find('\n', at + 1) + 1);
    size_t q;
    while ((q = msg.find("\n>From ")) != std::string::npos) msg.erase(q + 1, 1);
    return msg.substr(0, msg.size() - 1);  // the blank line before the next separator
}

}  // namespace

TEST(AgentStore, OpenRequestsOfAWrongSizeOrToAMissingFolderDoNothing) {
    TestAgent a;
    std::vector<uint8_t> bytes(3043, 0);
    AGENT_OPEN_STORE_REQUEST r;
    r.targetFolder = a.out.string();
    r.storeFileName = "box";
    auto enc = r.Encode();
    std::copy(enc.begin(), enc.end(), bytes.begin());
    EXPECT_EQ(a.window->OnCopyData(AGENT_CMD_OPEN_STORE, bytes.data(), 3041), 0);
    EXPECT_EQ(a.window->OnCopyData(AGENT_CMD_OPEN_STORE, bytes.data(), 3043), 0);
    EXPECT_EQ(a.window->OnCopyData(AGENT_CMD_SELECT_FOLDER, bytes.data(), 3042), 0);
    EXPECT_EQ(a.window->OnCopyData(AGENT_CMD_WRITE_ITEM, bytes.data(), 1203), 0);
    EXPECT_EQ(a.window->OnCopyData(999, bytes.data(), 3042), 0);
    EXPECT_TRUE(fs::is_empty(a.out));
    EXPECT_TRUE(a.replies.empty());

    EXPECT_EQ(a.Open((a.dir / "missing").string(), "box"), 0);
    EXPECT_TRUE(a.replies.empty());
    // A file name that would lead out of the folder is refused.
    EXPECT_EQ(a.Open(a.out.string(), "../escape"), 0);
    EXPECT_EQ(a.Open(a.out.string(), "..\\escape"), 0);
    EXPECT_FALSE(fs::exists(a.dir / "ESCAPE.pst"));
}

TEST(AgentStore, FileNamesAndTheFreeNameSearchNeverTouchAnExistingStore) {
    TestAgent a;
    fs::path folder = a.dir / "lower case";
    fs::create_directory(folder);
    struct Case {
        const char* requested;
        const char* created;
    } cases[] = {
        // "BOX.PST" is the same store as "BOX.pst": letter case does not make a name free.
        {"box", "BOX.pst"},        {"Box.Pst", "BOX(1).PST"}, {"box", "BOX(2).PST"},
        {"BOX.pst", "BOX(3).PST"}, {"a.pstx", "A.PSTX"},      {"data.pst.old", "DATA.PST.OLD"},
    };
    WriteFile(folder / "keep.txt", "x");
    for (const auto& c : cases) {
        a.replies.clear();
        // Without a trailing separator the folder gets one.
        ASSERT_EQ(a.Open(folder.string(), c.requested), 1) << c.requested;
        ASSERT_EQ(a.Count(AGENT_REPLY_STORE_OPENED), 1u);
        auto reply = AGENT_STORE_OPENED_REPLY::Decode(a.replies[0].second.data());
        // The path travels in the "\" form, as folder paths do.
        EXPECT_EQ(reply.pstPath, mm::SlashToBackslash((folder / c.created).string())) << c.requested;
        EXPECT_TRUE(fs::exists(folder / c.created)) << c.created;
    }
    // Each open finalised the store before: every earlier store is still a complete file.
    a.window->OnClose();
    std::string first = ReadFile(folder / "BOX.pst");
    EXPECT_EQ(first.substr(0, 4), "!BDN");

    // The free-name search starts again from the requested name and keeps the folder's case.
    EXPECT_EQ(FreeStorePath((folder / "BOX.pst").string()), (folder / "BOX(4).PST").string());
    EXPECT_EQ(FreeStorePath((folder / "box.pst").string()), (folder / "BOX(4).PST").string());
    EXPECT_EQ(FreeStorePath((folder / "new.pst").string()), (folder / "new.pst").string());
    EXPECT_EQ(GetStoreDisplayName("/x/a.pst.pst"), "A");
    EXPECT_EQ(GetStoreDisplayName("box.pst"), "BOX");
    EXPECT_EQ(GetStoreDisplayName("C:\\out\\box(1).PST"), "BOX(1)");

    // Reopening does not change the bytes of an existing store.
    std::string before = ReadFile(folder / "BOX.pst");
    ASSERT_EQ(a.Open(mm::SlashToBackslash(folder.string()) + "\\", "box.pst"), 1);
    a.window->OnClose();
    EXPECT_EQ(ReadFile(folder / "BOX.pst"), before);
    EXPECT_TRUE(fs::exists(folder / "BOX(4).PST"));
}

TEST(AgentStore, ItemsGoToTheSelectedFolderWithOneSizeReplyEach) {
    TestAgent a;
    ASSERT_EQ(a.Open(a.out.string(), "mail"), 1);
    std::string pst = (a.out / "MAIL.pst").string();

    // Before any folder is selected nothing is written.
    a.Put(Simple());
    EXPECT_EQ(a.Write(), 0);

    ASSERT_EQ(a.Select("INBOX\\"), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "Inbox");
    a.replies.clear();
    EXPECT_EQ(a.Write(), 1);
    EXPECT_EQ(a.Write(), 1);
    EXPECT_EQ(a.window->CurrentTarget().MessageCount(), 2u);
    ASSERT_EQ(a.Count(AGENT_REPLY_STORE_SIZE), 2u);
    EXPECT_EQ(AGENT_STORE_SIZE_REPLY::Decode(a.replies.back().second.data()).size, fs::file_size(pst));

    // Missing or empty message file: answered 0, nothing added, the size still reported.
    fs::remove(a.work / AGENT_EML_FILE);
    EXPECT_EQ(a.Write(), 0);
    WriteFile(a.work / AGENT_EML_FILE, "");
    EXPECT_EQ(a.Write(), 0);
    EXPECT_EQ(a.window->CurrentTarget().MessageCount(), 2u);
    EXPECT_EQ(a.Count(AGENT_REPLY_STORE_SIZE), 4u);

    // An item file of no known kind adds nothing and answers 0: the item was not written.
    a.Put(Simple());
    WriteFile(a.exchange / AGENT_ITEM_FILE, EncodeItemFileText("SOMETHING\r\n"));
    EXPECT_EQ(a.Write(), 0);
    EXPECT_EQ(a.window->CurrentTarget().MessageCount(), 2u);
}

TEST(AgentStore, FolderPathsLevelsAndClasses) {
    TestAgent a;
    ASSERT_EQ(a.Open(a.out.string(), "f"), 1);
    auto& h = a.window->Handler();
    ASSERT_EQ(a.Select("Archive\\2020\\", 4), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "2020");
    EXPECT_EQ(a.window->CurrentTarget().ContainerClass(), "IPF.Appointment");
    auto top = h.Store().IPMRootFolder();
    auto folders = top.Folders();
    outlook::RDOFolder archive;
    for (auto f = folders.GetFirst(); f; f = folders.GetNext())
        if (f.Name() == "Archive") archive = f;
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive.ContainerClass(), "IPF.Note");

    // Without the last backslash only the levels before it are walked.
    ASSERT_EQ(a.Select("Other\\Sub", 1), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "Other");
    // A path with no backslash walks nothing: the target stays.
    ASSERT_EQ(a.Select("Inbox", 1), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "Other");
    ASSERT_EQ(a.Select("", 1), 1);
    EXPECT_EQ(a.window->CurrentTarget(), top);

    ASSERT_EQ(a.Select("($Inbox)\\", 1), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "Inbox");
    ASSERT_EQ(a.Select("($inbox)\\", 1), 1);
    EXPECT_EQ(a.window->CurrentTarget().Name(), "($inbox)");
    for (int kind : {0, 7, -1}) {
        std::string name = "k" + std::to_string(kind) + "\\";
        ASSERT_EQ(a.Select(name, kind), 1);
        EXPECT_EQ(a.window->CurrentTarget().ContainerClass(), "IPF.NOTE") << kind;
    }

    struct Levels {
        const char* path;
        int count;
        const char* level1;
    } levels[] = {{"", 0, ""}, {"\\a\\", 0, "a"}, {"a\\b\\", 2, "b"}, {"a\\b", 1, ""}, {"a\\\\c\\", 3, ""}};
    for (const auto& l : levels) {
        EXPECT_EQ(CountPathLevels(l.path), l.count) << l.path;
        EXPECT_EQ(GetPathLevel(l.path, 1), l.level1) << l.path;
    }
    EXPECT_EQ(MapLotusFolderName("($JunkMail)"), "Junk Mails");
    EXPECT_EQ(MapLotusFolderName("($Follow-Up)"), "Follow Up");
    EXPECT_EQ(FolderClassForKind(6), "IPF.Journal");
}

TEST(AgentStore, AFolderThatCannotBeCreatedFailsAndLaterItemsAreRefused) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);  // the scratch store refuses a folder without a name
    ASSERT_EQ(a.Select("Good\\", 1), 1);
    a.Put(Simple());
    EXPECT_EQ(a.Write(), 1);
    EXPECT_EQ(a.Select("Good\\\\", 1), 0);
    EXPECT_FALSE(a.window->CurrentTarget());
    EXPECT_EQ(a.Write(), 0);
    EXPECT_EQ(a.ScratchItems().size(), 1u);
}

// An item file that names no item (none at all, an empty one, one without a kind keyword)
// writes nothing and is answered 0 with its reason, so the item is not counted as saved.
TEST(AgentItems, AnItemFileWithoutAnItemIsRefusedWithItsReason) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    ASSERT_EQ(a.Select("Inbox\\", 1), 1);
    for (const char* itemFile : {static_cast<const char*>(nullptr), "", "NOTHING\r\nNO\r\n"}) {
        WriteFile(a.work / AGENT_EML_FILE, Simple());
        fs::remove(a.exchange / AGENT_ITEM_FILE);
        if (itemFile) WriteFile(a.exchange / AGENT_ITEM_FILE, agentrec::EncodeItemFileText(itemFile));
        a.replies.clear();
        EXPECT_EQ(a.Write(), 0) << (itemFile ? itemFile : "(no file)");
        ASSERT_EQ(a.Count(AGENT_REPLY_ITEM_NOTE), 1u);
        for (auto& r : a.replies)
            if (r.first == AGENT_REPLY_ITEM_NOTE)
                EXPECT_EQ(AGENT_ITEM_NOTE_REPLY::Decode(r.second.data()).text, "the item file holds no item");
    }
    EXPECT_TRUE(a.ScratchItems().empty());
    // A good item after them is written, with nothing to say about it.
    a.Put(Simple());
    a.replies.clear();
    EXPECT_EQ(a.Write(), 1);
    EXPECT_EQ(a.Count(AGENT_REPLY_ITEM_NOTE), 0u);
    EXPECT_EQ(a.ScratchItems().size(), 1u);
}

TEST(AgentItems, ReadFlagImportanceIconAndDatesFollowTheItemFile) {
    struct Case {
        int32_t flags, importance, icon;
        bool read;
        int32_t wantImportance;  // -1: the imported importance (the message says high: 2)
        int32_t wantIcon;        // 0: none
    } cases[] = {
        {0, 0, 0, false, -1, 0},   {1, 0, 0x107, true, -1, 261}, {2, 3, 0x106, false, 1, 262},
        {3, 2, 0x104, true, 2, 0}, {0, 1, 0x105, false, 1, 261},
    };
    for (const auto& c : cases) {
        TestAgent a;
        ASSERT_EQ(a.Open("", ""), 1);
        ITEM_DETAILS d;
        d.subject = "Subject from the item file";
        d.messageFlags = c.flags;
        d.importance = c.importance;
        d.iconIndex = c.icon;
        d.date = 132223104000000000ULL;
        d.messageClass = "IPM.Note.Custom";
        a.Put(Simple(), d);
        ASSERT_EQ(a.Write(), 1);
        auto items = a.ScratchItems();
        ASSERT_EQ(items.size(), 1u);
        const auto& p = items[0].props;
        int32_t flags = p.GetInt(mapi::TagId(mapi::tags::PR_MESSAGE_FLAGS)).value_or(0);
        EXPECT_EQ((flags & mapi::tags::MSGFLAG_READ) != 0, c.read) << c.flags;
        EXPECT_EQ(flags & mapi::tags::MSGFLAG_UNSENT, 0);
        int32_t importance = p.GetInt(mapi::TagId(mapi::tags::PR_IMPORTANCE)).value_or(-7);
        EXPECT_EQ(importance, c.wantImportance < 0 ? 2 : c.wantImportance) << c.importance;
        auto icon = p.GetInt(0x1080);
        if (c.wantIcon) EXPECT_EQ(icon.value_or(0), c.wantIcon) << c.icon;
        else EXPECT_FALSE(icon) << c.icon;
        EXPECT_EQ(p.GetString(mapi::TagId(mapi::tags::PR_SUBJECT)).value_or(""), "Subject from the item file");
        EXPECT_EQ(p.GetString(mapi::TagId(mapi::tags::PR_MESSAGE_CLASS)).value_or(""), "IPM.Note.Custom");
        EXPECT_EQ(p.GetTime(mapi::TagId(mapi::tags::PR_CLIENT_SUBMIT_TIME))->ticks, 132223104000000000ULL);
        EXPECT_EQ(p.GetTime(mapi::TagId(mapi::tags::PR_MESSAGE_DELIVERY_TIME))->ticks, 132223104000000000ULL);
        // The message's own recipients came with the import.
        EXPECT_EQ(items[0].recipients.size(), 4u);  // To, To, Cc, Bcc
    }
}

TEST(AgentItems, ThePropertyFileAppliesToTheNextItemOnly) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    std::string file;
    auto add = [&](uint16_t id, uint16_t type, const std::string& name, const std::string& data) {
        mm::Append16(file, id);
        mm::Append16(file, type);
        mm::Append16(file, uint16_t(name.size()));
        file += name;
        mm::Append32(file, uint32_t(data.size()));
        file += data;
    };
    auto le32 = [](int32_t v) {
        std::string s;
        mm::Append32(s, uint32_t(v));
        return s;
    };
    const std::string common = "{00062008-0000-0000-C000-000000000046}";
    add(0x3A45, 0x001F, "FAKE", std::string("D\0r\0.\0", 6));                     // plain: PR_DISPLAY_NAME_PREFIX
    add(0x8501, 0x0003, common, le32(15));                                        // named, LID 0x8501
    add(0x0100, 0x0003, common, le32(7));                                         // named although below 0x8000
    add(0x6001, 0x0003, "", le32(-5));                                            // negative long: nothing
    add(0x1090, 0x0003, "", le32(2));                                             // PR_FLAG_STATUS: nothing
    add(0x6002, 0x000B, "", le32(2));                                             // boolean 2: nothing
    add(0x6003, 0x000B, "", le32(0));                                             // boolean 0: false
    add(0x6004, 0x001E, "", std::string("ab\0cd", 5));                            // ANSI text up to the zero
    add(0x6005, 0x0040, "", std::string("\x00\xc0\x19\x6a\xe4\x28\x17\x01", 8));  // 1850: nothing
    add(0x6006, 0x0040, "", std::string("\x00\x00\x05\x69\x36\xc0\xd5\x01", 8));  // 2020
    add(0x1009, 0x0102, "", "rtf");                                               // PR_RTF_COMPRESSED: nothing
    add(0x6007, 0x0005, "", std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8));  // 1.5
    add(0x6008, 0x0003, "", "");                                                  // no data: skipped
    add(0x6009, 0x0003, "{not a guid}", le32(3));                                 // unknown set: nothing
    add(0x600A, 0x0003, "", le32(9));
    file += std::string("\x0B\x60\x03\x00\x00\x00\xFF\x00\x00\x00", 10);  // data past the end: reading stops
    WriteFile(a.exchange / AGENT_PROPERTY_FILE, file);

    a.Put(Simple());
    ASSERT_EQ(a.Write(), 1);
    EXPECT_FALSE(fs::exists(a.exchange / AGENT_PROPERTY_FILE));
    a.Put(Simple());
    ASSERT_EQ(a.Write(), 1);  // a second item without a new property file
    auto items = a.ScratchItems();
    ASSERT_EQ(items.size(), 2u);
    const auto& p = items[0].props;
    EXPECT_EQ(p.GetString(0x3A45).value_or(""), "Dr.");
    auto guid = *mapi::Guid::Parse(common);
    const auto* n1 = p.GetNamed(mapi::NamedKey::Id(guid, 0x8501));
    ASSERT_TRUE(n1);
    EXPECT_EQ(std::get<int32_t>(n1->value), 15);
    const auto* n2 = p.GetNamed(mapi::NamedKey::Id(guid, 0x0100));
    ASSERT_TRUE(n2);
    EXPECT_EQ(std::get<int32_t>(n2->value), 7);
    EXPECT_FALSE(p.Has(0x0100));  // not the plain tag 0x0100
    EXPECT_FALSE(p.Has(0x6001));
    EXPECT_FALSE(p.Has(0x1090));
    EXPECT_FALSE(p.Has(0x6002));
    EXPECT_EQ(p.GetBool(0x6003), std::optional<bool>(false));
    EXPECT_EQ(p.GetString(0x6004).value_or(""), "ab");
    EXPECT_FALSE(p.Has(0x6005));
    ASSERT_TRUE(p.GetTime(0x6006));
    EXPECT_EQ(p.GetTime(0x6006)->ticks, 0x1d5c03669050000ULL);
    EXPECT_FALSE(p.Has(0x1009));
    ASSERT_TRUE(p.Get(0x6007));
    EXPECT_EQ(std::get<double>(p.Get(0x6007)->value), 1.5);
    EXPECT_FALSE(p.Has(0x6008));
    EXPECT_FALSE(p.Has(0x6009));
    EXPECT_EQ(p.GetInt(0x600A).value_or(0), 9);
    EXPECT_FALSE(p.Has(0x600B));

    const auto& later = items[1].props;
    EXPECT_FALSE(later.Has(0x3A45));
    EXPECT_FALSE(later.Has(0x600A));
    EXPECT_TRUE(later.Named().empty() || !later.GetNamed(mapi::NamedKey::Id(guid, 0x8501)));
}

TEST(AgentFiles, EachCodeGivesOneFileAndTheScratchStoreEndsEmptyAndGone) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    EXPECT_TRUE(a.replies.empty());  // the default store sends no reply
    fs::path scratch = a.window->Handler().Session().ScratchFolder();
    ASSERT_TRUE(fs::is_directory(scratch));
    struct Case {
        int32_t code;
        const char* name;
        std::string magic;
    } cases[] = {
        {0, "m.txt", ""},  {1, "m.rtf", "{\\rtf1"}, {3, "m.msg", "\xD0\xCF\x11\xE0"}, {9, "u.msg", "\xD0\xCF\x11\xE0"},
        {5, "m.html", ""}, {10, "m.mht", ""},       {1024, "m.eml", "Received:"}};
    for (const auto& c : cases) {
        a.Put(Simple(), "RE: Quarterly report");
        ASSERT_EQ(a.Write((a.out / c.name).string(), c.code), 1) << c.code;
        std::string bytes = ReadFile(a.out / c.name);
        EXPECT_EQ(bytes.compare(0, c.magic.size(), c.magic), 0) << c.name;
        EXPECT_TRUE(fs::is_empty(scratch)) << c.code;
    }
    EXPECT_NE(ReadFile(a.out / "m.txt").find("Quarterly report"), std::string::npos);
    EXPECT_NE(ReadFile(a.out / "m.html").find("Quarterly report"), std::string::npos);
    // No store size reply on this route.
    EXPECT_TRUE(a.replies.empty());

    // A refused save-as answers 0 and leaves nothing, neither a file nor an item.
    a.Put(Simple());
    EXPECT_EQ(a.Write((a.dir / "no such folder" / "x.msg").string(), 3), 0);
    EXPECT_EQ(a.Write((a.out / "x.bin").string(), 77), 0);
    EXPECT_FALSE(fs::exists(a.out / "x.bin"));
    EXPECT_TRUE(fs::is_empty(scratch));

    a.window->OnClose();
    EXPECT_FALSE(fs::exists(scratch));
}

TEST(AgentFiles, AnEmlSaveKeepsTheWholeSourceMessage) {
    TestAgent a;
    ASSERT_EQ(a.Open("", ""), 1);
    const std::string source = ListMessage();
    ASSERT_NE(source.find("DKIM-Signature:"), std::string::npos);
    a.Put(source, "Weekly notes");
    ASSERT_EQ(a.Write((a.out / "same.eml").string(), 1024), 1);
    EXPECT_EQ(ReadFile(a.out / "same.eml"), source);

    // A subject the writer changed is the one field that differs.
    a.Put(source, "Weekly notes (2)");
    ASSERT_EQ(a.Write((a.out / "changed.eml").string(), 1024), 1);
    std::string changed = ReadFile(a.out / "changed.eml");
    EXPECT_NE(changed.find("Subject: Weekly notes (2)"), std::string::npos);
    for (const char* kept : {"Received: from lists.example.org", "Received: from sender.example.com",
                             "DKIM-Signature: v=1", "b=dGVzdHNpZ25hdHVyZQ==", "List-Id: Builders", "List-Unsubscribe:",
                             "X-Mailer: Test Mailer 1.0", "AAECAwQFBgcICQoLDA0ODw==", "From the desk of Frank."})
        EXPECT_NE(changed.find(kept), std::string::npos) << kept;
}
