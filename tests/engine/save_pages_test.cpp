#include <gtest/gtest.h>

#include "engine/save_job.h"

namespace {

// The pages filled in place of the wizard say what the wizard's say: which outputs are stores,
// which is a PST, and where an MBOX job writes.
TEST(SavePages, MarkStoresAsTheWizardDoesAndHandTheJobEveryPage) {
    struct Case {
        int type;
        bool storeFlags, pst, store;
    } cases[] = {
        {OUTPUT_PST, true, true, true},    {OUTPUT_DBX, true, false, true},  {OUTPUT_EML, true, false, false},
        {OUTPUT_MBOX, true, false, false}, {OUTPUT_PDF, true, false, false}, {OUTPUT_PST, false, false, false},
    };
    for (const auto& c : cases) {
        SAVE_PAGES pages(c.type, "/out", c.storeFlags);
        EXPECT_EQ(pages.p1.m_nOutputType, c.type);
        EXPECT_EQ(pages.p1.m_bPst, c.pst) << c.type;
        EXPECT_EQ(pages.p2.m_bStore, c.store) << c.type;
        EXPECT_EQ(pages.p3.m_strDestination, "/out");
        EXPECT_EQ(pages.mbox.m_strDestination, "/out");
        SAVE_JOB job = pages.Job();
        EXPECT_TRUE(job.m_pPage1 == &pages.p1 && job.m_pPage2 == &pages.p2 && job.m_pPage3 == &pages.p3 &&
                    job.m_pPage2_1 == &pages.p21 && job.m_pImap == &pages.imap && job.m_pMbox == &pages.mbox);
    }
}

}  // namespace
