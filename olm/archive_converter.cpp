/*
 * Turns an OLM mail archive, a zip file of XML items and attachments, into a folder tree, grid
 * rows, report counts or EML files for a back end. Opening sorts the zip entries into folders by
 * name alone and keeps their header offsets; an item is extracted and parsed when its folder is
 * walked or it is shown. From then on one parser object carries the current item: a grid gets
 * rows, a report gets counts, and otherwise the item becomes an EML in a scratch folder. The tree
 * must be set before the archive is read, and loops poll for a stop between items.
 */
#include "olm/archive_converter.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "olm/item_dates.h"
#include "olm/item_message.h"
#include "platform/core/guid.h"
#include "platform/core/temp_base.h"
#include "platform/mime/email.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;

namespace {

// Both names are searched for in entry names already turned to lower case, so they must stay lower
// case themselves.
const char kMessages[] = "com.microsoft.__messages";
const char kAttachments[] = "com.microsoft.__attachments";

// The search goes on behind the inserted text, so a replacement that contains `from` ends:
// "deleted items" becomes "deleted items_olm" once. `from` must not be empty, since an empty text
// is found at each position.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Strips blanks alone; tabs and line ends stay. A text of nothing but blanks gives "".
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

// ---------------------------------------------------------------- free helpers

std::string FolderPartOfPath(const std::string& text) {
    // The result keeps its closing backslash, which PathComponent and CountBackslashes rely on:
    // "a\b\c.xml" gives "a\b\". A text without a folder, or whose last backslash is its first
    // character, gives "".
    size_t p = text.rfind('\\');
    if (p == std::string::npos || p == 0) return std::string();
    return text.substr(0, p) + "\\";
}

// For a folder key, which ends with a backslash, this is the number of its levels: "a\b\" has 2.
int CountBackslashes(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\\';
    return n;
}

// A component counts when a backslash closes it. In "a\b\" index 1 starts at offset 2, ends at 3
// and gives "b"; index 2 finds no closing backslash and gives "", as does any index past the end.
std::string PathComponent(const std::string& key, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t p = key.find('\\', start);
        if (p == std::string::npos) return std::string();
        start = p + 1;
    }
    size_t end = key.find('\\', start);
    if (end == std::string::npos) return std::string();
    return key.substr(start, end - start);
}

// Known names must match the whole component and sit at depth 1 or 2, counted from 0; at another
// depth they get the plain image 10 and the key is not looked at. The second table searches the
// whole key, so it decides by the path and not by the component.
int FolderImageByName(const std::string& key, const std::string& component, int depth) {
    std::string k = mm::AsciiUpper(key);
    std::string c = mm::AsciiUpper(component);
    // "DELETED ITEMS_OLM" is the name ReadEntryAtHeader gives the deleted items folder of a mail
    // path; the two spellings must change together.
    const std::pair<const char*, int> named[] = {
        {"INBOX", 3}, {"DRAFTS", 2}, {"OUTBOX", 6}, {"SENT ITEMS", 12}, {"DELETED ITEMS_OLM", 11}};
    for (const auto& n : named) {
        if (c == n.first) return depth == 1 || depth == 2 ? n.second : 10;
    }
    const std::pair<const char*, int> inKey[] = {
        {"\\TASK\\", 8}, {"\\ADDRESS BOOK\\", 13}, {"\\CALENDAR\\", 1}, {"\\NOTES\\", 5}, {"IPF.JOURNA", 4}};
    for (const auto& n : inKey) {
        if (Contains(k, n.first)) return n.second;
    }
    return 10;
}

// GetFolderClass turns these image numbers back into folder classes, so a number changed here must
// change there too.
int FolderImageByKind(const std::string& kind) {
    if (Contains(kind, "address book")) return 13;
    if (Contains(kind, "tasks")) return 8;
    if (Contains(kind, "calendar")) return 1;
    if (Contains(kind, "notes")) return 5;
    return 10;
}

// Folder keys are lower case; this makes them presentable: "sent items" becomes "Sent Items". A
// capital is set at the start and after a blank, and for a to z alone, so bytes of UTF-8 letters
// pass through unchanged.
std::string TitleCaseLabel(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        if ((i == 0 || out[i - 1] == ' ') && out[i] >= 'a' && out[i] <= 'z') out[i] = char(out[i] - 'a' + 'A');
    }
    return out;
}

// The first key contained in the class text wins, so the order of the table matters when a text
// holds two of them. "IPM.STICKYNOTES" does not contain "IPM.NOTE" and so reaches "IPM.STICK",
// image 12. An unknown class gets 0, the same as plain mail.
int ItemImageFromClass(const std::string& classText) {
    std::string c = mm::AsciiUpper(classText);
    const std::pair<const char*, int> keys[] = {
        {"IPM.MAIL_READ", 1},
        {"IPM.MAIL_HIGH_PRIORITY", 2},
        {"IPM.MAIL_LOW_PRIORITY", 3},
        {"IPM.MAIL_FLAGGED", 4},
        {"IPM.MAIL_ATTATCHMENT", 5},
        {"IPM.MAIL_REPLY", 6},
        {"IPM.MAIL_FORWARD", 7},
        {"IPM.CONTACT", 11},
        {"IPM.TASK", 9},
        {"IPM.NOTE", 0},
        {"IPM.POST", 0},
        {"IPM.APPO", 10},
        {"IPM.SCHEDULE", 10},
        {"MEETING", 10},
        {"IPM.ACTIVITY", 8},
        {"IPM.STICK", 12},
        {"IPM.DIST", 11},
    };
    for (const auto& k : keys) {
        if (Contains(c, k.first)) return k.second;
    }
    return 0;
}

// Searches for the key anywhere in the text, so a longer class such as "IPF.Note.Something" still
// gives 1. An empty or unknown class also counts as mail, kind 1.
int FolderKindFromClass(const std::string& folderClass) {
    std::string c = mm::AsciiUpper(folderClass);
    const std::pair<const char*, int> kinds[] = {{"IPF.NOTE", 1},    {"IPF.TASK", 2},   {"IPF.CONTACT", 3},
                                                 {"IPF.APPOINT", 4}, {"IPF.STICKY", 5}, {"IPF.JOURNA", 6}};
    for (const auto& k : kinds) {
        if (Contains(c, k.first)) return k.second;
    }
    return 1;
}

// Collects each "<...>" piece, closing tags included, and drops the text between them. A last "<"
// that is never closed ends the search without a piece.
std::vector<std::string> SplitXmlElements(const std::string& text) {
    std::vector<std::string> out;
    size_t lt = text.find('<');
    while (lt != std::string::npos) {
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos) break;
        out.push_back(text.substr(lt, gt - lt + 1));
        lt = text.find('<', gt);
    }
    return out;
}

// Walks from one =" to the next and appends name and value together, so the two lists stay
// parallel. The name runs from the last "OPF" before the equals sign: <x
// OPFAttachmentName="a.pdf"> gives "OPFAttachmentName" and "a.pdf". A value without a closing
// quote ends the walk and keeps what was found before.
void ParseOpfAttributes(const std::string& element, std::vector<std::string>& names, std::vector<std::string>& values) {
    size_t p = element.find("=\"");
    while (p != std::string::npos) {
        size_t close = element.find('"', p + 2);
        if (close == std::string::npos) return;
        std::string before = element.substr(0, p);
        size_t opf = before.rfind("OPF");
        if (opf != std::string::npos) {
            names.push_back(before.substr(opf));
            values.push_back(element.substr(p + 2, close - p - 2));
        }
        p = element.find("=\"", close + 1);
    }
}

