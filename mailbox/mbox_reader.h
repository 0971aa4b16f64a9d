// The mailbox source reader: one MBOX file or one folder of single-message files
// (EML, EMLX, numbered ".mbs", names without a dot) read message by message. Every
// message is cut into a temporary EML file and handed, one at a time, to the row
// builder (item list, Find result, report count) or, with no grid, to the saver.
// The same object scans folder trees for mailboxes and extracts one item for the
// preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailbox/reader_interfaces.h"
#include "mailbox/report_counts.h"
#include "platform/core/file641.h"

struct ItemFields;

class CMboxReader {
public:
    CMboxReader();
    ~CMboxReader();
    CMboxReader(const CMboxReader&) = delete;
    CMboxReader& operator=(const CMboxReader&) = delete;

    // ---- state (public, as the window sets it before a call) ----
    IItemGrid* m_pGrid = nullptr;              // grid that receives rows; null in save mode
    bool m_bStopScan = false;                  // stop flag of a folder scan
    TreeNode m_hScanRoot = 0;                  // node below which a folder scan adds its nodes
    IFolderTree* m_pTree = nullptr;            // the folder tree
    std::string m_strScanRoot;                 // root folder of a folder scan
    std::vector<std::string> m_listScanPaths;  // mailbox paths already put into the tree by a scan
    std::vector<TreeNode> m_listScanNodes;     // their nodes, parallel to m_listScanPaths
    size_t m_nScanPassedOver = 0;              // files a scan looked at and did not take (no mailbox, no message)
    int32_t m_nFolderKind = 0;                 // the node's folder image; kept, not interpreted
    bool m_bAppend = false;                    // add rows after the existing ones
    REPORT_COUNTS* m_pReport = nullptr;        // Find / report record; null otherwise
    std::string m_strTo, m_strCc, m_strBcc;    // recipients of the item last extracted for the preview
    bool m_bSaveMode = false;                  // no grid: every message goes to the saver
    int32_t m_nSavedCount = 0;                 // messages handed to the saver in this read

    // ---- the window's services (set by the caller; any may be null) ----
    IMessagePump* m_pPump = nullptr;     // CMainFrame::PumpMessages; null: never stop
    IMessageSaver* m_pSaver = nullptr;   // save mode receiver
    IPreviewSink* m_pPreview = nullptr;  // preview target of ExtractItem

    // Temporary folder under which the work folders are made; empty: the private
    // temporary base of the program.
    std::string m_strTempFolder;

    // Reads the whole source the node stands for (its path built from the node texts,
    // one level each), or the report's source path when `report` is given. With a
    // grid: rows (or Find rows / counts); without: every message to m_pSaver.
    bool ReadSource(TreeNode node, IItemGrid* grid, int32_t folderKind, bool append, REPORT_COUNTS* report);

    // The same for a source given by its file-system path (the tree node, when not 0,
    // serves only to skip files of a folder source that are nodes of their own).
    bool ReadSourcePath(const std::string& path, TreeNode node, IItemGrid* grid, int32_t folderKind, bool append,
                        REPORT_COUNTS* report);

    // Cuts one listed message out of `sourcePath` again ([start, end); both 0: the whole
    // file) and, with a grid set (preview mode), fills m_pPreview; without a grid (save
    // mode) hands it to m_pSaver. `emlPath` is used only in save mode when the source
    // is a folder (the message file to save).
    void ExtractItem(int32_t rowKey, int64_t start, int64_t end, const std::string& sourcePath,
                     const std::string& emlPath);
    // Removes the preview folder of the program's private temporary base with what the
    // previews left there (the window calls it when it closes).
    static void RemovePreviewFolder();

    // The folder of the current preview extraction (empty before the first one).
    const std::string& PreviewFolder() const { return m_strPreviewFolder; }

    // Decides what one cut message becomes: a row, a Find row, a count. Sets `kept` to
    // false only when the piece is no message (its header block holds no header field).
    void AddMessageRow(const std::string& emlPath, const std::string& source, int64_t start, int64_t end,
                       REPORT_COUNTS* report, bool& kept);

    // The same for a message held in bytes [from, to) of an open source, read in place;
    // the row carries `rowStart` and `rowEnd`.
    void AddMessageRange(CFile641& file, int64_t from, int64_t to, const std::string& source, int64_t rowStart,
                         int64_t rowEnd, REPORT_COUNTS* report, bool& kept);

    // Whether the "From " line whose preceding line break is at `offset` starts a real
    // message: the header block after it holds at least one known header field.
    static bool IsMessageStartValid(CFile641& file, int64_t offset);

    // Copies [start, end) of the source into a new temporary file in `workFolder` with
    // uniform CR LF line ends; returns its path, or "" when it cannot be created.
    static std::string CopyMessageToTempFile(CFile641& file, int64_t start, int64_t end, const std::string& workFolder,
                                             bool mhtName);

