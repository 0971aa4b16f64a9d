// Scan snapshots: what a folder load found in a store (folder nodes, scan
// lists, folder table), saved so that a later run shows the same folders
// without scanning the store again.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/pstreader/pst_parser.h"
#include "platform/core/utf16.h"

namespace pstreader {

namespace {
constexpr size_t kPathUnits = 260;
constexpr size_t kHeadSize = 1076;

void Put64(CFile641& f, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    f.Write(b, 8);
}
bool Get64(CFile641& f, uint64_t& v) {
    uint8_t b[8];
    if (f.Read(b, 8) != 8) return false;
    v = mm::Get64(b);
    return true;
}
// A fixed field of 260 UTF-16 units; a longer text is cut and has no terminator.
void PutPathField(CFile641& f, const std::string& text) {
    std::u16string u = mm::Utf8ToUtf16(text);
    uint8_t buf[kPathUnits * 2];
    std::memset(buf, 0, sizeof buf);
    for (size_t i = 0; i < u.size() && i < kPathUnits; ++i) {
        buf[2 * i] = uint8_t(u[i]);
        buf[2 * i + 1] = uint8_t(u[i] >> 8);
    }
    f.Write(buf, sizeof buf);
}
void PutString(CFile641& f, const std::string& text) {
    std::u16string u = mm::Utf8ToUtf16(text);
    if (u.size() > 32767) u.resize(32767);
    uint16_t n = uint16_t(u.size() * 2);
    uint8_t len[2] = {uint8_t(n), uint8_t(n >> 8)};
    f.Write(len, 2);
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < u.size(); ++i) {
        b[2 * i] = uint8_t(u[i]);
        b[2 * i + 1] = uint8_t(u[i] >> 8);
    }
    if (n) f.Write(b.data(), n);
}
bool GetString(CFile641& f, std::string& text) {
    uint8_t len[2];
    if (f.Read(len, 2) != 2) return false;
    size_t n = mm::Get16(len);
    std::vector<uint8_t> b(n);
    if (n && f.Read(b.data(), uint32_t(n)) != n) return false;
    text = mm::DecodeUtf16Field(b.data(), n);
    return true;
}
}  // namespace

void CHalcinePstParser::SaveSnapshot(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    CFile641 f(fd);
    f.Write("QVSP", 4);
    PutPathField(f, sourcePath_);
    PutPathField(f, workFolderSetting);
    Put64(f, file_.IsOpen() ? fileSize_ : 0);
    Put64(f, uint64_t(int64_t(IsAnsiStore())));
    Put64(f, Is4kStore() ? 1 : 0);
    Put64(f, allEmailsMode ? 1 : 0);
    size_t n = std::min({folderNids.size(), folderDataBids.size(), folderSubnodeBids.size(), folderParentNids.size()});
    Put64(f, n);
    for (size_t i = 0; i < n; ++i) {
        Put64(f, folderNids[i]);
        Put64(f, folderDataBids[i]);
        Put64(f, folderSubnodeBids[i]);
        Put64(f, folderParentNids[i]);
    }
    scan.WriteSnapshotLists(f);
    Put64(f, folderTable.size());
    for (const auto& r : folderTable) {
        PutString(f, r.name);
        PutString(f, r.containerClass);
        Put64(f, r.nid);
        Put64(f, r.parentNid);
        Put64(f, r.itemCount);
    }
}

bool CHalcinePstParser::LoadSnapshotLists(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = pst::Error::Io("cannot open the snapshot");
        return false;
    }
    CFile641 f(fd);
    int64_t len = f.GetLength();
    uint64_t size = len > 0 ? uint64_t(len) : 0;
    auto left = [&] {
        int64_t at = f.Seek64(0, FILE_CURRENT);
        return at < 0 || uint64_t(at) > size ? 0 : size - uint64_t(at);
    };
    uint8_t magic[4];
    if (size < kHeadSize + 8 || f.Read(magic, 4) != 4 || std::memcmp(magic, "QVSP", 4) != 0) {
        lastError_ = pst::Error::Damaged("not a snapshot file");
        return true;
    }
    f.Seek64(int64_t(kHeadSize), FILE_BEGIN);
    uint64_t count;
    if (!Get64(f, count) || count > left() / 32) {
        lastError_ = pst::Error::Damaged("snapshot counts exceed the file");
        return true;
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t a, b, c, d;
        if (!Get64(f, a) || !Get64(f, b) || !Get64(f, c) || !Get64(f, d)) return true;
        folderNids.push_back(a);
        folderDataBids.push_back(b);
        folderSubnodeBids.push_back(c);
        folderParentNids.push_back(d);
    }
    if (!scan.ReadSnapshotLists(f, size)) {
        lastError_ = pst::Error::Damaged("snapshot counts exceed the file");
        return true;
    }
    uint64_t rows;
    // A row takes at least 28 bytes: two empty strings and three values.
    if (!Get64(f, rows) || rows > left() / 28) {
        lastError_ = pst::Error::Damaged("snapshot counts exceed the file");
        return true;
    }
    for (uint64_t i = 0; i < rows; ++i) {
        FolderRow r;
        uint64_t nid, parent, items;
        if (!GetString(f, r.name) || !GetString(f, r.containerClass) || !Get64(f, nid) || !Get64(f, parent) ||
            !Get64(f, items))
            break;
        r.nid = nid;
        r.parentNid = parent;
        r.itemCount = uint32_t(items);
        folderTable.push_back(r);
    }
    return true;
}

}  // namespace pstreader