// Leaves `out` as it was when the name is missing, so callers set their default first. With a
// repeated name the first value counts.
void LookupAttributeValue(const std::string& name, std::string& out, const std::vector<std::string>& names,
                          const std::vector<std::string>& values) {
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (names[i] == name) {
            out = values[i];
            return;
        }
    }
}

// Stored paths are lower case, hence the lowering of the reference. A reference that still carries
// a ">" behind the path matches too. The answer is the entry's header offset, where 0 is a valid
// offset and -1 means not found in this folder.
int64_t GetFolderItemInfo::FindEntryOffset(const std::string& reference) const {
    std::string ref = mm::AsciiLower(reference);
    for (const AttachmentPath& a : attachmentPaths) {
        if (a.path == ref || a.path + ">" == ref) return a.reference;
    }
    return -1;
}

// ---------------------------------------------------------------- construction

COlmArchiveConverter::COlmArchiveConverter(const std::string& workFolder, const std::string& nameSuffix)
    : m_strWorkFolder(workFolder), m_strNameSuffix(nameSuffix) {
    // The parser holds a plain pointer back to this converter, so it must not be used after the
    // converter is gone.
    m_parser.m_pConverter = this;
    fs::path base;
    std::string why;
    if (mm::TryPrivateTempBase(base, &why)) {
        // The new GUID gives each converter a root of its own, so that one converter emptying its
        // scratch folders cannot delete the files of another.
        fs::path root = base / ("OlmScratch" + mm::NewGuidText() + nameSuffix);
        if (mm::EnsurePrivateFolder(root, &why)) {
            // The paths are set only after the private root exists. When that fails they stay
            // empty, which ResetScratchFolder and the destructor take as nothing to clear; the
            // reason goes into m_strLastError, as a constructor returns no result.
            m_strScratchRoot = root.string();
            m_strItemFolder = (root / "TempDirTobrin").string();
            m_strMessageFolder = (root / "work").string();
            std::error_code ec;
            fs::create_directories(m_strItemFolder, ec);
            fs::create_directories(m_strMessageFolder, ec);
        }
    }
    if (m_strScratchRoot.empty()) m_strLastError = "no private temporary folder: " + why;
}

COlmArchiveConverter::~COlmArchiveConverter() {
    m_archive.Close();
    // Without this test a converter that never got a root would ask for the removal of an empty
    // path.
    if (!m_strScratchRoot.empty()) {
        std::error_code ec;
        fs::remove_all(m_strScratchRoot, ec);
    }
}

void COlmArchiveConverter::ClearScratchFolders() {
    ResetScratchFolder(m_strMessageFolder);
    ResetScratchFolder(m_strItemFolder);
}

// Empties the folder but keeps the folder itself, and creates it when it is missing. The empty
// path of a failed construction is skipped. Removal errors are not reported, so a file that cannot
// be deleted stays behind.
void COlmArchiveConverter::ResetScratchFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
    fs::create_directories(folder, ec);
}

// A stop comes either from the flag or from the owner's callback, which is asked only while the
// flag is unset. Loops ask this between entries, folders and records, so the item in work is
// finished first.
bool COlmArchiveConverter::StopRequested() const {
    if (m_bStop) return true;
    return m_pfnStopRequested && m_pfnStopRequested(m_pStopContext);
}

void COlmArchiveConverter::SetProgress(int percent) {
    if (m_pProgress) m_pProgress->SetPos(percent);
}

void COlmArchiveConverter::SetStatusText(const std::string& text) {
    if (m_pOpenStatus) m_pOpenStatus->SetText(text);
}

void COlmArchiveConverter::Log(const std::string& line) {
    if (m_pLog) m_pLog->Write(line);
}

// ---------------------------------------------------------------- opening

bool COlmArchiveConverter::OpenArchive(const std::string& archivePath, const std::string& outputFolder,
                                       IOlmStatusLine* status, IOlmProgressBar* progress) {
    m_strOutputFolder = outputFolder;
    m_pOpenStatus = status;
    m_pProgress = progress;
    // Files left by an archive opened before with this converter must not mix with the new one's.
    ResetScratchFolder(m_strItemFolder);
    SetStatusText("Opening file..");
    if (!OpenArchiveFile(archivePath)) {
        SetStatusText("Opening file Fail..");
        return false;
    }
    SetStatusText("Opening file Done..");
    SetStatusText("Extracting file content..");
    // ReadArchive copies m_pProgressSource over m_pProgress, so a source set earlier takes
    // precedence over the bar passed to this call.
    if (m_pProgressSource == nullptr) m_pProgressSource = progress;
    // m_pTree has to be set by now. With a null tree the archive stays open, but the call returns
    // false with "no folder tree to fill".
    return ReadArchive(0, m_pTree, true);
}

bool COlmArchiveConverter::OpenArchiveFile(const std::string& path) {
    m_strArchivePath = path;
    // Cleared first, so that a text found here later belongs to this archive and not to an earlier
    // attempt.
    m_strLastError.clear();
    if (!m_archive.Open(path, &m_strLastError)) {
        Log("cannot open the archive " + path + ": " + m_strLastError);
        return false;
    }
    // Problems the archive reader noticed are logged but do not fail the opening; what could be
    // read is still used.
    for (const std::string& p : m_archive.Problems()) Log("archive " + path + ": " + p);
    return true;
}

// Returns true once the listing has run, even when the user stopped it halfway; the tree then
// holds the folders found up to there. The two unnamed parameters have no effect.
bool COlmArchiveConverter::ReadArchive(int, IOlmFolderTree* tree, bool) {
    m_pProgress = m_pProgressSource;
    m_pTree = tree;
    if (!m_archive.IsOpen()) {
        // The reason of a failed opening is more useful than the general text, so it is kept when
        // there is one.
        if (m_strLastError.empty()) m_strLastError = "no archive is open";
        return false;
    }
    if (tree == nullptr) {
        m_strLastError = "no folder tree to fill";
        return false;
    }
    ListHeaderEntries();
    return true;
}

void COlmArchiveConverter::CloseArchiveFile() { m_archive.Close(); }

const std::vector<std::string>& COlmArchiveConverter::ArchiveProblems() const { return m_archive.Problems(); }

// Goes through the zip directory once and parses no item. The percentage counts entries, not
// bytes: the first of 3 gives 33, the last 100. An archive without entries never reaches the
// division.
void COlmArchiveConverter::ListHeaderEntries() {
    SetProgress(0);
    const auto& entries = m_archive.Entries();
    size_t n = 0;
    for (const olm::ZipEntry& e : entries) {
        ++n;
        SetProgress(int(n * 100 / entries.size()));
        if (StopRequested()) return;
        // With `extract` false the entry is only filed under its folder; nothing is written to
        // disk.
        ReadEntryAtHeader(m_strItemFolder, int64_t(e.headerOffset), false);
    }
}

// ---------------------------------------------------------------- folder tree

