// The two B-trees of the node database: the block B-tree (BBT, BID -> place and
// size) and the node B-tree (NBT, NID -> data block, subnode block, parent).
// Pages are kept in memory; a change marks the leaf and its ancestors dirty and
// Commit writes only those pages, each to fresh space (copy on write).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pst/ndb/block_id.h"
#include "platform/pst/ndb/page.h"

namespace pst::ndb {

class BTree {
public:
    // cbEnt and cEntMax of the leaf entries; the key is the first 8 bytes.
    BTree(PageType type, uint8_t cbEnt, uint8_t cEntMax);
    ~BTree();

    // Inserts or replaces the entry with the key in its first 8 bytes.
    void Upsert(const uint8_t* entry);
    bool Erase(uint64_t key);
    const uint8_t* Find(uint64_t key) const;
    size_t Size() const { return size_; }

    // Writes dirty pages. `place` gives a fresh (bid, ib) for a page and records
    // the release of the page it replaces (old ib, 0 if none); `write` puts the
    // finished page on disk. Returns false when a write fails.
    using PlaceFn = std::function<Bref(uint64_t oldIb)>;
    using WriteFn = std::function<bool(uint64_t ib, const uint8_t* page)>;
    bool Commit(const PlaceFn& place, const WriteFn& write);
    Bref RootRef() const;
    // Pages of nodes removed since the last call (their space can be released).
    std::vector<uint64_t> TakeOrphanedPages();

    // Builds the tree from a store's pages, all clean: `read` gives the 512
    // bytes of the page at an offset. False with a reason when a page is
    // damaged or the pages do not form a tree.
    using ReadFn = std::function<bool(uint64_t ib, uint8_t* page)>;
    bool Load(const Bref& root, const ReadFn& read, std::string* err);

    // Visits every leaf entry in key order.
    void ForEach(const std::function<void(const uint8_t*)>& fn) const;

private:
    struct Node;
    Node* FindLeaf(uint64_t key) const;
    void MarkDirty(Node* n);
    void SplitIfNeeded(Node* n, bool atEnd);
    void RemoveChild(Node* parent, Node* child);
    bool CommitNode(Node* n, const PlaceFn& place, const WriteFn& write);
    std::unique_ptr<Node> LoadNode(const Bref& ref, int expectedLevel, const ReadFn& read, int depth,
                                   std::string* err);

    PageType type_;
    uint8_t cbEnt_;
    uint8_t cEntMax_;
    size_t size_ = 0;
    std::unique_ptr<Node> root_;
    std::vector<uint64_t> orphaned_;
};

}  // namespace pst::ndb
