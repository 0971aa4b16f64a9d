// Two save jobs of one user at once, each with its own agent: every item of each job's output
// carries that job's own subject and body and nothing of the other job, for PST stores (read
// back by pypff) and MSG files (read back by olefile), from mailboxes and from Outlook for Mac
// archives, three runs in a row; nothing of either job is left in the runtime folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "job_fixture.h"
#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"

using namespace enginetest;
using mm::test::CommandOutput;
using mm::test::ShellQuote;

namespace {

// One count drives the mailbox builder, the archive script's argument, the "saved: 60" text
// searched for in each job's output and the expected item lists, so a change here carries through
// all of them.
constexpr int kMessages = 60;

// One line per item: its subject and its text body, a tab between.
const char* kPstSubjects = R"PY(
import sys, pypff
def walk(folder):
    for i in range(folder.number_of_sub_messages):
        m = folder.get_sub_message(i)
        body = (m.plain_text_body or b"").decode("utf-8", "replace").strip()
        print("%s\t%s" % (m.subject or "", body))
    for i in range(folder.number_of_sub_folders):
        walk(folder.get_sub_folder(i))
for p in sys.argv[1:]:
    f = pypff.file()
    f.open(p)
    walk(f.get_root_folder())
    f.close()
)PY";

// A stream the file lacks gives an empty text instead of an exception, so an item without a
// subject or body still prints its line and then fails the comparison. The line format has to stay
// the one kPstSubjects prints, since one expected list serves both readers.
const char* kMsgSubjects = R"PY(
import sys, olefile
for p in sys.argv[1:]:
    ole = olefile.OleFileIO(p)
    text = lambda s: ole.openstream(s).read().decode("utf-16-le").rstrip("\0") if ole.exists(s) else ""
    print("%s\t%s" % (text("__substg1.0_0037001F"), text("__substg1.0_1000001F").strip()))
    ole.close()
)PY";

// The jobs run as programs of their own, not as linked code, so each test asks this first and
// skips when either file is absent.
bool HavePrograms() { return fs::exists(SAVE_JOB_PROGRAM) && fs::exists(AGENT_PROGRAM); }

// A mailbox of kMessages messages whose subjects are NAME and a number.
std::string Mailbox(const std::string& name, int day) {
    // Mailbox gives the messages numbers 1 to kMessages, and the tests build their expected lists
    // over the same range, so both must start and end alike.
    std::string text;
    for (int i = 1; i <= kMessages; ++i) {
        std::string date = "Mon, " + std::to_string(day) + " Jan 2024 " + (i < 10 ? "0" : "") + std::to_string(i % 24) +
                           ":00:00 +0000";
        // Subject and body carry the same name and number, so a body attached to the wrong subject
        // is noticed. The full stop after the number keeps "Body of Alpha 1." from being found
        // inside "Body of Alpha 10.".
        text += Message(name + " " + std::to_string(i), "Body of " + name + " " + std::to_string(i) + ".", date);
    }
    return text;
}

