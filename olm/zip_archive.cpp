#include "olm/zip_archive.h"

#include "platform/core/fd_io.h"
#include "platform/core/little_endian.h"
#include "platform/mime/charset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace olm {

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kBlock = 65536;
constexpr size_t kNameBlock = 65536;
// The offset index counts entries in 32 bits.
constexpr size_t kMaxEntries = UINT32_MAX;

// ZIP64 extended information (extra field 0x0001) in an extra block: each given field whose
// 32-bit value is all ones takes the next 64-bit value, in order. True when the block has it.
bool ReadZip64Extra(const unsigned char* x, size_t extraLen, std::initializer_list<uint64_t*> fields) {
    bool found = false;
    for (size_t xi = 0; xi + 4 <= extraLen;) {
        uint16_t id = mm::Get16(x + xi), len = mm::Get16(x + xi + 2);
        if (xi + 4 + len > extraLen) break;
        if (id == 0x0001) {
            found = true;
            const unsigned char* f = x + xi + 4;
            size_t fi = 0;
            for (uint64_t* v : fields)
                if (*v == 0xFFFFFFFFu && fi + 8 <= len) {
                    *v = mm::Get64(f + fi);
                    fi += 8;
                }
        }
        xi += 4 + size_t(len);
    }
    return found;
}

std::string Describe(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool IsRecordSignature(uint32_t sig) {
    return sig == kLocalHeaderSig || sig == kCentralHeaderSig || sig == kDescriptorSig || sig == kEndSig ||
           sig == kZip64EndSig || sig == kZip64LocatorSig;
}

bool IsFolderEntry(const ZipEntry& e) {
    return !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\') && e.uncompressedSize == 0;
}

}  // namespace

std::string_view ZipNameStore::Add(std::string_view name) {
    if (name.empty()) return {};
    char* at = nullptr;
    if (name.size() > kNameBlock / 4) {
        // A long name gets a block of its own; the shared block goes on filling.
        m_blocks.push_back(std::make_unique<char[]>(name.size()));
        at = m_blocks.back().get();
    } else {
        if (m_left < name.size()) {
            m_blocks.push_back(std::make_unique<char[]>(kNameBlock));
            m_cursor = m_blocks.back().get();
            m_left = kNameBlock;
        }
        at = m_cursor;
        m_cursor += name.size();
        m_left -= name.size();
    }
    std::memcpy(at, name.data(), name.size());
    return {at, name.size()};
}

void ZipNameStore::Clear() {
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_cursor = nullptr;
    m_left = 0;
}

bool IsSafeEntryName(std::string_view name, std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (name.empty()) return fail("empty name");
    if (!mime::IsValidUtf8(name)) return fail("name is not UTF-8");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return fail("control character in name");
    }
    if (name[0] == '/' || name[0] == '\\') return fail("absolute path");
    if (name.size() >= 2 && name[1] == ':') return fail("drive letter in name");
    // Components split at "/" or "\"; a trailing separator (a folder entry) is allowed.
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty()) return fail("empty path component");
        if (part == "." || part == "..") return fail("\".\" or \"..\" path component");
        start = end + 1;
    }
    return true;
}

ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
    m_entries.clear();
    m_byOffset.clear();
    m_names.Clear();
    m_problems.clear();
    m_passedOver.clear();
    m_directoryDamaged = false;
}

bool ZipArchive::ReadAt(uint64_t offset, void* buffer, size_t length) const {
    if (m_fd < 0 || offset > m_fileSize || length > m_fileSize - offset) return false;
    return mm::ReadAllAt(m_fd, buffer, length, off_t(offset)) == length;
}

