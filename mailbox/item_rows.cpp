/*
 * Turns a message into a small record of fields and then into a grid row, a Find result or a
 * report count. The bytes come through ReadAt, so one template serves both an open file and a
 * message in memory. It reads the header block, lets a scanner follow the part structure for
 * attachments, and parses the whole message only when the scan stays unsure and the size allows
 * it. AddMessageRow and AddMessageRange fetch the fields and pass them to AddRowFromFields, which
 * reports through kept whether the bytes were a message at all.
 */
#include <algorithm>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <locale.h>
#include <unistd.h>

#include "mailbox/item_fields.h"
#include "mailbox/mbox_reader.h"
#include "mailbox/part_scan.h"
#include "platform/core/file641.h"
#include "platform/core/text_case.h"
#include "platform/mime/charset.h"
#include "platform/mime/email.h"
#include "platform/mime/gobject_ref.h"

namespace {

// Cuts spaces and tabs only, so line ends stay. A text of nothing but blanks gives an empty
// string.
std::string TrimBlanks(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The text with every lone CR made CR LF, so that the email object sees its lines.
std::string WithLineEnds(std::string_view text) {
    // The first pass only looks for a lone CR, so that ordinary text is copied in one go and not
    // byte by byte.
    bool loneCR = false;
    for (size_t i = 0; i < text.size() && !loneCR; ++i)
        loneCR = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    if (!loneCR) return std::string(text);
    std::string out;
    // Each lone CR adds one byte. The extra sixteenth covers lines of 16 bytes or more on average;
    // with shorter lines the string simply grows further.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // A CR that is the last byte counts as lone and gets its LF too. "a\rb\r\n" becomes
        // "a\r\nb\r\n": the first CR is completed and the existing pair is left as it is.
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) out += '\n';
    }
    return out;
}

}  // namespace

std::string FormatLocalDateTime(int64_t unixTime) {
    std::time_t t = std::time_t(unixTime);
    std::tm tm{};
    // The conversion fails when the year does not fit the tm structure, as an absurd Date header
    // can cause.
    if (!localtime_r(&t, &tm)) return "Invalid DateTime";
    // The user's locale when it names one, else a plain month/day/year form.
    static locale_t user = [] {
        // The first variable that is set and not empty decides, in the order the C library itself
        // uses. The choice is made once per process, so a later change of the environment has no
        // effect.
        const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
        for (const char* n : names) {
            const char* v = getenv(n);
            if (v && *v) {
                // A C or POSIX locale ends the search with no locale object, which selects the
                // plain form; the variables after it are not consulted.
                if (!std::strcmp(v, "C") || !std::strcmp(v, "POSIX") || !std::strncmp(v, "C.", 2)) return (locale_t)0;
                // An unknown locale name makes newlocale return 0, and that leads to the plain
                // form as well.
                return newlocale(LC_TIME_MASK, v, (locale_t)0);
            }
        }
        return (locale_t)0;
    }();
    char buf[128];
    size_t n = user ? strftime_l(buf, sizeof buf, "%x %X", &tm, user)
                    : strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
    // strftime returns 0 when the text does not fit the buffer, whose content is then undefined,
    // so it must not be used.
    return n ? std::string(buf, n) : std::string("Invalid DateTime");
}

