// Compound files (structured storage, version 3 with 512-byte sectors): a
// writer that lays out a tree of storages and streams and writes it in one
// sequential pass, and a reader that checks every structure it follows so that
// damaged files give an error instead of a crash or an endless loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace cfb {

using Clsid = std::array<uint8_t, 16>;

enum class EntryType : uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

// Streams smaller than this live in the mini stream (64-byte mini sectors).
constexpr uint64_t kMiniStreamCutoff = 4096;

class Writer {
public:
    using NodeId = uint32_t;
    static constexpr NodeId kRoot = 0;

    Writer();

    // Names are UTF-8, at most 31 UTF-16 units, without '/', '\', ':' or '!',
    // unique (case-insensitively) within their storage. A bad name is reported
    // by Write; the returned id is still usable.
    NodeId AddStorage(NodeId parent, const std::string& name);
    // The stream owns `data`.
    NodeId AddStream(NodeId parent, const std::string& name, std::string data);
    // The stream refers to `size` bytes at `data`, which must stay valid until
    // Write returns; nothing is copied.
    NodeId AddStreamView(NodeId parent, const std::string& name, const void* data, uint64_t size);
    // The stream's `size` bytes come from `produce`, called while Write runs: it hands
    // them to the sink it is given, in order and in pieces of any size. A producer
    // that fails, or hands another number of bytes, fails the write.
    using Producer = std::function<bool(const std::function<bool(const void*, size_t)>& sink)>;
    NodeId AddStreamSource(NodeId parent, const std::string& name, uint64_t size, Producer produce);
    void SetClsid(NodeId node, const Clsid& clsid);

    // Writes the whole file through `sink` (false from the sink stops the write).
    bool Write(const std::function<bool(const void*, size_t)>& sink, std::string* error);
    // Writes to a temporary file next to `path` and renames it into place, so a
    // failed write leaves no partial file and keeps any old file.
    bool WriteFile(const std::string& path, std::string* error);
    // Writes the file `path`, which must not be there yet, whole or not at all: an existing
    // file is never replaced (see mm::WriteNewFile).
    bool WriteNewFile(const std::string& path, std::string* error);

private:
    struct Node {
        std::u16string name;
        EntryType type = EntryType::Stream;
        Clsid clsid{};
        std::vector<NodeId> children;
        std::unordered_set<std::u16string> childKeys;  // children's names upper-cased, for the duplicate check
        std::string owned;
        const uint8_t* view = nullptr;
        Producer produce;
        uint64_t size = 0;
        uint32_t start = 0;
        uint32_t left = 0, right = 0, child = 0;
        uint8_t color = 1;
    };
    struct Layout;
    NodeId AddNode(NodeId parent, const std::string& name, EntryType type);
    // The steps of Write: each storage's children as a balanced red-black tree; every
    // stream's first sector; then the bytes of the file's tables.
    void BuildSiblingTrees();
    bool PlaceSectors(Layout& layout, std::string* why);
    std::string HeaderBytes(const Layout& layout) const;
    std::string MiniFatBytes(const Layout& layout) const;
    std::string DirectoryBytes(const Layout& layout) const;
    std::string FatBytes(const Layout& layout) const;
    std::string DifatBytes(const Layout& layout) const;
    const uint8_t* Data(const Node& n) const {
        return n.view ? n.view : reinterpret_cast<const uint8_t*>(n.owned.data());
    }

    std::vector<Node> nodes_;
    std::string firstError_;
};

class Reader {
public:
    struct Entry {
        uint32_t id = 0;
        std::string name;  // UTF-8
        EntryType type = EntryType::Unused;
        uint64_t size = 0;
        Clsid clsid{};
    };

    // Opens a file (read through pread; only the allocation tables and the
    // directory are kept in memory) or an in-memory image.
    static std::unique_ptr<Reader> OpenFile(const std::string& path, std::string* error);
    static std::unique_ptr<Reader> OpenMemory(std::string bytes, std::string* error);
    ~Reader();

    const Entry& Root() const { return entries_[0]; }
    const Entry& Get(uint32_t id) const { return entries_[id]; }
    // Children of a storage (or the root) in directory order.
    const std::vector<uint32_t>& Children(uint32_t storage) const;
    // Looks a child up by name, ignoring ASCII case.
    std::optional<uint32_t> Find(uint32_t storage, const std::string& name) const;
    // Reads a whole stream.
    bool ReadStream(uint32_t id, std::string* out, std::string* error) const;
    bool ReadStream(uint32_t id, std::vector<uint8_t>* out, std::string* error) const;
    // Reads a stream in pieces of at most 1 MiB handed to `sink` in order (a false
    // from the sink stops the read and fails it); never holds the stream whole.
    bool ReadStreamPieces(uint32_t id, const std::function<bool(const uint8_t*, size_t)>& sink,
                          std::string* error) const;

private:
    struct Header;
    Reader() = default;
    // Load reads the header, the FAT, the directory with its sibling trees, and the mini FAT.
    bool Load(std::string* error);
    bool ReadHeader(Header& header, std::string* error);
    bool ReadFat(const Header& header, std::string* error);
    bool ReadDirectory(const Header& header, std::vector<std::array<uint32_t, 3>>& links, std::string* error);
    bool LinkChildren(const std::vector<std::array<uint32_t, 3>>& links, std::string* error);
    bool ReadMiniFat(const Header& header, std::string* error);
    // Follows a FAT chain of unknown length; at most one visit per sector.
    bool WalkChain(uint32_t start, std::vector<uint32_t>* out, const char* what, std::string* error) const;
    bool ReadAt(uint64_t offset, void* buf, size_t n) const;
    bool ReadInto(uint32_t id, uint8_t* dst, std::string* error) const;
    // Follows the regular sector chain from START for SIZE bytes, calling READ(position in the
    // stream, file offset, byte count) for each run of consecutive sectors of at most MAXRUN bytes
    // (0: any); false (ERROR set by READ or here) when the chain is damaged or READ says stop.
    bool ReadSectorRuns(uint32_t start, uint64_t size, uint64_t maxRun,
                        const std::function<bool(uint64_t, uint64_t, size_t)>& read, std::string* error) const;
    bool LoadMiniStream(std::string* error) const;

    int fd_ = -1;
    std::string memory_;
    uint64_t fileSize_ = 0;
    uint32_t sectorShift_ = 9;
    uint32_t sectorSize_ = 512;
    uint32_t fileSectors_ = 0;  // sectors after the header that the file can hold
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> starts_;
    std::vector<std::vector<uint32_t>> children_;
    std::vector<std::map<std::string, uint32_t>> byName_;
    mutable std::optional<std::string> miniStream_;
};

}  // namespace cfb
