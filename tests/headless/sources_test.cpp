// Every save route headless on outside input: an Outlook for Mac archive and a PST store
// saved by bench/save_job (through the archive converter's and the store reader's own
// routes) and the store by bench/pstsave, to every output type offered for mailboxes; each
// output read back by the outside readers the other routes' tests use (Python's email and
// mailbox modules, pypff and readpst, olefile, pdftotext, LibreOffice, unzip, undbx, a
// private Dovecot through imaplib).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dovecot_harness.h"
#include "../common/file_text.h"
#include "tests/common/outside_readers.h"

namespace fs = std::filesystem;
using mmtest::DovecotServer;
using mmtest::ShellQuote;

namespace {

const fs::path kBin = MM_BIN_DIR;
const fs::path kHere = MM_HEADLESS_TEST_DIR;

struct ShellRun {
    int status = -1;
    std::string out;
};

ShellRun Shell(const std::string& cmd, const fs::path& outFile) {
    ShellRun r;
    int s = std::system((cmd + " > " + ShellQuote(outFile.string()) + " 2>&1").c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = mm::test::ReadWholeFile(outFile);
    return r;
}

std::string Field(const std::string& out, const std::string& name) {
    std::smatch m;
    if (std::regex_search(out, m, std::regex("(^|\n)" + name + ": ([^\n]*)"))) return m[2];
    return {};
}

// The source of a case and the program that saves it.
enum class Source { Archive, Store };
enum class Program { SaveJob, PstSave };

struct Case {
    Source source;
    Program program;
    std::string type;
};

std::string Name(const Case& c) {
    return std::string(c.source == Source::Archive ? "Archive" : "Store") +
           (c.program == Program::SaveJob ? "SaveJob" : "PstSave") + "_" + c.type;
}

void PrintTo(const Case& c, std::ostream* os) { *os << Name(c); }

// Subjects of mail items each source holds, which every output must show.
const std::vector<std::string> kArchiveSubjects = {"Quarterly report", "Plain note", "Lost attachment"};
const std::vector<std::string> kStoreSubjects = {"Plain hello", "Alternative bodies", "Report attached"};
// How many items each source holds (the archive: mail, contacts, events, tasks and notes).
constexpr int kArchiveItems = 13;
constexpr int kStoreItems = 3;

class HeadlessSources : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        // A short private folder: the agent's channel socket lives below it.
        char dir[] = "/tmp/mm-headless-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        s_work = new fs::path(dir);
        fs::create_directories(*s_work / "config" / "MailMigrator");
        fs::create_directories(*s_work / "runtime");
        fs::permissions(*s_work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The archive fixture.
        ShellRun a = Shell("/usr/bin/python3 " + ShellQuote(OLM_FIXTURE) + " " +
                               ShellQuote((*s_work / "archive.olm").string()) + " standard",
                           *s_work / "fixture.out");
        ASSERT_EQ(a.status, 0) << a.out;
        // The store fixture: three messages of the mail fixtures, written into a store.
        std::string mbox;
        for (const char* name : {"01-plain.eml", "02-alternative-crlf.eml", "04-mixed-attachments.eml"}) {
            std::string data = mm::test::ReadWholeFile(fs::path(MM_TEST_DATA) / "eml" / name);
            mbox += "From MAILER-DAEMON Thu Jan  1 00:00:00 2024\n";
            std::istringstream lines(data);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("From ", 0) == 0) line = ">" + line;
                mbox += line + "\n";
            }
            mbox += "\n";
        }
        mm::test::WriteWholeFile(*s_work / "store.mbox", mbox);
        ShellRun s = Shell(ShellQuote((kBin / "mbox_to_pst").string()) + " " +
                               ShellQuote((*s_work / "store.mbox").string()) + " " +
                               ShellQuote((*s_work / "store.pst").string()),
                           *s_work / "fixture.out");
        ASSERT_EQ(s.status, 0) << s.out;
    }
    static void TearDownTestSuite() {
        s_server.reset();
        if (s_work) {
            std::error_code ec;
            fs::remove_all(*s_work, ec);
            delete s_work;
            s_work = nullptr;
        }
    }

    // The outside reader the case needs and does not find, "" when every one is there; starts the server for imap.
    static std::string MissingReader(const Case& c) {
        using mm::test::MissingOutsideReader;
        const std::string& t = c.type;
        std::string missing = MissingOutsideReader({"/usr/bin/python3"});
        if (missing.empty() && t == "pst") missing = MissingOutsideReader({"python3:pypff", "readpst"});
        if (missing.empty() && t == "msg") missing = MissingOutsideReader({"python3:olefile"});
        if (missing.empty() && (t == "rtf" || t == "doc" || t == "pdf" || t == "docx"))
            missing = MissingOutsideReader({"soffice"});
        if (missing.empty() && t == "pdf") missing = MissingOutsideReader({"pdftotext"});
        if (missing.empty() && t == "docx") missing = MissingOutsideReader({"unzip"});
        if (missing.empty() && t == "dbx") missing = MissingOutsideReader({"undbx"});
        if (missing.empty() && t == "imap") {
            if (!s_server) s_server = std::make_unique<DovecotServer>('.');
            if (!s_server->Running()) missing = "Dovecot (" + s_server->StartError() + ")";
        }
        return missing;
    }

    static fs::path* s_work;
    static std::unique_ptr<DovecotServer> s_server;
};

