// The node database: a file of blocks and nodes indexed by the two B-trees.
// Writes go to fresh space; Commit writes the changed B-tree pages and
// allocation maps and then the header, which makes the new state current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "platform/pst/ndb/amap.h"
#include "platform/pst/ndb/block.h"
#include "platform/pst/ndb/btree.h"
#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/error.h"
#include "platform/pst/ndb/file_io.h"
#include "platform/pst/ndb/header.h"

namespace pst::ndb {

struct NodeEntry {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

class NodeDatabase {
public:
    NodeDatabase();
    bool Create(const std::string& path, std::string* err);
    // Opens an existing Unicode store for update: its header, both B-trees and
    // its allocation maps are read. Commits are then durable (see Commit).
    bool Open(const std::string& path, std::string* err);
    bool Opened() const { return opened_; }
    uint8_t BlockEncoding() const { return header_.bCryptMethod; }

    // Reads a block (decoded when it is an encoded data block); false when the
    // block is unknown or damaged, with the reason in ReadError().
    bool ReadBlock(uint64_t bid, Bytes& out);
    // The leaves of a node's data (one block or an XBLOCK/XXBLOCK tree), decoded.
    bool ReadDataTree(uint64_t bid, std::vector<Bytes>& leaves);
    // A subnode tree (SLBLOCK, or SIBLOCK above SLBLOCKs) as its entries; the
    // ids of its own blocks are added to `blocks` when given.
    bool ReadSubnodeTree(uint64_t bid, std::vector<SlEntry>& entries, std::vector<uint64_t>* blocks = nullptr);
    // Drops a data tree or subnode tree and, below a block that is not shared,
    // everything it refers to.
    void FreeTree(uint64_t bid);
    // Why the last ReadBlock, ReadDataTree or ReadSubnodeTree that failed did.
    const pst::Error& ReadError() const { return readError_; }

    // Writes one block and returns its id (0 on failure, see Error()).
    uint64_t WriteBlock(const uint8_t* data, size_t cb, bool internal);
    uint64_t WriteBlock(const Bytes& b, bool internal) { return WriteBlock(b.data(), b.size(), internal); }
    // Drops one reference to a block; with none left, the block goes and its
    // space is reused once the next commit is on disk.
    void FreeBlock(uint64_t bid);
    // While set, new blocks go to the end of the file (new items then always
    // lengthen it; space freed by rewritten tables is reused for tables).
    void SetAppendBlocks(bool on) { appendBlocks_ = on; }
    // Encodes every external data block with this bCryptMethod (0 none,
    // 1 permutative, 2 cyclic) and records it in the header.
    void SetBlockEncoding(uint8_t method) { header_.bCryptMethod = method; }

    void SetNode(const NodeEntry& e);
    bool FindNode(uint32_t nid, NodeEntry* out) const;
    bool EraseNode(uint32_t nid);
    // Visits every node in id order.
    void ForEachNode(const std::function<void(const NodeEntry&)>& fn) const;

    // A new node id of the given type.
    uint32_t AllocateNid(uint8_t type);
    // Records that `nid` is in use (ids made from another id's index).
    void NoteNid(uint32_t nid);

    // Makes the changes current: new blocks and B-tree pages (all in free or
    // appended space) and the allocation maps are written, then the header,
    // which alone switches the store to its new state. For a store opened for
    // update the file is synced before and after the header is written.
    bool Commit();
    bool Close();
    // Commits reach the file on a thread of their own, in order, while the caller
    // goes on (see FileIo::WriteBehind); a write that fails shows at a later
    // commit, at WhenWritten and at Close.
    void WriteBehind() { io_.WriteBehind(); }
    // DONE runs once every commit made so far is in the file (or failed).
    void WhenWritten(FileIo::Done done) { io_.WhenWritten(std::move(done)); }
    uint64_t FileSize() const { return alloc_.FileEof(); }
    // The header's dwUnique: one more at every commit, so a header read back from the file
    // tells which commits reached it.
    uint32_t CommitCount() const { return header_.dwUnique; }
    // Most B-tree pages of each tree kept in memory between commits (0: all);
    // the others are read again from the file when needed.
    void SetPageCacheLimit(size_t pages) {
        nbt_.SetCacheLimit(pages);
        bbt_.SetCacheLimit(pages);
    }
    size_t CachedPages() const { return nbt_.CachedPages() + bbt_.CachedPages(); }
    // Stops the database: what it holds in memory no longer matches the
    // store (a layer above could not read back what it had written).
    void SetFailed(const std::string& why) { Fail(why); }
    bool Failed() const { return failed_ || nbt_.Failed() || bbt_.Failed(); }
    const std::string& Error() const {
        if (failed_ || !Failed()) return error_;
        return nbt_.Failed() ? nbt_.Error() : bbt_.Error();
    }

private:
    bool Fail(const std::string& what);
    bool ReadFailed(pst::Error why);
    bool WriteDList();
    uint16_t RefCount(uint64_t bid) const;
    void FreeTreeAt(uint64_t bid, int depth);

    FileIo io_;
    SpaceAllocator alloc_;
    BTree nbt_;
    BTree bbt_;
    Header header_;
    std::vector<uint64_t> pendingPageFrees_;
    bool appendBlocks_ = false;
    bool opened_ = false;
    bool failed_ = false;
    std::string error_;
    pst::Error readError_;
};

}  // namespace pst::ndb
