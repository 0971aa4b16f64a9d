#include "platform/pst/ndb/btree.h"

#include <algorithm>
#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

namespace {
constexpr uint8_t kIntermediateEntrySize = 24;
constexpr uint8_t kIntermediateMax = 20;
}  // namespace

struct BTree::Node {
    uint8_t level = 0;
    std::vector<uint64_t> keys;                  // entry keys (leaf) or child keys
    std::vector<uint8_t> data;                   // raw leaf entries
    std::vector<std::unique_ptr<Node>> children; // intermediate only
    Node* parent = nullptr;
    Bref bref;
    bool dirty = true;
};

BTree::BTree(PageType type, uint8_t cbEnt, uint8_t cEntMax)
    : type_(type), cbEnt_(cbEnt), cEntMax_(cEntMax), root_(std::make_unique<Node>()) {}

BTree::~BTree() = default;

BTree::Node* BTree::FindLeaf(uint64_t key) const {
    Node* n = root_.get();
    while (n->level > 0) {
        auto it = std::upper_bound(n->keys.begin(), n->keys.end(), key);
        size_t i = it == n->keys.begin() ? 0 : size_t(it - n->keys.begin()) - 1;
        n = n->children[i].get();
    }
    return n;
}

void BTree::MarkDirty(Node* n) {
    for (; n && !n->dirty; n = n->parent) n->dirty = true;
}

const uint8_t* BTree::Find(uint64_t key) const {
    Node* leaf = FindLeaf(key);
    auto it = std::lower_bound(leaf->keys.begin(), leaf->keys.end(), key);
    if (it == leaf->keys.end() || *it != key) return nullptr;
    return leaf->data.data() + size_t(it - leaf->keys.begin()) * cbEnt_;
}

void BTree::Upsert(const uint8_t* entry) {
    uint64_t key = Get64(entry);
    Node* leaf = FindLeaf(key);
    auto it = std::lower_bound(leaf->keys.begin(), leaf->keys.end(), key);
    size_t i = size_t(it - leaf->keys.begin());
    if (it != leaf->keys.end() && *it == key) {
        std::memcpy(leaf->data.data() + i * cbEnt_, entry, cbEnt_);
        MarkDirty(leaf);
        return;
    }
    leaf->keys.insert(it, key);
    leaf->data.insert(leaf->data.begin() + i * cbEnt_, entry, entry + cbEnt_);
    ++size_;
    MarkDirty(leaf);
    // Keep the separator keys of the ancestors at the smallest key below them.
    for (Node* n = leaf; i == 0 && n->parent; n = n->parent) {
        Node* p = n->parent;
        size_t ci = 0;
        while (p->children[ci].get() != n) ++ci;
        if (p->keys[ci] > key) p->keys[ci] = key;
        i = ci;
    }
    SplitIfNeeded(leaf, size_t(std::lower_bound(leaf->keys.begin(), leaf->keys.end(), key) - leaf->keys.begin()) + 1 ==
                            leaf->keys.size());
}

void BTree::SplitIfNeeded(Node* n, bool atEnd) {
    size_t max = n->level == 0 ? cEntMax_ : kIntermediateMax;
    if (n->keys.size() <= max) return;
    // Appending at the end (the common case: ids grow) leaves full pages behind.
    size_t count = n->keys.size();
    size_t keep = atEnd ? max : count / 2;
    auto right = std::make_unique<Node>();
    right->level = n->level;
    right->keys.assign(n->keys.begin() + keep, n->keys.end());
    n->keys.resize(keep);
    if (n->level == 0) {
        right->data.assign(n->data.begin() + keep * cbEnt_, n->data.end());
        n->data.resize(keep * cbEnt_);
    } else {
        for (size_t c = keep; c < count; ++c) {
            right->children.push_back(std::move(n->children[c]));
            right->children.back()->parent = right.get();
        }
        n->children.resize(keep);
    }
    Node* parent = n->parent;
    if (!parent) {
        auto newRoot = std::make_unique<Node>();
        newRoot->level = uint8_t(n->level + 1);
        newRoot->keys.push_back(n->keys.front());
        newRoot->children.push_back(std::move(root_));
        newRoot->children.back()->parent = newRoot.get();
        root_ = std::move(newRoot);
        parent = root_.get();
    }
    size_t ci = 0;
    while (parent->children[ci].get() != n) ++ci;
    right->parent = parent;
    parent->keys.insert(parent->keys.begin() + ci + 1, right->keys.front());
    parent->children.insert(parent->children.begin() + ci + 1, std::move(right));
    MarkDirty(parent);
    SplitIfNeeded(parent, atEnd && ci + 2 == parent->children.size());
}

