// The PST/OST/NST store reader: opens a store file, walks its node and block
// B-trees, reads and decodes blocks, parses heaps, property and table
// contexts and subnodes, loads the folder hierarchy into a folder tree
// (with the search for lost and deleted folders and items) and reads and
// writes scan snapshots.
//
// Every failure is quiet for the window: a damaged part of a store gives the
// folders that can still be read; LastError() keeps the last reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/pstreader/store_interfaces.h"
#include "engine/pstreader/store_scan.h"
#include "engine/pstreader/store_types.h"
#include "platform/core/file641.h"
#include "platform/pst/ndb/error.h"
#include "platform/pst/ndb/store_view.h"

namespace pstreader {

// A node's data: one decoded buffer per data block, in order.
struct NodeData {
    std::vector<Bytes> blocks;
    bool empty() const { return blocks.empty(); }
    size_t TotalSize() const;
    Bytes Joined() const;
};

// One row of the folder table.
struct FolderRow {
    std::string name;
    std::string containerClass;
    uint64_t nid = 0;
    uint64_t parentNid = 0;
    uint32_t itemCount = 0;
    TreeNode node = kTreeRoot;
    bool flag = false;  // made by the recovery builder
};

// A number- or string-named property of the store's name-to-id map.
struct NamedProperty {
    uint16_t propertyId = 0;  // 0x8000 + index
    std::string guid;         // "{xxxxxxxx-...}" lower case
    uint16_t guidIndex = 0;   // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3.. the GUID stream
    bool isString = false;
    uint32_t lid = 0;  // number-named
    std::string name;  // string-named
};

// FOLDER_IMAGE values by container class.
int GetFolderImageFromClass(const std::string& containerClass);

class CHalcinePstParser {
public:
    CHalcinePstParser();
    ~CHalcinePstParser();
    CHalcinePstParser(const CHalcinePstParser&) = delete;
    CHalcinePstParser& operator=(const CHalcinePstParser&) = delete;

    // ---- file and header
    bool OpenSourceStore(const std::string& path);
    // Reads the store from an already open descriptor (taken over).
    bool OpenSourceDescriptor(int fd, const std::string& path);
    void SetCryptMethod(int fallback);
    int IsAnsiStore() const { return variant_ == Variant::Ansi ? 1 : 0; }
    bool Is4kStore() const { return variant_ == Variant::Unicode4k; }
    Variant GetVariant() const { return variant_; }
    void SetVariant(Variant v);
    int GetCryptMethod() const { return cryptMethod_; }
    int HeaderCryptMethod() const { return headerCrypt_; }
    uint16_t HeaderVersion() const { return wVer_; }
    uint64_t BbtRoot() const { return bbtRoot_; }
    uint64_t NbtRoot() const { return nbtRoot_; }
    uint64_t FileSize() const { return fileSize_; }
    // The end of the file the header records, and whether the file is shorter than that (a
    // copy cut off): what lay past its end cannot be read.
    uint64_t HeaderFileEof() const { return fileEof_; }
    bool CutShort() const { return fileEof_ > fileSize_; }
    // "the store is cut short (N of M bytes)"
    std::string CutShortText() const;
    const std::string& SourcePath() const { return sourcePath_; }
    // The last reason a read failed, and its kind (damaged, not found, I/O, cut short).
    const std::string& LastError() const { return lastError_.Text(); }
    pst::ErrorKind LastErrorKind() const { return lastError_.Kind(); }
    const uint64_t* DecodeVotes() const { return votes_; }

    // ---- window services
    void SetStop(StopPoll stop);
    void SetProgress(IStoreProgress* progress);
    bool StopRequested();
    // Folder for value files; empty: the private temporary base.
    void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }

