// The two B-trees of the node database: the block B-tree (BBT, BID -> place and
// size) and the node B-tree (NBT, NID -> data block, subnode block, parent).
// A change marks the leaf and its ancestors dirty and Commit writes only those
// pages, each to fresh space (copy on write).
//
// Pages are kept in a bounded cache: once a page is on disk and clean it may be
// dropped from memory, and it is read again (with the reader given to
// SetPageReader or Load) when a lookup or change reaches it. The root and every
// dirty page always stay in memory, so dropping a page never loses a change.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/pst/ndb/block_id.h"
#include "platform/pst/ndb/error.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

class BTree {
public:
    // cbEnt and cEntMax of the leaf entries; the key is the first 8 bytes.
    BTree(PageType type, uint8_t cbEnt, uint8_t cEntMax);
    ~BTree();
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;

    // Inserts or replaces the entry with the key in its first 8 bytes.
    void Upsert(const uint8_t* entry);
    bool Erase(uint64_t key);
    // The entry with the key, or null. The pointer stays valid until the next
    // change or Commit.
    const uint8_t* Find(uint64_t key) const;
    size_t Size() const { return size_; }

    // Writes dirty pages. `place` gives a fresh (bid, ib) for a page and records
    // the release of the page it replaces (old ib, 0 if none); `write` puts the
    // finished page on disk. Returns false when a write fails. Afterwards the
    // cache is trimmed to its limit.
    using PlaceFn = std::function<Bref(uint64_t oldIb)>;
    using WriteFn = std::function<bool(uint64_t ib, const uint8_t* page)>;
    bool Commit(const PlaceFn& place, const WriteFn& write);
    Bref RootRef() const;
    // Pages of nodes removed since the last call (their space can be released).
    std::vector<uint64_t> TakeOrphanedPages();

    // `read` gives the 512 bytes of the page at an offset. Pages written by
    // Commit are only dropped from memory while a reader is set.
    using ReadFn = std::function<bool(uint64_t ib, uint8_t* page)>;
    void SetPageReader(ReadFn read) { read_ = std::move(read); }
    // Most pages (besides the root) kept in memory once a commit is done;
    // 0 keeps every page. Pages in use by one change stay until its commit.
    void SetCacheLimit(size_t pages) { cacheLimit_ = pages; }
    size_t CacheLimit() const { return cacheLimit_; }
    // Pages in memory besides the root.
    size_t CachedPages() const { return cache_.size(); }
    // The limit trees made from now on start with (tests and benchmarks).
    static void SetDefaultCacheLimit(size_t pages);
    static size_t DefaultCacheLimit();

    // A page could not be read back, or was damaged: lookups below it find
    // nothing and changes below it are lost, so the tree must not be committed.
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Damaged, or I/O when the page could not be read.
    pst::ErrorKind FailureKind() const { return failedKind_; }

    // Takes the tree of a store: every page is read and checked, the root is
    // kept and the other pages are read again when needed. False with a reason
    // when a page is damaged or the pages do not form a tree.
    bool Load(const Bref& root, const ReadFn& read, std::string* err);

    // Visits every leaf entry in key order (pages not in memory are read for
    // the walk and not kept).
    void ForEach(const std::function<void(const uint8_t*)>& fn) const;

private:
    struct Node;
    struct Child;
    Node* FindLeaf(uint64_t key);
    Node* ChildAt(Node* n, size_t i);
    void Touch(Node* n);
    void MarkDirty(Node* n);
    void SplitIfNeeded(Node* n, bool atEnd);
    void RemoveChild(Node* parent, Node* child);
    bool CommitNode(Node* n, const PlaceFn& place, const WriteFn& write);
    void Trim();
    std::unique_ptr<Node> ReadNode(const Bref& ref, int expectedLevel, std::string* err) const;
    bool CheckSubtree(const Node& n, int depth, std::string* err);
    void Walk(const Node& n, const std::function<void(const uint8_t*)>& fn) const;
    bool SetFailed(const std::string& why) const;

    PageType type_;
    uint8_t cbEnt_;
    uint8_t cEntMax_;
    size_t size_ = 0;
    std::unique_ptr<Node> root_;
    std::vector<uint64_t> orphaned_;
    ReadFn read_;
    size_t cacheLimit_;
    // Pages in memory besides the root, least recently used first. A page is
    // always used after its children, so it comes after them.
    std::list<Node*> cache_;
    mutable bool failed_ = false;
    mutable std::string error_;
    mutable pst::ErrorKind failedKind_ = pst::ErrorKind::None;
    mutable pst::ErrorKind lastKind_ = pst::ErrorKind::None;  // of the last page that could not be read
};

}  // namespace pst::ndb