std::string COlmArchiveConverter::ExtractEntryAtHeader(const std::string& folder, int64_t headerOffset) {
    // The sign is tested before the cast, because -1 would otherwise turn into a huge unsigned
    // offset.
    const olm::ZipEntry* e = headerOffset >= 0 ? m_archive.FindByHeaderOffset(uint64_t(headerOffset)) : nullptr;
    if (e == nullptr) {
        Log("no archive entry at offset " + std::to_string(headerOffset));
        return std::string();
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The file gets a new GUID as its name instead of the entry's own, so entries of the same name
    // do not overwrite each other and no archive name has to be valid on this disk. The file lives
    // until its caller deletes it or the scratch folder is reset.
    std::string target = folder + "/" + mm::NewGuidText();
    std::string why;
    if (!m_archive.ExtractTo(*e, target, &why)) {
        Log("cannot extract: " + why);
        return std::string();
    }
    return target;
}

std::string COlmArchiveConverter::ReadEntryAtHeader(const std::string& extractFolder, int64_t headerOffset,
                                                    bool extract) {
    // Does one of two jobs. With `extract` it returns the path of the extracted file; without, it
    // files the entry under a folder and returns "" whether or not the entry was accepted.
    const olm::ZipEntry* e = headerOffset >= 0 ? m_archive.FindByHeaderOffset(uint64_t(headerOffset)) : nullptr;
    if (e == nullptr || e->name.empty()) return std::string();
    if (extract) return ExtractEntryAtHeader(extractFolder, headerOffset);

    // Folder keys, the marker names and the attachment paths are all compared in lower case.
    // TitleCaseLabel later restores capitals for the labels.
    std::string name = mm::AsciiLower(e->name);
    size_t slash = name.rfind('/');
    std::string fileName = slash == std::string::npos ? name : name.substr(slash + 1);

    // Files one entry under its folder: slashes become backslashes, the file name is cut off, and
    // the rest is the folder key. A folder seen for the first time gets its tree nodes. An entry
    // at the top level has no folder part and is refused.
    auto classify = [&](std::string path, int flag, const std::string& attachmentPath, const std::string& kind,
                        bool messagesRule) -> bool {
        path = ReplaceAll(path, "/", "\\");
        std::string key = FolderPartOfPath(path);
        // The new name is what FolderImageByName looks for: "x\deleted items\" becomes "x\deleted
        // items_olm\". Both the key and the label shown carry it.
        if (messagesRule) key = ReplaceAll(key, "deleted items", "deleted items_olm");
        if (path.empty() || key.empty()) return false;
        if (std::find(m_listFolderKeys.begin(), m_listFolderKeys.end(), key) == m_listFolderKeys.end()) {
            OlmNode node = AddFolderPath(key, kind);
            // m_listTreeItems and m_listFolderKeys are parallel; FindFolderNode and
            // GetFolderNameById use an index of one in the other. An entry must be added to both
            // or to neither.
            m_listTreeItems.push_back(node);
            m_listFolderKeys.push_back(key);
        }
        AddFolderEntry(FindFolderNode(key), headerOffset, flag, attachmentPath);
        return true;
    };

    // Attachments are filed in the same lists as items but carry flag 1 and their full path, by
    // which an item's attachment URL is later resolved.
    const bool isAttachment = Contains(name, kAttachments);
    const int flag = isAttachment ? 1 : 0;
    const std::string attachmentPath = isAttachment ? name : std::string();
    if (Contains(name, kMessages)) {
        std::string path = name;
        // Puts an attachment into the folder of its message.
        // "a/com.microsoft.__messages/inbox/com.microsoft.__attachments/x.pdf" is cut to
        // "a/com.microsoft.__messages/inbox/", and the next step makes it "a/inbox/", so the key
        // is "a\inbox\", the same as for the message files beside it.
        if (isAttachment) path = path.substr(0, path.find(std::string(kAttachments) + "/"));
        path = ReplaceAll(path, std::string(kMessages) + "/", "");
        classify(path, flag, attachmentPath, "", true);
        return std::string();
    }
    if (Contains(name, "/address book/")) {
        // Recorded once, also when its file name is "contacts.xml".
        classify(name, flag, attachmentPath, "address book", false);
        return std::string();
    }

    // Outside the mail and address book folders, an entry is recognised by its exact file name.
    // Anything else in the archive is passed over without a log line.
    const char* kind = fileName == "calendar.xml"   ? "calendar"
                       : fileName == "tasks.xml"    ? "tasks"
                       : fileName == "notes.xml"    ? "notes"
                       : fileName == "contacts.xml" ? "address book"
                                                    : nullptr;
    if (kind == nullptr) return std::string();
    classify(name, flag, attachmentPath, kind, false);
    return std::string();
}

// Makes or finds one node per level and returns the deepest. The key "a\x\inbox\" has 3
// backslashes, so i runs from 0 to 2, and "inbox" at depth 2 gets image 3 and the label "Inbox". A
// key without a backslash returns the root node.
OlmNode COlmArchiveConverter::AddFolderPath(const std::string& key, const std::string& kind) {
    int n = CountBackslashes(key);
    OlmNode parent = m_hTreeRoot;
    for (int i = 0; i < n; ++i) {
        std::string component = PathComponent(key, i);
        int image;
        // Mail folders, whose kind is empty, get an image by name at each level. For the four
        // record kinds only the last level shows the kind's image and the levels above get 10.
        if (kind.empty()) image = FolderImageByName(key, component, i);
        else if (kind == "address book" || kind == "calendar" || kind == "notes" || kind == "tasks")
            image = i == n - 1 ? FolderImageByKind(kind) : 10;
        else image = FolderImageByKind(kind);
        parent = InsertFolderNode(TitleCaseLabel(component), parent, image);
    }
    return parent;
}

// Looks for a child of the same label first, so folders that share a parent path share its nodes.
// A return of 0 means there is no tree.
OlmNode COlmArchiveConverter::InsertFolderNode(const std::string& label, OlmNode parent, int image) {
    if (m_pTree == nullptr) return 0;
    if (OlmNode found = m_pTree->FindChild(parent, label)) return found;
    OlmNode node = m_pTree->InsertNode(parent, label, image);
    // New folders start checked together with their parent, so SaveCheckedFolders takes them
    // unless the user unchecks them.
    m_pTree->SetCheck(node, true);
    if (parent != 0) m_pTree->SetCheck(parent, true);
    m_pTree->Expand(parent);
    // Rows are added as nodes are made, so a parent stands before its children. SaveCheckedFolders
    // walks the table in this order, and GetFolderName reads the labels kept here.
    m_folderTable.push_back(FolderRow{label, node});
    return node;
}

// Returns 0 for a key not filed yet. Only nodes that directly hold entries are in these lists, not
// the levels made on the way to them.
OlmNode COlmArchiveConverter::FindFolderNode(const std::string& key) const {
    for (size_t i = 0; i < m_listFolderKeys.size(); ++i) {
        if (m_listFolderKeys[i] == key) return m_listTreeItems[i];
    }
    return 0;
}

// The folder's record is made with its first entry. Records are held by unique_ptr, so pointers
// given out by FindFolderInfo stay valid while the list grows.
void COlmArchiveConverter::AddFolderEntry(OlmNode node, int64_t reference, int attachmentFlag,
                                          const std::string& attachmentPath) {
    GetFolderItemInfo* info = FindFolderInfo(node);
    if (info == nullptr) {
        m_listFolderInfo.push_back(std::make_unique<GetFolderItemInfo>());
        info = m_listFolderInfo.back().get();
        info->folderNode = node;
    }
    // entryReferences and attachmentFlags are parallel and must grow together. attachmentPaths has
    // rows for attachments alone and therefore carries the offset itself.
    info->entryReferences.push_back(reference);
    info->attachmentFlags.push_back(attachmentFlag);
    if (!attachmentPath.empty())
        info->attachmentPaths.push_back(GetFolderItemInfo::AttachmentPath{reference, attachmentPath});
}

// `index` may be null. When nothing is found it is set to -1 and the result is null, which is the
// normal case for a folder that merely contains other folders.
GetFolderItemInfo* COlmArchiveConverter::FindFolderInfo(OlmNode node, int64_t* index) const {
    for (size_t i = 0; i < m_listFolderInfo.size(); ++i) {
        if (m_listFolderInfo[i]->folderNode == node) {
            if (index) *index = int64_t(i);
            return m_listFolderInfo[i].get();
        }
    }
    if (index) *index = -1;
    return nullptr;
}

// Grid rows store this position instead of a pointer. A null or unknown record gives -1.
int64_t COlmArchiveConverter::FolderEntryIndex(const GetFolderItemInfo* folderEntry) const {
    for (size_t i = 0; i < m_listFolderInfo.size(); ++i) {
        if (m_listFolderInfo[i].get() == folderEntry) return int64_t(i);
    }
    return -1;
}

// The reverse of FindFolderNode: it gives the lower-case key, not the label. A node that holds no
// entries itself gives "".
std::string COlmArchiveConverter::GetFolderNameById(OlmNode node) const {
    for (size_t i = 0; i < m_listTreeItems.size(); ++i) {
        if (m_listTreeItems[i] == node) return m_listFolderKeys[i];
    }
    return std::string();
}

// rfind with position 0 tests the start of the key alone, so a word found deeper in the path does
// not count. Anything else gives 0, also a node without a key.
int COlmArchiveConverter::GetFolderKindById(OlmNode node) const {
    std::string key = GetFolderNameById(node);
    if (key.rfind("address book", 0) == 0) return 1;
    if (key.rfind("calendar", 0) == 0) return 2;
    if (key.rfind("task", 0) == 0) return 3;
    if (key.rfind("note", 0) == 0) return 4;
    return 0;
}

// ---------------------------------------------------------------- items

bool COlmArchiveConverter::ParseEntry(int64_t reference) {
    // Extracts the entry, parses it into m_parser and refreshes the converter's own record lists.
    // The XML file is deleted before the result is looked at, so a failed parse leaves no file
    // behind.
    std::string path = ExtractEntryAtHeader(m_strItemFolder, reference);
    if (path.empty()) return false;
    bool ok = m_parser.ParseItemFile(path);
    ::unlink(path.c_str());
    if (!ok) {
        Log("not an XML item file: entry at offset " + std::to_string(reference));
        return false;
    }
    CopyParsedLists(m_parser);
    return true;
}

// Replaces only the list of the kind just parsed; the lists of other kinds keep their older
// contents. The preview and RenderSelectedRecord look up the selected record in these copies. Mail
// has no list, as its fields stay in the parser.
void COlmArchiveConverter::CopyParsedLists(COlmItemParser& parser) {
    switch (parser.m_nItemKind) {
        case OLM_KIND_CONTACTS: m_listContacts = parser.m_listContacts; break;
        case OLM_KIND_CALENDAR: m_listCalendar = parser.m_listCalendar; break;
        case OLM_KIND_TASKS: m_listTasks = parser.m_listTasks; break;
        case OLM_KIND_NOTES: m_listNotes = parser.m_listNotes; break;
        default: break;
    }
}

void COlmArchiveConverter::ProcessFolderEntries(OlmNode folder, IOlmItemGrid* grid, int, bool countFlag,
                                                REPORT_COUNTS* report) {
    // This member, and not the parameter, tells PrepareItemEml and WriteItemEml whether items are
    // being viewed or saved, so it has to be set before the walk.
    m_pItemGrid = grid;
    GetFolderItemInfo* info = FindFolderInfo(folder);
    if (info == nullptr) return;
    // The walk reads the lists by index: saving never adds entries, but stays safe if it did.
    for (size_t i = 0; i < info->entryReferences.size(); ++i) {
        if (StopRequested()) return;
        // Attachments share the list with the items but are no items; ResolveAttachments fetches
        // them when the item that names them is written.
        if (info->attachmentFlags[i] != 0) continue;
        ResetScratchFolder(m_strItemFolder);
        // Reset before each parse, because the parser is reused and an item need not fill each
        // mail field. An entry that cannot be parsed is logged by ParseEntry and the walk goes on.
        m_parser.ResetMailFields();
        if (!ParseEntry(info->entryReferences[i])) continue;
        ProcessParsedItem(m_parser, grid, info->entryReferences[i], info, countFlag, report);
    }
}

void COlmArchiveConverter::ProcessParsedItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                             GetFolderItemInfo* folderEntry, bool countFlag, REPORT_COUNTS* report) {
    // Counting reports are handled before anything else for mail: such a run neither lists nor
    // saves the message. A message without sender, subject and time is not counted.
    if (report && report->m_nMode != REPORT_FIND && parser.m_nItemKind == OLM_KIND_MAIL) {
        if (!parser.m_strFrom.empty() || !parser.m_strSubject.empty() || !parser.m_strReceivedTime.empty())
            CountForReport("IPM.NOTE", parser, report);
        return;
    }
    // The range test relies on the four record kinds being numbered one after another, from
    // contacts to notes.
    if (parser.m_nItemKind >= OLM_KIND_CONTACTS && parser.m_nItemKind <= OLM_KIND_NOTES) {
        // A plain Find covers mail alone, so records are passed over here.
        if (!(report && report->m_nMode == REPORT_FIND)) {
            switch (parser.m_nItemKind) {
                case OLM_KIND_CONTACTS: ProcessContactItems(parser, grid, reference, folderEntry, report); break;
                case OLM_KIND_CALENDAR: ProcessCalendarItems(parser, grid, reference, folderEntry, report); break;
                case OLM_KIND_TASKS: ProcessTaskItems(parser, grid, reference, folderEntry, report); break;
                default: ProcessNoteItems(parser, grid, reference, folderEntry, report); break;
            }
        }
        // The parser is shared by all items, so the record kind must not remain set when the next
        // one starts.
        parser.m_nItemKind = OLM_KIND_MAIL;
        return;
    }
    // A file that yields neither sender, subject nor time is taken as no message at all.
    if (parser.m_strFrom.empty() && parser.m_strSubject.empty() && parser.m_strReceivedTime.empty()) return;
    if (grid) {
        ListMailItem(parser, grid, reference, folderEntry, countFlag, report);
        return;
    }
    m_itemDetails.ResetAll();
    m_itemDetails.messageClass = "IPM.Note";
    // An empty path means that the item could not be extracted or written, or that a save filter
    // refused it. It is then neither numbered nor handed on.
    std::string eml = PrepareItemEml(reference, folderEntry);
    if (eml.empty()) return;
    if (StopRequested()) return;
    if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + m_strFolderCaption + parser.m_strSubject);
    // Filled in after PrepareItemEml, because WriteItemEml sets the date and sender of the same
    // details on its way. The dates go from archive text to file-time text to a number.
    m_itemDetails.subject = parser.m_strSubject;
    m_itemDetails.body = parser.m_strBody;
    m_itemDetails.senderText = parser.m_strFrom;
    m_itemDetails.flagStatus = int(olm::ReadDecimal(parser.m_strFlagStatus));
    m_itemDetails.startDate = uint64_t(olm::FileTimeTextValue(olm::DateTextToFileTimeText(parser.m_strStartDateTime)));
    m_itemDetails.dueDate = uint64_t(olm::FileTimeTextValue(olm::DateTextToFileTimeText(parser.m_strDueDateTime)));
    m_itemDetails.completedDate = uint64_t(
        olm::FileTimeTextValue(olm::DateTextToFileTimeText(parser.m_strCompletedDateTime)));
    m_itemDetails.reminderDate = uint64_t(
        olm::FileTimeTextValue(olm::DateTextToFileTimeText(parser.m_strReminderDateTime)));
    if (!parser.m_strPriority.empty()) m_itemDetails.importance = int(olm::ReadDecimal(parser.m_strPriority));
    // "1" means read and sets flag value 1, "0" means unread and sets 2. Any other text leaves the
    // value from ResetAll.
    if (parser.m_strIsRead == "1") m_itemDetails.messageFlags = 1;
    else if (parser.m_strIsRead == "0") m_itemDetails.messageFlags = 2;
    ++m_nItemNumber;
    HandToBackEnd(eml);
}

