// The main window's handlers driven without a display: a fake window, a fake reader that pumps after every
// message, and user actions injected into the pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/frame_logic.h"

using namespace mm::ui;

namespace {

// Stands in for the preview pane: it keeps the loaded paths and counts the clears, and drops the
// other calls.
struct FakePreview : IPreviewSink {
    std::vector<std::string> loaded;
    int clears = 0;
    void ClearPreview() override { ++clears; }
    void SetAttachments(const std::vector<std::string>&) override {}
    void LoadFile(const std::string& path) override { loaded.push_back(path); }
    void ClearPropertyRows() override {}
    void AddPropertyRow(const std::string&, const std::string&) override {}
    void SetRecipients(const std::string&, const std::string&, const std::string&) override {}
};

// Plays the window and its event loop. Posted events and scripted user actions share one queue,
// which DispatchPending empties in order, and what the logic tells the window is recorded for the
// tests to check. `logic` must be set before a queued event that uses it runs; Harness does this
// in its constructor.
struct FakeHost : FrameHost {
    FrameLogic* logic = nullptr;
    std::deque<std::function<void()>> queue;  // posted events and scripted user actions
    std::vector<std::string> messages;
    std::vector<std::string> logs;
    bool confirmAnswer = true;
    int destroyed = 0;
    bool panesEnabled = true;
    std::string caption;
    int firstRowSelections = 0;
    int previewResets = 0;
    FakePreview preview;

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool Confirm(const std::string&) override { return confirmAnswer; }
    void PostFolderSelected(NodeId node) override {
        // Nothing is selected here. The request waits for the next dispatch, so the code that
        // posts it has a chance to return first.
        queue.push_back([this, node] { logic->OnFolderSelected(node); });
    }
    void DispatchPending() override {
        while (!queue.empty() && destroyed == 0) {  // a destroyed window handles no more events
            // The entry leaves the queue before it runs, because a handler may start a read that
            // dispatches again. A nested dispatch would otherwise find the same entry at the front
            // and run it a second time.
            auto f = std::move(queue.front());
            queue.pop_front();
            f();
        }
    }
    void DestroyWindow() override {
        // Counted and not just flagged, so that a test can tell one destruction from two. A count
        // above 0 also ends the loop in DispatchPending.
        ++destroyed;
        // Anything running below must be finished by now.
        EXPECT_TRUE(logic->Busy().Idle());
    }
    void ListRowsChanged() override {}
    void ListCaptionChanged(const std::string& c, int, bool) override { caption = c; }
    // As the window does: the first row is selected once the events queued before it have run.
    void ListSelectFirstRow() override {
        ++firstRowSelections;
        queue.push_back([this] {
            // Whether the first row is still due is asked when the event runs, not when it is
            // queued, so a row chosen in between is not overridden.
            if (logic->TakeFirstRowDue()) logic->OnRowSelected(0);
        });
    }
    void SetPanesEnabled(bool enabled) override { panesEnabled = enabled; }
    void PreviewShowText(const std::string&) override {}
    void PreviewReset() override { ++previewResets; }
    void PreviewSetHeader(const std::string&, const std::string&, int) override {}
    void PreviewSetDate(const std::string&) override {}
    IPreviewSink& PreviewSink() override { return preview; }
    void Log(int, const std::string& text, int, const char*) override { logs.push_back(text); }
};

// A reader that lists `sizes[file name]` messages and pumps after each; `during[file][i]` runs before message i.
struct Harness {
    // Declared ahead of `logic`, as are the maps and counters below, because the logic is built
    // with a reference to the host and with callbacks that use these members. Members are
    // destroyed in reverse order, so the logic goes first.
    FakeHost host;
    std::map<std::string, int> sizes;
    // Keyed by file name, then by message number. An action for message i is queued just before
    // the pump that precedes that message, so i rows are in the list when it runs.
    std::map<std::string, std::map<int, std::function<void()>>> during;
    std::vector<std::string> reads;      // files whose read started
    int readDepth = 0, deepestRead = 0;  // reads running now, and the most ever running at once
    std::vector<std::string> extracted;  // "source@start"
    std::function<void()> onExtract;
    // Optional body of a folder scan. When it is empty, a scan adds nothing to the tree and just
    // returns `passedOver`.
    std::function<void(IFolderTree&, ::TreeNode, IMessagePump&)> scan;
    std::size_t passedOver = 0;  // what the scan says it passed over
    // Built with three callbacks in this order: the folder reader, the message extractor and the
    // folder scanner. They replace the disk work, so most tests can use paths that do not exist.
    FrameLogic logic;

