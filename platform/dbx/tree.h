// The tree of a store file: a B-tree of 4-byte values (offsets of indexed info objects),
// kept in order of the records' indexes. Each node is 0x27c bytes: a header (own offset,
// unused, first child, parent, node id, entry count, unused, values below the first
// child) and up to 51 entries (value, child, values below that child). A node's first
// child holds the values before its first entry; an entry's child the values between it
// and the next entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mm::dbx {

class DbxFile;

struct TreeReadResult {
    bool ok = true;
    std::string error;             // what was wrong, when !ok
    std::vector<uint32_t> values;  // every value that could be read, in tree order
    std::vector<uint32_t> nodes;   // offsets of the nodes visited
};

// Reads the tree whose root is at `root` (0: an empty tree). A damaged tree (a node
// outside the file, a wrong marker, too many entries, a node reached twice, a tree
// deeper than any real one) ends the walk of that branch with ok = false; the values
// read until then stay in the result.
TreeReadResult ReadTree(const DbxFile& file, uint32_t root);

// Number of nodes BuildTree uses for `count` values.
uint32_t TreeNodesNeeded(uint64_t count);

// Lays out a tree holding `values` in order. `allocate` returns the file offset of a new
// node; every node is handed to `write` (offset, 0x27c bytes). Returns the root's offset
// (0 for no values).
uint32_t BuildTree(const std::vector<uint32_t>& values, const std::function<uint32_t()>& allocate,
                   const std::function<void(uint32_t, const std::string&)>& write);

}  // namespace mm::dbx