void COlmArchiveConverter::HandToBackEnd(const std::string& emlPath) {
    if (m_pBackEnd == nullptr) return;
    // An IMAP target goes through the agent whatever m_bThroughAgent says.
    if (m_nTargetKind == TARGET_KIND_IMAP_SERVER || m_bThroughAgent) m_pBackEnd->SaveItemThroughAgent(emlPath);
    else m_pBackEnd->SaveItemDirect(emlPath);
    // The item went without what it lost: each loss is a failure of its own.
    for (const std::string& why : m_lostParts) m_pBackEnd->ItemPartLost(why);
    // Cleared so that the next item does not report the same losses again. PrepareItemEml clears
    // the list too, which covers items that never got here.
    m_lostParts.clear();
}

// Writes the loss to the log at once and keeps it for HandToBackEnd, which reports it after the
// item itself has been handed over.
void COlmArchiveConverter::LostAttachment(const std::string& item, const std::string& name, const std::string& why) {
    std::string text = "item \"" + item + "\": its attachment \"" + name + "\" " + why + "; it is left out";
    Log(text);
    m_lostParts.push_back(text);
}

void COlmArchiveConverter::ProcessContactItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                               GetFolderItemInfo* folderEntry, REPORT_COUNTS* report) {
    // Works on a copy: PrepareItemEml may parse the file again into the same parser while this
    // loop runs, and that would replace the list under the references.
    std::vector<CNT_DETAILS> records = parser.m_listContacts;
    for (const CNT_DETAILS& r : records) {
        if (StopRequested()) return;
        // WriteItemEml reads the record from this field of the parser, so it must be set before
        // SaveOrListItem is called.
        parser.m_contact = r;
        if (grid == nullptr) {
            if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + m_strFolderCaption + r.strDisplayName);
            m_itemDetails.ResetAll();
            m_itemDetails.body = r.ToItemFileText();
        }
        if (report && report->m_nMode != REPORT_FIND) {
            CountForReport("IPM.CONTACT", parser, report);
            continue;
        }
        if (grid) {
            // Contacts are shown in a grid of their own; `grid` merely tells that this is a
            // listing. SaveOrListItem below is therefore reached in a save run alone.
            if (m_pContactGrid) m_pContactGrid->AddImageTextRow(r.ToText());
            continue;
        }
        SaveOrListItem(parser, nullptr, reference, folderEntry, "", "", "", "", 1);
    }
}

