#include "ui/snapshot_file.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/core/utf16.h"

namespace mm::ui {

namespace {

void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Get64(const std::vector<std::uint8_t>& in, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return value;
}

bool PathFits(const std::string& text) {
  // One unit is kept for the terminator.
  return mm::Utf8ToUtf16(text).size() < kSnapshotPathFieldBytes / 2;
}

}  // namespace

bool ReadSnapshotHeader(const std::filesystem::path& file, SnapshotHeader& head, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(file, ec)) {
    error = "Unable to open file";
    return false;
  }
  std::vector<std::uint8_t> buffer(kSnapshotReadBytes, 0);
  in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  in.close();
  head.sourcePath = mm::DecodeUtf16Field(buffer.data() + kSnapshotPathOffset, kSnapshotPathFieldBytes);
  head.workFolder = mm::DecodeUtf16Field(buffer.data() + kSnapshotWorkFolderOffset, kSnapshotPathFieldBytes);
  head.sourceSize = Get64(buffer, kSnapshotSizeOffset);
  head.ansiStore = static_cast<std::int32_t>(Get64(buffer, 1052));
  head.pages4k = static_cast<std::int32_t>(Get64(buffer, 1060));
  head.allEmails = static_cast<std::int32_t>(Get64(buffer, 1068));

  if (head.sourcePath.empty() || !std::filesystem::exists(head.sourcePath, ec)) {
    error = "File " + head.sourcePath + " not found";
    return false;
  }
  if (std::memcmp(buffer.data(), kSnapshotMagic, 4) != 0) {
    error = "invalid snapshot file";
    return false;
  }
  if (!head.workFolder.empty()) {
    if (head.workFolder.back() != '/') head.workFolder += '/';
    // The folder a snapshot names must already be there: a file read from outside never
    // has folders made for it.
    if (!std::filesystem::is_directory(head.workFolder, ec)) {
      error = "Temp path " + head.workFolder + " not found";
      return false;
    }
  }
  error.clear();
  return true;
}

bool WriteMailboxSnapshot(const std::filesystem::path& file, const SnapshotHeader& head, std::string& error) {
  if (!PathFits(head.sourcePath) || !PathFits(head.workFolder)) {
    error = "The path is too long for a snapshot file.";
    return false;
  }
  // Head, node count 0, three empty scan lists, an empty folder table.
  std::vector<std::uint8_t> bytes(kSnapshotHeadBytes + 3 * 8 + 8, 0);
  std::memcpy(bytes.data(), kSnapshotMagic, 4);
  mm::EncodeUtf16Field(head.sourcePath, bytes.data() + kSnapshotPathOffset, kSnapshotPathFieldBytes);
  mm::EncodeUtf16Field(head.workFolder, bytes.data() + kSnapshotWorkFolderOffset, kSnapshotPathFieldBytes);
  Put64(bytes, kSnapshotSizeOffset, head.sourceSize);
  Put64(bytes, 1052, static_cast<std::uint64_t>(static_cast<std::int64_t>(head.ansiStore)));
  Put64(bytes, 1060, static_cast<std::uint32_t>(head.pages4k));
  Put64(bytes, 1068, static_cast<std::uint32_t>(head.allEmails));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "Unable to create the snapshot file " + file.string();
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    error = "Unable to write the snapshot file " + file.string();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace mm::ui
