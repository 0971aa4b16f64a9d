#include "platform/pst/ndb/btree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/pst/ndb/bytes.h"
#include "platform/pst/ndb/crc.h"

namespace pst::ndb {

using pst::ErrorKind;

namespace {
constexpr uint8_t kIntermediateEntrySize = 24;
constexpr uint8_t kIntermediateMax = 20;
constexpr int kMaxDepth = 8;
// About 1 KB a page in memory: about a MB for each tree, far more than the
// pages one commit touches.
std::atomic<size_t> g_defaultCacheLimit{1024};
}  // namespace

void BTree::SetDefaultCacheLimit(size_t pages) { g_defaultCacheLimit = pages; }
size_t BTree::DefaultCacheLimit() { return g_defaultCacheLimit; }

struct BTree::Child {
    Bref ref;                    // where the child is on disk (when not in memory)
    std::unique_ptr<Node> node;  // null while the child is only on disk
};

struct BTree::Node {
    explicit Node(BTree* t) : tree(t) {}
    ~Node() {
        if (cached) tree->cache_.erase(pos);
    }
    BTree* tree;
    uint8_t level = 0;
    std::vector<uint64_t> keys;  // entry keys (leaf) or child keys
    std::vector<uint8_t> data;   // raw leaf entries
    std::vector<Child> kids;     // intermediate only
    Node* parent = nullptr;
    Bref bref;
    bool dirty = true;
    bool cached = false;  // listed in the tree's cache (every node but the root)
    std::list<Node*>::iterator pos;