bool ZipArchive::Open(const std::string& path, std::string* error) {
    Close();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        Close();
        return false;
    };
    m_path = path;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
    m_fileSize = uint64_t(st.st_size);
    if (m_fileSize < 22) return fail("not a zip archive (too short for an end of central directory record)");

    // The end record lies in the last 22 + 65535 bytes.
    size_t tailLen = size_t(std::min<uint64_t>(m_fileSize, 22 + 65535));
    uint64_t tailStart = m_fileSize - tailLen;
    std::vector<unsigned char> tail(tailLen);
    if (!ReadAt(tailStart, tail.data(), tailLen)) return fail("cannot read the end of the archive");
    long eocd = -1;
    for (long i = long(tailLen) - 22; i >= 0; --i) {
        if (mm::Get32(&tail[size_t(i)]) == kEndSig) {
            uint16_t commentLen = mm::Get16(&tail[size_t(i) + 20]);
            if (size_t(i) + 22 + commentLen <= tailLen) {
                eocd = i;
                break;
            }
        }
    }
    if (eocd < 0) {
        // No end record: an interrupted export or copy. The entries are found from the front.
        if (ScanLocalHeaders()) return true;
        return fail("not a zip archive (no end of central directory record, no complete entry)");
    }
    const unsigned char* e = &tail[size_t(eocd)];
    uint64_t eocdPos = tailStart + uint64_t(eocd);
    uint64_t count = mm::Get16(e + 10);
    uint64_t cdSize = mm::Get32(e + 12);
    uint64_t cdOffset = mm::Get32(e + 16);
    uint64_t cdEnd = eocdPos;

    // A ZIP64 locator stands right before the end record.
    if (eocdPos >= 20) {
        unsigned char loc[20];
        if (ReadAt(eocdPos - 20, loc, 20) && mm::Get32(loc) == kZip64LocatorSig) {
            uint64_t rec = mm::Get64(loc + 8);
            unsigned char z[56];
            if (rec > eocdPos - 20 || !ReadAt(rec, z, 56) || mm::Get32(z) != kZip64EndSig) {
                if (ScanLocalHeaders()) return true;
                return fail("damaged ZIP64 end of central directory record");
            }
            count = mm::Get64(z + 32);
            cdSize = mm::Get64(z + 40);
            cdOffset = mm::Get64(z + 48);
            cdEnd = rec;
        }
    }
    if (cdOffset > cdEnd || cdSize > cdEnd - cdOffset) {
        if (ScanLocalHeaders()) return true;
        return fail("the central directory lies outside the archive (truncated or damaged file)");
    }
    if (!ReadCentralDirectory(cdOffset, cdSize, cdEnd, count, error)) {
        if (ScanLocalHeaders()) return true;
        Close();
        return false;
    }
    if (m_directoryDamaged) {
        // Part of the directory is unreadable: the local headers may know more entries.
        ZipArchive scan;
        scan.m_fd = m_fd;
        scan.m_fileSize = m_fileSize;
        scan.maxEntrySize = maxEntrySize;
        scan.ratioFloor = ratioFloor;
        scan.maxRatio = maxRatio;
        bool found = scan.ScanLocalHeaders() && scan.m_entries.size() > m_entries.size();
        scan.m_fd = -1;
        if (found) {
            m_entries = std::move(scan.m_entries);
            m_byOffset = std::move(scan.m_byOffset);
            m_names = std::move(scan.m_names);
            m_problems.insert(m_problems.end(), scan.m_problems.begin(), scan.m_problems.end());
            m_passedOver = std::move(scan.m_passedOver);
        }
    }
    return true;
}

bool ZipArchive::InflatedLength(uint64_t dataOffset, uint64_t* compressed, uint64_t* uncompressed,
                                uint32_t* crc) const {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    std::vector<char> in(kBlock), out(kBlock);
    uint64_t pos = dataOffset, produced = 0;
    uLong sum = crc32(0L, Z_NULL, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            if (pos >= m_fileSize) break;
            size_t n = size_t(std::min<uint64_t>(m_fileSize - pos, kBlock));
            if (!ReadAt(pos, in.data(), n)) break;
            pos += n;
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = uInt(n);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        size_t n = out.size() - zs.avail_out;
        produced += n;
        sum = crc32(sum, reinterpret_cast<const Bytef*>(out.data()), uInt(n));
        if (produced > maxEntrySize) break;
    }
    bool ended = rc == Z_STREAM_END;
    *compressed = pos - dataOffset - zs.avail_in;
    *uncompressed = produced;
    *crc = uint32_t(sum);
    inflateEnd(&zs);
    return ended;
}

