/*
 * Reads a stored B-tree into a flat list of values and lays out a new tree from such a list.
 * ReadTree hands a Walker the file and the result; the Walker descends recursively, checks each
 * node before using it and collects the values in order. Writing is planned by arithmetic alone:
 * HeightFor picks the lowest tree that fits, then CountNodes and Builder split the values among
 * children by the same formulas. A change to one of those two must be made in the other, or
 * TreeNodesNeeded no longer matches what BuildTree allocates.
 */
#include "platform/dbx/tree.h"

#include <unordered_set>

#include "platform/dbx/dbx_format.h"
#include "platform/dbx/dbx_io.h"

namespace mm::dbx {

namespace {

constexpr int kMaxDepth = 16;  // 51 * 52^15 values: far beyond a 2 GB file

struct Walker {
    const DbxFile& file;
    TreeReadResult& result;
    std::unordered_set<uint32_t> seen;
    uint64_t valueLimit;

    // Keeps only the first problem. The walk goes on with sibling branches after a failure, so
    // later calls must not replace the original cause.
    void Fail(const std::string& what, uint32_t node) {
        if (result.ok) {
            result.ok = false;
            result.error = what + " (tree node at offset " + std::to_string(node) + ")";
        }
    }

    // Visits first child, entry value, entry child, next value, which yields the values in tree
    // order. The checks run before anything in the node is used, as the offsets and the entry
    // count come straight from the file.
    void Walk(uint32_t node, uint32_t parent, int depth) {
        if (node == 0) return;
        if (depth > kMaxDepth) return Fail("tree is deeper than any valid tree", node);
        // Remembering visited offsets stops cycles, and also two parents sharing one child, which
        // would list the same values twice.
        if (!seen.insert(node).second) return Fail("tree node is reached twice", node);
        uint8_t buf[kTreeNodeSize];
        if (!file.ReadAt(node, buf, sizeof buf)) return Fail("tree node lies past the end of the file", node);
        if (Get32(buf) != node) return Fail("tree node marker does not match its position", node);
        // The root is called with parent 0 and depth 0, and its parent field is not compared.
        if (depth > 0 && Get32(buf + 12) != parent) return Fail("tree node names another parent", node);
        uint32_t entries = buf[0x11];
        if (entries > kTreeNodeMaxEntries) return Fail("tree node has more entries than room", node);
        result.nodes.push_back(node);
        Walk(Get32(buf + 8), node, depth + 1);
        for (uint32_t i = 0; i < entries && result.values.size() < valueLimit; ++i) {
            const uint8_t* e = buf + kTreeNodeHeaderSize + i * 12;
            result.values.push_back(Get32(e));
            Walk(Get32(e + 4), node, depth + 1);
        }
    }
};

// Capacity of a tree of `height` levels.
uint64_t Capacity(int height) {
    uint64_t c = 0;
    // Each pass puts a full node on top of 52 full subtrees: 51 values for one level, 51 + 52 * 51
    // = 2703 for two.
    for (int h = 0; h < height; ++h) c = kTreeNodeMaxEntries + (kTreeNodeMaxEntries + 1) * c;
    return c;
}

int HeightFor(uint64_t count) {
    int h = 1;
    while (Capacity(h) < count) ++h;
    return h;
}

// Mirrors Builder::Build without allocating. For 52 values and height 2, below is 51, so children
// = (52 + 1 + 51) / 52 = 2, one value stays in the node, and the other 51 are shared as 26 and 25:
// three nodes in all.
uint32_t CountNodes(uint64_t count, int height) {
    if (count == 0) return 0;
    if (height <= 1 || count <= kTreeNodeMaxEntries) return 1;
    uint64_t below = Capacity(height - 1);
    uint64_t children = (count + 1 + below) / (below + 1);  // ceil((count + 1) / (below + 1))
    uint64_t entries = children - 1;
    uint64_t rest = count - entries;
    uint32_t total = 1;
    for (uint64_t c = 0; c < children; ++c) {
        uint64_t share = rest / children + (c < rest % children ? 1 : 0);
        total += CountNodes(share, height - 1);
    }
    return total;
}

struct Builder {
    const std::vector<uint32_t>& values;
    const std::function<uint32_t()>& allocate;
    const std::function<void(uint32_t, const std::string&)>& write;

    // Builds the subtree for values[first, first + count); returns its root offset.
    uint32_t Build(size_t first, uint64_t count, int height, uint32_t parent) {
        if (count == 0) return 0;
        // The offset is taken before the children are built because they store it as their parent.
        // The node is written after them, once their offsets are known, so parents are allocated
        // first but written last.
        uint32_t self = allocate();
        std::string node(kTreeNodeSize, '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(node.data());
        Put32(p, self);
        Put32(p + 12, parent);
        if (height <= 1 || count <= kTreeNodeMaxEntries) {
            p[0x11] = uint8_t(count);
            for (uint64_t i = 0; i < count; ++i) Put32(p + kTreeNodeHeaderSize + i * 12, values[first + i]);
            write(self, node);
            return self;
        }
        uint64_t below = Capacity(height - 1);
        uint64_t children = (count + 1 + below) / (below + 1);
        uint64_t entries = children - 1;
        uint64_t rest = count - entries;
        p[0x11] = uint8_t(entries);
        size_t at = first;
        for (uint64_t c = 0; c < children; ++c) {
            uint64_t share = rest / children + (c < rest % children ? 1 : 0);
            uint32_t child = Build(at, share, height - 1, self);
            at += share;
            if (c == 0) {
                Put32(p + 8, child);
                Put32(p + 0x14, uint32_t(share));
            } else {
                uint8_t* e = p + kTreeNodeHeaderSize + (c - 1) * 12;
                Put32(e + 4, child);
                Put32(e + 8, uint32_t(share));
            }
            if (c + 1 < children) {
                // The value between two children goes into the node itself. With 52 values, child
                // 0 takes values 0 to 25, value 26 becomes the entry, and child 1 takes 27 to 51.
                Put32(p + kTreeNodeHeaderSize + c * 12, values[at]);
                ++at;
            }
        }
        write(self, node);
        return self;
    }
};

}  // namespace

TreeReadResult ReadTree(const DbxFile& file, uint32_t root) {
    TreeReadResult result;
    // Every value is the offset of a record of at least 16 bytes: no file holds more.
    Walker walker{file, result, {}, file.Size() / 16 + 1};
    walker.Walk(root, 0, 0);
    return result;
}

uint32_t TreeNodesNeeded(uint64_t count) { return count == 0 ? 0 : CountNodes(count, HeightFor(count)); }

uint32_t BuildTree(const std::vector<uint32_t>& values, const std::function<uint32_t()>& allocate,
                   const std::function<void(uint32_t, const std::string&)>& write) {
    if (values.empty()) return 0;
    Builder b{values, allocate, write};
    return b.Build(0, values.size(), HeightFor(values.size()), 0);
}

}  // namespace mm::dbx
