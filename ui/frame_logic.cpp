/*
 * Runs the main window's operations: putting sources into the folder tree, reading a folder into
 * the rows and showing an item in the preview. The reader and the scanner are handed this object
 * as their pump; PumpMessages lets the host dispatch waiting events, so handlers can nest inside a
 * running operation. busy_ therefore decides what may start, when a read has to stop and when the
 * window may close. Label clicks are posted to the host and come back through OnFolderSelected,
 * while key moves call it directly. Jobs hold a scope object in an inner block and test for a
 * wanted close only after that block ends.
 */
#include "ui/frame_logic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mailbox/mbox_reader.h"
#include "platform/core/text_case.h"

namespace mm::ui {

// The name is tested first, so the disk is touched only for matching extensions: "A.EML" passes
// that test, but a folder of that name still gives false. With the error_code a failing lookup
// gives false instead of throwing.
bool IsSingleMessageFile(const std::filesystem::path& path) {
    std::string ext = mm::AsciiLower(path.extension().string());
    std::error_code ec;
    return (ext == ".eml" || ext == ".emlx") && std::filesystem::is_regular_file(path, ec);
}

ItemRow ToListRow(const ::ItemRow& row) {
    ItemRow out;
    out.kindImage = row.kindImage;
    out.hasAttachments = row.hasAttachment;
    out.from = row.from;
    out.subject = row.subject;
    out.dateTime = row.dateText;
    // Without a valid date the key keeps its default value and only the date text is carried over.
    if (row.dateValid) out.dateKey = row.dateUnix;
    out.start = row.start;
    out.end = row.end;
    out.extra = row.extra;
    out.sourcePath = row.source;
    return out;
}

// The reader's grid: rows go into the row model; the list is told now and then, so that a large folder does not
// repaint once per message.
class FrameLogic::GridAdapter : public IItemGrid {
public:
    GridAdapter(ItemRowModel& rows, FrameHost& host) : rows_(rows), host_(host) {}
    std::size_t RowCount() const override { return rows_.TotalCount(); }
    void RemoveAllRows() override {
        rows_.Clear();
        host_.ListRowsChanged();
    }
    void Invalidate() override { host_.ListRowsChanged(); }
    void AddRow(const ::ItemRow& row, bool redraw) override {
        rows_.Add(ToListRow(row));
        // Each of the first 50 rows is shown at once, then every 200th: without forced redraws the
        // list is told at rows 1 to 50, 250, 450 and so on. Rows after the last such step appear
        // through the ListRowsChanged call that ends ShowFolderItems.
        if (redraw || ++since_refresh_ >= 200 || rows_.TotalCount() <= 50) {
            since_refresh_ = 0;
            host_.ListRowsChanged();
        }
    }

private:
    ItemRowModel& rows_;
    FrameHost& host_;
    int since_refresh_ = 0;
};

// The adapter's lookups answer an unknown node with an empty text or 0, so a caller can hold a
// node that has since gone.
std::string FrameLogic::TreeAccessAdapter::GetItemText(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n ? n->text : std::string();
}

::TreeNode FrameLogic::TreeAccessAdapter::GetParent(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n ? n->parent : 0;
}

::TreeNode FrameLogic::TreeAccessAdapter::GetFirstChild(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    return n && !n->children.empty() ? n->children.front() : 0;
}

::TreeNode FrameLogic::TreeAccessAdapter::GetNextSibling(::TreeNode node) const {
    const FolderNode* n = tree_.Get(node);
    if (!n) return 0;
    // Roots have no parent to list them, so their siblings are the tree's other roots. For
    // siblings 5, 8, 9 the node after 8 is 9, and 9 gives 0.
    const std::vector<NodeId>& siblings = n->parent == kNoNode ? tree_.Roots() : tree_.Get(n->parent)->children;
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == node) return siblings[i + 1];
    return 0;
}

::TreeNode FrameLogic::TreeAccessAdapter::AddFolderPathToTree(const std::string& relativePath, ::TreeNode root) {
    NodeId node = tree_.AddFolderPathToTree(relativePath, root);
    // Remembered so that AddSourceFolder can set the mailbox image on the nodes once the scan is
    // over; failed adds are left out.
    if (node != kNoNode) found.push_back(node);
    return node;
}