    // Copies the message of [start, end) of the source to OUT unchanged, except that a UTF-8
    // byte-order mark before it (or after its leading "From " line) is left out, as in
    // every copy below; false when a write failed.
    static bool CopyMessageBytes(CFile641& file, int64_t start, int64_t end, CFile641& out);

    // Copies [start, end) of the source over the file `target` (made when missing) with
    // uniform CR LF line ends, cutting it to the copy's length; false on failure. With
    // `kept`, the bytes written are also kept there when they come to at most `keepAtMost`
    // (else it is left empty).
    static bool CopyMessageOverFile(CFile641& file, int64_t start, int64_t end, const std::string& target,
                                    std::string* kept = nullptr, size_t keepAtMost = 0);

    // In save mode, the bytes of the message file `emlPath` just handed to the saver when
    // they were kept in memory as they were written; null otherwise (read the file).
    const std::string* HandedMessage(const std::string& emlPath) const {
        return !m_strHandedPath.empty() && emlPath == m_strHandedPath ? &m_strHanded : nullptr;
    }

    // A new GUID in braced registry form (38 characters).
    static std::string MakeTempFileName();

    // Walks a folder tree and puts every mailbox it finds into m_pTree below m_hScanRoot.
    void ScanFolderForMailboxes(const std::string& folder);

    // Whether a direct child of `parent` in m_pTree has the text `name` (case-insensitive).
    bool FindChildItem(TreeNode parent, const std::string& name) const;

    // The temporary folder in use ("/"-terminated).
    std::string TempFolder() const;

    // In save mode, a new private folder for the saver's message copies below the temporary folder, its name
    // `prefix` and a GUID ("/"-terminated, in `work`); outside save mode `work` stays empty. False when the folder
    // cannot be made.
    bool MakeSaveWorkFolder(const char* prefix, std::string& work) const;
    // Why the last work folder (or the temporary base under it) could not be made.
    const std::string& WorkFolderError() const { return m_strWorkFolderError; }
    // The messages a source of message files holds: the files a folder source would hand
    // over (0 or more), 1 for a single message file; -1 for a mailbox file (its messages are
    // told by its separators).
    long CountMessageFiles(const std::string& path, TreeNode node) const;

    // Reads the EMLX byte-count line at the start of the file; returns the message length
    // and the offset of the message, or false when the file has no usable count.
    static bool ReadEmlxCount(CFile641& file, int64_t fileSize, int64_t& length, int64_t& offset);

private:
    // Cuts the plain body of a message file before "<?xml version=" (the property list an
    // EMLX file carries after its message) and saves the file again; the file stays as it
    // is when the body holds no such text.
    static void CutXmlFromBody(const std::string& path);

    bool ReadFolder(const std::string& path, TreeNode node);
    // The entries of a folder source that are read as messages, in reading order (folders and
    // special files among them are passed over when read).
    std::vector<std::string> MessageFilesOf(const std::string& path, TreeNode node) const;
    // One single-message file of a folder source (or picked alone): a row, or a
    // copy in `work` handed to the saver.
    void ReadMessageFile(const std::string& path, const std::string& work);
    bool ReadSingleMessage(const std::string& path);
    bool ReadMbox(CFile641& file, const std::string& path);
    void HandOffRange(CFile641& file, int64_t start, int64_t end, const std::string& workFolder,
                      const std::string& source, bool& kept);
    void HandOff(const std::string& emlPath, const std::string& source, int64_t start, int64_t end, bool& kept);
    bool Stop();
    void AddRowFromFields(const ItemFields& f, const std::string& source, int64_t start, int64_t end,
                          REPORT_COUNTS* report, bool& kept);

    std::string m_strPreviewFolder;
    // The message being handed to the saver in its own file, when small enough to keep, and
    // that file's path (empty when nothing is kept).
    std::string m_strHanded;
    std::string m_strHandedPath;
    std::vector<char> m_chunk;
    mutable std::string m_strWorkFolderError;
};

// Reads one source with a reader of its own; returns true always.
bool ReadMboxSource(TreeNode node, IItemGrid* grid, int32_t folderKind, bool append, REPORT_COUNTS* report,
                    IMessagePump* pump = nullptr, IMessageSaver* saver = nullptr, IFolderTree* tree = nullptr);

// True when the file begins with "From ", after an optional UTF-8 byte-order mark
// (reads at most 40 bytes).
bool IsMboxFile(const std::string& path);

// Whether a file name (any case) is a single-message file: ".eml" or ".emlx" after
// position 0, or ".mbs" after position 0 with the rest a decimal number above 0.
bool IsMessageFileName(const std::string& name);

// The n-th "\"-terminated component of a "\"-separated path; "" when there is none.
std::string GetPathComponent(const std::string& path, int32_t n);

// Item-kind image and name of an Outlook message class.
int32_t GetItemKindImage(const std::string& messageClass);
std::string GetItemKindName(const std::string& messageClass);

// A local date and time as the rows show it (the user's locale).
std::string FormatLocalDateTime(int64_t unixTime);
