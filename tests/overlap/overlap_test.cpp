// The import of the next message on a second thread while this one is written: the store it
// writes holds the same items, with the same properties, in the same order, as the serial one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/overlap/one_ahead.h"
#include "platform/overlap/store_import.h"
#include "tests/pst/store_fixture.h"
#include "tests/common/outside_readers.h"

namespace fs = std::filesystem;

namespace {

// Owns a new directory for the length of one test. If mkdtemp fails, `path` stays empty, so a test
// checks it before use and the destructor has nothing to remove.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string; it becomes the real name only on success.
        std::string pattern = (fs::path(testing::TempDir()) / "overlap-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

// Turns each three bytes into four characters, padding a short last group with '='. The single
// byte 0x4D gives v = 0x4D0000, whose top two sextets are 19 and 16, so the result is "TQ==" and a
// line end.
std::string Base64(const std::vector<uint8_t>& data) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < data.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? k[v & 63] : '=';
        // Nineteen groups of four make 76 characters, the longest line MIME allows for base64.
        if (++line == 19) {
            out += "\r\n";
            line = 0;
        }
    }
    // The closing line end puts the boundary that the caller appends at the start of a line. Data
    // that fills its last line exactly, such as 57 bytes, gets an empty line here, which a base64
    // decoder ignores.
    return out + "\r\n";
}

// Messages of every shape the import makes into different items: plain, HTML with a picture,
// attachments (one larger than a whole batch), an attached message, a digest, headers only,
// a broken multipart. Each has its number in the subject.
std::vector<std::string> Mailbox(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        std::string n = std::to_string(i);
        // The minutes run from 10 to 59, so they have two digits for any message number: 49 gives
        // 59 and 50 gives 10 again.
        std::string head = "From: Sender " + n + " <s" + n + "@example.org>\r\nTo: r" + n +
                           "@example.net, Other <o@example.net>\r\nCc: c" + n + "@example.com\r\nSubject: Message " +
                           n + "\r\nDate: Tue, 03 Mar 2020 09:" + std::to_string(10 + i % 50) +
                           ":00 +0100\r\nMessage-ID: <m" + n + "@example.org>\r\nMIME-Version: 1.0\r\n";
        std::string body;
        // The number modulo 7 picks the shape, so neighbouring messages differ and seven in a row
        // cover every case.
        switch (i % 7) {
            case 0:
                body = "Content-Type: text/plain; charset=utf-8\r\n\r\nPlain text of " + n + " \xc3\xa9t\xc3\xa9.\r\n";
                break;
            case 1: {
                // Message 8 is the big one, at 5 MiB, and it reaches this case because 8 % 7 is 1.
                // The others grow with their number, from 3097 bytes for message 1 to 17356 for
                // message 148. A mailbox of fewer than eight messages has no large attachment.
                size_t size = i == 8 ? (5u << 20) : 3000 + 97 * i;  // one attachment larger than a batch
                body =
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee "
                    "the file.\r\n--b\r\nContent-Type: application/octet-stream; name=\"f" +
                    n + ".bin\"\r\nContent-Disposition: attachment; filename=\"f" + n +
                    ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    Base64(psttest::PatternBytes(size, uint32_t(i))) + "--b--\r\n";
                break;
            }
            case 2:
                // The image source cid:p@x names the part whose Content-ID is <p@x>, which ties
                // the picture to the HTML.
                body =
                    "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html; "
                    "charset=utf-8\r\n\r\n<html><body><p>HTML " +
                    n +
                    "</p><img src=\"cid:p@x\"></body></html>\r\n--r\r\nContent-Type: image/png\r\nContent-ID: "
                    "<p@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    Base64(psttest::PatternBytes(700, uint32_t(i))) + "--r--\r\n";
                break;
            case 3:
                body =
                    "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
                    "Forwarded.\r\n--o\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@example.org\r\n"
                    "Subject: Inner " +
                    n + "\r\nContent-Type: text/plain\r\n\r\nInner body " + n + "\r\n--o--\r\n";
                break;
            case 4:
                // The empty line straight after each boundary ends the part's own headers. Within
                // a digest a part without a type is message/rfc822, so the Subject lines belong to
                // the enclosed messages.
                body =
                    "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: Part one\r\n\r\nOne\r\n"
                    "--d\r\n\r\nSubject: Part two\r\n\r\nTwo\r\n--d--\r\n";
                break;
            case 5:
                // The common header block already ends its last line, so this line end is the
                // empty line that closes the headers, with nothing after it.
                body = "\r\n";  // headers only
                break;
            default:
                // The boundary contains a space and so needs its quotes; its closing delimiter is
                // never written.
                body =
                    "Content-Type: multipart/alternative; boundary=\"never closed\"\r\n\r\n--never closed\r\n"
                    "Content-Type: text/plain\r\n\r\nCut short " +
                    n + "\r\n";
                break;
        }
        out.push_back(head + body);
    }
    return out;
}

