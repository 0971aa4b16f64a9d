// The stores Outlook itself wrote, kept in the shared folder beside the source tree
// (MM_SHARED_DIR, which tests/CMakeLists.txt hands to the tests that use them), never in
// the repository. A checkout without that folder (a clone elsewhere, as CI may have)
// skips these tests and says why. Where the shared folder is there but the store is not,
// the test is skipped when run by hand and fails under MM_REQUIRE_OUTSIDE_READERS=1
// (scripts/test), so a lost reference file can never turn the check into a skip.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/outside_readers.h"

namespace mm::test {

// The path of a reference store by its file name.
inline std::string ReferenceStore(const std::string& name) { return std::string(MM_SHARED_DIR) + "/reference/" + name; }

// Whether a test that needs the store at `path` from the shared folder `shared` goes on
// (`why` empty), or else why not and whether that is a failure (`fail`).
struct ReferenceStoreCheck {
    bool fail = false;
    std::string why;
};
inline ReferenceStoreCheck CheckReferenceStore(const std::string& shared, const std::string& path, bool required) {
    if (std::filesystem::exists(path)) return {};
    if (!std::filesystem::is_directory(shared))
        return {false, "no shared folder " + shared +
                           " beside the source tree (a checkout outside the workplace), so no " + path};
    if (required)
        return {true, path + " is missing from the shared folder " + shared +
                          ", and MM_REQUIRE_OUTSIDE_READERS=1 requires it"};
    return {false, path + " is missing from the shared folder " + shared};
}

}  // namespace mm::test

// Skips or fails the test, as said above, unless the store at PATH is there.
#define REQUIRE_REFERENCE_STORE(path)                                                                 \
    do {                                                                                              \
        const auto mm_check_ = ::mm::test::CheckReferenceStore(MM_SHARED_DIR, (path),                 \
                                                               ::mm::test::OutsideReadersRequired()); \
        if (mm_check_.fail) GTEST_FAIL() << mm_check_.why;                                            \
        if (!mm_check_.why.empty()) GTEST_SKIP() << mm_check_.why;                                    \
    } while (0)
