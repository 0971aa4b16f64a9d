// The bridge's store side, driven through the exports of a loaded library copy as a
// host program binds them, and the stores it writes read back with pypff, pffinfo,
// pffexport and readpst.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mapi/property.h"
#include "platform/pstbridge/bridge_loader.h"
#include "tests/platform_core/scoped_temp.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"
#include "tests/common/reference_store.h"

namespace {

using psttest::ExpectedAttachment;
using psttest::ExpectedFolder;
using psttest::ExpectedMessage;
using psttest::ExpectedProp;

// One loaded copy of the library: a fresh bridge with no store.
class Bridge {
public:
    Bridge() { loaded_ = loader_.LoadFrom(MM_PSTBRIDGE_LIB, copies_.Path()); }
    bool Loaded() const { return loaded_; }
    const CPstBridgeLoader& Loader() const { return loader_; }
    void Unload() { loader_.Unload(); }

private:
    mmtest::ScopedTempFolder copies_;
    CPstBridgeLoader loader_;
    bool loaded_ = false;
};

// The export `name` of bridge `b`, typed as the library declares it.
#define X(b, name) (b).Loader().Function<decltype(&name)>(SLOT##name)

PstBridgeVariant Int(int64_t v) { return {PSTBRIDGE_VT_INT, v, 0.0, nullptr, nullptr, 0}; }
PstBridgeVariant Bool(bool v) { return {PSTBRIDGE_VT_BOOL, v ? 1 : 0, 0.0, nullptr, nullptr, 0}; }
PstBridgeVariant Real(double v) { return {PSTBRIDGE_VT_REAL, 0, v, nullptr, nullptr, 0}; }
PstBridgeVariant Currency(int64_t v) { return {PSTBRIDGE_VT_CURRENCY, v, 0.0, nullptr, nullptr, 0}; }
PstBridgeVariant Text(const char* s) { return {PSTBRIDGE_VT_TEXT, 0, 0.0, s, nullptr, 0}; }
PstBridgeVariant Bytes(const std::vector<uint8_t>& b) {
    return {PSTBRIDGE_VT_BYTES, 0, 0.0, nullptr, b.data(), b.size()};
}
PstBridgeVariant Date(double days) { return {PSTBRIDGE_VT_DATE, 0, days, nullptr, nullptr, 0}; }
PstBridgeDate OleDate(double days, int32_t status = PSTBRIDGE_DATE_VALID) { return {days, status}; }

// FILETIME of an OLE day count taken as UTC.
uint64_t Ticks(double oleDays) { return uint64_t((oleDays + 109205.0) * 864000000000.0 + 0.5); }

std::string TextOf(size_t (*f)(char*, size_t)) {
    size_t n = f(nullptr, 0);
    std::string s(n + 1, '\0');
    f(s.data(), s.size());
    s.resize(n);
    return s;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The readers the store tests check with.
#define STORE_READERS "python3:pypff", "pffexport", "readpst", "pffinfo"
#define REQUIRE_STORE_READERS() REQUIRE_OUTSIDE_READERS(STORE_READERS)

// pst_tree.py's listing of a store (folders, items and attachments in store order).
std::string Tree(const std::string& store) {
    auto r = psttest::Run({"/usr/bin/python3", std::string(MM_BRIDGE_TEST_DIR) + "/pst_tree.py", store});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.out;
}

std::vector<std::string> Lines(const std::string& text, char kind) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == kind) out.push_back(line.substr(2));
    return out;
}

// Runs the outside-reader check of tests/pst on `store` against `folders`.
void CheckWithReaders(const std::string& store, const std::vector<ExpectedFolder>& folders, const std::string& work,
                      const std::vector<std::string>& readers = {"pypff", "pffinfo", "pffexport", "readpst"}) {
    // The layout itself: checksums, B-trees, allocation maps, folder tables.
    auto v = psttest::Run({"/usr/bin/python3", psttest::VerifierScript(), store});
    EXPECT_EQ(v.exitCode, 0) << v.out;
    const std::string manifest = work + "/manifest.json";
    psttest::WriteFile(manifest, psttest::ManifestJson("Top of Outlook data file", folders));
    for (const auto& reader : readers) {
        const std::string dir = work + "/" + reader;
        ::mkdir(dir.c_str(), 0700);
        auto r = psttest::Run({"/usr/bin/python3", psttest::CheckerScript(), reader, store, manifest, dir});
        EXPECT_EQ(r.exitCode, 0) << reader << ":\n" << r.out;
    }
}

const char* const kTenFolders[] = {"Appointments", "Contacts", "Deleted Items", "Drafts",     "Inbox",
                                   "Journal",      "Notes",    "Outbox",        "Sent Items", "Tasks"};
const char* const kTenClasses[] = {"IPF.Appointment", "IPF.Contact",    "",         "IPF.Note", "IPF.Note",
                                   "IPF.Journal",     "IPF.StickyNote", "IPF.Note", "IPF.Note", "IPF.Task"};

std::vector<ExpectedFolder> TenFolders() {
    std::vector<ExpectedFolder> out;
    for (size_t i = 0; i < 10; ++i) out.push_back({kTenFolders[i], kTenClasses[i], {}});
    return out;
}

ExpectedFolder& Folder(std::vector<ExpectedFolder>& folders, const std::string& path) {
    for (auto& f : folders)
        if (f.path == path) return f;
    folders.push_back({path, "", {}});
    return folders.back();
}

class BridgeStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(b.Loaded()) << b.Loader().LastError();
        store = tmp / "out.pst";
    }
    mmtest::ScopedTempFolder tmp;
    Bridge b;
    std::string store;
};

}  // namespace