    Harness()
        : logic(
              host,
              [this](const std::filesystem::path& file, NodeId, int, IItemGrid& grid, IMessagePump& pump) {
                  const std::string name = file.filename().string();
                  reads.push_back(name);
                  // The depth goes up before any message is read. A read started from inside
                  // another one's pump would bring it to 2, and `deepestRead` keeps that after
                  // both have ended.
                  deepestRead = std::max(deepestRead, ++readDepth);
                  struct Leave {
                      int& depth;
                      // A destructor lowers the depth, so the early return on a stop counts as
                      // leaving too.
                      ~Leave() { --depth; }
                  } leave{readDepth};
                  // A file name with no entry in `sizes` gets one with 0 messages, so it reads as
                  // an empty mailbox.
                  for (int i = 0; i < sizes[name]; ++i) {
                      auto it = during[name].find(i);
                      // The action is copied, not moved, so it stays in `during` and is queued
                      // again if the same file is read again. A test that wants a plain second
                      // read has to clear the map.
                      if (it != during[name].end()) host.queue.push_back(it->second);
                      // A true answer means stop. Message i is then not added, but the rows before
                      // it stay in the grid.
                      if (pump.PumpMessages()) return;
                      ::ItemRow row;
                      row.from = name + "-sender";
                      row.subject = name + " " + std::to_string(i);
                      // Gives each message of a file its own position: row 3 starts at 300, so its
                      // extraction is recorded as "A@300".
                      row.start = i * 100;
                      row.end = i * 100 + 99;
                      row.source = file.string();
                      grid.AddRow(row, false);
                  }
              },
              [this](int, std::int64_t start, std::int64_t, std::int64_t, const std::string& source, IPreviewSink&) {
                  extracted.push_back(std::filesystem::path(source).filename().string() + "@" + std::to_string(start));
                  // Runs after the extraction is recorded, so a test can make it throw and still
                  // see that the extraction was tried.
                  if (onExtract) onExtract();
              },
              [this](const std::filesystem::path&, ::TreeNode root, IFolderTree& tree, IMessagePump& pump) {
                  if (scan) scan(tree, root, pump);
                  return passedOver;
              }) {
        // Closes the circle between the two: the logic already refers to the host, and the host
        // can now pass queued events back to it.
        host.logic = &logic;
    }

    // Adds a mailbox node under the shared root "/mail", making the root on the first call, and
    // sets how many messages its read will yield. The "\\" after the name ends a level of the tree
    // path. The returned node is the mailbox, not the root.
    NodeId AddMailbox(const std::string& name, int messages) {
        sizes[name] = messages;
        NodeId root = kNoNode;
        if (!logic.Tree().FindRootNode("/mail", root)) root = logic.Tree().InsertRoot("/mail", FOLDER_IMAGE_SOURCE);
        return logic.Tree().AddFolderPathToTree(name + "\\", root);
    }
};

}  // namespace

TEST(FrameLogic, NewestFolderRequestWinsDuringARead) {
    Harness h;
    NodeId a = h.AddMailbox("A", 50), b = h.AddMailbox("B", 5), c = h.AddMailbox("C", 7);
    // Both requests arrive in one action before A's message 3, so the second has to replace the
    // first while A is still being read. B must not be read at all.
    h.during["A"][3] = [&] {
        h.logic.OnFolderSelected(b);
        h.logic.OnFolderSelected(c);
    };
    h.logic.OnFolderSelected(a);
    h.host.DispatchPending();  // the posted newest request
    EXPECT_EQ(h.reads, (std::vector<std::string>{"A", "C"}));
    // Exactly C's 7 messages: the rows A had already delivered must be gone.
    EXPECT_EQ(h.logic.Rows().TotalCount(), 7u);
    EXPECT_EQ(h.logic.ShownFolder(), c);
    EXPECT_EQ(h.host.caption, "C ( 7 )");
    EXPECT_FALSE(h.logic.Busy().LongProcess());
    EXPECT_FALSE(h.logic.Busy().StopRequested());
}

TEST(FrameLogic, RequestForTheFolderBeingReadChangesNothing) {
    Harness h;
    NodeId a = h.AddMailbox("A", 20);
    // Asking again for the folder being read must neither stop the read nor line up a second one,
    // so all 20 messages arrive from a single read.
    h.during["A"][5] = [&] { h.logic.OnFolderSelected(a); };
    h.logic.OnFolderSelected(a);
    h.host.DispatchPending();
    EXPECT_EQ(h.reads, (std::vector<std::string>{"A"}));
    EXPECT_EQ(h.logic.Rows().TotalCount(), 20u);
}