    // ---- B-trees
    bool FindBlock(uint64_t bid, uint64_t& offset, uint32_t& size);
    // The node's data and subnode block ids; false when the node is missing.
    bool FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub, uint64_t* parent = nullptr);
    // Calls `onMessage` (data BID, NID, subnode BID) for every message node of a folder, in key order.
    void EnumerateFolderMessages(uint64_t folderNid,
                                 const std::function<void(uint64_t, uint64_t, uint64_t)>& onMessage);
    void CollectFolderNodes(std::vector<uint64_t>& nids, std::vector<uint64_t>& dataBids,
                            std::vector<uint64_t>& subnodeBids, std::vector<uint64_t>& parentNids);

    // ---- blocks
    // One block as stored (no decoding); for 4 KB stores also the inflated size
    // its trailer claims.
    bool ReadStoredBlock(uint64_t bid, Bytes& out, uint32_t* inflatedSize = nullptr);
    bool ReadStoredBlockAt(uint64_t offset, uint32_t size, uint64_t bid, Bytes& out, uint32_t* inflatedSize);
    // Heuristic decode of one property or table block (votes for the method).
    bool DecodeBlock(Bytes& block, uint64_t bid, uint32_t inflatedSize);
    // The decoded data of a node: a single block or a whole data tree, each
    // block decoded with its own block id.
    bool ReadNodeData(uint64_t bid, NodeData& out);
    // Appends the plain bytes of a data block or data tree to a file.
    bool ReadDataTreeToFile(uint64_t bid, int fd);
    bool ReadSubnodeToFile(uint64_t nid, const LOCAL_DESCRIPTORS& ld, int fd, uint64_t* subnodeBid);
    // The plain bytes of a subnode in memory (bounded by `limit`).
    bool ReadSubnodeData(uint64_t nid, const LOCAL_DESCRIPTORS& ld, NodeData& out);

    // ---- heap, property and table contexts, subnodes
    bool GetLocalDiscripterArray(uint64_t subnodeBid, LOCAL_DESCRIPTORS& ld);
    // Reads a node's property context.
    bool GetDataFromPage(uint64_t bid, PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld);
    bool ParsePropertyContext(const NodeData& data, PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld,
                              bool transportHeadersOnly = false);
    bool ParseTableContext(const NodeData& data, std::vector<PROPERTY_LIST>& rows, const LOCAL_DESCRIPTORS& ld,
                           std::vector<uint32_t>* columnTags = nullptr);
    // Reads the properties or the table of a node, or of one of its subnodes when subNid is not 0.
    bool ReadNodeProperties(uint64_t nid, uint64_t subNid, PROPERTY_LIST& props);
    bool ReadNodeTable(uint64_t nid, uint64_t subNid, std::vector<PROPERTY_LIST>& rows,
                       std::vector<uint32_t>* columnTags = nullptr);

    // ---- folders
    bool LoadStoreFolders(IFolderTree* tree, TreeNode sourceRoot, bool scanOption, const std::string& snapshotPath);
    // Step 1 of the folder load alone: the folders the node B-tree lists.
    void LoadBTreeFolders(IFolderTree* tree, TreeNode sourceRoot);
    void LoadNamedPropertyMap();
    uint32_t ResolveNamedPropertyId(uint32_t lid) const;
    const std::vector<NamedProperty>& NamedProperties() const { return named_; }
    void SetNamedProperties(std::vector<NamedProperty> named) { named_ = std::move(named); }
    // The entries of a name-to-id map from its GUID, entry and string streams.
    static std::vector<NamedProperty> ParseNameIdStreams(const Bytes& guids, const Bytes& entries,
                                                         const Bytes& strings);
    const NamedProperty* FindNamed(uint16_t propertyId) const;
    void BuildFolderTree(const std::vector<uint64_t>& nids, const std::vector<uint64_t>& dataBids,
                         const std::vector<uint64_t>& subnodeBids, const std::vector<uint64_t>& parentNids);
    void BuildRecoveryFolderTree();
    std::string GetFolderNameFromScan(uint64_t dataBid, std::string& cls, uint32_t& itemCount);

    // ---- snapshots
    void SaveSnapshot(const std::string& path);
    bool LoadSnapshotLists(const std::string& path);

    // ---- state
    std::vector<FolderRow> folderTable;
    std::vector<uint64_t> folderNids, folderDataBids, folderSubnodeBids, folderParentNids;
    std::vector<uint64_t> existingMessages;  // data BIDs of messages the B-tree still lists
    bool allEmailsMode = false;
    bool recoveryPass = false;
    bool snapshotLoaded = false;
    bool folderTreeBuilt = false;
    std::string workFolderSetting;  // written to snapshots
    // Attachment data (PR_ATTACH_DATA_BIN) held in a subnode is read into a
    // value file like other values; off, it is kept as its subnode NID.
    bool readAttachmentData = false;
    CHalcinePstParseSlow scan;

private:
    // Points the B-tree view at the open file, its format and its roots.
    void ResetView();
    bool FindBlockInTree(uint64_t bid, uint64_t& offset, uint32_t& size);
    bool ReadDataTreeBlocks(uint64_t bid, NodeData& out, bool decodeHeuristic);
    // Appends the BIDs of an XBLOCK (level 1) or XXBLOCK (level 2), those that fit
    // in a block cut short; false when the block is neither or at another level.
    bool TreeBlockBids(const Bytes& b, int level, std::vector<uint64_t>& into);
    bool ReadPlainBlock(uint64_t bid, Bytes& out, uint64_t keyBid);
    bool InflateInto(const Bytes& in, uint32_t expected, Bytes& out);
    void DecodeWith(int method, Bytes& block, uint64_t bid);
    bool ReadLocalDescriptors(uint64_t bid, LOCAL_DESCRIPTORS& ld, int depth, std::set<uint64_t>& seen);
    void AddValue(PROPERTY_LIST& list, uint16_t id, uint16_t type, uint32_t word, const NodeData& data,
                  const LOCAL_DESCRIPTORS& ld, bool transportHeadersOnly, bool tableCell);
    std::string NewValueFile(int& fd);
    void MakeTree();
    void AddChildFolders(uint64_t parentNid, TreeNode parentNode, std::vector<bool>& inserted, int depth);
    TreeNode InsertRow(size_t row, TreeNode parent);
    void AddDefaultRows();
    void TidyFolderTree();
    bool RowHasNid(uint64_t nid) const;
    std::string ReadFolderName(const Bytes& block, uint64_t dataBid, std::string& cls, uint32_t& count);
    void Status(const std::string& t);
    void Step(const std::string& t);
    void Detail(const std::string& t);
    void Progress(int pct);

    std::string sourcePath_;
    CFile641 file_;
    uint64_t fileSize_ = 0;
    uint64_t fileEof_ = 0;
    uint16_t wVer_ = 0;
    Variant variant_ = Variant::Unicode;
    int cryptMethod_ = 0;
    int headerCrypt_ = 0;
    uint64_t votes_[3] = {0, 0, 0};
    uint64_t bbtRoot_ = 0, nbtRoot_ = 0;
    pst::Error lastError_;
    pst::ndb::StoreView view_;
    StopPoll stop_;
    IStoreProgress* progress_ = nullptr;
    IFolderTree* tree_ = nullptr;
    TreeNode sourceRoot_ = kTreeRoot;
    std::vector<TreeNode> rootContainerNodes_;
    std::vector<NamedProperty> named_;
    std::vector<uint64_t> processedOffsets_;
    std::string workFolder_;
    bool scanOption_ = false;
};

}  // namespace pstreader
