// A small independent reader of Unicode stores, used by the tests to check the
// structures the writer lays down (checksums, signatures, B-trees, allocation
// maps, heaps, property and table contexts). Any inconsistency throws.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pst_test {

using Bytes = std::vector<uint8_t>;

struct Node {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t parent = 0;
};

struct Value {
    uint16_t type = 0;
    Bytes data;  // inline values as 4/8 bytes, others their bytes
};
using Props = std::map<uint16_t, Value>;

struct Table {
    std::vector<uint32_t> columns;  // tags
    std::vector<std::map<uint32_t, Bytes>> rows;
};

class Reader {
public:
    explicit Reader(const std::string& path);

    const std::map<uint32_t, Node>& Nodes() const { return nodes_; }
    Bytes ReadData(uint64_t bid) const;
    std::map<uint32_t, Node> ReadSubnodes(uint64_t bidSub) const;

    Props ReadPc(uint32_t nid) const;
    Props ReadPc(const Node& node) const;
    Table ReadTc(uint32_t nid) const;
    Table ReadTc(const Node& node) const;

    // Every block and page the B-trees reach is marked in the allocation maps.
    void CheckAllocation() const;

    static std::string Utf16ToUtf8(const Bytes& b);

private:
    struct BlockRef {
        uint64_t ib;
        uint16_t cb;
    };
    Bytes ReadBlock(uint64_t bid) const;
    void WalkBtree(uint64_t ib, uint64_t bid, uint8_t type, int expectLevel);
    Bytes HeapGet(const std::vector<Bytes>& blocks, uint32_t hid) const;
    std::vector<Bytes> HeapBlocks(const Node& node) const;
    Bytes HnidValue(const std::vector<Bytes>& blocks, const std::map<uint32_t, Node>& subs, uint32_t hnid) const;
    std::vector<std::pair<Bytes, Bytes>> BthRecords(const std::vector<Bytes>& blocks, uint32_t hidHeader) const;

    Bytes file_;
    std::map<uint32_t, Node> nodes_;
    std::map<uint64_t, BlockRef> blocks_;
    std::vector<uint64_t> pages_;
};

}  // namespace pst_test
