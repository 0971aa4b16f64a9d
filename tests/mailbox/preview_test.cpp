// Extraction of one listed item for the preview, and for saving.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"
#include "platform/core/guid.h"
#include "platform/core/temp_base.h"
#include "platform/mime/email.h"
#include "tests/common/address_limit.h"

namespace {

// The fields are chosen for the checks below: Received stands twice with others between, and one
// recipient has a comma inside its quoted name. The three parts are a text body and two base64
// attachments, each with a file name.
const std::string kWithAttachments =
    "From sender@example.org Tue Dec  1 10:00:00 2026\n"
    "Received: from mx.example.org by mail.example.com\n"
    "From: Sender <sender@example.org>\n"
    "To: A One <a@example.com>, b@example.com, \"Three, C\" <c@example.com>\n"
    "Cc: d@example.com\n"
    "Subject: With two attachments\n"
    "Received: from relay.example.net by mx.example.org\n"
    "Date: Tue, 01 Dec 2026 10:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain\n"
    "\n"
    "The body text.\n"
    "--b1\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--b1\n"
    "Content-Type: image/png\n"
    "Content-Disposition: attachment; filename=\"chart.png\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--b1--\n";

// A message of one part, without MIME fields, so it has no attachment. It is appended directly to
// the first one, whose last line end is the break in front of this "From " line.
const std::string kSecond =
    "From other@example.org Tue Dec  1 11:00:00 2026\n"
    "From: Other <other@example.org>\nTo: z@example.com\nSubject: Second\n"
    "Date: Tue, 01 Dec 2026 11:00:00 +0000\n\nSecond body, long enough for the rule of one hundred bytes.\n";

// Regular files under the temporary base, but for the base's use file (held by every process
// that uses the base).
std::vector<fs::path> FilesUnder(const fs::path& base) {
    // The iterator gives files in no fixed order, so callers that expect two files sort them
    // first. It throws if the base does not exist.
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file() && e.path() != base / ".in-use") out.push_back(e.path());
    return out;
}

// The listing made in SetUp supplies the byte offsets that the tests hand to ExtractItem. It uses
// a reader of its own, so each test starts with a fresh one and sets just the pointers it needs: a
// grid and a preview to show an item, or a saver without a grid to save it.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.Write("box.mbox", kWithAttachments + kSecond).string();
        CMboxReader lister;
        lister.ReadSourcePath(path, 0, &grid, 0, false, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so the tests may index rows 0
        // and 1 without checking.
        ASSERT_EQ(grid.rows.size(), 2u);
    }
    TempDir dir;
    std::string path;
    FakeGrid grid;
};

TEST_F(Preview, FillsThePaneAndLeavesOneGuidFile) {
    ASSERT_TRUE(grid.rows[0].hasAttachment);
    FakePreview preview;
    CMboxReader reader;
    reader.m_pGrid = &grid;
    reader.m_pPreview = &preview;
    // The row's start and end cut this one message out of the mailbox. The last argument stays
    // empty because the source is the file itself and not a folder.
    reader.ExtractItem(0, grid.rows[0].start, grid.rows[0].end, grid.rows[0].source, "");

    // The page, and beside it the whole message from which an attachment is opened.
    std::vector<fs::path> files = FilesUnder(dir.base);
    ASSERT_EQ(files.size(), 2u);
    // The longer name sorts after the name it extends, so the page comes first and the ".whole"
    // file second.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files[1], fs::path(files[0].string() + ".whole"));
    EXPECT_EQ(preview.messageFile, files[1].string());
    std::ifstream whole(files[1], std::ios::binary);
    // The encoded PDF line is still in the whole copy; further down the same text must be missing
    // from the page.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(whole), {}).find("JVBERi0xLjQK"), std::string::npos);
    // What is left is the page alone, whose place is checked next: a GUID-named file in a
    // GUID-named folder below QVS_TTMBOX.
    files.pop_back();
    EXPECT_EQ(files[0].extension(), ".mht");
    EXPECT_TRUE(mm::IsGuidText(files[0].stem().string())) << files[0];
    EXPECT_TRUE(mm::IsGuidText(files[0].parent_path().filename().string()));
    EXPECT_EQ(files[0].parent_path().parent_path(), dir.base / "QVS_TTMBOX");
    EXPECT_EQ(preview.loadedPath, files[0].string());

    EXPECT_EQ(preview.clears, 1);
    EXPECT_EQ(preview.attachments, (std::vector<std::string>{"report.pdf", "chart.png"}));
    // the browser gets the message without its attachments
    EXPECT_NE(preview.loadedContent.find("The body text."), std::string::npos);
    EXPECT_EQ(preview.loadedContent.find("JVBERi0xLjQK"), std::string::npos);

    // Recipients are joined with a bare comma, and the space after the comma in the header is
    // dropped. The comma inside "Three, C" must not split that name.
    EXPECT_EQ(preview.to, "A One <a@example.com>,b@example.com,\"Three, C\" <c@example.com>");
    EXPECT_EQ(preview.cc, "d@example.com");
    EXPECT_EQ(preview.bcc, "");
    EXPECT_EQ(reader.m_strTo, preview.to);

    // "Header" first, then every field in message order, repeats included
    ASSERT_GE(preview.propertyRows.size(), 9u);
    EXPECT_EQ(preview.propertyRows[0].first, "Header");
    EXPECT_NE(preview.propertyRows[0].second.find("Subject: With two attachments"), std::string::npos);
    std::vector<std::string> names;
    // Row 0 holds the header block as one text, so the single fields start at row 1. That puts
    // Subject, the fifth field of the message, at row 5.
    for (size_t i = 1; i < preview.propertyRows.size(); ++i) names.push_back(preview.propertyRows[i].first);
    std::vector<std::string> want = {"Received", "From", "To", "Cc", "Subject", "Received", "Date", "MIME-Version"};
    // This must be fatal: the next line takes names.begin() + want.size(), which is past the end
    // if there are fewer than 8 names. Fields after MIME-Version are left unchecked.
    ASSERT_GE(names.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + want.size()), want);
    EXPECT_EQ(preview.propertyRows[5].second, "With two attachments");
}