namespace {

// The raw values of the few header fields a row needs, from a header block.
struct RawFields {
    // Set by any line with a name and a colon, not just by the four fields collected here.
    bool any = false;
    // These flags are kept apart from the values because a field may be present but empty: an
    // empty first Subject still makes later ones ignored.
    bool hasSubject = false, hasFrom = false, hasDate = false;
    std::string subject, from, date;
    std::vector<std::string> to;
};

// Joins the folded lines of a field value and trims blanks and line ends around it. GMime returns
// a newly allocated string, which is freed here once copied.
std::string UnfoldTrim(const std::string& raw) {
    gchar* unfolded = g_mime_utils_header_unfold(raw.c_str());
    std::string v = unfolded ? unfolded : "";
    g_free(unfolded);
    size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = v.find_last_not_of(" \t\r\n");
    return v.substr(b, e - b + 1);
}

RawFields CollectFields(std::string_view block) {
    RawFields f;
    size_t pos = mbox::SkipEnvelope(block);
    // The value that folded lines are added to. It is null after a field that is not collected, so
    // the continuation lines of that field are passed over. It may point into the To list, which
    // is safe from reallocation trouble because every new field line resets it before the list can
    // grow.
    std::string* current = nullptr;
    while (pos < block.size()) {
        size_t lineEnd = block.find_first_of("\r\n", pos);
        if (lineEnd == std::string_view::npos) lineEnd = block.size();
        std::string_view line = block.substr(pos, lineEnd - pos);
        pos = lineEnd;
        // Steps over one line end: two bytes for CR LF, one for a lone CR or LF. Taking CR LF as
        // two ends would show an empty line and stop the block early.
        if (pos < block.size()) pos += (block[pos] == '\r' && pos + 1 < block.size() && block[pos + 1] == '\n') ? 2 : 1;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (current) {
                // The line break is put back in front of the folded line, which still has its
                // leading blank, so that UnfoldTrim sees a regular folded header.
                current->append("\n");
                current->append(line);
            }
            continue;
        }
        size_t colon = line.find(':');
        // A line without a name ends the block, just as the blank line does; the fields gathered
        // so far are still returned.
        if (colon == std::string_view::npos || colon == 0) break;
        std::string name = mm::AsciiLower(line.substr(0, colon));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string_view value = line.substr(colon + 1);
        f.any = true;
        current = nullptr;
        // For Subject, From and Date the first occurrence wins. A repeated one matches no branch,
        // and current stays null so that its folded lines are dropped too.
        if (name == "subject" && !f.hasSubject) {
            f.hasSubject = true;
            f.subject.assign(value);
            current = &f.subject;
        } else if (name == "from" && !f.hasFrom) {
            f.hasFrom = true;
            f.from.assign(value);
            current = &f.from;
        } else if (name == "date" && !f.hasDate) {
            f.hasDate = true;
            f.date.assign(value);
            current = &f.date;
        } else if (name == "to") {
            // Unlike the other fields, each To line is kept, and FieldsFromHeaders joins their
            // addresses in order.
            f.to.emplace_back(value);
            current = &f.to.back();
        }
    }
    return f;
}

// Fills the text fields the way the email object reads them from the same header block.
void FieldsFromHeaders(std::string_view block, ItemFields& out) {
    // The static makes this run once, before UnfoldTrim calls GMime directly.
    static const bool kMimeReady = (mime::DecodeHeaderText("x"), true);  // starts the MIME library
    (void)kMimeReady;
    RawFields raw = CollectFields(block);
    out.loaded = raw.any;
    if (raw.hasSubject) out.subject = mime::DecodeHeaderText(UnfoldTrim(raw.subject));
    if (raw.hasFrom) {
        std::vector<mime::Address> from = mime::ParseAddressList(UnfoldTrim(raw.from));
        // A From field may list several addresses; only the first becomes the sender.
        out.from = from.empty() ? std::string() : from.front().Full();
    }
    std::vector<mime::Address> to;
    for (const std::string& t : raw.to) {
        std::vector<mime::Address> part = mime::ParseAddressList(UnfoldTrim(t));
        to.insert(to.end(), part.begin(), part.end());
    }
    out.to = mime::JoinAddresses(to, ",");
    if (raw.hasDate) {
        GDateTime* dt = mime::DecodeDate(UnfoldTrim(raw.date).c_str());
        // A Date that cannot be decoded leaves dateValid false and dateUnix 0. The decoded object
        // is owned here and released after use.
        if (dt) {
            out.dateValid = true;
            out.dateUnix = int64_t(g_date_time_to_unix(dt));
            g_date_time_unref(dt);
        }
    }
}

