// Stores saved message by message through the save routes (pstsave), checked
// against pffexport, readpst and the messages the stores were written from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"

namespace fs = std::filesystem;

using psttest::TempDir;

namespace {

// MM_BIN_DIR is set by the build. The tests start the programs found there as separate processes
// and judge them by exit code, output and the files they leave.
const std::string kBin = MM_BIN_DIR;
const std::string kCheck = std::string(MM_PSTREADER_TEST_DIR) + "/pstsave_check.py";

// Exports a store with both outside readers below dir ("pff.export", "readpst"); readpst without
// parallel jobs, whose processes share one file offset and now and then skip a whole message.
void Export(const std::string& dir, const std::string& store) {
    // readpst writes into a folder that must exist already, while pffexport makes its own and adds
    // ".export" to the name given with -t. That is why callers look for "pff.export".
    fs::create_directories(dir + "/readpst");
    // Exit codes are not looked at here, so a reader that failed shows only when the caller hands
    // the exported folders to the check script.
    psttest::Run({"env", "LC_ALL=C.UTF-8", "pffexport", "-q", "-t", dir + "/pff", store});
    psttest::Run({"readpst", "-j", "0", "-e", "-q", "-o", dir + "/readpst", store});
}

// Gives the rest of the line after the first "name: " in a program's output, or an empty string,
// which atoi then turns into 0. The name is used as a regular expression and may match inside a
// longer label, so "saved" would also hit "items saved: 11".
std::string Field(const std::string& out, const std::string& name) {
    std::smatch m;
    if (std::regex_search(out, m, std::regex(name + ": ([^\n]*)"))) return m[1];
    return {};
}

}  // namespace

// A file that is not a PST or OST store is refused by both programs with the reason,
// and nothing is written.
TEST(PstSave, FilesThatAreNotStoresAreRefusedByPstsaveAndPstdump) {
    TempDir t;
    // The filler makes the file longer than a PST header, so being short cannot be the only ground
    // for refusing it.
    psttest::WriteFile(t.file("mail.mbox"),
                       "From a@b Thu Jan  1 00:00:00 2024\nSubject: x\n\nbody\n" + std::string(2000, 'x'));
    std::string damaged;
    {
        // A store of our own whose header lost one byte.
        ASSERT_EQ(psttest::Run({kBin + "/make_message_store", t.file("s.pst"), t.file("s.json")}).exitCode, 0);
        std::ifstream in(t.file("s.pst"), std::ios::binary);
        damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The length stays the same: one bit of byte 300 is flipped. XOR with a non-zero mask
        // changes the byte whatever it held, so the damage does not depend on the store's content.
        damaged[300] = char(damaged[300] ^ 0x40);
        psttest::WriteFile(t.file("damaged.pst"), damaged);
    }
    for (const char* name : {"mail.mbox", "damaged.pst"}) {
        SCOPED_TRACE(name);
        auto save = psttest::Run({kBin + "/pstsave", t.file(name), "--type", "eml", "--dest", t.file("out")});
        EXPECT_EQ(save.exitCode, 1) << save.out;
        EXPECT_NE(save.out.find("not a PST or OST store"), std::string::npos) << save.out;
        // Both rounds name the same folder, so it must still be absent after the second file too.
        EXPECT_FALSE(fs::exists(t.file("out")));
        auto dump = psttest::Run({kBin + "/pstdump", t.file(name), "--folders"});
        EXPECT_EQ(dump.exitCode, 1) << dump.out;
        EXPECT_NE(dump.out.find("not a PST or OST store"), std::string::npos) << dump.out;
    }
    // The store itself still reads.
    auto dump = psttest::Run({kBin + "/pstdump", t.file("s.pst"), "--folders"});
    // The counter-check: with the undamaged store accepted, the refusal of damaged.pst can only
    // come from the flipped bit.
    EXPECT_EQ(dump.exitCode, 0) << dump.out;
}

