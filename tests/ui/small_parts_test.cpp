// Small parts of the window on a display (Xvfb): the saving wizard's Outlook Express folder
// picker, its tree filled from a store whose folder list is damaged (parents in a circle, an
// id given twice); the advanced property view showing a store item's property listing.
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/log.h"

#include "dialogs/saving_wizard.h"
#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/pst_parser.h"
#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "ui/property_view.h"
#include "platform/dbx/folders_file.h"
#include "tests/dbx/dbx_test_util.h"
#include "tests/ui/display_fixture.h"

using mm::test::WxSession;

namespace {

class SmallParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(WxSession::Start("ui_small_parts_test", std::filesystem::temp_directory_path()));
    }
    static void TearDownTestSuite() { WxSession::End(); }
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "picker");
        tree_ = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxTR_HIDE_ROOT);
    }
    void TearDown() override { frame_->Destroy(); }

    // "parent/child" path of every item below the hidden root, with its folder id, check and image.
    struct Shown {
        int id = -1;
        int state = -1;
        int image = -1;
    };
    void Walk(const wxTreeItemId& parent, const std::string& path, std::multimap<std::string, Shown>& out) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree_->GetFirstChild(parent, cookie); c.IsOk(); c = tree_->GetNextChild(parent, cookie)) {
            const std::string p = path + "/" + tree_->GetItemText(c).utf8_string();
            Shown s;
            mm::dialogs::OutlookExpressFolderIdOf(tree_, c, s.id);
            s.state = tree_->GetItemState(c);
            s.image = tree_->GetItemImage(c);
            out.emplace(p, s);
            Walk(c, p, out);
        }
    }

    wxFrame* frame_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
};

mm::dbx::FolderRecord Record(uint32_t id, uint32_t parent, const std::string& name) {
    mm::dbx::FolderRecord r;
    r.id = id;
    r.parent = parent;
    r.name = name;
    return r;
}

}  // namespace

TEST_F(SmallParts, ADamagedFolderListFillsTheTreeOnceAndEnds) {
    dbxtest::TempFolder tmp;
    // A (7) holds B (8); B lists a second folder with A's id; C (9) and D (10) are each
    // other's parents and hang below nothing the tree reaches.
    const std::vector<mm::dbx::FolderRecord> records = {Record(0, mm::dbx::kNoParent, "Outlook Express"),
                                                        Record(7, 0, "A"),
                                                        Record(8, 7, "B"),
                                                        Record(7, 8, "A again"),
                                                        Record(9, 10, "C"),
                                                        Record(10, 9, "D")};
    ASSERT_TRUE(mm::dbx::FoldersFile::Save((tmp.Path() / "Folders.dbx").string(), records, 10, 0, nullptr));
    ASSERT_TRUE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path())));
    std::multimap<std::string, Shown> shown;
    Walk(tree_->GetRootItem(), "", shown);
    std::map<int, int> idCount;
    for (const auto& [path, s] : shown) {
        EXPECT_EQ(s.state, 1) << path << " is not checked";
        EXPECT_EQ(s.image, 3) << path;
        ++idCount[s.id];
    }
    for (const auto& [id, n] : idCount) EXPECT_EQ(n, 1) << "folder " << id << " shown " << n << " times";
    ASSERT_EQ(shown.count("/A"), 1u);
    EXPECT_EQ(shown.find("/A")->second.id, 7);
    ASSERT_EQ(shown.count("/A/B"), 1u);
    EXPECT_EQ(shown.find("/A/B")->second.id, 8);
    EXPECT_EQ(shown.count("/A/B/A again"), 0u);
}