TEST(FrameLogic, StopKeepsTheRowsReadSoFar) {
    Harness h;
    NodeId a = h.AddMailbox("Inbox", 100);
    // The stop comes in the pump before message 4, so messages 0 to 3 are in the list, which makes
    // 4 rows.
    h.during["Inbox"][4] = [&] { h.logic.OnStop(); };
    h.logic.OnFolderSelected(a);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 4u);
    EXPECT_EQ(h.logic.ListItemCount(), 4u);
    EXPECT_EQ(h.host.caption, "Inbox ( 4 )");
    // A stopped read asks for its first row to be selected just as a finished one does.
    EXPECT_EQ(h.host.firstRowSelections, 1);
    // The next read starts from an empty list.
    h.during.clear();
    // Without the clear above, the stored stop would be queued again before message 4 and this
    // read would end at 4 rows too.
    h.logic.OnFolderSelected(a);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 100u);
}

TEST(FrameLogic, CommandsDuringAReadAnswerWithTheirTexts) {
    Harness h;
    NodeId a = h.AddMailbox("A", 10);
    std::vector<bool> allowed;
    h.during["A"][2] = [&] {
        // The three answers are collected inside the read and checked after it. Selecting a file
        // is refused with a different text from Save and Find, so the order of the calls has to
        // match the order of the expected messages.
        allowed.push_back(h.logic.BeginSelectFile());
        allowed.push_back(h.logic.CheckCommand(Command::Save));
        allowed.push_back(h.logic.CheckCommand(Command::Find));
    };
    h.logic.OnFolderSelected(a);
    EXPECT_EQ(allowed, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(h.host.messages,
              (std::vector<std::string>{kMsgStopCurrentProcess, kMsgWaitCurrentProcess, kMsgWaitCurrentProcess}));
    EXPECT_EQ(h.logic.Rows().TotalCount(), 10u);  // refused commands do not disturb the read
    h.host.messages.clear();
    // The same command is allowed, and without a message, once the read is over.
    EXPECT_TRUE(h.logic.BeginSelectFile());
    EXPECT_TRUE(h.host.messages.empty());
}

TEST(FrameLogic, CloseDuringAReadIsDeferredThenClosesOnce) {
    Harness h;
    NodeId a = h.AddMailbox("A", 30);
    // Stays at -1 unless the action for message 6 runs, so it shows whether the read went on past
    // the close.
    int destroyedDuringRead = -1;
    h.during["A"][5] = [&] { h.logic.OnCloseRequest(); };
    h.during["A"][6] = [&] { destroyedDuringRead = h.host.destroyed; };
    h.logic.OnFolderSelected(a);
    EXPECT_EQ(destroyedDuringRead, -1);  // the read stopped at its next pump after the close
    EXPECT_EQ(h.logic.Rows().TotalCount(), 5u);
    // The host also checks in DestroyWindow that the logic is idle, so this covers both that the
    // window closes once and that it closes after the read has ended.
    EXPECT_EQ(h.host.destroyed, 1);
}

TEST(FrameLogic, CloseInsideANestedHandlerWaitsForTheOuterRead) {
    Harness h;
    NodeId a = h.AddMailbox("A", 30), b = h.AddMailbox("B", 30);
    int destroyedInsideOuterRead = 0;
    // The close and the folder request share one action, so OnFolderSelected returns while A's
    // read is still below it on the stack. Closing at the end of that inner call would destroy the
    // window under the running read.
    h.during["A"][3] = [&] {
        h.logic.OnCloseRequest();     // recorded: a read runs
        h.logic.OnFolderSelected(b);  // a nested handler ends while A's read is still on the stack
        destroyedInsideOuterRead = h.host.destroyed;
    };
    h.logic.OnFolderSelected(a);
    h.host.DispatchPending();
    EXPECT_EQ(destroyedInsideOuterRead, 0);
    EXPECT_EQ(h.host.destroyed, 1);
    // The request for B came after the close was accepted, so it is dropped and not kept for
    // later.
    EXPECT_EQ(h.reads, (std::vector<std::string>{"A"}));  // nothing more is read once closing
}

TEST(FrameLogic, CloseAnsweredNoChangesNothing) {
    Harness h;
    NodeId a = h.AddMailbox("A", 10);
    // Must be set before the read, because the question is asked from inside it. The refusal has
    // to leave no close request behind, or the end of the read would close the window.
    h.host.confirmAnswer = false;
    h.during["A"][2] = [&] { h.logic.OnCloseRequest(); };
    h.logic.OnFolderSelected(a);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 10u);
    EXPECT_EQ(h.host.destroyed, 0);
    EXPECT_FALSE(h.logic.Busy().CloseRequested());
}

