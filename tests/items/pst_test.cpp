// Messages imported as items and kept in a PST store, read back by outside
// readers (pypff and pffexport) and compared with what Python's email package
// reads in the original messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/items/import_eml.h"
#include "platform/pst/pst_writer.h"
#include "test_util.h"
#include "tests/common/outside_readers.h"

using namespace items_test;

// Gives each message a folder of its own, so the folder name alone tells the Python script which
// original an exported item must match. A second run with a deliberately wrong list shows that the
// script can fail.
TEST(ItemsInPst, OutsideReadersSeeTheMessages) {
    REQUIRE_OUTSIDE_READERS("pffexport", "/usr/bin/python3");
    ScratchDir dir;
    std::string err;
    auto store = pst::PstWriter::Create((dir / "items.pst").string(), "Items", &err);
    ASSERT_TRUE(store) << err;

    std::vector<std::filesystem::path> inputs;
    for (const char* sub : {"eml", "items"}) {
        if (!std::filesystem::exists(DataDir() / sub)) continue;
        for (auto& e : std::filesystem::directory_iterator(DataDir() / sub))
            if (e.path().extension() == ".eml") inputs.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting keeps a message's folder number the same
    // between runs.
    std::sort(inputs.begin(), inputs.end());
    // Missing input folders are skipped above, so this keeps the test from passing on few or no
    // messages.
    ASSERT_GE(inputs.size(), 5u);

    std::string list;
    int n = 0;
    for (auto& path : inputs) {
        auto m = items::ImportEmlFile(path, &err);
        ASSERT_TRUE(m) << err;
        char name[16];
        std::snprintf(name, sizeof name, "m%03d", ++n);
        auto folder = store->CreateFolder(store->IpmSubtree(), name, "IPF.Note", &err);
        ASSERT_TRUE(folder) << err;
        ASSERT_TRUE(store->AddMessage(*folder, *m, &err)) << path << ": " << err;
        list += std::string(name) + "\t" + path.string() + "\n";
    }
    // The store must be closed before another program opens the file.
    ASSERT_TRUE(store->Close(&err)) << err;
    WriteFile(dir / "items.list", list);

    auto check = [&](const std::string& listFile, std::string* out) {
        return RunCommand("/usr/bin/python3 " + Quote(std::string(MM_ITEMS_TEST_DIR) + "/check_items_pst.py") + " " +
                              Quote((dir / "items.pst").string()) + " " + Quote((dir / listFile).string()) + " " +
                              Quote(dir.path().string()),
                          out);
    };
    std::string out;
    int rc = RunCommand("/usr/bin/python3 " + Quote(std::string(MM_ITEMS_TEST_DIR) + "/check_items_pst.py") + " " +
                            Quote((dir / "items.pst").string()) + " " + Quote((dir / "items.list").string()) + " " +
                            Quote(dir.path().string()),
                        &out);
    EXPECT_EQ(rc, 0) << out;
    // The expected count comes from the inputs, so a script that ends well without looking at the
    // items still fails here.
    EXPECT_NE(out.find(std::to_string(inputs.size()) + " items checked, 0 problems"), std::string::npos) << out;

    // The check does see a wrong item: two messages named for each other's folders.
    std::string first = list.substr(0, list.find('\n') + 1);
    std::string rest = list.substr(first.size());
    std::string second = rest.substr(0, rest.find('\n') + 1);
    // Exchanges the paths and keeps the folder names: "m001\tA" and "m002\tB" become "m001\tB" and
    // "m002\tA".
    std::string swapped = first.substr(0, first.find('\t')) + second.substr(second.find('\t')) +
                          second.substr(0, second.find('\t')) + first.substr(first.find('\t'));
    WriteFile(dir / "swapped.list", swapped);
    std::string bad;
    // Clears the export directory so that the second run does not meet an earlier export.
    std::filesystem::remove_all(dir / "export.export");
    EXPECT_EQ(check("swapped.list", &bad), 1) << bad;
    // Python also exits with 1 on an uncaught exception, so the output has to name the mismatch
    // too.
    EXPECT_NE(bad.find("subject"), std::string::npos) << bad;
}
