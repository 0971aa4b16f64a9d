// MSG files turned into PDF, DOC and DOCX through the loaded bridge library, read back
// with outside readers (pdftotext, pdfimages, unzip; LibreOffice for DOC text).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "platform/pstbridge/bridge_loader.h"
#include "tests/items/loopback_listener.h"
#include "tests/items/test_util.h"
#include "tests/common/outside_readers.h"

namespace fs = std::filesystem;
using namespace items_test;
using namespace mapi::tags;

namespace {

std::string StripTags(const std::string& xml) {
    std::string out;
    bool tag = false;
    for (char c : xml) {
        if (c == '<') tag = true;
        else if (c == '>') tag = false;
        else if (!tag) out += c;
    }
    return out;
}

std::string PdfText(const fs::path& pdf) {
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/pdftotext -enc UTF-8 " + Quote(pdf.string()) + " -", &out), 0) << out;
    return OneLine(out);
}

std::string DocxXml(const fs::path& docx) {
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/unzip -p " + Quote(docx.string()) + " word/document.xml", &out), 0);
    return out;
}

// The item as the agent writes it: the message imported and saved as MSG.
fs::path MsgOf(const mapi::Message& m, const fs::path& path) {
    std::string err;
    EXPECT_TRUE(msg::WriteMsg(m, path.string(), &err)) << err;
    return path;
}

mapi::Message Eml(const std::string& name) {
    auto m = items::ImportEmlFile(DataDir() / "items" / name);
    EXPECT_TRUE(m) << name;
    return m ? std::move(*m) : mapi::Message{};
}

mapi::FileTime Utc(int y, int mo, int d, int h, int mi) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return mapi::FileTime::FromUnix(timegm(&t));
}

mapi::Message Appointment() {
    mapi::Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Appointment");
    m.props.SetString(PR_SUBJECT, "Budget review");
    m.props.SetString(PR_BODY, "Bring the figures.");
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Appointment, 0x8208), mapi::PT_UNICODE,
                     std::string("Room 4.12 Nordflügel"));
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Appointment, 0x820D), mapi::PT_SYSTIME, Utc(2021, 6, 14, 9, 30));
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Appointment, 0x820E), mapi::PT_SYSTIME, Utc(2021, 6, 14, 11, 0));
    return m;
}

mapi::Message Task() {
    mapi::Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Task");
    m.props.SetString(PR_SUBJECT, "File the tax return");
    m.props.SetString(PR_BODY, "Before the deadline.");
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Task, 0x8105), mapi::PT_SYSTIME, Utc(2021, 7, 31, 0, 0));
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Task, 0x8101), mapi::PT_LONG, int32_t(1));
    return m;
}

mapi::Message Contact() {
    mapi::Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Contact");
    m.props.SetString(PR_SUBJECT, "Zoë Quinn");
    m.props.SetString(PR_DISPLAY_NAME, "Zoë Quinn");
    m.props.SetNamed(mapi::NamedKey::Id(mapi::PSETID_Address, 0x8083), mapi::PT_UNICODE,
                     std::string("zoe.quinn@example.org"));
    m.props.SetString(mapi::MakeTag(0x3A08, mapi::PT_UNICODE), "+49 30 1234567");
    return m;
}

// One bridge library loaded for each test.
class BridgeConvert : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_OUTSIDE_READER(items::OfficeConverter::Available(), "LibreOffice");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The library reads its settings from a private settings file.
        ::setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    }
    void Load() {
        ASSERT_TRUE(loader_.LoadFrom(MM_PSTBRIDGE_LIB, scratch_.path())) << loader_.LastError();
        convert_ = loader_.ConvertMsgToOtherFormat();
        ASSERT_NE(convert_, nullptr);
    }
    void Setting(const std::string& entry, const std::string& value) {
        fs::create_directories(scratch_ / "config" / "MailMigrator");
        std::ofstream(scratch_ / "config" / "MailMigrator" / "settings.ini", std::ios::app)
            << "[Office]\n"
            << entry << "=" << value << "\n";
    }
    bool Convert(const fs::path& msg, int option, const fs::path& dest) {
        return convert_(msg.c_str(), option, dest.c_str());
    }
    std::string DocText(const fs::path& doc) {
        items::OfficeConverter office(scratch_.path());
        std::string err;
        fs::path txt = scratch_ / (doc.filename().string() + ".txt");
        EXPECT_TRUE(office.Convert(doc, txt, &err)) << err;
        return OneLine(ReadFile(txt));
    }
    ScratchDir scratch_;
    CPstBridgeLoader loader_;
    PFN_ConvertMsgToOtherFormat convert_ = nullptr;
};

}  // namespace

