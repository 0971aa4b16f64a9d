// A message of a store read for the preview pane: which view shows its body, its
// attachments and recipients, the status text of non-mail items, the planner date
// and the property grid, all into fakes of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/message_reader.h"
#include "engine/pstreader/pst_parser.h"
#include "platform/mapi/tags.h"
#include "platform/pst/pst_writer.h"
#include "tests/pst/store_fixture.h"

using namespace pstreader;
using psttest::AddTagged;
using psttest::ExpectedMessage;
using psttest::MelaRtf;
using psttest::TempDir;

namespace {

constexpr int64_t kDelivery = 1350050700;  // Fri 12 Oct 2012 14:05 UTC

ExpectedMessage Mail(const std::string& subject) {
    ExpectedMessage m;
    m.subject = subject;
    m.body = "First line\nSecond line\n";
    m.senderName = "Alice Sender";
    m.senderEmail = "alice@example.com";
    m.deliveryUnix = kDelivery;
    m.submitUnix = kDelivery - 60;
    m.recipients = {{"Bob Receiver", "bob@example.org", 1}, {"Carol Copy", "carol@example.net", 2}};
    return m;
}

const std::string kRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}{\\colortbl;\\red0\\green0\\blue0;}\\pard Body from {\\b "
    "RTF}\\par}";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct FakeGrid : IParsedItemGrid {
    size_t RowCount() const override { return 0; }
    void AddRow(const ParsedItemRow&, bool) override {}
};

struct FakePreview : IParsedPreview {
    std::vector<std::string> calls;  // which view showed the body, in order
    std::string shown;               // the path or text it showed
    std::string rtfText;             // the RTF file's content when it was shown
    std::vector<std::string> attachments;
    std::string to, cc, bcc, status;
    bool statusSet = false;
    int clears = 0;
    std::vector<PropertyGridRow> rows;
    std::map<std::string, std::string> rawAtAdd;  // tag -> raw file bytes when the row came
    void ClearPropertyView() override {
        ++clears;
        rows.clear();
    }
    void AddPropertyRow(const PropertyGridRow& row) override {
        rows.push_back(row);
        rawAtAdd[row.tag] = ReadAll(row.rawFile);
    }
    void LoadFileRtf(const std::string& path) override {
        calls.push_back("rtf");
        shown = path;
        rtfText = ReadAll(path);
    }
    void SetPlainText(const std::string& text) override {
        calls.push_back("text");
        shown = text;
    }
    void LoadFile(const std::string& path) override {
        calls.push_back("eml");
        shown = path;
    }
    void SetAttachments(const std::vector<std::string>& names) override { attachments = names; }
    void SetRecipients(const std::string& t, const std::string& c, const std::string& b) override {
        to = t, cc = c, bcc = b;
    }
    void SetStatusText(const std::string& text) override {
        status = text;
        statusSet = true;
    }
    const PropertyGridRow* Row(const std::string& tag) const {
        for (const auto& r : rows)
            if (r.tag == tag) return &r;
        return nullptr;
    }
};

struct FakePlanner : IParsedPlanner {
    std::vector<int64_t> dates;
    void AddAppointment(const PlannerAppointment&) override {}
    void ShowDate(int64_t unixTime) override { dates.push_back(unixTime); }
};

class ItemPreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = new TempDir();
        using namespace mapi;
        std::vector<std::pair<std::string, ExpectedMessage>> messages;

        ExpectedMessage rtf = Mail("RTF only");
        rtf.body.clear();
        AddTagged(rtf, 0x1009, PT_BINARY, MelaRtf(kRtf));
        messages.push_back({"IPF.Note", rtf});

        ExpectedMessage plain = Mail("Plain text");
        plain.attachments.push_back({"notes.txt", psttest::PatternBytes(30, 1), nullptr});
        auto inner = std::make_shared<ExpectedMessage>(Mail("Inner message"));
        plain.attachments.push_back({"Inner message", {}, inner});
        messages.push_back({"IPF.Note", plain});

        ExpectedMessage html = Mail("HTML body");
        html.html = "<html><body><p>Rich</p></body></html>";
        messages.push_back({"IPF.Note", html});

        ExpectedMessage meeting = Mail("Team meeting");
        meeting.messageClass = "IPM.Appointment";
        meeting.body.clear();
        psttest::AddNamed(meeting, PSETID_Appointment, 0x8208, PT_UNICODE, std::string("Room 4"));
        messages.push_back({"IPF.Appointment", meeting});

        ExpectedMessage contact = Mail("Ann Smith");
        contact.messageClass = "IPM.Contact";
        contact.body = "Met at the fair\n";
        contact.recipients.clear();
        AddTagged(contact, 0x3A08, PT_UNICODE, std::string("+1 555 0100"));
        messages.push_back({"IPF.Contact", contact});

        store_ = dir_->file("preview.pst");
        std::string err;
        auto w = pst::PstWriter::Create(store_, "Preview test store", &err);
        if (!w) throw std::runtime_error(err);
        std::map<std::string, pst::FolderId> folders;
        for (const auto& [cls, m] : messages) {
            if (!folders.count(cls)) {
                auto id = w->CreateFolder(w->IpmSubtree(), "Folder " + cls, cls, &err);
                if (!id) throw std::runtime_error(err);
                folders[cls] = *id;
            }
            if (!w->AddMessage(folders[cls], psttest::ToMapi(m), &err)) throw std::runtime_error(err);
        }
        if (!w->Close(&err)) throw std::runtime_error(err);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(parser_.OpenSourceStore(store_)) << parser_.LastError();
        root_ = tree_.InsertNode(kTreeRoot, store_, 0, false);
        parser_.LoadBTreeFolders(&tree_, root_);
        parser_.LoadNamedPropertyMap();
        reader_ = std::make_unique<CParsedMessageReader>(parser_, "");
        reader_->SetPreviewMode(&grid_);
        reader_->SetPreviewView(&preview_);
        reader_->SetPlanner(&planner_);
        reader_->propertyName = [this](unsigned id) {
            askedNames_.push_back(id);
            return "name " + std::to_string(id);
        };
    }

    // Reads the message with this subject for the preview; the EML path.
    std::string Show(const std::string& subject) {
        for (const FolderRow& row : parser_.folderTable) {
            if (row.node == kTreeRoot || row.node == root_) continue;
            std::vector<std::array<uint64_t, 3>> ids;
            parser_.EnumerateFolderMessages(row.nid, [&](uint64_t d, uint64_t n, uint64_t s) {
                ids.push_back({d, n, s});
            });
            for (const auto& id : ids) {
                PROPERTY_LIST props;
                if (!parser_.ReadNodeProperties(id[1], 0, props) || GetCStringValue(props, 0x0037, true) != subject)
                    continue;
                reader_->BeginFolder(row.itemCount, row.name, GetFolderImageFromClass(row.containerClass));
                return reader_->GetEmailInformation(id[0], id[1], id[2]);
            }
        }
        ADD_FAILURE() << "no message " << subject;
        return {};
    }

    static TempDir* dir_;
    static std::string store_;
    CHalcinePstParser parser_;
    MemoryFolderTree tree_;
    TreeNode root_ = kTreeRoot;
    std::unique_ptr<CParsedMessageReader> reader_;
    FakeGrid grid_;
    FakePreview preview_;
    FakePlanner planner_;
    std::vector<unsigned> askedNames_;
};
TempDir* ItemPreview::dir_ = nullptr;
std::string ItemPreview::store_;

}  // namespace

