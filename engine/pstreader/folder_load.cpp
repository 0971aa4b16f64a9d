// The folder load of an opened store, with the search for lost and deleted
// folders and items, and the store's name-to-id map.
#include "engine/pstreader/pst_parser.h"
#include "platform/mapi/property.h"

namespace pstreader {

// Loads from the B-trees alone, with no scan. It leaves recoveryPass, snapshotLoaded and the
// folder lists as the caller set them, and the first two decide whether BuildFolderTree reads the
// folder nodes.
void CHalcinePstParser::LoadBTreeFolders(IFolderTree* tree, TreeNode sourceRoot) {
    tree_ = tree;
    sourceRoot_ = sourceRoot;
    CollectFolderNodes(folderNids, folderDataBids, folderSubnodeBids, folderParentNids);
    LoadNamedPropertyMap();
    BuildFolderTree(folderNids, folderDataBids, folderSubnodeBids, folderParentNids);
}

// Runs a quick pass over the trees, then the whole-file scan and the recovery tree; a snapshot
// replaces both. It returns true on each path, even after a stop, so the result does not tell
// whether the load was complete.
bool CHalcinePstParser::LoadStoreFolders(IFolderTree* tree, TreeNode sourceRoot, bool scanOption,
                                         const std::string& snapshotPath) {
    scanOption_ = scanOption;
    Step("Step 1 of 6...");
    tree_ = tree;
    sourceRoot_ = sourceRoot;
    snapshotLoaded = !snapshotPath.empty();
    // Must be false for the quick pass: CollectFolderNodes then fills the folder lists, and
    // FindBlock keeps to the tree.
    recoveryPass = false;
    folderNids.clear();
    folderDataBids.clear();
    folderSubnodeBids.clear();
    folderParentNids.clear();
    rootContainerNodes_.clear();
    if (snapshotLoaded) {
        LoadSnapshotLists(snapshotPath);
        // With the snapshot loaded, BuildFolderTree reads no folder nodes and works from the rows
        // in folderTable.
        recoveryPass = true;
        LoadNamedPropertyMap();
        BuildFolderTree(folderNids, folderDataBids, folderSubnodeBids, folderParentNids);
        Step("");
        Detail("");
        return true;
    }
    if (!allEmailsMode) {
        CollectFolderNodes(folderNids, folderDataBids, folderSubnodeBids, folderParentNids);
        LoadNamedPropertyMap();
        BuildFolderTree(folderNids, folderDataBids, folderSubnodeBids, folderParentNids);
    }
    if (StopRequested()) {
        Step("");
        Detail("");
        return true;
    }
    recoveryPass = true;
    Step("Step 2 of 6");
    Status("If you do not want to recover lost/deleted data then you can skip this process.");
    // Skipping is offered only if the quick pass put something in the tree and the caller did not
    // ask for the scan; otherwise a skip would leave nothing to show.
    bool empty = !tree_ || tree_->Children(sourceRoot_).empty();
    if (scanOption || empty) {
        Detail("Searching for Lost/Deleted folder(s) and item(s).");
    } else {
        Detail(
            "Searching for Lost/Deleted folder(s) and item(s). If you do not want to recover lost/deleted data then "
            "you can skip this process.");
        // Both ways out below must switch this off again.
        if (progress_) progress_->SetSkipMode(true);
    }
    scan.ScanStoreFile();
    // Read a second time because FindBlock can now answer from the scan as well.
    LoadNamedPropertyMap();
    if (StopRequested()) {
        Step("");
        Detail("");
        if (progress_) progress_->SetSkipMode(false);
        return true;
    }
    Step("Step 3 of 6...");
    BuildRecoveryFolderTree();
    if (progress_) progress_->SetSkipMode(false);
    Step("");
    Detail("");
    return true;
}

void CHalcinePstParser::LoadNamedPropertyMap() {
    // Cleared first, so a failed read leaves an empty map and not the names of an earlier load.
    named_.clear();
    PROPERTY_LIST props;
    if (!ReadNodeProperties(NID_NAME_TO_ID_MAP, 0, props)) return;
    Bytes guids, entries, strings;
    if (const PROPERTY_NODE* g = props.Find(0x0002)) guids = props.ValueBytes(*g);
    if (const PROPERTY_NODE* e = props.Find(0x0003)) entries = props.ValueBytes(*e);
    if (const PROPERTY_NODE* t = props.Find(0x0004)) strings = props.ValueBytes(*t);
    named_ = ParseNameIdStreams(guids, entries, strings);
}

// Joins three streams: 16-byte GUIDs, 8-byte entries and length-prefixed names. Entries that point
// outside the other streams are dropped, as is an incomplete record at the end.
std::vector<NamedProperty> CHalcinePstParser::ParseNameIdStreams(const Bytes& guids, const Bytes& entries,
                                                                 const Bytes& strings) {
    std::vector<NamedProperty> named;
    std::vector<std::string> guidTexts;
    for (size_t at = 0; at + 16 <= guids.size(); at += 16)
        guidTexts.push_back(mapi::Guid::FromBytes(guids.data() + at).ToLowerString());
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const uint8_t* e = entries.data() + at;
        NamedProperty np;
        uint32_t dw = mm::Get32(e);
        uint16_t g = mm::Get16(e + 4);
        // The low bit tells a string name from a number and the rest is the GUID index: 7 gives
        // index 3 and a string name.
        np.guidIndex = uint16_t(g >> 1);
        np.isString = (g & 1) != 0;
        // An entry with number 5 becomes property 0x8005.
        np.propertyId = uint16_t(0x8000 + mm::Get16(e + 6));
        // Indexes 1 and 2 are fixed sets that the GUID stream does not hold, so index 3 is its
        // first GUID. Index 0 is dropped.
        if (np.guidIndex == 1) np.guid = "{00020328-0000-0000-c000-000000000046}";
        else if (np.guidIndex == 2) np.guid = "{00020329-0000-0000-c000-000000000046}";
        else if (np.guidIndex >= 3 && size_t(np.guidIndex - 3) < guidTexts.size())
            np.guid = guidTexts[np.guidIndex - 3];
        else continue;
        if (np.isString) {
            // dwPropertyID is the offset of the name in the string stream.
            if (uint64_t(dw) + 4 > strings.size()) continue;
            // The check above leaves room for this length word and keeps the next subtraction from
            // wrapping. In a 20-byte stream, offset 8 allows a name of up to 8 bytes.
            uint32_t len = mm::Get32(strings.data() + dw);
            if (len > strings.size() - dw - 4) continue;
            np.name = PropertyText(0x001F, strings.data() + dw + 4, len);
        } else {
            np.lid = dw;
        }
        named.push_back(np);
    }
    return named;
}

// The pointer refers into named_, so it is invalid after the next LoadNamedPropertyMap.
const NamedProperty* CHalcinePstParser::FindNamed(uint16_t propertyId) const {
    for (const auto& n : named_)
        if (n.propertyId == propertyId) return &n;
    return nullptr;
}

// Maps a numeric name to the id this store gave it: 0x8205 becomes 0x8003 if the map says so, and
// stays 0x8205 without a match. The GUID is not compared, so the first entry with that number
// wins.
uint32_t CHalcinePstParser::ResolveNamedPropertyId(uint32_t lid) const {
    if (lid < 0x8000) return lid;
    for (const auto& n : named_)
        if (!n.isString && n.guidIndex >= 3 && n.lid == lid) return n.propertyId;
    return lid & 0xFFFF;
}

}  // namespace pstreader