TEST_F(BridgeConvert, EveryKindOfMailBecomesPdfDocAndDocxAtExactlyTheGivenPath) {
    Load();
    struct Case {
        const char* eml;
        std::vector<std::string> header;  // header lines and attachment names
        std::vector<std::string> body;    // words of the body
        bool picture;
    };
    const Case cases[] = {
        {"html_inline.eml",
         {"From: Jürgen Müller <juergen@example.de>", "Subject: Bericht für März ✓", "Bericht März 2020.pdf"},
         {"Hallo Bob, hier ist der Bericht für März."},
         true},
        {"simple.eml",
         {"From: Alice Example <alice@example.com>", "Subject: RE: Quarterly report"},
         {"the quarterly figures are in. Grüße!"},
         false},
        {"embedded.eml", {"Subject: Fwd: Original request", "Attachments: Original request"}, {}, false},
        {"charsets.eml", {"From: Иван <ivan@example.ru>", "Subject: Тест"}, {"Привет, это тест."}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eml);
        ++n;
        fs::path msg = MsgOf(Eml(c.eml), scratch_ / (std::to_string(n) + ".MSG"));
        // The names the save engine passes; the format comes from the option.
        fs::path pdf = scratch_ / (std::to_string(n) + ".pdf");
        fs::path doc = scratch_ / (std::to_string(n) + ".DOC");
        fs::path docx = scratch_ / (std::to_string(n) + ".DOCX");
        ASSERT_TRUE(Convert(msg, 6, pdf));
        ASSERT_TRUE(Convert(msg, 7, doc));
        ASSERT_TRUE(Convert(msg, 8, docx));
        EXPECT_TRUE(fs::exists(msg)) << "the MSG stays for its caller";
        EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
        EXPECT_EQ(ReadFile(doc).substr(0, 4), "\xD0\xCF\x11\xE0");
        EXPECT_EQ(ReadFile(docx).substr(0, 2), "PK");

        std::string text = PdfText(pdf);
        for (const auto& want : c.header) EXPECT_NE(text.find(want), std::string::npos) << want << "\nin: " << text;
        for (const auto& want : c.body) EXPECT_NE(text.find(want), std::string::npos) << want << "\nin: " << text;
        std::string images;
        RunCommand("/usr/bin/pdfimages -list " + Quote(pdf.string()), &images);
        size_t imageRows = 0;
        for (size_t p = 0; (p = images.find("\n", p)) != std::string::npos; ++p) ++imageRows;
        if (c.picture) EXPECT_GE(imageRows, 3u) << images;  // two title lines and at least one image

        std::string xmlText = OneLine(StripTags(DocxXml(docx)));
        for (const auto& want : c.body) EXPECT_NE(xmlText.find(want), std::string::npos) << want << "\nin: " << xmlText;
        if (n == 2) {
            std::string docText = DocText(doc);
            for (const auto& want : c.body) EXPECT_NE(docText.find(want), std::string::npos) << docText;
        }
    }
    // The option decides, not the name: option 6 with a ".docx" name writes a PDF.
    fs::path msg = scratch_ / "2.MSG";
    ASSERT_TRUE(Convert(msg, 6, scratch_ / "named.docx"));
    EXPECT_EQ(ReadFile(scratch_ / "named.docx").substr(0, 5), "%PDF-");
    ASSERT_TRUE(Convert(msg, 8, scratch_ / "named.pdf"));
    EXPECT_EQ(ReadFile(scratch_ / "named.pdf").substr(0, 2), "PK");
}