// Splits at line feeds and drops them: "a\nb\n" and "a\nb" both give a and b, and an empty text
// gives no lines. A blank line in the middle is kept as an empty string, so it counts in a
// comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The extension is compared with its case, except that ".PST" is accepted whatever was asked for.
// Sub-folders are searched too, a missing root throws, and the result is sorted because a
// directory walk has no fixed order.
std::vector<std::string> FilesNamed(const fs::path& root, const std::string& extension) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && (e.path().extension() == extension || e.path().extension() == ".PST"))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Both jobs are started from one shell command so that they overlap. Afterwards the items are read
// back with Python libraries rather than the program's own code, and the sorted lines are compared
// with the list the job's input must give.
TEST(ConcurrentJobs, EachJobsItemsCarryItsOwnSubjects) {
    if (!HavePrograms()) GTEST_SKIP() << "save_job or the agent missing";
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "python3:pypff", "python3:olefile");
    TempDir dir("concurrent");
    // Both jobs share one private runtime folder, as two programs of one user do.
    fs::path run = dir.path / "run";
    fs::create_directories(run);
    // The mode is replaced, not added to, so group and others lose what the umask had left them. A
    // folder named by XDG_RUNTIME_DIR has to belong to its user alone, with mode 0700.
    fs::permissions(run, fs::perms::owner_all);
    WriteFile(dir.path / "alpha.mbox", Mailbox("Alpha", 2));
    WriteFile(dir.path / "bravo.mbox", Mailbox("Bravo", 3));
    for (const std::string name : {"Alpha", "Bravo"}) {
        std::string lower = name == "Alpha" ? "alpha" : "bravo";
        int status = -1;
        // The script writes alpha.olm or bravo.olm with kMessages items under the given name.
        // Their subjects and bodies must read like those of Mailbox, because the archive rounds
        // are checked against the same expected list.
        CommandOutput("/usr/bin/python3 " + ShellQuote(OLM_FIXTURE) + " " +
                          ShellQuote((dir.path / (lower + ".olm")).string()) + " many " + name + " " +
                          std::to_string(kMessages) + " 2>&1",
                      &status);
        // Without its archive a later job would fail for a reason that has nothing to do with
        // running two at once, so the test ends here.
        ASSERT_EQ(status, 0);
    }
    WriteFile(dir.path / "pst.py", kPstSubjects);
    WriteFile(dir.path / "msg.py", kMsgSubjects);

    // Two sources, two types and three rounds make twelve pairs of jobs. The source word is also
    // the input's extension ("alpha" + "." + "olm"), and the type word also names the reader
    // script ("pst.py").
    for (const std::string source : {"mbox", "olm"})
        for (const std::string type : {"pst", "msg"}) {
            for (int round = 1; round <= 3; ++round) {
                std::map<std::string, fs::path> dest;
                // The finished command reads "cd DIR; export ...; (job alpha) & (job bravo) &
                // wait". The cd makes the relative names alpha.out and bravo.out land in the
                // temporary folder, and the export gives both jobs the same runtime folder.
                std::string command = "cd " + ShellQuote(dir.path.string()) +
                                      "; export XDG_RUNTIME_DIR=" + ShellQuote(run.string()) + "; ";
                for (const std::string name : {"alpha", "bravo"}) {
                    // Each round and job has a folder of its own, such as "mboxpst1alpha", so
                    // files from an earlier round can't be counted again.
                    dest[name] = dir.path / (source + type + std::to_string(round) + name);
                    fs::create_directories(dest[name]);
                    // The "&" already ends each job's command, which is why no semicolon follows
                    // it; a shell refuses "& ;". Each job writes to its own .out file, so the two
                    // reports can't mix.
                    command += "(" + ShellQuote(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " +
                               ShellQuote(dest[name].string()) + " --agent " + ShellQuote(AGENT_PROGRAM) + " " +
                               ShellQuote((dir.path / (name + "." + source)).string()) + " > " + name + ".out 2>&1) & ";
                }
                int code = -1;
                // A bare "wait" returns when both background jobs have ended, and its status is 0
                // whatever theirs was. How each job went is therefore read from its .out file and
                // its output files below.
                CommandOutput(command + "wait", &code);
                ASSERT_EQ(code, 0);
                for (const std::string name : {"alpha", "bravo"}) {
                    std::string out = ReadFile(dir.path / (name + ".out"));
                    const std::string what = source + " to " + type + " round " + std::to_string(round) + " " + name;
                    // The two counts must stand on neighbouring lines, "saved: 60" and then
                    // "failed: 0", so this one search checks both.
                    EXPECT_NE(out.find("saved: " + std::to_string(kMessages) + "\nfailed: 0"), std::string::npos)
                        << what << ":\n"
                        << out;
                    std::vector<std::string> files = FilesNamed(dest[name], type == "pst" ? ".pst" : ".msg");
                    // With no files the reader would print nothing, and the comparison below would
                    // only show an empty list; stopping here names the real cause.
                    ASSERT_FALSE(files.empty()) << what;
                    std::string cmd = "/usr/bin/python3 " + ShellQuote((dir.path / (type + ".py")).string());
                    // All files of a job go to one reader call, so the items are pooled: the
                    // comparison doesn't depend on how many stores or files the job spread them
                    // over.
                    for (const auto& f : files) cmd += " " + ShellQuote(f);
                    // Error output is joined in on purpose: a Python traceback becomes extra
                    // lines, which break the comparison and show up in its message.
                    std::vector<std::string> subjects = Lines(CommandOutput(cmd + " 2>&1"));
                    // Items may come back in another order than they were saved. Both lists are
                    // sorted as text, where "Alpha 10" comes before "Alpha 2", so only the content
                    // matters.
                    std::sort(subjects.begin(), subjects.end());
                    std::vector<std::string> expected;
                    std::string prefix = name == "alpha" ? "Alpha " : "Bravo ";
                    for (int i = 1; i <= kMessages; ++i)
                        expected.push_back(prefix + std::to_string(i) + "\tBody of " + prefix + std::to_string(i) +
                                           ".");
                    std::sort(expected.begin(), expected.end());
                    // Whole lists are compared, not sets: a lost item, one saved twice or one of
                    // the other job each make them differ.
                    EXPECT_EQ(subjects, expected) << what;
                }
                // Every agent removed its exchange folder and every job its working files.
                for (auto& e : fs::recursive_directory_iterator(run / "MailMigrator"))
                    EXPECT_FALSE(e.is_regular_file() && e.path().filename() != ".in-use")
                        << source << " to " << type << " round " << round << ": " << e.path();
                // The walk above looks at regular files and lets ".in-use" stay, so it would pass
                // over an empty working folder. This loop catches one by its name: rfind("Temp",
                // 0) is 0 exactly when the name begins with "Temp".
                for (auto& e : fs::directory_iterator(run / "MailMigrator"))
                    EXPECT_NE(e.path().filename().string().rfind("Temp", 0), 0u) << e.path();
            }
        }
}