::TreeNode FrameLogic::TreeAccessAdapter::AddFolderComponentsToTree(const std::vector<std::string>& components,
                                                                    ::TreeNode root) {
    NodeId node = tree_.AddFolderComponentsToTree(components, root);
    if (node != kNoNode) found.push_back(node);
    return node;
}

// Each of the three callbacks may be empty: it is tested before its call, and an empty one leaves
// its step without a result.
FrameLogic::FrameLogic(FrameHost& host, FolderReader reader, ItemExtractor extractor, FolderScanner scanner)
    : host_(host), reader_(std::move(reader)), extractor_(std::move(extractor)), scanner_(std::move(scanner)) {}

bool FrameLogic::PumpMessages() {
    // Events go first, so a Stop waiting in the queue already counts in this call's answer. True
    // tells the caller to end early.
    host_.DispatchPending();
    return busy_.StopRequested();
}

bool FrameLogic::CheckGate(const CommandGate& gate) {
    // A refusal without a text is silent; the caller still gets false.
    if (!gate.allowed && !gate.message.empty()) host_.ShowMessage(gate.message);
    return gate.allowed;
}

bool FrameLogic::CheckCommand(Command command) { return CheckGate(busy_.Check(command)); }

bool FrameLogic::BeginSelectFile() { return CheckCommand(Command::SelectFile); }

// Empties the item list, its caption and the preview, and resets the fields that describe the
// shown folder so that they do not outlive its rows. The tree is not touched.
void FrameLogic::ClearListForLoad() {
    rows_.Clear();
    host_.ListRowsChanged();
    host_.ListCaptionChanged("", FOLDER_IMAGE_NONE, false);
    // No row is left to show: neither is the message of one.
    host_.PreviewReset();
    host_.PreviewSink().ClearPreview();
    host_.PreviewShowText("");
    calendar_folder_ = false;
    list_item_count_ = 0;
    shown_folder_ = kNoNode;
}

// The first test that fails gives the reason. The file's type is settled by stat before anything
// looks at its content.
std::string SourceFileRefusal(const std::filesystem::path& file) {
    // stat follows symbolic links, so a link to a mailbox is judged by its target.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? "not found" : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a folder (folders are searched with Select File's folder mode)";
    if (!S_ISREG(st.st_mode)) return "not a regular file (a pipe, device or socket)";
    if (::access(file.c_str(), R_OK) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    // The mailbox reader's own check: it opens without blocking and looks only into regular files, so a FIFO or
    // a device never holds the window.
    if (::IsMboxFile(file.string()) || IsSingleMessageFile(file)) return {};
    // Reached only when the content and message tests have failed, so the extension merely picks
    // the wording: a file that passes as MBOX is taken even if it is named .pst.
    std::string ext = mm::AsciiLower(file.extension().string());
    if (ext == ".pst" || ext == ".ost") return "a PST or OST store, which this window does not open";
    if (ext == ".olm") return "an Outlook for Mac archive, which this window does not open";
    return "not an MBOX mailbox (no \"From \" line first) and not a message named .eml or .emlx";
}

// Files of one folder share a root: /m/a.mbox and /m/b.mbox become two nodes below the root "/m".
// A refused file does not hold up the others.
void FrameLogic::AddSourceFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> refused;
    std::size_t added = 0;
    for (const std::filesystem::path& file : files) {
        const std::string refusal = SourceFileRefusal(file);
        if (!refusal.empty()) {
            refused.push_back(file.string() + ": " + refusal);
            continue;
        }
        ++added;
        const std::string folder = file.parent_path().string();
        const std::string name = file.filename().string();
        NodeId root = kNoNode;
        if (!tree_.FindRootNode(folder, root)) {
            root = tree_.InsertRoot(folder, FOLDER_IMAGE_SOURCE, true);
            source_roots_.push_back(root);
        }
        tree_.AddFolderComponentsToTree({name}, root);
    }
    // Nothing added: the list and the preview stay as they were.
    if (added > 0) {
        ClearListForLoad();
        host_.SetProgressText("");
    }
    if (!refused.empty()) {
        constexpr std::size_t kShown = 10;
        std::string text = std::to_string(refused.size()) + " file(s) were not added:";
        // With 12 refused files, 10 are named and the last line says "... and 2 more."
        for (std::size_t i = 0; i < refused.size() && i < kShown; ++i) text += "\n" + refused[i];
        if (refused.size() > kShown) text += "\n... and " + std::to_string(refused.size() - kShown) + " more.";
        text += "\nSelect File takes MBOX mailboxes and single EML or EMLX messages.";
        host_.Log(2, text, __LINE__, "AddSourceFiles");
        host_.ShowMessage(text);
    }
}