    size_t IndexOf(const Node* child) const {
        size_t i = 0;
        while (kids[i].node.get() != child) ++i;
        return i;
    }
    bool HasKidsInMemory() const {
        for (const Child& c : kids)
            if (c.node) return true;
        return false;
    }
};

BTree::BTree(PageType type, uint8_t cbEnt, uint8_t cEntMax)
    : type_(type),
      cbEnt_(cbEnt),
      cEntMax_(cEntMax),
      root_(std::make_unique<Node>(this)),
      cacheLimit_(g_defaultCacheLimit) {}

BTree::~BTree() {
    // Nodes unlist themselves as they go; the list must outlive them.
    root_.reset();
}

bool BTree::SetFailed(const std::string& why) const {
    if (!failed_) {
        error_ = why;
        failedKind_ = lastKind_;
    }
    failed_ = true;
    return false;
}

void BTree::Touch(Node* n) {
    if (n->cached) cache_.splice(cache_.end(), cache_, n->pos);
}

BTree::Node* BTree::ChildAt(Node* n, size_t i) {
    Child& c = n->kids[i];
    if (!c.node) {
        std::string why;
        auto child = read_ ? ReadNode(c.ref, n->level - 1, &why) : nullptr;
        if (!child) {
            if (!read_) lastKind_ = ErrorKind::Io;
            SetFailed(read_ ? why : "a B-tree page is not in memory");
            return nullptr;
        }
        child->parent = n;
        child->cached = true;
        child->pos = cache_.insert(cache_.end(), child.get());
        c.node = std::move(child);
    }
    return c.node.get();
}

BTree::Node* BTree::FindLeaf(uint64_t key) {
    Node* n = root_.get();
    while (n->level > 0) {
        auto it = std::upper_bound(n->keys.begin(), n->keys.end(), key);
        size_t i = it == n->keys.begin() ? 0 : size_t(it - n->keys.begin()) - 1;
        n = ChildAt(n, i);
        if (!n) return nullptr;
    }
    // Most recent use: the leaf first, then each page above it.
    for (Node* p = n; p; p = p->parent) Touch(p);
    return n;
}

void BTree::MarkDirty(Node* n) {
    for (; n && !n->dirty; n = n->parent) n->dirty = true;
}

const uint8_t* BTree::Find(uint64_t key) const {
    Node* leaf = const_cast<BTree*>(this)->FindLeaf(key);
    if (!leaf) return nullptr;
    auto it = std::lower_bound(leaf->keys.begin(), leaf->keys.end(), key);
    if (it == leaf->keys.end() || *it != key) return nullptr;
    return leaf->data.data() + size_t(it - leaf->keys.begin()) * cbEnt_;
}

void BTree::Upsert(const uint8_t* entry) {
    uint64_t key = Get64(entry);
    Node* leaf = FindLeaf(key);
    if (!leaf) return;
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
        size_t ci = p->IndexOf(n);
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
    auto right = std::make_unique<Node>(this);
    right->level = n->level;
    right->keys.assign(n->keys.begin() + keep, n->keys.end());
    n->keys.resize(keep);
    if (n->level == 0) {
        right->data.assign(n->data.begin() + keep * cbEnt_, n->data.end());
        n->data.resize(keep * cbEnt_);
    } else {
        for (size_t c = keep; c < count; ++c) {
            right->kids.push_back(std::move(n->kids[c]));
            if (right->kids.back().node) right->kids.back().node->parent = right.get();
        }
        n->kids.resize(keep);
    }
    Node* parent = n->parent;
    if (!parent) {
        auto newRoot = std::make_unique<Node>(this);
        newRoot->level = uint8_t(n->level + 1);
        newRoot->keys.push_back(n->keys.front());
        newRoot->kids.push_back(Child{root_->bref, std::move(root_)});
        newRoot->kids.back().node->parent = newRoot.get();
        root_ = std::move(newRoot);
        parent = root_.get();
        // The old root joins the cache, before the new page to its right.
        n->cached = true;
        n->pos = cache_.insert(cache_.end(), n);
    }
    size_t ci = parent->IndexOf(n);
    right->parent = parent;
    right->cached = true;
    right->pos = cache_.insert(cache_.end(), right.get());
    parent->keys.insert(parent->keys.begin() + ci + 1, right->keys.front());
    parent->kids.insert(parent->kids.begin() + ci + 1, Child{Bref{}, std::move(right)});
    MarkDirty(parent);
    Touch(parent);
    SplitIfNeeded(parent, atEnd && ci + 2 == parent->kids.size());
}

void BTree::RemoveChild(Node* parent, Node* child) {
    size_t ci = parent->IndexOf(child);
    if (child->bref.ib) orphaned_.push_back(child->bref.ib);
    parent->keys.erase(parent->keys.begin() + ci);
    parent->kids.erase(parent->kids.begin() + ci);
    MarkDirty(parent);
    if (parent->kids.empty() && parent->parent) {
        RemoveChild(parent->parent, parent);
    } else if (ci == 0 && !parent->keys.empty()) {
        uint64_t first = parent->keys.front();
        for (Node* n = parent; n->parent; n = n->parent) {
            Node* p = n->parent;
            size_t pi = p->IndexOf(n);
            p->keys[pi] = first;
            if (pi != 0) break;
        }
    }
}

bool BTree::Erase(uint64_t key) {
    Node* leaf = FindLeaf(key);
    if (!leaf) return false;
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
            size_t ci = p->IndexOf(n);
            p->keys[ci] = first;
            if (ci != 0) break;
        }
    }
    // Shrink a root left with one child.
    while (root_->level > 0 && root_->kids.size() == 1) {
        Node* only = ChildAt(root_.get(), 0);
        if (!only) return true;  // the entry is gone; the tree is marked failed
        auto child = std::move(root_->kids[0].node);
        if (root_->bref.ib) orphaned_.push_back(root_->bref.ib);
        cache_.erase(child->pos);
        child->cached = false;
        child->parent = nullptr;
        child->dirty = true;
        root_ = std::move(child);
    }
    if (root_->level > 0 && root_->kids.empty()) {
        if (root_->bref.ib) orphaned_.push_back(root_->bref.ib);
        root_ = std::make_unique<Node>(this);
    }
    return true;
}

