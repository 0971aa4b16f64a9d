// Tree, row, busy and preview rules of the main window, without a display.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

#include "ui/attachment_open.h"
#include "ui/row_model.h"
#include "widgets/busy_model.h"
#include "widgets/preview_model.h"
#include "widgets/tree_model.h"

using namespace mm::ui;

namespace {

// Each index is stored as it was reported during the insert, so later inserts that push a node
// along do not change pairs already recorded.
struct RecordingListener : FolderTreeModel::Listener {
    std::vector<std::pair<NodeId, std::size_t>> inserted;
    std::vector<NodeId> removed;
    void OnNodeInserted(NodeId node, NodeId, std::size_t index) override { inserted.emplace_back(node, index); }
    void OnNodeRemoving(NodeId node) override { removed.push_back(node); }
    void OnNodeChanged(NodeId) override {}
};

// Texts come out in the order Roots() gives, so comparing with a literal vector checks the sort
// order as well as the content.
std::vector<std::string> RootTexts(const FolderTreeModel& t) {
    std::vector<std::string> out;
    for (NodeId r : t.Roots()) out.push_back(t.Get(r)->text);
    return out;
}

}  // namespace

TEST(FolderTreeModel, RootsAreSortedAndListenerSeesTheirPositions) {
    FolderTreeModel t;
    RecordingListener l;
    t.SetListener(&l);
    NodeId m = t.InsertRoot("/mail/m", FOLDER_IMAGE_SOURCE);
    NodeId a = t.InsertRoot("/mail/a", FOLDER_IMAGE_SOURCE);
    NodeId z = t.InsertRoot("/mail/z", FOLDER_IMAGE_SOURCE);
    NodeId b = t.InsertRoot("/mail/b", FOLDER_IMAGE_SOURCE);
    EXPECT_EQ(RootTexts(t), (std::vector<std::string>{"/mail/a", "/mail/b", "/mail/m", "/mail/z"}));
    ASSERT_EQ(l.inserted.size(), 4u);
    // Trace of the positions: m goes into an empty list at 0, a sorts before it at 0 and pushes m
    // to 1, z goes after both at 2, and b fits between a and m at 1. The listener must get the
    // sorted position, not the count of earlier inserts.
    EXPECT_EQ(l.inserted[0], std::make_pair(m, std::size_t{0}));
    EXPECT_EQ(l.inserted[1], std::make_pair(a, std::size_t{0}));
    EXPECT_EQ(l.inserted[2], std::make_pair(z, std::size_t{2}));
    EXPECT_EQ(l.inserted[3], std::make_pair(b, std::size_t{1}));
}

TEST(FolderTreeModel, AddFolderPathBuildsOneLevelPerComponent) {
    struct Case {
        std::string path;
        std::vector<std::string> levels;  // texts from the root's child down to the returned node
    } cases[] = {
        {"Inbox.mbox\\", {"Inbox.mbox"}},
        {"a\\b\\c.mbox\\", {"a", "b", "c.mbox"}},
        {"", {}},  // no backslash: the root itself becomes the mailbox node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FolderTreeModel t;
        NodeId root = t.InsertRoot("/data", FOLDER_IMAGE_SOURCE);
        // The backslash ends a component, so "a\b\c.mbox\" yields three levels and the returned
        // node is the last of them, "c.mbox".
        NodeId last = t.AddFolderPathToTree(c.path, root);
        std::vector<std::string> levels;
        std::vector<NodeId> chain;
        // Climbs from the returned node to the root, putting each node in front so the chain reads
        // top down. For the empty path the returned node is the root itself, the loop does not run
        // and the chain stays empty.
        for (NodeId n = last; n != root; n = t.Get(n)->parent) chain.insert(chain.begin(), n);
        for (NodeId n : chain) levels.push_back(t.Get(n)->text);
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(t.Get(last)->image, FOLDER_IMAGE_MAILBOX_FILE);
        EXPECT_TRUE(t.Get(last)->bold);
        // The last node is left out because it is the mailbox and was checked above. Writing i + 1
        // < size() rather than i < size() - 1 matters for the empty chain, where the unsigned
        // subtraction would wrap round.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            EXPECT_EQ(t.Get(chain[i])->image, FOLDER_IMAGE_MAIL);
            EXPECT_FALSE(t.Get(chain[i])->bold);
        }
        for (NodeId n : chain) {
            EXPECT_TRUE(t.Get(n)->checked);
            EXPECT_TRUE(t.Get(n)->expanded);
        }
        // Checks the root only when levels were added below it; the empty path makes no statement
        // about the root's check.
        if (!chain.empty()) {
            EXPECT_TRUE(t.Get(root)->checked);
        }
    }
}

TEST(FolderTreeModel, SecondFileSharesTheExistingLevels) {
    FolderTreeModel t;
    NodeId root = t.InsertRoot("/data", FOLDER_IMAGE_SOURCE);
    NodeId x = t.AddFolderPathToTree("sub\\x.mbox\\", root);
    NodeId y = t.AddFolderPathToTree("sub\\y.mbox\\", root);
    NodeId again = t.AddFolderPathToTree("sub\\x.mbox\\", root);
    // Adding a path that is already there finds the existing node and returns its id, so callers
    // can add the same file again without making a duplicate.
    EXPECT_EQ(again, x);
    ASSERT_EQ(t.Get(root)->children.size(), 1u);
    EXPECT_EQ(t.Get(x)->parent, t.Get(y)->parent);
    // The shared "sub" level has two children, x and y, after three calls: the repeated path added
    // nothing.
    EXPECT_EQ(t.Get(t.Get(root)->children[0])->children.size(), 2u);
    // Sibling texts are told apart exactly: a case variant is another node.
    NodeId upper = t.AddFolderPathToTree("SUB\\x.mbox\\", root);
    EXPECT_NE(upper, x);
    EXPECT_EQ(t.Get(root)->children.size(), 2u);
}