TEST(FrameLogic, ANewFolderRowIsPreviewedEvenWhenItSitsWhereTheLastOneWas) {
    Harness h;
    NodeId a = h.AddMailbox("A", 3), b = h.AddMailbox("B", 3);
    h.logic.OnFolderSelected(a);
    h.logic.OnRowSelected(0);
    h.logic.OnRowSelected(0);  // the same row again: not extracted twice
    // Row 0 of B has the same index and start as row 0 of A, and just the source differs. The
    // memory of the last previewed row must therefore not outlive a change of folder.
    h.logic.OnFolderSelected(b);
    h.logic.OnRowSelected(0);
    EXPECT_EQ(h.extracted, (std::vector<std::string>{"A@0", "B@0"}));
}

TEST(FrameLogic, ARowChosenBeforeTheFirstRowIsSelectedIsKept) {
    Harness h;
    NodeId a = h.AddMailbox("A", 5);
    h.logic.OnFolderSelected(a);
    // The read has queued its first-row selection, but nothing has been dispatched yet. Choosing
    // row 3 has to cancel it, so the dispatch below extracts nothing more and "A@300" stays the
    // sole entry.
    h.logic.OnRowSelected(3);  // the user's click arrives before the queued first-row selection
    h.host.DispatchPending();
    EXPECT_EQ(h.extracted, (std::vector<std::string>{"A@300"}));
    // Left alone, the next read shows its first row.
    h.logic.OnFolderSelected(a);
    h.host.DispatchPending();
    EXPECT_EQ(h.extracted, (std::vector<std::string>{"A@300", "A@0"}));
}

TEST(FrameLogic, FailedExtractionIsLoggedAndThePanesComeBack) {
    Harness h;
    NodeId a = h.AddMailbox("A", 2);
    // The exception leaves the extractor callback and has to be caught inside the logic; if it got
    // out of OnRowSelected, the test would fail before its checks.
    h.onExtract = [] { throw std::runtime_error("cannot open"); };
    h.logic.OnFolderSelected(a);
    h.logic.OnRowSelected(1);
    // The whole entry is compared, with the exception's own text after the colon.
    EXPECT_NE(std::find(h.host.logs.begin(), h.host.logs.end(), "Exceptuion due to : cannot open"), h.host.logs.end());
    EXPECT_TRUE(h.host.panesEnabled);
    EXPECT_TRUE(h.logic.TreeEnabled());
}

TEST(FrameLogic, FolderScanLocksTheTreeAndHonoursStopAndClose) {
    Harness h;
    std::vector<std::string> clickMessages;
    NodeId clicked = kNoNode;
    h.scan = [&](IFolderTree& tree, ::TreeNode root, IMessagePump& pump) {
        tree.AddFolderPathToTree("x.mbox\\", root);
        h.host.queue.push_back([&] {
            // The root is looked up while the scan runs, so it must already be listed among the
            // source roots before scanning starts.
            clicked = h.logic.SourceRoots().front();
            h.logic.OnTreeLabelClick(clicked);  // refused: the tree is locked
            // Unlike the click, the close is accepted during a scan. It takes effect in two steps:
            // the pump reports a stop, and the window is destroyed after the scan has returned.
            h.logic.OnCloseRequest();
        });
        if (pump.PumpMessages()) return;  // the close stops the scan
        tree.AddFolderPathToTree("never.mbox\\", root);
    };
    h.logic.AddSourceFolder("/data/mail");
    ASSERT_EQ(h.logic.SourceRoots().size(), 1u);
    const FolderNode* root = h.logic.Tree().Get(h.logic.SourceRoots()[0]);
    EXPECT_EQ(root->text, "/data/mail");
    // Only "x.mbox" is there: what was found before the stop is kept, and "never.mbox" was not
    // reached.
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(h.logic.Tree().Get(root->children[0])->image, FOLDER_IMAGE_MAILBOX_FILE);
    EXPECT_EQ(h.host.messages, (std::vector<std::string>{kMsgWaitCurrentProcess}));
    EXPECT_EQ(h.host.destroyed, 1);
    EXPECT_TRUE(h.logic.TreeEnabled());
}

