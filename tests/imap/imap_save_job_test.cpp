// Saving to a mail server through the headless save job (bench/save_job), checked against
// a real Dovecot with Python's imaplib and email modules: mailbox naming with the folder
// prefix and the AOL flattening, non-ASCII folder names, every message once with its
// headers, parts and date, uploads that survive kicked sessions, refused servers that
// never end in "Data has been saved.", and a password that never reaches a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "dovecot_harness.h"
#include "dovecot_suite.h"
#include "../common/file_text.h"

namespace fs = std::filesystem;
using mmtest::DovecotServer;
using mmtest::FakePlainServer;
using mmtest::Json;
using mmtest::ShellQuote;

namespace {

// One message of an MBOX with the header fields an upload must keep.
std::string Message(const std::string& id, const std::string& subject, const std::string& date, const std::string& body,
                    bool withDate = true) {
    std::string m =
        "From sender@example.com Mon Jan  1 00:00:00 2024\n"
        "Return-Path: <list-bounces@lists.example.org>\n"
        "Received: from mx.example.org (mx.example.org [192.0.2.10])\n\tby mail.example.net with ESMTPS id " +
        id + "\n\tfor <anna@example.net>; " + date +
        "\n"
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel1;\n"
        "\th=from:to:subject; bh=frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=;\n"
        "\tb=Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFy" +
        id +
        "\n"
        "List-Id: Project discussion <project.lists.example.org>\n"
        "List-Unsubscribe: <mailto:project-leave@lists.example.org>\n"
        "X-Mailer: Example Mail 9.1\n"
        "From: Bob Sender <bob@example.com>\n"
        "To: Anna <anna@example.net>\n"
        "Subject: " +
        subject + "\n";
    if (withDate) m += "Date: " + date + "\n";
    m += "Message-ID: <" + id +
         "@example.com>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b_" +
         id +
         "\"\n\n"
         "--b_" +
         id + "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body + "\n--b_" + id +
         "\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\nContent-Transfer-Encoding: base64\n\n"
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
         "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\n"
         "--b_" +
         id + "--\n";
    return m;
}

struct Fixture {
    // Mailbox files of the tree (relative path -> messages) and, per message, its source
    // text without the From_ line (what the upload must equal).
    std::map<std::string, std::vector<std::string>> files;
};

// The fixture tree: Inbox.mbox, Work/Projects.mbox, Work/Entwürfe.mbox (a non-ASCII folder),
// 日本語/メール.mbox.
Fixture MakeTree(const fs::path& root) {
    Fixture f;
    f.files["Inbox.mbox"] = {
        Message("in1", "Quarterly report", "Tue, 03 Mar 2020 09:15:00 +0530", "Numbers inside."),
        Message("in2", "=?UTF-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4=?=", "Wed, 04 Mar 2020 23:00:00 -0800", "Grüße ✈"),
        Message("in3", "Undated", "", "No date here.", false)};
    f.files["Work/Projects.mbox"] = {Message("pr1", "Project plan", "Fri, 06 Mar 2020 08:00:00 +0000", "Plan body."),
                                     Message("pr2", "Project budget", "Sat, 07 Mar 2020 08:00:00 +0100", "Budget.")};
    f.files
        ["Work/Entw\xC3\xBC"
         "rfe.mbox"] = {Message("en1", "Entwurf", "Sun, 01 Jan 2012 08:00:00 +0000", "Entwurf.")};
    f.files["\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB.mbox"] = {
        Message("jp1", "Japanese folder", "Mon, 02 Jan 2012 08:00:00 +0900", "本文")};
    for (auto& [rel, msgs] : f.files) {
        std::string all;
        for (auto& m : msgs) all += m;
        mm::test::WriteWholeFile(root / rel, all);
    }
    return f;
}

class SaveJobImapTest : public mmtest::DovecotSuite {
protected:
    void SetUp() override {
        DovecotSuite::SetUp();
        if (HasFatalFailure()) return;
        m_work = fs::current_path() / ("savejob-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_work);
        fs::create_directories(m_work / "config" / "MailMigrator");
        // A short private runtime folder: the agent's channel socket lives below it, and a
        // socket path may not be longer than 107 bytes.
        char runtime[] = "/tmp/mm-imap-XXXXXX";
        ASSERT_NE(::mkdtemp(runtime), nullptr);
        m_runtime = runtime;
        fs::create_directories(m_work / "dest");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_work, ec);
        if (!m_runtime.empty()) fs::remove_all(m_runtime, ec);
    }