uint64_t ZipArchive::NextSignature(uint64_t from) const {
    std::vector<unsigned char> buf(kBlock + 3);
    for (uint64_t at = from; at + 4 <= m_fileSize; at += kBlock) {
        size_t n = size_t(std::min<uint64_t>(m_fileSize - at, kBlock + 3));
        if (!ReadAt(at, buf.data(), n)) break;
        for (size_t i = 0; i + 4 <= n; ++i)
            if (buf[i] == 'P' && buf[i + 1] == 'K' && IsRecordSignature(mm::Get32(&buf[i]))) return at + i;
    }
    return m_fileSize;
}

bool ZipArchive::RecordOrEndAt(uint64_t pos) const {
    if (pos == m_fileSize) return true;
    unsigned char s[4];
    return pos + 4 <= m_fileSize && ReadAt(pos, s, 4) && IsRecordSignature(mm::Get32(s));
}

bool ZipArchive::StoredLength(uint64_t dataOffset, uint64_t* length) const {
    bool have = false;
    std::vector<unsigned char> buf(kBlock + 3);
    for (uint64_t at = dataOffset; at < m_fileSize && !have; at += kBlock) {
        size_t n = size_t(std::min<uint64_t>(m_fileSize - at, kBlock + 3));
        if (!ReadAt(at, buf.data(), n)) break;
        for (size_t i = 0; i + 4 <= n && !have; ++i) {
            if (mm::Get32(&buf[i]) != kDescriptorSig) continue;
            unsigned char d[24];
            uint64_t dp = at + i;
            uint64_t dist = dp - dataOffset;
            if (ReadAt(dp, d, 16) && mm::Get32(d + 8) == dist && mm::Get32(d + 12) == dist) {
                *length = dist;
                have = true;
            } else if (ReadAt(dp, d, 24) && mm::Get64(d + 8) == dist && mm::Get64(d + 16) == dist) {
                *length = dist;
                have = true;
            }
        }
    }
    return have;
}

bool ZipArchive::ReadDescriptor(ZipEntry* entry, bool zip64, uint64_t* next, std::string* why) const {
    ZipEntry& e = *entry;
    // Sizes and CRC follow the data in a descriptor (signature optional, sizes of 4
    // or, for ZIP64, 8 bytes).
    uint64_t length = 0;
    if (e.method == 8) {
        uint64_t produced = 0;
        uint32_t crc = 0;
        if (!InflatedLength(e.dataOffset, &length, &produced, &crc)) {
            *why = "its compressed data does not end";
            return false;
        }
    } else if (e.method == 0) {
        if (!StoredLength(e.dataOffset, &length)) {
            *why = "no data descriptor follows its data";
            return false;
        }
    } else {
        *why = "it uses compression method " + std::to_string(e.method) + " with a data descriptor";
        return false;
    }
    uint64_t d0 = e.dataOffset + length;
    unsigned char d[28];
    size_t avail = size_t(std::min<uint64_t>(m_fileSize > d0 ? m_fileSize - d0 : 0, 28));
    std::memset(d, 0, sizeof d);
    if (avail == 0 || !ReadAt(d0, d, avail)) {
        *why = "its data descriptor is missing";
        return false;
    }
    size_t skip = mm::Get32(d) == kDescriptorSig ? 4 : 0;
    bool ok = false;
    for (int wide = zip64 ? 1 : 0; wide >= 0 && !ok; --wide) {
        size_t len = skip + (wide ? 20 : 12);
        if (len > avail) continue;
        uint64_t c = wide ? mm::Get64(d + skip + 4) : mm::Get32(d + skip + 4);
        uint64_t u = wide ? mm::Get64(d + skip + 12) : mm::Get32(d + skip + 8);
        if (c != length) continue;
        e.crc32 = mm::Get32(d + skip);
        e.compressedSize = c;
        e.uncompressedSize = u;
        *next = d0 + len;
        ok = true;
    }
    if (!ok) {
        *why = "its data descriptor does not match its data";
        return false;
    }
    return true;
}