TEST(FrameLogic, AFolderAddedAgainIsSearchedIntoItsRoot) {
    Harness h;
    // The scan refers to this list and does not copy it, so a path added later is found by the
    // next search.
    std::vector<std::string> found = {"x.mbox\\", "sub\\y.mbox\\"};
    h.scan = [&](IFolderTree& tree, ::TreeNode root, IMessagePump&) {
        for (const std::string& path : found) tree.AddFolderPathToTree(path, root);
    };
    h.logic.AddSourceFolder("/data/mail");
    const NodeId x = h.logic.Tree().Get(h.logic.SourceRoots()[0])->children[0];
    // Nodes start out checked, so this click clears the box. It must still be clear after the
    // second search, which shows that the node was kept and not made anew.
    h.logic.OnTreeCheckClick(x);  // the user's choice survives the second search
    found.push_back("z.mbox\\");
    // The trailing slash must not make this a different folder: the search has to go into the
    // existing root.
    h.logic.AddSourceFolder("/data/mail/");
    const FolderTreeModel& t = h.logic.Tree();
    ASSERT_EQ(t.Roots().size(), 1u);
    EXPECT_EQ(h.logic.SourceRoots().size(), 1u);
    const FolderNode* root = t.Get(t.Roots()[0]);
    EXPECT_EQ(root->text, "/data/mail");
    std::vector<std::string> names;
    for (NodeId n : root->children) names.push_back(t.Get(n)->text);
    // Paths found again are matched to their nodes, and the new one comes after them, which is why
    // children[2] below is "z.mbox".
    EXPECT_EQ(names, (std::vector<std::string>{"x.mbox", "sub", "z.mbox"}));
    EXPECT_FALSE(t.Get(x)->checked);
    EXPECT_EQ(t.Get(root->children[2])->image, FOLDER_IMAGE_MAILBOX_FILE);
    h.logic.AddSourceFolder("/data/other");
    EXPECT_EQ(t.Roots().size(), 2u);
}

// Up or Down during a folder scan: refused as a click is, no read starts inside the scan, and the scan's Stop
// (pressed just before) still ends it.
TEST(FrameLogic, UpAndDownDuringAFolderScanAreRefusedAndTheScanStillStops) {
    Harness h;
    h.sizes["x.mbox"] = 3;
    h.scan = [&](IFolderTree& tree, ::TreeNode root, IMessagePump& pump) {
        const NodeId x = tree.AddFolderPathToTree("x.mbox\\", root);
        // `x` is local to the scan, so the queued action takes a copy of it.
        h.host.queue.push_back([&h, x] {
            h.logic.OnStop();
            h.logic.OnTreeKeyMove(x);
            // Posted while the queue is being emptied, so it is handled in the same pump, still
            // inside the scan. That is the moment when a read could wrongly start.
            h.host.PostFolderSelected(x);  // as the other-items pane posts one
        });
        // The scan ends at whichever of the two pumps reports the stop. If the key or the posted
        // request wiped out the stop, both would pass and "never.mbox" would be added.
        if (pump.PumpMessages()) return;
        if (pump.PumpMessages()) return;
        tree.AddFolderPathToTree("never.mbox\\", root);
    };
    h.logic.AddSourceFolder("/data/mail");
    // One message for the key move; the posted request is turned down without a text of its own.
    EXPECT_EQ(h.host.messages, (std::vector<std::string>{kMsgWaitCurrentProcess}));
    EXPECT_TRUE(h.reads.empty());
    EXPECT_EQ(h.logic.ShownFolder(), kNoNode);
    EXPECT_EQ(h.logic.Tree().Get(h.logic.SourceRoots()[0])->children.size(), 1u);  // stopped before "never.mbox"
    // Once the scan is over, the keys show folders again.
    h.host.messages.clear();
    const NodeId x = h.logic.Tree().Get(h.logic.SourceRoots()[0])->children[0];
    // Shows that the refusals left no lock or pending stop behind: the same key now reads the
    // folder at once.
    h.logic.OnTreeKeyMove(x);
    EXPECT_EQ(h.reads, (std::vector<std::string>{"x.mbox"}));
    EXPECT_TRUE(h.host.messages.empty());
}

// Up and Down during a folder read: each stops the read; the newest is read after it, never inside it.
TEST(FrameLogic, UpAndDownDuringAReadAreServedAfterItNewestFirst) {
    Harness h;
    NodeId a = h.AddMailbox("A", 40), b = h.AddMailbox("B", 40), c = h.AddMailbox("C", 6);
    h.during["A"][5] = [&] {
        // In contrast to a scan, a read gives way to these keys, so no message is expected. The
        // second key replaces the first and B is not read.
        h.logic.OnTreeKeyMove(b);
        h.logic.OnTreeKeyMove(c);
    };
    h.logic.OnFolderSelected(a);
    h.host.DispatchPending();
    EXPECT_EQ(h.reads, (std::vector<std::string>{"A", "C"}));
    // The order of `reads` alone could not tell a nested read from a later one; a depth of 1 shows
    // that C began after A had ended.
    EXPECT_EQ(h.deepestRead, 1);
    EXPECT_EQ(h.logic.ShownFolder(), c);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 6u);
    EXPECT_TRUE(h.host.messages.empty());
}