TEST(FolderTreeModel, CheckingASubtreeAndParentChecks) {
    FolderTreeModel t;
    NodeId root = t.InsertRoot("/r", FOLDER_IMAGE_SOURCE);
    // The returned id is the deepest level, so a names the "a1" node and its parent is the "a"
    // level. The checks below rely on that.
    NodeId a = t.AddFolderPathToTree("a\\a1\\", root);
    NodeId b = t.AddFolderPathToTree("b\\", root);
    // The whole tree starts out checked by the path inserts, so it is cleared first; the root gets
    // its own call so that it is surely unchecked before the upward update is tested.
    t.CheckItemAndChildren(root, false);
    t.SetChecked(root, false);
    t.ForEachDescendant(root, [](const FolderNode& n) { EXPECT_FALSE(n.checked) << n.text; });
    t.SetChecked(a, true);
    // The update starts at the parent of the changed node and works up to the root, so one checked
    // leaf makes its whole chain of parents checked. The sibling branch b must stay as it was.
    t.UpdateParentChecks(t.Get(a)->parent);
    EXPECT_TRUE(t.Get(t.Get(a)->parent)->checked);
    EXPECT_TRUE(t.Get(root)->checked);
    EXPECT_FALSE(t.Get(b)->checked);
    // Parents come before their children and every path ends in a backslash. The root is checked
    // too, yet it has no entry of its own; its text only serves as the start of the other paths.
    EXPECT_EQ(t.CollectCheckedPaths(root), (std::vector<std::string>{"/r\\a\\", "/r\\a\\a1\\"}));
}

TEST(FolderTreeModel, PlaceholderIsRemovedOnce) {
    FolderTreeModel t;
    NodeId root = t.InsertRoot("/store.pst", FOLDER_IMAGE_SOURCE);
    // A child carrying the placeholder text is what marks a node as not parsed yet, so no separate
    // flag has to be kept in step with it.
    t.InsertChild(root, kPlaceholderText, FOLDER_IMAGE_MAIL);
    EXPECT_TRUE(t.IsUnparsed(root));
    EXPECT_TRUE(t.RemovePlaceholder(root));
    EXPECT_FALSE(t.IsUnparsed(root));
    // The result tells whether a placeholder was there to remove, so a second call on the same
    // node reports false.
    EXPECT_FALSE(t.RemovePlaceholder(root));
    // Only the exact text counts.
    t.InsertChild(root, "to parse", FOLDER_IMAGE_MAIL);
    EXPECT_FALSE(t.IsUnparsed(root));
}

TEST(FolderTreeModel, IdsStayStableAndAreNeverReused) {
    FolderTreeModel t;
    NodeId root = t.InsertRoot("/r", FOLDER_IMAGE_SOURCE);
    NodeId a = t.AddFolderPathToTree("a\\", root);
    NodeId b = t.AddFolderPathToTree("b\\", root);
    NodeId z = t.InsertRoot("/0", FOLDER_IMAGE_SOURCE);  // sorts before: ids must not move
    // The new root "/0" takes position 0 and moves "/r" to position 1. An id that was really a
    // position would now lead to the wrong node, while a must still give "a".
    EXPECT_EQ(t.Get(a)->text, "a");
    // Removing a node takes everything below it along, so the ids of the children stop existing
    // together with the root's.
    t.Remove(root);
    EXPECT_FALSE(t.Exists(root));
    EXPECT_FALSE(t.Exists(a));
    EXPECT_FALSE(t.Exists(b));
    EXPECT_TRUE(t.Exists(z));
    // The text is the same as that of the removed root, but the id must differ. Otherwise an old
    // id still held somewhere would silently name the new node.
    NodeId fresh = t.InsertRoot("/r", FOLDER_IMAGE_SOURCE);
    EXPECT_NE(fresh, root);
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
}

TEST(FolderTreeModel, PathsKeepTheirCaseAndGroupWiseIsDropped) {
    FolderTreeModel t;
    NodeId root = t.InsertRoot("/home/U/Mail Box", FOLDER_IMAGE_SOURCE);
    NodeId n = t.AddFolderPathToTree("Sub Dir\\Inbox.MBOX\\", root);
    // The tree joins levels with backslashes; the file path has slashes instead and no trailing
    // separator. Spaces and capitals stay as they are, which matters on a file system that tells
    // case apart.
    EXPECT_EQ(t.FilePathOf(n), std::filesystem::path("/home/U/Mail Box/Sub Dir/Inbox.MBOX"));
    EXPECT_EQ(t.FilePathOf(root), std::filesystem::path("/home/U/Mail Box"));
    NodeId g = t.AddFolderPathToTree("GroupWise Mailbox\\Inbox\\", root);
    // The "GroupWise Mailbox" level is left out of the item path, so "Inbox" follows the root's
    // text directly.
    EXPECT_EQ(t.GetItemPath(g), "/home/U/Mail Box\\Inbox\\");
}

