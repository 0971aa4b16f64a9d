// A fixture tree of nested mailboxes and a headless job runner for the save engine tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/save_driver.h"
#include "engine/source_tree.h"

namespace fs = std::filesystem;

namespace enginetest {

// Builds small mail trees on disk and runs save jobs on them inside the test process, with no
// window. MakeTree composes its files from Message and writes them with WriteFile, usually below a
// TempDir that goes away with the test. A Job ties a source tree, a counting pump and the service
// callbacks together. A test first adds sources to the job's tree and then calls Run, which passes
// everything to RunSaveJob. What the job logs or shows collects in the Job, and FilesBelow and
// ReadFile help to inspect the output.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
    // An ofstream creates no folders, so the parents must exist before it opens the file.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A folder under the test's build folder, removed at the end.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name) {
        // The process id keeps test programs that run side by side apart. Two TempDirs of the same
        // name in one process share a folder, and the second empties it.
        path = fs::current_path() / ("engine-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal; an exception leaving a
        // destructor would end the whole test program.
        fs::remove_all(path, ec);
    }
    // Gives a string, not a path, so it cannot be chained: write dir / "src/Inbox.mbox", or start
    // from dir.path.
    std::string operator/(const std::string& n) const { return (path / n).string(); }
};

// Each line in extraHeaders must end with its own newline, because the "\n" added after it is the
// blank line that ends the headers. Messages with equal subject and body get the same Message-ID.
inline std::string Message(const std::string& subject, const std::string& body, const std::string& date,
                           const std::string& extraHeaders = "") {
    return "From sender@example.com Mon Jan  1 00:00:00 2024\n"
           "Received: from mx.example.com by mail.example.org; " +
           date +
           "\n"
           "From: Alice <alice@example.com>\n"
           "To: Bob <bob@example.org>\n"
           "Subject: " +
           subject +
           "\n"
           "Date: " +
           date +
           "\n"
           "Message-ID: <" +
           std::to_string(std::hash<std::string>()(subject + body)) +
           "@example.com>\n"
           "List-Id: <team.example.com>\n"
           "X-Custom: kept\n" +
           extraHeaders + "\n" + body + "\n";
}

inline std::string TodayRfc() {
    char buf[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The text takes 31 characters, as in "Tue, 03 Mar 2020 09:15:00 +0000", so the buffer has
    // room to spare.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
    return buf;
}

// root/Inbox.mbox (4 messages: one with "From " body lines, one damaged, one with an
// empty subject dated today), root/Work/Projects.mbox (2), root/Work/Deep/Old.mbox (1),
// root/Loose/ (2 EML files).
inline void MakeTree(const fs::path& root) {
    // The third message takes its date from the clock, so the file differs from run to run;
    // compare output with the source file, not with a fixed text.
    std::string inbox =
        Message("Quarterly report", "Numbers inside.\nFrom here on, the figures.\n>From a quoted line\n>>From two",
                "Tue, 03 Mar 2020 09:15:00 +0000") +
        Message("Broken one", "--unclosed\nContent-Type: text/plain\n\nthe multipart never ends\n",
                "Wed, 04 Mar 2020 10:00:00 +0000",
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"unclosed\"\n") +
        Message("", "No subject, dated today.", TodayRfc()) +
        Message("Photo from the trip",
                "--b1\nContent-Type: text/plain\n\nSee attached.\n--b1\nContent-Type: application/octet-stream; "
                "name=\"photo.bin\"\nContent-Disposition: attachment; filename=\"photo.bin\"\n"
                "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n--b1--",
                "Thu, 05 Mar 2020 11:00:00 +0000",
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n");
    WriteFile(root / "Inbox.mbox", inbox);
    WriteFile(root / "Work" / "Projects.mbox",
              Message("Project plan", "Plan body.", "Fri, 06 Mar 2020 08:00:00 +0000") +
                  Message("Project budget", "Budget body.", "Sat, 07 Mar 2020 08:00:00 +0000"));
    WriteFile(root / "Work" / "Deep" / "Old.mbox",
              Message("Old letter", "Old body.", "Sun, 01 Jan 2012 08:00:00 +0000"));
    std::string a = Message("Loose A", "Body A.", "Mon, 02 Jan 2012 08:00:00 +0000");
    std::string b = Message("Loose B", "Body B.", "Tue, 03 Jan 2012 08:00:00 +0000");
    // Drops the first line, the mbox "From " envelope, since an EML file starts with its headers.
    WriteFile(root / "Loose" / "a.eml", a.substr(a.find('\n') + 1));
    WriteFile(root / "Loose" / "b.eml", b.substr(b.find('\n') + 1));
}

// Answering true asks the job to stop. With stopAt = 3, calls 1 and 2 answer false and call 3 and
// later ones true.
struct CountingPump : IMessagePump {
    long calls = 0;
    long stopAt = 0;  // stop from this call on (0: never)
    std::function<bool()> stopWhen;
    std::vector<std::string> texts;
    bool PumpMessages() override {
        ++calls;
        // An empty std::function throws when called, so it is tested first.
        if (stopWhen && stopWhen()) return true;
        return stopAt > 0 && calls >= stopAt;
    }
    void SetProgressText(const std::string& text) override { texts.push_back(text); }
};

struct Job : SAVE_PAGES {
    CSourceTree tree;
    CountingPump pump;
    SAVE_SERVICES services;
    std::vector<std::string> log, messages;

    Job(int type, const std::string& dest) : SAVE_PAGES(type, dest) {
        // The services point back into this object, and the callbacks below capture this. A copied
        // Job would still report to the original, so keep a Job where it was built.
        services.m_pTree = &tree;
        services.m_pPump = &pump;
        services.m_log = [this](const std::string& l) { log.push_back(l); };
        services.m_showMessage = [this](const std::string& m) { messages.push_back(m); };
    }
    SAVE_ENDING Run() {
        // The roots are read here, so sources have to be added to the tree before Run.
        services.m_listSourceRoots = tree.Roots();
        // Inside this struct a plain Job means the struct itself and hides the base's method,
        // hence the qualified call.
        SAVE_JOB job = SAVE_PAGES::Job();
        return RunSaveJob(job, services);
    }
};

// Every regular file below a folder, relative, sorted.
inline std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no fixed order; sorting lets tests compare the result with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace enginetest
