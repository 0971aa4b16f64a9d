/*
 * Keeps a store's nodes and blocks in two B-trees over one file: the NBT leads from a node id to
 * its data and subnode block ids, the BBT from a block id to its file offset, size and reference
 * count. Writing a block hands its bytes to the file layer and changes the BBT in memory; Commit
 * then writes the tree pages, the allocation maps and, last, the header that makes them reachable.
 * A failed write sets failed_, after which WriteBlock and Commit refuse; a failed read is only
 * kept in readError_.
 */
#include "platform/pst/ndb/node_database.h"

#include <cstring>

#include "platform/pst/encode/block_encoding.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::ndb {

namespace {
// Both trees fill at most 480 bytes of a 512-byte page with entries (15 * 32 and 20 * 24), which
// leaves room for the page's counts and trailer.
constexpr uint8_t kNbtEntrySize = 32;
constexpr uint8_t kNbtMax = 15;
constexpr uint8_t kBbtEntrySize = 24;
constexpr uint8_t kBbtMax = 20;
constexpr const NbtEntryLayout& kNbt = kNbtEntryUnicode;
constexpr const BtEntryLayout& kBbt = kBtEntryUnicode;
// The count a block with a single user carries. FreeBlock relies on it: a count of 3 drops to 2
// and the block stays, and the next call at 2 removes it.
constexpr uint16_t kNewBlockRefs = 2;
}  // namespace

