// Messages whose blocks are damaged: the reader saves or lists what it can read,
// skips the rest and leaves its working folder empty. Run under the sanitizers,
// this also shows that no damaged value is read outside its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/message_reader.h"
#include "engine/pstreader/pst_parser.h"
#include "mailbox/report_counts.h"
#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"

using namespace pstreader;
using psttest::ExpectedMessage;
using psttest::TempDir;
namespace fs = std::filesystem;

namespace {

ExpectedMessage Mail(const std::string& subject, int n) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "Body of message " + std::to_string(n) + "\r\n";
    m.senderName = "Alice Sender";
    m.senderEmail = "alice@example.com";
    m.deliveryUnix = 1700000000 + n * 3600;
    m.submitUnix = m.deliveryUnix - 60;
    for (int i = 0; i < 12; ++i)
        m.recipients.push_back({"Recipient " + std::to_string(i), "r" + std::to_string(i) + "@example.com", 1 + i % 3});
    return m;
}

// A store of varied messages: attachments, an attached message, HTML, RTF, long
// values held in subnodes, an appointment and a contact with named properties.
void WriteStore(const std::string& path) {
    using namespace mapi;
    std::vector<ExpectedMessage> mails;
    ExpectedMessage attached = Mail("With attachments", 1);
    for (int i = 0; i < 6; ++i)
        attached.attachments.push_back(
            {"file" + std::to_string(i) + ".bin", psttest::PatternBytes(3000 + i * 900, i), nullptr});
    auto inner = std::make_shared<ExpectedMessage>(Mail("Inner", 2));
    inner->attachments.push_back({"inner.bin", psttest::PatternBytes(700, 9), nullptr});
    attached.attachments.push_back({"Inner", {}, inner});
    mails.push_back(attached);

    ExpectedMessage html = Mail("HTML", 3);
    html.html = "<html><body>" + std::string(5000, 'h') + "</body></html>";
    mails.push_back(html);

    ExpectedMessage longBody = Mail("Long body", 4);
    while (longBody.body.size() < 20000) longBody.body += "A longer line of the body text.\r\n";
    psttest::AddTagged(
        longBody, 0x1009, PT_BINARY,
        psttest::MelaRtf(
            "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}{\\colortbl;}{\\*\\generator t;}\\pard RTF\\par}"));
    mails.push_back(longBody);

    ExpectedMessage meeting = Mail("Meeting", 5);
    meeting.messageClass = "IPM.Appointment";
    psttest::AddNamed(meeting, PSETID_Appointment, 0x8208, PT_UNICODE, std::string("Room 4"));
    mails.push_back(meeting);

    ExpectedMessage contact = Mail("Contact", 6);
    contact.messageClass = "IPM.Contact";
    contact.recipients.clear();
    mails.push_back(contact);

    std::string err;
    auto w = pst::PstWriter::Create(path, "Damaged test store", &err);
    if (!w) throw std::runtime_error(err);
    auto folder = w->CreateFolder(w->IpmSubtree(), "Mail", "IPF.Note", &err);
    if (!folder) throw std::runtime_error(err);
    for (const auto& m : mails)
        if (!w->AddMessage(*folder, psttest::ToMapi(m), &err)) throw std::runtime_error(err);
    if (!w->Close(&err)) throw std::runtime_error(err);
}

struct Range {
    uint64_t offset;
    uint32_t size;
};

// The file ranges of every block that belongs to a message of the folder "Mail":
// its property block, its subnode block and the blocks of its subnodes.
std::vector<Range> MessageBlocks(const std::string& store) {
    CHalcinePstParser parser;
    if (!parser.OpenSourceStore(store)) throw std::runtime_error(parser.LastError());
    MemoryFolderTree tree;
    TreeNode root = tree.InsertNode(kTreeRoot, store, 0, false);
    parser.LoadBTreeFolders(&tree, root);
    std::vector<Range> out;
    auto add = [&](uint64_t bid) {
        uint64_t offset;
        uint32_t size;
        if (bid && parser.FindBlock(bid & ~1ull, offset, size)) out.push_back({offset, size});
    };
    for (const FolderRow& row : parser.folderTable) {
        if (row.name != "Mail") continue;
        parser.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t, uint64_t sub) {
            add(data);
            add(sub);
            LOCAL_DESCRIPTORS ld;
            if (sub && parser.GetLocalDiscripterArray(sub, ld))
                for (size_t i = 0; i < ld.size(); ++i) {
                    add(ld.dataBids[i]);
                    add(ld.subnodeBids[i]);
                }
        });
    }
    return out;
}

