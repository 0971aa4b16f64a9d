// LogsVodrel: the program's daily diagnostic log (one instance, theLog).
//
// Daily mode: one file per local day, "<folder>/<name>DDMMYYYY.log"; each line is
// "%d::%02u:%02u:%02u :: %s :: %d ::%s" + CR (level digit, local time, message, source line,
// function name). A LF inside the line is written as CR LF. Each line is appended with one
// write() on a descriptor opened with O_APPEND and held under flock, so lines written by several
// processes at once never interleave. Nothing is held open between lines.
// Single-file mode: "dbglog.log" in the current folder with the line
// "%d::%02u-%02u :%02u:%02u:%02u :: %s :: %d ::%s" + CR.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Log line types (one bit each).
enum LOG_TYPE : uint32_t {
    LOG_TYPE_1 = 1,
    LOG_TYPE_2 = 2,  // start-up line, item-list traces
    LOG_TYPE_4 = 4,  // start/end traces of preview loading and list selection
    LOG_TYPE_8 = 8,  // errors, caught exceptions, preview steps
    LOG_TYPE_16 = 16,
    LOG_TYPE_32 = 32,
    LOG_TYPE_64 = 64,
    LOG_TYPE_128 = 128,
};

class LogsVodrel {
public:
    LogsVodrel();
    LogsVodrel(const char* name, bool daily);
    virtual ~LogsVodrel();

    // FOLDER and NAME of at most 259 bytes each (longer ones leave the member empty).
    void Init(const char* folder, const char* name, bool daily, uint32_t unused = 0);
    void SetName(const char* name, bool daily);
    void SetTypeMask(uint32_t mask) { m_uTypeMask = mask; }

    // Appends one line. 0 when written, -1 when the file could not be written; a type outside
    // the mask returns 0 without touching the file system.
    int Write(uint32_t type, const char* message, int sourceLine, const char* function);
    int WriteEx(uint32_t type, int32_t subId, const char* message, int sourceLine, const char* function);

    // Appends LINE to PATH (creating the folder when missing): 0 or -1.
    int AppendToFile(const std::string& path, const std::string& line);

    // Creates one folder; true only when it already existed.
    static bool CreateFolder(const std::string& path);
    // Creates every level of PATH ("/"-separated); false for an empty path or one without "/".
    static bool CreateFolderPath(const std::string& path);
    virtual void Print(const char* text);

    // The level digit of a type: 0 for 1, 1..7 for 2..128, 0 for anything else.
    static int LevelDigit(uint32_t type);
    // The text of a line and the file it goes to for the local time TM (exposed for checking).
    std::string FormatLine(uint32_t type, int32_t subId, const char* message, int sourceLine, const char* function,
                           const std::tm& tm) const;
    std::string FilePath(int32_t subId, const std::tm& tm) const;

    const char* Folder() const { return m_szFolder; }
    const char* Name() const { return m_szName; }
    bool IsDaily() const { return m_bDaily; }
    uint32_t TypeMask() const { return m_uTypeMask; }

private:
    char m_szFolder[260];
    uint32_t m_uTypeMask;
    char m_szName[260];
    bool m_bDaily;
};

extern LogsVodrel theLog;

// theLog.Write with the caller's line and function.
#define MM_LOG(type, message) theLog.Write((type), (message), __LINE__, __func__)