TEST_F(BridgeStore, ANewStoreHoldsTheTenStandardFoldersOnceInOrderUnderItsName) {
    REQUIRE_STORE_READERS();
    EXPECT_EQ(TextOf(X(b, _GetPSTStoreName)), "");
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Bridge St\xC3\xB6re"), 1);
    EXPECT_EQ(TextOf(X(b, _GetPSTStoreName)), "Bridge St\xC3\xB6re");
    b.Unload();  // closes the store

    const std::string tree = Tree(store);
    EXPECT_EQ(Lines(tree, 'S'), std::vector<std::string>{"Bridge St\xC3\xB6re"});
    std::vector<std::string> want;
    for (size_t i = 0; i < 10; ++i) want.push_back(std::string(kTenFolders[i]) + "\t" + kTenClasses[i]);
    EXPECT_EQ(Lines(tree, 'F'), want);
    CheckWithReaders(store, TenFolders(), tmp.Path().string());
}

// Saves one mail with this subject into the current folder.
void SaveMail(const Bridge& b, const std::string& subject) {
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1) << subject;
    ASSERT_TRUE(X(b, _SetSubject)(subject.c_str())) << subject;
    ASSERT_TRUE(X(b, _SaveItemInFolder)()) << subject;
}

ExpectedMessage Mail(const std::string& subject) {
    ExpectedMessage m;
    m.subject = subject;
    return m;
}

TEST_F(BridgeStore, AStoreWrittenEarlierIsOpenedAgainAndAddedTo) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "First"), 1);
    ASSERT_EQ(X(b, _CreateFolder)("First\\", "Projects", "IPM.Note"), 1);
    SaveMail(b, "one");
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(b, "in inbox");
    b.Unload();

    // A later session: the same path opens the store as it is.
    Bridge again;
    ASSERT_TRUE(again.Loaded());
    ASSERT_EQ(X(again, _CreatePstFile)(store.c_str(), "Second"), 1);
    EXPECT_EQ(TextOf(X(again, _GetPSTStoreName)), "First") << "the name given is not used";
    ASSERT_EQ(X(again, _CreateFolder)("First\\Projects\\", "Deeper", ""), 1);
    SaveMail(again, "two");
    ASSERT_EQ(X(again, _CreateFolder)("First\\", "projects", ""), 1);
    SaveMail(again, "three");
    again.Unload();

    const std::string tree = Tree(store);
    EXPECT_EQ(Lines(tree, 'S'), std::vector<std::string>{"First"});
    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Inbox").messages = {Mail("in inbox")};
    folders.push_back({"Projects", "IPF.Note", {Mail("one"), Mail("three")}});
    folders.push_back({"Projects/Deeper", "IPF.Note", {Mail("two")}});
    CheckWithReaders(store, folders, tmp.Path().string());
}

TEST_F(BridgeStore, TheDefaultFolderIsEmptiedOfItsItemsEveryTime) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Store"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(b, "a");
    SaveMail(b, "b");
    ASSERT_EQ(X(b, _CreateFolder)("Store\\Inbox\\", "Sub", ""), 1);
    SaveMail(b, "in sub");
    // Again in the same session: a and b go, the subfolder and its item stay.
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(b, "c");
    b.Unload();
    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Inbox").messages = {Mail("c")};
    folders.push_back({"Inbox/Sub", "IPF.Note", {Mail("in sub")}});
    std::filesystem::create_directories(tmp / "first");
    CheckWithReaders(store, folders, tmp.Path().string() + "/first");

    // And in a store opened again.
    Bridge again;
    ASSERT_TRUE(again.Loaded());
    ASSERT_EQ(X(again, _CreatePstFile)(store.c_str(), "Store"), 1);
    ASSERT_EQ(X(again, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(again, "d");
    ASSERT_EQ(X(again, _GetDefaultFolderAndCreateDefaultFolder)("Archive"), 1);
    SaveMail(again, "archived");
    again.Unload();
    Folder(folders, "Inbox").messages = {Mail("d")};
    folders.push_back({"Archive", "IPF.Note", {Mail("archived")}});
    std::filesystem::create_directories(tmp / "second");
    CheckWithReaders(store, folders, tmp.Path().string() + "/second");
}

TEST_F(BridgeStore, AnOutlookStoreIsOpenedAndAddedTo) {
    const std::string outlook = mm::test::ReferenceStore("outlook-empty.pst");
    REQUIRE_REFERENCE_STORE(outlook);
    REQUIRE_STORE_READERS();
    std::filesystem::copy_file(outlook, store);
    std::filesystem::permissions(store, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Ignored"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(b, "first in outlook");
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Deleted Items"), 1);
    SaveMail(b, "binned");
    ASSERT_EQ(X(b, _CreateFolder)("Store\\Inbox\\", "Sub", "IPM.Note"), 1);
    SaveMail(b, "below");
    b.Unload();
    std::vector<ExpectedFolder> folders = {{"Deleted Items", "", {Mail("binned")}},
                                           {"Inbox", "IPF.Note", {Mail("first in outlook")}},
                                           {"Inbox/Sub", "IPF.Note", {Mail("below")}}};
    CheckWithReaders(store, folders, tmp.Path().string());
}

TEST_F(BridgeStore, AFileThatIsNoStoreIsRefusedAndLeftAsItWas) {
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "First"), 1);
    const std::string other = tmp / "notes.txt";
    Spit(other, "not a store");
    // The open store is closed all the same.
    EXPECT_EQ(X(b, _CreatePstFile)(other.c_str(), "S"), 0);
    EXPECT_EQ(TextOf(X(b, _GetPSTStoreName)), "");
    EXPECT_EQ(X(b, _GetRootFolder)(), 0);
    EXPECT_EQ(Slurp(other), "not a store");
    EXPECT_EQ(X(b, _CreatePstFile)(tmp.Path().c_str(), "S"), 0);  // a folder
    EXPECT_EQ(X(b, _CreatePstFile)((tmp / "no/such/dir.pst").c_str(), "S"), 0);
}

