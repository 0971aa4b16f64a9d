#include "ui/snapshot_file.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/core/little_endian.h"
#include "platform/core/utf16.h"

namespace mm::ui {

namespace {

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
    head.sourceSize = mm::Get64(buffer.data() + kSnapshotSizeOffset);
    head.ansiStore = static_cast<std::int32_t>(mm::Get64(buffer.data() + 1052));
    head.pages4k = static_cast<std::int32_t>(mm::Get64(buffer.data() + 1060));
    head.allEmails = static_cast<std::int32_t>(mm::Get64(buffer.data() + 1068));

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
    mm::Put64(bytes.data() + kSnapshotSizeOffset, head.sourceSize);
    mm::Put64(bytes.data() + 1052, static_cast<std::uint64_t>(static_cast<std::int64_t>(head.ansiStore)));
    mm::Put64(bytes.data() + 1060, static_cast<std::uint32_t>(head.pages4k));
    mm::Put64(bytes.data() + 1068, static_cast<std::uint32_t>(head.allEmails));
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
