/*
 * Parses a compound file, in which sectors are chained through an allocation table and carry a
 * tree of storages and streams, from a descriptor or from a string in memory. Opening loads the
 * tables in the order they depend on each other: header, FAT, directory, child links, mini FAT.
 * Stream contents stay unread until asked for; the first read of a stream below the cutoff size
 * also loads the mini stream, which is then kept. Sector numbers come from the file itself, so
 * they are range-checked before they index a table, and byte reads go through ReadAt, which holds
 * them inside the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cfb/cfb.h"
#include "platform/cfb/cfb_format.h"
#include "platform/core/fd_io.h"
#include "platform/core/little_endian.h"
#include "platform/core/text_case.h"
#include "platform/core/utf16.h"

namespace cfb {

using namespace format;

namespace {

// The result is false in all cases, so a caller can report and leave in one statement or put the
// call after ||, as the read callbacks do. A null error pointer means the caller does not want the
// text.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// A negative fd_ marks a reader over memory or a failed open, with nothing to close.
Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

// The Reader owns the descriptor from the open call on, so the early returns below release it
// through the destructor.
std::unique_ptr<Reader> Reader::OpenFile(const std::string& path, std::string* error) {
    std::unique_ptr<Reader> r(new Reader);
    r->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r->fd_ < 0) {
        Fail(error, "cannot open \"" + path + "\": " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    // Opening read-only also succeeds on a directory, hence the type test. The size taken here is
    // the limit for all later reads, even if the file grows afterwards.
    if (::fstat(r->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(error, "\"" + path + "\" is not a readable file");
        return nullptr;
    }
    r->fileSize_ = uint64_t(st.st_size);
    if (!r->Load(error)) return nullptr;
    return r;
}

std::unique_ptr<Reader> Reader::OpenMemory(std::string bytes, std::string* error) {
    std::unique_ptr<Reader> r(new Reader);
    r->memory_ = std::move(bytes);
    // The size has to come from memory_, because bytes is left unspecified by the move.
    r->fileSize_ = r->memory_.size();
    if (!r->Load(error)) return nullptr;
    return r;
}

// Fills the whole of buf or fails; a short read counts as a failure.
bool Reader::ReadAt(uint64_t offset, void* buf, size_t n) const {
    // Comparing n with the remainder avoids the overflow that offset + n could have. With
    // fileSize_ 1000 and offset 900, n may be at most 100.
    if (offset > fileSize_ || n > fileSize_ - offset) return false;
    if (fd_ < 0) {
        std::memcpy(buf, memory_.data() + offset, n);
        return true;
    }
    return mm::ReadAllAt(fd_, buf, n, off_t(offset)) == n;
}

// The header fields Load reads past the checks of the header itself.
struct Reader::Header {
    uint16_t major = 0;
    uint32_t numFat = 0, dirStart = 0, miniFatStart = 0, numMiniFat = 0, difatStart = 0, numDifat = 0;
    uint32_t firstFatSectors[kHeaderDifatEntries] = {};
};

// WalkChain needs the fat_ that ReadFat fills, and LinkChildren needs the entries_ and links that
// ReadDirectory fills, so these steps cannot be swapped. The links are needed during loading only
// and are dropped at the end.
bool Reader::Load(std::string* error) {
    Header h;
    if (!ReadHeader(h, error) || !ReadFat(h, error)) return false;
    std::vector<std::array<uint32_t, 3>> links;
    if (!ReadDirectory(h, links, error) || !LinkChildren(links, error)) return false;
    return ReadMiniFat(h, error);
}

// Besides filling out, this sets sectorShift_, sectorSize_ and fileSectors_, on which the offset
// arithmetic of the later steps rests. 512 bytes suffice for both versions: the last field read,
// the FAT sector list, ends at 76 + 4 * 109 = 512.
bool Reader::ReadHeader(Header& out, std::string* error) {
    uint8_t h[512];
    if (fileSize_ < 512 || !ReadAt(0, h, sizeof h)) return Fail(error, "not a compound file: too short");
    if (std::memcmp(h, kSignature, 8) != 0) return Fail(error, "not a compound file: wrong signature");
    out.major = mm::Get16(h + 26);
    sectorShift_ = mm::Get16(h + 30);
    // Fixing the shift to 9 or 12 also bounds it before it is used to compute sectorSize_.
    if (!((out.major == 3 && sectorShift_ == 9) || (out.major == 4 && sectorShift_ == 12)))
        return Fail(error, "damaged compound file: unsupported version or sector size");
    if (mm::Get16(h + 28) != 0xFFFE) return Fail(error, "damaged compound file: wrong byte order mark");
    if (mm::Get16(h + 32) != 6) return Fail(error, "damaged compound file: unsupported mini sector size");
    sectorSize_ = 1u << sectorShift_;
    // The header takes up one whole sector, so sector s starts at (s + 1) * sectorSize_. A partial
    // last sector is counted: 1300 bytes with 512-byte sectors leave 788, which rounds up to 2.
    // Reading that second sector whole fails in ReadAt, but a stream that ends inside it can still
    // be read.
    uint64_t sectors = fileSize_ > sectorSize_ ? (fileSize_ - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;
    // With this limit, marks such as kEndOfChain are not below fileSectors_, so the later range
    // checks on sector numbers reject them too.
    if (sectors > kMaxRegSect) return Fail(error, "damaged compound file: too large");
    fileSectors_ = uint32_t(sectors);

    out.numFat = mm::Get32(h + 44);
    out.dirStart = mm::Get32(h + 48);
    uint32_t cutoff = mm::Get32(h + 56);
    out.miniFatStart = mm::Get32(h + 60);
    out.numMiniFat = mm::Get32(h + 64);
    out.difatStart = mm::Get32(h + 68);
    out.numDifat = mm::Get32(h + 72);
    for (uint32_t k = 0; k < kHeaderDifatEntries; ++k) out.firstFatSectors[k] = mm::Get32(h + 76 + 4 * k);
    // ReadInto chooses between mini and regular sectors by the constant, so a file with a
    // different cutoff would be read from the wrong place.
    if (cutoff != kMiniStreamCutoff) return Fail(error, "damaged compound file: unexpected mini stream cutoff");
    // The FAT count sizes an allocation in ReadFat; holding it to the sectors present keeps a
    // small file from asking for a huge table.
    if (out.numFat > fileSectors_ || out.numDifat > fileSectors_ || out.numMiniFat > fileSectors_)
        return Fail(error, "damaged compound file: sector counts larger than the file");
    return true;
}

// Fills fat_, where fat_[s] names the sector that follows s in its chain.
bool Reader::ReadFat(const Header& h, std::string* error) {
    const uint32_t perSector = sectorSize_ / 4;
    // FAT sector list: 109 entries in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatSectors;
    fatSectors.reserve(h.numFat);
    for (uint32_t k = 0; k < kHeaderDifatEntries && fatSectors.size() < h.numFat; ++k)
        fatSectors.push_back(h.firstFatSectors[k]);
    std::vector<uint8_t> buf(sectorSize_);
    uint32_t sect = h.difatStart;
    for (uint32_t k = 0; k < h.numDifat && fatSectors.size() < h.numFat; ++k) {
        if (sect >= fileSectors_) return Fail(error, "damaged compound file: bad DIFAT chain");
        if (!ReadAt(uint64_t(sect + 1) << sectorShift_, buf.data(), sectorSize_))
            return Fail(error, "damaged compound file: truncated");
        // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector yields
        // 127 FAT sector numbers, not 128.
        for (uint32_t j = 0; j + 1 < perSector && fatSectors.size() < h.numFat; ++j)
            fatSectors.push_back(mm::Get32(&buf[4 * j]));
        sect = mm::Get32(&buf[sectorSize_ - 4]);
    }
    // Reached when the DIFAT chain is too short for the count: numFat 300 with one 512-byte DIFAT
    // sector gives 109 + 127 = 236 numbers and is refused.
    if (fatSectors.size() < h.numFat) return Fail(error, "damaged compound file: FAT sector list is incomplete");
    fat_.resize(size_t(h.numFat) * perSector);
    for (size_t k = 0; k < fatSectors.size(); ++k) {
        uint32_t s = fatSectors[k];
        if (s >= fileSectors_) return Fail(error, "damaged compound file: FAT sector outside the file");
        if (!ReadAt(uint64_t(s + 1) << sectorShift_, buf.data(), sectorSize_))
            return Fail(error, "damaged compound file: truncated");
        // The position in the list decides which sectors a FAT sector describes, so the list order
        // must be kept. With 128 entries per sector, entry 5 of the third one (k = 2) lands in
        // fat_[261].
        for (uint32_t j = 0; j < perSector; ++j) fat_[k * perSector + j] = mm::Get32(&buf[4 * j]);
    }
    return true;
}

// Appends the sectors of a chain to out in order. A start of kEndOfChain is a valid empty chain,
// so a caller that needs at least one sector must test for that itself, as ReadDirectory does.
bool Reader::WalkChain(uint32_t start, std::vector<uint32_t>* out, const char* what, std::string* error) const {
    std::vector<bool> seen;
    uint32_t s = start;
    while (s != kEndOfChain) {
        // Both limits are needed, since the FAT may describe fewer or more sectors than the file
        // has.
        if (s >= fileSectors_ || s >= fat_.size())
            return Fail(error, std::string("damaged compound file: bad ") + what + " chain");
        if (seen.empty()) seen.resize(fat_.size());
        if (seen[s]) return Fail(error, std::string("damaged compound file: ") + what + " chain loops");
        seen[s] = true;
        out->push_back(s);
        s = fat_[s];
    }
    return true;
}

bool Reader::ReadDirectory(const Header& h, std::vector<std::array<uint32_t, 3>>& links, std::string* error) {
    std::vector<uint32_t> dirChain;
    if (!WalkChain(h.dirStart, &dirChain, "directory", error)) return false;
    if (dirChain.empty()) return Fail(error, "damaged compound file: no directory");
    std::string dir(dirChain.size() * size_t(sectorSize_), '\0');
    for (size_t k = 0; k < dirChain.size(); ++k)
        if (!ReadAt(uint64_t(dirChain[k] + 1) << sectorShift_, &dir[k * sectorSize_], sectorSize_))
            return Fail(error, "damaged compound file: truncated directory");
    size_t count = dir.size() / kDirEntrySize;
    entries_.resize(count);
    starts_.resize(count);
    links.resize(count);
    for (size_t e = 0; e < count; ++e) {
        auto* d = reinterpret_cast<const uint8_t*>(&dir[e * kDirEntrySize]);
        Entry& en = entries_[e];
        en.id = uint32_t(e);
        uint8_t type = d[66];
        // An unknown type is not an error here; LinkChildren fails if a link leads to such an
        // entry.
        en.type = (type == 1 || type == 2 || type == 5) ? EntryType(type) : EntryType::Unused;
        uint16_t nameLen = mm::Get16(d + 64);
        if (nameLen > 64) nameLen = 64;
        // The stored length is in bytes and includes the terminating zero: "Root Entry" has 22,
        // which gives 22 / 2 - 1 = 10 units. Lengths 0 and 1 give an empty name instead of
        // wrapping below zero.
        size_t units = nameLen >= 2 ? nameLen / 2 - 1 : 0;
        en.name = mm::Utf16leToUtf8(d, units * 2);
        links[e] = {mm::Get32(d + 68), mm::Get32(d + 72), mm::Get32(d + 76)};
        std::memcpy(en.clsid.data(), d + 80, 16);
        starts_[e] = mm::Get32(d + 116);
        en.size = mm::Get64(d + 120);
        // Version 3 sizes are 32 bits wide, so the high half is dropped before the size is
        // compared with the file size.
        if (h.major == 3) en.size &= 0xFFFFFFFF;
    }
    // Entry 0 is relied on from here: LinkChildren starts its walk there, and LoadMiniStream takes
    // the start and size of the mini stream from it.
    if (entries_[0].type != EntryType::Root) return Fail(error, "damaged compound file: no root entry");
    return true;
}

// Flattens the sibling trees into the sorted lists behind Children and the name maps behind Find.
// An explicit stack replaces recursion, so a tree that is one long branch cannot exhaust the call
// stack.
bool Reader::LinkChildren(const std::vector<std::array<uint32_t, 3>>& links, std::string* error) {
    // Children of each storage, following the sibling trees (left, right, child); every entry
    // may be reached once only.
    const size_t count = entries_.size();
    children_.assign(count, {});
    byName_.assign(count, {});
    std::vector<std::u16string> names16(count);
    for (size_t e = 0; e < count; ++e) names16[e] = mm::Utf8ToUtf16(entries_[e].name);
    std::vector<bool> reached(count, false);
    reached[0] = true;
    std::vector<uint32_t> storages = {0};
    // The list grows while it is walked, so it is indexed; push_back could invalidate an iterator.
    for (size_t si = 0; si < storages.size(); ++si) {
        uint32_t parent = storages[si];
        std::vector<uint32_t> stack;
        uint32_t top = links[parent][2];
        if (top != kNoStream) stack.push_back(top);
        while (!stack.empty()) {
            uint32_t e = stack.back();
            stack.pop_back();
            if (e >= count || entries_[e].type == EntryType::Unused || entries_[e].type == EntryType::Root)
                return Fail(error, "damaged compound file: bad directory link");
            // The marks are shared by all storages, so an entry claimed by two parents is refused
            // as well as a true loop.
            if (reached[e]) return Fail(error, "damaged compound file: directory entries loop");
            reached[e] = true;
            children_[parent].push_back(e);
            // Find must fold names the same way. If two siblings fold to the same key, the one
            // visited later wins here, while both stay in children_.
            byName_[parent][mm::AsciiUpper(entries_[e].name)] = e;
            if (entries_[e].type == EntryType::Storage) storages.push_back(e);
            if (links[e][1] != kNoStream) stack.push_back(links[e][1]);
            if (links[e][0] != kNoStream) stack.push_back(links[e][0]);
        }
        // Sorting makes the order of Children independent of how the tree in the file was shaped.
        std::sort(children_[parent].begin(), children_[parent].end(),
                  [&](uint32_t a, uint32_t b) { return CompareNames(names16[a], names16[b]) < 0; });
    }
    return true;
}

bool Reader::ReadMiniFat(const Header& h, std::string* error) {
    const uint32_t perSector = sectorSize_ / 4;
    std::vector<uint32_t> miniChain;
    // A count of zero skips the chain whatever its start says; otherwise the chain, not the count,
    // decides how many sectors are loaded.
    if (h.numMiniFat && !WalkChain(h.miniFatStart, &miniChain, "mini FAT", error)) return false;
    miniFat_.reserve(miniChain.size() * perSector);
    std::vector<uint8_t> buf(sectorSize_);
    for (uint32_t s : miniChain) {
        if (!ReadAt(uint64_t(s + 1) << sectorShift_, buf.data(), sectorSize_))
            return Fail(error, "damaged compound file: truncated mini FAT");
        for (uint32_t j = 0; j < perSector; ++j) miniFat_.push_back(mm::Get32(&buf[4 * j]));
    }
    return true;
}

// An id out of range gives an empty list, as does a stream, which has no children recorded.
const std::vector<uint32_t>& Reader::Children(uint32_t storage) const {
    static const std::vector<uint32_t> none;
    return storage < children_.size() ? children_[storage] : none;
}

std::optional<uint32_t> Reader::Find(uint32_t storage, const std::string& name) const {
    if (storage >= byName_.size()) return std::nullopt;
    auto it = byName_[storage].find(mm::AsciiUpper(name));
    if (it == byName_[storage].end()) return std::nullopt;
    return it->second;
}

// Gathers the mini stream, stored in regular sectors under the root entry, into one string. It is
// cached at the very end, so a failed load leaves nothing behind and the next call tries again.
bool Reader::LoadMiniStream(std::string* error) const {
    if (miniStream_) return true;
    const Entry& root = entries_[0];
    if (root.size > fileSize_) return Fail(error, "damaged compound file: mini stream larger than the file");
    std::string data(size_t(root.size), '\0');
    uint64_t need = (root.size + sectorSize_ - 1) / sectorSize_;
    uint32_t s = starts_[0];
    std::vector<bool> seen(fat_.size());
    for (uint64_t k = 0; k < need; ++k) {
        if (s >= fileSectors_ || s >= fat_.size()) return Fail(error, "damaged compound file: bad mini stream chain");
        if (seen[s]) return Fail(error, "damaged compound file: mini stream chain loops");
        seen[s] = true;
        uint64_t off = k * sectorSize_;
        size_t n = size_t(std::min<uint64_t>(sectorSize_, root.size - off));
        if (!ReadAt(uint64_t(s + 1) << sectorShift_, &data[off], n))
            return Fail(error, "damaged compound file: truncated mini stream");
        s = fat_[s];
    }
    miniStream_ = std::move(data);
    return true;
}

// The caller must have checked id and made dst at least the entry's size long; the ReadStream
// overloads do both.
bool Reader::ReadInto(uint32_t id, uint8_t* dst, std::string* error) const {
    const Entry& e = entries_[id];
    uint64_t size = e.size;
    uint32_t s = starts_[id];
    if (size == 0) return true;
    if (size < kMiniStreamCutoff) {
        if (!LoadMiniStream(error)) return false;
        // With 64-byte mini sectors a stream of 100 bytes needs 2, and the second copy takes the
        // remaining 36 bytes.
        uint64_t need = (size + kMiniSectorSize - 1) / kMiniSectorSize;
        std::vector<bool> seen(miniFat_.size());
        for (uint64_t k = 0; k < need; ++k) {
            if (s >= miniFat_.size()) return Fail(error, "damaged compound file: bad mini stream sector chain");
            if (seen[s]) return Fail(error, "damaged compound file: mini stream sector chain loops");
            seen[s] = true;
            // A mini sector number serves twice: as index into miniFat_ for the next link and as
            // position in the mini stream.
            uint64_t off = uint64_t(s) * kMiniSectorSize;
            uint64_t pos = k * kMiniSectorSize;
            size_t n = size_t(std::min<uint64_t>(kMiniSectorSize, size - pos));
            // The mini FAT can have entries beyond the end of the mini stream, so a valid index
            // alone does not make the copy fit.
            if (off + n > miniStream_->size())
                return Fail(error, "damaged compound file: stream outside the mini stream");
            std::memcpy(dst + pos, miniStream_->data() + off, n);
            s = miniFat_[s];
        }
        return true;
    }
    return ReadSectorRuns(
        starts_[id], size, 0,
        [&](uint64_t pos, uint64_t offset, size_t n) {
            return ReadAt(offset, dst + pos, n) || Fail(error, "damaged compound file: truncated stream");
        },
        error);
}

// The callback gets the position in the stream, the offset in the file and the byte count, in
// ascending stream order; false from it ends the walk. The callback sets the error text in that
// case.
bool Reader::ReadSectorRuns(uint32_t start, uint64_t size, uint64_t maxRun,
                            const std::function<bool(uint64_t, uint64_t, size_t)>& read, std::string* error) const {
    // The chain is followed for exactly as many sectors as the size needs, so a
    // looping chain cannot run on; runs of consecutive sectors (at most maxRun
    // bytes, 0: any length) are read in one call.
    uint64_t need = (size + sectorSize_ - 1) / sectorSize_;
    uint64_t k = 0;
    uint32_t s = start;
    std::vector<bool> seen(fat_.size());
    while (k < need) {
        if (s >= fileSectors_ || s >= fat_.size()) return Fail(error, "damaged compound file: bad stream sector chain");
        if (seen[s]) return Fail(error, "damaged compound file: stream sector chain loops");
        seen[s] = true;
        uint32_t runStart = s;
        uint64_t run = 1;
        // Extends the run while the next link is the neighbouring sector. With maxRun of 1 MiB and
        // 512-byte sectors it stops at 2048 sectors. The end of the file is not tested here; the
        // callbacks meet it in ReadAt.
        while (k + run < need && (maxRun == 0 || (run + 1) * sectorSize_ <= maxRun) && fat_[s] == s + 1 &&
               s + 1 < fat_.size() && !seen[s + 1]) {
            s = s + 1;
            seen[s] = true;
            ++run;
        }
        uint64_t pos = k * sectorSize_;
        // The last run is cut to the stream's size: 5000 bytes in 512-byte sectors need 10, and if
        // the first 8 are consecutive, the reads are 4096 bytes and then 904.
        size_t n = size_t(std::min<uint64_t>(run * sectorSize_, size - pos));
        if (!read(pos, uint64_t(runStart + 1) << sectorShift_, n)) return false;
        k += run;
        s = fat_[s];
    }
    return true;
}

bool Reader::ReadStream(uint32_t id, std::string* out, std::string* error) const {
    if (id >= entries_.size() || entries_[id].type != EntryType::Stream) return Fail(error, "not a stream");
    // A stream cannot be larger than its file, so this bounds the allocation that follows. On a
    // later failure, out keeps its full size with some bytes still zero.
    if (entries_[id].size > fileSize_) return Fail(error, "damaged compound file: stream larger than the file");
    out->assign(size_t(entries_[id].size), '\0');
    return ReadInto(id, reinterpret_cast<uint8_t*>(out->data()), error);
}

bool Reader::ReadStream(uint32_t id, std::vector<uint8_t>* out, std::string* error) const {
    if (id >= entries_.size() || entries_[id].type != EntryType::Stream) return Fail(error, "not a stream");
    if (entries_[id].size > fileSize_) return Fail(error, "damaged compound file: stream larger than the file");
    out->assign(size_t(entries_[id].size), 0);
    return ReadInto(id, out->data(), error);
}

// Passes the stream to sink in order, in pieces of at most 1 MiB, without holding a large stream
// in memory. An empty stream succeeds without a call to sink; false from sink ends the read with
// an error.
bool Reader::ReadStreamPieces(uint32_t id, const std::function<bool(const uint8_t*, size_t)>& sink,
                              std::string* error) const {
    if (id >= entries_.size() || entries_[id].type != EntryType::Stream) return Fail(error, "not a stream");
    const uint64_t size = entries_[id].size;
    if (size > fileSize_) return Fail(error, "damaged compound file: stream larger than the file");
    if (size == 0) return true;
    if (size < kMiniStreamCutoff) {
        std::vector<uint8_t> small;
        if (!ReadStream(id, &small, error)) return false;
        return sink(small.data(), small.size()) || Fail(error, "reading the stream was stopped");
    }
    // As ReadInto, piece by piece.
    constexpr uint64_t kPiece = 1 << 20;
    // Large enough for any run: a run is limited both by kPiece and by what is left of the stream.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(size, kPiece)));
    return ReadSectorRuns(
        starts_[id], size, kPiece,
        [&](uint64_t, uint64_t offset, size_t n) {
            if (!ReadAt(offset, buf.data(), n)) return Fail(error, "damaged compound file: truncated stream");
            return sink(buf.data(), n) || Fail(error, "reading the stream was stopped");
        },
        error);
}

}  // namespace cfb