// Two processes open one store for adding to it: the second is refused while the first has it
// open, the store stays whole with every item of the first, and once the first has closed it the
// second can open it.
TEST_F(BridgeStore, AStoreOpenInAnotherProcessIsRefused) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Shared"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    SaveMail(b, "before");
    b.Unload();

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first process: opens the store, says so, and adds its items once told to go on.
        ::close(ready[0]);
        ::close(go[1]);
        bool ok = [&] {
            Bridge first;
            bool opened = first.Loaded() && X(first, _CreatePstFile)(store.c_str(), "Shared") == 1 &&
                          X(first, _GetDefaultFolderAndCreateDefaultFolder)("Archive") == 1;
            char c = opened ? '1' : '0';
            bool fine = ::write(ready[1], &c, 1) == 1 && opened && ::read(go[0], &c, 1) == 1;
            for (int i = 1; fine && i <= 20; ++i) {
                const std::string subject = "first " + std::to_string(i);
                fine = X(first, _CreateNewMessageInFolder)() == 1 && X(first, _SetSubject)(subject.c_str()) &&
                       X(first, _SaveItemInFolder)();
            }
            first.Unload();
            return fine;
        }();
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1') << "the first process could not open the store";

    Bridge second;
    ASSERT_TRUE(second.Loaded());
    EXPECT_EQ(X(second, _CreatePstFile)(store.c_str(), "Shared"), 0) << "the store is open in the other process";
    EXPECT_EQ(X(second, _GetRootFolder)(), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    ::close(go[1]);

    // Closed there: open here now.
    ASSERT_EQ(X(second, _CreatePstFile)(store.c_str(), "Shared"), 1);
    ASSERT_EQ(X(second, _GetDefaultFolderAndCreateDefaultFolder)("Drafts"), 1);
    SaveMail(second, "after");
    second.Unload();

    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Drafts").messages = {Mail("after")};
    Folder(folders, "Inbox").messages = {Mail("before")};
    std::vector<ExpectedMessage> archived;
    for (int i = 1; i <= 20; ++i) archived.push_back(Mail("first " + std::to_string(i)));
    folders.push_back({"Archive", "IPF.Note", archived});
    CheckWithReaders(store, folders, tmp.Path().string());
}

// Each case makes a folder current and saves one item named after the case; the
// store then shows where each item went and which folders exist.
TEST_F(BridgeStore, FolderFunctionsFindOrAddTheFolderTheyMakeCurrent) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Store"), 1);
    struct Case {
        const char* label;
        const char* parent;  // nullptr: _GetDefaultFolderAndCreateDefaultFolder(name); "": _GetRootFolder
        const char* name;
        const char* type;
        int answer;
        const char* lands;  // folder that receives the item; nullptr: no current folder
    };
    const Case cases[] = {
        {"inbox-default", nullptr, "Inbox", nullptr, 1, "Inbox"},
        {"archive-default", nullptr, "Archive", nullptr, 1, "Archive"},
        {"root", "", nullptr, nullptr, 1, nullptr},
        {"projects", "Store\\Inbox\\", "Projects", "IPM.Note", 1, "Inbox/Projects"},
        {"tagged", "Store\\", "A<<LFPTag>>B", "", 1, "A/B"},
        {"no-trailing-backslash", "Store", "Inbox", "", 1, "."},
        {"double-backslash", "Store\\Tasks\\\\X\\", "Y", "IPM.Task", 1, "Tasks"},
        {"double-backslash-new", "Store\\New\\\\X\\", "Y", "IPM.Task", 1, "New"},
        {"case-insensitive", "store\\inbox\\", "projects", "", 1, "Inbox/Projects"},
        {"contacts-class", "Store\\Contacts\\", "Friends", "IPM.Contact", 1, "Contacts/Friends"},
        {"deep", "Store\\L1\\L2\\", "L3", "IPM.Appointment", 1, "L1/L2/L3"},
    };
    std::vector<std::string> wantItems;
    for (const auto& c : cases) {
        int got;
        if (!c.parent) got = X(b, _GetDefaultFolderAndCreateDefaultFolder)(c.name);
        else if (!*c.parent && !c.name) got = X(b, _GetRootFolder)();
        else got = X(b, _CreateFolder)(c.parent, c.name, c.type);
        EXPECT_EQ(got, c.answer) << c.label;
        ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1) << c.label;
        ASSERT_TRUE(X(b, _SetSubject)(c.label));
        ASSERT_TRUE(X(b, _SaveItemInFolder)()) << c.label;
        if (c.lands && std::string(c.lands) != ".")
            wantItems.push_back(std::string(c.lands) + "\tIPM.Note\t" + c.label);
    }
    b.Unload();
    const std::string tree = Tree(store);
    // Items saved into the root folder ("Top of Outlook data file") are not below it.
    std::vector<std::string> items = Lines(tree, 'I');
    std::sort(items.begin(), items.end());
    std::sort(wantItems.begin(), wantItems.end());
    EXPECT_EQ(items, wantItems) << tree;
    std::vector<std::string> folders = Lines(tree, 'F');
    const std::vector<std::string> wantFolders = {"Appointments\tIPF.Appointment",
                                                  "Contacts\tIPF.Contact",
                                                  "Contacts/Friends\tIPF.Contact",
                                                  "Deleted Items\t",
                                                  "Drafts\tIPF.Note",
                                                  "Inbox\tIPF.Note",
                                                  "Inbox/Projects\tIPF.Note",
                                                  "Journal\tIPF.Journal",
                                                  "Notes\tIPF.StickyNote",
                                                  "Outbox\tIPF.Note",
                                                  "Sent Items\tIPF.Note",
                                                  "Tasks\tIPF.Task",
                                                  "Archive\tIPF.Note",
                                                  "A\tIPF.Note",
                                                  "A/B\tIPF.Note",
                                                  "New\tIPF.Task",
                                                  "L1\tIPF.Note",
                                                  "L1/L2\tIPF.Note",
                                                  "L1/L2/L3\tIPF.Appointment"};
    EXPECT_EQ(folders, wantFolders) << tree;
}

