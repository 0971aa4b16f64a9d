// The real OutlookAgent driven through the channel, as the main program drives it, with its
// output checked by outside readers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>

#include "agent_test_util.h"
#include "engine/save_records.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/little_endian.h"
#include "platform/channel/channel.h"
#include "platform/core/guid.h"
#include "platform/core/program_folder.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"

#include <map>
#include <tuple>

using namespace agent_test;
using namespace agentrec;
namespace fs = std::filesystem;

namespace {

fs::path Bin(const char* name) { return mm::ProgramFolder() / name; }
fs::path Fixture() { return DataDir() / "agent" / "fixture.mbox"; }

// A private runtime folder for this test: its own exchange folder, sockets and scratch stores.
struct PrivateRuntime {
    // Holds everything a test writes: the run folder below and the output and work folders the
    // tests create beside it.
    ScratchDir dir;
    fs::path run;
    // The variable is set for the whole process and children inherit it at their start, so a test
    // must build this object before it starts a client or an agent. The folder gets mode 0700
    // because a runtime folder has to be private to its user.
    PrivateRuntime() {
        run = dir / "run";
        fs::create_directory(run);
        ::chmod(run.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    fs::path Exchange() const { return run / "MailMigrator" / "Temp"; }
    // Looks only at the direct entries of the base folder and tests their names for the prefix. A
    // base folder that was never created counts as nothing left.
    bool NoScratchStoreLeft() const {
        fs::path base = run / "MailMigrator";
        if (!fs::exists(base)) return true;
        for (auto& e : fs::directory_iterator(base))
            if (e.path().filename().string().rfind("scratch-store-", 0) == 0) return false;
        return true;
    }
};

// Runs the command-line client to its end, gives its exit code through rc and returns what it
// printed. The arguments go into the command line as they stand, so callers quote their own paths.
std::string Client(const std::string& args, int* rc) {
    std::string out;
    *rc = RunCommand(Quote(Bin("agent_client").string()) + " " + args, &out);
    return out;
}

// One message and its item file in the exchange files.
void PutItem(const fs::path& work, const fs::path& exchange, const std::string& eml, const std::string& subject) {
    // The message goes to the work folder and its details to the exchange folder. Both file names
    // are the same for every item, so the files must be in place before the write request goes
    // out, and the next item may be put only after the previous one has been answered.
    WriteFile(work / AGENT_EML_FILE, eml);
    ITEM_DETAILS d;
    d.subject = subject;
    // Flag 1 is the MAPI read flag, so the items are stored as read.
    d.messageFlags = 1;
    WriteFile(exchange / AGENT_ITEM_FILE, EncodeItemFileText(d.ToText()));
}

// Sends one request and waits for its answer: 1 means done and 0 refused by the agent. A channel
// failure gives -1, so comparing with 1 or 0 also catches a broken connection, and err then has
// the reason.
int32_t SendRecord(channel::Connection& c, uint32_t code, const uint8_t* data, size_t size, std::string* err) {
    int32_t answer = -1;
    if (c.Send(code, data, uint32_t(size), {}, &answer, {}, err) != channel::Status::Ok) return -1;
    return answer;
}

}  // namespace

// Runs the client as a separate program on the fixture mailbox, compares its log with the store it
// left, and has a Python script compare the store with the mailbox. The script then runs with the
// wrong flag to prove that it can fail, and a second client run checks that an existing store is
// kept.
TEST(AgentChannel, AMailboxWrittenThroughTheRealAgentReadsBackInEveryReader) {
    REQUIRE_OUTSIDE_READERS("pffexport", "readpst", "/usr/bin/python3");
    PrivateRuntime rt;
    fs::path out = rt.dir / "out";
    fs::create_directory(out);
    int rc = -1;
    std::string log = Client(
        "--mbox " + Quote(Fixture().string()) + " --pst " + Quote(out.string()) +
            " --store mailbox --folder 'Inbox\\' --folder 'Archive\\2020\\:4' --folder 'INBOX\\' --flags 1",
        &rc);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("store opened: " + (out / "MAILBOX.pst").string() + " (MAILBOX)"), std::string::npos) << log;
    // The fixture has 6 messages and the command names 3 folders, so 6 x 3 = 18 items are written.
    EXPECT_NE(log.find("items written: 18, refused: 0"), std::string::npos) << log;
    // One size reply comes per item, and the last one must equal the size of the finished file, so
    // closing the store may not change its length any more.
    EXPECT_NE(log.find("store-opened replies: 1, store-size replies: 18, last size: " +
                       std::to_string(fs::file_size(out / "MAILBOX.pst")) + " bytes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("agent exit code: 0"), std::string::npos) << log;

    fs::path work = rt.dir / "check";
    fs::create_directory(work);
    std::string check;
    // The argument 1 is the flag value the script expects on the items, the same value the client
    // was given with --flags.
    rc = RunCommand("/usr/bin/python3 " + Quote(std::string(MM_AGENT_TEST_DIR) + "/check_agent_pst.py") + " " +
                        Quote((out / "MAILBOX.pst").string()) + " " + Quote(Fixture().string()) + " 1 " +
                        Quote(work.string()),
                    &check);
    EXPECT_EQ(rc, 0) << check;
    EXPECT_NE(check.find("6 messages checked, 0 problems"), std::string::npos) << check;

    // The same store checked for unread items finds every item: the check does see the flag.
    fs::remove_all(work);
    fs::create_directory(work);
    rc = RunCommand("/usr/bin/python3 " + Quote(std::string(MM_AGENT_TEST_DIR) + "/check_agent_pst.py") + " " +
                        Quote((out / "MAILBOX.pst").string()) + " " + Quote(Fixture().string()) + " 0 " +
                        Quote(work.string()),
                    &check);
    // The flag is the only argument that differs from the passing run, so the 18 problems are one
    // for each stored item.
    EXPECT_EQ(rc, 1) << check;
    EXPECT_NE(check.find("18 problems"), std::string::npos) << check;

    // A second run on the same name never touches the first store.
    std::string before = ReadFile(out / "MAILBOX.pst");
    // The name now comes in lower case and with its extension, and still has to collide with
    // MAILBOX.pst. On a case-sensitive file system MAILBOX.PST would be a free name, so the (1)
    // shows that stores are compared without regard to case.
    log = Client("--mbox " + Quote(Fixture().string()) + " --pst " + Quote(out.string()) + " --store mailbox.pst", &rc);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("store opened: " + (out / "MAILBOX(1).PST").string()), std::string::npos) << log;
    // Compares the whole content, since a store that was opened and written again could keep its
    // size.
    EXPECT_EQ(ReadFile(out / "MAILBOX.pst"), before);
    EXPECT_TRUE(rt.NoScratchStoreLeft());
}

// Saves the fixture once per output code, counts the files by extension, then opens samples with
// programs that share no code with the agent. The samples are read after the loop, so the output
// folders of all codes must stay in place until the end.
TEST(AgentChannel, EveryFileOutputGivesItsFileForTheOutsideReaders) {
    REQUIRE_OUTSIDE_READERS("msgconvert", "/usr/bin/python3");
    PrivateRuntime rt;
    // Pairs an output code with the extension its files must have. Codes 3 and 9 both give .msg,
    // so the folders are named by code and not by extension.
    struct Case {
        int code;
        const char* ext;
    } cases[] = {{0, ".txt"}, {3, ".msg"}, {9, ".msg"}, {5, ".html"}, {10, ".mht"}, {1024, ".eml"}};
    for (const auto& c : cases) {
        // The folder is not created here. The client has to make it, or the directory listing
        // below throws.
        fs::path out = rt.dir / ("out" + std::to_string(c.code));
        int rc = -1;
        std::string log = Client("--mbox " + Quote(Fixture().string()) + " --save-as " + std::to_string(c.code) +
                                     " --out " + Quote(out.string()),
                                 &rc);
        ASSERT_EQ(rc, 0) << log;
        EXPECT_NE(log.find("items written: 6, refused: 0"), std::string::npos) << log;
        // Saving to files must not report a store, even if a scratch store was used on the way;
        // that one has to be gone when the client ends.
        EXPECT_NE(log.find("store-opened replies: 0, store-size replies: 0"), std::string::npos) << log;
        size_t files = 0;
        // Adds 1 for a matching extension and 0 otherwise, so six correct files give 6 and a file
        // with another extension does not count.
        for (auto& e : fs::directory_iterator(out)) files += e.path().extension() == c.ext;
        EXPECT_EQ(files, 6u) << c.code;
        EXPECT_TRUE(rt.NoScratchStoreLeft()) << c.code;
    }
    std::string text;
    // Message 1 (simple.eml) in each rendering.
    EXPECT_NE(ReadFile(rt.dir / "out0" / "1.txt").find("Quarterly report"), std::string::npos);
    // The converted text is written beside its source, for instance out3/1.msg.eml, and is read
    // again after the loop for the subject of that message.
    for (const char* msgFile : {"out3/1.msg", "out9/4.msg"}) {
        fs::path eml = rt.dir / (std::string(msgFile) + ".eml");
        text.clear();
        ASSERT_EQ(RunCommand(
                      "/usr/bin/msgconvert --outfile " + Quote(eml.string()) + " " + Quote((rt.dir / msgFile).string()),
                      &text),
                  0)
            << text;
        std::string converted = ReadFile(eml);
        EXPECT_NE(converted.find("Subject:"), std::string::npos) << msgFile;
        text.clear();
        // olefile is told to raise on incorrect structures instead of reading past them. The first
        // stream name carries property id 0x0037, the subject, and type 0x001F, Unicode text, so
        // both MSG codes must store the subject as Unicode.
        ASSERT_EQ(
            RunCommand(
                "/usr/bin/python3 -c " +
                    Quote(
                        "import olefile,sys; o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT); "
                        "print(o.exists('__substg1.0_0037001F'), o.exists('__properties_version1.0'))") +
                    " " + Quote((rt.dir / msgFile).string()),
                &text),
            0)
            << text;
        EXPECT_NE(text.find("True True"), std::string::npos) << text;
    }
    EXPECT_NE(ReadFile(rt.dir / "out3" / "1.msg.eml").find("Quarterly report"), std::string::npos);
    EXPECT_NE(ReadFile(rt.dir / "out9" / "4.msg.eml").find("Original request"), std::string::npos);

    const std::string reader = std::string(MM_AGENT_TEST_DIR) + "/../items/read_rendering.py";
    // Only the exit code and the presence of a subject line count here; the names and the
    // attachment of message 6 are looked at below.
    for (const char* file : {"out10/2.mht", "out1024/2.eml", "out1024/6.eml"}) {
        text.clear();
        ASSERT_EQ(RunCommand("/usr/bin/python3 " + Quote(reader) + " eml " + Quote((rt.dir / file).string()), &text), 0)
            << text;
        EXPECT_NE(text.find("subject: "), std::string::npos) << text;
    }
    text.clear();
    // The exit code is not asserted, because a reader that failed would not print the subject and
    // the attachment name expected next.
    RunCommand("/usr/bin/python3 " + Quote(reader) + " eml " + Quote((rt.dir / "out1024/6.eml").string()), &text);
    EXPECT_NE(text.find("subject: Weekly notes"), std::string::npos) << text;
    EXPECT_NE(text.find("notes.bin"), std::string::npos) << text;
    text.clear();
    // Finding the report text proves that the reader ran and saw the page. Without that, the
    // missing "script:" line checked after it would prove nothing.
    RunCommand("/usr/bin/python3 " + Quote(reader) + " html " + Quote((rt.dir / "out5/1.html").string()), &text);
    EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;
    EXPECT_EQ(text.find("script:"), std::string::npos) << text;
}

// Covers three ways for an agent to end or stay: started without a tag it leaves at once, after
// refused requests it goes on serving, and after a frame with an impossible length it closes the
// connection. The output folder has to stay empty throughout, since no request here may open a
// store.
TEST(AgentChannel, RefusalsEndNothingAndTheAgentEndsWithItsClient) {
    PrivateRuntime rt;
    // Without the tag the agent ends at once with 0.
    int status = 0;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(Bin("OutlookAgent").c_str(), "OutlookAgent", "no-tag", (char*)nullptr);
        // Reached only when the program could not be started. The code 99 cannot be mistaken for
        // the 0 expected from the agent, and _exit keeps the child from running the test program's
        // own exit handlers.
        _exit(99);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string err;
    // The tag is made new for each agent and is passed twice, as the program's argument and as the
    // name under which the two sides find each other.
    std::string title = "<GUID>" + mm::NewGuidText();
    auto agent = channel::PeerProcess::Start(Bin("OutlookAgent"), {title}, title, 20000, &err);
    ASSERT_TRUE(agent) << err;
    fs::path out = rt.dir / "out";
    fs::create_directory(out);
    AGENT_OPEN_STORE_REQUEST open;
    open.targetFolder = out.string();
    open.storeFileName = "box";
    auto bytes = open.Encode();
    // The fields are valid and only the length is wrong: other tests send the same kind of record
    // with its encoded size and get 1.
    EXPECT_EQ(SendRecord(agent->Channel(), AGENT_CMD_OPEN_STORE, bytes.data(), 3041, &err), 0) << err;
    // Sends the bytes of the open request under another command. That an answer comes at all shows
    // that the first refusal did not end the agent.
    EXPECT_EQ(SendRecord(agent->Channel(), AGENT_CMD_SELECT_FOLDER, bytes.data(), 3042, &err), 0) << err;
    EXPECT_TRUE(fs::is_empty(out));

    // A frame longer than any record: the agent reads no further and ends; our side sees the end.
    uint8_t header[12] = {1, 0, 0, 0, 0x64, 0x04, 0, 0, 0x20, 0x4E, 0, 0};
    // As little-endian numbers the header holds 1, 0x464 and 0x4E20, the last being a length of
    // 20000. No body follows, so the agent has to decide from the header alone. MSG_NOSIGNAL turns
    // a connection that is already gone into a failed assertion instead of a SIGPIPE that ends the
    // test program.
    ASSERT_EQ(::send(agent->Channel().Fd(), header, 12, MSG_NOSIGNAL), 12);
    channel::Frame frame;
    // The end of the connection must be the next thing to arrive, with no answer frame before it.
    EXPECT_EQ(agent->Channel().ReadFrame(frame, 20000, {}, &err), channel::Status::PeerClosed) << err;
    // The agent has to end by itself with code 0, not by a signal.
    EXPECT_EQ(agent->Close(20000), 0);
    EXPECT_TRUE(fs::is_empty(out));
}

// The client is a forked child, so that it can be killed without ending the test. It reports the
// agent's process id through a pipe once three items are answered, starts a fourth and waits to be
// killed. The parent then waits for the orphaned agent, and reads the store only after it has
// ended.
TEST(AgentChannel, KillingTheClientMidSaveLeavesAStoreWithEveryAnsweredItem) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "pffinfo");
    PrivateRuntime rt;
    fs::path out = rt.dir / "out", work = rt.dir / "work";
    fs::create_directory(out);
    fs::create_directory(work);
    // An orphan otherwise goes to the system's init process, and the waitpid on the agent below
    // would fail because it would not be a child of this process.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned agent comes back to us
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string eml = ReadFile(DataDir() / "items" / "simple.eml");
    pid_t client = ::fork();
    if (client == 0) {
        ::close(pipeFds[0]);
        // From here the child leaves only through _exit or the kill, since returning would run the
        // rest of the test program a second time. The exit codes 2 to 7 tell which step failed.
        std::string e;
        std::string title = "<GUID>" + mm::NewGuidText();
        auto agent = channel::PeerProcess::Start(Bin("OutlookAgent"), {title}, title, 20000, &e);
        if (!agent) _exit(2);
        fs::path exchange;
        if (!AgentExchangeFolder(title, exchange, &e)) _exit(3);
        AGENT_OPEN_STORE_REQUEST open;
        open.targetFolder = out.string();
        open.storeFileName = "killed";
        auto ob = open.Encode();
        AGENT_SELECT_FOLDER_REQUEST sel;
        // The backslash ends a folder path; the C++ text holds one of them, giving Inbox\.
        sel.folderPath = "Inbox\\";
        auto sb = sel.Encode();
        if (SendRecord(agent->Channel(), AGENT_CMD_OPEN_STORE, ob.data(), ob.size(), &e) != 1) _exit(4);
        if (SendRecord(agent->Channel(), AGENT_CMD_SELECT_FOLDER, sb.data(), sb.size(), &e) != 1) _exit(5);
        AGENT_WRITE_ITEM_REQUEST w;
        w.workingFolder = work.string() + "/";
        auto wb = w.Encode();
        for (int i = 1; i <= 3; ++i) {
            // Every item uses the same message text, so the numbered subjects found in the store
            // must come from the item file.
            PutItem(work, exchange, eml, "item " + std::to_string(i));
            if (SendRecord(agent->Channel(), AGENT_CMD_WRITE_ITEM, wb.data(), wb.size(), &e) != 1) _exit(6);
        }
        // The line is written only after three answers of 1. Its arrival therefore tells the
        // parent two things, which process to wait for and that three items must survive.
        std::string line = std::to_string(agent->Pid()) + "\n";
        if (::write(pipeFds[1], line.data(), line.size()) != ssize_t(line.size())) _exit(7);
        // A fourth item is on its way when the client dies.
        PutItem(work, exchange, eml, "item 4");
        // Sends the request without waiting for the answer, so the kill can fall before, during or
        // after the writing of this item.
        agent->Channel().WriteFrame(channel::FrameKind::Request, AGENT_CMD_WRITE_ITEM, wb.data(), uint32_t(wb.size()),
                                    &e);
        // Keeps the connection open until the kill. An ordinary exit here would test a client that
        // closes down by itself.
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    char buf[32] = {};
    // With the parent's own write end closed, the read returns 0 as soon as no process holds the
    // pipe open for writing. A client that fails early therefore ends the test instead of blocking
    // it.
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
    ::close(pipeFds[0]);
    ASSERT_GT(n, 0) << "the client failed before its third item";
    pid_t agentPid = pid_t(std::atoi(buf));
    ::kill(client, SIGKILL);
    int status = 0;
    // Once the client is dead its agent has become a child of this process, so the waits below can
    // find it.
    ASSERT_EQ(::waitpid(client, &status, 0), client);

    // The agent notices, finalises the store and ends by itself.
    bool ended = false;
    // Polls up to 600 times with 50 ms between, which gives the agent about 30 seconds. WNOHANG
    // returns 0 while it is still running, and a blocking wait would hang the test if it never
    // ended.
    for (int i = 0; i < 600 && !ended; ++i) {
        pid_t r = ::waitpid(agentPid, &status, WNOHANG);
        if (r == agentPid) ended = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // An agent that is still running is killed before the assertion leaves the test, so that it
    // does not stay behind.
    if (!ended) ::kill(agentPid, SIGKILL);
    ASSERT_TRUE(ended) << "the agent outlived its client";
    // Demands an ordinary exit with 0; an agent that crashed on losing its client would fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string text;
    ASSERT_EQ(RunCommand("/usr/bin/pffinfo " + Quote((out / "KILLED.pst").string()), &text), 0) << text;
    text.clear();
    // Finds the folders by name from the root and sorts the subjects, so the result does not
    // depend on the order in which the store lists them.
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c " +
                             Quote("import pypff,sys; f=pypff.file(); f.open(sys.argv[1]); "
                                   "t=[s for s in f.root_folder.sub_folders if s.name=='Top of Outlook data file'][0]; "
                                   "i=[s for s in t.sub_folders if s.name=='Inbox'][0]; "
                                   "print('items', i.number_of_sub_messages, "
                                   "sorted(i.get_sub_message(k).subject for k in range(i.number_of_sub_messages)))") +
                             " " + Quote((out / "KILLED.pst").string()),
                         &text),
              0)
        << text;
    // The three answered items are there; the fourth may or may not have been finished.
    EXPECT_TRUE(text.find("items 3 ['item 1', 'item 2', 'item 3']") != std::string::npos ||
                text.find("items 4 ['item 1', 'item 2', 'item 3', 'item 4']") != std::string::npos)
        << text;
}

