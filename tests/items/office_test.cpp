// DOC and RTF renderings read back by LibreOffice, and the converter keeping
// one office running across many saves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "loopback_listener.h"
#include "test_util.h"
#include "tests/common/outside_readers.h"

using namespace items_test;

namespace {

// A fixture that cannot be imported is recorded as a failure and replaced by an empty message, so
// callers use the result without testing it and the test body runs on.
mapi::Message Load(const std::string& name) {
    auto m = items::ImportEmlFile(DataDir() / "items" / name);
    EXPECT_TRUE(m) << name;
    return m ? std::move(*m) : mapi::Message{};
}

class OfficeTest : public ::testing::Test {
protected:
    // Expected "Sent" lines in these tests are literal clock times, so the process time zone is
    // set to UTC before each test body; tzset makes the C library take up the changed variable.
    void SetUp() override {
        REQUIRE_OUTSIDE_READER(items::OfficeConverter::Available(), "LibreOffice");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Text of a document as LibreOffice reads it.
    std::string TextOf(items::OfficeConverter& office, const std::filesystem::path& doc) {
        // The name is built from the stem alone, so item.doc and item.rtf both map to
        // item-as-text.txt. Within one test the later conversion has to replace the earlier text,
        // or the checks would read the wrong document.
        auto txt = scratch_ / (doc.stem().string() + "-as-text.txt");
        std::string err;
        // An EXPECT and not an ASSERT, since a fatal gtest assertion cannot be used in a function
        // that returns a value; after a failure the read below still runs.
        EXPECT_TRUE(office.Convert(doc, txt, &err)) << err;
        return OneLine(ReadFile(txt));
    }
    // Googletest builds a new fixture object per test, so tests do not see each other's files.
    // Converters are locals of the test body and are destroyed before this member, which means the
    // office is gone before its working folder is.
    ScratchDir scratch_;
};

}  // namespace

TEST_F(OfficeTest, DocAndRtfOpenWithHeaderLinesAndBody) {
    // Held by pointer so the test can end the converter halfway through and then look at what is
    // left. The reference below must not be used after the reset.
    auto converter = std::make_unique<items::OfficeConverter>(scratch_.path());
    items::OfficeConverter& office = *converter;
    mapi::Message m = Load("html_inline.eml");
    std::string err;
    ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsDoc, scratch_ / "item.doc", &office, &err)) << err;
    EXPECT_EQ(ReadFile(scratch_ / "item.doc").substr(0, 4), "\xD0\xCF\x11\xE0");  // a Word 97 compound file
    int pid = office.ServerProcessId();
    // A positive id matters for the group signal at the end: with 0, ::kill(-pid, ...) would
    // address the test's own process group, and with -1 it would address process 1.
    ASSERT_GT(pid, 0);

    std::string docText = TextOf(office, scratch_ / "item.doc");
    // Each phrase is searched on its own, so layout and order are not checked. The fixture also
    // carries an inline logo.png, but the Attachments line is expected to name only the PDF.
    for (const char* want : {"From: Jürgen Müller <juergen@example.de>", "Sent: Wednesday, March 4, 2020 8:30 AM",
                             "To: Bob Builder <bob@example.org>", "Subject: Bericht für März ✓",
                             "Attachments: Bericht März 2020.pdf", "Hallo Bob, hier ist der Bericht für März."})
        EXPECT_NE(docText.find(want), std::string::npos) << want << "\nin: " << docText;

    // RTF itself needs no office, as the render tests save it with a null converter; here the
    // office only reads the file back, which adds one more request to the same process.
    ASSERT_TRUE(items::SaveItemAs(Load("charsets.eml"), items::kSaveAsRtf, scratch_ / "item.rtf", &office, &err));
    std::string rtfText = TextOf(office, scratch_ / "item.rtf");
    for (const char* want :
         {"From: Иван <ivan@example.ru>", "To: bob@example.org", "Subject: Тест", "Привет, это тест."})
        EXPECT_NE(rtfText.find(want), std::string::npos) << want << "\nin: " << rtfText;

    // The same office served every request, and it ends with the converter.
    EXPECT_EQ(office.ServerProcessId(), pid);
    // Destruction must wait until the office has ended and been reaped, because the next check is
    // made once and a zombie would still count as existing.
    converter.reset();
    // Signal 0 delivers nothing and only asks whether the target exists. The negative id names the
    // whole process group, so a helper left behind by the office fails the check as well.
    EXPECT_NE(::kill(-pid, 0), 0) << "office still running after the converter ended";
}