// Two jobs at once save mailboxes of the same name ("a/Inbox.mbox" and "b/Inbox.mbox") into one
// destination: each gets a folder of its own, holding all of its own items and none of the
// other's, as MSG and as HTML files.
TEST(ConcurrentJobs, SameNamedMailboxesGetAFolderEach) {
    if (!HavePrograms()) GTEST_SKIP() << "save_job or the agent missing";
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "python3:olefile");
    TempDir dir("same-name");
    fs::path run = dir.path / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    // The two files share their name but not their content, so the name can't tell the jobs'
    // folders apart and the items have to.
    WriteFile(dir.path / "a" / "Inbox.mbox", Mailbox("Alpha", 2));
    WriteFile(dir.path / "b" / "Inbox.mbox", Mailbox("Bravo", 3));
    WriteFile(dir.path / "msg.py", kMsgSubjects);
    for (const std::string type : {"msg", "html"}) {
        // Both jobs write into this one folder, which is what makes their names collide. A new one
        // for each type lets the numbering begin again at the plain name.
        fs::path dest = dir.path / ("dest-" + type);
        fs::create_directories(dest);
        std::string command = "cd " + ShellQuote(dir.path.string()) +
                              "; export XDG_RUNTIME_DIR=" + ShellQuote(run.string()) + "; ";
        for (const std::string name : {"a", "b"})
            command += "(" + ShellQuote(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " + ShellQuote(dest.string()) +
                       " --agent " + ShellQuote(AGENT_PROGRAM) + " " +
                       ShellQuote((dir.path / name / "Inbox.mbox").string()) + " > " + name + ".out 2>&1) & ";
        int code = -1;
        CommandOutput(command + "wait", &code);
        EXPECT_EQ(code, 0) << type;
        for (const std::string name : {"a", "b"}) {
            std::string out = ReadFile(dir.path / (name + ".out"));
            EXPECT_NE(out.find("saved: " + std::to_string(kMessages) + "\nfailed: 0"), std::string::npos)
                << type << " " << name << ":\n"
                << out;
        }
        std::set<std::string> folders, owners;
        for (auto& e : fs::directory_iterator(dest)) folders.insert(e.path().filename().string());
        // Which job gets the plain name depends on which is first, so the test fixes the two names
        // but not their owners.
        EXPECT_EQ(folders, (std::set<std::string>{"Inbox.mbox", "Inbox.mbox(1)"})) << type;
        for (const std::string& folder : folders) {
            // The upper-case ".HTML" is needed because FilesNamed compares the extension with its
            // case.
            std::vector<std::string> files = FilesNamed(dest / folder, type == "msg" ? ".msg" : ".HTML");
            ASSERT_EQ(files.size(), size_t(kMessages)) << type << " " << folder;
            // Every file of the folder is of one job.
            std::set<std::string> jobs;
            if (type == "msg") {
                std::string cmd = "/usr/bin/python3 " + ShellQuote((dir.path / "msg.py").string());
                for (const auto& f : files) cmd += " " + ShellQuote(f);
                // The text before the first blank names the job: "Alpha 12" and its body give
                // "Alpha". A line of a Python error gives some other word and so makes the set too
                // large.
                for (const std::string& line : Lines(CommandOutput(cmd + " 2>&1")))
                    jobs.insert(line.substr(0, line.find(' ')));
            } else {
                for (const auto& f : files) {
                    std::string text = ReadFile(f);
                    jobs.insert(text.find("Body of Alpha") != std::string::npos   ? "Alpha"
                                : text.find("Body of Bravo") != std::string::npos ? "Bravo"
                                                                                  : "neither");
                }
            }
            EXPECT_EQ(jobs.size(), 1u) << type << " " << folder;
            owners.insert(jobs.begin(), jobs.end());
        }
        // Each folder was found to hold one job's items; this adds that the two folders belong to
        // different jobs. Had both held Alpha's items, each would pass alone, but owners would be
        // {"Alpha"}.
        EXPECT_EQ(owners, (std::set<std::string>{"Alpha", "Bravo"})) << type;
    }
}