TEST_F(SmallParts, EveryFolderOfAHealthyStoreIsShownCheckedWithItsId) {
    dbxtest::TempFolder tmp;
    uint32_t projects = 0, alpha = 0;
    {
        mm::dbx::Store store;
        ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
        ASSERT_TRUE(store.CreateFolder(mm::dbx::Store::kLocalFoldersId, "Projects", projects));
        ASSERT_TRUE(store.CreateFolder(projects, "Alpha", alpha));
    }
    ASSERT_TRUE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path())));
    std::multimap<std::string, Shown> shown;
    Walk(tree_->GetRootItem(), "", shown);
    const std::map<std::string, int> want = {{"/Local Folders", 1},
                                             {"/Local Folders/Inbox", 2},
                                             {"/Local Folders/Outbox", 3},
                                             {"/Local Folders/Sent Items", 4},
                                             {"/Local Folders/Deleted Items", 5},
                                             {"/Local Folders/Drafts", 6},
                                             {"/Local Folders/Projects", int(projects)},
                                             {"/Local Folders/Projects/Alpha", int(alpha)}};
    std::map<std::string, int> got;
    for (const auto& [path, s] : shown) {
        got[path] = s.id;
        EXPECT_EQ(s.state, 1) << path;
        EXPECT_EQ(s.image, 3) << path;
    }
    EXPECT_EQ(got, want);
}

TEST_F(SmallParts, AStoreThatCannotBeOpenedLeavesTheTreeEmpty) {
    dbxtest::TempFolder tmp;
    dbxtest::WriteFile(tmp.Path() / "file", "x");
    EXPECT_FALSE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path() / "file")));
    EXPECT_EQ(tree_->GetChildrenCount(tree_->GetRootItem(), true), 0u);
}

namespace {

// The property listing of the store reader as the window's view shows it.
class ViewPreview : public pstreader::IParsedPreview {
public:
    explicit ViewPreview(CAdvancePropertyView& view) : view_(view) {}
    void ClearPropertyView() override { view_.Clear(); }
    void AddPropertyRow(const pstreader::PropertyGridRow& row) override { view_.AddPropertyRow(row); }
    void LoadFileRtf(const std::string&) override {}
    void SetPlainText(const std::string&) override {}
    void LoadFile(const std::string&) override {}
    void SetAttachments(const std::vector<std::string>&) override {}
    void SetRecipients(const std::string&, const std::string&, const std::string&) override {}
    void SetStatusText(const std::string&) override {}

private:
    CAdvancePropertyView& view_;
};

struct NoRows : pstreader::IParsedItemGrid {
    void AddRow(const pstreader::ParsedItemRow&, bool) override {}
    size_t RowCount() const override { return 0; }
};

// Reads every item of FOLDER of STORE for the preview into VIEW's property grid; the number of
// items read, -1 when the store cannot be opened.
int ReadFolderForPreview(const std::string& store, const std::string& folder, CAdvancePropertyView& view) {
    pstreader::CHalcinePstParser parser;
    if (!parser.OpenSourceStore(store)) return -1;
    pstreader::MemoryFolderTree tree;
    const auto root = tree.InsertNode(pstreader::kTreeRoot, store, 0, false);
    parser.LoadBTreeFolders(&tree, root);
    parser.LoadNamedPropertyMap();
    ViewPreview preview(view);
    NoRows rows;
    pstreader::CParsedMessageReader reader(parser, "");
    reader.SetPreviewMode(&rows);
    reader.SetPreviewView(&preview);
    int read = 0;
    for (const auto& row : parser.folderTable) {
        if (row.name != folder) continue;
        parser.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t nid, uint64_t sub) {
            reader.BeginFolder(row.itemCount, row.name, 0);
            if (!reader.GetEmailInformation(data, nid, sub).empty()) ++read;
        });
    }
    return read;
}

}  // namespace

