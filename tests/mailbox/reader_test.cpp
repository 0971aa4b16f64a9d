// The source reader over generated MBOX files and message folders: where each
// message starts and ends, what is refused, line ends, chunk edges, stops, and the
// work folders it leaves behind (none).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fakes.h"

namespace {

// Byte offsets into the source, with the end excluded, as the printed form "[start,end)" shows.
struct Range {
    int64_t start, end;
    bool operator==(const Range& o) const { return start == o.start && end == o.end; }
};
// Found by argument-dependent lookup when gtest prints a mismatch; without it a failed comparison
// would show raw bytes instead of offsets.
std::ostream& operator<<(std::ostream& os, const Range& r) { return os << "[" << r.start << "," << r.end << ")"; }

// Expected ranges of messages laid end to end: each ends at the line break in front
// of the next "From " line; the last ends at the file's end.
std::vector<Range> Expected(const std::vector<std::string>& messages) {
    std::vector<Range> out;
    int64_t pos = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        int64_t next = pos + int64_t(messages[i].size());
        // Messages of 120 and 80 bytes give [0,119) and [120,200): one byte, the break, belongs to
        // neither. One byte is left out for CR LF as well, so the CR stays at the end of the
        // earlier message.
        out.push_back({pos, i + 1 < messages.size() ? next - 1 : next});
        pos = next;
    }
    return out;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (auto& p : parts) s += p;
    return s;
}

std::vector<Range> RowsOf(const FakeGrid& grid) {
    std::vector<Range> out;
    for (auto& r : grid.rows) out.push_back({r.start, r.end});
    return out;
}

struct ReadResult {
    FakeGrid grid;
    std::vector<std::string> left;  // entries left under the temporary base
};

// Writes the bytes as box.mbox and lists them into a fresh grid. With no pump given, nothing can
// stop the read.
ReadResult ReadFile(TempDir& dir, const std::string& bytes, FakePump* pump = nullptr) {
    fs::path p = dir.Write("box.mbox", bytes);
    ReadResult r;
    CMboxReader reader;
    reader.m_pPump = pump;
    reader.ReadSourcePath(p.string(), 0, &r.grid, 0, false, nullptr);
    // Taken while the reader is still alive, so an empty list shows that the read itself cleaned
    // up and did not leave that to the destructor.
    r.left = dir.LeftInBase();
    return r;
}

// Gives exactly n bytes of 27-byte lines, the last one cut where n is reached. Pad(300) is 11 full
// lines and 3 more bytes, so it ends without a line break and callers add one where they need it.
std::string Pad(size_t n) {
    std::string s;
    while (s.size() < n) s += "lorem ipsum dolor sit amet\n";
    s.resize(n);
    return s;
}

// A message with an mbox line whose total length is exactly `total` bytes.
std::string MessageOfLength(const std::string& subject, size_t total, const std::string& eol = "\n") {
    // The line ends are converted before anything is measured, so `total` counts the bytes as they
    // will stand in the file.
    std::string head = Eol(MboxMessage(subject, ""), eol);
    // MboxMessage ends with the blank line plus one line end for the empty body
    head.resize(head.size() - eol.size());
    // These sizes are unsigned, so without this check the subtraction below would wrap round to a
    // huge length.
    if (total < head.size() + eol.size()) throw std::runtime_error("message too short");
    std::string body = Pad(total - head.size() - eol.size());
    // The filler becomes one long line, so the last line end is the only break in the body. Its
    // final byte lies at total - 1, with LF and with CR LF alike.
    for (char& c : body)
        if (c == '\n' || c == '\r') c = ' ';
    return head + body + eol;
}

// A short message ("From " line, Subject, blank line, filler) of exactly `total` bytes.
std::string ShortMessage(const std::string& subject, size_t total) {
    std::string m = "From a@b\nSubject: " + subject + "\n\n";
    // The last byte is kept for the line end. For subject "a" the headers take 21 bytes, so a
    // total of 101 needs 79 filler bytes. The total must be larger than the header part, or the
    // unsigned subtraction wraps.
    m += std::string(total - m.size() - 1, 'z');
    return m + "\n";
}