// The header fields a row needs, from a header block too long to hold: the block is
// streamed line by line and only the Subject, From, Date and To fields are kept (each
// up to 256 KB, as the email object cuts long header lines). Returns them as a short
// header block.
template <class Source>
std::string CollectLongHeaderBlock(Source& file, int64_t start, int64_t end, std::string_view head) {
    constexpr size_t kMaxKept = 256 * 1024;
    // How much of a line is gathered while looking for the colon after its name.
    constexpr size_t kNameLook = 1024;
    std::string out;
    std::string lineStart;   // the first bytes of the current line, to read its name
    bool decided = false;    // the current line's fate is known
    bool keep = false;       // the current line is kept
    bool keptField = false;  // the field the current line continues is kept
    size_t keptBytes = 0;    // bytes kept of the current field
    bool seenSubject = false, seenFrom = false, seenDate = false;
    bool pendingCR = false;
    bool done = false;

    // Settles whether the current line is kept. A folded line follows the field above it through
    // keptField, which it leaves unchanged so that further folded lines follow too. Any other line
    // is judged by its name, and a line without a colon has an empty name and is not kept.
    auto decide = [&] {
        decided = true;
        if (!lineStart.empty() && (lineStart[0] == ' ' || lineStart[0] == '\t')) {
            keep = keptField;
            return;
        }
        size_t colon = lineStart.find(':');
        std::string name = colon == std::string::npos ? std::string() : mm::AsciiLower(lineStart.substr(0, colon));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        keep = false;
        // The chained assignment marks the field as seen and kept together. A second Subject fails
        // this test, matches no later name and is left out, in agreement with CollectFields.
        if (name == "subject" && !seenSubject) keep = seenSubject = true;
        else if (name == "from" && !seenFrom) keep = seenFrom = true;
        else if (name == "date" && !seenDate) keep = seenDate = true;
        else if (name == "to") keep = true;
        keptField = keep;
        keptBytes = 0;
        if (colon == std::string::npos && lineStart.size() >= kNameLook)
            done = true;  // no header line: the block has ended
    };
    // Receives one line in one or more pieces, since a line may cross read buffers. Bytes collect
    // in lineStart until a colon or 1024 bytes allow a decision; from then on the pieces go
    // straight to the output or are dropped, so a line of any length needs little memory.
    auto take = [&](const char* p, size_t n) {
        if (!decided) {
            size_t room = kNameLook - std::min(kNameLook, lineStart.size());
            size_t part = std::min(room, n);
            lineStart.append(p, part);
            p += part;
            n -= part;
            if (lineStart.size() < kNameLook && lineStart.find(':') == std::string::npos && n == 0)
                return;  // the name may go on in the next block
            decide();
            if (done) return;
            if (keep) {
                // With 262,000 bytes of a field already counted, 144 more fit under the limit of
                // 262,144. What exceeds it is dropped while the line is still read to its end.
                size_t k = std::min(lineStart.size(), kMaxKept - std::min(kMaxKept, keptBytes));
                out.append(lineStart, 0, k);
                keptBytes += k;
            }
        }
        if (keep && n > 0) {
            size_t k = std::min(n, kMaxKept - std::min(kMaxKept, keptBytes));
            out.append(p, k);
            keptBytes += k;
        }
    };
    auto endLine = [&] {
        // No byte came before this line end. This relies on lineStart being cleared after each
        // line and filled by take before endLine runs.
        if (lineStart.empty()) {
            done = true;  // the blank line that ends the block
            return;
        }
        // Still undecided means a line under 1024 bytes without a colon: either a folded line,
        // which may belong to a kept field, or content after the headers.
        if (!decided) {
            decide();
            if (keep) out.append(lineStart, 0, std::min(lineStart.size(), kMaxKept));
        }
        if (lineStart.find(':') == std::string::npos && lineStart[0] != ' ' && lineStart[0] != '\t') {
            done = true;  // content where a header line should be (never kept): the block has ended
            return;
        }
        // Whatever the line end was in the source, the kept lines end in a plain LF, which
        // CollectFields accepts.
        if (keep) out += '\n';
        lineStart.clear();
        // keptField is deliberately not reset here, because the next line may be a folded part of
        // this field.
        decided = keep = false;
    };

    // The stream starts again at the front of the message, behind the envelope, and not where head
    // stopped; the fields found in head are therefore collected here too.
    int64_t pos = start + int64_t(mbox::SkipEnvelope(head));
    std::vector<char> buf(65536);
    while (!done && pos < end) {
        uint32_t n = file.ReadAt(pos, buf.data(), uint32_t(std::min<int64_t>(int64_t(buf.size()), end - pos)));
        if (n == 0) break;
        pos += n;
        size_t i = 0;
        // The previous buffer ended in a CR. An LF at the start of this one completes that line
        // end; read as a line of its own it would look like the blank line that ends the headers.
        if (pendingCR) {
            pendingCR = false;
            if (buf[0] == '\n') i = 1;
        }
        while (i < n && !done) {
            size_t j = i;
            while (j < n && buf[j] != '\r' && buf[j] != '\n') ++j;
            take(buf.data() + i, j - i);
            // No line end in the rest of the buffer: the line stays open, and the next buffer
            // continues it through take.
            if (j >= n || done) break;
            endLine();
            i = j + 1;
            if (buf[j] == '\r') {
                if (i < n && buf[i] == '\n') ++i;
                else if (i == n) pendingCR = true;
            }
        }
    }
    // The range may end without a line end, so the last open line is closed by hand.
    if (!done && !lineStart.empty()) endLine();
    // The added line end forms the blank line that closes the header block.
    return out + "\n";
}

