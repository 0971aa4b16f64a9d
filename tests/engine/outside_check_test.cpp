// EML and MBOX output read by Python's email and mailbox modules.
#include <gtest/gtest.h>

#include "job_fixture.h"
#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"

using namespace enginetest;

namespace {

// Saves the fixture's Inbox as EML and as MBOX and has Python's own mail parsers compare the
// output with the source. RunPython writes a script to a temporary folder, runs it with quoted
// arguments and returns what it printed. The script's first argument picks how messages are found,
// and each message becomes one line, so a plain string comparison covers content and order alike.
// The job has to finish before the script reads its files.
std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    TempDir dir("py");
    WriteFile(dir.path / "check.py", script);
    std::string cmd = "/usr/bin/python3 " + mm::test::ShellQuote(dir / "check.py");
    for (const auto& a : args) cmd += " " + mm::test::ShellQuote(a);
    return mm::test::CommandOutput(cmd);
}

// Prints, for each message of the source mailbox and of the output, one line: the
// header fields (name and value, in order), the payload of every part as bytes (hex
// digest), so sources and output can be compared.
const char* kDigest = R"PY(
import sys, mailbox, email, hashlib, email.policy
def digest(m):
    heads = "|".join("%s=%s" % (k, " ".join(str(v).split())) for k, v in m.items())
    parts = []
    for part in m.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        payload = payload.replace(b"\r\n", b"\n").rstrip(b"\n")
        parts.append(hashlib.sha1(payload).hexdigest()[:12])
    return heads + " #" + ",".join(parts)
mode = sys.argv[1]
if mode == "mbox":
    for m in mailbox.mbox(sys.argv[2]):
        print(digest(m))
elif mode == "split":
    # the fixture's own messages, cut at its envelope lines (its bodies hold "From " lines)
    import re
    data = open(sys.argv[2], "rb").read()
    for piece in re.split(rb"(?m)^(?=From sender@)", data):
        if piece:
            print(digest(email.message_from_bytes(piece)))
elif mode == "eml":
    for p in sys.argv[2:]:
        with open(p, "rb") as f:
            print(digest(email.message_from_binary_file(f)))
elif mode == "bodies":
    # the message bodies of an mbox, with one ">" taken from lines matching ^>+From
    import re
    if sys.argv[3] == "split":
        data = open(sys.argv[2], "rb").read()
        pieces = [p for p in re.split(rb"(?m)^(?=From sender@)", data) if p]
        raws = [p.split(b"\n", 1)[1] for p in pieces]
    else:
        box = mailbox.mbox(sys.argv[2])
        raws = [box.get_bytes(k) for k in box.keys()]
    for whole in raws:
        whole = whole.replace(b"\r\n", b"\n")
        raw = whole.split(b"\n\n", 1)[1] if b"\n\n" in whole else b""
        raw = raw.replace(b"\r\n", b"\n")
        if sys.argv[3] == "unquote":
            raw = re.sub(rb"(?m)^>(>*From )", rb"\1", raw)
        print(hashlib.sha1(raw.rstrip(b"\n")).hexdigest())
)PY";

TEST(OutsideCheck, EmlFilesHoldEveryHeaderAndPartOfTheSource) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    TempDir dir("emlpy");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_EML, dir / "out");
    job.tree.AddSource(dir / "src/Inbox.mbox");
    // All four messages must be saved, the damaged one included, before their files are looked up
    // by number.
    ASSERT_EQ(job.Run().m_nSaved, 4);
    std::vector<std::string> args = {"eml"};
    // The files are named one by one in number order, because the digests are compared as one
    // string and must follow the order of the source.
    for (int i = 1; i <= 4; ++i) args.push_back(dir / ("out/Inbox.mbox/Inbox.mbox/" + std::to_string(i) + ".eml"));
    std::string fromEml = RunPython(kDigest, args);
    // The source has a body line starting "From here on", which Python's mbox reader would take
    // for a new message. Cutting at "From sender@" avoids that.
    std::string fromSource = RunPython(kDigest, {"split", dir / "src/Inbox.mbox"});
    // Two failed script runs would both give empty text and compare equal, so one side is checked
    // for content first.
    EXPECT_FALSE(fromSource.empty());
    EXPECT_EQ(fromEml, fromSource);
    // Equal digests could still both lack a header; these three checks show that list, custom and
    // transport headers are really there.
    EXPECT_NE(fromEml.find("List-Id="), std::string::npos);
    EXPECT_NE(fromEml.find("X-Custom=kept"), std::string::npos);
    EXPECT_NE(fromEml.find("Received="), std::string::npos);
}

TEST(OutsideCheck, MboxSplitsBackIntoTheSameMessages) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    TempDir dir("mboxpy");
    MakeTree(dir.path / "src");
    Job job(OUTPUT_MBOX, dir / "out");
    job.tree.AddSource(dir / "src/Inbox.mbox");
    ASSERT_EQ(job.Run().m_nSaved, 4);
    std::string out = dir / "out/Inbox.mbox/Inbox.mbox/Inbox.mbox.MBOX";
    std::string src = dir / "src/Inbox.mbox";
    std::string a = RunPython(kDigest, {"mbox", out});
    size_t lines = std::count(a.begin(), a.end(), '\n');
    // Python starts a message at each line beginning with "From ". A count of 4 therefore shows
    // that the body line "From here on" was quoted in the output; unquoted, it would make a fifth
    // message.
    EXPECT_EQ(lines, 4u);
    // bodies: the output's, unquoted once, equal the source's
    std::string bodiesOut = RunPython(kDigest, {"bodies", out, "unquote"});
    // The source is taken as written, without unquoting. Its ">From a quoted line" must appear in
    // the output as ">>From a quoted line", which loses one ">" in the "unquote" run and matches
    // again.
    std::string bodiesSrc = RunPython(kDigest, {"bodies", src, "split"});
    // Four lines are required so that the comparison below cannot pass on two empty results.
    EXPECT_EQ(std::count(bodiesOut.begin(), bodiesOut.end(), '\n'), 4);
    EXPECT_EQ(bodiesOut, bodiesSrc);
}

}  // namespace
