// Items saved as MSG files: our reader and outside readers see the item.
#include <gtest/gtest.h>

#include "platform/items/import_eml.h"
#include "platform/items/render.h"
#include "platform/mapi/tags.h"
#include "platform/msg/msg_file.h"
#include "test_util.h"

using namespace mapi::tags;
using namespace items_test;

namespace {
// Imports three sample messages, saves each as a Unicode MSG file in a scratch folder and checks
// the file twice. First the project's own reader loads it and the result is compared with the item
// in memory; then an outside Python reader lists the streams, which catches a mistake that writer
// and reader share.
std::string Str(const mapi::PropertyBag& p, mapi::PropTag tag) {
    return p.GetString(mapi::TagId(tag)).value_or("<unset>");
}
}  // namespace

TEST(ItemsAsMsg, SavedItemReadsBackWithItsContent) {
    ScratchDir dir;
    for (const char* name : {"simple.eml", "html_inline.eml", "embedded.eml"}) {
        SCOPED_TRACE(name);
        auto m = items::ImportEmlFile(DataDir() / "items" / name);
        ASSERT_TRUE(m);
        std::string err;
        auto path = dir / (std::string(name) + ".msg");
        ASSERT_TRUE(items::SaveItemAs(*m, items::kSaveAsMsgUnicode, path, nullptr, &err)) << err;
        auto back = msg::ReadMsg(path.string(), &err);
        ASSERT_TRUE(back) << err;
        // An absent property reads as the same marker on both sides, so one missing from both
        // still matches.
        for (mapi::PropTag t : {PR_SUBJECT, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_DISPLAY_TO, PR_BODY,
                                PR_MESSAGE_CLASS, PR_INTERNET_MESSAGE_ID})
            EXPECT_EQ(Str(back->props, t), Str(m->props, t)) << std::hex << t;
        EXPECT_EQ(back->recipients.size(), m->recipients.size());
        ASSERT_EQ(back->attachments.size(), m->attachments.size());
        for (size_t i = 0; i < m->attachments.size(); ++i) {
            EXPECT_EQ(back->attachments[i].data, m->attachments[i].data);
            // The negations turn both pointers into booleans: only the presence of an embedded
            // item is compared, not its content.
            EXPECT_EQ(!back->attachments[i].embedded, !m->attachments[i].embedded);
        }

        // olefile, an outside reader of compound files, finds the item's streams.
        std::string out;
        // Prints one stream path per line, its levels joined by "/". A missing interpreter or
        // module gives a nonzero exit code and fails the test.
        int rc = RunCommand("/usr/bin/python3 -c " +
                                Quote("import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                                      "print('\\n'.join('/'.join(e) for e in o.listdir()))") +
                                " " + Quote(path.string()),
                            &out);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("__properties_version1.0"), std::string::npos);
        EXPECT_NE(out.find("__nameid_version1.0"), std::string::npos);
        // The name carries property 0037 and type 001F, a Unicode string.
        EXPECT_NE(out.find("__substg1.0_0037001F"), std::string::npos) << out;  // the subject
        if (!m->attachments.empty()) EXPECT_NE(out.find("__attach_version1.0_#00000000"), std::string::npos);
    }
}