// A message already in memory, read the way a file is.
struct MemorySource {
    // Only a view: the caller's bytes must stay alive while the source is read.
    std::string_view bytes;
    // Gives fewer bytes near the end and 0 from the end on, which is what the reading loops take
    // as their signal to stop.
    uint32_t ReadAt(int64_t offset, void* buffer, uint32_t count) const {
        if (offset < 0 || uint64_t(offset) >= bytes.size()) return 0;
        size_t n = std::min<size_t>(count, bytes.size() - size_t(offset));
        std::memcpy(buffer, bytes.data() + offset, n);
        return uint32_t(n);
    }
};

// Reads the fields of the message in [start, end). Each buffer is cut to the number of bytes
// really read, so a source shorter than the range is handled as a shorter message.
template <class Source>
ItemFields ReadItemFieldsFrom(Source& file, int64_t start, int64_t end) {
    ItemFields f;
    // An empty range returns the defaults, with hasHeaderFields false, and thus counts as no
    // message.
    if (end <= start) return f;
    // Most header blocks are short: read 8 KB first, up to 64 KB when the block goes on.
    constexpr int64_t kFirst = 8192, kHead = 65536;
    std::string head(size_t(std::min(kFirst, end - start)), '\0');
    head.resize(file.ReadAt(start, head.data(), uint32_t(head.size())));
    size_t headerEnd = mbox::HeaderBlockEnd(head);
    // The second read starts at the front again and replaces the first. A 5,000-byte message is
    // already complete after the first read and skips this; one of 20,000 bytes with no header end
    // in its first 8,192 is read whole here.
    if (headerEnd == std::string::npos && int64_t(head.size()) < std::min(kHead, end - start)) {
        head.resize(size_t(std::min(kHead, end - start)));
        head.resize(file.ReadAt(start, head.data(), uint32_t(head.size())));
        headerEnd = mbox::HeaderBlockEnd(head);
    }
    f.hasHeaderFields = mbox::HasHeaderFields(head);
    if (!f.hasHeaderFields) return f;

    // Attachments: follow the part structure through the message, reading part headers only.
    mbox::AttachmentScanner scanner;
    // The scanner must get the message from its first byte and without gaps: first the head
    // already in memory, then the blocks that follow it.
    scanner.Feed(head.data(), head.size());
    int64_t pos = start + int64_t(head.size());
    // Reading stops as soon as the scanner has its answer, so a large message is often not read to
    // its end.
    if (pos < end && !scanner.Decided()) {
        std::string buf(size_t(std::min(kHead, end - pos)), '\0');
        while (pos < end && !scanner.Decided()) {
            uint32_t want = uint32_t(std::min<int64_t>(int64_t(buf.size()), end - pos));
            uint32_t r = file.ReadAt(pos, buf.data(), want);
            if (r == 0) break;
            scanner.Feed(buf.data(), r);
            pos += r;
        }
    }
    mbox::AttachmentVerdict verdict = scanner.Finish();

    // A header block over 64 KB is streamed for the few fields a row needs.
    bool longHeader = headerEnd == std::string::npos && int64_t(head.size()) < end - start;
    bool full = verdict == mbox::AttachmentVerdict::Unsure;
    // A whole parse holds the message in memory (several copies): past this size the
    // header block alone gives the fields, and only an attachment seen by the scan
    // sets the flag.
    constexpr int64_t kMaxFullParse = int64_t(8) << 20;
    // A message of exactly 8,388,608 bytes is still parsed whole, one byte more is not. Ruling out
    // long headers also ensures that the fallback after a refused parse finds the complete header
    // block in head.
    if (full && (end - start > kMaxFullParse || longHeader)) full = false;
    // In the short case headerEnd is npos when the message ends within its headers; the min then
    // takes all of head.
    if (!full) {
        if (longHeader) FieldsFromHeaders(CollectLongHeaderBlock(file, start, end, head), f);
        else FieldsFromHeaders(WithLineEnds(std::string_view(head).substr(0, std::min(headerEnd, head.size()))), f);
        f.hasAttachments = verdict == mbox::AttachmentVerdict::Found;
        return f;
    }
    // An unusual shape: the email object parses the whole message.
    mime::Email email;
    std::string all(size_t(end - start), '\0');
    all.resize(file.ReadAt(start, all.data(), uint32_t(all.size())));
    email.LoadFromMemory(WithLineEnds(all));
    if (!email.IsLoaded()) {
        // Refused whole (parts nested too deeply...): the header block still gives the row.
        FieldsFromHeaders(WithLineEnds(std::string_view(head).substr(0, std::min(headerEnd, head.size()))), f);
        f.hasAttachments = verdict == mbox::AttachmentVerdict::Found;
        return f;
    }
    f.loaded = true;
    f.subject = email.Subject();
    f.from = email.FromText();
    f.to = mime::JoinAddresses(email.To(), ",");
    f.dateValid = email.HasDate();
    // dateUnix keeps its 0 without a valid date, so dateValid has to be checked before it is used.
    if (f.dateValid) f.dateUnix = int64_t(email.UtcTime());
    f.hasAttachments = email.HasAttachments();
    return f;
}

}  // namespace