// Writes the messages into the inbox of a new store at PATH.
void WriteStore(const std::vector<std::string>& messages, const std::string& path, bool overlap,
                overlap::StoreImportCounts* counts) {
    std::string err;
    auto writer = pst::PstWriter::Create(path, "Overlap", &err);
    // A failed ASSERT leaves only this function, not the test that called it, so the caller goes
    // on to its own checks.
    ASSERT_TRUE(writer) << err;
    auto inbox = writer->StandardFolder(pst::StandardFolderId::Inbox);
    ASSERT_TRUE(inbox);
    size_t next = 0;
    ASSERT_TRUE(overlap::ImportMessagesToStore(
        [&](std::string& raw) {
            // Returning false marks the end of the mailbox; `next` lives outside the lambda, so it
            // keeps its place between calls.
            if (next == messages.size()) return false;
            raw = messages[next++];
            return true;
        },
        *writer, *inbox, overlap, counts, &err))
        << err;
    // The store is closed here, before the caller has it dumped by another process.
    ASSERT_TRUE(writer->Close(&err)) << err;
}

// Runs the dump script on a store and returns its output. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value.
std::string Dump(const std::string& store) {
    auto r = psttest::Run({"/usr/bin/python3", std::string(MM_OVERLAP_TEST_DIR) + "/dump_items.py", store});
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 2000);
    return r.out;
}

TEST(StoreImport, TheOverlappedStoreHoldsTheSameItemsInTheSameOrderAsTheSerialOne) {
    REQUIRE_OUTSIDE_READERS("python3:pypff");
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // More messages than a batch holds, and one batch cut short by a large message.
    const auto messages = Mailbox(150);
    overlap::StoreImportCounts serialCounts, overlapCounts;
    WriteStore(messages, dir.path / "serial.pst", false, &serialCounts);
    WriteStore(messages, dir.path / "overlap.pst", true, &overlapCounts);
    EXPECT_EQ(serialCounts.written, messages.size());
    EXPECT_EQ(overlapCounts.written, messages.size());
    EXPECT_EQ(overlapCounts.unreadable, 0u);

    std::string serial = Dump(dir.path / "serial.pst");
    std::string overlapped = Dump(dir.path / "overlap.pst");
    // Every property of every item, attachments and their bytes included, line by line.
    ASSERT_FALSE(serial.empty());
    // The dumps are compared as whole strings, and only the line around the first difference is
    // printed, not both dumps in full. Two empty dumps would be equal, hence the check before
    // this.
    if (serial != overlapped) {
        size_t at = 0;
        while (at < serial.size() && at < overlapped.size() && serial[at] == overlapped[at]) ++at;
        size_t from = serial.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        ADD_FAILURE() << "first difference:\n  serial:  " << serial.substr(from, serial.find('\n', at) - from)
                      << "\n  overlap: " << overlapped.substr(from, overlapped.find('\n', at) - from);
    }
    // And the items are the messages, in the mailbox's order.
    size_t at = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        // Items count from 0 and subjects from 1, so the first line looked for has Inbox/0 with
        // 'Message 1'.
        std::string line = "/Top of Outlook data file/Inbox/" + std::to_string(i) + " subject 'Message " +
                           std::to_string(i + 1) + "'";
        size_t found = overlapped.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        // The next search starts behind this match, so a message that stands earlier than its
        // predecessor is not found and the test fails.
        at = found + line.size();
    }
}

// Runs the same steps with overlapping on and off, since callers rely on the same behaviour in
// both modes. Each Start is paired with a Wait before the next one.
TEST(OneAhead, JobsRunOneAtATimeInTheOrderStartedAndFailuresShowAtTheWait) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "overlapped" : "serial");
        overlap::OneAhead ahead(enabled);
        std::vector<int> done;
        std::atomic<int> running{0};
        for (int i = 0; i < 200; ++i) {
            ahead.Start([&, i] {
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another job was still running.
                EXPECT_EQ(running.fetch_add(1), 0);
                // `done` has no lock: the job writes it, and the test reads it only after Wait has
                // returned.
                done.push_back(i);
                running.fetch_sub(1);
            });
            ahead.Wait();
        }
        ASSERT_EQ(done.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(done[i], i);
        // Start stands outside the EXPECT_THROW, so the exception has to come out of Wait in the
        // serial mode too.
        ahead.Start([] { throw std::runtime_error("job failed"); });
        EXPECT_THROW(ahead.Wait(), std::runtime_error);
        ahead.Wait();  // the failure is reported once
        // A job that failed must not stop later ones; the -1 at the end of `done` shows that this
        // one ran.
        ahead.Start([&] { done.push_back(-1); });
        ahead.Wait();
        EXPECT_EQ(done.back(), -1);
    }
}

}  // namespace