// ---- appointments, tasks, journal entries, notes, contacts and distribution lists ----------------

namespace {

// Makes one labelled value of an item's body. The item texts below are chains of such lines, and
// the expected properties show which labels the agent must turn into what.
std::string Block(const std::string& label, const std::string& value) {
    return "<ITEM>" + label + " : " + value + "</ITEM>\r\n";
}

// Builds a complete message. Without an attachment name it is a single text part; with one it
// becomes a multipart message whose attachment is a single base64 line. Either way a line end is
// added after the body, which the note's expected text has to include.
std::string KindEml(const std::string& subject, const std::string& body, const std::string& attachmentName = "",
                    const std::string& attachment = "") {
    std::string head = "From: Ann Lee <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: " + subject +
                       "\r\nDate: Wed, 01 Jan 2020 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    if (attachmentName.empty()) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    std::string b64;
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < attachment.size(); i += 3) {
        // Three bytes become four digits of six bits: FF D8 FF gives 63, 61, 35 and 63, which is
        // "/9j/". Missing bytes count as zero and their digits are replaced by '='. The casts to
        // uint8_t keep bytes from 0x80 up from widening to negative numbers.
        uint32_t v = uint8_t(attachment[i]) << 16;
        if (i + 1 < attachment.size()) v |= uint8_t(attachment[i + 1]) << 8;
        if (i + 2 < attachment.size()) v |= uint8_t(attachment[i + 2]);
        b64 += digits[(v >> 18) & 63];
        b64 += digits[(v >> 12) & 63];
        b64 += i + 1 < attachment.size() ? digits[(v >> 6) & 63] : '=';
        b64 += i + 2 < attachment.size() ? digits[v & 63] : '=';
    }
    return head + "Content-Type: multipart/mixed; boundary=\"kb\"\r\n\r\n--kb\r\nContent-Type: text/plain\r\n\r\n" +
           body + "\r\n--kb\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename=\"" +
           attachmentName + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64 + "\r\n--kb--\r\n";
}

