// Our listing of a generated mailbox against Python's mailbox and email modules.
#include <gtest/gtest.h>

#include <random>

#include "fakes.h"
#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"

namespace {

// Both the script and the argument go through ShellQuote, so the multi-line script, with its own
// quotes and line breaks, reaches python3 as one word. The argument, here the mailbox path,
// becomes sys.argv[1].
std::string RunPython(const std::string& script, const std::string& arg) {
    return mm::test::CommandOutput("/usr/bin/python3 -c " + mm::test::ShellQuote(script) + " " +
                                   mm::test::ShellQuote(arg));
}

// One line per message: attachment flag (0/1), a tab, the decoded subject.
const char* kLister = R"PY(
import mailbox, sys, email.policy
box = mailbox.mbox(sys.argv[1], factory=lambda f: email.message_from_binary_file(f, policy=email.policy.default))
for m in box:
    att = 0
    if m.is_multipart():
        for part in m.walk():
            if part.is_multipart():
                continue
            if part.get_content_disposition() == "attachment" or part.get_content_maintype() != "text":
                att = 1
    sys.stdout.write("%d\t%s\n" % (att, str(m["Subject"] or "")))
)PY";

TEST(OutsideCheck, ListingMatchesPythonMailbox) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3");
    // With a fixed seed mt19937 gives the same sequence everywhere, so a mismatch can be
    // reproduced on the next run.
    std::mt19937 rng(11);
    std::string box;
    for (int i = 0; i < 60; ++i) {
        // Messages 3, 10, 17 and so on carry a base64 encoded word followed by plain text, so both
        // readers must decode it and join the rest on in the same way.
        std::string subject = (i % 7 == 3) ? "=?utf-8?b?w6ljaG8gbnVtw6lybyA=?= " + std::to_string(i)
                                           : "message number " + std::to_string(i);
        std::string body;
        for (int l = 0; l < int(rng() % 40) + 3; ++l)
            body += (l % 9 == 4 ? ">From a quoted line " : "plain line of text ") + std::to_string(rng()) + "\n";
        std::string headers = "MIME-Version: 1.0\n";
        int kind = int(rng() % 3);
        if (kind == 0) {
            headers += "Content-Type: text/plain; charset=utf-8\n";
        } else if (kind == 1) {
            headers += "Content-Type: multipart/alternative; boundary=\"a" + std::to_string(i) + "\"\n";
            std::string b = "a" + std::to_string(i);
            // Both alternatives are text without a disposition, so kLister reports 0 here and our
            // flag must be false too.
            body = "--" + b + "\nContent-Type: text/plain\n\n" + body + "--" + b +
                   "\nContent-Type: text/html\n\n<p>html</p>\n--" + b + "--\n";
        } else {
            headers += "Content-Type: multipart/mixed; boundary=\"m" + std::to_string(i) + "\"\n";
            std::string b = "m" + std::to_string(i);
            std::string data;
            // At least 10 lines of attachment data; as above, the limit is redrawn before each
            // line.
            for (int l = 0; l < int(rng() % 2000) + 10; ++l)
                data += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3\n";
            body = "--" + b + "\nContent-Type: text/plain\n\n" + body + "--" + b +
                   "\nContent-Type: application/octet-stream; name=\"f.bin\"\nContent-Disposition: attachment; "
                   "filename=\"f.bin\"\nContent-Transfer-Encoding: base64\n\n" +
                   data + "--" + b + "--\n";
        }
        box += MboxMessage(subject, body, headers);
    }
    TempDir dir;
    fs::path p = dir.Write("box.mbox", box);
    FakeGrid grid;
    CMboxReader reader;
    reader.ReadSourcePath(p.string(), 0, &grid, 0, false, nullptr);
    std::string ours;
    // Same layout as the "%d\t%s\n" that kLister writes, so the two listings can be compared as
    // plain strings.
    for (auto& r : grid.rows) ours += std::string(r.hasAttachment ? "1" : "0") + "\t" + r.subject + "\n";
    std::string theirs = RunPython(kLister, p.string());
    // Without this check a Python run that printed nothing would agree with an empty listing of
    // ours.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(grid.rows.size(), 60u);
}

}  // namespace