TEST_F(BridgeStore, ItemsOfAllSevenKindsCarryTheirDefaultClasses) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Kinds"), 1);
    struct Kind {
        const char* folder;
        const char* cls;
    };
    const Kind kinds[] = {{"Inbox", "IPM.Note"},       {"Appointments", "IPM.Appointment"}, {"Tasks", "IPM.Task"},
                          {"Journal", "IPM.Activity"}, {"Contacts", "IPM.DistList"},        {"Notes", "IPM.StickyNote"},
                          {"Contacts", "IPM.Contact"}};
    bool (*const starts[])() = {nullptr,
                                X(b, _CreateNewAppointmentInFolder),
                                X(b, _CreateNewTaskMessageInFolder),
                                X(b, _CreateNewActivityMessageInFolder),
                                X(b, _CreateNewDistListMessageInFolder),
                                X(b, _CreateNewNoteMessageInFolder),
                                X(b, _CreateNewContactMessageInFolder)};
    std::vector<ExpectedFolder> folders = TenFolders();
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)(kinds[i].folder), 1);
        // Choosing the folder empties it: the list saved into Contacts before the contact goes.
        Folder(folders, kinds[i].folder).messages.clear();
        if (i == 0) ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
        else ASSERT_TRUE(starts[i]()) << kinds[i].cls;
        if (i == 1) {
            ASSERT_TRUE(X(b, _SetStart)(OleDate(43900.375)));
            ASSERT_TRUE(X(b, _SetEnd)(OleDate(43900.4375)));
        }
        const std::string subject = std::string("kind ") + kinds[i].cls;
        const std::string body = std::string("Body of the ") + kinds[i].cls + " item.";
        ASSERT_TRUE(X(b, _SetSubject)(subject.c_str()));
        ASSERT_EQ(X(b, _SetBody)(body.c_str()), 1);
        ASSERT_TRUE(X(b, _SaveItemInFolder)());
        ExpectedMessage m;
        m.messageClass = kinds[i].cls;
        m.subject = subject;
        m.body = body;
        Folder(folders, kinds[i].folder).messages.push_back(m);
    }
    b.Unload();
    CheckWithReaders(store, folders, tmp.Path().string());
}

