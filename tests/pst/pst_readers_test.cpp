// Stores written through the PST writer, read back with readers written
// elsewhere (pypff, pffinfo, pffexport, readpst): each must see the same folder
// tree, the same items per folder, the same subjects, bodies, senders,
// recipients and attachment bytes, and must not warn.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"

namespace psttest {
namespace {

// Fixed rather than taken from the clock, so the store and the manifest hold the same times on
// each run. Mail counts on from here in hours, the item helper in BuildTree in days.
constexpr int64_t kBaseTime = 1700000000;  // 2023-11-14

// The number goes into the body and the times, so messages differ by more than their subject: n =
// 2 gives delivery at 1700007200 and submission a minute earlier, at 1700007140.
ExpectedMessage Mail(const std::string& subject, int n) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "Hello,\r\nthis is message " + std::to_string(n) + ".\r\nRegards\r\n";
    m.senderName = "Alice Sender";
    m.senderEmail = "alice@example.com";
    m.deliveryUnix = kBaseTime + n * 3600;
    m.submitUnix = kBaseTime + n * 3600 - 60;
    m.recipients = {{"Bob Receiver", "bob@example.org", 1}, {"Carol Copy", "carol@example.net", 2}};
    return m;
}

// Two lower-case digits per byte, high half first: 0x1f gives d[1] then d[15], "1f". The elements
// are unsigned, which keeps both indexes within 0 to 15.
std::string Hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// One property of every kind a message can carry, small and large (the large
// ones leave the property context for a subnode), tagged and named.
std::vector<ExpectedProp> TypedProps() {
    using namespace mapi;
    std::vector<ExpectedProp> v;
    // Takes the value twice, as a Value and as the JSON text of the same value; the two have to be
    // changed together.
    auto tagged = [&](uint16_t id, uint16_t type, Value value, std::string json) {
        ExpectedProp p;
        p.tag = MakeTag(id, type);
        p.type = type;
        p.value = std::move(value);
        p.json = std::move(json);
        v.push_back(std::move(p));
    };
    // A named property is identified by its key, a set GUID plus a string or a number, so the tag
    // is left at its default here.
    auto named = [&](NamedKey key, uint16_t type, Value value, std::string json) {
        ExpectedProp p;
        p.named = true;
        p.key = std::move(key);
        p.type = type;
        p.value = std::move(value);
        p.json = std::move(json);
        v.push_back(std::move(p));
    };
    // One pass adds 15 bytes, three of them the check mark, so the loop stops after 400 passes at
    // exactly 6000 bytes of UTF-8.
    std::string longText;
    while (longText.size() < 6000) longText += "long value \xE2\x9C\x93 ";
    auto bytes256 = PatternBytes(256, 0);
    auto bytes10k = PatternBytes(10000, 9);
    Guid g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    auto gb = g.ToBytes();
    // A 16-bit property handed over as int32_t. The negative value shows a lost sign: FFFE read as
    // unsigned would come back as 65534.
    tagged(0x6001, PT_SHORT, int32_t(-2), "-2");
    tagged(0x6002, PT_LONG, int32_t(-123456), "-123456");
    // Needs more than 53 bits, so a detour through a double would alter the last digits. Its eight
    // bytes all differ, so swapped halves show too.
    tagged(0x6003, PT_I8, int64_t(0x0123456789ABCDEFLL), "81985529216486895");
    tagged(0x6004, PT_BOOLEAN, true, "true");
    tagged(0x6005, PT_BOOLEAN, false, "false");
    tagged(0x6006, PT_DOUBLE, 3.25, "3.25");
    // Counted in 100-nanosecond ticks from 1601: 13300000000 seconds, less the 11644473600 up to
    // 1970, is Unix time 1655526400, in June 2022.
    tagged(0x6007, PT_SYSTIME, FileTime{133000000000000000ull}, "133000000000000000");
    // The literals are cut because a hex escape takes in every hex digit that follows: in one
    // piece, the c after byte AF and the d after byte B6 would become part of the escape.
    tagged(0x6008, PT_UNICODE,
           std::string("\xC3\x9C"
                       "n\xC3\xAF"
                       "c\xC3\xB6"
                       "d\xC3\xA9 \xE2\x9C\x93"),
           "\"\xC3\x9C"
           "n\xC3\xAF"
           "c\xC3\xB6"
           "d\xC3\xA9 \xE2\x9C\x93\"");
    tagged(0x6009, PT_UNICODE, longText, "\"" + longText + "\"");
    tagged(0x600A, PT_UNICODE, std::string(), "\"\"");
    tagged(0x600B, PT_BINARY, Binary(bytes256), "\"" + Hex(bytes256) + "\"");
    tagged(0x600C, PT_BINARY, Binary(bytes10k), "\"" + Hex(bytes10k) + "\"");
    tagged(0x600D, PT_CLSID, g, "\"" + Hex(std::vector<uint8_t>(gb.begin(), gb.end())) + "\"");
    tagged(0x600E, PT_MV_LONG, std::vector<int32_t>{1, -2, 3}, "[1,-2,3]");
    tagged(0x600F, PT_MV_UNICODE, std::vector<std::string>{"one", "two", "thr\xC3\xA9\xC3\xA9"},
           "[\"one\",\"two\",\"thr\xC3\xA9\xC3\xA9\"]");
    // The empty middle value must keep its place: dropping it would leave two values and move ff
    // from third to second.
    tagged(0x6010, PT_MV_BINARY, std::vector<Binary>{{1, 2}, {}, {0xff}}, "[\"0102\",\"\",\"ff\"]");
    tagged(0x6011, PT_MV_I8, std::vector<int64_t>{1, -1}, "[1,-1]");
    tagged(0x6012, PT_MV_SYSTIME, std::vector<FileTime>{{1}, {133000000000000000ull}}, "[1,133000000000000000]");
    // Two of the four are keyed by string and two by number, each in a different property set, so
    // both kinds of key are covered.
    named(NamedKey::String(PS_PUBLIC_STRINGS, "X-Checker-Number"), PT_LONG, int32_t(42), "42");
    named(NamedKey::Id(PSETID_Common, 0x8514), PT_BOOLEAN, true, "true");
    named(NamedKey::Id(PSETID_Address, 0x8005), PT_UNICODE, std::string("Filed, Under"), "\"Filed, Under\"");
    named(NamedKey::String(PS_INTERNET_HEADERS, "x-checker-header"), PT_UNICODE, std::string("header value"),
          "\"header value\"");
    return v;
}

// Gives the tree as a flat list of paths with a slash between levels. A parent has to stand before
// its children, as SetUpTestSuite looks up its id when it creates the child, and a folder name
// cannot itself hold a slash.
std::vector<ExpectedFolder> BuildTree() {
    std::vector<ExpectedFolder> folders;

    ExpectedFolder inbox{"Inbox", "IPF.Note", {}};
    {
        auto m = Mail("Plain message", 1);
        m.recipients.push_back({"Dave Blind", "dave@example.com", 3});
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail(
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x9C\x93",
            2);
        // The bytes F0 9F 98 80 are U+1F600, which UTF-16 stores as the pair D83D DE00, so turning
        // each code point into one 16-bit unit would break this body.
        m.body = "Unicode body: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 (outside the BMP)\r\n";
        m.html = "<html><body><p>Unicode <b>\xC3\xA4\xC3\xB6\xC3\xBC</b> &amp; \xE2\x82\xAC</p></body></html>";
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail("Long body", 3);
        // Without the clear, the loop would append to Mail's short body. It stops at the first
        // whole line that reaches 100000 bytes.
        m.body.clear();
        for (int i = 0; m.body.size() < 100000; ++i) m.body += "Line " + std::to_string(i) + " of a long body.\r\n";
        m.html = "<html><body>" + std::string(70000, 'x') + "</body></html>";
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail("Attachments", 4);
        m.attachments.push_back({"bytes.bin", PatternBytes(1000, 1), nullptr});
        m.attachments.push_back({"R\xC3\xA9sum\xC3\xA9.pdf", PatternBytes(20000, 2), nullptr});
        // An XBLOCK in a Unicode store lists up to 1021 blocks of 8176 bytes, 8347696 bytes
        // together. These 9437201 bytes need at least 1155 blocks, so a second XBLOCK and a level
        // above the two are required.
        m.attachments.push_back(
            {"big.dat", PatternBytes(9 * 1024 * 1024 + 17, 3), nullptr});  // more than one XBLOCK holds
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail("Categories", 5);
        m.keywords = {"Red category", "Blue category"};
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail("HTML only", 6);
        m.body.clear();
        m.html = "<html><body><h1>Only HTML</h1></body></html>";
        inbox.messages.push_back(m);
    }
    {
        auto m = Mail("Typed properties", 8);
        m.props = TypedProps();
        inbox.messages.push_back(m);
    }
    {
        // Outer and inner message share n, so their bodies and times are equal; subject and
        // attachments tell them apart.
        auto inner = std::make_shared<ExpectedMessage>(Mail("Forwarded inside", 9));
        inner->attachments.push_back({"inner.bin", PatternBytes(3000, 4), nullptr});
        auto m = Mail("Carries a message", 9);
        // An attachment is given either bytes or a message: here the byte list is empty and the
        // message is set. The file added next shows whether reading goes on past the embedded
        // message.
        m.attachments.push_back({"Forwarded inside", {}, inner});
        m.attachments.push_back({"outer.bin", PatternBytes(500, 5), nullptr});
        inbox.messages.push_back(m);
    }
    folders.push_back(inbox);

    ExpectedFolder projects{"Inbox/Projects", "IPF.Note", {Mail("Project kickoff", 7)}};
    folders.push_back(projects);
    ExpectedFolder year{"Inbox/Projects/2024", "IPF.Note", {}};
    for (int i = 0; i < 25; ++i) year.messages.push_back(Mail("Report " + std::to_string(i + 1), 10 + i));
    folders.push_back(year);

    // Unlike Mail, sets the message class and leaves sender, recipients and submit time at their
    // defaults. Here n counts days: 1 gives 1700086400.
    auto item = [](const std::string& cls, const std::string& subject, int n) {
        ExpectedMessage m;
        m.messageClass = cls;
        m.subject = subject;
        m.body = subject + " notes";
        m.deliveryUnix = kBaseTime + n * 86400;
        return m;
    };
    folders.push_back({"Calendar",
                       "IPF.Appointment",
                       {item("IPM.Appointment", "Team meeting", 1), item("IPM.Appointment", "Dentist", 2)}});
    folders.push_back({"Contacts", "IPF.Contact", {item("IPM.Contact", "Dana Contact", 3)}});
    folders.push_back({"Tasks", "IPF.Task", {item("IPM.Task", "Write report", 4)}});
    folders.push_back({"Journal", "IPF.Journal", {item("IPM.Activity", "Phone call", 5)}});
    folders.push_back({"Notes", "IPF.StickyNote", {item("IPM.StickyNote", "Buy milk", 6)}});
    folders.push_back({"Empty folder", "IPF.Note", {}});
    // A non-ASCII folder name, a deep chain of levels, and a folder with more
    // subfolders than one heap block of its hierarchy table holds.
    folders.push_back(
        {"\xC3\x9C"
         "bersicht \xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9",
         "IPF.Note",
         {Mail("Filed in a Unicode folder", 40)}});
    std::string deep = "Deep";
    folders.push_back({deep, "IPF.Note", {}});
    for (int level = 1; level <= 12; ++level) {
        // The path grows by one level per pass, so the parent is the folder pushed just before.
        // The last one lies 13 levels below the root, Deep included.
        deep += "/Level " + std::to_string(level);
        folders.push_back({deep, "IPF.Note", {}});
    }
    folders.back().messages.push_back(Mail("At the bottom", 41));
    folders.push_back({"Many", "IPF.Note", {}});
    // Names run from Sub 001 to Sub 300, and the class alternates, odd IPF.Note and even IPF.Task,
    // so a class read from a neighbouring folder shows.
    for (int i = 1; i <= 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Many/Sub %03d", i);
        folders.push_back({name, i % 2 ? "IPF.Note" : "IPF.Task", {}});
    }
    // The last folder is Sub 300, an even number, so this mail lies in a folder of class IPF.Task.
    folders.back().messages.push_back(Mail("In the last of many", 42));
    return folders;
}

// One store for all readers, written once.
class PstReadersTest : public ::testing::Test {
protected:
    // A failure is put in setupError_ and ends the setup early. The tests compare it with the
    // empty string before they start a script, so none runs on a half-written store.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        store_ = dir_->file("readers.pst");
        manifest_ = dir_->file("readers.json");
        std::string err;
        pst::CreateOptions opts;
        // BuildTree brings its own Inbox, Calendar and other top-level folders, so the standard
        // ones are not asked for as well.
        opts.standardFolders = false;
        auto w = pst::PstWriter::Create(store_, "Reader check", &err, opts);
        if (!w) {
            setupError_ = "Create failed: " + err;
            return;
        }
        auto folders = BuildTree();
        std::map<std::string, pst::FolderId> ids;
        for (const auto& f : folders) {
            // Splits at the last slash: "Inbox/Projects/2024" gives the parent "Inbox/Projects"
            // and the name "2024". A path without a slash goes directly under the IPM subtree;
            // at() throws if the parent was not created earlier.
            auto slash = f.path.rfind('/');
            pst::FolderId parent = slash == std::string::npos ? w->IpmSubtree() : ids.at(f.path.substr(0, slash));
            std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
            auto id = w->CreateFolder(parent, name, f.containerClass, &err);
            if (!id) {
                setupError_ = "CreateFolder " + f.path + ": " + err;
                return;
            }
            ids[f.path] = *id;
            if (f.path == "Inbox") {
                // A hidden item (a view definition): it must not show among the folder's items.
                ExpectedMessage hidden;
                // Kept out of the folder's expected messages, and so out of the manifest: a reader
                // that lists it as a normal item sees one more than expected.
                hidden.messageClass = "IPM.Microsoft.FolderDesign.NamedView";
                hidden.subject = "Hidden view";
                if (!w->AddAssociatedMessage(*id, ToMapi(hidden), &err)) {
                    setupError_ = "AddAssociatedMessage: " + err;
                    return;
                }
            }
            for (const auto& m : f.messages) {
                if (!w->AddMessage(*id, ToMapi(m), &err)) {
                    setupError_ = "AddMessage " + m.subject + ": " + err;
                    return;
                }
            }
        }
        // Deleted Items is always there, empty.
        folders.push_back({"Deleted Items", "", {}});
        // Asked for while the writer is still open; the manifest, written after Close, needs the
        // name of the root.
        std::string ipm = w->FolderName(w->IpmSubtree()).value_or("");
        if (!w->Close(&err)) {
            setupError_ = "Close failed: " + err;
            return;
        }
        WriteFile(manifest_, ManifestJson(ipm, folders));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A failing ASSERT leaves Check but not the test that called it, so Check has to stay the last
    // statement of a test. The script's output is shown when its exit code is not 0.
    void Check(const std::string& reader) {
        ASSERT_EQ(setupError_, "");
        auto r = psttest::Run({"/usr/bin/python3", CheckerScript(), reader, store_, manifest_, dir_->path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }

    // GoogleTest makes a new fixture object for each test, so what the suite shares has to be
    // static.
    static TempDir* dir_;
    static std::string store_, manifest_, setupError_;
};

TempDir* PstReadersTest::dir_ = nullptr;
std::string PstReadersTest::store_, PstReadersTest::manifest_, PstReadersTest::setupError_;

// The verifier gets the store without the manifest, so it cannot judge whether the contents are
// the expected ones; the reader tests do that.
TEST_F(PstReadersTest, LayoutIsSound) {
    ASSERT_EQ(setupError_, "");
    auto r = psttest::Run({"/usr/bin/python3", VerifierScript(), store_});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(PstReadersTest, PypffSeesTreeItemsBodiesAndAttachments) {
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    Check("pypff");
}

TEST_F(PstReadersTest, PffinfoOpensWithoutWarning) {
    REQUIRE_OUTSIDE_READERS("pffinfo");
    Check("pffinfo");
}

TEST_F(PstReadersTest, PffexportExportsEveryItem) {
    REQUIRE_OUTSIDE_READERS("pffexport");
    Check("pffexport");
}

TEST_F(PstReadersTest, ReadpstWritesEveryMailWithItsAttachments) {
    REQUIRE_OUTSIDE_READERS("readpst");
    Check("readpst");
}

// A store created with the standard folders shows each of them, once, with the
// container class of its kind.
TEST(PstStandardFolders, ReadersSeeEveryStandardFolderWithItsClass) {
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    TempDir dir;
    std::string err;
    // No options are passed, so the test relies on the standard folders being made by default.
    auto w = pst::PstWriter::Create(dir.file("std.pst"), "Standard", &err);
    ASSERT_TRUE(w) << err;
    struct Want {
        pst::StandardFolderId id;
        const char* cls;
    };
    // Inbox has to stay first: the message is expected in folders[0] below, while the writer is
    // told to put it in the Inbox by id.
    const Want wants[] = {
        {pst::StandardFolderId::Inbox, "IPF.Note"},           {pst::StandardFolderId::Outbox, "IPF.Note"},
        {pst::StandardFolderId::SentItems, "IPF.Note"},       {pst::StandardFolderId::Drafts, "IPF.Note"},
        {pst::StandardFolderId::Calendar, "IPF.Appointment"}, {pst::StandardFolderId::Contacts, "IPF.Contact"},
        {pst::StandardFolderId::Journal, "IPF.Journal"},      {pst::StandardFolderId::Notes, "IPF.StickyNote"},
        {pst::StandardFolderId::Tasks, "IPF.Task"},
    };
    std::vector<ExpectedFolder> folders;
    for (const auto& want : wants) {
        auto id = w->StandardFolder(want.id);
        ASSERT_TRUE(id.has_value());
        auto name = w->FolderName(*id);
        ASSERT_TRUE(name.has_value());
        folders.push_back({*name, want.cls, {}});
    }
    // These two may be missing without failing the test, unlike the nine above; the manifest lists
    // them when the store has them.
    for (auto extra : {pst::StandardFolderId::DeletedItems, pst::StandardFolderId::JunkEmail}) {
        if (auto id = w->StandardFolder(extra)) folders.push_back({*w->FolderName(*id), "", {}});
    }
    // One message in the Inbox, so a standard folder is also seen holding an item.
    folders[0].messages.push_back(Mail("In the standard Inbox", 1));
    ASSERT_TRUE(w->AddMessage(*w->StandardFolder(pst::StandardFolderId::Inbox), ToMapi(folders[0].messages[0]), &err))
        << err;
    std::string ipm = *w->FolderName(w->IpmSubtree());
    ASSERT_TRUE(w->Close(&err)) << err;
    WriteFile(dir.file("std.json"), ManifestJson(ipm, folders));
    auto v = psttest::Run({"/usr/bin/python3", VerifierScript(), dir.file("std.pst")});
    EXPECT_EQ(v.exitCode, 0) << v.out;
    for (const char* reader : {"pypff", "pffinfo", "readpst"}) {
        auto r = psttest::Run(
            {"/usr/bin/python3", CheckerScript(), reader, dir.file("std.pst"), dir.file("std.json"), dir.path()});
        EXPECT_EQ(r.exitCode, 0) << reader << ":\n" << r.out;
    }
}

// Creating a store over an existing file refuses and leaves the file as it was.
TEST(PstCreate, RefusesAnExistingFileAndKeepsIt) {
    TempDir dir;
    std::string path = dir.file("exists.pst");
    WriteFile(path, "not a store, and precious");
    std::string err;
    auto w = pst::PstWriter::Create(path, "X", &err);
    EXPECT_FALSE(w);
    EXPECT_FALSE(err.empty());
    // Compared byte for byte, so a file that was emptied or partly overwritten fails too.
    std::ifstream f(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a store, and precious");
}

// The parent folder does not exist, so the file cannot be created: the caller must get null and a
// reason.
TEST(PstCreate, ReportsAFolderThatCannotBeWritten) {
    std::string err;
    auto w = pst::PstWriter::Create("/nonexistent-folder-for-test/x.pst", "X", &err);
    EXPECT_FALSE(w);
    EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace psttest
