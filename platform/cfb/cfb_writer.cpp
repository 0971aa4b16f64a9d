/*
 * Builds a compound file from a tree of nodes and sends it front to back to a sink, which may be a
 * file. The Add methods only collect nodes and remember the first mistake; Write reports it, or
 * else builds the sibling trees, assigns all sectors and then emits the parts. Because output is
 * sequential, the layout is settled before the first byte leaves, and the order of emission must
 * match the order in which PlaceSectors handed out sectors. Node ids double as directory entry
 * numbers, with the root as 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>

#include "platform/cfb/cfb.h"
#include "platform/cfb/cfb_format.h"
#include "platform/core/atomic_file.h"
#include "platform/core/fd_io.h"
#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"

namespace cfb {

using namespace format;

namespace format {

// Length decides first, so "Z" sorts before "AA"; upper-case code units are compared only between
// names of equal length. The reader sorts children with this too.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        auto ua = char16_t(std::towupper(wint_t(a[i])));
        auto ub = char16_t(std::towupper(wint_t(b[i])));
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    return 0;
}

}  // namespace format

namespace {

// Rounds up: CeilDiv(100, 64) is 2, and zero bytes need zero sectors.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// The root has to be the first node, since PlaceSectors stores the mini stream's place in
// nodes_[0] and starts its stream loop at 1.
Writer::Writer() {
    Node root;
    root.name = u"Root Entry";
    root.type = EntryType::Root;
    nodes_.push_back(std::move(root));
}

// A bad name or parent does not stop the call: the node is still added and its id is valid, so
// callers can go on building and learn of the first error from Write.
Writer::NodeId Writer::AddNode(NodeId parent, const std::string& name, EntryType type) {
    Node n;
    n.name = mm::Utf8ToUtf16(name);
    n.type = type;
    auto fail = [&](const std::string& why) {
        if (firstError_.empty()) firstError_ = "bad compound file entry name \"" + name + "\": " + why;
    };
    if (parent >= nodes_.size() || nodes_[parent].type == EntryType::Stream) {
        fail("its parent is not a storage");
    } else {
        if (n.name.empty()) fail("empty");
        // The name field has room for 32 UTF-16 units including the terminator. DirectoryBytes
        // copies names without a length check and relies on this limit.
        if (n.name.size() > 31) fail("longer than 31 characters");
        for (char16_t c : n.name)
            if (c == u'/' || c == u'\\' || c == u':' || c == u'!') fail("reserved character");
        // Names compare as CompareNames does: same length, same upper-case letters.
        std::u16string key = n.name;
        for (char16_t& c : key) c = char16_t(std::towupper(wint_t(c)));
        if (!nodes_[parent].childKeys.insert(std::move(key)).second) fail("duplicate");
    }
    NodeId id = NodeId(nodes_.size());
    nodes_.push_back(std::move(n));
    if (parent < nodes_.size() && nodes_[parent].type != EntryType::Stream) nodes_[parent].children.push_back(id);
    return id;
}

Writer::NodeId Writer::AddStorage(NodeId parent, const std::string& name) {
    return AddNode(parent, name, EntryType::Storage);
}

Writer::NodeId Writer::AddStream(NodeId parent, const std::string& name, std::string data) {
    NodeId id = AddNode(parent, name, EntryType::Stream);
    nodes_[id].size = data.size();
    nodes_[id].owned = std::move(data);
    return id;
}

// Keeps the pointer, not the bytes, so the caller's buffer must stay alive and unchanged until
// writing is done. Null data with a nonzero size becomes an empty stream.
Writer::NodeId Writer::AddStreamView(NodeId parent, const std::string& name, const void* data, uint64_t size) {
    NodeId id = AddNode(parent, name, EntryType::Stream);
    nodes_[id].view = static_cast<const uint8_t*>(data);
    nodes_[id].size = size;
    if (!data && size) nodes_[id].size = 0;
    return id;
}

// The size must be known now because the layout is fixed before contents are produced. The
// producer runs during Write, once per Write call, and not at all for size zero.
Writer::NodeId Writer::AddStreamSource(NodeId parent, const std::string& name, uint64_t size, Producer produce) {
    NodeId id = AddNode(parent, name, EntryType::Stream);
    nodes_[id].size = size;
    nodes_[id].produce = std::move(produce);
    return id;
}

// An unknown node id is ignored.
void Writer::SetClsid(NodeId node, const Clsid& clsid) {
    if (node < nodes_.size()) nodes_[node].clsid = clsid;
}

namespace {

// Builds a balanced binary search tree over sorted ids [lo, hi); returns its
// root. Nodes on the deepest level are red when the tree is not perfect, which
// keeps the black height equal on every path.
template <typename NodeVec>
uint32_t BuildTree(NodeVec& nodes, const std::vector<uint32_t>& ids, size_t lo, size_t hi, int depth, int redDepth) {
    if (lo >= hi) return kNoStream;
    // The left half gets the larger share, count / 2 nodes, which is the same halving TreeDepth
    // follows. Four ids give ids[2] as root, ids[1] and ids[3] below it and ids[0] at depth 2.
    size_t mid = lo + (hi - lo) / 2;
    auto& n = nodes[ids[mid]];
    // 0 is red and 1 is black. A redDepth of -1 matches no depth and leaves the whole tree black.
    n.color = depth == redDepth ? 0 : 1;
    n.left = BuildTree(nodes, ids, lo, mid, depth + 1, redDepth);
    n.right = BuildTree(nodes, ids, mid + 1, hi, depth + 1, redDepth);
    return ids[mid];
}

// Four nodes halve as 4, 2, 1 and give depth 2; an empty tree gives -1.
int TreeDepth(size_t count) {  // depth of the deepest node of the balanced tree (root = 0)
    int d = -1;
    while (count) {
        ++d;
        count /= 2;
    }
    return d;
}

}  // namespace

// Where each part of the file goes, in sectors after the header: regular stream sectors, the
// mini stream, the mini FAT, the directory, the FAT and the DIFAT, in that order.
struct Writer::Layout {
    std::vector<uint32_t> regular, mini;  // streams in the regular sectors and in the mini stream
    uint64_t miniStreamSize = 0, miniStreamStart = 0, miniStreamSectors = 0;
    uint64_t miniFatStart = 0, miniFatSectors = 0;
    uint64_t dirStart = 0, dirSectors = 0;
    uint64_t fatStart = 0, fatSectors = 0;
    uint64_t difatStart = 0, difatSectors = 0;
};

namespace {

constexpr uint64_t kSector = 512;

// Collects small writes into pieces of up to 1 MiB for the sink; larger writes go straight through.
class Output {
public:
    // Holds a reference to the sink, which must outlive this object. Bytes still buffered are lost
    // unless Flush is called at the end.
    explicit Output(const std::function<bool(const void*, size_t)>& sink) : sink_(sink) {}
    bool Emit(const void* p, size_t n) {
        // Flushing before a large write goes straight through keeps the bytes in order. With
        // 1000000 bytes held, a write of 100000 would pass 1048576, so the buffer is sent first
        // and the new bytes start the next piece.
        if (buf_.size() + n > (1 << 20)) {
            if (!Flush()) return false;
            if (n >= (1 << 20)) return sink_(p, n);
        }
        buf_.append(static_cast<const char*>(p), n);
        return true;
    }
    bool Emit(const std::string& bytes) { return Emit(bytes.data(), bytes.size()); }
    // Zeros up to the next multiple of `unit` after `written` bytes.
    bool Pad(uint64_t written, uint64_t unit) {
        static const uint8_t zeros[512] = {};
        uint64_t r = written % unit;
        return r == 0 || Emit(zeros, size_t(unit - r));
    }
    bool Flush() {
        if (buf_.empty()) return true;
        bool ok = sink_(buf_.data(), buf_.size());
        buf_.clear();
        return ok;
    }

private:
    const std::function<bool(const void*, size_t)>& sink_;
    std::string buf_;
};

}  // namespace

// Links are reset first, so a second Write does not pick up those of an earlier one.
void Writer::BuildSiblingTrees() {
    for (auto& n : nodes_) n.left = n.right = n.child = kNoStream;
    for (auto& n : nodes_) {
        if (n.type == EntryType::Stream || n.children.empty()) continue;
        std::vector<uint32_t> ids = n.children;
        std::sort(ids.begin(), ids.end(),
                  [&](uint32_t a, uint32_t b) { return CompareNames(nodes_[a].name, nodes_[b].name) < 0; });
        int deepest = TreeDepth(ids.size());
        // A tree of depth d is perfect with 2^(d+1) - 1 nodes: 3 nodes have depth 1 and fill it,
        // so all are black; 4 nodes have depth 2 but would need 7, so the deepest level is red.
        bool perfect = (size_t(1) << (deepest + 1)) - 1 == ids.size();
        n.child = BuildTree(nodes_, ids, 0, ids.size(), 0, perfect ? -1 : deepest);
    }
    // The root entry is nobody's sibling, so BuildTree does not give it a colour.
    nodes_[0].color = 1;
}

// Runs through the nodes once and then appends the tables, giving each part the next free sector.
// On failure it writes through why, which must not be null.
bool Writer::PlaceSectors(Layout& l, std::string* why) {
    const uint64_t S = kSector;
    uint64_t cursor = 0;
    uint64_t miniCursor = 0;
    for (uint32_t i = 1; i < nodes_.size(); ++i) {
        auto& n = nodes_[i];
        // An empty stream keeps kEndOfChain as its start and takes no sector, so it is in neither
        // list and Write does not visit it.
        n.start = n.type == EntryType::Stream ? kEndOfChain : 0;
        if (n.type != EntryType::Stream || n.size == 0) continue;
        if (n.size > 0xFFFFFFFFull) {
            *why = "stream \"" + mm::Utf16ToUtf8(n.name) + "\" is larger than a compound file stream can be";
            return false;
        }
        if (n.size >= kMiniStreamCutoff) {
            n.start = uint32_t(cursor);
            cursor += CeilDiv(n.size, S);
            l.regular.push_back(i);
        } else {
            // Starts of small streams count mini sectors within the mini stream, not sectors of
            // the file.
            n.start = uint32_t(miniCursor);
            miniCursor += CeilDiv(n.size, kMiniSectorSize);
            l.mini.push_back(i);
        }
        // Testing after each stream keeps the next 32-bit start in range, and stopping at half the
        // limit leaves sector numbers for the tables behind the streams.
        if (cursor > kMaxRegSect / 2) {
            *why = "compound file too large";
            return false;
        }
    }
    l.miniStreamSize = miniCursor * kMiniSectorSize;
    l.miniStreamStart = cursor;
    l.miniStreamSectors = CeilDiv(l.miniStreamSize, S);
    cursor += l.miniStreamSectors;
    l.miniFatStart = cursor;
    // A mini FAT entry takes four bytes, so one sector describes 128 mini sectors.
    l.miniFatSectors = CeilDiv(miniCursor * 4, S);
    cursor += l.miniFatSectors;
    l.dirStart = cursor;
    l.dirSectors = CeilDiv(nodes_.size() * kDirEntrySize, S);
    cursor += l.dirSectors;
    l.fatStart = cursor;
    // The FAT covers itself and the DIFAT: grow both until they stop growing.
    for (;;) {
        // With 128 sectors before the FAT, the first pass asks for 1 FAT sector; the total is then
        // 129, which needs 2; with 130 it still needs 2 and the loop ends. DIFAT sectors appear
        // once the FAT outgrows the 109 slots of the header.
        uint64_t total = cursor + l.fatSectors + l.difatSectors;
        uint64_t needFat = CeilDiv(total, S / 4);
        uint64_t needDifat = needFat > kHeaderDifatEntries ? CeilDiv(needFat - kHeaderDifatEntries, S / 4 - 1) : 0;
        if (needFat == l.fatSectors && needDifat == l.difatSectors) break;
        l.fatSectors = needFat;
        l.difatSectors = needDifat;
    }
    l.difatStart = l.fatStart + l.fatSectors;

    // The root entry describes the mini stream, and DirectoryBytes takes both values from the
    // node, so the layout must be placed before the directory is built.
    nodes_[0].start = l.miniStreamSize ? uint32_t(l.miniStreamStart) : kEndOfChain;
    nodes_[0].size = l.miniStreamSize;
    return true;
}

std::string Writer::FatBytes(const Layout& l) const {
    const uint64_t S = kSector;
    std::vector<uint32_t> fat(l.fatSectors * (S / 4), kFreeSect);
    // For start 5 and count 3 this writes 6, 7 and kEndOfChain into entries 5 to 7. A count of
    // zero writes nothing.
    auto chain = [&](uint64_t start, uint64_t count) {
        for (uint64_t k = 0; k < count; ++k) fat[start + k] = k + 1 == count ? kEndOfChain : uint32_t(start + k + 1);
    };
    for (uint32_t i : l.regular) chain(nodes_[i].start, CeilDiv(nodes_[i].size, S));
    chain(l.miniStreamStart, l.miniStreamSectors);
    chain(l.miniFatStart, l.miniFatSectors);
    chain(l.dirStart, l.dirSectors);
    // FAT and DIFAT sectors are marked, not chained: a reader finds them through the header and
    // the DIFAT.
    for (uint64_t k = 0; k < l.fatSectors; ++k) fat[l.fatStart + k] = kFatSect;
    for (uint64_t k = 0; k < l.difatSectors; ++k) fat[l.difatStart + k] = kDifSect;
    std::string f(fat.size() * 4, '\0');
    for (size_t k = 0; k < fat.size(); ++k) mm::Put32(reinterpret_cast<uint8_t*>(&f[k * 4]), fat[k]);
    return f;
}

// The offsets must agree with Reader::ReadHeader. Version 3 goes with sector shift 9, which is
// kSector, and the mini sector shift of 6 means 64 bytes.
std::string Writer::HeaderBytes(const Layout& l) const {
    std::string bytes(kSector, '\0');
    auto* h = reinterpret_cast<uint8_t*>(bytes.data());
    std::memcpy(h, kSignature, 8);
    mm::Put16(h + 24, 0x003E);
    mm::Put16(h + 26, 0x0003);
    mm::Put16(h + 28, 0xFFFE);
    mm::Put16(h + 30, 9);
    mm::Put16(h + 32, 6);
    mm::Put32(h + 40, 0);
    mm::Put32(h + 44, uint32_t(l.fatSectors));
    mm::Put32(h + 48, uint32_t(l.dirStart));
    mm::Put32(h + 52, 0);
    mm::Put32(h + 56, uint32_t(kMiniStreamCutoff));
    mm::Put32(h + 60, l.miniFatSectors ? uint32_t(l.miniFatStart) : kEndOfChain);
    mm::Put32(h + 64, uint32_t(l.miniFatSectors));
    mm::Put32(h + 68, l.difatSectors ? uint32_t(l.difatStart) : kEndOfChain);
    mm::Put32(h + 72, uint32_t(l.difatSectors));
    // With fewer than 109 FAT sectors the spare slots are marked free; with more, DifatBytes
    // continues the list at entry 109.
    for (uint32_t k = 0; k < kHeaderDifatEntries; ++k)
        mm::Put32(h + 76 + 4 * k, k < l.fatSectors ? uint32_t(l.fatStart + k) : kFreeSect);
    return bytes;
}

std::string Writer::MiniFatBytes(const Layout& l) const {
    std::string mf(l.miniFatSectors * kSector, '\xFF');
    // The index runs over l.mini in the order PlaceSectors used, so it equals a stream's start
    // when that stream's first entry is written. Another order here would link the wrong mini
    // sectors.
    uint64_t idx = 0;
    for (uint32_t i : l.mini) {
        uint64_t count = CeilDiv(nodes_[i].size, kMiniSectorSize);
        for (uint64_t k = 0; k < count; ++k, ++idx)
            mm::Put32(reinterpret_cast<uint8_t*>(&mf[idx * 4]), k + 1 == count ? kEndOfChain : uint32_t(idx + 1));
    }
    return mf;
}

std::string Writer::DirectoryBytes(const Layout& l) const {
    std::string dir(l.dirSectors * kSector, '\0');
    // Fills whole sectors: five nodes need two sectors of four entries, and the three spare
    // entries are blank apart from their empty links.
    for (uint64_t e = 0; e < l.dirSectors * (kSector / kDirEntrySize); ++e) {
        auto* d = reinterpret_cast<uint8_t*>(&dir[e * kDirEntrySize]);
        if (e >= nodes_.size()) {
            mm::Put32(d + 68, kNoStream);
            mm::Put32(d + 72, kNoStream);
            mm::Put32(d + 76, kNoStream);
            continue;
        }
        const auto& n = nodes_[e];
        for (size_t c = 0; c < n.name.size(); ++c) mm::Put16(d + 2 * c, n.name[c]);
        // The length is in bytes and counts the terminator, whose two bytes are already zero in
        // the buffer.
        mm::Put16(d + 64, uint16_t((n.name.size() + 1) * 2));
        d[66] = uint8_t(n.type);
        d[67] = n.color;
        mm::Put32(d + 68, n.left);
        mm::Put32(d + 72, n.right);
        mm::Put32(d + 76, n.child);
        std::memcpy(d + 80, n.clsid.data(), 16);
        // A storage has no contents of its own, so start and size are zero; for the root they
        // locate the mini stream.
        mm::Put32(d + 116, n.type == EntryType::Storage ? 0 : n.start);
        mm::Put64(d + 120, n.type == EntryType::Storage ? 0 : n.size);
    }
    return dir;
}

std::string Writer::DifatBytes(const Layout& l) const {
    const uint64_t S = kSector;
    std::string bytes(l.difatSectors * S, '\xFF');
    for (uint64_t k = 0; k < l.difatSectors; ++k) {
        auto* sec = reinterpret_cast<uint8_t*>(&bytes[k * S]);
        for (uint64_t j = 0; j < S / 4 - 1; ++j) {
            // The header has the first 109 numbers and each DIFAT sector the next 127, so the
            // second one (k = 1) starts with FAT sector 109 + 127 = 236. Slots past the end keep
            // the 0xFF fill.
            uint64_t f = kHeaderDifatEntries + k * (S / 4 - 1) + j;
            if (f < l.fatSectors) mm::Put32(sec + 4 * j, uint32_t(l.fatStart + f));
        }
        mm::Put32(sec + S - 4, k + 1 == l.difatSectors ? kEndOfChain : uint32_t(l.difatStart + k + 1));
    }
    return bytes;
}

// Emits the header, streams and tables in layout order. A failure part way leaves a partial output
// in the sink, which the caller has to discard.
bool Writer::Write(const std::function<bool(const void*, size_t)>& sink, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!firstError_.empty()) return fail(firstError_);

    BuildSiblingTrees();
    Layout l;
    std::string why;
    if (!PlaceSectors(l, &why)) return fail(why);

    Output out(sink);
    // A sink may fail without setting errno; EIO then stands in, so the message does not say
    // success.
    auto sinkFailed = [&]() { return fail("write failed: " + std::string(std::strerror(errno ? errno : EIO))); };
    if (!out.Emit(HeaderBytes(l))) return sinkFailed();

    // A stream's bytes: from memory, or from its producer (checked to give exactly its size).
    bool produceFailed = false;
    auto emitStream = [&](const Node& n) {
        if (!n.produce) return out.Emit(Data(n), size_t(n.size));
        uint64_t given = 0;
        bool sinkOk = true;
        bool ok = n.produce([&](const void* p, size_t count) {
            // A chunk that would pass the declared size is refused before any of it is emitted.
            // Since given stays at or below n.size, the subtraction cannot wrap.
            if (count > n.size - given) return false;
            given += count;
            sinkOk = out.Emit(p, count);
            return sinkOk;
        });
        // Padding and later sector numbers are computed from n.size, so a producer that declared
        // 5000 bytes and gave 4000 would shift everything after it. A failing sink is kept apart
        // so that the message names the right cause.
        if (sinkOk && (!ok || given != n.size)) produceFailed = true;
        return sinkOk && !produceFailed;
    };
    auto streamFailed = [&](const Node& n) {
        if (produceFailed) return fail("cannot read the contents of stream \"" + mm::Utf16ToUtf8(n.name) + "\"");
        return sinkFailed();
    };
    for (uint32_t i : l.regular) {
        const auto& n = nodes_[i];
        if (!emitStream(n) || !out.Pad(n.size, kSector)) return streamFailed(n);
    }
    for (uint32_t i : l.mini) {
        const auto& n = nodes_[i];
        if (!emitStream(n) || !out.Pad(n.size, kMiniSectorSize)) return streamFailed(n);
    }
    // Mini sectors rarely fill the last regular sector: three of them make 192 bytes, and 320
    // zeros follow.
    if (!out.Pad(l.miniStreamSize, kSector)) return sinkFailed();
    // The FAT is built before the tables are written: building it needs no output.
    std::string fat = FatBytes(l);
    // The order repeats the one in PlaceSectors, and the final Flush sends what Output still
    // holds.
    if (!out.Emit(MiniFatBytes(l)) || !out.Emit(DirectoryBytes(l)) || !out.Emit(fat) || !out.Emit(DifatBytes(l)) ||
        !out.Flush())
        return sinkFailed();
    return true;
}

// Writes to a temporary file beside the target and renames it over the path once it is complete
// and closed, so a failed write leaves an existing target as it was.
bool Writer::WriteFile(const std::string& path, std::string* error) {
    namespace fs = std::filesystem;
    fs::path target(path);
    // The temporary file shares the target's directory because rename does not work across file
    // systems.
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        if (error) *error = "cannot create \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    // Write reads errno when the sink fails; clearing it keeps a stale value out of the message.
    errno = 0;
    bool ok = Write([&](const void* p, size_t n) { return mm::WriteAll(fd, p, n); }, error);
    if (ok && ::fchmod(fd, 0644) != 0) {
        // Keep the private mode mkstemp gave; not an error.
    }
    // Some write errors show up only at close, so its result counts, but an earlier error text is
    // not overwritten.
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error) *error = "cannot write \"" + path + "\": " + std::strerror(errno);
    }
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        if (error) *error = "cannot write \"" + path + "\": " + std::strerror(errno);
    }
    if (!ok) {
        ::unlink(name.data());
        // Replaces the prefix "write failed: ", 14 characters long, with one that names the file.
        // Errors about names or layout pass through unchanged.
        if (error && error->rfind("write failed", 0) == 0)
            *error = "cannot write \"" + path + "\": " + error->substr(14);
    }
    return ok;
}

bool Writer::WriteNewFile(const std::string& path, std::string* error) {
    std::string why;
    // Starts as true so that, if the callback is not run, the error text is left alone and why is
    // not consulted.
    bool written = true;
    bool ok = mm::WriteNewFile(
        path,
        [&](int fd) {
            written = Write([&](const void* p, size_t n) { return mm::WriteAll(fd, p, n); }, &why);
            return written;
        },
        0644, error);
    // A failure of the layout itself says what was wrong with it; a failed write says which file.
    if (!written && error && why.rfind("write failed", 0) != 0) *error = why;
    return ok;
}

}  // namespace cfb