struct CountingSink : IParsedMessageSink {
    std::string work;
    int saved = 0;
    bool workHeldOnlyTheCurrentItem = true;
    void SaveItem(const std::string& emlPath, const PARSED_ITEM&) override {
        ++saved;
        if (emlPath.rfind(work, 0) != 0) workHeldOnlyTheCurrentItem = false;
    }
};

struct NullGrid : IParsedItemGrid {
    size_t rows = 0;
    size_t RowCount() const override { return rows; }
    void AddRow(const ParsedItemRow&, bool) override { ++rows; }
};
struct NullPreview : IParsedPreview {
    void ClearPropertyView() override {}
    void AddPropertyRow(const PropertyGridRow&) override {}
    void LoadFileRtf(const std::string&) override {}
    void SetPlainText(const std::string&) override {}
    void LoadFile(const std::string&) override {}
    void SetAttachments(const std::vector<std::string>&) override {}
    void SetRecipients(const std::string&, const std::string&, const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

// Reads every message of "Mail" in one mode; the number of items saved or rows added.
int ReadAll(const std::string& store, int mode, bool& workFolderEmpty) {
    CHalcinePstParser parser;
    if (!parser.OpenSourceStore(store)) return -1;
    MemoryFolderTree tree;
    TreeNode root = tree.InsertNode(kTreeRoot, store, 0, false);
    parser.LoadBTreeFolders(&tree, root);
    parser.LoadNamedPropertyMap();
    CParsedMessageReader reader(parser, "");
    CountingSink sink;
    sink.work = reader.WorkFolder();
    NullGrid grid;
    NullPreview preview;
    REPORT_COUNTS report;
    report.m_nMode = REPORT_SENDER_RECEIVER;
    if (mode == 0) reader.SetSink(&sink);
    if (mode >= 1) reader.SetPreviewMode(&grid);
    if (mode == 2) reader.SetReport(&report);
    if (mode == 3) reader.SetPreviewView(&preview);
    int count = 0;
    for (const FolderRow& row : parser.folderTable) {
        if (row.name != "Mail") continue;
        reader.BeginFolder(row.itemCount, row.name, GetFolderImageFromClass(row.containerClass));
        parser.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t nid, uint64_t sub) {
            if (mode == 3) {
                if (!reader.GetEmailInformation(data, nid, sub).empty()) ++count;
            } else {
                reader.SaveParsedMessage(data, nid, sub, false);
            }
            if (mode != 3 && !fs::is_empty(reader.WorkFolder())) workFolderEmpty = false;
        });
    }
    if (mode == 0) count = sink.saved;
    if (mode == 1) count = int(grid.rows);
    if (mode == 2) count = reader.matchingMessages;
    return count;
}

}  // namespace

TEST(DamagedMessages, AreSkippedOrReadPartlyWithoutHarm) {
    TempDir dir;
    std::string good = dir.file("good.pst");
    WriteStore(good);
    std::vector<Range> blocks = MessageBlocks(good);
    ASSERT_GT(blocks.size(), 10u);
    std::ifstream in(good, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    bool empty = true;
    for (int mode = 0; mode < 4; ++mode) ASSERT_EQ(ReadAll(good, mode, empty), 5) << "mode " << mode;
    EXPECT_TRUE(empty);

    // Each round damages a few bytes of the messages' blocks, or a whole block.
    std::mt19937 random(20121012);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string damaged = original;
        if (round % 10 == 9) {
            const Range& r = blocks[random() % blocks.size()];
            for (uint32_t i = 0; i < r.size; ++i) damaged[r.offset + i] = char(random());
        } else {
            int hits = 1 + int(random() % 32);
            for (int h = 0; h < hits; ++h) {
                const Range& r = blocks[random() % blocks.size()];
                damaged[r.offset + random() % r.size] = char(random());
            }
        }
        std::string path = dir.file("damaged.pst");
        psttest::WriteFile(path, damaged);
        for (int mode = 0; mode < 4; ++mode) {
            bool emptyAfter = true;
            int n = ReadAll(path, mode, emptyAfter);
            EXPECT_GE(n, 0) << "mode " << mode;
            EXPECT_LE(n, 5) << "mode " << mode;
            EXPECT_TRUE(emptyAfter) << "mode " << mode;
        }
    }
}