// Field values, categories, dates, flags, attachments and named properties on a mail
// item and a contact, compared value by value with pypff's reading of the store.
TEST_F(BridgeStore, FieldsAttachmentsAndNamedPropertiesReadBackWithPypff) {
    REQUIRE_STORE_READERS();
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();

    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Fields"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    ExpectedMessage m;
    m.subject = "Fields and properties";
    m.body = "Plain body\r\nsecond line \xE2\x82\xAC";
    m.senderName = "Sender N\xC3\xA4me";
    ASSERT_TRUE(X(b, _SetSubject)(m.subject.c_str()));
    ASSERT_TRUE(X(b, _SetSubject)(""));  // keeps the subject
    ASSERT_EQ(X(b, _SetBody)(m.body.c_str()), 1);
    ASSERT_TRUE(X(b, _SetSenderName)(m.senderName.c_str()));
    // 2020-03-10 12:00 local time in Berlin (UTC+1) is 11:00 UTC.
    ASSERT_TRUE(X(b, _SetSentOn)(OleDate(43900.5)));
    ASSERT_TRUE(X(b, _SetReceivedTime)(OleDate(43900.75)));
    ASSERT_TRUE(X(b, _SetReceivedTime)(OleDate(1.0, PSTBRIDGE_DATE_INVALID)));  // writes nothing
    m.submitUnix = 1583838000;
    m.deliveryUnix = 1583838000 + 6 * 3600;
    ASSERT_TRUE(X(b, _SetImportance)(2));
    ASSERT_TRUE(X(b, _SetFlagIcon)(3));
    ASSERT_TRUE(X(b, _SetFlagIcon)(6));
    ASSERT_TRUE(X(b, _SetFlagIcon)(3));  // once only
    ASSERT_TRUE(X(b, _SetFlagIcon)(7));  // no such colour: nothing added
    m.keywords = {"Green", "Red"};
    ASSERT_TRUE(X(b, _SetFlagStatus)(0x0A));
    ASSERT_TRUE(X(b, _SetUnRead)(false));  // sets the read bit, keeps the others
    ASSERT_TRUE(X(b, _SetUnRead)(true));
    ASSERT_TRUE(X(b, _SetUnRead)(true));

    auto tag = [](uint16_t id, uint16_t type) { return Int(int64_t(mapi::MakeTag(id, type))); };
    auto prop = [&](uint16_t id, uint16_t type, const std::string& json) {
        ExpectedProp p;
        p.tag = mapi::MakeTag(id, type);
        p.type = type;
        p.json = json;
        m.props.push_back(p);
    };
    const std::vector<uint8_t> five = {1, 2, 3, 0xFE, 0xFF};
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> longs = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 9};
    const std::vector<uint8_t> floats = {0, 0, 0x20, 0x40, 0, 0, 0x80, 0x3F};
    // The variant's type decides the bytes; the tag's type how they are stored.
    struct Field {
        uint16_t id, type;
        PstBridgeVariant value;
        std::string json;
    } fields[] = {
        {0x6701, 0x0003, Int(-56), "-56"},                               // PT_LONG from a negative number
        {0x6702, 0x0014, Int(200), "200"},                               // PT_I8
        {0x6703, 0x0006, Currency(123456789012345), "123456789012345"},  // currency keeps its 64-bit value
        {0x6704, 0x000B, Bool(true), "true"},
        {0x6705, 0x000B, Bool(false), "false"},
        {0x6706, 0x0005, Real(2.5), "2.5"},
        {0x6707, 0x001F, Text("abc \xC3\xA9"), "\"abc \xC3\xA9\""},
        {0x6708, 0x001F, Text(""), "\"\""},
        {0x6709, 0x0102, Bytes(five), "\"010203feff\""},
        {0x670A, 0x0102, Bytes(none), "\"\""},
        {0x670B, 0x0040, Date(43900.5), std::to_string(Ticks(43900.5))},  // no time-zone change
        // Multi-valued types: a byte array holds the values one after another; a number, a
        // date or a text is one value; every other type keeps the bytes as they are.
        {0x670C, 0x1003, Bytes(longs), "[1, -2]"},  // whole values only
        {0x670D, 0x1003, Int(7), "[7]"},
        {0x670E, 0x1014, Int(-5), "[-5]"},
        {0x670F, 0x1040, Date(43900.5), "[" + std::to_string(Ticks(43900.5)) + "]"},
        {0x6710, 0x101F, Text("one \xC3\xA9"), "[\"one \xC3\xA9\"]"},
        {0x6711, 0x1102, Bytes(five), "[\"010203feff\"]"},
        {0x6712, 0x1004, Bytes(floats), "\"000020400000803f\""},  // two floats
    };
    for (const auto& f : fields) {
        ASSERT_EQ(X(b, _SetFields)(tag(f.id, f.type), f.value, 1), 1) << std::hex << f.id;
        prop(f.id, f.type, f.json);
    }
    // Text under an 8-bit text tag is stored as 8-bit text in the store's code page and
    // reads back whole.
    ASSERT_EQ(X(b, _SetFields)(tag(0x6713, 0x001E), Text("Hello body caf\xC3\xA9"), 1), 1);
    prop(0x6713, 0x001E, "\"Hello body caf\xC3\xA9\"");
    ASSERT_EQ(X(b, _SetFields)(tag(0x6717, 0x101E), Text("one caf\xC3\xA9"), 1), 1);
    prop(0x6717, 0x101E, "[\"one caf\xC3\xA9\"]");
    // A type MAPI does not name is refused and leaves the item readable; the two empty
    // types are taken with nothing stored.
    EXPECT_EQ(X(b, _SetFields)(tag(0x6714, 0x0049), Int(3), 1), 0);
    EXPECT_EQ(X(b, _SetFields)(tag(0x6714, 0x0049), Bytes(five), 1), 0);
    EXPECT_EQ(X(b, _SetFields)(tag(0x6715, 0x0000), Int(3), 1), 1);
    EXPECT_EQ(X(b, _SetFields)(tag(0x6716, 0x0001), Text("x"), 1), 1);
    ASSERT_TRUE(X(b, _SetImportance)(2));
    prop(0x0017, 0x0003, "2");
    prop(0x0E07, 0x0003, std::to_string(0x0A | 0x10));  // flags as set, read bit clear; 0x10: has attachments
    prop(0x0C1A, 0x001F, "\"" + m.senderName + "\"");

    // Attachments: from a file, from bytes, from a path in a variant; methods as given.
    const std::string file = tmp / "report.bin";
    const std::vector<uint8_t> fileBytes = psttest::PatternBytes(70000, 7);
    Spit(file, std::string(fileBytes.begin(), fileBytes.end()));
    ASSERT_EQ(X(b, _AddAttachment)(file.c_str(), 1, "report.bin"), 1);
    const std::vector<uint8_t> three = {'a', 'b', 'c'};
    ASSERT_TRUE(X(b, _AddAttachment4)(Bytes(three), Int(1), Int(99), Text("a.txt")));
    ASSERT_EQ(X(b, _SetFields)(tag(0x370E, 0x001F), Text("text/plain"), 2), 1);  // on a.txt
    ASSERT_EQ(X(b, _SaveAndCloseAttachment)(), 1);
    ASSERT_EQ(X(b, _SaveAndCloseAttachment)(), 0);
    ASSERT_EQ(X(b, _SetFields)(tag(0x370E, 0x001F), Text("x/y"), 2), 0);
    const std::string file2 = tmp / "again.bin";
    const std::vector<uint8_t> file2Bytes = psttest::PatternBytes(5000, 9);
    Spit(file2, std::string(file2Bytes.begin(), file2Bytes.end()));
    ASSERT_TRUE(X(b, _AddAttachment4)(Text(file2.c_str()), Int(6), Text(""), Text("again.bin")));
    EXPECT_EQ(X(b, _AddAttachment)((tmp / "missing.bin").c_str(), 1, "missing.bin"), 0);
    EXPECT_EQ(X(b, _SetFields)(tag(0x370E, 0x001F), Text("x/y"), 2), 0);  // the failed add left none current
    ASSERT_TRUE(X(b, _AddAttachment4)(Bytes(none), Int(1), Int(0), Text("empty.dat")));
    m.attachments = {{"report.bin", fileBytes, nullptr},
                     {"a.txt", three, nullptr},
                     {"again.bin", file2Bytes, nullptr},
                     {"empty.dat", {}, nullptr}};

    // Named properties: a string name and a long id in a set of our own, a number of a
    // known set, then a postal address of a contact further below.
    const char* const kSet = "{A1B2C3D4-0001-0002-0003-000405060708}";
    const mapi::Guid set = *mapi::Guid::Parse(kSet);
    ASSERT_TRUE(X(b, _OpenNamedProperty)());
    int64_t t1 = X(b, _GetNextAvailablePropertyId)(0x001F, 0x8005);
    EXPECT_EQ(t1 & 0xFFFF, 0x001F);
    EXPECT_GE((t1 >> 16) & 0xFFFF, 0x8000);
    ASSERT_EQ(X(b, _SetFields)(Int(t1), Text("named text"), 1), 1);
    ASSERT_TRUE(X(b, _AddNamedPropertyMapping)(Text("BridgeText"), kSet));
    EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Text("Again"), kSet));  // the property is used up
    int64_t t2 = X(b, _GetNextAvailablePropertyId)(0x0003, 0);
    EXPECT_NE(t2 >> 16, t1 >> 16);
    ASSERT_EQ(X(b, _SetFields)(Int(t2), Int(4711), 1), 1);
    EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Int(0x81230003), ""));                 // not a GUID: kept
    EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Int(0x81230003), "{A1B2C3D4-0001}"));  // nor this
    ASSERT_TRUE(X(b, _AddNamedPropertyMapping)(Int(0x81230003), "a1b2c3d4000100020003000405060708"));
    int64_t t3 = X(b, _GetNextAvailablePropertyId)(0x000B, 0);
    ASSERT_EQ(X(b, _SetFields)(Int(t3), Bool(true), 1), 1);
    // 0x0E070003 is PR_MESSAGE_FLAGS's tag: a known tag is mapped to its symbolic name.
    ASSERT_TRUE(X(b, _AddNamedPropertyMapping)(Int(0x0E070003), "(00062008-0000-0000-C000-000000000046)"));
    ASSERT_TRUE(X(b, _CloseNamedProperty)());
    EXPECT_EQ(X(b, _GetNextAvailablePropertyId)(0x001F, 0), 0);
    auto named = [&](mapi::NamedKey key, uint16_t type, const std::string& json) {
        ExpectedProp p;
        p.named = true;
        p.key = key;
        p.type = type;
        p.json = json;
        m.props.push_back(p);
    };
    named(mapi::NamedKey::String(set, "BridgeText"), 0x001F, "\"named text\"");
    named(mapi::NamedKey::Id(set, 0x8123), 0x0003, "4711");
    named(mapi::NamedKey::String(mapi::PSETID_Common, "PR_MESSAGE_FLAGS"), 0x000B, "true");
    ASSERT_TRUE(X(b, _SaveItemInFolder)());

    // A contact with its three postal addresses.
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Contacts"), 1);
    ASSERT_TRUE(X(b, _CreateNewContactMessageInFolder)());
    // Mend: the current attachment (empty.dat) outlives its saved item; what is set
    // on it now no longer reaches the store.
    EXPECT_EQ(X(b, _SetFields)(tag(0x370E, 0x001F), Text("after save"), 2), 1);
    ASSERT_TRUE(X(b, _SetSubject)("Contact with addresses"));
    ASSERT_TRUE(X(b, _OpenNamedProperty)());
    const char* const addresses[] = {"1 Home Street\r\nTown", "2 Work Road\r\nCity", "3 Other Lane"};
    ExpectedMessage contact;
    contact.messageClass = "IPM.Contact";
    contact.subject = "Contact with addresses";
    for (uint32_t i = 0; i < 3; ++i) {
        int64_t t = X(b, _GetNextAvailablePropertyId)(0x001F, 0x801A + i);
        EXPECT_EQ(t, int64_t(int32_t(((0x801Au + i) << 16) | 0x1F)));  // upper 32 bits all ones
        ASSERT_EQ(X(b, _SetFields)(Int(t), Text(addresses[i]), 1), 1);
        EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Text("NoMapping"), kSet));
        ExpectedProp p;
        p.named = true;
        p.key = mapi::NamedKey::Id(mapi::PSETID_Address, 0x801A + i);
        p.type = 0x001F;
        p.json = std::string("\"") +
                 (i == 0   ? "1 Home Street\\r\\nTown"
                  : i == 1 ? "2 Work Road\\r\\nCity"
                           : "3 Other Lane") +
                 "\"";
        contact.props.push_back(p);
    }
    ASSERT_TRUE(X(b, _SaveItemInFolder)());
    b.Unload();
    if (oldTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Inbox").messages.push_back(m);
    Folder(folders, "Contacts").messages.push_back(contact);
    CheckWithReaders(store, folders, tmp.Path().string(), {"pypff", "pffinfo", "pffexport"});
    // readpst writes no file for an attachment without bytes.
    Folder(folders, "Inbox").messages[0].attachments.pop_back();
    CheckWithReaders(store, folders, tmp.Path().string(), {"readpst"});
    const auto atts = Lines(Tree(store), 'A');
    const std::vector<std::string> wantAtts = {
        "Inbox\tFields and properties\treport.bin\t1\t70000", "Inbox\tFields and properties\ta.txt\t1\t3",
        "Inbox\tFields and properties\tagain.bin\t6\t5000", "Inbox\tFields and properties\tempty.dat\t1\t0"};
    EXPECT_EQ(atts, wantAtts);
}

