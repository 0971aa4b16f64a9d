// The main window's handlers without the window: loading sources into the folder tree, reading a folder into the
// item list (the newest request wins), showing an item, Stop, Close and the command gates. The wx frame forwards its
// events here and implements FrameHost; tests fake the host, the reader and the extractor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mailbox/reader_interfaces.h"
#include "ui/row_model.h"
#include "widgets/busy_model.h"
#include "widgets/tree_model.h"

namespace mm::ui {

inline constexpr const char* kMsgLoadingItems =
    "Loading item(s) \n\nPlease click on item in upper pane to see it's preview.";
inline constexpr const char* kMsgPleaseWaitFinish = "Please wait while current process finish...";
inline constexpr const char* kMsgClickItem = "Click item to see preview";

// What the handlers do to the window.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    virtual void ShowMessage(const std::string& text) = 0;  // message box, OK button
    virtual bool Confirm(const std::string& text) = 0;      // message box, Yes and No
    // Queues a folder request; it is handled later by FrameLogic::OnFolderSelected (from the event loop or a pump).
    virtual void PostFolderSelected(NodeId node) = 0;
    // Runs the events that are waiting (handlers may nest here) and returns at once when there are none.
    virtual void DispatchPending() = 0;
    // Closes the window for good. Called only when nothing runs any more.
    virtual void DestroyWindow() = 0;

    // Item list.
    virtual void ListRowsChanged() = 0;  // rows were cleared, added, sorted or filtered
    virtual void ListCaptionChanged(const std::string& caption, int folderImage, bool loading) = 0;
    // Asks for row 0 to become current and selected, as a user selection would. The window does it a little later
    // (after the read's handler has returned) and only when FrameLogic::TakeFirstRowDue still says so.
    virtual void ListSelectFirstRow() = 0;
    // Gives the item grid the keyboard focus.
    virtual void ListSetFocus() {}
    // Layout for the kind of folder shown (contacts take the whole right column).
    virtual void FolderKindChanged(int folderImage) {}
    // Panes locked during a long operation or an item display.
    virtual void SetPanesEnabled(bool enabled) = 0;
    // Progress window around a long operation.
    virtual void ShowProgress(bool busy) {}
    virtual void SetProgressText(const std::string& text) {}
    // Lower left pane made small after sources were added.
    virtual void CollapseOtherItemsPane() {}
    // Other-items pane: hide its folder list.
    virtual void ShowNoOtherItems() {}

    // Preview.
    virtual void PreviewShowText(const std::string& text) = 0;
    // Clears recipients, date and header (empty From and Subject, kind -1).
    virtual void PreviewReset() = 0;
    virtual void PreviewSetHeader(const std::string& from, const std::string& subject, int itemKind) = 0;
    virtual void PreviewSetDate(const std::string& date) = 0;
    // Shows one of the program's local pages ("progress.html", "completed.html").
    virtual void PreviewLoadPage(const std::string& pageName) {}
    virtual IPreviewSink& PreviewSink() = 0;

    // Daily log.
    virtual void Log(int type, const std::string& text, int line, const char* function) {}
};

class FrameLogic : private IMessagePump {
public:
    // Reads the mailbox `file` of `node` into `grid`, pumping through `pump` and ending early when it returns true.
    using FolderReader = std::function<void(const std::filesystem::path& file, NodeId node, int folderImage,
                                            IItemGrid& grid, IMessagePump& pump)>;
    // Extracts the message of a row again (by its offsets in `sourcePath`) and fills the preview.
    using ItemExtractor = std::function<void(int itemKind, std::int64_t start, std::int64_t end, std::int64_t extra,
                                             const std::string& sourcePath, IPreviewSink& preview)>;
    // Searches `folder` for mailboxes, adding each found one below `root` through `tree`; returns how many files it
    // passed over (neither a mailbox nor a message).
    using FolderScanner = std::function<std::size_t(const std::filesystem::path& folder, ::TreeNode root,
                                                    IFolderTree& tree, IMessagePump& pump)>;

    FrameLogic(FrameHost& host, FolderReader reader, ItemExtractor extractor, FolderScanner scanner);

    FolderTreeModel& Tree() { return tree_; }
    ItemRowModel& Rows() { return rows_; }
    BusyModel& Busy() { return busy_; }
    IFolderTree& TreeAccess() { return tree_access_; }