bool BTree::CommitNode(Node* n, const PlaceFn& place, const WriteFn& write) {
    if (!n->dirty) return true;
    for (auto& c : n->kids)
        if (c.node && !CommitNode(c.node.get(), place, write)) return false;
    const PageLayout& L = UnicodeLayout();
    uint8_t page[kPageSize];
    std::memset(page, 0, kPageSize);
    if (n->level == 0) {
        if (!n->data.empty()) std::memcpy(page, n->data.data(), n->data.size());
        page[L.ibCEnt] = uint8_t(n->keys.size());
        page[L.ibCEntMax] = cEntMax_;
        page[L.ibCbEnt] = cbEnt_;
    } else {
        for (size_t i = 0; i < n->kids.size(); ++i) {
            uint8_t* e = page + i * kIntermediateEntrySize;
            const Bref& ref = n->kids[i].node ? n->kids[i].node->bref : n->kids[i].ref;
            Put64(e + kBtEntryUnicode.ibBtkey, n->keys[i]);
            Put64(e + kBtEntryUnicode.ibBrefBid, ref.bid);
            Put64(e + kBtEntryUnicode.ibBrefIb, ref.ib);
        }
        page[L.ibCEnt] = uint8_t(n->kids.size());
        page[L.ibCEntMax] = kIntermediateMax;
        page[L.ibCbEnt] = kIntermediateEntrySize;
    }
    page[L.ibCLevel] = n->level;
    n->bref = place(n->bref.ib);
    FinishPage(page, type_, n->bref.bid, n->bref.ib);
    if (!write(n->bref.ib, page)) return false;
    n->dirty = false;
    return true;
}

bool BTree::Commit(const PlaceFn& place, const WriteFn& write) {
    if (failed_) return false;
    if (!CommitNode(root_.get(), place, write)) return false;
    Trim();
    return true;
}

void BTree::Trim() {
    if (!read_ || cacheLimit_ == 0) return;
    // Oldest first; a page still holding children in memory waits for them.
    // Children are always older than their parent, so one pass mostly does.
    for (int pass = 0; pass < kMaxDepth && cache_.size() > cacheLimit_; ++pass) {
        bool dropped = false;
        for (auto it = cache_.begin(); it != cache_.end() && cache_.size() > cacheLimit_;) {
            Node* n = *it++;
            if (n->dirty || n->HasKidsInMemory()) continue;
            Child& c = n->parent->kids[n->parent->IndexOf(n)];
            c.ref = n->bref;
            c.node.reset();
            dropped = true;
        }
        if (!dropped) break;
    }
}

Bref BTree::RootRef() const { return root_->bref; }

std::vector<uint64_t> BTree::TakeOrphanedPages() {
    std::vector<uint64_t> out;
    out.swap(orphaned_);
    return out;
}