// One record of the extra-property file: id, type, name ("FAKE" for none), data.
std::string PropertyRecord(uint16_t id, uint16_t type, const std::string& name, const std::string& data) {
    std::string r;
    mm::Append16(r, id);
    mm::Append16(r, type);
    // The records follow each other without separators, so the two lengths are what divides them.
    // A record with a 38-character GUID as its name and 4 bytes of data takes 2 + 2 + 2 + 38 + 4 +
    // 4 = 52 bytes.
    mm::Append16(r, uint16_t(name.size()));
    r += name;
    mm::Append32(r, uint32_t(data.size()));
    return r + data;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    // The bytes are taken as unsigned because 0x81 as a signed char would widen to ffffff81 and be
    // cut to "ff" by the three-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::string JsonText(const std::string& s) { return "\"" + s + "\""; }  // plain ASCII texts only

// Expects a property known by its set and LID. It gets no tag, because a store gives named
// properties ids of its own and the readers have to find them by key.
psttest::ExpectedProp Prop(const mapi::Guid& set, uint32_t lid, uint16_t type, const std::string& json) {
    psttest::ExpectedProp p;
    p.named = true;
    p.key = mapi::NamedKey::Id(set, lid);
    p.type = type;
    p.json = json;
    return p;
}
// Expects a property with a fixed id: 0x0060 with type 0x40 gives the tag 0x00600040. In both
// forms the value is written as JSON, so texts need their quotes and numbers and true do not.
psttest::ExpectedProp Prop(uint16_t id, uint16_t type, const std::string& json) {
    psttest::ExpectedProp p;
    p.tag = mapi::MakeTag(id, type);
    p.type = type;
    p.json = json;
    return p;
}

// Joins what the agent is given for one item with what the readers must find. An empty property
// file means that none is written.
struct KindItem {
    std::string folder;  // where it goes in the store
    // Sent with the folder selection, and used by the test to choose the folder class it expects.
    int32_t folderKind;
    // The keyword and the class are separate because a contact and a distribution list share the
    // keyword CONTACT and differ only in class. The body holds the labelled values, while the text
    // a reader should see comes from the message.
    std::string keyword, cls, subject, body, eml, propertyFile;
    psttest::ExpectedMessage expected;
};

// Builds six items that together cover the kinds the agent knows besides mail. Some carry labels
// with no expected property, to see that these do no harm. The picture is passed in by the caller,
// as the contact's attachment must come back with the same bytes.
std::vector<KindItem> KindItems(const std::string& picture) {
    // Times are FILETIME values, counted in 100 ns steps from 1601. The first is midnight UTC on 1
    // January 2020, and an hour is 3600 s x 10,000,000 = 36,000,000,000 steps. The same numbers
    // are expected back, so no time zone may shift them.
    const uint64_t jan2020 = 132223104000000000ULL, hour = 36000000000ULL;
    const std::string start = std::to_string(jan2020), end = std::to_string(jan2020 + hour);
    const std::string S = std::to_string(jan2020), E = std::to_string(jan2020 + hour);
    // A weekly recurrence as [MS-OXOCAL] lays it out; the agent stores whatever it is given.
    const std::string recurrence(
        "\x04\x30\x04\x30\x0B\x20\x01\x00\x00\x00\xC0\x21\x00\x00\x01\x00\x00\x00"
        "\x00\x00\x00\x00\x04\x00\x00\x00\x22\x20\x00\x00\x0A\x00\x00\x00",
        36);
    // In the property file the set is written as GUID text in the name field; the expected values
    // below name the same set by its constant.
    const std::string appointmentSet = "{00062002-0000-0000-C000-000000000046}";
    using mapi::PSETID_Address;
    using mapi::PSETID_Appointment;
    std::vector<KindItem> items;

    // The keyword has to be spelled CALENDER, as the agent is sent it that way. The last body line
    // stands outside the item tags, and the time zone has no expected counterpart.
    KindItem appt{"Calendar\\",
                  4,
                  "CALENDER",
                  "IPM.Appointment",
                  "Planning meeting",
                  Block("START TIME", start) + Block("END TIME", end) + Block("Location", "Room 1") +
                      Block("Show As", "2") + Block("To Attendees", "Cy <cy@example.com>; Dee <dee@example.com>") +
                      Block("All Attendees", "Eve <eve@example.com>") + Block("Time Zone", "ignored") +
                      "Show As: Busy\r\n",
                  "",
                  "",
                  {}};
    appt.eml = KindEml(appt.subject, "Agenda attached to the invitation.");
    // Two records stand one after the other in a single file. The boolean takes four bytes there
    // and is expected back as true.
    appt.propertyFile = PropertyRecord(0x8216, 0x0102, appointmentSet, recurrence) +
                        PropertyRecord(0x8223, 0x000B, appointmentSet, std::string("\x01\0\0\0", 4));
    // The start and end are expected twice, under their appointment LIDs and under the fixed ids
    // 0x0060 and 0x0061.
    appt.expected.props = {
        Prop(PSETID_Appointment, 0x820D, 0x40, S),
        Prop(PSETID_Appointment, 0x820E, 0x40, E),
        Prop(PSETID_Appointment, 0x8208, 0x1F, JsonText("Room 1")),
        Prop(PSETID_Appointment, 0x8205, 0x03, "2"),
        Prop(PSETID_Appointment, 0x823B, 0x1F, JsonText("Cy <cy@example.com>; Dee <dee@example.com>")),
        Prop(PSETID_Appointment, 0x823C, 0x1F, JsonText("Eve <eve@example.com>")),
        Prop(PSETID_Appointment, 0x8216, 0x102, JsonText(Hex(recurrence))),
        Prop(PSETID_Appointment, 0x8223, 0x0B, "true"),
        Prop(0x0060, 0x40, S),
        Prop(0x0061, 0x40, E)};
    // The attendee texts must also become recipients: the first label gives type 1 (To), split at
    // the semicolon, and the second gives type 2 (Cc).
    appt.expected.recipients = {
        {"Cy", "cy@example.com", 1}, {"Dee", "dee@example.com", 1}, {"Eve", "eve@example.com", 2}};
    items.push_back(appt);

    KindItem task{"Tasks\\",
                  2,
                  "TASK",
                  "IPM.Task",
                  "Write the report",
                  Block("START DATE", start) + Block("DUE DATE", end) + Block("COMPLETED DATE", end) +
                      Block("TASK OWNER", "Ann Lee") + Block("TASK ROLE", "Editor") + Block("TASK ASSIGNER", "ignored"),
                  "",
                  "",
                  {}};
    task.eml = KindEml(task.subject, "Chapters one to three.");
    // No label states 0x811C, the completed mark, so the agent must set it itself for a task that
    // has a completion date. The assigner has no expected property.
    task.expected.props = {Prop(mapi::PSETID_Task, 0x8104, 0x40, S),
                           Prop(mapi::PSETID_Task, 0x8105, 0x40, E),
                           Prop(mapi::PSETID_Task, 0x810F, 0x40, E),
                           Prop(mapi::PSETID_Task, 0x811C, 0x0B, "true"),
                           Prop(mapi::PSETID_Task, 0x811F, 0x1F, JsonText("Ann Lee")),
                           Prop(mapi::PSETID_Task, 0x8127, 0x1F, JsonText("Editor"))};
    items.push_back(task);

    KindItem journal{"Journal\\",
                     6,
                     "JOURNAL",
                     "IPM.Activity",
                     "Call with Acme",
                     Block("START TIME", start) + Block("END TIME", end) + Block("TYPE DESCRIPTION", "Phone call") +
                         Block("COMPANY", "Acme; Beta") + Block("CATAGORIES", "Red;Blue") + Block("Contact Name", "x"),
                     "",
                     "",
                     {}};
    journal.eml = KindEml(journal.subject, "");
    // This property is named by a string and not by a LID, so neither Prop helper fits and it is
    // filled in by hand.
    psttest::ExpectedProp keywords;
    keywords.named = true;
    keywords.key = mapi::NamedKey::String(mapi::PS_PUBLIC_STRINGS, "Keywords");
    keywords.type = 0x101F;
    keywords.json = "[\"Red\",\"Blue\"]";
    // The duration 0x8707 is not given by a label but follows from the times: 36,000,000,000 steps
    // at 600,000,000 a minute make 60. The company text is split at its semicolon and loses the
    // space after it.
    journal.expected.props = {Prop(mapi::PSETID_Log, 0x8706, 0x40, S),
                              Prop(mapi::PSETID_Log, 0x8708, 0x40, E),
                              Prop(mapi::PSETID_Log, 0x8707, 0x03, "60"),
                              Prop(mapi::PSETID_Log, 0x8700, 0x1F, JsonText("Phone call")),
                              Prop(mapi::PSETID_Common, 0x8539, 0x101F, "[\"Acme\",\"Beta\"]"),
                              keywords};
    items.push_back(journal);

    // Location is a label that appointments use. Here it has no expected property, so labels must
    // be read by item kind.
    KindItem note{"Notes\\", 5,  "NOTES", "IPM.StickyNote", "Buy milk", Block("Location", "not read on a note"),
                  "",        "", {}};
    note.eml = KindEml(note.subject, "Buy milk and bread.");
    // The text comes from the message and not from the labelled body, with the line end that
    // KindEml adds.
    note.expected.body = "Buy milk and bread.\r\n";
    items.push_back(note);

    KindItem contact{"Contacts\\",
                     3,
                     "CONTACT",
                     "IPM.Contact",
                     "Ann Lee",
                     Block("GIVEN NAME", "Ann") + Block("SURNAME", "Lee") + Block("COMPANY NAME", "Acme") +
                         Block("EMAIL1 EMAIL ADDRESS", "ann@example.com") + Block("EMAIL1 DISPLAY NAME", "Ann Lee") +
                         Block("EMAIL2 EMAIL ADDRESS", "ann@home.example") +
                         Block("EMAIL3 EMAIL ADDRESS", "ann.lee@other.example") +
                         Block("HOME ADDRESS STREET", "2 Elm Road") + Block("HOME ADDRESS CITY", "Springfield") +
                         Block("HOME ADDRESS POSTAL CODE", "12345") + Block("WORK ADDRESS STREET", "1 Main Street") +
                         Block("WORK ADDRESS CITY", "Shelbyville") + Block("OTHER ADDRESS CITY", "Ogdenville") +
                         Block("MOBILE TELEPHONE NUMBER", "+1 555 0100") + Block("BIRTHDAY", start),
                     "",
                     "",
                     {}};
    contact.eml = KindEml(contact.subject, "", "CONTACTPICTURE.jpg", picture);
    // Some values have no label of their own. The address type SMTP goes with the first address,
    // the list [0,1,2] has one entry for each of the three addresses, and 0x8015 is true because a
    // picture is attached.
    contact.expected.props = {Prop(0x3A06, 0x1F, JsonText("Ann")),
                              Prop(0x3A11, 0x1F, JsonText("Lee")),
                              Prop(0x3A16, 0x1F, JsonText("Acme")),
                              Prop(PSETID_Address, 0x8083, 0x1F, JsonText("ann@example.com")),
                              Prop(PSETID_Address, 0x8082, 0x1F, JsonText("SMTP")),
                              Prop(PSETID_Address, 0x8080, 0x1F, JsonText("Ann Lee")),
                              Prop(PSETID_Address, 0x8093, 0x1F, JsonText("ann@home.example")),
                              Prop(PSETID_Address, 0x80A3, 0x1F, JsonText("ann.lee@other.example")),
                              Prop(PSETID_Address, 0x8028, 0x1003, "[0,1,2]"),
                              Prop(0x3A5D, 0x1F, JsonText("2 Elm Road")),
                              Prop(0x3A59, 0x1F, JsonText("Springfield")),
                              Prop(0x3A5B, 0x1F, JsonText("12345")),
                              Prop(PSETID_Address, 0x8045, 0x1F, JsonText("1 Main Street")),
                              Prop(PSETID_Address, 0x8046, 0x1F, JsonText("Shelbyville")),
                              Prop(0x3A5F, 0x1F, JsonText("Ogdenville")),
                              Prop(0x3A1C, 0x1F, JsonText("+1 555 0100")),
                              Prop(0x3A42, 0x40, S),
                              Prop(PSETID_Address, 0x8015, 0x0B, "true")};
    // The attachment is sent as CONTACTPICTURE.jpg and must be stored under this spelling, with
    // its bytes unchanged.
    contact.expected.attachments = {{"ContactPicture.jpg", std::vector<uint8_t>(picture.begin(), picture.end()), {}}};
    items.push_back(contact);

    // Uses the contact's folder and keyword, so only the class tells the agent that this is a
    // list. Each member arrives as one value that has its own inner labels for the type and the
    // address.
    KindItem list{"Contacts\\",
                  3,
                  "CONTACT",
                  "IPM.DistList",
                  "Team",
                  Block("DISTRIBUTION LIST", "Team") +
                      Block("CONTACT DL ITEM", " Cy TYPE : SMTP EMAIL ID : cy@example.com") +
                      Block("CONTACT DL ITEM", " Dee TYPE : SMTP EMAIL ID : dee@example.com"),
                  "",
                  "",
                  {}};
    list.eml = KindEml(list.subject, "");
    // The expected member entries are built here byte by byte as MAPI one-off entry ids, so that
    // the check does not rest on the agent's own encoder.
    std::string cy, dee;
    for (auto [who, name, addr] :
         {std::tuple{&cy, "Cy", "cy@example.com"}, std::tuple{&dee, "Dee", "dee@example.com"}}) {
        *who = std::string("\0\0\0\0\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02\x00\x00\x01\x90",
                           24);
        // After the 24-byte head come name, type and address in UTF-16LE, each ended by two zero
        // bytes. For Cy that is 24 + 6 + 10 + 30 = 70 bytes. Adding a zero after each character is
        // enough because the texts are plain ASCII.
        for (std::string s : {std::string(name), std::string("SMTP"), std::string(addr)}) {
            for (char c : s) *who += c, *who += '\0';
            *who += std::string(2, '\0');
        }
    }
    const std::string members = "[" + JsonText(Hex(cy)) + "," + JsonText(Hex(dee)) + "]";
    // Both member properties expect the same two entries in the order of the labels.
    list.expected.props = {Prop(PSETID_Address, 0x8053, 0x1F, JsonText("Team")),
                           Prop(PSETID_Address, 0x8055, 0x1102, members),
                           Prop(PSETID_Address, 0x8054, 0x1102, members)};
    items.push_back(list);

    // The class and subject are copied in one place, so the expected values cannot drift from what
    // is sent.
    for (auto& it : items) {
        it.expected.messageClass = it.cls;
        it.expected.subject = it.subject;
    }
    return items;
}

}  // namespace

