// CPath: a general path and command-line class over "/"-separated paths.
// A path is split into directory (with its trailing "/"), file name and extension (without the
// dot); an argument text that followed the path is kept and parsed into arguments on request.
// There are no drive letters here: the drive part is always empty, and "absolute" means the
// directory starts with "/".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

class CPath {
public:
    class CArgument {
    public:
        virtual ~CArgument() = default;
        // Removes every "/", "-" and blank; the flag becomes "/" when the text held a "/" and
        // "-" when it held a "-" (the dash wins when it held both).
        void SetName(const std::string& text);
        char flag = '/';
        std::string name;
        std::string value;
    };

    // Information about the file as the file system reports it.
    struct FileInfo {
        uint64_t size = 0;
        uint32_t mode = 0;
        uint64_t links = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        time_t created = 0;  // birth time when the file system keeps it, else change time
        time_t accessed = 0;
        time_t written = 0;
    };

    static constexpr size_t kMaxText = 259;  // longer texts are cut to this many bytes

    CPath() = default;
    // 0: the process command line with its arguments; 1: the program's own file; else empty.
    explicit CPath(int mode);
    CPath(const std::string& text, bool isFolder = false, bool hasArguments = false);
    virtual ~CPath() = default;

    // Appends "\" (or "/" with FORWARD_SLASH) unless TEXT is empty or ends with "\" or "/".
    static std::string AddBackslash(const std::string& text, bool forwardSlash = false);
    // Removes one trailing "\" or "/".
    static std::string RemoveBackslash(const std::string& text);

    // Sets the path from TEXT; false when nothing is left after removing quotes and arguments.
    bool Set(const std::string& text, bool isFolder = false, bool hasArguments = false);

    const std::string& SourceText() const { return m_source; }
    const std::string& Drive() const { return m_drive; }
    const std::string& Directory() const { return m_directory; }
    int DirectoryPartCount() const;
    std::string DirectoryPart(int index) const;  // empty for an index out of range
    const std::string& FileName() const { return m_fileName; }
    const std::string& Extension() const { return m_extension; }
    std::string FileNameWithExtension() const;
    std::string DriveAndDirectory() const;
    // Drive + directory + name + extension (or the source text), with " " + arguments when asked.
    std::string FullPath(bool withArguments = false, bool sourceText = false) const;
    // The label of the file system that holds the path (empty when it has none).
    std::string VolumeLabel() const;

    bool HasFileName() const { return !m_fileName.empty() || !m_extension.empty(); }
    bool IsRelative() const { return m_relative; }
    bool IsAbsolute() const { return !m_directory.empty() && !m_relative; }
    bool FileExists() const;
    bool FolderExists() const;

    // BASE + "/" + this path, with "." and ".." resolved; empty when this path is not relative,
    // BASE is empty or the result would climb above the root.
    std::string AbsoluteUnder(const std::string& baseFolder) const;
    // This path relative to FOLDER (no leading "./"); empty when this path is relative.
    std::string RelativeTo(const std::string& folder) const;
    std::string ShortPath() const;  // there are no short names here: the full path
    std::string LongPath() const;   // the full path with symbolic links resolved when it exists

    std::optional<FileInfo> GetFileInfo() const;
    std::optional<uint64_t> FileSize() const;
    // WHICH: 0 creation, 1 last access, 2 last write. Empty on failure.
    std::optional<time_t> FileTime(int which) const;

    // Arguments.
    int ArgumentCount() const;
    std::string ArgumentName(int index) const;
    std::string ArgumentValue(int index) const;
    std::string ArgumentText() const;                 // rebuilt from the list when the stored text is empty
    int FindArgument(const std::string& name) const;  // case-insensitive; -1 when absent
    void SetArgument(const std::string& name, const std::string& value);
    bool RemoveArgument(int index);

private:
    void ParseArguments() const;

    std::string m_source;
    std::string m_drive;
    std::string m_directory;
    std::string m_fileName;
    std::string m_extension;
    std::string m_argumentText;
    mutable std::vector<CArgument> m_arguments;
    mutable bool m_argumentsParsed = false;
    bool m_relative = false;
};