TEST(FolderTreeModel, FolderKindFromContainerClass) {
    // The class is compared without regard to case, as "ipf.task" shows. An empty class gives the
    // same image as IPF.Note, and "IPF.Note.Contact" also stays at 10: a further part that looks
    // like another class must not win.
    struct Case {
        const char* cls;
        int image;
    } cases[] = {
        {"IPF.Note", 10},   {"ipf.task", 8}, {"IPF.Contact", 11},     {"IPF.Appointment", 1}, {"IPF.StickyNote", 5},
        {"IPF.Journal", 4}, {"", 10},        {"IPF.Note.Contact", 10}};
    for (const Case& c : cases) EXPECT_EQ(FolderImageFromContainerClass(c.cls), c.image) << c.cls;
}

// ---------------------------------------------------------------- rows

namespace {
// The tests here leave start at 0, so their rows all cover the range 0 to 10 of the same source
// path and differ in their texts alone. dateKey is not set, which leaves the date text to decide a
// date sort.
ItemRow Row(std::string from, std::string subject, std::string date, std::int64_t start = 0) {
    ItemRow r;
    r.from = std::move(from);
    r.subject = std::move(subject);
    r.dateTime = std::move(date);
    r.start = start;
    r.end = start + 10;
    r.sourcePath = "/m/Inbox";
    return r;
}
// Reads through the visible index, so the result shows sorting and filtering together. The subject
// serves as the name of a row in the expected lists.
std::vector<std::string> VisibleSubjects(const ItemRowModel& m) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m.VisibleCount(); ++i) out.push_back(m.Visible(i).subject);
    return out;
}
}  // namespace

TEST(ItemRowModel, CaptionCountsItems) {
    // A count of zero leaves the caption bare instead of showing an empty pair of brackets.
    EXPECT_EQ(ListCaption("Inbox", 0), "Inbox");
    EXPECT_EQ(ListCaption("Inbox", 7), "Inbox ( 7 )");
}

TEST(ItemRowModel, ListDatesParseOnlyInTheListForm) {
    // The form is weekday, month/day/year, hour:minute. Month 13 fails, and so does a date without
    // a weekday. The weekday itself is not compared with the date: 4 March 2020 was a Wednesday,
    // yet "Mon" is accepted.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"Mon 03/04/2020 10:15", true},  {"Tue 12/31/1999 23:59", true}, {"03/04/2020 10:15", false},
                 {"Mon 13/04/2020 10:15", false}, {"Invalid DateTime", false},    {"", false}};
    for (const Case& c : cases) EXPECT_EQ(ParseListDate(c.text).has_value(), c.ok) << c.text;
    // Compares across the turn of the year, where the month number falls from 12 to 1, so the year
    // has to count before the month. Both texts are in the list form, which makes the dereference
    // valid.
    EXPECT_LT(*ParseListDate("Tue 12/31/2019 23:59"), *ParseListDate("Wed 01/01/2020 00:00"));
}

TEST(ItemRowModel, DateSortOrdersByInstantNotByText) {
    ItemRowModel m;
    m.Add(Row("a", "march", "Wed 03/04/2020 10:15"));
    m.Add(Row("b", "bad", "Invalid DateTime"));
    m.Add(Row("c", "january", "Fri 01/10/2020 09:00"));
    m.Add(Row("d", "december", "Tue 12/31/2019 23:59"));
    m.SortBy(COL_DATETIME, true);
    // By text the order would be january, bad, december, march, because "Fri" comes before
    // "Invalid", "Tue" and "Wed". A date that does not parse sorts after all real dates when
    // ascending, and therefore comes first when descending.
    EXPECT_EQ(VisibleSubjects(m), (std::vector<std::string>{"december", "january", "march", "bad"}));
    m.SortBy(COL_DATETIME, false);
    EXPECT_EQ(VisibleSubjects(m).front(), "bad");
    EXPECT_EQ(VisibleSubjects(m)[1], "march");
    // The reader's own instant wins over the text.
    ItemRowModel k;
    ItemRow x = Row("x", "later", "zzz"), y = Row("y", "earlier", "aaa");
    // Neither "zzz" nor "aaa" is a list date, so the order can only come from the keys: 100 goes
    // before 200 although that row was added second.
    x.dateKey = 200;
    y.dateKey = 100;
    k.Add(x);
    k.Add(y);
    k.SortBy(COL_DATETIME, true);
    EXPECT_EQ(VisibleSubjects(k), (std::vector<std::string>{"earlier", "later"}));
}

TEST(ItemRowModel, RowsAddedWhileSortedAndFilteredLandInPlace) {
    ItemRowModel m;
    m.SortBy(COL_SUBJECT, true);
    // The filter looks for its text anywhere in the column and ignores case, so "ALICE" finds both
    // "alice@x" and "Alice <a@x>".
    m.SetFilter(COL_FROM, "ALICE");
    // Add returns the visible position of the new row, which a view needs to insert its line, or
    // no value when the filter hides the row. Here "m" lands at 0, "c" goes before it at 0, and
    // "z" goes after both at 2.
    EXPECT_EQ(m.Add(Row("alice@x", "m", "")), std::optional<std::size_t>(0));
    EXPECT_EQ(m.Add(Row("bob@x", "a", "")), std::nullopt);  // hidden by the filter
    EXPECT_EQ(m.Add(Row("Alice <a@x>", "c", "")), std::optional<std::size_t>(0));
    EXPECT_EQ(m.Add(Row("alice", "z", "")), std::optional<std::size_t>(2));
    EXPECT_EQ(VisibleSubjects(m), (std::vector<std::string>{"c", "m", "z"}));
    EXPECT_EQ(m.TotalCount(), 4u);
    // An empty filter text lifts the filter. The hidden row was kept in the model, and it now
    // appears at its sorted place, "a" before "c".
    m.SetFilter(COL_FROM, "");
    EXPECT_EQ(VisibleSubjects(m), (std::vector<std::string>{"a", "c", "m", "z"}));
}

