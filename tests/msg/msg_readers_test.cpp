// Item files checked with readers written elsewhere: olecfexport (libolecf),
// Python's olefile and msgconvert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "tests/msg/samples.h"

using namespace msgtest;
namespace fs = std::filesystem;

namespace {

const std::string kInspect = std::string(MM_TEST_SOURCE_DIR) + "/inspect_item.py";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool HasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

void WriteBytes(const std::string& path, const mapi::Binary& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class MsgReaders : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/olecfexport", "/usr/bin/msgconvert", "/usr/bin/python3"})
            ASSERT_TRUE(fs::exists(tool)) << tool << " is missing; scripts/setup installs it";
        std::string err;
        path_ = dir_.File("full.msg");
        ASSERT_TRUE(msg::WriteMsg(FullMessage(), path_, &err)) << err;
    }
    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(MsgReaders, OlecfexportShowsTheRequiredStoragesAndStreams) {
    std::string out;
    std::string target = dir_.File("x");
    ASSERT_EQ(msgtest::Run("/usr/bin/olecfexport -t " + Quote(target) + " " + Quote(path_), &out), 0) << out;
    EXPECT_NE(out.find("Export completed"), std::string::npos) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    fs::path root = target + ".export";
    const char* expected[] = {
        "__properties_version1.0",
        "__substg1.0_0037001F",
        "__substg1.0_1000001F",
        "__substg1.0_10130102",
        "__recip_version1.0_#00000000/__properties_version1.0",
        "__recip_version1.0_#00000001/__substg1.0_3001001F",
        "__recip_version1.0_#00000002/__substg1.0_3003001F",
        "__attach_version1.0_#00000000/__substg1.0_37010102",
        "__attach_version1.0_#00000001/__substg1.0_3707001F",
        "__attach_version1.0_#00000002/__properties_version1.0",
        "__attach_version1.0_#00000003/__substg1.0_3701000D/__properties_version1.0",
        "__attach_version1.0_#00000003/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_37010102",
        "__nameid_version1.0/__substg1.0_00020102",
        "__nameid_version1.0/__substg1.0_00030102",
        "__nameid_version1.0/__substg1.0_00040102",
    };
    for (const char* p : expected) EXPECT_TRUE(fs::exists(root / p / "StreamData.bin")) << p;
    // Contents as exported: the large attachment and the subject.
    mapi::Binary big = Pattern(70000, 2);
    EXPECT_EQ(ReadFile((root / "__attach_version1.0_#00000001/__substg1.0_37010102/StreamData.bin").string()),
              std::string(big.begin(), big.end()));
    std::string subject = ReadFile((root / "__substg1.0_0037001F/StreamData.bin").string());
    EXPECT_EQ(subject.size(), 2u * 19);  // "Привет 世界 🎉 report": 18 characters, the emoji takes two UTF-16 units
}

TEST_F(MsgReaders, OlefileReadsStructureAndPropertyStreamWithoutDefects) {
    mapi::Binary big = Pattern(70000, 2), small = Pattern(100, 1), inner = Pattern(6000, 4);
    WriteBytes(dir_.File("big.bin"), big);
    WriteBytes(dir_.File("small.bin"), small);
    WriteBytes(dir_.File("inner.bin"), inner);
    std::string out;
    int rc = msgtest::Run(
        "/usr/bin/python3 " + Quote(kInspect) + " olefile " + Quote(path_) +
            " __attach_version1.0_#00000001/__substg1.0_37010102 " + Quote(dir_.File("big.bin")) +
            " __attach_version1.0_#00000000/__substg1.0_37010102 " + Quote(dir_.File("small.bin")) +
            " __attach_version1.0_#00000003/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_37010102 " +
            Quote(dir_.File("inner.bin")),
        &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(HasLine(out, "issues=0")) << out;
    EXPECT_TRUE(HasLine(out, "clsid=00020D0B-0000-0000-C000-000000000046")) << out;
    EXPECT_TRUE(HasLine(out, "subject=Привет 世界 🎉 report")) << out;
    EXPECT_TRUE(HasLine(out, "entry=__attach_version1.0_#00000002/__substg1.0_37010102:4096")) << out;
    EXPECT_TRUE(HasLine(out, "entry=__nameid_version1.0:-1")) << out;
    EXPECT_TRUE(HasLine(out, "match __attach_version1.0_#00000001/__substg1.0_37010102=1")) << out;
    EXPECT_TRUE(HasLine(out, "match __attach_version1.0_#00000000/__substg1.0_37010102=1")) << out;
    EXPECT_TRUE(HasLine(
        out,
        "match "
        "__attach_version1.0_#00000003/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_37010102=1"))
        << out;
    // The property stream as olefile parses it lists the subject, the importance and the named LID property.
    auto tags = out.substr(out.find("tags="));
    EXPECT_NE(tags.find("0037001F"), std::string::npos) << tags;
    EXPECT_NE(tags.find("00170003"), std::string::npos) << tags;
    EXPECT_NE(tags.find("340D0003"), std::string::npos) << tags;
}

TEST_F(MsgReaders, OlefileReadsAFileWithExtraFatIndexSectors) {
    // 20 MB: more FAT sectors than the header's 109 slots.
    mapi::Message m = PlainMessage();
    mapi::Attachment a;
    a.props.SetInt(mapi::tags::PR_ATTACH_METHOD, mapi::ATTACH_BY_VALUE);
    a.props.SetString(mapi::tags::PR_ATTACH_LONG_FILENAME, "big.iso");
    a.data = Pattern(20 << 20, 11);
    m.attachments.push_back(std::move(a));
    std::string err, out;
    std::string path = dir_.File("big.msg");
    ASSERT_TRUE(msg::WriteMsg(m, path, &err)) << err;
    WriteBytes(dir_.File("big.bin"), m.attachments[0].data);
    ASSERT_EQ(msgtest::Run("/usr/bin/python3 " + Quote(kInspect) + " olefile " + Quote(path) +
                               " __attach_version1.0_#00000000/__substg1.0_37010102 " + Quote(dir_.File("big.bin")),
                           &out),
              0)
        << out;
    EXPECT_TRUE(HasLine(out, "issues=0")) << out;
    EXPECT_TRUE(HasLine(out, "match __attach_version1.0_#00000000/__substg1.0_37010102=1")) << out;
}

TEST_F(MsgReaders, MsgconvertGivesAnEmlWithHeadersBodyAndAttachments) {
    std::string eml = dir_.File("full.eml"), out;
    ASSERT_EQ(msgtest::Run("/usr/bin/msgconvert --outfile " + Quote(eml) + " " + Quote(path_), &out), 0) << out;
    ASSERT_EQ(msgtest::Run("/usr/bin/python3 " + Quote(kInspect) + " eml " + Quote(eml), &out), 0) << out;
    EXPECT_TRUE(HasLine(out, "subject=Привет 世界 🎉 report")) << out;
    EXPECT_TRUE(HasLine(out, "from=Алиса Отправитель <alice@example.com>")) << out;
    EXPECT_TRUE(HasLine(out, "to=Bob Receiver <bob@example.com>")) << out;
    EXPECT_TRUE(HasLine(out, "cc=Carol 山田 <carol@example.jp>")) << out;
    EXPECT_NE(out.find("See attachments."), std::string::npos)
        << out;  // msgconvert mangles the non-ASCII body text itself
    EXPECT_TRUE(HasLine(out, "has_html=1")) << out;
    EXPECT_TRUE(HasLine(out, "attachment=small note.txt:100")) << out;
    EXPECT_TRUE(HasLine(out, "attachment=большой файл.bin:70000")) << out;
    EXPECT_TRUE(HasLine(out, "attachment=exactly-4096.dat:4096")) << out;
    EXPECT_TRUE(HasLine(out, "attachment=inner.pdf:6000")) << out;
    EXPECT_TRUE(HasLine(out, "embedded_subject=Inner message 内部")) << out;
}

TEST_F(MsgReaders, MsgconvertReadsAPlainItem) {
    std::string path = dir_.File("plain.msg"), eml = dir_.File("plain.eml"), err, out;
    ASSERT_TRUE(msg::WriteMsg(PlainMessage(), path, &err)) << err;
    ASSERT_EQ(msgtest::Run("/usr/bin/msgconvert --outfile " + Quote(eml) + " " + Quote(path), &out), 0) << out;
    ASSERT_EQ(msgtest::Run("/usr/bin/python3 " + Quote(kInspect) + " eml " + Quote(eml), &out), 0) << out;
    EXPECT_TRUE(HasLine(out, "subject=Plain hello")) << out;
    EXPECT_TRUE(HasLine(out, "to=Bob Receiver <bob@example.com>")) << out;
    EXPECT_TRUE(HasLine(out, "plain=Just a plain body. Second line.")) << out;
    EXPECT_TRUE(HasLine(out, "has_html=0")) << out;
}
