// The head of a scan snapshot file (".qvsonp"), little-endian:
//   0     4    magic "QVSP"
//   4     520  source path, UTF-16, zero-terminated, zero-padded (260 units)
//   524   520  working temporary folder, the same way
//   1044  8    source file size
//   1052  8    ANSI store flag (the reader takes the low 4 bytes)
//   1060  8    4 KB pages flag (low 4 bytes)
//   1068  8    all-emails mode flag (low 4 bytes)
//   1076  8    node count, followed by the store reader's node entries, scan lists and folder table
// A mailbox source has no store state: its snapshot holds the head, no nodes, three empty scan lists and an
// empty folder table, which the store reader's snapshot loader reads as such.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mm::ui {

inline constexpr char kSnapshotMagic[4] = {'Q', 'V', 'S', 'P'};
inline constexpr std::size_t kSnapshotPathOffset = 4;
inline constexpr std::size_t kSnapshotWorkFolderOffset = 524;
inline constexpr std::size_t kSnapshotPathFieldBytes = 520;
inline constexpr std::size_t kSnapshotSizeOffset = 1044;
inline constexpr std::size_t kSnapshotNodeCountOffset = 1076;
inline constexpr std::size_t kSnapshotHeadBytes = 1084;
// How much of a file the loader looks at; the rest of its buffer stays zero when the file is shorter.
inline constexpr std::size_t kSnapshotReadBytes = 65536;

inline constexpr const char* kSnapshotFilter = "Snp File(*.qvsonp)|*.QVSONP||";
inline constexpr const char* kSnapshotExtension = ".qvsonp";

struct SnapshotHeader {
    std::string sourcePath;
    std::string workFolder;
    std::uint64_t sourceSize = 0;
    std::int32_t ansiStore = 0;
    std::int32_t pages4k = 0;
    std::int32_t allEmails = 0;
};

// Reads and checks the head of `file`, in this order: the file opens ("Unable to open file"), the source path
// exists ("File " + path + " not found"), the magic matches ("invalid snapshot file"), and then a non-empty
// working folder is created when missing and must exist ("Temp path " + folder + " not found"). Nothing is
// created for a file that is no snapshot. On failure `error` holds the text and false is returned.
bool ReadSnapshotHeader(const std::filesystem::path& file, SnapshotHeader& head, std::string& error);

// Writes a snapshot of a mailbox source (head, no store state), replacing `file`. A path that does not fit
// its 260-unit field is refused rather than stored cut. False with `error` set when nothing usable was written.
bool WriteMailboxSnapshot(const std::filesystem::path& file, const SnapshotHeader& head, std::string& error);

}  // namespace mm::ui