    // The settings file the job reads: the test CA is trusted only through it.
    void TrustCa(const std::string& caFile, const std::string& more = "") {
        mm::test::WriteWholeFile(
            m_work / "config" / "MailMigrator" / "settings.ini",
            "[Imap]\nTrustedCaFile=" + caFile + "\nConnectTimeoutSeconds=20\nIoTimeoutSeconds=60\n" + more);
    }

    struct Result {
        int status = -1;
        std::string out;  // standard output and error
    };
    Result RunJob(const std::string& host, int port, const std::string& user, const std::string& password,
                  const std::vector<std::string>& extra, const std::vector<std::string>& sources) {
        std::string cmd = "cd " + ShellQuote(m_work.string()) +
                          " && XDG_CONFIG_HOME=" + ShellQuote((m_work / "config").string()) +
                          " XDG_RUNTIME_DIR=" + ShellQuote(m_runtime.string()) +
                          " XDG_STATE_HOME=" + ShellQuote((m_work / "state").string()) +
                          " MM_IMAP_PASSWORD=" + ShellQuote(password) + " " + ShellQuote(MM_SAVE_JOB) +
                          " --type imap --dest " + ShellQuote((m_work / "dest").string()) + " --imap-host " + host +
                          " --imap-port " + std::to_string(port) + " --imap-login " + ShellQuote(user);
        for (auto& e : extra) cmd += " " + ShellQuote(e);
        for (auto& s : sources) cmd += " " + ShellQuote(s);
        cmd += " > " + ShellQuote((m_work / "job.out").string()) + " 2>&1";
        Result r;
        if (std::getenv("MM_TEST_SHOW_COMMANDS")) std::printf("%s\n", cmd.c_str());
        r.status = mmtest::RunShell(cmd);
        r.out = mm::test::ReadWholeFile(m_work / "job.out");
        m_outputs += r.out;
        return r;
    }

    // Every file the job may have written: settings, logs, temporary and output folders
    // and the job's own output; none may hold the password.
    void ExpectPasswordNowhere(const std::string& password) {
        EXPECT_EQ(m_outputs.find(password), std::string::npos);
        for (const fs::path& top : {m_work, m_runtime}) {
            for (auto& e : fs::recursive_directory_iterator(top)) {
                if (!e.is_regular_file()) continue;
                EXPECT_EQ(mm::test::ReadWholeFile(e.path()).find(password), std::string::npos) << e.path();
            }
        }
        // The logs beside the program, when that folder was writable.
        fs::path logs = fs::path(MM_SAVE_JOB).parent_path() / "VodrelPanelLogs";
        if (fs::exists(logs)) {
            for (auto& e : fs::recursive_directory_iterator(logs)) {
                if (!e.is_regular_file()) continue;
                EXPECT_EQ(mm::test::ReadWholeFile(e.path()).find(password), std::string::npos) << e.path();
            }
        }
    }

    bool HaveAgent() const { return fs::exists(fs::path(MM_SAVE_JOB).parent_path() / "OutlookAgent"); }

    int Check(const DovecotServer& s, const std::string& user, const std::string& expect) {
        fs::path p = m_work / "expect.json";
        mm::test::WriteWholeFile(p, expect);
        return mmtest::CheckUploadFile(s, user, p.string());
    }

    fs::path m_work;
    fs::path m_runtime;
    std::string m_outputs;
};

const char kSaved[] = "ending: Data has been saved.\n";

}  // namespace

