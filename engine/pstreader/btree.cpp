// The node and block B-trees, read through the platform's read-only view: lookups
// and the two whole-tree walks (a folder's messages, every folder node). Every
// walk keeps the pages it has visited and checks that each child page sits
// exactly one level below its parent, so a page that lists itself or an ancestor
// ends the walk instead of looping.
#include <set>
#include <utility>

#include "engine/pstreader/pst_parser.h"

namespace pstreader {

// Rebuilds the view from the current variant, file size, tree roots and header end, so call it
// again after changing them and before the next lookup or walk. Both callbacks capture this, so
// the view must not be used after the parser is gone.
void CHalcinePstParser::ResetView() {
    view_ = pst::ndb::StoreView(
        [this](uint64_t ib, uint8_t* out, size_t n) -> size_t { return file_.ReadAt(int64_t(ib), out, uint32_t(n)); },
        variant_, fileSize_);
    view_.SetRoots(nbtRoot_, bbtRoot_);
    view_.SetHeaderEof(fileEof_);
    view_.SetStop([this] { return StopRequested(); });
}

// The block tree is asked first, and the scan's findings are used only in the recovery pass, with
// bit 0 of the id cleared (0x25 is looked up as 0x24). A tree miss sets lastError_ even if the
// scan then succeeds, so read the error only after a false result.
bool CHalcinePstParser::FindBlock(uint64_t bid, uint64_t& offset, uint32_t& size) {
    if (FindBlockInTree(bid, offset, size)) return true;
    if (recoveryPass) return scan.FindBlockInScan(bid & ~1ull, offset, size);
    return false;
}

// On failure the reason goes to lastError_ and the outputs keep their old values.
bool CHalcinePstParser::FindBlockInTree(uint64_t bid, uint64_t& offset, uint32_t& size) {
    pst::ndb::BbtEntry e;
    pst::Error why;
    if (!view_.FindBlock(bid, e, &why)) {
        lastError_ = why;
        return false;
    }
    offset = e.ib;
    size = e.cb;
    return true;
}

bool CHalcinePstParser::FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub, uint64_t* parent) {
    pst::ndb::NbtEntry e;
    pst::Error why;
    if (!view_.FindNode(nid, e, &why)) {
        lastError_ = why;
        return false;
    }
    bidData = e.bidData;
    bidSub = e.bidSub;
    if (parent) *parent = e.nidParent;
    return true;
}

// Finds a folder's messages by the parent id in the leaf entries, not through the folder's
// contents table, so one call walks the whole node tree however few messages match.
void CHalcinePstParser::EnumerateFolderMessages(uint64_t folderNid,
                                                const std::function<void(uint64_t, uint64_t, uint64_t)>& onMessage) {
    pst::ndb::BtPage page;
    std::set<uint64_t> visited;
    // Depth first, children in entry order: (page offset, expected level).
    std::vector<std::pair<uint64_t, int>> stack{{nbtRoot_, -1}};
    while (!stack.empty()) {
        auto [at, expected] = stack.back();
        stack.pop_back();
        if (!visited.insert(at).second || StopRequested()) continue;
        // An unreadable page loses just its own subtree; the siblings already on the stack are
        // still walked.
        if (!view_.ReadPage(at, false, page)) continue;
        // The root carries -1, so its level is taken as found. A root at level 2 makes its
        // children expect 1 and theirs 0.
        if (expected >= 0 && int(page.level) != expected) continue;
        if (page.level == 0) {
            for (unsigned i = 0; i < page.cEnt; ++i) {
                if (StopRequested()) return;
                const pst::ndb::NbtEntry e = view_.NodeAt(page, i);
                if (e.nidParent != folderNid || GetNidType(e.nid) != NID_TYPE_NORMAL_MESSAGE) continue;
                if (recoveryPass) existingMessages.push_back(e.bidData);
                onMessage(e.bidData, e.nid, e.bidSub);
            }
            continue;
        }
        // Pushed last to first because the stack pops the newest entry: children 0, 1, 2 go on as
        // 2, 1, 0 and come off in entry order.
        for (unsigned i = page.cEnt; i-- > 0;) {
            uint64_t child = view_.ChildAt(page, i).ib;
            if (child && child < fileSize_) stack.push_back({child, int(page.level) - 1});
        }
    }
}

// Walks breadth first. In the quick pass it appends to the four lists in step, so index i
// describes the same folder in each. In the recovery pass it leaves them alone, hands the leaf
// pages to the scan and then walks the block tree too.
void CHalcinePstParser::CollectFolderNodes(std::vector<uint64_t>& nids, std::vector<uint64_t>& dataBids,
                                           std::vector<uint64_t>& subnodeBids, std::vector<uint64_t>& parentNids) {
    Status("Please wait...");
    pst::ndb::BtPage page;
    for (bool blockTree : {false, true}) {
        if (blockTree && !recoveryPass) break;
        // queued keeps a child listed by two parents from being added twice, which bounds the
        // growth of toVisit.
        std::set<uint64_t> visited, queued{blockTree ? bbtRoot_ : nbtRoot_};
        std::vector<std::pair<uint64_t, int>> toVisit{{blockTree ? bbtRoot_ : nbtRoot_, -1}};
        for (size_t idx = 0; idx < toVisit.size(); ++idx) {
            if (StopRequested()) return;
            // The list grows during the walk, so the percentage can fall: page 1 of 10 gives 10,
            // page 5 of 200 gives 2.
            if (idx) Progress(int(idx * 100 / toVisit.size()));
            // This must stay a copy, because the push_back below can reallocate toVisit.
            auto [at, expected] = toVisit[idx];
            if (!visited.insert(at).second) continue;
            // Recorded before the read, so a page that turns out to be damaged also counts as
            // known.
            if (recoveryPass) scan.knownPages.AppendU64(at);
            if (!view_.ReadPage(at, blockTree, page)) continue;
            if (expected >= 0 && int(page.level) != expected) continue;
            if (page.level == 0) {
                if (blockTree) {
                    scan.ReadBlockPage(page.bytes);
                } else if (recoveryPass) {
                    scan.ReadNodePage(page.bytes);
                } else {
                    for (unsigned i = 0; i < page.cEnt; ++i) {
                        const pst::ndb::NbtEntry e = view_.NodeAt(page, i);
                        if (GetNidType(e.nid) != NID_TYPE_NORMAL_FOLDER) continue;
                        nids.push_back(e.nid);
                        dataBids.push_back(e.bidData);
                        subnodeBids.push_back(e.bidSub);
                        parentNids.push_back(e.nidParent);
                    }
                }
                continue;
            }
            for (unsigned i = 0; i < page.cEnt; ++i) {
                if (StopRequested()) return;
                uint64_t child = view_.ChildAt(page, i).ib;
                if (child && child < fileSize_ && queued.insert(child).second)
                    toVisit.push_back({child, int(page.level) - 1});
            }
        }
    }
}

}  // namespace pstreader