TEST_F(ItemPreview, EachBodyKindGoesToItsView) {
    std::string eml = Show("RTF only");
    ASSERT_FALSE(eml.empty());
    EXPECT_EQ(preview_.calls, std::vector<std::string>{"rtf"});
    EXPECT_EQ(preview_.rtfText, kRtf);

    preview_ = FakePreview();
    Show("Plain text");
    EXPECT_EQ(preview_.calls, std::vector<std::string>{"text"});
    EXPECT_EQ(preview_.shown, "First line\r\nSecond line\r\n");

    preview_ = FakePreview();
    eml = Show("HTML body");
    EXPECT_EQ(preview_.calls, std::vector<std::string>{"eml"});
    EXPECT_EQ(preview_.shown, eml);
    EXPECT_NE(ReadAll(eml).find("Rich"), std::string::npos);
}

TEST_F(ItemPreview, AttachmentsAndRecipientsReachThePreview) {
    Show("Plain text");
    EXPECT_EQ(preview_.attachments, (std::vector<std::string>{"notes.txt", "Inner message"}));
    EXPECT_NE(preview_.to.find("bob@example.org"), std::string::npos) << preview_.to;
    EXPECT_NE(preview_.cc.find("carol@example.net"), std::string::npos) << preview_.cc;
    EXPECT_EQ(preview_.to.find("carol"), std::string::npos) << preview_.to;
    EXPECT_TRUE(preview_.bcc.empty());
    EXPECT_FALSE(preview_.statusSet) << "a mail has no item text";
    EXPECT_TRUE(planner_.dates.empty());
}

