// Outlook Express 5/6 store files (.dbx): the fixed values of the layout.
//
// A .dbx file starts with a file header of 0x24bc bytes and a file info object; every
// other object lives behind them, in segments of three kinds (variable objects, tree
// nodes, message blocks). The first four bytes of each object hold its own file offset.
// All integers are little-endian. Names follow the public format notes ("OE dbx file
// format": file header, file info, tree, indexed info, message info, folder info,
// message, deleted).
#pragma once

#include <cstdint>

namespace mm::dbx {

// --- file header -------------------------------------------------------------------
constexpr uint32_t kFileHeaderSize = 0x24bc;
constexpr uint32_t kSignature = 0xfe12adcf;             // "cf ad 12 fe"
constexpr uint32_t kClsidMessageDatabase = 0x6f74fdc5;  // "c5 fd 74 6f"
constexpr uint32_t kClsidFolderDatabase = 0x6f74fdc6;   // "c6 fd 74 6f"
// The 20 bytes at 0x08 that every store file carries.
constexpr uint8_t kHeaderTail[20] = {0x66, 0xe3, 0xd1, 0x11, 0x9a, 0x4e, 0x00, 0xc0, 0x4f, 0xa3,
                                     0x09, 0xd4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};

// Byte offsets inside the file header.
enum HeaderField : uint32_t {
    kHdrSignature = 0x00,
    kHdrClsid = 0x04,
    kHdrTail = 0x08,
    kHdrFileInfoLength = 0x1c,
    kHdrLastVariableSegment = 0x24,
    kHdrVariableSegmentLength = 0x28,
    kHdrVariableSegmentUsed = 0x2c,
    kHdrLastTreeSegment = 0x30,
    kHdrTreeSegmentLength = 0x34,
    kHdrTreeSegmentUsed = 0x38,
    kHdrLastMessageSegment = 0x3c,
    kHdrMessageSegmentLength = 0x40,
    kHdrMessageSegmentUsed = 0x44,
    kHdrDeletedMessageList = 0x48,
    kHdrDeletedTreeList = 0x4c,
    kHdrMiddleUsed = 0x54,
    kHdrMiddleReusable = 0x58,
    kHdrLastIndex = 0x5c,      // index of the last entry given out
    kHdrConstant64 = 0x64,     // always 1
    kHdrFolderConst68 = 0x68,  // folders file: 1
    kHdrFolderConst74 = 0x74,  // folders file: 3
    kHdrFolderConst78 = 0x78,  // folders file: 2
    kHdrFileUsed = 0x7c,       // length of the first and the middle sector
    kHdrKind80 = 0x80,         // message file: 2, folders file: 3
    kHdrTreeEntries = 0xc4,    // values stored in the main tree
    kHdrTreeRoot = 0xe4,       // root node of the main tree (all entries, by index)
};

constexpr uint32_t kMessageFileInfoLength = 0x618;
constexpr uint32_t kFoldersFileInfoLength = 0x108;
// Offsets inside a message file's file info.
constexpr uint32_t kInfoSourceType = 0x04;   // 3: local folder
constexpr uint32_t kInfoFolderName = 0x105;  // c-string, up to kInfoFolderNameMax bytes
constexpr uint32_t kInfoFolderNameMax = 0x100;

// --- segments ------------------------------------------------------------------------
constexpr uint32_t kVariableSegmentLength = 0xc000;
constexpr uint32_t kTreeSegmentLength = 0x3e1c;     // 25 tree nodes
constexpr uint32_t kMessageSegmentLength = 0xf780;  // 120 message blocks

// --- tree ----------------------------------------------------------------------------
constexpr uint32_t kTreeNodeSize = 0x27c;
constexpr uint32_t kTreeNodeHeaderSize = 0x18;
constexpr uint32_t kTreeNodeMaxEntries = (kTreeNodeSize - kTreeNodeHeaderSize) / 12;  // 51

// --- message blocks ------------------------------------------------------------------
constexpr uint32_t kMessageBlockSize = 0x210;
constexpr uint32_t kMessageBlockHeaderSize = 0x10;
constexpr uint32_t kMessageBlockDataSize = 0x200;

// --- indexed info --------------------------------------------------------------------
constexpr uint32_t kIndexedInfoHeaderSize = 0x0c;

// Message info indexes.
enum MessageInfoIndex : uint8_t {
    kMiIndex = 0x00,
    kMiFlags = 0x01,
    kMiSentTime = 0x02,
    kMiMessagePointer = 0x04,
    kMiNormalizedSubject = 0x05,
    kMiSavedTime = 0x06,
    kMiMessageId = 0x07,
    kMiSubject = 0x08,
    kMiSenderAddressAndName = 0x09,
    kMiSenderName = 0x0d,
    kMiSenderAddress = 0x0e,
    kMiPriority = 0x10,
    kMiMessageLength = 0x11,
    kMiReceivedTime = 0x12,
    kMiReceiverName = 0x13,
    kMiReceiverAddress = 0x14,
};

// Message flags (index 0x01).
constexpr uint32_t kMsgFlagDownloaded = 0x01;
constexpr uint32_t kMsgFlagRead = 0x80;
constexpr uint32_t kMsgFlagAttachment = 0x4000;

// Folder info indexes.
enum FolderInfoIndex : uint8_t {
    kFiId = 0x00,
    kFiParent = 0x01,
    kFiName = 0x02,
    kFiFileName = 0x03,
    kFiFlags = 0x06,
    kFiMessageCount = 0x07,
    kFiUnreadCount = 0x08,
    kFiSpecial = 0x09,
    kFiSourceType = 0x0a,
};

constexpr uint32_t kNoParent = 0xffffffff;
constexpr uint32_t kSourceLocal = 3;

// The format stores offsets as signed 32-bit values: no store file may grow past 2 GB.
constexpr uint64_t kMaxFileSize = 0x7fffffff;

}  // namespace mm::dbx
