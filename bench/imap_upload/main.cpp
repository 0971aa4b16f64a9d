// Upload speed: the first COUNT messages of an MBOX file go to a Dovecot started on
// 127.0.0.1 for this run, both ways, in alternating chunks of 250 messages:
//   bare    one APPEND per message over one connection, nothing else;
//   upload  the upload path: the message file prepared (date, re-check keys, subject) and
//           appended through the session that re-checks after a lost answer.
// Prints both rates and the upload path's share of the bare rate.
// With --save-job PROGRAM the whole save job (agent included) uploads the same messages as
// one MBOX file, timed against two bare loops run just before and just after it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dovecot_harness.h"
#include "platform/imap/upload_message.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Cuts the first COUNT messages of the mailbox into numbered files below DIR, and copies
// them as one mailbox to DIR/first.mbox.
std::vector<std::string> CutMessages(const std::string& mbox, size_t count, const fs::path& dir) {
    std::vector<std::string> files;
    std::ifstream in(mbox, std::ios::binary);
    std::ofstream first(dir / "first.mbox", std::ios::binary);
    std::string line, current;
    bool prevBlank = true;
    auto flush = [&] {
        if (current.empty()) return;
        std::string path = (dir / (std::to_string(files.size() + 1) + ".eml")).string();
        std::ofstream(path, std::ios::binary) << current;
        files.push_back(path);
        current.clear();
    };
    while (std::getline(in, line)) {
        if (prevBlank && line.rfind("From ", 0) == 0) {
            flush();
            if (files.size() >= count) break;
            prevBlank = false;
            first << line << "\n";
            continue;
        }
        first << line << "\n";
        std::string_view l(line);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        prevBlank = l.empty();
        current.append(line).append("\n");
    }
    if (files.size() < count) flush();
    return files;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

imap::ImapConnectOptions Options(const mmtest::DovecotServer& s) {
    imap::ImapConnectOptions o;
    o.host = "127.0.0.1";
    o.port = s.TlsPort();
    o.tls.extraCaFile = s.CaFile();
    return o;
}

// The bare loop: one APPEND per message over one connection, nothing else.
struct Bare {
    imap::CImapClient client;
    std::string box;
    bool Open(const mmtest::DovecotServer& s, const std::string& name) {
        box = name;
        if (!client.Connect(Options(s)).ok() || !client.Login("bench", s.Password()).ok()) return false;
        return client.Create(box).ok();
    }
    double Run(const std::vector<std::string>& files, size_t from, size_t to) {
        auto t0 = Clock::now();
        for (size_t i = from; i < to; ++i) {
            std::ifstream in(files[i], std::ios::binary);
            std::string bytes(fs::file_size(files[i]), '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!client.Append(box, bytes, std::nullopt).ok())
                std::fprintf(stderr, "bare: append failed: %s\n", client.LastError().c_str());
        }
        return Seconds(t0, Clock::now());
    }
};

// The upload path: each message file prepared and appended through the session.
struct Upload {
    imap::CImapSession session;
    std::string path;
    double prepare = 0;
    bool Open(const mmtest::DovecotServer& s, const std::string& name) {
        imap::ImapAccount account{Options(s), "bench", s.Password()};
        if (!session.Open(account).ok()) return false;
        path = session.EnsureMailboxPath({name}, false);
        return session.IsOpen();
    }
    double Run(const std::vector<std::string>& files, size_t from, size_t to) {
        auto t0 = Clock::now();
        for (size_t i = from; i < to; ++i) {
            imap::UploadMessage m;
            std::string error;
            auto p0 = Clock::now();
            bool ok = imap::PrepareUploadMessage(files[i], "", m, &error);
            prepare += Seconds(p0, Clock::now());
            if (!ok) {
                std::fprintf(stderr, "upload: %s\n", error.c_str());
                continue;
            }
            if (session.AppendMessage(path, m.bytes, m.date, m.keys) == imap::AppendOutcome::Failed)
                std::fprintf(stderr, "upload: append failed: %s\n", session.LastError().c_str());
        }
        return Seconds(t0, Clock::now());
    }
};

}  // namespace

// Runs the save job on MBOX against the server, working in DIR; its wall time in seconds.
double RunSaveJob(const std::string& program, const mmtest::DovecotServer& s, const fs::path& mbox,
                  const fs::path& dir) {
    fs::create_directories(dir / "config" / "MailMigrator");
    fs::create_directories(dir / "runtime");
    fs::create_directories(dir / "dest");
    ::chmod((dir / "runtime").c_str(), 0700);
    std::ofstream(dir / "config" / "MailMigrator" / "settings.ini") << "[Imap]\nTrustedCaFile=" << s.CaFile() << "\n";
    std::string cmd = "XDG_CONFIG_HOME=" + mmtest::ShellQuote((dir / "config").string()) +
                      " XDG_RUNTIME_DIR=" + mmtest::ShellQuote((dir / "runtime").string()) +
                      " MM_IMAP_PASSWORD=" + mmtest::ShellQuote(s.Password()) + " " + mmtest::ShellQuote(program) +
                      " --type imap --dest " + mmtest::ShellQuote((dir / "dest").string()) +
                      " --imap-host 127.0.0.1 --imap-port " + std::to_string(s.TlsPort()) + " --imap-login bench " +
                      mmtest::ShellQuote(mbox.string()) + " > " + mmtest::ShellQuote((dir / "save_job.out").string()) +
                      " 2>&1";
    auto t0 = Clock::now();
    int rc = mmtest::RunShell(cmd);
    double t = Seconds(t0, Clock::now());
    std::ifstream out(dir / "save_job.out");
    std::string line;
    while (std::getline(out, line))
        if (std::getenv("MM_BENCH_VERBOSE") || line.rfind("ending:", 0) == 0 || line.rfind("saved:", 0) == 0 ||
            line.rfind("failed:", 0) == 0)
            std::printf("  save_job %s\n", line.c_str());
    return rc == 0 ? t : -1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: imap_upload MBOX [COUNT] [--delimiter C] [--save-job PROGRAM]\n");
        return 2;
    }
    std::string mbox = argv[1];
    size_t count = 5000;
    char delimiter = '.';
    std::string saveJob;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--delimiter") && i + 1 < argc) delimiter = argv[++i][0];
        else if (!std::strcmp(argv[i], "--save-job") && i + 1 < argc) saveJob = argv[++i];
        else count = std::strtoul(argv[i], nullptr, 10);
    }
    mmtest::DovecotServer server(delimiter);
    if (!server.Running()) {
        std::fprintf(stderr, "Dovecot: %s\n", server.StartError().c_str());
        return 1;
    }
    fs::path dir = server.Dir() / "messages";
    fs::create_directories(dir);
    std::vector<std::string> files = CutMessages(mbox, count, dir);
    uint64_t bytes = 0;
    for (auto& f : files) bytes += fs::file_size(f);
    std::printf("messages: %zu (%.1f MB)\n", files.size(), bytes / 1e6);

    // Both loops take the messages in chunks, turn about, so a busy machine slows both alike.
    Bare bare;
    Upload upload;
    if (!bare.Open(server, "Bare") || !upload.Open(server, "Upload")) {
        std::fprintf(stderr, "could not log in\n");
        return 1;
    }
    const size_t chunk = 250;
    double bareSeconds = 0, uploadSeconds = 0;
    for (size_t from = 0, turn = 0; from < files.size(); from += chunk, ++turn) {
        size_t to = std::min(files.size(), from + chunk);
        if (turn % 2 == 0) {
            bareSeconds += bare.Run(files, from, to);
            uploadSeconds += upload.Run(files, from, to);
        } else {
            uploadSeconds += upload.Run(files, from, to);
            bareSeconds += bare.Run(files, from, to);
        }
    }
    bare.client.Disconnect();
    upload.session.Close();
    double n = static_cast<double>(files.size());
    std::printf("bare APPEND loop: %.1f messages/s (%.2f s)\n", n / bareSeconds, bareSeconds);
    std::printf("upload path:      %.1f messages/s (%.2f s, %.2f s of it preparing the messages)\n", n / uploadSeconds,
                uploadSeconds, upload.prepare);
    std::printf("upload path / bare loop: %.1f %%\n", 100.0 * bareSeconds / uploadSeconds);
    for (const char* box : {"Bare", "Upload"})
        std::printf("stored in %s: %d\n", box, server.MessageCount("bench", box));
    if (saveJob.empty()) return 0;

    Bare before, after;
    if (!before.Open(server, "BareBefore") || !after.Open(server, "BareAfter")) return 1;
    double b1 = before.Run(files, 0, files.size());
    double job = RunSaveJob(saveJob, server, dir / "first.mbox", server.Dir() / "job");
    double b2 = after.Run(files, 0, files.size());
    if (job < 0) {
        std::fprintf(stderr, "the save job failed (see %s)\n", (server.Dir() / "job" / "save_job.out").c_str());
        return 1;
    }
    std::printf("bare APPEND loop: %.1f messages/s (%.2f s before, %.2f s after the job)\n", 2 * n / (b1 + b2), b1, b2);
    std::printf("save job (agent and upload): %.1f messages/s (%.2f s)\n", n / job, job);
    std::printf("save job / bare loop: %.1f %%\n", 100.0 * ((b1 + b2) / 2) / job);
    std::printf("stored by the save job in first_mbox: %d\n", server.MessageCount("bench", "first_mbox"));
    return 0;
}