TEST_F(ItemPreview, NonMailItemsPutTheirTextInTheStatusLine) {
    Show("Team meeting");
    ASSERT_TRUE(preview_.statusSet);
    EXPECT_NE(preview_.status.find("Room 4"), std::string::npos) << preview_.status;
    EXPECT_EQ(preview_.status, reader_->item.body);
    EXPECT_EQ(reader_->item.kind, "CALENDER");
    EXPECT_EQ(planner_.dates, std::vector<int64_t>{kDelivery});  // the appointment's start

    preview_ = FakePreview();
    Show("Ann Smith");
    ASSERT_TRUE(preview_.statusSet);
    EXPECT_NE(preview_.status.find("+1 555 0100"), std::string::npos) << preview_.status;
    EXPECT_EQ(reader_->item.kind, "CONTACT");
    // The direct routes build the contact's message from these records: names and numbers stay.
    EXPECT_EQ(preview_.status, reader_->item.body);
    EXPECT_NE(reader_->item.body.find("+1 555 0100"), std::string::npos) << reader_->item.body;
}

TEST_F(ItemPreview, ThePropertyGridListsEveryPropertyButTheDeliveryTime) {
    Show("Team meeting");
    EXPECT_EQ(preview_.clears, 1);
    ASSERT_FALSE(preview_.rows.empty());
    for (const auto& r : preview_.rows) EXPECT_NE(r.tag.substr(0, 6), "0x0E06") << "delivery time listed";

    const PropertyGridRow* subject = preview_.Row("0x0037001F");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->name, "name 55");
    EXPECT_EQ(subject->typeName, GetTypeName(0x001F));
    EXPECT_NE(subject->value.find("Team meeting"), std::string::npos) << subject->value;
    // The raw file holds the stored bytes (UTF-16LE) and lives in the reader's folder.
    std::string utf16;
    for (char c : std::string("Team meeting")) utf16 += c, utf16 += '\0';
    EXPECT_EQ(preview_.rawAtAdd["0x0037001F"], utf16);
    EXPECT_EQ(subject->rawFile.rfind(reader_->WorkFolder(), 0), 0u) << subject->rawFile;

    // A mapped named property is shown under its LID, and named by it.
    const PropertyGridRow* location = preview_.Row("0x8208001F");
    ASSERT_NE(location, nullptr);
    EXPECT_NE(location->value.find("Room 4"), std::string::npos) << location->value;
    EXPECT_NE(std::find(askedNames_.begin(), askedNames_.end(), 0x8208u), askedNames_.end());
}

// With no name function given, the rows carry the property-name dictionary's names: a
// property id gives its tag name, a mapped named property the name of its LID.
TEST_F(ItemPreview, ThePropertyGridNamesComeFromTheDictionary) {
    reader_->propertyName = nullptr;
    Show("Team meeting");
    const struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"0x0037001F", "PR_SUBJECT"},
        {"0x001A001F", "PR_MESSAGE_CLASS"},
        {"0x8208001F", "PidLidLocation"},
    };
    for (const auto& c : cases) {
        const PropertyGridRow* row = preview_.Row(c.tag);
        ASSERT_NE(row, nullptr) << c.tag;
        EXPECT_EQ(row->name, c.name) << c.tag;
    }
    for (const auto& r : preview_.rows) EXPECT_FALSE(r.name.empty()) << r.tag;
}

TEST_F(ItemPreview, WithoutAPreviewViewNothingIsShown) {
    reader_->SetPreviewView(nullptr);
    ASSERT_FALSE(Show("Team meeting").empty());
    EXPECT_TRUE(preview_.calls.empty());
    EXPECT_TRUE(preview_.rows.empty());
    EXPECT_FALSE(preview_.statusSet);
    EXPECT_TRUE(planner_.dates.empty());
    EXPECT_EQ(reader_->item.kind, "CALENDER");
}
