// DOC and RTF renderings read back by LibreOffice, and the converter keeping
// one office running across many saves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "test_util.h"

using namespace items_test;

namespace {

mapi::Message Load(const std::string& name) {
    auto m = items::ImportEmlFile(DataDir() / "items" / name);
    EXPECT_TRUE(m) << name;
    return m ? std::move(*m) : mapi::Message{};
}

std::string OneLine(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// A loopback HTTP listener that counts the connections it gets.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++hits_;
                const char* reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                ::send(c, reply, std::strlen(reply), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int hits() const { return hits_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hits_{0};
    std::thread thread_;
};

class OfficeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!items::OfficeConverter::Available()) GTEST_SKIP() << "LibreOffice is not installed";
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Text of a document as LibreOffice reads it.
    std::string TextOf(items::OfficeConverter& office, const std::filesystem::path& doc) {
        auto txt = scratch_ / (doc.stem().string() + "-as-text.txt");
        std::string err;
        EXPECT_TRUE(office.Convert(doc, txt, &err)) << err;
        return OneLine(ReadFile(txt));
    }
    ScratchDir scratch_;
};

}  // namespace

TEST_F(OfficeTest, DocAndRtfOpenWithHeaderLinesAndBody) {
    auto converter = std::make_unique<items::OfficeConverter>(scratch_.path());
    items::OfficeConverter& office = *converter;
    mapi::Message m = Load("html_inline.eml");
    std::string err;
    ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsDoc, scratch_ / "item.doc", &office, &err)) << err;
    EXPECT_EQ(ReadFile(scratch_ / "item.doc").substr(0, 4), "\xD0\xCF\x11\xE0");  // a Word 97 compound file
    int pid = office.ServerProcessId();
    ASSERT_GT(pid, 0);

    std::string docText = TextOf(office, scratch_ / "item.doc");
    for (const char* want : {"From: Jürgen Müller <juergen@example.de>", "Sent: Wednesday, March 4, 2020 8:30 AM",
                             "To: Bob Builder <bob@example.org>", "Subject: Bericht für März ✓",
                             "Attachments: Bericht März 2020.pdf", "Hallo Bob, hier ist der Bericht für März."})
        EXPECT_NE(docText.find(want), std::string::npos) << want << "\nin: " << docText;

    ASSERT_TRUE(items::SaveItemAs(Load("charsets.eml"), items::kSaveAsRtf, scratch_ / "item.rtf", &office, &err));
    std::string rtfText = TextOf(office, scratch_ / "item.rtf");
    for (const char* want : {"From: Иван <ivan@example.ru>", "To: bob@example.org", "Subject: Тест",
                             "Привет, это тест."})
        EXPECT_NE(rtfText.find(want), std::string::npos) << want << "\nin: " << rtfText;

    // The same office served every request, and it ends with the converter.
    EXPECT_EQ(office.ServerProcessId(), pid);
    converter.reset();
    EXPECT_NE(::kill(-pid, 0), 0) << "office still running after the converter ended";
}

TEST_F(OfficeTest, PdfAndDocxDocumentsOfAnItem) {
    items::OfficeConverter office(scratch_.path());
    mapi::Message m = Load("simple.eml");
    std::string err;
    ASSERT_TRUE(items::SaveItemAsDocument(m, scratch_ / "item.docx", office, &err)) << err;
    std::string docx = TextOf(office, scratch_ / "item.docx");
    EXPECT_NE(docx.find("Subject: RE: Quarterly report"), std::string::npos) << docx;
    EXPECT_NE(docx.find("the quarterly figures are in. Grüße!"), std::string::npos) << docx;

    ASSERT_TRUE(items::SaveItemAsDocument(m, scratch_ / "item.pdf", office, &err)) << err;
    if (HaveProgram("/usr/bin/pdftotext")) {
        std::string out;
        ASSERT_EQ(RunCommand("/usr/bin/pdftotext " + Quote((scratch_ / "item.pdf").string()) + " -", &out), 0);
        out = OneLine(out);
        EXPECT_NE(out.find("From: Alice Example <alice@example.com>"), std::string::npos) << out;
        EXPECT_NE(out.find("the quarterly figures are in. Grüße!"), std::string::npos) << out;
    }
    EXPECT_FALSE(items::SaveItemAsDocument(m, scratch_ / "item.odp", office, &err));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "item.odp"));
}

TEST_F(OfficeTest, HostileHtmlFetchesNothingWhenConverted) {
    Listener listener;
    std::string port = std::to_string(listener.port());
    std::string eml = ReadFile(DataDir() / "items" / "hostile.eml");
    for (size_t p; (p = eml.find("127.0.0.1:9/")) != std::string::npos;) eml.replace(p, 12, "127.0.0.1:" + port + "/");
    mapi::Message m = items::ImportEml(eml);
    items::OfficeConverter office(scratch_.path());
    std::string err;
    ASSERT_TRUE(items::SaveItemAs(m, items::kSaveAsDoc, scratch_ / "hostile.doc", &office, &err)) << err;
    EXPECT_NE(TextOf(office, scratch_ / "hostile.doc").find("Visible text stays."), std::string::npos);
    EXPECT_EQ(listener.hits(), 0);

    // The listener does see an office that is handed remote images.
    WriteFile(scratch_ / "raw.html", "<html><body><p>raw</p><img src=\"http://127.0.0.1:" + port +
                                         "/remote.png\"></body></html>");
    ASSERT_TRUE(office.Convert(scratch_ / "raw.html", scratch_ / "raw.doc", &err)) << err;
    EXPECT_GT(listener.hits(), 0) << "the listener cannot tell whether anything was fetched";
}

TEST_F(OfficeTest, FailuresAreReportedAndLeaveNoFile) {
    items::OfficeConverter office(scratch_.path());
    std::string err;
    EXPECT_FALSE(office.Convert(scratch_ / "missing.html", scratch_ / "out.doc", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "out.doc"));
    WriteFile(scratch_ / "in.html", "<p>x</p>");
    err.clear();
    EXPECT_FALSE(office.Convert(scratch_ / "in.html", scratch_ / "out.xyz", &err));
    EXPECT_FALSE(err.empty());
    err.clear();
    EXPECT_FALSE(office.Convert(scratch_ / "in.html", scratch_ / "no-folder" / "out.doc", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "no-folder"));
}