ZipArchive::LocalEntry ZipArchive::CheckLocalEntry(uint64_t pos, ZipEntry* out, std::string* name, uint64_t* nextOut,
                                                   std::string* why) const {
    ZipEntry& ent = *out;
    unsigned char h[30];
    if (!ReadAt(pos, h, 30)) {
        *why = "the local header at offset " + std::to_string(pos) + " is cut off";
        return LocalEntry::Lost;
    }
    ent.headerOffset = pos;
    ent.flags = mm::Get16(h + 6);
    ent.method = mm::Get16(h + 8);
    ent.crc32 = mm::Get32(h + 14);
    ent.compressedSize = mm::Get32(h + 18);
    ent.uncompressedSize = mm::Get32(h + 22);
    uint16_t nameLen = mm::Get16(h + 26), extraLen = mm::Get16(h + 28);
    std::vector<unsigned char> rec(size_t(nameLen) + extraLen);
    if (!rec.empty() && !ReadAt(pos + 30, rec.data(), rec.size())) {
        *why = "the local header at offset " + std::to_string(pos) + " is cut off";
        return LocalEntry::Lost;
    }
    name->assign(reinterpret_cast<const char*>(rec.data()), nameLen);
    ent.name = *name;
    const bool zip64 = ReadZip64Extra(rec.data() + nameLen, extraLen, {&ent.uncompressedSize, &ent.compressedSize});
    ent.dataOffset = pos + 30 + nameLen + extraLen;
    uint64_t next = 0;
    if (ent.flags & 8) {
        if (!ReadDescriptor(&ent, zip64, &next, why)) return LocalEntry::Lost;
    } else {
        if (ent.dataOffset > m_fileSize || ent.compressedSize > m_fileSize - ent.dataOffset) {
            *why = "it is cut off";
            return LocalEntry::Lost;
        }
        next = ent.dataOffset + ent.compressedSize;
    }
    *nextOut = next;
    if (IsFolderEntry(ent)) return LocalEntry::Good;
    // A failed entry whose recorded length leads to the next record is passed over whole;
    // one whose length leads nowhere may have damaged sizes, and the walk searches on from
    // its header.
    const LocalEntry failed = RecordOrEndAt(next) ? LocalEntry::Damaged : LocalEntry::Lost;
    if (ent.flags & 1) {
        *why = "it is encrypted";
        return failed;
    }
    if (!ReadEntry(
            ent, [](const char*, size_t) { return true; }, why)) {
        const std::string named = "entry " + Describe(ent.name) + ": ";
        if (why->compare(0, named.size(), named) == 0) why->erase(0, named.size());
        return failed;
    }
    return LocalEntry::Good;
}

uint64_t ZipArchive::TrailingRecordLength(uint32_t sig, const unsigned char* h, size_t have) const {
    if (sig == kCentralHeaderSig && have >= 46)
        return 46ull + mm::Get16(h + 28) + mm::Get16(h + 30) + mm::Get16(h + 32);
    if (sig == kEndSig && have >= 22) return 22ull + mm::Get16(h + 20);
    if (sig == kZip64EndSig && have >= 12 && mm::Get64(h + 4) < m_fileSize) return 12 + mm::Get64(h + 4);
    if (sig == kZip64LocatorSig) return 20;
    return 0;
}

void ZipArchive::TakeScannedEntries(std::vector<ZipEntry> found, std::vector<ZipPassedOver> passed) {
    m_problems.push_back("the central directory is missing or damaged: " + std::to_string(found.size()) +
                         " entries were read from their local headers");
    for (const ZipPassedOver& p : passed) {
        std::string bytes = "bytes " + std::to_string(p.begin) + " to " + std::to_string(p.end);
        m_problems.push_back(p.name.empty()
                                 ? bytes + " passed over: " + p.reason
                                 : "entry " + Describe(p.name) + " passed over (" + bytes + "): " + p.reason);
    }
    m_passedOver = std::move(passed);
    m_entries = std::move(found);
    m_byOffset.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) m_byOffset[i] = uint32_t(i);
    SortByOffset();
}

