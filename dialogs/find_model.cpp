/*
 * Holds the rules of the search apart from any window. FindSourceTree copies the main folder tree
 * and maps each copy back to its original; FindSession checks the input, takes the ticked copies
 * and calls the search function for each one, with one shared criteria object and the result rows
 * as target. The free functions below the results regroup selected rows by source for saving.
 * CopyFrom has to run before folders can be ticked, and the main tree must outlive the session's
 * use of it, since file paths are looked up there.
 */
#include "dialogs/find_model.h"

#include <filesystem>

#include "platform/core/text_case.h"
#include "mailbox/mbox_reader.h"

namespace mm::dialogs {

using mm::ui::FolderNode;
using mm::ui::FolderTreeModel;
using mm::ui::kNoNode;
using mm::ui::NodeId;

namespace {

// Empties the texts and the counts and zeroes the flags and the mode; the dates and the source path stay.
void ResetCriteria(REPORT_COUNTS& c) {
    // The dates can stay because the two flags decide whether they count, and the source path
    // because Search sets it before each read.
    c.m_strSourceLabel.clear();
    c.m_strFromFilter.clear();
    c.m_strToFilter.clear();
    c.m_strSubjectFilter.clear();
    c.m_bOnlyWithAttachments = 0;
    c.m_bUseDateBefore = 0;
    c.m_bUseDateAfter = 0;
    c.m_nMode = REPORT_FIND;
    c.m_listNames.clear();
    c.m_listCounts.clear();
}

}  // namespace

// Returns an empty text for a usable folder, otherwise the message to show. With the error_code
// overload a failed lookup does not throw; it counts as a missing path.
std::string CheckSaveFolder(const std::string& path) {
    if (path.empty()) return kMsgEnterSavePath;
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return kMsgPathMissing;
    return "";
}

bool IsNetworkPath(const std::string& path) {
    // Looks at the prefix only, never at the disk: "//host/share" is a network path, while a share
    // mounted under an ordinary folder is not.
    return path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0 || path.rfind("smb:", 0) == 0;
}

// Returns an empty text on success. Both refusals come before the first assignment, so a refused
// input leaves the criteria untouched. Filter texts are stored in upper case: "smith" becomes
// "SMITH".
std::string ReadCriteria(const FindInput& input, std::size_t checkedCount, REPORT_COUNTS& criteria) {
    const std::string from = mm::Utf8Upper(input.from), to = mm::Utf8Upper(input.to),
                      subject = mm::Utf8Upper(input.subject);
    if (checkedCount == 0) return kMsgCheckToFind;
    if (from.empty() && to.empty() && subject.empty() && !input.withAttachments && !input.flagged && !input.useBefore &&
        !input.useAfter)
        return kMsgEnterCriteria;
    criteria.m_strFromFilter = from;
    criteria.m_strToFilter = to;
    criteria.m_strSubjectFilter = subject;
    criteria.m_bOnlyWithAttachments = input.withAttachments ? 1 : 0;
    criteria.m_bUseDateBefore = input.useBefore ? 1 : 0;
    if (input.useBefore) criteria.m_dateBefore = input.before;
    criteria.m_bUseDateAfter = input.useAfter ? 1 : 0;
    if (input.useAfter) criteria.m_dateAfter = input.after;
    return "";
}

void FindResults::RemoveAllRows() {
    rows_.clear();
    // Called after the change, so a listener that asks for RowCount gets the new number.
    if (onChange) onChange();
}

void FindResults::AddRow(const ItemRow& row, bool redraw) {
    rows_.push_back(row);
    if (onChange) onChange();
}

// The lists run in parallel: entry i of each belongs to the same message. They must be cleared
// together.
void FoundSaveLists::Clear() {
    starts.clear();
    ends.clear();
    extras.clear();
    messageIds.clear();
    received.clear();
    folderPaths.clear();
    sources.clear();
}

// Lists each source once, in the order it first appears in the selection: rows from A, B, A give
// A, B. Indexes past the end are skipped.
std::vector<std::string> CollectSelectedSources(const std::vector<ItemRow>& rows,
                                                const std::vector<std::size_t>& selected) {
    std::vector<std::string> out;
    for (std::size_t i : selected) {
        if (i >= rows.size()) continue;
        bool seen = false;
        for (const std::string& s : out) seen = seen || s == rows[i].source;
        if (!seen) out.push_back(rows[i].source);
    }
    return out;
}

// Appends to the lists without clearing them, so the caller does that first. Returns how many rows
// were added: for a selection from A, B, A and source A that is 2.
int CollectRowsOfSource(const std::vector<ItemRow>& rows, const std::vector<std::size_t>& selected,
                        const std::string& source, FoundSaveLists& lists) {
    int n = 0;
    for (std::size_t i : selected) {
        if (i >= rows.size() || rows[i].source != source) continue;
        const ItemRow& r = rows[i];
        lists.starts.push_back(r.start);
        lists.ends.push_back(r.end);
        lists.extras.push_back(r.extra);
        // An empty entry keeps this list as long as the others.
        lists.messageIds.push_back("");
        lists.received.push_back(r.dateText);
        lists.folderPaths.push_back(r.source + "\\" + r.sourceLabel);
        lists.sources.push_back(r.source);
        ++n;
    }
    return n;
}

int SaveFoundGroups(const std::vector<ItemRow>& rows, const std::vector<std::size_t>& selected, FoundSaveLists& lists,
                    const std::function<void(const FoundSaveLists&, const std::string&, int)>& saveGroup,
                    const std::function<bool()>& stopped) {
    int groups = 0;
    for (const std::string& source : CollectSelectedSources(rows, selected)) {
        lists.Clear();
        const int count = CollectRowsOfSource(rows, selected, source, lists);
        saveGroup(lists, source, count);
        ++groups;
        // Asked after a group has been handed over, so the first group is passed on even if a stop
        // is already pending, and the returned number includes the last one.
        if (stopped && stopped()) break;
    }
    return groups;
}

// ---------------------------------------------------------------- source tree

void FindSourceTree::CopyFrom(const FolderTreeModel& main) {
    // Ids handed out for an earlier copy are no longer valid after this.
    tree_.Clear();
    copies_.clear();
    source_of_.clear();
    // A std::function because the lambda calls itself for the children.
    std::function<void(NodeId, NodeId)> copy = [&](NodeId from, NodeId parentCopy) {
        const FolderNode* n = main.Get(from);
        if (!n) return;
        NodeId c = parentCopy == kNoNode ? tree_.InsertRoot(n->text, n->image, false)
                                         : tree_.InsertChild(parentCopy, n->text, n->image);
        if (n->bold) tree_.SetBold(c, true);
        // Recorded before the recursion, so a parent comes before its children: A with children B
        // and C gives A, B, C. The dialog relies on this order when it builds its tree.
        copies_.push_back(c);
        source_of_[c] = from;
        for (NodeId child : n->children) copy(child, c);
        if (!n->children.empty()) tree_.SetExpanded(c, true);
    };
    for (NodeId root : main.Roots()) {
        if (main.IsUnparsed(root)) continue;  // a source still to be read has nothing to search
        copy(root, kNoNode);
    }
}

NodeId FindSourceTree::SourceOf(NodeId copy) const {
    auto it = source_of_.find(copy);
    return it == source_of_.end() ? kNoNode : it->second;
}

// The new state comes from the clicked folder alone and is applied to those under it as well:
// ticking an unticked parent leaves an already ticked child ticked. Unknown ids are ignored.
void FindSourceTree::ToggleCheck(NodeId copy) {
    const FolderNode* n = tree_.Get(copy);
    if (!n) return;
    const bool checked = !n->checked;
    tree_.CheckItemAndChildren(copy, checked);
    tree_.SetChecked(copy, checked);
}

// Follows the tree order of copies_. A ticked parent and its ticked children are separate entries,
// and each is searched by itself.
std::vector<NodeId> FindSourceTree::CheckedItems() const {
    std::vector<NodeId> out;
    for (NodeId c : copies_)
        if (const FolderNode* n = tree_.Get(c); n && n->checked) out.push_back(c);
    return out;
}

// ---------------------------------------------------------------- search

void ReadSourceWithCriteria(REPORT_COUNTS& criteria, IItemGrid& grid, IMessagePump& pump) {
    ReadMboxSource(0, &grid, 0, true, &criteria, &pump);
}

// Empty when the copy has no original, which makes Search skip it.
std::string FindSession::SourcePathOf(NodeId copy) const {
    const NodeId source = sources_.SourceOf(copy);
    if (source == kNoNode) return {};
    return main_.FilePathOf(source).string();
}

// On refusal the message is in error and the return value is empty; otherwise error is empty and
// the text to show is returned. Report mode needs only a ticked folder and ignores the input.
std::string FindSession::FindNow(const FindInput& input, IMessagePump& pump, std::string& error) {
    error.clear();
    checked_ = sources_.CheckedItems();
    if (report_mode_ != REPORT_FIND) {
        if (checked_.empty()) {
            error = kMsgCheckToAnalyse;
            return "";
        }
        ResetCriteria(criteria_);
        // Must follow ResetCriteria, which puts the mode back to REPORT_FIND.
        criteria_.m_nMode = report_mode_;
        Search(pump);
        return kMsgSearchFinished;
    }
    ResetCriteria(criteria_);
    error = ReadCriteria(input, checked_.size(), criteria_);
    if (!error.empty()) return "";
    criteria_.m_nMode = REPORT_FIND;
    // Comes after the check, so a refused input leaves the previous results on screen.
    results_.RemoveAllRows();
    Search(pump);
    return results_.RowCount() == 0 ? kMsgNothingFound : kMsgSearchFinished;
}

void FindSession::Search(IMessagePump& pump) {
    searching_ = true;
    running_ = true;
    // Goes over the list taken in FindNow, so ticks changed during the search have no effect on
    // it. Only label and path are set anew for each folder; what else the criteria hold carries
    // over to the next.
    for (NodeId copy : checked_) {
        const FolderNode* n = sources_.Tree().Get(copy);
        if (!n) continue;
        criteria_.m_strSourceLabel = n->text;
        criteria_.m_strSourcePath = SourcePathOf(copy);
        if (criteria_.m_strSourcePath.empty()) continue;
        // After Stop the reader returns at its first pump for every folder left.
        search_(criteria_, results_, pump);
    }
    running_ = false;
    searching_ = false;
}

}  // namespace mm::dialogs
