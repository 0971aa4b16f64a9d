// Large base64 bodies of a message file left where they are.
//
// SpoolEmlFile reads a message file once, in pieces, and gives back its text with
// every long run of base64 lines (at least `threshold` bytes) replaced by one short
// marker line. The runs stay in the file; a FileBase64Source decodes one of them
// piece by piece whenever its bytes are written. The marker of a run decodes to
// 36 bytes that name the run (RunOfMarker), so a part whose decoded content is a
// marker is known to hold that run's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/property.h"

namespace items::spool {

// An open file, closed when the last holder lets go.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// One run of base64 lines left in the file.
struct Run {
    uint64_t offset = 0;       // of its first line
    uint64_t length = 0;       // bytes, line ends included
    uint64_t decodedSize = 0;  // bytes it decodes to
};

constexpr size_t kMarkerSize = 36;
using Marker = std::array<uint8_t, kMarkerSize>;

struct SpooledText {
    std::string text;  // the file's text with a marker line in place of each run
    std::vector<Run> runs;
    std::array<uint8_t, 20> nonce{};  // makes this file's markers unlike any other bytes
};

// Reads the open file from its start. False (and *error) when it cannot be read.
bool SpoolEmlFile(int fd, uint64_t threshold, SpooledText& out, std::string* error);

// The 36 bytes the marker of run `index` decodes to.
Marker MarkerOf(const std::array<uint8_t, 20>& nonce, uint64_t index);
// The run a part's decoded content names, when it is exactly one of this file's markers.
std::optional<uint64_t> RunOfMarker(const std::array<uint8_t, 20>& nonce, const void* data, size_t size);

// The bytes of one run, decoded from the file each time they are read.
class FileBase64Source : public mapi::ByteSource {
public:
    FileBase64Source(std::shared_ptr<FileHandle> file, Run run) : file_(std::move(file)), run_(run) {}
    uint64_t Size() const override { return run_.decodedSize; }
    bool Read(const std::function<bool(const uint8_t*, size_t)>& sink, std::string* error) const override;

private:
    std::shared_ptr<FileHandle> file_;
    Run run_;
};

}  // namespace items::spool
