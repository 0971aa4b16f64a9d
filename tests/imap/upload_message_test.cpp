// Message files made ready for upload: the item's subject goes in, nothing else changes,
// and the date and keys come from the file's own header.
#include <gtest/gtest.h>

#include "platform/imap/upload_message.h"
#include "platform/mime/email.h"

using namespace imap;

namespace {
// Checks message preparation at two levels. The first test builds messages from known pieces,
// replaces the subject in memory and reads the result back through the MIME parser. The second
// runs sample files through the whole preparation, which fills an UploadMessage with bytes, date
// and keys, and reports failure by its return value and an error text.
std::string DataFile(const std::string& name) { return std::string(MM_IMAP_TEST_DIR) + "/data/" + name; }
}  // namespace

TEST(UploadMessage, SubjectFieldIsReplacedAndNothingElse) {
    const std::string head = "From: a@x\r\nX-Before: 1\r\n";
    const std::string after = "X-After: 2\r\n";
    // Starts with the blank line that ends the header, so a search for the field that ran on into
    // the body would change this line.
    const std::string body = "\r\nSubject: in the body stays\r\n";
    struct Case {
        std::string subjectLines;
        std::string subject;
    } cases[] = {
        {"Subject: old\r\n", "New subject"},
        {"subject: folded\r\n  over two lines\r\n", "New subject"},
        {"Subject: =?UTF-8?Q?alt?=\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus M\xC3\xBCnchen \xE2\x9C\x88"},
        {"", "Added when missing"},
        {"Subject: x\r\n", std::string(120, 'a') + "\xC3\xA4" + std::string(60, 'b')},  // several encoded words
    };
    for (const Case& c : cases) {
        std::string out = ReplaceSubjectField(head + c.subjectLines + after + body, c.subject);
        mime::Email e;
        ASSERT_TRUE(e.LoadFromMemory(out));
        // Comparing the decoded subject leaves the encoder free to choose where it splits encoded
        // words.
        EXPECT_EQ(e.Subject(), c.subject);
        // Searching backwards from position 0 can match only at the start, so this means "begins
        // with head".
        EXPECT_EQ(out.rfind(head, 0), 0u) << out;
        EXPECT_EQ(out.substr(out.size() - body.size()), body) << out;
        EXPECT_NE(out.find(after), std::string::npos) << out;
        // Covers the folds of a long subject too: 120 + 2 + 60 = 182 bytes do not fit one encoded
        // word, which may have 75 characters.
        for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', nl + 1))
            EXPECT_EQ(out[nl - 1], '\r');
    }
}

TEST(UploadMessage, DateAndKeysComeFromTheHeader) {
    UploadMessage m;
    std::string error;
    ASSERT_TRUE(
        PrepareUploadMessage(DataFile("full-headers.eml"), "Quarterly figures, with the sheet attached", m, &error))
        << error;
    ASSERT_TRUE(m.date.has_value());
    // The time is in UTC: 13:44:59 less 5 hours 30 is 08:14:59. The offset is kept apart, as 330
    // minutes.
    EXPECT_EQ(m.date->utc, 1678781699);  // Tue, 14 Mar 2023 13:44:59 +0530
    EXPECT_EQ(m.date->utcOffsetMinutes, 330);
    EXPECT_EQ(m.keys.messageId, "<q1-figures-7781@example.com>");
    EXPECT_EQ(m.keys.dateHeader, "Tue, 14 Mar 2023 13:44:59 +0530");

    UploadMessage same;
    ASSERT_TRUE(PrepareUploadMessage(DataFile("non-ascii.eml"),
                                     "Gr\xC3\xBC\xC3\x9F"
                                     "e aus M\xC3\xBCnchen \xE2\x9C\x88",
                                     same, &error));
    UploadMessage raw;
    ASSERT_TRUE(PrepareUploadMessage(DataFile("non-ascii.eml"), "", raw, &error));
    EXPECT_EQ(same.bytes, raw.bytes);  // an equal subject leaves the bytes alone

    UploadMessage undated;
    ASSERT_TRUE(PrepareUploadMessage(DataFile("no-date.eml"), "", undated, &error));
    // A message without a date is still accepted; the empty optional keeps it distinct from a
    // message dated 1970.
    EXPECT_FALSE(undated.date.has_value());
    EXPECT_TRUE(undated.keys.dateHeader.empty());

    UploadMessage missing;
    EXPECT_FALSE(PrepareUploadMessage(DataFile("does-not-exist.eml"), "", missing, &error));
    EXPECT_FALSE(error.empty());
}