// Drives one agent over the channel without the client program. Each item goes into the open store
// while the matching folder list is built up, and then the same items are saved as MSG files
// through the same connection. After the agent has closed the store, three readers check it
// against the list and a script looks at the special properties.
TEST(AgentChannel, EveryItemKindWrittenThroughTheRealAgentReadsBackInTheOutsideReaders) {
    REQUIRE_OUTSIDE_READERS("pffexport", "msgconvert", "/usr/bin/python3");
    PrivateRuntime rt;
    fs::path out = rt.dir / "out", work = rt.dir / "work", msgs = rt.dir / "msgs";
    for (const auto& d : {out, work, msgs}) fs::create_directory(d);
    // The length 11 is given because the text holds zero bytes that would otherwise end it. With
    // the filler the picture has 311 bytes, two more than a multiple of 3, so its base64 also
    // needs padding.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(300, '\x5A');
    auto items = KindItems(picture);

    std::string err;
    std::string title = "<GUID>" + mm::NewGuidText();
    auto agent = channel::PeerProcess::Start(Bin("OutlookAgent"), {title}, title, 20000, &err);
    ASSERT_TRUE(agent) << err;
    fs::path exchange;
    ASSERT_TRUE(AgentExchangeFolder(title, exchange, &err)) << err;
    AGENT_OPEN_STORE_REQUEST open;
    open.targetFolder = out.string();
    open.storeFileName = "kinds";
    auto ob = open.Encode();
    ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_OPEN_STORE, ob.data(), ob.size(), &err), 1) << err;

    // Works like PutItem but adds the kind, the class and the labelled body. It is called again
    // for the MSG round, so that every request finds a full set of files.
    auto put = [&](const KindItem& it) {
        WriteFile(work / AGENT_EML_FILE, it.eml);
        ITEM_DETAILS d;
        d.kind = it.keyword;
        d.messageClass = it.cls;
        d.subject = it.subject;
        d.body = it.body;
        d.messageFlags = 1;
        WriteFile(exchange / AGENT_ITEM_FILE, EncodeItemFileText(d.ToText()));
        if (!it.propertyFile.empty()) WriteFile(exchange / AGENT_PROPERTY_FILE, it.propertyFile);
    };
    // The store's own folders; the agent found Tasks and Contacts among them.
    std::vector<psttest::ExpectedFolder> folders;
    // These folders get no item here but still belong in the expected list, with an empty class.
    for (const char* name : {"Deleted Items", "Drafts", "Inbox", "Junk E-mail", "Outbox", "Sent Items"})
        folders.push_back({name, "", {}});
    for (const auto& it : items) {
        AGENT_SELECT_FOLDER_REQUEST sel;
        sel.folderPath = it.folder;
        sel.kind = it.folderKind;
        auto sb = sel.Encode();
        ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_SELECT_FOLDER, sb.data(), sb.size(), &err), 1) << err;
        put(it);
        AGENT_WRITE_ITEM_REQUEST w;
        w.workingFolder = work.string() + "/";
        auto wb = w.Encode();
        ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_WRITE_ITEM, wb.data(), wb.size(), &err), 1)
            << it.subject << err;
        std::string path = it.folder.substr(0, it.folder.size() - 1);
        auto f = std::find_if(folders.begin(), folders.end(), [&](auto& x) { return x.path == path; });
        // The distribution list finds the Contacts folder that the contact added before it, so
        // that folder is expected once with two messages.
        if (f == folders.end()) {
            static const std::map<int32_t, std::string> cls = {
                {4, "IPF.Appointment"}, {2, "IPF.Task"}, {6, "IPF.Journal"}, {5, "IPF.StickyNote"}, {3, "IPF.Contact"}};
            folders.push_back({path, cls.at(it.folderKind), {}});
            // Adding to the vector may move its elements, so the iterator is taken again before it
            // is used.
            f = folders.end() - 1;
        }
        f->messages.push_back(it.expected);
    }
    // The same items as MSG files.
    for (size_t i = 0; i < items.size(); ++i) {
        put(items[i]);
        AGENT_WRITE_ITEM_REQUEST w;
        w.workingFolder = work.string() + "/";
        // With a target the item goes to that file. The expected folders get no second copy, so
        // these requests must leave the open store as it is.
        w.target = (msgs / (std::to_string(i) + ".msg")).string();
        w.saveAsCode = 3;
        auto wb = w.Encode();
        ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_WRITE_ITEM, wb.data(), wb.size(), &err), 1) << err;
    }
    // Closing has to come before the checks, as the agent finishes the store file when it ends.
    EXPECT_EQ(agent->Close(60000), 0);

    fs::path manifest = rt.dir / "manifest.json";
    WriteFile(manifest, psttest::ManifestJson("Top of Outlook data file", folders));
    fs::path store = out / "KINDS.pst";
    // Each reader gets a folder of its own, and a failure is only noted, so one run shows the
    // result of all three.
    for (const char* reader : {"pypff", "pffexport", "readpst"}) {
        fs::path check = rt.dir / (std::string("check-") + reader);
        fs::create_directory(check);
        std::string text;
        int rc = RunCommand("/usr/bin/python3 " + Quote(psttest::CheckerScript()) + " " + reader + " " +
                                Quote(store.string()) + " " + Quote(manifest.string()) + " " + Quote(check.string()),
                            &text);
        EXPECT_EQ(rc, 0) << reader << ":\n" << text;
    }
    std::string text;
    int rc = RunCommand("/usr/bin/python3 " + Quote(std::string(MM_AGENT_TEST_DIR) + "/check_agent_kinds.py") + " " +
                            Quote(store.string()) + " " + Quote(msgs.string()) + " " +
                            Quote((rt.dir / "kinds").string()),
                        &text);
    EXPECT_EQ(rc, 0) << text;
}