// The plain body set under its 8-bit tag: 8-bit bytes in the store, and every reader,
// ours too, shows the whole text.
TEST_F(BridgeStore, ABodySetAsEightBitTextIsStoredAsEightBitTextAndReadsBackWhole) {
    REQUIRE_STORE_READERS();
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Eight-bit"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    ExpectedMessage m;
    m.subject = "Eight-bit body";
    m.body = "Hello body caf\xC3\xA9";
    ASSERT_TRUE(X(b, _SetSubject)(m.subject.c_str()));
    ASSERT_EQ(X(b, _SetFields)(Int(int64_t(mapi::MakeTag(0x1000, 0x001E))), Text(m.body.c_str()), 1), 1);
    ExpectedProp p;
    p.tag = mapi::MakeTag(0x1000, 0x001E);
    p.type = 0x001E;
    p.json = "\"" + m.body + "\"";
    m.props.push_back(p);
    ASSERT_TRUE(X(b, _SaveItemInFolder)());
    b.Unload();

    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Inbox").messages.push_back(m);
    CheckWithReaders(store, folders, tmp.Path().string());
    // The bytes themselves: windows-1252, no terminator, no UTF-16.
    auto raw = psttest::Run({"/usr/bin/python3", "-c",
                             "import pypff, sys\n"
                             "f = pypff.file(); f.open(sys.argv[1])\n"
                             "top = [x for x in f.root_folder.sub_folders if x.name == 'Top of Outlook data file'][0]\n"
                             "inbox = [x for x in top.sub_folders if x.name == 'Inbox'][0]\n"
                             "for e in inbox.sub_messages[0].record_sets[0].entries:\n"
                             "    if e.entry_type == 0x1000: print(e.value_type, e.data.hex())\n",
                             store});
    EXPECT_EQ(raw.out, "30 48656c6c6f20626f647920636166e9\n") << raw.out;

    // Our own store reader, through the engine's EML route.
    const std::string out = tmp / "eml";
    auto save = psttest::Run({MM_PSTSAVE, store, "--type", "eml", "--dest", out});
    ASSERT_EQ(save.exitCode, 0) << save.out;
    std::string eml;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        if (e.path().extension() == ".eml") eml = e.path();
    ASSERT_FALSE(eml.empty()) << save.out;
    auto body = psttest::Run(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "sys.stdout.write(m.get_body(('plain',)).get_content())\n",
         eml});
    EXPECT_EQ(body.out.substr(0, body.out.find_last_not_of("\r\n") + 1), m.body) << body.out;
}