// tree_enabled_ is what the tree handlers test, while SetPanesEnabled acts on the window, so both
// change together. OnLoadComplete is the counterpart that undoes the lock.
void FrameLogic::LockPanes() {
    tree_enabled_ = false;
    host_.SetPanesEnabled(false);
    host_.PreviewShowText(kMsgPleaseWaitFinish);
    host_.PreviewReset();
    host_.PreviewLoadPage("progress.html");
}

void FrameLogic::OnLoadComplete() {
    tree_enabled_ = true;
    host_.SetPanesEnabled(true);
    host_.PreviewShowText(kMsgClickItem);
    host_.PreviewLoadPage("completed.html");
}

void FrameLogic::AddSourceFolder(const std::filesystem::path& folder) {
    ClearListForLoad();
    host_.SetProgressText("");
    std::size_t passedOver = 0;
    {
        // The scope covers the whole scan, since the scanner's pump can run other handlers that
        // ask busy_ whether they may start.
        LongOperationScope scope(busy_, LongOperation::FolderScan);
        host_.ShowNoOtherItems();
        LockPanes();
        host_.ShowProgress(true);
        // A Stop left from earlier would otherwise end this scan at its first pump.
        busy_.ClearStop();
        // A folder that is already a root is searched again into that root: a second root would hold every mailbox
        // twice, and a save would write each message twice.
        std::string text = folder.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        // The text is now free of trailing slashes: "/mail/" and "/mail" find the same root, and
        // "/" stays as it is.
        NodeId root = kNoNode;
        if (!tree_.FindRootNode(text, root)) {
            root = tree_.InsertRoot(text, FOLDER_IMAGE_SOURCE, true);
            source_roots_.push_back(root);
        }
        // The adapter lives as long as this object, so the nodes of the previous scan would still
        // be in the list.
        tree_access_.found.clear();
        passedOver = scanner_ ? scanner_(folder, root, tree_access_, *this) : 0;
        host_.ShowProgress(false);
        for (NodeId node : tree_access_.found) tree_.SetImage(node, FOLDER_IMAGE_MAILBOX_FILE);
        OnLoadComplete();
        host_.CollapseOtherItemsPane();
    }
    // The count is not shown when the user has asked to close; the window then goes without
    // another message box.
    if (passedOver > 0 && !busy_.CloseRequested())
        host_.ShowMessage("The folder search passed over " + std::to_string(passedOver) +
                          " file(s) that are neither MBOX mailboxes nor EML or EMLX messages.");
    CloseIfRequested();
}

// Does not look for an existing root of the same text and does not enter the node in
// source_roots_; a caller that wants it listed there passes it to RegisterSourceRoot.
NodeId FrameLogic::LoadSourceFile(const std::string& text) {
    rows_.Clear();
    host_.ListRowsChanged();
    host_.ShowNoOtherItems();
    NodeId root = tree_.InsertRoot(text, FOLDER_IMAGE_SOURCE, true);
    tree_.SetChecked(root, true);
    LockPanes();
    host_.ShowProgress(true);
    host_.ShowProgress(false);
    busy_.ClearStop();
    OnLoadComplete();
    tree_.CheckItemAndChildren(root, true);
    return root;
}

void FrameLogic::ClearSources() {
    ClearListForLoad();
    tree_.Clear();
    // The list holds ids of nodes that have just left the tree, so the two are cleared together.
    source_roots_.clear();
    host_.SetProgressText("");
}

void FrameLogic::RegisterSourceRoot(NodeId root) {
    // Unknown nodes and those already listed are ignored, so registering a root twice lists it
    // once.
    if (tree_.Exists(root) && std::find(source_roots_.begin(), source_roots_.end(), root) == source_roots_.end())
        source_roots_.push_back(root);
}