TEST_F(OfficeTest, PdfAndDocxDocumentsOfAnItem) {
    items::OfficeConverter office(scratch_.path());
    mapi::Message m = Load("simple.eml");
    std::string err;
    // No format code is passed, so the target's extension has to select the format: .docx and .pdf
    // are written, .odp is refused below.
    ASSERT_TRUE(items::SaveItemAsDocument(m, scratch_ / "item.docx", office, &err)) << err;
    std::string docx = TextOf(office, scratch_ / "item.docx");
    EXPECT_NE(docx.find("Subject: RE: Quarterly report"), std::string::npos) << docx;
    EXPECT_NE(docx.find("the quarterly figures are in. Grüße!"), std::string::npos) << docx;

    ASSERT_TRUE(items::SaveItemAsDocument(m, scratch_ / "item.pdf", office, &err)) << err;
    if (mm::test::UseOutsideReader(mm::test::HaveOutsideReader("pdftotext"), "pdftotext")) {
        std::string out;
        // The final "-" makes pdftotext print to standard output, where RunCommand collects it, so
        // no text file is needed.
        ASSERT_EQ(RunCommand("/usr/bin/pdftotext " + Quote((scratch_ / "item.pdf").string()) + " -", &out), 0);
        out = OneLine(out);
        EXPECT_NE(out.find("From: Alice Example <alice@example.com>"), std::string::npos) << out;
        EXPECT_NE(out.find("the quarterly figures are in. Grüße!"), std::string::npos) << out;
    }
    EXPECT_FALSE(items::SaveItemAsDocument(m, scratch_ / "item.odp", office, &err));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "item.odp"));
}

TEST_F(OfficeTest, HostileHtmlFetchesNothingWhenConverted) {
    // The listener has to be up before the message is built, because its port is written into the
    // addresses the message would fetch.
    Listener listener;
    std::string port = std::to_string(listener.port());
    std::string eml = ReadFile(DataDir() / "items" / "hostile.eml");
    for (size_t p; (p = eml.find("127.0.0.1:9/")) != std::string::npos;) eml.replace(p, 12, "127.0.0.1:" + port + "/");
    mapi::Message m = items::ImportEml(eml);
    items::OfficeConverter office(scratch_.path());
    std::string err;
    ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsDoc, scratch_ / "hostile.doc", &office, &err)) << err;
    // Finding the visible text shows that the body really was converted; with an empty document,
    // zero hits would prove nothing.
    EXPECT_NE(TextOf(office, scratch_ / "hostile.doc").find("Visible text stays."), std::string::npos);
    EXPECT_EQ(listener.hits(), 0);

    // The office itself has no network: a page handed to it unsanitised fetches nothing either.
    ASSERT_TRUE(items::OfficeConverter::WithoutNetwork()) << "this system allows no network namespace";
    // Three routes to a remote file, an image, a CSS background and a linked stylesheet, go
    // straight to Convert without passing through the item renderer.
    WriteFile(scratch_ / "raw.html", "<html><body><p>raw page</p><img src=\"http://127.0.0.1:" + port +
                                         "/remote.png\"><p style=\"background:url(http://127.0.0.1:" + port +
                                         "/bg.png)\">styled</p><link rel=stylesheet href=\"http://127.0.0.1:" + port +
                                         "/s.css\"></body></html>");
    // Keep raw.doc first: the raw.pdf round reads its text from raw.doc, which must exist by then.
    for (const char* out : {"raw.doc", "raw.pdf", "raw.docx"}) {
        ASSERT_TRUE(office.Convert(scratch_ / "raw.html", scratch_ / out, &err)) << err;
        EXPECT_NE(TextOf(office, scratch_ / (std::string(out) == "raw.pdf" ? "raw.doc" : out)).find("raw page"),
                  std::string::npos);
    }
    EXPECT_EQ(listener.hits(), 0) << "the office reached the network";

    // The listener does count what reaches it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listener.port()));
    // A plain connection to the address and port named in the pages. Without it, a listener that
    // never counts would satisfy both zero checks above.
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    // The connection may be counted a little after connect returns, so the count is polled for up
    // to 100 × 50 ms, about 5 seconds.
    for (int i = 0; i < 100 && listener.hits() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(listener.hits(), 0) << "the listener cannot tell whether anything was fetched";
}