// A message file too big to be read whole: its attachment stays in the exchange file while the
// agent writes it, and the store, the item file and the EML copy still hold every byte.
TEST(AgentChannel, AnAttachmentOfManyMegabytesIsWrittenWhole) {
    REQUIRE_OUTSIDE_READERS("python3:pypff", "python3:olefile");
    PrivateRuntime rt;
    // 9 << 20 is 9,437,184 bytes, a multiple of 3, so the base64 text needs no padding and the
    // encoder below has no branch for it.
    std::string bytes(9 << 20, '\0');
    uint64_t x = 88172645463325252ull;
    // A fixed seed gives the same bytes in every run. They follow no short pattern, so a block
    // that is lost, doubled or put in the wrong place changes the result.
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x);
    }
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // 57 bytes make 76 digits, the longest base64 line that MIME allows. The last line is shorter:
    // 36 bytes remain, which make 48 digits.
    for (size_t i = 0; i < bytes.size(); i += 57) {
        for (size_t j = i; j < std::min(bytes.size(), i + 57); j += 3) {
            // Reading j + 1 and j + 2 stays inside the data because both 57 and the total size are
            // multiples of 3.
            uint32_t v = uint32_t(uint8_t(bytes[j])) << 16 | uint32_t(uint8_t(bytes[j + 1])) << 8 |
                         uint8_t(bytes[j + 2]);
            for (int k = 18; k >= 0; k -= 6) b64 += a[(v >> k) & 63];
        }
        b64 += '\n';
    }
    ASSERT_EQ(bytes.size() % 3, 0u);
    std::string message =
        "From: Sender <sender@example.com>\nTo: r@example.com\nSubject: Nine megabytes\n"
        "Date: Tue, 01 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee the file.\n"
        "--b\nContent-Type: application/octet-stream; name=big.bin\n"
        "Content-Disposition: attachment; filename=big.bin\nContent-Transfer-Encoding: base64\n\n" +
        b64 + "--b--\n";
    fs::path mbox = rt.dir / "big.mbox";
    // The first line only separates messages in the mailbox and is not part of the message. No
    // line of the message itself starts with "From " and a space, so nothing has to be quoted.
    WriteFile(mbox, "From sender@example.com Tue Dec  1 10:00:00 2026\n" + message);
    fs::path check = rt.dir / "check";
    fs::create_directory(check);
    // The checker compares a saved file with this folder, which holds the attachment's bytes and
    // the number of attachments to expect.
    WriteFile(check / "att-0.bin", bytes);
    WriteFile(check / "count", "1");
    const std::string checker = std::string(MM_AGENT_TEST_DIR) + "/../items/check_streamed.py";

    fs::path out = rt.dir / "pst";
    fs::create_directory(out);
    int rc = -1;
    std::string log = Client("--mbox " + Quote(mbox.string()) + " --pst " + Quote(out.string()) + " --store big", &rc);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("items written: 1, refused: 0"), std::string::npos) << log;
    std::string text;
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(checker) + " pst " + Quote((out / "BIG.pst").string()) + " " +
                             Quote(check.string()),
                         &text),
              0)
        << text;
    EXPECT_NE(text.find("1 attachments match"), std::string::npos) << text;

    // The store was checked above; these codes give the MSG file and the plain message copy.
    for (int code : {3, 1024}) {
        fs::path dir = rt.dir / ("out" + std::to_string(code));
        log = Client(
            "--mbox " + Quote(mbox.string()) + " --save-as " + std::to_string(code) + " --out " + Quote(dir.string()),
            &rc);
        ASSERT_EQ(rc, 0) << log;
        EXPECT_NE(log.find("items written: 1, refused: 0"), std::string::npos) << log;
    }
    text.clear();
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(checker) + " msg " + Quote((rt.dir / "out3" / "1.msg").string()) +
                             " " + Quote(check.string()),
                         &text),
              0)
        << text;
    EXPECT_NE(text.find("1 attachments match"), std::string::npos) << text;
    // The copy must equal the message byte for byte: the separator line is gone, and the bare line
    // feeds have not become CRLF.
    EXPECT_EQ(ReadFile(rt.dir / "out1024" / "1.eml"), message);
    EXPECT_TRUE(rt.NoScratchStoreLeft());
}