ItemFields ReadItemFields(CFile641& file, int64_t start, int64_t end) { return ReadItemFieldsFrom(file, start, end); }

ItemFields ReadItemFields(std::string_view message) {
    MemorySource source{message};
    return ReadItemFieldsFrom(source, 0, int64_t(message.size()));
}

// A path that is empty or cannot be opened gives default fields, which AddRowFromFields later
// refuses as no message. O_NONBLOCK keeps the open from waiting on a FIFO.
ItemFields ReadItemFields(const std::string& emlPath) {
    if (emlPath.empty()) return {};
    int fd = ::open(emlPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    CFile641 file(fd);
    return ReadItemFields(file, 0, file.GetLength());
}

// Reads the fields from the file at emlPath, while source, start and end are only recorded in the
// row, to find the message again later.
void CMboxReader::AddMessageRow(const std::string& emlPath, const std::string& source, int64_t start, int64_t end,
                                REPORT_COUNTS* report, bool& kept) {
    kept = true;
    ItemFields f;
    try {
        f = ReadItemFields(emlPath);
    } catch (...) {
        // A read that throws leaves kept true: the message gets no row, but the mailbox reader
        // does not discard its start.
        return;
    }
    AddRowFromFields(f, source, start, end, report, kept);
}

// The range read and the range recorded may differ. ReadMessageFile records 0 and 0 for a single
// message file, which ExtractItem takes to mean the whole file.
void CMboxReader::AddMessageRange(CFile641& file, int64_t from, int64_t to, const std::string& source, int64_t rowStart,
                                  int64_t rowEnd, REPORT_COUNTS* report, bool& kept) {
    kept = true;
    ItemFields f;
    try {
        f = ReadItemFields(file, from, to);
    } catch (...) {
        return;
    }
    AddRowFromFields(f, source, rowStart, rowEnd, report, kept);
}

void CMboxReader::AddRowFromFields(const ItemFields& f, const std::string& source, int64_t start, int64_t end,
                                   REPORT_COUNTS* report, bool& kept) {
    try {
        // A piece without any header field is no message: refuse it so that the reader
        // drops its start. Genuine messages (empty subject, today's date) stay.
        if (!f.hasHeaderFields) {
            kept = false;
            return;
        }
        // Made ahead of the mode switch, since both the row and the count by date use this text.
        std::string dateText = f.dateValid ? FormatLocalDateTime(f.dateUnix) : std::string("Invalid DateTime");

        ItemRow row;
        row.kindImage = GetItemKindImage("IPM.NOTE");
        row.hasAttachment = f.hasAttachments;
        row.from = f.from;
        row.subject = f.subject;
        row.dateText = dateText;
        row.dateValid = f.dateValid;
        row.dateUnix = f.dateUnix;
        row.start = start;
        row.end = end;
        row.extra = 0;
        row.source = source;

        if (!report) {
            // The second argument is true when the grid holds 0, 30, 60 and so on rows before this
            // one is added.
            if (m_pGrid) m_pGrid->AddRow(row, m_pGrid->RowCount() % 30 == 0);
            return;
        }

        switch (report->m_nMode) {
            case REPORT_FIND: {
                // All filters must agree: each test can only turn the match off, and an empty
                // filter is skipped.
                bool match = true;
                // Only the message's text is put in upper case here, so the filter must already be
                // in upper case to match.
                if (!report->m_strToFilter.empty() &&
                    mm::Utf8Upper(f.to).find(report->m_strToFilter) == std::string::npos)
                    match = false;
                if (!report->m_strFromFilter.empty() &&
                    mm::Utf8Upper(f.from).find(report->m_strFromFilter) == std::string::npos)
                    match = false;
                if (!report->m_strSubjectFilter.empty() &&
                    mm::Utf8Upper(f.subject).find(report->m_strSubjectFilter) == std::string::npos)
                    match = false;
                // Both limits are exclusive, and a message without a valid date fails as soon as
                // either one is in use.
                if (report->m_bUseDateBefore && !(f.dateValid && f.dateUnix < report->m_dateBefore)) match = false;
                if (report->m_bUseDateAfter && !(f.dateValid && f.dateUnix > report->m_dateAfter)) match = false;
                if (report->m_bOnlyWithAttachments == 1 && !f.hasAttachments) match = false;
                if (match && m_pGrid) {
                    row.layout = ItemRowLayout::FindResult;
                    row.kindImage = GetItemKindImage("");
                    row.sourceLabel = report->m_strSourceLabel;
                    m_pGrid->AddRow(row, true);
                }
                break;
            }
            case REPORT_ITEM_TYPES: report->AddName("Mail"); break;
            case REPORT_BY_DATE: {
                // The plain form "03/15/2024 10:20:30" is counted as "03/15/2024", so messages of
                // one day share an entry. Messages without a valid date are counted together under
                // "Invalid".
                size_t blank = dateText.find(' ');
                report->AddName(blank == std::string::npos ? dateText : dateText.substr(0, blank));
                break;
            }
            // AddName compares exactly, so lower case brings together senders that differ only in
            // case.
            case REPORT_BY_SENDER: report->AddName(mm::Utf8Lower(f.from)); break;
            case REPORT_SENDER_RECEIVER: {
                // The added semicolon ensures that the search below always finds one, even for the
                // last piece. With no recipient the text is just ";", the first piece is empty and
                // nothing is counted.
                std::string to = mm::Utf8Lower(f.to) + ";";
                std::string from = TrimBlanks(f.from);
                size_t pos = 0;
                while (pos < to.size()) {
                    size_t semi = to.find(';', pos);
                    std::string piece = to.substr(pos, semi - pos);
                    if (piece.empty()) break;
                    piece = TrimBlanks(piece);
                    // A sender "A" and a recipient "B" are counted as "a -> b".
                    report->AddName(TrimBlanks(mm::Utf8Lower(from + " -> " + piece)));
                    pos = semi + 1;
                }
                break;
            }
            default: break;
        }
    } catch (...) {
        // the message gets no row or count
    }
}

// Counts a name in two parallel lists, where the same index holds a name and its count. Names stay
// in the order they were first seen, and each call searches the list from the front.
void REPORT_COUNTS::AddName(const std::string& name) {
    auto it = std::find(m_listNames.begin(), m_listNames.end(), name);
    if (it != m_listNames.end()) {
        m_listCounts[size_t(it - m_listNames.begin())] += 1;
        return;
    }
    // Both lists must grow together, or the index found above would point to the wrong count.
    m_listNames.push_back(name);
    m_listCounts.push_back(1);
}

// The first table entry found anywhere in the class text wins, so order matters if entries
// overlap. "ipm.schedule.meeting.request" matches IPM.SCHEDULE and gives 10. The text is put in
// upper case first, so entries must be in upper case.
int32_t GetItemKindImage(const std::string& messageClass) {
    static const std::pair<const char*, int32_t> kTable[] = {
        {"IPM.CONTACT", 11},  {"IPM.TASK", 9}, {"IPM.NOTE", 0},     {"IPM.POST", 0},   {"IPM.APPO", 10},
        {"IPM.SCHEDULE", 10}, {"MEETING", 10}, {"IPM.ACTIVITY", 8}, {"IPM.STICK", 12}, {"IPM.DIST", 13},
    };
    std::string upper = mm::Utf8Upper(messageClass);
    for (const auto& [text, image] : kTable)
        if (upper.find(text) != std::string::npos) return image;
    // An unknown class gets the same image as IPM.NOTE.
    return 0;
}

// Matches the way GetItemKindImage does, over the same class texts in the same order. A class
// added to one table needs an entry in the other, or image and name will disagree.
std::string GetItemKindName(const std::string& messageClass) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"IPM.CONTACT", "Contacts"}, {"IPM.TASK", "Task"},
        {"IPM.NOTE", "Email"},       {"IPM.POST", "Email"},
        {"IPM.APPO", "Calendar"},    {"IPM.SCHEDULE", "Calendar"},
        {"MEETING", "Calendar"},     {"IPM.ACTIVITY", "Journal"},
        {"IPM.STICK", "Notes"},      {"IPM.DIST", "Distribution List"},
    };
    std::string upper = mm::Utf8Upper(messageClass);
    for (const auto& [text, name] : kTable)
        if (upper.find(text) != std::string::npos) return name;
    return "Email";
}