std::unique_ptr<BTree::Node> BTree::ReadNode(const Bref& ref, int expectedLevel, std::string* err) const {
    ErrorKind kind = ErrorKind::Damaged;
    auto fail = [&](const std::string& why, const char* structure, const char* field) {
        if (err) *err = pst::Error(kind, why + " at " + std::to_string(ref.ib), structure, field).Text();
        lastKind_ = kind;
        return nullptr;
    };
    uint8_t page[kPageSize];
    if (ref.ib == 0 || ref.ib % kPageSize) return fail("B-tree page reference is not a page", "BTENTRY", "BREF.ib");
    if (!read_ || !read_(ref.ib, page)) {
        kind = ErrorKind::Io;
        return fail("cannot read the B-tree page", nullptr, nullptr);
    }
    const PageLayout& L = UnicodeLayout();
    const BtPageHeader h = ReadBtPageHeader(page, Format::Unicode);
    if (h.ptype != type_ || page[L.ibPtypeRepeat] != type_)
        return fail("not a B-tree page of this tree", "PAGETRAILER", "ptype");
    if (Get32(page + L.ibPageCrc) != ComputeCrc(page, kPageDataSize))
        return fail("B-tree page checksum does not match", "PAGETRAILER", "dwCRC");
    if (Get64(page + L.ibPageBid) != ref.bid)
        return fail("B-tree page has another id than its reference", "PAGETRAILER", "bid");
    uint8_t cEnt = uint8_t(h.cEnt), cEntMax = uint8_t(h.cEntMax), cbEnt = uint8_t(h.cbEnt), level = uint8_t(h.cLevel);
    if (expectedLevel >= 0 && level != expectedLevel) return fail("B-tree page at a wrong level", "BTPAGE", "cLevel");
    size_t want = level == 0 ? cbEnt_ : kIntermediateEntrySize;
    if (cbEnt != want) return fail("B-tree page header is damaged", "BTPAGE", "cbEnt");
    if (cEnt > cEntMax || size_t(cEnt) * cbEnt > L.cbRgEntries || (level > 0 && cEnt == 0))
        return fail("B-tree page header is damaged", "BTPAGE", "cEnt");
    if (level > kMaxDepth) return fail("B-tree page header is damaged", "BTPAGE", "cLevel");
    auto n = std::make_unique<Node>(const_cast<BTree*>(this));
    n->level = level;
    n->bref = ref;
    n->dirty = false;
    for (size_t i = 0; i < cEnt; ++i) {
        uint8_t* e = page + i * cbEnt;
        // Node ids are 32 bits wide; the upper half of the key is not part of them.
        if (type_ == ptypeNBT) std::memset(e + 4, 0, 4);
        uint64_t key = Get64(e);
        if (!n->keys.empty() && key <= n->keys.back()) return fail("B-tree page keys out of order", "BTENTRY", "btkey");
        n->keys.push_back(key);
        if (level == 0) {
            n->data.insert(n->data.end(), e, e + cbEnt_);
        } else {
            n->kids.push_back(
                Child{Bref{Get64(e + kBtEntryUnicode.ibBrefBid), Get64(e + kBtEntryUnicode.ibBrefIb)}, nullptr});
        }
    }
    return n;
}

bool BTree::CheckSubtree(const Node& n, int depth, std::string* err) {
    if (n.level == 0) {
        size_ += n.keys.size();
        return true;
    }
    if (depth >= kMaxDepth) {
        if (err) *err = "B-tree too deep (B-tree page at " + std::to_string(n.bref.ib) + ")";
        return false;
    }
    for (const Child& c : n.kids) {
        auto child = ReadNode(c.ref, n.level - 1, err);
        if (!child || !CheckSubtree(*child, depth + 1, err)) return false;
    }
    return true;
}

bool BTree::Load(const Bref& root, const ReadFn& read, std::string* err) {
    size_ = 0;
    orphaned_.clear();
    failed_ = false;
    failedKind_ = ErrorKind::None;
    error_.clear();
    root_.reset();
    read_ = read;
    auto n = ReadNode(root, -1, err);
    if (!n || !CheckSubtree(*n, 0, err)) {
        root_ = std::make_unique<Node>(this);
        size_ = 0;
        return false;
    }
    root_ = std::move(n);
    return true;
}

void BTree::Walk(const Node& n, const std::function<void(const uint8_t*)>& fn) const {
    if (n.level == 0) {
        for (size_t i = 0; i < n.keys.size(); ++i) fn(n.data.data() + i * cbEnt_);
        return;
    }
    for (const Child& c : n.kids) {
        if (c.node) {
            Walk(*c.node, fn);
            continue;
        }
        std::string why;
        auto page = ReadNode(c.ref, n.level - 1, &why);
        if (!page) {
            SetFailed(why);
            return;
        }
        Walk(*page, fn);
    }
}

void BTree::ForEach(const std::function<void(const uint8_t*)>& fn) const { Walk(*root_, fn); }

}  // namespace pst::ndb