void COlmArchiveConverter::ProcessCalendarItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                                GetFolderItemInfo* folderEntry, REPORT_COUNTS* report) {
    // A copy for the same reason as with contacts: the parser's list may be replaced during a
    // save.
    std::vector<CALENDAR_DETAILS> records = parser.m_listCalendar;
    for (const CALENDAR_DETAILS& r : records) {
        if (StopRequested()) return;
        parser.m_calendar = r;
        if (grid == nullptr) {
            if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + m_strFolderCaption + r.strSummary);
            m_itemDetails.ResetAll();
            m_itemDetails.body = r.ToItemFileText();
        }
        if (report && report->m_nMode != REPORT_FIND) {
            CountForReport("IPM.APPOINTMENT", parser, report);
            continue;
        }
        // The change date and the UUID go into the row because together they name one appointment;
        // PrepareItemEml compares the same two with the selected keys.
        SaveOrListItem(parser, grid, reference, folderEntry, "", r.strSummary, r.strModDate, r.strUUID, 1);
    }
}

void COlmArchiveConverter::ProcessTaskItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                            GetFolderItemInfo* folderEntry, REPORT_COUNTS* report) {
    std::vector<TASK_DETAILS> records = parser.m_listTasks;
    for (const TASK_DETAILS& r : records) {
        if (StopRequested()) return;
        parser.m_task = r;
        if (grid == nullptr) {
            if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + m_strFolderCaption + r.strName);
            m_itemDetails.ResetAll();
            m_itemDetails.body = r.ToItemFileText();
        }
        if (report && report->m_nMode != REPORT_FIND) {
            CountForReport("IPM.TASK", parser, report);
            continue;
        }
        // The task's own priority is passed on as a number, whereas the other kinds pass a fixed
        // 1, for which ListRecordItem shows no importance image.
        SaveOrListItem(parser, grid, reference, folderEntry, "", r.strName, r.strModDate, "",
                       int(olm::ReadDecimal(r.strPriority)));
    }
}

void COlmArchiveConverter::ProcessNoteItems(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                            GetFolderItemInfo* folderEntry, REPORT_COUNTS* report) {
    std::vector<NOTE_DETAILS> records = parser.m_listNotes;
    for (const NOTE_DETAILS& r : records) {
        if (StopRequested()) return;
        parser.m_note = r;
        if (grid == nullptr) {
            if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + m_strFolderCaption + r.strTitle);
            // The subject is not set here: SaveOrListItem derives it from the title or, failing
            // that, from the note's text.
            m_itemDetails.ResetAll();
        }
        if (report && report->m_nMode != REPORT_FIND) {
            CountForReport("IPM.STICKYNOTES", parser, report);
            continue;
        }
        SaveOrListItem(parser, grid, reference, folderEntry, "", r.strTitle, r.strModDate, "", 1);
    }
}

void COlmArchiveConverter::SaveOrListItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                          GetFolderItemInfo* folderEntry, const std::string& fromText,
                                          const std::string& subjectText, const std::string& dateText,
                                          const std::string& column5Text, int priority) {
    // The message class has to be set before PrepareItemEml runs, because WriteItemEml gives it to
    // the save filters.
    switch (parser.m_nItemKind) {
        case OLM_KIND_CONTACTS:
            m_itemDetails.kind = "CONTACT";
            m_itemDetails.messageClass = "IPM.Contact";
            break;
        case OLM_KIND_CALENDAR:
            m_itemDetails.kind = "CALENDER";
            m_itemDetails.messageClass = "IPM.Appointment";
            break;
        case OLM_KIND_TASKS:
            m_itemDetails.kind = "TASK";
            m_itemDetails.messageClass = "IPM.Task";
            break;
        case OLM_KIND_NOTES:
            m_itemDetails.messageClass = "IPM.StickyNote";
            m_itemDetails.subject = NoteSubject(parser.m_note.strTitle, parser.m_note.strNonHTMLText);
            break;
        default:
            m_itemDetails.messageClass = "IPM.Note";
            m_itemDetails.body = parser.m_strBody;
            m_itemDetails.subject = parser.m_strSubject;
            m_itemDetails.senderText = parser.m_strFrom;
            if (!parser.m_strPriority.empty()) m_itemDetails.importance = int(olm::ReadDecimal(parser.m_strPriority));
            if (parser.m_strIsRead == "1") m_itemDetails.messageFlags = 1;
            else if (parser.m_strIsRead == "0") m_itemDetails.messageFlags = 2;
            break;
    }
    // The path forks here: without a grid the record is written as an EML and handed on, and the
    // number is raised only when a file was made. With a grid it merely becomes a row.
    if (grid == nullptr) {
        std::string eml = PrepareItemEml(reference, folderEntry);
        if (!eml.empty()) {
            ++m_nItemNumber;
            HandToBackEnd(eml);
        }
        return;
    }
    ListRecordItem(parser, grid, reference, folderEntry, fromText, subjectText, dateText, column5Text, priority);
}