TEST(FrameLogic, PickedFilesMakeOneRootPerFolderAndSkipNonMbox) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mm_ui_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
    write(dir / "one" / "a.mbox", "From x Mon Jan  1 00:00:00 2020\nSubject: a\n\nbody\n");
    write(dir / "one" / "B.MBOX", "From y Mon Jan  1 00:00:00 2020\nSubject: b\n\nbody\n");
    write(dir / "one" / "note.txt", "Subject: not an mbox\n");
    // No extension at all: the "From " line at the start has to be enough for the file to be taken
    // as a mailbox.
    write(dir / "two" / "c", "From z Mon Jan  1 00:00:00 2020\n\n");
    Harness h;
    // The files are given out of order and mixed between the two folders. "two" comes first here,
    // yet "one" must be the first root. The text file and the missing one add no node.
    h.logic.AddSourceFiles({dir / "two" / "c", dir / "one" / "a.mbox", dir / "one" / "note.txt", dir / "one" / "B.MBOX",
                            dir / "missing.mbox"});
    const FolderTreeModel& t = h.logic.Tree();
    ASSERT_EQ(t.Roots().size(), 2u);
    EXPECT_EQ(t.Get(t.Roots()[0])->text, (dir / "one").string());  // sorted by text
    std::vector<std::string> names;
    for (NodeId n : t.Get(t.Roots()[0])->children) names.push_back(t.Get(n)->text);
    EXPECT_EQ(names, (std::vector<std::string>{"a.mbox", "B.MBOX"}));
    EXPECT_EQ(t.FilePathOf(t.Get(t.Roots()[0])->children[1]), dir / "one" / "B.MBOX");
    // Picking a file of a folder that is already a root adds only the new node.
    write(dir / "two" / "d", "From q\n\n");
    // `t` refers to the live tree, so the new node shows up through it. The root "two" then has
    // both "c" and "d".
    h.logic.AddSourceFiles({dir / "two" / "d"});
    EXPECT_EQ(t.Roots().size(), 2u);
    EXPECT_EQ(t.Get(t.Roots()[1])->children.size(), 2u);
    std::filesystem::remove_all(dir);
}

// A FIFO (or a device) is never taken as a mailbox: reading it would block the window. The FIFO here has a writer
// and a mailbox's first line waiting in it, so a check that opens and reads it would take it for one.
TEST(FrameLogic, PickedFifoIsNoSourceAndDoesNotBlock) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mm_ui_fifo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path fifo = dir / "pipe.mbox";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing does not wait for another process, and it makes the
    // test itself the writer. Opening it just for writing with O_NONBLOCK would fail, because
    // nobody reads the FIFO.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string line = "From x Mon Jan  1 00:00:00 2020\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::ofstream(dir / "real.mbox") << "From y Mon Jan  1 00:00:00 2020\nSubject: b\n\nbody\n";
    Harness h;
    // Two devices go along with the FIFO: /dev/null ends at once and /dev/zero has no end, so
    // reading it for a line would not finish. The real mailbox shows that the refused files do not
    // hold up the others.
    h.logic.AddSourceFiles({fifo, "/dev/null", "/dev/zero", dir / "real.mbox"});
    const FolderTreeModel& t = h.logic.Tree();
    ASSERT_EQ(t.Roots().size(), 1u);
    std::vector<std::string> names;
    for (NodeId n : t.Get(t.Roots()[0])->children) names.push_back(t.Get(n)->text);
    EXPECT_EQ(names, (std::vector<std::string>{"real.mbox"}));
    ::close(fd);
    std::filesystem::remove_all(dir);
}

