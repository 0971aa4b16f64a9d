// The store writer, checked with a reader of our own (structure, checksums,
// allocation maps, tables) and with the independent readers pypff and pffinfo.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <sstream>

#include "platform/core/little_endian.h"
#include "platform/mapi/tags.h"
#include "platform/pst/ltp/heap.h"
#include "platform/pst/ndb/btree.h"
#include "platform/pst/pst_writer.h"
#include "pst_test_reader.h"

using namespace mapi;
using namespace mapi::tags;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pst_unit_XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string RunCommand(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    if (rc) *rc = WEXITSTATUS(status);
    return out;
}

// Lists "path|count" for each folder and "path|subject|body length|attachment sizes" for each message.
std::string PypffListing(const std::string& pst) {
    static const char* script = R"PY(
import sys, pypff
f = pypff.file(); f.open(sys.argv[1])
def walk(fo, path):
    print('%s|%d' % (path, fo.number_of_sub_messages))
    for m in fo.sub_messages:
        body = m.plain_text_body or b''
        sizes = ','.join(str(m.get_attachment(i).size) for i in range(m.number_of_attachments))
        print('%s|%s|%d|%s' % (path, m.subject, len(body), sizes))
    for s in fo.sub_folders:
        walk(s, path + '/' + (s.name or ''))
walk(f.root_folder, '')
)PY";
    std::string scriptPath = pst + ".py";
    std::ofstream(scriptPath) << script;
    int rc = 0;
    std::string out = RunCommand("/usr/bin/python3 '" + scriptPath + "' '" + pst + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

std::string Utf16(const pst_test::Bytes& b) { return pst_test::Reader::Utf16ToUtf8(b); }

Message MakeMessage(int i, size_t attachmentSize = 0, bool embedded = false) {
    Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
    m.props.SetString(PR_SUBJECT, "Subject " + std::to_string(i));
    m.props.SetString(PR_BODY, "Body of message " + std::to_string(i));
    m.props.SetString(PR_SENDER_NAME, "Alice");
    m.props.SetTime(PR_MESSAGE_DELIVERY_TIME, FileTime::FromUnix(1700000000 + i));
    Recipient r;
    r.props.SetString(PR_DISPLAY_NAME, "Bob");
    r.props.SetString(PR_EMAIL_ADDRESS, "bob@example.com");
    r.props.SetString(PR_ADDRTYPE, "SMTP");
    r.props.SetInt(PR_RECIPIENT_TYPE, MAPI_TO);
    m.recipients.push_back(r);
    if (attachmentSize) {
        Attachment a;
        a.props.SetString(PR_ATTACH_LONG_FILENAME, "data" + std::to_string(i) + ".bin");
        a.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
        a.data.resize(attachmentSize);
        for (size_t k = 0; k < attachmentSize; ++k) a.data[k] = uint8_t(k * 31 + i);
        m.attachments.push_back(std::move(a));
    }
    if (embedded) {
        Attachment e;
        e.props.SetInt(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
        e.embedded = std::make_unique<Message>();
        e.embedded->props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
        e.embedded->props.SetString(PR_SUBJECT, "Inner " + std::to_string(i));
        e.embedded->props.SetString(PR_BODY, "Inner body");
        m.attachments.push_back(std::move(e));
    }
    return m;
}

std::map<std::string, std::string> HierarchyNames(const pst_test::Reader& r, uint32_t folder) {
    std::map<std::string, std::string> names;  // name -> container class
    auto t = r.ReadTc((folder & ~0x1Fu) | 0x0D);
    for (const auto& row : t.rows) {
        std::string cls;
        if (row.count(0x3613001F)) cls = Utf16(row.at(0x3613001F));
        names[Utf16(row.at(0x3001001F))] = cls;
    }
    return names;
}

uint32_t Le32(const pst_test::Bytes& b, size_t at = 0) { return mm::Get32(b.data() + at); }

}  // namespace

TEST(PstWriter, NewStoreCarriesTheFixedNodesAndFolders) {
    TempDir dir;
    std::string path = dir / "new.pst";
    std::string err;
    auto w = pst::PstWriter::Create(path, "Archive 2024", &err);
    ASSERT_TRUE(w) << err;
    ASSERT_TRUE(w->Close(&err)) << err;

    pst_test::Reader r(path);
    r.CheckAllocation();
    for (uint32_t nid : {0x21u, 0x61u, 0x122u, 0x12Du, 0x12Eu, 0x12Fu, 0x1E1u, 0x201u, 0x261u, 0x60Du, 0x60Eu, 0x60Fu,
                         0x610u, 0x671u, 0x692u})
        EXPECT_TRUE(r.Nodes().count(nid)) << std::hex << nid;

    auto store = r.ReadPc(0x21);
    EXPECT_EQ(Utf16(store.at(0x3001).data), "Archive 2024");
    // The IPM subtree and wastebasket entry ids name folders of this store.
    const auto& recordKey = store.at(0x0FF9).data;
    ASSERT_EQ(recordKey.size(), 16u);
    for (uint16_t id : {0x35E0, 0x35E3, 0x35E7}) {
        const auto& eid = store.at(id).data;
        ASSERT_EQ(eid.size(), 24u);
        EXPECT_TRUE(std::equal(recordKey.begin(), recordKey.end(), eid.begin() + 4));
        EXPECT_TRUE(r.Nodes().count(Le32(eid, 20)));
    }
    uint32_t ipm = Le32(store.at(0x35E0).data, 20);
    EXPECT_EQ(ipm, w->IpmSubtree());

    auto top = HierarchyNames(r, 0x122);
    EXPECT_EQ(top.size(), 3u);
    EXPECT_TRUE(top.count("Top of Outlook data file") && top.count("Search Root") && top.count("IPM_COMMON_VIEWS"));
    auto std = HierarchyNames(r, ipm);
    std::map<std::string, std::string> expected = {
        {"Deleted Items", ""},       {"Inbox", "IPF.Note"},      {"Outbox", "IPF.Note"},
        {"Sent Items", "IPF.Note"},  {"Drafts", "IPF.Note"},     {"Calendar", "IPF.Appointment"},
        {"Contacts", "IPF.Contact"}, {"Journal", "IPF.Journal"}, {"Notes", "IPF.StickyNote"},
        {"Tasks", "IPF.Task"},       {"Junk E-mail", "IPF.Note"}};
    EXPECT_EQ(std, expected);
    // Folder nodes hang below their parents in the node B-tree.
    EXPECT_EQ(r.Nodes().at(ipm).parent, 0x122u);
    EXPECT_EQ(r.Nodes().at(*w->StandardFolder(pst::StandardFolderId::Inbox)).parent, ipm);

    std::string listing = PypffListing(path);
    EXPECT_NE(listing.find("/Top of Outlook data file/Junk E-mail|0"), std::string::npos) << listing;
    int rc = 0;
    std::string info = RunCommand("pffinfo '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
}

TEST(PstWriter, StoreWithoutStandardFoldersHasOnlyDeletedItems) {
    TempDir dir;
    std::string err;
    pst::CreateOptions opt;
    opt.standardFolders = false;
    auto w = pst::PstWriter::Create(dir / "bare.pst", "Bare", &err, opt);
    ASSERT_TRUE(w) << err;
    EXPECT_FALSE(w->StandardFolder(pst::StandardFolderId::Inbox));
    ASSERT_TRUE(w->StandardFolder(pst::StandardFolderId::DeletedItems));
    auto subs = w->Subfolders(w->IpmSubtree());
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].second, "Deleted Items");
}