std::string COlmArchiveConverter::PrepareItemEml(int64_t reference, GetFolderItemInfo* folderEntry) {
    // The item's own scratch: nothing of an earlier item survives. The owner's working folder
    // is left alone.
    m_lostParts.clear();
    ResetScratchFolder(m_strMessageFolder);
    // Has to come before the extraction, since the XML and the attachments of this item are put
    // into this folder next.
    ResetScratchFolder(m_strItemFolder);
    std::string xml = ExtractEntryAtHeader(m_strItemFolder, reference);
    if (xml.empty()) return std::string();
    const bool viewMode = m_pItemGrid != nullptr;
    // In a plain save the parser already holds this item, and the current record was chosen by the
    // caller's loop, so parsing again would be wasted. For a view or a single selected record the
    // parser may hold something else and is filled anew.
    if (viewMode || m_bShowSelectedRecord) {
        if (viewMode || m_parser.m_nItemKind == OLM_KIND_MAIL) m_parser.ResetMailFields();
        if (m_parser.ParseItemFile(xml)) CopyParsedLists(m_parser);
    } else if (m_parser.m_nItemKind != OLM_KIND_MAIL) {
        // A record has no mail fields of its own, yet WriteItemEml reads the attachment list and
        // the filter texts whatever the kind, so they are reset first.
        m_parser.ResetMailFields();
    }
    ::unlink(xml.c_str());
    if (m_bShowSelectedRecord) RenderSelectedRecord(m_parser.m_nItemKind);

    // WriteItemEml fills these three for mail alone; clearing them keeps a record from showing the
    // addresses of the mail written before it.
    m_strEmlTo.clear();
    m_strEmlCc.clear();
    m_strEmlBcc.clear();
    std::string eml = WriteItemEml(m_parser, true, folderEntry);
    if (eml.empty()) return std::string();

    if (viewMode && m_pPreviewView) {
        m_pPreviewView->LoadFile(eml);
        // The finished file is read back, so the names shown are those of attachments that really
        // are in it, without the ones that were left out.
        mime::Email email;
        std::vector<std::string> names;
        if (email.LoadEml(eml)) {
            for (const mime::Attachment& a : email.Attachments()) names.push_back(a.filename);
        }
        m_pPreviewView->SetAttachments(names);
        int kind = m_parser.m_nItemKind;
        // Records share one XML file, so the row's change date picks out the record to show.
        // Appointments need the UUID as well. When nothing matches, the texts are simply not set.
        std::string key = m_pPreviewView->GetSelectedItemKey();
        if (kind == OLM_KIND_MAIL) {
            m_pPreviewView->SetRecipients(m_parser.m_strTo, m_parser.m_strCC, m_parser.m_strBCC);
        } else if (kind == OLM_KIND_CALENDAR) {
            for (const CALENDAR_DETAILS& r : m_listCalendar) {
                if (r.strModDate == key && r.strUUID == m_pPreviewView->GetSelectedItemKey2()) {
                    m_pPreviewView->SetRecipients(r.strAttendeeList, "", "");
                    m_pPreviewView->SetStatusText(r.ToText());
                    m_pPreviewView->ShowMessageText(r.strDescriptionPlain);
                    break;
                }
            }
        } else if (kind == OLM_KIND_TASKS) {
            for (const TASK_DETAILS& r : m_listTasks) {
                if (r.strModDate == key) {
                    m_pPreviewView->SetStatusText(r.ToText());
                    m_pPreviewView->ShowMessageText(r.strNotePlain);
                    break;
                }
            }
        } else if (kind == OLM_KIND_NOTES) {
            for (const NOTE_DETAILS& r : m_listNotes) {
                if (r.strModDate == key) {
                    m_pPreviewView->ShowMessageText(r.strNonHTMLText);
                    break;
                }
            }
        }
        // The parser goes back to its resting kind, as after ProcessParsedItem. Callers must not
        // expect the record kind to survive a view.
        m_parser.m_nItemKind = OLM_KIND_MAIL;
    }
    return eml;
}

// Puts the selected record into the parser field from which WriteItemEml takes it. The first
// record with the selected key wins; without a match the parser keeps the record it had.
void COlmArchiveConverter::RenderSelectedRecord(int kind) {
    switch (kind) {
        case OLM_KIND_CONTACTS:
            for (const CNT_DETAILS& r : m_listContacts)
                if (r.strModDate == m_strSelectedKey1) {
                    m_parser.m_contact = r;
                    break;
                }
            break;
        case OLM_KIND_CALENDAR:
            for (const CALENDAR_DETAILS& r : m_listCalendar)
                if (r.strModDate == m_strSelectedKey1 && r.strUUID == m_strSelectedKey2) {
                    m_parser.m_calendar = r;
                    m_itemDetails.body = r.ToItemFileText();
                    break;
                }
            break;
        case OLM_KIND_TASKS:
            for (const TASK_DETAILS& r : m_listTasks)
                if (r.strModDate == m_strSelectedKey1) {
                    m_parser.m_task = r;
                    break;
                }
            break;
        case OLM_KIND_NOTES:
            for (const NOTE_DETAILS& r : m_listNotes)
                if (r.strModDate == m_strSelectedKey1) {
                    m_parser.m_note = r;
                    break;
                }
            break;
        default: break;
    }
}

// An empty text makes no file and returns "", the same as a failure.
std::string COlmArchiveConverter::WriteTextToTempFile(const std::string& text) {
    if (text.empty()) return std::string();
    std::string path = m_strMessageFolder + "/" + mm::NewGuidText();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::string();
    out << text;
    out.close();
    // Checked after close(), because buffered bytes may be written only then and a full disk would
    // show up no earlier.
    return out ? path : std::string();
}