// Picked files that are not mailboxes are named with their reason in one message; when none was added, the list
// and the preview keep what they showed.
TEST(FrameLogic, PickedFilesNotTakenAreNamedOnceAndNothingAddedLeavesListAndPreview) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mm_ui_refused_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
    // The length is given because the text has zero bytes in it: 4 characters, 4 zeros and 2
    // characters make 10. Without it the string would end after "!BDN".
    write(dir / "store.pst", std::string("!BDN\0\0\0\0SM", 10));
    write(dir / "archive.olm", "PK\x03\x04");
    write(dir / "message.txt", "From: a@example.org\nSubject: one message\n\nbody\n");
    const std::filesystem::path fifo = dir / "pipe.mbox";
    // No process has this FIFO open, so a plain open for reading would wait for a writer and hang
    // the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Harness h;
    const NodeId shown = h.AddMailbox("A", 3);
    h.logic.OnFolderSelected(shown);
    // Lets the queued first-row selection run now. Left in the queue, it could change the preview
    // counts taken below.
    h.host.DispatchPending();
    ASSERT_EQ(h.logic.Rows().TotalCount(), 3u);
    // Taken once the folder is shown and settled, so the checks compare against these counts and
    // not against zero.
    const int resets = h.host.previewResets, clears = h.host.preview.clears;
    const std::size_t roots = h.logic.Tree().Roots().size();

    struct Case {
        std::filesystem::path file;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {dir / "store.pst", "a PST or OST store"},    {dir / "archive.olm", "an Outlook for Mac archive"},
        {dir / "message.txt", "not an MBOX mailbox"}, {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},          {dir, "a folder"},
        {dir / "missing.mbox", "not found"},
    };
    std::vector<std::filesystem::path> files;
    for (const Case& c : cases) files.push_back(c.file);
    h.logic.AddSourceFiles(files);
    // Seven refused files must give one message and not seven.
    ASSERT_EQ(h.host.messages.size(), 1u);
    const std::string& text = h.host.messages[0];
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.file.string() + ": " + c.reason), std::string::npos) << c.file << "\n" << text;
    // Nothing was added, so the tree, the rows, the shown folder and both preview counts must be
    // just as they were before the call.
    EXPECT_EQ(h.logic.Tree().Roots().size(), roots);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 3u);
    EXPECT_EQ(h.logic.ShownFolder(), shown);
    EXPECT_EQ(h.host.previewResets, resets);
    EXPECT_EQ(h.host.preview.clears, clears);

    // One mailbox among them: it is added, the list is cleared and so is the preview; the message names the rest.
    write(dir / "real.mbox", "From y Mon Jan  1 00:00:00 2020\nSubject: b\n\nbody\n");
    h.logic.AddSourceFiles({dir / "real.mbox", dir / "message.txt"});
    EXPECT_EQ(h.logic.Rows().TotalCount(), 0u);
    EXPECT_GT(h.host.previewResets, resets);
    EXPECT_GT(h.host.preview.clears, clears);
    // The first message is still in the list, so this call added one. It must count the text file
    // alone, as the mailbox was taken.
    ASSERT_EQ(h.host.messages.size(), 2u);
    EXPECT_NE(h.host.messages[1].find("1 file(s) were not added"), std::string::npos) << h.host.messages[1];
    EXPECT_EQ(h.host.messages[1].find("real.mbox"), std::string::npos) << h.host.messages[1];
    std::filesystem::remove_all(dir);
}

// A folder search says how many files it passed over (none: no message).
TEST(FrameLogic, FolderSearchSaysHowManyFilesItPassedOver) {
    Harness h;
    // The scan finds a mailbox in both searches, so the message depends on the passed-over count
    // and not on whether something was found.
    h.scan = [](IFolderTree& tree, ::TreeNode root, IMessagePump&) { tree.AddFolderPathToTree("x.mbox\\", root); };
    h.logic.AddSourceFolder("/data/mail");
    EXPECT_TRUE(h.host.messages.empty());
    // The scanner returns this when it ends, so it applies to the next search. The first one
    // returned 0 and stayed silent.
    h.passedOver = 4;
    h.logic.AddSourceFolder("/data/other");
    ASSERT_EQ(h.host.messages.size(), 1u);
    EXPECT_NE(h.host.messages[0].find("passed over 4 file(s)"), std::string::npos) << h.host.messages[0];
}

TEST(FrameLogic, PickedMessageFilesAndNamesWithABackslash) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mm_ui_messages_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
    // The same text as message.txt, which another test expects to be refused, so here the .eml
    // extension makes the difference. The upper-case .EMLX below shows that case does not matter.
    write(dir / "single.eml", "From: a@example.org\nSubject: one message\n\nbody\n");
    write(dir / "apple.EMLX", "40\nFrom: a@example.org\nSubject: apple\n\nbody\n");
    // The byte order mark is a literal of its own because a hex escape takes in all hex digits
    // that follow: joined to "From", the F would become part of \xBF. The mark must not hide the
    // mailbox's first line.
    write(dir / "marked\\box",
          "\xEF\xBB\xBF"
          "From x Mon Jan  1 00:00:00 2020\nSubject: m\n\nbody\n");
    write(dir / "note.txt", "Subject: not a mailbox\n");
    Harness h;
    h.logic.AddSourceFiles({dir / "single.eml", dir / "apple.EMLX", dir / "marked\\box", dir / "note.txt"});
    const FolderTreeModel& t = h.logic.Tree();
    ASSERT_EQ(t.Roots().size(), 1u);
    std::vector<std::string> names;
    for (NodeId n : t.Get(t.Roots()[0])->children) names.push_back(t.Get(n)->text);
    // The backslash also separates levels in AddFolderPathToTree, so a picked name must not be
    // split there. "marked\box" stays one node and not "box" under "marked".
    EXPECT_EQ(names, (std::vector<std::string>{"single.eml", "apple.EMLX", "marked\\box"}));
    // a "\" in a name is no level of the tree, and the node reads as that file
    NodeId marked = t.Get(t.Roots()[0])->children[2];
    EXPECT_TRUE(t.Get(marked)->children.empty());
    EXPECT_EQ(t.FilePathOf(marked), dir / "marked\\box");
    std::filesystem::remove_all(dir);
}