TEST_F(SaveJobImapTest, RefusedServersNeverEndInDataSaved) {
    fs::path tree = m_work / "tree";
    MakeTree(tree);
    FakePlainServer fake(FakePlainServer::Mode::NoStartTls);
    struct Case {
        const char* what;
        std::string host;
        int port;
        std::string ca;
        std::string password;
        const char* reason;
    } cases[] = {
        {"wrong password", "127.0.0.1", s_dot->TlsPort(), s_dot->CaFile(), "not-the-password", "uthentication"},
        {"closed port", "127.0.0.1", mmtest::FreeLoopbackPort(), s_dot->CaFile(), DovecotServer::Password(), "connect"},
        {"server without TLS", "127.0.0.1", fake.Port(), s_dot->CaFile(), DovecotServer::Password(), "TLS"},
        {"certificate of an unknown authority", "127.0.0.1", s_dot->TlsPort(), s_dot->OtherCaFile(),
         DovecotServer::Password(), "certificate"},
        {"certificate for another host", "localhost", s_dot->PlainPort(), s_dot->CaFile(), DovecotServer::Password(),
         "certificate"},
    };
    for (const Case& c : cases) {
        TrustCa(c.ca);
        Result r = RunJob(c.host, c.port, "anna", c.password, {}, {tree.string()});
        EXPECT_NE(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find(kSaved), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("nothing of"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
        // Nothing went up: every message of the tree counts as failed.
        EXPECT_NE(r.out.find("\nsaved: 0\n"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\nfailed: 7\n"), std::string::npos) << c.what << "\n" << r.out;
        std::printf("%s:\n%s\n", c.what, r.out.c_str());
    }
    std::string got = fake.Received();
    for (auto& ch : got) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(got.find("LOGIN"), std::string::npos) << got;
    EXPECT_EQ(got.find("AUTHENTICATE"), std::string::npos) << got;
    EXPECT_EQ(s_dot->MessageCount("anna", "INBOX"), 0);
    ExpectPasswordNowhere(DovecotServer::Password());
}

namespace {

// Every mailbox name of USER, decoded, as Dovecot lists them.
std::set<std::string> Mailboxes(const DovecotServer& s, const std::string& user) {
    fs::path out = s.Dir() / ("list-" + user + ".txt");
    mmtest::RunShell("doveadm -c " + ShellQuote(s.ConfigFile()) + " mailbox list -u " + ShellQuote(user) + " > " +
                     ShellQuote(out.string()));
    std::set<std::string> names;
    std::istringstream in(mm::test::ReadWholeFile(out));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

std::string Joined(const std::set<std::string>& names) {
    std::string out;
    for (auto& n : names) out += n + "\n";
    return out;
}

}  // namespace

namespace {

// The expected-upload list for check_upload.py: each message of the tree (as its own EML
// file with CR LF line ends, the From_ line left out) in the mailbox its file maps to.
std::string Expectation(const Fixture& f, const fs::path& emlDir, const std::vector<std::string>& mailboxes,
                        const std::function<std::string(const std::string&)>& mailboxOf) {
    std::string json = "{\"mailboxes\": [";
    for (size_t i = 0; i < mailboxes.size(); ++i) json += (i ? ", " : "") + Json(mailboxes[i]);
    json += "], \"messages\": [";
    bool first = true;
    int n = 0;
    for (auto& [rel, msgs] : f.files) {
        for (const std::string& m : msgs) {
            std::string text = m.substr(m.find('\n') + 1);
            std::string crlf;
            for (char c : text) {
                if (c == '\n') crlf += '\r';
                crlf += c;
            }
            fs::path eml = emlDir / (std::to_string(++n) + ".eml");
            mm::test::WriteWholeFile(eml, crlf);
            json += std::string(first ? "" : ", ") + "{\"mailbox\": " + Json(mailboxOf(rel)) +
                    ", \"eml\": " + Json(eml.string()) + "}";
            first = false;
        }
    }
    return json + "]}";
}

std::string Replace(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

}  // namespace

TEST_F(SaveJobImapTest, TheTreeArrivesOnceUnderThePrefixOnBothDelimiters) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "tree";
    Fixture f = MakeTree(tree);
    for (DovecotServer* s : {s_dot.get(), s_slash.get()}) {
        const char d = s == s_dot.get() ? '.' : '/';
        const std::string user = d == '.' ? "tree-dot" : "tree-slash";
        TrustCa(s->CaFile());
        Result r = RunJob("127.0.0.1", d == '.' ? s->TlsPort() : s->PlainPort(), user, DovecotServer::Password(),
                          {"--folder-prefix", "Archive"}, {tree.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(kSaved), std::string::npos) << r.out;
        // A name holding the delimiter gets "_" in its place ("Inbox.mbox" on a "." server).
        auto name = [d](const std::string& n) { return Replace(n, d, '_'); };
        std::string top = "Archive" + std::string(1, d) + "tree";
        auto mailboxOf = [&](const std::string& rel) {
            std::string out = top;
            size_t start = 0;
            for (size_t slash = rel.find('/');; slash = rel.find('/', start)) {
                out += std::string(1, d) +
                       name(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
            return out;
        };
        std::set<std::string> want = {"INBOX", "Archive", top};
        for (auto& [rel, msgs] : f.files) {
            std::string box = mailboxOf(rel);
            want.insert(box);
            for (size_t p = box.find(d, top.size() + 1); p != std::string::npos; p = box.find(d, p + 1))
                want.insert(box.substr(0, p));
        }
        EXPECT_EQ(Mailboxes(*s, user), want) << Joined(Mailboxes(*s, user));
        std::vector<std::string> boxes(want.begin(), want.end());
        EXPECT_EQ(Check(*s, user, Expectation(f, m_work / ("eml-" + user), boxes, mailboxOf)), 0);
    }
    ExpectPasswordNowhere(DovecotServer::Password());
}

TEST_F(SaveJobImapTest, AnAolAccountGetsFlatMailboxes) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "tree";
    Fixture f = MakeTree(tree);
    TrustCa(s_dot->CaFile());
    // The AOL row's port is plain IMAP: the job must take STARTTLS there.
    Result r = RunJob("127.0.0.1", s_dot->PlainPort(), "aol", DovecotServer::Password(),
                      {"--folder-prefix", "Archive", "--imap-provider", "AOL"}, {tree.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kSaved), std::string::npos) << r.out;
    std::set<std::string> want = {
        "INBOX",
        "Archive",
        "Archive_tree",
        "Archive_tree_Inbox_mbox",
        "Archive_tree_Work",
        "Archive_tree_Work_Projects_mbox",
        "Archive_tree_Work_Entw\xC3\xBC"
        "rfe_mbox",
        "Archive_tree_\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "Archive_tree_\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB_mbox"};
    EXPECT_EQ(Mailboxes(*s_dot, "aol"), want) << Joined(Mailboxes(*s_dot, "aol"));
    auto mailboxOf = [](const std::string& rel) { return "Archive_tree_" + Replace(Replace(rel, '/', '_'), '.', '_'); };
    std::vector<std::string> boxes(want.begin(), want.end());
    EXPECT_EQ(Check(*s_dot, "aol", Expectation(f, m_work / "eml-aol", boxes, mailboxOf)), 0);
}

TEST_F(SaveJobImapTest, KickedSessionsLoseNothingAndDoubleNothing) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "big";
    Fixture f;
    std::string all;
    for (int i = 0; i < 150; ++i) {
        std::string id = "k" + std::to_string(i);
        std::string m = Message(id, "Message " + std::to_string(i), "Tue, 03 Mar 2020 09:15:00 +0000",
                                std::string(2000 + 97 * i, 'x'));
        f.files["Kick.mbox"].push_back(m);
        all += m;
    }
    mm::test::WriteWholeFile(tree / "Kick.mbox", all);
    TrustCa(s_dot->CaFile());
    const std::string user = "kicked";
    const std::string box = "big.Kick_mbox";
    // Kicks the session when the mailbox holds 20, 60 and 100 messages: the kick lands
    // between APPENDs or in the middle of one, whichever is running then. The job is held
    // (SIGSTOP) while doveadm kicks, so that a fast job cannot end before the third kick.
    const std::string dest = (m_work / "dest").string();
    auto jobPid = [&]() -> pid_t {
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = mm::test::ReadWholeFile(it->path() / "cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd.rfind(std::string(MM_SAVE_JOB) + " ", 0) == 0 && cmd.find(" " + dest + " ") != std::string::npos)
                return pid_t(std::stol(name));
        }
        return 0;
    };
    std::atomic<bool> done{false};
    std::atomic<int> kicks{0};
    std::thread kicker([&] {
        fs::path cur = s_dot->MailDir(user) / ".big.Kick_mbox";
        int next = 0;
        const int at[] = {20, 60, 100};
        while (!done && next < 3) {
            size_t n = 0;
            std::error_code ec;
            for (const char* sub : {"cur", "new"})
                for (auto it = fs::directory_iterator(cur / sub, ec); !ec && it != fs::directory_iterator();
                     it.increment(ec))
                    ++n;
            if (static_cast<int>(n) >= at[next]) {
                pid_t job = jobPid();
                if (job > 0) ::kill(job, SIGSTOP);
                // doveadm fails when no session is logged in at that moment (the job is
                // between connections): the kick is tried again shortly after.
                if (s_dot->Kick(user)) {
                    ++kicks;
                    ++next;
                }
                if (job > 0) ::kill(job, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Result r = RunJob("127.0.0.1", s_dot->TlsPort(), user, DovecotServer::Password(), {}, {tree.string()});
    done = true;
    kicker.join();
    EXPECT_EQ(kicks.load(), 3);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kSaved), std::string::npos) << r.out;
    EXPECT_EQ(s_dot->MessageCount(user, box), 150);
    auto mailboxOf = [&](const std::string&) { return box; };
    EXPECT_EQ(Check(*s_dot, user, Expectation(f, m_work / "eml-kick", {box}, mailboxOf)), 0);
}

// Stop while a message's answer is still on its way: the job ends early, and what it
// counts matches what the server holds: every message counted saved is there once, none
// is there twice, and none is there that was counted neither saved nor failed.
TEST_F(SaveJobImapTest, StopCountsWhatTheServerHolds) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "big";
    std::string all;
    const int total = 150;
    for (int i = 0; i < total; ++i)
        all += Message("s" + std::to_string(i), "Message " + std::to_string(i), "Tue, 03 Mar 2020 09:15:00 +0000",
                       std::string(3000 + 97 * i, 'y'));
    mm::test::WriteWholeFile(tree / "Stop.mbox", all);
    TrustCa(s_dot->CaFile());
    const std::string user = "stopped";
    Result r = RunJob("127.0.0.1", s_dot->TlsPort(), user, DovecotServer::Password(), {"--stop-after-polls", "60"},
                      {tree.string()});
    auto count = [&](const char* key) {
        size_t at = r.out.find(std::string("\n") + key + ": ");
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + std::strlen(key) + 3);
    };
    int saved = count("saved"), failed = count("failed");
    ASSERT_GE(saved, 0) << r.out;
    ASSERT_GE(failed, 0) << r.out;
    EXPECT_LT(saved + failed, total) << "the job did not stop early:\n" << r.out;
    std::set<std::string> ids;
    int files = 0;
    fs::path box = s_dot->MailDir(user) / ".big.Stop_mbox";
    for (const char* sub : {"cur", "new"}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(box / sub, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            ++files;
            std::string text = mm::test::ReadWholeFile(it->path());
            // The message's own id: "<s" digits "@example.com>".
            for (size_t at = text.find("<s"); at != std::string::npos; at = text.find("<s", at + 1)) {
                size_t end = text.find_first_not_of("0123456789", at + 2);
                if (end > at + 2 && end != std::string::npos && text.compare(end, 13, "@example.com>") == 0) {
                    ids.insert(text.substr(at, end - at));
                    break;
                }
            }
        }
    }
    EXPECT_EQ(static_cast<int>(ids.size()), files) << "a message arrived twice";
    EXPECT_GE(files, saved) << r.out;
    EXPECT_LE(files, saved + failed) << r.out;
}

// A message that begins with a UTF-8 byte-order mark, alone in a message file or first in an
// MBOX file, reaches every route with its header block first: Python's email module reads its
// Subject and From from the EML file, the MBOX file, the Outlook Express store (through undbx)
// and the server's copy.
TEST_F(SaveJobImapTest, AByteOrderMarkNeverStandsBeforeTheHeaders) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string headers =
        "From: Bob Sender <bob@example.com>\r\nTo: anna@example.net\r\nSubject: Marked message\r\n"
        "Date: Mon, 02 Jan 2006 15:04:05 +0000\r\n";
    mm::test::WriteWholeFile(m_work / "src" / "single.eml",
                             bom + headers + "Message-ID: <bom1@example.com>\r\n\r\nBody one.\r\n");
    mm::test::WriteWholeFile(m_work / "src" / "first.mbox",
                             bom + "From bob@example.com Mon Jan  2 15:04:05 2006\n" + headers +
                                 "Message-ID: <bom2@example.com>\n\nBody two.\n\n"
                                 "From carl@example.com Mon Jan  2 15:04:05 2006\nFrom: Carl <carl@example.com>\n"
                                 "Subject: Second\nDate: Mon, 02 Jan 2006 15:04:05 +0000\n\nTwo.\n");
    const std::string want = "Marked message | Bob Sender <bob@example.com>\n";
    TrustCa(s_dot->CaFile());
    auto filesBelow = [](const fs::path& top, const std::function<bool(const fs::path&)>& keep) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && keep(it->path())) out.push_back(it->path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    int n = 0;
    for (const char* route : {"eml", "mbox", "dbx", "imap"}) {
        for (const char* source : {"single.eml", "first.mbox"}) {
            SCOPED_TRACE(std::string(route) + " from " + source);
            if (std::string(route) == "imap" && !HaveAgent()) continue;
            const fs::path dest = m_work / ("out-" + std::to_string(++n));
            const std::string user = "bom-" + std::to_string(n);
            const std::string src = (m_work / "src" / source).string();
            std::string cmd = "cd " + ShellQuote(m_work.string()) +
                              " && XDG_CONFIG_HOME=" + ShellQuote((m_work / "config").string()) +
                              " XDG_RUNTIME_DIR=" + ShellQuote(m_runtime.string()) +
                              " XDG_STATE_HOME=" + ShellQuote((m_work / "state").string()) +
                              " MM_IMAP_PASSWORD=" + ShellQuote(DovecotServer::Password()) + " " +
                              ShellQuote(MM_SAVE_JOB) + " --type " + route;
            if (std::string(route) == "dbx")
                cmd += " --dest 'Local Folders' --oe-folder 1 --oe-store " + ShellQuote(dest.string());
            else cmd += " --dest " + ShellQuote(dest.string());
            if (std::string(route) == "imap")
                cmd += " --imap-host 127.0.0.1 --imap-port " + std::to_string(s_dot->TlsPort()) + " --imap-login " +
                       user;
            cmd += " " + ShellQuote(src) + " > " + ShellQuote((m_work / "job.out").string()) + " 2>&1";
            ASSERT_EQ(mmtest::RunShell(cmd), 0) << mm::test::ReadWholeFile(m_work / "job.out");
            std::vector<std::string> files;
            if (std::string(route) == "dbx") {
                ASSERT_EQ(mmtest::RunShell("undbx -v 1 " + ShellQuote(dest.string()) + " " +
                                           ShellQuote((dest / "undbx").string()) + " > /dev/null 2>&1"),
                          0);
                files = filesBelow(dest / "undbx", [](const fs::path& p) { return p.extension() == ".eml"; });
            } else if (std::string(route) == "imap") {
                files = filesBelow(s_dot->MailDir(user), [](const fs::path& p) {
                    std::string parent = p.parent_path().filename().string();
                    return parent == "cur" || parent == "new";
                });
            } else {
                files = filesBelow(dest, [](const fs::path&) { return true; });
            }
            ASSERT_FALSE(files.empty()) << mm::test::ReadWholeFile(m_work / "job.out");
            std::string args;
            for (auto& f : files) args += " " + ShellQuote(f);
            const fs::path got = m_work / "headers.txt";
            ASSERT_EQ(
                mmtest::RunShell("/usr/bin/python3 " + ShellQuote(std::string(MM_IMAP_TEST_DIR) + "/read_headers.py") +
                                 args + " > " + ShellQuote(got.string())),
                0);
            std::string text = mm::test::ReadWholeFile(got);
            // The marked message is there with its fields (an MBOX source also gives "Second").
            EXPECT_NE(text.find(want), std::string::npos) << text;
            EXPECT_EQ(text.find("None"), std::string::npos) << text;
        }
    }
}

namespace {

// The job's own peak memory as it reports it ("peak memory: 41.2 MB ..."); -1 when it did
// not get that far.
double PeakMb(const std::string& out) {
    size_t at = out.find("peak memory: ");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 13);
}

}  // namespace

// A server that answers every STATUS with 150 MB of untagged lines and then hangs up: the
// job reads no more of it than the answer's limit, reconnects, uploads every message, and
// its memory stays small.
TEST_F(SaveJobImapTest, AServerFloodingStatusLeavesTheJobSmall) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "tree";
    MakeTree(tree);
    TrustCa(s_dot->CaFile());
    mmtest::ScriptedServer server(
        *s_dot, "job-flood-status",
        {"--flood", "STATUS", "--flood-lines", "1500000", "--flood-line-bytes", "100", "--flood-pause", "0"});
    ASSERT_GT(server.Port(), 0);
    Result r = RunJob("127.0.0.1", server.Port(), "anna", "secret", {}, {tree.string()});
    std::printf("%s\n", r.out.c_str());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nsaved: 7\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfailed: 0\n"), std::string::npos) << r.out;
    double peak = PeakMb(r.out);
    EXPECT_GT(peak, 0) << r.out;
    EXPECT_LT(peak, 120) << r.out;
}

// A server that answers every APPEND with an untagged line every 50 ms and never ends the
// answer: after three messages in a row without an answer the connection is given up, and
// every other message (those of the folders after it too) counts as failed with that reason.
TEST_F(SaveJobImapTest, AServerThatNeverEndsItsAppendAnswersIsGivenUp) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "tree";
    MakeTree(tree);
    TrustCa(s_dot->CaFile(), "CommandTimeoutSeconds=1\n");
    mmtest::ScriptedServer server(*s_dot, "job-flood-append",
                                  {"--flood", "APPEND", "--flood-lines", "0", "--flood-pause", "0.05"});
    ASSERT_GT(server.Port(), 0);
    Result r = RunJob("127.0.0.1", server.Port(), "anna", "secret", {}, {tree.string()});
    std::printf("%s\n", r.out.c_str());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(kSaved), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsaved: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfailed: 7\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("given up after 3 messages in a row got no answer"), std::string::npos) << r.out;
}

// A mailbox the server refuses to make: that folder's messages count as failed, with the
// server's reason, and the other folders go up.
TEST_F(SaveJobImapTest, AMailboxTheServerRefusesCountsItsMessagesAsFailed) {
    if (!HaveAgent()) GTEST_SKIP() << "no OutlookAgent beside save_job";
    fs::path tree = m_work / "tree";
    MakeTree(tree);
    TrustCa(s_dot->CaFile());
    mmtest::ScriptedServer server(*s_dot, "job-refuse-create", {"--refuse-create", "Projects"});
    ASSERT_GT(server.Port(), 0);
    Result r = RunJob("127.0.0.1", server.Port(), "anna", "secret", {}, {tree.string()});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(kSaved), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsaved: 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfailed: 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Projects.mbox\\\" was not uploaded: its mailbox cannot be made (permission denied)"),
              std::string::npos)
        << r.out;
}
