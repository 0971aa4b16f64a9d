// Every fuzz target's harness, built with the normal compiler, run over its seed corpus
// (tests/fuzz/make_seeds.sh): the harnesses keep building between fuzzing runs, and the
// readers take the seeds without a fault (under the sanitizers in the sanitizer build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/temp_base.h"

// The formatter lays this list out differently on each run: it stays as written.
// clang-format off
#define MM_FUZZ_TARGETS(X)                                                                              \
    X(fuzz_block_decode) X(fuzz_heap_on_node) X(fuzz_table_context) X(fuzz_local_descriptors)            \
    X(fuzz_page_scan) X(fuzz_snapshot) X(fuzz_msg_reader) X(fuzz_oe_store) X(fuzz_eml_import)             \
    X(fuzz_olm_archive) X(fuzz_html_sanitizer) X(fuzz_mailbox_reader) X(fuzz_imap_response)
// clang-format on

#define MM_DECLARE(name) extern "C" int MmFuzz_##name(const uint8_t* data, size_t size);
MM_FUZZ_TARGETS(MM_DECLARE)

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

#define MM_ENTRY(name) Target{#name, MmFuzz_##name},
const Target kTargets[] = {MM_FUZZ_TARGETS(MM_ENTRY)};

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// One program run for every target: the seeds are made once.
TEST(FuzzSeeds, EverySeedRunsThroughItsHarness) {
    const fs::path folder = mm::PrivateTempBase() / ("fuzz-seeds-" + mm::NewGuidText());
    std::string command = std::string("bash '") + MM_FUZZ_DIR + "/make_seeds.sh' '" + folder.string() + "' '" +
                          MM_SEED_MAKER + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        std::vector<fs::path> seeds;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder / t.name, ec))
            if (e.is_regular_file()) seeds.push_back(e.path());
        EXPECT_FALSE(seeds.empty()) << "no seed for " << t.name;
        for (const auto& s : seeds) {
            SCOPED_TRACE(s.string());
            std::string bytes = ReadWhole(s);
            EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