TEST(ItemRowModel, EqualRowsKeepReadingOrderInBothDirections) {
    ItemRowModel m;
    for (int i = 0; i < 5; ++i) m.Add(Row("same", std::to_string(i), ""));
    // A descending sort must not be an ascending one read backwards, since that would give 4, 3,
    // 2, 1, 0 for rows that compare equal.
    m.SortBy(COL_FROM, false);
    EXPECT_EQ(VisibleSubjects(m), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(ItemRowModel, SelectionRuleForgetsTheLastRowOnEveryNewLoad) {
    ItemRowModel m;
    m.Add(Row("a", "one", ""));
    m.Add(Row("b", "two", ""));
    // TakeSelection remembers the key it is given and answers true when that key differs from the
    // last one taken. A repeated selection event for the same row thus causes no second display.
    EXPECT_TRUE(m.TakeSelection(m.KeyOfVisible(0)));
    EXPECT_FALSE(m.TakeSelection(m.KeyOfVisible(0)));  // same row again: nothing to redo
    EXPECT_TRUE(m.TakeSelection(m.KeyOfVisible(1)));
    // A new folder fills the same positions: its first row must still be shown.
    m.Clear();
    m.Add(Row("c", "three", ""));
    m.Add(Row("d", "four", ""));
    // Position 1 was also the last one taken before the clear. The answer has to be true all the
    // same, so a key must not be a bare position, and Clear must not leave the old key matching a
    // new row.
    EXPECT_TRUE(m.TakeSelection(m.KeyOfVisible(1)));
    // A sort moves rows; the key still names the same message.
    ItemRowModel::RowKey key = m.KeyOfVisible(0);  // "three"
    m.SortBy(COL_SUBJECT, true);                   // four, three
    EXPECT_EQ(m.VisibleIndexOf(key), std::optional<std::size_t>(1));
    // After the sort "four" stands at position 0. It was taken when it stood at position 1, so its
    // key is still the last one and there is nothing to do again.
    EXPECT_FALSE(m.TakeSelection(m.KeyOfVisible(0)));  // "four" was handled last
}

// ---------------------------------------------------------------- busy

TEST(BusyModel, CommandGates) {
    // One row per state and command. An empty message on a refused command means it is turned down
    // silently, as for a second save during a save. The last row sets saving without a save job:
    // Find is then allowed, so its gate depends on the job and not on the saving flag.
    struct Case {
        const char* state;
        bool longProcess, saving, saveJob;
        Command command;
        bool allowed;
        std::string message;
    } cases[] = {
        {"idle", false, false, false, Command::SelectFile, true, ""},
        {"idle", false, false, false, Command::Find, true, ""},
        {"reading", true, false, false, Command::SelectFile, false, kMsgStopCurrentProcess},
        {"reading", true, false, false, Command::Save, false, kMsgWaitCurrentProcess},
        {"reading", true, false, false, Command::Find, false, kMsgWaitCurrentProcess},
        {"reading", true, false, false, Command::LoadSnapshot, false, kMsgStopCurrentProcess},
        {"reading", true, false, false, Command::SaveSnapshot, false, kMsgStopCurrentProcess},
        {"saving", false, true, true, Command::SelectFile, false, ""},
        {"saving", false, true, true, Command::Save, false, ""},
        {"saving", false, true, true, Command::SaveSnapshot, false, ""},
        {"saving", false, true, true, Command::Find, false, kMsgWaitCurrentProcess},
        {"saving found items", false, true, false, Command::Find, true, ""},
    };
    for (const Case& c : cases) {
        // A fresh model for each row keeps the operation begun in one case from blocking the
        // commands of the next, since it is not ended here.
        BusyModel b;
        if (c.longProcess) b.BeginLongOperation();
        b.SetSaving(c.saving);
        b.SetSaveJobRunning(c.saveJob);
        CommandGate g = b.Check(c.command);
        EXPECT_EQ(g.allowed, c.allowed) << c.state << " " << static_cast<int>(c.command);
        EXPECT_EQ(g.message, c.message) << c.state << " " << static_cast<int>(c.command);
    }
}

TEST(BusyModel, NestedOperationEndDoesNotEndTheOuterOne) {
    BusyModel b;
    b.BeginLongOperation();  // outer folder read
    b.BeginLongOperation();  // nested folder request handled inside the read's pump
    // Operations are counted, not flagged: two begins and one end leave one running, so commands
    // stay blocked until the outer read ends as well.
    b.EndLongOperation();
    EXPECT_TRUE(b.LongProcess());
    EXPECT_FALSE(b.Check(Command::SelectFile).allowed);
    b.EndLongOperation();
    EXPECT_FALSE(b.LongProcess());
}

TEST(BusyModel, NewestFolderRequestWins) {
    BusyModel b;
    const NodeId A = 1, B = 2, C = 3;
    // The expected order of calls is RequestFolder, then BeginFolderRead when the answer is Read,
    // then EndFolderRead, whose result is the folder to read next or kNoNode.
    ASSERT_EQ(b.RequestFolder(A), BusyModel::FolderAction::Read);
    b.BeginFolderRead(A);
    EXPECT_EQ(b.RequestFolder(A), BusyModel::FolderAction::None);  // the node being read: nothing changes
    EXPECT_FALSE(b.StopRequested());
    // A request for a different node does not start a second read. It asks the running one to stop
    // and is kept until that read ends.
    EXPECT_EQ(b.RequestFolder(B), BusyModel::FolderAction::StopRunning);
    EXPECT_TRUE(b.StopRequested());
    EXPECT_EQ(b.RequestFolder(C), BusyModel::FolderAction::StopRunning);
    // C took the place of B as the waiting request, so B is skipped without being read.
    EXPECT_EQ(b.EndFolderRead(), C);
    EXPECT_FALSE(b.FolderLoading());
    b.BeginFolderRead(C);
    // The stop was meant for the read of A. If it were still set here, the read of C would end
    // before it had done anything.
    EXPECT_FALSE(b.StopRequested());
    EXPECT_EQ(b.EndFolderRead(), kNoNode);
}

// What the folder tree may start while each kind of operation runs.
TEST(BusyModel, TreeRequestsDuringEachOperation) {
    struct Case {
        const char* state;
        // A function rather than a set of flags, because the states are reached by different calls
        // and reading a folder needs two of them in order.
        std::function<void(BusyModel&)> enter;
        bool keyAllowed;
        BusyModel::FolderAction action;
    } cases[] = {
        {"idle", [](BusyModel&) {}, true, BusyModel::FolderAction::Read},
        {"reading another folder",
         [](BusyModel& b) {
             b.BeginLongOperation();
             b.BeginFolderRead(7);
         },
         true, BusyModel::FolderAction::StopRunning},
        {"scanning", [](BusyModel& b) { b.BeginLongOperation(LongOperation::FolderScan); }, false,
         BusyModel::FolderAction::Refused},
        {"saving", [](BusyModel& b) { b.SetSaving(true); }, false, BusyModel::FolderAction::Refused},
        {"loading a snapshot", [](BusyModel& b) { b.BeginLongOperation(LongOperation::SnapshotLoad); }, false,
         BusyModel::FolderAction::Refused},
    };
    for (const Case& c : cases) {
        BusyModel b;
        c.enter(b);
        const CommandGate key = b.CheckTreeKeyMove();
        EXPECT_EQ(key.allowed, c.keyAllowed) << c.state;
        EXPECT_EQ(key.message, c.keyAllowed ? "" : kMsgWaitCurrentProcess) << c.state;
        // Taken before the request so that a refused one can be shown to leave the latest request
        // as it was; an accepted one must replace it with 3.
        const NodeId before = b.LatestRequest();
        EXPECT_EQ(b.RequestFolder(3), c.action) << c.state;
        // A refused request is forgotten: nothing is read for it afterwards.
        EXPECT_EQ(b.LatestRequest(), c.action == BusyModel::FolderAction::Refused ? before : NodeId(3)) << c.state;
    }
    BusyModel b;  // the scan's end lets requests in again
    b.BeginLongOperation(LongOperation::FolderScan);
    // The end names the same kind of operation as the begin, and this is what takes away the
    // scan's block on the tree.
    b.EndLongOperation(LongOperation::FolderScan);
    EXPECT_TRUE(b.CheckTreeKeyMove().allowed);
    EXPECT_EQ(b.RequestFolder(3), BusyModel::FolderAction::Read);
}

// A stop asked for an operation survives every handler that starts and ends inside it.
TEST(BusyModel, OnlyTheOutermostOperationClearsTheStopFlag) {
    BusyModel b;
    b.BeginLongOperation(LongOperation::FolderScan);
    // Called as an operation does at its start. The scan is the outermost one here, so it may
    // clear the flag; the stop requested next must then last until the scan is over.
    b.ClearStop();
    b.RequestStop();
    b.BeginLongOperation();  // a folder request handled inside the scan's pump
    b.BeginFolderRead(4);
    // The scan is still running below this nested read, so the call has no effect. If it cleared
    // the flag, the user's stop would be lost and the scan would go on.
    b.ClearStop();
    EXPECT_TRUE(b.StopRequested());
    b.EndFolderRead();
    b.EndLongOperation();
    b.BeginJob();  // an item display
    // A job begun inside the scan is held to the same rule, even though it is counted apart from
    // the long operations.
    b.ClearStop();
    b.EndJob();
    EXPECT_TRUE(b.StopRequested());
    b.EndLongOperation(LongOperation::FolderScan);
    // No long operation runs any more, but the flag is still set from before. Saving alone is
    // enough to make ClearStop do nothing.
    b.SetSaving(true);  // the save owns the flag while it runs
    b.ClearStop();
    EXPECT_TRUE(b.StopRequested());
    b.SetSaving(false);
    // With the scan and the save both over, this operation is the outermost one, so its ClearStop
    // takes effect.
    b.BeginLongOperation();  // the next operation on its own starts afresh
    b.ClearStop();
    EXPECT_FALSE(b.StopRequested());
}

TEST(BusyModel, CloseWaitsForEveryRunningJob) {
    {
        BusyModel b;
        EXPECT_EQ(b.ConfirmClose(), BusyModel::CloseAction::CloseNow);
    }
    {
        BusyModel b;
        b.BeginLongOperation();
        b.BeginJob();  // an item display nested in the read
        // A close during work is recorded and the running work is asked to stop. The caller then
        // asks ShouldCloseNow as each piece of work ends, and the answer is true once none is
        // left.
        EXPECT_EQ(b.ConfirmClose(), BusyModel::CloseAction::Deferred);
        EXPECT_TRUE(b.StopRequested());
        b.EndJob();
        EXPECT_FALSE(b.ShouldCloseNow());  // the read still runs below the display
        b.EndLongOperation();
        EXPECT_TRUE(b.ShouldCloseNow());
    }
    {
        BusyModel b;  // a save is a job too: the window must outlive it
        b.SetSaving(true);
        EXPECT_EQ(b.ConfirmClose(), BusyModel::CloseAction::Deferred);
        EXPECT_FALSE(b.ShouldCloseNow());
        b.SetSaving(false);
        EXPECT_TRUE(b.ShouldCloseNow());
    }
    {
        BusyModel b;  // no further folder is read once a close is recorded
        b.RequestFolder(1);
        b.BeginFolderRead(1);
        b.BeginLongOperation();
        // Folder 2 would normally be returned by EndFolderRead as the next one to read. The
        // recorded close drops it, because another read would hold up the closing window.
        b.RequestFolder(2);
        b.ConfirmClose();
        EXPECT_EQ(b.EndFolderRead(), kNoNode);
    }
}

// ---------------------------------------------------------------- preview

TEST(PreviewModel, LayoutFollowsKindRecipientsAndAttachments) {
    const int cx = 800, cy = 600, b = kPreviewBorder;
    // The arguments are full page, attachments, kind, Cc, Bcc, then the width and height of the
    // window. A pane that is not shown has width 0.
    PreviewLayout mail = ComputePreviewLayout(false, false, 0, false, false, cx, cy);
    EXPECT_EQ(mail.text.w, 0);  // mail: no text pane
    // The body starts below the header at 5 * b + 95 and leaves a margin of 2 * b at both sides
    // and at the bottom. That is why the width loses 4 * b, and the height loses the top offset
    // plus 2 * b.
    EXPECT_EQ(mail.body, (PreviewRect{2 * b, 5 * b + 95, cx - 4 * b, cy - (5 * b + 95) - 2 * b}));
    EXPECT_EQ(mail.attachments.w, 0);

    PreviewLayout both = ComputePreviewLayout(false, true, 0, true, true, cx, cy);
    PreviewLayout none = ComputePreviewLayout(false, true, 0, false, false, cx, cy);
    EXPECT_EQ(both.body.y - none.body.y, 30);  // Cc and Bcc move the body down
    EXPECT_EQ(both.attachments.y - none.attachments.y, 30);
    EXPECT_TRUE(both.hasAttachmentRow);

    // This kind splits the window in two. The text pane starts at 2 * b and is cx / 2 - b wide, so
    // it ends at cx / 2 + b, exactly where the body begins.
    PreviewLayout journal = ComputePreviewLayout(false, false, 8, false, false, cx, cy);
    EXPECT_EQ(journal.text.x, 2 * b);
    EXPECT_EQ(journal.body.x, cx / 2 + b);
    EXPECT_EQ(journal.text.w, cx / 2 - b);

    // A full page wins over the other flags: attachments and Cc are set here, yet neither takes
    // any room and the body fills the window up to its margins.
    PreviewLayout page = ComputePreviewLayout(true, true, 0, true, false, cx, cy);
    EXPECT_EQ(page.body, (PreviewRect{2 * b, 2 * b, cx - 4 * b, cy - 4 * b}));
    EXPECT_EQ(page.attachments.w + page.text.w, 0);

    // At a height of 50 the header alone is taller than the window, so the plain subtraction would
    // give a negative body height. Sizes have to stop at 0.
    PreviewLayout tiny = ComputePreviewLayout(false, true, 0, true, true, 50, 50);
    EXPECT_GE(tiny.body.w, 0);
    EXPECT_GE(tiny.body.h, 0);
}

// The header lines in the panel's own small fonts and in larger ones: every line below the one before it, the
// separator below every line (and below the attachment list), the body below the separator.
TEST(PreviewModel, HeaderLinesNeverOverlapAndTheSeparatorRunsBelowThem) {
    const int cx = 700, b = kPreviewBorder;
    {
        const PreviewHeaderLayout h = ComputeHeaderLayout(true, true, true, false, cx);
        EXPECT_EQ(h.from.y, 3 * b + 20);  // the usual places while the lines fit
        EXPECT_EQ(h.to.y, 3 * b + 39);
        EXPECT_EQ(h.cc.y, 3 * b + 53);
        EXPECT_EQ(h.bcc.y, 3 * b + 67);
        EXPECT_GT(h.separatorY, h.bcc.y + h.bcc.h);  // the fixed y 95 struck through the Bcc line
    }
    // small keeps the default metrics of the struct, for which the usual places hold; large makes
    // the lines too tall for those places, so they have to move down.
    const PreviewFontMetrics small, large{19, 24, 36, 110};
    for (const PreviewFontMetrics* m : {&small, &large})
        for (int flags = 0; flags < 16; ++flags) {
            const bool to = flags & 1, cc = flags & 2, bcc = flags & 4, attachments = flags & 8;
            const std::string what = "line height " + std::to_string(m->lineHeight) + " flags " + std::to_string(flags);
            const PreviewHeaderLayout h = ComputeHeaderLayout(to, cc, bcc, attachments, cx, *m);
            // Subject and From are present in each case. The optional lines follow in their order
            // on screen, and width 0 means a line is not shown. The attachment label has to come
            // last, as the checks below count from the end.
            std::vector<PreviewRect> lines = {h.subject, h.from};
            for (const PreviewRect& r : {h.to, h.cc, h.bcc, h.attachmentsLabel})
                if (r.w > 0) lines.push_back(r);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_GE(lines[i].h, i == 0 ? m->subjectHeight : m->lineHeight) << what;
                EXPECT_LT(lines[i].y + lines[i].h, h.separatorY) << what << " line " << i;
                // With attachments the label is left out of this comparison and the list beside it
                // is checked further down instead. With flags 8 the lines are subject, From and
                // label, so just From is compared with the line above it.
                if (i > 0 && i < lines.size() - (attachments ? 1 : 0))
                    EXPECT_GE(lines[i].y, lines[i - 1].y + lines[i - 1].h) << what << " line " << i;
            }
            // A value has to start to the right of the label column, whose width grows with the
            // font; otherwise a large label would run into its value.
            for (const PreviewRect* value : {&h.to, &h.cc, &h.bcc})
                if (value->w > 0) EXPECT_GE(value->x, 3 * b + m->labelWidth + 1) << what;
            if (attachments) {
                EXPECT_GE(h.attachments.x, h.attachmentsLabel.x + h.attachmentsLabel.w) << what;
                // The label was added last, so size() - 2 is the lowest header line above the
                // attachments. Subject and From are in the list in any case, so the index cannot
                // wrap.
                EXPECT_GE(h.attachments.y, lines[lines.size() - 2].y + lines[lines.size() - 2].h) << what;
                EXPECT_GE(h.attachments.h, m->lineHeight) << what;
                EXPECT_LT(h.attachments.y + h.attachments.h, h.separatorY) << what;
            }
            EXPECT_GT(h.bodyTop, h.separatorY) << what;
            // The window's children follow the same header.
            const PreviewLayout l = ComputePreviewLayout(false, attachments, 0, cc, bcc, cx, 600, *m);
            EXPECT_GT(l.body.y, h.separatorY) << what;
            if (attachments) EXPECT_EQ(l.attachments, h.attachments) << what;
        }
}

TEST(PreviewModel, AttachmentNamesAreReversedAndGetMsgWithoutDot) {
    // The names come back in reverse order, so a position in this list is not the index of the
    // attachment in its message.
    EXPECT_EQ(AttachmentDisplayNames({"a.txt", "b.pdf"}), (std::vector<std::string>{"b.pdf", "a.txt"}));
    EXPECT_EQ(AttachmentDisplayNames({"Forwarded message"}), (std::vector<std::string>{"Forwarded message.msg"}));
    EXPECT_TRUE(AttachmentDisplayNames({}).empty());
}

TEST(PreviewModel, FullPagesAreFoundWithoutChangingThePath) {
    // The name is compared without regard to case, and the path needs a folder in front: a bare
    // "progress.html" does not count.
    struct Case {
        const char* path;
        bool full;
    } cases[] = {{"/opt/MM/progress.html", true},
                 {"/opt/MM/Completed.HTML", true},
                 {"/opt/MM/SelFolder.html", true},
                 {"progress.html", false},
                 {"/tmp/QVS_TTMBOX/{A}.eml", false}};
    for (const Case& c : cases) EXPECT_EQ(IsFullPagePath(c.path), c.full) << c.path;
}

TEST(PreviewModel, PolicyComesFirstAndContentIdsBecomeDataUris) {
    std::string page = WrapWithContentSecurityPolicy("<html><head><script>x()</script></head></html>");
    // Position 0 puts the policy ahead of even the html tag. A policy in a meta element governs
    // what comes after it, so one placed behind the script would not stop that script.
    EXPECT_EQ(page.find("<meta http-equiv=\"Content-Security-Policy\""), 0u);
    EXPECT_NE(page.find("default-src 'none'; img-src data: file:; style-src 'unsafe-inline'"), std::string::npos);

    // Covers both kinds of quotes, the scheme in capitals, an id that merely begins with a known
    // one ("logo@xy") and an unknown id. The last two must stay as they are, so the whole id has
    // to match and not a prefix.
    std::string html = R"(<img src="cid:logo@x"><img src='CID:logo@x'><img src="cid:logo@xy"><img src="cid:other">)";
    std::string out = ReplaceContentIds(html, {{"logo@x", "data:image/png;base64,AA=="}});
    EXPECT_EQ(out, R"(<img src="data:image/png;base64,AA=="><img src='data:image/png;base64,AA=='>)"
                   R"(<img src="cid:logo@xy"><img src="cid:other">)");

    // Three bytes fill a base64 group, two need one "=" and a single one needs two. An empty type
    // falls back to application/octet-stream.
    EXPECT_EQ(DataUri("image/png", "abc"), "data:image/png;base64,YWJj");
    EXPECT_EQ(DataUri("text/plain", "ab"), "data:text/plain;base64,YWI=");
    EXPECT_EQ(DataUri("", "a"), "data:application/octet-stream;base64,YQ==");
    // The ampersand has to be escaped before the angle brackets or in the same pass. Done
    // afterwards, it would turn "&lt;" into "&amp;lt;".
    EXPECT_EQ(PlainTextPage("<b>&"),
              "<html><body><pre style=\"white-space:pre-wrap;font-family:sans-serif;"
              "font-size:10pt\">&lt;b&gt;&amp;</pre></body></html>");
}

// ---------------------------------------------------------------- opening attachments

TEST(AttachmentOpening, SafeNamesAreBareFileNames) {
    // Both kinds of slash cut off the folders, control characters are dropped, and so are dots at
    // the end. When nothing is left, as with "dir/" or "..", the name becomes "attachment". The
    // escape \x01 ends at the dot because a dot is not a hex digit.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report.pdf"},
        {"/etc/passwd", "passwd"},
        {"../../.bashrc", ".bashrc"},
        {"C:\\Windows\\evil.bat", "evil.bat"},
        {"..", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {"a\nb\x01.txt", "ab.txt"},
        {"trailing dots...", "trailing dots"},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(SafeAttachmentFileName(name), safe) << name;
    // The name is cut to 200 characters with its extension kept: 195 plus the five of ".docx".
    // Cutting at the end would lose the extension, which decides the program that opens the file.
    EXPECT_EQ(SafeAttachmentFileName(std::string(300, 'x') + ".docx"), std::string(195, 'x') + ".docx");
}

TEST(AttachmentOpening, EachAttachmentIsCopiedPrivatelyUnderItsSafeName) {
    // The process id in the folder name keeps test runs that go on at the same time out of each
    // other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mm_ui_attach_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "open");
    const std::filesystem::path eml = dir / "message.eml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first copy reads it. The doubled backslashes in the file name of the message are
    // the quoted form of single ones.
    std::ofstream(eml) << "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                          "--b\r\nContent-Type: text/plain; name=\"passwd\"\r\n"
                          "Content-Disposition: attachment; filename=\"/etc/passwd\"\r\n\r\none\r\n"
                          "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                          "AAEC\r\n"
                          "--b\r\nContent-Type: application/x-bat\r\n"
                          "Content-Disposition: attachment; filename=\"..\\\\..\\\\evil.bat\"\r\n\r\ntwo\r\n"
                          "--b\r\nContent-Type: message/rfc822\r\n\r\n"
                          "From: c@example.com\r\nSubject: Q1/Q2 figures\r\n\r\ninner body\r\n"
                          "--b--\r\n";
    // The base64 part has neither a name nor a disposition and gets no index, so evil.bat is 1 and
    // the enclosed message is 2. That message is named after its subject, with the slash replaced
    // and ".eml" added.
    struct Case {
        std::size_t index;
        const char* name;
        const char* content;
    } cases[] = {{0, "passwd", "one"}, {1, "evil.bat", "two"}, {2, "Q1_Q2 figures.eml", "Subject: Q1/Q2 figures"}};
    for (const Case& c : cases) {
        const AttachmentCopy copy = CopyAttachmentForOpening(eml.string(), c.index, dir / "open");
        ASSERT_TRUE(copy.error.empty()) << c.index << " " << copy.error;
        EXPECT_EQ(copy.path.filename(), c.name);
        // Each copy lies in a folder of its own below "open", which lets copies keep the same file
        // name without overwriting each other. That folder is open to its owner alone.
        EXPECT_EQ(copy.path.parent_path().parent_path(), dir / "open");
        EXPECT_EQ(std::filesystem::status(copy.path.parent_path()).permissions(), std::filesystem::perms::owner_all);
        std::ifstream in(copy.path, std::ios::binary);
        // The extra brackets round the first iterator keep the compiler from reading this line as
        // the declaration of a function.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find(c.content), std::string::npos) << c.name;
    }
    // Twice the same attachment: two copies, the first one untouched.
    EXPECT_NE(CopyAttachmentForOpening(eml.string(), 0, dir / "open").path,
              CopyAttachmentForOpening(eml.string(), 0, dir / "open").path);
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(CopyAttachmentForOpening(eml.string(), 3, dir / "open").error,
              "The attachment could not be opened: it is not in its message.");
    EXPECT_EQ(CopyAttachmentForOpening((dir / "gone.eml").string(), 0, dir / "open").error,
              "The attachment could not be opened: its message could not be read.");
    // The target folder has to exist beforehand: a missing one is reported as an error and is not
    // created.
    EXPECT_NE(CopyAttachmentForOpening(eml.string(), 0, dir / "missing-folder").error.find("could not be saved"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(ItemColumns, TheTextColumnsShareTheRoomAndTheSumFitsIt) {
    // 48 is the room of the two fixed columns, 24 each. 0 and 10 are too small for them, 48 leaves
    // nothing for the text columns, and 51 leaves 3 to share, where rounding shows most.
    for (int room : {0, 10, 48, 51, 250, 822, 1142, 1999}) {
        const std::vector<int> w = ItemColumnWidths(room);
        ASSERT_EQ(w.size(), 5u) << room;
        int sum = 0;
        for (int x : w) {
            EXPECT_GE(x, 0) << room;
            sum += x;
        }
        EXPECT_LE(sum, std::max(room, 0)) << room;
        if (room >= 48) {
            EXPECT_EQ(sum, room) << room;
            EXPECT_EQ(w[0], 24);
            EXPECT_EQ(w[1], 24);
            // At exactly 48 the three text columns are all 0, so a strict comparison would fail
            // there.
            if (room > 48) {
                EXPECT_GT(w[3], w[2]) << "the Subject gets the largest share, room " << room;
            }
        }
    }
    // A wider grid gives every text column more.
    const std::vector<int> narrow = ItemColumnWidths(822), wide = ItemColumnWidths(1142);
    // The two fixed columns are skipped because they stay at 24 however wide the grid is.
    for (int i = 2; i < 5; ++i) EXPECT_GT(wide[i], narrow[i]) << i;
}
