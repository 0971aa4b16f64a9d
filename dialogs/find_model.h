// The Find dialog without the window: the copy of the folder tree it searches, the criteria check, the search over
// the checked folders (through the one mailbox reader), its result rows and the six lists a save of selected
// results reads. The wx dialog shows this state; tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailbox/reader_interfaces.h"
#include "mailbox/report_counts.h"
#include "widgets/tree_model.h"

namespace mm::dialogs {

inline constexpr const char* kMsgCheckToFind = "Please check the items in folder tree to find.";
inline constexpr const char* kMsgCheckToAnalyse = "Please check the items in folder tree to analyse.";
inline constexpr const char* kMsgEnterCriteria = "Please enter the desired search criteria";
inline constexpr const char* kMsgNothingFound = "Search finished, no message(s) found for given criteria.";
inline constexpr const char* kMsgSearchFinished = "Search finished";
inline constexpr const char* kMsgCannotClose =
    "You can not close this dialog untill you stop the search process or it finishes.";
inline constexpr const char* kMsgSelectToSave = "Please select mails to save from list.";

// What the user typed and ticked in the criteria area.
struct FindInput {
    std::string from, to, subject;
    bool withAttachments = false;
    bool flagged = false;
    bool useBefore = false, useAfter = false;
    std::int64_t before = 0, after = 0;  // seconds since 1970 UTC (the pickers' local date and time)
};

inline constexpr const char* kMsgEnterSavePath = "Please enter the path to save selected emails.";
inline constexpr const char* kMsgPathMissing = "This path doesnot exist.";
inline constexpr const char* kMsgNoNetworkPath = "Network path are not allowed.";

// The folder of "Save as" in the path dialog: "" when it can be used, else the refusal (empty, missing folder).
std::string CheckSaveFolder(const std::string& path);
// A folder chosen in the browser that names a network share ("//host/share", "\\host"): refused.
bool IsNetworkPath(const std::string& path);

// Reads the criteria into `criteria` (texts upper-cased). Returns "" when they can be searched, else the message
// to show: nothing checked, or no criterion at all.
std::string ReadCriteria(const FindInput& input, std::size_t checkedCount, REPORT_COUNTS& criteria);

// The rows the search lists, in reading order (the result grid shows them).
class FindResults : public IItemGrid {
public:
    std::size_t RowCount() const override { return rows_.size(); }
    void RemoveAllRows() override;
    void AddRow(const ItemRow& row, bool redraw) override;
    const ItemRow& Row(std::size_t i) const { return rows_[i]; }
    const std::vector<ItemRow>& Rows() const { return rows_; }
    // Called after every change (rows added or removed).
    std::function<void()> onChange;

private:
    std::vector<ItemRow> rows_;
};

// The six lists of one source's selected rows that the save of selected items reads.
struct FoundSaveLists {
    std::vector<std::int64_t> starts, ends, extras;
    std::vector<std::string> messageIds, received, folderPaths;
    // The file each row's message is read from (the row's source path).
    std::vector<std::string> sources;
    void Clear();
    std::size_t Rows() const { return starts.size(); }
};

// The distinct source paths of the selected rows, in the order each first occurs (exact comparison).
std::vector<std::string> CollectSelectedSources(const std::vector<ItemRow>& rows,
                                                const std::vector<std::size_t>& selected);
// Appends the selected rows of `source` to the lists (source path, "\" and folder text as the folder path);
// returns how many were appended.
int CollectRowsOfSource(const std::vector<ItemRow>& rows, const std::vector<std::size_t>& selected,
                        const std::string& source, FoundSaveLists& lists);

// The save of the selected results, one group per source in the order each source first occurs: the lists are
// emptied and filled with the group's rows, then `saveGroup` (lists, source path, row count) runs; after a group
// whose save was stopped (`stopped` answers true) no further group is saved. Returns the number of groups saved.
int SaveFoundGroups(const std::vector<ItemRow>& rows, const std::vector<std::size_t>& selected, FoundSaveLists& lists,
                    const std::function<void(const FoundSaveLists&, const std::string&, int)>& saveGroup,
                    const std::function<bool()>& stopped);

// The folder tree the dialog shows: a copy of the main tree (texts, images, bold, unchecked) that remembers the
// main node of every copy. Sources still to be read ("TO PARSE") are left out.
class FindSourceTree {
public:
    // Copies `main` in preorder; every copy starts unchecked.
    void CopyFrom(const mm::ui::FolderTreeModel& main);
    mm::ui::FolderTreeModel& Tree() { return tree_; }
    const mm::ui::FolderTreeModel& Tree() const { return tree_; }
    // The copies in copy order and the main node of each.
    const std::vector<mm::ui::NodeId>& Copies() const { return copies_; }
    mm::ui::NodeId SourceOf(mm::ui::NodeId copy) const;
    // A click on a node's check box: the node and its whole subtree take the opposite of the node's check.
    void ToggleCheck(mm::ui::NodeId copy);
    // The checked copies, in copy order.
    std::vector<mm::ui::NodeId> CheckedItems() const;

private:
    mm::ui::FolderTreeModel tree_;
    std::vector<mm::ui::NodeId> copies_;
    std::unordered_map<mm::ui::NodeId, mm::ui::NodeId> source_of_;
};

// Reads one source with the criteria (the source path and folder text are set in `criteria`), adding found rows
// to `grid` or counting names. The window passes the mailbox reader; tests may fake it.
using SourceSearch = std::function<void(REPORT_COUNTS& criteria, IItemGrid& grid, IMessagePump& pump)>;

// The reader's search of one source (ReadMboxSource with the criteria).
void ReadSourceWithCriteria(REPORT_COUNTS& criteria, IItemGrid& grid, IMessagePump& pump);

// One Find or analysis run: the search over the checked folders and its outcome.
class FindSession {
public:
    FindSession(const mm::ui::FolderTreeModel& main, SourceSearch search = ReadSourceWithCriteria)
        : main_(main), search_(std::move(search)) {}

    FindSourceTree& Sources() { return sources_; }
    FindResults& Results() { return results_; }
    REPORT_COUNTS& Criteria() { return criteria_; }
    int ReportMode() const { return report_mode_; }
    void SetReportMode(int mode) { report_mode_ = mode; }
    bool Searching() const { return searching_; }
    // The search loop runs (also after Stop, until the reader has returned): the dialog must not end meanwhile.
    bool Running() const { return running_; }

    // Find Now: checks what the user gave and searches every checked folder; returns the message to show at the
    // end ("" when nothing ran because `error` was set). `error` receives a refusal (nothing checked, no
    // criterion). Report mode counts instead of listing and needs no criterion.
    std::string FindNow(const FindInput& input, IMessagePump& pump, std::string& error);
    // Stop: the running search ends at its next pump (the caller sets the pump's stop flag); closing is allowed
    // from now on.
    void Stop() { searching_ = false; }
    // Closing: "" when the dialog may close, else the refusal to show.
    std::string CloseRefusal() const { return searching_ ? kMsgCannotClose : ""; }

    // The main tree's file of a checked copy (what is searched).
    std::string SourcePathOf(mm::ui::NodeId copy) const;

private:
    void Search(IMessagePump& pump);

    const mm::ui::FolderTreeModel& main_;
    SourceSearch search_;
    FindSourceTree sources_;
    FindResults results_;
    REPORT_COUNTS criteria_;
    int report_mode_ = REPORT_FIND;
    bool searching_ = false;
    bool running_ = false;
    std::vector<mm::ui::NodeId> checked_;
};

}  // namespace mm::dialogs
