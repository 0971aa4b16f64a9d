// Messages whose only body is text/richtext or text/enriched, saved by whole jobs from a
// mailbox (MBOX) and from a message file (EML) in every rendering the agent and the
// office write: the body's text is there, its formatting commands are not.
#include <gtest/gtest.h>

#include "tests/common/command_output.h"
#include "tests/common/outside_readers.h"
#include "tests/engine/job_fixture.h"

using namespace enginetest;
using mm::test::CommandOutput;
using mm::test::ShellQuote;

namespace {

// The text a reader sees in one saved file, blanks collapsed: TXT and RTF as written,
// HTML and MHTML through Python's parsers, PDF through pdftotext, DOCX from its
// document part, DOC from its text stream (16-bit or 8-bit).
const char* const kText = R"PY(
import email, email.policy, html.parser, re, subprocess, sys, zipfile
path = sys.argv[1]
kind = path.rsplit('.', 1)[-1].lower()
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
    def handle_data(self, d):
        self.text.append(d)
def page_text(s):
    p = Page()
    p.feed(s)
    return ' '.join(p.text)
raw = open(path, 'rb').read()
if kind in ('txt', 'rtf'):
    text = raw.decode('utf-8', 'replace')
elif kind == 'html':
    text = page_text(raw.decode('utf-8', 'replace'))
elif kind == 'mht':
    m = email.message_from_bytes(raw, policy=email.policy.default)
    text = page_text(m.get_body(('html',)).get_content())
elif kind == 'pdf':
    text = subprocess.run(['pdftotext', path, '-'], capture_output=True, text=True).stdout
elif kind == 'docx':
    text = re.sub(r'<[^>]+>', ' ', zipfile.ZipFile(path).read('word/document.xml').decode('utf-8'))
else:
    text = raw.decode('utf-16-le', 'replace') + ' ' + raw.decode('cp1252', 'replace')
print(' '.join(text.split()))
)PY";

const char* const kMbox =
    "From a@example.com Mon Jan  1 10:00:00 2024\n"
    "From: A <a@example.com>\nTo: B <b@example.org>\nSubject: Rich only\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\nMIME-Version: 1.0\nContent-Type: text/richtext\n\n"
    "<bold>Richtext</bold> words <italic>here</italic><nl>second line\n\n";
const char* const kEml =
    "From: A <a@example.com>\r\nTo: B <b@example.org>\r\nSubject: Enriched only\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/enriched\r\n\r\n"
    "<bold>Enriched</bold> words <italic>here</italic>\r\n\r\nsecond paragraph\r\n";

}  // namespace

TEST(BodyRoutes, RichtextAndEnrichedBodiesShowInEveryRenderingFromMailboxesAndMessageFiles) {
    REQUIRE_OUTSIDE_READERS("/usr/bin/python3", "pdftotext", "soffice");
    TempDir dir("bodyroutes");
    WriteFile(dir.path / "rich.mbox", kMbox);
    WriteFile(dir.path / "enriched.eml", kEml);
    for (const char* type : {"txt", "rtf", "html", "mhtml", "pdf", "doc", "docx"}) {
        SCOPED_TRACE(type);
        const fs::path dest = dir.path / type;
        fs::create_directories(dest);
        int rc = -1;
        const std::string log = CommandOutput(std::string(SAVE_JOB_PROGRAM) + " --type " + type + " --dest " +
                                                  ShellQuote(dest.string()) + " " +
                                                  ShellQuote((dir.path / "rich.mbox").string()) + " " +
                                                  ShellQuote((dir.path / "enriched.eml").string()) + " 2>&1",
                                              &rc);
        ASSERT_EQ(rc, 0) << log;
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_regular_file()) continue;
            ++files;
            const bool fromMbox = e.path().string().find("rich.mbox") != std::string::npos;
            const std::string text = CommandOutput("/usr/bin/python3 -c " + ShellQuote(kText) + " " +
                                                   ShellQuote(e.path().string()));
            EXPECT_NE(text.find(fromMbox ? "Richtext words here" : "Enriched words here"), std::string::npos)
                << e.path() << ": " << text;
            EXPECT_NE(text.find(fromMbox ? "second line" : "second paragraph"), std::string::npos)
                << e.path() << ": " << text;
            EXPECT_EQ(text.find("<bold>"), std::string::npos) << e.path() << ": " << text;
            EXPECT_EQ(text.find("italic"), std::string::npos) << e.path() << ": " << text;
        }
        EXPECT_EQ(files, 2) << log;
    }
}