// A message with a big attachment is previewed without being held whole: the page and the
// names come from a copy without the attachment's body, the whole message stays beside the
// page, and removing the preview folder (as the window does when it closes) leaves nothing.
TEST(PreviewBig, ABigAttachmentIsReadPastAndTheWholeMessageStaysBeside) {
    if (!mm::test::kAddressLimitWorks) GTEST_SKIP() << "address-space caps do not work under the sanitizer";
    TempDir dir;
    std::string text =
        "From: Sender <sender@example.org>\nTo: a@example.com\nSubject: Big one\n"
        "Date: Tue, 01 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nThe body text.\n"
        "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"big.bin\"\n"
        "Content-Transfer-Encoding: base64\n\n";
    // 912 bytes are a multiple of three, so their base64 has no padding and the block can be
    // repeated as one long valid body. At 57 bytes to 76 characters it fills whole lines.
    const std::string lines = mm::test::Base64Lines(mm::test::NoiseBytes(57 * 16, 3));
    // Reserving up front keeps the string from being copied again and again while it grows to 96
    // MiB.
    text.reserve(text.size() + (96u << 20));
    while (text.size() < (96u << 20)) text += lines;
    // A small part after the big one shows that the reader finds the boundary beyond 96 MiB of
    // data and goes on listing names.
    text += "--b1\nContent-Type: text/plain; name=\"small.txt\"\n\nsmall\n--b1--\n";
    std::string path = dir.Write("big.eml", text).string();
    mime::Email warm;  // the mail kit set up before the cap
    ASSERT_TRUE(warm.LoadFromMemory("Subject: x\r\n\r\nx"));
    (void)mm::PrivateTempBase();
    // The message is a little over 96 MiB, so two copies of it in memory, at least 192 MiB, cannot
    // fit under the 160 MiB cap.
    bool ok = mm::test::SucceedsWithin(160u << 20, [&] {
        FakeGrid grid;
        FakePreview preview;
        CMboxReader reader;
        reader.m_pGrid = &grid;
        reader.m_pPreview = &preview;
        // Both offsets are 0 because the source is a single message file, which is then taken
        // whole.
        reader.ExtractItem(0, 0, 0, path, "");
        return preview.attachments == std::vector<std::string>{"big.bin", "small.txt"} &&
               preview.loadedContent.find("The body text.") != std::string::npos &&
               preview.loadedContent.size() < (1u << 20) && !preview.messageFile.empty();
    });
    ASSERT_TRUE(ok) << "the preview held the whole message";
    // The reader that made these files is already destroyed, so its destructor leaves them in
    // place. Taking them away is the job of RemovePreviewFolder.
    std::vector<fs::path> files = FilesUnder(dir.base);
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files[1], fs::path(files[0].string() + ".whole"));
    EXPECT_GE(fs::file_size(files[1]), text.size());  // the whole message (its line ends may become CR LF)
    CMboxReader::RemovePreviewFolder();
    EXPECT_TRUE(FilesUnder(dir.base).empty());
}

