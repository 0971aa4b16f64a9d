// A read-only zip package read through its central directory, or, when that is missing or
// damaged, through its local headers (PKWARE application note):
// ZIP64 records, stored and deflated entries, data descriptors. Entries are named by the
// file offset of their local header. Extraction streams in 64 KB blocks, checks the
// recorded sizes and the CRC-32, and never writes more than the size the directory gives,
// so a damaged or hostile package costs bounded memory and bounded disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

struct ZipEntry {
    std::string_view name;  // the whole name from the central directory, UTF-8; kept by
                            // the archive (valid until it is closed or opened again)
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t headerOffset = 0;  // file offset of the local file header (the entry reference)
    uint64_t dataOffset = 0;    // file offset of the entry data (after the local header)
    uint32_t crc32 = 0;
    uint16_t flags = 0;   // general purpose flags
    uint16_t method = 0;  // 0 stored, 8 deflated
};

// Entry names end to end in blocks that never move, so an archive of many entries keeps each
// name once with no allocation of its own.
class ZipNameStore {
public:
    std::string_view Add(std::string_view name);
    void Clear();

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_cursor = nullptr;  // the free end of the block being filled
    size_t m_left = 0;
};

// Bytes of the archive that gave no usable entry: an entry whose data is damaged, cut off or
// refused, or bytes where no zip record stands (a prefix, a destroyed header).
struct ZipPassedOver {
    uint64_t begin = 0;  // file offsets [begin, end); end equals begin when the
                         // directory names an entry whose header is not there
    uint64_t end = 0;
    std::string name;  // the entry's name when a header named it; empty otherwise
    std::string reason;
};

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the file and reads its central directory. When the directory is missing or
    // damaged (an interrupted export or copy, bytes put in front), the entries are found by
    // walking the local headers from the start of the file instead: sizes from each header or
    // its data descriptor, each entry taken only when its sizes and CRC check. After bytes
    // that hold no record, or an entry that fails, the walk searches forward for the next
    // local-header, data-descriptor or central-header signature and goes on from there.
    // False with a readable reason when the file cannot be read or yields no entry. Entries
    // that cannot be used (unsafe or empty names, headers outside the file, data that
    // overlaps another entry, damaged data) are left out of Entries(), described in
    // Problems() and listed in PassedOver().
    bool Open(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    uint64_t FileSize() const { return m_fileSize; }
    const std::string& Path() const { return m_path; }

    // Usable entries in central-directory order.
    const std::vector<ZipEntry>& Entries() const { return m_entries; }
    // The entry whose local header starts at OFFSET; null when there is none.
    const ZipEntry* FindByHeaderOffset(uint64_t offset) const;
    // One line per entry that was left out, or per damage found in the directory.
    const std::vector<std::string>& Problems() const { return m_problems; }
    // The entries and byte ranges left out, in file order for a walk of the local headers,
    // in directory order otherwise.
    const std::vector<ZipPassedOver>& PassedOver() const { return m_passedOver; }

    // Limits against packages that expand without bound. An entry larger than
    // maxEntrySize, or larger than ratioFloor and expanding more than maxRatio-fold, is
    // refused.
    uint64_t maxEntrySize = 4ull << 30;
    uint64_t ratioFloor = 64ull << 20;
    uint64_t maxRatio = 200;

    // Streams the entry's content into SINK (which answers false to stop). False with a
    // reason when the entry is refused, damaged, truncated, larger or smaller than its
    // recorded size, or fails its CRC check.
    bool ReadEntry(const ZipEntry& entry, const std::function<bool(const char*, size_t)>& sink,
                   std::string* error) const;
    // Writes the entry's content to TARGET (created or emptied, mode 0600). On failure the
    // partial file is removed.
    bool ExtractTo(const ZipEntry& entry, const std::string& target, std::string* error) const;

private:
    bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
    bool ReadCentralDirectory(uint64_t cdOffset, uint64_t cdSize, uint64_t cdEnd, uint64_t count, std::string* error);
    // The entries from the local headers, for an archive whose directory is missing or
    // damaged; false when not one complete entry is found.
    bool ScanLocalHeaders();
    // The local header at POS and its entry: taken (sizes and CRC check, or a folder), damaged
    // with its end known (a record or the end of the file stands at *NEXT), or lost (its end
    // is not known).
    enum class LocalEntry { Good, Damaged, Lost };
    // ENTRY's name is a view of *NAME.
    LocalEntry CheckLocalEntry(uint64_t pos, ZipEntry* entry, std::string* name, uint64_t* next,
                               std::string* why) const;
    // For an entry whose sizes follow its data: reads the data descriptor into ENTRY and sets
    // *NEXT after it; false with WHY when the data does not end or the descriptor does not match.
    bool ReadDescriptor(ZipEntry* entry, bool zip64, uint64_t* next, std::string* why) const;
    // Stored data of unknown length at DATAOFFSET: the distance to the first descriptor whose
    // sizes give that distance. False when there is none.
    bool StoredLength(uint64_t dataOffset, uint64_t* length) const;
    // The length of the central header, end record, ZIP64 end record or locator with signature
    // SIG whose first HAVE bytes are at H (0 for any other record).
    uint64_t TrailingRecordLength(uint32_t sig, const unsigned char* h, size_t have) const;
    // Makes the entries found by the walk the archive's, and records what it passed over.
    void TakeScannedEntries(std::vector<ZipEntry> found, std::vector<ZipPassedOver> passed);
    // The offset of the first record signature at or after FROM; the file size when none.
    uint64_t NextSignature(uint64_t from) const;
    bool RecordOrEndAt(uint64_t pos) const;
    // Inflates the deflate stream at DATAOFFSET to its end: its compressed and uncompressed
    // lengths and CRC-32. False when the stream is damaged or does not end in the file.
    bool InflatedLength(uint64_t dataOffset, uint64_t* compressed, uint64_t* uncompressed, uint32_t* crc) const;

    int m_fd = -1;
    uint64_t m_fileSize = 0;
    std::string m_path;
    ZipNameStore m_names;
    std::vector<ZipEntry> m_entries;
    // indexes in m_entries, sorted by header offset: 4 bytes an entry
    std::vector<uint32_t> m_byOffset;
    void SortByOffset();
    std::vector<std::string> m_problems;
    std::vector<ZipPassedOver> m_passedOver;
    bool m_directoryDamaged = false;  // fewer directory records readable than the end record says
};

// Whether an entry name is safe to keep: not empty, no absolute path or drive letter, no
// empty, "." or ".." component, no NUL or control character, valid UTF-8.
bool IsSafeEntryName(std::string_view name, std::string* reason);

}  // namespace olm
