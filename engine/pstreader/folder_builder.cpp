// The folder table and the folder tree: the quick builder over the folders of
// the node B-tree, and the recovery builder over the folders and messages the
// whole-file scan found.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

#include "engine/pstreader/pst_parser.h"

namespace pstreader {

namespace {
std::string Upper(std::string s) {
    // The cast matters: toupper is undefined for a negative char, which bytes above 0x7F can be.
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// InsertRow uses this whole-name, case-blind match to collect the nodes whose ancestors MakeTree
// expands at the end.
bool IsRootContainerName(const std::string& name) {
    std::string u = Upper(name);
    return u == "IPM_SUBTREE" || u == "TOP OF PERSONAL FOLDERS" || u == "TOP OF OUTLOOK DATA FILE";
}
// Bounds both the recursion in AddChildFolders and the climb to the root in MakeTree.
constexpr int kMaxTreeDepth = 256;
}  // namespace

// Matches a fragment anywhere in the class, ignoring case, so "IPF.Appointment" contains
// IPF.APPOINT and gives 1. An empty or unknown class gets 10, the same image as a mail folder.
int GetFolderImageFromClass(const std::string& containerClass) {
    std::string u = Upper(containerClass);
    static const std::pair<const char*, int> images[] = {{"IPF.NOTE", 10},   {"IPF.TASK", 8},   {"IPF.CONTACT", 11},
                                                         {"IPF.APPOINT", 1}, {"IPF.STICKY", 5}, {"IPF.JOURNA", 4}};
    for (const auto& [cls, image] : images)
        if (u.find(cls) != std::string::npos) return image;
    return 10;
}

bool CHalcinePstParser::RowHasNid(uint64_t nid) const {
    for (const auto& r : folderTable)
        if (r.nid == nid) return true;
    return false;
}

// Reads a folder name from a single stored block, for blocks the scan found without a node entry.
// An empty result means there is no usable name. cls and count change only when a name was found
// and their own property is usable, so the caller's defaults survive otherwise.
std::string CHalcinePstParser::ReadFolderName(const Bytes& stored, uint64_t dataBid, std::string& cls,
                                              uint32_t& count) {
    NodeData d;
    d.blocks.push_back(stored);
    DecodeBlock(d.blocks[0], dataBid, uint32_t(stored.size()));
    PROPERTY_LIST props;
    // No subnodes are supplied, so the name is expected inside this block's own heap.
    LOCAL_DESCRIPTORS none;
    if (!ParsePropertyContext(d, props, none)) return {};
    const PROPERTY_NODE* name = props.Find(0x3001);
    if (!name || name->data.empty()) return {};
    std::string text = PropertyText(name->type, name->data.data(), name->data.size());
    if (text.empty()) return {};
    if (const PROPERTY_NODE* c = props.Find(0x3613); c && !c->data.empty()) {
        std::string t = PropertyText(c->type, c->data.data(), c->data.size());
        if (!t.empty()) cls = t;
    }
    // The size test guards Get32, which reads four bytes.
    if (const PROPERTY_NODE* n = props.Find(0x3602); n && n->data.size() == 4) count = mm::Get32(n->data.data());
    return text;
}

// The lists are parallel: entry i of each belongs to one folder. With a snapshot, or in the
// recovery pass, no node is read and the tree is made from the rows already in folderTable. Once
// folderTreeBuilt is set the call does nothing.
void CHalcinePstParser::BuildFolderTree(const std::vector<uint64_t>& nids, const std::vector<uint64_t>& dataBids,
                                        const std::vector<uint64_t>& subnodeBids,
                                        const std::vector<uint64_t>& parentNids) {
    if (folderTreeBuilt) return;
    if (!snapshotLoaded && !recoveryPass) {
        for (size_t i = 0; i < nids.size(); ++i) {
            if (StopRequested()) break;
            NodeData d;
            // A folder that can't be read, parsed or named is left out and the loop goes on. Its
            // children then have no parent row, and MakeTree puts them directly under the source
            // root.
            if (!ReadNodeData(dataBids[i], d)) continue;
            PROPERTY_LIST props;
            LOCAL_DESCRIPTORS ld;
            if (!ParsePropertyContext(d, props, ld)) continue;
            const PROPERTY_NODE* name = props.Find(0x3001);
            if (!name) continue;
            std::string text = PropertyText(name->type, name->data.data(), name->data.size());
            if (text.empty()) continue;
            FolderRow row;
            row.name = text;
            if (const PROPERTY_NODE* c = props.Find(0x3613))
                row.containerClass = PropertyText(c->type, c->data.data(), c->data.size());
            if (const PROPERTY_NODE* n = props.Find(0x3602); n && n->data.size() == 4)
                row.itemCount = mm::Get32(n->data.data());
            row.nid = nids[i];
            row.parentNid = parentNids[i];
            folderTable.push_back(row);
        }
    }
    MakeTree();
}

// An empty table stays empty on purpose of the test here, so a store that gave no folders leaves
// the tree without default nodes, and LoadStoreFolders can see that nothing was found.
void CHalcinePstParser::AddDefaultRows() {
    if (folderTable.empty()) return;
    if (!RowHasNid(NID_IPM_SUBTREE))
        folderTable.push_back({"IPM_SUBTREE", "IPF.NOTE", NID_IPM_SUBTREE, 0, 0, kTreeRoot, false});
    // Its parent row is sure to exist, since the check above has just added the subtree row if it
    // was missing.
    if (!RowHasNid(NID_DELETED_ITEMS))
        folderTable.push_back({"Deleted Items", "IPF.NOTE", NID_DELETED_ITEMS, NID_IPM_SUBTREE, 0, kTreeRoot, false});
}

// Shows row i under parent and stores the new node in the row, which TidyFolderTree later uses to
// find it again.
TreeNode CHalcinePstParser::InsertRow(size_t i, TreeNode parent) {
    FolderRow& row = folderTable[i];
    TreeNode node = tree_->InsertNode(parent, row.name, GetFolderImageFromClass(row.containerClass), true);
    Status(row.name);
    tree_->Expand(parent);
    row.node = node;
    if (IsRootContainerName(row.name)) rootContainerNodes_.push_back(node);
    // Bold stands for a nonzero item count. TidyFolderTree reads it back and keeps such nodes.
    if (row.itemCount) tree_->SetBold(node, true);
    return node;
}

// Goes through the whole table for each folder, so siblings appear in table order. If two rows
// share an id, the first one inserted takes the children.
void CHalcinePstParser::AddChildFolders(uint64_t parentNid, TreeNode parentNode, std::vector<bool>& inserted,
                                        int depth) {
    if (depth > kMaxTreeDepth || StopRequested()) return;
    for (size_t i = 0; i < folderTable.size(); ++i) {
        if (StopRequested()) return;
        if (inserted[i] || folderTable[i].parentNid != parentNid) continue;
        // Marked before the recursion, so parent links that form a ring can't insert the same row
        // again.
        inserted[i] = true;
        TreeNode node = InsertRow(i, parentNode);
        AddChildFolders(folderTable[i].nid, node, inserted, depth + 1);
    }
}

void CHalcinePstParser::MakeTree() {
    // Must come before the inserted flags are sized, because it may append rows. It also runs when
    // there is no tree, so the table gets its defaults either way.
    AddDefaultRows();
    if (!tree_) return;
    std::vector<bool> inserted(folderTable.size(), false);
    for (size_t i = 0; i < folderTable.size(); ++i) {
        if (StopRequested()) break;
        const FolderRow& r = folderTable[i];
        // A row starts a top-level branch when its parent is 0 or is not in the table. A folder
        // whose parent is 0x8082 hangs under the source root if no row has the id 0x8082.
        if (inserted[i] || !(r.parentNid == 0 || !RowHasNid(r.parentNid))) continue;
        inserted[i] = true;
        TreeNode node = InsertRow(i, sourceRoot_);
        AddChildFolders(folderTable[i].nid, node, inserted, 1);
    }
    tree_->Expand(sourceRoot_);
    for (TreeNode n : rootContainerNodes_) {
        // Climbs from each root container to the top, expanding on the way so that the container
        // is visible.
        for (int guard = 0; n != kTreeRoot && guard < kMaxTreeDepth; ++guard) {
            tree_->Expand(n);
            n = tree_->Parent(n);
        }
    }
}

// One block id may have been found at several offsets, such as older copies, so they are tried in
// turn until one yields a name. processedOffsets_ lasts across calls, so a later call for the same
// block skips offsets already tried and may return nothing.
std::string CHalcinePstParser::GetFolderNameFromScan(uint64_t dataBid, std::string& cls, uint32_t& itemCount) {
    cls = "IPF.NOTE";
    itemCount = 0;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    scan.CollectBlockOffsets(dataBid & ~1ull, offsets, sizes);
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (std::find(processedOffsets_.begin(), processedOffsets_.end(), offsets[i]) != processedOffsets_.end())
            continue;
        // Marked before the read, so a block that fails is not tried again.
        processedOffsets_.push_back(offsets[i]);
        Bytes b;
        uint32_t inflated = sizes[i];
        if (!ReadStoredBlockAt(offsets[i], sizes[i], dataBid, b, &inflated)) continue;
        if (inflated != b.size()) {
            NodeData d;
            d.blocks.push_back(b);
            if (!DecodeBlock(d.blocks[0], dataBid, inflated)) continue;
            b = d.blocks[0];
            std::string name = ReadFolderName(b, dataBid, cls, itemCount);
            if (!name.empty()) return name;
            continue;
        }
        std::string name = ReadFolderName(b, dataBid, cls, itemCount);
        if (!name.empty()) return name;
    }
    return {};
}

// Adds the folders the scan found to those already in the table, makes folders for messages whose
// parent is gone, then rebuilds the whole tree and tidies it. In all-emails mode it adds a single
// row instead, and only if the scan found messages.
void CHalcinePstParser::BuildRecoveryFolderTree() {
    if (allEmailsMode) {
        if (scan.messages.Count()) {
            folderTable.push_back({"All Emails", "IPF.NOTE", 1, 0, 0, kTreeRoot, true});
            if (tree_) {
                folderTable.back().node = tree_->InsertNode(sourceRoot_, "All Emails",
                                                            GetFolderImageFromClass("IPF.NOTE"), true);
                tree_->Expand(sourceRoot_);
            }
        }
        return;
    }
    std::unordered_set<uint64_t> named, tried;
    if (!snapshotLoaded) {
        uint64_t total = scan.folders.Count(), n = 0;
        scan.folders.Rewind();
        uint64_t nid, data, sub, parent;
        uint8_t flag;
        while (scan.folders.ReadNext(nid, data, sub, parent, flag)) {
            if (StopRequested()) break;
            ++n;
            Status("Processing : " + std::to_string(n) + " of " + std::to_string(total));
            Progress(int(n * 100 / (total ? total : 1)));
            // A folder already in the table wins over a scanned copy with the same id. named is
            // filled only on success, so another copy gets its chance when the first has no
            // readable name.
            if (named.count(nid) || RowHasNid(nid)) continue;
            if (!tried.insert(data).second) continue;
            std::string cls;
            uint32_t count = 0;
            std::string name = GetFolderNameFromScan(data, cls, count);
            if (name.empty()) continue;
            named.insert(nid);
            // A stored count of zero is raised to 1 if a scanned message names this folder as its
            // parent. The node is then bold, and TidyFolderTree won't delete it.
            if (count == 0) {
                uint64_t key = nid;
                count = scan.messages.parentNid->Contains(&key) ? 1 : 0;
            }
            Status(name);
            // The root folder is cleared first, so the self-parent test below does not drop it
            // when it lists itself. Its direct children get parent 0 as well and become top-level
            // branches.
            if (nid == NID_ROOT_FOLDER) parent = 0;
            if (parent == NID_ROOT_FOLDER) parent = 0;
            if (parent == nid) continue;
            folderTable.push_back({name, cls, nid, parent, count, kTreeRoot, flag != 0});
        }
        if (StopRequested()) {
            if (tree_)
                for (TreeNode c : tree_->Children(sourceRoot_)) tree_->DeleteNode(c);
            // Makes a later BuildFolderTree return at once, so the cleared tree is not filled
            // again.
            folderTreeBuilt = true;
            return;
        }
    }
    // The default rows must exist before the orphan search, or messages in a missing Deleted Items
    // folder would be counted as orphans.
    AddDefaultRows();
    Step("Step 4 of 6...");
    // Messages whose folder is gone make orphan folders.
    size_t containerRow = folderTable.size();
    folderTable.push_back({"Orphan Folder(s)", "IPF.NOTE", 1, 0, 0, kTreeRoot, true});
    int orphans = 0;
    {
        uint64_t total = scan.messages.Count(), n = 0;
        // The two lists are parallel, so they are rewound together and read in step; skipping a
        // read on one would pair messages with the wrong parents.
        scan.messages.parentNid->Rewind();
        scan.messages.dataBid->Rewind();
        uint64_t parent, data;
        std::unordered_set<uint64_t> triedMessages;
        while (scan.messages.parentNid->ReadNextU64(parent) && scan.messages.dataBid->ReadNextU64(data)) {
            if (StopRequested()) break;
            ++n;
            Status("Processing : " + std::to_string(n) + " of " + std::to_string(total));
            Progress(int(n * 100 / (total ? total : 1)));
            // This also stops duplicates: the first readable orphan adds a row with the missing
            // parent's id, so three messages from lost folder 0x8042 make one orphan folder.
            if (RowHasNid(parent)) continue;
            if (!triedMessages.insert(data).second) continue;
            Bytes b;
            uint32_t inflated = 0;
            // A folder is made only once one of its messages can be read and decoded. A failure
            // adds no row, so the next message with that parent is tried.
            if (!ReadStoredBlock(data, b, &inflated)) continue;
            if (!DecodeBlock(b, data, inflated)) continue;
            char name[32];
            std::snprintf(name, sizeof name, "Orphan Folder_%d", ++orphans);
            // Parent 1 is the id of the container row above. The nonzero count makes the node
            // bold, which keeps TidyFolderTree from removing it.
            folderTable.push_back({name, "IPF.NOTE", parent, 1, 10, kTreeRoot, true});
        }
    }
    // With no orphans nothing was added after the container, so it is still the last row and no
    // other index shifts.
    if (orphans == 0) folderTable.erase(folderTable.begin() + long(containerRow));
    if (StopRequested()) return;
    // The quick pass may have filled the tree already. Its nodes are deleted and the stored
    // handles reset, so that no row refers to a deleted node when MakeTree assigns new ones.
    if (tree_) {
        for (TreeNode c : tree_->Children(sourceRoot_)) tree_->DeleteNode(c);
        for (auto& r : folderTable) r.node = kTreeRoot;
    }
    rootContainerNodes_.clear();
    Step("Step 5 of 6...");
    MakeTree();
    if (StopRequested()) return;
    Step("Step 6 of 6...");
    TidyFolderTree();
}

// Deletes flagged rows that have no children and no items, but only where the parent is itself a
// top-level node. Deeper empty folders stay.
void CHalcinePstParser::TidyFolderTree() {
    if (!tree_) return;
    for (auto& r : folderTable) {
        if (r.node == kTreeRoot) continue;
        if (tree_->Text(r.node) == "Orphan Folder(s)") {
            tree_->Collapse(r.node);
            continue;
        }
        if (!r.flag || !tree_->Children(r.node).empty() || tree_->IsBold(r.node)) continue;
        TreeNode parent = tree_->Parent(r.node);
        if (parent != kTreeRoot && tree_->Parent(parent) == kTreeRoot) {
            tree_->DeleteNode(r.node);
            // Clears the handle, since the node no longer exists.
            r.node = kTreeRoot;
        }
    }
}

}  // namespace pstreader