// Starts an agent under a low file-size limit and writes items until one is refused. The refusal
// must come as an ordinary answer of 0 with a note that gives the system's reason, not as a lost
// connection. Afterwards the store must hold exactly the items that were answered with 1.
TEST(AgentChannel, AStoreWriteThatFailsIsAnsweredNoWithItsReason) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    PrivateRuntime rt;
    fs::path out = rt.dir / "out", work = rt.dir / "work";
    fs::create_directory(out);
    fs::create_directory(work);
    // The agent may grow no file past 2 MB (it inherits the limit, and SIGXFSZ ignored, so
    // that the write fails with EFBIG): the store fills up after a few items. This process
    // keeps its own limit.
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    struct rlimit low = was;
    low.rlim_cur = 2 << 20;
    auto oldXfsz = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    std::string err;
    std::string title = "<GUID>" + mm::NewGuidText();
    auto agent = channel::PeerProcess::Start(Bin("OutlookAgent"), {title}, title, 20000, &err);
    // The limit is put back before the start is judged, so a failed start does not leave it on the
    // tests that follow in this process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
    ::signal(SIGXFSZ, oldXfsz);
    ASSERT_TRUE(agent) << err;
    fs::path exchange;
    ASSERT_TRUE(AgentExchangeFolder(title, exchange, &err)) << err;
    AGENT_OPEN_STORE_REQUEST open;
    open.targetFolder = out.string();
    open.storeFileName = "full";
    auto ob = open.Encode();
    ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_OPEN_STORE, ob.data(), ob.size(), &err), 1) << err;
    AGENT_SELECT_FOLDER_REQUEST sel;
    sel.folderPath = "Inbox\\";
    auto sb = sel.Encode();
    ASSERT_EQ(SendRecord(agent->Channel(), AGENT_CMD_SELECT_FOLDER, sb.data(), sb.size(), &err), 1) << err;

    // Items of about 100 KB each, until the agent refuses one.
    std::string body;
    for (int line = 0; body.size() < 100 * 1024; ++line) body += "line " + std::to_string(line) + " of a long body\r\n";
    AGENT_WRITE_ITEM_REQUEST w;
    w.workingFolder = work.string() + "/";
    auto wb = w.Encode();
    std::vector<std::string> saved;
    std::string refusedNote;
    int32_t answer = 1;
    // One body has at least 102,400 bytes and 2 MB hold about 20 of those, so 60 rounds are more
    // than enough to reach the limit while still ending the loop if no refusal comes.
    for (int i = 1; i <= 60 && answer == 1; ++i) {
        std::string subject = "item " + std::to_string(i);
        PutItem(work, exchange, "Subject: " + subject + "\r\nContent-Type: text/plain\r\n\r\n" + body, subject);
        std::vector<std::string> notes;
        // Notes arrive while Send waits for the answer. The size is tested first, because decoding
        // a shorter reply would read past its end.
        auto onReply = [&](uint32_t code, const uint8_t* data, uint32_t size) {
            if (code == AGENT_REPLY_ITEM_NOTE && size >= AGENT_ITEM_NOTE_REPLY::kSize)
                notes.push_back(AGENT_ITEM_NOTE_REPLY::Decode(data).text);
        };
        // Reset before each request, so the 1 of the item before cannot pass for an answer to this
        // one.
        answer = -1;
        ASSERT_EQ(
            agent->Channel().Send(AGENT_CMD_WRITE_ITEM, wb.data(), uint32_t(wb.size()), onReply, &answer, {}, &err),
            channel::Status::Ok)
            << subject << ": " << err;
        ASSERT_TRUE(answer == 0 || answer == 1) << subject;
        if (answer == 1) saved.push_back(subject);
        // The loop stops at the first refusal, so the notes gathered up to then include the reason
        // for it.
        for (const auto& n : notes) refusedNote += n + "\n";
    }
    ASSERT_EQ(answer, 0) << "the store never filled up";
    std::cout << "note: " << saved.size() << " items saved before the store filled up\n";
    EXPECT_GE(saved.size(), 3u) << "the first items fit";
    // The reason comes from the writing thread, or from the item's own commit when the
    // writing thread failed before it.
    EXPECT_EQ(refusedNote.rfind("cannot save the item: ", 0), 0u) << refusedNote;
    // Compares with the system's own text for EFBIG, so the real cause has to come through and not
    // just a general message.
    EXPECT_NE(refusedNote.find(std::strerror(EFBIG)), std::string::npos) << refusedNote;
    // Only the store's content is judged after this, so the exit code is left unchecked.
    agent->Close(60000);

    // Every item answered 1 is in the store, and no other.
    std::string text;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c " +
                             Quote("import pypff,sys; f=pypff.file(); f.open(sys.argv[1]); "
                                   "t=[s for s in f.root_folder.sub_folders if s.name=='Top of Outlook data file'][0]; "
                                   "i=[s for s in t.sub_folders if s.name=='Inbox'][0]; "
                                   "print('\\n'.join(sorted(i.get_sub_message(k).subject "
                                   "for k in range(i.number_of_sub_messages))))") +
                             " " + Quote((out / "FULL.pst").string()),
                         &text),
              0)
        << text;
    // Sorted as text to match the script, which puts "item 10" before "item 2" as well.
    std::sort(saved.begin(), saved.end());
    std::string expected;
    for (const auto& s : saved) expected += s + "\n";
    // The script's print adds a line end after the last subject, so each expected line has one
    // too. Equality shows both that no confirmed item is lost and that the refused one left no
    // trace.
    EXPECT_EQ(text, expected);
}