std::string COlmArchiveConverter::WriteItemEml(COlmItemParser& parser, bool, GetFolderItemInfo* folderEntry) {
    ATTACHMENT_DETAILS att;
    // Extracts the attachments into the item folder. They must stay there until WriteItemMessage
    // has read them, so that folder must not be reset in between.
    ResolveAttachments(parser.m_strAttachmentList, att, folderEntry);

    olm::ItemMessage m;
    std::string plain, html;
    switch (parser.m_nItemKind) {
        case OLM_KIND_CONTACTS:
            plain = parser.m_contact.strNotesPlain;
            html = parser.m_contact.strNotes;
            m.subject = parser.m_contact.strDisplayName;
            m.dateText = parser.m_contact.strModDate;
            break;
        case OLM_KIND_CALENDAR:
            plain = parser.m_calendar.strDescriptionPlain;
            html = parser.m_calendar.strDescription;
            m.from = parser.m_calendar.strOrganizer;
            m.subject = parser.m_calendar.strSummary;
            m.dateText = parser.m_calendar.strModDate;
            break;
        case OLM_KIND_TASKS:
            plain = parser.m_task.strNotePlain;
            html = parser.m_task.strNote;
            m.subject = parser.m_task.strName;
            m.dateText = parser.m_task.strModDate;
            break;
        case OLM_KIND_NOTES:
            plain = parser.m_note.strNonHTMLText;
            html = parser.m_note.strHTMLText;
            m.subject = parser.m_note.strTitle;
            m.dateText = parser.m_note.strModDate;
            break;
        default:
            m.from = parser.m_strFrom;
            m.sender = parser.m_strSender;
            m.messageId = parser.m_strMessageId;
            m.to = parser.m_strTo;
            m.cc = parser.m_strCC;
            m.bcc = parser.m_strBCC;
            m.subject = parser.m_strSubject;
            m.dateText = parser.m_strReceivedTime;
            // Both bodies, whatever the HTML flag says: neither is lost.
            html = parser.m_strHTMLBody;
            plain = parser.m_strBody;
            // Set for mail alone; PrepareItemEml has emptied the three before.
            m_strEmlTo = parser.m_strTo;
            m_strEmlCc = parser.m_strCC;
            m_strEmlBcc = parser.m_strBCC;
            break;
    }
    // Each body also lands in a file of its own in the item's scratch folder.
    WriteTextToTempFile(html);
    WriteTextToTempFile(plain);
    const uint64_t itemDate = uint64_t(olm::FileTimeTextValue(olm::DateTextToFileTimeText(m.dateText)));
    // Date and sender are stored before the filter is asked, so they are already set when the back
    // end receives the item.
    m_itemDetails.date = itemDate;
    m_itemDetails.senderText = m.from;

    // The filters apply to a save run only; an item the user is looking at is always written. A
    // refusal returns "" like a failure but is not logged.
    if (m_pItemGrid == nullptr && !m_bShowSelectedRecord && m_pFilters &&
        !m_pFilters->PassesSaveFilters(parser.m_strFrom, parser.m_strTo, parser.m_strSubject, itemDate,
                                       m_itemDetails.messageClass))
        return std::string();

    m.plainBody = plain;
    m.htmlBody = html;
    // Recorded after the filter, so an item that is not saved reports no lost attachments.
    for (const auto& lost : att.lost) LostAttachment(m.subject, lost.first, lost.second);
    // The four lists of ATTACHMENT_DETAILS are parallel, and index i describes one attachment in
    // each of them.
    for (size_t i = 0; i < att.arrPath.size(); ++i)
        m.attachments.push_back({att.arrContentType[i], att.arrName[i], att.arrPath[i], att.arrContentID[i]});
    std::string error;
    std::vector<std::string> skipped;
    std::string path = olm::WriteItemMessage(m_strMessageFolder, m, &error, &skipped);
    // Attachments the writer had to skip do not fail the item; they are recorded as losses like
    // those that could not be resolved.
    for (const std::string& s : skipped) LostAttachment(m.subject, s, "could not be read");
    if (path.empty()) Log(error);
    return path;
}

void COlmArchiveConverter::ResolveAttachments(const std::string& list, ATTACHMENT_DETAILS& details,
                                              GetFolderItemInfo* folderEntry) {
    // Sorts the attachments an item names into those extracted and those lost, each loss with its
    // reason. Closing tags and other elements yield no URL and are passed over.
    for (const std::string& piece : SplitXmlElements(list)) {
        std::vector<std::string> names, values;
        ParseOpfAttributes(piece, names, values);
        std::string type, name, id, url;
        LookupAttributeValue("OPFAttachmentContentType", type, names, values);
        LookupAttributeValue("OPFAttachmentName", name, names, values);
        LookupAttributeValue("OPFAttachmentContentID", id, names, values);
        LookupAttributeValue("OPFAttachmentURL", url, names, values);
        // The values are cut from raw XML text, so entities such as &amp; are still in them. The
        // URL in particular must be decoded before it is compared with entry names.
        name = COlmItemParser::DecodeEntities(name);
        type = COlmItemParser::DecodeEntities(type);
        id = COlmItemParser::DecodeEntities(id);
        if (url.empty()) continue;
        url = COlmItemParser::DecodeEntities(url);
        // The URL is looked up among the attachments of the item's own folder. Without a folder
        // record the reference is -1 and the attachment counts as lost.
        int64_t reference = folderEntry ? folderEntry->FindEntryOffset(url) : -1;
        if (reference < 0) {
            details.lost.push_back({name, "refers to \"" + url + "\", which is not in the archive"});
            continue;
        }
        std::string path = ExtractEntryAtHeader(m_strItemFolder, reference);
        if (path.empty()) {
            details.lost.push_back({name, "could not be extracted"});
            continue;
        }
        // All four lists grow together, and only after the extraction succeeded; a push before the
        // checks above would shift the indexes against each other.
        details.arrContentID.push_back(id);
        details.arrContentType.push_back(type);
        details.arrName.push_back(name);
        details.arrPath.push_back(path);
    }
}

// ---------------------------------------------------------------- listing, find and reports

void COlmArchiveConverter::ListMailItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                        GetFolderItemInfo* folderEntry, bool countFlag, REPORT_COUNTS* report) {
    std::string display = olm::UtcTextToLocal(parser.m_strReceivedTime);
    std::string folderName = folderEntry ? GetFolderNameById(folderEntry->folderNode) : std::string();
    if (report) {
        bool matches = true;
        // The filter texts are expected in upper case, so the mail's text is raised before the
        // search. Each further test runs only while the earlier ones match.
        if (!report->m_strToFilter.empty())
            matches = mm::AsciiUpper(parser.m_strTo).find(report->m_strToFilter) != std::string::npos;
        auto when = olm::LocalDateTextToUnix(display);
        // Both bounds are exclusive: with m_dateBefore 1000 a mail at 999 matches and one at 1000
        // does not. A date that cannot be read fails as soon as either bound is in use.
        if (matches && report->m_bUseDateBefore) matches = when && *when < report->m_dateBefore;
        if (matches && report->m_bUseDateAfter) matches = when && *when > report->m_dateAfter;
        if (matches && !report->m_strFromFilter.empty())
            matches = mm::AsciiUpper(parser.m_strFrom).find(report->m_strFromFilter) != std::string::npos;
        if (matches && !report->m_strSubjectFilter.empty())
            matches = mm::AsciiUpper(parser.m_strSubject).find(report->m_strSubjectFilter) != std::string::npos;
        if (matches && report->m_bOnlyWithAttachments == 1) matches = !parser.m_strAttachmentList.empty();
        if (!matches) return;
    }
    // Comes after the filters and before the test for an empty row, so the counts cover each mail
    // that matched, even one that gets no row. Anything but "1" counts as unread.
    if (countFlag) {
        ++m_nTotalCount;
        if (parser.m_strIsRead != "1") ++m_nUnreadCount;
    }
    if (parser.m_strFrom.empty() && parser.m_strSubject.empty() && display.empty()) return;
    OlmGridRow row;
    row.from = parser.m_strFrom;
    row.subject = parser.m_strSubject;
    row.dateTime = display;
    row.iconImage = parser.m_strIsRead == "1" ? 1 : 0;
    // The wider grid has additional columns for the date and the archive path; a narrower one does
    // not get them.
    if (countFlag && grid->ColumnCount() >= 13) {
        row.column5 = display;
        row.source = m_strArchivePath;
    }
    row.folderName = folderName;
    row.entryReference = reference;
    row.folderEntry = FolderEntryIndex(folderEntry);
    if (!parser.m_strAttachmentList.empty()) row.attachmentImage = 5;
    row.shaded = parser.m_strIsRead != "1";
    // Priority "4" shows importance image 3 and "2" shows 2; other values leave the row's default.
    if (parser.m_strPriority == "4") row.importanceImage = 3;
    else if (parser.m_strPriority == "2") row.importanceImage = 2;
    grid->AddRow(row, true);
}