// One reader shows two items in turn, so the second call has to clear away what the first one
// wrote.
TEST_F(Preview, NextSelectionReplacesTheFile) {
    FakePreview preview;
    CMboxReader reader;
    reader.m_pGrid = &grid;
    reader.m_pPreview = &preview;
    reader.ExtractItem(0, grid.rows[0].start, grid.rows[0].end, path, "");
    // Kept now because the second extraction overwrites loadedPath.
    fs::path first = preview.loadedPath;
    reader.ExtractItem(0, grid.rows[1].start, grid.rows[1].end, path, "");
    EXPECT_FALSE(fs::exists(first));
    std::vector<fs::path> files = FilesUnder(dir.base);
    // One file, not two: the second message has no attachment to open, so no ".whole" copy is
    // written beside its page.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), preview.loadedPath);
    EXPECT_NE(preview.loadedContent.find("Second body"), std::string::npos);
    EXPECT_TRUE(preview.attachments.empty());
    EXPECT_EQ(preview.to, "z@example.com");
}

TEST_F(Preview, SingleFileWithZeroOffsetsShowsTheWholeFile) {
    // Cutting after the first line break removes the "From " line and leaves a plain message that
    // starts with its "From:" field.
    fs::path eml = dir.Write("one.eml", kSecond.substr(kSecond.find('\n') + 1));
    FakePreview preview;
    CMboxReader reader;
    reader.m_pGrid = &grid;
    reader.m_pPreview = &preview;
    reader.ExtractItem(0, 0, 0, eml.string(), "");
    // The page is the source with its line ends turned into CR LF, and nothing is added or
    // removed.
    EXPECT_EQ(preview.loadedContent, Crlf(ReadAll(eml)));
    EXPECT_EQ(preview.to, "z@example.com");
}

TEST_F(Preview, UnreadableSourceClearsThePane) {
    FakePreview preview;
    // A value left from an earlier item must not survive a failed extraction.
    preview.to = "stale";
    CMboxReader reader;
    reader.m_pGrid = &grid;
    reader.m_pPreview = &preview;
    reader.ExtractItem(0, 0, 0, (dir.root / "gone.mbox").string(), "");
    EXPECT_EQ(preview.clears, 1);
    EXPECT_EQ(preview.loadedPath, "");
    EXPECT_TRUE(preview.attachments.empty());
    EXPECT_EQ(preview.to, "");
    // Even when nothing can be read the pane gets its "Header" row, with an empty text.
    EXPECT_EQ(preview.propertyRows, (std::vector<std::pair<std::string, std::string>>{{"Header", ""}}));
}

TEST_F(Preview, SaveModeKeepsAttachmentsAndLeavesEmlxSourceAlone) {
    FakeSaver saver;
    CMboxReader reader;  // no grid: save mode
    reader.m_pSaver = &saver;
    reader.ExtractItem(0, grid.rows[0].start, grid.rows[0].end, path, "");
    ASSERT_EQ(saver.contents.size(), 1u);
    // Unlike the preview, which strips them, the saved message must still contain both
    // attachments.
    EXPECT_NE(saver.contents[0].find("report.pdf"), std::string::npos);
    EXPECT_NE(saver.contents[0].find("chart.png"), std::string::npos);

    // a message file of a folder source (the folder is the source path)
    std::string body = "From: a@b.c\nSubject: emlx\n\nwords\n<?xml version=\"1.0\"?><plist/>\n";
    fs::path emlx = dir.Write("folder/7.emlx", body);
    // For a folder source the third and fourth arguments differ: one names the folder and the last
    // names the message file in it, again with zero offsets.
    reader.ExtractItem(0, 0, 0, (dir.root / "folder").string(), emlx.string());
    ASSERT_EQ(saver.contents.size(), 2u);
    EXPECT_EQ(saver.contents[1].find("<?xml"), std::string::npos);
    EXPECT_NE(saver.contents[1].find("words"), std::string::npos);
    // The property list is cut from the copy that the saver gets; the user's own file must keep
    // its bytes.
    EXPECT_EQ(ReadAll(emlx), body);
}

}  // namespace
