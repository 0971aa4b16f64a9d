// The node and block B-trees: page checks, lookups and whole-tree walks.
// Every walk keeps the pages it has visited and checks that each child page
// sits exactly one level below its parent, so a page that lists itself or an
// ancestor ends the walk instead of looping.
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "engine/pstreader/pst_parser.h"

namespace pstreader {

namespace {
constexpr unsigned kMaxLevels = 16;
}  // namespace

bool CHalcinePstParser::ReadPage(uint64_t offset, uint8_t* page) {
    const PageLayout& g = LayoutOf(variant_);
    if (offset == 0 || offset % 512 || offset >= fileSize_ || fileSize_ - offset < g.cbPage) return false;
    return file_.ReadAt(int64_t(offset), page, uint32_t(g.cbPage)) == g.cbPage;
}

bool CHalcinePstParser::CheckPageHeader(const uint8_t* page, bool blockTree, unsigned& cEnt, unsigned& cbEnt,
                                        unsigned& level) const {
    const PageLayout& g = LayoutOf(variant_);
    const pst::ndb::BtPageHeader h = pst::ndb::ReadBtPageHeader(page, variant_);
    if (h.ptype != (blockTree ? pst::ndb::ptypeBBT : pst::ndb::ptypeNBT)) return false;
    cEnt = h.cEnt;
    unsigned cMax = h.cEntMax;
    cbEnt = h.cbEnt;
    level = h.cLevel;
    bool nbtLeaf = !blockTree && level == 0;
    unsigned wantMax = nbtLeaf ? g.cNbtEntMax : g.cBtEntMax;
    unsigned wantCb = nbtLeaf ? g.cbNbtEnt : g.cbBtEnt;
    if (cMax != wantMax || cbEnt != wantCb || cEnt > cMax || level >= kMaxLevels) return false;
    if (size_t(cEnt) * cbEnt > g.cbRgEntries) cEnt = unsigned(g.cbRgEntries / cbEnt);
    if (cEnt > 255) cEnt = 255;
    return true;
}

bool CHalcinePstParser::FindBlock(uint64_t bid, uint64_t& offset, uint32_t& size) {
    if (FindBlockInTree(bid, offset, size)) return true;
    if (recoveryPass) return scan.FindBlockInScan(bid & ~1ull, offset, size);
    return false;
}

bool CHalcinePstParser::FindBlockInTree(uint64_t bid, uint64_t& offset, uint32_t& size) {
    bid &= ~1ull;
    bool ansi = variant_ == Variant::Ansi;
    const auto& be = BtEntryOf(variant_);
    if (ansi && (bid >> 32)) return false;
    std::vector<uint8_t> page(LayoutOf(variant_).cbPage);
    std::set<uint64_t> visited;
    uint64_t at = bbtRoot_;
    int expected = -1;
    while (true) {
        if (!visited.insert(at).second) {
            lastError_ = pst::Error::Damaged("block B-tree page lists itself", "BTENTRY", "BREF.ib");
            return false;
        }
        unsigned cEnt, cbEnt, level;
        if (!ReadPage(at, page.data()) || !CheckPageHeader(page.data(), true, cEnt, cbEnt, level)) return false;
        if (expected >= 0 && int(level) != expected) {
            lastError_ = pst::Error::Damaged("block B-tree page at a wrong level", "BTPAGE", "cLevel");
            return false;
        }
        if (level == 0) {
            for (unsigned i = 0; i < cEnt; ++i) {
                const uint8_t* e = page.data() + size_t(i) * cbEnt;
                uint64_t key = ReadBid(e + be.ibBid, variant_);
                if ((key & ~1ull) != bid) continue;
                offset = ReadBid(e + be.ibIb, variant_);
                size = ReadU16(e + be.ibCb);
                return true;
            }
            return false;
        }
        uint64_t child = 0;
        for (unsigned i = 0; i < cEnt; ++i) {
            const uint8_t* e = page.data() + size_t(i) * cbEnt;
            uint64_t key = ReadBid(e + be.ibBtkey, variant_);
            if (key > bid) break;
            child = ReadBid(e + be.ibBrefIb, variant_);
        }
        if (!child) return false;
        at = child;
        expected = int(level) - 1;
    }
}

bool CHalcinePstParser::FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub, uint64_t* parent) {
    if (nid >> 32) return false;
    const auto& ne = NbtEntryOf(variant_);
    const auto& be = BtEntryOf(variant_);
    std::vector<uint8_t> page(LayoutOf(variant_).cbPage);
    std::set<uint64_t> visited;
    uint64_t at = nbtRoot_;
    int expected = -1;
    while (true) {
        if (!visited.insert(at).second) {
            lastError_ = pst::Error::Damaged("node B-tree page lists itself", "BTENTRY", "BREF.ib");
            return false;
        }
        if (StopRequested()) return false;
        unsigned cEnt, cbEnt, level;
        if (!ReadPage(at, page.data()) || !CheckPageHeader(page.data(), false, cEnt, cbEnt, level)) return false;
        if (expected >= 0 && int(level) != expected) {
            lastError_ = pst::Error::Damaged("node B-tree page at a wrong level", "BTPAGE", "cLevel");
            return false;
        }
        if (level == 0) {
            for (unsigned i = 0; i < cEnt; ++i) {
                const uint8_t* e = page.data() + size_t(i) * cbEnt;
                if (ReadU32(e + ne.ibNid) != nid) continue;
                bidData = ReadBid(e + ne.ibBidData, variant_);
                bidSub = ReadBid(e + ne.ibBidSub, variant_);
                if (parent) *parent = ReadU32(e + ne.ibNidParent);
                return true;
            }
            return false;
        }
        uint64_t child = 0;
        for (unsigned i = 0; i < cEnt; ++i) {
            const uint8_t* e = page.data() + size_t(i) * cbEnt;
            uint64_t key = ReadBid(e + be.ibBtkey, variant_);
            if (key > nid) break;
            child = ReadBid(e + be.ibBrefIb, variant_);
        }
        if (!child) return false;
        at = child;
        expected = int(level) - 1;
    }
}

