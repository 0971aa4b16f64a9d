// Helpers of the store tests: a private folder, whole-file reads and writes, and adding
// one message to an open folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/dbx/store.h"

namespace dbxtest {

// Owns a fresh folder and deletes it with all its contents at the end of its scope. Declare it
// before the stores that use it, so that they are destroyed, and their files closed, first. Pass
// it by reference, as a copy's destructor would delete the folder too.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mm-dbx-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        // The error code keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line ends unchanged.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes can be read back at
    // once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Adds `text` as one unread message; returns its id (0 on failure).
inline uint32_t AddMessage(mm::dbx::StoreFolder& folder, const std::string& text, size_t piece = 512) {
    if (folder.Begin() != mm::dbx::MessageFile::Status::Ok) return 0;
    // An empty text skips the loop and is committed without any Write.
    for (size_t at = 0; at < text.size(); at += piece)
        if (folder.Write(text.data() + at, std::min(piece, text.size() - at)) != mm::dbx::MessageFile::Status::Ok)
            return 0;
    uint32_t id = 0;
    if (folder.Commit(id) != mm::dbx::MessageFile::Status::Ok) return 0;
    // The id is known only after Commit, so the read state is set last.
    if (!folder.SetRead(id, false)) return 0;
    return id;
}

inline std::string Message(const std::string& subject, size_t bodyBytes, char fill = 'x') {
    std::string m = "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject +
                    "\r\nDate: Mon, 2 Mar 2020 10:00:00 +0100\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\n";
    std::string body;
    while (body.size() < bodyBytes) body += std::string(70, fill) + "\r\n";
    // The loop adds whole lines of 72 bytes and overshoots: for 100 it builds 144, cut here to
    // 100. `bodyBytes` counts the body alone, without the headers.
    body.resize(bodyBytes);
    return m + body;
}

inline mm::dbx::StoreSettings Settings(const std::filesystem::path& folder,
                                       const std::string& codePage = "windows-1252") {
    mm::dbx::StoreSettings s;
    s.folder = folder;
    s.codePage = codePage;
    return s;
}

}  // namespace dbxtest