void FrameLogic::OnTreeLabelClick(NodeId node) {
    if (!tree_.Exists(node)) return;
    if (!tree_enabled_) {
        host_.ShowMessage(kMsgWaitCurrentProcess);
        return;
    }
    if (tree_.RemovePlaceholder(node)) {
        // A source still to be read: its placeholder goes once; mailbox sources never carry one, and no loader of
        // such sources is known to the window, so nothing else happens.
        return;
    }
    // Posted rather than read here, so the tree's mouse handler can return and move the selection
    // before a long read begins.
    host_.PostFolderSelected(node);
}

void FrameLogic::OnTreeCheckClick(NodeId node) {
    const FolderNode* n = tree_.Get(node);
    if (!n) return;
    if (!tree_enabled_) {
        host_.ShowMessage(kMsgWaitCurrentProcess);
        return;
    }
    // Taken before the calls below write the mark; computed after them it would come out reversed.
    bool checked = !n->checked;
    tree_.CheckItemAndChildren(node, checked);
    tree_.SetChecked(node, checked);
}

void FrameLogic::OnTreeKeyMove(NodeId node) {
    if (!tree_.Exists(node)) return;
    // While a folder scan, a save or a snapshot load runs, a key is refused as a click is: a read started here
    // would run inside that operation's pump and take its Stop away.
    if (!CheckGate(busy_.CheckTreeKeyMove())) return;
    if (tree_.RemovePlaceholder(node)) return;  // as a click on a source still to be read
    OnFolderSelected(node);
}

void FrameLogic::OnFolderSelected(NodeId node) {
    // A posted request arrives later, and its node may have been removed in the meantime.
    if (!tree_.Exists(node)) return;
    {
        LongOperationScope scope(busy_);
        switch (busy_.RequestFolder(node)) {
            case BusyModel::FolderAction::Read:
                ShowFolderItems(node);
                // A Stop meant for this read must not carry over to the next operation.
                busy_.ClearStop();
                break;
            case BusyModel::FolderAction::StopRunning:  // the running read ends at its next pump, then serves this node
            case BusyModel::FolderAction::None:
            case BusyModel::FolderAction::Refused:  // a scan, a save or a snapshot load runs: never a read inside it
                break;
        }
    }
    CloseIfRequested();
}

// The node must exist, which OnFolderSelected checks. The order matters: busy_ is told first, the
// old rows go, the reader fills the grid, and only after EndFolderRead is a waiting request passed
// on.
void FrameLogic::ShowFolderItems(NodeId node) {
    busy_.BeginFolderRead(node);
    // Cancels the first-row selection still due from the previous read, whose rows are about to
    // go.
    first_row_due_ = false;
    rows_.Clear();
    host_.ListRowsChanged();
    host_.PreviewReset();
    host_.PreviewShowText(kMsgLoadingItems);

    const FolderNode* n = tree_.Get(node);
    // Image and name are copied because handlers run by the reader's pump may change the tree, and
    // both are used again after the read.
    const int image = n->image;
    const std::string name = n->text;
    shown_folder_ = node;
    host_.ListCaptionChanged(name, image, true);
    host_.FolderKindChanged(image);
    calendar_folder_ = image == FOLDER_IMAGE_CALENDAR;
    list_item_count_ = 0;
    list_loading_ = true;
    busy_.ClearStop();

    GridAdapter grid(rows_, host_);
    // A failing reader is logged and the steps below still run: the rows read so far stay listed
    // and the read is ended in busy_.
    try {
        if (reader_) reader_(tree_.FilePathOf(node), node, image, grid, *this);
    } catch (const std::exception& e) {
        host_.Log(8, std::string("Folder read failed: ") + e.what(), __LINE__, "ShowFolderItems");
    }

    host_.PreviewShowText("");
    host_.ListRowsChanged();
    list_item_count_ = rows_.TotalCount();
    list_loading_ = false;
    host_.ListCaptionChanged(ListCaption(name, list_item_count_), image, false);

    // A folder asked for during the read comes back here. It is posted, not read at once, so this
    // read finishes before the next one starts.
    NodeId next = busy_.EndFolderRead();
    if (next != kNoNode && tree_.Exists(next)) host_.PostFolderSelected(next);
    if (rows_.VisibleCount() > 0) {
        // Set before the host is asked, since the host selects the row later and first checks
        // TakeFirstRowDue. A user's selection or a new read clears the flag in between.
        first_row_due_ = true;
        host_.ListSelectFirstRow();
    }
}