void BTree::RemoveChild(Node* parent, Node* child) {
    size_t ci = 0;
    while (parent->children[ci].get() != child) ++ci;
    if (child->bref.ib) orphaned_.push_back(child->bref.ib);
    parent->keys.erase(parent->keys.begin() + ci);
    parent->children.erase(parent->children.begin() + ci);
    MarkDirty(parent);
    if (parent->children.empty() && parent->parent) {
        RemoveChild(parent->parent, parent);
    } else if (ci == 0 && !parent->keys.empty()) {
        uint64_t first = parent->keys.front();
        for (Node* n = parent; n->parent; n = n->parent) {
            Node* p = n->parent;
            size_t pi = 0;
            while (p->children[pi].get() != n) ++pi;
            p->keys[pi] = first;
            if (pi != 0) break;
        }
    }
}

bool BTree::Erase(uint64_t key) {
    Node* leaf = FindLeaf(key);
    auto it = std::lower_bound(leaf->keys.begin(), leaf->keys.end(), key);
    if (it == leaf->keys.end() || *it != key) return false;
    size_t i = size_t(it - leaf->keys.begin());
    leaf->keys.erase(it);
    leaf->data.erase(leaf->data.begin() + i * cbEnt_, leaf->data.begin() + (i + 1) * cbEnt_);
    --size_;
    MarkDirty(leaf);
    if (leaf->keys.empty() && leaf->parent) {
        RemoveChild(leaf->parent, leaf);
    } else if (i == 0 && !leaf->keys.empty()) {
        // Separator keys name the first key of the page below them.
        uint64_t first = leaf->keys.front();
        for (Node* n = leaf; n->parent; n = n->parent) {
            Node* p = n->parent;
            size_t ci = 0;
            while (p->children[ci].get() != n) ++ci;
            p->keys[ci] = first;
            if (ci != 0) break;
        }
    }
    // Shrink a root left with one child.
    while (root_->level > 0 && root_->children.size() == 1) {
        auto child = std::move(root_->children[0]);
        if (root_->bref.ib) orphaned_.push_back(root_->bref.ib);
        child->parent = nullptr;
        child->dirty = true;
        root_ = std::move(child);
    }
    if (root_->level > 0 && root_->children.empty()) {
        if (root_->bref.ib) orphaned_.push_back(root_->bref.ib);
        root_ = std::make_unique<Node>();
    }
    return true;
}

bool BTree::CommitNode(Node* n, const PlaceFn& place, const WriteFn& write) {
    if (!n->dirty) return true;
    for (auto& c : n->children)
        if (!CommitNode(c.get(), place, write)) return false;
    uint8_t page[kPageSize];
    std::memset(page, 0, kPageSize);
    if (n->level == 0) {
        std::memcpy(page, n->data.data(), n->data.size());
        page[488] = uint8_t(n->keys.size());
        page[489] = cEntMax_;
        page[490] = cbEnt_;
    } else {
        for (size_t i = 0; i < n->children.size(); ++i) {
            uint8_t* e = page + i * kIntermediateEntrySize;
            Put64(e, n->keys[i]);
            Put64(e + 8, n->children[i]->bref.bid);
            Put64(e + 16, n->children[i]->bref.ib);
        }
        page[488] = uint8_t(n->children.size());
        page[489] = kIntermediateMax;
        page[490] = kIntermediateEntrySize;
    }
    page[491] = n->level;
    n->bref = place(n->bref.ib);
    FinishPage(page, type_, n->bref.bid, n->bref.ib);
    if (!write(n->bref.ib, page)) return false;
    n->dirty = false;
    return true;
}

