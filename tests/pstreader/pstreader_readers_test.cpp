// pstdump's view of a store against readers written elsewhere: pypff's record
// entries and pffexport's item values must match it on every store: ours in
// each block encoding, Outlook's own empty store, and the ANSI and 4 KB-page
// fixtures (each fixture is first checked to open cleanly in pffinfo and pypff).
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/pst/store_fixture.h"
#include "tests/pstreader/sample_store.h"
#include "tests/common/outside_readers.h"
#include "tests/common/reference_store.h"

namespace {

using psttest::Run;
using psttest::TempDir;

const std::string kCheck = MM_PSTREADER_TEST_DIR "/pstdump_check.py";
const std::string kFixture = MM_PSTREADER_TEST_DIR "/make_fixture.py";
const std::string kDump = MM_PSTDUMP;

struct StoreCase {
    const char* name;
    const char* header;   // lines pstdump --header must print
    int encoding;         // our writer's stores; -1 otherwise
    const char* fixture;  // make_fixture.py variant
    const char* file;     // a stored file
};

class ReadersAgree : public ::testing::TestWithParam<StoreCase> {};

TEST_P(ReadersAgree, PstdumpMatchesPypffAndPffexport) {
    REQUIRE_OUTSIDE_READERS("python3:pypff", "pffexport");
    const StoreCase& c = GetParam();
    TempDir dir;
    std::string store = dir.file("store.pst");
    if (c.encoding >= 0) {
        std::string err;
        ASSERT_TRUE(pstreadertest::WriteSampleStore(store, {uint8_t(c.encoding), true, false}, &err)) << err;
    } else if (c.fixture) {
        auto r = psttest::Run({"/usr/bin/python3", kFixture, c.fixture, store});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        r = psttest::Run({"/usr/bin/python3", kCheck, "fixture", kDump, store});
        ASSERT_EQ(r.exitCode, 0) << "the fixture itself is wrong: " << r.out;
    } else {
        store = c.file;
        REQUIRE_REFERENCE_STORE(store);
        REQUIRE_OUTSIDE_READERS("pffinfo");
    }
    auto h = psttest::Run({kDump, store, "--header"});
    ASSERT_EQ(h.exitCode, 0);
    EXPECT_NE(h.out.find(c.header), std::string::npos) << h.out;
    auto p = psttest::Run({"/usr/bin/python3", kCheck, "pypff", kDump, store});
    EXPECT_EQ(p.exitCode, 0) << p.out;
    auto e = psttest::Run({"/usr/bin/python3", kCheck, "pffexport", kDump, store, dir.file("export")});
    EXPECT_EQ(e.exitCode, 0) << e.out;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ReadersAgree,
    ::testing::Values(
        StoreCase{"ours_unencoded", "variant: Unicode (wVer 23)\nencryption: 0 (none)", 0, nullptr, nullptr},
        StoreCase{"ours_permutative", "encryption: 1 (permutative)", 1, nullptr, nullptr},
        StoreCase{"ours_cyclic", "encryption: 2 (cyclic)", 2, nullptr, nullptr},
        StoreCase{"outlook_empty", "encryption: 1 (permutative)", -1, nullptr,
                  MM_SHARED_DIR "/reference/outlook-empty.pst"},
        StoreCase{"ansi_fixture", "variant: ANSI (wVer 14)\nencryption: 1 (permutative)", -1, "ansi", nullptr},
        StoreCase{"k4_fixture", "variant: Unicode 4K (wVer 36)\nencryption: 0 (none)", -1, "4k", nullptr}),
    [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

TEST(Pstdump, RecoverShowsTheFixtureFoldersAndMessages) {
    TempDir dir;
    std::string store = dir.file("ansi.pst");
    ASSERT_EQ(psttest::Run({"/usr/bin/python3", kFixture, "ansi", store}).exitCode, 0);
    auto r = psttest::Run({kDump, store, "--recover"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("0x80a2 parent=0x8082 items=1 image=10 bold \"2023\" class=\"IPF.Note\""), std::string::npos)
        << r.out;
    auto m = psttest::Run({kDump, store, "--messages", "0x8042"});
    EXPECT_EQ(m.out, "0x200024 data=0x5c sub=0x0\n0x200044 data=0x78 sub=0x76\n") << m.out;
    auto bad = psttest::Run({kDump, store, "--props", "0x999"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.out.find("node not found"), std::string::npos);
}

}  // namespace
