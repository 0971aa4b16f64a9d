// The whole-file scan of the lost and deleted item search: it reads the store
// file in 64 KB chunks, takes every node B-tree leaf page it meets (also pages
// the tree no longer reaches, and every slot of them, so entries left over
// from deleted items are found) and every data block whose trailer checks out,
// and keeps what it found in file-backed lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pstreader/store_interfaces.h"
#include "engine/pstreader/store_types.h"
#include "engine/pstreader/virtual_link_list.h"
#include "platform/core/file641.h"

namespace pstreader {

// Node records of one kind (folders or messages): five parallel lists.
struct NodeLists {
    explicit NodeLists(const char* suffix);
    std::unique_ptr<CHalcineVirtualLinkList> nid, dataBid, subnodeBid, parentNid, flag;
    void Append(uint64_t n, uint64_t d, uint64_t s, uint64_t p, uint8_t f);
    void Rewind();
    bool ReadNext(uint64_t& n, uint64_t& d, uint64_t& s, uint64_t& p, uint8_t& f);
    uint64_t Count() const { return nid->AppendedCount(); }
};

class CHalcinePstParseSlow {
public:
    CHalcinePstParseSlow();

    void SetSource(CFile641* file, Variant variant) {
        file_ = file;
        variant_ = variant;
    }
    void SetVariant(Variant v) { variant_ = v; }
    void SetStop(StopPoll stop) { stop_ = std::move(stop); }
    void SetProgress(IStoreProgress* progress) { progress_ = progress; }

    void ScanStoreFile();
    void ScanChunk(const uint8_t* buffer, size_t length, uint64_t offset);
    void ScanPage(const uint8_t* page, uint64_t pageOffset);
    // Entries of node and block B-tree pages into the lists (also used by the
    // recovery walk of the B-trees).
    void ReadNodePage(const uint8_t* page);
    void ReadBlockPage(const uint8_t* page);
    // Every slot of an accepted page is read; `slots` is how many.
    bool CheckBTreePage(const uint8_t* page, bool blockPage, unsigned& slots, unsigned& cbEnt, unsigned& level) const;
    void ScanBlockTrailers(const uint8_t* page, uint64_t pageOffset);
    bool VerifyBlockCrc(uint64_t offset, uint32_t size, uint32_t crc);

    bool FindBlockInScan(uint64_t bid, uint64_t& offset, uint32_t& size);
    bool CollectBlockOffsets(uint64_t bid, std::vector<uint64_t>& offsets, std::vector<uint32_t>& sizes);
    void RecreateBlockLists();

    void WriteSnapshotLists(CFile641& out);
    // Reads the three groups; counts are bounded by the bytes left in the file.
    bool ReadSnapshotLists(CFile641& in, uint64_t fileSize);

    NodeLists folders{""};
    NodeLists messages{"2"};
    std::unique_ptr<CHalcineVirtualLinkList> blockIds, blockOffsets, blockSizes;
    CHalcineVirtualLinkList knownPages{8, "KnownPages"};
    uint64_t fileSize = 0;

private:
    CFile641* file_ = nullptr;
    Variant variant_ = Variant::Unicode;
    StopPoll stop_;
    IStoreProgress* progress_ = nullptr;
    // The last node entry appended, to skip identical consecutive slots.
    uint64_t last_[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    // The bytes of the file the scan holds in memory (the current chunk and the
    // end of the one before), so block checksums need no further reads.
    const uint8_t* window_ = nullptr;
    uint64_t windowStart_ = 0;
    size_t windowSize_ = 0;
};

}  // namespace pstreader
