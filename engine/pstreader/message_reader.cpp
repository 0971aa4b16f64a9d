/*
 * Turns stored messages into .eml files for a sink to save, or into grid rows, report counts and a
 * preview when a grid is attached. SaveParsedMessage takes one item: with a grid it goes to
 * AddParsedItemRow, otherwise to GetEmailInformation, which reads the properties and has
 * CreateMessage gather bodies, attachments and recipients for the MIME handler. CreateMessage and
 * CollectAttachments call each other for attached messages, and these nested calls share item and
 * the recipient and RTF members with the outer message, so the order in which those are set
 * matters. All files go to one private working folder that is emptied between messages, so a
 * returned path is short-lived. BeginFolder belongs before a folder's items, since it sets their
 * label, image and expected count.
 */
#include "engine/pstreader/message_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mailbox/mime_handler.h"
#include "mailbox/report_counts.h"
#include "platform/core/guid.h"
#include "platform/core/log_writer.h"
#include "platform/core/fd_io.h"
#include "platform/core/temp_base.h"
#include "platform/core/text_case.h"
#include "platform/core/utf16.h"
#include "platform/mapi/file_time.h"
#include "platform/mime/email.h"
#include "platform/mime/rtf_text.h"
#include "propnames/property_names.h"

namespace fs = std::filesystem;

namespace pstreader {

namespace {

constexpr uint16_t kNidAttachmentTable = 0x671;
constexpr uint16_t kNidRecipientTable = 0x692;
constexpr uint32_t kNidTypeAttachment = 0x05;

// Strips spaces but not tabs, and gives "" for a string of spaces. For "  a b " the first hit is 2
// and the last is 4, so three characters remain: "a b".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}
// The search starts at index 1, so a leading '@' with nothing before it does not count. Callers
// use this to tell an Internet address from a directory name.
bool HasAtAfterFirst(const std::string& s) { return s.find('@', 1) != std::string::npos; }

// With exclusive set, an existing file makes the call fail and stays untouched; otherwise it is
// truncated. O_NOFOLLOW refuses a symbolic link as the last path component, and mode 0600 keeps
// the file to its owner. A failed write removes the partial file.
bool WriteFile(const std::string& path, const void* data, size_t size, bool exclusive) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), 0600);
    if (fd < 0) return false;
    if (!mm::WriteAll(fd, data, size)) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    return ::close(fd) == 0;
}

// Each UTF-16 unit is written low byte first whatever the machine's byte order: "A" becomes 41 00.
// Files made from this are passed on with the unicode flag set.
std::string Utf16le(const std::string& utf8) {
    std::u16string w = mm::Utf8ToUtf16(utf8);
    std::string out;
    for (char16_t c : w) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

// An attachment name from the store as a file name of the working folder: its last
// path component, without control characters; "" when nothing usable remains.
std::string SafeBaseName(const std::string& name) {
    std::string base = name;
    // Both separators count, since names written on Windows may carry backslashes: "docs\a.txt"
    // gives "a.txt".
    size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    std::string out;
    // The cast matters where char is signed: bytes of 0x80 and above would otherwise be negative
    // and be dropped, which would break UTF-8 names.
    for (char c : base)
        if (static_cast<unsigned char>(c) >= 32 && c != 127 && c != ':') out += c;
    // These two name directories, not files. The empty result makes CollectAttachments pick a
    // fresh name.
    if (out == "." || out == "..") return {};
    // Keeps the tail, not the head, so the extension survives. 200 bytes stay below the usual
    // 255-byte limit for a file name.
    if (out.size() > 200) out = out.substr(out.size() - 200);
    return out;
}

// Returns the block ids of the first subnode with this nid; data and sub are left untouched when
// there is none. The lowest bit of a block id is reserved in the PST format and is cleared before
// a lookup.
bool FindSubnode(const LOCAL_DESCRIPTORS& ld, uint64_t nid, uint64_t& data, uint64_t& sub) {
    for (size_t i = 0; i < ld.size(); ++i)
        if (ld.nids[i] == nid) {
            data = ld.dataBids[i] & ~1ull;
            sub = ld.subnodeBids[i] & ~1ull;
            return true;
        }
    return false;
}

// m_listNames and m_listCounts run in parallel: index i in one belongs to index i in the other, so
// they must grow together. Names are matched exactly, so callers fold case beforehand if they want
// to.
void AddReportName(REPORT_COUNTS& r, const std::string& name) {
    for (size_t i = 0; i < r.m_listNames.size(); ++i)
        if (r.m_listNames[i] == name) {
            ++r.m_listCounts[i];
            return;
        }
    r.m_listNames.push_back(name);
    r.m_listCounts.push_back(1);
}

}  // namespace

// Skips the first word, then needs month/day/year hour:minute, read as local time. "Mon 3/14/2022
// 9:05" is scanned from "3/14/2022" on. unixTime is written only on success.
bool ParseDateText(const std::string& text, int64_t& unixTime) {
    size_t sp = text.find(' ');
    if (sp == std::string::npos) return false;
    int mo = 0, d = 0, y = 0, h = 0, mi = 0;
    if (std::sscanf(text.c_str() + sp + 1, "%d/%d/%4d %d:%2d", &mo, &d, &y, &h, &mi) != 5) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value lets mktime decide whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime rolls impossible dates over instead of failing: 2/30/2023 becomes March 2, so the day
    // no longer equals d and the text is rejected.
    if (t == std::time_t(-1) || tm.tm_mday != d) return false;
    unixTime = int64_t(t);
    return true;
}

// The counter is static, so the sequence runs on across folders and readers. It steps 10, 7010,
// 14010 and so on up to 16772010; the next value would pass 0xFFFFFF, so it restarts at 30 and
// gives a shifted series.
uint32_t NextPlannerColour() {
    static uint32_t colour = 10;
    if (colour > 16777215) colour = 30;
    uint32_t out = colour;
    colour += 7000;
    return out;
}