TEST_F(OfficeTest, FailuresAreReportedAndLeaveNoFile) {
    items::OfficeConverter office(scratch_.path());
    std::string err;
    EXPECT_FALSE(office.Convert(scratch_ / "missing.html", scratch_ / "out.doc", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "out.doc"));
    WriteFile(scratch_ / "in.html", "<p>x</p>");
    // Cleared before each further attempt, so a message left from the previous failure cannot
    // satisfy the next check.
    err.clear();
    EXPECT_FALSE(office.Convert(scratch_ / "in.html", scratch_ / "out.xyz", &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    EXPECT_FALSE(office.Convert(scratch_ / "in.html", scratch_ / "no-folder" / "out.doc", &err));
    EXPECT_FALSE(err.empty());
    // The converter must report the missing target folder and not create it.
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "no-folder"));
}

namespace {

// The process ids of the office's process group.
std::vector<pid_t> GroupMembers(pid_t pgid) {
    std::vector<pid_t> members;
    // The office leads its own process group, so its process id is also the group id compared
    // here. The result is a snapshot; a caller waiting for the group to end has to ask again.
    ForEachProcess([&](const ProcessStat& p) {
        if (p.group == pgid) members.push_back(p.pid);
    });
    return members;
}

}  // namespace

TEST_F(OfficeTest, AnOfficeThatHangsOrDiesFailsOnlyTheItemInFlight) {
    items::OfficeOptions options;
    // A stopped office never answers, so the "hangs" case can end only through this limit.
    options.requestTimeout = std::chrono::seconds(8);
    items::OfficeConverter office(scratch_.path(), options);
    WriteFile(scratch_ / "in.html", "<html><body><p>Hello office</p></body></html>");
    std::string err;
    // Starts the first office and proves the input converts, so the failures below come from the
    // state of the office and not from the file.
    ASSERT_TRUE(office.Convert(scratch_ / "in.html", scratch_ / "0.pdf", &err)) << err;
    struct Case {
        const char* name;
        bool killDuringRequest;
    };
    for (const Case& c : {Case{"hangs", false}, Case{"dies", true}}) {
        SCOPED_TRACE(c.name);
        pid_t pid = office.ServerProcessId();
        ASSERT_GT(pid, 0);
        ::kill(-pid, SIGSTOP);  // the office stops answering
        // Convert blocks, so the kill has to come from another thread. The office is already
        // stopped, which keeps it from finishing the request before SIGKILL arrives; that signal
        // works on stopped processes too.
        std::thread killer;
        if (c.killDuringRequest) killer = std::thread([pid] { ::kill(-pid, SIGKILL); });
        auto start = std::chrono::steady_clock::now();
        err.clear();
        EXPECT_FALSE(office.Convert(scratch_ / "in.html", scratch_ / "1.pdf", &err));
        // In the "hangs" case no thread was started and joinable is false. In the other it must be
        // joined here, since destroying a joinable std::thread ends the program.
        if (killer.joinable()) killer.join();
        EXPECT_FALSE(err.empty());
        // A wide ceiling above the 8-second request limit: it checks that the wait is bounded, not
        // how long it takes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
        EXPECT_FALSE(std::filesystem::exists(scratch_ / "1.pdf"));
        // Killed processes leave /proc only once they are reaped, which on a busy machine may take a moment.
        const auto reapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!GroupMembers(pid).empty() && std::chrono::steady_clock::now() < reapDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(GroupMembers(pid).empty()) << "the failed office is ended";
        // The next item starts a new office and converts.
        ASSERT_TRUE(office.Convert(scratch_ / "in.html", scratch_ / "2.pdf", &err)) << err;
        EXPECT_NE(office.ServerProcessId(), pid);
        std::filesystem::remove(scratch_ / "2.pdf");
    }
    // One start for the first conversion and one after each of the two cases: 1 + 2 = 3.
    EXPECT_EQ(office.StartCount(), 3);
}