bool ZipArchive::ScanLocalHeaders() {
    // Walks the records from the start of the file. Each entry's sizes come from its header
    // or, when the header defers them, from its data descriptor, and its data is read and
    // CRC-checked before the walk goes on past it. After bytes that begin no record, or an
    // entry that fails and whose end is not known, the walk goes on at the next record
    // signature; what it passed over is kept as one range.
    std::vector<ZipEntry> found;
    std::vector<ZipPassedOver> passed;
    ZipPassedOver run;
    bool inRun = false;
    auto endRun = [&](uint64_t end) {
        if (inRun) {
            run.end = end;
            passed.push_back(run);
            inRun = false;
        }
    };
    auto beginRun = [&](uint64_t at, const std::string& name, const std::string& reason) {
        if (!inRun) {
            run = ZipPassedOver{at, at, IsSafeEntryName(name, nullptr) ? name : std::string(), reason};
            inRun = true;
        }
    };
    uint64_t pos = 0;
    while (pos < m_fileSize) {
        unsigned char h[46];
        const size_t have = size_t(std::min<uint64_t>(m_fileSize - pos, sizeof h));
        const uint32_t sig = have >= 4 && ReadAt(pos, h, have) ? mm::Get32(h) : 0;
        if (sig == kLocalHeaderSig) {
            ZipEntry ent;
            std::string name;
            uint64_t next = 0;
            std::string why;
            LocalEntry check = CheckLocalEntry(pos, &ent, &name, &next, &why);
            if (check == LocalEntry::Good) {
                endRun(pos);
                if (!IsFolderEntry(ent)) {
                    if (found.size() >= kMaxEntries) {
                        passed.push_back(ZipPassedOver{pos, m_fileSize, name, "too many entries"});
                        break;
                    }
                    if (IsSafeEntryName(name, &why)) {
                        ent.name = m_names.Add(name);
                        found.push_back(ent);
                    } else {
                        passed.push_back(ZipPassedOver{pos, next, name, why});
                    }
                }
                pos = next;
            } else if (check == LocalEntry::Damaged) {
                endRun(pos);
                passed.push_back(ZipPassedOver{pos, next, name, why});
                pos = next;
            } else {
                // A header with a sound name begins an entry of its own even inside bytes
                // already passed over; one with a garbled name is taken for part of them.
                if (IsSafeEntryName(name, nullptr)) endRun(pos);
                beginRun(pos, name, why);
                pos = NextSignature(pos + 1);
            }
            continue;
        }
        // The records after the entries are stepped over whole.
        const uint64_t length = TrailingRecordLength(sig, h, have);
        if (length > 0 && length <= m_fileSize - pos) {
            endRun(pos);
            pos += length;
            continue;
        }
        if (sig == kDescriptorSig) {
            // A descriptor inside passed-over bytes belongs to the entry that failed.
            if (inRun) {
                pos = NextSignature(pos + 4);
                continue;
            }
            if (RecordOrEndAt(pos + 16) || RecordOrEndAt(pos + 24)) {
                pos += RecordOrEndAt(pos + 16) ? 16 : 24;
                continue;
            }
        }
        beginRun(pos, std::string(), "no zip record stands there");
        pos = NextSignature(pos + 1);
    }
    endRun(m_fileSize);
    if (found.empty()) return false;
    TakeScannedEntries(std::move(found), std::move(passed));
    return true;
}