fs::path* HeadlessSources::s_work = nullptr;
std::unique_ptr<DovecotServer> HeadlessSources::s_server;

TEST_P(HeadlessSources, EveryItemReadsBackWithTheOutsideReaders) {
    const Case c = GetParam();
    if (!fs::exists(kBin / "OutlookAgent")) GTEST_SKIP() << "no OutlookAgent";
    const std::string missing = MissingReader(c);
    REQUIRE_OUTSIDE_READER(missing.empty(), missing);
    const fs::path work = *s_work / Name(c);
    fs::remove_all(work);
    const fs::path dest = work / "out";
    const fs::path oeStore = work / "oe";
    fs::create_directories(dest);
    fs::create_directories(oeStore);
    const std::string user = "u" + std::to_string(::getpid()) + std::to_string(std::rand() % 100000);
    std::string settings = "[Office]\nIdleStopSeconds=5\n";
    if (c.type == "imap")
        settings += "[Imap]\nTrustedCaFile=" + s_server->CaFile() + "\nConnectTimeoutSeconds=20\nIoTimeoutSeconds=60\n";
    mm::test::WriteWholeFile(work / "config" / "MailMigrator" / "settings.ini", settings);

    const std::string source = (*s_work / (c.source == Source::Archive ? "archive.olm" : "store.pst")).string();
    std::string cmd = "cd " + ShellQuote(work.string()) +
                      " && XDG_CONFIG_HOME=" + ShellQuote((work / "config").string()) +
                      " XDG_RUNTIME_DIR=" + ShellQuote((*s_work / "runtime").string()) +
                      " XDG_STATE_HOME=" + ShellQuote((work / "state").string()) +
                      " MM_IMAP_PASSWORD=" + ShellQuote(DovecotServer::Password()) + " ";
    const std::string destArg = c.type == "dbx" ? "Local Folders" : dest.string();
    if (c.program == Program::SaveJob)
        cmd += ShellQuote((kBin / "save_job").string()) + " --type " + c.type + " --dest " + ShellQuote(destArg);
    else
        cmd += ShellQuote((kBin / "pstsave").string()) + " " + ShellQuote(source) + " --type " + c.type + " --dest " +
               ShellQuote(destArg);
    if (c.type == "dbx") cmd += " --oe-store " + ShellQuote(oeStore.string()) + " --oe-folder 1";
    if (c.type == "imap")
        cmd += " --imap-host 127.0.0.1 --imap-port " + std::to_string(s_server->TlsPort()) + " --imap-login " + user;
    if (c.program == Program::SaveJob) cmd += " " + ShellQuote(source);
    const ShellRun r = Shell(cmd, work / "job.out");
    // The archive's "Lost attachment" refers to an attachment the archive does not hold: the
    // item is saved without it, counted as saved, and a note names both; the job does not
    // end as a success.
    const bool lostAttachment = c.source == Source::Archive;
    ASSERT_EQ(r.status, lostAttachment ? 1 : 0) << r.out;
    if (lostAttachment) EXPECT_NE(r.out.find("item \"Lost attachment\""), std::string::npos) << r.out;
    const std::string saved = Field(r.out, c.program == Program::SaveJob ? "saved" : "items saved");
    const int items = c.source == Source::Archive ? kArchiveItems : kStoreItems;
    EXPECT_EQ(saved, std::to_string(items)) << r.out;
    EXPECT_EQ(Field(r.out, c.program == Program::SaveJob ? "failed" : "items failed"), "0") << r.out;

    // What the outside readers find: one line per item.
    std::string read = "/usr/bin/python3 " + ShellQuote((kHere / "read_back.py").string()) + " " + c.type + " " +
                       ShellQuote((c.type == "dbx" ? oeStore : dest).string());
    if (c.type == "imap")
        read += " " + std::to_string(s_server->TlsPort()) + " " + ShellQuote(s_server->CaFile()) + " " + user + " " +
                ShellQuote(DovecotServer::Password());
    const ShellRun back = Shell(read, work / "read.out");
    ASSERT_EQ(back.status, 0) << back.out;
    std::vector<std::string> lines;
    std::istringstream in(back.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), size_t(items)) << back.out.substr(0, 3000);
    for (const std::string& subject : c.source == Source::Archive ? kArchiveSubjects : kStoreSubjects) {
        size_t found = 0;
        for (const std::string& line : lines) found += line.find(subject) != std::string::npos;
        EXPECT_EQ(found, 1u) << subject << " in\n" << back.out.substr(0, 3000);
    }
}

std::vector<Case> AllCases() {
    const char* types[] = {"eml",   "mbox", "pst", "msg",  "txt", "rtf", "html",
                           "mhtml", "pdf",  "doc", "docx", "dbx", "imap"};
    std::vector<Case> out;
    for (const char* t : types) out.push_back({Source::Archive, Program::SaveJob, t});
    for (const char* t : types) out.push_back({Source::Store, Program::SaveJob, t});
    for (const char* t : types) out.push_back({Source::Store, Program::PstSave, t});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryType, HeadlessSources, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param); });

}  // namespace