bool BTree::Commit(const PlaceFn& place, const WriteFn& write) { return CommitNode(root_.get(), place, write); }

Bref BTree::RootRef() const { return root_->bref; }

std::vector<uint64_t> BTree::TakeOrphanedPages() {
    std::vector<uint64_t> out;
    out.swap(orphaned_);
    return out;
}

std::unique_ptr<BTree::Node> BTree::LoadNode(const Bref& ref, int expectedLevel, const ReadFn& read, int depth,
                                             std::string* err) {
    auto fail = [&](const std::string& why) {
        if (err) *err = why + " (B-tree page at " + std::to_string(ref.ib) + ")";
        return nullptr;
    };
    if (depth > 8) return fail("B-tree too deep");
    uint8_t page[kPageSize];
    if (ref.ib == 0 || ref.ib % kPageSize || !read(ref.ib, page)) return fail("cannot read a B-tree page");
    if (page[496] != type_ || page[497] != type_) return fail("not a B-tree page of this tree");
    if (Get32(page + 500) != ComputeCrc(page, kPageDataSize)) return fail("B-tree page checksum does not match");
    if (Get64(page + 504) != ref.bid) return fail("B-tree page has another id than its reference");
    uint8_t cEnt = page[488], cEntMax = page[489], cbEnt = page[490], level = page[491];
    if (expectedLevel >= 0 && level != expectedLevel) return fail("B-tree page at a wrong level");
    size_t want = level == 0 ? cbEnt_ : kIntermediateEntrySize;
    if (cbEnt != want || cEnt > cEntMax || size_t(cEnt) * cbEnt > 488 || level > 8 || (level > 0 && cEnt == 0))
        return fail("B-tree page header is damaged");
    auto n = std::make_unique<Node>();
    n->level = level;
    n->bref = ref;
    n->dirty = false;
    for (size_t i = 0; i < cEnt; ++i) {
        uint8_t* e = page + i * cbEnt;
        // Node ids are 32 bits wide; the upper half of the key is not part of them.
        if (type_ == ptypeNBT) std::memset(e + 4, 0, 4);
        uint64_t key = Get64(e);
        if (!n->keys.empty() && key <= n->keys.back()) return fail("B-tree page keys out of order");
        n->keys.push_back(key);
        if (level == 0) {
            n->data.insert(n->data.end(), e, e + cbEnt_);
            ++size_;
        } else {
            auto child = LoadNode({Get64(e + 8), Get64(e + 16)}, level - 1, read, depth + 1, err);
            if (!child) return nullptr;
            child->parent = n.get();
            n->children.push_back(std::move(child));
        }
    }
    return n;
}

bool BTree::Load(const Bref& root, const ReadFn& read, std::string* err) {
    size_ = 0;
    orphaned_.clear();
    auto n = LoadNode(root, -1, read, 0, err);
    if (!n) {
        root_ = std::make_unique<Node>();
        size_ = 0;
        return false;
    }
    root_ = std::move(n);
    return true;
}

void BTree::ForEach(const std::function<void(const uint8_t*)>& fn) const {
    std::function<void(const Node*)> walk = [&](const Node* n) {
        if (n->level == 0) {
            for (size_t i = 0; i < n->keys.size(); ++i) fn(n->data.data() + i * cbEnt_);
        } else {
            for (const auto& c : n->children) walk(c.get());
        }
    };
    walk(root_.get());
}

}  // namespace pst::ndb