TEST(MboxOffsets, ThreeMessagesWithEachLineEnd) {
    // A lone CR is tested too: it must end lines and separate messages just as LF and CR LF do.
    for (std::string eol : {"\n", "\r\n", "\r"}) {
        // LF and CR are both one byte long, so the size alone would not tell the two traces apart.
        SCOPED_TRACE("line end " + std::to_string(eol.size()) + (eol == "\r" ? " CR" : ""));
        TempDir dir;
        std::vector<std::string> msgs = {Eol(MboxMessage("one", "first body\nline two\n"), eol),
                                         Eol(MboxMessage("two", "second body\n"), eol),
                                         Eol(MboxMessage("three", "third body\n"), eol)};
        ReadResult r = ReadFile(dir, Join(msgs));
        EXPECT_EQ(RowsOf(r.grid), Expected(msgs));
        ASSERT_EQ(r.grid.rows.size(), 3u);
        EXPECT_EQ(r.grid.rows[1].subject, "two");
        EXPECT_EQ(r.grid.rows[2].from, "Sender <sender@example.org>");
        EXPECT_TRUE(r.left.empty());
    }
}

// The three bytes of a mark count as part of the message's length, so Expected places the later
// messages correctly. The subject checks show that a mark does not hide the first header line or
// the "From " line behind it.
TEST(MboxOffsets, ByteOrderMarkBeforeAMessage) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        bool first, second;  // where a mark stands
    } cases[] = {{"at the file start", true, false}, {"before a later message", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> msgs = {(c.first ? bom : "") + MboxMessage("one", "first body\n"),
                                         (c.second ? bom : "") + MboxMessage("two", "second body\n"),
                                         MboxMessage("three", "third body\n")};
        ReadResult r = ReadFile(dir, Join(msgs));
        EXPECT_EQ(RowsOf(r.grid), Expected(msgs));  // a message starts at its mark
        ASSERT_EQ(r.grid.rows.size(), 3u);
        EXPECT_EQ(r.grid.rows[0].subject, "one");
        EXPECT_EQ(r.grid.rows[1].subject, "two");
        EXPECT_EQ(r.grid.rows[1].from, "Sender <sender@example.org>");
    }
}

TEST(MboxOffsets, HundredByteRule) {
    // the second "From " line's break lies exactly 100 / 101 bytes after the first start
    struct Case {
        size_t firstLength;  // the break byte is at firstLength - 1
        size_t rows;
    } cases[] = {{101, 1}, {102, 2}, {90, 1}};
    // The distance must be more than 100: a first length of 101 puts the break at offset 100,
    // which is too near, while 102 puts it at 101 and splits. A length of 90, with the break at
    // 89, lies well inside the limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLength);
        TempDir dir;
        std::vector<std::string> msgs = {ShortMessage("a", c.firstLength), MboxMessage("b", "body b\n")};
        ReadResult r = ReadFile(dir, Join(msgs));
        if (c.rows == 2) {
            EXPECT_EQ(RowsOf(r.grid), Expected(msgs));
        } else {
            ASSERT_EQ(r.grid.rows.size(), 1u);
            // Without a split the second message is swallowed and the one row runs to the file's
            // end. The extra parentheses keep the commas inside the braces from splitting the
            // macro's arguments.
            EXPECT_EQ((Range{r.grid.rows[0].start, r.grid.rows[0].end}), (Range{0, int64_t(Join(msgs).size())}));
            EXPECT_EQ(r.grid.rows[0].subject, "a");
        }
    }
}

TEST(MboxOffsets, FromLineInsideBodyDoesNotSplit) {
    TempDir dir;
    // The "From " line comes more than 300 bytes into the message, so the hundred-byte rule is not
    // what rejects it. What sets it apart is that no header lines follow it.
    std::string body = Pad(300) + "\nFrom the desk of the editor: all is well.\nRegards,\nthe editor\n" + Pad(200);
    std::vector<std::string> msgs = {MboxMessage("one", body), MboxMessage("two", "b\n")};
    ReadResult r = ReadFile(dir, Join(msgs));
    EXPECT_EQ(RowsOf(r.grid), Expected(msgs));
}