// The two layouts use different column numbers for the same value: nid sits in column 6 of a
// normal row but in column 8 of a find result, where 6 holds the source label. Code that reads
// cells back must know which layout it has.
std::vector<std::pair<int, std::string>> ParsedItemRow::Cells() const {
    std::vector<std::pair<int, std::string>> c;
    if (!findResult) {
        c = {{3, from},
             {4, subject},
             {6, std::to_string(nid)},
             {7, dateText},
             {8, state},
             {9, std::to_string(dataBid)},
             {10, std::to_string(subnodeBid)},
             {11, folderText}};
    } else {
        c = {{3, from},
             {4, subject},
             {5, dateText},
             {6, sourceLabel},
             {8, std::to_string(nid)},
             {9, std::to_string(dataBid)},
             {10, std::to_string(subnodeBid)},
             {12, sourcePath}};
    }
    return c;
}

// When no private folder can be made, work_ stays empty and GetEmailInformation returns without
// reading anything. The parser is kept by reference and used again in the destructor, so it must
// outlive this object.
CParsedMessageReader::CParsedMessageReader(CHalcinePstParser& parser, const std::string& propertyFile)
    : parser_(parser), propertyFile_(propertyFile) {
    fs::path base;
    if (mm::TryPrivateTempBase(base)) {
        fs::path folder = base / ("tempjj32125-" + mm::NewGuidText());
        if (mm::EnsurePrivateFolder(folder)) work_ = folder.string() + "/";
    }
    // work_ ends in a slash so that file names can be appended directly; the parser gets the same
    // path without it.
    if (!work_.empty()) parser_.SetWorkFolder(work_.substr(0, work_.size() - 1));
    parser_.readAttachmentData = true;
}

// Removes the property file and the whole working folder, then takes the folder setting back from
// the parser, as the path no longer exists.
CParsedMessageReader::~CParsedMessageReader() {
    if (!propertyFile_.empty()) ::unlink(propertyFile_.c_str());
    if (!work_.empty()) {
        std::error_code ec;
        fs::remove_all(work_, ec);
        parser_.SetWorkFolder({});
    }
}

