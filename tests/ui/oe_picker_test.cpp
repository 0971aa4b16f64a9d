// The saving wizard's Outlook Express folder picker: its tree filled from a store whose
// folder list is damaged (parents in a circle, an id given twice), on a display (Xvfb).
#include <wx/frame.h>
#include <wx/treectrl.h>

#include <map>
#include <string>

#include "dialogs/saving_wizard.h"
#include "platform/dbx/folders_file.h"
#include "tests/dbx/dbx_test_util.h"
#include "tests/ui/display_fixture.h"

using mm::test::WxSession;

namespace {

// The display session is started once for the whole suite, while each test gets a new frame and an
// empty tree, so items filled in by one test cannot show up in another.
class OePicker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Start can fail with a fatal assertion of its own, which would only leave that function. The
    // wrapper passes the failure on and leaves this one too.
    ASSERT_NO_FATAL_FAILURE(WxSession::Start("ui_oe_picker_test", std::filesystem::temp_directory_path()));
  }
  static void TearDownTestSuite() { WxSession::End(); }
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "picker");
    // The root is hidden but still exists, so the tests start from GetRootItem and its children
    // are the top folders on screen. The frame is the parent window, so destroying it in TearDown
    // takes the tree along.
    tree_ = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxTR_HIDE_ROOT);
  }
  void TearDown() override { frame_->Destroy(); }

  // "parent/child" path of every item below the hidden root, with its folder id, check and image.
  struct Shown {
    // The three values start at -1, which none of the tests expects, so a value that was not
    // filled in shows up as a failure.
    int id = -1;
    int state = -1;
    int image = -1;
  };
  // A multimap, because two siblings with the same name have the same path and both must be seen.
  // The cookie holds the place within one list of children, so each level of the recursion needs
  // its own.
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

// Sets the three fields that shape the tree and leaves the others at their defaults.
mm::dbx::FolderRecord Record(uint32_t id, uint32_t parent, const std::string& name) {
  mm::dbx::FolderRecord r;
  r.id = id;
  r.parent = parent;
  r.name = name;
  return r;
}

}  // namespace

TEST_F(OePicker, ADamagedFolderListFillsTheTreeOnceAndEnds) {
  dbxtest::TempFolder tmp;
  // A (7) holds B (8); B lists a second folder with A's id; C (9) and D (10) are each
  // other's parents and hang below nothing the tree reaches.
  const std::vector<mm::dbx::FolderRecord> records = {
      Record(0, mm::dbx::kNoParent, "Outlook Express"), Record(7, 0, "A"), Record(8, 7, "B"), Record(7, 8, "A again"),
      Record(9, 10, "C"), Record(10, 9, "D")};
  ASSERT_TRUE(mm::dbx::FoldersFile::Save((tmp.Path() / "Folders.dbx").string(), records, 10, 0, nullptr));
  ASSERT_TRUE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path())));
  std::multimap<std::string, Shown> shown;
  Walk(tree_->GetRootItem(), "", shown);
  // Counts by id rather than by path: a folder reached twice would appear under two different
  // paths and go unnoticed in a comparison of names.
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
  // "A again" carries id 7, which is already shown as "/A". Following it would lead back to B and
  // from there round again without end.
  EXPECT_EQ(shown.count("/A/B/A again"), 0u);
}

TEST_F(OePicker, EveryFolderOfAHealthyStoreIsShownCheckedWithItsId) {
  dbxtest::TempFolder tmp;
  uint32_t projects = 0, alpha = 0;
  {
    // The inner block destroys the store before the tree is filled, so the picker opens the folder
    // on its own and reads what was written there.
    mm::dbx::Store store;
    ASSERT_TRUE(store.Open(dbxtest::Settings(tmp.Path())));
    ASSERT_TRUE(store.CreateFolder(mm::dbx::Store::kLocalFoldersId, "Projects", projects));
    // Uses the id that the call before wrote into projects, so the order matters: Alpha must end
    // up one level below Projects.
    ASSERT_TRUE(store.CreateFolder(projects, "Alpha", alpha));
  }
  ASSERT_TRUE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path())));
  std::multimap<std::string, Shown> shown;
  Walk(tree_->GetRootItem(), "", shown);
  const std::map<std::string, int> want = {{"/Local Folders", 1},          {"/Local Folders/Inbox", 2},
                                           {"/Local Folders/Outbox", 3},   {"/Local Folders/Sent Items", 4},
                                           {"/Local Folders/Deleted Items", 5}, {"/Local Folders/Drafts", 6},
                                           {"/Local Folders/Projects", int(projects)},
                                           {"/Local Folders/Projects/Alpha", int(alpha)}};
  std::map<std::string, int> got;
  for (const auto& [path, s] : shown) {
    got[path] = s.id;
    EXPECT_EQ(s.state, 1) << path;
    EXPECT_EQ(s.image, 3) << path;
  }
  // Comparing whole maps also catches a folder that is missing or one too many, which the checks
  // in the loop cannot see.
  EXPECT_EQ(got, want);
}

TEST_F(OePicker, AStoreThatCannotBeOpenedLeavesTheTreeEmpty) {
  dbxtest::TempFolder tmp;
  // A plain file stands where the store's folder should be, so opening it as a store has to fail.
  dbxtest::WriteFile(tmp.Path() / "file", "x");
  EXPECT_FALSE(mm::dialogs::FillOutlookExpressFolderTree(tree_, dbxtest::Settings(tmp.Path() / "file")));
  EXPECT_EQ(tree_->GetChildrenCount(tree_->GetRootItem(), true), 0u);
}