    // ---- loading sources (Select File)
    // Runs the gate of Select File; false (after its message, if any) when the command must not start.
    bool BeginSelectFile();
    // Multiple-files mode: every file that begins with "From " (or a message file) becomes a mailbox node below a root
    // for its folder; the files not taken are named, with the reason, in one message. When nothing was added the list
    // and the preview are left as they were.
    void AddSourceFiles(const std::vector<std::filesystem::path>& files);
    // Folder mode: a root for the folder, searched for mailboxes. A folder that is already a root is searched again
    // into that root (new mailboxes are added, the nodes there are kept).
    void AddSourceFolder(const std::filesystem::path& folder);
    const std::vector<NodeId>& SourceRoots() const { return source_roots_; }
    // One root node (checked, with everything below it) for a source known by its text, as the snapshot loader and
    // the save driver add one; nothing is read. Returns the node.
    NodeId LoadSourceFile(const std::string& text);
    // Every source goes: the tree, the list of loaded sources, the item list and its caption.
    void ClearSources();
    // A root added by LoadSourceFile becomes a loaded source, as one Select File adds.
    void RegisterSourceRoot(NodeId root);

    // ---- folder tree clicks
    // A click on a node's label (not its check box). Refused with the wait message while the panes are locked.
    void OnTreeLabelClick(NodeId node);
    // A click on a node's check box: the node toggles and so does its whole subtree.
    void OnTreeCheckClick(NodeId node);
    // Up or Down released on a node: the folder is shown at once. Refused with the wait message while a folder
    // scan, a save or a snapshot load runs.
    void OnTreeKeyMove(NodeId node);
    bool TreeEnabled() const { return tree_enabled_; }

    // ---- showing a folder and an item
    void OnFolderSelected(NodeId node);
    // The item list's selection moved to a visible row.
    void OnRowSelected(std::size_t visibleIndex);
    // True (once) when the first row of the folder read last is still to be selected: no row was selected since
    // that read ended and no other read has started.
    bool TakeFirstRowDue();
    // What a list (the item list, the Find dialog's results) does before it asks for an item: the preview's header
    // now, the date with the item.
    void SetPreviewHeader(const std::string& from, const std::string& subject, int itemKind, const std::string& date);
    // Shows one item, found by its offsets in `sourcePath`, in the preview (the pop-up one while it is set).
    void ShowItem(int itemKind, std::int64_t start, std::int64_t end, std::int64_t extra,
                  const std::string& sourcePath);
    std::size_t ListItemCount() const { return list_item_count_; }
    bool CalendarFolder() const { return calendar_folder_; }
    bool ListLoading() const { return list_loading_; }
    NodeId ShownFolder() const { return shown_folder_; }

    // ---- Stop, Close, other commands
    void OnStop() { busy_.RequestStop(); }
    // The user asks to close: confirmation, then now or when the running job ends.
    void OnCloseRequest();
    // Runs a command's gate; false (after its message, if any) when the command must not start.
    bool CheckCommand(Command command);

    // The pump the readers call.
    bool PumpMessages() override;
    void SetProgressText(const std::string& text) override { host_.SetProgressText(text); }
    IMessagePump& Pump() { return *this; }

private:
    class GridAdapter;
    class TreeAccessAdapter : public IFolderTree {
    public:
        explicit TreeAccessAdapter(FolderTreeModel& tree) : tree_(tree) {}
        std::string GetItemText(::TreeNode node) const override;
        ::TreeNode GetParent(::TreeNode node) const override;
        ::TreeNode GetFirstChild(::TreeNode node) const override;
        ::TreeNode GetNextSibling(::TreeNode node) const override;
        ::TreeNode AddFolderPathToTree(const std::string& relativePath, ::TreeNode root) override;
        ::TreeNode AddFolderComponentsToTree(const std::vector<std::string>& components, ::TreeNode root) override;
        std::vector<NodeId> found;

    private:
        FolderTreeModel& tree_;
    };

    bool CheckGate(const CommandGate& gate);
    void ShowFolderItems(NodeId node);
    void LockPanes();
    void OnLoadComplete();
    void CloseIfRequested();
    void ClearListForLoad();

    FrameHost& host_;
    FolderReader reader_;
    ItemExtractor extractor_;
    FolderScanner scanner_;
    FolderTreeModel tree_;
    ItemRowModel rows_;
    BusyModel busy_;
    TreeAccessAdapter tree_access_{tree_};
    std::vector<NodeId> source_roots_;
    bool tree_enabled_ = true;
    std::size_t list_item_count_ = 0;
    bool calendar_folder_ = false;
    bool list_loading_ = false;
    NodeId shown_folder_ = kNoNode;
    bool first_row_due_ = false;
    std::string item_date_;
};

// True for an existing ".eml" or ".emlx" file (any case): a mailbox of its one message.
bool IsSingleMessageFile(const std::filesystem::path& path);

// Why Select File does not take `file` as a source ("" when it does: an MBOX mailbox or a message file).
std::string SourceFileRefusal(const std::filesystem::path& file);

// Converts a row of the mailbox reader into an item-list row.
ItemRow ToListRow(const ::ItemRow& row);

}  // namespace mm::ui