// The "Property Name" column shows the property-name dictionary's names of the store item's
// properties.
TEST_F(SmallParts, ThePropertyViewNamesAStoreItemsPropertiesFromTheDictionary) {
    dbxtest::TempFolder tmp;
    const std::string store = (tmp.Path() / "names.pst").string();
    {
        std::string err;
        auto w = pst::PstWriter::Create(store, "Names", &err);
        ASSERT_TRUE(w) << err;
        auto folder = w->CreateFolder(w->IpmSubtree(), "Inbox", "IPF.Note", &err);
        ASSERT_TRUE(folder) << err;
        mapi::Message m;
        m.props.SetString(mapi::tags::PR_SUBJECT, "Named row");
        m.props.SetString(mapi::tags::PR_MESSAGE_CLASS, "IPM.Note");
        m.props.SetInt(mapi::tags::PR_IMPORTANCE, 2);
        ASSERT_TRUE(w->AddMessage(*folder, m, &err)) << err;
        ASSERT_TRUE(w->Close(&err)) << err;
    }
    auto* view = new CAdvancePropertyView(frame_);
    ASSERT_EQ(ReadFolderForPreview(store, "Inbox", *view), 1);
    std::map<std::string, std::string> names;  // tag text -> "Property Name"
    wxListCtrl* grid = view->Grid();
    for (long i = 0; i < grid->GetItemCount(); ++i) {
        const std::string tagCell = grid->GetItemText(i, 1).utf8_string();
        names[tagCell.substr(0, 10)] = grid->GetItemText(i, 0).utf8_string();
    }
    EXPECT_EQ(names["0x0037001F"], "PR_SUBJECT");
    EXPECT_EQ(names["0x001A001F"], "PR_MESSAGE_CLASS");
    EXPECT_EQ(names["0x00170003"], "PR_IMPORTANCE");
}

namespace {

// Every line the daily log files below FOLDER hold.
std::string LogText(const std::filesystem::path& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

}  // namespace

// Reading a store item for the preview writes its steps to the program's daily log: the reading
// of the message, the preview and the item text of a contact.
TEST_F(SmallParts, ReadingAStoreItemForThePreviewWritesItsStepsToTheDailyLog) {
    dbxtest::TempFolder tmp;
    const std::string store = (tmp.Path() / "log.pst").string();
    {
        std::string err;
        auto w = pst::PstWriter::Create(store, "Log", &err);
        ASSERT_TRUE(w) << err;
        auto folder = w->CreateFolder(w->IpmSubtree(), "Contacts", "IPF.Contact", &err);
        ASSERT_TRUE(folder) << err;
        mapi::Message m;
        m.props.SetString(mapi::tags::PR_SUBJECT, "Ann Example");
        m.props.SetString(mapi::tags::PR_MESSAGE_CLASS, "IPM.Contact");
        ASSERT_TRUE(w->AddMessage(*folder, m, &err)) << err;
        ASSERT_TRUE(w->Close(&err)) << err;
    }
    theLog.Init((tmp.Path() / "logs").c_str(), "Fennaway", true);
    auto* view = new CAdvancePropertyView(frame_);
    ASSERT_EQ(ReadFolderForPreview(store, "Contacts", *view), 1);
    const std::string log = LogText(tmp.Path() / "logs");
    // In the order written: "text :: line ::function".
    size_t at = 0;
    for (const char* line : {"Start For GetLocalDiscripterArray........",
                             "End For GetLocalDiscripterArray........",
                             "Start For GetDataFromPage........",
                             "End For GetDataFromPage........",
                             "Start while loop for getting email info........",
                             "End while loop for getting email info........",
                             "Start for CreateMessage............",
                             "End for CreateMessage............",
                             "Start for GetMessageProperty............",
                             "End for GetMessageProperty............",
                             "Start for UpdateOtherProp............",
                             "Start m_CHalcineMailPreviewView->",
                             "Start GetAttachmentNames()....",
                             "End GetAttachmentNames()....",
                             "Start GetCStringValue Tag....",
                             "End GetCStringValue Tag....",
                             "Start GetImageIndex123....",
                             "End GetImageIndex123....",
                             "Start SetJournalText....",
                             "End SetJournalText....",
                             "End for UpdateOtherProp............"}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
        at = found + 1;
    }
    EXPECT_NE(log.find("Start For GetDataFromPage........ :: "), std::string::npos) << log;
    EXPECT_NE(log.find("::GetEmailInformation"), std::string::npos) << log;
    EXPECT_NE(log.find("::UpdateOtherProp"), std::string::npos) << log;
}
