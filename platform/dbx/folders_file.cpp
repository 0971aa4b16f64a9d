#include "platform/dbx/folders_file.h"

#include <algorithm>

#include "platform/core/atomic_file.h"
#include "platform/dbx/dbx_format.h"
#include "platform/dbx/dbx_io.h"
#include "platform/dbx/indexed_info.h"
#include "platform/dbx/segment_allocator.h"
#include "platform/dbx/tree.h"

namespace mm::dbx {

namespace {

bool SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool FoldersFile::Load(const std::string& path, std::vector<FolderRecord>& records, uint32_t& lastId,
                       uint64_t& createdTime, std::string* error) {
    records.clear();
    lastId = 0;
    createdTime = 0;
    DbxFile file;
    if (!file.Open(path, false, error)) return false;
    std::string header(kFileHeaderSize, '\0');
    if (!file.ReadAt(0, header.data(), header.size()))
        return SetError(error, "not an Outlook Express folder list (too short): " + path);
    const char* h = header.data();
    if (Get32(h + kHdrSignature) != kSignature || Get32(h + kHdrClsid) != kClsidFolderDatabase)
        return SetError(error, "not an Outlook Express folder list: " + path);
    lastId = Get32(h + kHdrLastIndex);
    uint8_t created[8];
    if (Get32(h + kHdrFileInfoLength) >= 8 && file.ReadAt(kFileHeaderSize, created, 8)) createdTime = Get64(created);
    TreeReadResult tree = ReadTree(file, Get32(h + kHdrTreeRoot));
    bool ok = tree.ok;
    std::string first = tree.ok ? std::string() : tree.error + " in " + path;
    for (uint32_t offset : tree.values) {
        IndexedInfo info;
        std::string why;
        if (!info.Read(file, offset, &why)) {
            if (ok) first = why + " in " + path;
            ok = false;
            continue;
        }
        FolderRecord r;
        r.id = info.Number(kFiId);
        r.parent = info.Has(kFiParent) ? info.Number(kFiParent) : kNoParent;
        r.name = info.String(kFiName);
        r.fileName = info.String(kFiFileName);
        r.flags = info.Number(kFiFlags);
        r.messageCount = info.Number(kFiMessageCount);
        r.unreadCount = info.Number(kFiUnreadCount);
        r.special = SpecialFolder(info.Number(kFiSpecial));
        r.sourceType = info.Number(kFiSourceType);
        lastId = std::max(lastId, r.id);
        records.push_back(std::move(r));
    }
    if (!ok && error) *error = first;
    return ok;
}

bool FoldersFile::Save(const std::string& path, const std::vector<FolderRecord>& input, uint32_t lastId,
                       uint64_t createdTime, std::string* error) {
    std::vector<FolderRecord> records(input);
    std::sort(records.begin(), records.end(), [](const FolderRecord& a, const FolderRecord& b) { return a.id < b.id; });
    const uint32_t firstSector = kFileHeaderSize + kFoldersFileInfoLength;
    std::string out(firstSector, '\0');
    char* h = out.data();
    Put32(h + kHdrSignature, kSignature);
    Put32(h + kHdrClsid, kClsidFolderDatabase);
    std::copy(std::begin(kHeaderTail), std::end(kHeaderTail), h + kHdrTail);
    Put32(h + kHdrFileInfoLength, kFoldersFileInfoLength);
    Put32(h + kHdrConstant64, 1);
    Put32(h + kHdrFolderConst68, 1);
    Put32(h + kHdrFolderConst74, 3);
    Put32(h + kHdrFolderConst78, 2);
    Put32(h + kHdrKind80, 3);
    Put64(h + kFileHeaderSize, createdTime);
    Put32(h + kFileHeaderSize + 8, 1);

    SegmentAllocator alloc;
    alloc.SetEnd(firstSector);
    alloc.Of(SegmentKind::Variable).length = kVariableSegmentLength;
    alloc.Of(SegmentKind::Tree).length = kTreeSegmentLength;
    auto place = [&](uint32_t at, const std::string& bytes) {
        if (out.size() < alloc.End()) out.resize(alloc.End(), '\0');
        std::copy(bytes.begin(), bytes.end(), out.begin() + at);
    };
    std::vector<uint32_t> offsets;
    for (const FolderRecord& r : records) {
        IndexedInfo info;
        info.SetNumber(kFiId, r.id);
        info.SetNumber(kFiParent, r.parent);
        info.SetString(kFiName, r.name);
        if (!r.fileName.empty()) info.SetString(kFiFileName, r.fileName);
        info.SetDirect(kFiFlags, r.flags & 0xffffff);
        info.SetNumber(kFiMessageCount, r.messageCount);
        info.SetNumber(kFiUnreadCount, r.unreadCount);
        info.SetDirect(kFiSpecial, uint32_t(r.special));
        info.SetDirect(kFiSourceType, r.sourceType);
        uint32_t at = alloc.Allocate(SegmentKind::Variable, info.EncodedSize(), kMaxFileSize);
        if (at == 0) return SetError(error, "folder record too long for " + path);
        place(at, info.Encode(at));
        offsets.push_back(at);
    }
    uint32_t root = BuildTree(
        offsets, [&]() { return alloc.Allocate(SegmentKind::Tree, kTreeNodeSize, kMaxFileSize); },
        [&](uint32_t at, const std::string& node) { place(at, node); });
    out.resize(alloc.End(), '\0');
    h = out.data();
    const uint32_t fields[2][3] = {{kHdrLastVariableSegment, kHdrVariableSegmentLength, kHdrVariableSegmentUsed},
                                   {kHdrLastTreeSegment, kHdrTreeSegmentLength, kHdrTreeSegmentUsed}};
    for (int k = 0; k < 2; ++k) {
        const auto& kind = alloc.Of(SegmentKind(k));
        Put32(h + fields[k][0], kind.last);
        Put32(h + fields[k][1], kind.length);
        Put32(h + fields[k][2], kind.last ? kind.used : 0);
    }
    Put32(h + kHdrMiddleUsed, uint32_t(alloc.End() - firstSector));
    Put32(h + kHdrLastIndex, lastId);
    Put32(h + kHdrFileUsed, uint32_t(alloc.End()));
    Put32(h + kHdrTreeEntries, uint32_t(records.size()));
    Put32(h + kHdrTreeRoot, root);
    return WriteFileAtomically(path, out, 0600, error);
}

}  // namespace mm::dbx