void CHalcinePstParser::EnumerateFolderMessages(uint64_t folderNid,
                                                const std::function<void(uint64_t, uint64_t, uint64_t)>& onMessage) {
    const auto& ne = NbtEntryOf(variant_);
    const auto& be = BtEntryOf(variant_);
    std::vector<uint8_t> page(LayoutOf(variant_).cbPage);
    std::set<uint64_t> visited;
    // Depth first, children in entry order: (page offset, expected level).
    std::vector<std::pair<uint64_t, int>> stack{{nbtRoot_, -1}};
    while (!stack.empty()) {
        auto [at, expected] = stack.back();
        stack.pop_back();
        if (!visited.insert(at).second || StopRequested()) continue;
        unsigned cEnt, cbEnt, level;
        if (!ReadPage(at, page.data()) || !CheckPageHeader(page.data(), false, cEnt, cbEnt, level)) continue;
        if (expected >= 0 && int(level) != expected) continue;
        if (level == 0) {
            for (unsigned i = 0; i < cEnt; ++i) {
                if (StopRequested()) return;
                const uint8_t* e = page.data() + size_t(i) * cbEnt;
                uint64_t nid = ReadU32(e + ne.ibNid);
                uint64_t parent = ReadU32(e + ne.ibNidParent);
                if (parent != folderNid || GetNidType(nid) != NID_TYPE_NORMAL_MESSAGE) continue;
                uint64_t data = ReadBid(e + ne.ibBidData, variant_);
                uint64_t sub = ReadBid(e + ne.ibBidSub, variant_);
                if (recoveryPass) existingMessages.push_back(data);
                onMessage(data, nid, sub);
            }
            continue;
        }
        for (unsigned i = cEnt; i-- > 0;) {
            const uint8_t* e = page.data() + size_t(i) * cbEnt;
            uint64_t child = ReadBid(e + be.ibBrefIb, variant_);
            if (child && child < fileSize_) stack.push_back({child, int(level) - 1});
        }
    }
}

void CHalcinePstParser::CollectFolderNodes(std::vector<uint64_t>& nids, std::vector<uint64_t>& dataBids,
                                           std::vector<uint64_t>& subnodeBids, std::vector<uint64_t>& parentNids) {
    Status("Please wait...");
    const auto& ne = NbtEntryOf(variant_);
    const auto& be = BtEntryOf(variant_);
    std::vector<uint8_t> page(LayoutOf(variant_).cbPage);
    for (bool blockTree : {false, true}) {
        if (blockTree && !recoveryPass) break;
        std::set<uint64_t> visited, queued{blockTree ? bbtRoot_ : nbtRoot_};
        std::vector<std::pair<uint64_t, int>> toVisit{{blockTree ? bbtRoot_ : nbtRoot_, -1}};
        for (size_t idx = 0; idx < toVisit.size(); ++idx) {
            if (StopRequested()) return;
            if (idx) Progress(int(idx * 100 / toVisit.size()));
            auto [at, expected] = toVisit[idx];
            if (!visited.insert(at).second) continue;
            if (recoveryPass) scan.knownPages.AppendU64(at);
            unsigned cEnt, cbEnt, level;
            if (!ReadPage(at, page.data()) || !CheckPageHeader(page.data(), blockTree, cEnt, cbEnt, level)) continue;
            if (expected >= 0 && int(level) != expected) continue;
            if (level == 0) {
                if (blockTree) {
                    scan.ReadBlockPage(page.data());
                } else if (recoveryPass) {
                    scan.ReadNodePage(page.data());
                } else {
                    for (unsigned i = 0; i < cEnt; ++i) {
                        const uint8_t* e = page.data() + size_t(i) * cbEnt;
                        uint64_t nid = ReadU32(e + ne.ibNid);
                        if (GetNidType(nid) != NID_TYPE_NORMAL_FOLDER) continue;
                        nids.push_back(nid);
                        dataBids.push_back(ReadBid(e + ne.ibBidData, variant_));
                        subnodeBids.push_back(ReadBid(e + ne.ibBidSub, variant_));
                        parentNids.push_back(ReadU32(e + ne.ibNidParent));
                    }
                }
                continue;
            }
            for (unsigned i = 0; i < cEnt; ++i) {
                if (StopRequested()) return;
                const uint8_t* e = page.data() + size_t(i) * cbEnt;
                uint64_t child = ReadBid(e + be.ibBrefIb, variant_);
                if (child && child < fileSize_ && queued.insert(child).second) toVisit.push_back({child, int(level) - 1});
            }
        }
    }
}

}  // namespace pstreader