// Reading the flag also clears it, so a second call gives false until another read ends with
// visible rows.
bool FrameLogic::TakeFirstRowDue() {
    const bool due = first_row_due_;
    first_row_due_ = false;
    return due;
}

void FrameLogic::OnRowSelected(std::size_t visibleIndex) {
    if (visibleIndex >= rows_.VisibleCount()) return;
    first_row_due_ = false;  // the user's row wins over the first row still to be selected
    auto focus = [this] {
        host_.Log(4, "Start m_wndReportCtrl.SetFocus() for main panel......", __LINE__, "OnSelChange");
        host_.ListSetFocus();
        host_.Log(4, "End m_wndReportCtrl.SetFocus() for main panel......", __LINE__, "OnSelChange");
    };
    // Rows are told apart by key, not by position, since sorting or filtering can move a row to
    // another index.
    if (!rows_.TakeSelection(rows_.KeyOfVisible(visibleIndex))) {  // the row handled last: nothing to redo
        focus();
        return;
    }
    const ItemRow row = rows_.Visible(visibleIndex);  // a copy: nested handlers may change the rows
    host_.Log(2, "Item Lebel value is : " + row.messageId, __LINE__, "OnSelChange");
    std::string from = row.from, subject = row.subject;
    // Tabs become spaces in these copies, so "A\tB" is logged and shown as "A B"; the row itself
    // keeps its text.
    for (std::string* s : {&from, &subject})
        for (char& c : *s)
            if (c == '\t') c = ' ';
    host_.Log(2, "Item From Label value is : " + from, __LINE__, "OnSelChange");
    host_.Log(2, "Item Subject Label value is : " + subject, __LINE__, "OnSelChange");
    // The header first, then the message itself.
    host_.Log(4, "Start SetFromSubject in main panel......", __LINE__, "OnSelChange");
    SetPreviewHeader(from, subject, row.kindImage, row.dateTime);
    host_.Log(4, "End SetFromSubject in main panel......", __LINE__, "OnSelChange");
    host_.Log(4, "Start WM_DISPLAY_EMAIL preview for main panel......", __LINE__, "OnSelChange");
    ShowItem(row.kindImage, row.start, row.end, row.extra, row.sourcePath);
    host_.Log(4, "End WM_DISPLAY_EMAIL preview for main panel......", __LINE__, "OnSelChange");
    focus();
}

void FrameLogic::SetPreviewHeader(const std::string& from, const std::string& subject, int itemKind,
                                  const std::string& date) {
    // Kept until ShowItem passes it to the preview, so a caller sets the header before it asks for
    // the item.
    item_date_ = date;
    host_.PreviewSetHeader(from, subject, itemKind);
}

void FrameLogic::ShowItem(int itemKind, std::int64_t start, std::int64_t end, std::int64_t extra,
                          const std::string& sourcePath) {
    {
        JobScope scope(busy_);
        host_.PreviewSetDate(item_date_);
        // Saved because a display can start inside a locked operation. If the tree was already
        // locked, it is still locked afterwards.
        const bool wasEnabled = tree_enabled_;
        tree_enabled_ = false;
        host_.SetPanesEnabled(false);
        try {
            if (extractor_) extractor_(itemKind, start, end, extra, sourcePath, host_.PreviewSink());
        } catch (const std::exception& e) {
            host_.Log(8, std::string("Exceptuion due to : ") + e.what(), __LINE__, "OnClickList");
        } catch (...) {
            // Catching everything lets the lines below restore the panes whatever the extractor
            // throws.
            host_.Log(8, "Unknown Exceptuion................", __LINE__, "OnClickList");
        }
        // Back to the state before the display: a display nested in a locked operation leaves the panes locked.
        tree_enabled_ = wasEnabled;
        host_.SetPanesEnabled(wasEnabled);
    }
    // Stands outside the block so that this job's scope has ended when the close is tested.
    CloseIfRequested();
}

void FrameLogic::OnCloseRequest() {
    if (!host_.Confirm(kMsgConfirmClose)) return;
    // With any other answer the window stays for now, and CloseIfRequested closes it when the
    // running job ends.
    if (busy_.ConfirmClose() == BusyModel::CloseAction::CloseNow) host_.DestroyWindow();
}

void FrameLogic::CloseIfRequested() {
    if (busy_.ShouldCloseNow()) host_.DestroyWindow();
}

}  // namespace mm::ui