TEST_F(BridgeConvert, AppointmentTaskAndContactShowTheirFields) {
    Load();
    struct Case {
        const char* name;
        mapi::Message item;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"appointment",
         Appointment(),
         {"Location: Room 4.12 Nordflügel", "Start: Monday, June 14, 2021 9:30 AM",
          "End: Monday, June 14, 2021 11:00 AM"}},
        {"task", Task(), {"Due Date: Saturday, July 31, 2021", "Status: In Progress"}},
        {"contact", Contact(), {"E-mail: zoe.quinn@example.org", "Business: +49 30 1234567", "Zoë Quinn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path msg = MsgOf(c.item, scratch_ / (std::string(c.name) + ".MSG"));
        fs::path pdf = scratch_ / (std::string(c.name) + ".pdf");
        ASSERT_TRUE(Convert(msg, 6, pdf));
        std::string text = PdfText(pdf);
        for (const auto& want : c.want) EXPECT_NE(text.find(want), std::string::npos) << want << "\nin: " << text;
    }
}

TEST_F(BridgeConvert, PlainTextKeepsItsLineBreaksAndParagraphs) {
    Load();
    mapi::Message m;
    m.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
    m.props.SetString(PR_SUBJECT, "Lines");
    m.props.SetString(PR_BODY, "first line\r\nsecond line\r\n\r\nnew paragraph\r\n  indented");
    fs::path msg = MsgOf(m, scratch_ / "1.MSG");
    ASSERT_TRUE(Convert(msg, 8, scratch_ / "1.DOCX"));
    ASSERT_TRUE(Convert(msg, 6, scratch_ / "1.pdf"));
    std::string xml = DocxXml(scratch_ / "1.DOCX");
    // "first line" and "second line" are separate lines (a break, or separate paragraphs).
    size_t first = xml.find("first line"), second = xml.find("second line"), para = xml.find("new paragraph");
    ASSERT_NE(first, std::string::npos) << xml;
    ASSERT_NE(second, std::string::npos) << xml;
    ASSERT_NE(para, std::string::npos) << xml;
    std::string between = xml.substr(first, second - first);
    EXPECT_TRUE(between.find("<w:br/>") != std::string::npos || between.find("</w:p>") != std::string::npos) << between;
    EXPECT_NE(xml.substr(second, para - second).find("</w:p>"), std::string::npos) << "a new paragraph";
    std::string text;
    RunCommand("/usr/bin/pdftotext -layout " + Quote((scratch_ / "1.pdf").string()) + " -", &text);
    EXPECT_NE(text.find("first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second line\n"), std::string::npos) << text;
}

TEST_F(BridgeConvert, FailuresAnswerFalseAndTheNextItemStillConverts) {
    Load();
    fs::path good = MsgOf(Eml("simple.eml"), scratch_ / "1.MSG");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Convert(scratch_ / "missing.MSG", 6, scratch_ / "m.pdf"));
    EXPECT_FALSE(fs::exists(scratch_ / "m.pdf"));
    WriteFile(scratch_ / "junk.MSG", "not a compound file");
    EXPECT_FALSE(Convert(scratch_ / "junk.MSG", 7, scratch_ / "j.DOC"));
    EXPECT_FALSE(Convert(good, 6, scratch_ / "no-folder" / "1.pdf"));
    EXPECT_FALSE(fs::exists(scratch_ / "no-folder"));
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(Convert(good, 6, scratch_ / "1.pdf"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(6));
}

TEST_F(BridgeConvert, AMissingOfficeProgramGivesFalseAtOnce) {
    Setting("Program", (scratch_ / "no-such-dir" / "soffice").string());
    Load();
    fs::path good = MsgOf(Eml("simple.eml"), scratch_ / "1.MSG");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Convert(good, 6, scratch_ / "1.pdf"));
    EXPECT_FALSE(Convert(good, 8, scratch_ / "1.DOCX"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(scratch_ / "1.pdf"));
    EXPECT_TRUE(fs::exists(good));
}

TEST_F(BridgeConvert, FirstConversionWithAnEmptyProfileSucceeds) {
    Load();  // a new library copy: a new office with an empty private profile
    fs::path msg = MsgOf(Eml("simple.eml"), scratch_ / "1.MSG");
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Convert(msg, 6, scratch_ / "1.pdf"));
    // The time depends on the machine's load; it is recorded, not judged here.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("first_conversion_seconds", std::to_string(seconds));
    std::printf("first conversion with an empty profile: %lld s\n", static_cast<long long>(seconds));
    EXPECT_EQ(ReadFile(scratch_ / "1.pdf").substr(0, 5), "%PDF-");
}