// A store of ours cut short (after its header, at half, at 30,000 bytes): pstsave (its own
// route and the save job's), save_job and pstdump say so with both lengths and end in failure,
// and every message that was found but cannot be read counts as failed.
TEST(PstSave, AStoreCutShortIsSaidSoAndEveryMessageReadIsCounted) {
    TempDir t;
    ASSERT_EQ(psttest::Run({kBin + "/make_message_store", t.file("s.pst"), t.file("s.json")}).exitCode, 0);
    std::ifstream in(t.file("s.pst"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The store has to be longer than 30,000 bytes, because substr with a larger count would
    // return it whole and nothing would be cut.
    const size_t cuts[] = {8192, whole.size() / 2, 30000};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const std::string name = "cut" + std::to_string(cut);
        const std::string store = t.file(name + ".pst");
        psttest::WriteFile(store, whole.substr(0, cut));
        // The wording is shared by the three programs, so a change to it in one of them breaks
        // this test. The first cut expects "(8192 of N bytes)", N being the full length.
        const std::string said = "the store is cut short (" + std::to_string(cut) + " of " +
                                 std::to_string(whole.size()) + " bytes)";

        auto own = psttest::Run({kBin + "/pstsave", store, "--type", "eml", "--dest", t.file(name + "-eml")});
        EXPECT_EQ(own.exitCode, 1) << own.out;
        EXPECT_NE(own.out.find(said), std::string::npos) << own.out;
        // The count from this first run is the yardstick for the two other routes below. If it
        // were 11 with 4 items saved, 7 would have to be reported as failed; a message dropped
        // silently breaks the sum.
        const int read = std::atoi(Field(own.out, "messages read").c_str());
        EXPECT_EQ(std::atoi(Field(own.out, "items saved").c_str()) + std::atoi(Field(own.out, "items failed").c_str()),
                  read)
            << own.out;

        // MBOX goes by the save job's route, which has a closing success line of its own. That
        // line must not appear after a cut store, even if some messages were saved.
        auto job = psttest::Run({kBin + "/pstsave", store, "--type", "mbox", "--dest", t.file(name + "-mbox")});
        EXPECT_EQ(job.exitCode, 1) << job.out;
        EXPECT_NE(job.out.find(said), std::string::npos) << job.out;
        EXPECT_EQ(job.out.find("Data has been saved."), std::string::npos) << job.out;
        EXPECT_EQ(std::atoi(Field(job.out, "items saved").c_str()) + std::atoi(Field(job.out, "items failed").c_str()),
                  read)
            << job.out;

        // save_job gets a destination that exists already, unlike the pstsave runs above.
        fs::create_directories(t.file(name + "-job"));
        auto saveJob = psttest::Run({kBin + "/save_job", "--type", "eml", "--dest", t.file(name + "-job"), store});
        // Any non-zero code will do here, while pstsave and pstdump must end with exactly 1.
        EXPECT_NE(saveJob.exitCode, 0) << saveJob.out;
        EXPECT_NE(saveJob.out.find(said), std::string::npos) << saveJob.out;
        EXPECT_EQ(saveJob.out.find("Data has been saved."), std::string::npos) << saveJob.out;
        // The leading line break ties the label to the start of a line, as Field would otherwise
        // accept "saved: " at the end of a longer label.
        EXPECT_EQ(std::atoi(Field(saveJob.out, "\nsaved").c_str()) + std::atoi(Field(saveJob.out, "\nfailed").c_str()),
                  read)
            << saveJob.out;

        auto dump = psttest::Run({kBin + "/pstdump", store, "--folders"});
        EXPECT_EQ(dump.exitCode, 1) << dump.out;
        EXPECT_NE(dump.out.find(said), std::string::npos) << dump.out;
    }
}

// Saves the generated store as EML, then gives the result, both outside exports and the
// generator's manifest to the check script. In between it looks at the reader's work folder, whose
// path pstsave prints.
TEST(PstSave, MessagesOfEveryShapeAgreeWithTheOutsideReadersAndTheSource) {
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    TempDir t;
    std::string store = t.file("s.pst"), manifest = t.file("s.json");
    ASSERT_EQ(psttest::Run({kBin + "/make_message_store", store, manifest}).exitCode, 0);
    auto r = psttest::Run({kBin + "/pstsave", store, "--type", "eml", "--dest", t.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Field(r.out, "items saved"), "11") << r.out;
    // the reader's private folder: empty after every message, gone at the end
    EXPECT_EQ(Field(r.out, "work folder empty after every message"), "yes") << r.out;
    std::string work = Field(r.out, "work folder");
    // Needed before the next check: an empty path does not exist either, so a missing output line
    // would pass as a removed folder.
    ASSERT_FALSE(work.empty());
    EXPECT_FALSE(fs::exists(work)) << work;
    struct stat st {};
    // The work folder itself is gone by now, so the permissions are read two levels above it, on a
    // folder that has to outlive the run.
    ASSERT_EQ(::stat(fs::path(work).parent_path().parent_path().c_str(), &st), 0);
    // The mask 077 picks the rights of group and others. Mode 0700 leaves 0 and passes; 0750
    // leaves 050 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Exporting to the temporary folder itself yields the "pff.export" and "readpst" folders named
    // in the next command.
    Export(t.path(), store);
    auto c = psttest::Run(
        {"/usr/bin/python3", kCheck, t.file("out"), t.file("pff.export"), t.file("readpst"), "--manifest", manifest});
    EXPECT_EQ(c.exitCode, 0) << c.out;
    // The count guards against a script run that ends with 0 because it found nothing to compare.
    EXPECT_NE(c.out.find("checked 11 messages"), std::string::npos) << c.out;

    // The non-mail items read as messages with their kind and item text.
    std::ifstream task(t.file("out/s.pst/Tasks/1.eml"));
    // If the file is missing the text is just empty, and the searches below fail instead of the
    // test crashing. The path fixes the folder and the number of the message, so both must stay in
    // step with what make_message_store writes.
    std::string text((std::istreambuf_iterator<char>(task)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Subject: TASK:Review"), std::string::npos) << text;
    EXPECT_NE(text.find("TASK OWNER : Ann Owner"), std::string::npos) << text;
    std::ifstream rtf(t.file("out/s.pst/Inbox/7.eml"));
    std::string rtfText((std::istreambuf_iterator<char>(rtf)), std::istreambuf_iterator<char>());
    EXPECT_NE(rtfText.find("Body from RTF"), std::string::npos) << rtfText;
    // an attachment name from the store never leaves the working folder
    EXPECT_FALSE(fs::exists(fs::path(work).parent_path().parent_path() / "escape.txt"));
}

// Joins the EML fixtures into one MBOX, imports that into a store, saves the store as EML again
// and compares the result with untouched copies of the fixtures.
TEST(PstSave, MailKitFixturesSurviveTheRoundThroughAStore) {
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    TempDir t;
    // the fixtures as one MBOX, written into a store by the items layer's import
    std::string mbox;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(std::string(MM_TEST_DATA) + "/eml"))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    // directory_iterator promises no order; sorting gives the same message order in the store on
    // every machine.
    std::sort(files.begin(), files.end());
    fs::create_directories(t.file("src"));
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The check compares with this exact copy, while the text for the MBOX is changed below.
        fs::copy_file(f, t.file("src/" + f.filename().string()));
        // A blank line straight after the separator would end the header before it began, so
        // leading line ends go. A file of nothing but line ends becomes an empty message.
        size_t start = data.find_first_not_of("\r\n");
        data = start == std::string::npos ? std::string() : data.substr(start);
        // A fixture may bring its own separator line, which would otherwise stand behind the one
        // added next and be taken for message text.
        if (data.rfind("From ", 0) == 0) data = data.substr(data.find('\n') + 1);
        mbox += "From MAILER-DAEMON Thu Jan  1 00:00:00 2024\n";
        size_t pos = 0;
        while (pos < data.size()) {
            size_t end = data.find('\n', pos);
            // The last line may lack a line end; it is then taken up to the end of the data and
            // gets its LF below.
            std::string line = data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Quoting keeps message text from passing for a separator: "From x" becomes ">From x",
            // and ">From x" becomes ">>From x", so that taking one ">" away gives the old line
            // back.
            if (line.rfind("From ", 0) == 0 || line.rfind(">From ", 0) == 0) line = ">" + line;
            mbox += line + "\n";
            pos = end == std::string::npos ? data.size() : end + 1;
        }
        // The empty line closes the message, so the next separator follows a blank line as MBOX
        // readers expect.
        mbox += "\n";
    }
    psttest::WriteFile(t.file("kit.mbox"), mbox);
    ASSERT_EQ(psttest::Run({kBin + "/mbox_to_pst", t.file("kit.mbox"), t.file("kit.pst")}).exitCode, 0);
    auto r = psttest::Run({kBin + "/pstsave", t.file("kit.pst"), "--type", "eml", "--dest", t.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // A separator missed or seen inside a message would change this number.
    EXPECT_EQ(Field(r.out, "items saved"), std::to_string(files.size())) << r.out;
    Export(t.path(), t.file("kit.pst"));
    auto c = psttest::Run({"/usr/bin/python3", kCheck, t.file("out"), t.file("pff.export"), t.file("readpst"),
                           "--sources", t.file("src")});
    EXPECT_EQ(c.exitCode, 0) << c.out;
}

// Saves the store into a new PST through the agent program, then compares pffexport's view of the
// source and of the result, and finally the properties in the result with the manifest.
TEST(PstSave, TheAgentRouteGivesAStoreWithTheSameItems) {
    if (!fs::exists(kBin + "/OutlookAgent")) GTEST_SKIP() << "OutlookAgent missing";
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    TempDir t;
    std::string store = t.file("s.pst");
    ASSERT_EQ(psttest::Run({kBin + "/make_message_store", store, t.file("s.json")}).exitCode, 0);
    fs::create_directories(t.file("pst"));
    auto r = psttest::Run({kBin + "/pstsave", store, "--type", "pst", "--dest", t.file("pst"), "--agent",
                           kBin + "/OutlookAgent", "--name", "Saved"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Field(r.out, "items saved"), "11") << r.out;
    // The file name is not assumed; whatever .pst lies in the destination is taken.
    std::string saved;
    for (const auto& e : fs::directory_iterator(t.file("pst")))
        if (e.path().extension() == ".pst") saved = e.path().string();
    ASSERT_FALSE(saved.empty()) << r.out;
    // Each export needs its own target name, or the two stores would land in one folder.
    psttest::Run({"env", "LC_ALL=C.UTF-8", "pffexport", "-q", "-t", t.file("orig"), store});
    psttest::Run({"env", "LC_ALL=C.UTF-8", "pffexport", "-q", "-t", t.file("saved"), saved});
    auto c = psttest::Run(
        {"/usr/bin/python3", kCheck, "--stores", t.file("orig.export"), t.file("saved.export"), "s.pst"});
    EXPECT_EQ(c.exitCode, 0) << c.out;
    EXPECT_NE(c.out.find("checked 11 items"), std::string::npos) << c.out;
    // Every property the source items carry, true flags among them, as pypff reads the saved store.
    auto props = psttest::Run({"/usr/bin/python3", kCheck, "--props", saved, t.file("s.json")});
    EXPECT_EQ(props.exitCode, 0) << props.out;
    EXPECT_NE(props.out.find("checked 10 properties"), std::string::npos) << props.out;
}

// A destination folder that does not exist yet is made, as the Save command makes it.
TEST(PstSave, TheAgentRouteMakesAMissingDestinationFolder) {
    if (!fs::exists(kBin + "/OutlookAgent")) GTEST_SKIP() << "OutlookAgent missing";
    TempDir t;
    std::string store = t.file("s.pst");
    ASSERT_EQ(psttest::Run({kBin + "/make_message_store", store, t.file("s.json")}).exitCode, 0);
    // Two levels are missing, so making only the last one would not be enough.
    const std::string dest = t.file("new/deeper");
    auto r = psttest::Run(
        {kBin + "/pstsave", store, "--type", "pst", "--dest", dest, "--agent", kBin + "/OutlookAgent", "--limit", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Field(r.out, "items saved"), "2") << r.out;
    bool saved = false;
    for (const auto& e : fs::directory_iterator(dest)) saved |= e.path().extension() == ".pst";
    EXPECT_TRUE(saved);

    // A destination that cannot be made is refused with the reason.
    psttest::WriteFile(t.file("file"), "x");
    // "file" is a regular file, so no folder can be made below it whatever rights the user has.
    // That makes the failure certain even for root.
    r = psttest::Run(
        {kBin + "/pstsave", store, "--type", "pst", "--dest", t.file("file/sub"), "--agent", kBin + "/OutlookAgent"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("cannot make the destination folder"), std::string::npos) << r.out;
}

namespace {

// `n` bytes of numbered text lines (LF ends) that name `tag`.
std::string TextOfSize(const std::string& tag, size_t n) {
    std::string s;
    // Whole lines are added until n is reached or passed, then resize cuts to the exact size. For
    // "First" and 200, seven lines of 32 bytes make 224, and the cut leaves "First te" as the last
    // line, without a line end.
    for (int i = 0; s.size() < n; ++i) s += tag + " text, line " + std::to_string(i) + " of the part.\n";
    s.resize(n);
    return s;
}

// `extra` holds complete header lines, each with its own line end. The line break after it forms
// the blank line that ends the header, which would be lost if `extra` did not end in one.
std::string PlainPart(const std::string& text, const std::string& extra = "") {
    return "Content-Type: text/plain; charset=us-ascii\n" + extra + "\n" + text;
}

// The same text goes into both versions and enters the HTML unescaped, so it must hold no markup
// characters. The boundary must differ from that of the enclosing message.
std::string AlternativePart(const std::string& boundary, const std::string& text) {
    return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n\n--" + boundary +
           "\nContent-Type: text/plain; charset=utf-8\n\n" + text + "\n--" + boundary +
           "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>" + text + "</p></body></html>\n--" + boundary +
           "--\n";
}

// A message of subject `subject` whose multipart/mixed content holds `parts` (each a part's
// header and content).
std::string MixedMessage(const std::string& subject, const std::vector<std::string>& parts, int level) {
    // The level names the boundary and sets the minute of the date: 3 gives "mixed-3" and 10:03.
    // Messages nested in each other need different levels, or the inner end line would close the
    // outer message. Only one digit fits, as 10 would give "10:010".
    std::string b = "mixed-" + std::to_string(level);
    std::string s = "From: Alice <alice@example.com>\nTo: bob@example.org\nSubject: " + subject +
                    "\nDate: Mon, 1 Jun 2026 10:0" + std::to_string(level) +
                    ":00 +0000\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\n\n";
    // In MIME the line break before a boundary belongs to the boundary, so this one adds nothing
    // to the part's own bytes.
    for (const auto& p : parts) s += "--" + b + "\n" + p + "\n";
    return s + "--" + b + "--\n";
}

// A bounce that returns `original` as an attached message.
std::string BounceOf(const std::string& name, const std::string& original) {
    // Level 9 keeps the bounce's boundary apart from levels 1 to 3, used for the messages inside
    // it.
    return MixedMessage("Undelivered: " + name,
                        {PlainPart("The message below could not be delivered."),
                         "Content-Type: message/rfc822\nContent-Description: Undelivered Message\n\n" + original},
                        9);
}

}  // namespace

// Bounces whose returned message has more than one text part, in the shapes mail takes
// (two texts; a list's header or footer beside an alternative; two alternatives), with
// large and many parts, three levels deep and with encoded 8-bit text: written into a store
// by the items layer's import and read back by pffexport, readpst and the store reader
// (pstsave), every text part of every attached message is there with its bytes.
TEST(PstSave, EveryTextPartOfAReturnedMessageSurvivesTheRoundThroughAStore) {
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    TempDir t;
    // Different words and lengths let a swapped, doubled or lost part be told from the right one.
    const std::string first = TextOfSize("First", 200), second = TextOfSize("Second", 300);
    std::vector<std::pair<std::string, std::string>> bounces;  // name, original
    auto original = [](const std::string& name, const std::vector<std::string>& parts) {
        return MixedMessage("Original " + name, parts, 1);
    };
    bounces.push_back({"two texts", original("two texts", {PlainPart(first), PlainPart(second)})});
    bounces.push_back({"header then alternative",
                       original("header then alternative", {PlainPart(first), AlternativePart("alt-a", second)})});
    bounces.push_back({"two alternatives", original("two alternatives", {AlternativePart("alt-a", first),
                                                                         AlternativePart("alt-b", second)})});
    bounces.push_back({"alternative then footer",
                       original("alternative then footer", {AlternativePart("alt-a", first),
                                                            PlainPart(second, "Content-Disposition: inline\n")})});
    // A PST data block holds at most 8,176 bytes, so even the smallest of these texts is too large
    // for one block.
    for (size_t size : {size_t(9000), size_t(300000), size_t(1 << 20)}) {
        std::string name = "second of " + std::to_string(size) + " bytes";
        bounces.push_back({name, original(name, {PlainPart(first), PlainPart(TextOfSize("Large", size))})});
    }
    {
        std::vector<std::string> parts{PlainPart(first)};
        // With the first text this makes 401 parts, each with its own number in the text, so one
        // missing part can be told from the rest.
        for (int i = 0; i < 400; ++i) parts.push_back(PlainPart(TextOfSize("Part " + std::to_string(i), 120)));
        bounces.push_back({"400 text parts", original("400 text parts", parts)});
    }
    {
        // Built from the inside out, since each message is plain text pasted into the next. Levels
        // 3, 2 and 1 inside the bounce's 9 keep all four boundaries different.
        std::string inner = MixedMessage(
            "Level 3", {PlainPart(TextOfSize("Third first", 150)), PlainPart(TextOfSize("Third second", 9000))}, 3);
        std::string middle = MixedMessage(
            "Level 2",
            {PlainPart(TextOfSize("Middle first", 150)), PlainPart(TextOfSize("Middle second", 150)),
             "Content-Type: message/rfc822\n\n" + inner},
            2);
        bounces.push_back({"three levels", original("three levels", {PlainPart(first), PlainPart(second),
                                                                     "Content-Type: message/rfc822\n\n" + middle})});
    }
    bounces.push_back(
        {"base64 Latin-1", original("base64 Latin-1", {PlainPart(first),
                                                       "Content-Type: text/plain; charset=iso-8859-1\n"
                                                       "Content-Transfer-Encoding: base64\n\n"
                                                       "Q2Fm6SBuYe92ZSwgZ2Fy529uIC0gZGV1eGnobWUgcGFydGllLgo=\n"})});
    // Decoded, =E9 and =EF are single ISO-8859-1 bytes, the "=" at the line end joins "soft" and
    // "break" into one word, and =3D is a plain equals sign.
    bounces.push_back(
        {"quoted-printable", original("quoted-printable", {PlainPart(first),
                                                           "Content-Type: text/plain; charset=iso-8859-1\n"
                                                           "Content-Transfer-Encoding: quoted-printable\n\n"
                                                           "Caf=E9 na=EFve, a soft=\nbreak and =3D signs.\n"})});

    fs::create_directories(t.file("src"));
    std::string mbox;
    int n = 0;
    for (const auto& [name, text] : bounces) {
        std::string eml = BounceOf(name, text);
        psttest::WriteFile(t.file("src/" + std::to_string(++n) + ".eml"), eml);
        // No quoting is needed here, as the generated lines never start with "From " and a space;
        // the header line has a colon after the word.
        mbox += "From MAILER-DAEMON Mon Jun  1 10:10:00 2026\n" + eml + "\n";
    }
    psttest::WriteFile(t.file("bounces.mbox"), mbox);
    ASSERT_EQ(psttest::Run({kBin + "/mbox_to_pst", t.file("bounces.mbox"), t.file("bounces.pst")}).exitCode, 0);
    auto r = psttest::Run({kBin + "/pstsave", t.file("bounces.pst"), "--type", "eml", "--dest", t.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Field(r.out, "items saved"), std::to_string(bounces.size())) << r.out;
    Export(t.path(), t.file("bounces.pst"));
    auto c = psttest::Run({"/usr/bin/python3", kCheck, t.file("out"), t.file("pff.export"), t.file("readpst"),
                           "--sources", t.file("src")});
    EXPECT_EQ(c.exitCode, 0) << c.out.substr(0, 4000);
    EXPECT_NE(c.out.find("checked " + std::to_string(bounces.size()) + " messages"), std::string::npos) << c.out;
}

// The benchmark mailbox's first 1,000 messages, when the benchmark data is here.
TEST(PstSave, FirstThousandBenchmarkMessages) {
    const std::string big = "/work/bench-data/big.mbox";
    if (!fs::exists(big)) GTEST_SKIP() << "no benchmark mailbox";
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    TempDir t;
    fs::create_directories(t.file("src"));
    std::ifstream in(big, std::ios::binary);
    std::ofstream mbox(t.file("first.mbox"), std::ios::binary);
    std::string line, message;
    int n = 0;
    // Starts as true so that a separator on the very first line counts, though no blank line
    // stands before it.
    bool blank = true, started = false;
    // Writes the message gathered so far as 0.eml, 1.eml and so on. Before the first separator
    // there is none, so nothing is written then.
    auto flush = [&] {
        if (started) psttest::WriteFile(t.file("src/" + std::to_string(n++) + ".eml"), message);
        message.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("From ", 0) == 0 && blank) {
            flush();
            // The separator of message 1,001 completes message 1,000, so n is 1,000 here. Leaving
            // before the line is copied keeps the MBOX at exactly the messages that src holds.
            if (n >= 1000) break;
            started = true;
            mbox << line << "\n";
            blank = false;
            continue;
        }
        mbox << line << "\n";
        // The MBOX keeps the quoted line, while the copy for the comparison loses one ">", which
        // gives the message as it was before quoting.
        message += (line.rfind(">From ", 0) == 0 ? line.substr(1) : line) + "\n";
        blank = line.empty() || line == "\r";
    }
    // At the end of the file no separator follows the last message, so it is written here. After
    // the break above, n is already 1,000 and another call would add an empty file.
    if (n < 1000) flush();
    // Buffered text must reach the disk before another process reads the file.
    mbox.close();
    ASSERT_EQ(psttest::Run({kBin + "/mbox_to_pst", t.file("first.mbox"), t.file("first.pst")}).exitCode, 0);
    auto r = psttest::Run({kBin + "/pstsave", t.file("first.pst"), "--type", "eml", "--dest", t.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Field(r.out, "items saved"), "1000") << r.out;
    Export(t.path(), t.file("first.pst"));
    auto c = psttest::Run({"/usr/bin/python3", kCheck, t.file("out"), t.file("pff.export"), t.file("readpst"),
                           "--sources", t.file("src")});
    EXPECT_EQ(c.exitCode, 0) << c.out.substr(0, 4000);
    // The script's last lines are shown on failure. Without the size test, a shorter output would
    // make the unsigned subtraction wrap and substr throw.
    EXPECT_NE(c.out.find("checked 1000 messages"), std::string::npos)
        << c.out.substr(c.out.size() > 500 ? c.out.size() - 500 : 0);
}