TEST_F(BridgeStore, AnImportedEmlShowsItsSubjectBodyAndAttachmentInPffexport) {
    REQUIRE_STORE_READERS();
    const std::string eml = tmp / "in.eml";
    Spit(eml,
         "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: Imported report\r\n"
         "Date: Fri, 03 Jan 2020 08:15:30 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "The imported body.\r\n--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "AAECAwQF\r\n--b--\r\n");
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Import"), 1);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Inbox"), 1);
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    EXPECT_FALSE(X(b, _ImportEml)((tmp / "missing.eml").c_str()));
    ASSERT_TRUE(X(b, _ImportEml)(eml.c_str()));
    EXPECT_EQ(TextOf(X(b, _GetBody)), "The imported body.");
    ASSERT_TRUE(X(b, _SetImportance)(2));  // completed after the import
    ASSERT_TRUE(X(b, _SaveItemInFolder)());
    b.Unload();

    ExpectedMessage m;
    m.subject = "Imported report";
    m.body = "The imported body.";
    m.senderName = "Alice";
    m.senderEmail = "alice@example.com";
    m.recipients = {{"Bob", "bob@example.org", 1}};
    m.attachments = {{"data.bin", {0, 1, 2, 3, 4, 5}, nullptr}};
    ExpectedProp importance;
    importance.tag = mapi::MakeTag(0x0017, 0x0003);
    importance.type = 3;
    importance.json = "2";
    m.props = {importance};
    std::vector<ExpectedFolder> folders = TenFolders();
    Folder(folders, "Inbox").messages.push_back(m);
    CheckWithReaders(store, folders, tmp.Path().string());
}

TEST_F(BridgeStore, SaveAsWritesTheMailAsAnEmlPythonParses) {
    ASSERT_EQ(X(b, _SaveAs)((tmp / "none.eml").c_str(), 1028), 0);  // no item
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "SaveAs"), 1);
    ASSERT_EQ(X(b, _GetRootFolder)(), 1);
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    ASSERT_TRUE(X(b, _SetSubject)("Saved as EML \xE2\x9C\x93"));
    ASSERT_EQ(X(b, _SetBody)("Line one\r\nLine two"), 1);
    ASSERT_TRUE(X(b, _SetSenderName)("Carol"));
    const std::vector<uint8_t> bytes = {0, 1, 2, 250};
    ASSERT_TRUE(X(b, _AddAttachment4)(Bytes(bytes), Int(1), Int(0), Text("tiny.bin")));
    const std::string out = tmp / "out.eml";
    EXPECT_EQ(X(b, _SaveAs)((tmp / "other.eml").c_str(), 1024), 1);
    EXPECT_FALSE(std::filesystem::exists(tmp / "other.eml"));
    ASSERT_EQ(X(b, _SaveAs)(out.c_str(), 1028), 1);
    ASSERT_EQ(X(b, _SaveAs)((tmp / "no/dir/x.eml").c_str(), 1028), 0);
    ASSERT_TRUE(X(b, _CreateNewAppointmentInFolder)());
    EXPECT_EQ(X(b, _SaveAs)((tmp / "appt.eml").c_str(), 1028), 1);
    EXPECT_FALSE(std::filesystem::exists(tmp / "appt.eml"));

    const std::string script =
        "import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "print(m['Subject'])\n"
        "print(repr(m.get_body(preferencelist=('plain',)).get_content()))\n"
        "print([(p.get_filename(), p.get_payload(decode=True).hex()) for p in m.iter_attachments()])\n"
        "print(m.defects)\n";
    auto r = psttest::Run({"/usr/bin/python3", "-c", script, out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Saved as EML \xE2\x9C\x93\n'Line one\\nLine two'\n[('tiny.bin', '000102fa')]\n[]\n");
}

// The item slots: which calls need a store, a folder or an item, and what a start,
// a save and an import do to the slots.
TEST_F(BridgeStore, ItemLifecycleFollowsItsPreconditions) {
    EXPECT_EQ(X(b, _CreateNewMessageInFolder)(), 0);
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "Life"), 1);
    EXPECT_EQ(X(b, _CreateNewMessageInFolder)(), 0);  // no folder yet
    EXPECT_FALSE(X(b, _CreateNewNoteMessageInFolder)());
    EXPECT_FALSE(X(b, _SaveItemInFolder)());
    EXPECT_EQ(X(b, _SetBody)("x"), 0);
    ASSERT_EQ(X(b, _GetDefaultFolderAndCreateDefaultFolder)("Notes"), 1);
    EXPECT_TRUE(X(b, _SaveItemInFolder)());  // no item: nothing added

    // Two starts in a row leave only the second; saving twice adds it once.
    ASSERT_TRUE(X(b, _CreateNewTaskMessageInFolder)());
    ASSERT_TRUE(X(b, _SetSubject)("task dropped"));
    ASSERT_TRUE(X(b, _CreateNewNoteMessageInFolder)());
    EXPECT_EQ(TextOf(X(b, _GetBody)), "");
    ASSERT_TRUE(X(b, _SetSubject)("the note"));
    EXPECT_FALSE(X(b, _SetFlagIcon)(1));  // needs a mail item
    EXPECT_FALSE(X(b, _SetUnRead)(true));
    EXPECT_FALSE(X(b, _SetStart)(OleDate(43900.0)));    // needs an appointment
    EXPECT_TRUE(X(b, _SetStartUTC)(OleDate(43900.0)));  // sets what is there (nothing)
    ASSERT_TRUE(X(b, _SaveItemInFolder)());
    EXPECT_TRUE(X(b, _SaveItemInFolder)());
    EXPECT_EQ(X(b, _SetBody)("x"), 0);  // the save emptied the slots

    // A failed import keeps the item; a mail file does not fit a contact.
    const std::string eml = tmp / "m.eml";
    Spit(eml, "Subject: plain mail\r\n\r\nmail body\r\n");
    ASSERT_TRUE(X(b, _CreateNewContactMessageInFolder)());
    ASSERT_EQ(X(b, _SetBody)("contact body"), 1);
    EXPECT_FALSE(X(b, _ImportEml)(eml.c_str()));
    EXPECT_FALSE(X(b, _ImportEml)((tmp / "missing.eml").c_str()));
    EXPECT_EQ(TextOf(X(b, _GetBody)), "contact body");
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    ASSERT_EQ(X(b, _SetBody)("before"), 1);
    EXPECT_FALSE(X(b, _ImportEml)((tmp / "missing.eml").c_str()));
    EXPECT_EQ(TextOf(X(b, _GetBody)), "before");
    ASSERT_TRUE(X(b, _ImportEml)(eml.c_str()));
    EXPECT_EQ(TextOf(X(b, _GetBody)), "mail body\r\n");
    const std::string rtf = TextOf(X(b, _GetRTFBody));
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("mail body\\par"), std::string::npos) << rtf;
    ASSERT_EQ(X(b, _SetBody)(""), 1);
    EXPECT_EQ(TextOf(X(b, _GetBody)), "");

    // Mend: a folder of a closed store is never used; the new store needs its own.
    ASSERT_EQ(X(b, _CreatePstFile)((tmp / "second.pst").c_str(), "Second"), 1);
    EXPECT_EQ(X(b, _CreateNewMessageInFolder)(), 0);
    EXPECT_FALSE(X(b, _SaveItemInFolder)());
    ASSERT_EQ(X(b, _GetRootFolder)(), 1);
    EXPECT_EQ(X(b, _CreateNewMessageInFolder)(), 1);

    if (const std::string missing = mm::test::MissingOutsideReader({STORE_READERS});
        mm::test::UseOutsideReader(missing.empty(), missing)) {
        b.Unload();
        const auto items = Lines(Tree(store), 'I');
        EXPECT_EQ(items, (std::vector<std::string>{"Notes\tIPM.StickyNote\tthe note"}));
    }
}