TEST(PstWriter, FoldersOfEveryKindAtAnyDepth) {
    TempDir dir;
    std::string path = dir / "folders.pst";
    std::string err;
    auto w = pst::PstWriter::Create(path, "Folders", &err);
    ASSERT_TRUE(w) << err;
    auto archive = w->CreateFolder(w->IpmSubtree(), "Archive", "IPF.Note", &err);
    ASSERT_TRUE(archive) << err;
    struct {
        pst::FolderKind kind;
        const char* name;
        const char* cls;
    } cases[] = {
        {pst::FolderKind::Mail, "Mail", "IPF.Note"},          {pst::FolderKind::Calendar, "Cal", "IPF.Appointment"},
        {pst::FolderKind::Contacts, "People", "IPF.Contact"}, {pst::FolderKind::Tasks, "Todo", "IPF.Task"},
        {pst::FolderKind::Journal, "Log", "IPF.Journal"},     {pst::FolderKind::Notes, "Sticky", "IPF.StickyNote"}};
    pst::FolderId parent = *archive;
    for (const auto& c : cases) {
        EXPECT_STREQ(pst::ContainerClassFor(c.kind), c.cls);
        auto f = w->CreateFolder(parent, c.name, pst::ContainerClassFor(c.kind), &err);
        ASSERT_TRUE(f) << err;
        EXPECT_EQ(w->FolderContainerClass(*f), c.cls);
        parent = *f;  // each one level deeper
    }
    EXPECT_EQ(w->FindSubfolder(w->IpmSubtree(), "ARCHIVE"), archive);
    EXPECT_EQ(w->FindSubfolder(*w->StandardFolder(pst::StandardFolderId::Inbox), "archive"), std::nullopt);
    ASSERT_TRUE(w->AddMessage(parent, MakeMessage(1), &err)) << err;
    Message hidden;
    hidden.props.SetString(PR_MESSAGE_CLASS, "IPM.Configuration.Test");
    hidden.props.SetString(PR_DISPLAY_NAME, "settings");
    ASSERT_TRUE(w->AddAssociatedMessage(parent, hidden, &err)) << err;
    ASSERT_TRUE(w->Close(&err)) << err;

    pst_test::Reader r(path);
    r.CheckAllocation();
    pst::FolderId level = *archive;
    for (const auto& c : cases) {
        auto names = HierarchyNames(r, level);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.begin()->first, c.name);
        EXPECT_EQ(names.begin()->second, c.cls);
        level = *w->FindSubfolder(level, c.name);
    }
    // The hidden item is listed in the associated contents table, not among the messages.
    auto assoc = r.ReadTc((level & ~0x1Fu) | 0x0F);
    ASSERT_EQ(assoc.rows.size(), 1u);
    EXPECT_EQ(Utf16(assoc.rows[0].at(0x001A001F)), "IPM.Configuration.Test");
    EXPECT_EQ(Utf16(assoc.rows[0].at(0x3001001F)), "settings");
    EXPECT_EQ(r.ReadTc((level & ~0x1Fu) | 0x0E).rows.size(), 1u);
    std::string listing = PypffListing(path);
    EXPECT_NE(listing.find("/Top of Outlook data file/Archive/Mail/Cal/People/Todo/Log/Sticky|1"), std::string::npos)
        << listing;
}