TEST(MboxOffsets, PieceWithHeadersIsKeptEvenWithoutSubjectDatedToday) {
    TempDir dir;
    char now[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The day and month names come out in English because a program starts in the C locale; a date
    // header needs them so.
    strftime(now, sizeof now, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    // The second message has no subject but today's date, and the third has neither. Both are real
    // messages with headers and must be listed, so an empty subject or a missing date is no reason
    // to drop a piece.
    std::vector<std::string> msgs = {MboxMessage("first", Pad(200)), MboxMessage("", "no subject, today\n", "", now),
                                     MboxMessage("", "no subject, no date\n", "", ""), MboxMessage("last", "x\n")};
    ReadResult r = ReadFile(dir, Join(msgs));
    EXPECT_EQ(RowsOf(r.grid), Expected(msgs));
    ASSERT_EQ(r.grid.rows.size(), 4u);
    EXPECT_EQ(r.grid.rows[1].subject, "");
    EXPECT_TRUE(r.grid.rows[1].dateValid);
    EXPECT_FALSE(r.grid.rows[2].dateValid);
    // A row without a date still gets a text to show in place of the date.
    EXPECT_EQ(r.grid.rows[2].dateText, "Invalid DateTime");
}

// The bytes before the first "From " line are a message if they begin with headers, and are passed
// over if they are plain text. Both leads are longer than 100 bytes, so the next "From " line is
// far enough away to split.
TEST(MboxOffsets, FileNotStartingWithFromLine) {
    struct Case {
        const char* name;
        std::string lead;
        bool leadIsMessage;
    } cases[] = {
        {"header block before the first From line", "Subject: lead\nFrom: a@b.c\n\nlead body\n" + Pad(150) + "\n",
         true},
        {"plain text before the first From line", "just some text\nwith no header at all\n" + Pad(150) + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> msgs = {c.lead, MboxMessage("two", Pad(150)), MboxMessage("three", "x\n")};
        ReadResult r = ReadFile(dir, Join(msgs));
        std::vector<Range> want = Expected(msgs);
        // Erased after the offsets were worked out, so the remaining ranges still start behind the
        // skipped text.
        if (!c.leadIsMessage) want.erase(want.begin());
        EXPECT_EQ(RowsOf(r.grid), want);
        if (c.leadIsMessage) {
            EXPECT_EQ(r.grid.rows.at(0).subject, "lead");
        }
    }
}

TEST(MboxOffsets, LeadingLineBreakBeforeTheOnlyMessage) {
    // the break at offset 0 is never a candidate; the one message is still found
    TempDir dir;
    std::string bytes = "\n" + MboxMessage("only", "body\n");
    ReadResult r = ReadFile(dir, bytes);
    // The message's range begins at 0 and so includes the leading break; it is not moved up to the
    // "From " line.
    EXPECT_EQ(RowsOf(r.grid), (std::vector<Range>{{0, int64_t(bytes.size())}}));
    ASSERT_EQ(r.grid.rows.size(), 1u);
    EXPECT_EQ(r.grid.rows[0].subject, "only");
}

TEST(MboxOffsets, LineBreakAndFromStraddlingTheChunkEdge) {
    // the break byte of the second "From " line at and around the 64 KB chunk edge
    // (chunks overlap by 13 bytes: the first tests breaks up to 65522)
    for (size_t breakAt : {65521u, 65522u, 65523u, 65530u, 65531u, 65535u, 65536u, 65540u}) {
        // With CR LF the pair itself also straddles the edge, the CR lying one byte before the
        // offset under test.
        for (std::string eol : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::to_string(breakAt) + (eol.size() == 2 ? " CRLF" : " LF"));
            TempDir dir;
            // A first message of breakAt + 1 bytes has its last byte, the break, at breakAt. The
            // first chunk covers 65536 bytes and leaves the last 13 to the next one, so 65522 is
            // the last break it tests and 65523 falls to the second chunk.
            std::vector<std::string> msgs = {MessageOfLength("big", breakAt + 1, eol),
                                             Eol(MboxMessage("after", "tail\n"), eol)};
            ReadResult r = ReadFile(dir, Join(msgs));
            // A break missed at the edge would merge the two messages, and one counted in both
            // chunks would add a row; either changes this list.
            EXPECT_EQ(RowsOf(r.grid), Expected(msgs));
        }
    }
}

TEST(MboxOffsets, TinyFilesGiveNoMessage) {
    std::string full = MboxMessage("x", "y\n");
    // From an empty file up to 13 bytes, the size of the chunk overlap. These files end before any
    // header, so there must be no row, and the work folder must be gone as well.
    for (size_t n = 0; n <= 13; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        ReadResult r = ReadFile(dir, full.substr(0, n));
        EXPECT_TRUE(r.grid.rows.empty());
        EXPECT_TRUE(r.left.empty()) << "work folder left behind";
    }
}

TEST(MboxOffsets, FileWithoutAnyFromLineGivesNothing) {
    TempDir dir;
    // "From:" with a colon is a header field and not a separator. Under the name box.mbox such a
    // file gives nothing, though a file with headers like these is listed when it is named ".eml".
    ReadResult r = ReadFile(dir, "Subject: x\nFrom: a@b\n\n" + Pad(500));
    EXPECT_TRUE(r.grid.rows.empty());
}

TEST(MboxReader, StopInTheMiddleKeepsRowsAndDropsTheLastMessage) {
    TempDir dir;
    std::vector<std::string> msgs;
    // Forty messages of a little over 9000 bytes make more than 360 KB, several chunks of 64 KB,
    // so a stop at the third leaves plenty unread.
    for (int i = 0; i < 40; ++i) msgs.push_back(MboxMessage("m" + std::to_string(i), Pad(9000)));
    FakePump pump;
    pump.stopAfter = 3;  // stops before the third chunk
    ReadResult r = ReadFile(dir, Join(msgs), &pump);
    std::vector<Range> all = Expected(msgs);
    std::vector<Range> got = RowsOf(r.grid);
    ASSERT_GT(got.size(), 0u);
    // At least two messages must be missing, which shows that the stop came in the middle and not
    // at the last message.
    ASSERT_LT(got.size(), all.size() - 1);
    // The rows that were made are the first ones, with the same ends as in a full read. The
    // message under way at the stop has no known end and is not listed with a guessed one.
    EXPECT_EQ(got, std::vector<Range>(all.begin(), all.begin() + got.size()));
    EXPECT_TRUE(r.left.empty());

    // without a stop every message is read
    TempDir dir2;
    FakePump never;
    ReadResult full = ReadFile(dir2, Join(msgs), &never);
    EXPECT_EQ(RowsOf(full.grid), all);
    // More than 3 calls in a full read prove that stopAfter = 3 really did cut the first read
    // short.
    EXPECT_GT(never.calls, 3);
}

TEST(MboxReader, SaveModeGetsUniformCrlfAndKeepsXmlInMboxBodies) {
    TempDir dir;
    // mixed line ends; a CR LF pair split across the 64 KB copy blocks of the first message
    std::string first = MboxMessage("mixed", "");
    // Removes the line end of the empty body, so that the text added next starts with a CR LF of
    // its own.
    first.pop_back();
    first += "\r\nline with lone CR\rline with lone LF\n";
    // Filled up to 65535 bytes, so the CR is the last byte of the first 64 KB block and its LF the
    // first byte of the next. A copy that forgot the CR between blocks would write two line
    // breaks.
    first += std::string(65535 - first.size(), 'x');  // the CR of the next pair is byte 65535
    first += "\r\n" + Pad(500) + "\n";
    std::string second = MboxMessage("xml", "before\n<?xml version=\"1.0\"?><plist/>\nafter\n");
    std::vector<std::string> msgs = {first, second};
    fs::path p = dir.Write("box.mbox", Join(msgs));
    FakeSaver saver;
    CMboxReader reader;
    reader.m_pSaver = &saver;
    // A null grid together with a saver makes this a save: messages are cut into files for the
    // saver and no rows are made.
    reader.ReadSourcePath(p.string(), 0, nullptr, 0, false, nullptr);
    ASSERT_EQ(saver.contents.size(), 2u);
    EXPECT_EQ(reader.m_nSavedCount, 2);
    EXPECT_TRUE(reader.m_bSaveMode);
    std::vector<Range> want = Expected(msgs);
    // The first message ends before the break in front of the next "From " line, so that break is
    // not in its copy. The second runs to the file's end and keeps its last line break.
    EXPECT_EQ(saver.contents[0], Crlf(Join(msgs).substr(0, want[0].end)));
    EXPECT_EQ(saver.contents[1], Crlf(second));
    // Cutting at a property list is for ".emlx" files; in a mailbox the same text is ordinary body
    // and must stay, with what follows it.
    EXPECT_NE(saver.contents[1].find("<?xml version="), std::string::npos);
    EXPECT_NE(saver.contents[1].find("after"), std::string::npos);
    // The copies handed to the saver are temporary and are deleted once it has had them.
    for (auto& path : saver.paths) EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(dir.LeftInBase().empty());
}

// A saver with a file of its own gets every message cut into it, each whole: a long
// message followed by shorter ones leaves no tail of the longer one behind. A message of
// usual size is also handed over in memory, byte for byte as in the file; a CR LF pair
// split across the first 64 KB block and a mark in front of a message come out as in
// any copy.
TEST(MboxReader, SaveModeCutsIntoTheSaversOwnFile) {
    TempDir dir;
    std::string split = MboxMessage("split", "");
    split.pop_back();
    split += std::string(65535 - split.size(), 'x') + "\r\n" + Pad(700) + "\n";  // the CR is byte 65535
    // The order matters because one file is reused: a short message directly after a long one, and
    // a middling one after the biggest, would show a tail if the file were not cut to its new
    // length.
    std::vector<std::string> msgs = {MboxMessage("long", Pad(5000)),
                                     MboxMessage("short", "tiny\r\nbody\n"),
                                     "\xEF\xBB\xBF" + MboxMessage("marked", Pad(200)),
                                     split,
                                     MboxMessage("big", Pad(1200000)),
                                     MboxMessage("mid", Pad(300))};
    fs::path p = dir.Write("box.mbox", Join(msgs));
    fs::path own = dir.Write("own/copy.eml", std::string(9000, 'z'));  // longer than most messages
    // Behaves as FakeSaver but names its own target file, and notes what the reader hands over in
    // memory during the call.
    struct OwnFileSaver : FakeSaver {
        std::string target;
        std::vector<const std::string*> handed;
        std::vector<std::string> handedBytes;
        std::string NextMessageCopyTarget() override { return target; }
        void SaveMessage(CMboxReader& reader, const std::string& emlPath, bool& kept) override {
            const std::string* bytes = reader.HandedMessage(emlPath);
            handed.push_back(bytes);
            // The bytes are copied here because the handed message is gone after the read; the
            // pointers kept above serve just to tell null from not null.
            handedBytes.push_back(bytes ? *bytes : std::string());
            FakeSaver::SaveMessage(reader, emlPath, kept);
        }
    } saver;
    saver.target = own.string();
    CMboxReader reader;
    reader.m_pSaver = &saver;
    reader.ReadSourcePath(p.string(), 0, nullptr, 0, false, nullptr);
    ASSERT_EQ(saver.contents.size(), msgs.size());
    std::vector<Range> want = Expected(msgs);
    std::string all = Join(msgs);
    for (size_t i = 0; i < msgs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saver.paths[i], own.string());
        std::string piece = all.substr(want[i].start, want[i].end - want[i].start);
        // The saved copy starts at the "From " line, so the mark's three bytes are taken off the
        // expected piece, although they belong to the listed range.
        if (piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.erase(0, 3);
        EXPECT_EQ(saver.contents[i], Crlf(piece));
        const bool big = i == 4;
        // Message 4, with its body of 1,200,000 bytes, is too big to be handed over in memory. The
        // saver gets null for it and has to read the file.
        EXPECT_EQ(saver.handed[i] == nullptr, big);
        if (!big) EXPECT_EQ(saver.handedBytes[i], saver.contents[i]);
    }
    EXPECT_EQ(reader.HandedMessage(own.string()), nullptr);  // only while the saver has it
    EXPECT_TRUE(fs::exists(own));                            // the saver's file stays
    EXPECT_TRUE(dir.LeftInBase().empty());
}

TEST(MboxReader, RowsCarryTheSourceAndRedrawEveryThirtiethRow) {
    TempDir dir;
    std::vector<std::string> msgs;
    for (int i = 0; i < 65; ++i) msgs.push_back(MboxMessage("m" + std::to_string(i), Pad(120)));
    fs::path p = dir.Write("box.mbox", Join(msgs));
    FakeGrid grid;
    // The three old rows must be gone after the read, which the clear count of 1 and the total of
    // 65 confirm. The redraw flags are sized along with them so that index i means the same row in
    // both lists.
    grid.rows.resize(3);  // rows of an earlier read
    grid.redraws.resize(3);
    CMboxReader reader;
    reader.ReadSourcePath(p.string(), 0, &grid, 2, false, nullptr);
    EXPECT_EQ(grid.clears, 1);
    ASSERT_EQ(grid.rows.size(), 65u);
    for (size_t i = 0; i < grid.rows.size(); ++i) {
        // With 65 rows, the redraw falls on rows 0, 30 and 60.
        EXPECT_EQ(grid.redraws[i], i % 30 == 0) << i;
        EXPECT_EQ(grid.rows[i].source, p.string());
        EXPECT_EQ(grid.rows[i].kindImage, ITEM_IMAGE_MAIL);
        EXPECT_EQ(grid.rows[i].layout, ItemRowLayout::ItemList);
    }
}

TEST(MboxReader, PathFromTreeNodes) {
    TempDir dir;
    dir.Write("mail/Inbox", MboxMessage("via tree", "x\n"));
    FakeTree tree;
    // The top node holds a full path and the child just a name. ReadSource has to join the names
    // from the top down to reach the file, and the row carries that joined path.
    TreeNode root = tree.Add((dir.root / "mail").string());
    TreeNode inbox = tree.Add("Inbox", root);
    FakeGrid grid;
    CMboxReader reader;
    reader.m_pTree = &tree;
    reader.ReadSource(inbox, &grid, 2, false, nullptr);
    ASSERT_EQ(grid.rows.size(), 1u);
    EXPECT_EQ(grid.rows[0].subject, "via tree");
    EXPECT_EQ(grid.rows[0].source, (dir.root / "mail" / "Inbox").string());
}

// ---------------- folder sources ----------------

std::string Eml(const std::string& subject, const std::string& body = "body\n") {
    return "From: Someone <someone@example.org>\nTo: x@example.com\nSubject: " + subject +
           "\nDate: Tue, 01 Dec 2026 10:00:00 +0000\n\n" + body;
}

std::string Emlx(const std::string& subject, const std::string& body) {
    // The layout of an ".emlx" file: a line with the message's length in bytes, the message, then
    // a property list. The count leaves out its own line, so a reader can cut the message exactly.
    std::string msg = Eml(subject, body);
    return std::to_string(msg.size()) + "\n" + msg +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
}

// The names decide first: ".eml" and ".emlx" count in either case, ".mbs" needs a number other
// than 0, and ".txt" is ignored. A name without an extension is judged by its content, so README
// with headers is listed and "plain" is not. A bare ".eml" is passed over, and subfolders are not
// entered.
TEST(FolderSource, FileNameRules) {
    TempDir dir;
    fs::path f = dir.root / "src";
    dir.Write("src/a.eml", Eml("a"));
    dir.Write("src/b.EMLX", Emlx("b", "body of b\n"));
    dir.Write("src/3.mbs", Eml("three"));
    dir.Write("src/0.mbs", Eml("zero"));
    dir.Write("src/inbox.mbs", Eml("inbox"));
    dir.Write("src/notes.txt", Eml("notes"));
    dir.Write("src/README", Eml("readme"));
    dir.Write("src/.eml", Eml("dot"));
    dir.Write("src/sub/c.eml", Eml("in sub"));
    dir.Write("src/plain", "no header here, just words\n");
    // Opening a FIFO for reading waits for a writer, so a reader that tried it would hang the
    // test.
    ASSERT_EQ(mkfifo((f / "pipe").c_str(), 0600), 0);  // must not block the read
    FakeGrid grid;
    CMboxReader reader;
    reader.ReadSourcePath(f.string(), 0, &grid, 10, false, nullptr);
    std::map<std::string, std::string> got;
    for (auto& r : grid.rows) {
        // Keyed by file name, so the order in which the files are read does not matter here.
        got[fs::path(r.source).filename().string()] = r.subject;
        EXPECT_EQ(r.start, 0);
        EXPECT_EQ(r.end, 0);
    }
    std::map<std::string, std::string> want = {
        {"a.eml", "a"}, {"b.EMLX", "b"}, {"3.mbs", "three"}, {"README", "readme"}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(dir.LeftInBase().empty());
}

TEST(FolderSource, EmlxPropertyListIsDroppedAndTheFileLeftAlone) {
    TempDir dir;
    std::string counted = Emlx("counted", "text of the body\n");
    // a file without a usable count: the body is cut before the property list
    std::string uncounted = Eml("uncounted", "plain words\n<?xml version=\"1.0\"?><plist/>\n");
    fs::path a = dir.Write("src/1.emlx", counted);
    fs::path b = dir.Write("src/2.emlx", uncounted);
    fs::path c = dir.Write("src/3.eml", uncounted);  // EML: left as it is
    FakeSaver saver;
    CMboxReader reader;
    reader.m_pSaver = &saver;
    reader.ReadSourcePath((dir.root / "src").string(), 0, nullptr, 0, false, nullptr);
    ASSERT_EQ(saver.contents.size(), 3u);
    // The count line and the property list are both gone. The line ends are still LF: a message
    // taken from a folder is copied as it is, while one cut from a mailbox is turned to CR LF.
    EXPECT_EQ(saver.contents[0], Eml("counted", "text of the body\n"));
    EXPECT_EQ(saver.contents[1].find("<?xml"), std::string::npos);
    EXPECT_NE(saver.contents[1].find("plain words"), std::string::npos);
    EXPECT_NE(saver.contents[2].find("<?xml version="), std::string::npos);
    // The cutting is done on copies, so all three sources must still hold their old bytes.
    EXPECT_EQ(ReadAll(a), counted);
    EXPECT_EQ(ReadAll(b), uncounted);
    EXPECT_EQ(ReadAll(c), uncounted);
}

TEST(FolderSource, FilesShownAsTheirOwnNodesAreSkipped) {
    TempDir dir;
    dir.Write("src/a.eml", Eml("a"));
    dir.Write("src/Inbox", MboxMessage("mbox", "x\n"));
    FakeTree tree;
    TreeNode root = tree.Add((dir.root / "src").string());
    // The node is "inbox" and the file "Inbox": the match ignores case. A file with a node of its
    // own is listed there, so it must not show up again among the folder's messages.
    tree.Add("inbox", root);
    FakeGrid grid;
    CMboxReader reader;
    reader.m_pTree = &tree;
    reader.ReadSource(root, &grid, 9, false, nullptr);
    ASSERT_EQ(grid.rows.size(), 1u);
    EXPECT_EQ(grid.rows[0].subject, "a");
}

TEST(FolderSource, ByteOrderMarkBeforeTheHeaders) {
    TempDir dir;
    dir.Write("src/a.eml", "\xEF\xBB\xBF" + Eml("marked"));
    dir.Write("src/b.eml", Eml("plain"));
    FakeGrid grid;
    CMboxReader reader;
    reader.ReadSourcePath((dir.root / "src").string(), 0, &grid, 0, false, nullptr);
    ASSERT_EQ(grid.rows.size(), 2u);
    // Without skipping the mark, the first line would not read as a "From:" field, and this file
    // would be dropped or lose its sender.
    EXPECT_EQ(grid.rows[0].subject, "marked");
    EXPECT_EQ(grid.rows[0].from, "Someone <someone@example.org>");
}

TEST(SingleMessageFile, PickedAloneGivesItsOneMessage) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string subject;
        std::string saved;  // what the saver gets
    } cases[] = {
        {"a.eml", Eml("alone"), "alone", Eml("alone")},
        {"b.EMLX", Emlx("apple", "apple body\n"), "apple", Eml("apple", "apple body\n")},
        // the save gets the message without the byte-order mark before its header block
        {"c.eml", "\xEF\xBB\xBF" + Eml("marked"), "marked", Eml("marked")},
        {"4.mbs", Eml("numbered"), "numbered", Eml("numbered")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path p = dir.Write(c.name, c.bytes);
        FakeGrid grid;
        CMboxReader reader;
        reader.ReadSourcePath(p.string(), 0, &grid, 0, false, nullptr);
        ASSERT_EQ(grid.rows.size(), 1u);
        EXPECT_EQ(grid.rows[0].subject, c.subject);
        EXPECT_EQ(grid.rows[0].source, p.string());
        // Zero offsets stand for the whole file, which is how ExtractItem is later told not to
        // cut.
        EXPECT_EQ(grid.rows[0].start, 0);  // the whole file
        EXPECT_EQ(grid.rows[0].end, 0);

        FakeSaver saver;
        // A second reader does the saving, so nothing from the listing carries over into it.
        CMboxReader saving;
        saving.m_pSaver = &saver;
        saving.ReadSourcePath(p.string(), 0, nullptr, 0, false, nullptr);
        ASSERT_EQ(saver.contents.size(), 1u);
        EXPECT_EQ(saver.contents[0], c.saved);
        EXPECT_TRUE(dir.LeftInBase().empty());
    }
    // an ".eml" file that holds an mbox is read as one
    TempDir dir;
    // The content outweighs the name here: the "From " lines make it a mailbox with two rows.
    fs::path p = dir.Write("box.eml", MboxMessage("first", "x\n") + MboxMessage("second", "y\n"));
    FakeGrid grid;
    CMboxReader reader;
    reader.ReadSourcePath(p.string(), 0, &grid, 0, false, nullptr);
    ASSERT_EQ(grid.rows.size(), 2u);
    EXPECT_EQ(grid.rows[1].subject, "second");
}

TEST(FolderSource, StopBetweenFiles) {
    TempDir dir;
    for (int i = 1; i <= 5; ++i) dir.Write("src/" + std::to_string(i) + ".eml", Eml("m" + std::to_string(i)));
    FakePump pump;
    // The pump is asked before each file and the third answer is the stop, so files 1 and 2 are
    // listed and 3 to 5 are not.
    pump.stopAfter = 3;
    FakeGrid grid;
    CMboxReader reader;
    reader.m_pPump = &pump;
    reader.ReadSourcePath((dir.root / "src").string(), 0, &grid, 0, false, nullptr);
    EXPECT_EQ(grid.rows.size(), 2u);
    EXPECT_TRUE(dir.LeftInBase().empty());
}

TEST(FolderSource, MissingPathReadsNothing) {
    TempDir dir;
    FakeGrid grid;
    CMboxReader reader;
    // A path that does not exist is not an error that throws; it gives no rows and leaves no work
    // folder.
    reader.ReadSourcePath((dir.root / "nowhere").string(), 0, &grid, 0, false, nullptr);
    EXPECT_TRUE(grid.rows.empty());
    EXPECT_TRUE(dir.LeftInBase().empty());
}

}  // namespace

namespace {

TEST(MboxReader, RefusedTemporaryBase) {
    // a base with group and other access is refused: listing still works, saving reports failure
    TempDir dir;
    fs::create_directories(dir.base);
    // The mode is replaced as a whole, giving 0755 whatever the umask was. The base has to exist
    // beforehand, so that the reader meets these rights instead of creating a private folder
    // itself.
    fs::permissions(dir.base,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
    std::string box = MboxMessage("one", Pad(200)) + MboxMessage("two", "x\n");
    fs::path p = dir.Write("box.mbox", box);
    FakeGrid grid;
    CMboxReader lister;
    // Listing reads the source directly and succeeds without a work folder.
    EXPECT_TRUE(lister.ReadSourcePath(p.string(), 0, &grid, 0, false, nullptr));
    EXPECT_EQ(grid.rows.size(), 2u);

    FakeSaver saver;
    CMboxReader saving;
    saving.m_pSaver = &saver;
    // Saving has to write each message to a temporary file first. With the base refused it returns
    // false before the saver is called, and nothing has been created in the base.
    EXPECT_FALSE(saving.ReadSourcePath(p.string(), 0, nullptr, 0, false, nullptr));
    EXPECT_TRUE(saver.contents.empty());
    EXPECT_TRUE(dir.LeftInBase().empty());
}

}  // namespace