bool ZipArchive::ReadCentralDirectory(uint64_t cdOffset, uint64_t cdSize, uint64_t cdEnd, uint64_t count,
                                      std::string* error) {
    // The directory is read in blocks; one record is at most 46 + 3 * 65535 bytes.
    uint64_t pos = cdOffset;
    uint64_t end = cdOffset + cdSize;
    std::vector<ZipEntry> all;
    all.reserve(size_t(std::min<uint64_t>(count, cdSize / 46)));  // 46: the smallest directory record
    std::vector<unsigned char> rec;
    while (pos + 46 <= end && all.size() < kMaxEntries) {
        unsigned char h[46];
        if (!ReadAt(pos, h, 46)) break;
        if (mm::Get32(h) != kCentralHeaderSig) {
            m_problems.push_back("central directory damaged at offset " + std::to_string(pos));
            break;
        }
        uint16_t nameLen = mm::Get16(h + 28), extraLen = mm::Get16(h + 30), commentLen = mm::Get16(h + 32);
        uint64_t recLen = 46ull + nameLen + extraLen + commentLen;
        if (pos + recLen > end) {
            m_problems.push_back("central directory record at offset " + std::to_string(pos) + " is cut off");
            break;
        }
        rec.resize(size_t(nameLen) + extraLen);
        if (!rec.empty() && !ReadAt(pos + 46, rec.data(), rec.size())) break;
        ZipEntry ent;
        ent.flags = mm::Get16(h + 8);
        ent.method = mm::Get16(h + 10);
        ent.crc32 = mm::Get32(h + 16);
        ent.compressedSize = mm::Get32(h + 20);
        ent.uncompressedSize = mm::Get32(h + 24);
        ent.headerOffset = mm::Get32(h + 42);
        ent.name = m_names.Add(std::string_view(reinterpret_cast<const char*>(rec.data()), nameLen));
        // ZIP64 extended information: only the fields whose 32-bit value is all ones.
        ReadZip64Extra(rec.data() + nameLen, extraLen, {&ent.uncompressedSize, &ent.compressedSize, &ent.headerOffset});
        all.push_back(std::move(ent));
        pos += recLen;
    }
    if (all.size() != count) {
        m_directoryDamaged = true;
        m_problems.push_back("the directory lists " + std::to_string(all.size()) + " entries, its end record says " +
                             std::to_string(count));
    }
    if (all.empty() && count > 0) {
        if (error) *error = "the central directory is damaged: no entry could be read";
        return false;
    }

    // Local headers: signature, data start, data inside the file part before the directory.
    std::vector<size_t> usable;
    auto passOver = [&](const ZipEntry& ent, uint64_t end, const std::string& why) {
        m_problems.push_back("entry " + Describe(ent.name) + " passed over: " + why);
        m_passedOver.push_back(ZipPassedOver{ent.headerOffset, end, std::string(ent.name), why});
    };
    for (size_t i = 0; i < all.size(); ++i) {
        ZipEntry& ent = all[i];
        std::string why;
        if (IsFolderEntry(ent)) continue;
        unsigned char lh[30];
        const bool header = ent.headerOffset + 30 <= cdOffset && ReadAt(ent.headerOffset, lh, 30) &&
                            mm::Get32(lh) == kLocalHeaderSig;
        if (header) ent.dataOffset = ent.headerOffset + 30 + mm::Get16(lh + 26) + mm::Get16(lh + 28);
        const uint64_t end = header ? std::min(ent.dataOffset + ent.compressedSize, cdOffset) : ent.headerOffset;
        if (!IsSafeEntryName(ent.name, &why)) {
            passOver(ent, end, why);
            continue;
        }
        if (!header) {
            passOver(ent, end, "no local header at offset " + std::to_string(ent.headerOffset));
            continue;
        }
        if (ent.dataOffset > cdOffset || ent.compressedSize > cdOffset - ent.dataOffset) {
            passOver(ent, end, "its data runs past the end of the entries");
            continue;
        }
        usable.push_back(i);
    }
    // Overlap: each entry's data must end before the next entry's local header begins.
    std::vector<size_t> byOffset = usable;
    std::sort(byOffset.begin(), byOffset.end(),
              [&](size_t a, size_t b) { return all[a].headerOffset < all[b].headerOffset; });
    std::vector<bool> bad(all.size(), false);
    for (size_t k = 0; k + 1 < byOffset.size(); ++k) {
        const ZipEntry& a = all[byOffset[k]];
        const ZipEntry& b = all[byOffset[k + 1]];
        if (a.headerOffset == b.headerOffset || a.dataOffset + a.compressedSize > b.headerOffset) {
            bad[byOffset[k + 1]] = true;
            passOver(b, b.dataOffset + b.compressedSize, "it overlaps entry " + Describe(a.name));
        }
    }
    // The usable entries are moved down in place and the list handed over whole, so the
    // directory is never held twice.
    const size_t first = m_entries.size();
    size_t kept = 0;
    for (size_t i : usable) {
        if (bad[i]) continue;
        m_byOffset.push_back(uint32_t(first + kept));
        if (kept != i) all[kept] = std::move(all[i]);
        ++kept;
    }
    all.resize(kept);
    if (m_entries.empty()) m_entries = std::move(all);
    else std::move(all.begin(), all.end(), std::back_inserter(m_entries));
    SortByOffset();
    (void)cdEnd;
    return true;
}