TEST(PstWriter, MessagesAreListedInTablesAndReadBackByIndependentReaders) {
    TempDir dir;
    std::string path = dir / "messages.pst";
    std::string err;
    auto w = pst::PstWriter::Create(path, "Messages", &err);
    ASSERT_TRUE(w) << err;
    auto inbox = *w->StandardFolder(pst::StandardFolderId::Inbox);
    auto sub = *w->CreateFolder(inbox, "Reports", "IPF.Note", &err);
    const int kCount = 80;  // enough rows to move the contents table's rows out of its heap
    const NamedKey kNamed = NamedKey::String(PS_PUBLIC_STRINGS, "x-custom-flag");
    for (int i = 0; i < kCount; ++i) {
        Message m = MakeMessage(i, i % 10 == 0 ? 20000 + i : 0, i % 20 == 0);
        m.props.SetNamed(kNamed, PT_LONG, int32_t(1000 + i));
        if (i == 7) m.props.SetString(PR_SUBJECT, "Subject 7 " + std::string(5000, 'l') + " \xC3\xA9\xE2\x82\xAC");
        if (i == 9) m.props.Set(MakeTag(0x6001, PT_UNSPECIFIED), std::monostate{});  // nothing to store
        ASSERT_TRUE(w->AddMessage(sub, m, &err)) << err;
    }
    EXPECT_EQ(w->MessageCount(sub), uint32_t(kCount));
    ASSERT_TRUE(w->Close(&err)) << err;

    pst_test::Reader r(path);
    r.CheckAllocation();
    // The contents table lists every message with its subject; the folder and
    // its row in the parent's hierarchy table count them.
    auto contents = r.ReadTc((sub & ~0x1Fu) | 0x0E);
    ASSERT_EQ(contents.rows.size(), size_t(kCount));
    std::set<std::string> subjects;
    for (const auto& row : contents.rows) {
        uint32_t nid = Le32(row.at(0x67F20003));
        EXPECT_EQ(r.Nodes().at(nid).parent, sub);
        subjects.insert(Utf16(row.at(0x0037001F)).substr(0, 10));
    }
    EXPECT_EQ(subjects.size(), size_t(kCount));
    EXPECT_EQ(Le32(r.ReadPc(sub).at(0x3602).data), uint32_t(kCount));
    auto hier = r.ReadTc((inbox & ~0x1Fu) | 0x0D);
    ASSERT_EQ(hier.rows.size(), 1u);
    EXPECT_EQ(Le32(hier.rows[0].at(0x36020003)), uint32_t(kCount));
    EXPECT_EQ(hier.rows[0].at(0x360A000B)[0], 0);

    // The named property got an id from the name-to-id map.
    auto names = r.ReadPc(0x61);
    const auto& entries = names.at(0x0003).data;
    const auto& strings = names.at(0x0004).data;
    uint16_t namedId = 0;
    for (size_t o = 0; o + 8 <= entries.size(); o += 8) {
        uint16_t guidField = mm::Get16(entries.data() + o + 4);
        if (!(guidField & 1)) continue;
        uint32_t off = Le32(entries, o);
        uint32_t len = Le32(strings, off);
        std::string name = Utf16(pst_test::Bytes(strings.begin() + off + 4, strings.begin() + off + 4 + len));
        if (name == "x-custom-flag") {
            EXPECT_EQ(guidField >> 1, 2);  // PS_PUBLIC_STRINGS
            namedId = uint16_t(0x8000 + mm::Get16(entries.data() + o + 6));
        }
    }
    ASSERT_NE(namedId, 0);
    uint32_t firstNid = Le32(contents.rows[0].at(0x67F20003));
    auto msg = r.ReadPc(firstNid);
    ASSERT_TRUE(msg.count(namedId));
    EXPECT_EQ(Le32(msg.at(namedId).data), 1000u);
    for (const auto& row : contents.rows) EXPECT_FALSE(r.ReadPc(Le32(row.at(0x67F20003))).count(0x6001));

    std::string listing = PypffListing(path);
    EXPECT_NE(listing.find("/Top of Outlook data file/Inbox/Reports|80"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|Subject 10|18|20010\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|Subject 20|18|20020,"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|Subject 7 llll"), std::string::npos);

    // Attachment bytes and the embedded message through pffexport.
    std::string exportBase = dir / "export";
    int rc = 0;
    std::string log = RunCommand("pffexport -q -f all -m all -t '" + exportBase + "' '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << log;
    std::string msgDir = exportBase + ".export/Top of Outlook data file/Inbox/Reports/Message00021";
    std::ifstream att(msgDir + "/Attachments/1_data20.bin", std::ios::binary);
    ASSERT_TRUE(att) << "missing exported attachment";
    std::string bytes((std::istreambuf_iterator<char>(att)), {});
    ASSERT_EQ(bytes.size(), 20020u);
    for (size_t k = 0; k < bytes.size(); ++k) ASSERT_EQ(uint8_t(bytes[k]), uint8_t(k * 31 + 20)) << k;
    EXPECT_TRUE(fs::exists(msgDir + "/Attachments/Attachment00002/Message00001/Message.txt"));

    // readpst reads every item without complaint.
    std::string out = dir / "readpst";
    fs::create_directory(out);
    log = RunCommand("readpst -j 0 -q -D -r -o '" + out + "' '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << log;
    std::ifstream mbox(out + "/Messages/Inbox/Reports/mbox");
    std::string text((std::istreambuf_iterator<char>(mbox)), {});
    size_t froms = 0;
    for (size_t p = text.find("\nFrom "); p != std::string::npos; p = text.find("\nFrom ", p + 1)) ++froms;
    EXPECT_EQ(froms + (text.rfind("From ", 0) == 0 ? 1 : 0), size_t(kCount));
}

TEST(PstWriter, EveryCommitLeavesACompleteStoreThatGrows) {
    TempDir dir;
    std::string path = dir / "commit.pst";
    std::string err;
    auto w = pst::PstWriter::Create(path, "Commit", &err);
    ASSERT_TRUE(w) << err;
    auto inbox = *w->StandardFolder(pst::StandardFolderId::Inbox);
    uint64_t lastSize = w->FileSize();
    EXPECT_EQ(lastSize, fs::file_size(path));
    for (int i = 1; i <= 40; ++i) {
        ASSERT_TRUE(w->AddMessage(inbox, MakeMessage(i, i % 7 == 0 ? 9000 : 0), &err)) << err;
        uint64_t size = w->FileSize();
        // Items are appended; space freed by rewritten tables is reused for tables.
        EXPECT_GT(size, lastSize);
        if (i % 7 == 0) EXPECT_GT(size, lastSize + 9000);
        EXPECT_EQ(size, fs::file_size(path));
        lastSize = size;
        // What a crash right now would leave behind: the file as it is.
        std::string snap = dir / ("snap" + std::to_string(i) + ".pst");
        fs::copy_file(path, snap);
        pst_test::Reader r(snap);
        r.CheckAllocation();
        EXPECT_EQ(r.ReadTc((inbox & ~0x1Fu) | 0x0E).rows.size(), size_t(i));
        EXPECT_EQ(Le32(r.ReadPc(inbox).at(0x3602).data), uint32_t(i));
        if (i % 13 == 0) {
            std::string listing = PypffListing(snap);
            EXPECT_NE(listing.find("/Top of Outlook data file/Inbox|" + std::to_string(i) + "\n"), std::string::npos)
                << listing;
        }
        fs::remove(snap);
    }
}

// The writer keeps only some B-tree pages and table blocks in memory and reads
// the others back from the file. A store written while keeping a single page
// of each tree and dropping table blocks right after each commit must read
// exactly like one written keeping everything: new, reopened, with deletions
// (which reach old pages and blocks) and additions.
TEST(PstWriter, StoreWrittenWithASmallIndexCacheReadsTheSame) {
    TempDir dir;
    auto write = [&](const std::string& path, size_t cacheLimit, unsigned dropAfter) {
        size_t cacheBefore = pst::ndb::BTree::DefaultCacheLimit();
        unsigned dropBefore = pst::ltp::Heap::DefaultDropAfter();
        pst::ndb::BTree::SetDefaultCacheLimit(cacheLimit);
        pst::ltp::Heap::SetDefaultDropAfter(dropAfter);
        // Long subjects: the contents tables' heaps span many blocks.
        auto message = [](int i, size_t attachment, bool embedded) {
            Message m = MakeMessage(i, attachment, embedded);
            m.props.SetString(PR_SUBJECT, "Subject " + std::to_string(i) + " " + std::string(150 + i % 40, 's'));
            return m;
        };
        std::string err;
        auto w = pst::PstWriter::Create(path, "Cache", &err);
        ASSERT_TRUE(w) << err;
        auto inbox = *w->StandardFolder(pst::StandardFolderId::Inbox);
        auto sub = *w->CreateFolder(inbox, "Kept", "IPF.Note", &err);
        for (int i = 0; i < 160; ++i)
            ASSERT_TRUE(w->AddMessage(i % 3 ? inbox : sub, message(i, i % 9 == 0 ? 12000 : 0, i % 25 == 0), &err))
                << err;
        auto ids = w->MessageIds(inbox);
        ASSERT_TRUE(w->DeleteMessages(inbox, {ids[0], ids[5], ids[50], ids[90]}, &err)) << err;
        ASSERT_TRUE(w->Close(&err)) << err;

        w = pst::PstWriter::Open(path, &err);
        ASSERT_TRUE(w) << err;
        for (int i = 160; i < 200; ++i)
            ASSERT_TRUE(w->AddMessage(sub, message(i, i % 7 == 0 ? 3000 : 0, false), &err)) << err;
        ids = w->MessageIds(sub);
        ASSERT_TRUE(w->DeleteMessages(sub, {ids[1], ids[2], ids[40], ids.back()}, &err)) << err;
        for (int i = 200; i < 210; ++i) ASSERT_TRUE(w->AddMessage(inbox, message(i, 0, false), &err)) << err;
        ASSERT_TRUE(w->Close(&err)) << err;
        pst::ndb::BTree::SetDefaultCacheLimit(cacheBefore);
        pst::ltp::Heap::SetDefaultDropAfter(dropBefore);
    };
    std::string all = dir / "all.pst", one = dir / "one.pst";
    write(all, 0, 0);
    write(one, 1, 1);
    pst_test::Reader ra(all), r1(one);
    r1.CheckAllocation();
    EXPECT_EQ(r1.Nodes().size(), ra.Nodes().size());
    for (const auto& [nid, n] : ra.Nodes()) {
        ASSERT_TRUE(r1.Nodes().count(nid)) << nid;
        EXPECT_EQ(r1.Nodes().at(nid).parent, n.parent);
    }
    EXPECT_EQ(fs::file_size(one), fs::file_size(all)) << "space was used differently";
    std::string listing = PypffListing(one);
    EXPECT_EQ(listing, PypffListing(all));
    EXPECT_NE(listing.find("/Top of Outlook data file/Inbox|112\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/Top of Outlook data file/Inbox/Kept|90\n"), std::string::npos) << listing;
}

TEST(PstWriter, FailuresAreReportedAndLeaveFilesAlone) {
    TempDir dir;
    std::string err;
    std::string existing = dir / "existing.pst";
    std::ofstream(existing) << "not a store";
    EXPECT_FALSE(pst::PstWriter::Create(existing, "X", &err));
    EXPECT_NE(err.find("existing.pst"), std::string::npos) << err;
    std::ifstream in(existing);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "not a store");

    err.clear();
    EXPECT_FALSE(pst::PstWriter::Create(dir / "missing/dir/x.pst", "X", &err));
    EXPECT_FALSE(err.empty());

    auto w = pst::PstWriter::Create(dir / "ok.pst", "X", &err);
    ASSERT_TRUE(w) << err;
    err.clear();
    EXPECT_FALSE(w->AddMessage(0x12345, MakeMessage(1), &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    EXPECT_FALSE(w->CreateFolder(0x12345, "X", "IPF.Note", &err));
    EXPECT_FALSE(err.empty());
    ASSERT_TRUE(w->Close(&err)) << err;
    EXPECT_TRUE(w->Close(&err));
    err.clear();
    EXPECT_FALSE(w->AddMessage(*w->StandardFolder(pst::StandardFolderId::Inbox), MakeMessage(2), &err));
    EXPECT_FALSE(err.empty());
    pst_test::Reader r(dir / "ok.pst");
    EXPECT_EQ(r.ReadTc((*w->StandardFolder(pst::StandardFolderId::Inbox) & ~0x1Fu) | 0x0E).rows.size(), 0u);
}