TEST_F(BridgeStore, FieldTargetsAndNamedPropertyStatesAnswerAsTheyShould) {
    ASSERT_EQ(X(b, _CreatePstFile)(store.c_str(), "States"), 1);
    ASSERT_EQ(X(b, _GetRootFolder)(), 1);
    const PstBridgeVariant importance = Int(0x00170003);
    EXPECT_EQ(X(b, _SetFields)(importance, Int(2), 1), 0);  // no item
    EXPECT_EQ(X(b, _SetFields)(importance, Int(2), 2), 0);  // no attachment
    EXPECT_EQ(X(b, _AddAttachment)("/etc/hostname", 1, "h"), 0);
    EXPECT_FALSE(X(b, _OpenNamedProperty)());
    EXPECT_EQ(X(b, _GetNextAvailablePropertyId)(0x1F, 0x801A), 0);
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Text("n"), "{00062008-0000-0000-C000-000000000046}"));  // no mapping
    ASSERT_TRUE(X(b, _OpenNamedProperty)());
    // Nothing built since the library loaded.
    EXPECT_FALSE(X(b, _AddNamedPropertyMapping)(Text("n"), "{00062008-0000-0000-C000-000000000046}"));
    // Target 0 builds the property and sets it nowhere; it is still the one mapped.
    const int64_t t = X(b, _GetNextAvailablePropertyId)(0x0003, 0);
    EXPECT_EQ(X(b, _SetFields)(Int(t), Int(5), 0), 1);
    EXPECT_EQ(X(b, _SetFields)(Int(t), Date(43900.0), 0), 1);    // a date with no target builds nothing
    EXPECT_EQ(X(b, _SetFields)(Int(t), Date(-700000.0), 1), 0);  // before 1601
    EXPECT_TRUE(X(b, _AddNamedPropertyMapping)(Text("n"), "{00062008-0000-0000-C000-000000000046}"));
    EXPECT_EQ(X(b, _GetNextAvailablePropertyId)(0x0003, 0), t + 0x10000);  // that id is taken now
    // Multi-valued and other types are written too.
    EXPECT_EQ(X(b, _SetFields)(Int(0x6710101F), Text("x"), 1), 1);
    EXPECT_EQ(X(b, _SetFields)(Int(0x67110000), Int(3), 1), 1);
    // Starting a new item keeps the mapping open (bound to the old item); closing needs an item.
    ASSERT_EQ(X(b, _CreateNewMessageInFolder)(), 1);
    EXPECT_NE(X(b, _GetNextAvailablePropertyId)(0x0003, 0), 0);
    ASSERT_TRUE(X(b, _SaveItemInFolder)());
    EXPECT_FALSE(X(b, _CloseNamedProperty)());
    EXPECT_NE(X(b, _GetNextAvailablePropertyId)(0x0003, 0), 0);  // still open
}
