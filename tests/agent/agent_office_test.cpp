// RTF and DOC files written by the real agent, read back by LibreOffice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent_test_util.h"
#include "platform/core/program_folder.h"
#include "platform/items/office.h"
#include "tests/common/outside_readers.h"

using namespace agent_test;
namespace fs = std::filesystem;

// Runs the client program once per save code into a folder of its own, converts one resulting
// document to text with LibreOffice and looks for known phrases in it. After both runs the runtime
// folder is searched for leftover scratch stores.
TEST(AgentOffice, RtfAndDocFilesReadBackInLibreOffice) {
    REQUIRE_OUTSIDE_READER(items::OfficeConverter::Available(), "LibreOffice");
    ScratchDir dir;
    // Child processes inherit XDG_RUNTIME_DIR, so pointing it at this fresh folder keeps stores of
    // other sessions out of the leftover check at the end.
    fs::path run = dir / "run";
    fs::create_directory(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const fs::path client = mm::ProgramFolder() / "agent_client";
    const fs::path mbox = DataDir() / "agent" / "fixture.mbox";
    items::OfficeConverter office;
    for (const char* code : {"1", "4"}) {
        fs::path out = dir / (std::string("out") + code);
        std::string log;
        // Fatal on a nonzero result, because the conversion below needs the file this run writes.
        ASSERT_EQ(RunCommand(Quote(client.string()) + " --mbox " + Quote(mbox.string()) + " --save-as " + code +
                                 " --out " + Quote(out.string()),
                             &log),
                  0)
            << log;
        EXPECT_NE(log.find("items written: 6, refused: 0"), std::string::npos) << log;
        // Code "1" gives out1/1.rtf and "4" gives out4/1.doc; the other five items are only
        // counted through the log.
        fs::path file = out / (std::string("1") + (code[0] == '1' ? ".rtf" : ".doc"));
        fs::path text = dir / (std::string("text") + code + ".txt");
        std::string err;
        ASSERT_TRUE(office.Convert(file, text, &err)) << err;
        std::string t = ReadFile(text);
        EXPECT_NE(t.find("Quarterly report"), std::string::npos) << t;
        EXPECT_NE(t.find("the quarterly figures are in"), std::string::npos) << t;
        EXPECT_NE(t.find("Alice Example"), std::string::npos) << t;
    }
    // No scratch store stays behind.
    for (auto& e : fs::directory_iterator(run / "MailMigrator"))
        EXPECT_NE(e.path().filename().string().rfind("scratch-store-", 0), 0u) << e.path();
}