TEST(FrameLogic, CheckBoxClickTogglesTheWholeSubtree) {
    Harness h;
    NodeId a = h.AddMailbox("A", 1);
    // The parent of `a` is the root "/mail", so this adds a second branch two levels deep. The
    // root click below then has to reach further than its direct children.
    NodeId deep = h.logic.Tree().AddFolderPathToTree("sub\\deep.mbox\\", h.logic.Tree().Get(a)->parent);
    NodeId root = h.logic.Tree().RootOf(a);
    h.logic.OnTreeCheckClick(root);  // checked: clear everything
    h.logic.Tree().ForEachDescendant(root, [](const FolderNode& n) { EXPECT_FALSE(n.checked) << n.text; });
    EXPECT_FALSE(h.logic.Tree().Get(root)->checked);
    // The box of a leaf must not change its sibling branch or its ancestors.
    h.logic.OnTreeCheckClick(deep);  // a leaf toggles alone
    EXPECT_TRUE(h.logic.Tree().Get(deep)->checked);
    EXPECT_FALSE(h.logic.Tree().Get(a)->checked);
    // The root is still clear although one leaf below it is checked, so this click checks the
    // whole tree. Had the leaf's click checked the root as well, this would clear everything.
    h.logic.OnTreeCheckClick(root);
    h.logic.Tree().ForEachDescendant(root, [](const FolderNode& n) { EXPECT_TRUE(n.checked) << n.text; });
    EXPECT_TRUE(h.host.messages.empty());
}

TEST(FrameLogic, LoadSourceFileAddsACheckedRootAndUnlocks) {
    Harness h;
    h.AddMailbox("A", 1);
    // Shows a folder with one message first, so that the empty list checked below is the work of
    // LoadSourceFile.
    h.logic.OnFolderSelected(h.logic.Tree().Get(h.logic.Tree().Roots()[0])->children[0]);
    NodeId root = h.logic.LoadSourceFile("/archive/2019");
    EXPECT_EQ(h.logic.Tree().Get(root)->image, FOLDER_IMAGE_SOURCE);
    EXPECT_TRUE(h.logic.Tree().Get(root)->checked);
    EXPECT_EQ(h.logic.Rows().TotalCount(), 0u);  // the list is emptied
    EXPECT_TRUE(h.logic.TreeEnabled());
    EXPECT_TRUE(h.host.panesEnabled);
    EXPECT_FALSE(h.logic.Busy().StopRequested());
    EXPECT_EQ(h.logic.Tree().Roots().size(), 2u);
    // "/archive/2019" was added later but sorts before "/mail", so the older root moves to index
    // 1.
    EXPECT_EQ(h.logic.Tree().Get(h.logic.Tree().Roots()[1])->text, "/mail");  // sorted among the roots
}

TEST(FrameLogic, PlaceholderGoesOnTheFirstClickOnly) {
    Harness h;
    NodeId root = h.logic.Tree().InsertRoot("/store", FOLDER_IMAGE_SOURCE);
    // A source that has not been read yet is marked by a child with the placeholder text. The
    // first click has to take this child away without posting a folder selection.
    h.logic.Tree().InsertChild(root, kPlaceholderText, FOLDER_IMAGE_MAIL);
    h.logic.OnTreeLabelClick(root);
    EXPECT_TRUE(h.host.queue.empty());  // no folder read for a source still to be read
    EXPECT_FALSE(h.logic.Tree().IsUnparsed(root));
    h.logic.OnTreeLabelClick(root);  // now an ordinary folder click
    // The queue is not dispatched here. One waiting entry shows that the second click posted its
    // folder selection.
    EXPECT_EQ(h.host.queue.size(), 1u);
}