// One line per item of the outputs of KIND (pst, msg, eml, mbox, html): its subject and its
// text body, a tab between. An HTML file gives the one tag it names, or every tag when it
// names more than one.
const char* kItemsOf = R"PY(
import sys, re, email, email.policy, mailbox
kind = sys.argv[1]
def text_body(m):
    for part in m.walk():
        if part.get_content_type() == "text/plain":
            return part.get_content().strip()
    return ""
def mime(data):
    m = email.message_from_bytes(data, policy=email.policy.default)
    print("%s\t%s" % (m["subject"], text_body(m)))
def walk(folder):
    for i in range(folder.number_of_sub_messages):
        m = folder.get_sub_message(i)
        print("%s\t%s" % (m.subject or "", (m.plain_text_body or b"").decode("utf-8", "replace").strip()))
    for i in range(folder.number_of_sub_folders):
        walk(folder.get_sub_folder(i))
for p in sys.argv[2:]:
    if kind == "pst":
        import pypff
        f = pypff.file()
        f.open(p)
        walk(f.get_root_folder())
        f.close()
    elif kind == "msg":
        import olefile
        ole = olefile.OleFileIO(p)
        text = lambda s: ole.openstream(s).read().decode("utf-16-le").rstrip("\0") if ole.exists(s) else ""
        print("%s\t%s" % (text("__substg1.0_0037001F"), text("__substg1.0_1000001F").strip()))
        ole.close()
    elif kind == "eml":
        mime(open(p, "rb").read())
    elif kind == "mbox":
        for m in mailbox.mbox(p, create=False):
            mime(m.as_bytes())
    else:
        t = open(p, encoding="utf-8", errors="replace").read()
        tags = sorted(set(re.findall(r"(?:Alpha|Bravo) [0-9]+\b", t)))
        tag = tags[0] if len(tags) == 1 else "MIXED " + ",".join(tags)
        print("%s\t%s" % (tag, "Body of %s." % tag if ("Body of %s." % tag) in t else ""))
)PY";

// Output files of one job: stores, item files or mailbox files, by the job's type.
std::vector<std::string> OutputsOf(const fs::path& dest, const std::string& type) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        // Lower-casing lets one spelling match both "x.pst" and "x.PST", or ".html" and ".HTML".
        // Each branch of the test below comes to a dot and the type word.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == (type == "mbox" ? ".mbox" : type == "html" ? ".html" : "." + type)) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Two jobs of one user at once, every kind of source on every route that writes files or a