// Deletes the contents but keeps the folder itself, because work_ and the parser go on using it.
// The separate ec2 lets the loop carry on past an entry that cannot be removed.
void CParsedMessageReader::ClearWorkFolder() {
    if (work_.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(work_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        fs::remove_all(it->path(), ec2);
    }
}

// Only makes up a path; no file is created. work_ must not be empty, or the path would be relative
// to the current directory.
std::string CParsedMessageReader::NewFile(const std::string& extension) const {
    return work_ + mm::NewGuidText() + extension;
}

// Restarts the item counter behind the "n of m" progress text. The folder text goes into each row,
// and image 11 makes AddParsedItemRow send items to the text grid.
void CParsedMessageReader::BeginFolder(uint32_t itemCount, const std::string& folderText, int folderImage) {
    folderItemCount = itemCount;
    folderItem = 0;
    folderText_ = folderText;
    folderImage_ = folderImage;
}

// Normally gives "name<address>", or the name alone without an address. A '/' is taken as the sign
// of an Exchange directory address such as "/O=...", and better sources are then tried: first the
// transport headers, then property 0x8235, which wins when it holds an '@' after its first
// character.
std::string CParsedMessageReader::ComposeFrom(const PROPERTY_LIST& props) {
    std::string name = GetCStringValue(props, 0x0C1A);
    std::string address = GetCStringValue(props, 0x0C1F);
    std::string from = address.empty() ? name : name + "<" + address + ">";
    if (from.find('/') != std::string::npos) {
        std::string headers = GetCStringValue(props, 0x007D);
        if (!headers.empty()) from = CTobrinMimeHandler::ParseMimeText(work_, headers);
        from.erase(std::remove(from.begin(), from.end(), '"'), from.end());
        std::string smtp = GetCStringValue(props, 0x8235);
        if (HasAtAfterFirst(smtp)) from = smtp;
    }
    // Still a directory path after those attempts, so the sender's display name is used alone.
    if (from.find('/') != std::string::npos) from = name;
    return from;
}

// Besides filling md, this writes the bodies to new files in the working folder, so calling it
// twice for one message gives two sets. An empty path in md means that body is absent or could not
// be written.
void CParsedMessageReader::GetMessageProperty(const PROPERTY_LIST& props, MESSAGE_DETAILS& md) {
    md.subject = GetCStringValue(props, 0x0037, true);
    md.dateText = GetDateText(props, 0x0E06, false);
    md.bcc = GetCStringValue(props, 0x0E02);
    md.cc = GetCStringValue(props, 0x0E03);
    md.to = GetCStringValue(props, 0x0E04);
    md.from = ComposeFrom(props);
    md.transportHeaders = GetCStringValue(props, 0x007D);
    md.date = GetFileTimeValue(props, 0x0E06);
    md.messageClass = GetCStringValue(props, 0x001A);
    // A prefix test, so longer class names match too. Signed mail is handled as ordinary mail from
    // here on.
    if (md.messageClass.rfind("IPM.Note.SMIME.MultipartSigned", 0) == 0) md.messageClass = "IPM.Note";
    md.messageFlags = GetLongValue(props, 0x0E07);
    md.iconIndex = GetLongValue(props, 0x1080);
    md.importance = GetLongValue(props, 0x0017);
    // Only PidTagBody is the plain body: a string, never another type.
    md.bodyTextFile.clear();
    md.bodyIsUnicode = false;
    if (const PROPERTY_NODE* body = props.Find(0x1000); body && (body->type == 0x001F || body->type == 0x001E)) {
        uint64_t size = 0;
        bool unicode = false;
        md.bodyTextFile = WriteValueToFile(props, 0x1000, NewFile(".txt"), size, unicode);
        md.bodyIsUnicode = unicode;
    }
    md.htmlBodyFile.clear();
    if (const PROPERTY_NODE* html = props.Find(0x1013)) {
        // An HTML body stored as a string is fetched as text and written here; any other type goes
        // through WriteValueToFile.
        if (html->type == 0x001F || html->type == 0x001E) {
            std::string text = GetCStringValue(props, 0x1013);
            std::string path = NewFile(".html");
            if (!text.empty() && WriteFile(path, text.data(), text.size(), false)) md.htmlBodyFile = path;
        } else {
            uint64_t size = 0;
            bool unicode = false;
            md.htmlBodyFile = WriteValueToFile(props, 0x1013, NewFile(".html"), size, unicode);
        }
    }
    // The path is chosen first and cleared if no RTF was written, so a non-empty rtfBodyFile means
    // that the write succeeded.
    md.rtfBodyFile = NewFile(".Rtf");
    if (!WriteRtfBody(props, 0x1009, md.rtfBodyFile)) md.rtfBodyFile.clear();
}

// The transport headers come first. If they yield a recipient in any of the three lists, the
// recipient table is not read at all; it serves only when the headers are missing or name nobody.
// All three results are semicolon-separated without a trailing one.
void CParsedMessageReader::ReadRecipients(const LOCAL_DESCRIPTORS& ld, const std::string& headers, std::string& to,
                                          std::string& cc, std::string& bcc) {
    to.clear();
    cc.clear();
    bcc.clear();
    if (!headers.empty()) {
        mime::Email e;
        std::string text = headers;
        // An empty line ends a mail header. Stored headers may lack it, so it is added before the
        // text is parsed as a message.
        if (text.find("\r\n\r\n") == std::string::npos) text += "\r\n\r\n";
        if (e.LoadFromMemory(text)) {
            auto join = [](const std::vector<mime::Address>& list) {
                std::string out;
                for (const auto& a : list)
                    if (!a.Full().empty()) out += a.Full() + ";";
                if (!out.empty()) out.pop_back();
                return out;
            };
            to = join(e.To());
            cc = join(e.Cc());
            bcc = join(e.Bcc());
        }
        if (!to.empty() || !cc.empty() || !bcc.empty()) return;
    }
    uint64_t data = 0, sub = 0;
    if (!FindSubnode(ld, kNidRecipientTable, data, sub)) return;
    NodeData nd;
    LOCAL_DESCRIPTORS tld;
    parser_.GetLocalDiscripterArray(sub, tld);
    std::vector<PROPERTY_LIST> rows;
    if (!parser_.ReadNodeData(data, nd) || !parser_.ParseTableContext(nd, rows, tld)) return;
    for (const PROPERTY_LIST& row : rows) {
        std::string address = GetCStringValue(row, 0x3003);
        std::string type = mm::Utf8Upper(GetCStringValue(row, 0x3002));
        std::string name = GetCStringValue(row, 0x3001);
        int32_t kind = GetLongValue(row, 0x0C15);
        // "EX" marks an Exchange directory address. The first string property with an '@' after
        // its first character replaces it; if there is none, the directory address stays. The
        // search begins at the second property of the row.
        if (type == "EX") {
            for (size_t i = 1; i < row.items.size(); ++i) {
                const PROPERTY_NODE& p = row.items[i];
                if (p.type != 0x001F && p.type != 0x001E) continue;
                std::string v = PropertyText(p.type, p.data.data(), p.data.size());
                if (HasAtAfterFirst(v)) {
                    address = v;
                    break;
                }
            }
        }
        // A missing half is filled from the other: name "Ann" without an address becomes
        // "Ann<Ann>;". A row with neither is skipped.
        std::string entry;
        if (!name.empty() && !address.empty()) entry = name + "<" + address + ">;";
        else if (!address.empty()) entry = address + "<" + address + ">;";
        else if (!name.empty()) entry = name + "<" + name + ">;";
        if (entry.empty()) continue;
        // These are the MAPI recipient types: 1 is To, 2 is Cc and 3 is Bcc. Rows of any other
        // kind are left out.
        if (kind == 1) to += entry;
        else if (kind == 2) cc += entry;
        else if (kind == 3) bcc += entry;
    }
    for (std::string* s : {&to, &cc, &bcc})
        if (!s->empty() && s->back() == ';') s->pop_back();
}

// Appends to out in subnode order. An attachment that cannot be read or written is skipped, so one
// bad entry does not cost the others. The depth is 0 for the stored message itself and grows by
// one for each attached message entered.
void CParsedMessageReader::CollectAttachments(const LOCAL_DESCRIPTORS& ld, std::vector<Attachment>& out, int depth) {
    if (depth > maxNesting) return;  // attached messages nested this deep keep their text alone
    for (size_t i = 0; i < ld.size(); ++i) {
        uint64_t nid = ld.nids[i];
        if (nid == kNidAttachmentTable || GetNidType(nid) != kNidTypeAttachment) continue;
        if (parser_.StopRequested()) return;
        NodeData nd;
        LOCAL_DESCRIPTORS ald;
        PROPERTY_LIST ap;
        parser_.GetLocalDiscripterArray(ld.subnodeBids[i] & ~1ull, ald);
        if (!parser_.ReadNodeData(ld.dataBids[i] & ~1ull, nd) || !parser_.ParsePropertyContext(nd, ap, ald)) continue;
        Attachment a;
        a.type = GetCStringValue(ap, 0x370E);
        a.contentId = GetCStringValue(ap, 0x3712);
        // The first non-empty one wins: display name, then long file name, then short file name.
        for (uint16_t id : {uint16_t(0x3001), uint16_t(0x3707), uint16_t(0x3704)})
            if (a.name.empty()) a.name = GetCStringValue(ap, id);
        int32_t method = GetLongValue(ap, 0x3705);
        const PROPERTY_NODE* dataNode = ap.Find(0x3701);
        // Method 5 is MAPI's value for an embedded message, and type 0x000D is an object property.
        // Either is enough.
        bool embedded = method == 5 || (dataNode && dataNode->type == 0x000D);
        if (embedded) {
            // An attached message: its own property context and subnodes, read whole.
            if (!dataNode || dataNode->data.size() < 4) continue;
            // The first four bytes of the object value are the nid of a subnode, which is looked
            // up among the attachment's own subnodes, not those of the outer message.
            uint64_t d = 0, s = 0;
            if (!FindSubnode(ald, mm::Get32(dataNode->data.data()), d, s)) continue;
            NodeData end;
            LOCAL_DESCRIPTORS eld;
            PROPERTY_LIST ep;
            parser_.GetLocalDiscripterArray(s, eld);
            if (!parser_.ReadNodeData(d, end) || !parser_.ParsePropertyContext(end, ep, eld)) continue;
            if (a.name.empty()) a.name = GetCStringValue(ep, 0x0037, true);
            if (a.name.empty()) a.name = "Attached message";
            a.name += ".eml";
            // The nested CreateMessage fills the shared item. The outer call sets its own values
            // only after this collection is done, so they replace the nested ones.
            item.Reset();
            std::string path = CreateMessage(ep, eld, depth + 1);
            if (path.empty()) continue;
            a.file = path;
            // When saving through the agent, an attached message is turned into a .msg file,
            // unless its type names rfc822. The property file is rewritten for the nested message
            // first, which is why GetEmailInformation writes it again for the outer one later. If
            // the sink fails, the .eml already made is used.
            if (!grid_ && sink_ && sink_->ThroughAgent() && mm::Utf8Lower(a.type).find("rfc822") == std::string::npos) {
                UpdateOtherProp(path, ep, 0);
                std::string msg = NewFile(".msg");
                if (!propertyFile_.empty()) {
                    ::unlink(propertyFile_.c_str());
                    SavePropertyToFIle(ep, propertyFile_, map_);
                }
                struct stat st {};
                if (sink_->SaveAttachedAsMsg(path, item, msg) && ::stat(msg.c_str(), &st) == 0) {
                    // The last ".eml" is the one added above, so "a.eml.eml" becomes "a.eml.msg"
                    // and the name's own part is kept.
                    size_t dot = a.name.rfind(".eml");
                    if (dot != std::string::npos) a.name.replace(dot, 4, ".msg");
                    a.file = msg;
                    a.type.clear();
                    a.contentId.clear();
                }
            }
            out.push_back(a);
            continue;
        }
        if (a.name.empty() || !dataNode) continue;
        // The data file: the attachment's own base name in the working folder, or a
        // fresh ".Bin" name when that cannot be made (or is taken by an earlier one).
        std::string base = SafeBaseName(a.name);
        std::string target = base.empty() ? NewFile(".Bin") : work_ + base;
        bool written = false;
        // The first round tries the attachment's own name, the second a fresh one. Two attachments
        // called "a.txt" thus end up as "a.txt" and a generated ".Bin" file, while a.name keeps
        // the real name for both.
        for (int attempt = 0; attempt < 2 && !written; ++attempt) {
            if (attempt == 1) target = NewFile(".Bin");
            if (!dataNode->valueFile.empty()) {
                struct stat st {};
                // rename would silently replace an existing file, so a taken name is refused here.
                // lstat also sees a dangling symbolic link, which stat would report as missing.
                if (::lstat(target.c_str(), &st) == 0) continue;
                written = ::rename(dataNode->valueFile.c_str(), target.c_str()) == 0;
                // dataNode points to const data, so its index in ap.items is worked out to reach
                // the writable entry. The path is cleared because the file has moved and now
                // belongs to the attachment.
                if (written) ap.items[size_t(dataNode - ap.items.data())].valueFile.clear();
            } else {
                written = WriteFile(target, dataNode->data.data(), dataNode->data.size(), true);
            }
        }
        if (!written) continue;
        a.file = target;
        out.push_back(a);
    }
}

// Builds the .eml for a stored or attached message and returns its path. The result is empty when
// the sink's filters reject the message or a substitute body cannot be written. Attachments are
// collected first, as that step may re-enter this method and overwrite the shared members.
std::string CParsedMessageReader::CreateMessage(const PROPERTY_LIST& props, const LOCAL_DESCRIPTORS& ld, int depth) {
    if (!mapLoaded_) {
        map_ = NAMED_PROPERTY_MAP::FromNamedProperties(parser_.NamedProperties());
        mapLoaded_ = true;
    }
    MESSAGE_DETAILS md;
    GetMessageProperty(props, md);
    // GetEmailInformation sets topLevel_ just before its call. It is cleared here, ahead of the
    // recursion, so attached messages cannot change hasHtmlBody_, which the preview reads for the
    // outer message.
    if (topLevel_) {
        topLevel_ = false;
        hasHtmlBody_ = !md.htmlBodyFile.empty();
    }
    std::vector<Attachment> atts;
    // An exception ends the collection, but attachments already in atts are kept and the message
    // is still built.
    try {
        CollectAttachments(ld, atts, depth);
    } catch (const std::exception&) {
    }
    std::string to, cc, bcc;
    ReadRecipients(ld, md.transportHeaders, to, cc, bcc);
    // The longer text wins, compared by length alone: the stored property often holds only names,
    // while the headers or table add addresses.
    if (to.size() > md.to.size()) md.to = to;
    if (cc.size() > md.cc.size()) md.cc = cc;
    if (bcc.size() > md.bcc.size()) md.bcc = bcc;
    to_ = md.to;
    cc_ = md.cc;
    bcc_ = md.bcc;
    rtfBodyPath_.clear();

    item.date = md.date;
    item.messageClass = md.messageClass;
    item.messageFlags = md.messageFlags;
    item.subject = md.subject;
    item.furtherText = md.from;
    item.iconIndex = md.iconIndex;
    item.importance = md.importance;

    // GetEmailInformation fills item again after this return, so for a stored message it is the
    // empty path that makes SaveParsedMessage skip it.
    if (!grid_ && sink_ && !sink_->PassesSaveFilters(md.from, md.to, md.subject, md.date, md.messageClass)) {
        item.furtherText.clear();
        item.subject.clear();
        item.date = 0;
        return {};
    }

    // The body is chosen in this order: HTML, RTF when a grid or the agent can take it, plain
    // text, RTF reduced to text, and last a blank placeholder.
    bool throughAgent = grid_ || (sink_ && sink_->ThroughAgent());
    std::string body;
    bool plain = false, unicode = false;
    if (!md.htmlBodyFile.empty()) {
        body = md.htmlBodyFile;
    } else if (!md.rtfBodyFile.empty() && throughAgent) {
        // body stays empty in this case; the RTF file travels beside the .eml through these two
        // members.
        rtfBodyPath_ = md.rtfBodyFile;
        item.rtfBodyPath = md.rtfBodyFile;
    } else if (!md.bodyTextFile.empty()) {
        body = md.bodyTextFile;
        plain = true;
        unicode = md.bodyIsUnicode;
    } else if (!md.rtfBodyFile.empty()) {
        // Saved directly, an RTF-only message gets its RTF as plain text.
        std::ifstream in(md.rtfBodyFile, std::ios::binary);
        std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text = Utf16le(mime::RtfToPlainText(rtf));
        body = NewFile(".txt");
        if (!WriteFile(body, text.data(), text.size(), false)) return {};
        plain = unicode = true;
    } else {
        // A message without any body still gets a body file of blanks: four tabs and three spaces,
        // 14 bytes in UTF-16.
        std::string placeholder = Utf16le("\t\t\t\t   ");
        body = NewFile(".txt");
        if (!WriteFile(body, placeholder.data(), placeholder.size(), false)) return {};
        plain = unicode = true;
    }

    // Four parallel lists for the MIME handler: entry i of each describes the same attachment, so
    // they must be filled together.
    std::vector<std::string> types, names, cids, files;
    for (const auto& a : atts) {
        types.push_back(a.type);
        names.push_back(a.name);
        cids.push_back(a.contentId);
        files.push_back(a.file);
    }
    CTobrinMimeHandler h;
    h.m_strTo = to_;
    h.m_strCc = cc_;
    h.m_strBcc = bcc_;
    // The submit time is preferred. Zero means it is missing, and the delivery time then takes its
    // place.
    uint64_t exact = GetFileTimeValue(props, 0x0039);
    if (!exact) exact = md.date;
    return h.RepairEmlFile(work_, body, types, names, cids, files, md.dateText, md.from, md.subject,
                           md.transportHeaders, plain, unicode, 0, exact);
}

// Reads the subnodes in order and stops at the first one that is unreadable or empty, so the
// result is an unbroken run from the start. A subnodeBid of 0 gives an empty list.
std::vector<Bytes> CParsedMessageReader::SubnodeData(uint64_t subnodeBid) {
    std::vector<Bytes> out;
    LOCAL_DESCRIPTORS ld;
    if (!subnodeBid || !parser_.GetLocalDiscripterArray(subnodeBid, ld)) return out;
    for (size_t i = 0; i < ld.size(); ++i) {
        NodeData nd;
        if (parser_.ReadSubnodeData(ld.nids[i], ld, nd) && !nd.empty()) out.push_back(nd.Joined());
        else break;
    }
    return out;
}

// The image number derived from the message class selects the text: 8 journal, 9 task, 10
// appointment, 11 and 13 contact. Other classes leave at the default case, by which time the
// preview has already been shown. item.body and item.kind are set with or without a preview.
void CParsedMessageReader::UpdateOtherProp(const std::string& emlPath, const PROPERTY_LIST& props,
                                           uint64_t subnodeBid) {
    auto log = [](const char* text, int line) { mm::WriteLog(8, text, line, "UpdateOtherProp"); };
    bool previewing = grid_ && preview_;
    if (previewing) ShowPreview(emlPath);
    log("Start GetCStringValue Tag....", __LINE__);
    const std::string messageClass = GetCStringValue(props, 0x001A);
    log("End GetCStringValue Tag....", __LINE__);
    log("Start GetImageIndex123....", __LINE__);
    int image = GetImageIndex123(messageClass);
    log("End GetImageIndex123....", __LINE__);
    ItemTextRenderer r(parser_.NamedProperties(), grid_ != nullptr);
    auto subnodes = [&]() { return SubnodeData(subnodeBid); };
    std::string text;
    switch (image) {
        case 8:
            log("Start SetJournalText....", __LINE__);
            item.body = text = r.SetJournalText(props);
            item.kind = "JOURNAL";
            log("End  SetJournalText....", __LINE__);
            break;
        case 9:
            log("Start SetJournalText....", __LINE__);
            item.body = text = r.SetTaskText(props);
            item.kind = "TASK";
            log("End SetJournalText....", __LINE__);
            break;
        case 10:
            if (previewing) log("Start SetJournalText and Date....", __LINE__);
            item.body = text = r.SetAppointmentText(props);
            item.kind = "CALENDER";
            appointmentStart = r.m_ftAppointmentStart;
            if (previewing) log("End SetJournalText and Date....", __LINE__);
            break;
        case 11:
        case 13:
            log("Start SetJournalText....", __LINE__);
            item.body = text = r.SetContactText(props, subnodes);
            item.kind = "CONTACT";
            log("End SetJournalText....", __LINE__);
            break;
        default: return;
    }
    if (!previewing) return;
    preview_->SetStatusText(text);
    if (image == 10 && planner_ && appointmentStart) planner_->ShowDate(mapi::FileTime{appointmentStart}.ToUnixFloor());
}

// Shows the RTF file if there is one on disk, then the Unicode plain text if the message has no
// HTML, and otherwise the .eml. It depends on members set by CreateMessage and on the preview text
// fields, so GetEmailInformation must set those before it calls UpdateOtherProp.
void CParsedMessageReader::ShowPreview(const std::string& emlPath) {
    auto log = [](const char* text, int line) { mm::WriteLog(8, text, line, "UpdateOtherProp"); };
    struct stat st {};
    if (!rtfBodyPath_.empty() && ::stat(rtfBodyPath_.c_str(), &st) == 0) {
        log("Start m_CHalcineMailPreviewView->LoadFileRtf....", __LINE__);
        mm::WriteLog(4, "Start LoadFileRtf .........", __LINE__, "LoadFileRtf");
        preview_->LoadFileRtf(rtfBodyPath_);
        mm::WriteLog(4, "End LoadFileRtf .........", __LINE__, "LoadFileRtf");
        log("End  m_CHalcineMailPreviewView->LoadFileRtf....", __LINE__);
    } else if (!hasHtmlBody_ && previewTextUnicode_ && !previewTextFile_.empty()) {
        log("Start m_CHalcineMailPreviewView->SetPlainText....", __LINE__);
        preview_->SetPlainText(ReadTextFileLines(previewTextFile_));
        log("End m_CHalcineMailPreviewView->SetPlainText....", __LINE__);
    } else {
        log("Start m_CHalcineMailPreviewView->LoadFile....", __LINE__);
        preview_->LoadFile(emlPath);
        log("end m_CHalcineMailPreviewView->LoadFile....", __LINE__);
    }
    log("Start GetAttachmentNames()....", __LINE__);
    std::vector<std::string> names;
    if (!emlPath.empty()) CTobrinMimeHandler::GetAttachmentNames(emlPath, &names);
    log("End GetAttachmentNames()....", __LINE__);
    preview_->SetAttachments(names);
    preview_->SetRecipients(to_, cc_, bcc_);
}

void CParsedMessageReader::FillPropertyGrid(const PROPERTY_LIST& props) {
    preview_->ClearPropertyView();
    for (const PROPERTY_NODE& node : props.items) {
        std::string setName;
        uint16_t id = map_.FindById(node.id, setName);
        if (id == 0x0E06) continue;  // the delivery time is not listed
        char tag[16];
        // The property id goes in the high 16 bits and its type in the low 16: id 0x0037 with type
        // 0x001F prints as "0x0037001F". That is ten characters, which fits the buffer.
        std::snprintf(tag, sizeof tag, "0x%.8X", unsigned(id) << 16 | node.type);
        PropertyGridRow row;
        row.tag = tag;
        row.name = propertyName ? propertyName(id) : propnames::PropertyName(id);
        row.typeName = GetTypeName(node.type);
        row.value = GetValueText(props, node);
        // The raw value is stored under its tag in the working folder, so the file named in a row
        // lasts only until the folder is next cleared.
        std::string raw = work_ + tag;
        bool written = false;
        // Copied rather than moved, because CreateMessage reads the same properties after the grid
        // is filled.
        if (!node.valueFile.empty()) {
            std::error_code ec;
            written = fs::copy_file(node.valueFile, raw, fs::copy_options::overwrite_existing, ec);
        } else {
            written = WriteFile(raw, node.data.data(), node.data.size(), false);
        }
        if (written) row.rawFile = raw;
        preview_->AddPropertyRow(row);
    }
}

// Returns the path of the .eml, which lies in the working folder and is deleted by the next call.
// An empty result has several causes; unreadable_ is set when the item's data could not be read,
// so the caller can report that case separately.
std::string CParsedMessageReader::GetEmailInformation(uint64_t dataBid, uint64_t nid, uint64_t subnodeBid) {
    (void)nid;
    ClearWorkFolder();
    unreadable_ = false;
    if (work_.empty()) return {};
    item.Reset();
    // The map is needed by FillPropertyGrid and SavePropertyToFIle, both of which run before
    // CreateMessage would load it.
    if (!mapLoaded_) {
        map_ = NAMED_PROPERTY_MAP::FromNamedProperties(parser_.NamedProperties());
        mapLoaded_ = true;
    }
    auto log = [](const char* text, int line) { mm::WriteLog(4, text, line, "GetEmailInformation"); };
    LOCAL_DESCRIPTORS ld;
    log("Start For GetLocalDiscripterArray........", __LINE__);
    parser_.GetLocalDiscripterArray(subnodeBid, ld);
    log("End For GetLocalDiscripterArray........", __LINE__);
    PROPERTY_LIST props;
    log("Start For GetDataFromPage........", __LINE__);
    const bool read = parser_.GetDataFromPage(dataBid, props, ld);
    log("End For GetDataFromPage........", __LINE__);
    if (!read) {
        unreadable_ = true;
        return {};
    }
    bool previewing = grid_ && preview_;
    if (previewing) {
        log("Start while loop for getting email info........", __LINE__);
        FillPropertyGrid(props);
        log("End while loop for getting email info........", __LINE__);
    }
    if (!grid_ && !propertyFile_.empty()) {
        ::unlink(propertyFile_.c_str());
        log("Start For SavePropertyToFIle........", __LINE__);
        SavePropertyToFIle(props, propertyFile_, map_);
        log("End For SavePropertyToFIle........", __LINE__);
    }
    topLevel_ = true;
    log("Start for CreateMessage............", __LINE__);
    std::string eml = CreateMessage(props, ld, 0);
    log("End for CreateMessage............", __LINE__);
    // CreateMessage may have left values from attached messages in item, such as the body text set
    // by UpdateOtherProp. It is therefore reset and filled from the outer message's properties.
    item.Reset();
    item.rtfBodyPath = rtfBodyPath_;
    item.date = GetFileTimeValue(props, 0x0E06);
    item.messageClass = GetCStringValue(props, 0x001A);
    if (item.messageClass.rfind("IPM.Note.SMIME.MultipartSigned", 0) == 0) item.messageClass = "IPM.Note";
    item.messageFlags = GetLongValue(props, 0x0E07);
    item.subject = GetCStringValue(props, 0x0037, true);
    item.furtherText = ComposeFrom(props);
    item.iconIndex = GetLongValue(props, 0x1080);
    item.importance = GetLongValue(props, 0x0017);
    previewTextFile_.clear();
    previewTextUnicode_ = false;
    if (previewing) {
        // A second set of body files for the preview (the message file took the first).
        MESSAGE_DETAILS md;
        log("Start for GetMessageProperty............", __LINE__);
        GetMessageProperty(props, md);
        log("End for GetMessageProperty............", __LINE__);
        previewTextFile_ = md.bodyTextFile;
        previewTextUnicode_ = md.bodyIsUnicode;
    }
    // Written again because handling an attached message may have replaced the file with that
    // message's properties.
    if (!propertyFile_.empty()) {
        ::unlink(propertyFile_.c_str());
        SavePropertyToFIle(props, propertyFile_, map_);
    }
    log("Start for UpdateOtherProp............", __LINE__);
    UpdateOtherProp(eml, props, subnodeBid);
    log("End for UpdateOtherProp............", __LINE__);
    return eml;
}

// Handles one item from start to finish and lets no exception from reading it escape. An
// unreadable item is counted and reported to the sink, while a filtered or empty one is dropped
// without counting.
void CParsedMessageReader::SaveParsedMessage(uint64_t dataBid, uint64_t nid, uint64_t subnodeBid, bool deleted) {
    if (parser_.StopRequested()) return;
    if (grid_) {
        try {
            AddParsedItemRow(dataBid, subnodeBid, nid, deleted);
        } catch (const std::exception&) {
        }
        return;
    }
    // Mode 2 leaves out deleted items and mode 3 leaves out all but the deleted ones.
    if ((deletedMode == 2 && deleted) || (deletedMode == 3 && !deleted)) return;
    std::string eml;
    try {
        eml = GetEmailInformation(dataBid, nid, subnodeBid);
    } catch (const std::exception&) {
        eml.clear();
        unreadable_ = true;
    }
    // Run on every path after the read, so neither the property file nor the working files outlast
    // the item.
    auto finish = [&] {
        if (!propertyFile_.empty()) ::unlink(propertyFile_.c_str());
        ClearWorkFolder();
    };
    if (unreadable_) {
        ++folderItem;
        if (sink_) sink_->ItemUnreadable();
        finish();
        return;
    }
    if ((item.furtherText.empty() && item.subject.empty() && item.date == 0) || eml.empty()) {
        finish();
        return;
    }
    ++folderItem;
    if (sink_) {
        // Item 3 of 8 reports 37 percent, and the 64-bit product keeps large counts from
        // overflowing. Once the folder's announced count is passed, or when it is 0, there is no
        // total to measure against, so -1 is sent and the item is announced as deleted.
        if (folderItemCount != 0 && uint32_t(folderItem) <= folderItemCount)
            sink_->Progress("Saving " + std::to_string(folderItem) + " of " + std::to_string(folderItemCount),
                            item.subject, int(int64_t(folderItem) * 100 / folderItemCount));
        else sink_->Progress("Saving Deleted Item(s) " + std::to_string(folderItem) + " ", item.subject, -1);
        // The sink must be done with the .eml when SaveItem returns, because finish() deletes it
        // next.
        sink_->SaveItem(eml, item);
    }
    finish();
}

// The caller checks planner_ before calling. The appointment's property ids differ between stores,
// so they are resolved through the store's named properties.
void CParsedMessageReader::PlaceOnPlanner(const PROPERTY_LIST& props, const std::string& subject) {
    ItemTextRenderer names(parser_.NamedProperties(), true);
    // PidLidAppointmentStartWhole / EndWhole: a FILETIME, or its low half when 4 bytes.
    auto when = [&](uint32_t lid, int64_t& out) {
        Bytes b;
        if (!GetRawValue(props, names.ResolveNamedPropertyId(lid), b)) return false;
        uint64_t ticks;
        if (b.size() == 8) ticks = mm::Get64(b.data());
        else if (b.size() == 4) ticks = mm::Get32(b.data());
        else return false;
        out = mapi::FileTime{ticks}.ToUnixFloor();
        return true;
    };
    PlannerAppointment a;
    if (!when(0x820D, a.start)) return;  // no start: nothing to place
    // An end that is missing or lies before the start gives an appointment of zero length.
    if (!when(0x820E, a.end) || a.end < a.start) a.end = a.start;
    a.description = subject;
    a.background = NextPlannerColour();
    planner_->AddAppointment(a);
}

// Reads one item without writing an .eml, then adds a normal row, a find result or a count. True
// means a normal row was added; find results and counts also return false, so the return value
// does not tell whether the item was used.
bool CParsedMessageReader::AddParsedItemRow(uint64_t dataBid, uint64_t subnodeBid, uint64_t nid, bool foundByScan) {
    if (!grid_) return false;
    NodeData nd;
    LOCAL_DESCRIPTORS ld;
    PROPERTY_LIST props;
    parser_.GetLocalDiscripterArray(subnodeBid, ld);
    if (!parser_.ReadNodeData(dataBid, nd) || !parser_.ParsePropertyContext(nd, props, ld, true)) return false;
    if (folderImage_ == 11) {
        // The items of a contacts folder go to the progress window's text grid, not to rows.
        if (textGrid_) {
            try {
                ItemTextRenderer r(parser_.NamedProperties(), true);
                textGrid_->AddImageTextRow(r.SetContactText(props, [&]() { return SubnodeData(subnodeBid); }));
            } catch (const std::exception&) {
            }
        }
        return false;
    }
    std::string cls = GetCStringValue(props, 0x001A);
    std::string subject = GetCStringValue(props, 0x003D) + GetCStringValue(props, 0x0037, true);
    std::string from = ComposeFrom(props);
    std::string dateText = GetDateText(props, 0x0E06, false);
    int32_t importance = GetLongValue(props, 0x0017);
    int32_t flags = GetLongValue(props, 0x0E07);
    int32_t icon = GetLongValue(props, 0x1080);
    // An item with no sender, subject or date has nothing to show and is dropped.
    if (from.empty() && subject.empty() && dateText.empty()) return false;

    ParsedItemRow row;
    row.importanceImage = importance == 2 ? 2 : importance == 0 ? 3 : -1;
    row.itemImage = GetImageIndex123(cls);
    // Only ordinary mail is refined: icon bits 0x105 mean replied and 0x106 forwarded, and bit 0x1
    // of the message flags means read. Unread mail keeps image 0.
    if (row.itemImage == 0) {
        if ((icon & 0x105) == 0x105) row.itemImage = 6;
        else if ((icon & 0x106) == 0x106) row.itemImage = 7;
        else if (flags & 0x1) row.itemImage = 1;
    }
    row.attachmentImage = (flags & 0x10) != 0;
    row.from = from;
    row.subject = subject;
    row.dateText = dateText;
    row.nid = nid;
    row.dataBid = dataBid;
    row.subnodeBid = subnodeBid;
    row.folderText = folderText_;
    row.sourcePath = sourcePath;

    if (!report_) {
        row.state = foundByScan ? "Lost/Deleted" : "Existing";
        row.textColour = foundByScan ? 0xFF0000 : 0x000000;
        row.stateColour = foundByScan ? 0xFF0000 : 0x22B14C;
        row.unreadBackground = !(flags & 0x1);
        if (row.itemImage == 10 && planner_) PlaceOnPlanner(props, subject);
        // The second argument is true when the count before adding is a multiple of 30, so for
        // rows 0, 30, 60 and so on.
        grid_->AddRow(row, grid_->RowCount() % 30 == 0);
        return true;
    }
    REPORT_COUNTS& r = *report_;
    std::string to = GetCStringValue(props, 0x0E04);
    // Each filter that is set must pass. The text is upper-cased before the search, so the filter
    // strings must already be upper case. Both date limits are exclusive, and an item whose date
    // cannot be parsed fails either of them.
    if (r.m_nMode == REPORT_FIND) {
        int64_t when = 0;
        bool dated = ParseDateText(dateText, when);
        if (!r.m_strToFilter.empty() && mm::Utf8Upper(to).find(r.m_strToFilter) == std::string::npos) return false;
        if (r.m_bUseDateBefore && (!dated || !(when < r.m_dateBefore))) return false;
        if (r.m_bUseDateAfter && (!dated || !(when > r.m_dateAfter))) return false;
        // The sender matches when either the name or the address contains the filter text.
        if (!r.m_strFromFilter.empty() &&
            mm::Utf8Upper(GetCStringValue(props, 0x0C1A)).find(r.m_strFromFilter) == std::string::npos &&
            mm::Utf8Upper(GetCStringValue(props, 0x0C1F)).find(r.m_strFromFilter) == std::string::npos)
            return false;
        if (!r.m_strSubjectFilter.empty() && mm::Utf8Upper(subject).find(r.m_strSubjectFilter) == std::string::npos)
            return false;
        if (r.m_bOnlyWithAttachments == 1 && !(flags & 0x10)) return false;
    }
    // Counted in every report mode, and in find mode only after all filters have passed.
    ++matchingMessages;
    switch (r.m_nMode) {
        case REPORT_FIND:
            row.findResult = true;
            row.sourceLabel = r.m_strSourceLabel;
            if (GetImageIndex123(cls) == 0 && !(flags & 0x1)) {  // an unread mail
                // Unread wins over the replied or forwarded image that may have been chosen above.
                row.itemImage = 0;
                ++unreadResults;
            }
            grid_->AddRow(row, true);
            break;
        case REPORT_ITEM_TYPES: AddReportName(r, cls); break;
        case REPORT_BY_DATE: {
            std::string d = dateText;
            // Cuts one word off the end twice, so "a b c d" counts as "a b". Text of two words or
            // fewer ends up as "".
            for (int k = 0; k < 2; ++k) {
                size_t sp = d.rfind(' ');
                d = sp == std::string::npos ? std::string() : d.substr(0, sp);
            }
            AddReportName(r, d);
            break;
        }
        case REPORT_BY_SENDER: AddReportName(r, mm::Utf8Lower(from)); break;
        case REPORT_SENDER_RECEIVER: {
            // The added semicolon makes sure that find succeeds for the last recipient too: "ann;
            // bob" is split into "ann" and "bob", each counted as its own sender and receiver
            // pair. With no recipients the first piece is empty and nothing is counted.
            std::string rest = mm::Utf8Lower(to) + ";";
            size_t pos = 0;
            while (pos < rest.size()) {
                size_t semi = rest.find(';', pos);
                std::string piece = Trim(rest.substr(pos, semi - pos));
                pos = semi + 1;
                if (piece.empty()) break;
                AddReportName(r, Trim(mm::Utf8Lower(Trim(from) + " -> " + piece)));
            }
            break;
        }
        default: break;
    }
    return false;
}

}  // namespace pstreader
