// A read-only view of a store's node and block B-trees, for reading a store that
// something else may own: nothing is locked and nothing is read up front; a page is
// read when a lookup or walk reaches it and dropped after. Every format is read
// (ANSI, Unicode, 4 KB pages). A damaged page ends the path through it: a lookup
// fails with the reason, a walk skips that page and goes on with the others.
//
// NodeDatabase and BTree open a store for update instead (locked, every page read
// and checked first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pst/ndb/error.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

// One B-tree page as read, its BTPAGE counts checked. cEnt is cut to what the
// page can hold.
struct BtPage {
    uint8_t bytes[4096];
    unsigned cEnt = 0, cbEnt = 0, level = 0;
    const uint8_t* Entry(unsigned i) const { return bytes + size_t(i) * cbEnt; }
};

// BTENTRY of an intermediate page: the lowest key below it and where its page is.
struct BtEntry {
    uint64_t btkey = 0, ib = 0;
};
// BBTENTRY: a block's id, place and stored size.
struct BbtEntry {
    uint64_t bid = 0, ib = 0;
    uint16_t cb = 0;
};
// NBTENTRY: a node, its data and subnode blocks and its parent.
struct NbtEntry {
    uint64_t nid = 0, bidData = 0, bidSub = 0, nidParent = 0;
};

class StoreView {
public:
    // Reads `n` bytes at `ib`; returns how many it read.
    using ReadFn = std::function<size_t(uint64_t ib, uint8_t* out, size_t n)>;
    // Polled before each page of a lookup; true ends the lookup.
    using StopFn = std::function<bool()>;

    StoreView() = default;
    StoreView(ReadFn read, Format format, uint64_t fileSize)
        : read_(std::move(read)), format_(format), fileSize_(fileSize) {}
    void SetFormat(Format f) { format_ = f; }
    void SetFileSize(uint64_t size) { fileSize_ = size; }
    // ROOT.ibFileEof: a file shorter than this is a copy cut short.
    void SetHeaderEof(uint64_t eof) { headerEof_ = eof; }
    // "the store is cut short (N of M bytes)"
    std::string CutShortText() const;
    // The ib of the two root pages (ROOT.BREFNBT.ib and ROOT.BREFBBT.ib).
    void SetRoots(uint64_t nbtRoot, uint64_t bbtRoot) { nbtRoot_ = nbtRoot, bbtRoot_ = bbtRoot; }
    void SetStop(StopFn stop) { stop_ = std::move(stop); }
    Format GetFormat() const { return format_; }
    uint64_t NbtRoot() const { return nbtRoot_; }
    uint64_t BbtRoot() const { return bbtRoot_; }

    // The page at `ib` of the block (or node) B-tree. False when it lies outside
    // the file, cannot be read, is no page of that tree (PAGETRAILER.ptype), or its
    // cEntMax, cbEnt or cLevel are not those of such a page.
    bool ReadPage(uint64_t ib, bool blockTree, BtPage& page, pst::Error* err = nullptr) const;

    // Entry `i` of a page read with ReadPage.
    BtEntry ChildAt(const BtPage& page, unsigned i) const;
    BbtEntry BlockAt(const BtPage& page, unsigned i) const;
    NbtEntry NodeAt(const BtPage& page, unsigned i) const;

    // Lookups from the root down, one page per level; each page must sit one
    // level below its parent and none may come twice. False when the key is not
    // there (NotFound) or the path to it is damaged (Damaged), with the reason.
    // The low bit of a BID (its reference count bit) is ignored.
    bool FindBlock(uint64_t bid, BbtEntry& out, pst::Error* err = nullptr) const;
    bool FindNode(uint64_t nid, NbtEntry& out, pst::Error* err = nullptr) const;

    // The largest block read, stored or inflated.
    static constexpr size_t kMaxBlockBytes = 65536;
    // The bytes of a block as stored (not decoded, not inflated) and, in 4 KB stores,
    // the size its BLOCKTRAILER.cbInflated claims (else its stored size). False when
    // the block is too large or outside the file (CutShort when the file ends before
    // ROOT.ibFileEof and the block lay before it) or cannot be read.
    bool ReadBlockAt(const BbtEntry& e, std::vector<uint8_t>& out, uint32_t* inflatedSize,
                     pst::Error* err = nullptr) const;
    // Looks the block up, then reads it.
    bool ReadBlock(uint64_t bid, std::vector<uint8_t>& out, uint32_t* inflatedSize, pst::Error* err = nullptr) const;

private:
    uint64_t Bid(const uint8_t* p) const;
    // Descends from `root` to the leaf that would hold `key`.
    bool Descend(uint64_t key, bool blockTree, BtPage& leaf, pst::Error* err) const;

    ReadFn read_;
    StopFn stop_;
    Format format_ = Format::Unicode;
    uint64_t fileSize_ = 0;
    uint64_t headerEof_ = 0;
    uint64_t nbtRoot_ = 0, bbtRoot_ = 0;
};

}  // namespace pst::ndb