// store: each job's output holds each of its own items once, whole, and nothing of the
// other's; nothing is left in their shared runtime folder. (Mailboxes and archives to PST and
// MSG, three rounds each, are above.)
TEST(ConcurrentJobs, EverySourceKindOnEveryRouteKeepsItsOwnItems) {
    if (!HavePrograms()) GTEST_SKIP() << "save_job or the agent missing";
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "python3:pypff", "python3:olefile");
    TempDir dir("pairs");
    fs::path run = dir.path / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    WriteFile(dir.path / "items.py", kItemsOf);
    for (const std::string name : {"alpha", "bravo"}) {
        const std::string title = name == "alpha" ? "Alpha" : "Bravo";
        const std::string mbox = Mailbox(title, name == "alpha" ? 2 : 3);
        WriteFile(dir.path / (name + ".mbox"), mbox);
        // The same messages as loose EML files and as EMLX files (byte count, message, property list).
        int n = 0;
        // Here "at" stands on the first letter of an envelope line. If the line feed before the
        // next "From sender@" is at 99, the first message is bytes 0 to 99 and the next begins at
        // 100. The search wants that line feed, so it can't find the envelope line it starts on.
        for (size_t at = 0; at < mbox.size(); ++n) {
            size_t next = mbox.find("\nFrom sender@", at);
            std::string m = mbox.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
            // Cuts off the envelope line, which belongs to the mailbox format and not to a message
            // file.
            m = m.substr(m.find('\n') + 1);
            WriteFile(dir.path / (name + "-eml") / (std::to_string(n) + ".eml"), m);
            // The count is taken after the envelope line is gone and covers the message's bytes
            // alone; it tells a reader where the message ends and the property list begins.
            WriteFile(dir.path / (name + "-emlx") / (std::to_string(n) + ".emlx"),
                      std::to_string(m.size()) + "\n" + m +
                          "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
            at = next == std::string::npos ? mbox.size() : next + 1;
        }
        // Shows that the cutting above found every message; otherwise the EML and EMLX sources
        // would be short before any job ran.
        ASSERT_EQ(n, kMessages);
        int status = -1;
        CommandOutput("/usr/bin/python3 " + ShellQuote(OLM_FIXTURE) + " " +
                          ShellQuote((dir.path / (name + ".olm")).string()) + " many " + title + " " +
                          std::to_string(kMessages) + " 2>&1",
                      &status);
        ASSERT_EQ(status, 0);
        // A store of ours holding the mailbox.
        const fs::path made = dir.path / (name + "-made");
        fs::create_directories(made);
        // This job runs alone and is waited for, so its store is a plain input for the pairs
        // below. It uses the same runtime folder, so anything it left there is also found by the
        // check after the first pair.
        std::string out = CommandOutput("XDG_RUNTIME_DIR=" + ShellQuote(run.string()) + " " +
                                        ShellQuote(SAVE_JOB_PROGRAM) + " --type pst --dest " +
                                        ShellQuote(made.string()) + " --agent " + ShellQuote(AGENT_PROGRAM) + " " +
                                        ShellQuote((dir.path / (name + ".mbox")).string()) + " 2>&1");
        std::vector<std::string> stores = OutputsOf(made, "pst");
        ASSERT_EQ(stores.size(), 1u) << out;
        // Moved beside the other inputs under the job's name, so that name plus suffix leads to
        // this source like the others.
        fs::rename(stores[0], dir.path / (name + ".pst"));
    }
    struct Source {
        const char* kind;
        const char* suffix;  // after "alpha" / "bravo"
    };
    const Source sources[] = {
        {"mbox", ".mbox"}, {"eml folder", "-eml"}, {"emlx folder", "-emlx"}, {"pst store", ".pst"}, {"olm", ".olm"}};
    // Five sources and five types make 25 pairs; the four skipped below leave 21.
    for (const Source& source : sources)
        for (const std::string type : {"pst", "msg", "eml", "mbox", "html"}) {
            const std::string kind = source.kind;
            if ((kind == "mbox" || kind == "olm") && (type == "pst" || type == "msg"))
                continue;  // three rounds each above
            const std::string what = kind + " to " + type;
            std::map<std::string, fs::path> dest;
            std::string command = "cd " + ShellQuote(dir.path.string()) +
                                  "; export XDG_RUNTIME_DIR=" + ShellQuote(run.string()) + "; ";
            for (const std::string name : {"alpha", "bravo"}) {
                // Adding 1 to the suffix steps over its leading dot or dash: "-eml" to msg for
                // alpha gives "out-eml-msg-alpha".
                dest[name] = dir.path / ("out-" + std::string(source.suffix + 1) + "-" + type + "-" + name);
                fs::create_directories(dest[name]);
                command += "(" + ShellQuote(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " +
                           ShellQuote(dest[name].string()) + " --agent " + ShellQuote(AGENT_PROGRAM) + " " +
                           ShellQuote((dir.path / (name + source.suffix)).string()) + " > " + name + ".out 2>&1) & ";
            }
            int code = -1;
            CommandOutput(command + "wait", &code);
            // A failed expectation lets the loop go on, so one bad pair doesn't hide the results
            // of the pairs after it.
            EXPECT_EQ(code, 0) << what;
            for (const std::string name : {"alpha", "bravo"}) {
                std::string out = ReadFile(dir.path / (name + ".out"));
                EXPECT_NE(out.find("saved: " + std::to_string(kMessages) + "\nfailed: 0"), std::string::npos)
                    << what << " " << name << ":\n"
                    << out;
                std::vector<std::string> files = OutputsOf(dest[name], type);
                ASSERT_FALSE(files.empty()) << what << " " << name << ":\n" << out;
                std::string cmd = "/usr/bin/python3 " + ShellQuote((dir.path / "items.py").string()) + " " + type;
                for (const auto& f : files) cmd += " " + ShellQuote(f);
                // For HTML the reader prints a line starting with "MIXED" when a file names no tag
                // or more than one. Such a line equals no expected one, so a page with items of
                // both jobs fails the comparison.
                std::vector<std::string> items = Lines(CommandOutput(cmd + " 2>&1"));
                std::sort(items.begin(), items.end());
                std::vector<std::string> expected;
                const std::string prefix = name == "alpha" ? "Alpha " : "Bravo ";
                for (int i = 1; i <= kMessages; ++i)
                    expected.push_back(prefix + std::to_string(i) + "\tBody of " + prefix + std::to_string(i) + ".");
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(items, expected) << what << " " << name;
            }
            for (auto& e : fs::recursive_directory_iterator(run / "MailMigrator"))
                EXPECT_FALSE(e.is_regular_file() && e.path().filename() != ".in-use") << what << ": " << e.path();
        }
}

// An item the agent cannot write fails with the agent's own reason, as the direct routes
// give theirs: here a destination without space left (a small file system of its own, mounted
// in a mount namespace of the job alone).
TEST(AgentReasons, AFullDestinationIsReportedAsSuch) {
    if (!HavePrograms()) GTEST_SKIP() << "save_job or the agent missing";
    TempDir dir("full");
    fs::path run = dir.path / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    std::string box;
    // Eight bodies of 40,000 bytes are 320,000 bytes, far more than the 65,536 the small file
    // system holds, so the job must run out of space.
    for (int i = 1; i <= 8; ++i)
        box += Message("Big " + std::to_string(i), std::string(40000, char('a' + i)), "Mon, 2 Jan 2024 10:00:00 +0000");
    WriteFile(dir.path / "big.mbox", box);
    int probe = -1;
    // Tries the same kind of mount first. It lives in the namespace of this one command and goes
    // away with it, so the temporary folder is unchanged afterwards.
    CommandOutput(
        "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + ShellQuote(dir.path.string()) + "' 2>/dev/null",
        &probe);
    if (probe != 0) GTEST_SKIP() << "no mount namespace with a small file system here";
    for (const std::string type : {"msg", "pst"}) {
        fs::path dest = dir.path / ("dest-" + type);
        fs::create_directories(dest);
        std::string job = "XDG_RUNTIME_DIR=" + ShellQuote(run.string()) + " " + ShellQuote(SAVE_JOB_PROGRAM) +
                          " --type " + type + " --dest " + ShellQuote(dest.string()) + " --agent " +
                          ShellQuote(AGENT_PROGRAM) + " " + ShellQuote((dir.path / "big.mbox").string());
        // The job's already quoted parts are quoted once more as a single argument for "sh -c".
        // The "&&" keeps the job from running on the ordinary disk if the mount fails. The runtime
        // folder lies outside the mount, so only the destination is short of space.
        std::string out = CommandOutput(
            "unshare -m sh -c " +
            ShellQuote("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(dest.string()) + " && " + job) + " 2>&1");
        EXPECT_NE(out.find("No space left on device"), std::string::npos) << type << ":\n" << out;
        EXPECT_EQ(out.find("The agent refused the request"), std::string::npos) << type << ":\n" << out;
        // The number of failed items isn't fixed, since small parts may still fit; the report just
        // must not claim that none failed.
        EXPECT_EQ(out.find("failed: 0\n"), std::string::npos) << type << ":\n" << out;
    }
}

}  // namespace