void COlmArchiveConverter::ListRecordItem(COlmItemParser& parser, IOlmItemGrid* grid, int64_t reference,
                                          GetFolderItemInfo* folderEntry, const std::string& fromText,
                                          const std::string& subjectText, const std::string& dateText,
                                          const std::string& column5Text, int priority) {
    // Both tables are indexed by the item kind, so their order must follow the kind numbers. The
    // class text is used just to pick the icon: kind 4 gives "IPM.STICK" and so image 12.
    static const char* const classes[] = {"IPM.NOTE", "IPM.CONTACT", "MEETING", "IPM.TASK", "IPM.STICK"};
    static const char* const folders[] = {"", "Address Book", "Calendar", "Tasks", "Notes"};
    // A kind outside 0 to 4 is treated as mail, which keeps the index inside the tables.
    int kind = parser.m_nItemKind >= 0 && parser.m_nItemKind <= 4 ? parser.m_nItemKind : 0;
    // A record without any of the three texts would be a blank row and is left out.
    if (fromText.empty() && subjectText.empty() && dateText.empty()) return;
    OlmGridRow row;
    row.from = fromText;
    row.subject = subjectText;
    row.dateTime = dateText;
    row.iconImage = ItemImageFromClass(classes[kind]);
    row.column5 = column5Text;
    row.folderName = folders[kind];
    row.entryReference = reference;
    row.folderEntry = FolderEntryIndex(folderEntry);
    row.shaded = true;
    if (priority == 4) row.importanceImage = 3;
    else if (priority == 2) row.importanceImage = 2;
    grid->AddRow(row, true);
}

void COlmArchiveConverter::CountForReport(const std::string& classText, COlmItemParser& parser, REPORT_COUNTS* report) {
    // The total is raised even without a report, so the caller can count alone.
    ++m_nTotalCount;
    if (report == nullptr) return;
    switch (report->m_nMode) {
        case REPORT_ITEM_TYPES: report->AddName(classText); break;
        case REPORT_BY_DATE: {
            // The day is the text before the last blank: "2021-03-04 10:15:00" is counted under
            // "2021-03-04". A time without a blank is counted under the empty name.
            size_t blank = parser.m_strReceivedTime.rfind(' ');
            report->AddName(blank == std::string::npos ? std::string() : parser.m_strReceivedTime.substr(0, blank));
            break;
        }
        // AddName compares case-sensitively, so the sender is lowered first to count its spellings
        // as one.
        case REPORT_BY_SENDER: report->AddName(mm::AsciiLower(parser.m_strFrom)); break;
        case REPORT_SENDER_RECEIVER: {
            // The added ";" closes the last receiver as well. "a;b" becomes "a;b;": the first
            // round counts a and leaves "b;", the second counts b and leaves "", where the loop
            // ends. An empty receiver text gives ";" and counts nothing; the loop also ends at the
            // first empty place in the list.
            std::string text = mm::AsciiLower(parser.m_strTo) + ";";
            std::string sender = Trim(parser.m_strFrom);
            for (;;) {
                size_t semi = text.find(';');
                if (semi == std::string::npos || semi == 0) break;
                std::string receiver = Trim(ReplaceAll(text.substr(0, semi), ";", ""));
                report->AddName(mm::AsciiLower(sender + " -> " + receiver));
                text = text.substr(semi + 1);
            }
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------- saving the checked folders

std::string COlmArchiveConverter::GetFolderName(OlmNode node) const {
    // Reads the label stored when the node was made, not the tree's present text. Nodes that
    // InsertFolderNode did not create give "".
    for (const FolderRow& r : m_folderTable) {
        if (r.node == node) return r.name;
    }
    return std::string();
}

// Climbs from the folder to the root and puts each name in front: for Inbox below X below A the
// path is "A\X\Inbox\" and the components are A, X, Inbox. `components` may be null.
std::string COlmArchiveConverter::MapTargetFolderPath(OlmNode folder, std::vector<std::string>* components) {
    std::string name = GetFolderName(folder);
    std::string path = name + "\\";
    if (components) components->insert(components->begin(), name);
    for (OlmNode a = m_pTree ? m_pTree->GetParent(folder) : 0; a != 0; a = m_pTree->GetParent(a)) {
        std::string n = GetFolderName(a);
        // An ancestor without a stored name adds no level, but the climb goes on above it.
        if (n.empty()) continue;
        std::string u = mm::AsciiUpper(n);
        // With this option the path starts below the named root folder; that name and everything
        // above it are left out.
        if (m_bDestinationOption && (u == "IPM_SUBTREE" || u == "TOP OF PERSONAL FOLDERS")) break;
        if (components) components->insert(components->begin(), n);
        path = n + "\\" + path;
    }
    return path;
}

void COlmArchiveConverter::SaveCheckedFolders() {
    // Marks the run as a save: with a grid left over from a listing, PrepareItemEml would act as
    // if the item were being viewed and WriteItemEml would skip the filters.
    m_pItemGrid = nullptr;
    for (size_t i = 0; i < m_folderTable.size(); ++i) {
        if (StopRequested()) return;
        OlmNode node = m_folderTable[i].node;
        // Only this folder is skipped when it is unchecked; its subfolders have rows and check
        // marks of their own.
        if (node == 0 || m_pTree == nullptr || !m_pTree->GetCheck(node)) continue;
        std::string name = m_pTree->GetText(node);
        if (m_pFilters && !m_pFilters->PassesFolderNameFilter(name)) continue;
        std::vector<std::string> components;
        std::string path = MapTargetFolderPath(node, &components);
        m_strFolderCaption = path;
        if (m_pStatusWnd) m_pStatusWnd->SetText("Saving Folder : " + path);
        // The back end is told of each chosen folder before its items, including folders that hold
        // no items. It may skip this one or end the whole save; without a back end the walk simply
        // goes on.
        OlmFolderStart start = m_pBackEnd ? m_pBackEnd->BeginFolder(path, components, node) : OlmFolderStart::Save;
        if (start == OlmFolderStart::EndSave) return;
        if (start == OlmFolderStart::Skip) continue;
        // Item numbers start anew in each folder.
        m_nItemNumber = 0;
        ProcessFolderEntries(node, nullptr, 0, false, nullptr);
    }
}

std::string COlmArchiveConverter::GetTargetStoreName() const {
    size_t slash = m_strArchivePath.find_last_of("/\\");
    // Takes the file name with its leading slash, which the next line removes: "/data/mail.olm"
    // gives "/mail.olm", then "mail.olm", and at last "MAIL.PST". The whole name ends up in upper
    // case, apart from the prefix added for the agent.
    std::string name = slash == std::string::npos ? m_strArchivePath : m_strArchivePath.substr(slash);
    name = ReplaceAll(ReplaceAll(name, "\\", ""), "/", "");
    name = ReplaceAll(mm::AsciiUpper(name), ".OLM", ".PST");
    if (m_bThroughAgent) name = m_strStorePrefix + name;
    return name;
}

std::string COlmArchiveConverter::GetFolderClass(OlmNode node) const {
    // The folder's kind is read back from the image chosen when its node was made. Images without
    // a case here, such as the plain 10, count as mail folders, as does a missing tree.
    switch (m_pTree ? m_pTree->GetImage(node) : 0) {
        case 1: return "IPF.APPOINT";
        case 5: return "IPF.STICKY";
        case 8: return "IPF.TASK";
        case 13: return "IPF.CONTACT";
        default: return "IPF.NOTE";
    }
}

std::string NoteSubject(const std::string& title, const std::string& plainText) {
    // A title counts when it holds anything but white space, and it is returned untrimmed.
    // Otherwise the first line with text is used: "\r\n  Buy milk\r\nEggs" gives "Buy milk". If
    // both are blank the subject is empty.
    if (title.find_first_not_of(" \t\r\n") != std::string::npos) return title;
    size_t start = plainText.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::string();
    size_t end = plainText.find_first_of("\r\n", start);
    return plainText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