// Sorts the offset index (of entries with one header offset the first found is the one named
// by it) and gives back the room the lists grew by.
void ZipArchive::SortByOffset() {
    std::stable_sort(m_byOffset.begin(), m_byOffset.end(),
                     [this](uint32_t a, uint32_t b) { return m_entries[a].headerOffset < m_entries[b].headerOffset; });
    m_byOffset.shrink_to_fit();
    m_entries.shrink_to_fit();
}

const ZipEntry* ZipArchive::FindByHeaderOffset(uint64_t offset) const {
    auto it = std::lower_bound(m_byOffset.begin(), m_byOffset.end(), offset,
                               [this](uint32_t e, uint64_t v) { return m_entries[e].headerOffset < v; });
    return it == m_byOffset.end() || m_entries[*it].headerOffset != offset ? nullptr : &m_entries[*it];
}

bool ZipArchive::ReadEntry(const ZipEntry& entry, const std::function<bool(const char*, size_t)>& sink,
                           std::string* error) const {
    auto fail = [&](const std::string& why) {
        if (error) *error = "entry " + Describe(entry.name) + ": " + why;
        return false;
    };
    if (m_fd < 0) return fail("the archive is not open");
    if (entry.flags & 1) return fail("encrypted entries are not supported");
    if (entry.uncompressedSize > maxEntrySize) return fail("larger than " + std::to_string(maxEntrySize) + " bytes");
    if (entry.uncompressedSize > ratioFloor &&
        entry.uncompressedSize / std::max<uint64_t>(entry.compressedSize, 1) > maxRatio)
        return fail("expands more than " + std::to_string(maxRatio) + "-fold (refused as a zip bomb)");
    if (entry.dataOffset > m_fileSize || entry.compressedSize > m_fileSize - entry.dataOffset) return fail("truncated");

    std::vector<char> in(kBlock);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize) return fail("stored entry whose two recorded sizes differ");
        uint64_t left = entry.compressedSize, pos = entry.dataOffset;
        while (left > 0) {
            size_t n = size_t(std::min<uint64_t>(left, kBlock));
            if (!ReadAt(pos, in.data(), n)) return fail("read error (truncated archive?)");
            crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), uInt(n));
            if (!sink(in.data(), n)) return fail("the output could not be written");
            pos += n;
            left -= n;
            produced += n;
        }
    } else if (entry.method == 8) {
        z_stream zs{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("cannot start the decompressor");
        std::vector<char> out(kBlock);
        uint64_t left = entry.compressedSize, pos = entry.dataOffset;
        int rc = Z_OK;
        bool ok = true;
        std::string why;
        while (rc != Z_STREAM_END && ok) {
            if (zs.avail_in == 0) {
                if (left == 0) {
                    why = "compressed data ends early";
                    ok = false;
                    break;
                }
                size_t n = size_t(std::min<uint64_t>(left, kBlock));
                if (!ReadAt(pos, in.data(), n)) {
                    why = "read error (truncated archive?)";
                    ok = false;
                    break;
                }
                pos += n;
                left -= n;
                zs.next_in = reinterpret_cast<Bytef*>(in.data());
                zs.avail_in = uInt(n);
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                why = "damaged compressed data";
                ok = false;
                break;
            }
            size_t n = out.size() - zs.avail_out;
            if (produced + n > entry.uncompressedSize) {
                why = "expands beyond its recorded size";
                ok = false;
                break;
            }
            produced += n;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), uInt(n));
            if (n > 0 && !sink(out.data(), n)) {
                why = "the output could not be written";
                ok = false;
                break;
            }
        }
        inflateEnd(&zs);
        if (!ok) return fail(why);
    } else {
        return fail("unsupported compression method " + std::to_string(entry.method));
    }
    if (produced != entry.uncompressedSize)
        return fail("holds " + std::to_string(produced) + " bytes, its record says " +
                    std::to_string(entry.uncompressedSize));
    if (uint32_t(crc) != entry.crc32) return fail("CRC-32 mismatch");
    return true;
}

bool ZipArchive::ExtractTo(const ZipEntry& entry, const std::string& target, std::string* error) const {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "cannot create " + target + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ReadEntry(
        entry, [fd](const char* data, size_t n) { return mm::WriteAll(fd, data, n); }, error);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error) *error = "cannot write " + target;
    }
    if (!ok) ::unlink(target.c_str());
    return ok;
}

}  // namespace olm