// The page readers capture this, so the object must keep its address for as long as the trees use
// them.
NodeDatabase::NodeDatabase() : nbt_(ptypeNBT, kNbtEntrySize, kNbtMax), bbt_(ptypeBBT, kBbtEntrySize, kBbtMax) {
    // B-tree pages dropped from the trees' caches are read back from the file.
    auto readPage = [this](uint64_t ib, uint8_t* page) { return io_.Read(ib, page, kPageSize); };
    nbt_.SetPageReader(readPage);
    bbt_.SetPageReader(readPage);
    // Block ids start at 4 and grow by 4, which keeps the two low bits free for flags and leaves 0
    // to mean no block.
    header_.bidNextB = 4;
    header_.bidNextP = 1;
    header_.dwUnique = 1;
    // Each counter holds the last index handed out, so the first id allocated for an ordinary type
    // has index 0x401.
    header_.rgnid.fill(0x400);
    header_.rgnid[NID_TYPE_SEARCH_FOLDER] = 0x4000;
    header_.rgnid[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
    header_.rgnid[NID_TYPE_ASSOC_MESSAGE] = 0x8000;
}

// Returns false so that a caller can return the call itself. A later failure replaces the message,
// but failed_ stays set.
bool NodeDatabase::Fail(const std::string& what) {
    failed_ = true;
    error_ = what;
    return false;
}

// The header area holds only zeros until the first Commit; before that, Open would refuse the file
// for its missing magic.
bool NodeDatabase::Create(const std::string& path, std::string* err) {
    if (!io_.Create(path, err)) return false;
    // Reserve the header area so the file is never shorter than its maps.
    Bytes zeros(kFirstAMapOffset, 0);
    if (!io_.Write(0, zeros.data(), zeros.size()) || !WriteDList() || !io_.Flush()) {
        if (err) *err = "cannot write \"" + path + "\": " + io_.Error();
        return false;
    }
    return true;
}

bool NodeDatabase::WriteDList() {
    uint8_t page[kPageSize];
    std::memset(page, 0, sizeof page);
    // The page takes its id from the same counter as the B-tree pages, but sits at a fixed offset
    // and not in allocated space.
    uint64_t bid = header_.bidNextP++;
    FinishPage(page, ptypeDL, bid, kDListOffset);
    return io_.Write(kDListOffset, page, kPageSize);
}

// Stores one block and returns its id, or 0 on failure. The id and the place are chosen first,
// because the encoding depends on the id and the tail on both.
uint64_t NodeDatabase::WriteBlock(const uint8_t* data, size_t cb, bool internal) {
    if (failed_) return 0;
    if (cb > kMaxBlockData) {
        Fail("block too large");
        return 0;
    }
    uint64_t bid = header_.bidNextB | (internal ? kBidInternal : 0);
    header_.bidNextB += 4;
    uint64_t size = BlockDiskSize(cb);
    uint64_t ib = alloc_.AllocateBlock(size, appendBlocks_);
    Bytes encoded;
    // Internal blocks stay plain, and ReadBlock tells them apart by the same id flag. The caller's
    // bytes are const, so the encoding works on a copy.
    if (!internal && header_.bCryptMethod != NDB_CRYPT_NONE) {
        encoded.assign(data, data + cb);
        encode::EncodeBlock(encode::Method(header_.bCryptMethod), encoded.data(), cb, bid);
        data = encoded.data();
    }
    uint8_t tail[kMaxBlockTail];
    // The tail is built from the encoded bytes: ReadBlock compares the checksum before it decodes.
    size_t tailSize = BuildBlockTailInto(data, cb, bid, ib, tail);
    if (!io_.Write2(ib, data, cb, tail, tailSize)) {
        Fail("write failed: " + io_.Error());
        return 0;
    }
    uint8_t e[kBbtEntrySize] = {};
    Put64(e + kBbt.ibBid, bid);
    Put64(e + kBbt.ibIb, ib);
    Put16(e + kBbt.ibCb, uint16_t(cb));
    Put16(e + kBbt.ibCRef, kNewBlockRefs);
    bbt_.Upsert(e);
    return bid;
}

// Gives up one reference to a block. Id 0 and ids missing from the BBT are ignored, so callers may
// pass empty references.
void NodeDatabase::FreeBlock(uint64_t bid) {
    if (!bid) return;
    const uint8_t* e = bbt_.Find(bid);
    if (!e) return;
    if (uint16_t refs = Get16(e + kBbt.ibCRef); refs > kNewBlockRefs) {
        // Outlook shares blocks between nodes (a new folder's tables use the
        // templates' blocks): the block stays for the others.
        uint8_t copy[kBbtEntrySize];
        std::memcpy(copy, e, kBbtEntrySize);
        Put16(copy + kBbt.ibCRef, uint16_t(refs - 1));
        bbt_.Upsert(copy);
        return;
    }
    // Offset and size are taken from the entry before Erase removes it.
    uint64_t ib = Get64(e + kBbt.ibIb);
    uint16_t cb = Get16(e + kBbt.ibCb);
    alloc_.FreeBlock(ib, BlockDiskSize(cb));
    bbt_.Erase(bid);
}

// Inserts the node or replaces the entry with the same id. NoteNid keeps AllocateNid from later
// handing out an id the caller chose here.
void NodeDatabase::SetNode(const NodeEntry& n) {
    uint8_t e[kNbtEntrySize] = {};
    Put64(e + kNbt.ibNid, n.nid);
    Put64(e + kNbt.ibBidData, n.bidData);
    Put64(e + kNbt.ibBidSub, n.bidSub);
    Put32(e + kNbt.ibNidParent, n.nidParent);
    nbt_.Upsert(e);
    NoteNid(n.nid);
}

bool NodeDatabase::FindNode(uint32_t nid, NodeEntry* out) const {
    const uint8_t* e = nbt_.Find(nid);
    if (!e) return false;
    // A null out turns the call into a plain test for existence.
    if (out) {
        out->nid = nid;
        out->bidData = Get64(e + kNbt.ibBidData);
        out->bidSub = Get64(e + kNbt.ibBidSub);
        out->nidParent = Get32(e + kNbt.ibNidParent);
    }
    return true;
}

// Removes only the NBT entry. The node's blocks keep their references until the caller releases
// them with FreeTree.
bool NodeDatabase::EraseNode(uint32_t nid) { return nbt_.Erase(nid); }

void NodeDatabase::ForEachNode(const std::function<void(const NodeEntry&)>& fn) const {
    nbt_.ForEach([&](const uint8_t* e) {
        NodeEntry n;
        // SetNode stores the id as an eight-byte key; the node id is its low half.
        n.nid = Get32(e + kNbt.ibNid);
        n.bidData = Get64(e + kNbt.ibBidData);
        n.bidSub = Get64(e + kNbt.ibBidSub);
        n.nidParent = Get32(e + kNbt.ibNidParent);
        fn(n);
    });
}

bool NodeDatabase::Open(const std::string& path, std::string* err) {
    // Closing the file also gives up its exclusive lock, so a refused store can be opened again.
    auto fail = [&](const std::string& why) {
        if (err) *err = "\"" + path + "\": " + why;
        io_.Close();
        return false;
    };
    if (!io_.Open(path, err)) return false;
    uint64_t length = io_.Length();
    uint8_t h[Header::kSize];
    if (length < kFirstAMapOffset + kPageSize || !io_.Read(0, h, sizeof h)) return fail("not a PST or OST store");
    std::string why;
    if (!header_.Parse(h, &why)) return fail(why);
    const Root& r = header_.root;
    // The last map must lie a whole number of coverages past the first one, and inside the file.
    // The test against kFirstAMapOffset comes first because the subtraction is unsigned and would
    // wrap.
    if (r.ibFileEof > length || r.ibAMapLast < kFirstAMapOffset || (r.ibAMapLast - kFirstAMapOffset) % kAMapCoverage ||
        r.ibAMapLast >= r.ibFileEof)
        return fail("the header's file size or allocation map is damaged");
    // A last map at kFirstAMapOffset gives 1 region, one coverage further gives 2.
    // RegionStart(regions) is thus the first byte that no map covers.
    size_t regions = size_t((r.ibAMapLast - kFirstAMapOffset) / kAMapCoverage) + 1;
    if (AllocationMap::RegionStart(regions) < r.ibFileEof) return fail("the file outgrows its allocation maps");
    auto readPage = [this](uint64_t ib, uint8_t* page) { return io_.Read(ib, page, kPageSize); };
    if (!nbt_.Load(r.brefNbt, readPage, &why) || !bbt_.Load(r.brefBbt, readPage, &why)) return fail(why);
    alloc_.AMap().Load(regions, r.ibFileEof, r.fAMapValid != 0, readPage);
    alloc_.Resume(r.ibFileEof);
    // From here on Commit syncs before and after it writes the header.
    opened_ = true;
    return true;
}

// Returns 0 for a block the BBT does not list.
uint16_t NodeDatabase::RefCount(uint64_t bid) const {
    const uint8_t* e = bbt_.Find(bid);
    return e ? Get16(e + kBbt.ibCRef) : 0;
}

// Reads the whole block with padding and trailer into out, checks it against its BBT entry and
// trims it to its data. After a failure out may hold unchecked bytes and must not be used. The
// lowest id bit is no part of the BBT key and is masked off.
bool NodeDatabase::ReadBlock(uint64_t bid, Bytes& out) {
    const uint8_t* e = bbt_.Find(bid & ~uint64_t(1));
    if (!e) return ReadFailed(pst::Error::NotFound("block not found", "BBTENTRY", "BREF.bid"));
    uint64_t ib = Get64(e + kBbt.ibIb);
    uint16_t cb = Get16(e + kBbt.ibCb);
    if (cb > kMaxBlockData) return ReadFailed(pst::Error::Damaged("block too large", "BBTENTRY", "cb"));
    out.resize(BlockDiskSize(cb));
    if (!io_.Read(ib, out.data(), out.size()))
        return ReadFailed(pst::Error::Io("cannot read the block at " + std::to_string(ib) + ": " + io_.Error()));
    // The trailer ends the padded block, so it is found from the size on disk and not from cb.
    const uint8_t* t = out.data() + out.size() - kBlockTrailerSize;
    const PageLayout& L = UnicodeLayout();
    if (Get16(t + L.ibTrailerCb) != cb)
        return ReadFailed(pst::Error::Damaged("block trailer does not match", "BLOCKTRAILER", "cb"));
    // Compared with the id in the BBT, since the caller's id may have its lowest bit set.
    if (Get64(t + L.ibTrailerBid) != Get64(e + kBbt.ibBid))
        return ReadFailed(pst::Error::Damaged("block trailer does not match", "BLOCKTRAILER", "bid"));
    if (Get32(t + L.ibTrailerCrc) != ComputeCrc(out.data(), cb))
        return ReadFailed(pst::Error::Damaged("block checksum does not match", "BLOCKTRAILER", "dwCRC"));
    out.resize(cb);
    // Decoding needs the id the block was encoded with, again the one from the BBT.
    if (!IsInternalBid(bid) && header_.bCryptMethod != NDB_CRYPT_NONE)
        encode::DecodeBlock(encode::Method(header_.bCryptMethod), out.data(), out.size(), Get64(e + kBbt.ibBid));
    return true;
}

bool NodeDatabase::ReadFailed(pst::Error why) {
    readError_ = std::move(why);
    return false;
}

// Collects a node's data blocks in order. Id 0 is an empty tree and succeeds; a plain data block
// is the single leaf. On failure, leaves may already hold the blocks read so far.
bool NodeDatabase::ReadDataTree(uint64_t bid, std::vector<Bytes>& leaves) {
    leaves.clear();
    if (!bid) return true;
    Bytes b;
    if (!ReadBlock(bid, b)) return false;
    if (!IsInternalBid(bid)) {
        leaves.push_back(std::move(b));
        return true;
    }
    pst::Error why;
    XBlockView root;
    if (!ParseXBlock(b.data(), b.size(), Format::Unicode, false, root, &why)) return ReadFailed(why);
    std::vector<uint64_t> bids;
    // A level 2 root lists further list blocks; their leaf ids are joined in order, so both shapes
    // end in one flat list. Demanding level 1 of each child bounds the depth.
    if (root.level == 2) {
        for (uint64_t x : root.bids) {
            Bytes xb;
            XBlockView child;
            if (!IsInternalBid(x))
                return ReadFailed(pst::Error::Damaged("data tree lists a data block", "XXBLOCK", "rgbid"));
            if (!ReadBlock(x, xb)) return false;
            if (!ParseXBlock(xb.data(), xb.size(), Format::Unicode, false, child, &why)) return ReadFailed(why);
            if (child.level != 1)
                return ReadFailed(pst::Error::Damaged("data tree block at a wrong level", "XBLOCK", "cLevel"));
            bids.insert(bids.end(), child.bids.begin(), child.bids.end());
        }
    } else {
        bids = std::move(root.bids);
    }
    for (uint64_t leaf : bids) {
        Bytes lb;
        if (IsInternalBid(leaf))
            return ReadFailed(pst::Error::Damaged("data tree leaf is an internal block", "XBLOCK", "rgbid"));
        if (!ReadBlock(leaf, lb)) return false;
        leaves.push_back(std::move(lb));
    }
    return true;
}

// Gathers the entries of a one- or two-level subnode tree. Blocks, when given, receives the ids of
// the tree's own blocks, not those the entries refer to; unlike entries it is not cleared first.
bool NodeDatabase::ReadSubnodeTree(uint64_t bid, std::vector<SlEntry>& entries, std::vector<uint64_t>* blocks) {
    entries.clear();
    bid &= ~uint64_t(1);
    if (!bid) return true;
    Bytes b;
    if (!ReadBlock(bid, b)) return false;
    pst::Error why;
    SubnodeBlockView top;
    if (!ParseSubnodeBlock(b.data(), b.size(), Format::Unicode, top, &why)) return ReadFailed(why);
    if (blocks) blocks->push_back(bid);
    if (top.level == 0) {
        entries = std::move(top.entries);
        return true;
    }
    for (const SiEntry& si : top.children) {
        Bytes sl;
        SubnodeBlockView leaf;
        if (!ReadBlock(si.bid, sl)) return false;
        if (!ParseSubnodeBlock(sl.data(), sl.size(), Format::Unicode, leaf, &why)) return ReadFailed(why);
        if (leaf.level != 0)
            return ReadFailed(pst::Error::Damaged("subnode block at a wrong level", "SIBLOCK", "cLevel"));
        if (blocks) blocks->push_back(si.bid);
        entries.insert(entries.end(), leaf.entries.begin(), leaf.entries.end());
    }
    return true;
}

void NodeDatabase::FreeTree(uint64_t bid) { FreeTreeAt(bid, 0); }

// Releases a block and, when this drops its last user, what it refers to. Children go first,
// because ReadBlock needs the parent's BBT entry. If the block cannot be read or its count
// overruns its size, only the block itself is released. The depth limit ends the descent if blocks
// refer to each other in a circle.
void NodeDatabase::FreeTreeAt(uint64_t bid, int depth) {
    bid &= ~uint64_t(1);
    if (!bid) return;
    // A shared block loses one reference; what it refers to stays with it.
    if (IsInternalBid(bid) && RefCount(bid) <= kNewBlockRefs && depth < 64) {
        Bytes b;
        if (ReadBlock(bid, b) && b.size() >= 8) {
            size_t n = Get16(b.data() + kIbCEnt);
            if (b[kIbBtype] == kBtypeXBlock && kIbRgbid + 8 * n <= b.size()) {
                // Both list levels hold plain eight-byte ids, so the level need not be checked;
                // three ids take 24 bytes after kIbRgbid.
                for (size_t i = 0; i < n; ++i) FreeTreeAt(Get64(b.data() + kIbRgbid + 8 * i), depth + 1);
            } else if (b[kIbBtype] == kBtypeSubnode && b[kIbCLevel] == 0 && kIbRgbid + 24 * n <= b.size()) {
                for (size_t i = 0; i < n; ++i) {
                    // Each 24-byte entry has its data tree at byte 8 and its nested subnode tree
                    // at byte 16. Either may be 0, which the recursion ignores.
                    const uint8_t* e = b.data() + kIbRgbid + 24 * i;
                    FreeTreeAt(Get64(e + 8), depth + 1);
                    FreeTreeAt(Get64(e + 16), depth + 1);
                }
            } else if (b[kIbBtype] == kBtypeSubnode && b[kIbCLevel] == 1 && kIbRgbid + 16 * n <= b.size()) {
                // An upper-level entry takes 16 bytes, with the child's id in the second eight.
                for (size_t i = 0; i < n; ++i) FreeTreeAt(Get64(b.data() + kIbRgbid + 16 * i + 8), depth + 1);
            }
        }
    }
    FreeBlock(bid);
}

uint32_t NodeDatabase::AllocateNid(uint8_t type) {
    // Counts up before use: the first normal message of a new store gets index 0x10001. The mask
    // keeps the type within the 32 counters.
    uint32_t index = ++header_.rgnid[type & 0x1F];
    return MakeNid(type, index);
}

// Raises a type's counter to an index used from outside. With the counter at 0x400, index 0x450
// moves it there and the next allocation gets 0x451.
void NodeDatabase::NoteNid(uint32_t nid) {
    uint8_t type = NidTypeOf(nid);
    uint32_t index = NidIndexOf(nid);
    // Fixed low ids of the store's internal nodes do not move the high-water marks.
    if (index > header_.rgnid[type] && index >= 0x400) header_.rgnid[type] = index;
}

bool NodeDatabase::Commit() {
    if (failed_) return false;
    // A B-tree page that could not be read back means a lost change or lookup.
    if (nbt_.Failed() || bbt_.Failed())
        return Fail("cannot read the store's index: " + (nbt_.Failed() ? nbt_.Error() : bbt_.Error()));
    // Gives each rewritten tree page a new id and a new place, so the pages the old header points
    // at stay as they were. An oldIb of 0 means there is no earlier place to free.
    auto place = [this](uint64_t oldIb) {
        if (oldIb) alloc_.FreePage(oldIb);
        Bref r;
        r.bid = header_.bidNextP++;
        r.ib = alloc_.AllocatePage();
        return r;
    };
    auto write = [this](uint64_t ib, const uint8_t* page) { return io_.Write(ib, page, kPageSize); };
    // The BBT does not list B-tree pages, so the NBT and BBT can be written in any order.
    if (!nbt_.Commit(place, write) || !bbt_.Commit(place, write)) return Fail("write failed: " + io_.Error());
    for (uint64_t ib : nbt_.TakeOrphanedPages()) alloc_.FreePage(ib);
    for (uint64_t ib : bbt_.TakeOrphanedPages()) alloc_.FreePage(ib);
    // The maps follow the last page allocation, so that they include the new tree pages.
    if (!alloc_.AMap().WriteDirty(io_)) return Fail("write failed: " + io_.Error());

    header_.root.ibFileEof = alloc_.FileEof();
    header_.root.ibAMapLast = alloc_.AMap().LastAMapOffset();
    // The maps count whole regions, so the part of the last region past the end of the file is
    // taken off. With 150000 bytes free and the file ending 100000 short of the region's end,
    // 50000 is stored.
    header_.root.cbAMapFree = alloc_.AMap().FreeBytes() -
                              (AllocationMap::RegionStart(alloc_.AMap().RegionCount()) - alloc_.FileEof());
    header_.root.cbPMapFree = 0;
    header_.root.brefNbt = nbt_.RootRef();
    header_.root.brefBbt = bbt_.RootRef();
    header_.root.fAMapValid = VALID_AMAP2;
    ++header_.dwUnique;
    // One Flush sorts its writes by offset and would put the header, at offset 0, first; hence the
    // separate Flush calls before and after it. A newly created store skips the syncs here and
    // gets its sync in Close.
    uint8_t h[Header::kSize];
    header_.Serialize(h);
    // The AMaps cover whole regions; the file must reach the end of the last
    // written structure, which FileEof already is.
    // Everything the header points at is in the file before the header is.
    // An updated store must never be left with a header that points at data
    // which did not reach the disk, nor lose the header of a commit whose
    // freed space is about to be reused.
    if (!io_.Flush() || (opened_ && !io_.Sync()) || !io_.Write(0, h, sizeof h) || !io_.Flush() ||
        (opened_ && !io_.Sync()))
        return Fail("write failed: " + io_.Error());
    // Space freed before this commit may be reused only now, since the previous header could still
    // refer to it.
    alloc_.ReleasePending();
    return true;
}

// Does not commit: tree changes since the last Commit are dropped. The file is closed even if the
// sync fails, and an earlier failure still makes the result false.
bool NodeDatabase::Close() {
    bool ok = !failed_;
    if (io_.IsOpen()) {
        if (!io_.Sync()) ok = Fail("sync failed: " + io_.Error());
        if (!io_.Close()) ok = Fail("close failed: " + io_.Error());
    }
    return ok;
}

}  // namespace pst::ndb