TEST_F(OfficeTest, TheOfficeStopsWhenIdleAndOffersNoSocketToOthers) {
    items::OfficeOptions options;
    // The socket checks need a living office, so they follow the conversion directly; slow steps
    // put in between could outlast these 2 seconds.
    options.idleStop = std::chrono::seconds(2);
    items::OfficeConverter office(scratch_.path(), options);
    WriteFile(scratch_ / "in.html", "<html><body><p>Hello office</p></body></html>");
    std::string err;
    ASSERT_TRUE(office.Convert(scratch_ / "in.html", scratch_ / "1.doc", &err)) << err;
    pid_t pid = office.ServerProcessId();
    ASSERT_GT(pid, 0);

    // Every socket of the office is a local one whose file admits only this user.
    size_t sockets = 0;
    for (pid_t member : GroupMembers(pid)) {
        std::error_code ec;
        for (auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(member) + "/fd", ec)) {
            std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.rfind("socket:[", 0) != 0) continue;
            // For "socket:[12345]", 14 characters, the prefix takes 8 and substr(8, 14 - 9) leaves
            // "12345".
            std::string inode = target.substr(8, target.size() - 9);
            ++sockets;
            for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
                // The table is read through the member's own /proc entry because it shows that
                // process's network namespace, which may differ from the test's. Blanks around the
                // inode below keep it from matching part of a longer number.
                std::ifstream in("/proc/" + std::to_string(member) + "/net/" + table);
                std::string line;
                while (std::getline(in, line))
                    EXPECT_EQ(line.find(" " + inode + " "), std::string::npos) << "a network socket: " << line;
            }
        }
    }
    // Without at least one socket seen, the loop above would pass having checked nothing.
    EXPECT_GT(sockets, 0u);
    std::ifstream unixTable("/proc/" + std::to_string(pid) + "/net/unix");
    std::string line;
    bool sawPipe = false;
    while (std::getline(unixTable, line)) {
        // A socket bound to a file has its path at the end of the line; unnamed and abstract
        // sockets have no " /" and are skipped.
        auto slash = line.find(" /");
        if (slash == std::string::npos || line.find("OSL_PIPE_" + std::to_string(::getuid())) == std::string::npos)
            continue;
        std::string path = line.substr(slash + 1);
        struct stat st {};
        // The name test is only a substring match: for user 1000 it also accepts a name containing
        // OSL_PIPE_10001. The owner check drops such files, and a failed stat drops paths that
        // cannot be looked up.
        if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        sawPipe = true;
        // Linux asks for write permission on the socket file to connect. Mode 0755 & 0022 gives 0
        // and passes; 0777 & 0022 gives 0022 and fails.
        EXPECT_EQ(st.st_mode & 0022, 0u) << path << " can be written by others";
    }
    EXPECT_TRUE(sawPipe);

    // Idle: the office ends by itself, and the next conversion starts one again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (office.ServerProcessId() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(office.ServerProcessId(), -1);
    // Checked once, without polling: when the converter reports -1, the whole group must already
    // be gone.
    EXPECT_TRUE(GroupMembers(pid).empty());
    ASSERT_TRUE(office.Convert(scratch_ / "in.html", scratch_ / "2.doc", &err)) << err;
    EXPECT_EQ(office.StartCount(), 2);
}