namespace {

// The processes whose parent is `pid`.
std::set<pid_t> ChildrenOf(pid_t pid) {
    std::set<pid_t> children;
    ForEachProcess([&](const ProcessStat& p) {
        if (p.parent == pid) children.insert(p.pid);
    });
    return children;
}

bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

}  // namespace

TEST_F(BridgeConvert, NoOfficeOutlivesAKilledProgram) {
    fs::path msg = MsgOf(Eml("simple.eml"), scratch_ / "1.MSG");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t host = ::fork();
    if (host == 0) {
        ::dup2(out[1], 1);
        ::execl(MM_BRIDGE_HOST, MM_BRIDGE_HOST, MM_PSTBRIDGE_LIB, scratch_.path().c_str(), msg.c_str(), "6",
                (scratch_ / "1.pdf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_EQ(line, "converted 1");
    std::set<pid_t> office = ChildrenOf(host);
    EXPECT_GE(office.size(), 1u) << "the office runs after the conversion";
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::set<pid_t> left = office;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = left.begin(); it != left.end();) it = Alive(*it) ? std::next(it) : left.erase(it);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " office processes outlived the program";
    for (pid_t p : left) ::kill(p, SIGKILL);
}

namespace {

// Counts opens of one file (by any process) while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd_); }
    int Opens() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                ++events_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return events_;
    }

private:
    int fd_ = -1;
    int events_ = 0;
};

}  // namespace

TEST_F(BridgeConvert, AHostileMessageMakesTheOfficeOpenNoLocalFileAndFetchNothing) {
    Load();
    Listener listener;
    const std::string port = std::to_string(listener.port());
    const fs::path canary = scratch_ / "canary.png";
    WriteFile(canary, "CANARY-SECRET-TEXT");
    const std::string file = "file://" + canary.string();
    const std::string web = "http://127.0.0.1:" + port;
    std::string html = "<html><head><base href=\"" + web +
                       "/base/\">"
                       "<link rel=\"stylesheet\" href=\"" +
                       file + "\"><link rel=\"stylesheet\" href=\"" + web +
                       "/s.css\">"
                       "<style>@import url(\"" +
                       file + "\"); @import url(\"" + web +
                       "/i.css\");"
                       " body { background: url(" +
                       web +
                       "/bg.png); }</style>"
                       "<script>document.write('pwned-script')</script></head><body>"
                       "<p>Visible text stays.</p>"
                       "<img src=\"" +
                       file + "\"><img src=\"" + web +
                       "/r.png\"><img src=\"canary.png\">"
                       "<div style=\"background-image:url('" +
                       file +
                       "')\">styled</div>"
                       "<iframe src=\"" +
                       file + "\">frame</iframe><object data=\"" + web +
                       "/o.swf\"></object>"
                       "<embed src=\"" +
                       file + "\"><a href=\"" + file + "\">a link</a></body></html>";
    std::string eml =
        "From: Mallory <m@evil.example>\r\nTo: bob@example.org\r\nSubject: Hostile\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
        html + "\r\n";
    fs::path msg = MsgOf(items::ImportEml(eml), scratch_ / "1.MSG");
    // The canary sits beside the MSG, so a relative reference would reach it too.
    OpenWatch watch(canary);
    ASSERT_TRUE(Convert(msg, 6, scratch_ / "1.pdf"));
    ASSERT_TRUE(Convert(msg, 8, scratch_ / "1.DOCX"));
    EXPECT_EQ(watch.Opens(), 0);
    EXPECT_EQ(listener.hits(), 0);
    std::string text = PdfText(scratch_ / "1.pdf");
    EXPECT_NE(text.find("Visible text stays."), std::string::npos) << text;
    EXPECT_EQ(text.find("pwned"), std::string::npos) << text;
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
    EXPECT_EQ(DocxXml(scratch_ / "1.DOCX").find("CANARY"), std::string::npos);

    // Controls: the watch sees the canary read, and the listener counts a connection. (The office itself,
    // handed the raw page, neither reads the picture nor reaches the network: its profile blocks outside
    // pictures and it runs without a network.)
    EXPECT_EQ(ReadFile(canary), "CANARY-SECRET-TEXT");
    EXPECT_GT(watch.Opens(), 0) << "the watch cannot tell whether the canary was opened";
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listener.port()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    for (int i = 0; i < 100 && listener.hits() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(listener.hits(), 0) << "the listener cannot tell whether anything was fetched";
}
